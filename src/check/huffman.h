// Huffman tables as the scan check decodes with them.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace check {

// Codes of up to this many bits are found with one lookup.
inline constexpr int kLookBits = 11;

struct HuffmanTable {
  // For each kLookBits-bit prefix: (code length << 8) | value, or 0 when
  // the code there is longer (or there is none).
  std::array<std::uint16_t, 1 << kLookBits> fast{};
  std::array<std::int32_t, 17> max_code{};      // by length; -1 when none
  std::array<std::int32_t, 17> value_offset{};  // value index minus first code
  std::array<std::uint8_t, 256> values{};
  // libjpeg refuses a table as a DC table when a value exceeds 15.
  bool usable_for_dc = true;
};

// Builds from the 16 counts and the values; false for a definition that
// libjpeg refuses (more than 256 values, codes that overflow their length
// or take the all-ones code).
bool build_huffman_table(std::span<const std::uint8_t, 16> counts,
                         std::span<const std::uint8_t> values, HuffmanTable& table);

// DECODE of T.81 F.2.2.3 (figure F.16) as written: the code at the front
// of `bits` (the next 16 bits, first bit highest), one length at a time.
// Its length with the value in `value`, or 0 when 16 bits hold no code.
// This defines what a code is; the lookup below only finds it sooner.
inline int decode_code_plain(const HuffmanTable& table, std::uint32_t bits, int& value) {
  for (int length = 1; length <= 16; ++length) {
    const auto code = static_cast<std::int32_t>(bits >> (16 - length));
    if (code <= table.max_code[static_cast<std::size_t>(length)]) {
      value = table.values[static_cast<std::size_t>(
          code + table.value_offset[static_cast<std::size_t>(length)])];
      return length;
    }
  }
  return 0;
}

// The same, with codes of up to kLookBits bits found in one lookup.
inline int decode_code(const HuffmanTable& table, std::uint32_t bits, int& value) {
  const std::uint16_t hit = table.fast[bits >> (16 - kLookBits)];
  if (hit != 0) {
    value = hit & 0xFF;
    return hit >> 8;
  }
  for (int length = kLookBits + 1; length <= 16; ++length) {
    const auto code = static_cast<std::int32_t>(bits >> (16 - length));
    if (code <= table.max_code[static_cast<std::size_t>(length)]) {
      value = table.values[static_cast<std::size_t>(
          code + table.value_offset[static_cast<std::size_t>(length)])];
      return length;
    }
  }
  return 0;
}

// The sample tables for id 0 (luminance) and 1 (chrominance); class 0 DC, 1 AC.
const HuffmanTable& annex_k_table(int table_class, int id);

}  // namespace check
