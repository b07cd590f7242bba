#include "core/json.h"

#include <charconv>

#include "platform/out.h"

namespace core {
namespace {

// One line buffer for the run: records are built one at a time, and its
// capacity, once grown, serves every later record.
std::string& line_buffer() {
  static std::string line;
  return line;
}

// Bytes that a JSON string takes as they are: printable ASCII but " and \.
constexpr bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

}  // namespace

void append_json_string(std::string& out, std::string_view bytes) {
  out += '"';
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t j = i;
    while (j < bytes.size() && plain(static_cast<unsigned char>(bytes[j]))) ++j;
    out.append(bytes.data() + i, j - i);
    if (j == bytes.size()) break;
    const auto c = static_cast<unsigned char>(bytes[j]);
    if (c >= 0x80) {
      // U+0080..U+00FF in UTF-8.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      switch (c) {
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
          static constexpr char hex[] = "0123456789abcdef";
          const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
          out.append(escape, sizeof escape);
        }
      }
    }
    i = j + 1;
  }
  out += '"';
}

JsonRecord::JsonRecord(std::string_view type) : line_(line_buffer()) {
  line_.clear();
  line_ += "{\"type\":";
  append_json_string(line_, type);
  need_comma_ = true;
}

void JsonRecord::separate() {
  if (need_comma_) line_ += ',';
  need_comma_ = true;
}

void JsonRecord::key(std::string_view name) {
  separate();
  line_ += '"';
  line_ += name;
  line_ += "\":";
}

void JsonRecord::put_number(std::uint64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  line_.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

JsonRecord& JsonRecord::number(std::string_view name, std::uint64_t value) {
  key(name);
  put_number(value);
  return *this;
}

JsonRecord& JsonRecord::signed_number(std::string_view name, std::int64_t value) {
  key(name);
  if (value < 0) {
    line_ += '-';
    put_number(0 - static_cast<std::uint64_t>(value));
  } else {
    put_number(static_cast<std::uint64_t>(value));
  }
  return *this;
}

JsonRecord& JsonRecord::string(std::string_view name, std::string_view bytes) {
  key(name);
  append_json_string(line_, bytes);
  return *this;
}

JsonRecord& JsonRecord::boolean(std::string_view name, bool value) {
  key(name);
  line_ += value ? "true" : "false";
  return *this;
}

JsonRecord& JsonRecord::null(std::string_view name) {
  key(name);
  line_ += "null";
  return *this;
}

JsonRecord& JsonRecord::code(std::string_view name, std::uint16_t value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  key(name);
  const char text[] = {'"', hex[value >> 12], hex[(value >> 8) & 15], hex[(value >> 4) & 15],
                       hex[value & 15], '"'};
  line_.append(text, sizeof text);
  return *this;
}

JsonRecord& JsonRecord::number_or_null(std::string_view name, bool known, std::uint64_t value) {
  return known ? number(name, value) : null(name);
}

JsonRecord& JsonRecord::numbers(std::string_view name, std::span<const std::uint8_t> values) {
  begin_array(name);
  for (const std::uint8_t v : values) {
    separate();
    put_number(v);
  }
  return end_array();
}

JsonRecord& JsonRecord::numbers(std::string_view name, std::span<const std::uint16_t> values) {
  begin_array(name);
  for (const std::uint16_t v : values) {
    separate();
    put_number(v);
  }
  return end_array();
}

JsonRecord& JsonRecord::begin_array(std::string_view name) {
  key(name);
  line_ += '[';
  need_comma_ = false;
  return *this;
}

JsonRecord& JsonRecord::end_array() {
  line_ += ']';
  need_comma_ = true;
  return *this;
}

JsonRecord& JsonRecord::begin_object() {
  separate();
  line_ += '{';
  need_comma_ = false;
  return *this;
}

JsonRecord& JsonRecord::end_object() {
  line_ += '}';
  need_comma_ = true;
  return *this;
}

void JsonRecord::emit() {
  line_ += "}\n";
  platform::emit_record(line_);
}

}  // namespace core
