// Where images begin and end: the image-start test on its own, and the
// banners of whole listings around it.
#include "scanner/image_bounds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Puts the bytes in a temporary file and asks validate_image_start about one offset, with the
// options, state, image and run records left at their defaults. The answer therefore depends on
// the file's bytes and the offset alone. The offset need not fall on a marker: one row of the
// table points into the middle of a pair.
bool passes(const Bytes& bytes, std::uint64_t offset) {
  // Declared before input so that it is destroyed after it: the directory outlives the File opened
  // inside it.
  const test::TempDir dir;
  platform::File input = platform::File::open_read(dir.write("t.bin", bytes));
  const core::RunOptions options;
  const core::InputInfo info;
  core::ScanWindow window;  // empty: every byte comes from the file
  core::ScanState state;
  core::ImageRecord image;
  core::RunState run;
  const core::HandlerContext ctx{input, options, info, window, state, image, run};
  return scanner::validate_image_start(ctx, offset);
}

// A start needs the pair 0xFF 0xD8 and then two known markers. The first is read at offset + 2. If
// it carries no length, the second is read at offset + 4; otherwise at offset + 4 + the length
// field, because that field counts its own two bytes but not the marker's.
TEST(ValidateImageStart, TwoKnownMarkersAfterThePair) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::uint64_t offset;
    bool pass;
  };
  // The field is 130 payload bytes + 2, so from offset 0 the second marker is looked for at 4 +
  // 132 = 136. The low byte, 0x84, has its top bit set, so reading it as a signed value would give
  // the wrong place.
  const Bytes two_quant_tables = segment(0xDB, repeat(0x01, 130));  // length field 132
  const Bytes app0 = segment(0xE0, repeat(0x00, 14));               // length field 16
  // Known means present in the marker table, not plausible after an SOI: 0xFF00 and 0xFFFF count,
  // and neither has a length to jump over. A miss on either code is enough to fail. In the row
  // whose first segment runs to the end, length 16 puts the second code at 20 in a file of 6
  // bytes; it reads as 0x0000, which is not in the table.
  const Case cases[] = {
      {"DQT of length 132 then DHT", concat({soi(), two_quant_tables, marker(0xC4), {0x00, 0x13}}),
       0, true},
      {"segment length points at no marker",
       concat({soi(), segment(0xDB, repeat(0x00, 65)), {0x41, 0x41, 0x00, 0x00}}), 0, false},
      // With APP0 at offset o the codes at o + 2 and o + 20 are read.
      {"APP0 then DQT, at offset 5", concat({repeat(0x00, 5), soi(), app0, marker(0xDB)}), 5, true},
      {"APP0 then junk, at offset 5", concat({repeat(0x00, 5), soi(), app0, {0x12, 0x34}}), 5,
       false},
      {"second SOI right after", concat({soi(), soi(), eoi()}), 0, true},
      {"stuffed zeros", concat({soi(), marker(0x00), marker(0x00)}), 0, true},
      {"fill code then EOI", concat({soi(), marker(0xFF), eoi()}), 0, true},
      {"unknown code", concat({soi(), marker(0x47), eoi()}), 0, false},
      {"zero bytes", concat({soi(), repeat(0x00, 8)}), 0, false},
      {"not an SOI pair", concat({eoi(), marker(0xD0), marker(0xD0)}), 0, false},
      {"offset one off", concat({soi(), marker(0xD0), marker(0xD0)}), 1, false},
      // Bytes past the end of the file read as 0.
      {"SOI as the last bytes", concat({{0x00}, soi()}), 1, false},
      {"first segment runs to the end", concat({soi(), {0xFF, 0xE0, 0x00, 0x10}}), 0, false},
      // The second marker's length field is read but not needed.
      {"second marker cut short", concat({soi(), marker(0xD0), marker(0xC4)}), 0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(passes(c.bytes, c.offset), c.pass) << c.what;
}

// A start that passes the test while an image is open begins the next image at once. The first
// image gets no closing lines, yet it keeps its number, so the new one is image 2.
TEST(ImageBounds, SecondStartAbandonsTheOpenImage) {
  const Bytes bytes = concat({open_image(), {0x41}, open_image(), eoi()});
  // The junk byte at 6 must be listed before the second banner, while image 1 is still the open
  // one. The second SOI is at 7 and the EOI at 7 + 6 = 13. The restart markers in both openings
  // are absent because -r is not given.
  const std::string expected =
      image_opens(1, 15) +
      "MarkerFFD8  Start of Image                     Offset:       0  Length:     N/A\n"
      "------------Junk Bytes (0x?\?)                  Offset:       6  Length:       1\n" +
      image_opens(2, 15) +
      "MarkerFFD8  Start of Image                     Offset:       7  Length:     N/A\n"
      "MarkerFFD9  End of Image                       Offset:      13  Length:     N/A\n" +
      image_closes(2, 15) + "------------End of File                        Offset:      15\n";
  EXPECT_EQ(list(bytes, {"-b"}).out, expected);
}

TEST(ImageBounds, FailedStartInsideAnImageIsJunk) {
  // Outside entropy-coded data the pair and what follows are junk.
  const Bytes plain = concat({open_image(), {0xFF, 0xD8, 0x41, 0x41}, eoi()});
  // The pair at 6 fails because the code at 8 is 0x4141. Its two bytes join the two after them in
  // a single junk run of 4, up to the EOI at 10.
  EXPECT_EQ(
      list(plain, {"-b"}).out,
      image_opens(1, 12) +
          "MarkerFFD8  Start of Image                     Offset:       0  Length:     N/A\n"
          "------------Junk Bytes (0x?\?)                  Offset:       6  Length:       4\n"
          "MarkerFFD9  End of Image                       Offset:      10  Length:     N/A\n" +
          image_closes(1, 12) + "------------End of File                        Offset:      12\n");

  // Inside it the pair is junk that is never listed; the fill byte is.
  const Bytes entropy =
      concat({open_scan(), {0xFF, 0x00, 0xFF, 0xD8, 0x00, 0x00, 0x41, 0xFF}, eoi()});
  // The pair at 14 fails on the code 0x0000 at 16. The 0xFF at 19 is fill because the EOI's own
  // 0xFF follows it at 20, and the stuffed pair at 12 gets no line.
  EXPECT_EQ(
      list(entropy, {"-b"}).out,
      image_opens(1, 22) +
          "MarkerFFD8  Start of Image                     Offset:       0  Length:     N/A\n"
          "MarkerFFDA  Start of Scan                      Offset:       2  SegLen+2:    10\n"
          "------------Fill Bytes (0xFF)                  Offset:      19  Length:       1\n"
          "MarkerFFD9  End of Image                       Offset:      20  Length:     N/A\n" +
          image_closes(1, 22) + "------------End of File                        Offset:      22\n");
}

// Without an EOI, the end of the file still brings out the pending junk run, but no closing lines
// for the image.
TEST(ImageBounds, ImageOpenAtTheEndOfTheFileIsNeverClosed) {
  const Bytes bytes = concat({open_image(), {0x41}});
  EXPECT_EQ(list(bytes, {"-b"}).out,
            image_opens(1, 7) +
                "MarkerFFD8  Start of Image                     Offset:       0  Length:     N/A\n"
                "------------Junk Bytes (0x?\?)                  Offset:       6  Length:       1\n"
                "------------End of File                        Offset:       7\n");
}

TEST(ImageBounds, TwoImagesBackToBackBrief) {
  const Bytes image = concat({open_image(), eoi()});
  // Each copy is 8 bytes, so the second SOI is at 8, right after the first EOI, with no junk
  // between them. The banners of both images take the size of the whole file, 16.
  const Bytes bytes = concat({image, image});
  const std::string expected =
      image_opens(1, 16) +
      "MarkerFFD8  Start of Image                     Offset:       0  Length:     N/A\n"
      "MarkerFFD9  End of Image                       Offset:       6  Length:     N/A\n" +
      image_closes(1, 16) + image_opens(2, 16) +
      "MarkerFFD8  Start of Image                     Offset:       8  Length:     N/A\n"
      "MarkerFFD9  End of Image                       Offset:      14  Length:     N/A\n" +
      image_closes(2, 16) + "------------End of File                        Offset:      16\n";
  EXPECT_EQ(list(bytes, {"-b"}).out, expected);
}

// Full output of two images: the first has a scan header, so its ENDS line
// measures its compressed data; the second has none, and its cleared
// record gives 0 rather than a length from the first image's scan.
TEST(ImageBounds, TwoImagesFullWithAndWithoutScan) {
  const Bytes bytes = concat({open_scan(), {0xFF, 0x00}, eoi(), open_image(), eoi()});
  // The scan data starts at 12 and the first EOI is at 14, hence a length of 2. If the start at 12
  // were carried over to image 2, its EOI at 22 would give 10 instead of 0.
  const std::string expected =
      open_scan_listed(24) +
      "  Compressed Image Data - ENDS                 Length:       2\n"
      "\n"
      "MarkerFFD9  End of Image                       Offset:      14  Length:     N/A\n"
      "\n"
      "END------ IMAGE 1 JPEG MARKERS-----\n"
      "  ******* IMAGE 1 TABLES SUMMARY *******\n"
      "\n"
      "File: T.JPG\n"
      "Size: 24\n" +
      kRule79 + "\n" + kRule79 + "\n" +
      "File: T.JPG\n"
      "Size: 24\n"
      "BEGIN---- IMAGE 2 JPEG MARKERS-----\n"
      "\n"
      "MarkerFFD8  Start of Image                     Offset:      16  Length:     N/A\n"
      "\n"
      "  Compressed Image Data - ENDS                 Length:       0\n"
      "\n"
      "MarkerFFD9  End of Image                       Offset:      22  Length:     N/A\n"
      "\n"
      "END------ IMAGE 2 JPEG MARKERS-----\n"
      "  ******* IMAGE 2 TABLES SUMMARY *******\n"
      "\n"
      "File: T.JPG\n"
      "Size: 24\n" +
      kRule79 + "\n" + "------------End of File                        Offset:      24\n";
  // Run without -b, which would leave out the ENDS lines this test is about.
  const test::RunResult r = list(bytes);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected);
}

}  // namespace
