// The scan loop: classifies every byte, accepts markers inside images and
// hands each to its handler through the dispatch table.
#include "scanner/scan.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "decoders/decoders.h"
#include "platform/out.h"
#include "scanner/image_bounds.h"
#include "scanner/marker_table.h"

namespace scanner {
namespace {

using Handler = void (*)(HandlerContext& ctx);

void handle_restart(HandlerContext& ctx) {
  if (ctx.options.restarts) ctx.print_marker_line();
}

struct HandlerRow {
  std::uint16_t first, last;
  Handler handler;
};

constexpr HandlerRow handler_table[] = {
    {0xFFD8, 0xFFD8, handle_start_of_image},
    {0xFFD9, 0xFFD9, handle_end_of_image},
    {0xFFC0, 0xFFC0, decoders::decode_frame_header},
    {0xFFC4, 0xFFC4, decoders::decode_huffman_tables},
    {0xFFDB, 0xFFDB, decoders::decode_quant_tables},
    {0xFFDA, 0xFFDA, decoders::decode_scan_header},
    {0xFFDD, 0xFFDD, decoders::decode_restart_interval},
    {0xFFE0, 0xFFE0, decoders::decode_app0},
    {0xFFE1, 0xFFEF, decoders::decode_appn},
    {0xFFFE, 0xFFFE, decoders::decode_comment},
    {0xFFD0, 0xFFD7, handle_restart},
    {0xFF01, 0xFF01, handle_restart},
};

Handler find_handler(std::uint16_t code) {
  for (const HandlerRow& row : handler_table) {
    if (code >= row.first && code <= row.last) return row.handler;
  }
  return nullptr;
}

// Drops the examined bytes, keeps the unread ones at the front and reads
// the window full again. False after a failed read.
bool refill(platform::File& input, ScanWindow& w, int& error) {
  std::size_t retained = 0;
  if (w.cursor >= w.data_length) {
    w.cursor -= w.data_length;
  } else {
    retained = w.data_length - static_cast<std::size_t>(w.cursor);
    std::memmove(w.buffer.data(), w.buffer.data() + w.cursor, retained);
    w.cursor = 0;
  }
  const std::size_t request = kReadSize - retained;
  const platform::ReadResult r =
      input.read_at(w.end_offset, std::span(w.buffer.data() + retained, request));
  if (r.error != 0) {
    error = r.error;
    return false;
  }
  if (r.count < request) w.at_eof = true;
  w.data_length = retained + r.count;
  w.end_offset += r.count;
  return true;
}

}  // namespace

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
  scanner::print_marker_line(state.marker_code, state.marker_name, state.marker_offset,
                             state.segment_length, blank_after_marker());
}

int scan_file(platform::File& input, const cli::RunOptions& options, const cli::InputInfo& info,
              RunState& run) {
  ScanWindow window;
  ScanState state;
  decoders::ImageRecord image;
  HandlerContext ctx{input, options, info, window, state, image, run};
  auto& buf = window.buffer;

  for (;;) {
    if (window.cursor >= window.data_length && window.at_eof) {
      print_byte_runs(state.junk_run, state.fill_run, state.in_entropy_data);
      print_closing_line(window.end_offset);
      return 0;
    }
    while (window.data_length < window.cursor + kLookAhead && !window.at_eof) {
      int error = 0;
      if (!refill(input, window, error)) {
        input.close();
        platform::emit("  unable to read %s (%d) - abort \n", info.name.c_str(), error);
        return -1;
      }
    }
    if (window.cursor >= window.data_length) continue;

    const std::uint64_t offset = window.offset_of(window.cursor);
    const std::uint8_t byte = buf[window.cursor++];
    if (byte != 0xFF) {
      if (!state.in_entropy_data) state.junk_run.add(offset, 1);
      continue;
    }
    // A final 0xFF of the file is taken as if another 0xFF followed it.
    const std::uint8_t next = window.cursor < window.data_length ? buf[window.cursor] : 0xFF;
    if (next == 0xFF) {
      (state.in_entropy_data ? state.fill_run : state.junk_run).add(offset, 1);
      continue;
    }

    state.previous_marker = state.marker_code;
    state.marker_code = static_cast<std::uint16_t>(0xFF00 | next);
    state.marker_offset = offset;
    ++window.cursor;
    if (state.marker_code != 0xFFD8 && !state.in_image) {
      state.junk_run.add(offset, 2);
      continue;
    }
    if (state.marker_code == 0xFFD8 && !validate_image_start(ctx, offset)) {
      state.junk_run.add(offset, 2);
      continue;
    }

    const MarkerEntry* entry = find_marker(state.marker_code);
    state.segment_length = 0;
    state.marker_name.clear();
    if (entry != nullptr) {
      state.marker_name = entry->name;
      if (entry->has_length) state.segment_length = ctx.seg_u16(2);
    }
    state.segment_end = window.cursor + state.segment_length;
    print_byte_runs(state.junk_run, state.fill_run, state.in_entropy_data);
    if (const Handler handler = find_handler(state.marker_code)) handler(ctx);
    window.cursor = state.segment_end;
    state.junk_run = {};
    state.fill_run = {};
  }
}

}  // namespace scanner
