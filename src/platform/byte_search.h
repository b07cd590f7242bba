// The byte searches beneath the scan's fast paths: the last occurrence of a
// byte, and the first 0xFF whose successor is (or is not) a given byte.
// Each has a fast form where the compiler or the C library offers one (SSE2,
// memrchr) and a plain word-at-a-time form everywhere else; both forms are
// always compiled so that tests can hold them to each other. They sit with
// the system layer because the forms chosen depend on the processor and the
// C library.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/compiler.h"

namespace platform::bytes {

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

inline std::uint64_t load_word(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Eight bytes as a number, the first byte highest: one load and one byte
// swap.
inline std::uint64_t load_word_be(const std::uint8_t* p) {
  std::uint64_t word = load_word(p);
  if constexpr (std::endian::native == std::endian::little) word = byte_swap64(word);
  return word;
}

inline constexpr std::uint64_t broadcast(std::uint8_t byte) {
  return 0x0101010101010101ULL * byte;
}

// 0x80 in each byte lane where `v` holds a zero byte, 0 elsewhere. Exact per
// lane: no carry crosses from one lane into the next, so the lanes of two
// such masks can be combined.
inline std::uint64_t zero_lanes(std::uint64_t v) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((v & low7) + low7) | v | low7);
}

// Whether `v` holds a zero byte at all: cheaper than zero_lanes, whose
// lanes above the first zero may be wrong here.
inline bool has_zero_byte(std::uint64_t v) {
  return ((v - broadcast(0x01)) & ~v & broadcast(0x80)) != 0;
}

namespace portable {

// Index of the last byte equal to `value` in [from, to), or npos.
inline std::size_t last_byte(const std::uint8_t* b, std::size_t from, std::size_t to,
                             std::uint8_t value) {
  const std::uint64_t pattern = broadcast(value);
  std::size_t i = to;
  while (i >= from + 8 && zero_lanes(load_word(b + i - 8) ^ pattern) == 0) i -= 8;
  while (i > from) {
    if (b[--i] == value) return i;
  }
  return npos;
}

// First i in [from, to) where b[i] is 0xFF and b[i + 1] equals `next`
// (kEquals) or differs from it; npos if none. b[to] must be readable.
template <bool kEquals>
std::size_t first_ff_then(const std::uint8_t* b, std::size_t from, std::size_t to,
                          std::uint8_t next) {
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  const std::uint64_t pattern = broadcast(next);
  auto hits = [&](std::size_t i) {
    const std::uint64_t ff = zero_lanes(~load_word(b + i));
    const std::uint64_t same = zero_lanes(load_word(b + i + 1) ^ pattern);
    return ff & (kEquals ? same : ~same & high);
  };
  while (from + 16 <= to && (hits(from) | hits(from + 8)) == 0) from += 16;
  for (; from < to; ++from) {
    if (b[from] == 0xFF && ((b[from + 1] == next) == kEquals)) return from;
  }
  return npos;
}

}  // namespace portable

// The forms the scan uses: memrchr where the C library declares it (glibc,
// the BSDs), SSE2 on every x86-64 compiler, the plain forms otherwise.
inline std::size_t last_byte(const std::uint8_t* b, std::size_t from, std::size_t to,
                             std::uint8_t value) {
#if defined(QUORVEX_HAVE_MEMRCHR)
  if (to <= from) return npos;
  const void* hit = ::memrchr(b + from, value, to - from);
  return hit == nullptr ? npos
                        : static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - b);
#else
  return portable::last_byte(b, from, to, value);
#endif
}

// Sixteen positions per step: the pairs sought are rare, and a memchr for
// either byte alone would stop every 256 bytes of random data.
template <bool kEquals>
std::size_t first_ff_then(const std::uint8_t* b, std::size_t from, std::size_t to,
                          std::uint8_t next) {
#if defined(QUORVEX_HAVE_SSE2)
  const __m128i ff = _mm_set1_epi8(-1);
  const __m128i pattern = _mm_set1_epi8(static_cast<char>(next));
  auto hits = [&](std::size_t i) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 1));
    const __m128i is_ff = _mm_cmpeq_epi8(here, ff);
    const __m128i same = _mm_cmpeq_epi8(after, pattern);
    return kEquals ? _mm_and_si128(is_ff, same) : _mm_andnot_si128(same, is_ff);
  };
  while (from + 32 <= to && _mm_movemask_epi8(_mm_or_si128(hits(from), hits(from + 16))) == 0) {
    from += 32;
  }
  for (; from < to; ++from) {
    if (b[from] == 0xFF && ((b[from + 1] == next) == kEquals)) return from;
  }
  return npos;
#else
  return portable::first_ff_then<kEquals>(b, from, to, next);
#endif
}

}  // namespace platform::bytes
