// The tables summary at each end of image.
#include "summary/summary.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>

#include "platform/out.h"
#include "summary/std_tables.h"

namespace summary {

void print_huffman_summary(platform::File& input, const core::ImageRecord& image,
                           const core::HeaderState& headers) {
  struct Name {
    std::uint8_t id;
    const char* text;
    std::span<const std::uint8_t> sample;
  };
  const Name names[] = {
      {headers.dc_luminance_id, "Huffman DC Luminance Table     (ID=", std_dc_luminance_huffman},
      {headers.ac_luminance_id, "Huffman AC Luminance Table     (ID=", std_ac_luminance_huffman},
      {headers.dc_chrominance_id, "Huffman DC Chrominance Table   (ID=",
       std_dc_chrominance_huffman},
      {headers.ac_chrominance_id, "Huffman AC Chrominance Table   (ID=",
       std_ac_chrominance_huffman},
  };
  for (std::size_t slot = 0; slot < 4; ++slot) {
    const std::uint32_t length = image.dht_length[slot];
    if (length == 0) continue;
    // Only the Tc:Th byte and the 178 bytes of the longest sample can decide.
    std::array<std::uint8_t, 179> table{};
    const std::size_t wanted = std::min<std::size_t>(length, table.size());
    const platform::ReadResult r =
        input.read_at(image.dht_offset[slot], std::span(table.data(), wanted));
    const std::size_t got = r.error != 0 ? 0 : r.count;
    // A table that cannot be read back is still named by its recorded Tc:Th byte.
    const std::uint8_t b = got > 0 ? table[0] : image.dht_class_id[slot];
    const Name* name = nullptr;
    for (const Name& candidate : names) {
      if (candidate.id == b) {
        name = &candidate;
        break;
      }
    }
    std::string line;
    bool typical = false;
    if (name == nullptr) {
      line = std::string("            Huffman     Table          ") + "  ";
    } else {
      char id[8];
      std::snprintf(id, sizeof id, "%2.2X)", static_cast<unsigned>(b));
      line = std::string(name->text) + id;
      // A table cut short by the end of the file is never typical.
      typical = got >= 1 + name->sample.size() &&
                std::equal(name->sample.begin(), name->sample.end(), table.begin() + 1);
    }
    line += typical ? " - Typical    " : " - Non-typical";
    platform::emit("%s data @ File Offset: %llu\n", line.c_str(),
                   static_cast<unsigned long long>(image.dht_offset[slot] + 1));
  }
}

int estimate_quant_factor(std::uint16_t q, std::uint16_t s) {
  int d = static_cast<int>(q) - static_cast<int>(s);
  if (d >= 0) d += 1;
  return d * 8 / static_cast<int>(s);
}

TypicalQuantTables scale_typical_quant_tables(int luminance_factor, int chrominance_factor) {
  const auto scale = [](int factor, const std::array<std::uint16_t, 64>& sample,
                        std::array<std::uint16_t, 64>& typical) {
    const int f = std::clamp(factor, -7, 100);
    for (std::size_t k = 0; k < 64; ++k) {
      const int value = sample[zigzag_to_natural[k]] * (f + 8) / 8;
      typical[k] = static_cast<std::uint16_t>(std::min(value, 255));
    }
  };
  TypicalQuantTables tables;
  scale(luminance_factor, std_luminance_quant, tables.luminance);
  scale(chrominance_factor, std_chrominance_quant, tables.chrominance);
  return tables;
}

std::array<std::uint16_t, 64> ijg_quant_table(const std::array<std::uint16_t, 64>& sample,
                                              int quality, int limit) {
  // libjpeg's jpeg_quality_scaling and jpeg_add_quant_table, in integers.
  const long scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  std::array<std::uint16_t, 64> table{};
  for (std::size_t k = 0; k < 64; ++k) {
    const long value = (sample[zigzag_to_natural[k]] * scale + 50) / 100;
    table[k] = static_cast<std::uint16_t>(std::clamp<long>(value, 1, limit));
  }
  return table;
}

IjgMatch best_ijg_quality(const std::array<std::uint16_t, 64>& table,
                          const std::array<std::uint16_t, 64>& sample, int limit) {
  IjgMatch best;
  long best_distance = 0;
  for (int q = 1; q <= 100; ++q) {
    const std::array<std::uint16_t, 64> candidate = ijg_quant_table(sample, q, limit);
    int differ = 0;
    long distance = 0;
    for (std::size_t k = 0; k < 64; ++k) {
      const long d = static_cast<long>(table[k]) - candidate[k];
      differ += d != 0 ? 1 : 0;
      distance += d < 0 ? -d : d;
    }
    // Walking up in quality, a tie goes to the later, higher one.
    if (q == 1 || differ < best.differ || (differ == best.differ && distance <= best_distance)) {
      best = {q, differ};
      best_distance = distance;
    }
  }
  return best;
}

void print_quant_summary(const core::ImageRecord& image, const core::HeaderState& headers,
                         bool ijg_quality) {
  const int luminance_factor = estimate_quant_factor(headers.quant_table_0[1], std_luminance_quant[1]);
  const int chrominance_factor =
      estimate_quant_factor(headers.quant_table_1[1], std_chrominance_quant[1]);
  const TypicalQuantTables typical = scale_typical_quant_tables(luminance_factor, chrominance_factor);

  for (std::size_t slot = 0; slot < 4; ++slot) {
    if (image.dqt_length[slot] == 0) continue;
    if (image.dqt_selector[slot] == 0) {
      platform::emit("Luminance   Quantization Factor        - Typical DC Quant%+d\n", luminance_factor);
    } else if (image.dqt_selector[slot] == 1) {
      platform::emit("Chrominance Quantization Factor        - Typical DC Quant%+d\n",
                     chrominance_factor);
    }
  }
  for (std::size_t slot = 0; slot < 4; ++slot) {
    if (image.dqt_length[slot] == 0) continue;
    const char* text = "            Quantizaton Table          ";
    bool is_typical = false;
    if (image.dqt_selector[slot] == 0) {
      text = "Luminance   Quantization Table (ID=0) ";
      is_typical = headers.quant_table_0 == typical.luminance;
    } else if (image.dqt_selector[slot] == 1) {
      text = "Chrominance Quantization Table (ID=1) ";
      is_typical = headers.quant_table_1 == typical.chrominance;
    }
    platform::emit("%s%s data @ File Offset: %llu\n", text,
                   is_typical ? " - Typical    " : " - Non-typical",
                   static_cast<unsigned long long>(image.dqt_offset[slot]));
  }
  if (!ijg_quality) return;
  for (std::size_t slot = 0; slot < 4; ++slot) {
    const std::uint8_t selector = image.dqt_selector[slot];
    if (image.dqt_length[slot] == 0 || selector > 1) continue;
    // A 16-bit table (129 bytes with its Pq:Tq byte) lets libjpeg go past 255.
    const int limit = image.dqt_length[slot] == 129 ? 32767 : 255;
    const IjgMatch match =
        selector == 0 ? best_ijg_quality(headers.quant_table_0, std_luminance_quant, limit)
                      : best_ijg_quality(headers.quant_table_1, std_chrominance_quant, limit);
    const char* text = selector == 0 ? "Luminance   Quantization Table (ID=0) "
                                     : "Chrominance Quantization Table (ID=1) ";
    if (match.differ == 0) {
      platform::emit("%s- IJG quality %3d exact\n", text, match.quality);
    } else {
      platform::emit("%s- IJG quality %3d near, %2d/64 differ\n", text, match.quality, match.differ);
    }
  }
}

}  // namespace summary
