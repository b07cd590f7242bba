// The scan check (-c): per image, what its scans really hold, told in a
// block after the image's closing lines.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "check/scan_decoder.h"
#include "check/huffman.h"
#include "core/handler.h"

namespace check {

struct TableSlot {
  enum class State { kNever, kDefined, kRefused };
  State state = State::kNever;
  HuffmanTable table;
  TableLookups lookups;  // of this definition; a new one starts them afresh
};

struct ScanRecord {
  // kInterrupted: an interrupt stopped the decode; the scan has no verdict.
  enum class Kind { kDecoded, kNoFrame, kBadFrame, kBadScan, kNotChecked, kInterrupted };
  std::uint64_t offset = 0;  // the scan marker's
  Kind kind = Kind::kDecoded;
  const char* not_checked = "";  // why, for kNotChecked
  ScanOutcome outcome;           // for kDecoded
};

// What fragment recovery (-f) made of a broken image.
struct FragmentPlan {
  bool broke = false;
  bool reassembled = false;
  std::uint64_t break_at = 0;  // the end of its first piece
  // The file's pieces of the image in order, the first from its SOI, the
  // last to the end of its EOI; for a broken one, the first alone.
  std::vector<Piece> pieces;
};

// What the check keeps of one image; cleared at each start of image.
struct ImageCheck {
  bool has_frame = false;
  bool frame_fault = false;
  const char* not_checked = nullptr;  // the frame's type is not checked
  FrameGeometry frame;
  std::vector<std::uint64_t> coded;  // per frame component: coefficients coded
  std::array<TableSlot, 8> tables;   // class * 4 + id
  std::uint32_t restart_interval = 0;
  CoefficientHistory history;
  std::vector<ScanRecord> scans;
  FragmentPlan fragments;
  // Under -f: where the last scan that ended whole ended, and the tables
  // in force there, for a break between two scans.
  std::uint64_t last_scan_end = 0;
  std::unique_ptr<ImageCheck> tables_at_scan_end;
};

// Called for every accepted marker once its handler has run.
void note_marker(ImageCheck& check, core::HandlerContext& ctx);

// The SCAN CHECK block of the image that is open; `closed` when it ended
// with its end-of-image marker. Marks the run when the image is damaged or
// incomplete.
// Whether the image's check found it damaged, incomplete or with no scan.
bool failed_check(const ImageCheck& check, bool closed);

void print_check_block(const ImageCheck& check, core::HandlerContext& ctx, long long image_number,
                       bool closed);

}  // namespace check
