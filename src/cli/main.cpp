#include <string>
#include <vector>

#include "cli/run.h"
#include "platform/args.h"
#include "platform/out.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = platform::arguments(argc, argv);
  const int status = cli::run(arguments);
  platform::flush_output();
  return status;
}
