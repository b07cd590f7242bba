// The fast paths (bulk skips over junk, fill and entropy-coded bytes, the
// quiet-marker shortcut, read-ahead, gathered writes and the output's own
// line formatter) must not change a byte of what a run prints or extracts:
// every committed fixture and a set of inputs built to stress the skips are
// run with them on and off, in full, brief and -r output and with -e, and
// the results compared. The formatter itself is held to snprintf in
// tests/platform/format_line_test.cpp.
#include <gtest/gtest.h>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/out.h"
#include "scanner/scan.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::concat;
using test::eoi;
using test::marker;
using test::repeat;
using test::segment;
using test::soi;

struct Outcome {
  std::string out;
  int status = 0;
  std::map<std::string, Bytes> extracted;  // QRVEX files by name
};

// Runs the entry in-process on `input` inside an empty directory, so that
// -e writes there, and collects what it printed and wrote. The directory
// is made once and emptied after each run.
Outcome run_once(const std::string& input, const std::vector<std::string>& options, bool fast) {
  static const test::TempDir cwd;
  const fs::path previous = fs::current_path();
  fs::current_path(cwd.path());
  scanner::set_fast_paths(fast);
  std::vector<std::string> arguments = options;
  arguments.push_back(input);
  const test::RunResult run = test::run_in_process(arguments);
  scanner::set_fast_paths(true);
  fs::current_path(previous);
  Outcome outcome{run.out, run.status, {}};
  for (const auto& entry : fs::directory_iterator(cwd.path())) {
    outcome.extracted[entry.path().filename().string()] = test::read_file(entry.path().string());
  }
  test::empty_directory(cwd.path());
  return outcome;
}

const std::vector<std::vector<std::string>> kModes = {{}, {"-b"}, {"-r"}, {"-b", "-r", "-e"}};

// True when the full listing opened an image, so the comparison was not
// between two listings of nothing.
bool expect_same_both_ways(const std::string& input, const std::string& label) {
  bool opened_image = false;
  for (const auto& mode : kModes) {
    std::string flags;
    for (const std::string& f : mode) flags += f + " ";
    const Outcome fast = run_once(input, mode, true);
    const Outcome plain = run_once(input, mode, false);
    if (mode.empty()) opened_image = fast.out.find("BEGIN---- IMAGE") != std::string::npos;
    EXPECT_EQ(fast.status, plain.status) << label << " " << flags;
    EXPECT_TRUE(fast.out == plain.out) << label << " " << flags << ": listings differ";
    EXPECT_TRUE(fast.extracted == plain.extracted)
        << label << " " << flags << ": extractions differ";
  }
  return opened_image;
}

std::vector<std::string> committed_fixtures() {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(test::source_path("tests"))) {
    const std::string path = entry.path().generic_string();
    if (entry.is_regular_file() && path.find("/fixtures/") != std::string::npos) {
      files.push_back(path);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FastPaths, CommittedFixturesListAndExtractTheSame) {
  const std::vector<std::string> files = committed_fixtures();
  ASSERT_FALSE(files.empty());
  std::size_t with_images = 0;
  for (const std::string& path : files) with_images += expect_same_both_ways(path, path) ? 1U : 0U;
  // Most fixtures are expected listings; the images among them must be seen.
  EXPECT_GE(with_images, 20u);
}

// Segments of a real image up to and including its first scan header.
Bytes header_through_scan(const Bytes& jpeg) {
  std::size_t p = 2;
  while (p + 4 <= jpeg.size()) {
    const std::size_t length = static_cast<std::size_t>(jpeg[p + 2] << 8 | jpeg[p + 3]);
    const bool scan = jpeg[p + 1] == 0xDA;
    p += 2 + length;
    if (scan) break;
  }
  return Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(std::min(p, jpeg.size())));
}

// Bytes drawn from a handful of values that make markers, fill bytes and
// stuffed zeros dense, so that pairs fall on every window position.
Bytes marker_soup(std::size_t size, unsigned seed) {
  static const std::uint8_t alphabet[] = {0xFF, 0xFF, 0xFF, 0x00, 0xD8, 0xD9, 0xD0,
                                          0xD3, 0x01, 0xC4, 0xDA, 0x47, 0x12, 0xE1};
  std::mt19937 rng(seed);
  Bytes b(size);
  for (std::uint8_t& byte : b) byte = alphabet[rng() % sizeof alphabet];
  return b;
}

Bytes random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (std::uint8_t& byte : b) byte = static_cast<std::uint8_t>(rng());
  return b;
}

// Entropy-coded data: random bytes with every 0xFF stuffed and a restart
// marker, after `fill` fill bytes, every `interval` bytes.
Bytes entropy_data(std::size_t size, std::size_t interval, std::size_t fill, unsigned seed) {
  const Bytes raw = random_bytes(size, seed);
  Bytes b;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    b.push_back(raw[i]);
    if (raw[i] == 0xFF) b.push_back(0x00);
    if ((i + 1) % interval == 0) {
      b.insert(b.end(), fill, 0xFF);
      b.push_back(0xFF);
      b.push_back(static_cast<std::uint8_t>(0xD0 + (i / interval) % 8));
    }
  }
  return b;
}

Bytes comment(std::size_t payload, std::uint8_t byte) {
  return segment(0xFE, repeat(byte, payload));
}

TEST(FastPaths, StressInputsListAndExtractTheSame) {
  const Bytes jpeg = test::read_file(test::source_path("tests/fixtures/decoders/q50.jpg"));
  const Bytes head = header_through_scan(jpeg);
  const Bytes ff_d8_pairs = [] {
    Bytes b;
    for (int i = 0; i < 3000; ++i) b.insert(b.end(), {0xFF, 0xD8});
    return b;
  }();
  const Bytes ff_00_pairs = [] {
    Bytes b;
    for (int i = 0; i < 12000; ++i) b.insert(b.end(), {0xFF, 0x00});
    return b;
  }();
  const Bytes stray_pairs = [] {
    Bytes b = random_bytes(40000, 7);
    for (std::size_t i = 0; i + 3 <= b.size(); i += 997) {
      b[i] = 0xFF;
      b[i + 1] = 0xD8;
      b[i + 2] = 0x00;
    }
    return b;
  }();

  std::vector<std::pair<std::string, Bytes>> cases = {
      {"all 0xFF", repeat(0xFF, 20011)},
      {"all 0xFF in an image", concat({head, repeat(0xFF, 20011)})},
      {"0xFF runs of every length",
       [] {
         Bytes b;
         for (std::size_t n = 1; n < 200; ++n) {
           b.insert(b.end(), n, 0xFF);
           b.push_back(static_cast<std::uint8_t>(n));
         }
         return b;
       }()},
      {"0xFF 0x00 repeated", ff_00_pairs},
      {"0xFF 0x00 repeated in entropy data", concat({head, ff_00_pairs, eoi()})},
      {"0xFF 0xD8 repeated", ff_d8_pairs},
      {"0xFF 0xD8 repeated, odd offset", concat({{0x00}, ff_d8_pairs, {0xFF}})},
      {"stray 0xFF 0xD8 pairs", stray_pairs},
      {"stray pairs in entropy data", concat({head, stray_pairs, eoi()})},
      {"long segments", concat({soi(), comment(65533, 0xFF), comment(30000, 0x00),
                                segment(0xE1, random_bytes(65533, 3)), comment(5, 'x'), eoi()})},
      {"segment past the end",
       concat({soi(), comment(2, 'x'), {0xFF, 0xFE, 0xFF, 0xFF}, repeat(0, 9000)})},
      {"restart-heavy entropy data", concat({head, entropy_data(30000, 61, 0, 5), eoi()})},
      {"fill before restarts", concat({head, entropy_data(30000, 97, 3, 6), eoi()})},
      {"images between junk",
       concat({random_bytes(5995, 8), jpeg, repeat(0xFF, 7001), jpeg, repeat(0, 4999), jpeg})},
      {"junk ending in 0xFF", concat({random_bytes(12000, 9), {0xFF}})},
  };
  for (unsigned seed = 1; seed <= 6; ++seed) {
    cases.emplace_back("marker soup " + std::to_string(seed), marker_soup(25000, seed));
    cases.emplace_back("marker soup in an image " + std::to_string(seed),
                       concat({head, marker_soup(25000, seed + 100)}));
  }
  // Truncations around the window's read size and look-ahead.
  const Bytes long_image = concat({head, entropy_data(20000, 500, 1, 10), eoi()});
  for (std::size_t cut :
       {std::size_t{1}, std::size_t{2}, std::size_t{999}, std::size_t{1000}, std::size_t{1001},
        std::size_t{5000}, std::size_t{5999}, std::size_t{6000}, std::size_t{6001},
        std::size_t{11999}, long_image.size() - 1}) {
    cases.emplace_back(
        "truncated at " + std::to_string(cut),
        Bytes(long_image.begin(), long_image.begin() + static_cast<std::ptrdiff_t>(cut)));
  }

  const test::TempDir dir;
  for (const auto& [name, bytes] : cases) {
    expect_same_both_ways(dir.write("CASE.BIN", bytes), name);
  }
}

// A read that fails is reported at the same point of the listing, with
// the same number, whether or not the file is read ahead.
TEST(FastPaths, FailedReadIsReportedAtTheSamePoint) {
  const Bytes jpeg = test::read_file(test::source_path("tests/fixtures/decoders/q50.jpg"));
  const test::TempDir dir;
  const std::string input =
      dir.write("FAIL.BIN", concat({random_bytes(20000, 11), jpeg, repeat(0xFF, 9000), jpeg}));
  for (std::uint64_t failing_from : {0u, 5999u, 6000u, 17000u, 20100u, 29000u}) {
    platform::fault_hooks().read = [failing_from](
                                       std::uint64_t offset,
                                       std::size_t size) -> std::optional<platform::ReadResult> {
      if (offset + size > failing_from) return platform::ReadResult{0, EIO};
      return std::nullopt;
    };
    expect_same_both_ways(input, "reads failing from " + std::to_string(failing_from));
    platform::fault_hooks().read = nullptr;
  }
}

// A read-ahead that runs into a failing region must not fail a request
// that lies before it. The process's own memory, read as a file, is a file
// whose reads fail with EIO where nothing is mapped: map two pages, unmap
// the second, and read near the end of the first.
TEST(FastPaths, ReadAheadFailurePastTheRequestIsNotReported) {
#if !defined(__linux__)
  GTEST_SKIP() << "needs the process's memory as a file (/proc/self/mem)";
#else
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* area = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  ASSERT_EQ(::munmap(static_cast<std::uint8_t*>(area) + page, page), 0);
  auto* mapped = static_cast<std::uint8_t*>(area);
  for (std::size_t i = 0; i < page; ++i) mapped[i] = static_cast<std::uint8_t>(i * 7);
  const auto base = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(area));

  for (const bool fast : {true, false}) {
    platform::set_fast_io(fast);
    platform::File mem = platform::File::open_read("/proc/self/mem");
    ASSERT_TRUE(mem.is_open());
    std::uint8_t got[100] = {};
    const platform::ReadResult inside = mem.read_at(base + page - 100, std::span(got, 100));
    EXPECT_EQ(inside.error, 0) << "fast " << fast;
    EXPECT_EQ(inside.count, 100u) << "fast " << fast;
    EXPECT_TRUE(std::equal(got, got + 100, mapped + page - 100)) << "fast " << fast;
    const platform::ReadResult across = mem.read_at(base + page - 50, std::span(got, 100));
    EXPECT_EQ(across.error, EIO) << "fast " << fast;
  }
  platform::set_fast_io(true);
  ::munmap(area, page);
#endif
}

}  // namespace
