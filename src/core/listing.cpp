#include "core/listing.h"

#include "core/json.h"
#include "platform/out.h"

namespace core {
namespace {

constexpr char rule_text[] =
    "-------------------------------------------------------------------------------";
static_assert(sizeof rule_text - 1 == 79);

void print_run_line(const char* label, const ByteRun& run) {
  platform::emit("------------%-34s Offset: %7llu  Length:   %5llu\n", label,
                 static_cast<unsigned long long>(run.first_offset),
                 static_cast<unsigned long long>(run.byte_count));
}

}  // namespace

void print_marker_line(std::uint16_t code, std::string_view name, std::uint64_t offset,
                       std::uint16_t segment_length, bool blank_after) {
  const int name_length = static_cast<int>(name.size());
  if (segment_length != 0) {
    platform::emit("MarkerFF%2.2X  %-34.*s Offset: %7llu  SegLen+2: %5u\n",
                   static_cast<unsigned>(code & 0xFF), name_length, name.data(),
                   static_cast<unsigned long long>(offset),
                   static_cast<unsigned>(segment_length) + 2U);
  } else {
    platform::emit("MarkerFF%2.2X  %-34.*s Offset: %7llu  Length:     N/A\n",
                   static_cast<unsigned>(code & 0xFF), name_length, name.data(),
                   static_cast<unsigned long long>(offset));
  }
  if (blank_after) platform::emit_text("\n");
}

void print_byte_runs(const ByteRun& junk, const ByteRun& fill, bool in_entropy_data) {
  if (junk.byte_count != 0 && !in_entropy_data) print_run_line("Junk Bytes (0x?\?)", junk);
  if (fill.byte_count != 0) print_run_line("Fill Bytes (0xFF)", fill);
}

void put_image(JsonRecord& record, std::int64_t image) {
  if (image > 0) {
    record.signed_number("image", image);
  } else {
    record.null("image");
  }
}

void record_marker(std::uint16_t code, std::string_view name, std::uint64_t offset,
                   std::uint16_t segment_length, std::int64_t image) {
  if (!platform::json_listing()) return;
  JsonRecord r("marker");
  r.number("offset", offset)
      .code("code", code)
      .string("name", name)
      .number_or_null("size", segment_length != 0, segment_length + 2U);
  put_image(r, image);
  r.emit();
}

void record_byte_runs(const ByteRun& junk, const ByteRun& fill, bool in_entropy_data,
                      std::int64_t image) {
  if (!platform::json_listing()) return;
  // As the text: a junk run counted inside entropy-coded data is not told.
  if (junk.byte_count != 0 && !in_entropy_data) {
    JsonRecord r("junk");
    r.number("offset", junk.first_offset).number("length", junk.byte_count).emit();
  }
  if (fill.byte_count != 0) {
    JsonRecord r("fill");
    r.number("offset", fill.first_offset).number("length", fill.byte_count);
    put_image(r, image);
    r.emit();
  }
}

void record_message(std::string_view text) {
  if (!platform::json_listing()) return;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  JsonRecord r("message");
  r.string("text", text).emit();
}

void print_rule(int width) {
  if (width < 0) width = 0;
  if (width > 79) width = 79;
  platform::emit("%.*s\n", width, rule_text);
}

void print_closing_line(std::uint64_t file_size) {
  platform::emit("------------%-34s Offset: %7llu\n", "End of File",
                 static_cast<unsigned long long>(file_size));
}

}  // namespace core
