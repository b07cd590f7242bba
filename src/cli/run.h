// The program's entry: the command line, the choice of screen or scan, and
// the exit status.
#pragma once

#include <string>
#include <vector>

namespace cli {

// `arguments` is the whole argument vector, the program's own path first.
// Returns the exit status: 0, or -1 after a failed read of the scan.
int run(const std::vector<std::string>& arguments);

}  // namespace cli
