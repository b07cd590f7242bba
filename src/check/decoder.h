// The scan decoder's parts, shared by the files that hold them: the MCU
// loop with restarts and fault offsets (scan_decoder.cpp), sequential
// blocks (scan_sequential.cpp) and progressive ones (scan_progressive.cpp).
// Each kind has a plain form, the definition, and a fast form that must
// give the same outcome on any data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "check/bit_reader.h"
#include "check/scan_decoder.h"
#include "platform/byte_search.h"
#include "platform/compiler.h"

// The hot paths are written as small routines that must still compile to
// one loop: each is QUORVEX_ALWAYS_INLINE.

namespace check {

class Decoder {
 public:
  Decoder(const DataStream& stream, const ScanSetup& setup, CoefficientHistory& history,
          const DecoderState& start, StateObserver* observer);
  ScanOutcome run();

 private:
  // The bit buffer of the fast paths, kept in locals so that it stays in
  // registers; bits_ holds it across every call that needs it.
  struct Bits {
    std::uint64_t acc;
    int nbits;
    const std::uint8_t* p;      // the source's cursor
    const std::uint8_t* limit;  // eight bytes can be read before here; none once ended
    // The fast top-up moves p by whole bytes, one per 8 bits loaded: the
    // count of bits loaded follows from p, with no counter to keep.
    std::uint64_t loaded_at_p0;
    const std::uint8_t* p0;
    std::uint64_t loaded() const {
      return loaded_at_p0 + 8 * static_cast<std::uint64_t>(p - p0);
    }
  };

  struct BlockTables {
    const HuffmanTable* dc;
    const HuffmanTable* ac;
    const FusedTable* dc_fused;
    const FusedTable* ac_fused;
    const MultiTable* ac_multi;
    int slot;  // the component's place in the scan
  };

  // --- the MCU loop, restarts and faults (scan_decoder.cpp)

  // Decodes MCUs from start_.mcus to the scan's end. decode_mcu(m, limit,
  // bits) decodes MCU m, or up to `limit` MCUs at once where an end-of-band
  // run passes them, and returns how many it decoded, 0 after a fault.
  template <typename DecodeMcu>
  void mcu_loop(DecodeMcu decode_mcu);
  // Where the interval says a restart marker is due (T.81 F.2.2.4 and
  // B.2.1): it must follow the last MCU's bits and fill.
  bool restart();
  void finish();
  DecoderState state_at(std::uint64_t m);
  std::uint64_t data_byte_offset(std::uint64_t index);
  bool bad_code(std::uint64_t start, int needed);
  bool bad_code_at(Bits& r, int needed);
  bool ends_early();

  void store(const Bits& r) {
    // The bits below the whole bytes taken are read ahead; bits_ must not
    // hold them.
    bits_.acc = r.nbits == 0 ? 0 : r.acc & ~std::uint64_t{0} << (64 - r.nbits);
    bits_.nbits = r.nbits;
    bits_.loaded = r.loaded();
    src_.move_to(r.p);
  }
  Bits load() const {
    const std::uint8_t* p = src_.here();
    const std::size_t n = src_.available();
    const std::uint8_t* limit = !bits_.ended && n >= 8 ? src_.end() - 7 : p;
    return {bits_.acc, bits_.nbits, p, limit, bits_.loaded, p};
  }
  template <int need = 32>
  void top_up(Bits& r);
  bool overrun(const Bits& r) const {
    return r.loaded() - static_cast<std::uint64_t>(r.nbits) > bits_.real_end;
  }
  static void drop(Bits& r, int n) {
    r.acc <<= n;
    r.nbits -= n;
  }
  // T.81 F.2.2.3, one length at a time; the code's length, 0 for none.
  int plain_code(const HuffmanTable& table, int& value);

  // Tables of each block of an MCU, in coding order (A.2.3).
  std::vector<BlockTables> mcu_blocks(bool fused, bool multi) const;

  // --- sequential scans (scan_sequential.cpp)
  void run_sequential();
  bool sequential_block_plain(const BlockTables& b);
  template <bool kTrackDc>
  bool sequential_block(const BlockTables& b, Bits& r);
  template <bool kTrackDc>
  void sequential_fast();
  bool plain_dc(const BlockTables& b);
  // A DC difference of magnitude category `size` whose extra bits are
  // `bits` (F.2.2.1, figure F.12's EXTEND), added to the block's predictor.
  void add_dc(int slot, int size, std::uint32_t bits) {
    const auto i = static_cast<std::size_t>(slot);
    if (size != 0) {
      const std::int32_t v = static_cast<std::int32_t>(bits);
      const std::int32_t diff = v < (1 << (size - 1)) ? v - (1 << size) + 1 : v;
      // Hostile data may add up past any bound: the sum wraps, as a
      // decoder's would be clamped, and only its steps are ever compared.
      pred_[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(pred_[i]) +
                                           static_cast<std::uint32_t>(diff));
    }
    last_value_[i] = pred_[i];  // a restart may have reset the predictor
  }
  // The extra bits after a code of `length` bits at the buffer's top.
  static std::uint32_t extra_bits(const Bits& r, int length, int size) {
    return size == 0 ? 0 : static_cast<std::uint32_t>((r.acc << length) >> (64 - size));
  }

  // --- progressive scans (scan_progressive.cpp)
  void run_progressive();
  bool dc_mcu_plain();
  bool dc_mcu(Bits& r);
  std::uint64_t ac_first(std::uint64_t m, std::uint64_t limit, Bits& r);
  bool ac_first_plain(std::uint64_t& nonzero);
  bool ac_first_bits(Bits& r, std::uint64_t& nonzero);
  std::uint64_t ac_refine(std::uint64_t m, std::uint64_t limit, Bits& r);
  bool ac_refine_plain(std::uint64_t& nonzero);
  bool ac_refine_bits(Bits& outer, std::uint64_t& nonzero);
  bool ac_refine_loop(Bits& r, std::uint64_t& nonzero);
  std::uint64_t pass_refine_run(std::uint64_t m, std::uint64_t count, Bits& r);
  void skip_correction_bits(Bits& r, int n);
  // The history entry of block m of a single-component scan: its row, or
  // null for a row never made, with the block's place in it.
  std::uint64_t* history_row(std::uint64_t m, std::uint64_t& x);
  void write_history(std::uint64_t nonzero);

  const DataStream& stream_;
  const ScanSetup& setup_;
  CoefficientHistory& history_;
  const DecoderState start_;
  StateObserver* observer_;
  ByteSource src_;
  BitReader bits_;
  std::uint64_t interval_start_;  // where the data of the current interval begin
  std::vector<BlockTables> blocks_;
  ScanOutcome outcome_;
  bool fast_;
  int dc_limit_ = 11;  // the largest magnitude categories of the precision
  int ac_limit_ = 10;
  std::uint32_t eob_run_ = 0;
  std::uint32_t restart_count_ = 0;
  // DC values are followed only for an observer (see DecoderState).
  bool track_dc_ = false;
  bool track_activity_ = false;  // the coefficients an AC scan's blocks make non-zero
  BlockValues pred_{};
  BlockValues last_value_{};
  // Where block history_next_ - 1 of a single-component scan lies, and its
  // row: looked up once per row of blocks.
  std::uint64_t history_width_ = 0;
  std::uint64_t history_next_ = ~std::uint64_t{0};
  std::uint64_t history_x_ = 0;
  std::uint64_t history_y_ = 0;
  std::uint64_t* history_row_ = nullptr;
  const FusedTable* first_ = nullptr;
  const RefineTable* refine_ = nullptr;
};

template <typename DecodeMcu>
void Decoder::mcu_loop(DecodeMcu decode_mcu) {
  const std::uint32_t ri = setup_.restart_interval;
  const std::uint64_t total = outcome_.mcus_total;
  Bits r = load();
  for (std::uint64_t m = start_.mcus; m < total;) {
    if (ri != 0 && m != start_.mcus && m % ri == 0) {
      store(r);
      if (!restart()) return;
      r = load();
    }
    if (observer_ != nullptr) {
      store(r);
      if (!observer_->at_mcu(state_at(m))) {
        outcome_.verdict = Verdict::kPaused;
        return;
      }
      r = load();
    }
    const std::uint64_t to_interval_end = ri != 0 ? ri - m % ri : total - m;
    const std::uint64_t limit = std::min(total - m, to_interval_end);
    const std::uint64_t done = decode_mcu(m, limit, r);
    if (done == 0) return;  // a fault stores the buffer first
    if (overrun(r)) {
      // The data ended inside the last MCU taken.
      outcome_.mcus_decoded += done - 1;
      store(r);
      ends_early();
      return;
    }
    outcome_.mcus_decoded += done;
    m += done;
  }
  store(r);
  // The last MCU's values too, so that a run passed whole to the end
  // tells what the plain path tells block by block.
  if (observer_ != nullptr && total > start_.mcus) observer_->at_mcu(state_at(total));
  finish();
}

template <int need>
QUORVEX_ALWAYS_INLINE void Decoder::top_up(Bits& r) {
  // Tops the buffer up to 56..63 bits on every call, with no branch on how
  // many it holds: eight bytes are or-ed in and only the whole ones taken,
  // the bits below them being those the next call or-s in again. Bytes with
  // a 0xFF among them, the end of the data or of the source's buffer go
  // the slow way, and only when fewer than `need` bits are left (the bits
  // the caller takes before its next top-up, at most 48).
  if (r.p < r.limit) [[likely]] {
    const std::uint64_t w = platform::bytes::load_word_be(r.p);
    if (!platform::bytes::has_zero_byte(~w)) [[likely]] {
      const int take = (63 - r.nbits) >> 3;
      r.acc |= w >> r.nbits;
      r.p += take;
      r.nbits |= 56;
      return;
    }
  }
  if (r.nbits >= need) return;
  store(r);
  bits_.fill();
  r = load();
}

}  // namespace check
