#include <gtest/gtest.h>

#include <string>

#include "decoders/decoders.h"
#include "support/segment_fixtures.h"
#include "support/test_support.h"

namespace {

using segfix::Bytes;

Bytes jfif_payload(std::uint8_t major, std::uint8_t minor, std::uint8_t units, std::uint16_t x,
                   std::uint16_t y, std::uint8_t x_thumb, std::uint8_t y_thumb) {
  const auto hi = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
  const auto lo = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
  // "JFIF\0", the version, units, densities and thumbnail size.
  return {0x4A, 0x46, 0x49, 0x46, 0x00, major, minor, units, hi(x), lo(x), hi(y), lo(y),
          x_thumb, y_thumb};
}

const std::string kUnknownFormat =
    "  *** Segment Format of Application Specific Data is UNKNOWN ***\n"
    "  *** Dumping any ASCII data located at beginning of segment ***\n";

TEST(App0, JfifHeaders) {
  struct Case {
    const char* what;
    Bytes segments;  // between SOI and EOI
    std::string listed;
  };
  const Case cases[] = {
      {"version 1.01, inches, 72 by 72", test::segment(0xE0, jfif_payload(1, 1, 1, 72, 72, 0, 0)),
       "MarkerFFE0  Application Field 0                Offset:       2  SegLen+2:    18\n"
       "\n"
       "                 APP0 JFIF FILE HEADER DATA\n"
       "  WORD  APP0     Marker                                      = FFE0\n"
       "  WORD  Lp       Length                                      = 16\n"
       "  CHAR[5]        APP0 Identifier                             = JFIF\n"
       "  WORD           Version ID  Major:Minor                     = 1.1\n"
       "  BYTE           Units of density (none - X/Y relative)      = Inches\n"
       "  WORD           Xdensity                                    = 72 pixels/inch\n"
       "  WORD           Ydensity                                    = 72 pixels/inch\n"
       "  BYTE           Xthumbnail                                  = 0 pixels\n"
       "  BYTE           Ythumbnail                                  = 0 pixels\n"
       "\n"},
      {"units 0: density lines end in the number and one space; a 2x1 thumbnail",
       test::segment(0xE0, test::concat({jfif_payload(1, 2, 0, 300, 200, 2, 1), Bytes(6, 0x40)})),
       "MarkerFFE0  Application Field 0                Offset:       2  SegLen+2:    24\n"
       "\n"
       "                 APP0 JFIF FILE HEADER DATA\n"
       "  WORD  APP0     Marker                                      = FFE0\n"
       "  WORD  Lp       Length                                      = 22\n"
       "  CHAR[5]        APP0 Identifier                             = JFIF\n"
       "  WORD           Version ID  Major:Minor                     = 1.2\n"
       "  BYTE           Units of density (none - X/Y relative)      = None - X/Y\n"
       "  WORD           Xdensity                                    = 300 \n"
       "  WORD           Ydensity                                    = 200 \n"
       "  BYTE           Xthumbnail                                  = 2 pixels\n"
       "  BYTE           Ythumbnail                                  = 1 pixels\n"
       "\n"},
      {"version 1.10, centimeters", test::segment(0xE0, jfif_payload(1, 10, 2, 118, 118, 0, 0)),
       "MarkerFFE0  Application Field 0                Offset:       2  SegLen+2:    18\n"
       "\n"
       "                 APP0 JFIF FILE HEADER DATA\n"
       "  WORD  APP0     Marker                                      = FFE0\n"
       "  WORD  Lp       Length                                      = 16\n"
       "  CHAR[5]        APP0 Identifier                             = JFIF\n"
       "  WORD           Version ID  Major:Minor                     = 1.10\n"
       "  BYTE           Units of density (none - X/Y relative)      = Centimeters\n"
       "  WORD           Xdensity                                    = 118 pixels/centimeter\n"
       "  WORD           Ydensity                                    = 118 pixels/centimeter\n"
       "  BYTE           Xthumbnail                                  = 0 pixels\n"
       "  BYTE           Ythumbnail                                  = 0 pixels\n"
       "\n"},
      {"version 1.00 is not recognised", test::segment(0xE0, jfif_payload(1, 0, 1, 72, 72, 0, 0)),
       "MarkerFFE0  Application Field 0                Offset:       2  SegLen+2:    18\n"
       "\n"},
      {"not the image's first marker: not recognised",
       test::concat({test::segment(0xE1, test::text_bytes("Hi")),
                     test::segment(0xE0, jfif_payload(1, 1, 1, 72, 72, 0, 0))}),
       "MarkerFFE1  Application Field 1                Offset:       2  SegLen+2:     6\n"
       "\n" +
           kUnknownFormat +
           "  Hi\n"
           "\n"
           "\n"
           "\n"
           "\n"
           "MarkerFFE0  Application Field 0                Offset:       8  SegLen+2:    18\n"
           "\n"},
  };
  for (const Case& c : cases) {
    const Bytes file = test::concat({test::soi(), c.segments, test::eoi()});
    const std::uint64_t size = file.size();
    EXPECT_EQ(segfix::list(file).out,
              segfix::image_open(size) + c.listed + segfix::image_close(size, size - 2, 0, ""))
        << c.what;
  }
}

TEST(AppN, AsciiDump) {
  // APP2 of 0x400 bytes: its first 255 (the length field's two first) over
  // lines of 64, 64, 64 and 63 characters. 0x7F stays; 0x80, a tab and
  // 0xFF become spaces.
  Bytes icc(0x3FE);
  for (std::size_t i = 0; i < icc.size(); ++i) icc[i] = static_cast<std::uint8_t>(0x21 + i % 94);
  icc[10] = 0x7F;
  icc[11] = 0x80;
  icc[12] = 0x09;
  icc[13] = 0xFF;
  struct Case {
    const char* what;
    Bytes segment;
    std::string listed;
  };
  const Case cases[] = {
      {"APP1 of length 16 starting Exif\\0\\0",
       test::segment(0xE1, test::concat({test::text_bytes("Exif"), Bytes(10, 0)})),
       "MarkerFFE1  Application Field 1                Offset:       2  SegLen+2:    18\n"
       "\n" +
           kUnknownFormat +
           "  Exif          \n"
           "\n"
           "\n"
           "\n"
           "\n"},
      {"APP2 of length 0x0400", test::segment(0xE2, icc),
       "MarkerFFE2  Application Field 2                Offset:       2  SegLen+2:  1026\n"
       "\n" +
           kUnknownFormat +
           "  !\"#$%&'()*\x7F"
           "   /0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^\n"
           "_`abcdefghijklmnopqrstuvwxyz{|}~!\"#$%&'()*+,-./0123456789:;<=>?@\n"
           "ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~!\"\n"
           "#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`a\n"
           "\n"},
  };
  for (const Case& c : cases) {
    const Bytes file = test::concat({test::soi(), c.segment, test::eoi()});
    const std::uint64_t size = file.size();
    EXPECT_EQ(segfix::list(file).out,
              segfix::image_open(size) + c.listed + segfix::image_close(size, size - 2, 0, ""))
        << c.what;
  }
}

// The file ends 20 bytes into an APP1 segment of length 200: the dump shows
// the 22 bytes that exist (length field included), and the scan then ends.
TEST(AppN, SegmentCutOffByTheEndOfTheFile) {
  const Bytes file = test::concat({test::soi(),
                                   test::segment(0xE0, test::text_bytes("AVI1")),
                                   {0xFF, 0xE1, 0x00, 0xC8},
                                   test::text_bytes("abcdefghijklmnopqrst")});
  ASSERT_EQ(file.size(), 34u);
  EXPECT_EQ(segfix::list(file).out,
            segfix::image_open(34) +
                "MarkerFFE0  Application Field 0                Offset:       2  SegLen+2:     8\n"
                "\n"
                "MarkerFFE1  Application Field 1                Offset:      10  SegLen+2:   202\n"
                "\n" +
                kUnknownFormat +
                "  abcdefghijklmnopqrst\n"
                "\n"
                "\n"
                "\n"
                "\n"
                "------------End of File                        Offset:      34\n");
}

TEST(Comment, Texts) {
  struct Case {
    const char* what;
    Bytes segments;
    std::string listed;
  };
  const Case cases[] = {
      {"CR LF become two spaces, 0x7F stays", test::segment(0xFE, test::text_bytes("AB\r\nCD\x7F")),
       "MarkerFFFE  Comment                            Offset:       2  SegLen+2:    11\n"
       "\n"
       "  Embedded Comment is: (below)   \n"
       "  AB  CD\x7F\n"
       "\n"},
      // Lengths 0 and 1 land the scan on their own length bytes, which
      // count as junk.
      {"lengths 2, 0 and 1: empty texts",
       test::concat({test::segment(0xFE, {}), {0xFF, 0xFE, 0x00, 0x00}, {0xFF, 0xFE, 0x00, 0x01}}),
       "MarkerFFFE  Comment                            Offset:       2  SegLen+2:     4\n"
       "\n"
       "  Embedded Comment is: (below)   \n"
       "  \n"
       "\n"
       "MarkerFFFE  Comment                            Offset:       6  Length:     N/A\n"
       "\n"
       "  Embedded Comment is: (below)   \n"
       "  \n"
       "\n"
       "------------Junk Bytes (0x?\?)                  Offset:       8  Length:       2\n"
       "MarkerFFFE  Comment                            Offset:      10  SegLen+2:     3\n"
       "\n"
       "  Embedded Comment is: (below)   \n"
       "  \n"
       "\n"
       "------------Junk Bytes (0x?\?)                  Offset:      13  Length:       1\n"},
  };
  for (const Case& c : cases) {
    const Bytes file = test::concat({test::soi(), c.segments, test::eoi()});
    const std::uint64_t size = file.size();
    EXPECT_EQ(segfix::list(file).out,
              segfix::image_open(size) + c.listed + segfix::image_close(size, size - 2, 0, ""))
        << c.what;
  }
}

// A comment far longer than the window's look-ahead is shown whole, from
// its true bytes.
TEST(Comment, LongerThanTheWindow) {
  Bytes text(60000);
  std::string shown(60000, ' ');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<std::uint8_t>('a' + i % 26);
    shown[i] = static_cast<char>('a' + i % 26);
  }
  text[30000] = 0xFF;
  shown[30000] = ' ';
  text[50000] = '\n';
  shown[50000] = ' ';
  for (std::size_t i = 0; i < 6; ++i) {
    text[59990 + i] = static_cast<std::uint8_t>("THEEND"[i]);
    shown[59990 + i] = "THEEND"[i];
  }
  const Bytes file = test::concat({test::soi(), test::segment(0xFE, text), test::eoi()});
  ASSERT_EQ(file.size(), 60008u);
  EXPECT_EQ(segfix::list(file).out,
            segfix::image_open(60008) +
                "MarkerFFFE  Comment                            Offset:       2  SegLen+2: 60004\n"
                "\n"
                "  Embedded Comment is: (below)   \n"
                "  " +
                shown + "\n\n" + segfix::image_close(60008, 60006, 0, ""));
}

// Brief output: each segment gives its marker line alone; a JFIF header is
// stored all the same.
TEST(AppAndComment, BriefPrintsMarkerLinesAndStoresJfif) {
  const Bytes file =
      test::concat({test::soi(), test::segment(0xE0, jfif_payload(1, 2, 1, 96, 300, 4, 5)),
                    test::segment(0xE1, test::text_bytes("Exif")),
                    test::segment(0xFE, test::text_bytes("note")), test::eoi()});
  segfix::Direct direct(file, true);
  std::string out = direct.call(decoders::decode_app0, 2);
  out += direct.call(decoders::decode_appn, 20, 0xFFE0);
  out += direct.call(decoders::decode_comment, 28, 0xFFE1);
  EXPECT_EQ(out,
            "MarkerFFE0  Application Field 0                Offset:       2  SegLen+2:    18\n"
            "MarkerFFE1  Application Field 1                Offset:      20  SegLen+2:     8\n"
            "MarkerFFFE  Comment                            Offset:      28  SegLen+2:     8\n");
  const core::HeaderState& h = direct.run.headers;
  EXPECT_EQ(h.jfif_marker, 0xFFE0);
  EXPECT_EQ(h.jfif_length, 16);
  EXPECT_STREQ(h.jfif_identifier, "JFIF");
  EXPECT_EQ(h.jfif_version_major, 1);
  EXPECT_EQ(h.jfif_version_minor, 2);
  EXPECT_EQ(h.jfif_units, 1);
  EXPECT_EQ(h.jfif_x_density, 96);
  EXPECT_EQ(h.jfif_y_density, 300);
  EXPECT_EQ(h.jfif_x_thumbnail, 4);
  EXPECT_EQ(h.jfif_y_thumbnail, 5);

  const test::RunResult r = segfix::list(file, true);
  EXPECT_EQ(r.out, segfix::brief_open(file.size()) + out + segfix::brief_close(file.size(), 36));
}

// q50.jpg with an EXIF segment added by exiftool and a two-line comment by
// wrjpgcom (tests/fixtures/decoders/README). Offsets from `exiv2 -pS`.
TEST(AppAndComment, RealExifAndComment) {
  const segfix::Bytes file =
      test::read_file(test::source_path("tests/fixtures/decoders/q50_exif_com.jpg"));
  ASSERT_EQ(file.size(), 785u);
  const std::string out = segfix::list(file).out;
  // The APP1 dump: its length field (0x00 0x6A shows as " j"), then the
  // TIFF header and directory, printable bytes only, up to the 106th byte.
  const std::string exif =
      "MarkerFFE1  Application Field 1                Offset:      20  SegLen+2:   108\n"
      "\n"
      "  *** Segment Format of Application Specific Data is UNKNOWN ***\n"
      "  *** Dumping any ASCII data located at beginning of segment ***\n"
      " jExif  MM *                 J           R (           ;        \n"
      " Z                                Talvern \n"
      "\n"
      "\n"
      "\n"
      "MarkerFFDB  Define quantization Table(s)       Offset:     128  SegLen+2:    69\n";
  const std::string comment =
      "MarkerFFFE  Comment                            Offset:     266  SegLen+2:    32\n"
      "\n"
      "  Embedded Comment is: (below)   \n"
      "  made by cjpeg  then wrjpgcom\n"
      "\n"
      "MarkerFFC0  SOF Huff  - Baseline DCT           Offset:     298  SegLen+2:    19\n";
  EXPECT_NE(out.find(exif), std::string::npos) << out;
  EXPECT_NE(out.find(comment), std::string::npos) << out;
}

}  // namespace
