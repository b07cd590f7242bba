// The command line as the program sees it.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The arguments as UTF-8, the program's own path first. On Windows they are
// taken from the wide command line, so names in any script open, and no
// wildcard is expanded on the program's behalf.
std::vector<std::string> arguments(int argc, char** argv);

}  // namespace platform
