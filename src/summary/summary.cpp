// The tables summary at each end of image.
#include "summary/summary.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/std_tables.h"
#include "platform/out.h"

namespace summary {

namespace {

// The four roles the summary names, in the order it looks for them.
constexpr const char* kHuffmanLines[] = {
    "Huffman DC Luminance Table     (ID=", "Huffman AC Luminance Table     (ID=",
    "Huffman DC Chrominance Table   (ID=", "Huffman AC Chrominance Table   (ID="};
// Indexed by the same role number as kHuffmanLines, so the two lists must keep one order.
constexpr const char* kHuffmanRoles[] = {"DC Luminance", "AC Luminance", "DC Chrominance",
                                         "AC Chrominance"};

}  // namespace

// Reads each recorded table back from the file and compares it with a standard sample. Gives one
// verdict per filled slot, in slot order; the printed and the JSON summary both take their
// verdicts from here.
std::vector<HuffmanVerdict> huffman_verdicts(platform::File& input, const core::ImageRecord& image,
                                             const core::HeaderState& headers) {
  struct Name {
    std::uint8_t id;
    std::span<const std::uint8_t> sample;
  };
  // The index of a row becomes the verdict's role, so the rows follow the order of kHuffmanLines.
  // When two roles share an id, the search below stops at the earlier row.
  const Name names[] = {
      {headers.dc_luminance_id, core::std_dc_luminance_huffman},
      {headers.ac_luminance_id, core::std_ac_luminance_huffman},
      {headers.dc_chrominance_id, core::std_dc_chrominance_huffman},
      {headers.ac_chrominance_id, core::std_ac_chrominance_huffman},
  };
  std::vector<HuffmanVerdict> verdicts;
  for (std::size_t slot = 0; slot < 4; ++slot) {
    const std::uint32_t length = image.dht_length[slot];
    if (length == 0) continue;
    // Only the Tc:Th byte and the 178 bytes of the longest sample can decide.
    std::array<std::uint8_t, 179> table{};
    // A table shorter than the buffer is read only to its own length, so the bytes of its
    // neighbour in the file cannot take part in the comparison. One of 400 bytes is read to 179.
    const std::size_t wanted = std::min<std::size_t>(length, table.size());
    const platform::ReadResult r =
        input.read_at(image.dht_offset[slot], std::span(table.data(), wanted));
    // A failed read counts as no bytes: the recorded id is used and the table cannot come out
    // typical.
    const std::size_t got = r.error != 0 ? 0 : r.count;
    HuffmanVerdict v;
    // A table that cannot be read back is still named by its recorded Tc:Th byte.
    v.id = got > 0 ? table[0] : image.dht_class_id[slot];
    // Steps over the Tc:Th byte, so the offset reported is that of the table's data.
    v.offset = image.dht_offset[slot] + 1;
    for (int i = 0; i < 4; ++i) {
      if (names[i].id == v.id) {
        v.role = i;
        break;
      }
    }
    if (v.role >= 0) {
      // The samples hold no Tc:Th byte, hence the 1 added to the size and to the start of the
      // comparison.
      const auto& sample = names[v.role].sample;
      // A table cut short by the end of the file is never typical.
      v.typical = got >= 1 + sample.size() &&
                  std::equal(sample.begin(), sample.end(), table.begin() + 1);
    }
    verdicts.push_back(v);
  }
  return verdicts;
}

void print_huffman_summary(platform::File& input, const core::ImageRecord& image,
                           const core::HeaderState& headers) {
  for (const HuffmanVerdict& v : huffman_verdicts(input, image, headers)) {
    std::string line;
    if (v.role < 0) {
      line = std::string("            Huffman     Table          ") + "  ";
    } else {
      // Holds two hex digits, the bracket that closes "(ID=" and the terminator: id 0x10 gives
      // "10)".
      char id[8];
      std::snprintf(id, sizeof id, "%2.2X)", static_cast<unsigned>(v.id));
      line = std::string(kHuffmanLines[v.role]) + id;
    }
    line += v.typical ? " - Typical    " : " - Non-typical";
    platform::emit("%s data @ File Offset: %llu\n", line.c_str(),
                   static_cast<unsigned long long>(v.offset));
  }
}

// Inverts the scaling s * (f + 8) / 8 for one entry. That division rounds down, so a positive
// difference is raised by 1 to make up for it: s = 11 and f = 3 give q = 15, then d = 5 and 40 /
// 11 = 3. A negative difference needs no such step, because division truncates towards zero: f =
// -3 gives q = 6, d = -5 and -40 / 11 = -3. s must not be 0.
int estimate_quant_factor(std::uint16_t q, std::uint16_t s) {
  int d = static_cast<int>(q) - static_cast<int>(s);
  if (d >= 0) d += 1;
  return d * 8 / static_cast<int>(s);
}

// Builds the tables that the estimated factors would produce, in zigzag order like the header
// tables they are compared with. Factor 0 gives the sample itself, 8 doubles it.
TypicalQuantTables scale_typical_quant_tables(int luminance_factor, int chrominance_factor) {
  const auto scale = [](int factor, const std::array<std::uint16_t, 64>& sample,
                        std::array<std::uint16_t, 64>& typical) {
    // A quantizer of 0 is estimated as -8, which would make the multiplier 0; the lower bound
    // keeps it at 1/8 or more.
    const int f = std::clamp(factor, -7, 100);
    for (std::size_t k = 0; k < 64; ++k) {
      const int value = sample[core::zigzag_to_natural[k]] * (f + 8) / 8;
      typical[k] = static_cast<std::uint16_t>(std::min(value, 255));
    }
  };
  TypicalQuantTables tables;
  scale(luminance_factor, core::std_luminance_quant, tables.luminance);
  scale(chrominance_factor, core::std_chrominance_quant, tables.chrominance);
  return tables;
}

// Takes a sample in natural order and returns the table in zigzag order. The quality must be 1 to
// 100, as it is a divisor below 50. Quality 75 gives scale 50, so a sample value of 16 becomes
// (800 + 50) / 100 = 8.
std::array<std::uint16_t, 64> ijg_quant_table(const std::array<std::uint16_t, 64>& sample,
                                              int quality, int limit) {
  // libjpeg's jpeg_quality_scaling and jpeg_add_quant_table, in integers.
  const long scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  std::array<std::uint16_t, 64> table{};
  for (std::size_t k = 0; k < 64; ++k) {
    const long value = (sample[core::zigzag_to_natural[k]] * scale + 50) / 100;
    // At quality 100 the scale is 0 and the lower bound turns each entry into 1.
    table[k] = static_cast<std::uint16_t>(std::clamp<long>(value, 1, limit));
  }
  return table;
}

// Tries all 100 qualities and ranks them by the number of differing entries, then by the sum of
// absolute differences. With limit 255, a chrominance table of all 255s fits qualities 1 to 3
// exactly and is reported as 3.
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

QuantSummary quant_summary(const core::ImageRecord& image, const core::HeaderState& headers,
                           bool ijg_quality) {
  QuantSummary q;
  // Entry 1 can be compared across the two orders because zigzag and natural order both begin with
  // positions 0 and 1.
  q.luminance_factor = estimate_quant_factor(headers.quant_table_0[1], core::std_luminance_quant[1]);
  q.chrominance_factor = estimate_quant_factor(headers.quant_table_1[1], core::std_chrominance_quant[1]);
  const TypicalQuantTables typical =
      scale_typical_quant_tables(q.luminance_factor, q.chrominance_factor);
  for (std::size_t slot = 0; slot < 4; ++slot) {
    if (image.dqt_length[slot] == 0) continue;
    QuantVerdict v;
    v.selector = image.dqt_selector[slot];
    v.offset = image.dqt_offset[slot];
    if (v.selector == 0) {
      // Equality covers all 64 entries, so a single one off the scaled sample makes the table
      // non-typical.
      v.typical = headers.quant_table_0 == typical.luminance;
    } else if (v.selector == 1) {
      v.typical = headers.quant_table_1 == typical.chrominance;
    }
    if (ijg_quality && v.selector <= 1) {
      // A 16-bit table (129 bytes with its Pq:Tq byte) lets libjpeg go past 255.
      const int limit = image.dqt_length[slot] == 129 ? 32767 : 255;
      v.ijg = v.selector == 0 ? best_ijg_quality(headers.quant_table_0, core::std_luminance_quant, limit)
                              : best_ijg_quality(headers.quant_table_1, core::std_chrominance_quant, limit);
      v.has_ijg = true;
    }
    q.tables.push_back(v);
  }
  return q;
}

// Walks the verdicts three times so that the lines come out grouped: factors, then typical or not
// with offsets, then IJG qualities.
void print_quant_summary(const core::ImageRecord& image, const core::HeaderState& headers,
                         bool ijg_quality) {
  const QuantSummary q = quant_summary(image, headers, ijg_quality);
  for (const QuantVerdict& v : q.tables) {
    if (v.selector == 0) {
      platform::emit("Luminance   Quantization Factor        - Typical DC Quant%+d\n",
                     q.luminance_factor);
    } else if (v.selector == 1) {
      platform::emit("Chrominance Quantization Factor        - Typical DC Quant%+d\n",
                     q.chrominance_factor);
    }
  }
  for (const QuantVerdict& v : q.tables) {
    const char* text = "            Quantizaton Table          ";
    if (v.selector == 0) {
      text = "Luminance   Quantization Table (ID=0) ";
    } else if (v.selector == 1) {
      text = "Chrominance Quantization Table (ID=1) ";
    }
    platform::emit("%s%s data @ File Offset: %llu\n", text,
                   v.typical ? " - Typical    " : " - Non-typical",
                   static_cast<unsigned long long>(v.offset));
  }
  for (const QuantVerdict& v : q.tables) {
    if (!v.has_ijg) continue;
    // Two cases are enough, since has_ijg is set for selectors 0 and 1 only.
    const char* text = v.selector == 0 ? "Luminance   Quantization Table (ID=0) "
                                       : "Chrominance Quantization Table (ID=1) ";
    if (v.ijg.differ == 0) {
      platform::emit("%s- IJG quality %3d exact\n", text, v.ijg.quality);
    } else {
      platform::emit("%s- IJG quality %3d near, %2d/64 differ\n", text, v.ijg.quality,
                     v.ijg.differ);
    }
  }
}

// Uses the same verdict functions as the printed summary, so both report the same results. Emits
// one "summary" record, then a "quality" record for each table that was matched against the IJG
// scale.
void record_summary(platform::File& input, const core::ImageRecord& image,
                    const core::HeaderState& headers, bool ijg_quality, std::int64_t image_number) {
  const QuantSummary q = quant_summary(image, headers, ijg_quality);
  core::JsonRecord r("summary");
  r.signed_number("image", image_number).begin_array("huffman");
  for (const HuffmanVerdict& v : huffman_verdicts(input, image, headers)) {
    r.begin_object();
    if (v.role >= 0) {
      r.string("table", kHuffmanRoles[v.role]);
    } else {
      r.null("table");
    }
    r.number("id", v.id).boolean("typical", v.typical).number("offset", v.offset).end_object();
  }
  r.end_array().begin_array("quantization");
  for (const QuantVerdict& v : q.tables) {
    r.begin_object().number("id", v.selector);
    // Factors exist for selectors 0 and 1 only; other tables get null for both name and factor, so
    // the keys stay present.
    if (v.selector <= 1) {
      r.string("table", v.selector == 0 ? "Luminance" : "Chrominance")
          .signed_number("factor", v.selector == 0 ? q.luminance_factor : q.chrominance_factor);
    } else {
      r.null("table").null("factor");
    }
    r.boolean("typical", v.typical).number("offset", v.offset).end_object();
  }
  r.end_array().emit();
  for (const QuantVerdict& v : q.tables) {
    if (!v.has_ijg) continue;
    core::JsonRecord quality("quality");
    quality.signed_number("image", image_number)
        .number("table", v.selector)
        .number("ijg", static_cast<std::uint64_t>(v.ijg.quality))
        .number("differ", static_cast<std::uint64_t>(v.ijg.differ))
        .emit();
  }
}

}  // namespace summary
