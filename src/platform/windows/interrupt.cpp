// Interrupts on Windows: a console control handler that only records.
// Ctrl-C and Ctrl-Break count as an interrupt, closing the console or
// ending the session as a hang-up.
#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>

namespace platform {
namespace {

// The handler runs on a thread of its own.
std::atomic<int> recorded{0};

BOOL WINAPI on_control(DWORD event) {
  const int signal =
      event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? kSignalInterrupt : kSignalHangUp;
  int none = 0;
  // A second Ctrl-C while the first is being handled: the default handler
  // ends the process at once.
  return recorded.compare_exchange_strong(none, signal) ? TRUE : FALSE;
}

}  // namespace

void catch_interrupts() { ::SetConsoleCtrlHandler(on_control, TRUE); }

int interrupt_signal() { return recorded.load(); }

void note_interrupt(int signal) {
  int none = 0;
  recorded.compare_exchange_strong(none, signal);
}

void clear_interrupt() { recorded.store(0); }

// Windows has no signal to end by: the caller exits with 128 + signal.
void end_by_signal(int) {}

}  // namespace platform
