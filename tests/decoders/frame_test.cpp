#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "decoders/decoders.h"
#include "support/listing_blocks.h"
#include "support/segment_fixtures.h"
#include "support/summary_fixtures.h"
#include "support/test_support.h"

namespace {

using segfix::Bytes;

// SOI, one segment at offset 2, EOI.
Bytes one_segment_image(std::uint8_t code, const Bytes& payload) {
  return test::concat({test::soi(), test::segment(code, payload), test::eoi()});
}

TEST(FrameHeader, ComponentCounts) {
  struct Case {
    const char* what;
    Bytes payload;
    std::string listed;  // from the marker line to the frame block's blank line
  };
  const Case cases[] = {
      {"grey-scale, X = 40000",
       {8, 0x00, 0x10, 0x9C, 0x40, 1, 1, 0x11, 0},
       "MarkerFFC0  SOF Huff  - Baseline DCT           Offset:       2  SegLen+2:    13\n"
       "\n"
       "                 FRAME HEADER DATA\n"
       "  WORD  SOF0     Marker                                      = FFC0\n"
       "  WORD  Lf       Length                                      = 11\n"
       "  BYTE  P        Sample Precision (Bits)                     = 8\n"
       "  WORD  Y        Number Lines                                = 16\n"
       "  WORD  X        Number Samples Per Line                     = 40000\n"
       "  BYTE  Nf       Number of Image Components                  = 1\n"
       "  BYTE  C1       Component 1 Identifier (param set ID)       = 1\n"
       "  BYTE  H1:V1    Component 1 Sampling Horizontal:Vertical    = 1:1\n"
       "  BYTE  Tq1      Component 1 Quantization Table Selector     = 0\n"
       "\n"},
      {"three components, the first sampled 2:2",
       {8, 0x01, 0xE0, 0x02, 0x80, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1},
       "MarkerFFC0  SOF Huff  - Baseline DCT           Offset:       2  SegLen+2:    19\n"
       "\n"
       "                 FRAME HEADER DATA\n"
       "  WORD  SOF0     Marker                                      = FFC0\n"
       "  WORD  Lf       Length                                      = 17\n"
       "  BYTE  P        Sample Precision (Bits)                     = 8\n"
       "  WORD  Y        Number Lines                                = 480\n"
       "  WORD  X        Number Samples Per Line                     = 640\n"
       "  BYTE  Nf       Number of Image Components                  = 3\n"
       "  BYTE  C1       Component 1 Identifier (param set ID)       = 1\n"
       "  BYTE  H1:V1    Component 1 Sampling Horizontal:Vertical    = 2:2\n"
       "  BYTE  Tq1      Component 1 Quantization Table Selector     = 0\n"
       "  BYTE  C2       Component 2 Identifier (param set ID)       = 2\n"
       "  BYTE  H2:V2    Component 2 Sampling Horizontal:Vertical    = 1:1\n"
       "  BYTE  Tq2      Component 2 Quantization Table Selector     = 1\n"
       "  BYTE  C3       Component 3 Identifier (param set ID)       = 3\n"
       "  BYTE  H3:V3    Component 3 Sampling Horizontal:Vertical    = 1:1\n"
       "  BYTE  Tq3      Component 3 Quantization Table Selector     = 1\n"
       "\n"},
      {"no components",
       {12, 0x00, 0x01, 0x00, 0x01, 0},
       "MarkerFFC0  SOF Huff  - Baseline DCT           Offset:       2  SegLen+2:    10\n"
       "\n"
       "                 FRAME HEADER DATA\n"
       "  WORD  SOF0     Marker                                      = FFC0\n"
       "  WORD  Lf       Length                                      = 8\n"
       "  BYTE  P        Sample Precision (Bits)                     = 12\n"
       "  WORD  Y        Number Lines                                = 1\n"
       "  WORD  X        Number Samples Per Line                     = 1\n"
       "  BYTE  Nf       Number of Image Components                  = 0\n"
       "\n"},
      {"six components: four listed, Nf as in the file",
       {8, 0x00, 0x02, 0x00, 0x03, 6, 1, 0x11, 0, 2, 0x21, 1,
        3, 0x12, 2,    4,    0x13, 3, 5, 0x31, 0, 6, 0x44, 1},
       "MarkerFFC0  SOF Huff  - Baseline DCT           Offset:       2  SegLen+2:    28\n"
       "\n"
       "                 FRAME HEADER DATA\n"
       "  WORD  SOF0     Marker                                      = FFC0\n"
       "  WORD  Lf       Length                                      = 26\n"
       "  BYTE  P        Sample Precision (Bits)                     = 8\n"
       "  WORD  Y        Number Lines                                = 2\n"
       "  WORD  X        Number Samples Per Line                     = 3\n"
       "  BYTE  Nf       Number of Image Components                  = 6\n"
       "  BYTE  C1       Component 1 Identifier (param set ID)       = 1\n"
       "  BYTE  H1:V1    Component 1 Sampling Horizontal:Vertical    = 1:1\n"
       "  BYTE  Tq1      Component 1 Quantization Table Selector     = 0\n"
       "  BYTE  C2       Component 2 Identifier (param set ID)       = 2\n"
       "  BYTE  H2:V2    Component 2 Sampling Horizontal:Vertical    = 2:1\n"
       "  BYTE  Tq2      Component 2 Quantization Table Selector     = 1\n"
       "  BYTE  C3       Component 3 Identifier (param set ID)       = 3\n"
       "  BYTE  H3:V3    Component 3 Sampling Horizontal:Vertical    = 1:2\n"
       "  BYTE  Tq3      Component 3 Quantization Table Selector     = 2\n"
       "  BYTE  C4       Component 4 Identifier (param set ID)       = 4\n"
       "  BYTE  H4:V4    Component 4 Sampling Horizontal:Vertical    = 1:3\n"
       "  BYTE  Tq4      Component 4 Quantization Table Selector     = 3\n"
       "\n"},
  };
  for (const Case& c : cases) {
    const Bytes file = one_segment_image(0xC0, c.payload);
    const std::uint64_t eoi = file.size() - 2;
    const test::RunResult r = segfix::list(file);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, segfix::image_open(file.size()) + c.listed +
                         segfix::image_close(file.size(), eoi, 0, ""))
        << c.what;
  }
}

TEST(FrameHeader, BriefPrintsTheMarkerLineAloneAndStillRecords) {
  const Bytes file = one_segment_image(0xC0, {8, 0x00, 0x10, 0x9C, 0x40, 1, 7, 0x21, 2});
  const test::RunResult r = segfix::list(file, true);
  EXPECT_EQ(
      r.out,
      segfix::brief_open(17) +
          "MarkerFFC0  SOF Huff  - Baseline DCT           Offset:       2  SegLen+2:    13\n" +
          segfix::brief_close(17, 15));

  segfix::Direct direct(file, true);
  EXPECT_EQ(direct.call(decoders::decode_frame_header, 2),
            "MarkerFFC0  SOF Huff  - Baseline DCT           Offset:       2  SegLen+2:    13\n");
  const core::HeaderState& h = direct.run.headers;
  EXPECT_EQ(h.sof_marker, 0xFFC0);
  EXPECT_EQ(h.sof_length, 11);
  EXPECT_EQ(h.sample_precision, 8);
  EXPECT_EQ(h.line_count, 16);
  EXPECT_EQ(h.samples_per_line, 40000);
  EXPECT_EQ(h.frame_component_count, 1);
  EXPECT_EQ(h.component_id[0], 7);
  EXPECT_EQ(h.component_sampling[0], 0x21);
  EXPECT_EQ(h.component_quant_selector[0], 2);
}

// Fields past the end of the file read as 0; the scan then ends inside the
// segment, so the image is never closed.
TEST(FrameHeader, CutOffByTheEndOfTheFile) {
  const Bytes file =
      test::concat({test::soi(), test::segment(0xFE, {}), {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01}});
  EXPECT_EQ(segfix::list(file).out,
            segfix::image_open(12) +
                "MarkerFFFE  Comment                            Offset:       2  SegLen+2:     4\n"
                "\n"
                "  Embedded Comment is: (below)   \n"
                "  \n"
                "\n"
                "MarkerFFC0  SOF Huff  - Baseline DCT           Offset:       6  SegLen+2:    19\n"
                "\n"
                "                 FRAME HEADER DATA\n"
                "  WORD  SOF0     Marker                                      = FFC0\n"
                "  WORD  Lf       Length                                      = 17\n"
                "  BYTE  P        Sample Precision (Bits)                     = 8\n"
                "  WORD  Y        Number Lines                                = 256\n"
                "  WORD  X        Number Samples Per Line                     = 0\n"
                "  BYTE  Nf       Number of Image Components                  = 0\n"
                "\n"
                "------------End of File                        Offset:      12\n");
}

// Only the baseline frame header is decoded; a progressive one is skipped
// by its length without a line.
TEST(FrameHeader, ProgressiveFrameIsNotDecoded) {
  const Bytes file = one_segment_image(0xC2, {8, 0x00, 0x10, 0x00, 0x10, 1, 1, 0x11, 0});
  const test::RunResult r = segfix::list(file);
  EXPECT_EQ(r.out, segfix::image_open(17) + segfix::image_close(17, 15, 0, ""));
}

// A JPEG made by libjpeg-turbo's cjpeg (tests/fixtures/decoders/README):
// every segment listed at the offset that `exiv2 -pS q50.jpg` reports and
// decoded in full. Its tables are the standard's samples (quality 50 leaves
// them unscaled), so the summary calls all six typical.
class CjpegListing : public ::testing::Test {
 protected:
  const Bytes file = test::read_file(test::source_path("tests/fixtures/decoders/q50.jpg"));
};

// Markers and offsets as `exiv2 -pS q50.jpg` reports them; the end-of-image
// marker, which exiv2 does not list, is the file's last two bytes.
struct Listed {
  const char* code;
  std::uint64_t offset;
};
constexpr Listed kExiv2[] = {{"D8", 0},   {"E0", 2},   {"DB", 20},  {"DB", 89},
                             {"C0", 158}, {"C4", 177}, {"C4", 210}, {"C4", 393},
                             {"C4", 426}, {"DA", 609}, {"D9", 643}};
constexpr std::uint64_t kEoi = 643;

TEST_F(CjpegListing, BriefListsEveryMarkerAtItsOffset) {
  ASSERT_EQ(file.size(), 645u);
  const test::RunResult r = segfix::list(file, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      segfix::brief_open(645) +
          "MarkerFFE0  Application Field 0                Offset:       2  SegLen+2:    18\n"
          "MarkerFFDB  Define quantization Table(s)       Offset:      20  SegLen+2:    69\n"
          "MarkerFFDB  Define quantization Table(s)       Offset:      89  SegLen+2:    69\n"
          "MarkerFFC0  SOF Huff  - Baseline DCT           Offset:     158  SegLen+2:    19\n"
          "MarkerFFC4  Define Huffman Table(s)            Offset:     177  SegLen+2:    33\n"
          "MarkerFFC4  Define Huffman Table(s)            Offset:     210  SegLen+2:   183\n"
          "MarkerFFC4  Define Huffman Table(s)            Offset:     393  SegLen+2:    33\n"
          "MarkerFFC4  Define Huffman Table(s)            Offset:     426  SegLen+2:   183\n"
          "MarkerFFDA  Start of Scan                      Offset:     609  SegLen+2:    14\n" +
          segfix::brief_close(645, kEoi));
  for (const Listed& m : kExiv2) {
    char offset[32];
    std::snprintf(offset, sizeof offset, "Offset: %7llu", static_cast<unsigned long long>(m.offset));
    const std::size_t line = r.out.find(std::string("\nMarkerFF") + m.code);
    bool found = false;
    for (std::size_t at = line; at != std::string::npos && !found;
         at = r.out.find(std::string("\nMarkerFF") + m.code, at + 1)) {
      found = r.out.compare(at + 1 + 47, std::strlen(offset), offset) == 0;
    }
    EXPECT_TRUE(found) << m.code << " at " << m.offset;
  }
}

TEST_F(CjpegListing, FullListingDecodesEverySegment) {
  const test::RunResult r = segfix::list(file);
  EXPECT_EQ(r.status, 0);
  const std::string segments =
      "MarkerFFE0  Application Field 0                Offset:       2  SegLen+2:    18\n"
      "\n" +
      test::cjpeg_jfif_block() +
      "MarkerFFDB  Define quantization Table(s)       Offset:      20  SegLen+2:    69\n"
      "\n" +
      test::dqt_block(67, 0, 0, 64) + test::dump_head(25, 64, "T.JPG", 645) +
      "  00025-00040 (0019-0028)    10 0B 0C 0E  0C 0A 10 0E  0D 0E 12 11  10 13 18 28\n"
      "  00041-00056 (0029-0038)    1A 18 16 16  18 31 23 25  1D 28 3A 33  3D 3C 39 33\n"
      "  00057-00072 (0039-0048)    38 37 40 48  5C 4E 40 44  57 45 37 38  50 6D 51 57\n"
      "  00073-00088 (0049-0058) .. 5F 62 67 68..67 3E 4D 71..79 70 64 78..5C 65 67 63\n"
      "\n"
      "MarkerFFDB  Define quantization Table(s)       Offset:      89  SegLen+2:    69\n"
      "\n" +
      test::dqt_block(67, 0, 1, 64) + test::dump_head(94, 64, "T.JPG", 645) +
      "  00094-00109 (005E-006D)    11 12 12 18  15 18 2F 1A  1A 2F 63 42  38 42 63 63\n"
      "  00110-00125 (006E-007D)    63 63 63 63  63 63 63 63  63 63 63 63  63 63 63 63\n"
      "  00126-00141 (007E-008D)    63 63 63 63  63 63 63 63  63 63 63 63  63 63 63 63\n"
      "  00142-00157 (008E-009D) .. 63 63 63 63..63 63 63 63..63 63 63 63..63 63 63 63\n"
      "\n"
      "MarkerFFC0  SOF Huff  - Baseline DCT           Offset:     158  SegLen+2:    19\n"
      "\n" +
      test::frame_block("SOF0", 0xFFC0, 17, 8, 16, 16, {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}}) +
      "MarkerFFC4  Define Huffman Table(s)            Offset:     177  SegLen+2:    33\n"
      "\n" +
      test::dht_block(31, 0, 0, 12) + test::dump_head(182, 28, "T.JPG", 645) +
      "  00182-00197 (00B6-00C5)    00 01 05 01  01 01 01 01  01 00 00 00  00 00 00 00\n"
      "  00198-00209 (00C6-00D1)    00 01 02 03  04 05 06 07  08 09 0A 0B  \n"
      "\n"
      "MarkerFFC4  Define Huffman Table(s)            Offset:     210  SegLen+2:   183\n"
      "\n" +
      test::dht_block(181, 1, 0, 162) + test::dump_head(215, 178, "T.JPG", 645) +
      "  00215-00230 (00D7-00E6)    00 02 01 03  03 02 04 03  05 05 04 04  00 00 01 7D\n"
      "  00231-00246 (00E7-00F6)    01 02 03 00  04 11 05 12  21 31 41 06  13 51 61 07\n"
      "  00247-00262 (00F7-0106)    22 71 14 32  81 91 A1 08  23 42 B1 C1  15 52 D1 F0\n"
      "  00263-00278 (0107-0116) .. 24 33 62 72..82 09 0A 16..17 18 19 1A..25 26 27 28\n"
      "  00279-00294 (0117-0126)    29 2A 34 35  36 37 38 39  3A 43 44 45  46 47 48 49\n"
      "  00295-00310 (0127-0136)    4A 53 54 55  56 57 58 59  5A 63 64 65  66 67 68 69\n"
      "  00311-00326 (0137-0146)    6A 73 74 75  76 77 78 79  7A 83 84 85  86 87 88 89\n"
      "  00327-00342 (0147-0156) .. 8A 92 93 94..95 96 97 98..99 9A A2 A3..A4 A5 A6 A7\n"
      "  00343-00358 (0157-0166)    A8 A9 AA B2  B3 B4 B5 B6  B7 B8 B9 BA  C2 C3 C4 C5\n"
      "  00359-00374 (0167-0176)    C6 C7 C8 C9  CA D2 D3 D4  D5 D6 D7 D8  D9 DA E1 E2\n"
      "  00375-00390 (0177-0186)    E3 E4 E5 E6  E7 E8 E9 EA  F1 F2 F3 F4  F5 F6 F7 F8\n"
      "  00391-00392 (0187-0188) .. F9 FA \n"
      "\n"
      "MarkerFFC4  Define Huffman Table(s)            Offset:     393  SegLen+2:    33\n"
      "\n" +
      test::dht_block(31, 0, 1, 12) + test::dump_head(398, 28, "T.JPG", 645) +
      "  00398-00413 (018E-019D)    00 03 01 01  01 01 01 01  01 01 01 00  00 00 00 00\n"
      "  00414-00425 (019E-01A9)    00 01 02 03  04 05 06 07  08 09 0A 0B  \n"
      "\n"
      "MarkerFFC4  Define Huffman Table(s)            Offset:     426  SegLen+2:   183\n"
      "\n" +
      test::dht_block(181, 1, 1, 162) + test::dump_head(431, 178, "T.JPG", 645) +
      "  00431-00446 (01AF-01BE)    00 02 01 02  04 04 03 04  07 05 04 04  00 01 02 77\n"
      "  00447-00462 (01BF-01CE)    00 01 02 03  11 04 05 21  31 06 12 41  51 07 61 71\n"
      "  00463-00478 (01CF-01DE)    13 22 32 81  08 14 42 91  A1 B1 C1 09  23 33 52 F0\n"
      "  00479-00494 (01DF-01EE) .. 15 62 72 D1..0A 16 24 34..E1 25 F1 17..18 19 1A 26\n"
      "  00495-00510 (01EF-01FE)    27 28 29 2A  35 36 37 38  39 3A 43 44  45 46 47 48\n"
      "  00511-00526 (01FF-020E)    49 4A 53 54  55 56 57 58  59 5A 63 64  65 66 67 68\n"
      "  00527-00542 (020F-021E)    69 6A 73 74  75 76 77 78  79 7A 82 83  84 85 86 87\n"
      "  00543-00558 (021F-022E) .. 88 89 8A 92..93 94 95 96..97 98 99 9A..A2 A3 A4 A5\n"
      "  00559-00574 (022F-023E)    A6 A7 A8 A9  AA B2 B3 B4  B5 B6 B7 B8  B9 BA C2 C3\n"
      "  00575-00590 (023F-024E)    C4 C5 C6 C7  C8 C9 CA D2  D3 D4 D5 D6  D7 D8 D9 DA\n"
      "  00591-00606 (024F-025E)    E2 E3 E4 E5  E6 E7 E8 E9  EA F2 F3 F4  F5 F6 F7 F8\n"
      "  00607-00608 (025F-0260) .. F9 FA \n"
      "\n"
      "MarkerFFDA  Start of Scan                      Offset:     609  SegLen+2:    14\n"
      "\n" +
      test::scan_block(12, {{1, 0, 0}, {2, 1, 1}, {3, 1, 1}}, 0, 63, 0, 0) +
      "  Compressed Image Data - BEGINS               Offset:     623\n";
  const std::string summary = test::kCjpegQ50Summary;
  // The scan's data run from 623 up to the end-of-image marker: 20 bytes,
  // among them one stuffed zero, which lists nothing.
  EXPECT_EQ(r.out,
            segfix::image_open(645) + segments + segfix::image_close(645, kEoi, 20, summary));
}

}  // namespace

namespace {

// -a: every start-of-frame code and DHP is decoded as the baseline frame
// header is; only the symbol column of the marker field names the marker.
TEST(FrameHeader, EveryFrameTypeUnderAllMarkers) {
  struct Case {
    std::uint8_t code;
    const char* marker_line;  // at offset 2, SegLen+2 13
    const char* symbol_line;
  };
  const Case cases[] = {
      {0xC0, "MarkerFFC0  SOF Huff  - Baseline DCT           Offset:       2  SegLen+2:    13\n",
       "  WORD  SOF0     Marker                                      = FFC0\n"},
      {0xC1, "MarkerFFC1  SOF Huff  - Extended seq DCT       Offset:       2  SegLen+2:    13\n",
       "  WORD  SOF1     Marker                                      = FFC1\n"},
      {0xC2, "MarkerFFC2  SOF Huff  - Progressive DCT        Offset:       2  SegLen+2:    13\n",
       "  WORD  SOF2     Marker                                      = FFC2\n"},
      {0xC3, "MarkerFFC3  SOF Huff  - Spatial seq lossless   Offset:       2  SegLen+2:    13\n",
       "  WORD  SOF3     Marker                                      = FFC3\n"},
      {0xC5, "MarkerFFC5  SOF Huff  - Differential seq DCT   Offset:       2  SegLen+2:    13\n",
       "  WORD  SOF5     Marker                                      = FFC5\n"},
      {0xC6, "MarkerFFC6  SOF Huff  - Differential prog DCT  Offset:       2  SegLen+2:    13\n",
       "  WORD  SOF6     Marker                                      = FFC6\n"},
      {0xC7, "MarkerFFC7  SOF Huff  - Differential spatial   Offset:       2  SegLen+2:    13\n",
       "  WORD  SOF7     Marker                                      = FFC7\n"},
      {0xC9, "MarkerFFC9  SOF Arith - Extended seq DCT       Offset:       2  SegLen+2:    13\n",
       "  WORD  SOF9     Marker                                      = FFC9\n"},
      {0xCA, "MarkerFFCA  SOF Arith - Progressive DCT        Offset:       2  SegLen+2:    13\n",
       "  WORD  SOF10    Marker                                      = FFCA\n"},
      {0xCB, "MarkerFFCB  SOF Arith - Spatial seq lossless   Offset:       2  SegLen+2:    13\n",
       "  WORD  SOF11    Marker                                      = FFCB\n"},
      {0xCD, "MarkerFFCD  SOF Arith - Differential seq DCT   Offset:       2  SegLen+2:    13\n",
       "  WORD  SOF13    Marker                                      = FFCD\n"},
      {0xCE, "MarkerFFCE  SOF Arith - Differential prog DCT  Offset:       2  SegLen+2:    13\n",
       "  WORD  SOF14    Marker                                      = FFCE\n"},
      {0xCF, "MarkerFFCF  SOF Arith - Differential spatial   Offset:       2  SegLen+2:    13\n",
       "  WORD  SOF15    Marker                                      = FFCF\n"},
      {0xDE, "MarkerFFDE  Define Hierarchical progression    Offset:       2  SegLen+2:    13\n",
       "  WORD  DHP      Marker                                      = FFDE\n"},
  };
  const Bytes payload = {12, 0x01, 0x00, 0x9C, 0x40, 1, 5, 0x21, 3};
  const std::string fields =
      "  WORD  Lf       Length                                      = 11\n"
      "  BYTE  P        Sample Precision (Bits)                     = 12\n"
      "  WORD  Y        Number Lines                                = 256\n"
      "  WORD  X        Number Samples Per Line                     = 40000\n"
      "  BYTE  Nf       Number of Image Components                  = 1\n"
      "  BYTE  C1       Component 1 Identifier (param set ID)       = 5\n"
      "  BYTE  H1:V1    Component 1 Sampling Horizontal:Vertical    = 2:1\n"
      "  BYTE  Tq1      Component 1 Quantization Table Selector     = 3\n";
  for (const Case& c : cases) {
    const Bytes file = one_segment_image(c.code, payload);
    const test::RunResult full = segfix::list(file, false, true);
    EXPECT_EQ(full.status, 0);
    EXPECT_EQ(full.out, segfix::image_open(17) + c.marker_line + "\n" +
                            "                 FRAME HEADER DATA\n" + c.symbol_line + fields + "\n" +
                            segfix::image_close(17, 15, 0, ""))
        << c.marker_line;
    EXPECT_EQ(segfix::list(file, true, true).out,
              segfix::brief_open(17) + c.marker_line + segfix::brief_close(17, 15))
        << c.marker_line;
    if (c.code != 0xC0) {
      EXPECT_EQ(segfix::list(file).out, segfix::image_open(17) + segfix::image_close(17, 15, 0, ""))
          << c.marker_line;
    }
  }
}

}  // namespace
