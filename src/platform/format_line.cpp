#include "platform/format_line.h"

#include <algorithm>

#include "platform/compiler.h"

namespace platform {
namespace {

// The pieces below are inlined into the one loop, as it was written before
// it was split: called, they made a full listing about 5% dearer.

// One directive between its % and its conversion character.
struct Directive {
  bool left = false, plus = false, space = false, zero = false;
  std::size_t width = 0;
  long precision = -1;  // -1: none given
  int size = 0;         // -2 hh, -1 h, 0 int, 1 l, 2 ll, 3 z
  char conversion = 0;
};

// Reads a directive from just after its %, taking any * width and
// precision from the arguments; `f` is left on the conversion character.
QUORVEX_ALWAYS_INLINE Directive read_directive(const char*& f, FormatArguments& args) {
  Directive d;
  for (;; ++f) {
    if (*f == '-') {
      d.left = true;
    } else if (*f == '+') {
      d.plus = true;
    } else if (*f == ' ') {
      d.space = true;
    } else if (*f == '0') {
      d.zero = true;
    } else {
      break;
    }
  }
  if (*f == '*') {
    const int w = va_arg(args.list, int);
    if (w < 0) d.left = true;
    d.width = static_cast<std::size_t>(w < 0 ? -static_cast<long>(w) : w);
    ++f;
  } else {
    while (*f >= '0' && *f <= '9') d.width = d.width * 10 + static_cast<std::size_t>(*f++ - '0');
  }
  if (*f == '.') {
    ++f;
    if (*f == '*') {
      const int p = va_arg(args.list, int);
      d.precision = p < 0 ? -1 : p;
      ++f;
    } else {
      d.precision = 0;
      while (*f >= '0' && *f <= '9') d.precision = d.precision * 10 + (*f++ - '0');
    }
  }
  if (*f == 'h') {
    d.size = f[1] == 'h' ? -2 : -1;
    f += f[1] == 'h' ? 2 : 1;
  } else if (*f == 'l') {
    d.size = f[1] == 'l' ? 2 : 1;
    f += f[1] == 'l' ? 2 : 1;
  } else if (*f == 'z') {
    d.size = 3;
    ++f;
  }
  d.conversion = *f;
  return d;
}

// %s and %c; false for a length on %s or a null string.
QUORVEX_ALWAYS_INLINE bool put_text(Line& out, const Directive& d, FormatArguments& args) {
  char c = 0;
  const char* text = &c;
  std::size_t n = 1;
  if (d.conversion == 's') {
    if (d.size != 0) return false;
    text = va_arg(args.list, const char*);
    if (text == nullptr) return false;
    if (d.precision < 0) {
      n = std::strlen(text);
    } else {
      const auto limit = static_cast<std::size_t>(d.precision);
      const void* end = std::memchr(text, '\0', limit);
      n = end == nullptr ? limit : static_cast<std::size_t>(static_cast<const char*>(end) - text);
    }
  } else {
    c = static_cast<char>(va_arg(args.list, int));
  }
  if (!d.left && d.width > n) out.pad(' ', d.width - n);
  out.put(text, n);
  if (d.left && d.width > n) out.pad(' ', d.width - n);
  return true;
}

struct Integer {
  bool negative = false;
  unsigned long long magnitude = 0;
};

// The argument of a d or i directive, at its length.
QUORVEX_ALWAYS_INLINE Integer signed_argument(const Directive& d, FormatArguments& args) {
  long long v = 0;
  switch (d.size) {
    case -2: v = static_cast<signed char>(va_arg(args.list, int)); break;
    case -1: v = static_cast<short>(va_arg(args.list, int)); break;
    case 0: v = va_arg(args.list, int); break;
    case 1: v = va_arg(args.list, long); break;
    case 2: v = va_arg(args.list, long long); break;
    default: v = static_cast<long long>(va_arg(args.list, std::size_t)); break;
  }
  Integer i{v < 0, static_cast<unsigned long long>(v)};
  if (i.negative) i.magnitude = 0ULL - i.magnitude;
  return i;
}

// The argument of a u, x or X directive, at its length.
QUORVEX_ALWAYS_INLINE Integer unsigned_argument(const Directive& d, FormatArguments& args) {
  unsigned long long v = 0;
  switch (d.size) {
    case -2: v = static_cast<unsigned char>(va_arg(args.list, unsigned)); break;
    case -1: v = static_cast<unsigned short>(va_arg(args.list, unsigned)); break;
    case 0: v = va_arg(args.list, unsigned); break;
    case 1: v = va_arg(args.list, unsigned long); break;
    case 2: v = va_arg(args.list, unsigned long long); break;
    default: v = va_arg(args.list, std::size_t); break;
  }
  return Integer{false, v};
}

// Sign, padding and digits of an integer conversion.
QUORVEX_ALWAYS_INLINE void put_integer(Line& out, const Directive& d, Integer value,
                                               unsigned base) {
  const char* digits_of = d.conversion == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
  char digits[24];
  std::size_t n = 0;
  for (unsigned long long v = value.magnitude; v != 0; v /= base) digits[n++] = digits_of[v % base];
  // The digits shown: at least `precision` of them; a zero with
  // precision 0 shows none.
  const std::size_t shown = d.precision < 0 ? std::max<std::size_t>(n, 1)
                                            : std::max(n, static_cast<std::size_t>(d.precision));
  const char sign = value.negative ? '-' : d.plus ? '+' : d.space ? ' ' : '\0';
  const std::size_t body = shown + (sign != '\0' ? 1 : 0);
  const bool zero_pad = d.zero && !d.left && d.precision < 0;
  if (!d.left && !zero_pad && d.width > body) out.pad(' ', d.width - body);
  if (sign != '\0') out.put(sign);
  if (zero_pad && d.width > body) out.pad('0', d.width - body);
  out.pad('0', shown - n);
  while (n > 0) out.put(digits[--n]);
  if (d.left && d.width > body) out.pad(' ', d.width - body);
}

}  // namespace

bool format_line(Line& out, const char* format, FormatArguments& args) {
  for (const char* f = format; *f != '\0'; ++f) {
    if (*f != '%') {
      const char* plain_end = std::strchr(f, '%');
      const std::size_t n =
          plain_end == nullptr ? std::strlen(f) : static_cast<std::size_t>(plain_end - f);
      out.put(f, n);
      f += n - 1;
      continue;
    }
    ++f;
    Directive d = read_directive(f, args);
    if (d.width > 4096 || d.precision > 4096) return false;
    if (d.conversion == '%') {
      out.put('%');
    } else if (d.conversion == 's' || d.conversion == 'c') {
      if (!put_text(out, d, args)) return false;
    } else if (d.conversion == 'd' || d.conversion == 'i') {
      put_integer(out, d, signed_argument(d, args), 10);
    } else if (d.conversion == 'u' || d.conversion == 'x' || d.conversion == 'X') {
      d.plus = d.space = false;  // signs belong to signed conversions only
      put_integer(out, d, unsigned_argument(d, args), d.conversion == 'u' ? 10 : 16);
    } else {
      return false;
    }
  }
  return !out.overflow;
}

}  // namespace platform
