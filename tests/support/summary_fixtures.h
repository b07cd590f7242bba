// Helpers for the tables-summary and extraction tests: the committed
// fixtures, an independent walk of a JPEG's table segments, segment
// builders, and guards for the working directory and the fault hooks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace test {

// A file of tests/fixtures/summary/.
Bytes summary_fixture(const std::string& name);

// One table inside a DQT or DHT segment: the file offset of its Pq:Tq or
// Tc:Th byte, that byte, and the bytes after it (64 values, or BITS then
// HUFFVAL).
struct TableInFile {
  std::uint64_t offset = 0;
  std::uint8_t id = 0;
  Bytes body;
};

// Walks the header segments of the JPEG starting at byte 0 up to its first
// SOS, kept deliberately simple and apart from the scanner under test.
std::vector<TableInFile> dqt_tables_of(const Bytes& jpeg);
std::vector<TableInFile> dht_tables_of(const Bytes& jpeg);

// The tables summary of a cjpeg -quality 50 colour image (summary/q50.jpg,
// decoders/q50.jpg, real/cjpeg-q50.jpg), written out from the files'
// layout: SOI, APP0 (18 bytes), two DQT segments at 20 and 89 (Pq:Tq bytes
// at 24 and 93), SOF0 at 158 (19 bytes), then DHT segments at 177, 210, 393
// and 426 whose Tc:Th bytes are at 181, 214, 397 and 430; the printed
// offsets are one past those. The scan gives component 1 Td:Ta 0:0 and
// components 2 and 3 1:1, hence the ids. cjpeg writes the Annex K tables
// at quality 50, so every line says Typical and both factors are +0.
inline constexpr const char* kCjpegQ50Summary =
    "Huffman DC Luminance Table     (ID=00) - Typical     data @ File Offset: 182\n"
    "Huffman AC Luminance Table     (ID=10) - Typical     data @ File Offset: 215\n"
    "Huffman DC Chrominance Table   (ID=01) - Typical     data @ File Offset: 398\n"
    "Huffman AC Chrominance Table   (ID=11) - Typical     data @ File Offset: 431\n"
    "Luminance   Quantization Factor        - Typical DC Quant+0\n"
    "Chrominance Quantization Factor        - Typical DC Quant+0\n"
    "Luminance   Quantization Table (ID=0)  - Typical     data @ File Offset: 24\n"
    "Chrominance Quantization Table (ID=1)  - Typical     data @ File Offset: 93\n";

// The lines between "  ******* IMAGE n TABLES SUMMARY *******\n" and the
// blank line that closes the summary, heading excluded; "<missing>" when
// the listing has no such heading.
std::string summary_of(const std::string& listing, int image);

// DQT segment with one table: Pq:Tq, then 64 (8-bit) or 128 (16-bit) bytes.
Bytes dqt_segment(std::uint8_t pq_tq, const std::vector<std::uint16_t>& zigzag_values);
// DHT segment with one table: Tc:Th, then the bytes given (BITS, HUFFVAL).
Bytes dht_segment(std::uint8_t tc_th, const Bytes& table);
// SOS with one (Cs, Td:Ta) pair per entry, then Ss 0, Se 63, Ah:Al 0.
Bytes sos_segment(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& components);

// A complete image of exactly `size` bytes (at least 8): SOI, a comment
// filling the space, EOI. `seed` varies the comment's text.
Bytes tiny_image(std::size_t size, unsigned seed = 0);

// Names of the regular files in a directory, sorted.
std::vector<std::string> files_in(const std::string& directory);

// Changes the working directory for its lifetime (for run_in_process,
// whose QRVEX files land in the current directory).
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::string previous_;
};

// Clears every platform fault hook when it goes out of scope.
class FaultHooksReset {
 public:
  FaultHooksReset() = default;
  ~FaultHooksReset();
  FaultHooksReset(const FaultHooksReset&) = delete;
  FaultHooksReset& operator=(const FaultHooksReset&) = delete;
};

}  // namespace test
