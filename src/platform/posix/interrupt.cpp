// Interrupts on POSIX systems: signal handlers that only record.
#include "platform/interrupt.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace platform {
namespace {

static_assert(SIGHUP == kSignalHangUp && SIGINT == kSignalInterrupt && SIGPIPE == kSignalPipe &&
              SIGTERM == kSignalTerminate);

volatile std::sig_atomic_t recorded = 0;

void on_signal(int signal) {
  if (recorded == 0) {
    recorded = signal;
    return;
  }
  // A second Ctrl-C (or hang-up, or termination request) while the first
  // is still being handled, for instance with the listing's reader stuck:
  // end at once. Every write to a closed pipe raises SIGPIPE again, so
  // that one never escalates.
  if (signal != SIGPIPE) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
}

}  // namespace

void catch_interrupts() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // Restarted calls: every loop looks at the record at its next step, and
    // no read or write has to deal with being cut short.
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
}

int interrupt_signal() { return recorded; }

void note_interrupt(int signal) {
  if (recorded == 0) recorded = signal;
}

void clear_interrupt() { recorded = 0; }

// The handlers here never wait: the process ends when the main thread
// ends it.
void clean_up_done() {}

void end_by_signal(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
}

}  // namespace platform
