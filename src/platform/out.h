// The one path by which the listing, the screens and every message reach
// standard output. Tests point it at a string to capture exactly what a run
// prints.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/compiler.h"

namespace platform {

QUORVEX_PRINTF_FORMAT(1, 2) void emit(const char* format, ...);
void emit_text(std::string_view text);

// Which form of the listing reaches the output: the text (emit, emit_text)
// or JSON Lines (emit_record). The other form's calls are dropped before any
// formatting, so every listing site can speak to both and the run's choice
// alone decides. Text unless set; screens are always text.
enum class Listing { kText, kJson };
void set_listing(Listing form);
bool json_listing();
// One whole record line, its '\n' included; dropped unless the listing is JSON.
void emit_record(std::string_view line);

// Writes what is buffered; the entry calls it before the process ends.
void flush_output();

// Gives a console back the code page and modes the program found in it
// (Windows; nothing elsewhere). The entry calls it on its way out, and an
// interrupt that ends the process at once calls it first.
void restore_console();

// True once a write to standard output has failed (a full disk, /dev/full,
// a closed pipe): the listing did not reach its reader whole.
bool output_failed();

// True when a progress line may be drawn on standard error: it is a
// terminal, while the listing goes to a file or a pipe and is not captured.
bool progress_wanted();

// While alive, everything emitted is appended to `into` instead of stdout.
class CaptureOut {
 public:
  explicit CaptureOut(std::string& into);
  ~CaptureOut();
  CaptureOut(const CaptureOut&) = delete;
  CaptureOut& operator=(const CaptureOut&) = delete;

 private:
  std::string* previous_;
};

// ESC[H ESC[2J when stdout is a terminal (and nothing is captured), in order
// with the rest of the output; nothing otherwise, so a redirected listing
// holds no trace of it.
void clear_console();

}  // namespace platform
