// -a: the known markers that have no decoder get their marker line, and
// nothing else changes. Expected text is written out from the listing
// formats; every fixture is listed as T.JPG.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/spine_fixtures.h"
#include "support/test_support.h"

namespace {

using test::Bytes;
using test::concat;
using test::eoi;
using test::image_closes;
using test::image_opens;
using test::kRule79;
using test::list;
using test::marker;
using test::open_image;
using test::open_scan;
using test::open_scan_listed;
using test::segment;
using test::soi;

const char kSoiAt0[] =
    "MarkerFFD8  Start of Image                     Offset:       0  Length:     N/A\n";

std::string eoi_line(std::size_t offset) {
  char line[100];
  std::snprintf(line, sizeof line,
                "MarkerFFD9  End of Image                       Offset: %7zu  Length:     N/A\n",
                offset);
  return line;
}

std::string end_of_file(std::size_t size) {
  char line[100];
  std::snprintf(line, sizeof line, "------------End of File                        Offset: %7zu\n",
                size);
  return line;
}

// Each marker of the table that has no handler, in an image after two junk
// bytes: SOI, RST0, RST0 (0 to 5), junk at 6, the segment at 8 (length 6,
// its payload an EOI pair that must be jumped over), the EOI at 16.
TEST(AllMarkers, KnownMarkersWithoutHandlerGetTheirLineAlone) {
  struct Case {
    std::uint8_t code;
    const char* line;  // the marker line at offset 8
  };
  const Case cases[] = {
      {0xC8, "MarkerFFC8  SOF Arith - Reserved for JPEG ext  Offset:       8  SegLen+2:     8\n"},
      {0xCC, "MarkerFFCC  Define Arith coding conditioning   Offset:       8  SegLen+2:     8\n"},
      {0xDC, "MarkerFFDC  Define Number of Lines             Offset:       8  SegLen+2:     8\n"},
      {0xDF, "MarkerFFDF  Expand Reference Component(s)      Offset:       8  SegLen+2:     8\n"},
      {0xF0, "MarkerFFF0  Reserved for JPEG extensions       Offset:       8  SegLen+2:     8\n"},
      {0xF7, "MarkerFFF7  Reserved for JPEG extensions       Offset:       8  SegLen+2:     8\n"},
      {0xFD, "MarkerFFFD  Reserved for JPEG extensions       Offset:       8  SegLen+2:     8\n"},
      {0x02, "MarkerFF02  Reserved                           Offset:       8  SegLen+2:     8\n"},
  };
  const std::string junk =
      "------------Junk Bytes (0x?\?)                  Offset:       6  Length:       2\n";
  for (const Case& c : cases) {
    const Bytes bytes = concat(
        {open_image(), {0x41, 0x41}, segment(c.code, {0xFF, 0xD9, 0xFF, 0xD9}), eoi()});
    ASSERT_EQ(bytes.size(), 18u);
    const std::string open = image_opens(1, 18) + kSoiAt0;
    const std::string close = eoi_line(16) + image_closes(1, 18) + end_of_file(18);
    EXPECT_EQ(list(bytes, {"-b"}).out, open + junk + close) << c.line;
    EXPECT_EQ(list(bytes, {"-a", "-b"}).out, open + junk + c.line + close) << c.line;
    EXPECT_EQ(list(bytes, {"-B", "-A"}).out, open + junk + c.line + close) << c.line;

    // Full output: the blank line after it, and nothing decoded.
    const std::string full = list(bytes, {"-a"}).out;
    EXPECT_NE(full.find(junk + c.line + "\n" + "  Compressed Image Data - ENDS"), std::string::npos)
        << c.line << full;
  }
}

// In the entropy-coded data of a scan: a DNL segment's line has no blank
// line after it, the fill run before it is printed first, and stuffed
// zeros, restarts and TEM still need -r (or are never listed).
TEST(AllMarkers, DefineNumberOfLinesAfterAScan) {
  // 12: FF 00, data; 15: FF FF then DNL at 17 (length 4, Y = 16);
  // 23: data, RST0 at 24, TEM at 26; 28: FF FF FF then EOI at 31.
  const Bytes bytes = concat({open_scan(),
                              {0xFF, 0x00, 0x12, 0xFF, 0xFF},
                              segment(0xDC, {0x00, 0x10}),
                              {0x34},
                              marker(0xD0),
                              marker(0x01),
                              {0xFF, 0xFF, 0xFF},
                              eoi()});
  ASSERT_EQ(bytes.size(), 33u);
  const std::string head =
      open_scan_listed(33) +
      "------------Fill Bytes (0xFF)                  Offset:      15  Length:       2\n";
  const std::string dnl =
      "MarkerFFDC  Define Number of Lines             Offset:      17  SegLen+2:     6\n";
  const std::string restarts =
      "MarkerFFD0  Restart with modulo 8 count 0      Offset:      24  Length:     N/A\n"
      "MarkerFF01  for temp private use arith code    Offset:      26  Length:     N/A\n";
  const std::string tail =
      "------------Fill Bytes (0xFF)                  Offset:      28  Length:       3\n"
      "  Compressed Image Data - ENDS                 Length:      19\n"
      "\n"
      "MarkerFFD9  End of Image                       Offset:      31  Length:     N/A\n"
      "\n"
      "END------ IMAGE 1 JPEG MARKERS-----\n"
      "  ******* IMAGE 1 TABLES SUMMARY *******\n"
      "\n"
      "File: T.JPG\n"
      "Size: 33\n" +
      kRule79 + "\n" + end_of_file(33);
  EXPECT_EQ(list(bytes).out, head + tail);
  EXPECT_EQ(list(bytes, {"-a"}).out, head + dnl + tail);
  EXPECT_EQ(list(bytes, {"-a", "-r"}).out, head + dnl + restarts + tail);
}

// A frame header other than the baseline one is handled as the baseline
// one is: it ends the entropy-coded data, so with -a the bytes after it are
// junk again and the marker lines that follow get their blank line.
TEST(AllMarkers, FrameHeaderEndsEntropyCodedData) {
  // 12: FF 00; SOF2 at 14 (length 11); 27: two bytes, then RST0 at 29,
  // EOI at 31.
  const Bytes bytes =
      concat({open_scan(),
              {0xFF, 0x00},
              segment(0xC2, {8, 0x00, 0x10, 0x00, 0x10, 1, 1, 0x11, 0}),
              {0x41, 0x42},
              marker(0xD0),
              eoi()});
  ASSERT_EQ(bytes.size(), 33u);
  const std::string open =
      image_opens(1, 33) + kSoiAt0 +
      "MarkerFFDA  Start of Scan                      Offset:       2  SegLen+2:    10\n";
  const std::string close = eoi_line(31) + image_closes(1, 33) + end_of_file(33);
  const std::string rst =
      "MarkerFFD0  Restart with modulo 8 count 0      Offset:      29  Length:     N/A\n";
  const std::string junk =
      "------------Junk Bytes (0x?\?)                  Offset:      27  Length:       2\n";
  EXPECT_EQ(list(bytes, {"-b", "-r"}).out, open + rst + close);
  EXPECT_EQ(list(bytes, {"-b", "-r", "-a"}).out,
            open + "MarkerFFC2  SOF Huff  - Progressive DCT        Offset:      14  SegLen+2:    13\n" +
                junk + rst + close);

  // Full output: without -a the restart line stands in entropy-coded data
  // (no blank line after it); with -a the frame block comes first and the
  // restart line has its blank line.
  const std::string ends = "  Compressed Image Data - ENDS                 Length:      19\n";
  const std::string without = list(bytes, {"-r"}).out;
  EXPECT_NE(without.find("Offset:      12\n" + rst + ends), std::string::npos) << without;
  const std::string with = list(bytes, {"-r", "-a"}).out;
  EXPECT_NE(with.find("  Compressed Image Data - BEGINS               Offset:      12\n"
                      "MarkerFFC2  SOF Huff  - Progressive DCT        Offset:      14  SegLen+2:    13\n"
                      "\n"
                      "                 FRAME HEADER DATA\n"
                      "  WORD  SOF2     Marker                                      = FFC2\n"),
            std::string::npos)
      << with;
  EXPECT_NE(with.find("  BYTE  Tq1      Component 1 Quantization Table Selector     = 0\n"
                      "\n" +
                      junk + rst + "\n" + ends),
            std::string::npos)
      << with;
}

}  // namespace
