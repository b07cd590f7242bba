#include "cli/run.h"

#include <optional>

#include "cli/options.h"
#include "cli/screens.h"
#include "core/exit_status.h"
#include "core/json.h"
#include "core/listing.h"
#include "extract/extract.h"
#include "platform/file.h"
#include "platform/interrupt.h"
#include "platform/out.h"
#include "platform/terminal.h"
#include "scanner/progress.h"
#include "scanner/scan.h"

namespace cli {
namespace {

// What the closing JSON record needs to know of the run.
struct Ending {
  bool json = false;             // the listing is JSON Lines
  bool closing_listed = false;   // the scan reached its closing line
  std::uint64_t closing_offset = 0;
};

// The run as far as it can judge itself, before its output is flushed.
core::ExitStatus dispatch(const std::vector<std::string>& arguments, Ending& ending) {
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

  // One line, for scripts: the console is left as it is. Only -h beats it.
  if (options.version && !options.help) {
    print_version();
    return core::kExitSuccess;
  }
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
    if (options.json) {
      ending.json = true;
      platform::set_listing(platform::Listing::kJson);
      core::record_message("Unable to open file " + input.name);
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
      if (options.json) {
        ending.json = true;
        platform::set_listing(platform::Listing::kJson);
        core::record_message("Unable to create output folder " + *options.output_folder);
      }
      platform::emit("Unable to create output folder %s\n", options.output_folder->c_str());
      return core::kExitFailure;
    }
    run_state.extract_count = *first;
  }

  if (options.json) {
    ending.json = true;
    platform::set_listing(platform::Listing::kJson);
    core::JsonRecord r("file");
    r.string("format", "quorvex-jsonl/1")
        .string("name", input.name)
        .number("size", input.size)
        .emit();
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
  if (!run_state.pending_message.empty()) {
    platform::emit_text(run_state.pending_message);
    core::record_message(run_state.pending_message);
  }
  ending.closing_listed = run_state.closing_listed;
  ending.closing_offset = run_state.closing_offset;
  // When more than one applies, the gravest wins; damage found by the
  // check ranks below every failure of the run itself.
  if (result < 0) return core::kExitReadAbort;
  if (run_state.step_failed) return core::kExitFailure;
  if (run_state.image_damaged) return core::kExitDamaged;
  return core::kExitSuccess;
}

}  // namespace

int final_status(core::ExitStatus own) {
  if (const int signal = platform::interrupt_signal(); signal != 0) {
    return core::kExitInterrupted + signal;
  }
  if (own == core::kExitReadAbort) return own;
  if (platform::output_failed()) return core::kExitFailure;
  return own;
}

int run(const std::vector<std::string>& arguments) {
  Ending ending;
  const core::ExitStatus own = dispatch(arguments, ending);
  if (ending.json) {
    // The status as it stands now; a failure of this last write cannot be
    // told to the reader anyway.
    core::JsonRecord r("end");
    r.number_or_null("offset", ending.closing_listed, ending.closing_offset)
        .number("status", static_cast<std::uint64_t>(final_status(own)))
        .emit();
  }
  // Only now is it known whether the output reached its reader.
  platform::flush_output();
  platform::set_listing(platform::Listing::kText);
  return final_status(own);
}

}  // namespace cli
