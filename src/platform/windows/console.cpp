// Standard output, the console and the arguments on Windows.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdlib>

#include "platform/args.h"
#include "platform/interrupt.h"
#include "platform/out.h"
#include "platform/system.h"
#include "platform/windows/text.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace platform {
namespace system {

namespace {

HANDLE stdout_handle() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

// What the program changed in the console, which is the calling shell's
// too: the code page it found (0 while unchanged) and the output mode it
// found (while changed). Atomic, since a control handler puts them back
// from a thread of its own while the main thread may still be writing.
std::atomic<UINT> found_code_page{0};
std::atomic<DWORD> found_mode{0};
std::atomic<bool> mode_changed{false};

// A host other than main (the tests) still gives the console back.
void give_back_at_exit() {
  static const bool registered = std::atexit([] { restore_console(); }) == 0;
  static_cast<void>(registered);
}

// The listing's bytes are UTF-8: a console shows them as such once told.
void console_takes_utf8() {
  static const bool done = [] {
    if (!is_console(stdout_handle())) return true;
    const UINT code_page = ::GetConsoleOutputCP();
    if (code_page != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8) != 0) {
      found_code_page.store(code_page);
      give_back_at_exit();
    }
    return true;
  }();
  static_cast<void>(done);
}

}  // namespace

// WriteFile on the handle itself: no C runtime in between, so no line end
// is translated, on a console, a file or a pipe alike.
bool write_stdout(const char* data, std::size_t size) {
  const HANDLE out = stdout_handle();
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  console_takes_utf8();
  while (size > 0) {
    const DWORD want = size > (1U << 30) ? (1U << 30) : static_cast<DWORD>(size);
    DWORD put = 0;
    if (::WriteFile(out, data, want, &put, nullptr) == 0 || put == 0) {
      // The reader of a pipe has gone: the run ends as it does on POSIX.
      // ERROR_PIPE_NOT_CONNECTED is what wine, and some pipes on Windows
      // itself, give for a reader that closed its end.
      const DWORD error = ::GetLastError();
      if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
          error == ERROR_PIPE_NOT_CONNECTED) {
        note_interrupt(kSignalPipe);
      }
      return false;
    }
    data += put;
    size -= put;
  }
  return true;
}

bool stdout_is_terminal() { return is_console(stdout_handle()); }

Clearing console_clearing() {
  const HANDLE out = stdout_handle();
  DWORD mode = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE || ::GetConsoleMode(out, &mode) == 0) {
    return Clearing::none;
  }
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return Clearing::sequence;
  if (::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
    found_mode.store(mode);
    mode_changed.store(true);
    give_back_at_exit();
    return Clearing::sequence;
  }
  return Clearing::direct;
}

// Consoles older than Windows 10 take no sequences: blank the buffer and
// home the cursor through the console API.
void clear_console_directly() {
  const HANDLE out = stdout_handle();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(out, &info) == 0) return;
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  const COORD home = {0, 0};
  DWORD written = 0;
  ::FillConsoleOutputCharacterW(out, L' ', cells, home, &written);
  ::FillConsoleOutputAttribute(out, info.wAttributes, cells, home, &written);
  ::SetConsoleCursorPosition(out, home);
}

}  // namespace system

// Each piece once, whichever thread comes first.
void restore_console() {
  if (system::mode_changed.exchange(false)) {
    ::SetConsoleMode(system::stdout_handle(), system::found_mode.load());
  }
  if (const UINT code_page = system::found_code_page.exchange(0); code_page != 0) {
    ::SetConsoleOutputCP(code_page);
  }
}

// From the wide command line, not the C runtime's argv: that one is in the
// ANSI code page, where other names cannot be spelled, and start-up code
// may have expanded wildcards in it.
std::vector<std::string> arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> result;
  result.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) result.push_back(system::narrow(wide[i]));
  ::LocalFree(wide);
  return result;
}

}  // namespace platform
