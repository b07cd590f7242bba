#include "check/join_probe.h"

#include <algorithm>
#include <cstdlib>

namespace check {

namespace {

// States are resumed from up to about 96 KiB behind the front, and the
// picture is judged from a row and more before that.
constexpr std::uint64_t kKeepBehind = 128 * 1024;
// The MCUs compared on each side of a join: a row, at least and at most
// these many.
constexpr std::uint64_t kMostSpan = 128;
constexpr std::uint64_t kLeastSpan = 32;
constexpr std::uint64_t kLeastRow = 8;
// A join in the second row has only the part of it before the join to
// compare with: at least this many MCUs.
constexpr std::uint64_t kLeastRef = 8;

std::uint64_t step_between(std::int32_t a, std::int32_t b) {
  const std::int64_t d = std::int64_t{a} - b;
  return static_cast<std::uint64_t>(d < 0 ? -d : d);
}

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

const DecoderState* StateTrail::at_or_after(std::uint64_t mcu) const {
  const auto it = std::lower_bound(states_.begin(), states_.end(), mcu,
                                   [](const DecoderState& s, std::uint64_t m) { return s.mcus < m; });
  return it == states_.end() ? nullptr : &*it;
}

std::optional<std::vector<BlockValues>> StateTrail::last_values(std::uint64_t from,
                                                              std::uint64_t to) const {
  // The state at MCU m + 1 holds what MCU m left.
  std::vector<BlockValues> out;
  if (from + 1 < resumed_at_) {
    // Only while this trail still holds its first state: the earlier one's
    // MCUs from there on are the data the join left.
    if (earlier_ == nullptr || states_.empty() || states_.front().mcus != resumed_at_) {
      return std::nullopt;
    }
    const std::uint64_t own = resumed_at_ - 1;  // the first MCU this trail holds
    auto head = earlier_->last_values(from, std::min(own, to));
    if (!head) return std::nullopt;
    out = std::move(*head);
    from = std::min(own, to);
    if (from == to) return out;
  }
  const auto first = std::lower_bound(
      states_.begin(), states_.end(), from + 1,
      [](const DecoderState& s, std::uint64_t m) { return s.mcus < m; });
  if (first == states_.end() || first->mcus != from + 1) return std::nullopt;
  const std::size_t had = out.size();
  for (auto it = first; it != states_.end() && out.size() - had < to - from; ++it) {
    // MCUs passed in one step (an end-of-band run) hold what its last one
    // left: nothing.
    while (out.size() - had + from + 1 < it->mcus && out.size() - had < to - from) {
      out.push_back(it->last_value);
    }
    if (out.size() - had < to - from) out.push_back(it->last_value);
  }
  if (out.size() - had != to - from) return std::nullopt;
  return out;
}

std::optional<JoinWindow> join_window(const ScanSetup& setup, std::uint64_t join_mcu) {
  // A refining DC scan sends a bit a block: too little of the picture.
  if (!tracks_dc(setup) && !tracks_activity(setup)) return std::nullopt;
  JoinWindow w;
  w.join = join_mcu;
  w.row = setup.components.size() == 1 ? setup.frame->blocks_x(setup.components[0].frame_index)
                                        : setup.frame->mcus_x();
  if (w.row < kLeastRow) return std::nullopt;
  const std::uint64_t total = scan_mcu_total(setup);
  if (join_mcu < w.row) {
    // In the first row: the row below the MCUs before the join.
    if (join_mcu < kLeastRef) return std::nullopt;
    w.first_row = true;
    w.ref = join_mcu;
    w.span = w.row + std::min(join_mcu, kMostSpan) - join_mcu;
    if (join_mcu + w.span > total) return std::nullopt;
    return w;
  }
  if (join_mcu < w.row + kLeastRef) {
    // Early in the second row, too few MCUs before the join to compare
    // with: a row of MCUs after it against those above them, with the
    // first row's steps along it as the reference.
    w.first_row = true;
    w.second_row = true;
    w.ref = std::min(w.row, kMostSpan);
    w.span = std::min(w.row, kMostSpan);
    if (join_mcu + w.span > total) return std::nullopt;
    return w;
  }
  // A narrow picture is judged on more than one row.
  w.span = std::min(std::max(w.row, kLeastSpan), kMostSpan);
  w.ref = std::min(w.span, join_mcu - w.row);
  // A join in the last row is judged on the MCUs left.
  if (join_mcu + kLeastRef > total) return std::nullopt;
  w.span = std::min(w.span, total - join_mcu);
  return w;
}

bool JoinProbe::at_mcu(const DecoderState& state) {
  trail_.at_mcu(state);
  if (paused_ || !window_) return true;
  // MCUs passed in one step (an end-of-band run) hold what its last one
  // left: nothing.
  while (after_.size() < state.mcus - window_->join && after_.size() < window_->span) {
    after_.push_back(state.last_value);
  }
  if (state.mcus >= pause_at_ && pause_at_ != 0) {
    paused_ = true;
    pause_state_ = state;
    return false;
  }
  return true;
}

double continuity_score(const JoinWindow& window, const std::vector<BlockValues>& before,
                        const std::vector<BlockValues>& after) {
  // before[i] is MCU first() + i; after[i] is MCU join + i.
  const std::size_t span = static_cast<std::size_t>(window.span);
  const std::size_t ref = static_cast<std::size_t>(window.ref);
  const std::size_t row = static_cast<std::size_t>(window.row);
  auto value = [&](std::size_t i) -> const BlockValues& {
    return i < before.size() ? before[i] : after[i - before.size()];
  };
  auto step = [&](std::size_t i) {  // from MCU first() + i to the one a row above
    std::uint64_t sum = 0;
    for (std::size_t c = 0; c < 4; ++c) {
      sum += step_between(value(i)[c], value(i - row)[c]);
    }
    return sum;
  };
  std::uint64_t across = 0;
  std::uint64_t above = 0;
  double across_n = static_cast<double>(span);
  double above_n = static_cast<double>(ref);
  if (window.first_row) {
    // value(i) is MCU i. The row below the MCUs before the join (or, in
    // the second row, the MCUs after it), against the first row's steps
    // from one MCU to the next.
    const std::size_t compared = static_cast<std::size_t>(window.compared());
    const std::size_t from = window.second_row ? static_cast<std::size_t>(window.join) : row;
    for (std::size_t k = 0; k < compared; ++k) across += step(from + k);
    for (std::size_t m = 1; m < ref; ++m) {
      for (std::size_t c = 0; c < 4; ++c) {
        above += step_between(value(m)[c], value(m - 1)[c]);
      }
    }
    across_n = static_cast<double>(compared);
    above_n = static_cast<double>(ref - 1);
  } else {
    for (std::size_t k = 0; k < span; ++k) across += step(ref + row + k);  // MCU join + k
    for (std::size_t k = 0; k < ref; ++k) above += step(row + k);          // MCU join - ref + k
  }
  // A flat picture steps by next to nothing: one unit a step is no change.
  return (static_cast<double>(across) / across_n + 1.0) /
         (static_cast<double>(above) / above_n + 1.0);
}

}  // namespace check
