// Interrupts on Windows: a console control handler that records.
// Ctrl-C and Ctrl-Break count as an interrupt, closing the console or
// ending the session as a hang-up.
#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>

#include "platform/out.h"

namespace platform {
namespace {

// The handler runs on a thread of its own.
std::atomic<int> recorded{0};

// Set by the main thread once its clean-up is done. Windows ends the
// process as soon as the handler of a close, logoff or shutdown returns,
// so that handler waits for it; a few seconds at most, below the five the
// system allows before it ends the process anyway.
HANDLE clean_up_finished = nullptr;
constexpr DWORD kCleanUpWaitMs = 4000;

BOOL WINAPI on_control(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    int none = 0;
    if (recorded.compare_exchange_strong(none, kSignalInterrupt)) return TRUE;
    // A second Ctrl-C while the first is being handled: the default
    // handler ends the process at once, with no way out through main.
    restore_console();
    return FALSE;
  }
  note_interrupt(kSignalHangUp);
  if (clean_up_finished != nullptr) ::WaitForSingleObject(clean_up_finished, kCleanUpWaitMs);
  restore_console();
  return TRUE;
}

}  // namespace

void catch_interrupts() {
  if (clean_up_finished == nullptr) {
    clean_up_finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ::SetConsoleCtrlHandler(on_control, TRUE);
}

int interrupt_signal() { return recorded.load(); }

void note_interrupt(int signal) {
  int none = 0;
  recorded.compare_exchange_strong(none, signal);
}

void clear_interrupt() { recorded.store(0); }

void clean_up_done() {
  if (clean_up_finished != nullptr) ::SetEvent(clean_up_finished);
}

// Windows has no signal to end by: the caller exits with 128 + signal.
void end_by_signal(int) {}

}  // namespace platform
