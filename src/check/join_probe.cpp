#include "check/join_probe.h"

#include <algorithm>
#include <cstdlib>

namespace check {

namespace {

// States are resumed from up to about 96 KiB behind the front, and the
// picture is judged from a row and more before that.
constexpr std::uint64_t kKeepBehind = 256 * 1024;
// The MCUs compared on each side of a join: a row, up to this many.
constexpr std::uint64_t kMostSpan = 128;
constexpr std::uint64_t kLeastRow = 8;

}  // namespace

bool StateTrail::at_mcu(const DecoderState& state) {
  // Older states go, half at a time, so that keeping them costs constant
  // time a state.
  if (!states_.empty() && states_.front().byte + 2 * kKeepBehind < state.byte) {
    const auto keep_from = std::find_if(states_.begin(), states_.end(), [&](const DecoderState& s) {
      return s.byte + kKeepBehind >= state.byte;
    });
    states_.erase(states_.begin(), keep_from);
  }
  // A decode paused and resumed tells its first state twice.
  if (!states_.empty() && states_.back().mcus == state.mcus) states_.pop_back();
  states_.push_back(state);
  return true;
}

const DecoderState* StateTrail::before(std::uint64_t boundary) const {
  for (auto it = states_.rbegin(); it != states_.rend(); ++it) {
    if (it->byte < boundary || (it->byte == boundary && it->bit == 0)) return &*it;
  }
  return nullptr;
}

std::optional<std::vector<DcValues>> StateTrail::last_dcs(std::uint64_t from,
                                                              std::uint64_t to) const {
  // The state at MCU m + 1 holds what MCU m left.
  const auto first = std::lower_bound(
      states_.begin(), states_.end(), from + 1,
      [](const DecoderState& s, std::uint64_t m) { return s.mcus < m; });
  if (first == states_.end() || first->mcus != from + 1) return std::nullopt;
  std::vector<DcValues> out;
  out.reserve(static_cast<std::size_t>(to - from));
  for (auto it = first; it != states_.end() && it->mcus <= to; ++it) {
    // MCUs passed in one step (end-of-band runs) leave gaps.
    if (it->mcus != from + 1 + out.size()) return std::nullopt;
    out.push_back(it->last_dc);
  }
  if (out.size() != to - from) return std::nullopt;
  return out;
}

std::optional<JoinWindow> join_window(const ScanSetup& setup, std::uint64_t join_mcu) {
  const bool codes_dc = setup.ah == 0 && (!setup.frame->progressive || setup.ss == 0);
  if (!codes_dc) return std::nullopt;
  JoinWindow w;
  w.join = join_mcu;
  w.row = setup.components.size() == 1 ? setup.frame->blocks_x(setup.components[0].frame_index)
                                        : setup.frame->mcus_x();
  w.span = std::min(w.row, kMostSpan);
  if (w.row < kLeastRow || join_mcu < w.span + w.row) return std::nullopt;
  if (join_mcu + w.span > scan_mcu_total(setup)) return std::nullopt;
  return w;
}

bool JoinProbe::at_mcu(const DecoderState& state) {
  trail_.at_mcu(state);
  if (paused_ || !window_) return true;
  const std::uint64_t end = window_->join + window_->span;
  if (state.mcus > window_->join && state.mcus <= end) after_.push_back(state.last_dc);
  if (state.mcus == end) {
    paused_ = true;
    pause_state_ = state;
    return false;
  }
  return true;
}

double continuity_score(const JoinWindow& window, const std::vector<DcValues>& before,
                        const std::vector<DcValues>& after) {
  // before[i] is MCU join - span - row + i; after[i] is MCU join + i.
  const std::size_t span = static_cast<std::size_t>(window.span);
  const std::size_t row = static_cast<std::size_t>(window.row);
  auto value = [&](std::size_t i) -> const DcValues& {  // MCU join - span - row + i
    return i < before.size() ? before[i] : after[i - before.size()];
  };
  std::uint64_t across = 0;
  std::uint64_t above = 0;
  for (std::size_t k = 0; k < span; ++k) {
    const std::size_t at_join = span + row + k;  // MCU join + k
    const std::size_t ahead = row + k;           // MCU join - span + k
    for (std::size_t c = 0; c < 4; ++c) {
      across += static_cast<std::uint64_t>(std::abs(value(at_join)[c] - value(at_join - row)[c]));
      above += static_cast<std::uint64_t>(std::abs(value(ahead)[c] - value(ahead - row)[c]));
    }
  }
  // A flat picture steps by next to nothing: one unit a step is no change.
  return (static_cast<double>(across) / static_cast<double>(span) + 1.0) /
         (static_cast<double>(above) / static_cast<double>(span) + 1.0);
}

}  // namespace check
