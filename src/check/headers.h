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

inline constexpr std::uint64_t kHistoryLimit = std::uint64_t{1} << 30;

// Why a frame of this marker is not checked; nullptr when it is.
inline const char* unchecked_frame_type(std::uint16_t code) {
  switch (code) {
    case 0xFFC3: return "not checked: lossless";
    case 0xFFC5: case 0xFFC6: case 0xFFC7: return "not checked: hierarchical";
    case 0xFFC9: case 0xFFCA: case 0xFFCB: case 0xFFCD: case 0xFFCE: case 0xFFCF:
      return "not checked: arithmetic coding";
    case 0xFFF7: return "not checked: JPEG-LS";
    default: return nullptr;
  }
}

inline bool is_frame_marker(std::uint16_t code) {
  return (code >= 0xFFC0 && code <= 0xFFCF && code != 0xFFC4 && code != 0xFFC8 &&
          code != 0xFFCC) ||
         code == 0xFFF7;
}

template <typename Segment>
void note_frame(ImageCheck& check, std::uint16_t code, const Segment& ctx) {
  check.has_frame = true;
  check.not_checked = unchecked_frame_type(code);
  check.frame_fault = false;
  check.frame = FrameGeometry{};
  check.coded.clear();
  check.history = CoefficientHistory{};
  if (check.not_checked != nullptr) return;

  const std::uint16_t lf = ctx.seg_u16(2);
  const int precision = ctx.seg_byte(4);
  check.frame.precision = precision;
  check.frame.height = ctx.seg_u16(5);
  check.frame.width = ctx.seg_u16(7);
  check.frame.progressive = code == 0xFFC2;
  const std::size_t nf = ctx.seg_byte(9);
  bool fault = lf != 8 + 3 * nf || nf == 0 || check.frame.width == 0;
  fault = fault || (code == 0xFFC0 ? precision != 8 : precision != 8 && precision != 12);
  if (!fault) {
    std::vector<std::uint8_t> bytes(3 * nf);
    ctx.read_segment(10, bytes);
    for (std::size_t i = 0; i < nf; ++i) {
      FrameComponent c;
      c.id = bytes[3 * i];
      c.h = bytes[3 * i + 1] >> 4;
      c.v = bytes[3 * i + 1] & 15;
      if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) fault = true;
      for (const FrameComponent& other : check.frame.components) {
        if (other.id == c.id) fault = true;
      }
      check.frame.components.push_back(c);
    }
  }
  check.frame_fault = fault;
  if (fault) return;
  check.coded.assign(nf, 0);
  // Only a frame that can be checked gets its history planes; their rows
  // come as the data reaches them.
  if (check.frame.progressive && check.frame.height != 0 &&
      check.frame.history_bytes() <= kHistoryLimit) {
    check.history.reset(check.frame);
  }
}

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
