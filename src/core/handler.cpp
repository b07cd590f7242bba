// The handler contract: segment bytes from the window or the file.
#include "core/handler.h"

#include <algorithm>
#include <cstring>

namespace core {

std::uint8_t HandlerContext::seg_byte(std::size_t n) const {
  std::uint8_t byte = 0;
  read_segment(n, std::span(&byte, 1));
  return byte;
}

std::size_t HandlerContext::read_segment(std::size_t n, std::span<std::uint8_t> into) const {
  // Position 0 is the marker's 0xFF, two bytes before the cursor.
  const std::uint64_t first = window.cursor - 2 + n;
  std::size_t from_window = 0;
  if (first < window.data_length) {
    from_window = std::min<std::size_t>(into.size(), window.data_length - first);
    std::memcpy(into.data(), window.buffer.data() + first, from_window);
  }
  std::size_t delivered = from_window;
  if (from_window < into.size()) {
    auto rest = into.subspan(from_window);
    if (!window.at_eof) {
      const platform::ReadResult r = input.read_at(state.marker_offset + n + from_window, rest);
      delivered += r.count;
      rest = rest.subspan(r.count);
    }
    std::fill(rest.begin(), rest.end(), std::uint8_t{0});
  }
  return delivered;
}

void HandlerContext::print_marker_line() const {
  core::print_marker_line(state.marker_code, state.marker_name, state.marker_offset,
                             state.segment_length, blank_after_marker());
  core::record_marker(state.marker_code, state.marker_name, state.marker_offset,
                      state.segment_length, state.open_image);
}

}  // namespace core
