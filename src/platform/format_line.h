// The output's own line formatter: what vsnprintf prints for the printf
// directives the listing uses, without its per-character stream machinery
// (the listing is printed a line at a time, and vsnprintf was most of the
// cost of an image's lines).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>

namespace platform {

// A bounded output area for format_line.
struct Line {
  char* data;
  std::size_t capacity;
  std::size_t length = 0;
  bool overflow = false;

  void put(char c) {
    if (length < capacity) {
      data[length++] = c;
    } else {
      overflow = true;
    }
  }
  void put(const char* text, std::size_t n) {
    if (n > capacity - length) {
      overflow = true;
      return;
    }
    std::memcpy(data + length, text, n);
    length += n;
  }
  void pad(char c, std::size_t n) {
    if (n > capacity - length) {
      overflow = true;
      return;
    }
    std::memset(data + length, c, n);
    length += n;
  }
};

// The variable arguments, in a struct so that each piece of the formatter
// can take its share of them by reference.
struct FormatArguments {
  va_list list;
};

// Formats `format` into `out`: flags - + 0 and space, a width, a
// precision (either may be *), the h, hh, l, ll and z lengths and the
// conversions d i u x X s c %. False for anything else or a line that
// does not fit; the caller then formats with vsnprintf.
bool format_line(Line& out, const char* format, FormatArguments& args);

}  // namespace platform
