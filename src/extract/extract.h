// Copies one complete image out of the input into QRVEX<n>.JPG.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace extract {

std::string output_name(std::uint64_t number);

enum class ExtractOutcome {
  kNotAsked,   // -e was not given
  kWritten,    // the file holds the image, byte for byte
  kFailed,     // the file could not be opened or written; the listing says so
  kAbandoned,  // an interrupt came first; no file is left
};

// Does nothing unless `enabled`. Every call that builds a name uses up a
// number, whether or not the file could then be written.
ExtractOutcome extract_image(platform::File& input, bool enabled, std::uint64_t& extract_count,
                             std::uint64_t image_start, std::uint64_t image_length);

}  // namespace extract
