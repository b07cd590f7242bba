// Progressive DCT scans (T.81 G.1.2): DC scans, first and refining, and AC
// scans of one component, first (with end-of-band runs) and refining (with
// correction bits for the coefficients already non-zero).
#include <bit>

#include "check/coefficient_bits.h"
#include "check/decoder.h"
#include "platform/compiler.h"

namespace check {

// --- DC scans (G.1.2.1): a first scan codes the DC difference as a
// sequential one does; a refining scan sends one bit a block.

bool Decoder::dc_mcu_plain() {
  for (const BlockTables& b : blocks_) {
    if (setup_.ah != 0) {
      bits_.take(1);
    } else if (!plain_dc(b)) {
      return false;
    }
  }
  return true;
}

QUORVEX_ALWAYS_INLINE bool Decoder::dc_mcu(Bits& r) {
  for (const BlockTables& b : blocks_) {
    top_up(r);
    if (setup_.ah != 0) {
      drop(r, 1);
      continue;
    }
    const std::uint16_t e = b.dc->fast[r.acc >> (64 - kLookBits)];
    const int size = e & 0xFF;
    if (e != 0 && size <= dc_limit_) {
      if (track_dc_) add_dc(b.slot, size, extra_bits(r, e >> 8, size));
      drop(r, (e >> 8) + size);
      continue;
    }
    store(r);
    const bool ok = plain_dc(b);
    r = load();
    if (!ok) return false;
  }
  return true;
}

// --- The history of single-component scans: block m lies at (m mod width,
// m / width) of its component.

QUORVEX_ALWAYS_INLINE std::uint64_t* Decoder::history_row(std::uint64_t m, std::uint64_t& x) {
  // Blocks come one after another but for the runs passed whole: the place
  // is counted on, and worked out by division only after a jump.
  if (m == history_next_) {
    if (++history_x_ == history_width_) {
      history_x_ = 0;
      ++history_y_;
      history_row_ = history_.row_if_made(setup_.components[0].frame_index, history_y_);
    }
  } else {
    history_y_ = m / history_width_;
    history_x_ = m - history_y_ * history_width_;
    history_row_ = history_.row_if_made(setup_.components[0].frame_index, history_y_);
  }
  history_next_ = m + 1;
  x = history_x_;
  return history_row_;
}

// Into the block history_row() last placed.
QUORVEX_ALWAYS_INLINE void Decoder::write_history(std::uint64_t nonzero) {
  if (history_row_ == nullptr) {
    if (nonzero == 0) return;  // a row never made already reads as zeros
    history_row_ = history_.row(setup_.components[0].frame_index, history_y_);
  }
  std::uint64_t& slot = history_row_[history_x_];
  if (std::vector<CoefficientHistory::Change>* journal = history_.journal()) [[unlikely]] {
    if (slot != nonzero) journal->push_back({&slot, slot, nonzero, history_next_ - 1});
  }
  slot = nonzero;
}

// --- AC first scans (G.1.2.2, figure G.2 and its EOBRUN).

QUORVEX_ALWAYS_INLINE std::uint64_t Decoder::ac_first(std::uint64_t m, std::uint64_t limit,
                                                      Bits& r) {
  if (eob_run_ > 0) {
    // The blocks of a run code nothing: the fast path passes them as a
    // whole, the plain one block by block.
    const std::uint64_t n = fast_ ? std::min<std::uint64_t>(eob_run_, limit) : 1;
    eob_run_ -= static_cast<std::uint32_t>(n);
    if (track_activity_) last_value_[0] = 0;
    return n;
  }
  std::uint64_t x = 0;
  const std::uint64_t* row = history_row(m, x);
  std::uint64_t nonzero = row != nullptr ? row[x] : 0;
  bool ok = false;
  if (fast_) {
    ok = ac_first_bits(r, nonzero);
  } else {
    store(r);
    ok = ac_first_plain(nonzero);
    r = load();
  }
  write_history(nonzero);
  if (track_activity_) {
    last_value_[0] = std::popcount(nonzero & coefficient_range(setup_.ss, setup_.se));
  }
  return ok ? 1 : 0;
}

bool Decoder::ac_first_plain(std::uint64_t& nonzero) {
  const HuffmanTable& table = *setup_.components[0].ac;
  const int se = setup_.se;
  for (int k = setup_.ss; k <= se;) {
    const std::uint64_t start = bits_.consumed();
    int value = 0;
    const int length = plain_code(table, value);
    if (length == 0) return bad_code(start, 16);
    const int run = value >> 4;
    const int size = value & 15;
    if (size != 0) {
      if (size > ac_limit_ || k + run > se) return bad_code(start, length);
      bits_.skip(length);
      bits_.take(size);
      k += run;
      nonzero |= std::uint64_t{1} << k;
      ++k;
    } else if (run == 15) {
      if (k + 15 > se) return bad_code(start, length);
      bits_.skip(length);
      k += 16;
    } else {
      // EOBn: this block and 2^n - 1 + the next n bits more end here.
      bits_.skip(length);
      eob_run_ = std::uint32_t{1} << run;
      if (run != 0) eob_run_ += bits_.take(run);
      --eob_run_;
      break;
    }
  }
  return true;
}

QUORVEX_ALWAYS_INLINE bool Decoder::ac_first_bits(Bits& r, std::uint64_t& nonzero) {
  const HuffmanTable& table = *setup_.components[0].ac;
  const int se = setup_.se;
  for (int k = setup_.ss; k <= se;) {
    top_up(r);
    // A short code and its extra bits in one lookup; ends of band go the
    // general way, for their run lengths.
    const std::uint16_t e = first_->entry[r.acc >> (64 - kLookBits)];
    const int move = FusedTable::move(e);
    if (move != 0) {
      const int total = FusedTable::total_bits(e);
      const int length = FusedTable::code_length(e);
      const int landing = k + move - 1;  // a coefficient's place, or a run's last zero
      if (landing > se) return bad_code_at(r, length);
      drop(r, total);
      nonzero |= static_cast<std::uint64_t>(total != length) << landing;
      k += move;
      continue;
    }
    int value = 0;
    const int length = decode_code(table, static_cast<std::uint32_t>(r.acc >> 48), value);
    if (length == 0) return bad_code_at(r, 16);
    const int run = value >> 4;
    const int size = value & 15;
    if (size != 0) {
      if (size > ac_limit_ || k + run > se) return bad_code_at(r, length);
      drop(r, length + size);
      k += run;
      nonzero |= std::uint64_t{1} << k;
      ++k;
    } else if (run == 15) {
      if (k + 15 > se) return bad_code_at(r, length);
      drop(r, length);
      k += 16;
    } else {
      drop(r, length);
      eob_run_ = std::uint32_t{1} << run;
      if (run != 0) {
        eob_run_ += static_cast<std::uint32_t>(r.acc >> (64 - run));
        drop(r, run);
      }
      --eob_run_;
      break;
    }
  }
  return true;
}

// --- AC refinement scans (G.1.2.3, figure G.7): a new coefficient of size
// 1 lands on the run+1-th coefficient still zero, and every coefficient
// already non-zero that a symbol or an end-of-band run passes sends one
// correction bit.

QUORVEX_ALWAYS_INLINE std::uint64_t Decoder::ac_refine(std::uint64_t m, std::uint64_t limit,
                                                       Bits& r) {
  if (eob_run_ > 0 && fast_) {
    if (track_activity_) last_value_[0] = 0;  // a run's blocks code no new coefficient
    return pass_refine_run(m, std::min<std::uint64_t>(eob_run_, limit), r);
  }
  std::uint64_t x = 0;
  const std::uint64_t* row = history_row(m, x);
  std::uint64_t nonzero = row != nullptr ? row[x] : 0;
  const std::uint64_t had = nonzero;
  bool ok = false;
  if (fast_) {
    ok = ac_refine_bits(r, nonzero);
  } else {
    store(r);
    ok = ac_refine_plain(nonzero);
    r = load();
  }
  write_history(nonzero);
  if (track_activity_) {
    last_value_[0] = std::popcount(nonzero & ~had & coefficient_range(setup_.ss, setup_.se));
  }
  return ok ? 1 : 0;
}

// The fast path's blocks m to m + count - 1, all inside an end-of-band run:
// each sends a correction bit for each of its band's non-zero
// coefficients. Rows never made hold none and are passed whole. Stops
// after the block where the data run out, for the loop to see it.
std::uint64_t Decoder::pass_refine_run(std::uint64_t m, std::uint64_t count, Bits& r) {
  const std::uint64_t band = coefficient_range(setup_.ss, setup_.se);
  std::uint64_t done = 0;
  while (done < count) {
    std::uint64_t x = 0;
    const std::uint64_t* row = history_row(m + done, x);
    const std::uint64_t in_row = std::min(count - done, history_width_ - x);
    if (row == nullptr) {
      done += in_row;
      continue;
    }
    for (std::uint64_t i = 0; i < in_row; ++i) {
      const int corrections = count_ones(row[x + i] & band);
      skip_correction_bits(r, corrections);
      ++done;
      if (corrections != 0 && overrun(r)) {
        eob_run_ -= static_cast<std::uint32_t>(done);
        return done;
      }
    }
  }
  eob_run_ -= static_cast<std::uint32_t>(done);
  return done;
}

bool Decoder::ac_refine_plain(std::uint64_t& nonzero) {
  const HuffmanTable& table = *setup_.components[0].ac;
  const int se = setup_.se;
  int k = setup_.ss;
  if (eob_run_ == 0) {
    while (k <= se) {
      const std::uint64_t start = bits_.consumed();
      int value = 0;
      const int length = plain_code(table, value);
      if (length == 0) return bad_code(start, 16);
      const int run = value >> 4;
      const int size = value & 15;
      if (size > 1) return bad_code(start, length);
      if (size == 0 && run != 15) {
        bits_.skip(length);
        eob_run_ = std::uint32_t{1} << run;
        if (run != 0) eob_run_ += bits_.take(run);
        break;
      }
      // The landing: the (run+1)-th zero coefficient from k, or for ZRL
      // the 16th; the non-zero ones passed on the way send a bit each.
      int zeros = size != 0 ? run + 1 : 16;
      int landing = k;
      int corrections = 0;
      for (; landing <= se; ++landing) {
        if ((nonzero >> landing & 1) != 0) {
          ++corrections;
        } else if (--zeros == 0) {
          break;
        }
      }
      if (landing > se) return bad_code(start, length);
      bits_.skip(length);
      if (size != 0) bits_.take(1);  // the new coefficient's sign
      for (int c = 0; c < corrections; ++c) bits_.take(1);
      if (size != 0) nonzero |= std::uint64_t{1} << landing;
      k = landing + 1;
    }
  }
  if (eob_run_ > 0) {
    // The rest of the band of the block where the run begins.
    for (; k <= se; ++k) {
      if ((nonzero >> k & 1) != 0) bits_.take(1);
    }
    --eob_run_;
  }
  return true;
}

// Correction bits, at most 63: one top-up holds 32 of them.
QUORVEX_ALWAYS_INLINE void Decoder::skip_correction_bits(Bits& r, int n) {
  if (n > r.nbits) [[unlikely]] {
    top_up(r);
    if (n > 32) {
      drop(r, 32);
      n -= 32;
      top_up(r);
    }
  }
  drop(r, n);
}

// Kept out of line, with the buffer copied in, so that the loop's state
// stays in registers rather than spilling around the caller's.
QUORVEX_NOINLINE bool Decoder::ac_refine_bits(Bits& outer, std::uint64_t& nonzero) {
  Bits r = outer;
  const bool ok = ac_refine_loop(r, nonzero);
  outer = r;
  return ok;
}

// Written to keep branches off the data: refinement symbols are many and
// each one's run and correction bits vary.
QUORVEX_ALWAYS_INLINE bool Decoder::ac_refine_loop(Bits& r, std::uint64_t& nonzero_ref) {
  const HuffmanTable& table = *setup_.components[0].ac;
  const std::uint16_t* const refine = refine_->entry.data();
  const int se = setup_.se;
  const std::uint64_t band = coefficient_range(setup_.ss, se);
  std::uint64_t nonzero = nonzero_ref;
  int k = setup_.ss;
  bool ok = true;
  if (eob_run_ == 0) {
    // The coefficients still zero from k on, k at bit 0: kept shifted so
    // that each landing is found without recomputing a mask.
    std::uint64_t zeros_ahead = (~nonzero & band) >> k;
    while (k <= se) {
      // Symbols here are short: most find 32 bits still held.
      if (r.nbits < 32) top_up(r);
      const std::uint16_t e = refine[r.acc >> (64 - kLookBits)];
      int length = RefineTable::code_length(e);
      int size = RefineTable::size(e);
      int zeros_needed = RefineTable::zeros_to_landing(e);
      if (e == 0) {
        // Not a short code of a new coefficient or a run of 16.
        int value = 0;
        length = decode_code(table, static_cast<std::uint32_t>(r.acc >> 48), value);
        const int run = value >> 4;
        size = value & 15;
        if (length == 0 || size > 1) [[unlikely]] {
          ok = bad_code_at(r, length == 0 ? 16 : length);
          break;
        }
        if (size == 0 && run != 15) {
          drop(r, length);
          eob_run_ = std::uint32_t{1} << run;
          if (run != 0) {
            eob_run_ += static_cast<std::uint32_t>(r.acc >> (64 - run));
            drop(r, run);
          }
          break;
        }
        zeros_needed = size != 0 ? run + 1 : 16;
      }
      // Nine landings in ten lie within the eight coefficients from k on:
      // one lookup, whatever the run, with no branch on its length.
      int ahead = nth_in_window[static_cast<std::size_t>(zeros_ahead & 0xFF)]
                               [static_cast<std::size_t>(zeros_needed - 1)];
      if (ahead == 0xFF && !select_bit(zeros_ahead, zeros_needed, ahead)) [[unlikely]] {
        ok = bad_code_at(r, length);
        break;
      }
      drop(r, length + size);  // the code, then the sign bit
      // Each coefficient passed is one of the run's zeros or a non-zero
      // one with its correction bit.
      skip_correction_bits(r, ahead - (zeros_needed - 1));
      nonzero |= static_cast<std::uint64_t>(size) << (k + ahead);
      // k >= 1 in an AC scan and k + ahead <= 63: the shift is below 64.
      // The new coefficient falls below k, so zeros_ahead needs no update.
      k += ahead + 1;
      zeros_ahead >>= ahead + 1;
    }
  }
  if (ok && eob_run_ > 0) {
    // k is within the band here: the run began in this block or before it.
    skip_correction_bits(r, count_ones(nonzero & band & ~((std::uint64_t{1} << k) - 1)));
    --eob_run_;
  }
  nonzero_ref = nonzero;
  return ok;
}

void Decoder::run_progressive() {
  blocks_ = mcu_blocks(false, false);
  if (setup_.ss == 0) {
    mcu_loop([this](std::uint64_t, std::uint64_t, Bits& r) -> std::uint64_t {
      if (fast_) return dc_mcu(r) ? 1 : 0;
      store(r);
      const bool ok = dc_mcu_plain();
      r = load();
      return ok ? 1 : 0;
    });
    return;
  }
  history_width_ = setup_.frame->blocks_x(setup_.components[0].frame_index);
  if (fast_) {
    TableLookups& lookups = *setup_.components[0].ac_lookups;
    if (setup_.ah == 0) {
      first_ = &lookups.fused(*setup_.components[0].ac, true, ac_limit_);
    } else {
      refine_ = &lookups.refine(*setup_.components[0].ac);
    }
  }
  if (setup_.ah == 0) {
    mcu_loop([this](std::uint64_t m, std::uint64_t limit, Bits& r) { return ac_first(m, limit, r); });
  } else {
    mcu_loop([this](std::uint64_t m, std::uint64_t limit, Bits& r) { return ac_refine(m, limit, r); });
  }
}

}  // namespace check
