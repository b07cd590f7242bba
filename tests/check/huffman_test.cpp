#include "check/huffman.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

struct RefusedCase {
  const char* name;
  int length;  // every code has this length
  int count;   // and there are this many
};

// Too many short codes must be refused before they reach the lookahead
// table: the first of these once wrote past it.
TEST(HuffmanTable, RefusesOverfullLengthsWithoutTouchingMemoryPastTheTable) {
  const std::vector<RefusedCase> cases = {
      {"two codes of 1 bit take the all-ones code", 1, 2},
      {"sixteen codes of 1 bit", 1, 16},
      {"255 codes of 2 bits", 2, 255},
      {"four codes of 2 bits", 2, 4},
  };
  const std::vector<std::uint8_t> values(256, 0);
  for (const auto& c : cases) {
    std::array<std::uint8_t, 16> counts{};
    counts[static_cast<std::size_t>(c.length - 1)] = static_cast<std::uint8_t>(c.count);
    check::HuffmanTable table;
    EXPECT_FALSE(check::build_huffman_table(counts, values, table)) << c.name;
  }
}

TEST(HuffmanTable, AcceptsTheFullestLegalLengthAndDecodesIt) {
  // Three 2-bit codes 00, 01, 10 leave 11 free, as libjpeg requires.
  std::array<std::uint8_t, 16> counts{};
  counts[1] = 3;
  const std::vector<std::uint8_t> values = {7, 8, 9};
  check::HuffmanTable table;
  ASSERT_TRUE(check::build_huffman_table(counts, values, table));
  int value = -1;
  EXPECT_EQ(check::decode_code(table, 0x8000u, value), 2);  // 10...
  EXPECT_EQ(value, 9);
  EXPECT_EQ(check::decode_code(table, 0xC000u, value), 0);  // 11 is no code
}

}  // namespace
