#include "check/byte_kinds.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace check {

bool could_be_entropy_coded(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 64) return true;
  // Four histograms, so that a byte repeated does not wait on its own
  // count; what is printable, and the runs of zeros, follow from them.
  std::array<std::array<std::uint32_t, 256>, 4> part{};
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    ++part[0][bytes[i]];
    ++part[1][bytes[i + 1]];
    ++part[2][bytes[i + 2]];
    ++part[3][bytes[i + 3]];
  }
  for (; i < size; ++i) ++part[0][bytes[i]];
  std::array<std::uint32_t, 256> counts{};
  std::size_t printable = 0;
  for (unsigned b = 0; b < 256; ++b) {
    counts[b] = part[0][b] + part[1][b] + part[2][b] + part[3][b];
    if ((b >= 0x20 && b < 0x7F) || b == '\n' || b == '\r' || b == '\t') printable += counts[b];
  }
  std::size_t longest_zero_run = 0;
  if (counts[0] >= 64) {
    std::size_t zero_run = 0;
    for (const std::uint8_t b : bytes) {
      zero_run = b == 0 ? zero_run + 1 : 0;
      longest_zero_run = std::max(longest_zero_run, zero_run);
    }
  }
  // Stuffing makes a run of zero bytes in coded data rare; photos were
  // seen with runs of at most 8.
  if (longest_zero_run >= 64) return false;
  // Text: coded data hold printable bytes about as often as any others.
  if (10 * printable >= 9 * bytes.size()) return false;
  double entropy = 0;
  const auto n = static_cast<double>(bytes.size());
  for (const std::uint32_t c : counts) {
    if (c == 0) continue;
    const double p = c / n;
    entropy -= p * std::log2(p);
  }
  // Flat parts of a photo code to far fewer bits a byte than detail does
  // (2.8 bits in 512 bytes of one camera's sky): only data far below what
  // a sample can show are refused.
  const double most = std::min(8.0, std::log2(n));
  return entropy >= most * 0.25;
}

namespace {

// What a sample holds: how many bytes are neither printable nor white
// space, and whether all are zeros.
constexpr std::array<std::uint8_t, 256> kUnprintable = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    t[b] = (b >= 0x20 && b < 0x7F) || b == '\n' || b == '\r' || b == '\t' ? 0 : 1;
  }
  return t;
}();

struct ByteKinds {
  explicit ByteKinds(std::size_t sample) : most_unprintable(sample - (9 * sample + 9) / 10) {}
  std::size_t most_unprintable;  // in text: 9 in 10 of the sample's bytes printable
  std::size_t unprintable = 0;
  bool all_zeros = true;

  // Stops once the sample can be neither text nor zeros: most coded data
  // show that in a few hundred bytes, and this runs on every cluster.
  void count(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size() && !plainly_neither(); i += 64) {
      std::uint8_t any = 0;
      const std::size_t end = std::min(bytes.size(), i + 64);
      for (std::size_t j = i; j < end; ++j) {
        any |= bytes[j];
        unprintable += kUnprintable[bytes[j]];
      }
      all_zeros = all_zeros && any == 0;
    }
  }
  bool plainly_neither() const { return !all_zeros && unprintable > most_unprintable; }
  bool text() const { return unprintable <= most_unprintable; }
};

}  // namespace

// Coded data hold bytes of every kind: most samples are told apart by
// their first KiB, and only the others are read whole.
std::optional<SampleKind> sample_kind(platform::File& input, std::uint64_t at, std::size_t n) {
  std::array<std::uint8_t, kSample> bytes;
  const std::size_t first = std::min<std::size_t>(n, 1024);
  platform::ReadResult r = input.read_at(at, std::span(bytes.data(), first));
  if (r.error != 0 || r.count < first) return std::nullopt;
  ByteKinds kinds(n);
  kinds.count(std::span(bytes.data(), first));
  if (!kinds.all_zeros && !kinds.text()) return SampleKind{};
  if (first < n) {
    r = input.read_at(at + first, std::span(bytes.data() + first, n - first));
    if (r.error != 0 || r.count < n - first) return std::nullopt;
    kinds.count(std::span(bytes.data() + first, n - first));
  }
  return SampleKind{kinds.text(), kinds.all_zeros};
}

bool plainly_not_coded_data(std::span<const std::uint8_t> bytes, bool zeros_count) {
  ByteKinds kinds(bytes.size());
  kinds.count(bytes);
  return (zeros_count && kinds.all_zeros) || kinds.text();
}

bool utf8_text(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && i < 3 && (bytes[i] & 0xC0) == 0x80) ++i;  // cut at the start
  while (i < bytes.size()) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return false;
      ++i;
      continue;
    }
    std::size_t follow = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      follow = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      follow = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      follow = 3;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= follow; ++k) {
      if (i + k >= bytes.size()) return true;  // cut at the end
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    }
    i += follow + 1;
  }
  return true;
}

}  // namespace check
