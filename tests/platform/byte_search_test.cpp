// The byte searches under the fast paths: the form a build uses (SSE2,
// memrchr) and the plain word-at-a-time form, which only some systems
// build into the scan, must both agree with a byte-by-byte search at every
// alignment and range bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/byte_search.h"

namespace {

using platform::bytes::npos;

std::size_t naive_last(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to,
                       std::uint8_t value) {
  for (std::size_t i = to; i > from; --i) {
    if (b[i - 1] == value) return i - 1;
  }
  return npos;
}

std::size_t naive_pair(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to,
                       std::uint8_t next, bool equals) {
  for (std::size_t i = from; i < to; ++i) {
    if (b[i] == 0xFF && (b[i + 1] == next) == equals) return i;
  }
  return npos;
}

// Bytes mostly from `common`, with 0xFF, `next` and a neighbour of each
// sprinkled at the given rate, so hits fall on every lane of a word.
std::vector<std::uint8_t> sprinkled(std::size_t size, unsigned seed, std::uint8_t common,
                                    std::uint8_t next, unsigned per_thousand) {
  std::mt19937 rng(seed);
  const std::uint8_t rare[] = {0xFF, next, 0xFE, static_cast<std::uint8_t>(next + 1), 0x7F, 0x80};
  std::vector<std::uint8_t> b(size, common);
  for (std::uint8_t& byte : b) {
    if (rng() % 1000 < per_thousand) byte = rare[rng() % std::size(rare)];
  }
  return b;
}

struct Layout {
  const char* what;
  std::uint8_t common;
  std::uint8_t next;
  unsigned per_thousand;
};

// All-0xFF regions and runs of 0xFF 0x00 are what the fill and entropy
// skips meet; a zero `next` and a 0x80 background catch lane carries.
constexpr Layout kLayouts[] = {
    {"sparse hits in zeros", 0x00, 0xD8, 5},
    {"dense hits in zeros", 0x00, 0xD8, 300},
    {"stuffed zeros", 0x00, 0x00, 100},
    {"fill bytes", 0xFF, 0x00, 20},
    {"0x80 background", 0x80, 0x7F, 50},
    {"0x7F background", 0x7F, 0x80, 50},
};

TEST(ByteSearch, EveryFormAgreesWithTheByteByByteSearch) {
  unsigned seed = 1;
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.what);
    for (int round = 0; round < 8; ++round) {
      const std::vector<std::uint8_t> b =
          sprinkled(300, seed++, layout.common, layout.next, layout.per_thousand);
      const std::uint8_t* p = b.data();
      // Every bound up to 80 in a window of the buffer covers every
      // alignment and both sides of the 8, 16 and 32-byte steps.
      for (std::size_t from = 0; from < 40; ++from) {
        for (std::size_t to = from; to < from + 80 && to < b.size(); ++to) {
          const std::size_t last = naive_last(b, from, to, 0xFF);
          ASSERT_EQ(platform::bytes::last_byte(p, from, to, 0xFF), last) << from << " " << to;
          ASSERT_EQ(platform::bytes::portable::last_byte(p, from, to, 0xFF), last)
              << from << " " << to;
          const std::size_t last_next = naive_last(b, from, to, layout.next);
          ASSERT_EQ(platform::bytes::last_byte(p, from, to, layout.next), last_next);
          ASSERT_EQ(platform::bytes::portable::last_byte(p, from, to, layout.next), last_next);

          const std::size_t same = naive_pair(b, from, to, layout.next, true);
          const std::size_t differ = naive_pair(b, from, to, layout.next, false);
          ASSERT_EQ(platform::bytes::first_ff_then<true>(p, from, to, layout.next), same)
              << from << " " << to;
          ASSERT_EQ(platform::bytes::portable::first_ff_then<true>(p, from, to, layout.next), same)
              << from << " " << to;
          ASSERT_EQ(platform::bytes::first_ff_then<false>(p, from, to, layout.next), differ)
              << from << " " << to;
          ASSERT_EQ(platform::bytes::portable::first_ff_then<false>(p, from, to, layout.next),
                    differ)
              << from << " " << to;
        }
      }
    }
  }
}

TEST(ByteSearch, LongRangesFindTheFarHit) {
  // One hit at each end of a long clean stretch: the bulk steps must not
  // skip over it or stop short.
  constexpr std::size_t kHits[] = {0, 1, 7, 8, 15, 16, 31, 32, 4093, 4094};
  for (const std::size_t at : kHits) {
    std::vector<std::uint8_t> b(4097, 0x00);
    b[at] = 0xFF;
    b[at + 1] = 0xD8;
    const std::uint8_t* p = b.data();
    EXPECT_EQ(platform::bytes::last_byte(p, 0, 4096, 0xFF), at);
    EXPECT_EQ(platform::bytes::portable::last_byte(p, 0, 4096, 0xFF), at);
    EXPECT_EQ(platform::bytes::first_ff_then<true>(p, 0, 4096, 0xD8), at);
    EXPECT_EQ(platform::bytes::portable::first_ff_then<true>(p, 0, 4096, 0xD8), at);
    EXPECT_EQ(platform::bytes::first_ff_then<false>(p, 0, 4096, 0x00), at);
    EXPECT_EQ(platform::bytes::portable::first_ff_then<false>(p, 0, 4096, 0x00), at);
    EXPECT_EQ(platform::bytes::first_ff_then<true>(p, 0, 4096, 0x00), npos);
    EXPECT_EQ(platform::bytes::portable::first_ff_then<true>(p, 0, 4096, 0x00), npos);
  }
}

}  // namespace
