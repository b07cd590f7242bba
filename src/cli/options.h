// Run-wide options and input facts, filled once from the command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

struct RunOptions {
  bool brief = false;     // -B: marker, junk, fill, banner and rule lines only
  bool restarts = false;  // -R: list RSTn and 0xFF01 markers
  bool extract = false;   // -E: copy every complete image to QRVEX<n>.JPG
  bool all_markers = false;  // -A: every known marker and frame header, IJG quality
  bool help = false;      // -H
  bool info = false;      // -I
  bool about = false;     // -X
};

struct InputInfo {
  std::string name;       // upper-cased, for the listing and messages
  std::string open_name;  // as typed: the name that is opened
  std::uint64_t size = 0; // from the file system; 0 if the query failed
};

// True when the upper-cased argument names a file: a non-empty name part,
// an extension (a final dot alone counts) and no wildcard.
bool is_file_name(std::string_view upper_argument);

// The program's own name from argv[0]: no drive, directory or extension,
// upper-cased, at most 8 characters.
std::string program_name_from(std::string_view argv0);

// Arguments after the program's path, taken last to first so the first
// file name wins.
void parse_arguments(const std::vector<std::string>& arguments, RunOptions& options,
                     InputInfo& input);

}  // namespace cli
