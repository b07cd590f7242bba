// The scan check on files from a real encoder (cjpeg): every scan complete
// with MCU totals worked out by hand, every cut of a file inside its scans,
// and every flipped bit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/check_fixtures.h"

namespace {

using test::Bytes;

Bytes fixture(const std::string& name) {
  return test::read_file(test::source_path("tests/fixtures/check/" + name));
}

// What one scan line says: the MCU counts and the text after the dash.
struct ScanLine {
  unsigned long long offset = 0, done = 0, total = 0;
  std::string verdict;
};

std::vector<ScanLine> scan_lines(const std::string& block) {
  std::vector<ScanLine> lines;
  std::size_t at = 0;
  while ((at = block.find("\nScan ", at)) != std::string::npos) {
    ++at;
    const std::string line = block.substr(at, block.find('\n', at) - at);
    ScanLine s;
    int n = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "Scan %d  Offset: %llu  MCUs: %llu of %llu - %n", &n, &s.offset,
                    &s.done, &s.total, &used) == 4) {
      s.verdict = line.substr(static_cast<std::size_t>(used));
    } else {
      s.verdict = line.substr(line.find("  ", line.find("Offset:")) + 2);
    }
    lines.push_back(s);
  }
  return lines;
}

std::string image_line(const std::string& block) {
  const std::size_t at = block.rfind("\nImage ");
  return block.substr(block.find(" - ", at) + 3, block.find('\n', at + 1) - block.find(" - ", at) - 3);
}

const char* const kFixtures[] = {
    "baseline.jpg",      "progressive.jpg",   "restart1.jpg",          "restart1b.jpg",
    "optimize.jpg",      "gray.jpg",          "gray-progressive.jpg",  "s444.jpg",
    "s420.jpg",          "s411.jpg",          "s420-progressive-restart.jpg",
    "1x1.jpg",           "1x1-progressive.jpg", "17x13.jpg",           "17x13-progressive.jpg",
    "41x25.jpg",         "41x25-progressive.jpg", "scans-script.jpg",  "q100-444.jpg",
    "200x150-progressive.jpg", "200x150.jpg", "s422-q100.jpg",
};

TEST(ScanCheckReal, EveryScanOfEveryEncoderVariantIsComplete) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    const checkfix::Checked r = checkfix::run_check(fixture(name));
    const std::vector<ScanLine> scans = scan_lines(r.block);
    ASSERT_FALSE(scans.empty());
    for (const ScanLine& s : scans) {
      EXPECT_EQ(s.verdict, "complete");
      EXPECT_EQ(s.done, s.total);
    }
    EXPECT_EQ(image_line(r.block), "complete");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(ScanCheckReal, McuTotalsWorkedOutByHand) {
  // Interleaved: ceil(X / 8 Hmax) x ceil(Y / 8 Vmax); one component c:
  // ceil(ceil(X Hc / Hmax) / 8) x ceil(ceil(Y Vc / Vmax) / 8).
  struct Case {
    const char* name;
    std::vector<unsigned long long> totals;
  };
  const std::vector<Case> cases = {
      {"baseline.jpg", {9}},   // 48x40 at 2x2: 3 x 3
      {"s444.jpg", {30}},      // 1x1: 6 x 5
      {"s420.jpg", {12}},      // 56x40 at 2x2: ceil(56/16) x ceil(40/16)
      {"s411.jpg", {10}},      // 4x1: ceil(48/32) x 5
      {"gray.jpg", {30}},      // one component: 6 x 5
      {"1x1.jpg", {1}},
      {"17x13.jpg", {2}},      // ceil(17/16) x ceil(13/16)
      {"41x25.jpg", {6}},      // 3 x 2
      // DC interleaved 2x2; Y alone ceil(17/8) x ceil(13/8); chroma alone
      // ceil(ceil(17/2)/8) x ceil(ceil(13/2)/8).
      {"17x13-progressive.jpg", {2, 6, 2, 2, 6, 6, 2, 2, 2, 6}},
      {"41x25-progressive.jpg", {6, 24, 6, 6, 24, 24, 6, 6, 6, 24}},
      // DC ceil(200/16) x ceil(150/16); Y 25 x 19; chroma ceil(100/8) x ceil(75/8).
      // Its end-of-band runs skip many blocks: the refinement scans find
      // each block's history only if the runs move through it as well.
      {"200x150-progressive.jpg", {130, 475, 130, 130, 475, 475, 130, 130, 130, 475}},
      // The script's scans: DC, Y 1-5, Cr, Cb, Y 6-63, Y refined, DC
      // refined, Cr, Cb, Y refined.
      {"scans-script.jpg", {9, 30, 9, 9, 30, 30, 9, 9, 9, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ScanLine> scans = scan_lines(checkfix::run_check(fixture(c.name)).block);
    std::vector<unsigned long long> totals;
    for (const ScanLine& s : scans) totals.push_back(s.total);
    EXPECT_EQ(totals, c.totals);
  }
}

// [start, end) of each scan's entropy-coded data: from the end of its
// header to the first marker that is not a restart marker.
struct DataRange {
  std::size_t start, end;
};
std::vector<DataRange> data_ranges(const Bytes& file) {
  std::vector<DataRange> ranges;
  for (std::size_t i = 0; i + 3 < file.size(); ++i) {
    if (file[i] != 0xFF || file[i + 1] != 0xDA) continue;
    const std::size_t start = i + 2 + static_cast<std::size_t>(file[i + 2] << 8 | file[i + 3]);
    std::size_t end = start;
    while (end + 1 < file.size() &&
           !(file[end] == 0xFF && file[end + 1] != 0x00 && file[end + 1] != 0xFF &&
             (file[end + 1] < 0xD0 || file[end + 1] > 0xD7))) {
      ++end;
    }
    ranges.push_back({start, end});
    i = end - 1;
  }
  return ranges;
}

TEST(ScanCheckReal, EveryCutInsideTheScansEndsEarlyThere) {
  for (const char* name : {"baseline.jpg", "progressive.jpg", "restart1b.jpg",
                           "s420-progressive-restart.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes file = fixture(name);
    const std::vector<DataRange> ranges = data_ranges(file);
    ASSERT_FALSE(ranges.empty());
    for (std::size_t scan = 0; scan < ranges.size(); ++scan) {
      unsigned long long later_done = ~0ULL;
      for (std::size_t cut = ranges[scan].end; cut-- > ranges[scan].start;) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const checkfix::Checked r = checkfix::run_check(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
        const std::vector<ScanLine> scans = scan_lines(r.block);
        ASSERT_EQ(scans.size(), scan + 1);
        for (std::size_t s = 0; s < scan; ++s) EXPECT_EQ(scans[s].verdict, "complete");
        const ScanLine& last = scans[scan];
        ASSERT_EQ(last.verdict, "ends early at Offset: " + std::to_string(cut));
        EXPECT_LT(last.done, last.total);
        EXPECT_LE(last.done, later_done);  // never more MCUs for less data
        later_done = last.done;
        EXPECT_EQ(image_line(r.block), "damaged, first fault at Offset: " + std::to_string(cut));
      }
    }
  }
}

TEST(ScanCheckReal, AFaultIsNeverMoreThanFourBytesBeforeAFlippedBit) {
  for (const char* name : {"17x13.jpg", "17x13-progressive.jpg", "restart1b.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes file = fixture(name);
    int faults = 0;
    for (const DataRange& range : data_ranges(file)) {
      for (std::size_t at = range.start; at < range.end; ++at) {
        for (int bit = 0; bit < 8; ++bit) {
          Bytes flipped = file;
          flipped[at] = static_cast<std::uint8_t>(flipped[at] ^ (1 << bit));
          const std::string block = checkfix::run_check(flipped).block;
          for (std::size_t p = block.find("first fault at Offset: "); p != std::string::npos;
               p = block.find("first fault at Offset: ", p + 1)) {
            const unsigned long long fault = std::stoull(block.substr(p + 23));
            EXPECT_GE(fault + 4, at) << "bit " << bit << " of byte " << at << "\n" << block;
            ++faults;
          }
        }
      }
    }
    EXPECT_GT(faults, 0);  // flips are found at all
  }
}

}  // namespace
