// The one place that names a compiler or a processor: each form the code
// needs beyond standard C++, as g++ and clang, MSVC and any other compiler
// spell it. Everything else uses these names.
#pragma once

#include <cstdint>

#if defined(__GNUC__) || defined(__clang__)

#define QUORVEX_NOINLINE [[gnu::noinline]]
#define QUORVEX_ALWAYS_INLINE [[gnu::always_inline]] inline
// mingw-w64 checks "printf" formats by the Microsoft C runtime's rules;
// the formatting here (and the C++ runtime's snprintf there) is C99's.
#if defined(__MINGW32__)
#define QUORVEX_PRINTF_FORMAT(format_index, first_argument) \
  [[gnu::format(gnu_printf, format_index, first_argument)]]
#else
#define QUORVEX_PRINTF_FORMAT(format_index, first_argument) \
  [[gnu::format(printf, format_index, first_argument)]]
#endif

#elif defined(_MSC_VER)

#include <cstdlib>  // _byteswap_uint64

#define QUORVEX_NOINLINE __declspec(noinline)
#define QUORVEX_ALWAYS_INLINE __forceinline
#define QUORVEX_PRINTF_FORMAT(format_index, first_argument)

#else

#define QUORVEX_NOINLINE
#define QUORVEX_ALWAYS_INLINE inline
#define QUORVEX_PRINTF_FORMAT(format_index, first_argument)

#endif

// SSE2: every x86-64 processor has it; a 32-bit x86 build only when asked.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define QUORVEX_HAVE_SSE2 1
#endif

namespace platform {

// One instruction where the compiler has it; the shifts otherwise, which
// optimizers commonly turn into that instruction anyway.
inline std::uint64_t byte_swap64(std::uint64_t v) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_bswap64(v);
#elif defined(_MSC_VER)
  return _byteswap_uint64(v);
#else
  v = (v & 0x00000000FFFFFFFFULL) << 32 | (v >> 32);
  v = (v & 0x0000FFFF0000FFFFULL) << 16 | (v >> 16 & 0x0000FFFF0000FFFFULL);
  v = (v & 0x00FF00FF00FF00FFULL) << 8 | (v >> 8 & 0x00FF00FF00FF00FFULL);
  return v;
#endif
}

}  // namespace platform
