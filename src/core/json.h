// One JSON Lines record (RFC 8259), built in place and handed whole to the
// output layer, so an interrupted run never leaves half a line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace core {

// JsonRecord r("marker"); r.number("offset", 20); r.emit();
// gives {"type":"marker","offset":20}. Keys are the program's own ASCII
// names and are written as given; strings are bytes, each written as the
// code point of its value (Latin-1), so every byte round-trips.
class JsonRecord {
 public:
  explicit JsonRecord(std::string_view type);
  JsonRecord(const JsonRecord&) = delete;
  JsonRecord& operator=(const JsonRecord&) = delete;

  JsonRecord& number(std::string_view key, std::uint64_t value);
  JsonRecord& signed_number(std::string_view key, std::int64_t value);
  JsonRecord& string(std::string_view key, std::string_view bytes);
  JsonRecord& boolean(std::string_view key, bool value);
  JsonRecord& null(std::string_view key);
  // A marker code as the text shows it: "FFD8".
  JsonRecord& code(std::string_view key, std::uint16_t value);
  // A number, or null when `known` is false.
  JsonRecord& number_or_null(std::string_view key, bool known, std::uint64_t value);
  JsonRecord& numbers(std::string_view key, std::span<const std::uint8_t> values);
  JsonRecord& numbers(std::string_view key, std::span<const std::uint16_t> values);

  // Nesting: an array under a key, objects as its elements.
  JsonRecord& begin_array(std::string_view key);
  JsonRecord& end_array();
  JsonRecord& begin_object();
  JsonRecord& end_object();

  // Closes the record and writes it through platform::emit_record.
  void emit();

  // The record so far, for tests.
  const std::string& text() const { return line_; }

 private:
  void key(std::string_view name);
  void separate();
  void put_number(std::uint64_t value);

  std::string& line_;
  bool need_comma_ = false;
};

// Appends `bytes` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view bytes);

}  // namespace core
