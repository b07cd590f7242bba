// Application segments (the JFIF APP0 header, APP1..APP15 as text) and
// comments.
#include <algorithm>
#include <array>
#include <string>

#include "core/json.h"
#include "decoders/decoders.h"
#include "platform/out.h"

namespace decoders {
namespace {

bool printable(std::uint8_t c) { return c >= 0x20 && c < 0x80; }

}  // namespace

void decode_app0(core::HandlerContext& ctx) {
  ctx.state.in_entropy_data = false;
  ctx.print_marker_line();
  // JFIF only as the image's first marker, with a version of at least 1.01.
  static constexpr std::uint8_t identifier[] = {0x4A, 0x46, 0x49, 0x46, 0x00};
  if (ctx.state.previous_marker != 0xFFD8) return;
  for (std::size_t i = 0; i < sizeof identifier; ++i) {
    if (ctx.seg_byte(4 + i) != identifier[i]) return;
  }
  if (ctx.seg_byte(9) < 1 || ctx.seg_byte(10) < 1) return;
  core::HeaderState& h = ctx.run.headers;
  h.jfif_marker = ctx.state.marker_code;
  h.jfif_length = ctx.state.segment_length;
  std::copy_n("JFIF", 5, h.jfif_identifier);
  h.jfif_version_major = ctx.seg_byte(9);
  h.jfif_version_minor = ctx.seg_byte(10);
  h.jfif_units = ctx.seg_byte(11);
  h.jfif_x_density = ctx.seg_u16(12);
  h.jfif_y_density = ctx.seg_u16(14);
  h.jfif_x_thumbnail = ctx.seg_byte(16);
  h.jfif_y_thumbnail = ctx.seg_byte(17);
  if (ctx.options.brief) return;
  print_jfif_header(h);
  platform::emit_text("\n");
  if (!platform::json_listing()) return;
  core::JsonRecord r("jfif");
  r.signed_number("image", ctx.state.open_image)
      .number("offset", ctx.state.marker_offset)
      .number("length", h.jfif_length)
      .number("major", h.jfif_version_major)
      .number("minor", h.jfif_version_minor)
      .number("units", h.jfif_units)
      .number("x_density", h.jfif_x_density)
      .number("y_density", h.jfif_y_density)
      .number("x_thumbnail", h.jfif_x_thumbnail)
      .number("y_thumbnail", h.jfif_y_thumbnail)
      .emit();
}

void print_jfif_header(const core::HeaderState& h) {
  const char* units = "None - X/Y";
  const char* density = "";
  if (h.jfif_units == 1) {
    units = "Inches";
    density = "pixels/inch";
  } else if (h.jfif_units == 2) {
    units = "Centimeters";
    density = "pixels/centimeter";
  }
  using platform::emit;
  emit("                 APP0 JFIF FILE HEADER DATA\n");
  emit("  WORD  APP0     Marker                                      = %4.4X\n",
       static_cast<unsigned>(h.jfif_marker));
  emit("  WORD  Lp       Length                                      = %d\n", h.jfif_length);
  emit("  CHAR[5]        APP0 Identifier                             = %s\n", h.jfif_identifier);
  emit("  WORD           Version ID  Major:Minor                     = %d%s%d\n",
       h.jfif_version_major, ".", h.jfif_version_minor);
  emit("  BYTE           Units of density (none - X/Y relative)      = %s\n", units);
  emit("  WORD           Xdensity                                    = %d %s\n", h.jfif_x_density,
       density);
  emit("  WORD           Ydensity                                    = %d %s\n", h.jfif_y_density,
       density);
  emit("  BYTE           Xthumbnail                                  = %d pixels\n",
       h.jfif_x_thumbnail);
  emit("  BYTE           Ythumbnail                                  = %d pixels\n",
       h.jfif_y_thumbnail);
}

void decode_appn(core::HandlerContext& ctx) {
  ctx.print_marker_line();
  if (ctx.options.brief) return;
  dump_app_ascii(ctx.input, ctx.state.marker_offset, ctx.state.segment_length);
  platform::emit_text("\n");
  if (!platform::json_listing()) return;
  // The identifier: the data's bytes up to the first zero ("Exif",
  // "ICC_PROFILE", an XMP namespace), at most kIdentifierMax of them.
  constexpr std::size_t kIdentifierMax = 79;
  const std::uint16_t lp = ctx.state.segment_length;
  std::array<std::uint8_t, kIdentifierMax> bytes{};
  const std::size_t data = lp > 2 ? std::min<std::size_t>(lp - 2U, bytes.size()) : 0;
  const std::size_t got = ctx.read_segment(4, std::span(bytes.data(), data));
  std::size_t n = 0;
  while (n < got && bytes[n] != 0) ++n;
  core::JsonRecord r("app");
  r.signed_number("image", ctx.state.open_image)
      .number("offset", ctx.state.marker_offset)
      .number("length", lp)
      .number("number", ctx.state.marker_code & 0x0FU)
      .string("identifier", std::string_view(reinterpret_cast<const char*>(bytes.data()), n))
      .emit();
}

void dump_app_ascii(platform::File& input, std::uint64_t marker_offset,
                    std::uint16_t segment_length) {
  std::array<char, 257> text{};  // one spare zero ends the last line
  std::array<std::uint8_t, 256> raw{};
  const platform::ReadResult r = input.read_at(marker_offset + 2, raw);
  std::size_t n = segment_length < 256 ? segment_length : 255;
  // Show only what the file holds.
  const std::size_t got = r.error != 0 ? 0 : r.count;
  if (n > got) n = got;
  for (std::size_t i = 0; i < n; ++i) text[i] = printable(raw[i]) ? static_cast<char>(raw[i]) : ' ';
  using platform::emit;
  emit("  *** Segment Format of Application Specific Data is UNKNOWN ***\n");
  emit("  *** Dumping any ASCII data located at beginning of segment ***\n");
  for (std::size_t line = 0; line < 4; ++line) emit("%.64s\n", text.data() + 64 * line);
}

void decode_comment(core::HandlerContext& ctx) {
  ctx.state.in_entropy_data = false;
  ctx.print_marker_line();
  if (ctx.options.brief) return;
  // Lc counts its own two bytes; a length of 0 or 1 leaves an empty text.
  const std::uint16_t lc = ctx.state.segment_length;
  std::string text(lc > 2 ? lc - 2U : 0U, ' ');
  const std::size_t got =
      ctx.read_segment(4, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  if (platform::json_listing()) {
    // The bytes as they stand, only those the file holds.
    core::JsonRecord r("comment");
    r.signed_number("image", ctx.state.open_image)
        .number("offset", ctx.state.marker_offset)
        .number("length", lc)
        .string("text", std::string_view(text).substr(0, got))
        .emit();
  }
  for (char& c : text) {
    if (!printable(static_cast<std::uint8_t>(c))) c = ' ';
  }
  print_comment(text);
  platform::emit_text("\n");
}

void print_comment(const std::string& text) {
  platform::emit("  Embedded Comment is: (below)   \n");
  platform::emit("  %s\n", text.c_str());
}

}  // namespace decoders
