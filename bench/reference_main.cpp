// quorvex with its fast paths off: the benchmark's reference for the
// byte-for-byte comparison of listings and extracted files.
#include <string>
#include <vector>

#include "cli/run.h"
#include "platform/out.h"
#include "scanner/scan.h"

int main(int argc, char** argv) {
  scanner::set_fast_paths(false);
  const std::vector<std::string> arguments(argv, argv + argc);
  const int status = cli::run(arguments);
  platform::flush_output();
  return status;
}
