#include "extract/extract.h"

#include <array>
#include <cstdio>

#include "core/listing.h"
#include "platform/interrupt.h"
#include "platform/out.h"

namespace extract {

std::string output_name(std::uint64_t number) {
  return "QRVEX" + std::to_string(number) + ".JPG";
}

ExtractOutcome extract_image(platform::File& input, bool enabled, std::uint64_t& extract_count,
                             std::uint64_t image_start, std::uint64_t image_length) {
  if (!enabled) return ExtractOutcome::kNotAsked;
  const std::string name = output_name(extract_count++);
  if (platform::interrupt_signal() != 0) return ExtractOutcome::kAbandoned;
  // Opening the input itself for writing would empty it: never do that.
  platform::File output;
  if (!input.is_same_file(name)) output = platform::File::create_write(name);
  if (!output.is_open()) {
    platform::emit("Unable to open output file %s\n", name.c_str());
    core::record_message("Unable to open output file " + name);
    return ExtractOutcome::kFailed;
  }
  // One fixed buffer: an image of any size is copied in constant memory.
  std::array<std::uint8_t, 1024> buffer;
  std::uint64_t position = image_start;
  std::uint64_t remaining = image_length;
  bool complete = true;
  bool interrupted = false;
  while (remaining > 0) {
    if (platform::interrupt_signal() != 0) {
      interrupted = true;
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
  if (!output.close()) complete = false;
  if (interrupted || !complete) {
    // A partial image is worse than none: it would pass for a copy.
    platform::remove_file(name);
    if (interrupted) return ExtractOutcome::kAbandoned;
    platform::emit("Unable to write output file %s\n", name.c_str());
    core::record_message("Unable to write output file " + name);
    return ExtractOutcome::kFailed;
  }
  return ExtractOutcome::kWritten;
}

}  // namespace extract
