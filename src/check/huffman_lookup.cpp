/*
 * Works out in advance what a window of coming bits decodes to, so that a decoder can take a code
 * and its extra bits, or several symbols, in one step. Windows that cannot be settled get an entry
 * that hands them to the plain decode. `TableLookups` builds each kind on first request and keeps
 * it, while the sample tables share one set across the process.
 */
#include "check/huffman_lookup.h"

namespace check {

namespace {
std::uint64_t tables_built = 0;
}  // namespace

std::uint64_t lookup_tables_built() { return tables_built; }

void build_fused(const HuffmanTable& table, bool ac, int size_limit, FusedTable& fused) {
  for (std::size_t p = 0; p < fused.entry.size(); ++p) {
    const std::uint16_t hit = table.fast[p];
    std::uint16_t e = 0;
    if (hit != 0) {
      const int length = hit >> 8;
      const int value = hit & 0xFF;
      const int run = ac ? value >> 4 : 0;
      const int size = ac ? value & 15 : value;
      // An oversized category is left for the plain decode to judge. The sum is at most 11, so it
      // fits the entry's four bits.
      if (size <= size_limit && length + size <= kLookBits) {
        const int move = size != 0 ? run + 1 : (run == 15 ? 16 : 0);
        // A 4-bit code for AC value 0x21 takes 5 bits and moves 3, giving 0x345.
        e = static_cast<std::uint16_t>((length + size) | length << 4 | move << 8);
      }
    }
    fused.entry[p] = e;
  }
}

void build_multi(const HuffmanTable& table, int size_limit, MultiTable& multi) {
  for (std::uint32_t p = 0; p < multi.entry.size(); ++p) {
    int used = 0;
    int move = 0;
    bool ends = false;
    for (;;) {
      const int left = kMultiBits - used;
      // Puts the unused bits at the top of a 16-bit window with zeros below. A code that matches
      // only with the help of those zeros is longer than `left` and is rejected.
      const auto bits = static_cast<std::uint32_t>((p << (16 - kMultiBits + used)) & 0xFFFF);
      int value = 0;
      const int length = decode_code(table, bits, value);
      if (length == 0 || length > left) break;
      const int run = value >> 4;
      const int size = value & 15;
      if (size > size_limit || length + size > left) break;
      if (size == 0 && run != 15) {
        used += length;
        ends = true;
        break;
      }
      const int step = size != 0 ? run + 1 : 16;
      // A block that ends on its 63rd coefficient is left to the single
      // symbol path, which knows where the block ends.
      if (move + step >= 64) break;
      used += length + size;
      move += step;
    }
    // Stopping later keeps the symbols already taken. An end of block alone has used bits, so it
    // stays a real entry with move 0.
    if (used == 0) move = MultiTable::kNothing;
    multi.entry[p] = MultiTable::make(used, move, ends);
  }
}

void build_refine(const HuffmanTable& table, RefineTable& refine) {
  for (std::size_t p = 0; p < refine.entry.size(); ++p) {
    const std::uint16_t hit = table.fast[p];
    std::uint16_t e = 0;
    if (hit != 0) {
      const int length = hit >> 8;
      const int run = (hit >> 4) & 15;
      const int size = hit & 15;
      // Value 0x31 lands on the fourth zero coefficient; size 0 with a shorter run ends the band
      // and is passed on.
      if (size == 1 || (size == 0 && run == 15)) {
        const int zeros = size != 0 ? run + 1 : 16;
        e = static_cast<std::uint16_t>(length | zeros << 5 | size << 10);
      }
    }
    refine.entry[p] = e;
  }
}

const FusedTable& pass_fused() {
  static const FusedTable table{};
  return table;
}

const MultiTable& pass_multi() {
  static const MultiTable table = [] {
    MultiTable t;
    // A zero entry would read as no bits and no movement, so this table needs its own filler,
    // unlike the fused one.
    t.entry.fill(MultiTable::make(0, MultiTable::kNothing, false));
    return t;
  }();
  return table;
}

const FusedTable& TableLookups::fused(const HuffmanTable& table, bool ac, int size_limit) {
  // Only the size limit is compared, not the table or `ac`, so one object must serve one
  // definition and class. A rebuild overwrites the table that earlier references point to.
  if (!fused_ || fused_limit_ != size_limit) {
    if (!fused_) fused_ = std::make_unique<FusedTable>();
    build_fused(table, ac, size_limit, *fused_);
    ++tables_built;
    fused_limit_ = size_limit;
  }
  return *fused_;
}

const MultiTable& TableLookups::multi(const HuffmanTable& table, int size_limit) {
  if (!multi_ || multi_limit_ != size_limit) {
    if (!multi_) multi_ = std::make_unique<MultiTable>();
    build_multi(table, size_limit, *multi_);
    ++tables_built;
    multi_limit_ = size_limit;
  }
  return *multi_;
}

const RefineTable& TableLookups::refine(const HuffmanTable& table) {
  // No limit is kept here, because the entries do not depend on the precision.
  if (!refine_) {
    refine_ = std::make_unique<RefineTable>();
    build_refine(table, *refine_);
    ++tables_built;
  }
  return *refine_;
}

TableLookups& annex_k_lookups(int table_class, int id) {
  static TableLookups lookups[4];
  return lookups[(table_class & 1) * 2 + (id & 1)];
}

}  // namespace check
