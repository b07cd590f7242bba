// Console tests and standard error on Windows.
#include "platform/terminal.h"

#include <windows.h>

namespace platform {
namespace {

HANDLE stderr_handle() { return ::GetStdHandle(STD_ERROR_HANDLE); }

}  // namespace

bool stderr_is_terminal() {
  DWORD mode = 0;
  const HANDLE err = stderr_handle();
  return err != nullptr && err != INVALID_HANDLE_VALUE && ::GetConsoleMode(err, &mode) != 0;
}

int stderr_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(stderr_handle(), &info) == 0) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void write_stderr(std::string_view text) {
  const HANDLE err = stderr_handle();
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD put = 0;
    if (::WriteFile(err, data, static_cast<DWORD>(left), &put, nullptr) == 0 || put == 0) return;
    data += put;
    left -= put;
  }
}

}  // namespace platform
