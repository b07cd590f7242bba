// What the scanner lends every marker handler: the window, the scan's
// variables, the image record and the run's state.
#pragma once

#include <array>
#include <map>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/listing.h"
#include "core/records.h"
#include "core/run_options.h"
#include "platform/file.h"

namespace core {

inline constexpr std::size_t kReadSize = 6000;
inline constexpr std::size_t kLookAhead = 1000;

struct ScanWindow {
  std::array<std::uint8_t, 2 * kReadSize> buffer{};
  std::size_t data_length = 0;  // file bytes held, from index 0
  std::uint64_t cursor = 0;     // may lie past data_length after a jump
  std::uint64_t end_offset = 0; // file offset just past the last byte held
  bool at_eof = false;          // a read delivered less than it asked for

  std::uint64_t offset_of(std::uint64_t index) const { return end_offset - data_length + index; }
};

struct ScanState {
  ByteRun junk_run;
  ByteRun fill_run;
  std::uint16_t marker_code = 0;
  std::uint16_t previous_marker = 0;
  std::string marker_name;
  std::uint64_t marker_offset = 0;
  std::uint16_t segment_length = 0;
  std::uint64_t segment_end = 0;  // window index just past the segment
  bool in_image = false;
  bool in_entropy_data = false;
  std::int64_t image_number = 1;
  std::int64_t open_image = 0;  // the number of the image last begun; 0 before the first
  int huffman_slot_count = 0;
  int quant_slot_count = 0;
};

// State that outlives an image: the header store and the extraction count.
struct RunState {
  HeaderState headers;
  std::uint64_t extract_count = 0;
  std::uint64_t images_extracted = 0;  // written whole, for the progress line
  std::string pending_message;  // set by a failed dump read, shown after the scan
  bool step_failed = false;     // something the listing reported failed
  bool image_damaged = false;   // the scan check found a damaged or incomplete image
  bool closing_listed = false;  // the scan reached its closing line, at closing_offset
  std::uint64_t closing_offset = 0;

  // Fragment recovery (-f). Pieces that reassembled images took from the
  // data ahead, ordered by offset, listed and passed over where the walk
  // reaches them; the ranges of images taken whole; the cluster size
  // pieces are looked for on: 512 bytes until images taken whole show a
  // larger one.
  struct TakenPiece {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    int fragment = 0;       // its place in the image, from 1
    long long image = 0;    // the image's number
  };
  std::vector<TakenPiece> taken;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> whole_images;  // [begin, end)
  std::uint64_t start_alignment = 512;
  // Images taken whole so far that start on 512, 1024, 2048 and 4096 bytes.
  std::array<std::uint64_t, 4> starts_on{};
  std::uint64_t whole_count = 0;
  // Per 512 bytes of input, judgements of the cluster there by its bytes
  // alone (fragment recovery's kClusterVerdict bits); 0 not judged yet.
  std::vector<std::uint8_t> cluster_verdicts;
  // Images that start on a boundary ahead of the image searched for, once
  // a search for a broken image's rest has met them and they decode whole
  // on their own: where each ends (the offset of its end-of-image marker).
  // Those that do not are marked in cluster_verdicts. The bytes decoded
  // for them, under a bound of the run's own.
  std::map<std::uint64_t, std::uint64_t> image_ends;
  std::uint64_t ahead_decoded = 0;
  // The trials and bytes decoded of the run's searches that have ended.
  std::uint64_t search_trials = 0;
  std::uint64_t search_decoded = 0;
  // Where the open image's first piece ends, when it broke; kNoBreak else.
  static constexpr std::uint64_t kNoBreak = ~std::uint64_t{0};
  std::uint64_t break_at = kNoBreak;
};

// What the scanner lends every handler. Handlers read the segment through
// seg_byte / read_segment and never move the cursor.
struct HandlerContext {
  platform::File& input;
  const RunOptions& options;
  const InputInfo& info;
  ScanWindow& window;
  ScanState& state;
  ImageRecord& image;
  RunState& run;

  // Position n of the current segment, counted from its 0xFF. Bytes past
  // the window's data come from the file; past the end of the file, 0.
  std::uint8_t seg_byte(std::size_t n) const;
  std::uint16_t seg_u16(std::size_t n) const {
    return static_cast<std::uint16_t>(seg_byte(n) << 8 | seg_byte(n + 1));
  }
  // Copies positions [n, n + into.size()) into `into`, zero past the end of
  // the file; returns how many were file bytes.
  std::size_t read_segment(std::size_t n, std::span<std::uint8_t> into) const;

  // The blank line after a marker line: only in full output, outside
  // entropy-coded data.
  bool blank_after_marker() const { return !options.brief && !state.in_entropy_data; }
  void print_marker_line() const;
};

}  // namespace core
