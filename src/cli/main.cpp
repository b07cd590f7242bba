#include <string>
#include <vector>

#include "cli/run.h"
#include "core/exit_status.h"
#include "platform/args.h"
#include "platform/interrupt.h"
#include "platform/out.h"

int main(int argc, char** argv) {
  platform::catch_interrupts();
  const std::vector<std::string> arguments = platform::arguments(argc, argv);
  const int status = cli::run(arguments);
  platform::flush_output();
  platform::restore_console();
  platform::clean_up_done();
  // After the clean-up, an interrupt ends the process as the signal would
  // have, so that a calling shell or script stops too.
  if (const int signal = platform::interrupt_signal(); signal != 0) {
    platform::end_by_signal(signal);
    return core::kExitInterrupted + signal;
  }
  return status;
}
