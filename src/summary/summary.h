// The per-image tables summary: Huffman and quantization verdicts.
#pragma once

#include <array>
#include <cstdint>

#include "core/records.h"
#include "platform/file.h"

namespace summary {

void print_huffman_summary(platform::File& input, const core::ImageRecord& image,
                           const core::HeaderState& headers);
// With ijg_quality (-a) a third group of lines names the libjpeg quality
// whose table comes closest to each luminance and chrominance table.
void print_quant_summary(const core::ImageRecord& image, const core::HeaderState& headers,
                         bool ijg_quality = false);

// The factor estimate from zigzag position 1 of a table: (q - s [+1]) * 8 / s.
int estimate_quant_factor(std::uint16_t q, std::uint16_t s);

struct TypicalQuantTables {
  std::array<std::uint16_t, 64> luminance{};    // zigzag order
  std::array<std::uint16_t, 64> chrominance{};  // zigzag order
};
TypicalQuantTables scale_typical_quant_tables(int luminance_factor, int chrominance_factor);

// The table libjpeg writes at `quality` (1 to 100) from a sample table in
// natural order, in zigzag order, each value held within 1 and `limit`
// (255 for an 8-bit table, 32767 for a 16-bit one).
std::array<std::uint16_t, 64> ijg_quant_table(const std::array<std::uint16_t, 64>& sample,
                                              int quality, int limit);

struct IjgMatch {
  int quality = 0;  // 1 to 100
  int differ = 0;   // values of 64 that differ from that quality's table
};
// The quality whose table differs from `table` in the fewest values; among
// equals the smallest sum of absolute differences, then the highest quality.
IjgMatch best_ijg_quality(const std::array<std::uint16_t, 64>& table,
                          const std::array<std::uint16_t, 64>& sample, int limit);

}  // namespace summary
