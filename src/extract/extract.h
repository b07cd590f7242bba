// Copies one complete image out of the input into QRVEX<n>.JPG.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file.h"

namespace extract {

std::string output_name(std::uint64_t number);
// The name of an image that stays broken: its bytes up to the break.
std::string partial_name(std::uint64_t number);
// Where file `number` goes: into `folder`, or the current folder.
std::string output_path(const std::optional<std::string>& folder, std::uint64_t number);

enum class ExtractOutcome {
  kNotAsked,   // -e was not given
  kWritten,    // the file holds the image, byte for byte
  kFailed,     // the file could not be opened or written; the listing says so
  kAbandoned,  // an interrupt came first; no file is left
};

// The first number after every QRVEX<n>.JPG and QRVEX<n>-PARTIAL.JPG among
// `names`, in any case; 0 when there is none.
std::uint64_t first_free_number(const std::vector<std::string>& names);

// Makes output folder `folder` (with its parents) and gives the number its
// first file takes, or nothing when it is no folder or cannot be made or
// listed.
std::optional<std::uint64_t> prepare_output_folder(const std::string& folder);

// Does nothing unless `enabled`. Every call that builds a name uses up a
// number, whether or not the file could then be written. With a `folder`
// the file goes there, is never put in place of an existing name, and
// "Extracted to" tells its path.
ExtractOutcome extract_image(platform::File& input, bool enabled, std::uint64_t& extract_count,
                             std::uint64_t image_start, std::uint64_t image_length,
                             const std::optional<std::string>& folder = std::nullopt);

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The same for an image put back together from pieces of the input, in
// their order; `partial`: an image that stays broken, written as
// QRVEX<n>-PARTIAL.JPG with an end-of-image marker after its pieces.
ExtractOutcome extract_pieces(platform::File& input, bool enabled, std::uint64_t& extract_count,
                              std::span<const ByteRange> pieces, bool partial,
                              const std::optional<std::string>& folder = std::nullopt);

}  // namespace extract
