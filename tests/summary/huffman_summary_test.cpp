// The Huffman table summary: naming from the last scan's table ids, and the
// verdict over the whole length of the matching Annex K sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/std_tables.h"
#include "platform/file.h"
#include "platform/out.h"
#include "summary/summary.h"
#include "support/summary_fixtures.h"
#include "support/test_support.h"

namespace {

using test::Bytes;

template <std::size_t N>
Bytes bytes_of(const std::array<std::uint8_t, N>& table) {
  return Bytes(table.begin(), table.end());
}

const Bytes k3 = bytes_of(core::std_dc_luminance_huffman);
const Bytes k4 = bytes_of(core::std_dc_chrominance_huffman);
const Bytes k5 = bytes_of(core::std_ac_luminance_huffman);
const Bytes k6 = bytes_of(core::std_ac_chrominance_huffman);

struct Table {
  std::uint8_t tc_th;
  Bytes body;  // BITS then HUFFVAL
};

struct Ids {
  std::uint8_t dc_luminance, ac_luminance, dc_chrominance, ac_chrominance;
};

// Slot n's Tc:Th byte lies at 1000 + 256 n, so its line shows 1001 + 256 n.
std::string summarise(const std::vector<Table>& tables, Ids ids, std::size_t file_size = 0) {
  Bytes file(1000 + 256 * 4, 0);
  core::ImageRecord image;
  for (std::size_t slot = 0; slot < tables.size(); ++slot) {
    const std::size_t at = 1000 + 256 * slot;
    file[at] = tables[slot].tc_th;
    std::copy(tables[slot].body.begin(), tables[slot].body.end(),
              file.begin() + static_cast<std::ptrdiff_t>(at + 1));
    image.dht_offset[slot] = at;
    image.dht_length[slot] = static_cast<std::uint32_t>(1 + tables[slot].body.size());
  }
  if (file_size != 0) file.resize(file_size);
  core::HeaderState headers;
  headers.dc_luminance_id = ids.dc_luminance;
  headers.ac_luminance_id = ids.ac_luminance;
  headers.dc_chrominance_id = ids.dc_chrominance;
  headers.ac_chrominance_id = ids.ac_chrominance;

  const test::TempDir dir;
  platform::File input = platform::File::open_read(dir.write("tables.bin", file));
  std::string out;
  {
    const platform::CaptureOut capture(out);
    summary::print_huffman_summary(input, image, headers);
  }
  return out;
}

Bytes with(Bytes bytes, std::size_t index, std::uint8_t value) {
  bytes[index] = value;
  return bytes;
}

struct Case {
  const char* name;
  std::vector<Table> tables;
  Ids ids;
  const char* expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HuffmanSummary : public testing::TestWithParam<Case> {};

TEST_P(HuffmanSummary, PrintsNameAndVerdict) {
  const Case& c = GetParam();
  EXPECT_EQ(summarise(c.tables, c.ids), c.expected);
}

// K.3 with its first two values swapped: the same counts, another order.
const Bytes k3_reordered = with(with(k3, 16, 1), 17, 0);
// K.5 with one more code of length 16: 163 values.
const Bytes k5_plus_one = [] {
  Bytes b = with(k5, 15, static_cast<std::uint8_t>(k5[15] + 1));
  b.push_back(0xFB);
  return b;
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, HuffmanSummary,
    testing::Values(
        Case{"FourSampleTables",
             {{0x00, k3}, {0x10, k5}, {0x01, k4}, {0x11, k6}},
             {0x00, 0x10, 0x01, 0x11},
             "Huffman DC Luminance Table     (ID=00) - Typical     data @ File Offset: 1001\n"
             "Huffman AC Luminance Table     (ID=10) - Typical     data @ File Offset: 1257\n"
             "Huffman DC Chrominance Table   (ID=01) - Typical     data @ File Offset: 1513\n"
             "Huffman AC Chrominance Table   (ID=11) - Typical     data @ File Offset: 1769\n"},
        // Both components on tables 0: luminance is matched first, and the
        // chrominance tables 1 are named by nothing.
        Case{"BothComponentsOnOneTablePair",
             {{0x00, k3}, {0x10, k5}, {0x01, k4}, {0x11, k6}},
             {0x00, 0x10, 0x00, 0x10},
             "Huffman DC Luminance Table     (ID=00) - Typical     data @ File Offset: 1001\n"
             "Huffman AC Luminance Table     (ID=10) - Typical     data @ File Offset: 1257\n"
             "            Huffman     Table             - Non-typical data @ File Offset: 1513\n"
             "            Huffman     Table             - Non-typical data @ File Offset: 1769\n"},
        // A single-component scan on tables 1 in a run that never had a
        // second component: the chrominance ids stay 0x00 and 0x10, so the
        // K.3 table under 0x00 is judged against K.4.
        Case{"SingleComponentScanOnTablesOne",
             {{0x00, k3}, {0x10, k5}, {0x01, k4}, {0x11, k6}},
             {0x01, 0x11, 0x00, 0x10},
             "Huffman DC Chrominance Table   (ID=00) - Non-typical data @ File Offset: 1001\n"
             "Huffman AC Chrominance Table   (ID=10) - Non-typical data @ File Offset: 1257\n"
             "Huffman DC Luminance Table     (ID=01) - Non-typical data @ File Offset: 1513\n"
             "Huffman AC Luminance Table     (ID=11) - Non-typical data @ File Offset: 1769\n"},
        Case{"IdMatchingNoScanTable",
             {{0x05, k3}, {0x13, k5}},
             {0x00, 0x10, 0x01, 0x11},
             "            Huffman     Table             - Non-typical data @ File Offset: 1001\n"
             "            Huffman     Table             - Non-typical data @ File Offset: 1257\n"},
        // Each one differs from its sample in one way only.
        Case{"NearMisses",
             {{0x00, k3_reordered}, {0x10, k5_plus_one}, {0x01, k3}, {0x11, with(k6, 177, 0xFB)}},
             {0x00, 0x10, 0x01, 0x11},
             "Huffman DC Luminance Table     (ID=00) - Non-typical data @ File Offset: 1001\n"
             "Huffman AC Luminance Table     (ID=10) - Non-typical data @ File Offset: 1257\n"
             "Huffman DC Chrominance Table   (ID=01) - Non-typical data @ File Offset: 1513\n"
             "Huffman AC Chrominance Table   (ID=11) - Non-typical data @ File Offset: 1769\n"},
        Case{"NoTables", {}, {0x00, 0x10, 0x01, 0x11}, ""}),
    [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

TEST(HuffmanSummaryCutShort, TableThatTheFileEndsInsideIsNonTypical) {
  // Slot 0 holds K.3 whole; slot 1 holds K.3 again, but the file ends after
  // its BITS and first 10 values, so two values cannot be read.
  const std::string out =
      summarise({{0x00, k3}, {0x00, k3}}, {0x00, 0x10, 0x01, 0x11}, 1256 + 1 + 16 + 10);
  EXPECT_EQ(out,
            "Huffman DC Luminance Table     (ID=00) - Typical     data @ File Offset: 1001\n"
            "Huffman DC Luminance Table     (ID=00) - Non-typical data @ File Offset: 1257\n");
}

// Through the scanner: a last scan with a single component names the
// luminance tables from it and keeps the chrominance ids that the earlier
// two-component scan left in its entry 2 (tables 2 here).
TEST(HuffmanSummaryListing, SingleComponentLastScanKeepsEarlierChrominanceIds) {
  const Bytes sof = test::segment(0xC0, {8, 0, 8, 0, 8, 2, 1, 0x11, 0, 2, 0x11, 1});
  const Bytes file = test::concat({
      test::soi(),
      test::dht_segment(0x01, k3), test::dht_segment(0x11, k5),
      test::dht_segment(0x02, k4), test::dht_segment(0x12, k6),
      sof,
      test::sos_segment({{1, 0x00}, {2, 0x22}}), test::Bytes{0x12, 0x34},
      test::sos_segment({{1, 0x11}}), test::Bytes{0x56, 0x78},
      test::eoi(),
  });
  // DHT segments of 33, 183, 33 and 183 bytes from offset 2: Tc:Th bytes
  // at 6, 39, 222 and 255.
  const test::TempDir dir;
  const test::RunResult run = test::run_quorvex({dir.write("scan1.jpg", file)});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(test::summary_of(run.out, 1),
            "Huffman DC Luminance Table     (ID=01) - Typical     data @ File Offset: 7\n"
            "Huffman AC Luminance Table     (ID=11) - Typical     data @ File Offset: 40\n"
            "Huffman DC Chrominance Table   (ID=02) - Typical     data @ File Offset: 223\n"
            "Huffman AC Chrominance Table   (ID=12) - Typical     data @ File Offset: 256\n");
}

// An image without a scan header, first in its run: the ids are all still
// 0, so the DC table 0x00 is luminance and the AC table 0x10 matches none.
TEST(HuffmanSummaryListing, NoScanHeaderInTheRunLeavesIdsAtZero) {
  const Bytes file =
      test::concat({test::soi(), test::dht_segment(0x00, k3), test::dht_segment(0x10, k5), test::eoi()});
  const test::TempDir dir;
  const test::RunResult run = test::run_quorvex({dir.write("noscan.jpg", file)});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(test::summary_of(run.out, 1),
            "Huffman DC Luminance Table     (ID=00) - Typical     data @ File Offset: 7\n"
            "            Huffman     Table             - Non-typical data @ File Offset: 40\n");
}

}  // namespace
