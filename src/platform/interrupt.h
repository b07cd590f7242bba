// Interrupts: Ctrl-C, a hang-up, a termination request, or a reader of the
// listing that went away. The handler only records the first of them; the
// scan and copy loops look at the record and stop where they can clean up.
#pragma once

namespace platform {

// The numbers the exit status is built from (128 + number); the same on
// every system this program runs on.
inline constexpr int kSignalHangUp = 1;
inline constexpr int kSignalInterrupt = 2;
inline constexpr int kSignalPipe = 13;
inline constexpr int kSignalTerminate = 15;

// Starts recording interrupts. A signal the process was started with
// ignored (nohup, a background job) stays ignored.
void catch_interrupts();

// The number of the first interrupt recorded, or 0.
int interrupt_signal();

// Records `signal` as the handler does: used by the output path when the
// reader of the listing has gone, and by tests.
void note_interrupt(int signal);
// Forgets a recorded interrupt; for tests that run the program in-process.
void clear_interrupt();

// Tells the system's handler that the clean-up is done: a partial file is
// removed and the listing flushed. Where the system ends the process as
// soon as its handler returns (a console closed on Windows, a logoff, a
// shutdown), the handler waits for this, for a few seconds at most.
void clean_up_done();

// Ends the process as the interrupt itself would have, once the clean-up
// is done, so that a calling shell sees it. Returns only where the system
// cannot do that; the caller then exits with 128 + signal.
void end_by_signal(int signal);

}  // namespace platform
