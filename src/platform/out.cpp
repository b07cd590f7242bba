// Buffered formatted output to fd 1, or to a capture string.
#include "platform/out.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

constexpr std::size_t kBufferSize = 1 << 16;
char buffer[kBufferSize];
std::size_t used = 0;
std::string* capture = nullptr;

void write_all(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // output failures are not the listing's concern
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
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

}  // namespace

void emit(const char* format, ...) {
  char local[512];
  va_list args;
  va_start(args, format);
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

void emit_text(std::string_view text) { append(text.data(), text.size()); }

void flush_output() {
  if (used > 0) write_all(buffer, used);
  used = 0;
}

CaptureOut::CaptureOut(std::string& into) : previous_(capture) {
  flush_output();
  capture = &into;
}

CaptureOut::~CaptureOut() { capture = previous_; }

void clear_console() {
  if (capture == nullptr && ::isatty(STDOUT_FILENO) == 1) emit_text("\x1b[H\x1b[2J");
}

}  // namespace platform
