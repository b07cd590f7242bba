// The scan header (SOS) and the restart interval (DRI).
#include <algorithm>
#include <string>

#include "core/json.h"
#include "decoders/decoders.h"
#include "platform/out.h"

namespace decoders {

void decode_scan_header(core::HandlerContext& ctx) {
  // The flag may still be set from an earlier scan's data: then no blank line.
  ctx.print_marker_line();
  const std::uint16_t ls = ctx.state.segment_length;
  ctx.image.scan_data_offset = ctx.state.marker_offset + ls + 2;
  core::HeaderState& h = ctx.run.headers;
  h.sos_marker = ctx.state.marker_code;
  h.sos_length = ls;
  h.scan_component_count = ctx.seg_byte(4);
  const std::size_t ns = h.scan_component_count;
  const int stored = std::min<int>(h.scan_component_count, 4);
  for (int n = 1; n <= stored; ++n) {
    const auto p = static_cast<std::size_t>(2 * n);
    const auto i = static_cast<std::size_t>(n - 1);
    h.scan_component_selector[i] = ctx.seg_byte(3 + p);
    h.scan_table_selectors[i] = ctx.seg_byte(4 + p);
  }
  // Ss, Se and Ah:Al follow all Ns pairs, even past the four kept.
  h.spectral_start = ctx.seg_byte(5 + 2 * ns);
  h.spectral_end = ctx.seg_byte(6 + 2 * ns);
  h.approximation_bits = ctx.seg_byte(7 + 2 * ns);

  if (!ctx.options.brief) {
    using platform::emit;
    emit("                 SCAN HEADER DATA\n");
    emit("  WORD  SOS      Marker                                      = %4.4X\n",
         static_cast<unsigned>(h.sos_marker));
    emit("  WORD  Ls       Length                                      = %d\n", h.sos_length);
    emit("  BYTE  Ns       Number of Scan Components                   = %d\n",
         h.scan_component_count);
    for (int n = 1; n <= stored; ++n) {
      const auto i = static_cast<std::size_t>(n - 1);
      emit("  BYTE  Cs%d      Component %d Scan Component Selector         = %d\n", n, n,
           h.scan_component_selector[i]);
      emit("  BYTE  Td%d:Ta%d  Component %d Entropy Table Selectors DC:AC   = %d:%d\n", n, n, n,
           h.scan_table_selectors[i] >> 4, h.scan_table_selectors[i] & 0x0F);
    }
    emit("  BYTE  Ss       Start Spectral selection                    = %d\n", h.spectral_start);
    emit("  BYTE  Se       End Spectal selection                       = %d\n", h.spectral_end);
    emit("  BYTE  Ah:Al    Successive Approximation HighBit:LowBit     = %d:%d\n",
         h.approximation_bits >> 4, h.approximation_bits & 0x0F);
    emit("\n");
    emit("  Compressed Image Data - BEGINS               Offset: %7llu\n",
         static_cast<unsigned long long>(ctx.image.scan_data_offset));
    if (platform::json_listing()) {
      core::JsonRecord r("scan");
      r.signed_number("image", ctx.state.open_image)
          .number("offset", ctx.state.marker_offset)
          .number("length", h.sos_length)
          .number("ns", h.scan_component_count)
          .begin_array("components");
      for (std::size_t i = 0; i < static_cast<std::size_t>(stored); ++i) {
        r.begin_object()
            .number("id", h.scan_component_selector[i])
            .number("td", h.scan_table_selectors[i] >> 4)
            .number("ta", h.scan_table_selectors[i] & 0x0F)
            .end_object();
      }
      r.end_array()
          .number("ss", h.spectral_start)
          .number("se", h.spectral_end)
          .number("ah", h.approximation_bits >> 4)
          .number("al", h.approximation_bits & 0x0F)
          .number("data_offset", ctx.image.scan_data_offset)
          .emit();
    }
  }
  ctx.state.in_entropy_data = true;
  h.dc_luminance_id = static_cast<std::uint8_t>(h.scan_table_selectors[0] >> 4);
  h.ac_luminance_id = static_cast<std::uint8_t>(0x10 | (h.scan_table_selectors[0] & 0x0F));
  h.dc_chrominance_id = static_cast<std::uint8_t>(h.scan_table_selectors[1] >> 4);
  h.ac_chrominance_id = static_cast<std::uint8_t>(0x10 | (h.scan_table_selectors[1] & 0x0F));
}

void decode_restart_interval(core::HandlerContext& ctx) {
  ctx.state.in_entropy_data = false;
  const std::uint16_t ri = ctx.seg_u16(4);
  ctx.state.marker_name += " = " + std::to_string(ri);
  ctx.print_marker_line();
  if (ctx.options.brief) return;
  using platform::emit;
  emit("                 DRI SEGMENT DATA\n");
  emit("  WORD  DRI      Marker                                      = %4.4X\n",
       static_cast<unsigned>(ctx.state.marker_code));
  emit("  WORD  Lr       Length                                      = %d\n",
       ctx.state.segment_length);
  emit("  WORD  Ri       Restart Interval                            = %d\n", ri);
  emit("\n");
  if (!platform::json_listing()) return;
  core::JsonRecord r("dri");
  r.signed_number("image", ctx.state.open_image)
      .number("offset", ctx.state.marker_offset)
      .number("length", ctx.state.segment_length)
      .number("interval", ri)
      .emit();
}

}  // namespace decoders
