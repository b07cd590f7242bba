// Buffered formatted output to standard output, or to a capture string.
#include "platform/out.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/system.h"
#include "platform/terminal.h"

namespace platform {
namespace {

constexpr std::size_t kBufferSize = 1 << 16;
char buffer[kBufferSize];
std::size_t used = 0;
std::string* capture = nullptr;
bool write_failed = false;
bool json = false;

void write_all(const char* data, std::size_t size) {
  // The listing goes on after a failure, as it does after a failed
  // extraction; only the exit status tells.
  if (!system::write_stdout(data, size)) write_failed = true;
}

void append(const char* data, std::size_t size) {
  if (capture != nullptr) {
    capture->append(data, size);
    return;
  }
  if (size > kBufferSize - used) {
    write_all(buffer, used);
    used = 0;
    if (size > kBufferSize) {
      write_all(data, size);
      return;
    }
  }
  std::memcpy(buffer + used, data, size);
  used += size;
}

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

// What vsnprintf prints for the directives the listing uses (flags - + 0
// and space, a width, a precision, the h, hh, l, ll and z lengths and the
// conversions d i u x X s c %), without its per-character stream machinery:
// the listing is printed a line at a time and vsnprintf was most of the cost
// of an image's lines. False for anything else or a line that does not fit;
// the caller then formats with vsnprintf.
bool format_line(Line& out, const char* format, va_list args) {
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
    bool left = false, plus = false, space = false, zero = false;
    for (;; ++f) {
      if (*f == '-') {
        left = true;
      } else if (*f == '+') {
        plus = true;
      } else if (*f == ' ') {
        space = true;
      } else if (*f == '0') {
        zero = true;
      } else {
        break;
      }
    }
    std::size_t width = 0;
    if (*f == '*') {
      const int w = va_arg(args, int);
      if (w < 0) left = true;
      width = static_cast<std::size_t>(w < 0 ? -static_cast<long>(w) : w);
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') width = width * 10 + static_cast<std::size_t>(*f++ - '0');
    }
    long precision = -1;
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        const int p = va_arg(args, int);
        precision = p < 0 ? -1 : p;
        ++f;
      } else {
        precision = 0;
        while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
      }
    }
    int size = 0;  // -2 hh, -1 h, 0 int, 1 l, 2 ll, 3 z
    if (*f == 'h') {
      size = f[1] == 'h' ? -2 : -1;
      f += f[1] == 'h' ? 2 : 1;
    } else if (*f == 'l') {
      size = f[1] == 'l' ? 2 : 1;
      f += f[1] == 'l' ? 2 : 1;
    } else if (*f == 'z') {
      size = 3;
      ++f;
    }
    if (width > 4096 || precision > 4096) return false;

    const char conversion = *f;
    if (conversion == '%') {
      out.put('%');
      continue;
    }
    if (conversion == 's' || conversion == 'c') {
      char c = 0;
      const char* text = &c;
      std::size_t n = 1;
      if (conversion == 's') {
        if (size != 0) return false;
        text = va_arg(args, const char*);
        if (text == nullptr) return false;
        if (precision < 0) {
          n = std::strlen(text);
        } else {
          const auto limit = static_cast<std::size_t>(precision);
          const void* end = std::memchr(text, '\0', limit);
          n = end == nullptr ? limit : static_cast<std::size_t>(static_cast<const char*>(end) - text);
        }
      } else {
        c = static_cast<char>(va_arg(args, int));
      }
      if (!left && width > n) out.pad(' ', width - n);
      out.put(text, n);
      if (left && width > n) out.pad(' ', width - n);
      continue;
    }

    bool negative = false;
    unsigned long long magnitude = 0;
    unsigned base = 10;
    if (conversion == 'd' || conversion == 'i') {
      long long v = 0;
      switch (size) {
        case -2: v = static_cast<signed char>(va_arg(args, int)); break;
        case -1: v = static_cast<short>(va_arg(args, int)); break;
        case 0: v = va_arg(args, int); break;
        case 1: v = va_arg(args, long); break;
        case 2: v = va_arg(args, long long); break;
        default: v = static_cast<long long>(va_arg(args, std::size_t)); break;
      }
      negative = v < 0;
      magnitude = static_cast<unsigned long long>(v);
      if (negative) magnitude = 0ULL - magnitude;
    } else if (conversion == 'u' || conversion == 'x' || conversion == 'X') {
      switch (size) {
        case -2: magnitude = static_cast<unsigned char>(va_arg(args, unsigned)); break;
        case -1: magnitude = static_cast<unsigned short>(va_arg(args, unsigned)); break;
        case 0: magnitude = va_arg(args, unsigned); break;
        case 1: magnitude = va_arg(args, unsigned long); break;
        case 2: magnitude = va_arg(args, unsigned long long); break;
        default: magnitude = va_arg(args, std::size_t); break;
      }
      base = conversion == 'u' ? 10 : 16;
      plus = space = false;  // signs belong to signed conversions only
    } else {
      return false;
    }
    const char* digits_of = conversion == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    char digits[24];
    std::size_t n = 0;
    for (unsigned long long v = magnitude; v != 0; v /= base) digits[n++] = digits_of[v % base];
    // The digits shown: at least `precision` of them; a zero with
    // precision 0 shows none.
    const std::size_t shown = precision < 0 ? std::max<std::size_t>(n, 1)
                                            : std::max(n, static_cast<std::size_t>(precision));
    const char sign = negative ? '-' : plus ? '+' : space ? ' ' : '\0';
    const std::size_t body = shown + (sign != '\0' ? 1 : 0);
    const bool zero_pad = zero && !left && precision < 0;
    if (!left && !zero_pad && width > body) out.pad(' ', width - body);
    if (sign != '\0') out.put(sign);
    if (zero_pad && width > body) out.pad('0', width - body);
    out.pad('0', shown - n);
    while (n > 0) out.put(digits[--n]);
    if (left && width > body) out.pad(' ', width - body);
  }
  return !out.overflow;
}

}  // namespace

void emit(const char* format, ...) {
  if (json) return;
  char local[512];
  va_list args;
  va_start(args, format);
  if (fast_io()) {
    va_list copy;
    va_copy(copy, args);
    Line line{local, sizeof local};
    const bool done = format_line(line, format, copy);
    va_end(copy);
    if (done) {
      va_end(args);
      append(local, line.length);
      return;
    }
  }
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(local, sizeof local, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<std::size_t>(n) < sizeof local) {
    append(local, static_cast<std::size_t>(n));
  } else {
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    append(big.data(), static_cast<std::size_t>(n));
  }
  va_end(again);
}

void emit_text(std::string_view text) {
  if (!json) append(text.data(), text.size());
}

void set_listing(Listing form) { json = form == Listing::kJson; }
bool json_listing() { return json; }

void emit_record(std::string_view line) {
  if (json) append(line.data(), line.size());
}

void flush_output() {
  if (used > 0) write_all(buffer, used);
  used = 0;
}

bool output_failed() { return write_failed; }

bool progress_wanted() {
  return capture == nullptr && stderr_is_terminal() && !system::stdout_is_terminal();
}

CaptureOut::CaptureOut(std::string& into) : previous_(capture) {
  flush_output();
  capture = &into;
}

CaptureOut::~CaptureOut() { capture = previous_; }

void clear_console() {
  // A JSON reader gets records and nothing else.
  if (capture != nullptr || json) return;
  switch (system::console_clearing()) {
    case system::Clearing::sequence:
      emit_text("\x1b[H\x1b[2J");
      break;
    case system::Clearing::direct:
      // What is buffered belongs above the cleared screen.
      flush_output();
      system::clear_console_directly();
      break;
    case system::Clearing::none:
      break;
  }
}

}  // namespace platform
