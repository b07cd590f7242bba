// Frame headers: SOF0 always, the other SOFn and DHP under -a.
#include <algorithm>

#include "core/json.h"
#include "decoders/decoders.h"
#include "platform/out.h"

namespace decoders {

void decode_frame_header(core::HandlerContext& ctx) {
  ctx.state.in_entropy_data = false;
  ctx.print_marker_line();
  core::HeaderState& h = ctx.run.headers;
  h.sof_marker = ctx.state.marker_code;
  h.sof_length = ctx.state.segment_length;
  h.sample_precision = ctx.seg_byte(4);
  h.line_count = ctx.seg_u16(5);
  h.samples_per_line = ctx.seg_u16(7);
  h.frame_component_count = ctx.seg_byte(9);
  // Fixed positions, whatever Lf says; at most four components are kept.
  const int stored = std::min<int>(h.frame_component_count, 4);
  for (int n = 1; n <= stored; ++n) {
    const auto p = static_cast<std::size_t>(3 * n);
    const auto i = static_cast<std::size_t>(n - 1);
    h.component_id[i] = ctx.seg_byte(7 + p);
    h.component_sampling[i] = ctx.seg_byte(8 + p);
    h.component_quant_selector[i] = ctx.seg_byte(9 + p);
  }
  if (ctx.options.brief) return;
  print_frame_header(h);
  platform::emit_text("\n");
  if (!platform::json_listing()) return;
  core::JsonRecord r("frame");
  r.signed_number("image", ctx.state.open_image)
      .number("offset", ctx.state.marker_offset)
      .code("code", h.sof_marker)
      .number("length", h.sof_length)
      .number("precision", h.sample_precision)
      .number("height", h.line_count)
      .number("width", h.samples_per_line)
      .number("nf", h.frame_component_count)
      .begin_array("components");
  for (std::size_t i = 0; i < static_cast<std::size_t>(stored); ++i) {
    r.begin_object()
        .number("id", h.component_id[i])
        .number("h", h.component_sampling[i] >> 4)
        .number("v", h.component_sampling[i] & 0x0F)
        .number("tq", h.component_quant_selector[i])
        .end_object();
  }
  r.end_array().emit();
}

void print_frame_header(const core::HeaderState& h) {
  using platform::emit;
  // The marker's own symbol: SOFn by the code's low four bits (0xFFC0 to
  // 0xFFCF), DHP for 0xFFDE, the only other code that reaches here.
  static constexpr const char* kSofSymbols[16] = {
      "SOF0", "SOF1", "SOF2",  "SOF3",  "SOF4",  "SOF5",  "SOF6",  "SOF7",
      "SOF8", "SOF9", "SOF10", "SOF11", "SOF12", "SOF13", "SOF14", "SOF15"};
  const char* symbol = h.sof_marker == 0xFFDE ? "DHP" : kSofSymbols[h.sof_marker & 0x0F];
  emit("                 FRAME HEADER DATA\n");
  emit("  WORD  %-9sMarker                                      = %4.4X\n", symbol,
       static_cast<unsigned>(h.sof_marker));
  emit("  WORD  Lf       Length                                      = %d\n", h.sof_length);
  emit("  BYTE  P        Sample Precision (Bits)                     = %d\n", h.sample_precision);
  emit("  WORD  Y        Number Lines                                = %d\n", h.line_count);
  emit("  WORD  X        Number Samples Per Line                     = %d\n", h.samples_per_line);
  emit("  BYTE  Nf       Number of Image Components                  = %d\n",
       h.frame_component_count);
  const int stored = std::min<int>(h.frame_component_count, 4);
  for (int n = 1; n <= stored; ++n) {
    const auto i = static_cast<std::size_t>(n - 1);
    emit("  BYTE  C%d       Component %d Identifier (param set ID)       = %d\n", n, n,
         h.component_id[i]);
    emit("  BYTE  H%d:V%d    Component %d Sampling Horizontal:Vertical    = %d:%d\n", n, n, n,
         h.component_sampling[i] >> 4, h.component_sampling[i] & 0x0F);
    emit("  BYTE  Tq%d      Component %d Quantization Table Selector     = %d\n", n, n,
         h.component_quant_selector[i]);
  }
}

}  // namespace decoders
