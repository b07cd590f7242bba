/*
 * Turns 16 counts and a list of values into the arrays that both decode functions read. Codes are
 * handed out in increasing order and doubled at each longer length, so a length's largest code and
 * one offset are enough to find a value. The sample tables go through the same builder on first
 * use and then stay for the life of the process.
 */
#include "check/huffman.h"

#include "core/std_tables.h"

namespace check {

bool build_huffman_table(std::span<const std::uint8_t, 16> counts,
                         std::span<const std::uint8_t> values, HuffmanTable& table) {
  // A false return can leave the table partly filled, so the result decides whether it may be
  // used.
  table = HuffmanTable{};
  std::size_t total = 0;
  for (std::uint8_t count : counts) total += count;
  if (total > 256 || total > values.size()) return false;
  std::int32_t code = 0;
  std::size_t index = 0;
  for (int length = 1; length <= 16; ++length) {
    const std::size_t count = counts[static_cast<std::size_t>(length - 1)];
    const auto l = static_cast<std::size_t>(length);
    table.max_code[l] = -1;
    if (count != 0) {
      // With counts 0, 2, 1, length 3 starts at code 4 and index 2, so the offset is -2.
      table.value_offset[l] = static_cast<std::int32_t>(index) - code;
      for (std::size_t i = 0; i < count; ++i, ++index, ++code) {
        // As libjpeg: a length's codes must leave its all-ones code free.
        // Refused here, before the code indexes the lookahead table.
        if (code >= (std::int32_t{1} << length) - 1) return false;
        table.values[index] = values[index];
        if (values[index] > 15) table.usable_for_dc = false;
        if (length <= kLookBits) {
          const int spread = kLookBits - length;
          // A 9-bit code 5 fills slots 20 to 23, one for each value of the two bits after it.
          const auto first = static_cast<std::size_t>(code) << spread;
          for (std::size_t j = 0; j < (std::size_t{1} << spread); ++j) {
            table.fast[first + j] = static_cast<std::uint16_t>(length << 8 | values[index]);
          }
        }
      }
      table.max_code[l] = code - 1;
    }
    code <<= 1;
  }
  return true;
}

namespace {

HuffmanTable from_dht(std::span<const std::uint8_t> bits_then_values) {
  HuffmanTable table;
  build_huffman_table(bits_then_values.first<16>(), bits_then_values.subspan(16), table);
  return table;
}

}  // namespace

const HuffmanTable& annex_k_table(int table_class, int id) {
  static const HuffmanTable tables[4] = {
      from_dht(core::std_dc_luminance_huffman), from_dht(core::std_dc_chrominance_huffman),
      from_dht(core::std_ac_luminance_huffman), from_dht(core::std_ac_chrominance_huffman)};
  return tables[(table_class & 1) * 2 + (id & 1)];
}

}  // namespace check
