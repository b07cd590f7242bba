// Huffman (DHT) and quantization (DQT) table segments: the walk over their
// tables, the slots they fill, and their dumps.
#include <array>
#include <vector>

#include "core/json.h"
#include "decoders/decoders.h"
#include "platform/out.h"
#include "core/hex_dump.h"

namespace decoders {
namespace {

constexpr int kSlots = 4;

void dump(core::HandlerContext& ctx, std::uint64_t offset, std::uint16_t count) {
  core::hex_dump(ctx.input, ctx.info.name, ctx.info.size, offset, count,
                    ctx.run.pending_message);
  // The deferred "File read failed" is a failure the exit status tells.
  if (!ctx.run.pending_message.empty()) ctx.run.step_failed = true;
}

// "DHT" with "Lh", or "DQT" with "Lq".
void print_segment_heading(const char* name, const char* length_symbol,
                           const core::HandlerContext& ctx) {
  using platform::emit;
  emit("                 %s SEGMENT DATA\n", name);
  emit("  WORD  %s      Marker                                      = %4.4X\n", name,
       static_cast<unsigned>(ctx.state.marker_code));
  emit("  WORD  %s       Length                                      = %d\n", length_symbol,
       ctx.state.segment_length);
}

// The values the file holds, in zigzag order: fewer when it ends inside
// the table.
void record_quant_table(core::HandlerContext& ctx, std::uint64_t offset, std::uint8_t pq,
                        std::uint8_t tq, std::size_t value_bytes) {
  std::array<std::uint8_t, 128> raw{};
  const platform::ReadResult r = ctx.input.read_at(offset + 1, std::span(raw.data(), value_bytes));
  const std::size_t got = r.error != 0 ? 0 : r.count;
  std::array<std::uint16_t, 64> values{};
  std::size_t n = 0;
  for (; n < 64 && (n + 1) * (pq + 1U) <= got; ++n) {
    values[n] = pq == 0 ? raw[n] : static_cast<std::uint16_t>(raw[2 * n] << 8 | raw[2 * n + 1]);
  }
  core::JsonRecord record("dqt");
  record.signed_number("image", ctx.state.open_image)
      .number("offset", offset)
      .number("precision", 8U * (pq + 1U))
      .number("id", tq)
      .numbers("values", std::span<const std::uint16_t>(values.data(), n))
      .emit();
}

}  // namespace

void decode_huffman_tables(core::HandlerContext& ctx) {
  ctx.state.in_entropy_data = false;
  ctx.print_marker_line();
  const bool full = !ctx.options.brief;
  if (full) print_segment_heading("DHT", "Lh", ctx);
  const std::size_t end = static_cast<std::size_t>(ctx.state.segment_length) + 2;
  int& slot = ctx.state.huffman_slot_count;
  std::size_t p = 4;
  for (int k = 0; p < end && slot < kSlots; ++k, ++slot) {
    // A table's BITS may run past the segment; they are then the file's next bytes.
    std::array<std::uint8_t, 17> head{};
    ctx.read_segment(p, head);
    const std::uint8_t b = head[0];
    std::uint16_t count = 0;
    for (std::size_t i = 1; i < head.size(); ++i) count = static_cast<std::uint16_t>(count + head[i]);
    const auto at = static_cast<std::size_t>(slot);
    ctx.image.dht_class_id[at] = b;
    ctx.image.dht_offset[at] = ctx.state.marker_offset + p;
    ctx.image.dht_length[at] = 17U + count;
    if (full) {
      using platform::emit;
      const char* class_text = (b & 0xF0) == 0x00 ? "DC" : (b & 0xF0) == 0x10 ? "AC" : "??";
      const int tc = (b >> 4) & 15;
      const int th = b & 15;
      if (k > 0) emit("                 DHT SEGMENT DATA\n");
      emit("  BYTE  Tc:Th    Huffman Table Selectors Table Class %s:Id %d = %d:%d\n", class_text,
           th, tc, th);
      emit("  BYTE[ 16] L    BITS Vector\n");
      emit("  BYTE[%3d] V    HUFFVAL Vector\n", count);
      emit("\n");
      emit("  HUFFMAN TABLE LENGTH:      %-3hd - Vectors BITS[16] and HUFFVAL[%d]\n",
           static_cast<short>(16 + count), count);
      dump(ctx, ctx.image.dht_offset[at] + 1, static_cast<std::uint16_t>(16 + count));
      emit("\n");
      if (platform::json_listing()) {
        // The values the file holds, fewer when it ends inside the table.
        std::vector<std::uint8_t> values(count);
        if (count > 0) values.resize(ctx.read_segment(p + 17, values));
        core::JsonRecord r("dht");
        r.signed_number("image", ctx.state.open_image)
            .number("offset", ctx.image.dht_offset[at])
            .number("class", static_cast<unsigned>((b >> 4) & 15))
            .number("id", static_cast<unsigned>(b & 15))
            .numbers("counts", std::span<const std::uint8_t>(head).subspan(1))
            .numbers("values", std::span<const std::uint8_t>(values))
            .emit();
      }
    }
    p += 17U + count;
  }
}

void decode_quant_tables(core::HandlerContext& ctx) {
  ctx.state.in_entropy_data = false;
  ctx.print_marker_line();
  const bool full = !ctx.options.brief;
  if (full) print_segment_heading("DQT", "Lq", ctx);
  const std::size_t end = static_cast<std::size_t>(ctx.state.segment_length) + 2;
  int& slot = ctx.state.quant_slot_count;
  core::HeaderState& h = ctx.run.headers;
  std::size_t p = 4;
  for (int k = 0; p < end && slot < kSlots; ++k, ++slot) {
    const std::uint8_t b = ctx.seg_byte(p);
    const auto pq = static_cast<std::uint8_t>((b >> 4) & 1);
    const auto tq = static_cast<std::uint8_t>(b & 3);
    // A 16-bit table holds 128 value bytes; stepping 64 would read its
    // second half as phantom tables.
    const std::size_t value_bytes = pq == 0 ? 64 : 128;
    const std::uint64_t offset = ctx.state.marker_offset + p;
    const auto at = static_cast<std::size_t>(slot);
    ctx.image.dqt_precision[at] = pq;
    ctx.image.dqt_selector[at] = tq;
    ctx.image.dqt_offset[at] = offset;
    if (tq <= 1) {
      // Read from the file, not the window; values past its end keep what
      // the table held before.
      std::array<std::uint8_t, 128> raw{};
      const platform::ReadResult r =
          ctx.input.read_at(offset + 1, std::span(raw.data(), value_bytes));
      const std::size_t got = r.error != 0 ? 0 : r.count;
      auto& table = tq == 0 ? h.quant_table_0 : h.quant_table_1;
      const std::size_t width = pq == 0 ? 1 : 2;
      for (std::size_t i = 0; i < 64 && (i + 1) * width <= got; ++i) {
        table[i] = pq == 0 ? raw[i]
                           : static_cast<std::uint16_t>(raw[2 * i] << 8 | raw[2 * i + 1]);
      }
    }
    ctx.image.dqt_length[at] = static_cast<std::uint32_t>(1 + value_bytes);
    if (full) {
      using platform::emit;
      if (k > 0) emit("                 DQT SEGMENT DATA\n");
      emit("  BYTE  Pq:Tq    Quant Precision %d Bits : Table Selector %d   = %d:%d\n",
           8 * (pq + 1), tq, pq, tq);
      emit("  BYTE[64] Q     QUANTIZATION Vector\n");
      emit("\n");
      emit("  QUANT TABLE LENGTH:        %d\n", static_cast<int>(value_bytes));
      dump(ctx, offset + 1, static_cast<std::uint16_t>(value_bytes));
      emit("\n");
      if (platform::json_listing()) record_quant_table(ctx, offset, pq, tq, value_bytes);
    }
    p += 1 + value_bytes;
  }
}

}  // namespace decoders
