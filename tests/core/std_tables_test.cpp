// The Annex K sample tables and the zigzag order, proved against what a
// real encoder writes: libjpeg-turbo's cjpeg -quality 50 (no -optimize)
// emits the K.3 to K.6 Huffman tables as they stand and K.1/K.2 unscaled.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>

#include "core/std_tables.h"
#include "support/summary_fixtures.h"
#include "support/test_support.h"

namespace {

using test::Bytes;

template <std::size_t N>
Bytes bytes_of(const std::array<std::uint8_t, N>& table) {
  return Bytes(table.begin(), table.end());
}

TEST(StdTables, ZigzagIsThePermutationOfAnnexA) {
  const auto& zz = core::zigzag_to_natural;
  std::array<std::uint16_t, 64> sorted{};
  std::copy(zz.begin(), zz.end(), sorted.begin());
  std::sort(sorted.begin(), sorted.end());
  std::array<std::uint16_t, 64> identity{};
  std::iota(identity.begin(), identity.end(), std::uint16_t{0});
  EXPECT_EQ(sorted, identity);

  const std::array<std::uint16_t, 8> head = {0, 1, 8, 16, 9, 2, 3, 10};
  const std::array<std::uint16_t, 4> tail = {47, 55, 62, 63};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), zz.begin()));
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), zz.end() - 4));

  // The whole order, walked along the anti-diagonals as Figure A.6 draws it:
  // odd diagonals run down-left, even ones up-right.
  std::array<std::uint16_t, 64> walked{};
  std::size_t k = 0;
  for (int diagonal = 0; diagonal < 15; ++diagonal) {
    for (int i = 0; i <= diagonal; ++i) {
      const int row = diagonal % 2 == 1 ? i : diagonal - i;
      const int column = diagonal - row;
      if (row < 8 && column < 8) walked[k++] = static_cast<std::uint16_t>(row * 8 + column);
    }
  }
  EXPECT_EQ(zz, walked);
}

TEST(StdTables, HuffmanTablesAreThoseCjpegWrites) {
  const Bytes jpeg = test::summary_fixture("q50.jpg");
  const auto tables = test::dht_tables_of(jpeg);
  ASSERT_EQ(tables.size(), 4u);
  // cjpeg emits them in this order, each in a segment of its own.
  EXPECT_EQ(tables[0].id, 0x00);
  EXPECT_EQ(tables[0].body, bytes_of(core::std_dc_luminance_huffman));
  EXPECT_EQ(tables[1].id, 0x10);
  EXPECT_EQ(tables[1].body, bytes_of(core::std_ac_luminance_huffman));
  EXPECT_EQ(tables[2].id, 0x01);
  EXPECT_EQ(tables[2].body, bytes_of(core::std_dc_chrominance_huffman));
  EXPECT_EQ(tables[3].id, 0x11);
  EXPECT_EQ(tables[3].body, bytes_of(core::std_ac_chrominance_huffman));
}

TEST(StdTables, QuantizationTablesAreThoseCjpegWritesInZigzagOrder) {
  const Bytes jpeg = test::summary_fixture("q50.jpg");
  const auto tables = test::dqt_tables_of(jpeg);
  ASSERT_EQ(tables.size(), 2u);
  const std::array<const std::array<std::uint16_t, 64>*, 2> samples = {
      &core::std_luminance_quant, &core::std_chrominance_quant};
  for (std::size_t t = 0; t < 2; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(tables[t].id, t);  // Pq 0, Tq t
    ASSERT_EQ(tables[t].body.size(), 64u);
    for (std::size_t k = 0; k < 64; ++k) {
      EXPECT_EQ(tables[t].body[k], (*samples[t])[core::zigzag_to_natural[k]]) << "zigzag " << k;
    }
  }
  // Natural order: element 1 is row 0 column 1, element 8 row 1 column 0.
  EXPECT_EQ(core::std_luminance_quant[1], 11);
  EXPECT_EQ(core::std_luminance_quant[8], 12);
  EXPECT_EQ(core::std_chrominance_quant[1], 18);
}

// The listing's summary of the cjpeg file (its layout is worked through
// beside kCjpegQ50Summary).
TEST(StdTables, CjpegQuality50SummaryIsTypicalThroughout) {
  const std::string path = test::source_path("tests/fixtures/summary/q50.jpg");
  const test::RunResult run = test::run_quorvex({path});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(test::summary_of(run.out, 1), test::kCjpegQ50Summary);
}

}  // namespace
