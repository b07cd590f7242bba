#include "core/hex_dump.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/out.h"

namespace core {

void hex_dump(platform::File& input, const std::string& name, std::uint64_t file_size,
              std::uint64_t dump_offset, std::uint16_t dump_count,
              std::string& pending_message) {
  if (dump_offset > file_size) return;
  std::size_t n = dump_count;
  if (dump_offset + dump_count > file_size) n = static_cast<std::size_t>(file_size - dump_offset);
  // A count is at most 65535, so one reused buffer serves every dump.
  static std::array<std::uint8_t, 65535> bytes;
  const platform::ReadResult r = input.read_at(dump_offset, std::span(bytes.data(), n));
  if (r.error != 0 || r.count < n) {
    pending_message = "File read failed\n";
    return;
  }
  using platform::emit;
  const std::uint64_t dump_base = dump_offset & ~std::uint64_t{0xFFFF};
  emit("  HEXADECIMAL FILE DUMP ---  File Offset: %llu   Bytes: %d\n",
       static_cast<unsigned long long>(dump_offset), static_cast<int>(dump_count));
  emit("  File: %s\n", name.c_str());
  emit("  Size: %llu\n", static_cast<unsigned long long>(file_size));
  emit("  Addr Base  : %-8llu      00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n",
       static_cast<unsigned long long>(dump_base));
  emit("   +decimal      +hex        -----------|------------|------------|------------\n");

  static constexpr char digits[] = "0123456789ABCDEF";
  char row[128];
  for (std::size_t r_index = 0; 16 * r_index < n; ++r_index) {
    const std::size_t i = 16 * r_index;
    const std::size_t last = std::min(i + 15, n - 1);
    const auto start = static_cast<unsigned>((dump_offset + i) & 0xFFFF);
    const auto end = static_cast<unsigned>((dump_offset + last) & 0xFFFF);
    const bool marked = (r_index & 3) == 3;
    int len = marked ? std::snprintf(row, sizeof row, "  %5.5u-%5.5u (%4.4X-%4.4X) .. ", start,
                                     end, start, end)
                     : std::snprintf(row, sizeof row, "  %5.5u-%5.5u (%4.4X-%4.4X)    ", start,
                                     end, start, end);
    auto p = static_cast<std::size_t>(len);
    for (std::size_t k = i; k <= last; ++k) {
      const std::size_t j = k - i;
      row[p++] = digits[bytes[k] >> 4];
      row[p++] = digits[bytes[k] & 15];
      if (j == 15) continue;
      if ((j & 3) != 3) {
        row[p++] = ' ';
      } else {
        row[p++] = marked ? '.' : ' ';
        row[p++] = marked ? '.' : ' ';
      }
    }
    row[p++] = '\n';
    platform::emit_text(std::string_view(row, p));
  }
}

}  // namespace core
