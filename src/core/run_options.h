// Run-wide options and input facts, filled once from the command line and
// read by every layer above this one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace core {

struct RunOptions {
  bool brief = false;     // -B: marker, junk, fill, banner and rule lines only
  bool restarts = false;  // -R: list RSTn and 0xFF01 markers
  bool extract = false;   // -E: copy every complete image to QRVEX<n>.JPG
  bool all_markers = false;  // -A: every known marker and frame header, IJG quality
  bool check = false;     // -C: decode every scan's entropy-coded data
  bool json = false;      // -J: the listing as JSON Lines
  bool fragments = false; // -F: a broken image's scan continued from the data ahead
  // -O DIR: the folder, as typed, that extracted files go to (implies -E);
  // without it they go to the current folder.
  std::optional<std::string> output_folder = std::nullopt;
  bool help = false;      // -H
  bool info = false;      // -I
  bool about = false;     // -X
  bool version = false;   // -V, --VERSION
};

struct InputInfo {
  std::string name;       // upper-cased, for the listing and messages
  std::string open_name;  // as typed: the name that is opened
  std::uint64_t size = 0; // from the file system; 0 if the query failed
};

}  // namespace core
