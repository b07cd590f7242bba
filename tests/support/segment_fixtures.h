// Fixtures for the segment decoder and dump tests: the standard's sample
// tables as bytes, a whole-file run under a fixed short name, the lines that
// frame a one-image listing, and a direct call of one handler.
#pragma once

#include <cstdint>
#include <string>

#include "cli/options.h"
#include "platform/file.h"
#include "scanner/scan.h"
#include "support/test_support.h"

namespace segfix {

using test::Bytes;

// ISO 10918-1 Annex K sample Huffman tables, BITS then HUFFVAL, as the
// libjpeg-turbo cjpeg encoder writes them (tests/fixtures/decoders/q50.jpg).
Bytes k3_dc_luminance();    // 28 bytes
Bytes k4_dc_chrominance();  // 28 bytes
Bytes k5_ac_luminance();    // 178 bytes
Bytes k6_ac_chrominance();  // 178 bytes
// Tables K.1 and K.2 in zigzag order (cjpeg -quality 50 writes them unscaled).
Bytes k1_luminance_zigzag();
Bytes k2_chrominance_zigzag();

// A DHT segment (FF C4, Lh) holding the given tables, each already with its
// Tc:Th byte first.
Bytes dht(std::initializer_list<Bytes> tables);

// The listing name of every file that list() runs on.
inline constexpr const char* kName = "T.JPG";

// Writes `file` as T.JPG into a fresh directory and runs the built quorvex
// there on it (with -b when brief, -a when all_markers).
test::RunResult list(const Bytes& file, bool brief = false, bool all_markers = false);

// The full-output lines of one image that starts at offset 0 of a file of
// `size` bytes listed as `name`, up to and including the start-of-image line
// and its blank.
std::string image_open(std::uint64_t size, const std::string& name = kName);
// From the ENDS line to the closing line: ENDS with `ends_length`, the
// end-of-image line at `eoi_offset`, the summary heading, `summary` lines,
// the File/Size lines, the rule and the end-of-file line (file `size`).
std::string image_close(std::uint64_t size, std::uint64_t eoi_offset, std::uint64_t ends_length,
                        const std::string& summary, const std::string& name = kName);
// The brief-output counterparts.
std::string brief_open(std::uint64_t size);
std::string brief_close(std::uint64_t size, std::uint64_t eoi_offset);

// One handler called the way the scanner calls it, on a file small enough
// for one window (at most 6000 bytes), with output captured.
class Direct {
 public:
  explicit Direct(const Bytes& file, bool brief = false);
  // Sets up the marker whose 0xFF is at `offset` (code, name, length from
  // the file) with `previous` as the marker met before it, runs `handler`
  // and returns what it printed.
  std::string call(void (*handler)(core::HandlerContext&), std::uint64_t offset,
                   std::uint16_t previous = 0xFFD8);

  core::ScanState state;
  core::ImageRecord image;
  core::RunState run;

 private:
  Bytes bytes_;  // what input_ reads
  platform::File input_;
  core::RunOptions options_;
  core::InputInfo info_;
  core::ScanWindow window_;
};

}  // namespace segfix
