// The quantization table summary: the factor estimate from zigzag position
// 1, the scaled sample tables with their limits, and the factor lines then
// the table lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/std_tables.h"
#include "platform/out.h"
#include "summary/summary.h"
#include "support/summary_fixtures.h"
#include "support/test_support.h"

namespace {

using Table = std::array<std::uint16_t, 64>;

// A sample table in zigzag order (the order of a DQT segment), each value
// passed through `f`.
Table zigzag_of(const Table& natural, const std::function<int(int)>& f = [](int v) { return v; }) {
  Table t{};
  for (std::size_t k = 0; k < 64; ++k)
    t[k] = static_cast<std::uint16_t>(f(natural[core::zigzag_to_natural[k]]));
  return t;
}

const Table& k1 = core::std_luminance_quant;
const Table& k2 = core::std_chrominance_quant;

struct FactorCase {
  std::uint16_t q, s;
  int factor;
};

TEST(QuantFactor, EstimateFollowsTheIntegerRule) {
  // d = q - s, plus 1 when not negative; factor = d * 8 / s truncated.
  const FactorCase cases[] = {
      {11, 11, 0},    {10, 11, 0},   {12, 11, 1},  {22, 11, 8},  {5, 11, -4},
      {0, 11, -8},    {255, 11, 178}, {148, 11, 100},
      {18, 18, 0},    {36, 18, 8},   {9, 18, -4},  {0, 18, -8},  {255, 18, 105},
  };
  for (const FactorCase& c : cases) {
    EXPECT_EQ(summary::estimate_quant_factor(c.q, c.s), c.factor) << "q " << c.q << " s " << c.s;
  }
}

TEST(QuantScaling, ScalesTheSamplesInZigzagOrderWithinLimits) {
  const summary::TypicalQuantTables unscaled = summary::scale_typical_quant_tables(0, 0);
  EXPECT_EQ(unscaled.luminance, zigzag_of(k1));
  EXPECT_EQ(unscaled.chrominance, zigzag_of(k2));

  // f = -4: (v * 4) / 8, half rounded down; f = 8: twice.
  EXPECT_EQ(summary::scale_typical_quant_tables(-4, 8).luminance, zigzag_of(k1, [](int v) { return v / 2; }));
  EXPECT_EQ(summary::scale_typical_quant_tables(-4, 8).chrominance, zigzag_of(k2, [](int v) { return 2 * v; }));

  // f = 100: v * 108 / 8, held at 255: 16 -> 216, 11 -> 148, 99 -> 255.
  const summary::TypicalQuantTables top = summary::scale_typical_quant_tables(100, 100);
  EXPECT_EQ(top.luminance[0], 216);
  EXPECT_EQ(top.luminance[1], 148);
  EXPECT_EQ(top.luminance[63], 255);
  EXPECT_EQ(top.chrominance[0], 229);  // 17 * 108 / 8 = 229.5
  EXPECT_EQ(top.chrominance[63], 255);

  // Factors beyond -7 and 100 scale as those limits do.
  EXPECT_EQ(summary::scale_typical_quant_tables(178, 105).luminance, top.luminance);
  EXPECT_EQ(summary::scale_typical_quant_tables(178, 105).chrominance, top.chrominance);
  const summary::TypicalQuantTables bottom = summary::scale_typical_quant_tables(-7, -7);
  EXPECT_EQ(summary::scale_typical_quant_tables(-8, -300).luminance, bottom.luminance);
  EXPECT_EQ(summary::scale_typical_quant_tables(-8, -300).chrominance, bottom.chrominance);
  EXPECT_EQ(bottom.luminance, zigzag_of(k1, [](int v) { return v / 8; }));
}

struct Slot {
  std::uint8_t selector;
  std::uint64_t offset;
  std::uint8_t precision = 0;
};

struct SummaryCase {
  const char* name;
  std::vector<Slot> slots;
  Table table_0, table_1;
  const char* expected;
};

std::string summarise(const SummaryCase& c) {
  core::ImageRecord image;
  for (std::size_t i = 0; i < c.slots.size(); ++i) {
    image.dqt_selector[i] = c.slots[i].selector;
    image.dqt_offset[i] = c.slots[i].offset;
    image.dqt_precision[i] = c.slots[i].precision;
    image.dqt_length[i] = c.slots[i].precision == 0 ? 65 : 129;
  }
  core::HeaderState headers;
  headers.quant_table_0 = c.table_0;
  headers.quant_table_1 = c.table_1;
  std::string out;
  {
    const platform::CaptureOut capture(out);
    summary::print_quant_summary(image, headers);
  }
  return out;
}

void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.name; }

class QuantSummary : public testing::TestWithParam<SummaryCase> {};

TEST_P(QuantSummary, PrintsFactorLinesThenTableLines) {
  EXPECT_EQ(summarise(GetParam()), GetParam().expected);
}

Table with(Table t, std::size_t k, std::uint16_t value) {
  t[k] = value;
  return t;
}

const Table k1_zz = zigzag_of(k1);
const Table k2_zz = zigzag_of(k2);
// Factor 100 exactly (q = 148), every sample times 108 / 8 and held at 255.
const Table k1_top = zigzag_of(k1, [](int v) { return std::min(v * 108 / 8, 255); });

INSTANTIATE_TEST_SUITE_P(
    Cases, QuantSummary,
    testing::Values(
        SummaryCase{"SampleTables", {{0, 24}, {1, 93}}, k1_zz, k2_zz,
                    "Luminance   Quantization Factor        - Typical DC Quant+0\n"
                    "Chrominance Quantization Factor        - Typical DC Quant+0\n"
                    "Luminance   Quantization Table (ID=0)  - Typical     data @ File Offset: 24\n"
                    "Chrominance Quantization Table (ID=1)  - Typical     data @ File Offset: 93\n"},
        SummaryCase{"TwiceAndHalf",
                    {{0, 100}, {1, 200}},
                    zigzag_of(k1, [](int v) { return 2 * v; }),
                    zigzag_of(k2, [](int v) { return v / 2; }),
                    "Luminance   Quantization Factor        - Typical DC Quant+8\n"
                    "Chrominance Quantization Factor        - Typical DC Quant-4\n"
                    "Luminance   Quantization Table (ID=0)  - Typical     data @ File Offset: 100\n"
                    "Chrominance Quantization Table (ID=1)  - Typical     data @ File Offset: 200\n"},
        SummaryCase{"HalfLuminance", {{0, 7}}, zigzag_of(k1, [](int v) { return v / 2; }), {},
                    "Luminance   Quantization Factor        - Typical DC Quant-4\n"
                    "Luminance   Quantization Table (ID=0)  - Typical     data @ File Offset: 7\n"},
        // The factor is printed before its limit; the table is judged
        // against the samples scaled with 100, whose position 1 is 148.
        SummaryCase{"SecondByte255", {{0, 7}}, with(k1_top, 1, 255), {},
                    "Luminance   Quantization Factor        - Typical DC Quant+178\n"
                    "Luminance   Quantization Table (ID=0)  - Non-typical data @ File Offset: 7\n"},
        // Values of 255 where the scaled samples pass 255.
        SummaryCase{"HeldAt255", {{0, 7}}, k1_top, {},
                    "Luminance   Quantization Factor        - Typical DC Quant+100\n"
                    "Luminance   Quantization Table (ID=0)  - Typical     data @ File Offset: 7\n"},
        SummaryCase{"LastValueDiffers", {{0, 7}, {1, 76}}, with(k1_zz, 63, 100), with(k2_zz, 63, 98),
                    "Luminance   Quantization Factor        - Typical DC Quant+0\n"
                    "Chrominance Quantization Factor        - Typical DC Quant+0\n"
                    "Luminance   Quantization Table (ID=0)  - Non-typical data @ File Offset: 7\n"
                    "Chrominance Quantization Table (ID=1)  - Non-typical data @ File Offset: 76\n"},
        // Selectors 2 and 3 get no factor line and are never typical, even
        // when the tables of 0 and 1 are the samples. Two slots of selector 0
        // both get the factor and the verdict of the one table kept.
        SummaryCase{"SlotOrderAndSelectors",
                    {{1, 10}, {2, 80}, {0, 150}, {3, 220}},
                    k1_zz, k2_zz,
                    "Chrominance Quantization Factor        - Typical DC Quant+0\n"
                    "Luminance   Quantization Factor        - Typical DC Quant+0\n"
                    "Chrominance Quantization Table (ID=1)  - Typical     data @ File Offset: 10\n"
                    "            Quantizaton Table           - Non-typical data @ File Offset: 80\n"
                    "Luminance   Quantization Table (ID=0)  - Typical     data @ File Offset: 150\n"
                    "            Quantizaton Table           - Non-typical data @ File Offset: 220\n"},
        SummaryCase{"SameSelectorTwice", {{0, 10}, {0, 80}}, zigzag_of(k1, [](int v) { return 2 * v; }), {},
                    "Luminance   Quantization Factor        - Typical DC Quant+8\n"
                    "Luminance   Quantization Factor        - Typical DC Quant+8\n"
                    "Luminance   Quantization Table (ID=0)  - Typical     data @ File Offset: 10\n"
                    "Luminance   Quantization Table (ID=0)  - Typical     data @ File Offset: 80\n"},
        // 16-bit tables compare as numbers: 0x0110 is not 0x10.
        SummaryCase{"SixteenBit", {{0, 6, 1}, {1, 135, 1}}, k1_zz, with(k2_zz, 0, 0x0111),
                    "Luminance   Quantization Factor        - Typical DC Quant+0\n"
                    "Chrominance Quantization Factor        - Typical DC Quant+0\n"
                    "Luminance   Quantization Table (ID=0)  - Typical     data @ File Offset: 6\n"
                    "Chrominance Quantization Table (ID=1)  - Non-typical data @ File Offset: 135\n"},
        SummaryCase{"NoTables", {}, k1_zz, k2_zz, ""}),
    [](const testing::TestParamInfo<SummaryCase>& p) { return std::string(p.param.name); });

// Through the decoder: 16-bit DQT tables (Pq = 1) keep their 64 values as
// numbers. Segments of 133 bytes at 2 and 135, so Pq:Tq bytes at 6 and 139.
// The chrominance table's position 0 is 0x0111 (K.2 says 17 = 0x11).
TEST(QuantSummaryListing, SixteenBitTablesAreComparedAsNumbers) {
  const std::vector<std::uint16_t> lum(k1_zz.begin(), k1_zz.end());
  std::vector<std::uint16_t> chrom(k2_zz.begin(), k2_zz.end());
  chrom[0] = 0x0111;
  const test::Bytes file = test::concat(
      {test::soi(), test::dqt_segment(0x10, lum), test::dqt_segment(0x11, chrom), test::eoi()});
  const test::TempDir dir;
  const test::RunResult run = test::run_quorvex({dir.write("wide.jpg", file)});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(test::summary_of(run.out, 1),
            "Luminance   Quantization Factor        - Typical DC Quant+0\n"
            "Chrominance Quantization Factor        - Typical DC Quant+0\n"
            "Luminance   Quantization Table (ID=0)  - Typical     data @ File Offset: 6\n"
            "Chrominance Quantization Table (ID=1)  - Non-typical data @ File Offset: 139\n");
}

// libjpeg's own scaling at quality 75 (scale 50: (v * 50 + 50) / 100, at
// least 1) gives, in q75.jpg's DQT segments (Pq:Tq at 24 and 93):
//   luminance zigzag 0 and 1: 8 and 6; chrominance: 9 and 9.
// Luminance: d = 6 - 11 = -5, factor -40 / 11 = -3; the samples scaled with
//   -3 are v * 5 / 8, so position 0 would be 16 * 5 / 8 = 10, not 8: non-typical.
// Chrominance: d = 9 - 18 = -9, factor -72 / 18 = -4; v * 4 / 8 gives
//   17 * 4 / 8 = 8 at position 0, not 9: non-typical.
// Its Huffman tables are those of Annex K, as at quality 50 (same offsets).
TEST(QuantSummaryListing, CjpegQuality75) {
  const test::Bytes jpeg = test::summary_fixture("q75.jpg");
  const auto dqt = test::dqt_tables_of(jpeg);
  ASSERT_EQ(dqt.size(), 2u);
  ASSERT_EQ(dqt[0].offset, 24u);
  ASSERT_EQ((std::vector<std::uint8_t>{dqt[0].body[0], dqt[0].body[1]}), (std::vector<std::uint8_t>{8, 6}));
  ASSERT_EQ(dqt[1].offset, 93u);
  ASSERT_EQ((std::vector<std::uint8_t>{dqt[1].body[0], dqt[1].body[1]}), (std::vector<std::uint8_t>{9, 9}));

  const test::RunResult run = test::run_quorvex({test::source_path("tests/fixtures/summary/q75.jpg")});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(test::summary_of(run.out, 1),
            "Huffman DC Luminance Table     (ID=00) - Typical     data @ File Offset: 182\n"
            "Huffman AC Luminance Table     (ID=10) - Typical     data @ File Offset: 215\n"
            "Huffman DC Chrominance Table   (ID=01) - Typical     data @ File Offset: 398\n"
            "Huffman AC Chrominance Table   (ID=11) - Typical     data @ File Offset: 431\n"
            "Luminance   Quantization Factor        - Typical DC Quant-3\n"
            "Chrominance Quantization Factor        - Typical DC Quant-4\n"
            "Luminance   Quantization Table (ID=0)  - Non-typical data @ File Offset: 24\n"
            "Chrominance Quantization Table (ID=1)  - Non-typical data @ File Offset: 93\n");
}

// cjpeg -quality 50 -optimize: the quantization tables are K.1 and K.2
// (factor +0, typical), while the Huffman tables are built for this small
// image, BITS of the DC luminance table 1, 1, 0, ... against K.3's 0, 1, 5,
// ...: all four non-typical. The DHT segments are shorter, so their Tc:Th
// bytes lie at 181, 204, 230 and 253.
TEST(QuantSummaryListing, CjpegOptimized) {
  const test::Bytes jpeg = test::summary_fixture("opt50.jpg");
  const auto dht = test::dht_tables_of(jpeg);
  ASSERT_EQ(dht.size(), 4u);
  ASSERT_EQ(dht[0].offset, 181u);
  ASSERT_EQ(dht[0].body[0], 1);  // K.3 begins with 0
  ASSERT_EQ(dht[3].offset, 253u);

  const test::RunResult run = test::run_quorvex({test::source_path("tests/fixtures/summary/opt50.jpg")});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(test::summary_of(run.out, 1),
            "Huffman DC Luminance Table     (ID=00) - Non-typical data @ File Offset: 182\n"
            "Huffman AC Luminance Table     (ID=10) - Non-typical data @ File Offset: 205\n"
            "Huffman DC Chrominance Table   (ID=01) - Non-typical data @ File Offset: 231\n"
            "Huffman AC Chrominance Table   (ID=11) - Non-typical data @ File Offset: 254\n"
            "Luminance   Quantization Factor        - Typical DC Quant+0\n"
            "Chrominance Quantization Factor        - Typical DC Quant+0\n"
            "Luminance   Quantization Table (ID=0)  - Typical     data @ File Offset: 24\n"
            "Chrominance Quantization Table (ID=1)  - Typical     data @ File Offset: 93\n");
}

}  // namespace
