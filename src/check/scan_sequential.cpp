// Sequential DCT scans, baseline and extended (T.81 F.2.2): each block a DC
// difference, then AC coefficients up to an end of block.
#include "check/decoder.h"

#include <algorithm>

namespace check {

namespace {

// Lookup tables take longer to build than a small scan takes to decode: a
// scan of fewer blocks than this uses tables that pass every lookup on.
constexpr std::uint64_t kFusedFromBlocks = 64;
// The multi-symbol tables cost more: built once this many blocks have been
// decoded, so that their cost follows the data, not the header's claim.
constexpr std::uint64_t kMultiAfterBlocks = 128;

}  // namespace

// F.2.2.1 (figure F.12): the DC difference's magnitude category, then as
// many extra bits. The fast paths come here for what their tables leave
// open, and find the code with the table's lookup.
bool Decoder::plain_dc(const BlockTables& b) {
  const HuffmanTable& table = *b.dc;
  const std::uint64_t start = bits_.consumed();
  int size = 0;
  if (bits_.nbits < 32) bits_.fill();
  const int length = fast_ ? decode_code(table, bits_.peek(16), size) : plain_code(table, size);
  if (length == 0) return bad_code(start, 16);
  if (size > dc_limit_) return bad_code(start, length);
  bits_.skip(length);
  const std::uint32_t extra = size != 0 ? bits_.take(size) : 0;
  if (track_dc_) add_dc(b.slot, size, extra);
  return true;
}

// F.2.2.2 (figure F.13): AC symbols RRRRSSSS to the end of the block; a
// zero run of 16 (ZRL) or a coefficient must stay within it.
bool Decoder::sequential_block_plain(const BlockTables& b) {
  if (!plain_dc(b)) return false;
  int k = 1;
  while (k < 64) {
    const std::uint64_t start = bits_.consumed();
    int value = 0;
    const int length = plain_code(*b.ac, value);
    if (length == 0) return bad_code(start, 16);
    const int run = value >> 4;
    const int size = value & 15;
    if (size > ac_limit_) return bad_code(start, length);
    if (size != 0) {
      if (k + run > 63) return bad_code(start, length);
      bits_.skip(length);
      bits_.take(size);
      k += run + 1;
    } else if (run == 15) {
      if (k + 15 > 63) return bad_code(start, length);
      bits_.skip(length);
      k += 16;
    } else {
      bits_.skip(length);  // end of block
      return true;
    }
  }
  return true;
}

template <bool kTrackDc>
QUORVEX_ALWAYS_INLINE bool Decoder::sequential_block(const BlockTables& b, Bits& r) {
  top_up(r);
  std::uint16_t e = b.dc_fused->entry[r.acc >> (64 - kLookBits)];
  if (e != 0) {
    if constexpr (kTrackDc) {
      const int length = FusedTable::code_length(e);
      const int size = FusedTable::total_bits(e) - length;
      add_dc(b.slot, size, extra_bits(r, length, size));
    }
    drop(r, FusedTable::total_bits(e));
  } else {
    store(r);
    const bool ok = plain_dc(b);
    r = load();
    if (!ok) return false;
  }
  const std::uint16_t* const multi = b.ac_multi->entry.data();
  int k = 1;
  for (;;) {
    // At least 48 bits: room for four lookups before the next top-up.
    top_up<4 * kMultiBits>(r);
    bool single = false;
    for (int i = 0; i < 4; ++i) {
      const std::uint16_t m = multi[r.acc >> (64 - kMultiBits)];
      if (k + MultiTable::move(m) >= 64) {
        single = true;
        break;
      }
      drop(r, MultiTable::bits(m));
      if (MultiTable::ends_block(m)) return true;
      k += MultiTable::move(m);
    }
    if (!single) continue;
    top_up(r);
    e = b.ac_fused->entry[r.acc >> (64 - kLookBits)];
    if (e != 0) {
      drop(r, FusedTable::total_bits(e));
      const int move = FusedTable::move(e);
      if (move == 0) return true;
      k += move;
      if (k >= 64) {
        if (k == 64) return true;
        store(r);
        return bad_code(bits_.consumed() - static_cast<std::uint64_t>(FusedTable::total_bits(e)),
                        FusedTable::code_length(e));
      }
      continue;
    }
    // A long code, a large coefficient or a fault: one symbol the plain way.
    store(r);
    const std::uint64_t start = bits_.consumed();
    int value = 0;
    const int length = decode_code(*b.ac, bits_.peek(16), value);
    if (length == 0) return bad_code(start, 16);
    const int run = value >> 4;
    const int size = value & 15;
    if (size > ac_limit_) return bad_code(start, length);
    if (size != 0) {
      if (k + run > 63) return bad_code(start, length);
      drop(r, length + size);
      k += run + 1;
    } else if (run == 15) {
      if (k + 15 > 63) return bad_code(start, length);
      drop(r, length);
      k += 16;
    } else {
      drop(r, length);
      return true;
    }
    if (k == 64) return true;
  }
}

void Decoder::run_sequential() {
  if (!fast_) {
    blocks_ = mcu_blocks(false, false);
    mcu_loop([this](std::uint64_t, std::uint64_t, Bits& r) -> std::uint64_t {
      store(r);
      bool ok = true;
      for (const BlockTables& b : blocks_) {
        if (!(ok = sequential_block_plain(b))) break;
      }
      r = load();
      return ok ? 1 : 0;
    });
    return;
  }
  if (track_dc_) {
    sequential_fast<true>();
  } else {
    sequential_fast<false>();
  }
}

template <bool kTrackDc>
void Decoder::sequential_fast() {
  blocks_ = mcu_blocks(false, false);
  const std::uint64_t blocks_per_mcu = blocks_.size();
  const bool fused = outcome_.mcus_total * blocks_per_mcu >= kFusedFromBlocks;
  if (fused) blocks_ = mcu_blocks(true, false);
  // Tables built already (a scan decoded again from a later point, as a
  // search for a broken image's rest does many times) serve at once.
  const bool multi_built = std::all_of(setup_.components.begin(), setup_.components.end(),
                                       [&](const ScanComponent& sc) {
                                         return sc.ac == nullptr || sc.ac_lookups->has_multi(ac_limit_);
                                       });
  const std::uint64_t multi_at =
      !fused        ? ~std::uint64_t{0}
      : multi_built ? 0
                    : (kMultiAfterBlocks + blocks_per_mcu - 1) / blocks_per_mcu;
  std::uint64_t decoded = 0;  // by this decoder, resumed or not
  mcu_loop([&](std::uint64_t, std::uint64_t, Bits& r) -> std::uint64_t {
    if (decoded++ == multi_at) blocks_ = mcu_blocks(true, true);
    for (const BlockTables& b : blocks_) {
      if (!sequential_block<kTrackDc>(b, r)) return 0;
    }
    return 1;
  });
}

}  // namespace check
