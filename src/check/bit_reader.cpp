/*
 * Turns pieces of a file into one run of bytes, and those into bits for a decoder. DataStream maps
 * stream offsets to file reads, ByteSource holds a sliding window of them, and BitReader::fill()
 * draws on that window through ensure(), here() and advance(). ensure() can refill, which moves
 * the bytes and may reallocate the buffer, so a pointer from here() holds only until the next
 * ensure(). The two free functions scan with a ByteSource of their own and leave a decoder's
 * cursor alone.
 */
#include "check/bit_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_search.h"
#include "platform/interrupt.h"

namespace check {

DataStream::DataStream(platform::File& input, std::uint64_t start)
    : input_(input), pieces_{Piece{start, kNoEnd}} {}

// There must be at least one piece, since start() reads the first. One of length kNoEnd hides
// those after it, so it belongs last.
DataStream::DataStream(platform::File& input, std::vector<Piece> pieces)
    : input_(input), pieces_(std::move(pieces)) {}

// With pieces {1000, 100} and {5000, kNoEnd}, 50 bytes at stream offset 1080 are 20 from file
// offset 1080, then 30 from 5000.
platform::ReadResult DataStream::read(std::uint64_t at, std::span<std::uint8_t> into) const {
  platform::ReadResult total;
  std::uint64_t piece_start = start();
  for (const Piece& piece : pieces_) {
    if (into.empty()) break;
    const std::uint64_t piece_end =
        piece.length == kNoEnd ? kNoEnd : piece_start + piece.length;
    if (at < piece_end) {
      const std::uint64_t from = at - piece_start;
      const std::size_t want = piece.length == kNoEnd
                                   ? into.size()
                                   : static_cast<std::size_t>(std::min<std::uint64_t>(
                                         into.size(), piece.length - from));
      const platform::ReadResult r = input_.read_at(piece.offset + from, into.first(want));
      total.count += r.count;
      if (r.error != 0) {
        total.error = r.error;
        return total;
      }
      // Going on to the next piece would put its bytes at the wrong stream offsets.
      if (r.count < want) return total;  // the file ended
      at += want;
      into = into.subspan(want);
    }
    piece_start = piece_end;
  }
  return total;
}

std::uint64_t DataStream::file_offset(std::uint64_t at) const {
  std::uint64_t piece_start = start();
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    const Piece& piece = pieces_[i];
    const bool last = i + 1 == pieces_.size();
    // The last piece also takes offsets past its length, so the stream's end maps to just after
    // its final byte.
    if (last || piece.length == kNoEnd || at < piece_start + piece.length) {
      return piece.offset + (at - piece_start);
    }
    piece_start += piece.length;
  }
  return at;
}

std::vector<Piece> DataStream::file_pieces(std::uint64_t from, std::uint64_t to) const {
  std::vector<Piece> out;
  std::uint64_t piece_start = start();
  for (const Piece& piece : pieces_) {
    const std::uint64_t piece_end = piece.length == kNoEnd ? kNoEnd : piece_start + piece.length;
    const std::uint64_t lo = std::max(from, piece_start);
    const std::uint64_t hi = std::min(to, piece_end);
    if (lo < hi) out.push_back({piece.offset + (lo - piece_start), hi - lo});
    if (piece_end >= to) break;
    piece_start = piece_end;
  }
  return out;
}

// Over 12 FF 00 34 with the cursor at the end, a count of 2 gives the offset of the FF. `offset`
// is set only on success.
bool ByteSource::offset_back(std::uint64_t count, std::uint64_t& offset) const {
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

void ByteSource::refill() {
  if (eof_) return;
  // An interrupt ends the listing at the scanner's next step; a long scan
  // must not hold it up, nor take the stop for the data's end.
  if (platform::interrupt_signal() != 0) {
    eof_ = true;
    interrupted_ = true;
    return;
  }
  const std::size_t keep_from = pos_ > kKeep ? pos_ - kKeep : 0;
  // Nothing to drop on the first refill, which has no buffer yet (and
  // memmove must not be given null).
  if (keep_from > 0) std::memmove(buffer_.data(), buffer_.data() + keep_from, length_ - keep_from);
  // base_ rises by what pos_ falls, so offset() is unchanged.
  base_ += keep_from;
  pos_ -= keep_from;
  length_ -= keep_from;
  const std::size_t request = next_read_;
  next_read_ = std::min(next_read_ * 2, kLargestRead);
  if (buffer_.size() < length_ + request) buffer_.resize(length_ + request);
  const platform::ReadResult r =
      stream_.read(base_ + length_, std::span(buffer_.data() + length_, request));
  // A failed read ends the data like the end of the file.
  if (r.error != 0) {
    eof_ = true;
    return;
  }
  length_ += r.count;
  // Later calls then return at once, and ensure() reports what is left.
  if (r.count < request) eof_ = true;
}

// For FF FF 00 41, index 0 gives start + 1 and index 1 gives start + 3. Any marker, restart
// markers included, or the stream's end stops the walk early and its offset is returned.
std::uint64_t walk_to_data_byte(const DataStream& stream, std::uint64_t start,
                                std::uint64_t index) {
  ByteSource src(stream, start);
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

// 41 FF FF 00 FF D0 FF D9 counts 5: one plain byte, a stuffed pair and a restart marker.
std::uint64_t count_trailing_bytes(const DataStream& stream, std::uint64_t offset,
                                   std::uint64_t limit) {
  ByteSource src(stream, offset);
  std::uint64_t count = 0;
  for (;;) {
    if (count >= limit) return count;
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

void BitReader::fill() {
  while (nbits <= 48) {
    if (ended) {
      // Only the counters move, as the unused low bits of acc are zero already: nbits 13 becomes
      // 53. `loaded` passes real_end, which lets real_bits_left() fall to 0.
      const int add = (56 - nbits) & ~7;
      nbits += add;
      loaded += static_cast<std::uint64_t>(add);
      return;
    }
    if (src_.ensure(8)) {
      std::uint64_t w = platform::bytes::load_word_be(src_.here());
      // A zero byte in ~w is an 0xFF in w; without one, all eight bytes are plain data.
      if (!platform::bytes::has_zero_byte(~w)) {
        // From 1 to 7 bytes, as nbits is 0 to 48 here: 13 bits held leaves room for 5.
        const int take = (56 - nbits) >> 3;
        // Clears the bytes not taken, to keep acc zero below its nbits valid bits.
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
      end_at(0, src_.offset() + 1);  // a last 0xFF of the stream holds no data
      continue;
    }
    const std::uint8_t next = src_.here()[1];
    if (next == 0x00) {
      put(0xFF);
      src_.advance(2);
    } else if (next == 0xFF) {
      src_.advance(1);
    } else {
      // The cursor stays on the marker, where restart() expects it.
      end_at(next, src_.offset());
    }
  }
}

}  // namespace check
