// The marker codes the scanner knows, with their length flags and names.
#pragma once

#include <cstdint>

namespace scanner {

struct MarkerEntry {
  std::uint16_t code;  // 0xFF00 | code byte
  bool has_length;     // a 16-bit length field follows the code
  const char* name;    // as marker lines print it
};

// The row for `code`, or nullptr when the code is not known.
const MarkerEntry* find_marker(std::uint16_t code);

}  // namespace scanner
