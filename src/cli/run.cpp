#include "cli/run.h"

#include <optional>

#include "cli/options.h"
#include "cli/screens.h"
#include "core/exit_status.h"
#include "extract/extract.h"
#include "platform/file.h"
#include "platform/interrupt.h"
#include "platform/out.h"
#include "platform/terminal.h"
#include "scanner/progress.h"
#include "scanner/scan.h"

namespace cli {
namespace {

// The run as far as it can judge itself, before its output is flushed.
core::ExitStatus dispatch(const std::vector<std::string>& arguments) {
  const std::string program_name =
      program_name_from(arguments.empty() ? std::string_view() : std::string_view(arguments[0]));
  if (arguments.size() <= 1) {
    platform::clear_console();
    print_title_screen(program_name);
    return core::kExitSuccess;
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
    return core::kExitSuccess;
  }

  // Opened by the name as typed: on a case-sensitive file system the
  // upper-cased name would not be found.
  platform::File file;
  if (!input.open_name.empty()) {
    input.size = platform::file_size(input.open_name);
    file = platform::File::open_read(input.open_name);
  }
  if (!file.is_open()) {
    if (input.name.empty()) {
      platform::clear_console();
      print_title_screen(program_name);
      return core::kExitSuccess;
    }
    platform::emit("Unable to open file %s\n", input.name.c_str());
    return core::kExitCannotOpen;
  }

  // The folder is made before anything is read, so a run that cannot
  // write its files ends before it lists them.
  core::RunState run_state;
  if (options.output_folder) {
    const std::optional<std::uint64_t> first = extract::prepare_output_folder(*options.output_folder);
    if (!first) {
      platform::emit("Unable to create output folder %s\n", options.output_folder->c_str());
      return core::kExitFailure;
    }
    run_state.extract_count = *first;
  }

  platform::clear_console();
  std::optional<scanner::ProgressLine> progress;
  if (platform::progress_wanted()) {
    progress.emplace(input.size, options.extract, platform::stderr_columns());
  }
  const int result =
      scanner::scan_file(file, options, input, run_state, progress ? &*progress : nullptr);
  if (progress) progress->finish();
  file.close();
  if (!run_state.pending_message.empty()) platform::emit_text(run_state.pending_message);
  // When more than one applies, the gravest wins; damage found by the
  // check ranks below every failure of the run itself.
  if (result < 0) return core::kExitReadAbort;
  if (run_state.step_failed) return core::kExitFailure;
  if (run_state.image_damaged) return core::kExitDamaged;
  return core::kExitSuccess;
}

}  // namespace

int run(const std::vector<std::string>& arguments) {
  const core::ExitStatus own = dispatch(arguments);
  // Only now is it known whether the output reached its reader.
  platform::flush_output();
  if (const int signal = platform::interrupt_signal(); signal != 0) {
    return core::kExitInterrupted + signal;
  }
  if (own == core::kExitReadAbort) return own;
  if (platform::output_failed()) return core::kExitFailure;
  return own;
}

}  // namespace cli
