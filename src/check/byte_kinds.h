// What kind of bytes a cluster holds: whether they can be an image's
// entropy-coded data, or plainly are something else (text, zeros).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/file.h"

namespace check {

// The tests look at up to this many bytes of a cluster.
inline constexpr std::size_t kSample = 4096;

// Whether bytes can be entropy-coded data: not text, a run of zeros or
// another low-entropy run. True data are near 8 bits a byte; the test
// leaves a wide margin so that a smooth, well compressed image is never cut.
bool could_be_entropy_coded(std::span<const std::uint8_t> bytes);

// Whether bytes are text, or (with `zeros_count`) all zeros: what an
// image's own data never are over a whole sample, though they may decode
// as if they were.
bool plainly_not_coded_data(std::span<const std::uint8_t> bytes, bool zeros_count);

// Whether bytes are UTF-8 text, with no control characters but tab, line
// feed and carriage return (a sequence cut at either end counts).
bool utf8_text(std::span<const std::uint8_t> bytes);

struct SampleKind {
  bool text = false;
  bool zeros = false;
};

// The kind of the `n` (at most kSample) bytes at `at`, or nothing when
// they cannot be read.
std::optional<SampleKind> sample_kind(platform::File& input, std::uint64_t at, std::size_t n);

}  // namespace check
