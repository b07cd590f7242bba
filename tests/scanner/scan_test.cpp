// The scanner's byte accounting and window, checked on whole listings.
// Expected text is written out from the listing formats; "T.JPG" is the
// name every fixture is listed under.
#include "scanner/scan.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "support/spine_fixtures.h"
#include "support/test_support.h"

namespace {

using test::Bytes;
using test::image_closes;
using test::image_opens;
using test::list;
using test::open_image;
using test::open_scan;
using test::open_scan_listed;
using test::concat;
using test::eoi;
using test::kRule79;
using test::marker;
using test::repeat;
using test::segment;
using test::soi;

const char kSoiAt0[] =
    "MarkerFFD8  Start of Image                     Offset:       0  Length:     N/A\n";
const char kSosAt2[] =
    "MarkerFFDA  Start of Scan                      Offset:       2  SegLen+2:    10\n";

TEST(ScanOutsideImages, EverythingIsJunk) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* expected;
  };
  const Case cases[] = {
      {"empty", {}, "------------End of File                        Offset:       0\n"},
      {"no 0xFF", repeat(0x41, 100),
       "------------Junk Bytes (0x?\?)                  Offset:       0  Length:     100\n"
       "------------End of File                        Offset:     100\n"},
      {"only an EOI pair", eoi(),
       "------------Junk Bytes (0x?\?)                  Offset:       0  Length:       2\n"
       "------------End of File                        Offset:       2\n"},
      {"a lone 0xFF",
       {0xFF},
       "------------Junk Bytes (0x?\?)                  Offset:       0  Length:       1\n"
       "------------End of File                        Offset:       1\n"},
      {"a final 0xFF",
       {0x41, 0xFF},
       "------------Junk Bytes (0x?\?)                  Offset:       0  Length:       2\n"
       "------------End of File                        Offset:       2\n"},
      {"SOI in the last two bytes",
       {0x41, 0xFF, 0xD8},
       "------------Junk Bytes (0x?\?)                  Offset:       0  Length:       3\n"
       "------------End of File                        Offset:       3\n"},
      {"SOI before no marker",
       {0xFF, 0xD8, 0x41, 0x41},
       "------------Junk Bytes (0x?\?)                  Offset:       0  Length:       4\n"
       "------------End of File                        Offset:       4\n"},
  };
  for (const Case& c : cases) {
    const test::RunResult r = list(c.bytes);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, c.expected) << c.what;
    EXPECT_TRUE(r.err.empty()) << c.what;
  }
}

TEST(ScanOutsideImages, JunkBeforeAndAfterAnImage) {
  const Bytes bytes = concat({repeat(0x00, 3), open_image(), eoi(), {0x41, 0x41}, eoi()});
  const std::string expected =
      "------------Junk Bytes (0x?\?)                  Offset:       0  Length:       3\n" +
      image_opens(1, 15) +
      "MarkerFFD8  Start of Image                     Offset:       3  Length:     N/A\n"
      "MarkerFFD9  End of Image                       Offset:       9  Length:     N/A\n" +
      image_closes(1, 15) +
      "------------Junk Bytes (0x?\?)                  Offset:      11  Length:       4\n"
      "------------End of File                        Offset:      15\n";
  EXPECT_EQ(list(bytes, {"-b"}).out, expected);
}

TEST(ScanInImage, FillPairsBeforeAMarkerAreJunkOutsideEntropyData) {
  // 0xFF 0xFF 0xFF 0xC4 at offset 6: two junk bytes, then the DHT at 8.
  const Bytes dht = segment(0xC4, concat({{0x00, 0x01}, repeat(0x00, 15), {0x00}}));
  const Bytes bytes = concat({open_image(), {0xFF, 0xFF}, dht, eoi()});
  const std::string expected =
      image_opens(1, 32) + kSoiAt0 +
      "------------Junk Bytes (0x?\?)                  Offset:       6  Length:       2\n"
      "MarkerFFC4  Define Huffman Table(s)            Offset:       8  SegLen+2:    22\n"
      "MarkerFFD9  End of Image                       Offset:      30  Length:     N/A\n" +
      image_closes(1, 32) + "------------End of File                        Offset:      32\n";
  EXPECT_EQ(list(bytes, {"-b"}).out, expected);
}

TEST(ScanInImage, MarkersWithoutHandlerPrintOnlyThePendingJunk) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::string lines;  // between the SOI and the EOI
    std::size_t eoi_offset;
  };
  const Case cases[] = {
      // A code not in the marker table has no length: scanning goes on
      // right after it, where an EOI stands.
      {"unknown FF47", concat({open_image(), {0x41, 0x41}, marker(0x47), eoi()}),
       "------------Junk Bytes (0x?\?)                  Offset:       6  Length:       2\n", 10},
      // A progressive frame is jumped over: the EOI pairs inside it are not
      // seen, and the junk before and after it is listed.
      {"progressive frame",
       concat({open_image(), {0x41, 0x41}, segment(0xC2, {0xFF, 0xD9, 0xFF, 0xD9}), {0x41}, eoi()}),
       "------------Junk Bytes (0x?\?)                  Offset:       6  Length:       2\n"
       "------------Junk Bytes (0x?\?)                  Offset:      16  Length:       1\n",
       17},
      // Length 0: the cursor lands on the length field itself.
      {"length 0", concat({soi(), marker(0xD0), {0xFF, 0xC2, 0x00, 0x00}, eoi()}),
       "------------Junk Bytes (0x?\?)                  Offset:       6  Length:       2\n", 8},
      // Length 1: on its second byte.
      {"length 1", concat({soi(), marker(0xD0), {0xFF, 0xC2, 0x00, 0x01}, eoi()}),
       "------------Junk Bytes (0x?\?)                  Offset:       7  Length:       1\n", 8},
      {"length 2", concat({soi(), marker(0xD0), {0xFF, 0xC2, 0x00, 0x02}, eoi()}), "", 8},
  };
  for (const Case& c : cases) {
    const std::size_t size = c.bytes.size();
    char eoi_line[100];
    std::snprintf(eoi_line, sizeof eoi_line,
                  "MarkerFFD9  End of Image                       Offset: %7zu  Length:     N/A\n",
                  c.eoi_offset);
    char closing[100];
    std::snprintf(closing, sizeof closing,
                  "------------End of File                        Offset: %7zu\n", size);
    const std::string expected =
        image_opens(1, size) + kSoiAt0 + c.lines + eoi_line + image_closes(1, size) + closing;
    EXPECT_EQ(list(c.bytes, {"-b"}).out, expected) << c.what;
  }
}

TEST(ScanInImage, LengthFieldCutOffByTheEndOfTheFile) {
  struct Case {
    const char* what;
    Bytes tail;  // from offset 4
    const char* lines;
  };
  const Case cases[] = {
      // The missing length reads as 0: nothing more to examine.
      {"no length byte",
       {0xFF, 0xC2},
       "------------End of File                        Offset:       6\n"},
      // 0x00 then nothing: length 0, so the 0x00 is examined as junk.
      {"first byte 0x00",
       {0xFF, 0xC2, 0x00},
       "------------Junk Bytes (0x?\?)                  Offset:       6  Length:       1\n"
       "------------End of File                        Offset:       7\n"},
      // 0x01 then nothing: length 256 runs past the end.
      {"first byte 0x01",
       {0xFF, 0xC2, 0x01},
       "------------End of File                        Offset:       7\n"},
      // A listed marker shows the length it took; its interval reads as 0.
      {"restart interval, no length",
       {0xFF, 0xDD},
       "MarkerFFDD  Define Restart Interval = 0        Offset:       4  Length:     N/A\n"
       "------------End of File                        Offset:       6\n"},
      {"restart interval, one byte",
       {0xFF, 0xDD, 0x01},
       "MarkerFFDD  Define Restart Interval = 0        Offset:       4  SegLen+2:   258\n"
       "------------End of File                        Offset:       7\n"},
  };
  for (const Case& c : cases) {
    const Bytes bytes = concat({soi(), marker(0xD0), c.tail});
    const test::RunResult r = list(bytes, {"-b"});
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, image_opens(1, bytes.size()) + kSoiAt0 + c.lines) << c.what;
  }
}

TEST(ScanInImage, FinalFFOutsideEntropyDataIsJunk) {
  const Bytes bytes = concat({open_image(), {0x41, 0xFF}});
  EXPECT_EQ(list(bytes, {"-b"}).out,
            image_opens(1, 8) + kSoiAt0 +
                "------------Junk Bytes (0x?\?)                  Offset:       6  Length:       2\n"
                "------------End of File                        Offset:       8\n");
}

TEST(ScanEntropyData, FillBytesStuffedZerosAndData) {
  // 12: FF 00, 14: data, 16: FF 00, 18: FF FF then the EOI at 20.
  const Bytes bytes =
      concat({open_scan(), {0xFF, 0x00, 0x41, 0x42, 0xFF, 0x00, 0xFF, 0xFF}, eoi()});
  const std::string expected =
      image_opens(1, 22) + kSoiAt0 + kSosAt2 +
      "------------Fill Bytes (0xFF)                  Offset:      18  Length:       2\n"
      "MarkerFFD9  End of Image                       Offset:      20  Length:     N/A\n" +
      image_closes(1, 22) + "------------End of File                        Offset:      22\n";
  EXPECT_EQ(list(bytes, {"-b"}).out, expected);
}

TEST(ScanEntropyData, StuffedZerosAndDataAloneGiveNoLine) {
  Bytes data;
  for (int i = 0; i < 50; ++i) data = concat({data, {0xFF, 0x00, 0x12, 0x00, 0xFE}});
  const Bytes bytes = concat({open_scan(), data, eoi()});
  const std::size_t size = bytes.size();  // 264; the EOI at 262
  const std::string expected =
      image_opens(1, size) + kSoiAt0 + kSosAt2 +
      "MarkerFFD9  End of Image                       Offset:     262  Length:     N/A\n" +
      image_closes(1, size) + "------------End of File                        Offset:     264\n";
  EXPECT_EQ(list(bytes, {"-b"}).out, expected);
}

TEST(ScanEntropyData, RestartMarkersOnlyWithTheOption) {
  // 12: FF FF FF D0 (fill, RST0 at 14), 16: data, 17: RST1, 19: FF 01,
  // 21: FF FF FF FF D7 (fill 3, RST7 at 24), 26: EOI.
  const Bytes bytes = concat({open_scan(),
                              {0xFF, 0xFF, 0xFF, 0xD0, 0x41, 0xFF, 0xD1, 0xFF, 0x01},
                              {0xFF, 0xFF, 0xFF, 0xFF, 0xD7},
                              eoi()});
  const std::string without =
      image_opens(1, 28) + kSoiAt0 + kSosAt2 +
      "------------Fill Bytes (0xFF)                  Offset:      12  Length:       2\n"
      "------------Fill Bytes (0xFF)                  Offset:      21  Length:       3\n"
      "MarkerFFD9  End of Image                       Offset:      26  Length:     N/A\n" +
      image_closes(1, 28) + "------------End of File                        Offset:      28\n";
  const std::string with =
      image_opens(1, 28) + kSoiAt0 + kSosAt2 +
      "------------Fill Bytes (0xFF)                  Offset:      12  Length:       2\n"
      "MarkerFFD0  Restart with modulo 8 count 0      Offset:      14  Length:     N/A\n"
      "MarkerFFD1  Restart with modulo 8 count 1      Offset:      17  Length:     N/A\n"
      "MarkerFF01  for temp private use arith code    Offset:      19  Length:     N/A\n"
      "------------Fill Bytes (0xFF)                  Offset:      21  Length:       3\n"
      "MarkerFFD7  Restart with modulo 8 count 7      Offset:      24  Length:     N/A\n"
      "MarkerFFD9  End of Image                       Offset:      26  Length:     N/A\n" +
      image_closes(1, 28) + "------------End of File                        Offset:      28\n";
  EXPECT_EQ(list(bytes, {"-b"}).out, without);
  EXPECT_EQ(list(bytes, {"-b", "-r"}).out, with);
  EXPECT_EQ(list(bytes, {"-R", "-B"}).out, with);
}

// Full output: the scan header's block, no blank line after a restart
// marker inside entropy-coded data, and the blank line back after the EOI.
TEST(ScanEntropyData, FullListingWithARestart) {
  // 12: FF 00, 14: data, 16: FF FF FF D0 (fill 2, RST0 at 18), 20: data,
  // 21: EOI.
  const Bytes bytes =
      concat({open_scan(), {0xFF, 0x00, 0x41, 0x42, 0xFF, 0xFF, 0xFF, 0xD0, 0x43}, eoi()});
  const std::string expected =
      open_scan_listed(23) +
      "------------Fill Bytes (0xFF)                  Offset:      16  Length:       2\n"
      "MarkerFFD0  Restart with modulo 8 count 0      Offset:      18  Length:     N/A\n"
      "  Compressed Image Data - ENDS                 Length:       9\n"
      "\n"
      "MarkerFFD9  End of Image                       Offset:      21  Length:     N/A\n"
      "\n"
      "END------ IMAGE 1 JPEG MARKERS-----\n"
      "  ******* IMAGE 1 TABLES SUMMARY *******\n"
      "\n"
      "File: T.JPG\n"
      "Size: 23\n" +
      kRule79 + "\n" + "------------End of File                        Offset:      23\n";
  const test::RunResult r = list(bytes, {"-r"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected);
}

TEST(ScanEntropyData, FinalFFIsAFillByteWhateverTheWindowHeldPastIt) {
  // 8000 bytes: the last window holds file offsets 5001 to 7999, and the
  // buffer byte just past them still holds offset 2999 from the first
  // read. That byte is 0xD9, so a final 0xFF paired with it would close
  // the image.
  Bytes bytes = concat({open_scan(), {0xFF, 0x00}, repeat(0x00, 8000 - 14)});
  bytes[2999] = 0xD9;
  bytes[7999] = 0xFF;
  const test::ScanOutput r = test::scan_bytes(bytes, {.brief = true});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            image_opens(1, 8000) + kSoiAt0 + kSosAt2 +
                "------------Fill Bytes (0xFF)                  Offset:    7999  Length:       1\n"
                "------------End of File                        Offset:    8000\n");
}

// Runs of 0xFF of many lengths, before a marker and at the end of the
// file: every 0xFF of the run is counted, the marker's own 0xFF is not.
TEST(ScanFillRuns, RunsOfEveryLength) {
  auto run_line = [](const char* label, std::size_t offset, std::size_t count) {
    char line[100];
    std::snprintf(line, sizeof line, "------------%-34s Offset: %7zu  Length:   %5zu\n", label,
                  offset, count);
    return std::string(line);
  };
  auto marker_line = [](const char* code_and_name, std::size_t offset) {
    char line[100];
    std::snprintf(line, sizeof line, "MarkerFF%-38s Offset: %7zu  Length:     N/A\n", code_and_name,
                  offset);
    return std::string(line);
  };
  auto closing = [](std::size_t size) {
    char line[100];
    std::snprintf(line, sizeof line,
                  "------------End of File                        Offset: %7zu\n", size);
    return std::string(line);
  };
  const char* junk = "Junk Bytes (0x?\?)";
  const char* fill = "Fill Bytes (0xFF)";
  const char* soi_name = "D8  Start of Image";
  const char* eoi_name = "D9  End of Image";

  for (const std::size_t n :
       {1u, 2u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 40u, 64u, 65u, 100u, 999u}) {
    const Bytes run = repeat(0xFF, n);
    {  // In entropy-coded data, from offset 14.
      const Bytes closed = concat({open_scan(), {0xFF, 0x00}, run, eoi()});
      EXPECT_EQ(test::scan_bytes(closed, {.brief = true}).out,
                image_opens(1, closed.size()) + kSoiAt0 + kSosAt2 + run_line(fill, 14, n) +
                    marker_line(eoi_name, 14 + n) + image_closes(1, closed.size()) +
                    closing(closed.size()))
          << "entropy, " << n;
      const Bytes open = concat({open_scan(), {0xFF, 0x00}, run});
      EXPECT_EQ(test::scan_bytes(open, {.brief = true}).out, image_opens(1, open.size()) + kSoiAt0 +
                                                                 kSosAt2 + run_line(fill, 14, n) +
                                                                 closing(open.size()))
          << "entropy at the end, " << n;
    }
    {  // In an image, outside entropy-coded data, from offset 6.
      const Bytes closed = concat({open_image(), run, eoi()});
      EXPECT_EQ(test::scan_bytes(closed, {.brief = true}).out,
                image_opens(1, closed.size()) + kSoiAt0 + run_line(junk, 6, n) +
                    marker_line(eoi_name, 6 + n) + image_closes(1, closed.size()) +
                    closing(closed.size()))
          << "image, " << n;
      const Bytes open = concat({open_image(), run});
      EXPECT_EQ(test::scan_bytes(open, {.brief = true}).out,
                image_opens(1, open.size()) + kSoiAt0 + run_line(junk, 6, n) + closing(open.size()))
          << "image at the end, " << n;
    }
    {  // Outside images, before an image.
      const Bytes bytes = concat({run, open_image(), eoi()});
      EXPECT_EQ(test::scan_bytes(bytes, {.brief = true}).out,
                run_line(junk, 0, n) + image_opens(1, bytes.size()) + marker_line(soi_name, n) +
                    marker_line(eoi_name, n + 6) + image_closes(1, bytes.size()) +
                    closing(bytes.size()))
          << "outside, " << n;
    }
  }
}

// A segment is jumped over whatever its length, by refills that drop whole
// windows; the marker after it is listed at its true offset. The segment
// is full of EOI pairs that must not be seen.
TEST(ScanWindow, LongSegmentsAreJumpedToTheirTrueEnd) {
  struct Case {
    std::size_t pad;     // junk before the SOI
    std::size_t length;  // the length field of the frame segment
  };
  // With no pad the jump from the length field at 4 lands on window index
  // 4 + length: 5000 needs no refill, 5001 keeps 999 bytes, 5999 keeps 1,
  // 6000 keeps none, and longer ones drop whole windows.
  const Case cases[] = {{0, 4996},    {0, 4997},    {0, 5995},    {0, 5996},
                        {0, 5997},    {0, 11996},   {0, 30000},   {0, 65535},
                        {123, 30000}, {4990, 6000}, {5001, 65535}};
  for (const Case& c : cases) {
    Bytes payload;
    while (payload.size() < c.length - 2) payload.insert(payload.end(), {0xFF, 0xD9});
    payload.resize(c.length - 2);
    const Bytes bytes = concat({repeat(0x00, c.pad), soi(), segment(0xC2, payload), eoi()});
    const std::size_t size = bytes.size();
    const std::size_t eoi_at = c.pad + c.length + 4;
    ASSERT_EQ(size, eoi_at + 2);
    char lines[400];
    std::snprintf(lines, sizeof lines,
                  "MarkerFFD8  Start of Image                     Offset: %7zu  Length:     N/A\n"
                  "MarkerFFD9  End of Image                       Offset: %7zu  Length:     N/A\n",
                  c.pad, eoi_at);
    char junk[100];
    std::snprintf(
        junk, sizeof junk,
        "------------Junk Bytes (0x?\?)                  Offset:       0  Length:   %5zu\n", c.pad);
    char closing[100];
    std::snprintf(closing, sizeof closing,
                  "------------End of File                        Offset: %7zu\n", size);
    const std::string expected = (c.pad != 0 ? std::string(junk) : "") + image_opens(1, size) +
                                 lines + image_closes(1, size) + closing;
    const test::ScanOutput r = test::scan_bytes(bytes, {.brief = true});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected) << "pad " << c.pad << " length " << c.length;
  }
}

TEST(ScanWindow, ThirtyThousandByteSegmentThroughTheBinary) {
  Bytes payload;
  while (payload.size() < 29998) payload = concat({payload, {0xFF, 0xD9}});
  const Bytes bytes = concat({soi(), segment(0xC2, payload), eoi()});
  const std::string expected =
      image_opens(1, 30006) + kSoiAt0 +
      "MarkerFFD9  End of Image                       Offset:   30004  Length:     N/A\n" +
      image_closes(1, 30006) + "------------End of File                        Offset:   30006\n";
  EXPECT_EQ(list(bytes, {"-b"}).out, expected);
}

// Byte by byte the window is refilled before the bytes at offsets 5001,
// 10002, ... are examined, keeping 999 bytes; the first two reads end at
// offsets 6000 and 11001. A fill byte and a restart marker (0xFF 0xFF
// 0xD0), and a longer run, are placed across each of those points in turn.
TEST(ScanWindow, PairsAcrossRefillsAndReadEnds) {
  std::vector<std::size_t> offsets;
  for (std::size_t p = 4996; p <= 5004; ++p) offsets.push_back(p);
  for (std::size_t p = 5996; p <= 6002; ++p) offsets.push_back(p);
  for (std::size_t p = 9998; p <= 10004; ++p) offsets.push_back(p);
  for (std::size_t p = 10997; p <= 11003; ++p) offsets.push_back(p);
  // A run of `k` 0xFF from p on, then the code byte: k - 1 fill bytes.
  for (const std::size_t k : {2u, 20u}) {
    for (const std::size_t q : offsets) {
      const std::size_t p = k == 2 ? q : q - 10;
      Bytes bytes = concat({open_scan(), {0xFF, 0x00}, repeat(0x00, 12000 - 16), eoi()});
      for (std::size_t i = 0; i < k; ++i) bytes[p + i] = 0xFF;
      bytes[p + k] = 0xD0;
      char lines[400];
      std::snprintf(
          lines, sizeof lines,
          "------------Fill Bytes (0xFF)                  Offset: %7zu  Length:   %5zu\n"
          "MarkerFFD0  Restart with modulo 8 count 0      Offset: %7zu  Length:     N/A\n"
          "MarkerFFD9  End of Image                       Offset:   11998  Length:     N/A\n",
          p, k - 1, p + k - 1);
      const std::string expected =
          image_opens(1, 12000) + kSoiAt0 + kSosAt2 + lines + image_closes(1, 12000) +
          "------------End of File                        Offset:   12000\n";
      const test::ScanOutput r = test::scan_bytes(bytes, {.brief = true, .restarts = true});
      EXPECT_EQ(r.out, expected) << "run of " << k << " at " << p;
    }
  }
}

// The file may end anywhere around the reads: the EOI as its last two
// bytes is still found, and the closing line gives the size.
TEST(ScanWindow, EndOfFileAroundReadBoundaries) {
  for (const std::size_t size :
       {16u, 1000u, 5001u, 5002u, 5999u, 6000u, 6001u, 6002u, 11000u, 11001u, 11002u, 11003u}) {
    const Bytes bytes = concat({open_scan(), {0xFF, 0x00}, repeat(0x00, size - 16), eoi()});
    char lines[300];
    std::snprintf(lines, sizeof lines,
                  "MarkerFFD9  End of Image                       Offset: %7zu  Length:     N/A\n",
                  size - 2);
    char closing[100];
    std::snprintf(closing, sizeof closing,
                  "------------End of File                        Offset: %7zu\n", size);
    const test::ScanOutput r = test::scan_bytes(bytes, {.brief = true});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              image_opens(1, size) + kSoiAt0 + kSosAt2 + lines + image_closes(1, size) + closing)
        << "size " << size;
  }
}

// Reads of 6000 bytes, the next one when fewer than 1000 bytes remain
// ahead, keeping those; a long jump drops whole windows, one read each.
TEST(ScanWindow, ReadPattern) {
  struct Read {
    std::uint64_t offset;
    std::size_t size;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<Read> reads;
  };
  const Case cases[] = {
      {"byte by byte",
       repeat(0x00, 20000),
       {{0, 6000}, {6000, 5001}, {11001, 5001}, {16002, 5001}}},
      {"exactly one window", repeat(0x00, 6000), {{0, 6000}, {6000, 5001}}},
      {"jump past a segment of length 30000",
       concat({soi(), segment(0xC2, Bytes(29998, 0x00)), eoi()}),
       {{0, 6000}, {6000, 6000}, {12000, 6000}, {18000, 6000}, {24000, 6000}, {30000, 6000}}},
  };
  for (const Case& c : cases) {
    std::vector<Read> reads;
    test::ScanOutput r;
    {
      // The image-start test reads 2 or 4 bytes; only window reads count.
      const test::ReadFault record(
          [&](std::uint64_t offset, std::size_t size) -> std::optional<platform::ReadResult> {
            if (size > 4) reads.push_back({offset, size});
            return std::nullopt;
          });
      r = test::scan_bytes(c.bytes, {.brief = true});
    }
    EXPECT_EQ(r.status, 0) << c.what;
    ASSERT_EQ(reads.size(), c.reads.size()) << c.what;
    for (std::size_t i = 0; i < reads.size(); ++i) {
      EXPECT_EQ(reads[i].offset, c.reads[i].offset) << c.what << " read " << i;
      EXPECT_EQ(reads[i].size, c.reads[i].size) << c.what << " read " << i;
    }
  }
}

// A failed read ends the scan at once: what was listed stays, then the
// message, and nothing after it.
TEST(ScanReadFailure, MessageAndMinusOne) {
  const test::TempDir dir;
  const std::string path = dir.file("t.jpg");
  std::string name = path;  // the listing shows the name upper-cased
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string message =
      "  unable to read " + name + " (" + std::to_string(EIO) + ") - abort \n";
  auto opens = [&](std::size_t size) {
    return kRule79 + "\nFile: " + name + "\nSize: " + std::to_string(size) +
           "\nBEGIN---- IMAGE 1 JPEG MARKERS-----\n" + kSoiAt0;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    std::uint64_t failing_offset;
    std::string expected;
  };
  const Case cases[] = {
      {"first read", concat({open_image(), eoi()}), 0, message},
      // The image lies in the first window; the junk after it is still
      // pending when the second read fails.
      {"second read", concat({open_image(), eoi(), repeat(0x00, 7000 - 8)}), 6000,
       opens(7000) +
           "MarkerFFD9  End of Image                       Offset:       6  Length:     N/A\n"
           "END------ IMAGE 1 JPEG MARKERS-----\n"
           "File: " +
           name + "\nSize: 7000\n" + kRule79 + "\n" + message},
      // One of the reads that carry out the jump past a long segment.
      {"jump", concat({soi(), segment(0xC2, Bytes(29998, 0x00)), eoi()}), 18000,
       opens(30006) + message},
  };
  for (const Case& c : cases) {
    dir.write("t.jpg", c.bytes);
    // Only window reads fail: the image-start test reads 2 or 4 bytes.
    bool failed = false;
    int reads_after_failure = 0;
    test::RunResult r;
    {
      const test::ReadFault fault(
          [&](std::uint64_t offset, std::size_t size) -> std::optional<platform::ReadResult> {
            if (failed) ++reads_after_failure;
            if (failed || offset < c.failing_offset || size <= 4) return std::nullopt;
            failed = true;
            return platform::ReadResult{0, EIO};
          });
      r = test::run_in_process({"-b", path});
    }
    EXPECT_TRUE(failed) << c.what;
    EXPECT_EQ(r.status, core::kExitReadAbort) << c.what;
    EXPECT_EQ(r.out, c.expected) << c.what;
    EXPECT_EQ(reads_after_failure, 0) << c.what;
  }
  EXPECT_FALSE(platform::fault_hooks().read);
}

}  // namespace
