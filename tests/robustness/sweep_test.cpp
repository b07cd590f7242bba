// Sweeps over a real JPEG (fixtures/sweep.jpg: a 32x16 PPM with pixel
// (x, y) = (8x, 16y, 5(x + y)) mod 256, through cjpeg -quality 75
// -restart 1B, then wrjpgcom -comment "quorvex sweep"): every prefix, and seeded
// single-byte corruptions of its header segments. Each run must finish
// with the closing line last and list only markers that are really there.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "robustness/listing_checks.h"
#include "support/test_support.h"

namespace {

using robust::MarkerLine;
using test::Bytes;

test::Bytes sweep_jpeg() { return test::read_file(test::source_path("tests/robustness/fixtures/sweep.jpg")); }

// The fixture's markers as exiv2 -pS lists them, plus the restart marker
// (FF D0 at 0x2A7) and the end of image, which it leaves out.
const std::vector<MarkerLine> kMarkers = {
    {0xD8, 0},   {0xE0, 2},   {0xDB, 20},  {0xDB, 89},  {0xFE, 158}, {0xC0, 175}, {0xC4, 194},
    {0xC4, 227}, {0xC4, 410}, {0xC4, 443}, {0xDD, 626}, {0xDA, 632}, {0xD0, 679}, {0xD9, 714},
};
constexpr std::size_t kHeaderEnd = 632 + 2 + 12;  // first byte of entropy-coded data

// Markers a scan of the first `length` bytes lists. The image-start test
// at 0 reads the codes at 2 and 20; with 21 bytes the code at 20 is FF
// followed by a 0 past the end, FF00, which is in the marker table, so the
// image opens from 21 bytes on. After that a marker is listed once both of
// its bytes are in the file (each jump lands on the next one).
std::vector<MarkerLine> expected_markers(std::size_t length, bool restarts) {
  std::vector<MarkerLine> expected;
  if (length < 21) return expected;
  for (const MarkerLine& m : kMarkers) {
    if (m.code == 0xD0 && !restarts) continue;
    if (m.offset + 2 <= length) expected.push_back(m);
  }
  return expected;
}

TEST(SweepFixture, ListsTheMarkersAnIndependentToolFinds) {
  const Bytes jpeg = sweep_jpeg();
  ASSERT_EQ(jpeg.size(), 716U);
  const std::string path = "sweep.jpg";
  const test::MemoryInput input(path, jpeg);
  for (const bool restarts : {false, true}) {
    const auto r = test::run_in_process(restarts ? std::vector<std::string>{"-b", "-r", path}
                                                 : std::vector<std::string>{"-b", path});
    robust::expect_complete_scan(r, jpeg, true);
    EXPECT_EQ(robust::marker_lines(r.out), expected_markers(jpeg.size(), restarts));
  }
}

TEST(PrefixSweep, EveryTruncationEndsCleanlyAndListsWhatIsThere) {
  const Bytes jpeg = sweep_jpeg();
  for (std::size_t length = 0; length <= jpeg.size(); ++length) {
    SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes");
    const Bytes prefix(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(length));
    const std::string path = "cut.jpg";
    const test::MemoryInput input(path, prefix);

    for (const bool restarts : {false, true}) {
      const auto brief = test::run_in_process(restarts ? std::vector<std::string>{"-b", "-r", path}
                                                       : std::vector<std::string>{"-b", path});
      robust::expect_complete_scan(brief, prefix, true);
      EXPECT_EQ(robust::marker_lines(brief.out), expected_markers(length, restarts));
      const bool closed = length == jpeg.size();
      EXPECT_EQ(brief.out.find("BEGIN---- IMAGE 1 ") != std::string::npos, length >= 21);
      EXPECT_EQ(brief.out.find("END------ IMAGE 1 ") != std::string::npos, closed);
    }
    const auto full = test::run_in_process({"-r", path});
    robust::expect_complete_scan(full, prefix, false);
    robust::expect_plain_scan_agrees({"-r", path}, full);
    if (HasFailure()) return;  // one failing prefix tells the story
  }
}

// Every extracted QRVEX<n>.JPG in `dir` is the n-th closed image of the
// brief listing, byte for byte, and there are no others.
void expect_extracted_images(const std::string& listing, const Bytes& file, const test::TempDir& dir) {
  std::uint64_t start = 0;
  bool open = false;
  std::size_t number = 0;
  for (const MarkerLine& m : robust::marker_lines(listing)) {
    if (m.code == 0xD8) {
      start = m.offset;
      open = true;
    } else if (m.code == 0xD9 && open) {
      open = false;
      const Bytes expected(file.begin() + static_cast<std::ptrdiff_t>(start),
                           file.begin() + static_cast<std::ptrdiff_t>(m.offset + 2));
      EXPECT_EQ(test::read_file(dir.file("QRVEX" + std::to_string(number) + ".JPG")), expected);
      ++number;
    }
  }
  EXPECT_FALSE(test::file_exists(dir.file("QRVEX" + std::to_string(number) + ".JPG")));
}

TEST(CorruptionSweep, EveryHeaderByteCorruptedStillScansToTheEnd) {
  const Bytes jpeg = sweep_jpeg();
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> any_byte(0, 255);
  // One folder for the extracted images, emptied after each run.
  const test::TempDir dir;
  for (std::size_t position = 0; position < kHeaderEnd; ++position) {
    // A random value and the two that steer the scanner most: 0xFF makes
    // marker pairs and runs, 0x00 zero lengths and counts.
    const int values[] = {any_byte(random), 0xFF, 0x00};
    for (const int value : values) {
      if (value == jpeg[position]) continue;
      SCOPED_TRACE("byte " + std::to_string(position) + " set to " + std::to_string(value));
      Bytes bad = jpeg;
      bad[position] = static_cast<std::uint8_t>(value);
      const std::string path = "bad.jpg";
      const test::MemoryInput input(path, bad);

      {
        const robust::ScopedCwd in_dir(dir.path());
        const auto brief = test::run_in_process({"-b", "-r", "-e", path});
        robust::expect_complete_scan(brief, bad, true);
        expect_extracted_images(brief.out, bad, dir);
      }
      test::empty_directory(dir.path());
      const auto full = test::run_in_process({path});
      robust::expect_complete_scan(full, bad, false);
      robust::expect_plain_scan_agrees({path}, full);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
