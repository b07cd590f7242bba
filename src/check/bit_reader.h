// The bytes and bits of entropy-coded data (T.81 F.2.2.5, figures F.17 and
// F.18): stuffed zeros removed, fill bytes skipped, and the data's end at a
// marker or the end of the file noted where it falls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/file.h"

namespace check {

inline constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

// Part of the input that a scan's data run through.
struct Piece {
  std::uint64_t offset = 0;  // in the file
  std::uint64_t length = kNoEnd;
};

// The bytes a scan is decoded from: the file from one offset on, or pieces
// of it joined end to end when an image is put back together. Positions in
// it ("stream offsets") start at the first piece's file offset and run on
// across the joins; file_offset() maps them back.
class DataStream {
 public:
  DataStream(platform::File& input, std::uint64_t start);
  DataStream(platform::File& input, std::vector<Piece> pieces);

  // Up to into.size() bytes at stream offset `at`, fewer at the stream's end.
  platform::ReadResult read(std::uint64_t at, std::span<std::uint8_t> into) const;
  // The file offset of stream offset `at` (a join maps to the next piece).
  std::uint64_t file_offset(std::uint64_t at) const;
  std::uint64_t start() const { return pieces_.front().offset; }
  // The size of a source's first read: small where most decodes of the
  // stream are expected to stop early.
  std::size_t first_read = 4 * 1024;
  // The file's pieces that stream offsets [from, to) lie in, in order.
  std::vector<Piece> file_pieces(std::uint64_t from, std::uint64_t to) const;

 private:
  platform::File& input_;
  std::vector<Piece> pieces_;
};

// The stream from an offset on, in reads that grow from small to large,
// keeping some bytes behind the cursor so that a position just decoded can
// be found again.
class ByteSource {
 public:
  ByteSource(const DataStream& stream, std::uint64_t offset)
      : stream_(stream), base_(offset), next_read_(stream.first_read) {}

  // At least n bytes from the cursor, unless the stream ends first.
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
  // An interrupt stopped the reads: what follows is not the data's end.
  bool interrupted() const { return interrupted_; }

  // The offset of the data byte that lies `count` data bytes before the
  // cursor, walking back over stuffed pairs and fill bytes; false when the
  // bytes are no longer held.
  bool offset_back(std::uint64_t count, std::uint64_t& offset) const;

 private:
  void refill();

  // Reads start small, for the many short scans, and grow to large ones
  // that go straight to the file.
  static constexpr std::size_t kLargestRead = 1024 * 1024;
  static constexpr std::size_t kKeep = 4096;

  const DataStream& stream_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t base_;  // stream offset of buffer_[0]
  std::size_t pos_ = 0;
  std::size_t length_ = 0;
  std::size_t next_read_;
  bool eof_ = false;
  bool interrupted_ = false;
};

// The stream offset of data byte `index` of data that start at `start`:
// slow, for when the source no longer holds the bytes.
std::uint64_t walk_to_data_byte(const DataStream& stream, std::uint64_t start,
                                std::uint64_t index);

// Raw bytes from `offset` to the first marker that is not a restart marker,
// or the stream's end: restart markers count 2, fill bytes none.
// Counts no further than `limit`.
std::uint64_t count_trailing_bytes(const DataStream& stream, std::uint64_t offset,
                                   std::uint64_t limit = kNoEnd);

// The bits of one restart interval, first bit highest in `acc`. Past the
// data's end (a marker or the end of the stream) it supplies zero bits and
// remembers where the real ones ended, as T.81 F.2.2.5 has the decoder do.
class BitReader {
 public:
  explicit BitReader(ByteSource& src) : src_(src) {}

  std::uint64_t acc = 0;
  int nbits = 0;
  std::uint64_t loaded = 0;         // bits put into acc since the interval began
  std::uint64_t real_end = kNoEnd;  // `loaded` when the data ended
  bool ended = false;
  std::uint8_t end_code = 0;  // the marker's code byte; 0 at the end of the stream
  std::uint64_t end_offset = 0;

  std::uint64_t consumed() const { return loaded - static_cast<std::uint64_t>(nbits); }
  std::uint32_t peek(int n) const { return static_cast<std::uint32_t>(acc >> (64 - n)); }
  void skip(int n) {
    acc <<= n;
    nbits -= n;
  }
  // The next n bits (1 to 16) as a number, taken.
  std::uint32_t take(int n) {
    if (nbits < n) fill();
    const std::uint32_t v = peek(n);
    skip(n);
    return v;
  }

  // Makes nbits at least 49 and at most 56.
  void fill();

  // Past a restart marker the source stands on: a new interval.
  void restart() {
    src_.advance(2);
    start_interval();
  }
  // An empty buffer at the source's cursor, as at an interval's start.
  void start_interval() {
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

}  // namespace check
