// The per-image tables summary: Huffman and quantization verdicts.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/records.h"
#include "platform/file.h"

namespace summary {

struct HuffmanVerdict {
  int role = -1;  // 0..3: DC/AC luminance, DC/AC chrominance; -1 for none
  std::uint8_t id = 0;  // the table's Tc:Th byte
  bool typical = false;
  std::uint64_t offset = 0;  // of its first BITS byte
};
std::vector<HuffmanVerdict> huffman_verdicts(platform::File& input, const core::ImageRecord& image,
                                             const core::HeaderState& headers);

struct IjgMatch {
  int quality = 0;  // 1 to 100
  int differ = 0;   // values of 64 that differ from that quality's table
};

struct QuantVerdict {
  std::uint8_t selector = 0;  // Tq
  bool typical = false;
  std::uint64_t offset = 0;   // of its Pq:Tq byte
  bool has_ijg = false;       // asked for, and a selector of 0 or 1
  IjgMatch ijg;
};
struct QuantSummary {
  int luminance_factor = 0;
  int chrominance_factor = 0;
  std::vector<QuantVerdict> tables;  // one per used slot
};
QuantSummary quant_summary(const core::ImageRecord& image, const core::HeaderState& headers,
                           bool ijg_quality);

void print_huffman_summary(platform::File& input, const core::ImageRecord& image,
                           const core::HeaderState& headers);
// With ijg_quality (-a) a third group of lines names the libjpeg quality
// whose table comes closest to each luminance and chrominance table.
void print_quant_summary(const core::ImageRecord& image, const core::HeaderState& headers,
                         bool ijg_quality = false);
// The same block as JSON records: one summary record, then a quality
// record per IJG line.
void record_summary(platform::File& input, const core::ImageRecord& image,
                    const core::HeaderState& headers, bool ijg_quality, std::int64_t image_number);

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

// The quality whose table differs from `table` in the fewest values; among
// equals the smallest sum of absolute differences, then the highest quality.
IjgMatch best_ijg_quality(const std::array<std::uint16_t, 64>& table,
                          const std::array<std::uint16_t, 64>& sample, int limit);

}  // namespace summary
