// Hand-built scans for the scan check tests: Huffman tables with codes of
// one length, a bit writer that stuffs and pads as encoders do, header
// segments, and the check block picked out of a listing.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace checkfix {

using test::Bytes;

// A table whose symbols get 5-bit codes in the order given (code = index),
// so a test can tell each bit it writes.
struct FlatTable {
  std::uint8_t class_id = 0;  // Tc:Th
  std::vector<std::uint8_t> symbols;
  Bytes dht_body() const;  // Tc:Th, the 16 counts, the values
};
FlatTable flat_table(std::uint8_t class_id, std::vector<std::uint8_t> symbols);
// A DHT segment holding the tables.
Bytes dht(const std::vector<FlatTable>& tables);

class BitWriter {
 public:
  void put(std::uint32_t bits, int count);
  void code(const FlatTable& table, std::uint8_t symbol);
  // The bytes so far, the last one padded with 1 bits, 0xFF stuffed.
  Bytes bytes() const;
  // Pads to a byte boundary with 1 bits (as before a restart marker).
  void pad();

 private:
  std::vector<bool> bits_;
};

struct FrameComponent {
  std::uint8_t id;
  std::uint8_t sampling;  // H high nibble, V low
};
Bytes sof(std::uint8_t code, int precision, int height, int width,
          const std::vector<FrameComponent>& components);
struct ScanComponent {
  std::uint8_t id;
  std::uint8_t tables;  // Td high nibble, Ta low
};
Bytes sos(const std::vector<ScanComponent>& components, int ss = 0, int se = 63, int ah_al = 0);
Bytes dri(int interval);

// The scan check's lines (from its heading to the image line) of every
// image in a listing, in order.
std::string check_lines(const std::string& listing);

// A file assembled part by part, remembering where each part starts.
struct File {
  Bytes bytes;
  std::size_t add(const Bytes& part) {
    const std::size_t at = bytes.size();
    bytes.insert(bytes.end(), part.begin(), part.end());
    return at;
  }
};

// The block's lines, as the check prints them.
std::string scan_line(int n, std::size_t offset, const std::string& rest);
std::string mcus(std::uint64_t done, std::uint64_t total, const std::string& verdict);
std::string block(int image, const std::string& scans, const std::string& verdict);
inline std::string at(const char* what, std::size_t offset) { return what + std::to_string(offset); }

// The listing of `file` with -c (and -b when brief), run in this process.
struct Checked {
  std::string listing;
  std::string block;  // check_lines(listing)
  int status = 0;     // the entry's exit status
};
Checked run_check(const Bytes& file, bool brief = true);

}  // namespace checkfix
