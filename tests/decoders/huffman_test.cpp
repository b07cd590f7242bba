/*
 * Checks how a JPEG's DHT segments are walked, dumped, summarised and recorded. The first five
 * tests build a small JPEG in memory, assert its size, run it through segfix::list and compare the
 * text with a listing written out in full or, for the very large table, in fragments. The last
 * test calls the decoder directly in brief mode and reads the recorded slots. Sizes tie it all
 * together: a table is one Tc:Th byte, 16 BITS counts and as many HUFFVAL bytes as the counts add
 * up to, so a fixture that grows or shrinks moves the printed offsets after it.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "decoders/decoders.h"
#include "support/segment_fixtures.h"
#include "support/test_support.h"

namespace {

using segfix::Bytes;

// Puts the Tc:Th byte in front of a table body. The inner braces make a one-element byte list
// holding tc_th, whereas Bytes(16, 0) in parentheses means sixteen zeros. Mixing up the two forms
// changes the table's length and so the offsets after it.
Bytes with_id(std::uint8_t tc_th, const Bytes& body) { return test::concat({{tc_th}, body}); }

// A table with all-zero BITS: 17 bytes, no HUFFVAL.
Bytes empty_table(std::uint8_t tc_th) { return with_id(tc_th, Bytes(16, 0)); }

// The four sample tables joined in one segment (Lh = 418) walk to their
// Tc:Th bytes at positions 4, 33, 212 and 241, and a two-component scan
// names each of them in the summary.
TEST(HuffmanTables, FourSampleTablesInOneSegment) {
  // The DC counts add up to 12, so such a table takes 1 + 16 + 12 = 29 bytes; the AC counts add up
  // to 162, which gives 179. The walk sums these: 4 + 29 = 33, 33 + 179 = 212, 212 + 29 = 241.
  // With the segment at file offset 2, the Tc:Th bytes lie at 6, 35, 214 and 243.
  const Bytes dht = segfix::dht(
      {with_id(0x00, segfix::k3_dc_luminance()), with_id(0x10, segfix::k5_ac_luminance()),
       with_id(0x01, segfix::k4_dc_chrominance()), with_id(0x11, segfix::k6_ac_chrominance())});
  // Two marker bytes, two length bytes and 29 + 179 + 29 + 179 of tables. The ASSERT ends the test
  // on another size, because the offsets in the listing below hold for this one alone.
  ASSERT_EQ(dht.size(), 420u);
  // After Ns = 2 come component 1 with selectors 0:0 and component 2 with 1:1, then Ss, Se and
  // Ah:Al. The first pair refers to tables 0x00 and 0x10, the second to 0x01 and 0x11, which is
  // what lets the summary name all four.
  const Bytes sos = test::segment(0xDA, {2, 1, 0x00, 2, 0x11, 0, 63, 0});
  // The scan data is three bytes without an 0xFF, so the next marker after it is the EOI. The scan
  // header ends at 422 + 12 = 434, which puts the EOI at 437.
  const Bytes file = test::concat({test::soi(), dht, sos, {0x12, 0x34, 0x56}, test::eoi()});
  ASSERT_EQ(file.size(), 439u);
  const test::RunResult r = segfix::list(file);
  // The segment's marker and Lh lines appear once, while the heading and the lines from Tc:Th on
  // repeat for each table. A dump starts one byte past its Tc:Th byte, so 6 becomes 7. The table
  // length is left-aligned in at least three columns, and every fourth dump row carries the dotted
  // marks, as at 00084 and 00148.
  const std::string listed =
      "MarkerFFC4  Define Huffman Table(s)            Offset:       2  SegLen+2:   420\n"
      "\n"
      "                 DHT SEGMENT DATA\n"
      "  WORD  DHT      Marker                                      = FFC4\n"
      "  WORD  Lh       Length                                      = 418\n"
      "  BYTE  Tc:Th    Huffman Table Selectors Table Class DC:Id 0 = 0:0\n"
      "  BYTE[ 16] L    BITS Vector\n"
      "  BYTE[ 12] V    HUFFVAL Vector\n"
      "\n"
      "  HUFFMAN TABLE LENGTH:      28  - Vectors BITS[16] and HUFFVAL[12]\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 7   Bytes: 28\n"
      "  File: T.JPG\n"
      "  Size: 439\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  00007-00022 (0007-0016)    00 01 05 01  01 01 01 01  01 00 00 00  00 00 00 00\n"
      "  00023-00034 (0017-0022)    00 01 02 03  04 05 06 07  08 09 0A 0B  \n"
      "\n"
      "                 DHT SEGMENT DATA\n"
      "  BYTE  Tc:Th    Huffman Table Selectors Table Class AC:Id 0 = 1:0\n"
      "  BYTE[ 16] L    BITS Vector\n"
      "  BYTE[162] V    HUFFVAL Vector\n"
      "\n"
      "  HUFFMAN TABLE LENGTH:      178 - Vectors BITS[16] and HUFFVAL[162]\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 36   Bytes: 178\n"
      "  File: T.JPG\n"
      "  Size: 439\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  00036-00051 (0024-0033)    00 02 01 03  03 02 04 03  05 05 04 04  00 00 01 7D\n"
      "  00052-00067 (0034-0043)    01 02 03 00  04 11 05 12  21 31 41 06  13 51 61 07\n"
      "  00068-00083 (0044-0053)    22 71 14 32  81 91 A1 08  23 42 B1 C1  15 52 D1 F0\n"
      "  00084-00099 (0054-0063) .. 24 33 62 72..82 09 0A 16..17 18 19 1A..25 26 27 28\n"
      "  00100-00115 (0064-0073)    29 2A 34 35  36 37 38 39  3A 43 44 45  46 47 48 49\n"
      "  00116-00131 (0074-0083)    4A 53 54 55  56 57 58 59  5A 63 64 65  66 67 68 69\n"
      "  00132-00147 (0084-0093)    6A 73 74 75  76 77 78 79  7A 83 84 85  86 87 88 89\n"
      "  00148-00163 (0094-00A3) .. 8A 92 93 94..95 96 97 98..99 9A A2 A3..A4 A5 A6 A7\n"
      "  00164-00179 (00A4-00B3)    A8 A9 AA B2  B3 B4 B5 B6  B7 B8 B9 BA  C2 C3 C4 C5\n"
      "  00180-00195 (00B4-00C3)    C6 C7 C8 C9  CA D2 D3 D4  D5 D6 D7 D8  D9 DA E1 E2\n"
      "  00196-00211 (00C4-00D3)    E3 E4 E5 E6  E7 E8 E9 EA  F1 F2 F3 F4  F5 F6 F7 F8\n"
      "  00212-00213 (00D4-00D5) .. F9 FA \n"
      "\n"
      "                 DHT SEGMENT DATA\n"
      "  BYTE  Tc:Th    Huffman Table Selectors Table Class DC:Id 1 = 0:1\n"
      "  BYTE[ 16] L    BITS Vector\n"
      "  BYTE[ 12] V    HUFFVAL Vector\n"
      "\n"
      "  HUFFMAN TABLE LENGTH:      28  - Vectors BITS[16] and HUFFVAL[12]\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 215   Bytes: 28\n"
      "  File: T.JPG\n"
      "  Size: 439\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  00215-00230 (00D7-00E6)    00 03 01 01  01 01 01 01  01 01 01 00  00 00 00 00\n"
      "  00231-00242 (00E7-00F2)    00 01 02 03  04 05 06 07  08 09 0A 0B  \n"
      "\n"
      "                 DHT SEGMENT DATA\n"
      "  BYTE  Tc:Th    Huffman Table Selectors Table Class AC:Id 1 = 1:1\n"
      "  BYTE[ 16] L    BITS Vector\n"
      "  BYTE[162] V    HUFFVAL Vector\n"
      "\n"
      "  HUFFMAN TABLE LENGTH:      178 - Vectors BITS[16] and HUFFVAL[162]\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 244   Bytes: 178\n"
      "  File: T.JPG\n"
      "  Size: 439\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  00244-00259 (00F4-0103)    00 02 01 02  04 04 03 04  07 05 04 04  00 01 02 77\n"
      "  00260-00275 (0104-0113)    00 01 02 03  11 04 05 21  31 06 12 41  51 07 61 71\n"
      "  00276-00291 (0114-0123)    13 22 32 81  08 14 42 91  A1 B1 C1 09  23 33 52 F0\n"
      "  00292-00307 (0124-0133) .. 15 62 72 D1..0A 16 24 34..E1 25 F1 17..18 19 1A 26\n"
      "  00308-00323 (0134-0143)    27 28 29 2A  35 36 37 38  39 3A 43 44  45 46 47 48\n"
      "  00324-00339 (0144-0153)    49 4A 53 54  55 56 57 58  59 5A 63 64  65 66 67 68\n"
      "  00340-00355 (0154-0163)    69 6A 73 74  75 76 77 78  79 7A 82 83  84 85 86 87\n"
      "  00356-00371 (0164-0173) .. 88 89 8A 92..93 94 95 96..97 98 99 9A..A2 A3 A4 A5\n"
      "  00372-00387 (0174-0183)    A6 A7 A8 A9  AA B2 B3 B4  B5 B6 B7 B8  B9 BA C2 C3\n"
      "  00388-00403 (0184-0193)    C4 C5 C6 C7  C8 C9 CA D2  D3 D4 D5 D6  D7 D8 D9 DA\n"
      "  00404-00419 (0194-01A3)    E2 E3 E4 E5  E6 E7 E8 E9  EA F2 F3 F4  F5 F6 F7 F8\n"
      "  00420-00421 (01A4-01A5) .. F9 FA \n"
      "\n"
      "MarkerFFDA  Start of Scan                      Offset:     422  SegLen+2:    12\n"
      "\n"
      "                 SCAN HEADER DATA\n"
      "  WORD  SOS      Marker                                      = FFDA\n"
      "  WORD  Ls       Length                                      = 10\n"
      "  BYTE  Ns       Number of Scan Components                   = 2\n"
      "  BYTE  Cs1      Component 1 Scan Component Selector         = 1\n"
      "  BYTE  Td1:Ta1  Component 1 Entropy Table Selectors DC:AC   = 0:0\n"
      "  BYTE  Cs2      Component 2 Scan Component Selector         = 2\n"
      "  BYTE  Td2:Ta2  Component 2 Entropy Table Selectors DC:AC   = 1:1\n"
      "  BYTE  Ss       Start Spectral selection                    = 0\n"
      "  BYTE  Se       End Spectal selection                       = 63\n"
      "  BYTE  Ah:Al    Successive Approximation HighBit:LowBit     = 0:0\n"
      "\n"
      "  Compressed Image Data - BEGINS               Offset:     434\n";
  // The offsets here are those of the first BITS byte, 7 for the table whose Tc:Th byte is at 6.
  // The quantization summary in quant_test.cpp differs: it gives the offset of the selector byte
  // itself.
  const std::string summary =
      "Huffman DC Luminance Table     (ID=00) - Typical     data @ File Offset: 7\n"
      "Huffman AC Luminance Table     (ID=10) - Typical     data @ File Offset: 36\n"
      "Huffman DC Chrominance Table   (ID=01) - Typical     data @ File Offset: 215\n"
      "Huffman AC Chrominance Table   (ID=11) - Typical     data @ File Offset: 244\n";
  // The closing text is built from the file size, the EOI offset 437 and the 3 scan bytes between
  // 434 and 437. The whole output is compared, so a lost or added blank line fails the test as
  // well.
  EXPECT_EQ(r.out, segfix::image_open(439) + listed + segfix::image_close(439, 437, 3, summary));
}

// All-zero BITS: count 0, a 16-byte dump, the next table 17 bytes on.
// A Tc:Th byte 0x21 is neither DC nor AC.
TEST(HuffmanTables, EmptyTableAndUnknownClass) {
  // The second table's BITS begin 0, 1 and are zero from there on, which means one code, two bits
  // long, and one HUFFVAL byte, 5. Its 18 bytes and the 17 of the empty table, with 4 bytes of
  // marker and length, make the 39-byte segment.
  const Bytes file = test::concat(
      {test::soi(),
       segfix::dht({empty_table(0x00), with_id(0x21, test::concat({{0, 1}, Bytes(14, 0), {5}}))}),
       test::eoi()});
  ASSERT_EQ(file.size(), 43u);
  const test::RunResult r = segfix::list(file);
  const std::string listed =
      "MarkerFFC4  Define Huffman Table(s)            Offset:       2  SegLen+2:    39\n"
      "\n"
      "                 DHT SEGMENT DATA\n"
      "  WORD  DHT      Marker                                      = FFC4\n"
      "  WORD  Lh       Length                                      = 37\n"
      "  BYTE  Tc:Th    Huffman Table Selectors Table Class DC:Id 0 = 0:0\n"
      "  BYTE[ 16] L    BITS Vector\n"
      "  BYTE[  0] V    HUFFVAL Vector\n"
      "\n"
      "  HUFFMAN TABLE LENGTH:      16  - Vectors BITS[16] and HUFFVAL[0]\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 7   Bytes: 16\n"
      "  File: T.JPG\n"
      "  Size: 43\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  00007-00022 (0007-0016)    00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00\n"
      "\n"
      "                 DHT SEGMENT DATA\n"
      "  BYTE  Tc:Th    Huffman Table Selectors Table Class ??:Id 1 = 2:1\n"
      "  BYTE[ 16] L    BITS Vector\n"
      "  BYTE[  1] V    HUFFVAL Vector\n"
      "\n"
      "  HUFFMAN TABLE LENGTH:      17  - Vectors BITS[16] and HUFFVAL[1]\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 24   Bytes: 17\n"
      "  File: T.JPG\n"
      "  Size: 43\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  00024-00039 (0018-0027)    00 01 00 00  00 00 00 00  00 00 00 00  00 00 00 00\n"
      "  00040-00040 (0028-0028)    05 \n"
      "\n";
  // No scan header in the run: every id is 0, so only the 0x00 table is named.
  const std::string summary =
      "Huffman DC Luminance Table     (ID=00) - Non-typical data @ File Offset: 7\n"
      "            Huffman     Table             - Non-typical data @ File Offset: 24\n";
  // The EOI follows the segment directly, at 2 + 39 = 41, and with no scan the compressed length
  // is 0.
  EXPECT_EQ(r.out, segfix::image_open(43) + listed + segfix::image_close(43, 41, 0, summary));
}

// Lh = 3 holds the Tc:Th byte alone: the table's BITS and HUFFVAL are the
// file's next bytes, which the scan then counts as junk.
TEST(HuffmanTables, TableRunningPastItsSegment) {
  // The DHT segment is spelled out byte by byte so that its length can disagree with the table
  // behind it. The empty comment takes 4 bytes, which puts the DHT marker at 6, the Tc:Th byte at
  // 10, BITS at 11 to 26 and HUFFVAL at 27 to 38.
  const Bytes file = test::concat({test::soi(),
                                   test::segment(0xFE, {}),
                                   {0xFF, 0xC4, 0x00, 0x03, 0x00},
                                   segfix::k3_dc_luminance(),
                                   test::eoi()});
  ASSERT_EQ(file.size(), 41u);
  // The same 28 bytes are expected twice. The table dump reads them from offset 11, and the scan,
  // which moves on by the segment's length to 6 + 5 = 11, reports them as junk. The backslash in
  // the junk line splits a question mark pair before a parenthesis, which would be a trigraph for
  // a closing bracket in dialects that have trigraphs.
  const std::string listed =
      "MarkerFFFE  Comment                            Offset:       2  SegLen+2:     4\n"
      "\n"
      "  Embedded Comment is: (below)   \n"
      "  \n"
      "\n"
      "MarkerFFC4  Define Huffman Table(s)            Offset:       6  SegLen+2:     5\n"
      "\n"
      "                 DHT SEGMENT DATA\n"
      "  WORD  DHT      Marker                                      = FFC4\n"
      "  WORD  Lh       Length                                      = 3\n"
      "  BYTE  Tc:Th    Huffman Table Selectors Table Class DC:Id 0 = 0:0\n"
      "  BYTE[ 16] L    BITS Vector\n"
      "  BYTE[ 12] V    HUFFVAL Vector\n"
      "\n"
      "  HUFFMAN TABLE LENGTH:      28  - Vectors BITS[16] and HUFFVAL[12]\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 11   Bytes: 28\n"
      "  File: T.JPG\n"
      "  Size: 41\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  00011-00026 (000B-001A)    00 01 05 01  01 01 01 01  01 00 00 00  00 00 00 00\n"
      "  00027-00038 (001B-0026)    00 01 02 03  04 05 06 07  08 09 0A 0B  \n"
      "\n"
      "------------Junk Bytes (0x?\?)                  Offset:      11  Length:      28\n";
  // The verdict is still Typical: the comparison uses the 28 bytes found at offset 11 and does not
  // stop at the end of the segment.
  const std::string summary =
      "Huffman DC Luminance Table     (ID=00) - Typical     data @ File Offset: 11\n";
  EXPECT_EQ(segfix::list(file).out,
            segfix::image_open(41) + listed + segfix::image_close(41, 39, 0, summary));
}

// A table of 4080 values, in a segment that begins past the first window:
// the next table's Tc:Th byte, 4097 bytes on, comes from the file itself.
TEST(HuffmanTables, WalkFarPastTheWindow) {
  // Sixteen counts of 0xFF give 16 * 255 = 4080, the highest total that BITS can express. With the
  // Tc:Th byte and BITS the table takes 4097 bytes.
  const Bytes big = with_id(0x00, test::concat({Bytes(16, 0xFF), Bytes(4080, 0x01)}));
  // The comment takes 4 + 4998 = 5002 bytes and so pushes the DHT marker to 5004. The first Tc:Th
  // byte is then at 5008 and the second at 5008 + 4097 = 9105.
  const Bytes file = test::concat({test::soi(), test::segment(0xFE, Bytes(4998, 'x')),
                                   segfix::dht({big, empty_table(0x11)}), test::eoi()});
  // The sum is 2 + 5002 + 4118 + 2, where the DHT segment is 4 + 4097 + 17 = 4118 bytes.
  ASSERT_EQ(file.size(), 9124u);
  const std::string out = segfix::list(file).out;
  // Lh is 2 + 4097 + 17 = 4116. The value count has four digits in a field padded to three, so
  // this HUFFVAL line is one column wider than in the other listings; the shift is expected
  // output.
  const std::string first =
      "MarkerFFC4  Define Huffman Table(s)            Offset:    5004  SegLen+2:  4118\n"
      "\n"
      "                 DHT SEGMENT DATA\n"
      "  WORD  DHT      Marker                                      = FFC4\n"
      "  WORD  Lh       Length                                      = 4116\n"
      "  BYTE  Tc:Th    Huffman Table Selectors Table Class DC:Id 0 = 0:0\n"
      "  BYTE[ 16] L    BITS Vector\n"
      "  BYTE[4080] V    HUFFVAL Vector\n"
      "\n"
      "  HUFFMAN TABLE LENGTH:      4096 - Vectors BITS[16] and HUFFVAL[4080]\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 5009   Bytes: 4096\n";
  // The dump's 256th row is marked; the second table follows it.
  const std::string second =
      "  09089-09104 (2381-2390) .. 01 01 01 01..01 01 01 01..01 01 01 01..01 01 01 01\n"
      "\n"
      "                 DHT SEGMENT DATA\n"
      "  BYTE  Tc:Th    Huffman Table Selectors Table Class AC:Id 1 = 1:1\n"
      "  BYTE[ 16] L    BITS Vector\n"
      "  BYTE[  0] V    HUFFVAL Vector\n"
      "\n"
      "  HUFFMAN TABLE LENGTH:      16  - Vectors BITS[16] and HUFFVAL[0]\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 9106   Bytes: 16\n"
      "  File: T.JPG\n"
      "  Size: 9124\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  09106-09121 (2392-23A1)    00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00\n"
      "\n"
      "  Compressed Image Data - ENDS                 Length:       0\n";
  // With no scan header the 0x11 table stays unnamed, as in the test with the unknown class. Its
  // offset 9106 shows that the walk reached the second table.
  const std::string summary =
      "Huffman DC Luminance Table     (ID=00) - Non-typical data @ File Offset: 5009\n"
      "            Huffman     Table             - Non-typical data @ File Offset: 9106\n";
  // The full listing has 256 rows for the first table alone, so fragments are searched for and a
  // failure prints at most the first 6000 characters.
  EXPECT_NE(out.find(first), std::string::npos) << out.substr(0, 6000);
  // The 4096 dumped bytes fill exactly 256 rows, the last one starting at 5009 + 255 * 16 = 9089.
  // Holding that row and the second table's heading in one fragment checks that nothing comes
  // between them.
  EXPECT_NE(out.find(second), std::string::npos);
  EXPECT_NE(out.find(summary), std::string::npos);
}

// Slots are counted across the image's DHT segments: three tables, then
// one of two (the walk stops at four), then a segment with no room left
// shows its marker line and its three segment lines only.
TEST(HuffmanTables, FourSlotsAcrossSegments) {
  // The Tc:Th bytes lie at 6, 23 and 40 in the first segment, at 61 and 78 in the second and at 99
  // in the third. The fourth slot is taken at 61, so the tables at 78 and 99 find none free.
  const Bytes file = test::concat(
      {test::soi(), segfix::dht({empty_table(0x00), empty_table(0x01), empty_table(0x10)}),
       segfix::dht({empty_table(0x11), empty_table(0x02)}), segfix::dht({empty_table(0x03)}),
       test::eoi()});
  // The three segments take 4 + 51 = 55, 4 + 34 = 38 and 4 + 17 = 21 bytes, so they start at 2, 57
  // and 95, and the EOI is at 116.
  ASSERT_EQ(file.size(), 118u);
  const test::RunResult r = segfix::list(file);
  // In the second segment Lh = 36 covers two tables but one is printed. The scan still moves on by
  // the segment length, 57 + 38 = 95, so the table that was passed over does not turn up as junk.
  const std::string listed =
      "MarkerFFC4  Define Huffman Table(s)            Offset:       2  SegLen+2:    55\n"
      "\n"
      "                 DHT SEGMENT DATA\n"
      "  WORD  DHT      Marker                                      = FFC4\n"
      "  WORD  Lh       Length                                      = 53\n"
      "  BYTE  Tc:Th    Huffman Table Selectors Table Class DC:Id 0 = 0:0\n"
      "  BYTE[ 16] L    BITS Vector\n"
      "  BYTE[  0] V    HUFFVAL Vector\n"
      "\n"
      "  HUFFMAN TABLE LENGTH:      16  - Vectors BITS[16] and HUFFVAL[0]\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 7   Bytes: 16\n"
      "  File: T.JPG\n"
      "  Size: 118\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  00007-00022 (0007-0016)    00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00\n"
      "\n"
      "                 DHT SEGMENT DATA\n"
      "  BYTE  Tc:Th    Huffman Table Selectors Table Class DC:Id 1 = 0:1\n"
      "  BYTE[ 16] L    BITS Vector\n"
      "  BYTE[  0] V    HUFFVAL Vector\n"
      "\n"
      "  HUFFMAN TABLE LENGTH:      16  - Vectors BITS[16] and HUFFVAL[0]\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 24   Bytes: 16\n"
      "  File: T.JPG\n"
      "  Size: 118\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  00024-00039 (0018-0027)    00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00\n"
      "\n"
      "                 DHT SEGMENT DATA\n"
      "  BYTE  Tc:Th    Huffman Table Selectors Table Class AC:Id 0 = 1:0\n"
      "  BYTE[ 16] L    BITS Vector\n"
      "  BYTE[  0] V    HUFFVAL Vector\n"
      "\n"
      "  HUFFMAN TABLE LENGTH:      16  - Vectors BITS[16] and HUFFVAL[0]\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 41   Bytes: 16\n"
      "  File: T.JPG\n"
      "  Size: 118\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  00041-00056 (0029-0038)    00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00\n"
      "\n"
      "MarkerFFC4  Define Huffman Table(s)            Offset:      57  SegLen+2:    38\n"
      "\n"
      "                 DHT SEGMENT DATA\n"
      "  WORD  DHT      Marker                                      = FFC4\n"
      "  WORD  Lh       Length                                      = 36\n"
      "  BYTE  Tc:Th    Huffman Table Selectors Table Class AC:Id 1 = 1:1\n"
      "  BYTE[ 16] L    BITS Vector\n"
      "  BYTE[  0] V    HUFFVAL Vector\n"
      "\n"
      "  HUFFMAN TABLE LENGTH:      16  - Vectors BITS[16] and HUFFVAL[0]\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 62   Bytes: 16\n"
      "  File: T.JPG\n"
      "  Size: 118\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  00062-00077 (003E-004D)    00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00\n"
      "\n"
      "MarkerFFC4  Define Huffman Table(s)            Offset:      95  SegLen+2:    21\n"
      "\n"
      "                 DHT SEGMENT DATA\n"
      "  WORD  DHT      Marker                                      = FFC4\n"
      "  WORD  Lh       Length                                      = 19\n";
  // There is one line for each recorded slot, so six tables in the file give four lines.
  const std::string summary =
      "Huffman DC Luminance Table     (ID=00) - Non-typical data @ File Offset: 7\n"
      "            Huffman     Table             - Non-typical data @ File Offset: 24\n"
      "            Huffman     Table             - Non-typical data @ File Offset: 41\n"
      "            Huffman     Table             - Non-typical data @ File Offset: 62\n";
  EXPECT_EQ(r.out, segfix::image_open(118) + listed + segfix::image_close(118, 116, 0, summary));
}

// Checks that brief mode cuts the text to the marker line but still fills the slots. The same
// Direct object must serve both calls, in file order: the slot count lives in its state, and the
// second segment continues from the two slots the first one used.
TEST(HuffmanTables, BriefRecordsTheSameSlots) {
  // The first segment takes 4 + 17 + 179 = 200 bytes, so the second starts at 202, the offset
  // passed to the second call.
  const Bytes file = test::concat(
      {test::soi(), segfix::dht({empty_table(0x00), with_id(0x10, segfix::k5_ac_luminance())}),
       segfix::dht({empty_table(0x01), empty_table(0x11), empty_table(0x02)}), test::eoi()});
  segfix::Direct direct(file, true);
  EXPECT_EQ(direct.call(decoders::decode_huffman_tables, 2),
            "MarkerFFC4  Define Huffman Table(s)            Offset:       2  SegLen+2:   200\n");
  EXPECT_EQ(direct.call(decoders::decode_huffman_tables, 202, 0xFFC4),
            "MarkerFFC4  Define Huffman Table(s)            Offset:     202  SegLen+2:    55\n");
  // The two segments hold five tables; the count stops at 4 and does not run on to 5.
  EXPECT_EQ(direct.state.huffman_slot_count, 4);
  const core::ImageRecord& image = direct.image;
  // These are the offsets of the Tc:Th bytes: 2 + 4 = 6, 6 + 17 = 23, 202 + 4 = 206 and 206 + 17 =
  // 223. The fifth table, at 240, leaves no trace.
  EXPECT_EQ(image.dht_offset, (std::array<std::uint64_t, 4>{6, 23, 206, 223}));
  // The lengths include the Tc:Th byte, 1 + 16 + 0 = 17 and 1 + 16 + 162 = 179, so they are one
  // more than the table length printed in a full listing. Within a segment, offset plus length
  // gives the next table's offset.
  EXPECT_EQ(image.dht_length, (std::array<std::uint32_t, 4>{17, 179, 17, 17}));
  // The Tc:Th byte is recorded with class and id still packed together, class in the high four
  // bits.
  EXPECT_EQ(image.dht_class_id, (std::array<std::uint8_t, 4>{0x00, 0x10, 0x01, 0x11}));
}

}  // namespace
