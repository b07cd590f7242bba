// DOS-style path splitting: drive, directories, name and extension.
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct PathParts {
  std::string_view drive;      // "C:" or empty
  std::string_view directory;  // up to and including the last \ or /
  std::string_view name;       // last component before its last dot
  std::string_view extension;  // from the last dot on ("." alone counts), or empty
  bool has_wildcard = false;   // a * or ? anywhere in the path
};

PathParts split_path(std::string_view path);

// ASCII upper case; other bytes pass through unchanged.
std::string upper_case(std::string_view text);

}  // namespace platform
