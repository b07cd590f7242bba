// What fragment recovery keeps of a decode: the decoder's states near its
// front, to resume from at a break, and the DC values they carry, to tell
// whether the picture runs on across a join.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "check/scan_decoder.h"

namespace check {

// The decoder's states at MCU starts, kept near the decode's front: a
// broken scan resumes from one of them.
class StateTrail final : public StateObserver {
 public:
  bool at_mcu(const DecoderState& state) override;
  // The last state whose next bit lies before stream offset `boundary`,
  // or null when none is kept.
  const DecoderState* before(std::uint64_t boundary) const;
  // The state kept for MCU `mcu` (the first kept from it on, past an
  // end-of-band run), or null when none is.
  const DecoderState* at_or_after(std::uint64_t mcu) const;
  // The stream offset of the earliest state kept (kNoEnd when none).
  std::uint64_t earliest_byte() const { return states_.empty() ? kNoEnd : states_.front().byte; }
  // The DC of the first component's last block in MCUs [from, to), or
  // nothing when a state of that span is no longer kept.
  std::optional<std::vector<BlockValues>> last_values(std::uint64_t from, std::uint64_t to) const;
  // A decode resumed at MCU `mcu` of a join: the MCUs before it come from
  // the trail it resumed from, which must outlive this one.
  void resumed_from(const StateTrail* earlier, std::uint64_t mcu) {
    earlier_ = earlier;
    resumed_at_ = mcu;
  }

 private:
  std::vector<DecoderState> states_;
  const StateTrail* earlier_ = nullptr;
  std::uint64_t resumed_at_ = 0;
};

// Keeps a decode's states in a trail, and pauses it past stream offset `to`.
class TrailTo final : public StateObserver {
 public:
  TrailTo(StateTrail& trail, std::uint64_t to) : trail_(trail), to_(to) {}
  bool at_mcu(const DecoderState& state) override {
    trail_.at_mcu(state);
    return state.byte <= to_;
  }

 private:
  StateTrail& trail_;
  std::uint64_t to_;
};

// MCUs that a decode resumed at a join is watched for; `row` is the MCUs in
// a row of the scan. None where the picture cannot judge a join: a scan
// that codes no DC difference, a narrow picture, a join in the first MCUs.
struct JoinWindow {
  std::uint64_t join = 0;  // the first MCU decoded from the joined data
  std::uint64_t row = 0;
  std::uint64_t span = 0;  // MCUs decoded after the join that the score needs
  std::uint64_t ref = 0;   // MCUs compared before it (fewer in the second row)
  // A join in the first row: the row below the MCUs before it is compared
  // with them, and their steps from one to the next are the reference.
  bool first_row = false;
  // Early in the second row (first_row set too): the MCUs after the join
  // are compared with those above them, against the same reference.
  bool second_row = false;
  // The first MCU whose value the score needs.
  std::uint64_t first() const { return first_row ? 0 : join - ref - row; }
  // How many MCUs after the join the score compares.
  std::uint64_t compared() const { return first_row && !second_row ? join + span - row : span; }
};
std::optional<JoinWindow> join_window(const ScanSetup& setup, std::uint64_t join_mcu);

// Watches a decode resumed at a join: keeps its states in `trail`, notes
// the DC values of the window's MCUs after the join, and pauses once they
// are all decoded (once; resumed, the decode runs on).
class JoinProbe final : public StateObserver {
 public:
  // With `first_look`, the decode pauses that many MCUs after the join
  // first, so that a join that fails plainly is refused early.
  JoinProbe(StateTrail& trail, const std::optional<JoinWindow>& window, std::uint64_t first_look = 0)
      : trail_(trail), window_(window) {
    if (window_) {
      pause_at_ = window_->join +
                  (first_look != 0 && first_look < window_->span ? first_look : window_->span);
    }
  }
  bool at_mcu(const DecoderState& state) override;
  // After the first look: the decode runs on to the window's end.
  void look_on() {
    paused_ = false;
    if (window_) pause_at_ = window_->join + window_->span;
  }
  bool paused() const { return paused_; }
  const DecoderState& pause_state() const { return pause_state_; }
  const std::vector<BlockValues>& after() const { return after_; }

 private:
  StateTrail& trail_;
  std::optional<JoinWindow> window_;
  std::vector<BlockValues> after_;
  bool paused_ = false;
  std::uint64_t pause_at_ = 0;
  DecoderState pause_state_;
};

// How much larger the DC steps from each MCU to the one a row above are
// across the join than just before it: near 1 where the picture runs on,
// far above where the data are another picture's or the join skips or
// repeats data. `before`: the MCUs from window.first() to the join;
// `after`: the window.span MCUs from it.
double continuity_score(const JoinWindow& window, const std::vector<BlockValues>& before,
                        const std::vector<BlockValues>& after);

}  // namespace check
