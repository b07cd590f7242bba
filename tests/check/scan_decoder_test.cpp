// The decoder's cost follows the data, not the header's claim: end-of-band
// runs are passed whole, rows of the coefficient history are made only for
// what is written, lookup tables are built once per table definition; and
// an interrupt is never taken for the data's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/scan_decoder.h"
#include "platform/file.h"
#include "platform/interrupt.h"
#include "support/check_fixtures.h"

namespace {

using checkfix::BitWriter;
using test::Bytes;

// Keeps every state it is told, and pauses at MCU `pause_at`.
struct KeepingObserver final : check::StateObserver {
  std::vector<check::DecoderState> states;
  std::uint64_t pause_at = ~std::uint64_t{0};
  bool at_mcu(const check::DecoderState& s) override {
    states.push_back(s);
    return s.mcus != pause_at;
  }
};

struct CountingObserver final : check::StateObserver {
  std::uint64_t calls = 0;
  bool at_mcu(const check::DecoderState&) override {
    ++calls;
    return true;
  }
};

// One code, 0, for EOB14 (0xE0): with its 14 extra bits all ones it ends
// 2^14 + 2^14 - 1 = 32767 blocks in 15 bits.
TEST(ScanDecoder, EndOfBandRunsOfAHugeFrameCostTheirBitsNotTheirBlocks) {
  std::array<std::uint8_t, 16> counts{};
  counts[0] = 1;
  const std::vector<std::uint8_t> values = {0xE0};
  check::HuffmanTable table;
  ASSERT_TRUE(check::build_huffman_table(counts, values, table));
  check::TableLookups lookups;

  check::FrameGeometry frame;
  frame.progressive = true;
  frame.width = frame.height = 65535;
  frame.components = {{1, 1, 1}};
  check::CoefficientHistory history;
  history.reset(frame);

  constexpr int kRuns = 2000;
  BitWriter w;
  for (int i = 0; i < kRuns; ++i) {
    w.put(0, 1);
    w.put(0x3FFF, 14);
  }
  const test::TempDir dir;
  const std::string path = dir.write("runs", w.bytes());
  platform::File input = platform::File::open_read(path);

  for (const int ah : {0, 1}) {
    SCOPED_TRACE(ah == 0 ? "first scan" : "refinement scan");
    check::ScanSetup setup;
    setup.frame = &frame;
    setup.components = {{0, nullptr, &table, nullptr, &lookups}};
    setup.ss = 1;
    setup.se = 63;
    setup.ah = ah;
    setup.al = ah == 0 ? 1 : 0;
    const check::DataStream stream(input, 0);
    CountingObserver observer;
    const check::ScanOutcome o =
        check::decode_scan(stream, setup, history, check::scan_start(setup), &observer);
    EXPECT_EQ(o.mcus_total, std::uint64_t{8192} * 8192);
    // Each symbol's own block, then the rest of its run at once; and the
    // few blocks the zero bits after the data's end decode.
    EXPECT_EQ(o.verdict, check::Verdict::kEndsEarly);
    EXPECT_GE(o.mcus_decoded, std::uint64_t{32767} * kRuns);
    EXPECT_LE(observer.calls, 2 * std::uint64_t{kRuns} + 8);
    // Nothing was ever non-zero: no row of the history was made.
    EXPECT_EQ(history.rows_made(), 0u);
  }
}

// Under an observer the decoder follows the DC values: each block's
// difference (its extra bits extended) added to the predictor, which a
// restart sets back to 0. Both paths agree, and a decode paused and resumed
// from the state it paused at goes on with the same values.
TEST(ScanDecoder, BlockValuesFollowTheDifferencesAndRestarts) {
  // Categories 0 to 3 with 5-bit codes; AC: end of block only.
  const checkfix::FlatTable dc = checkfix::flat_table(0x00, {0, 1, 2, 3});
  const checkfix::FlatTable ac = checkfix::flat_table(0x10, {0x00});
  // A difference and its code: the category, then the extra bits (F.1.2.1,
  // negative values as the ones' complement of their magnitude).
  struct Diff {
    int value, size;
    std::uint32_t bits;
  };
  const std::vector<Diff> cycle = {{1, 1, 0b1}, {-1, 1, 0b0}, {3, 2, 0b11}, {-2, 2, 0b01},
                                   {5, 3, 0b101}, {-7, 3, 0b000}, {0, 0, 0}};
  constexpr int kBlocks = 128;  // 64 x 128 grey: past the lookup tables' threshold
  constexpr int kInterval = 5;
  Bytes data;
  std::vector<int> expected;  // the DC of each block
  int predictor = 0;
  BitWriter w;
  for (int m = 0; m < kBlocks; ++m) {
    if (m != 0 && m % kInterval == 0) {
      const Bytes part = w.bytes();
      data.insert(data.end(), part.begin(), part.end());
      data.push_back(0xFF);
      data.push_back(static_cast<std::uint8_t>(0xD0 + (m / kInterval - 1) % 8));
      w = BitWriter();
      predictor = 0;
    }
    const Diff& d = cycle[static_cast<std::size_t>(m) % cycle.size()];
    w.code(dc, static_cast<std::uint8_t>(d.size));
    if (d.size != 0) w.put(d.bits, d.size);
    w.code(ac, 0x00);
    predictor += d.value;
    expected.push_back(predictor);
  }
  const Bytes last = w.bytes();
  data.insert(data.end(), last.begin(), last.end());
  data.push_back(0xFF);
  data.push_back(0xD9);

  check::HuffmanTable dc_table, ac_table;
  std::array<std::uint8_t, 16> counts{};
  counts[4] = 4;
  const std::vector<std::uint8_t> dc_values = {0, 1, 2, 3};
  const std::vector<std::uint8_t> ac_values = {0x00};
  ASSERT_TRUE(check::build_huffman_table(counts, dc_values, dc_table));
  counts[4] = 1;
  ASSERT_TRUE(check::build_huffman_table(counts, ac_values, ac_table));
  check::TableLookups dc_lookups, ac_lookups;
  check::FrameGeometry frame;
  frame.width = 64;
  frame.height = kBlocks / 8 * 8;
  frame.components = {{1, 1, 1}};
  check::CoefficientHistory history;
  history.reset(frame);
  check::ScanSetup setup;
  setup.frame = &frame;
  setup.components = {{0, &dc_table, &ac_table, &dc_lookups, &ac_lookups}};
  setup.restart_interval = kInterval;
  const test::TempDir dir;
  platform::File input = platform::File::open_read(dir.write("dc", data));
  const check::DataStream stream(input, 0);

  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast" : "plain");
    check::set_fast_paths(fast);
    KeepingObserver first;
    first.pause_at = 61;
    const check::ScanOutcome paused =
        check::decode_scan(stream, setup, history, check::scan_start(setup), &first);
    ASSERT_EQ(paused.verdict, check::Verdict::kPaused);
    KeepingObserver rest;
    const check::ScanOutcome o =
        check::decode_scan(stream, setup, history, first.states.back(), &rest);
    EXPECT_EQ(o.verdict, check::Verdict::kComplete);
    EXPECT_EQ(o.mcus_decoded, std::uint64_t{kBlocks});
    // The state at MCU m holds what block m - 1 left; the last is told at
    // the scan's end.
    std::vector<int> seen;
    for (const auto* states : {&first.states, &rest.states}) {
      for (const check::DecoderState& s : *states) {
        if (s.mcus == 0 || (!seen.empty() && s.mcus == seen.size())) continue;
        seen.push_back(s.last_value[0]);
      }
    }
    EXPECT_EQ(seen, expected);
  }
  check::set_fast_paths(true);
}

TEST(ScanDecoder, ManyScansWithOneTableDefinitionBuildItsLookupsOnce) {
  // 64 x 80 grey, 80 blocks a scan: past the first tables' threshold.
  const checkfix::FlatTable dc = checkfix::flat_table(0x00, {0});
  const checkfix::FlatTable ac = checkfix::flat_table(0x10, {0x00});
  checkfix::File f;
  f.add(test::soi());
  f.add(checkfix::dht({dc, ac}));
  f.add(checkfix::sof(0xC0, 8, 80, 64, {{1, 0x11}}));
  BitWriter w;
  for (int b = 0; b < 80; ++b) {
    w.code(dc, 0);
    w.code(ac, 0x00);
  }
  for (int scan = 0; scan < 100; ++scan) {
    f.add(checkfix::sos({{1, 0x00}}));
    f.add(w.bytes());
  }
  f.add(test::eoi());
  const std::uint64_t before = check::lookup_tables_built();
  const checkfix::Checked r = checkfix::run_check(f.bytes);
  EXPECT_EQ(r.block.find("bad"), std::string::npos);
  EXPECT_LE(check::lookup_tables_built() - before, 2u);  // DC and AC, once each
}

TEST(ScanDecoder, AnInterruptDuringACheckLeavesTheScanWithoutAVerdict) {
  // Small enough to end inside the listing's first window, so that its
  // SCAN CHECK block is printed before the scanner sees the interrupt; its
  // scan data outlast the check's first read.
  const Bytes image = test::read_file(test::source_path("tests/fixtures/check/s422-q100.jpg"));
  const test::TempDir dir;
  const std::string path = dir.write("t.jpg", image);
  // The check's first read of the scan data (at 623) raises the interrupt,
  // as a Ctrl-C would arrive while the check decodes; its next read, 4 KiB
  // on, then finds it.
  platform::fault_hooks().read = [](std::uint64_t offset, std::size_t) {
    if (offset > 600) platform::note_interrupt(platform::kSignalInterrupt);
    return std::optional<platform::ReadResult>{};
  };
  platform::set_fast_io(false);  // every read reaches the hook
  const test::RunResult r = test::run_in_process({"-c", "-b", path});
  platform::set_fast_io(true);
  platform::fault_hooks().read = nullptr;
  platform::clear_interrupt();
  EXPECT_EQ(r.status, 128 + platform::kSignalInterrupt);
  EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("ends early"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("complete"), std::string::npos) << r.out;
}

}  // namespace
