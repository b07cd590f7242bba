// Lookup tables that find a code together with what follows it, for the
// decoder's fast paths. Each entry answers for one window of the next bits
// and is 0 where the plain one-symbol-at-a-time decode must decide; every
// table only shortens what that decode would do, never changes it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "check/huffman.h"

namespace check {

// One symbol and its extra bits (T.81 F.2.2.1) in a kLookBits window.
// Entry: bits 0-3 the bits taken in all, 4-7 the code's length, 8-12 how
// far the coefficient index moves (0: end of block).
struct FusedTable {
  std::array<std::uint16_t, 1 << kLookBits> entry{};

  static int total_bits(std::uint16_t e) { return e & 15; }
  static int code_length(std::uint16_t e) { return (e >> 4) & 15; }
  static int move(std::uint16_t e) { return e >> 8; }
};

// `size_limit`: the largest magnitude category the precision allows.
void build_fused(const HuffmanTable& table, bool ac, int size_limit, FusedTable& fused);

// Several AC symbols of a sequential block in one kMultiBits window.
// Entry: bits 0-5 the bits taken (six bits, so that a shift by the entry
// needs no mask on x86), 6-12 how far the coefficient index moves, bit 13
// set when the last symbol ends the block. An entry that decides nothing
// moves 127, past any block, so one compare sends it to the single path.
inline constexpr int kMultiBits = 12;
struct MultiTable {
  std::array<std::uint16_t, 1 << kMultiBits> entry{};

  static constexpr int kNothing = 127;
  static int bits(std::uint16_t e) { return e & 63; }
  static int move(std::uint16_t e) { return (e >> 6) & 127; }
  static bool ends_block(std::uint16_t e) { return (e & 0x2000) != 0; }
  static std::uint16_t make(int bits, int move, bool ends) {
    return static_cast<std::uint16_t>(bits | move << 6 | (ends ? 0x2000 : 0));
  }
};

void build_multi(const HuffmanTable& table, int size_limit, MultiTable& multi);

// For AC refinement scans (G.1.2.3): a short code of a new coefficient
// (size 1) or of a run of 16 zeros. Entry: bits 0-4 the code's length, 5-9
// which zero coefficient it lands on (the run plus one, or 16), bit 10 the
// size. Ends of band, long codes and faults are left to the plain decode.
struct RefineTable {
  std::array<std::uint16_t, 1 << kLookBits> entry{};

  static int code_length(std::uint16_t e) { return e & 31; }
  static int zeros_to_landing(std::uint16_t e) { return (e >> 5) & 31; }
  static int size(std::uint16_t e) { return (e >> 10) & 1; }
};

void build_refine(const HuffmanTable& table, RefineTable& refine);

// Tables that pass every lookup on, for scans too small to repay building
// their own.
const FusedTable& pass_fused();
const MultiTable& pass_multi();

// The lookup tables of one table definition, built when a scan first needs
// them and kept until the definition changes, so that many scans with the
// same tables build them once.
class TableLookups {
 public:
  const FusedTable& fused(const HuffmanTable& table, bool ac, int size_limit);
  const MultiTable& multi(const HuffmanTable& table, int size_limit);
  const RefineTable& refine(const HuffmanTable& table);
  bool has_multi(int size_limit) const { return multi_ && multi_limit_ == size_limit; }

 private:
  std::unique_ptr<FusedTable> fused_;
  int fused_limit_ = -1;
  std::unique_ptr<MultiTable> multi_;
  int multi_limit_ = -1;
  std::unique_ptr<RefineTable> refine_;
};

// How many lookup tables have been built in this process: tests hold the
// cost of many scans with one set of tables to it.
std::uint64_t lookup_tables_built();

// Those of the sample tables, which any image may use.
TableLookups& annex_k_lookups(int table_class, int id);

}  // namespace check
