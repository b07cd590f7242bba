// The scan check's header rules, what it does not check, the image line,
// and where its block stands in the listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exit_status.h"
#include "support/check_fixtures.h"

namespace {

using checkfix::at;
using checkfix::BitWriter;
using checkfix::block;
using checkfix::File;
using checkfix::FlatTable;
using checkfix::mcus;
using checkfix::scan_line;
using test::Bytes;

// Table class and id share the first byte: 0x00 is DC table 0 and 0x10 is AC table 0, so a scan
// component that selects 0x00 uses both. The tests below code only symbol 0 from either table. For
// DC that is a zero difference with no extra bits, for AC the end of block.
const FlatTable kDc = checkfix::flat_table(0x00, {0, 1, 2, 3});
const FlatTable kAc = checkfix::flat_table(0x10, {0x00, 0x01});

// Entropy-coded data for `count` blocks whose coefficients are all zero: a DC difference of
// category 0, then at once the end of block. Neither symbol is followed by extra bits, so the
// block count alone sets the length. With 1x1 sampling and one component a block is one MCU.
Bytes empty_blocks(int count) {
  BitWriter w;
  for (int i = 0; i < count; ++i) {
    w.code(kDc, 0);
    w.code(kAc, 0x00);
  }
  return w.bytes();
}

// Lengthens a marker segment by one byte and keeps its length field in step, so the next marker is
// still found where the length says and only the rule tying the length to the component count is
// broken. For one component a frame header's length goes from 11 to 12. Only the low length byte
// is raised, so it must be below 255 on entry.
Bytes with_extra_byte(Bytes segment) {
  segment.push_back(0);
  segment[3] = static_cast<std::uint8_t>(segment[3] + 1);
  return segment;
}

// A DHT segment of one table from raw counts and values.
Bytes raw_dht(std::uint8_t class_id, const std::vector<std::uint8_t>& counts,
              std::size_t value_count) {
  // The payload is the class and id byte, the 16 code counts, then the values 0, 1, 2 and so on.
  // `value_count` is not compared with the counts, so the caller must pass their sum for a
  // consistent table. The values wrap at 256; 17 of them run from 0 to 16, which gives the DC
  // cases their value 16.
  Bytes payload = {class_id};
  payload.insert(payload.end(), counts.begin(), counts.end());
  for (std::size_t i = 0; i < value_count; ++i) payload.push_back(static_cast<std::uint8_t>(i));
  return test::segment(0xC4, payload);
}

// `length` is the code length in bits, 1 to 16, while the array starts at 0: five codes of 2 bits
// go into counts[1]. The other lengths get no codes.
std::vector<std::uint8_t> counts_with(std::size_t length, std::uint8_t count) {
  std::vector<std::uint8_t> counts(16, 0);
  counts[length - 1] = count;
  return counts;
}

// One row of the table test. An empty `tables` or `frame` adds nothing to the file, which is how
// the last case gets a scan with no frame header before it. The verdict also decides the expected
// image line and exit status.
struct HeaderCase {
  const char* name;
  Bytes tables;  // after the flat tables
  Bytes frame;
  Bytes scan;
  const char* verdict;  // the scan line's text
};

// Each case puts one header combination into an otherwise ordinary image and compares the whole
// block, so the wording, the offset and the image line are all pinned down together.
TEST(ScanCheckHeaders, EachFaultAndWhatIsNotChecked) {
  using checkfix::sof;
  using checkfix::sos;
  // The arguments after the marker are precision, height and width. A frame 8 high and 16 wide
  // with 1x1 sampling holds two blocks, which matches the empty_blocks(2) added to each case.
  const Bytes gray = sof(0xC0, 8, 8, 16, {{1, 0x11}});
  const Bytes prog = sof(0xC2, 8, 8, 16, {{1, 0x11}});
  const Bytes scan = sos({{1, 0x00}});
  const Bytes ac_scan = sos({{1, 0x00}}, 1, 63, 0x00);
  // Most rows break one rule and keep the others, so the verdict can come only from that rule.
  // Three components of 2x2 make 12 blocks, over the limit of 10. The byte 0xED means Ah 14 with
  // Al 13, which still satisfies Al = Ah - 1 and fails only on range, while 0x20 is Ah 2 with Al
  // 0, in range but not one apart. Rows with two faults fix which verdict wins.
  const std::vector<HeaderCase> cases = {
      {"frame length", {}, with_extra_byte(gray), scan, "bad frame header"},
      {"no components", {}, sof(0xC0, 8, 8, 16, {}), scan, "bad frame header"},
      {"X = 0", {}, sof(0xC0, 8, 8, 0, {{1, 0x11}}), scan, "bad frame header"},
      {"H = 0", {}, sof(0xC0, 8, 8, 16, {{1, 0x01}}), scan, "bad frame header"},
      {"H = 5", {}, sof(0xC0, 8, 8, 16, {{1, 0x51}}), scan, "bad frame header"},
      {"V = 0", {}, sof(0xC0, 8, 8, 16, {{1, 0x10}}), scan, "bad frame header"},
      {"V = 5", {}, sof(0xC0, 8, 8, 16, {{1, 0x15}}), scan, "bad frame header"},
      {"one id twice", {}, sof(0xC0, 8, 8, 16, {{1, 0x11}, {1, 0x11}}), scan, "bad frame header"},
      {"SOF0 at 12 bits", {}, sof(0xC0, 12, 8, 16, {{1, 0x11}}), scan, "bad frame header"},
      {"SOF1 at 16 bits", {}, sof(0xC1, 16, 8, 16, {{1, 0x11}}), scan, "bad frame header"},
      {"SOF2 at 10 bits", {}, sof(0xC2, 10, 8, 16, {{1, 0x11}}), scan, "bad frame header"},
      {"scan length", {}, gray, with_extra_byte(scan), "bad scan header"},
      {"no scan components", {}, gray, sos({}), "bad scan header"},
      {"five scan components", {},
       sof(0xC0, 8, 8, 16, {{1, 0x11}, {2, 0x11}, {3, 0x11}, {4, 0x11}, {5, 0x11}}),
       sos({{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}), "bad scan header"},
      {"component not in the frame", {}, gray, sos({{2, 0x00}}), "bad scan header"},
      {"component twice", {}, sof(0xC0, 8, 8, 16, {{1, 0x11}, {2, 0x11}}), sos({{1, 0}, {1, 0}}),
       "bad scan header"},
      {"DC table 2 never defined", {}, gray, sos({{1, 0x20}}), "bad scan header"},
      {"AC table 3 never defined", {}, gray, sos({{1, 0x03}}), "bad scan header"},
      {"more than 10 blocks", {}, sof(0xC0, 8, 16, 16, {{1, 0x22}, {2, 0x22}, {3, 0x22}}),
       sos({{1, 0}, {2, 0}, {3, 0}}), "bad scan header"},
      // A definition libjpeg refuses leaves the table undefined, Annex K's
      // included.
      {"all-ones code", raw_dht(0x01, counts_with(1, 2), 2), gray, sos({{1, 0x11}}), "bad scan header"},
      {"codes overflow", raw_dht(0x11, counts_with(2, 5), 5), gray, sos({{1, 0x11}}), "bad scan header"},
      {"more than 256 values", raw_dht(0x11, [] {
         auto c = counts_with(16, 255);
         // A count is one byte, at most 255, so going over 256 values takes a second length: 2
         // codes of 15 bits and 255 of 16 bits make 257. They still fit the code space, leaving
         // the total as the only fault.
         c[14] = 2;
         return c;
       }(), 257), gray,
       sos({{1, 0x01}}), "bad scan header"},
      {"values past the segment", test::segment(0xC4, [] {
         Bytes p = {0x11};
         const auto c = counts_with(4, 10);
         p.insert(p.end(), c.begin(), c.end());
         // The counts promise ten 4-bit codes, but only five values follow. The segment's own
         // length is true to its bytes, so the fault lies in the table and not in finding the next
         // marker.
         p.insert(p.end(), 5, 0);
         return p;
       }()),
       gray, sos({{1, 0x01}}), "bad scan header"},
      // libjpeg refuses a DC table with a value above 15 where a scan decodes
      // DC differences with it.
      {"DC table with value 16", raw_dht(0x01, counts_with(5, 17), 17), gray, sos({{1, 0x10}}),
       "bad scan header"},
      {"progressive DC table with value 16", raw_dht(0x01, counts_with(5, 17), 17), prog,
       sos({{1, 0x10}}, 0, 0, 0), "bad scan header"},
      {"progressive DC scan with Se 1", {}, prog, sos({{1, 0x00}}, 0, 1, 0), "bad scan header"},
      {"AC scan with Ss > Se", {}, prog, sos({{1, 0x00}}, 5, 4, 0), "bad scan header"},
      {"AC scan with Se 64", {}, prog, sos({{1, 0x00}}, 1, 64, 0), "bad scan header"},
      {"AC scan of two components", {}, sof(0xC2, 8, 8, 16, {{1, 0x11}, {2, 0x11}}),
       sos({{1, 0}, {2, 0}}, 1, 63, 0), "bad scan header"},
      {"Ah 14", {}, prog, sos({{1, 0x00}}, 1, 63, 0xED), "bad scan header"},
      {"Al 14", {}, prog, sos({{1, 0x00}}, 1, 63, 0x0E), "bad scan header"},
      {"Al not Ah - 1", {}, prog, sos({{1, 0x00}}, 1, 63, 0x20), "bad scan header"},
      {"AC scan without its AC table", {}, prog, sos({{1, 0x02}}, 1, 63, 0), "bad scan header"},
      {"lossless", {}, sof(0xC3, 8, 8, 16, {{1, 0x11}}), scan, "not checked: lossless"},
      {"hierarchical", {}, sof(0xC5, 8, 8, 16, {{1, 0x11}}), scan, "not checked: hierarchical"},
      {"hierarchical lossless", {}, sof(0xC7, 8, 8, 16, {{1, 0x11}}), scan, "not checked: hierarchical"},
      {"arithmetic", {}, sof(0xC9, 8, 8, 16, {{1, 0x11}}), scan, "not checked: arithmetic coding"},
      {"arithmetic hierarchical", {}, sof(0xCF, 8, 8, 16, {{1, 0x11}}), scan,
       "not checked: arithmetic coding"},
      {"JPEG-LS", {}, sof(0xF7, 8, 8, 16, {{1, 0x11}}), scan, "not checked: JPEG-LS"},
      {"height set by DNL", {}, sof(0xC0, 8, 0, 16, {{1, 0x11}}), scan, "not checked: height set by DNL"},
      {"frame too large", {}, sof(0xC2, 8, 65535, 65535, {{1, 0x11}, {2, 0x11}, {3, 0x11}}), scan,
       "not checked: frame too large"},
      // The order: not checked, bad frame, DNL, too large, bad scan header.
      {"lossless with a bad length", {}, with_extra_byte(sof(0xC3, 8, 8, 16, {{1, 0x11}})), scan,
       "not checked: lossless"},
      {"bad frame with Y = 0", {}, sof(0xC0, 8, 0, 0, {{1, 0x11}}), scan, "bad frame header"},
      {"DNL with a bad scan", {}, sof(0xC0, 8, 0, 16, {{1, 0x11}}), sos({{9, 0}}),
       "not checked: height set by DNL"},
      {"too large with a bad scan", {}, sof(0xC2, 8, 65535, 65535, {{1, 0x11}, {2, 0x11}, {3, 0x11}}),
       sos({{9, 0}}), "not checked: frame too large"},
      {"no frame header", {}, {}, scan, "no frame header"},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    File f;
    f.add(test::soi());
    // Tables with id 0 are defined first in every case, so a scan that selects 0x00 never fails
    // for want of a table. Cases about missing or refused tables therefore select ids 1 to 3.
    f.add(checkfix::dht({kDc, kAc}));
    f.add(c.tables);
    f.add(c.frame);
    // The offset of the scan's marker is kept because both the scan line and a damaged image line
    // report it, even where the faulty bytes are in the frame header or a table.
    const std::size_t sos_at = f.add(c.scan);
    f.add(empty_blocks(2));
    f.add(test::eoi());
    const checkfix::Checked r = checkfix::run_check(f.bytes);
    const std::string verdict = c.verdict;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    const bool not_checked = verdict.rfind("not checked", 0) == 0;
    // A scan that is not checked is no damage: "not checked: lossless" gives the image line "not
    // checked" and status 0. Any other verdict, "no frame header" included, makes the image
    // damaged from the scan's marker on.
    EXPECT_EQ(r.block, block(1, scan_line(1, sos_at, verdict),
                             not_checked ? "not checked" : at("damaged, first fault at Offset: ", sos_at)));
    EXPECT_EQ(r.status, not_checked ? 0 : core::kExitDamaged);
  }
}

TEST(ScanCheckHeaders, AnnexKTablesStandInForIdsNeverDefined) {
  // Luminance DC category 0 is 00, the AC end of block 1010: two blocks are
  // 001010 001010, padded with ones.
  File f;
  f.add(test::soi());
  f.add(checkfix::sof(0xC0, 8, 8, 16, {{1, 0x11}}));
  const std::size_t sos_at = f.add(checkfix::sos({{1, 0x00}}));
  // The twelve code bits and four padding ones fall into bytes as 00101000 10101111. With no DHT
  // segment in the file, they can be decoded only by the built-in tables.
  f.add(Bytes{0x28, 0xAF});
  f.add(test::eoi());
  EXPECT_EQ(checkfix::run_check(f.bytes).block,
            block(1, scan_line(1, sos_at, mcus(2, 2, "complete")), "complete"));
}

TEST(ScanCheckHeaders, DcRefinementNeedsNoTable) {
  // Progressive: DC first (table 0), DC refinement naming table 3, which
  // does not exist, then the AC band; two blocks each.
  File f;
  f.add(test::soi());
  f.add(checkfix::dht({kDc, kAc}));
  f.add(checkfix::sof(0xC2, 8, 8, 16, {{1, 0x11}}));
  // The last argument holds Ah in the high four bits and Al in the low four. 0x01 is a first pass
  // that leaves out the lowest bit; the refinement's 0x10 then supplies it.
  const std::size_t s1 = f.add(checkfix::sos({{1, 0x00}}, 0, 0, 0x01));
  BitWriter dc;
  dc.code(kDc, 0);
  dc.code(kDc, 0);
  f.add(dc.bytes());
  const std::size_t s2 = f.add(checkfix::sos({{1, 0x30}}, 0, 0, 0x10));
  BitWriter refine;
  // A DC refinement codes one raw bit per block without Huffman codes. The value 2 in two bits is
  // 1 for the first block and 0 for the second.
  refine.put(2, 2);
  f.add(refine.bytes());
  // The band 1 to 63 is needed for the image line "complete": together with the DC scans it covers
  // all 64 coefficients.
  const std::size_t s3 = f.add(checkfix::sos({{1, 0x00}}, 1, 63, 0x00));
  BitWriter ac;
  ac.code(kAc, 0x00);
  ac.code(kAc, 0x00);
  f.add(ac.bytes());
  f.add(test::eoi());
  EXPECT_EQ(checkfix::run_check(f.bytes).block,
            block(1,
                  scan_line(1, s1, mcus(2, 2, "complete")) + scan_line(2, s2, mcus(2, 2, "complete")) +
                      scan_line(3, s3, mcus(2, 2, "complete")),
                  "complete"));
}

TEST(ScanCheckHeaders, ImageLines) {
  const Bytes frame = checkfix::sof(0xC0, 8, 8, 16, {{1, 0x11}, {2, 0x11}});
  // No scan at all.
  {
    File f;
    f.add(test::soi());
    f.add(frame);
    f.add(test::eoi());
    const checkfix::Checked r = checkfix::run_check(f.bytes);
    // An image with a frame but no scan gets a block without scan lines, and it does not count as
    // damaged.
    EXPECT_EQ(r.block, block(1, "", "no scan"));
    EXPECT_EQ(r.status, 0);
  }
  // A scan of component 1 only: component 2's coefficients are never coded.
  {
    File f;
    f.add(test::soi());
    f.add(checkfix::dht({kDc, kAc}));
    f.add(frame);
    const std::size_t s = f.add(checkfix::sos({{1, 0x00}}));
    f.add(empty_blocks(2));
    f.add(test::eoi());
    const checkfix::Checked r = checkfix::run_check(f.bytes);
    // The scan itself is complete, since a scan of one component has MCUs of one block. The gap
    // shows only on the image line, and it is enough for the damaged status.
    EXPECT_EQ(r.block, block(1, scan_line(1, s, mcus(2, 2, "complete")),
                             "incomplete, coefficients of component 2 never coded"));
    EXPECT_EQ(r.status, core::kExitDamaged);
  }
  // Progressive with the DC scan and only part of the AC band.
  {
    File f;
    f.add(test::soi());
    f.add(checkfix::dht({kDc, kAc}));
    // The component id is 7 although it is the only component, so the expected text shows that the
    // id is reported and not the position in the frame.
    f.add(checkfix::sof(0xC2, 8, 8, 8, {{7, 0x11}}));
    const std::size_t s1 = f.add(checkfix::sos({{7, 0x00}}, 0, 0, 0));
    BitWriter dc;
    dc.code(kDc, 0);
    f.add(dc.bytes());
    // The band stops at 62, so coefficient 63 alone is left uncoded.
    const std::size_t s2 = f.add(checkfix::sos({{7, 0x00}}, 1, 62, 0));
    BitWriter ac;
    ac.code(kAc, 0x00);
    f.add(ac.bytes());
    f.add(test::eoi());
    EXPECT_EQ(checkfix::run_check(f.bytes).block,
              block(1, scan_line(1, s1, mcus(1, 1, "complete")) + scan_line(2, s2, mcus(1, 1, "complete")),
                    "incomplete, coefficients of component 7 never coded"));
  }
  // Never closed: the file ends after the last whole scan.
  {
    File f;
    f.add(test::soi());
    f.add(checkfix::dht({kDc, kAc}));
    f.add(checkfix::sof(0xC0, 8, 8, 16, {{1, 0x11}}));
    const std::size_t s = f.add(checkfix::sos({{1, 0x00}}));
    f.add(empty_blocks(2));
    const checkfix::Checked r = checkfix::run_check(f.bytes);
    EXPECT_EQ(r.block, block(1, scan_line(1, s, mcus(2, 2, "complete")), "incomplete, no end of image"));
    EXPECT_EQ(r.status, core::kExitDamaged);
  }
  // A fault in one scan outweighs a scan that is not checked.
  {
    File f;
    f.add(test::soi());
    f.add(checkfix::dht({kDc, kAc}));
    f.add(checkfix::sof(0xC0, 8, 8, 16, {{1, 0x11}}));
    // Component 2 is not in this frame, which makes the scan header bad. The second frame header
    // below changes the coding for the next scan only; the first scan keeps its verdict.
    const std::size_t s1 = f.add(checkfix::sos({{2, 0x00}}));
    f.add(empty_blocks(2));
    f.add(checkfix::sof(0xC9, 8, 8, 16, {{1, 0x11}}));
    const std::size_t s2 = f.add(checkfix::sos({{1, 0x00}}));
    f.add(empty_blocks(2));
    f.add(test::eoi());
    EXPECT_EQ(checkfix::run_check(f.bytes).block,
              block(1, scan_line(1, s1, "bad scan header") + scan_line(2, s2, "not checked: arithmetic coding"),
                    at("damaged, first fault at Offset: ", s1)));
  }
}

TEST(ScanCheckHeaders, NothingCarriesOverFromAnEarlierImage) {
  File f;
  f.add(test::soi());
  f.add(checkfix::dht({checkfix::flat_table(0x02, {0}), kAc}));
  // A restart interval of 1 calls for a marker between the frame's two MCUs.
  f.add(checkfix::dri(1));
  f.add(checkfix::sof(0xC0, 8, 8, 16, {{1, 0x11}}));
  const std::size_t s1 = f.add(checkfix::sos({{1, 0x20}}));
  BitWriter w;
  w.code(checkfix::flat_table(0x02, {0}), 0);
  w.code(kAc, 0x00);
  // Restart markers start on a byte boundary, so each interval is padded. Both intervals hold the
  // same single block, and the same bytes serve twice.
  w.pad();
  f.add(w.bytes());
  f.add(test::marker(0xD0));
  f.add(w.bytes());
  f.add(test::eoi());
  // Image 2: no frame of its own; image 3: a frame but not table 2, and no
  // restart interval (its two MCUs follow each other without a marker).
  f.add(test::soi());
  const std::size_t s2 = f.add(checkfix::sos({{1, 0x20}}));
  f.add(test::eoi());
  f.add(test::soi());
  f.add(checkfix::sof(0xC0, 8, 8, 16, {{1, 0x11}}));
  const std::size_t s3 = f.add(checkfix::sos({{1, 0x20}}));
  f.add(test::eoi());
  f.add(test::soi());
  f.add(checkfix::dht({kDc, kAc}));
  f.add(checkfix::sof(0xC0, 8, 8, 16, {{1, 0x11}}));
  // Image 4 sets no restart interval and its two blocks run on without a marker. An interval of 1
  // left over from image 1 would expect a marker after the first block.
  const std::size_t s4 = f.add(checkfix::sos({{1, 0x00}}));
  f.add(empty_blocks(2));
  f.add(test::eoi());
  // Image numbers run on through the file and scan numbers start again at 1 in each image, while
  // offsets count from the start of the file.
  EXPECT_EQ(checkfix::run_check(f.bytes).block,
            block(1, scan_line(1, s1, mcus(2, 2, "complete")), "complete") +
                block(2, scan_line(1, s2, "no frame header"), at("damaged, first fault at Offset: ", s2)) +
                block(3, scan_line(1, s3, "bad scan header"), at("damaged, first fault at Offset: ", s3)) +
                block(4, scan_line(1, s4, mcus(2, 2, "complete")), "complete"));
}

// One complete gray image of two blocks; its scan marker is at 59.
constexpr std::size_t kSos = 59;
// The scan marker's offset is the sum of what precedes it: 2 bytes of SOI, 44 of DHT (4 of marker
// and length, 21 and 19 for the two tables) and 13 of SOF make 59. Changing the tables or the
// frame moves it, and kSos must follow.
Bytes complete_image() {
  File f;
  f.add(test::soi());
  f.add(checkfix::dht({kDc, kAc}));
  f.add(checkfix::sof(0xC0, 8, 8, 16, {{1, 0x11}}));
  f.add(checkfix::sos({{1, 0x00}}));
  f.add(empty_blocks(2));
  f.add(test::eoi());
  return f.bytes;
}

// The listing with the check's block taken out.
std::string without_block(std::string listing) {
  // Takes out one block per pass until none is left, so a listing with several images is handled
  // too.
  for (;;) {
    const std::size_t start = listing.find("  ******* IMAGE ");
    std::size_t from = std::string::npos;
    for (std::size_t p = start; p != std::string::npos; p = listing.find("  ******* IMAGE ", p + 1)) {
      // Other headings, such as the tables summary, start with the same text. The heading's last
      // 18 characters, just before the line break, tell the check's block apart.
      if (listing.compare(listing.find('\n', p) - 18, 18, "SCAN CHECK *******") == 0) {
        from = p;
        break;
      }
    }
    if (from == std::string::npos) return listing;
    // The block ends with its "Image" line. The inner search finds the break before that line, the
    // outer one the break that ends it, and adding 1 steps to the following line.
    std::size_t end = listing.find('\n', listing.find("\nImage ", from) + 1) + 1;
    if (listing[end] == '\n') ++end;  // the blank line of full output
    listing.erase(from, end - from);
  }
}

TEST(ScanCheckHeaders, BlockPlacementAndAnUnchangedListing) {
  const Bytes image = complete_image();
  // Stops the test if kSos no longer points at the SOS marker, before the wrong offset shows up as
  // confusing listing differences.
  ASSERT_EQ(image[kSos + 1], 0xDA);
  const test::TempDir dir;
  const std::string path = dir.write("t.jpg", image);
  for (const bool brief : {false, true}) {
    SCOPED_TRACE(brief ? "brief" : "full");
    std::vector<std::string> plain_args = {path};
    if (brief) plain_args.insert(plain_args.begin(), "-b");
    // The listing without the option is the baseline for the comparison at the end of the loop.
    const std::string plain = test::run_in_process(plain_args).out;
    // Either case, any position.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"-c"}, std::vector<std::string>{"-C"}}) {
      std::vector<std::string> args = plain_args;
      args.push_back(extra[0]);
      const test::RunResult r = test::run_in_process(args);
      const std::string expected_block =
          block(1, scan_line(1, kSos, mcus(2, 2, "complete")), "complete") + (brief ? "" : "\n");
      if (brief) {
        EXPECT_NE(r.out.find("END------ IMAGE 1 JPEG MARKERS-----\n" + expected_block + "File: "),
                  std::string::npos)
            << r.out;
      } else {
        // In full output the block comes after the tables summary with a blank line before and
        // after it. In brief output it directly follows the line that ends the markers.
        const std::size_t summary = r.out.find("  ******* IMAGE 1 TABLES SUMMARY *******\n");
        const std::size_t check = r.out.find("\n\n" + expected_block + "File: ");
        EXPECT_NE(summary, std::string::npos);
        EXPECT_NE(check, std::string::npos) << r.out;
        EXPECT_LT(summary, check);
      }
      // With the block removed the listing must match the baseline exactly, so the option may add
      // its block and alter nothing else.
      EXPECT_EQ(without_block(r.out), plain);
    }
  }
}

TEST(ScanCheckHeaders, NeverClosedImagesGetTheirBlock) {
  // Image 1 is abandoned by image 2; image 2 is cut off inside its scan and
  // followed by nothing but the end of the file.
  Bytes open = complete_image();
  // Drops the two bytes of the end marker, so image 2's start marker directly follows image 1's
  // scan data.
  open.resize(open.size() - 2);
  const Bytes file = test::concat({open, complete_image(), Bytes{0x00, 0x11}});
  // The six bytes cut are the two stray ones, image 2's end marker and the last two bytes of its
  // scan data. Not one whole MCU is left, hence 0 of 2 below.
  const Bytes cut(file.begin(), file.end() - 6);
  const checkfix::Checked r = checkfix::run_check(cut, true);
  const std::string first = block(1, scan_line(1, kSos, mcus(2, 2, "complete")), "incomplete, no end of image");
  // Data that run out are reported at the end of the file, so the fault's offset equals the file's
  // size, on both the scan line and the image line.
  const std::size_t second_size = cut.size();
  const std::string second =
      block(2, scan_line(1, open.size() + kSos, mcus(0, 2, at("ends early at Offset: ", second_size))),
            at("damaged, first fault at Offset: ", second_size));
  EXPECT_EQ(r.block, first + second);
  // Before the new image's opening lines, and before the closing line.
  EXPECT_NE(r.listing.find(first + std::string(79, '-') + "\nFile: "), std::string::npos) << r.listing;
  EXPECT_NE(r.listing.find(second + "------------End of File"), std::string::npos) << r.listing;
  EXPECT_EQ(r.status, core::kExitDamaged);
}

}  // namespace
