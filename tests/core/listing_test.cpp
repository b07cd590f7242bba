#include "core/listing.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/out.h"

namespace {

std::string captured(const std::function<void()>& print) {
  std::string out;
  {
    const platform::CaptureOut capture(out);
    print();
  }
  return out;
}

TEST(PrintRule, WidthIsCutAt79) {
  EXPECT_EQ(captured([] { core::print_rule(0); }), "\n");
  EXPECT_EQ(captured([] { core::print_rule(1); }), "-\n");
  EXPECT_EQ(captured([] { core::print_rule(74); }), std::string(74, '-') + "\n");
  EXPECT_EQ(captured([] { core::print_rule(79); }), std::string(79, '-') + "\n");
  EXPECT_EQ(captured([] { core::print_rule(80); }), std::string(79, '-') + "\n");
  EXPECT_EQ(captured([] { core::print_rule(200); }), std::string(79, '-') + "\n");
}

TEST(PrintMarkerLine, LengthColumnAndBlankLine) {
  EXPECT_EQ(captured([] { core::print_marker_line(0xFFD8, "Start of Image", 0, 0, true); }),
            "MarkerFFD8  Start of Image                     Offset:       0  Length:     N/A\n"
            "\n");
  EXPECT_EQ(captured([] {
              core::print_marker_line(0xFFDB, "Define quantization Table(s)", 20, 67, false);
            }),
            "MarkerFFDB  Define quantization Table(s)       Offset:      20  SegLen+2:    69\n");
  // The segment size does not wrap at 16 bits.
  EXPECT_EQ(captured([] {
              core::print_marker_line(0xFFE1, "Application Field 1", 123, 65535, false);
            }),
            "MarkerFFE1  Application Field 1                Offset:     123  SegLen+2: 65537\n");
  EXPECT_EQ(captured([] {
              core::print_marker_line(0xFFDD, "Define Restart Interval = 65535", 4, 4, false);
            }),
            "MarkerFFDD  Define Restart Interval = 65535    Offset:       4  SegLen+2:     6\n");
}

TEST(PrintMarkerLine, WideOffsetsShiftTheLine) {
  EXPECT_EQ(
      captured([] { core::print_marker_line(0xFFD9, "End of Image", 10000000, 0, false); }),
      "MarkerFFD9  End of Image                       Offset: 10000000  Length:     N/A\n");
  EXPECT_EQ(captured([] {
              core::print_marker_line(0xFFC0, "SOF Huff  - Baseline DCT", 10000000, 17, false);
            }),
            "MarkerFFC0  SOF Huff  - Baseline DCT           Offset: 10000000  SegLen+2:    19\n");
  // Offsets past 4 GiB print in full.
  EXPECT_EQ(
      captured([] { core::print_marker_line(0xFFD9, "End of Image", 5000000000ULL, 0, false); }),
      "MarkerFFD9  End of Image                       Offset: 5000000000  Length:     N/A\n");
}

TEST(PrintByteRuns, JunkAndFillLines) {
  struct Case {
    core::ByteRun junk;
    core::ByteRun fill;
    bool in_entropy_data;
    const char* expected;
  };
  const Case cases[] = {
      {{0, 0}, {0, 0}, false, ""},
      {{0, 0}, {0, 0}, true, ""},
      {{0, 70000},
       {0, 0},
       false,
       "------------Junk Bytes (0x?\?)                  Offset:       0  Length:   70000\n"},
      {{4294967296ULL, 5},
       {0, 0},
       false,
       "------------Junk Bytes (0x?\?)                  Offset: 4294967296  Length:       5\n"},
      {{0, 0},
       {10000000, 3},
       false,
       "------------Fill Bytes (0xFF)                  Offset: 10000000  Length:       3\n"},
      // Junk counted inside entropy-coded data is never shown.
      {{7, 2}, {0, 0}, true, ""},
      {{7, 2},
       {12, 1},
       true,
       "------------Fill Bytes (0xFF)                  Offset:      12  Length:       1\n"},
      {{7, 2},
       {12, 1},
       false,
       "------------Junk Bytes (0x?\?)                  Offset:       7  Length:       2\n"
       "------------Fill Bytes (0xFF)                  Offset:      12  Length:       1\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(captured([&] { core::print_byte_runs(c.junk, c.fill, c.in_entropy_data); }),
              c.expected)
        << c.junk.byte_count << " " << c.fill.byte_count << " " << c.in_entropy_data;
  }
}

TEST(ByteRun, FirstOffsetIsTakenOnlyWhenEmpty) {
  core::ByteRun run;
  run.add(10, 1);
  run.add(20, 2);
  EXPECT_EQ(run.first_offset, 10U);
  EXPECT_EQ(run.byte_count, 3U);
}

TEST(PrintClosingLine, SizeOfTheFile) {
  EXPECT_EQ(captured([] { core::print_closing_line(0); }),
            "------------End of File                        Offset:       0\n");
  EXPECT_EQ(captured([] { core::print_closing_line(10000000); }),
            "------------End of File                        Offset: 10000000\n");
}

}  // namespace
