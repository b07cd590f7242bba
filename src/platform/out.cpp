// Buffered formatted output to standard output, or to a capture string.
#include "platform/out.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/format_line.h"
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

}  // namespace

void emit(const char* format, ...) {
  if (json) return;
  char local[512];
  va_list args;
  va_start(args, format);
  if (fast_io()) {
    FormatArguments copy;
    va_copy(copy.list, args);
    Line line{local, sizeof local};
    const bool done = format_line(line, format, copy);
    va_end(copy.list);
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
