// Opening and closing images: the image-start test, the banners, and the
// summary and extraction at each end of image.
#include "scanner/image_bounds.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "check/fragments.h"
#include "core/json.h"
#include "extract/extract.h"
#include "platform/folder.h"
#include "platform/out.h"
#include "scanner/marker_table.h"
#include "summary/summary.h"

namespace scanner {
namespace {

// Bytes at a file offset, from the window when it holds them, else from
// the file; past the end of the file they read as 0.
void read_bytes(const core::HandlerContext& ctx, std::uint64_t offset, std::span<std::uint8_t> into) {
  const core::ScanWindow& w = ctx.window;
  const std::uint64_t window_start = w.end_offset - w.data_length;
  if (offset >= window_start && offset + into.size() <= w.end_offset) {
    std::memcpy(into.data(), w.buffer.data() + (offset - window_start), into.size());
    return;
  }
  const platform::ReadResult r = ctx.input.read_at(offset, into);
  const std::size_t got = r.error != 0 ? 0 : r.count;
  std::fill(into.begin() + static_cast<std::ptrdiff_t>(got), into.end(), std::uint8_t{0});
}

void print_file_lines(const core::HandlerContext& ctx) {
  platform::emit("File: %s\n", ctx.info.name.c_str());
  platform::emit("Size: %llu\n", static_cast<unsigned long long>(ctx.info.size));
}

extract::ExtractOutcome extract_closed_image(core::HandlerContext& ctx) {
  const core::ImageRecord& image = ctx.image;
  const extract::ExtractOutcome outcome = extract::extract_image(
      ctx.input, ctx.options.extract, ctx.run.extract_count, image.soi_offset,
      image.eoi_offset - image.soi_offset + 2, ctx.options.output_folder);
  if (outcome == extract::ExtractOutcome::kWritten) ++ctx.run.images_extracted;
  if (outcome == extract::ExtractOutcome::kFailed) ctx.run.step_failed = true;
  return outcome;
}

}  // namespace

bool validate_image_start(const core::HandlerContext& ctx, std::uint64_t offset) {
  std::uint8_t bytes[4];
  read_bytes(ctx, offset, std::span(bytes, 2));
  if (bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  std::uint64_t position = offset + 2;
  std::uint16_t step = 0;
  for (int i = 0; i < 2; ++i) {
    position += step;
    read_bytes(ctx, position, std::span(bytes, 4));
    const auto code = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    const auto length = static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]);
    position += 2;
    const MarkerEntry* entry = find_marker(code);
    // Under -f, a first segment that runs past a boundary may have broken
    // there: the image starts, and its check looks for the break.
    if (entry == nullptr && i == 1 && ctx.options.fragments) {
      const std::uint64_t cluster = std::max<std::uint64_t>(ctx.run.start_alignment, 512);
      return offset % cluster == 0 && position - 2 >= (offset / cluster + 1) * cluster;
    }
    if (entry == nullptr) return false;
    step = entry->has_length ? length : 0;
  }
  return true;
}

void handle_start_of_image(core::HandlerContext& ctx) {
  core::ScanState& s = ctx.state;
  ctx.image = {};
  s.in_image = true;
  s.in_entropy_data = false;
  ctx.image.soi_offset = s.marker_offset;
  s.open_image = s.image_number;
  s.quant_slot_count = 0;
  s.huffman_slot_count = 0;
  core::print_rule(79);
  print_file_lines(ctx);
  platform::emit("BEGIN---- IMAGE %lld JPEG MARKERS-----\n", static_cast<long long>(s.image_number));
  if (!ctx.options.brief) platform::emit_text("\n");
  ctx.print_marker_line();
  ++s.image_number;
}

void handle_end_of_image(core::HandlerContext& ctx, const check::ImageCheck* check) {
  core::ScanState& s = ctx.state;
  core::ImageRecord& image = ctx.image;
  s.in_entropy_data = false;
  s.in_image = false;
  image.eoi_offset = s.marker_offset;
  if (!ctx.options.brief) {
    // Without a scan header there is no compressed data to measure.
    const bool had_scan = image.scan_data_offset != 0 && image.scan_data_offset <= image.eoi_offset;
    const std::uint64_t length = had_scan ? image.eoi_offset - image.scan_data_offset : 0;
    platform::emit("  Compressed Image Data - ENDS                 Length: %7llu\n\n",
                   static_cast<unsigned long long>(length));
    if (platform::json_listing()) {
      core::JsonRecord r("data");
      r.signed_number("image", s.open_image)
          .number_or_null("offset", had_scan, image.scan_data_offset)
          .number("length", length)
          .emit();
    }
  }
  ctx.print_marker_line();
  const long long number = static_cast<long long>(s.image_number - 1);
  platform::emit("END------ IMAGE %lld JPEG MARKERS-----\n", number);
  // With -o the copy's outcome is told right under the END line. Under -f
  // an image that failed its check is no whole image, and is not copied.
  const bool to_folder = ctx.options.output_folder.has_value();
  const bool copy = !ctx.options.fragments || check == nullptr || !check::failed_check(*check, true);
  extract::ExtractOutcome outcome = extract::ExtractOutcome::kNotAsked;
  if (to_folder && copy) outcome = extract_closed_image(ctx);
  if (!ctx.options.brief) {
    platform::emit("  ******* IMAGE %lld TABLES SUMMARY *******\n", number);
    if (platform::json_listing()) {
      summary::record_summary(ctx.input, image, ctx.run.headers, ctx.options.all_markers,
                              s.open_image);
    } else {
      summary::print_huffman_summary(ctx.input, image, ctx.run.headers);
      summary::print_quant_summary(image, ctx.run.headers, ctx.options.all_markers);
    }
    platform::emit_text("\n");
  }
  if (check != nullptr) check::print_check_block(*check, ctx, number, true);
  print_file_lines(ctx);
  core::print_rule(79);
  if (!to_folder && copy) outcome = extract_closed_image(ctx);
  if (platform::json_listing()) {
    core::JsonRecord r("image");
    r.signed_number("image", s.open_image)
        .number("begin", image.soi_offset)
        .number("end", image.eoi_offset);
    if (outcome == extract::ExtractOutcome::kWritten) {
      r.string("extracted", extract::output_path(ctx.options.output_folder, ctx.run.extract_count - 1));
    } else {
      r.null("extracted");
    }
    r.emit();
  }
}

void record_unclosed_image(const core::HandlerContext& ctx) {
  if (!platform::json_listing()) return;
  core::JsonRecord r("image");
  r.signed_number("image", ctx.state.open_image)
      .number("begin", ctx.image.soi_offset)
      .null("end")
      .null("extracted")
      .emit();
}

void end_broken_image(core::HandlerContext& ctx, const check::ImageCheck& check) {
  core::ScanState& s = ctx.state;
  const check::FragmentPlan& plan = check.fragments;
  const long long number = static_cast<long long>(s.image_number - 1);
  s.in_entropy_data = false;
  s.in_image = false;
  check::print_check_block(check, ctx, number, plan.reassembled);
  check::print_fragments_block(check, number, ctx.options.brief);
  if (!plan.reassembled) ctx.run.image_damaged = true;
  std::vector<extract::ByteRange> ranges;
  for (const check::Piece& p : plan.pieces) ranges.push_back({p.offset, p.length});
  const extract::ExtractOutcome outcome =
      extract::extract_pieces(ctx.input, ctx.options.extract, ctx.run.extract_count, ranges,
                              !plan.reassembled, ctx.options.output_folder);
  if (outcome == extract::ExtractOutcome::kWritten) ++ctx.run.images_extracted;
  if (outcome == extract::ExtractOutcome::kFailed) ctx.run.step_failed = true;
  if (platform::json_listing()) {
    core::JsonRecord r("image");
    r.signed_number("image", s.open_image).number("begin", ctx.image.soi_offset);
    if (plan.reassembled) {
      r.number("end", plan.pieces.back().offset + plan.pieces.back().length - 2);
    } else {
      r.null("end");
    }
    if (outcome == extract::ExtractOutcome::kWritten) {
      const std::uint64_t n = ctx.run.extract_count - 1;
      const std::string name =
          plan.reassembled ? extract::output_name(n) : extract::partial_name(n);
      r.string("extracted", ctx.options.output_folder
                                ? platform::join_path(*ctx.options.output_folder, name)
                                : name);
    } else {
      r.null("extracted");
    }
    r.emit();
  }
  ctx.run.break_at = core::RunState::kNoBreak;
}

void list_taken_piece(const core::RunState::TakenPiece& piece) {
  if (platform::json_listing()) {
    core::JsonRecord r("fragment");
    r.number("offset", piece.offset)
        .number("length", piece.length)
        .signed_number("fragment", piece.fragment)
        .signed_number("image", piece.image)
        .emit();
    return;
  }
  // Left-justified to where the junk line's Offset: stands.
  std::string label = "------------Fragment " + std::to_string(piece.fragment) + " of IMAGE " +
                      std::to_string(piece.image);
  if (label.size() < 47) label.append(47 - label.size(), ' ');
  platform::emit("%sOffset: %7llu  Length: %7llu\n", label.c_str(),
                 static_cast<unsigned long long>(piece.offset),
                 static_cast<unsigned long long>(piece.length));
}

}  // namespace scanner
