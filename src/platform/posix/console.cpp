// Standard output, the terminal test and the arguments on POSIX systems.
#include <unistd.h>

#include <cerrno>

#include "platform/args.h"
#include "platform/interrupt.h"
#include "platform/out.h"
#include "platform/system.h"

namespace platform {
namespace system {

bool write_stdout(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The reader has gone: the run ends as SIGPIPE would end it, even
      // where the signal itself was ignored or not delivered.
      if (errno == EPIPE) note_interrupt(kSignalPipe);
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

Clearing console_clearing() {
  return stdout_is_terminal() ? Clearing::sequence : Clearing::none;
}

// Every terminal this system drives takes the sequence.
void clear_console_directly() {}

}  // namespace system

// Nothing of the terminal is changed here.
void restore_console() {}

// Bytes as the system gives them: a name in any encoding opens as typed.
std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace platform
