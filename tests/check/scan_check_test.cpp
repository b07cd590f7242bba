// The scan check on hand-built images: every fault rule, restart handling,
// bytes after the last MCU, what is not checked, and where the block goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exit_status.h"
#include "support/check_fixtures.h"

namespace {

using checkfix::BitWriter;
using checkfix::FlatTable;
using test::Bytes;

const FlatTable kDc = checkfix::flat_table(0x00, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15});
const FlatTable kAc = checkfix::flat_table(
    0x10, {0x00, 0x01, 0x02, 0x0A, 0x0B, 0xF0, 0x41, 0xE1, 0x10, 0x20, 0xE0, 0x11, 0x12, 0x3F});

// An empty block: DC difference 0, end of block.
void empty_block(BitWriter& w) {
  w.code(kDc, 0);
  w.code(kAc, 0x00);
}

BitWriter empty_blocks(int count) {
  BitWriter w;
  for (int i = 0; i < count; ++i) empty_block(w);
  return w;
}

using checkfix::at;
using checkfix::block;
using checkfix::File;
using checkfix::mcus;
using checkfix::scan_line;

// SOI, the flat tables, a one-component frame of w x h.
File gray_headers(int width = 16, int height = 8, std::uint8_t sof_code = 0xC0, int precision = 8) {
  File f;
  f.add(test::soi());
  f.add(checkfix::dht({kDc, kAc}));
  f.add(checkfix::sof(sof_code, precision, height, width, {{1, 0x11}}));
  return f;
}

TEST(ScanCheck, CompleteImageAndItsExitStatus) {
  File f = gray_headers();
  const std::size_t sos = f.add(checkfix::sos({{1, 0x00}}));
  f.add(empty_blocks(2).bytes());
  f.add(test::eoi());
  const checkfix::Checked r = checkfix::run_check(f.bytes);
  EXPECT_EQ(r.block, block(1, scan_line(1, sos, mcus(2, 2, "complete")), "complete"));
  EXPECT_EQ(r.status, 0);
}

TEST(ScanCheck, DataFaultsAndTheirOffsets) {
  struct Case {
    const char* name;
    void (*write)(BitWriter&);
    std::size_t fault_byte;  // offset of the fault from the scan's first data byte
    std::uint64_t whole;      // blocks decoded whole before it
  };
  const Case cases[] = {
      // 16 one bits are no code of a table whose codes are 5 bits.
      {"no code", [](BitWriter& w) { empty_block(w); w.put(0xFFFF, 16); }, 1, 1},
      {"DC size 12", [](BitWriter& w) { w.code(kDc, 12); }, 0, 0},
      {"AC size 11",
       [](BitWriter& w) { empty_block(w); w.code(kDc, 0); w.code(kAc, 0x0B); }, 1, 1},
      // Three zero runs of 16 reach 49; a fourth would pass 63.
      {"zero run past 63",
       [](BitWriter& w) {
         w.code(kDc, 0);
         for (int i = 0; i < 4; ++i) w.code(kAc, 0xF0);
       },
       2, 0},
      // A run of 4 from index 60 lands past 63.
      {"run past 63",
       [](BitWriter& w) {
         w.code(kDc, 0);
         for (int i = 0; i < 4; ++i) {  // on 15, 30, 45, 60
           w.code(kAc, 0xE1);
           w.put(1, 1);
         }
         w.code(kAc, 0x41);  // 65
       },
       3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter w;
    c.write(w);
    File f = gray_headers();
    const std::size_t sos = f.add(checkfix::sos({{1, 0x00}}));
    const std::size_t data = f.add(w.bytes());
    f.add(test::eoi());
    const checkfix::Checked r = checkfix::run_check(f.bytes);
    const std::size_t fault = data + c.fault_byte;
    EXPECT_EQ(r.block, block(1, scan_line(1, sos, mcus(c.whole, 2, at("bad code at Offset: ", fault))),
                             at("damaged, first fault at Offset: ", fault)));
    EXPECT_EQ(r.status, core::kExitDamaged);
  }
}

TEST(ScanCheck, ZeroRunEndingAt63EndsTheBlock) {
  BitWriter w;
  for (int b = 0; b < 2; ++b) {
    w.code(kDc, 0);
    w.code(kAc, 0xE1);  // a coefficient at 15
    w.put(0, 1);
    for (int i = 0; i < 3; ++i) w.code(kAc, 0xF0);  // zeros 16..63: no end of block follows
  }
  File f = gray_headers();
  const std::size_t sos = f.add(checkfix::sos({{1, 0x00}}));
  f.add(w.bytes());
  f.add(test::eoi());
  EXPECT_EQ(checkfix::run_check(f.bytes).block,
            block(1, scan_line(1, sos, mcus(2, 2, "complete")), "complete"));
}

TEST(ScanCheck, TwelveBitSizesAllowedUpToTheirLimits) {
  // A DC size of 16 cannot occur: a table holding it is refused.
  const FlatTable dc = checkfix::flat_table(0x00, {0, 15});
  const FlatTable ac = checkfix::flat_table(0x10, {0x00, 0x0E, 0x0F});
  for (const std::uint8_t bad : {std::uint8_t{0}, std::uint8_t{0x0F}}) {
    BitWriter w;
    w.code(dc, 15);
    w.put(0x5A5A, 15);
    w.code(ac, 0x0E);
    w.put(0x1234, 14);
    w.code(ac, 0x00);
    if (bad == 0x0F) {
      w.code(dc, 0);
      w.code(ac, 0x0F);
    } else {
      w.code(dc, 0);
      w.code(ac, 0x00);
    }
    File f;
    f.add(test::soi());
    f.add(checkfix::dht({dc, ac}));
    f.add(checkfix::sof(0xC1, 12, 8, 16, {{1, 0x11}}));
    const std::size_t sos = f.add(checkfix::sos({{1, 0x00}}));
    const std::size_t data = f.add(w.bytes());
    f.add(test::eoi());
    const checkfix::Checked r = checkfix::run_check(f.bytes);
    if (bad == 0) {
      EXPECT_EQ(r.block, block(1, scan_line(1, sos, mcus(2, 2, "complete")), "complete"));
    } else {
      // The first block takes 5+15+5+14+5 = 44 bits, the DC code of the
      // second 5 more: the AC code starts at bit 49, in byte 6.
      const std::size_t fault = data + 6;
      EXPECT_EQ(r.block, block(1, scan_line(1, sos, mcus(1, 2, at("bad code at Offset: ", fault))),
                               at("damaged, first fault at Offset: ", fault)))
          << int{bad};
    }
  }
}

TEST(ScanCheck, DataEndingEarly) {
  // Cut by the end of the file, and by a marker that is not a restart.
  BitWriter w = empty_blocks(1);
  for (const bool by_marker : {false, true}) {
    SCOPED_TRACE(by_marker ? "marker" : "end of file");
    File f = gray_headers();
    const std::size_t sos = f.add(checkfix::sos({{1, 0x00}}));
    f.add(w.bytes());
    const std::size_t end = by_marker ? f.add(test::eoi()) : f.bytes.size();
    const checkfix::Checked r = checkfix::run_check(f.bytes);
    EXPECT_EQ(r.block, block(1, scan_line(1, sos, mcus(1, 2, at("ends early at Offset: ", end))),
                             at("damaged, first fault at Offset: ", end)));
    EXPECT_EQ(r.status, core::kExitDamaged);
  }
}

TEST(ScanCheck, RestartIntervals) {
  // Three MCUs, a restart due after each of the first two.
  enum class Where { kNone, kPart1, kPart2, kSecondInterval };
  struct Case {
    const char* name;
    Bytes between_1, between_2;  // after the first and the second interval
    Where fault;
    std::uint64_t whole;
  };
  const std::vector<Case> cases = {
      {"markers in order", test::marker(0xD0), test::marker(0xD1), Where::kNone, 3},
      {"fill before a marker", Bytes{0xFF, 0xFF, 0xFF, 0xD0}, test::marker(0xD1), Where::kNone, 3},
      {"wrong number", test::marker(0xD0), test::marker(0xD2), Where::kPart2, 2},
      {"no marker", Bytes{}, test::marker(0xD1), Where::kSecondInterval, 1},
      {"bytes before the marker", Bytes{0x12, 0x34, 0xFF, 0xD0}, test::marker(0xD1), Where::kPart1, 1},
      {"stuffed byte before the marker", Bytes{0xFF, 0x00, 0xFF, 0xD0}, test::marker(0xD1),
       Where::kPart1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File f = gray_headers(24, 8);
    f.add(checkfix::dri(1));
    const std::size_t sos = f.add(checkfix::sos({{1, 0x00}}));
    f.add(empty_blocks(1).bytes());
    const std::size_t part1 = f.add(c.between_1);
    const std::size_t second = f.add(empty_blocks(1).bytes());
    const std::size_t part2 = f.add(c.between_2);
    f.add(empty_blocks(1).bytes());
    f.add(test::eoi());
    const std::size_t fault = c.fault == Where::kPart1 ? part1 : c.fault == Where::kPart2 ? part2 : second;
    const bool faulty = c.fault != Where::kNone;
    EXPECT_EQ(checkfix::run_check(f.bytes).block,
              block(1,
                    scan_line(1, sos,
                              mcus(c.whole, 3,
                                   faulty ? at("restart marker missing at Offset: ", fault)
                                          : "complete")),
                    faulty ? at("damaged, first fault at Offset: ", fault) : "complete"));
  }
}

TEST(ScanCheck, RestartMarkersWhereNoneOrOneIsDue) {
  // A restart marker where none is due ends the data; so does another
  // marker where one is due.
  File f = gray_headers(24, 8);
  const std::size_t sos = f.add(checkfix::sos({{1, 0x00}}));
  f.add(empty_blocks(1).bytes());
  const std::size_t rst = f.add(test::marker(0xD0));
  f.add(empty_blocks(2).bytes());
  f.add(test::eoi());
  EXPECT_EQ(checkfix::run_check(f.bytes).block,
            block(1, scan_line(1, sos, mcus(1, 3, at("ends early at Offset: ", rst))),
                  at("damaged, first fault at Offset: ", rst)));

  File g = gray_headers(24, 8);
  g.add(checkfix::dri(2));
  const std::size_t sos_g = g.add(checkfix::sos({{1, 0x00}}));
  g.add(empty_blocks(2).bytes());
  const std::size_t com = g.add(test::segment(0xFE, test::text_bytes("x")));
  g.add(test::eoi());
  EXPECT_EQ(checkfix::run_check(g.bytes).block,
            block(1, scan_line(1, sos_g, mcus(2, 3, at("ends early at Offset: ", com))),
                  at("damaged, first fault at Offset: ", com)));
}

TEST(ScanCheck, BytesAfterTheLastMcu) {
  struct Case {
    const char* name;
    Bytes trailing;
    std::uint64_t count;
  };
  const std::vector<Case> cases = {
      {"none", Bytes{}, 0},
      {"fill only", Bytes{0xFF, 0xFF}, 0},
      {"raw bytes", Bytes{0x01, 0x02, 0x03}, 3},
      {"a restart marker counts 2", Bytes{0x01, 0xFF, 0xD3, 0x02}, 4},
      {"stuffed pair and fill", Bytes{0xFF, 0x00, 0xFF, 0xFF}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File f = gray_headers();
    const std::size_t sos = f.add(checkfix::sos({{1, 0x00}}));
    f.add(empty_blocks(2).bytes());
    f.add(c.trailing);
    f.add(test::eoi());
    const std::string verdict =
        c.count == 0 ? "complete" : "complete, " + std::to_string(c.count) + " bytes after the last MCU";
    EXPECT_EQ(checkfix::run_check(f.bytes).block,
              block(1, scan_line(1, sos, mcus(2, 2, verdict)), "complete"));
  }
}

TEST(ScanCheck, LastMcuEndingInAStuffedByte) {
  // DC size 6, four coefficients 15 apart (15..60), then one of size 8 at
  // 63 ends the block: 5+6 + 4*6 + 5+8 = 48 bits, the last byte all extra
  // bits of ones, so 0xFF, stuffed. Counting starts after its zero.
  const FlatTable dc = checkfix::flat_table(0x00, {6});
  const FlatTable ac = checkfix::flat_table(0x10, {0x00, 0xE1, 0x28});
  BitWriter w;
  w.code(dc, 6);
  w.put(0, 6);
  for (int i = 0; i < 4; ++i) {
    w.code(ac, 0xE1);
    w.put(1, 1);
  }
  w.code(ac, 0x28);
  w.put(0xFF, 8);
  const Bytes data = w.bytes();
  ASSERT_EQ(data.size(), 7U);
  ASSERT_EQ(data[5], 0xFF);
  File f;
  f.add(test::soi());
  f.add(checkfix::dht({dc, ac}));
  f.add(checkfix::sof(0xC0, 8, 8, 8, {{1, 0x11}}));
  const std::size_t sos = f.add(checkfix::sos({{1, 0x00}}));
  f.add(data);
  f.add(Bytes{0x55});
  f.add(test::eoi());
  EXPECT_EQ(checkfix::run_check(f.bytes).block,
            block(1, scan_line(1, sos, mcus(1, 1, "complete, 1 bytes after the last MCU")), "complete"));
}

}  // namespace
