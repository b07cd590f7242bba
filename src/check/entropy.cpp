// The scan decoder: Huffman codes and their extra bits only, with no
// coefficient values kept, only which coefficients are non-zero.
#include "check/entropy.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace check {

int FrameGeometry::h_max() const {
  int m = 1;
  for (const FrameComponent& c : components) m = std::max(m, c.h);
  return m;
}

int FrameGeometry::v_max() const {
  int m = 1;
  for (const FrameComponent& c : components) m = std::max(m, c.v);
  return m;
}

namespace {

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

}  // namespace

std::uint64_t FrameGeometry::mcus_x() const {
  return ceil_div(width, 8 * static_cast<std::uint64_t>(h_max()));
}
std::uint64_t FrameGeometry::mcus_y() const {
  return ceil_div(height, 8 * static_cast<std::uint64_t>(v_max()));
}
std::uint64_t FrameGeometry::blocks_x(std::size_t c) const {
  const auto h = static_cast<std::uint64_t>(components[c].h);
  return ceil_div(ceil_div(width * h, static_cast<std::uint64_t>(h_max())), 8);
}
std::uint64_t FrameGeometry::blocks_y(std::size_t c) const {
  const auto v = static_cast<std::uint64_t>(components[c].v);
  return ceil_div(ceil_div(height * v, static_cast<std::uint64_t>(v_max())), 8);
}

std::uint64_t FrameGeometry::history_bytes() const {
  std::uint64_t total = 0;
  for (const FrameComponent& c : components) {
    total += mcus_x() * static_cast<std::uint64_t>(c.h) * mcus_y() *
             static_cast<std::uint64_t>(c.v) * 8;
  }
  return total;
}

void CoefficientHistory::reset(const FrameGeometry& frame) {
  planes_.clear();
  planes_.resize(frame.components.size());
  for (std::size_t c = 0; c < planes_.size(); ++c) {
    planes_[c].width = frame.mcus_x() * static_cast<std::uint64_t>(frame.components[c].h);
  }
}

std::uint64_t& CoefficientHistory::block(std::size_t component, std::uint64_t bx,
                                         std::uint64_t by) {
  Plane& plane = planes_[component];
  if (by >= plane.rows.size()) plane.rows.resize(static_cast<std::size_t>(by) + 1);
  auto& row = plane.rows[static_cast<std::size_t>(by)];
  if (!row) row = std::make_unique<std::uint64_t[]>(static_cast<std::size_t>(plane.width));
  return row[static_cast<std::size_t>(bx)];
}

std::uint64_t scan_mcu_total(const ScanSetup& setup) {
  const FrameGeometry& f = *setup.frame;
  if (setup.components.size() == 1) {
    const std::size_t c = setup.components[0].frame_index;
    return f.blocks_x(c) * f.blocks_y(c);
  }
  return f.mcus_x() * f.mcus_y();
}

namespace {

constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

// The file from an offset on, in large reads, keeping some bytes behind the
// cursor so that a position just decoded can be found again.
class ByteSource {
 public:
  ByteSource(platform::File& input, std::uint64_t offset)
      : input_(input), buffer_(kCapacity), base_(offset) {}

  // At least n bytes from the cursor, unless the file ends first.
  bool ensure(std::size_t n) {
    if (length_ - pos_ >= n) return true;
    refill();
    return length_ - pos_ >= n;
  }
  const std::uint8_t* here() const { return buffer_.data() + pos_; }
  void advance(std::size_t n) { pos_ += n; }
  std::uint64_t offset() const { return base_ + pos_; }

  // The offset of the data byte that lies `count` data bytes before the
  // cursor, walking back over stuffed pairs and fill bytes; false when the
  // bytes are no longer held.
  bool offset_back(std::uint64_t count, std::uint64_t& offset) const {
    std::size_t q = pos_;
    while (count > 0) {
      if (q == 0) return false;
      const std::uint8_t last = buffer_[q - 1];
      if (last == 0xFF) {
        --q;  // a fill byte: a data 0xFF is always followed by its zero
        continue;
      }
      if (last == 0x00 && q >= 2 && buffer_[q - 2] == 0xFF) {
        q -= 2;
      } else if (last == 0x00 && q < 2) {
        return false;  // cannot tell a stuffed zero from a data zero
      } else {
        --q;
      }
      --count;
    }
    offset = base_ + q;
    return true;
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  static constexpr std::size_t kKeep = 4096;
  static constexpr std::size_t kCapacity = kChunk + kKeep;

  void refill() {
    if (eof_) return;
    const std::size_t keep_from = pos_ > kKeep ? pos_ - kKeep : 0;
    std::memmove(buffer_.data(), buffer_.data() + keep_from, length_ - keep_from);
    base_ += keep_from;
    pos_ -= keep_from;
    length_ -= keep_from;
    const std::size_t request = kCapacity - length_;
    const platform::ReadResult r =
        input_.read_at(base_ + length_, std::span(buffer_.data() + length_, request));
    // A failed read ends the data like the end of the file.
    if (r.error != 0) {
      eof_ = true;
      return;
    }
    length_ += r.count;
    if (r.count < request) eof_ = true;
  }

  platform::File& input_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t base_;  // file offset of buffer_[0]
  std::size_t pos_ = 0;
  std::size_t length_ = 0;
  bool eof_ = false;
};

// The file offset of data byte `index` of an interval that starts at
// `start`: slow, for when the source no longer holds the bytes.
std::uint64_t walk_to_data_byte(platform::File& input, std::uint64_t start, std::uint64_t index) {
  ByteSource src(input, start);
  for (;;) {
    if (!src.ensure(1)) return src.offset();
    const std::uint8_t c = *src.here();
    if (c == 0xFF) {
      if (!src.ensure(2)) return src.offset();
      const std::uint8_t next = src.here()[1];
      if (next == 0xFF) {
        src.advance(1);
        continue;
      }
      if (next != 0x00) return src.offset();
      if (index == 0) return src.offset();
      src.advance(2);
    } else {
      if (index == 0) return src.offset();
      src.advance(1);
    }
    --index;
  }
}

// Raw bytes from `offset` to the first marker that is not a restart
// marker, or the end of the file: restart markers count 2, fill bytes none.
std::uint64_t count_trailing_bytes(platform::File& input, std::uint64_t offset) {
  ByteSource src(input, offset);
  std::uint64_t count = 0;
  for (;;) {
    if (!src.ensure(1)) return count;
    if (*src.here() != 0xFF) {
      ++count;
      src.advance(1);
      continue;
    }
    if (!src.ensure(2)) return count;
    const std::uint8_t next = src.here()[1];
    if (next == 0xFF) {
      src.advance(1);
    } else if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
      count += 2;
      src.advance(2);
    } else {
      return count;
    }
  }
}

bool has_ff_byte(std::uint64_t w) {
  const std::uint64_t v = ~w;
  return ((v - 0x0101010101010101ULL) & ~v & 0x8080808080808080ULL) != 0;
}

std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

// Bits of one restart interval's data, first bit highest in `acc`. Past the
// data's end (a marker or the end of the file) it supplies zero bits and
// remembers where the real ones ended.
class BitReader {
 public:
  explicit BitReader(ByteSource& src) : src_(src) {}

  std::uint64_t acc = 0;
  int nbits = 0;
  std::uint64_t loaded = 0;  // bits put into acc since the interval began
  std::uint64_t real_end = kNoEnd;  // `loaded` when the data ended
  bool ended = false;
  std::uint8_t end_code = 0;  // the marker's code byte; 0 at the end of the file
  std::uint64_t end_offset = 0;

  std::uint64_t consumed() const { return loaded - static_cast<std::uint64_t>(nbits); }
  bool overrun() const { return consumed() > real_end; }
  std::uint32_t peek(int n) const { return static_cast<std::uint32_t>(acc >> (64 - n)); }
  void skip(int n) {
    acc <<= n;
    nbits -= n;
  }

  // Makes nbits at least 57.
  void fill() {
    while (nbits <= 56) {
      if (ended) {
        const int add = (64 - nbits) & ~7;
        nbits += add;
        loaded += static_cast<std::uint64_t>(add);
        return;
      }
      if (src_.ensure(8)) {
        std::uint64_t w = load_be64(src_.here());
        if (!has_ff_byte(w)) {
          const int take = (64 - nbits) >> 3;
          if (take < 8) w &= ~std::uint64_t{0} << (64 - 8 * take);
          acc |= w >> nbits;
          nbits += 8 * take;
          loaded += static_cast<std::uint64_t>(8 * take);
          src_.advance(static_cast<std::size_t>(take));
          continue;
        }
      }
      if (!src_.ensure(1)) {
        end_at(0, src_.offset());
        continue;
      }
      const std::uint8_t c = *src_.here();
      if (c != 0xFF) {
        put(c);
        src_.advance(1);
        continue;
      }
      if (!src_.ensure(2)) {
        end_at(0, src_.offset() + 1);  // a last 0xFF of the file holds no data
        continue;
      }
      const std::uint8_t next = src_.here()[1];
      if (next == 0x00) {
        put(0xFF);
        src_.advance(2);
      } else if (next == 0xFF) {
        src_.advance(1);
      } else {
        end_at(next, src_.offset());
      }
    }
  }

  void ensure(int n) {
    if (nbits < n) fill();
  }

  // Past a restart marker the source stands on: a new interval.
  void restart() {
    src_.advance(2);
    acc = 0;
    nbits = 0;
    loaded = 0;
    real_end = kNoEnd;
    ended = false;
  }

  // Real data bits not yet consumed.
  std::uint64_t real_bits_left() const {
    const std::uint64_t real = ended ? real_end : loaded;
    return real > consumed() ? real - consumed() : 0;
  }

 private:
  void put(std::uint8_t c) {
    acc |= static_cast<std::uint64_t>(c) << (56 - nbits);
    nbits += 8;
    loaded += 8;
  }
  void end_at(std::uint8_t code, std::uint64_t offset) {
    ended = true;
    real_end = loaded;
    end_code = code;
    end_offset = offset;
  }

  ByteSource& src_;
};

// Code and extra bits in one lookup: bits 0-3 the bits taken in all, 4-7
// the code's length, 8-12 how far the coefficient index moves (0: end of
// block). 0 where the slow path must decide.
struct FusedTable {
  std::array<std::uint16_t, 1 << kLookBits> entry{};
};

void build_fused(const HuffmanTable& table, bool ac, int size_limit, FusedTable& fused) {
  for (std::size_t p = 0; p < fused.entry.size(); ++p) {
    const std::uint16_t hit = table.fast[p];
    std::uint16_t e = 0;
    if (hit != 0) {
      const int length = hit >> 8;
      const int value = hit & 0xFF;
      const int run = ac ? value >> 4 : 0;
      const int size = ac ? value & 15 : value;
      if (size <= size_limit && length + size <= kLookBits) {
        const int move = size != 0 ? run + 1 : (run == 15 ? 16 : 0);
        e = static_cast<std::uint16_t>((length + size) | length << 4 | move << 8);
      }
    }
    fused.entry[p] = e;
  }
}

std::uint64_t range_mask(int lo, int hi) {
  if (lo > hi) return 0;
  const std::uint64_t upper = hi >= 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (hi + 1)) - 1;
  return upper & ~((std::uint64_t{1} << lo) - 1);
}

class Decoder {
 public:
  Decoder(platform::File& input, const ScanSetup& setup, CoefficientHistory& history)
      : input_(input),
        setup_(setup),
        history_(history),
        src_(input, setup.data_offset),
        bits_(src_),
        interval_start_(setup.data_offset) {
    const int precision = setup.frame->precision;
    dc_limit_ = precision == 12 ? 15 : 11;
    ac_limit_ = precision == 12 ? 14 : 10;
    outcome_.mcus_total = scan_mcu_total(setup);
  }

  ScanOutcome run() {
    const bool progressive = setup_.frame->progressive;
    if (!progressive) {
      run_sequential();
    } else if (setup_.ss == 0) {
      run_mcus([this](std::uint64_t) { return dc_mcu(); });
    } else if (setup_.ah == 0) {
      run_mcus([this](std::uint64_t m) { return ac_first_block(m); });
    } else {
      run_mcus([this](std::uint64_t m) { return ac_refine_block(m); });
    }
    return outcome_;
  }

 private:
  struct BlockTables {
    const HuffmanTable* dc;
    const HuffmanTable* ac;
    const FusedTable* dc_fused;
    const FusedTable* ac_fused;
  };

  // Tables of each block of an MCU, in coding order.
  std::vector<BlockTables> mcu_blocks(const std::vector<FusedTable>& fused) const {
    std::vector<BlockTables> blocks;
    const bool interleaved = setup_.components.size() > 1;
    for (std::size_t i = 0; i < setup_.components.size(); ++i) {
      const ScanComponent& sc = setup_.components[i];
      const FrameComponent& fc = setup_.frame->components[sc.frame_index];
      const int count = interleaved ? fc.h * fc.v : 1;
      const FusedTable* dcf = fused.empty() ? nullptr : &fused[2 * i];
      const FusedTable* acf = fused.empty() ? nullptr : &fused[2 * i + 1];
      for (int b = 0; b < count; ++b) blocks.push_back({sc.dc, sc.ac, dcf, acf});
    }
    return blocks;
  }

  template <typename DecodeMcu>
  void run_mcus(DecodeMcu decode_mcu) {
    blocks_ = mcu_blocks({});
    for (std::uint64_t m = 0; m < outcome_.mcus_total; ++m) {
      if (!restart_if_due(m)) return;
      if (!decode_mcu(m)) return;
      if (bits_.overrun()) {
        ends_early();
        return;
      }
      ++outcome_.mcus_decoded;
    }
    finish();
  }

  void run_sequential() {
    std::vector<FusedTable> fused(2 * setup_.components.size());
    for (std::size_t i = 0; i < setup_.components.size(); ++i) {
      build_fused(*setup_.components[i].dc, false, dc_limit_, fused[2 * i]);
      build_fused(*setup_.components[i].ac, true, ac_limit_, fused[2 * i + 1]);
    }
    blocks_ = mcu_blocks(fused);
    for (std::uint64_t m = 0; m < outcome_.mcus_total; ++m) {
      if (!restart_if_due(m)) return;
      for (const BlockTables& b : blocks_) {
        if (!sequential_block(b)) return;
      }
      if (bits_.overrun()) {
        ends_early();
        return;
      }
      ++outcome_.mcus_decoded;
    }
    finish();
  }

  bool sequential_block(const BlockTables& b) {
    bits_.ensure(32);
    std::uint16_t e = b.dc_fused->entry[bits_.peek(kLookBits)];
    if (e != 0) {
      bits_.skip(e & 15);
    } else if (!slow_dc(*b.dc)) {
      return false;
    }
    int k = 1;
    for (;;) {
      bits_.ensure(32);
      e = b.ac_fused->entry[bits_.peek(kLookBits)];
      if (e != 0) {
        bits_.skip(e & 15);
        const int move = e >> 8;
        if (move == 0) return true;
        k += move;
        if (k >= 64) {
          if (k == 64) return true;
          return bad_code(bits_.consumed() - (e & 15), (e >> 4) & 15);
        }
        continue;
      }
      const std::uint64_t start = bits_.consumed();
      int value = 0;
      const int length = decode_code(*b.ac, bits_.peek(16), value);
      if (length == 0) return bad_code(start, 16);
      const int run = value >> 4;
      const int size = value & 15;
      if (size > ac_limit_) return bad_code(start, length);
      if (size != 0) {
        if (k + run > 63) return bad_code(start, length);
        bits_.skip(length + size);
        k += run + 1;
      } else if (run == 15) {
        if (k + 15 > 63) return bad_code(start, length);
        bits_.skip(length);
        k += 16;
      } else {
        bits_.skip(length);
        return true;
      }
      if (k == 64) return true;
    }
  }

  bool slow_dc(const HuffmanTable& table) {
    const std::uint64_t start = bits_.consumed();
    int size = 0;
    const int length = decode_code(table, bits_.peek(16), size);
    if (length == 0) return bad_code(start, 16);
    if (size > dc_limit_) return bad_code(start, length);
    bits_.skip(length + size);
    return true;
  }

  bool dc_mcu() {
    for (const BlockTables& b : blocks_) {
      bits_.ensure(32);
      if (setup_.ah != 0) {
        bits_.skip(1);
      } else if (!slow_dc(*b.dc)) {
        return false;
      }
    }
    return true;
  }

  // One block of a single-component AC scan, at MCU index m.
  std::uint64_t& history_of(std::uint64_t m) {
    const std::size_t c = setup_.components[0].frame_index;
    const std::uint64_t width = setup_.frame->blocks_x(c);
    return history_.block(c, m % width, m / width);
  }

  bool ac_first_block(std::uint64_t m) {
    if (eob_run_ > 0) {
      --eob_run_;
      return true;
    }
    std::uint64_t& nonzero = history_of(m);
    const HuffmanTable& table = *setup_.components[0].ac;
    for (int k = setup_.ss; k <= setup_.se;) {
      bits_.ensure(32);
      const std::uint64_t start = bits_.consumed();
      int value = 0;
      const int length = decode_code(table, bits_.peek(16), value);
      if (length == 0) return bad_code(start, 16);
      const int run = value >> 4;
      const int size = value & 15;
      if (size != 0) {
        if (size > ac_limit_ || k + run > setup_.se) return bad_code(start, length);
        bits_.skip(length + size);
        k += run;
        nonzero |= std::uint64_t{1} << k;
        ++k;
      } else if (run == 15) {
        if (k + 15 > setup_.se) return bad_code(start, length);
        bits_.skip(length);
        k += 16;
      } else {
        bits_.skip(length);
        eob_run_ = std::uint32_t{1} << run;
        if (run != 0) {
          eob_run_ += bits_.peek(run);
          bits_.skip(run);
        }
        --eob_run_;
        break;
      }
    }
    return true;
  }

  void skip_bits(int n) {
    while (n > 0) {
      bits_.ensure(32);
      const int take = std::min(n, 32);
      bits_.skip(take);
      n -= take;
    }
  }

  bool ac_refine_block(std::uint64_t m) {
    std::uint64_t& nonzero = history_of(m);
    const HuffmanTable& table = *setup_.components[0].ac;
    int k = setup_.ss;
    if (eob_run_ == 0) {
      while (k <= setup_.se) {
        bits_.ensure(32);
        const std::uint64_t start = bits_.consumed();
        int value = 0;
        const int length = decode_code(table, bits_.peek(16), value);
        if (length == 0) return bad_code(start, 16);
        const int run = value >> 4;
        const int size = value & 15;
        if (size > 1) return bad_code(start, length);
        if (size == 0 && run != 15) {
          bits_.skip(length);
          eob_run_ = std::uint32_t{1} << run;
          if (run != 0) {
            eob_run_ += bits_.peek(run);
            bits_.skip(run);
          }
          break;
        }
        // The new coefficient (or the end of a run of 16) lands on the
        // run+1-th coefficient that is still zero.
        const int zeros_needed = size != 0 ? run + 1 : 16;
        std::uint64_t zeros = ~nonzero & range_mask(k, setup_.se);
        if (std::popcount(zeros) < zeros_needed) return bad_code(start, length);
        for (int i = 1; i < zeros_needed; ++i) zeros &= zeros - 1;
        const int landing = std::countr_zero(zeros);
        bits_.skip(length + size);  // the code, then the sign bit
        skip_bits(std::popcount(nonzero & range_mask(k, landing - 1)));
        if (size != 0) nonzero |= std::uint64_t{1} << landing;
        k = landing + 1;
      }
    }
    if (eob_run_ > 0) {
      skip_bits(std::popcount(nonzero & range_mask(k, setup_.se)));
      --eob_run_;
    }
    return true;
  }

  // Before MCU m: where the interval says a restart marker is due, it must
  // follow the last MCU's bits and fill.
  bool restart_if_due(std::uint64_t m) {
    const std::uint32_t ri = setup_.restart_interval;
    if (ri == 0 || m == 0 || m % ri != 0) return true;
    bits_.skip(bits_.nbits % 8);
    if (bits_.nbits == 0 && !bits_.ended) bits_.fill();
    if (bits_.real_bits_left() >= 8) {
      outcome_.verdict = Verdict::kRestartMissing;
      outcome_.fault_offset = data_byte_offset(bits_.consumed() / 8);
      return false;
    }
    const std::uint8_t code = bits_.end_code;
    if (code >= 0xD0 && code <= 0xD7) {
      if (code != 0xD0 + restart_count_ % 8) {
        outcome_.verdict = Verdict::kRestartMissing;
        outcome_.fault_offset = bits_.end_offset;
        return false;
      }
      ++restart_count_;
      interval_start_ = bits_.end_offset + 2;
      bits_.restart();
      eob_run_ = 0;
      return true;
    }
    ends_early();
    return false;
  }

  void finish() {
    outcome_.verdict = Verdict::kComplete;
    const std::uint64_t next = (bits_.consumed() + 7) / 8;
    outcome_.bytes_after = count_trailing_bytes(input_, data_byte_offset(next));
  }

  // The file offset of data byte `index` of the current interval.
  std::uint64_t data_byte_offset(std::uint64_t index) {
    const std::uint64_t real_loaded = (bits_.ended ? bits_.real_end : bits_.loaded) / 8;
    std::uint64_t offset = 0;
    if (index <= real_loaded && src_.offset_back(real_loaded - index, offset)) return offset;
    return walk_to_data_byte(input_, interval_start_, index);
  }

  bool bad_code(std::uint64_t start, int needed) {
    if (start + static_cast<std::uint64_t>(needed) > bits_.real_end) return ends_early();
    outcome_.verdict = Verdict::kBadCode;
    outcome_.fault_offset = data_byte_offset(start / 8);
    return false;
  }

  bool ends_early() {
    outcome_.verdict = Verdict::kEndsEarly;
    outcome_.fault_offset = bits_.end_offset;
    return false;
  }

  platform::File& input_;
  const ScanSetup& setup_;
  CoefficientHistory& history_;
  ByteSource src_;
  BitReader bits_;
  std::uint64_t interval_start_;
  std::vector<BlockTables> blocks_;
  ScanOutcome outcome_;
  int dc_limit_ = 11;
  int ac_limit_ = 10;
  std::uint32_t eob_run_ = 0;
  std::uint32_t restart_count_ = 0;
};

}  // namespace

ScanOutcome check_entropy_data(platform::File& input, const ScanSetup& setup,
                               CoefficientHistory& history) {
  Decoder decoder(input, setup, history);
  return decoder.run();
}

}  // namespace check
