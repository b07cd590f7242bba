// The header segments the scan check takes as libjpeg would, read from
// the listing's segment or from bytes of a stream put back together.
// `Segment` gives seg_byte(n), seg_u16(n) and read_segment(n, into) for
// the segment's bytes from its 0xFF on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "check/check.h"

namespace check {

// A segment held in memory; bytes past its end read as zero.
class BytesSegment {
 public:
  explicit BytesSegment(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint8_t seg_byte(std::size_t n) const { return n < bytes_.size() ? bytes_[n] : 0; }
  std::uint16_t seg_u16(std::size_t n) const {
    return static_cast<std::uint16_t>(seg_byte(n) << 8 | seg_byte(n + 1));
  }
  std::size_t read_segment(std::size_t n, std::span<std::uint8_t> into) const {
    std::size_t i = 0;
    for (; i < into.size(); ++i) into[i] = seg_byte(n + i);
    return i;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// As libjpeg reads a DHT segment: a table it would refuse is left undefined,
// and nothing after it in the segment is taken.
template <typename Segment>
void note_tables(ImageCheck& check, const Segment& ctx) {
  const std::uint16_t lh = ctx.seg_u16(2);
  std::vector<std::uint8_t> segment(lh >= 2 ? lh - 2u : 0u);
  if (segment.empty()) return;
  ctx.read_segment(4, segment);
  std::size_t pos = 0;
  while (segment.size() - pos > 16) {
    const std::uint8_t class_id = segment[pos];
    const std::span<const std::uint8_t, 16> counts(segment.data() + pos + 1, 16);
    pos += 17;
    std::size_t total = 0;
    for (std::uint8_t c : counts) total += c;
    const int table_class = class_id >> 4;
    const int id = class_id & 15;
    const bool known_slot = table_class <= 1 && id <= 3;
    TableSlot* slot = known_slot ? &check.tables[static_cast<std::size_t>(table_class * 4 + id)]
                                 : nullptr;
    if (total > 256 || total > segment.size() - pos) {
      if (slot != nullptr) slot->state = TableSlot::State::kRefused;
      return;
    }
    const std::span<const std::uint8_t> values(segment.data() + pos, total);
    pos += total;
    if (slot == nullptr) return;
    slot->state = build_huffman_table(counts, values, slot->table) ? TableSlot::State::kDefined
                                                                    : TableSlot::State::kRefused;
    slot->lookups = TableLookups{};
  }
}

// The table a scan names, with its lookups; false where libjpeg would
// have none (never defined beyond the sample tables' ids, refused, or a DC
// table with a value above 15).
inline bool find_table(ImageCheck& check, int table_class, int id, const HuffmanTable*& table,
                TableLookups*& lookups) {
  if (id > 3) return false;
  TableSlot& slot = check.tables[static_cast<std::size_t>(table_class * 4 + id)];
  switch (slot.state) {
    case TableSlot::State::kDefined:
      table = &slot.table;
      lookups = &slot.lookups;
      break;
    case TableSlot::State::kNever:
      if (id > 1) return false;
      table = &annex_k_table(table_class, id);
      lookups = &annex_k_lookups(table_class, id);
      break;
    case TableSlot::State::kRefused: return false;
  }
  return table_class != 0 || table->usable_for_dc;
}

// Reads the scan header into `setup`; false when it is at fault.
template <typename Segment>
bool read_scan_header(ImageCheck& check, const Segment& ctx, ScanSetup& setup) {
  const FrameGeometry& frame = check.frame;
  const std::uint16_t ls = ctx.seg_u16(2);
  const std::size_t ns = ctx.seg_byte(4);
  if (ls != 6 + 2 * ns || ns == 0 || ns > 4) return false;
  std::uint8_t bytes[11];
  ctx.read_segment(5, std::span(bytes, 2 * ns + 3));
  setup.ss = bytes[2 * ns];
  setup.se = bytes[2 * ns + 1];
  setup.ah = bytes[2 * ns + 2] >> 4;
  setup.al = bytes[2 * ns + 2] & 15;
  const bool progressive = frame.progressive;
  const bool dc_scan = setup.ss == 0;
  const bool needs_dc = !progressive || (dc_scan && setup.ah == 0);
  const bool needs_ac = !progressive || !dc_scan;
  int blocks = 0;
  for (std::size_t i = 0; i < ns; ++i) {
    const std::uint8_t id = bytes[2 * i];
    const auto it = std::find_if(frame.components.begin(), frame.components.end(),
                                 [id](const FrameComponent& c) { return c.id == id; });
    if (it == frame.components.end()) return false;
    ScanComponent sc;
    sc.frame_index = static_cast<std::size_t>(it - frame.components.begin());
    for (const ScanComponent& other : setup.components) {
      if (other.frame_index == sc.frame_index) return false;
    }
    if (needs_dc && !find_table(check, 0, bytes[2 * i + 1] >> 4, sc.dc, sc.dc_lookups)) return false;
    if (needs_ac && !find_table(check, 1, bytes[2 * i + 1] & 15, sc.ac, sc.ac_lookups)) return false;
    blocks += it->h * it->v;
    setup.components.push_back(sc);
  }
  if (ns > 1 && blocks > 10) return false;
  if (progressive) {
    if (dc_scan && setup.se != 0) return false;
    if (!dc_scan && (setup.ss > setup.se || setup.se > 63 || ns != 1)) return false;
    if (setup.ah > 13 || setup.al > 13) return false;
    if (setup.ah != 0 && setup.al != setup.ah - 1) return false;
  }
  return true;
}

}  // namespace check
