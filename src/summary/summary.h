// The per-image tables summary: Huffman and quantization verdicts.
#pragma once

#include <array>
#include <cstdint>

#include "core/records.h"
#include "platform/file.h"

namespace summary {

void print_huffman_summary(platform::File& input, const core::ImageRecord& image,
                           const core::HeaderState& headers);
void print_quant_summary(const core::ImageRecord& image,
                         const core::HeaderState& headers);

// The factor estimate from zigzag position 1 of a table: (q - s [+1]) * 8 / s.
int estimate_quant_factor(std::uint16_t q, std::uint16_t s);

struct TypicalQuantTables {
  std::array<std::uint16_t, 64> luminance{};    // zigzag order
  std::array<std::uint16_t, 64> chrominance{};  // zigzag order
};
TypicalQuantTables scale_typical_quant_tables(int luminance_factor, int chrominance_factor);

}  // namespace summary
