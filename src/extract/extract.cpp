#include "extract/extract.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "core/listing.h"
#include "platform/folder.h"
#include "platform/interrupt.h"
#include "platform/out.h"
#include "platform/path.h"

namespace extract {

std::string output_path(const std::optional<std::string>& folder, std::uint64_t number) {
  return folder ? platform::join_path(*folder, output_name(number)) : output_name(number);
}

std::string output_name(std::uint64_t number) {
  return "QRVEX" + std::to_string(number) + ".JPG";
}

std::string partial_name(std::uint64_t number) {
  return "QRVEX" + std::to_string(number) + "-PARTIAL.JPG";
}

namespace {

// The n of QRVEX<n>.JPG or QRVEX<n>-PARTIAL.JPG (upper-cased), if `name` is
// one. Numbers of more than 18 digits are never reached, so never matter.
std::optional<std::uint64_t> output_number(const std::string& upper) {
  constexpr std::string_view prefix = "QRVEX";
  if (upper.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::size_t at = prefix.size();
  std::uint64_t number = 0;
  const std::size_t digits_start = at;
  while (at < upper.size() && upper[at] >= '0' && upper[at] <= '9') {
    if (at - digits_start == 18) return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(upper[at] - '0');
    ++at;
  }
  if (at == digits_start) return std::nullopt;
  const std::string_view rest = std::string_view(upper).substr(at);
  if (rest != ".JPG" && rest != "-PARTIAL.JPG") return std::nullopt;
  return number;
}

}  // namespace

// Case does not matter: on a case-insensitive file system qrvex3.jpg is
// the name QRVEX3.JPG would take.
std::uint64_t first_free_number(const std::vector<std::string>& names) {
  std::uint64_t next = 0;
  for (const std::string& name : names) {
    const std::optional<std::uint64_t> number = output_number(platform::upper_case(name));
    if (number && *number >= next) next = *number + 1;
  }
  return next;
}

std::optional<std::uint64_t> prepare_output_folder(const std::string& folder) {
  std::vector<std::string> names;
  if (!platform::make_folders(folder) || !platform::list_folder(folder, names)) return std::nullopt;
  return first_free_number(names);
}

ExtractOutcome extract_image(platform::File& input, bool enabled, std::uint64_t& extract_count,
                             std::uint64_t image_start, std::uint64_t image_length,
                             const std::optional<std::string>& folder) {
  const ByteRange whole{image_start, image_length};
  return extract_pieces(input, enabled, extract_count, std::span(&whole, 1), false, folder);
}

ExtractOutcome extract_pieces(platform::File& input, bool enabled, std::uint64_t& extract_count,
                              std::span<const ByteRange> pieces, bool partial,
                              const std::optional<std::string>& folder) {
  if (!enabled) return ExtractOutcome::kNotAsked;
  const std::uint64_t number = extract_count++;
  const std::string file_name = partial ? partial_name(number) : output_name(number);
  const std::string name = folder ? platform::join_path(*folder, file_name) : file_name;
  if (platform::interrupt_signal() != 0) return ExtractOutcome::kAbandoned;
  // Opening the input itself for writing would empty it: never do that.
  platform::File output;
  if (!input.is_same_file(name)) {
    output = folder ? platform::File::create_new(name) : platform::File::create_write(name);
  }
  if (!output.is_open()) {
    platform::emit("Unable to open output file %s\n", name.c_str());
    core::record_message("Unable to open output file " + name);
    return ExtractOutcome::kFailed;
  }
  // One fixed buffer: an image of any size is copied in constant memory.
  std::array<std::uint8_t, 1024> buffer;
  bool complete = true;
  bool interrupted = false;
  for (const ByteRange& piece : pieces) {
    std::uint64_t position = piece.offset;
    std::uint64_t remaining = piece.length;
    while (complete && remaining > 0) {
      if (platform::interrupt_signal() != 0) {
        interrupted = true;
        complete = false;
        break;
      }
      const std::size_t request = remaining > buffer.size() ? buffer.size() : remaining;
      const platform::ReadResult r = input.read_at(position, std::span(buffer.data(), request));
      if (r.error != 0 || r.count < request ||
          !output.write_all(std::span<const std::uint8_t>(buffer.data(), r.count))) {
        complete = false;
        break;
      }
      position += request;
      remaining -= request;
    }
  }
  // A partial image ends where its data were lost, so that a viewer shows
  // what was recovered.
  static constexpr std::uint8_t kEndOfImage[2] = {0xFF, 0xD9};
  if (complete && partial && !output.write_all(kEndOfImage)) complete = false;
  if (!output.close()) complete = false;
  if (interrupted || !complete) {
    // A partial copy is worse than none: it would pass for a whole one.
    platform::remove_file(name);
    if (interrupted) return ExtractOutcome::kAbandoned;
    platform::emit("Unable to write output file %s\n", name.c_str());
    core::record_message("Unable to write output file " + name);
    return ExtractOutcome::kFailed;
  }
  if (folder) platform::emit("Extracted to %s\n", name.c_str());
  return ExtractOutcome::kWritten;
}

}  // namespace extract
