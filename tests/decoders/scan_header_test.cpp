/*
 * Checks the listing text and the header state that come from decoding start-of-scan segments, and
 * how the segments around them affect the entropy-data flag. Most tests build a small JPEG in
 * memory, hand it to segfix::Direct and call one decoder at a chosen offset, then read the
 * returned text and the direct.run, direct.image and direct.state members. The two listing tests
 * instead pass a whole file through segfix::list, so the scanning between segments is covered as
 * well. Expected offsets follow from the byte layout of each image, so changing a payload shifts
 * the numbers in the expected text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "decoders/decoders.h"
#include "support/listing_blocks.h"
#include "support/segment_fixtures.h"
#include "support/test_support.h"

namespace {

using segfix::Bytes;

// The start-of-image marker takes two bytes, so the segment begins at offset 2, the offset the
// callers pass to the decoder.
Bytes image_with(const Bytes& segment) { return test::concat({test::soi(), segment, test::eoi()}); }

// The table ids that a scan header selects, in the form the header state holds them: a DC id is
// the high nibble of a selector byte, an AC id is 0x10 plus the low nibble. Selector 0x23 thus
// gives 0x02 and 0x13.
struct Ids {
  std::uint8_t dc_luminance, ac_luminance, dc_chrominance, ac_chrominance;
  // Memberwise equality lets a single EXPECT_EQ compare all four ids.
  bool operator==(const Ids&) const = default;
};
Ids ids_of(const core::HeaderState& h) {
  return {h.dc_luminance_id, h.ac_luminance_id, h.dc_chrominance_id, h.ac_chrominance_id};
}

TEST(ScanHeader, ThreeComponentBaselineScan) {
  // The payload is 10 bytes, so the length field is 12 and the whole segment 14. Starting at
  // offset 2, it ends at 16, where the compressed data begins.
  segfix::Direct direct(image_with(test::segment(0xDA, {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0})));
  EXPECT_EQ(direct.call(decoders::decode_scan_header, 2),
            "MarkerFFDA  Start of Scan                      Offset:       2  SegLen+2:    14\n"
            "\n"
            "                 SCAN HEADER DATA\n"
            "  WORD  SOS      Marker                                      = FFDA\n"
            "  WORD  Ls       Length                                      = 12\n"
            "  BYTE  Ns       Number of Scan Components                   = 3\n"
            "  BYTE  Cs1      Component 1 Scan Component Selector         = 1\n"
            "  BYTE  Td1:Ta1  Component 1 Entropy Table Selectors DC:AC   = 0:0\n"
            "  BYTE  Cs2      Component 2 Scan Component Selector         = 2\n"
            "  BYTE  Td2:Ta2  Component 2 Entropy Table Selectors DC:AC   = 1:1\n"
            "  BYTE  Cs3      Component 3 Scan Component Selector         = 3\n"
            "  BYTE  Td3:Ta3  Component 3 Entropy Table Selectors DC:AC   = 1:1\n"
            "  BYTE  Ss       Start Spectral selection                    = 0\n"
            "  BYTE  Se       End Spectal selection                       = 63\n"
            "  BYTE  Ah:Al    Successive Approximation HighBit:LowBit     = 0:0\n"
            "\n"
            "  Compressed Image Data - BEGINS               Offset:      16\n");
  EXPECT_TRUE(direct.state.in_entropy_data);
  EXPECT_EQ(direct.image.scan_data_offset, 16u);
  // Luminance ids come from the first component's selector 0x00, chrominance ids from the second's
  // 0x11. The third component has the same selector as the second, so this case cannot show which
  // of the two was used; the two-component scan below pins it to the second.
  EXPECT_EQ(ids_of(direct.run.headers), (Ids{0x00, 0x10, 0x01, 0x11}));
  const core::HeaderState& h = direct.run.headers;
  EXPECT_EQ(h.sos_marker, 0xFFDA);
  EXPECT_EQ(h.sos_length, 12);
  EXPECT_EQ(h.scan_component_count, 3);
  // The component arrays have room for four entries, and with three components the last one stays
  // zero.
  EXPECT_EQ(h.scan_component_selector, (std::array<std::uint8_t, 4>{1, 2, 3, 0}));
  EXPECT_EQ(h.scan_table_selectors, (std::array<std::uint8_t, 4>{0x00, 0x11, 0x11, 0}));
  EXPECT_EQ(h.spectral_end, 63);
}

// Four of five components are listed; Ss, Se and Ah:Al still come after
// all five pairs.
TEST(ScanHeader, MoreThanFourComponents) {
  // The payload is 1 count byte, 5 pairs and 3 closing bytes, 14 in all, giving a length of 16 and
  // a data offset of 2 + 18 = 20. The closing bytes 1, 5, 0x21 differ from the fifth pair 5, 0x44,
  // so a decoder that stopped reading after four pairs would list wrong values for Ss, Se and
  // Ah:Al.
  segfix::Direct direct(image_with(
      test::segment(0xDA, {5, 1, 0x00, 2, 0x11, 3, 0x22, 4, 0x33, 5, 0x44, 1, 5, 0x21})));
  EXPECT_EQ(direct.call(decoders::decode_scan_header, 2),
            "MarkerFFDA  Start of Scan                      Offset:       2  SegLen+2:    18\n"
            "\n"
            "                 SCAN HEADER DATA\n"
            "  WORD  SOS      Marker                                      = FFDA\n"
            "  WORD  Ls       Length                                      = 16\n"
            "  BYTE  Ns       Number of Scan Components                   = 5\n"
            "  BYTE  Cs1      Component 1 Scan Component Selector         = 1\n"
            "  BYTE  Td1:Ta1  Component 1 Entropy Table Selectors DC:AC   = 0:0\n"
            "  BYTE  Cs2      Component 2 Scan Component Selector         = 2\n"
            "  BYTE  Td2:Ta2  Component 2 Entropy Table Selectors DC:AC   = 1:1\n"
            "  BYTE  Cs3      Component 3 Scan Component Selector         = 3\n"
            "  BYTE  Td3:Ta3  Component 3 Entropy Table Selectors DC:AC   = 2:2\n"
            "  BYTE  Cs4      Component 4 Scan Component Selector         = 4\n"
            "  BYTE  Td4:Ta4  Component 4 Entropy Table Selectors DC:AC   = 3:3\n"
            "  BYTE  Ss       Start Spectral selection                    = 1\n"
            "  BYTE  Se       End Spectal selection                       = 5\n"
            "  BYTE  Ah:Al    Successive Approximation HighBit:LowBit     = 2:1\n"
            "\n"
            "  Compressed Image Data - BEGINS               Offset:      20\n");
  // The fifth selector, 0x44, must not be stored: the array keeps the first four.
  EXPECT_EQ(direct.run.headers.scan_table_selectors,
            (std::array<std::uint8_t, 4>{0x00, 0x11, 0x22, 0x33}));
}

// A one-component scan sets only the luminance ids; the chrominance ids
// stay as an earlier scan of the run left them, or as a zero second entry
// gives them in a run without one.
TEST(ScanHeader, SingleComponentScanKeepsTheChrominanceIds) {
  // The first scan segment takes 12 bytes from offset 2, so the second starts at 14; it takes 10
  // more, which puts its data at 24.
  const Bytes file =
      test::concat({test::soi(), test::segment(0xDA, {2, 1, 0x00, 2, 0x23, 0, 63, 0}),
                    test::segment(0xDA, {1, 1, 0x11, 0, 63, 0}), test::eoi()});
  segfix::Direct direct(file, true);
  direct.call(decoders::decode_scan_header, 2);
  EXPECT_EQ(ids_of(direct.run.headers), (Ids{0x00, 0x10, 0x02, 0x13}));
  // Same Direct object as before, so the header state of the first scan is still there when the
  // second one is decoded. Selector 0x11 replaces only the luminance pair.
  direct.call(decoders::decode_scan_header, 14, 0xFFDA);
  EXPECT_EQ(ids_of(direct.run.headers), (Ids{0x01, 0x11, 0x02, 0x13}));
  EXPECT_EQ(direct.image.scan_data_offset, 24u);

  // A new object has not decoded the first scan, although its bytes are in the file. The zero
  // second selector yields 0x00 and 0x10, so the AC id is not zero even here.
  segfix::Direct fresh(file, true);
  fresh.call(decoders::decode_scan_header, 14, 0xFFDA);
  EXPECT_EQ(ids_of(fresh.run.headers), (Ids{0x01, 0x11, 0x00, 0x10}));
}

// Restart interval 100, a scan, entropy data with a stuffed zero, a second
// scan met inside that data (no blank line after its marker line), a fill
// byte, and a restart interval of 65535 that leaves the data.
Bytes two_scans() {
  // Segment offsets: restart interval 2, scan 8, data 18 to 22, second scan 23, data 33 and 34,
  // fill byte 35, restart interval 36, end of image 42. The 0xFF at 35 counts as fill because
  // another 0xFF, the first byte of the next marker, follows it.
  return test::concat({test::soi(),
                       test::segment(0xDD, {0x00, 0x64}),
                       test::segment(0xDA, {1, 1, 0x00, 0, 63, 0}),
                       {0x11, 0x22, 0xFF, 0x00, 0x33},
                       test::segment(0xDA, {1, 2, 0x11, 0, 63, 0}),
                       {0x44, 0x55, 0xFF},
                       test::segment(0xDD, {0xFF, 0xFF}),
                       test::eoi()});
}

TEST(ScanHeader, TwoScansAndRestartIntervals) {
  const Bytes file = two_scans();
  // Guards the hand-counted offsets below: if the builder changes size, the test stops here
  // instead of failing with a long text difference.
  ASSERT_EQ(file.size(), 44u);
  // The stuffed pair FF 00 at offset 20 must leave no line in the listing, as it is data and not a
  // marker.
  const std::string listed =
      "MarkerFFDD  Define Restart Interval = 100      Offset:       2  SegLen+2:     6\n"
      "\n"
      "                 DRI SEGMENT DATA\n"
      "  WORD  DRI      Marker                                      = FFDD\n"
      "  WORD  Lr       Length                                      = 4\n"
      "  WORD  Ri       Restart Interval                            = 100\n"
      "\n"
      "MarkerFFDA  Start of Scan                      Offset:       8  SegLen+2:    10\n"
      "\n" +
      test::scan_block(8, {{1, 0, 0}}, 0, 63, 0, 0) +
      "  Compressed Image Data - BEGINS               Offset:      18\n"
      "MarkerFFDA  Start of Scan                      Offset:      23  SegLen+2:    10\n" +
      test::scan_block(8, {{2, 1, 1}}, 0, 63, 0, 0) +
      "  Compressed Image Data - BEGINS               Offset:      33\n"
      "------------Fill Bytes (0xFF)                  Offset:      35  Length:       1\n"
      "MarkerFFDD  Define Restart Interval = 65535    Offset:      36  SegLen+2:     6\n"
      "\n"
      "                 DRI SEGMENT DATA\n"
      "  WORD  DRI      Marker                                      = FFDD\n"
      "  WORD  Lr       Length                                      = 4\n"
      "  WORD  Ri       Restart Interval                            = 65535\n"
      "\n";
  // The data of the last scan run from 33 up to the end of image at 42.
  EXPECT_EQ(segfix::list(file).out,
            segfix::image_open(44) + listed + segfix::image_close(44, 42, 9, ""));
}

TEST(ScanHeader, BriefKeepsTheIntervalOnTheMarkerLine) {
  const std::string listed =
      "MarkerFFDD  Define Restart Interval = 100      Offset:       2  SegLen+2:     6\n"
      "MarkerFFDA  Start of Scan                      Offset:       8  SegLen+2:    10\n"
      "MarkerFFDA  Start of Scan                      Offset:      23  SegLen+2:    10\n"
      "------------Fill Bytes (0xFF)                  Offset:      35  Length:       1\n"
      "MarkerFFDD  Define Restart Interval = 65535    Offset:      36  SegLen+2:     6\n";
  // Brief output drops the field blocks, the blank lines and the lines that announce compressed
  // data, but keeps the fill-byte line.
  EXPECT_EQ(segfix::list(two_scans(), true).out,
            segfix::brief_open(44) + listed + segfix::brief_close(44, 42));
}

// Met inside entropy-coded data, the frame, table, restart-interval, APP0
// and comment decoders leave it (a blank line follows their marker line);
// APP1..APP15 and a scan header stay in it (no blank line).
TEST(ScanHeader, EntropyDataFlagAcrossDecoders) {
  const Bytes frame = test::segment(0xC0, {8, 0, 1, 0, 1, 1, 1, 0x11, 0});
  // One table with id byte 0 and sixteen zero code counts, so no symbol values follow.
  const Bytes dht = segfix::dht({test::concat({{0x00}, Bytes(16, 0)})});
  const Bytes dqt = test::segment(0xDB, test::concat({{0x00}, Bytes(64, 1)}));
  const Bytes dri = test::segment(0xDD, {0, 8});
  const Bytes app0 = test::segment(0xE0, test::text_bytes("JFXX"));
  const Bytes app5 = test::segment(0xE5, test::text_bytes("text"));
  const Bytes com = test::segment(0xFE, test::text_bytes("c"));
  const Bytes sos = test::segment(0xDA, {1, 1, 0x00, 0, 63, 0});
  const Bytes file =
      test::concat({test::soi(), frame, dht, dqt, dri, app0, app5, com, sos, test::eoi()});
  struct Case {
    const char* what;
    void (*handler)(core::HandlerContext&);
    // A reference, so the segments must be named locals that outlive the table, as they are here.
    const Bytes& segment;
    bool leaves;
  };
  const Case cases[] = {
      {"SOF0", decoders::decode_frame_header, frame, true},
      {"DHT", decoders::decode_huffman_tables, dht, true},
      {"DQT", decoders::decode_quant_tables, dqt, true},
      {"DRI", decoders::decode_restart_interval, dri, true},
      {"APP0", decoders::decode_app0, app0, true},
      {"APP5", decoders::decode_appn, app5, false},
      {"COM", decoders::decode_comment, com, true},
      {"SOS", decoders::decode_scan_header, sos, false},
  };
  for (const Case& c : cases) {
    // Looks the segment up by its bytes rather than by a counted offset, so segments can be added
    // or reordered without renumbering. The frame is found at 2, the Huffman table at 15.
    const auto at = std::search(file.begin(), file.end(), c.segment.begin(), c.segment.end());
    ASSERT_NE(at, file.end()) << c.what;
    segfix::Direct direct(file);
    // Set by hand on a new object for each case, so that no decoder sees the flag as an earlier
    // one left it.
    direct.state.in_entropy_data = true;
    const std::string out =
        direct.call(c.handler, static_cast<std::uint64_t>(at - file.begin()), 0xFFDA);
    const std::size_t first_line_end = out.find('\n');
    // Without this check, npos + 1 would wrap to 0 and the comparison below would look at the
    // first character of the text.
    ASSERT_NE(first_line_end, std::string::npos) << c.what;
    // A second newline straight after the marker line is the blank line. If the text ends with the
    // marker line, the compared part is empty and counts as no blank line.
    EXPECT_EQ(out.compare(first_line_end + 1, 1, "\n") == 0, c.leaves) << c.what << "\n" << out;
    // Checked apart from the text, because the blank line shows only what the decoder printed,
    // while the flag is what it leaves for whatever is decoded next.
    EXPECT_EQ(direct.state.in_entropy_data, !c.leaves) << c.what;
  }
}

}  // namespace
