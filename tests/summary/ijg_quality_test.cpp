// -a: the IJG quality line of each luminance and chrominance quantization
// table. Candidate values are worked out by hand from libjpeg's scaling;
// the end-to-end cases use tables written by cjpeg itself
// (tests/fixtures/quality/, made by make-fixtures.sh).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/std_tables.h"
#include "summary/summary.h"
#include "support/summary_fixtures.h"
#include "support/test_support.h"

namespace {

using Table = std::array<std::uint16_t, 64>;

const Table& k1 = core::std_luminance_quant;
const Table& k2 = core::std_chrominance_quant;

Table filled(std::uint16_t value) {
  Table t;
  t.fill(value);
  return t;
}

// Zigzag position of natural index 53 (row 6, column 5), where K.1 holds
// its largest value, 121.
std::size_t zigzag_of_natural(std::size_t natural) {
  for (std::size_t k = 0; k < 64; ++k) {
    if (core::zigzag_to_natural[k] == natural) return k;
  }
  return 64;
}

TEST(IjgQuality, CandidateTablesFollowLibjpegScaling) {
  const std::size_t at121 = zigzag_of_natural(53);
  ASSERT_LT(at121, 64u);
  ASSERT_EQ(k1[53], 121);
  struct Case {
    int quality, limit;
    std::uint16_t first, second, at121;  // zigzag 0 (K.1 16), 1 (11), K.1 121
  };
  const Case cases[] = {
      {50, 255, 16, 11, 121},       // scale 100: the samples themselves
      {75, 255, 8, 6, 61},          // scale 50: (16*50+50)/100 = 8, (11*50+50)/100 = 6
      {49, 255, 16, 11, 123},       // scale 5000/49 = 102: (121*102+50)/100 = 123
      {51, 255, 16, 11, 119},       // scale 98: (121*98+50)/100 = 119
      {100, 255, 1, 1, 1},          // scale 0: (0+50)/100 = 0, raised to 1
      {1, 255, 255, 255, 255},      // scale 5000: 800, 550, 6050, held at 255
      {1, 32767, 800, 550, 6050},   // the 16-bit limit lets them through
      {10, 255, 80, 55, 255},       // scale 500: 605 held at 255
  };
  for (const Case& c : cases) {
    const Table t = summary::ijg_quant_table(k1, c.quality, c.limit);
    EXPECT_EQ(t[0], c.first) << c.quality;
    EXPECT_EQ(t[1], c.second) << c.quality;
    EXPECT_EQ(t[at121], c.at121) << c.quality;
  }
  // At quality 50 the candidate is the sample table in zigzag order.
  const Table q50 = summary::ijg_quant_table(k2, 50, 255);
  for (std::size_t k = 0; k < 64; ++k) EXPECT_EQ(q50[k], k2[core::zigzag_to_natural[k]]) << k;
}

TEST(IjgQuality, BestQualityAndItsTieRules) {
  struct Case {
    const char* what;
    Table table;
    const Table* sample;
    int limit;
    int quality, differ;
  };
  Table one_off = summary::ijg_quant_table(k1, 75, 255);
  one_off[20] += 1;
  const Case cases[] = {
      {"quality 75 itself", summary::ijg_quant_table(k1, 75, 255), &k1, 255, 75, 0},
      {"one value off quality 75", one_off, &k1, 255, 75, 1},
      // K.2 is 17 at least: 850, 425 and 283 at qualities 1 to 3, all held
      // at 255; at 4, (17*1250+50)/100 = 213. Three exact matches: the highest.
      {"chrominance 255 everywhere", filled(255), &k2, 255, 3, 0},
      // K.1 has one 10: (10*2500+50)/100 = 250 at quality 2, so only 1 is exact.
      {"luminance 255 everywhere", filled(255), &k1, 255, 1, 0},
      // 16-bit: no quality reaches 32767 (6050 at most), so every quality
      // differs in all 64 values; the sum of differences is smallest at 1.
      {"16-bit 32767 everywhere", filled(32767), &k1, 32767, 1, 64},
      // And all ones is quality 100 exactly (scale 0).
      {"ones everywhere", filled(1), &k2, 255, 100, 0},
  };
  for (const Case& c : cases) {
    const summary::IjgMatch m = summary::best_ijg_quality(c.table, *c.sample, c.limit);
    EXPECT_EQ(m.quality, c.quality) << c.what;
    EXPECT_EQ(m.differ, c.differ) << c.what;
  }
}

// The summary of `path` with -a is its summary without -a followed by
// `lines`; brief output has no summary and so no line.
void expect_quality_lines(const std::string& path, const std::string& lines) {
  const test::RunResult plain = test::run_quorvex({path});
  const test::RunResult all = test::run_quorvex({"-a", path});
  ASSERT_EQ(all.status, 0) << path;
  EXPECT_EQ(test::summary_of(all.out, 1), test::summary_of(plain.out, 1) + lines) << path;
  const std::string brief = test::run_quorvex({"-a", "-b", path}).out;
  EXPECT_EQ(brief.find("IJG quality"), std::string::npos) << path;
  EXPECT_EQ(test::summary_of(brief, 1), "<missing>") << path;
}

std::string quality_fixture(const std::string& name) {
  return test::source_path("tests/fixtures/quality/" + name);
}

std::string line(int selector, const char* verdict) {
  return std::string(selector == 0 ? "Luminance   Quantization Table (ID=0) "
                                   : "Chrominance Quantization Table (ID=1) ") +
         verdict + "\n";
}

// cjpeg -quality Q on a 16x16 picture: both tables say Q exactly. Below 25
// the tables pass 255 and cjpeg writes them 16-bit.
TEST(IjgQualityListing, CjpegQualitySpread) {
  struct Case {
    const char* file;
    const char* luminance;
    const char* chrominance;
  };
  const Case cases[] = {
      {"q001.jpg", "- IJG quality   1 exact", "- IJG quality   1 exact"},
      {"q010.jpg", "- IJG quality  10 exact", "- IJG quality  10 exact"},
      {"q025.jpg", "- IJG quality  25 exact", "- IJG quality  25 exact"},
      {"q049.jpg", "- IJG quality  49 exact", "- IJG quality  49 exact"},
      {"q050.jpg", "- IJG quality  50 exact", "- IJG quality  50 exact"},
      {"q051.jpg", "- IJG quality  51 exact", "- IJG quality  51 exact"},
      {"q075.jpg", "- IJG quality  75 exact", "- IJG quality  75 exact"},
      {"q090.jpg", "- IJG quality  90 exact", "- IJG quality  90 exact"},
      {"q099.jpg", "- IJG quality  99 exact", "- IJG quality  99 exact"},
      {"q100.jpg", "- IJG quality 100 exact", "- IJG quality 100 exact"},
      // cjpeg -quality 80,60: one quality per table.
      {"q080-060.jpg", "- IJG quality  80 exact", "- IJG quality  60 exact"},
      // cjpeg -baseline -quality 1: both tables 255 throughout (exiftool
      // -v3); luminance matches quality 1 alone, chrominance 1 to 3.
      {"q001-baseline.jpg", "- IJG quality   1 exact", "- IJG quality   3 exact"},
  };
  for (const Case& c : cases) {
    expect_quality_lines(quality_fixture(c.file), line(0, c.luminance) + line(1, c.chrominance));
  }
}

// A camera's own tables, worked out by hand from its DQT bytes: luminance
// 7 5 5 6 5 5 7 6 ..., chrominance 7 8 8 10 9 10 19 11 ... Closest is
// quality 80 for both: 34 values one above libjpeg's (quality 79 comes next
// with 36), and 8 values one above (79: 56).
TEST(IjgQualityListing, CameraTablesAreNear) {
  expect_quality_lines(quality_fixture("canon_powershot_s330.jpg"),
                       line(0, "- IJG quality  80 near, 34/64 differ") +
                           line(1, "- IJG quality  80 near,  8/64 differ"));
}

// Hand-built images: tables of every selector, the same selector twice, a
// table one value off cjpeg's quality 75 table, and a 16-bit table.
TEST(IjgQualityListing, SelectorsAndOneValueOff) {
  const test::Bytes q75 = test::read_file(quality_fixture("q075.jpg"));
  const auto tables = test::dqt_tables_of(q75);
  ASSERT_EQ(tables.size(), 2u);
  std::vector<std::uint16_t> luminance(tables[0].body.begin(), tables[0].body.begin() + 64);
  const std::vector<std::uint16_t> chrominance(tables[1].body.begin(), tables[1].body.begin() + 64);
  luminance[63] += 1;

  // Slots in order: selector 1, 0 (one value off), 2, 1. Selector 2 gets
  // no line; each slot of selector 1 gets one.
  const test::Bytes file = test::concat({test::soi(), test::dqt_segment(0x01, chrominance),
                                         test::dqt_segment(0x00, luminance),
                                         test::dqt_segment(0x02, chrominance),
                                         test::dqt_segment(0x01, chrominance), test::eoi()});
  const test::TempDir dir;
  const std::string path = dir.write("sel.jpg", file);
  expect_quality_lines(path, line(1, "- IJG quality  75 exact") +
                                 line(0, "- IJG quality  75 near,  1/64 differ") +
                                 line(1, "- IJG quality  75 exact"));

  // A 16-bit table of libjpeg's quality 1 values (800 and more), luminance.
  std::vector<std::uint16_t> wide(64);
  for (std::size_t k = 0; k < 64; ++k) wide[k] = static_cast<std::uint16_t>(k1[core::zigzag_to_natural[k]] * 50);
  const std::string wide_path =
      dir.write("wide.jpg", test::concat({test::soi(), test::dqt_segment(0x10, wide), test::eoi()}));
  expect_quality_lines(wide_path, line(0, "- IJG quality   1 exact"));
  // The same values held at 255 in an 8-bit table are quality 1 too.
  std::vector<std::uint16_t> held(64, 255);
  const std::string held_path =
      dir.write("held.jpg", test::concat({test::soi(), test::dqt_segment(0x00, held), test::eoi()}));
  expect_quality_lines(held_path, line(0, "- IJG quality   1 exact"));
}

}  // namespace
