/*
 * Checks how a JPEG's DQT segments are walked, dumped and judged, and which values are kept. Most
 * tests build a JPEG in memory, assert its size and compare the complete listing from
 * segfix::list; two call decoders::decode_quant_tables directly in brief mode and inspect what it
 * stored. Two kinds of result must be kept apart: up to four slots record where tables lie, while
 * the values of selectors 0 and 1 go into two kept tables that later tables can replace. The
 * summary lists the slots but takes its factors and verdicts from the kept tables.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "decoders/decoders.h"
#include "support/segment_fixtures.h"
#include "support/test_support.h"

namespace {

using segfix::Bytes;

// Puts the Pq:Tq byte in front of the values. The caller must supply as many bytes as Pq implies,
// 64 for 8-bit values and 128 for 16-bit ones, since nothing here checks it. The unnamed namespace
// keeps this helper apart from functions of the same name in other test files.
Bytes with_id(std::uint8_t pq_tq, const Bytes& values) { return test::concat({{pq_tq}, values}); }
// Joins the tables without padding into one segment, in the order given. That order decides the
// result, because slots are filled in file order and a later table with the same selector replaces
// the kept one. One 8-bit table gives a 65-byte payload, so Lq = 67 and 69 bytes in all.
Bytes dqt(std::initializer_list<Bytes> tables) {
  Bytes payload;
  for (const Bytes& t : tables) payload.insert(payload.end(), t.begin(), t.end());
  return test::segment(0xDB, payload);
}

// Widens 64 single-byte values to the 16-bit form in which the decoder keeps its tables, leaving
// their order as stored in the file. The input must hold at least 64 bytes, as the index is not
// checked. A 16-bit table does not fit here: its bytes would be taken one at a time and not in
// pairs.
std::array<std::uint16_t, 64> as_numbers(const Bytes& values) {
  std::array<std::uint16_t, 64> numbers{};
  for (std::size_t i = 0; i < 64; ++i) numbers[i] = values[i];
  return numbers;
}

// One table (Lq = 67), then two (Lq = 132) with the heading repeated. The
// Pq:Tq byte 0x25 is taken as Pq 0, Tq 1, so its table replaces K.2 as the
// chrominance table that both selector-1 slots are judged by.
TEST(QuantTables, OneAndTwoTablesPerSegment) {
  // The nibbles of 0x25 are 2 and 5. The low bit of 2 is 0 and the low two bits of 5 are 1, which
  // agrees with the 0:1 expected in the listing. The table therefore counts as 8-bit and takes 64
  // value bytes.
  const Bytes file = test::concat(
      {test::soi(), dqt({with_id(0x00, segfix::k1_luminance_zigzag())}),
       dqt({with_id(0x01, segfix::k2_chrominance_zigzag()), with_id(0x25, Bytes(64, 1))}),
       test::eoi()});
  // The segments take 69 and 134 bytes, so the second starts at 71 and the EOI is at 205. The
  // Pq:Tq bytes lie at 6, 75 and 75 + 65 = 140.
  ASSERT_EQ(file.size(), 207u);
  // A dump starts one byte past the Pq:Tq byte, at 7, 76 and 141. The marker and Lq lines appear
  // once for each segment, but the heading comes back before the second table, and the selector is
  // printed as the reduced 0:1 and not as the raw 0x25.
  const std::string listed =
      "MarkerFFDB  Define quantization Table(s)       Offset:       2  SegLen+2:    69\n"
      "\n"
      "                 DQT SEGMENT DATA\n"
      "  WORD  DQT      Marker                                      = FFDB\n"
      "  WORD  Lq       Length                                      = 67\n"
      "  BYTE  Pq:Tq    Quant Precision 8 Bits : Table Selector 0   = 0:0\n"
      "  BYTE[64] Q     QUANTIZATION Vector\n"
      "\n"
      "  QUANT TABLE LENGTH:        64\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 7   Bytes: 64\n"
      "  File: T.JPG\n"
      "  Size: 207\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  00007-00022 (0007-0016)    10 0B 0C 0E  0C 0A 10 0E  0D 0E 12 11  10 13 18 28\n"
      "  00023-00038 (0017-0026)    1A 18 16 16  18 31 23 25  1D 28 3A 33  3D 3C 39 33\n"
      "  00039-00054 (0027-0036)    38 37 40 48  5C 4E 40 44  57 45 37 38  50 6D 51 57\n"
      "  00055-00070 (0037-0046) .. 5F 62 67 68..67 3E 4D 71..79 70 64 78..5C 65 67 63\n"
      "\n"
      "MarkerFFDB  Define quantization Table(s)       Offset:      71  SegLen+2:   134\n"
      "\n"
      "                 DQT SEGMENT DATA\n"
      "  WORD  DQT      Marker                                      = FFDB\n"
      "  WORD  Lq       Length                                      = 132\n"
      "  BYTE  Pq:Tq    Quant Precision 8 Bits : Table Selector 1   = 0:1\n"
      "  BYTE[64] Q     QUANTIZATION Vector\n"
      "\n"
      "  QUANT TABLE LENGTH:        64\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 76   Bytes: 64\n"
      "  File: T.JPG\n"
      "  Size: 207\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  00076-00091 (004C-005B)    11 12 12 18  15 18 2F 1A  1A 2F 63 42  38 42 63 63\n"
      "  00092-00107 (005C-006B)    63 63 63 63  63 63 63 63  63 63 63 63  63 63 63 63\n"
      "  00108-00123 (006C-007B)    63 63 63 63  63 63 63 63  63 63 63 63  63 63 63 63\n"
      "  00124-00139 (007C-008B) .. 63 63 63 63..63 63 63 63..63 63 63 63..63 63 63 63\n"
      "\n"
      "                 DQT SEGMENT DATA\n"
      "  BYTE  Pq:Tq    Quant Precision 8 Bits : Table Selector 1   = 0:1\n"
      "  BYTE[64] Q     QUANTIZATION Vector\n"
      "\n"
      "  QUANT TABLE LENGTH:        64\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 141   Bytes: 64\n"
      "  File: T.JPG\n"
      "  Size: 207\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  00141-00156 (008D-009C)    01 01 01 01  01 01 01 01  01 01 01 01  01 01 01 01\n"
      "  00157-00172 (009D-00AC)    01 01 01 01  01 01 01 01  01 01 01 01  01 01 01 01\n"
      "  00173-00188 (00AD-00BC)    01 01 01 01  01 01 01 01  01 01 01 01  01 01 01 01\n"
      "  00189-00204 (00BD-00CC) .. 01 01 01 01..01 01 01 01..01 01 01 01..01 01 01 01\n"
      "\n";
  // Chrominance factor from the 0x25 table's second value, 1:
  // (1 - 18) * 8 / 18 = -7 (truncated).
  const std::string summary =
      "Luminance   Quantization Factor        - Typical DC Quant+0\n"
      "Chrominance Quantization Factor        - Typical DC Quant-7\n"
      "Chrominance Quantization Factor        - Typical DC Quant-7\n"
      "Luminance   Quantization Table (ID=0)  - Typical     data @ File Offset: 6\n"
      "Chrominance Quantization Table (ID=1)  - Non-typical data @ File Offset: 75\n"
      "Chrominance Quantization Table (ID=1)  - Non-typical data @ File Offset: 140\n";
  // Whole outputs are compared, so the order of the summary lines counts too: the factor lines of
  // all slots come first, then the table lines, both in slot order.
  EXPECT_EQ(segfix::list(file).out,
            segfix::image_open(207) + listed + segfix::image_close(207, 205, 0, summary));
}

// Lq = 2 holds no table. Lq = 3 holds the Pq:Tq byte alone: its 64 values
// are the file's next bytes, which the scan then counts as junk.
TEST(QuantTables, SegmentsTooShortForTheirTables) {
  // The values run from 1 to 64 so that each dumped byte shows its own position; a read that
  // started one byte early or late would shift the whole dump.
  Bytes values(64);
  for (std::size_t i = 0; i < 64; ++i) values[i] = static_cast<std::uint8_t>(i + 1);
  // The empty segment takes 4 bytes, so the second marker is at 6, its Pq:Tq byte at 10 and the
  // values at 11 to 74. The second segment is written as raw bytes because test::segment is given
  // a payload, and here the length must leave the values out.
  const Bytes file = test::concat(
      {test::soi(), test::segment(0xDB, {}), {0xFF, 0xDB, 0x00, 0x03, 0x00}, values, test::eoi()});
  ASSERT_EQ(file.size(), 77u);
  // With no table to print, the first segment ends at its Lq line, and the next marker line
  // follows without a blank line. After the second segment the scan goes on at 6 + 5 = 11, just
  // where the dump began, hence the 64 junk bytes. The backslash in the junk line keeps its
  // question marks from forming a trigraph.
  const std::string listed =
      "MarkerFFDB  Define quantization Table(s)       Offset:       2  SegLen+2:     4\n"
      "\n"
      "                 DQT SEGMENT DATA\n"
      "  WORD  DQT      Marker                                      = FFDB\n"
      "  WORD  Lq       Length                                      = 2\n"
      "MarkerFFDB  Define quantization Table(s)       Offset:       6  SegLen+2:     5\n"
      "\n"
      "                 DQT SEGMENT DATA\n"
      "  WORD  DQT      Marker                                      = FFDB\n"
      "  WORD  Lq       Length                                      = 3\n"
      "  BYTE  Pq:Tq    Quant Precision 8 Bits : Table Selector 0   = 0:0\n"
      "  BYTE[64] Q     QUANTIZATION Vector\n"
      "\n"
      "  QUANT TABLE LENGTH:        64\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 11   Bytes: 64\n"
      "  File: T.JPG\n"
      "  Size: 77\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  00011-00026 (000B-001A)    01 02 03 04  05 06 07 08  09 0A 0B 0C  0D 0E 0F 10\n"
      "  00027-00042 (001B-002A)    11 12 13 14  15 16 17 18  19 1A 1B 1C  1D 1E 1F 20\n"
      "  00043-00058 (002B-003A)    21 22 23 24  25 26 27 28  29 2A 2B 2C  2D 2E 2F 30\n"
      "  00059-00074 (003B-004A) .. 31 32 33 34..35 36 37 38..39 3A 3B 3C..3D 3E 3F 40\n"
      "\n"
      "------------Junk Bytes (0x?\?)                  Offset:      11  Length:      64\n";
  // Factor from the second value, 2: (2 - 11) * 8 / 11 = -6 (truncated).
  const std::string summary =
      "Luminance   Quantization Factor        - Typical DC Quant-6\n"
      "Luminance   Quantization Table (ID=0)  - Non-typical data @ File Offset: 10\n";
  // The summary has one slot although the file has two DQT segments, since a segment without a
  // table uses none up. The EOI is at 11 + 64 = 75.
  EXPECT_EQ(segfix::list(file).out,
            segfix::image_open(77) + listed + segfix::image_close(77, 75, 0, summary));
}

// A 16-bit table holds 128 value bytes: it is dumped whole, the next table
// is found 129 bytes on, and its values are compared as numbers, so K.1
// written in 16 bits is typical.
TEST(QuantTables, SixteenBitTable) {
  // Each 8-bit value becomes a zero byte followed by the value, high byte first: the first value,
  // 16, is written 00 10. The numbers are those of K.1, but the 128 bytes are not, so a comparison
  // byte by byte would not find them typical.
  Bytes wide;
  for (const std::uint8_t v : segfix::k1_luminance_zigzag()) {
    wide.push_back(0);
    wide.push_back(v);
  }
  // The first table takes 1 + 128 bytes, so the second Pq:Tq byte is at 6 + 129 = 135. A walk that
  // stepped 65 bytes would land at 71, inside the first table's values.
  const Bytes file = test::concat(
      {test::soi(), dqt({with_id(0x10, wide), with_id(0x01, segfix::k2_chrominance_zigzag())}),
       test::eoi()});
  // The segment is 4 + 129 + 65 = 198 bytes long, with 2 bytes each for SOI and EOI around it.
  ASSERT_EQ(file.size(), 202u);
  // The printed length changes to 128, but the QUANTIZATION Vector line still says 64, the number
  // of values. The two-digit precision makes the Pq:Tq line one column longer than for an 8-bit
  // table.
  const std::string listed =
      "MarkerFFDB  Define quantization Table(s)       Offset:       2  SegLen+2:   198\n"
      "\n"
      "                 DQT SEGMENT DATA\n"
      "  WORD  DQT      Marker                                      = FFDB\n"
      "  WORD  Lq       Length                                      = 196\n"
      "  BYTE  Pq:Tq    Quant Precision 16 Bits : Table Selector 0   = 1:0\n"
      "  BYTE[64] Q     QUANTIZATION Vector\n"
      "\n"
      "  QUANT TABLE LENGTH:        128\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 7   Bytes: 128\n"
      "  File: T.JPG\n"
      "  Size: 202\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  00007-00022 (0007-0016)    00 10 00 0B  00 0C 00 0E  00 0C 00 0A  00 10 00 0E\n"
      "  00023-00038 (0017-0026)    00 0D 00 0E  00 12 00 11  00 10 00 13  00 18 00 28\n"
      "  00039-00054 (0027-0036)    00 1A 00 18  00 16 00 16  00 18 00 31  00 23 00 25\n"
      "  00055-00070 (0037-0046) .. 00 1D 00 28..00 3A 00 33..00 3D 00 3C..00 39 00 33\n"
      "  00071-00086 (0047-0056)    00 38 00 37  00 40 00 48  00 5C 00 4E  00 40 00 44\n"
      "  00087-00102 (0057-0066)    00 57 00 45  00 37 00 38  00 50 00 6D  00 51 00 57\n"
      "  00103-00118 (0067-0076)    00 5F 00 62  00 67 00 68  00 67 00 3E  00 4D 00 71\n"
      "  00119-00134 (0077-0086) .. 00 79 00 70..00 64 00 78..00 5C 00 65..00 67 00 63\n"
      "\n"
      "                 DQT SEGMENT DATA\n"
      "  BYTE  Pq:Tq    Quant Precision 8 Bits : Table Selector 1   = 0:1\n"
      "  BYTE[64] Q     QUANTIZATION Vector\n"
      "\n"
      "  QUANT TABLE LENGTH:        64\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 136   Bytes: 64\n"
      "  File: T.JPG\n"
      "  Size: 202\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  00136-00151 (0088-0097)    11 12 12 18  15 18 2F 1A  1A 2F 63 42  38 42 63 63\n"
      "  00152-00167 (0098-00A7)    63 63 63 63  63 63 63 63  63 63 63 63  63 63 63 63\n"
      "  00168-00183 (00A8-00B7)    63 63 63 63  63 63 63 63  63 63 63 63  63 63 63 63\n"
      "  00184-00199 (00B8-00C7) .. 63 63 63 63..63 63 63 63..63 63 63 63..63 63 63 63\n"
      "\n";
  // Both factors are +0 because the second values equal the references: (11 - 11) * 8 / 11 for the
  // wide luminance table, read as a number, and (18 - 18) * 8 / 18 for the chrominance one.
  const std::string summary =
      "Luminance   Quantization Factor        - Typical DC Quant+0\n"
      "Chrominance Quantization Factor        - Typical DC Quant+0\n"
      "Luminance   Quantization Table (ID=0)  - Typical     data @ File Offset: 6\n"
      "Chrominance Quantization Table (ID=1)  - Typical     data @ File Offset: 135\n";
  EXPECT_EQ(segfix::list(file).out,
            segfix::image_open(202) + listed + segfix::image_close(202, 200, 0, summary));
}

// Checks the stored numbers themselves, which a listing of bytes cannot do. The 16-bit table has
// selector 1 and comes first in the file, and the 8-bit one has selector 0, so the test also shows
// that the selector, and not the position, decides which kept table is filled.
TEST(QuantTables, SixteenBitValuesAreKeptBigEndian) {
  Bytes wide;
  std::array<std::uint16_t, 64> expected{};
  for (std::size_t i = 0; i < 64; ++i) {
    // The values run from 0x0100 to 0x0100 + 189 = 0x01BD, so the high byte is 1 throughout and no
    // value fits in 8 bits. The first one is written 01 00; with the bytes swapped it would read
    // as 1 and fail the comparison.
    expected[i] = static_cast<std::uint16_t>(0x0100 + 3 * i);
    wide.push_back(static_cast<std::uint8_t>(expected[i] >> 8));
    wide.push_back(static_cast<std::uint8_t>(expected[i] & 0xFF));
  }
  // The second argument selects brief output, so the values must be kept even though no table is
  // printed.
  segfix::Direct direct(
      test::concat(
          {test::soi(), dqt({with_id(0x11, wide), with_id(0x00, Bytes(64, 9))}), test::eoi()}),
      true);
  // The returned text is ignored; the checks below look at what the call left in direct.
  direct.call(decoders::decode_quant_tables, 2);
  EXPECT_EQ(direct.run.headers.quant_table_1, expected);
  // The 8-bit values must be widened, each 9 becoming the number 9 and not being paired with its
  // neighbour.
  EXPECT_EQ(direct.run.headers.quant_table_0, as_numbers(Bytes(64, 9)));
  // The second table starts at 6 + 129 = 135, and the two slots that were not used stay 0.
  EXPECT_EQ(direct.image.dqt_offset, (std::array<std::uint64_t, 4>{6, 135, 0, 0}));
  // The lengths include the Pq:Tq byte, 1 + 128 and 1 + 64, so they are one more than the table
  // length in a full listing.
  EXPECT_EQ(direct.image.dqt_length, (std::array<std::uint32_t, 4>{129, 65, 0, 0}));
  // Precision is kept as the Pq digit, 1 for 16 bits and 0 for 8, and not as a number of bits.
  EXPECT_EQ(direct.image.dqt_precision, (std::array<std::uint8_t, 4>{1, 0, 0, 0}));
  // An unused slot looks like selector 0 here. It can be told apart by its zero length above, as a
  // recorded table has at least 65.
  EXPECT_EQ(direct.image.dqt_selector, (std::array<std::uint8_t, 4>{1, 0, 0, 0}));
}

// Five tables over three segments: the first four are recorded, those of
// selectors 2 and 3 leave the kept tables alone, and the fifth (selector 0
// again) is neither recorded, printed nor read: the luminance table stays K.1.
Bytes five_tables() {
  // The fill values make a stray write visible. Were the fifth table read, its 0x40 would give a
  // luminance factor of (64 - 11) * 8 / 11 = 38 in place of 0. The 0x20 tables would likewise
  // spoil a kept table if selector 2 or 3 were folded onto 0 or 1.
  return test::concat({test::soi(),
                       dqt({with_id(0x00, segfix::k1_luminance_zigzag()),
                            with_id(0x01, segfix::k2_chrominance_zigzag())}),
                       dqt({with_id(0x02, Bytes(64, 0x20)), with_id(0x03, Bytes(64, 0x20))}),
                       dqt({with_id(0x00, Bytes(64, 0x40))}), test::eoi()});
}

// Checks the full listing and summary for the five-table file. The slot limit acts across
// segments: the first two fill all four slots, and the third is left with its marker, heading and
// Lq lines.
TEST(QuantTables, FourSlotsAcrossSegments) {
  const Bytes file = five_tables();
  // The segments of 134, 134 and 69 bytes start at 2, 136 and 270, and the EOI is at 339.
  ASSERT_EQ(file.size(), 341u);
  // The text stops after Lq = 67 of the third segment although that length covers a whole table.
  // The scan then moves on by 69 bytes to the EOI, so the unread table is not reported as junk
  // either.
  const std::string listed =
      "MarkerFFDB  Define quantization Table(s)       Offset:       2  SegLen+2:   134\n"
      "\n"
      "                 DQT SEGMENT DATA\n"
      "  WORD  DQT      Marker                                      = FFDB\n"
      "  WORD  Lq       Length                                      = 132\n"
      "  BYTE  Pq:Tq    Quant Precision 8 Bits : Table Selector 0   = 0:0\n"
      "  BYTE[64] Q     QUANTIZATION Vector\n"
      "\n"
      "  QUANT TABLE LENGTH:        64\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 7   Bytes: 64\n"
      "  File: T.JPG\n"
      "  Size: 341\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  00007-00022 (0007-0016)    10 0B 0C 0E  0C 0A 10 0E  0D 0E 12 11  10 13 18 28\n"
      "  00023-00038 (0017-0026)    1A 18 16 16  18 31 23 25  1D 28 3A 33  3D 3C 39 33\n"
      "  00039-00054 (0027-0036)    38 37 40 48  5C 4E 40 44  57 45 37 38  50 6D 51 57\n"
      "  00055-00070 (0037-0046) .. 5F 62 67 68..67 3E 4D 71..79 70 64 78..5C 65 67 63\n"
      "\n"
      "                 DQT SEGMENT DATA\n"
      "  BYTE  Pq:Tq    Quant Precision 8 Bits : Table Selector 1   = 0:1\n"
      "  BYTE[64] Q     QUANTIZATION Vector\n"
      "\n"
      "  QUANT TABLE LENGTH:        64\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 72   Bytes: 64\n"
      "  File: T.JPG\n"
      "  Size: 341\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  00072-00087 (0048-0057)    11 12 12 18  15 18 2F 1A  1A 2F 63 42  38 42 63 63\n"
      "  00088-00103 (0058-0067)    63 63 63 63  63 63 63 63  63 63 63 63  63 63 63 63\n"
      "  00104-00119 (0068-0077)    63 63 63 63  63 63 63 63  63 63 63 63  63 63 63 63\n"
      "  00120-00135 (0078-0087) .. 63 63 63 63..63 63 63 63..63 63 63 63..63 63 63 63\n"
      "\n"
      "MarkerFFDB  Define quantization Table(s)       Offset:     136  SegLen+2:   134\n"
      "\n"
      "                 DQT SEGMENT DATA\n"
      "  WORD  DQT      Marker                                      = FFDB\n"
      "  WORD  Lq       Length                                      = 132\n"
      "  BYTE  Pq:Tq    Quant Precision 8 Bits : Table Selector 2   = 0:2\n"
      "  BYTE[64] Q     QUANTIZATION Vector\n"
      "\n"
      "  QUANT TABLE LENGTH:        64\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 141   Bytes: 64\n"
      "  File: T.JPG\n"
      "  Size: 341\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  00141-00156 (008D-009C)    20 20 20 20  20 20 20 20  20 20 20 20  20 20 20 20\n"
      "  00157-00172 (009D-00AC)    20 20 20 20  20 20 20 20  20 20 20 20  20 20 20 20\n"
      "  00173-00188 (00AD-00BC)    20 20 20 20  20 20 20 20  20 20 20 20  20 20 20 20\n"
      "  00189-00204 (00BD-00CC) .. 20 20 20 20..20 20 20 20..20 20 20 20..20 20 20 20\n"
      "\n"
      "                 DQT SEGMENT DATA\n"
      "  BYTE  Pq:Tq    Quant Precision 8 Bits : Table Selector 3   = 0:3\n"
      "  BYTE[64] Q     QUANTIZATION Vector\n"
      "\n"
      "  QUANT TABLE LENGTH:        64\n"
      "  HEXADECIMAL FILE DUMP ---  File Offset: 206   Bytes: 64\n"
      "  File: T.JPG\n"
      "  Size: 341\n"
      "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
      "   +decimal      +hex        -----------|------------|------------|------------\n"
      "  00206-00221 (00CE-00DD)    20 20 20 20  20 20 20 20  20 20 20 20  20 20 20 20\n"
      "  00222-00237 (00DE-00ED)    20 20 20 20  20 20 20 20  20 20 20 20  20 20 20 20\n"
      "  00238-00253 (00EE-00FD)    20 20 20 20  20 20 20 20  20 20 20 20  20 20 20 20\n"
      "  00254-00269 (00FE-010D) .. 20 20 20 20..20 20 20 20..20 20 20 20..20 20 20 20\n"
      "\n"
      "MarkerFFDB  Define quantization Table(s)       Offset:     270  SegLen+2:    69\n"
      "\n"
      "                 DQT SEGMENT DATA\n"
      "  WORD  DQT      Marker                                      = FFDB\n"
      "  WORD  Lq       Length                                      = 67\n";
  // Only selectors 0 and 1 get a factor line and a name. The tables of selectors 2 and 3 are
  // listed without either and as Non-typical. The offsets are those of the Pq:Tq bytes, one less
  // than in the dumps above.
  const std::string summary =
      "Luminance   Quantization Factor        - Typical DC Quant+0\n"
      "Chrominance Quantization Factor        - Typical DC Quant+0\n"
      "Luminance   Quantization Table (ID=0)  - Typical     data @ File Offset: 6\n"
      "Chrominance Quantization Table (ID=1)  - Typical     data @ File Offset: 71\n"
      "            Quantizaton Table           - Non-typical data @ File Offset: 140\n"
      "            Quantizaton Table           - Non-typical data @ File Offset: 205\n";
  EXPECT_EQ(segfix::list(file).out,
            segfix::image_open(341) + listed + segfix::image_close(341, 339, 0, summary));
}

// Runs the same file in brief mode, where the text shrinks to one marker line for each segment
// while slots and kept tables must come out as in a full run. The three calls share one Direct
// object and go in file order, because the slot count carries over from call to call.
TEST(QuantTables, BriefRecordsAndReadsTheSame) {
  segfix::Direct direct(five_tables(), true);
  // The offsets passed are those of the segment markers, each the last one plus the segment size:
  // 2 + 134 = 136 and 136 + 134 = 270.
  std::string out = direct.call(decoders::decode_quant_tables, 2);
  out += direct.call(decoders::decode_quant_tables, 136, 0xFFDB);
  out += direct.call(decoders::decode_quant_tables, 270, 0xFFDB);
  EXPECT_EQ(out,
            "MarkerFFDB  Define quantization Table(s)       Offset:       2  SegLen+2:   134\n"
            "MarkerFFDB  Define quantization Table(s)       Offset:     136  SegLen+2:   134\n"
            "MarkerFFDB  Define quantization Table(s)       Offset:     270  SegLen+2:    69\n");
  // The count stays at 4 after the third call, though that segment holds a fifth table.
  EXPECT_EQ(direct.state.quant_slot_count, 4);
  // The offsets come in pairs 65 bytes apart, 6 and 71, then 140 and 205. The fifth table's 274
  // must not appear, neither as an extra slot nor in place of an earlier one.
  EXPECT_EQ(direct.image.dqt_offset, (std::array<std::uint64_t, 4>{6, 71, 140, 205}));
  EXPECT_EQ(direct.image.dqt_length, (std::array<std::uint32_t, 4>{65, 65, 65, 65}));
  EXPECT_EQ(direct.image.dqt_selector, (std::array<std::uint8_t, 4>{0, 1, 2, 3}));
  // The fifth table also has selector 0, so this fails if a table without a slot still overwrites
  // the kept values. It would then hold 64 times 0x40.
  EXPECT_EQ(direct.run.headers.quant_table_0, as_numbers(segfix::k1_luminance_zigzag()));
  // K.2 must survive the second segment, whose selectors 2 and 3 have no kept table of their own
  // here.
  EXPECT_EQ(direct.run.headers.quant_table_1, as_numbers(segfix::k2_chrominance_zigzag()));
}

}  // namespace
