#include <string>
#include <vector>

#include "cli/run.h"
#include "platform/out.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const int status = cli::run(arguments);
  platform::flush_output();
  return status;
}
