// The program's entry: the command line, the choice of screen or scan, and
// the exit status.
#pragma once

#include <string>
#include <vector>

namespace cli {

// `arguments` is the whole argument vector, the program's own path first.
// Returns the exit status, a core::ExitStatus (128 + the signal number
// after an interrupt).
int run(const std::vector<std::string>& arguments);

}  // namespace cli
