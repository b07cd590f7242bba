// The same real JPEG placed at every offset across the scan's first two
// window refills, after junk with and without 0xFF bytes: every marker,
// segment jump and restart marker must land the same wherever a 6000-byte
// read happens to cut it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "robustness/listing_checks.h"
#include "support/test_support.h"

namespace {

using robust::MarkerLine;
using test::Bytes;

// The fixture's markers (exiv2 -pS, plus its restart marker and end of image).
const std::vector<MarkerLine> kMarkers = {
    {0xD8, 0},   {0xE0, 2},   {0xDB, 20},  {0xDB, 89},  {0xFE, 158}, {0xC0, 175}, {0xC4, 194},
    {0xC4, 227}, {0xC4, 410}, {0xC4, 443}, {0xDD, 626}, {0xDA, 632}, {0xD0, 679}, {0xD9, 714},
};

std::string junk_line(std::uint64_t offset, std::uint64_t length) {
  char line[128];
  std::snprintf(line, sizeof line, "------------%-34s Offset: %7llu  Length:   %5llu\n",
                "Junk Bytes (0x?" "?)", static_cast<unsigned long long>(offset),
                static_cast<unsigned long long>(length));
  return line;
}

// Outside an image every byte is junk, 0xFF pairs included; this pattern
// holds FF FF, FF 00, a stray end of image and a DHT code but no FF D8.
Bytes junk(std::size_t size, bool with_ff) {
  static const std::uint8_t pattern[] = {0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xD9, 0x41, 0xFF, 0xC4, 0x00};
  Bytes bytes(size, 0x00);
  if (with_ff) {
    for (std::size_t i = 0; i < size; ++i) bytes[i] = pattern[i % sizeof pattern];
  }
  return bytes;
}

TEST(PlacementSweep, ImageListsAlikeAtEveryOffsetAcrossTheRefills) {
  const Bytes jpeg = test::read_file(test::source_path("tests/robustness/fixtures/sweep.jpg"));
  ASSERT_EQ(jpeg.size(), 716U);
  const std::size_t trailing = 37;
  struct Range {
    std::size_t first, last;
  };
  // The first refill comes at offset 5001, the second about 5000 later;
  // each range moves all 716 bytes, look-ahead included, across one.
  for (const Range range : {Range{4200, 6100}, Range{9200, 11200}}) {
    for (const bool with_ff : {false, true}) {
      for (std::size_t at = range.first; at <= range.last; ++at) {
        SCOPED_TRACE("image at " + std::to_string(at) + (with_ff ? ", junk with 0xFF" : ", zeros"));
        const Bytes file = test::concat({junk(at, with_ff), jpeg, junk(trailing, with_ff)});
        const std::string path = "placed.jpg";
        const test::MemoryInput input(path, file);
        const std::vector<std::string> args = {"-b", "-r", path};
        const test::RunResult r = test::run_in_process(args);
        robust::expect_complete_scan(r, file, true);
        robust::expect_plain_scan_agrees(args, r);

        std::vector<MarkerLine> expected;
        for (const MarkerLine& m : kMarkers) expected.push_back({m.code, m.offset + at});
        EXPECT_EQ(robust::marker_lines(r.out), expected);
        EXPECT_EQ(r.out.rfind(junk_line(0, at), 0), 0U);
        EXPECT_TRUE(robust::ends_with(
            r.out, std::string(79, '-') + "\n" + junk_line(at + jpeg.size(), trailing) +
                       robust::closing_line(file.size())));
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
