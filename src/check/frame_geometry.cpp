/*
 * Turns a frame's size and sampling factors into MCU and block counts, and keeps one 64-bit word
 * per block as the history that progressive scans build on. The history takes its row widths from
 * the frame at reset, then allocates rows as they are asked for. Trial changes are taken back
 * through a journal, if one is set.
 */
#include "check/frame_geometry.h"

#include <algorithm>

namespace check {

namespace {

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

}  // namespace

// Starts at 1, so the divisions by it hold even with no components.
int FrameGeometry::h_max() const {
  int m = 1;
  for (const FrameComponent& c : components) m = std::max(m, c.h);
  return m;
}

int FrameGeometry::v_max() const {
  int m = 1;
  for (const FrameComponent& c : components) m = std::max(m, c.v);
  return m;
}

std::uint64_t FrameGeometry::mcus_x() const {
  return ceil_div(width, 8 * static_cast<std::uint64_t>(h_max()));
}
std::uint64_t FrameGeometry::mcus_y() const {
  return ceil_div(height, 8 * static_cast<std::uint64_t>(v_max()));
}
// Blocks that hold the component's own samples, without the padding to whole MCUs: width 17 with h
// 2 of 2 gives 3, where two MCUs span 4.
std::uint64_t FrameGeometry::blocks_x(std::size_t c) const {
  const auto h = static_cast<std::uint64_t>(components[c].h);
  return ceil_div(ceil_div(width * h, static_cast<std::uint64_t>(h_max())), 8);
}
std::uint64_t FrameGeometry::blocks_y(std::size_t c) const {
  const auto v = static_cast<std::uint64_t>(components[c].v);
  return ceil_div(ceil_div(height * v, static_cast<std::uint64_t>(v_max())), 8);
}

std::uint64_t FrameGeometry::history_bytes() const {
  std::uint64_t total = 0;
  for (const FrameComponent& c : components) {
    total += mcus_x() * static_cast<std::uint64_t>(c.h) * mcus_y() *
             static_cast<std::uint64_t>(c.v) * 8;
  }
  return total;
}

void CoefficientHistory::reset(const FrameGeometry& frame) {
  planes_.clear();
  planes_.resize(frame.components.size());
  for (std::size_t c = 0; c < planes_.size(); ++c) {
    planes_[c].width = frame.mcus_x() * static_cast<std::uint64_t>(frame.components[c].h);
  }
}

// A new row starts zeroed. Growing `rows` moves only the owning pointers, so row addresses handed
// out earlier stay valid until reset.
std::uint64_t* CoefficientHistory::row(std::size_t component, std::uint64_t by) {
  Plane& plane = planes_[component];
  if (by >= plane.rows.size()) plane.rows.resize(static_cast<std::size_t>(by) + 1);
  auto& row = plane.rows[static_cast<std::size_t>(by)];
  if (!row) row = std::make_unique<std::uint64_t[]>(static_cast<std::size_t>(plane.width));
  return row.get();
}

std::uint64_t* CoefficientHistory::row_if_made(std::size_t component, std::uint64_t by) const {
  const Plane& plane = planes_[component];
  return by < plane.rows.size() ? plane.rows[static_cast<std::size_t>(by)].get() : nullptr;
}

void CoefficientHistory::undo(std::size_t from_size) {
  if (journal_ == nullptr) return;
  // Newest first, so a slot changed twice, 0 to 1 to 3, ends at 0 again.
  while (journal_->size() > from_size) {
    *journal_->back().slot = journal_->back().old;
    journal_->pop_back();
  }
}

// Height is not compared, since rows grow on demand.
bool CoefficientHistory::fits(const FrameGeometry& frame) const {
  if (planes_.size() != frame.components.size()) return false;
  for (std::size_t c = 0; c < planes_.size(); ++c) {
    if (planes_[c].width != frame.mcus_x() * static_cast<std::uint64_t>(frame.components[c].h)) {
      return false;
    }
  }
  return true;
}

std::uint64_t CoefficientHistory::rows_made() const {
  std::uint64_t n = 0;
  for (const Plane& plane : planes_) {
    // Null entries are rows skipped over when a later one was made.
    for (const auto& row : plane.rows) n += row != nullptr ? 1u : 0u;
  }
  return n;
}

}  // namespace check
