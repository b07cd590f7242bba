// Sets of coefficients of one block as 64-bit masks, bit k for zigzag
// index k, and the bit counting the refinement scans need on them.
#pragma once

#include <array>
#include <cstdint>

namespace check {

inline constexpr std::uint64_t kAllCoefficients = ~std::uint64_t{0};

// Coefficients lo to hi; none when lo > hi.
inline std::uint64_t coefficient_range(int lo, int hi) {
  if (lo > hi || lo > 63) return 0;
  if (hi > 63) hi = 63;
  const std::uint64_t upper = hi == 63 ? kAllCoefficients : (std::uint64_t{1} << (hi + 1)) - 1;
  return upper & ~((std::uint64_t{1} << lo) - 1);
}

// Without a population-count instruction in the baseline instruction set,
// std::popcount becomes a library call; this stays inline.
inline int count_ones(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}

// select_in_byte[b][i]: the position of the (i+1)-th set bit of b.
inline constexpr auto select_in_byte = [] {
  std::array<std::array<std::uint8_t, 8>, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    int n = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((b >> bit & 1) != 0) table[b][static_cast<std::size_t>(n++)] = static_cast<std::uint8_t>(bit);
    }
  }
  return table;
}();

// nth_in_window[b][i]: the position of the (i+1)-th set bit of b, 0xFF
// when b has fewer; i up to 15, the longest run a symbol skips.
inline constexpr auto nth_in_window = [] {
  std::array<std::array<std::uint8_t, 16>, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    table[b].fill(0xFF);
    int n = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((b >> bit & 1) != 0) table[b][static_cast<std::size_t>(n++)] = static_cast<std::uint8_t>(bit);
    }
  }
  return table;
}();

// The position of the n-th set bit of x (n from 1) into `position`; false
// when x has fewer than n.
inline bool select_bit(std::uint64_t x, int n, int& position) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  std::uint64_t c = x - ((x >> 1) & 0x5555555555555555ULL);
  c = (c & 0x3333333333333333ULL) + ((c >> 2) & 0x3333333333333333ULL);
  c = (c + (c >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  const std::uint64_t sums = c * kOnes;  // byte i: the set bits of bytes 0..i
  if (static_cast<int>(sums >> 56) < n) return false;
  const std::uint64_t before =
      ((static_cast<std::uint64_t>(n - 1) * kOnes | 0x8080808080808080ULL) - sums) &
      0x8080808080808080ULL;
  const int byte = static_cast<int>(((before >> 7) * kOnes) >> 56);
  // The sums of the bytes before it: shifted in from below, 0 for byte 0.
  const int below = static_cast<int>(((sums << 8) >> (8 * byte)) & 0xFF);
  const auto bits = static_cast<std::size_t>((x >> (8 * byte)) & 0xFF);
  position = 8 * byte + select_in_byte[bits][static_cast<std::size_t>(n - below - 1)];
  return true;
}

}  // namespace check
