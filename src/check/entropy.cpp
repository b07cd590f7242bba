// The scan decoder: Huffman codes and their extra bits only, with no
// coefficient values kept, only which coefficients are non-zero.
#include "check/entropy.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "platform/interrupt.h"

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
  ByteSource(platform::File& input, std::uint64_t offset) : input_(input), base_(offset) {}

  // At least n bytes from the cursor, unless the file ends first.
  bool ensure(std::size_t n) {
    if (length_ - pos_ >= n) return true;
    refill();
    return length_ - pos_ >= n;
  }
  const std::uint8_t* here() const { return buffer_.data() + pos_; }
  std::size_t available() const { return length_ - pos_; }
  const std::uint8_t* end() const { return buffer_.data() + length_; }
  void move_to(const std::uint8_t* p) { pos_ = static_cast<std::size_t>(p - buffer_.data()); }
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
  // Reads start small, for the many short scans, and grow to large ones
  // that go straight to the file.
  static constexpr std::size_t kFirstRead = 4 * 1024;
  static constexpr std::size_t kLargestRead = 1024 * 1024;
  static constexpr std::size_t kKeep = 4096;

  void refill() {
    if (eof_) return;
    // An interrupt ends the listing at the scanner's next step; a long scan
    // must not hold it up.
    if (platform::interrupt_signal() != 0) {
      eof_ = true;
      return;
    }
    const std::size_t keep_from = pos_ > kKeep ? pos_ - kKeep : 0;
    // Nothing to drop on the first refill, which has no buffer yet (and
    // memmove must not be given null).
    if (keep_from > 0) std::memmove(buffer_.data(), buffer_.data() + keep_from, length_ - keep_from);
    base_ += keep_from;
    pos_ -= keep_from;
    length_ -= keep_from;
    const std::size_t request = next_read_;
    next_read_ = std::min(next_read_ * 2, kLargestRead);
    if (buffer_.size() < length_ + request) buffer_.resize(length_ + request);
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
  std::size_t next_read_ = kFirstRead;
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

  // Makes nbits at least 49 and at most 56.
  void fill() {
    while (nbits <= 48) {
      if (ended) {
        const int add = (56 - nbits) & ~7;
        nbits += add;
        loaded += static_cast<std::uint64_t>(add);
        return;
      }
      if (src_.ensure(8)) {
        std::uint64_t w = load_be64(src_.here());
        if (!has_ff_byte(w)) {
          const int take = (56 - nbits) >> 3;
          w &= ~std::uint64_t{0} << (64 - 8 * take);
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

// Up to several AC symbols in one lookup of kMultiBits bits, for the
// sequential scans that hold most of the data: bits 0-5 the bits taken
// (six bits, so that a shift by the entry needs no mask on x86), 6-12 how
// far the coefficient index moves, bit 13 set when the last symbol ends
// the block. 0 where one symbol at a time must decide.
constexpr int kMultiBits = 12;
struct MultiTable {
  std::array<std::uint16_t, 1 << kMultiBits> entry{};
};

void build_multi(const HuffmanTable& table, int size_limit, MultiTable& multi) {
  for (std::uint32_t p = 0; p < multi.entry.size(); ++p) {
    int used = 0;
    int move = 0;
    bool ends = false;
    for (;;) {
      const int left = kMultiBits - used;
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
    // An entry with nothing in it moves past any block, so one compare
    // sends it to the single-symbol path.
    if (used == 0) move = 127;
    multi.entry[p] = static_cast<std::uint16_t>(used | move << 6 | (ends ? 0x2000 : 0));
  }
}

// Without a population-count instruction in the baseline instruction set,
// std::popcount becomes a library call; this stays inline.
int count_ones(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}

// select_in_byte[b][i]: the position of the (i+1)-th set bit of b.
constexpr auto select_in_byte = [] {
  std::array<std::array<std::uint8_t, 8>, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    int n = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((b >> bit & 1) != 0) table[b][static_cast<std::size_t>(n++)] = static_cast<std::uint8_t>(bit);
    }
  }
  return table;
}();

// nth_in_window[b][i]: the position of the (i+1)-th set bit of b, 0xFF
// when b has fewer; i up to 15, the longest run a symbol skips.
constexpr auto nth_in_window = [] {
  std::array<std::array<std::uint8_t, 16>, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    table[b].fill(0xFF);
    int n = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((b >> bit & 1) != 0) table[b][static_cast<std::size_t>(n++)] = static_cast<std::uint8_t>(bit);
    }
  }
  return table;
}();

// The position of the n-th set bit of x into `position`; false when x has
// fewer than n.
bool select_bit(std::uint64_t x, int n, int& position) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  std::uint64_t c = x - ((x >> 1) & 0x5555555555555555ULL);
  c = (c & 0x3333333333333333ULL) + ((c >> 2) & 0x3333333333333333ULL);
  c = (c + (c >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  const std::uint64_t sums = c * kOnes;  // byte i: the set bits of bytes 0..i
  if (static_cast<int>(sums >> 56) < n) return false;
  const std::uint64_t before =
      ((static_cast<std::uint64_t>(n - 1) * kOnes | 0x8080808080808080ULL) - sums) &
      0x8080808080808080ULL;
  const int byte = static_cast<int>(((before >> 7) * kOnes) >> 56);
  // The sums of the bytes before it: shifted in from below, 0 for byte 0.
  const int below = static_cast<int>(((sums << 8) >> (8 * byte)) & 0xFF);
  const auto bits = static_cast<std::size_t>((x >> (8 * byte)) & 0xFF);
  position = 8 * byte + select_in_byte[bits][static_cast<std::size_t>(n - below - 1)];
  return true;
}

// For refinement scans: a short code of a new coefficient (size 1) or of a
// run of 16 zeros, in one lookup: bits 0-4 the code's length, 5-9 which zero
// coefficient it lands on (the run plus one, or 16), bit 10 the size. 0
// where the general path decides (ends of band, long codes, faults).
struct RefineTable {
  std::array<std::uint16_t, 1 << kLookBits> entry{};
};

void build_refine(const HuffmanTable& table, RefineTable& refine) {
  for (std::size_t p = 0; p < refine.entry.size(); ++p) {
    const std::uint16_t hit = table.fast[p];
    std::uint16_t e = 0;
    if (hit != 0) {
      const int length = hit >> 8;
      const int run = (hit >> 4) & 15;
      const int size = hit & 15;
      if (size == 1 || (size == 0 && run == 15)) {
        const int zeros = size != 0 ? run + 1 : 16;
        e = static_cast<std::uint16_t>(length | zeros << 5 | size << 10);
      }
    }
    refine.entry[p] = e;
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
      run_mcus([this](std::uint64_t, Local& r) { return dc_mcu(r); });
    } else if (setup_.ah == 0) {
      run_mcus([this](std::uint64_t m, Local& r) { return ac_first_block(m, r); });
    } else {
      run_mcus([this](std::uint64_t m, Local& r) { return ac_refine_block(m, r); });
    }
    return outcome_;
  }

 private:
  struct BlockTables {
    const HuffmanTable* dc;
    const HuffmanTable* ac;
    const FusedTable* dc_fused;
    const FusedTable* ac_fused;
    const MultiTable* ac_multi;
  };

  // The first scan component that uses component i's DC (or AC) table:
  // components that share a table share its lookup tables too, which
  // keeps them fewer in the cache.
  std::size_t first_with_table(std::size_t i, bool dc) const {
    const auto table = [&](std::size_t j) {
      return dc ? setup_.components[j].dc : setup_.components[j].ac;
    };
    std::size_t j = 0;
    while (table(j) != table(i)) ++j;
    return j;
  }

  // Tables of each block of an MCU, in coding order.
  // fused: two a scan component (DC, AC), multi: one; empty where the
  // scan needs none. Entries of components that share a table are unused.
  std::vector<BlockTables> mcu_blocks(const std::vector<const FusedTable*>& fused,
                                      const std::vector<const MultiTable*>& multi) const {
    std::vector<BlockTables> blocks;
    const bool interleaved = setup_.components.size() > 1;
    for (std::size_t i = 0; i < setup_.components.size(); ++i) {
      const ScanComponent& sc = setup_.components[i];
      const FrameComponent& fc = setup_.frame->components[sc.frame_index];
      const int count = interleaved ? fc.h * fc.v : 1;
      const std::size_t d = first_with_table(i, true);
      const std::size_t a = first_with_table(i, false);
      const FusedTable* dcf = fused.empty() ? nullptr : fused[2 * d];
      const FusedTable* acf = fused.empty() ? nullptr : fused[2 * a + 1];
      const MultiTable* acm = multi.empty() ? nullptr : multi[a];
      for (int b = 0; b < count; ++b) blocks.push_back({sc.dc, sc.ac, dcf, acf, acm});
    }
    return blocks;
  }

  template <typename DecodeMcu>
  void run_mcus(DecodeMcu decode_mcu) {
    blocks_ = mcu_blocks({}, {});
    mcu_loop(decode_mcu);
  }

  // Decodes every MCU in turn with its restarts; the blocks are set up.
  template <typename DecodeMcu>
  void mcu_loop(DecodeMcu decode_mcu) {
    const std::uint32_t ri = setup_.restart_interval;
    Local r = load();
    for (std::uint64_t m = 0; m < outcome_.mcus_total; ++m) {
      if (ri != 0 && m != 0 && m % ri == 0) {
        store(r);
        if (!restart_if_due(m)) return;
        r = load();
      }
      if (!decode_mcu(m, r)) return;  // a fault stores the buffer first
      if (overrun(r)) {
        store(r);
        ends_early();
        return;
      }
      ++outcome_.mcus_decoded;
    }
    store(r);
    finish();
  }

  void run_sequential() {
    // The lookup tables take longer to build than a small scan takes to
    // decode: a small scan gets multi-symbol tables that send every lookup
    // on, a tiny one single-symbol tables that do the same, shared by all.
    static const MultiTable pass_multi = [] {
      MultiTable t;
      t.entry.fill(127 << 6);
      return t;
    }();
    static const FusedTable pass_fused{};
    const std::uint64_t blocks = outcome_.mcus_total * setup_.components.size();
    const bool small = blocks < 512;
    const bool tiny = blocks < 64;
    const std::size_t n = setup_.components.size();
    std::vector<const FusedTable*> fused(2 * n, &pass_fused);
    std::vector<const MultiTable*> multi(n, &pass_multi);
    std::vector<std::unique_ptr<FusedTable>> fused_store;
    std::vector<std::unique_ptr<MultiTable>> multi_store;
    const auto new_fused = [&](const HuffmanTable& table, bool ac, int limit) {
      fused_store.push_back(std::make_unique<FusedTable>());
      build_fused(table, ac, limit, *fused_store.back());
      return fused_store.back().get();
    };
    for (std::size_t i = 0; i < n && !tiny; ++i) {
      if (first_with_table(i, true) == i) {
        fused[2 * i] = new_fused(*setup_.components[i].dc, false, dc_limit_);
      }
      if (first_with_table(i, false) != i) continue;
      fused[2 * i + 1] = new_fused(*setup_.components[i].ac, true, ac_limit_);
      if (!small) {
        multi_store.push_back(std::make_unique<MultiTable>());
        build_multi(*setup_.components[i].ac, ac_limit_, *multi_store.back());
        multi[i] = multi_store.back().get();
      }
    }
    blocks_ = mcu_blocks(fused, multi);
    mcu_loop([this](std::uint64_t, Local& r) {
      for (const BlockTables& b : blocks_) {
        if (!sequential_block(b, r)) return false;
      }
      return true;
    });
  }

  // The bit buffer of the sequential loop, kept in locals so that it stays
  // in registers; bits_ holds it across every call that needs it.
  struct Local {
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
  void store(const Local& r) {
    // The bits below the whole bytes taken are read ahead; bits_ must not
    // hold them.
    bits_.acc = r.nbits == 0 ? 0 : r.acc & ~std::uint64_t{0} << (64 - r.nbits);
    bits_.nbits = r.nbits;
    bits_.loaded = r.loaded();
    src_.move_to(r.p);
  }
  Local load() const {
    const std::uint8_t* p = src_.here();
    const std::size_t n = src_.available();
    const std::uint8_t* limit = !bits_.ended && n >= 8 ? src_.end() - 7 : p;
    return {bits_.acc, bits_.nbits, p, limit, bits_.loaded, p};
  }

  // Tops the buffer up to 56..63 bits on every call, with no branch on how
  // many it holds: eight bytes are or-ed in and only the whole ones taken,
  // the bits below them being those the next call or-s in again. Bytes with
  // a 0xFF among them, the end of the data or of the source's buffer go
  // the slow way, and only when fewer than 32 bits are left.
  // `need`: the bits the caller takes before its next top-up (at most 48).
  template <int need = 32>
  void top_up(Local& r) {
    if (r.p < r.limit) [[likely]] {
      const std::uint64_t w = load_be64(r.p);
      if (!has_ff_byte(w)) [[likely]] {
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

  // More bits taken than the data held: the data ended inside this MCU.
  bool overrun(const Local& r) const {
    return r.loaded() - static_cast<std::uint64_t>(r.nbits) > bits_.real_end;
  }

  static void drop(Local& r, int n) {
    r.acc <<= n;
    r.nbits -= n;
  }

  bool sequential_block(const BlockTables& b, Local& r) {
    top_up(r);
    std::uint16_t e = b.dc_fused->entry[r.acc >> (64 - kLookBits)];
    if (e != 0) {
      drop(r, e & 15);
    } else {
      store(r);
      const bool ok = slow_dc(*b.dc);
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
        if (k + ((m >> 6) & 127) >= 64) {
          single = true;
          break;
        }
        drop(r, m & 63);
        if ((m & 0x2000) != 0) return true;
        k += (m >> 6) & 127;
      }
      if (!single) continue;
      top_up(r);
      e = b.ac_fused->entry[r.acc >> (64 - kLookBits)];
      if (e != 0) {
        drop(r, e & 15);
        const int move = e >> 8;
        if (move == 0) return true;
        k += move;
        if (k >= 64) {
          if (k == 64) return true;
          store(r);
          return bad_code(bits_.consumed() - (e & 15), (e >> 4) & 15);
        }
        continue;
      }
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

  bool slow_dc(const HuffmanTable& table) {
    const std::uint64_t start = bits_.consumed();
    int size = 0;
    const int length = decode_code(table, bits_.peek(16), size);
    if (length == 0) return bad_code(start, 16);
    if (size > dc_limit_) return bad_code(start, length);
    bits_.skip(length + size);
    return true;
  }

  bool dc_mcu(Local& r) {
    for (const BlockTables& b : blocks_) {
      top_up(r);
      if (setup_.ah != 0) {
        drop(r, 1);
        continue;
      }
      const std::uint16_t e = b.dc->fast[r.acc >> (64 - kLookBits)];
      const int size = e & 0xFF;
      if (e != 0 && size <= dc_limit_) {
        drop(r, (e >> 8) + size);
        continue;
      }
      store(r);
      const bool ok = slow_dc(*b.dc);
      r = load();
      if (!ok) return false;
    }
    return true;
  }

  // The next code of `table`: its length, 0 when 16 bits hold none.
  static int next_code(const HuffmanTable& table, const Local& r, int& value) {
    return decode_code(table, static_cast<std::uint32_t>(r.acc >> 48), value);
  }

  // Faults found with the buffer in locals.
  bool bad_code_at(Local& r, int needed) {
    store(r);
    return bad_code(bits_.consumed(), needed);
  }

  // The history of block m of a single-component AC scan; m counts up from
  // 0 one block at a time, so the row is looked up once per row of blocks.
  // Blocks of an end-of-band run in a first scan pass with `needed` false:
  // no row is allocated for them.
  std::uint64_t* history_of(std::uint64_t m, bool needed = true) {
    if (m == 0) {
      history_width_ = setup_.frame->blocks_x(setup_.components[0].frame_index);
      history_x_ = 0;
      history_y_ = 0;
      history_row_ = nullptr;
    }
    std::uint64_t* entry = nullptr;
    if (needed) {
      if (history_row_ == nullptr) {
        history_row_ = &history_.block(setup_.components[0].frame_index, 0, history_y_);
      }
      entry = history_row_ + history_x_;
    }
    if (++history_x_ == history_width_) {
      history_x_ = 0;
      ++history_y_;
      history_row_ = nullptr;
    }
    return entry;
  }

  bool ac_first_block(std::uint64_t m, Local& r) {
    if (eob_run_ > 0) {
      history_of(m, false);
      --eob_run_;
      return true;
    }
    std::uint64_t* const stored = history_of(m);
    std::uint64_t nonzero = *stored;
    const bool ok = ac_first_bits(r, nonzero);
    *stored = nonzero;
    return ok;
  }

  bool ac_first_bits(Local& r, std::uint64_t& nonzero) {
    const HuffmanTable& table = *setup_.components[0].ac;
    if (!first_) {
      first_ = std::make_unique<FusedTable>();
      build_fused(table, true, ac_limit_, *first_);
    }
    const int se = setup_.se;
    for (int k = setup_.ss; k <= se;) {
      top_up(r);
      // A short code and its extra bits in one lookup; ends of band go the
      // general way, for their run lengths.
      const std::uint16_t e = first_->entry[r.acc >> (64 - kLookBits)];
      const int move = e >> 8;
      if (move != 0) {
        const int total = e & 15;
        const int length = (e >> 4) & 15;
        const int landing = k + move - 1;  // a coefficient's place, or a run's last zero
        if (landing > se) return bad_code_at(r, length);
        drop(r, total);
        nonzero |= static_cast<std::uint64_t>(total != length) << landing;
        k += move;
        continue;
      }
      int value = 0;
      const int length = next_code(table, r, value);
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

  bool ac_refine_block(std::uint64_t m, Local& r) {
    std::uint64_t* const stored = history_of(m);
    // A copy in a register: the stored word is written back once.
    std::uint64_t nonzero = *stored;
    const bool ok = ac_refine_bits(r, nonzero);
    *stored = nonzero;
    return ok;
  }

  // Correction bits, at most 63: one top-up holds 32 of them.
  void skip_correction_bits(Local& r, int n) {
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

  // Written to keep branches off the data: refinement symbols are many and
  // each one's run and correction bits vary.
  // Kept out of line, with the buffer copied in, so that the loop's state
  // stays in registers rather than spilling around the caller's.
  [[gnu::noinline]] bool ac_refine_bits(Local& outer, std::uint64_t& nonzero_ref) {
    Local r = outer;
    const bool ok = ac_refine_loop(r, nonzero_ref);
    outer = r;
    return ok;
  }

  bool ac_refine_loop(Local& r, std::uint64_t& nonzero_ref) {
    const HuffmanTable& table = *setup_.components[0].ac;
    if (!refine_) {
      refine_ = std::make_unique<RefineTable>();
      build_refine(table, *refine_);
    }
    const std::uint16_t* const refine = refine_->entry.data();
    const int se = setup_.se;
    const std::uint64_t band = range_mask(setup_.ss, se);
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
        int length = e & 31;
        int size = (e >> 10) & 1;
        int zeros_needed = (e >> 5) & 31;
        if (e == 0) {
          // Not a short code of a new coefficient or a run of 16.
          int value = 0;
          length = next_code(table, r, value);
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
          // The new coefficient (or the end of a run of 16) lands on the
          // run+1-th coefficient that is still zero.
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
  std::uint64_t history_width_ = 0, history_x_ = 0, history_y_ = 0;
  std::uint64_t* history_row_ = nullptr;
  std::unique_ptr<RefineTable> refine_;
  std::unique_ptr<FusedTable> first_;
};

}  // namespace

ScanOutcome check_entropy_data(platform::File& input, const ScanSetup& setup,
                               CoefficientHistory& history) {
  Decoder decoder(input, setup, history);
  return decoder.run();
}

}  // namespace check
