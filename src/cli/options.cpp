#include "cli/options.h"

#include "platform/path.h"

namespace cli {

bool is_file_name(std::string_view upper_argument) {
  const platform::PathParts parts = platform::split_path(upper_argument);
  return !parts.name.empty() && !parts.extension.empty() && !parts.has_wildcard;
}

std::string program_name_from(std::string_view argv0) {
  const std::string upper = platform::upper_case(argv0);
  const platform::PathParts parts = platform::split_path(upper);
  return std::string(parts.name.substr(0, 8));
}

void parse_arguments(const std::vector<std::string>& arguments, core::RunOptions& options,
                     core::InputInfo& input) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string upper = platform::upper_case(arguments[i]);
    if (upper == "-O") {
      // The next argument is the folder, whatever it looks like; -o with
      // none after it is ignored as other unusable arguments are.
      if (i + 1 == arguments.size()) continue;
      ++i;
      if (!options.output_folder) options.output_folder = arguments[i];
      options.extract = true;
    } else if (is_file_name(upper)) {
      if (input.name.empty()) {
        input.name = upper;
        input.open_name = arguments[i];
      }
    } else if (upper == "-B") {
      options.brief = true;
    } else if (upper == "-R") {
      options.restarts = true;
    } else if (upper == "-E") {
      options.extract = true;
    } else if (upper == "-A") {
      options.all_markers = true;
    } else if (upper == "-C") {
      options.check = true;
    } else if (upper == "-J") {
      options.json = true;
    } else if (upper == "-F") {
      options.fragments = true;
    } else if (upper == "-H") {
      options.help = true;
    } else if (upper == "-I") {
      options.info = true;
    } else if (upper == "-X") {
      options.about = true;
    } else if (upper == "-V" || upper == "--VERSION") {
      options.version = true;
    }
  }
}

}  // namespace cli
