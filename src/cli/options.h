// The command line: file-name rule, program name and argument parsing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/run_options.h"

namespace cli {

// True when the upper-cased argument names a file: a non-empty name part,
// an extension (a final dot alone counts) and no wildcard.
bool is_file_name(std::string_view upper_argument);

// The program's own name from argv[0]: no drive, directory or extension,
// upper-cased, at most 8 characters.
std::string program_name_from(std::string_view argv0);

// Arguments after the program's path. The first file name wins, and the
// first -o's folder; the argument after -o is never taken for anything else.
void parse_arguments(const std::vector<std::string>& arguments, core::RunOptions& options,
                     core::InputInfo& input);

}  // namespace cli
