// Huffman-level decoding of one scan's entropy-coded data (T.81 Annex F
// for sequential scans, Annex G for progressive ones): how many MCUs it
// holds whole, and where it stops making sense. Codes and their extra bits
// are decoded; no coefficient value is kept, only which coefficients are
// non-zero, as refinement scans need.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "check/bit_reader.h"
#include "check/frame_geometry.h"
#include "check/huffman.h"
#include "check/huffman_lookup.h"

namespace check {

// The fast paths (lookup tables, bit buffer in registers) on or off; off,
// every symbol is decoded one length at a time, which defines the result.
void set_fast_paths(bool enabled);
bool fast_paths();

struct ScanComponent {
  std::size_t frame_index = 0;
  const HuffmanTable* dc = nullptr;  // null where the scan needs none
  const HuffmanTable* ac = nullptr;
  TableLookups* dc_lookups = nullptr;  // the fast paths' tables of dc and ac
  TableLookups* ac_lookups = nullptr;
};

struct ScanSetup {
  const FrameGeometry* frame = nullptr;
  std::vector<ScanComponent> components;
  int ss = 0, se = 63, ah = 0, al = 0;  // progressive only
  std::uint32_t restart_interval = 0;
  std::uint64_t data_offset = 0;  // first byte after the scan header
  // Bytes after the last MCU are counted up to this many: a search that
  // only asks whether there are any stops at one.
  std::uint64_t count_after_up_to = kNoEnd;
};

// kPaused: the observer stopped the decode at an MCU's start; the state it
// was told there resumes it.
enum class Verdict { kComplete, kBadCode, kEndsEarly, kRestartMissing, kInterrupted, kPaused };

// Offsets are the stream's (the file's, for a scan read from the file).
struct ScanOutcome {
  Verdict verdict = Verdict::kComplete;
  std::uint64_t mcus_decoded = 0;
  std::uint64_t mcus_total = 0;
  std::uint64_t fault_offset = 0;  // for a fault; where the data ended, for kEndsEarly
  std::uint64_t bytes_after = 0;   // for a complete scan
  std::uint64_t end_offset = 0;    // for a complete scan: the marker after its data
};

using BlockValues = std::array<std::int32_t, 4>;  // by the component's place in the scan

// Where a decode stands between two MCUs: all it needs to go on from there,
// on the same bytes or on others.
struct DecoderState {
  std::uint64_t mcus = 0;      // MCUs decoded whole
  std::uint64_t byte = 0;      // stream offset of the byte that holds the next bit
  int bit = 0;                 // bits of that byte already taken
  std::uint32_t eob_run = 0;   // blocks still to pass in an end-of-band run
  std::uint32_t restarts = 0;  // restart markers passed
  // Kept only for an observer, to tell how the picture runs on across a
  // join. Where a scan codes DC differences (sequential scans, first DC
  // scans): the predictors of the scan's components, and the DC of each
  // one's last block, which a restart does not reset. In an AC scan: how
  // many coefficients of its band the last block makes non-zero.
  BlockValues predictors{};
  BlockValues last_value{};
};

// Told the state at the start of every MCU, when asked for (fragment
// recovery keeps those it may resume from); false pauses the decode there.
class StateObserver {
 public:
  virtual bool at_mcu(const DecoderState& state) = 0;

 protected:
  ~StateObserver() = default;
};

std::uint64_t scan_mcu_total(const ScanSetup& setup);

// Which values an observer's states carry for the scan (see DecoderState).
inline bool tracks_dc(const ScanSetup& setup) {
  return setup.ah == 0 && (!setup.frame->progressive || setup.ss == 0);
}
inline bool tracks_activity(const ScanSetup& setup) {
  return setup.frame->progressive && setup.ss != 0;
}

// The state of a scan before its first MCU.
inline DecoderState scan_start(const ScanSetup& setup) {
  DecoderState state;
  state.byte = setup.data_offset;
  return state;
}

// Decodes the scan's data from `start` on; `history` must have been reset
// for the frame (and, for a resumed decode, hold what it held there).
ScanOutcome decode_scan(const DataStream& stream, const ScanSetup& setup,
                        CoefficientHistory& history, const DecoderState& start,
                        StateObserver* observer = nullptr);

// The whole scan, from the file.
inline ScanOutcome check_entropy_data(platform::File& input, const ScanSetup& setup,
                                      CoefficientHistory& history) {
  const DataStream stream(input, setup.data_offset);
  return decode_scan(stream, setup, history, scan_start(setup));
}

}  // namespace check
