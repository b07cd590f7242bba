// The scan loop: classifies every byte, accepts markers inside images and
// hands each to its handler through the dispatch table.
#include "scanner/scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "check/check.h"
#include "decoders/decoders.h"
#include "platform/byte_search.h"
#include "platform/compiler.h"
#include "platform/interrupt.h"
#include "platform/out.h"
#include "scanner/image_bounds.h"
#include "scanner/marker_table.h"
#include "scanner/progress.h"

namespace scanner {
namespace {

bool fast_paths_enabled = true;

using Handler = void (*)(core::HandlerContext& ctx);

void handle_restart(core::HandlerContext& ctx) {
  if (ctx.options.restarts) ctx.print_marker_line();
}

// The frame headers other than SOF0 (and DHP, laid out alike) are decoded
// only under -a.
void handle_other_frame(core::HandlerContext& ctx) {
  if (ctx.options.all_markers) decoders::decode_frame_header(ctx);
}

// A known marker with nothing to decode: its line alone, under -a.
void handle_known_marker(core::HandlerContext& ctx) {
  if (ctx.options.all_markers) ctx.print_marker_line();
}

struct HandlerRow {
  std::uint16_t first, last;
  Handler handler;
};

constexpr HandlerRow handler_table[] = {
    {0xFFD8, 0xFFD8, handle_start_of_image},
    {0xFFD9, 0xFFD9, [](core::HandlerContext& ctx) { handle_end_of_image(ctx); }},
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
    {0xFFC1, 0xFFC3, handle_other_frame},
    {0xFFC5, 0xFFC7, handle_other_frame},
    {0xFFC9, 0xFFCB, handle_other_frame},
    {0xFFCD, 0xFFCF, handle_other_frame},
    {0xFFDE, 0xFFDE, handle_other_frame},
    {0xFFC8, 0xFFC8, handle_known_marker},
    {0xFFCC, 0xFFCC, handle_known_marker},
    {0xFFDC, 0xFFDC, handle_known_marker},
    {0xFFDF, 0xFFDF, handle_known_marker},
    {0xFFF0, 0xFFFD, handle_known_marker},
    {0xFF02, 0xFF02, handle_known_marker},
};

// Handler by code byte: the dispatch runs for every accepted marker, a
// stuffed zero among them, so it is one index, not a walk of the rows.
constexpr std::array<Handler, 256> handler_by_code = [] {
  std::array<Handler, 256> handlers{};
  for (const HandlerRow& row : handler_table) {
    for (unsigned code = row.first; code <= row.last; ++code) handlers[code & 0xFF] = row.handler;
  }
  return handlers;
}();

Handler find_handler(std::uint16_t code) { return handler_by_code[code & 0xFF]; }

// True when the handler prints nothing and changes nothing under these options.
bool silent_under(Handler handler, const core::RunOptions& options) {
  if (handler == nullptr) return true;
  if (handler == handle_restart) return !options.restarts;
  if (handler == handle_other_frame || handler == handle_known_marker) return !options.all_markers;
  return false;
}

// Codes whose accepted marker, with no run pending, only updates the
// marker variables: no length to jump, nothing printed.
std::array<bool, 256> quiet_codes(const core::RunOptions& options) {
  std::array<bool, 256> quiet{};
  for (unsigned code = 0; code < 256; ++code) {
    const auto full = static_cast<std::uint16_t>(0xFF00 | code);
    const MarkerEntry* entry = find_marker(full);
    const bool silent = silent_under(find_handler(full), options);
    quiet[code] = code != 0xFF && silent && (entry == nullptr || !entry->has_length);
  }
  return quiet;
}

using platform::bytes::load_word;
using platform::bytes::npos;

// First index in [from, to) whose byte is not 0xFF, else `to`.
std::size_t skip_fill(const std::uint8_t* b, std::size_t from, std::size_t to) {
  constexpr std::uint64_t ones = ~std::uint64_t{0};
  while (from + 32 <= to && (load_word(b + from) & load_word(b + from + 8) &
                             load_word(b + from + 16) & load_word(b + from + 24)) == ones) {
    from += 32;
  }
  while (from + 8 <= to && load_word(b + from) == ones) from += 8;
  while (from < to && b[from] == 0xFF) ++from;
  return from;
}

// First index of the run of 0xFF bytes in [from, last] that ends at `last`.
std::size_t fill_run_start(const std::uint8_t* b, std::size_t from, std::size_t last) {
  std::size_t i = last;
  while (i >= from + 8 && load_word(b + i - 8) == ~std::uint64_t{0}) i -= 8;
  while (i > from && b[i - 1] == 0xFF) --i;
  return i;
}

// The 0xFF of the last marker pair that lies wholly in [from, stop) when
// every byte there is examined one by one from `from`: any 0xFF not followed
// by 0xFF opens a pair, since a code byte is never 0xFF. The byte at `stop`
// must be readable; npos when there is no pair.
std::size_t last_pair(const std::uint8_t* b, std::size_t from, std::size_t stop) {
  std::size_t limit = stop;
  while (limit > from) {
    const std::size_t k = platform::bytes::last_byte(b, from, limit, 0xFF);
    if (k == npos) return npos;
    if (k + 1 < stop && b[k + 1] != 0xFF) return k;
    limit = fill_run_start(b, from, k);
  }
  return npos;
}

// First i in [from, to) where b[i] is 0xFF and b[i + 1] equals `next`
// (kEquals) or differs from it; npos if none. b[to] must be readable.
template <bool kEquals>
std::size_t find_ff_then(const std::uint8_t* b, std::size_t from, std::size_t to,
                         std::uint8_t next) {
  return platform::bytes::first_ff_then<kEquals>(b, from, to, next);
}

// Index of the last 0xFF in [from, to), or npos.
std::size_t last_ff(const std::uint8_t* b, std::size_t from, std::size_t to) {
  return platform::bytes::last_byte(b, from, to, 0xFF);
}

// Bytes before this window index can be examined without a refill.
std::size_t examinable_end(const core::ScanWindow& w) {
  if (w.at_eof) return w.data_length;
  return w.data_length >= core::kLookAhead ? w.data_length - (core::kLookAhead - 1) : 0;
}

std::uint16_t marker_code_at(const std::uint8_t* b, std::size_t i) {
  return static_cast<std::uint16_t>(0xFF00 | b[i + 1]);
}

// Outside an image every byte is junk except a 0xFF 0xD8 pair, which must
// face the image-start test: counts the junk up to the next one and leaves
// the marker variables at the last two pairs passed. False when there is
// nothing to skip.
bool skip_outside_image(core::ScanWindow& w, core::ScanState& s, std::size_t start,
                        std::size_t end) {
  const std::uint8_t* b = w.buffer.data();
  // The last byte of the file has no real successor: at_eof bounds the
  // search one short of the data.
  const std::size_t candidate =
      find_ff_then<true>(b, start, std::min(end, w.data_length - 1), 0xD8);
  std::size_t stop = candidate == npos ? end : candidate;
  // A 0xFF last before the end may pair with a byte past it.
  if (stop == end && stop > start && b[stop - 1] == 0xFF) --stop;
  if (stop == start) return false;
  const std::size_t last = last_pair(b, start, stop);
  if (last != npos) {
    const std::size_t before = last_pair(b, start, last);
    s.previous_marker = before != npos ? marker_code_at(b, before) : s.marker_code;
    s.marker_code = marker_code_at(b, last);
    s.marker_offset = w.offset_of(last);
  }
  s.junk_run.add(w.offset_of(start), stop - start);
  w.cursor = stop;
  return true;
}

// Entropy-coded bytes are ignored and stuffed zeros, with nothing pending,
// print nothing: goes from `c` straight to the next 0xFF that is not one,
// leaving the marker variables at the last stuffed zero. Returns where to
// go on; `found` tells whether such a 0xFF was found before the end.
// Kept out of the loop: inlined there, its search compiles to code that
// takes a fifth more instructions.
QUORVEX_NOINLINE std::size_t skip_entropy_coded(core::ScanWindow& w, core::ScanState& s,
                                               std::size_t c, std::size_t end, bool& found) {
  const std::uint8_t* b = w.buffer.data();
  const std::size_t to = std::min(end, w.data_length - 1);
  const std::size_t hit = find_ff_then<false>(b, c, to, 0x00);
  const std::size_t stop = hit == npos ? to : hit;
  std::size_t next = stop;
  const std::size_t last = last_ff(b, c, stop);
  if (last != npos) {
    s.previous_marker = last_ff(b, c, last) != npos ? 0xFF00 : s.marker_code;
    s.marker_code = 0xFF00;
    s.marker_offset = w.offset_of(last);
    s.segment_length = 0;
    s.segment_end = last + 2;
    if (last + 1 == stop) next = stop + 1;  // its zero lies at the stop
  }
  found = hit != npos;
  return next;
}

// Goes from `c` to the next 0xFF, counting the bytes passed as junk unless
// they are entropy-coded data; `found` as above.
std::size_t skip_to_next_ff(core::ScanWindow& w, core::ScanState& s, std::size_t c,
                            std::size_t end, bool& found) {
  const std::uint8_t* b = w.buffer.data();
  const void* hit = std::memchr(b + c, 0xFF, end - c);
  const std::size_t ff =
      hit == nullptr ? end : static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - b);
  if (ff > c && !s.in_entropy_data) s.junk_run.add(w.offset_of(c), ff - c);
  found = hit != nullptr;
  return ff;
}

// Each 0xFF at `c` followed by another is a fill byte (a junk byte outside
// entropy-coded data): counts them and returns the index of the 0xFF that
// ends the run. The last 0xFF of the file is left to the steps.
std::size_t count_fill_bytes(core::ScanWindow& w, core::ScanState& s, std::size_t c,
                             std::size_t end, std::size_t look_end) {
  const std::size_t run_end = skip_fill(w.buffer.data(), c + 1, look_end);
  const std::size_t fills = std::min(run_end - 1, end) - c;
  if (fills > 0) {
    (s.in_entropy_data ? s.fill_run : s.junk_run).add(w.offset_of(c), fills);
    c += fills;
  }
  return c;
}

// A stuffed zero, an unlisted restart or an unknown code with nothing
// pending, at `c`: accepted, but it prints nothing and jumps nothing, so
// only the marker variables change and `c` moves past it. False for any
// other marker, and at the examinable end.
bool accept_quiet_marker(core::ScanWindow& w, core::ScanState& s, std::size_t& c, std::size_t end,
                         const std::array<bool, 256>& quiet) {
  if (c >= end || c + 1 >= w.data_length) return false;
  const std::uint8_t code = w.buffer[c + 1];
  if (code == 0xFF || !quiet[code] || s.junk_run.byte_count != 0 || s.fill_run.byte_count != 0) {
    return false;
  }
  s.previous_marker = s.marker_code;
  s.marker_code = static_cast<std::uint16_t>(0xFF00 | code);
  s.marker_offset = w.offset_of(c);
  s.segment_length = 0;
  c += 2;
  s.segment_end = c;
  return true;
}

// Inside an image: over data bytes to the next 0xFF, over fill bytes, and
// over quiet markers, until a byte needs the steps. Returns the index
// where they take over.
std::size_t skip_inside_image(core::ScanWindow& w, core::ScanState& s, std::size_t start,
                              std::size_t end, const std::array<bool, 256>& quiet) {
  const std::size_t look_end = std::min(end + 1, w.data_length);
  std::size_t c = start;
  while (c < end) {
    bool found = false;
    if (s.in_entropy_data && s.junk_run.byte_count == 0 && s.fill_run.byte_count == 0) {
      c = skip_entropy_coded(w, s, c, end, found);
    } else {
      c = skip_to_next_ff(w, s, c, end, found);
    }
    if (!found) break;
    c = count_fill_bytes(w, s, c, end, look_end);
    if (!accept_quiet_marker(w, s, c, end, quiet)) break;
  }
  return c;
}

// Moves the cursor over bytes that need no marker work, leaving the runs
// and marker variables as the byte-by-byte steps would; stops before a byte
// that needs them or at the examinable end. True when the cursor moved.
bool skip_quiet_bytes(core::ScanWindow& w, core::ScanState& s, const std::array<bool, 256>& quiet) {
  const std::size_t end = examinable_end(w);
  const auto start = static_cast<std::size_t>(w.cursor);
  if (start >= end) return false;
  if (!s.in_image) return skip_outside_image(w, s, start, end);
  const std::size_t c = skip_inside_image(w, s, start, end, quiet);
  w.cursor = c;
  return c != start;
}

// Drops the examined bytes, keeps the unread ones at the front and reads
// the window full again. False after a failed read.
bool refill(platform::File& input, core::ScanWindow& w, int& error) {
  std::size_t retained = 0;
  if (w.cursor >= w.data_length) {
    w.cursor -= w.data_length;
  } else {
    retained = w.data_length - static_cast<std::size_t>(w.cursor);
    std::memmove(w.buffer.data(), w.buffer.data() + w.cursor, retained);
    w.cursor = 0;
  }
  const std::size_t request = core::kReadSize - retained;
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

long long open_image_number(const core::ScanState& state) {
  return static_cast<long long>(state.image_number - 1);
}

// The end of the file: the pending runs, the open image's check block and
// the closing line.
void finish_scan(core::HandlerContext& ctx, check::ImageCheck* checker) {
  core::print_byte_runs(ctx.state.junk_run, ctx.state.fill_run, ctx.state.in_entropy_data);
  core::record_byte_runs(ctx.state.junk_run, ctx.state.fill_run, ctx.state.in_entropy_data,
                         ctx.state.open_image);
  if (ctx.state.in_image) {
    if (checker != nullptr) check::print_check_block(*checker, ctx, open_image_number(ctx.state), false);
    record_unclosed_image(ctx);
  }
  core::print_closing_line(ctx.window.end_offset);
  ctx.run.closing_listed = true;
  ctx.run.closing_offset = ctx.window.end_offset;
}

enum class Fill { ready, interrupted, failed };

// Refills the window until it holds the look-ahead past the cursor or the
// file has ended. An interrupt ends the listing there, unfinished (no
// closing line); a failed read ends it with its message.
Fill fill_window(core::HandlerContext& ctx, ProgressLine* progress) {
  core::ScanWindow& window = ctx.window;
  while (window.data_length < window.cursor + core::kLookAhead && !window.at_eof) {
    if (platform::interrupt_signal() != 0) return Fill::interrupted;
    if (progress != nullptr) {
      progress->at_refill(window.end_offset, static_cast<std::uint64_t>(ctx.state.image_number - 1),
                          ctx.run.images_extracted);
    }
    int error = 0;
    if (!refill(ctx.input, window, error)) {
      ctx.input.close();
      platform::emit("  unable to read %s (%d) - abort \n", ctx.info.name.c_str(), error);
      if (platform::json_listing()) {
        core::record_message("unable to read " + ctx.info.name + " (" + std::to_string(error) +
                             ") - abort");
      }
      return Fill::failed;
    }
  }
  return Fill::ready;
}

// The byte at the cursor, by the plain steps: a junk or fill byte is
// counted; a marker pair is taken into the marker variables. True when it
// is a marker that needs its work (one inside an image, or an image start
// that passes the test).
bool take_next_byte(core::HandlerContext& ctx) {
  core::ScanWindow& window = ctx.window;
  core::ScanState& state = ctx.state;
  const auto& buf = window.buffer;
  const std::uint64_t offset = window.offset_of(window.cursor);
  const std::uint8_t byte = buf[window.cursor++];
  if (byte != 0xFF) {
    if (!state.in_entropy_data) state.junk_run.add(offset, 1);
    return false;
  }
  // A final 0xFF of the file is taken as if another 0xFF followed it.
  const std::uint8_t next = window.cursor < window.data_length ? buf[window.cursor] : 0xFF;
  if (next == 0xFF) {
    (state.in_entropy_data ? state.fill_run : state.junk_run).add(offset, 1);
    return false;
  }

  state.previous_marker = state.marker_code;
  state.marker_code = static_cast<std::uint16_t>(0xFF00 | next);
  state.marker_offset = offset;
  ++window.cursor;
  if (state.marker_code != 0xFFD8 && !state.in_image) {
    state.junk_run.add(offset, 2);
    return false;
  }
  if (state.marker_code == 0xFFD8 && !validate_image_start(ctx, offset)) {
    state.junk_run.add(offset, 2);
    return false;
  }
  return true;
}

// An accepted marker's work: its name and segment length, the pending runs
// printed, its handler (and with -c the check's part) run, and the cursor
// moved past its segment.
void work_on_marker(core::HandlerContext& ctx, check::ImageCheck* checker) {
  core::ScanWindow& window = ctx.window;
  core::ScanState& state = ctx.state;
  const MarkerEntry* entry = find_marker(state.marker_code);
  state.segment_length = 0;
  state.marker_name.clear();
  if (entry != nullptr) {
    state.marker_name = entry->name;
    if (entry->has_length) state.segment_length = ctx.seg_u16(2);
  }
  state.segment_end = window.cursor + state.segment_length;
  core::print_byte_runs(state.junk_run, state.fill_run, state.in_entropy_data);
  core::record_byte_runs(state.junk_run, state.fill_run, state.in_entropy_data, state.open_image);
  // A new image abandons the open one: what closes it comes first.
  if (state.marker_code == 0xFFD8 && state.in_image) {
    if (checker != nullptr) check::print_check_block(*checker, ctx, open_image_number(state), false);
    record_unclosed_image(ctx);
  }
  if (checker != nullptr) {
    if (state.marker_code == 0xFFD9) {
      handle_end_of_image(ctx, checker);
    } else if (const Handler handler = find_handler(state.marker_code)) {
      handler(ctx);
    }
    check::note_marker(*checker, ctx);
  } else if (const Handler handler = find_handler(state.marker_code)) {
    handler(ctx);
  }
  window.cursor = state.segment_end;
  // An image that broke inside this segment: the walk goes on from the
  // break, where the segment's bytes stop being the image's.
  const std::uint64_t break_at = ctx.run.break_at;
  if (ctx.options.fragments && break_at > state.marker_offset &&
      break_at < window.offset_of(state.segment_end)) {
    const std::uint64_t window_start = window.offset_of(0);
    if (break_at >= window_start) {
      window.cursor = break_at - window_start;
    } else {
      window.end_offset = break_at;
      window.data_length = 0;
      window.cursor = 0;
      window.at_eof = false;
    }
  }
  state.junk_run = {};
  state.fill_run = {};
}

enum class FragmentStop { none, ahead, handled };

// Under -f the walk stops where a broken image's first piece ends and
// where a piece a reassembled image took begins. `ahead`: such a place
// lies in the window, so the bulk skips, which could pass it, must wait.
FragmentStop at_fragment_stop(core::HandlerContext& ctx, const check::ImageCheck& checker) {
  core::ScanWindow& window = ctx.window;
  core::ScanState& state = ctx.state;
  core::RunState& run = ctx.run;
  const std::uint64_t here = window.offset_of(window.cursor);
  std::uint64_t stop = run.break_at;
  if (!run.taken.empty()) stop = std::min(stop, run.taken.front().offset);
  if (stop == core::RunState::kNoBreak) return FragmentStop::none;
  if (here < stop) {
    // A 0xFF just before the stop pairs with nothing past it.
    if (here + 1 == stop && window.buffer[window.cursor] == 0xFF && state.in_image) {
      (state.in_entropy_data ? state.fill_run : state.junk_run).add(here, 1);
      ++window.cursor;
      return FragmentStop::handled;
    }
    return stop < window.offset_of(window.data_length) ? FragmentStop::ahead : FragmentStop::none;
  }
  core::print_byte_runs(state.junk_run, state.fill_run, state.in_entropy_data);
  core::record_byte_runs(state.junk_run, state.fill_run, state.in_entropy_data, state.open_image);
  state.junk_run = {};
  state.fill_run = {};
  if (stop == run.break_at) {
    end_broken_image(ctx, checker);
    return FragmentStop::handled;
  }
  const core::RunState::TakenPiece piece = run.taken.front();
  run.taken.erase(run.taken.begin());
  list_taken_piece(piece);
  // Passed over: where the piece ends lies in the window or ahead of it.
  const std::uint64_t end = std::max(here, piece.offset + piece.length);
  const std::uint64_t window_end = window.offset_of(window.data_length);
  if (end <= window_end) {
    window.cursor = window.cursor + (end - here);
  } else {
    window.end_offset = end;
    window.data_length = 0;
    window.cursor = 0;
  }
  return FragmentStop::handled;
}

}  // namespace

void set_fast_paths(bool enabled) {
  fast_paths_enabled = enabled;
  platform::set_fast_io(enabled);
  check::set_fast_paths(enabled);
}
bool fast_paths() { return fast_paths_enabled; }

int scan_file(platform::File& input, const core::RunOptions& options, const core::InputInfo& info,
              core::RunState& run, ProgressLine* progress) {
  core::ScanWindow window;
  core::ScanState state;
  core::ImageRecord image;
  core::HandlerContext ctx{input, options, info, window, state, image, run};
  const bool fast = fast_paths_enabled;
  const std::array<bool, 256> quiet = quiet_codes(options);
  // Only with -c or -f: 36 KiB of tables a run does not otherwise need.
  std::unique_ptr<check::ImageCheck> checker;
  if (options.check || options.fragments) checker = std::make_unique<check::ImageCheck>();

  for (;;) {
    if (window.cursor >= window.data_length && window.at_eof) {
      finish_scan(ctx, checker.get());
      return 0;
    }
    if (const Fill fill = fill_window(ctx, progress); fill != Fill::ready) {
      return fill == Fill::failed ? -1 : 0;
    }
    if (window.cursor >= window.data_length) continue;
    bool stop_ahead = false;
    if (options.fragments) {
      const FragmentStop stop = at_fragment_stop(ctx, *checker);
      if (stop == FragmentStop::handled) continue;
      stop_ahead = stop == FragmentStop::ahead;
    }
    if (fast && !stop_ahead && skip_quiet_bytes(window, state, quiet)) continue;
    if (take_next_byte(ctx)) work_on_marker(ctx, checker.get());
  }
}

}  // namespace scanner
