// The listing's marker, junk and fill lines and its dashed rules.
#pragma once

#include <cstdint>
#include <string_view>

namespace core {

// Bytes counted since the last accepted marker; they need not be contiguous.
struct ByteRun {
  std::uint64_t first_offset = 0;
  std::uint64_t byte_count = 0;  // 0: empty

  void add(std::uint64_t offset, std::uint64_t count) {
    if (byte_count == 0) first_offset = offset;
    byte_count += count;
  }
};

// `blank_after`: true when neither brief output nor entropy-coded data
// suppress the blank line that follows a marker line.
void print_marker_line(std::uint16_t code, std::string_view name, std::uint64_t offset,
                       std::uint16_t segment_length, bool blank_after);
void print_byte_runs(const ByteRun& junk, const ByteRun& fill, bool in_entropy_data);
void print_rule(int width);

// The JSON records of the same lines (nothing unless the listing is JSON);
// `image` is the number of the image the line belongs to, 0 for none.
void record_marker(std::uint16_t code, std::string_view name, std::uint64_t offset,
                   std::uint16_t segment_length, std::int64_t image);
void record_byte_runs(const ByteRun& junk, const ByteRun& fill, bool in_entropy_data,
                      std::int64_t image);
// {"type":"message","text":...}: a message line of the listing, without
// its surrounding spaces and line end.
void record_message(std::string_view text);
// Puts "image": k, or null for 0.
class JsonRecord;
void put_image(JsonRecord& record, std::int64_t image);
void print_closing_line(std::uint64_t file_size);

}  // namespace core
