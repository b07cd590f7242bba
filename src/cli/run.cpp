#include "cli/run.h"

#include "cli/options.h"
#include "cli/screens.h"
#include "platform/file.h"
#include "platform/out.h"
#include "scanner/scan.h"

namespace cli {

int run(const std::vector<std::string>& arguments) {
  const std::string program_name =
      program_name_from(arguments.empty() ? std::string_view() : std::string_view(arguments[0]));
  if (arguments.size() <= 1) {
    platform::clear_console();
    print_title_screen(program_name);
    return 0;
  }
  core::RunOptions options;
  core::InputInfo input;
  parse_arguments(std::vector<std::string>(arguments.begin() + 1, arguments.end()), options, input);

  if (options.help || options.info || options.about) {
    platform::clear_console();
    if (options.help) {
      print_help_screen(program_name);
    } else if (options.info) {
      print_info_screen();
    } else {
      print_about_screen();
    }
    return 0;
  }

  // Opened by the name as typed: on a case-sensitive file system the
  // upper-cased name would not be found.
  platform::File file;
  if (!input.open_name.empty()) {
    input.size = platform::file_size(input.open_name);
    file = platform::File::open_read(input.open_name);
  }
  if (!file.is_open()) {
    if (!input.name.empty()) {
      platform::emit("Unable to open file %s\n", input.name.c_str());
    } else {
      platform::clear_console();
      print_title_screen(program_name);
    }
    return 0;
  }

  platform::clear_console();
  core::RunState run_state;
  const int result = scanner::scan_file(file, options, input, run_state);
  file.close();
  if (!run_state.pending_message.empty()) platform::emit_text(run_state.pending_message);
  return result;
}

}  // namespace cli
