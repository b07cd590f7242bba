// Faults injected through the platform seam, across the whole run: window
// reads that fail at the start, the middle and the end of the file, failed
// dumps together with brief output and with a failing scan, and failed
// extractions in brief and full output.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "platform/file.h"
#include "platform/path.h"
#include "robustness/listing_checks.h"
#include "support/test_support.h"

namespace {

using test::Bytes;

// Clears every hook however the test ends.
struct HooksReset {
  HooksReset() = default;
  HooksReset(const HooksReset&) = delete;
  HooksReset& operator=(const HooksReset&) = delete;
  ~HooksReset() { platform::fault_hooks() = platform::FaultHooks{}; }
};

Bytes sweep_jpeg() { return test::read_file(test::source_path("tests/robustness/fixtures/sweep.jpg")); }

// Two real images in 31432 bytes of zeros: the first at 15000 (its DHT
// dump of 28 bytes reads from 15199), the second at 30716, ending the file.
Bytes two_images_in_junk() {
  const Bytes jpeg = sweep_jpeg();
  return test::concat({test::repeat(0, 15000), jpeg, test::repeat(0, 15000), jpeg});
}

struct Read {
  std::uint64_t offset;
  std::size_t size;
};

// The scanner's window reads of a good run, in order. They are the only
// reads of more than 5000 bytes here: a refill keeps under 1000 bytes and
// asks for the rest of 6000.
std::vector<Read> window_reads(const std::string& path, bool brief) {
  const HooksReset reset;
  std::vector<Read> reads;
  platform::fault_hooks().read = [&](std::uint64_t offset,
                                     std::size_t size) -> std::optional<platform::ReadResult> {
    if (size > 5000) reads.push_back({offset, size});
    return std::nullopt;
  };
  test::run_in_process(brief ? std::vector<std::string>{"-b", path} : std::vector<std::string>{path});
  return reads;
}

// Fails every read at `offset` of more than 5000 bytes with `error`.
void fail_window_read_at(std::uint64_t offset, int error) {
  platform::fault_hooks().read = [=](std::uint64_t at,
                                     std::size_t size) -> std::optional<platform::ReadResult> {
    if (at == offset && size > 5000) return platform::ReadResult{0, error};
    return std::nullopt;
  };
}

TEST(WindowReadFault, AbortsWithTheErrorNumberAndNothingAfter) {
  test::TempDir dir;
  const std::string path = dir.write("twoimg.jpg", two_images_in_junk());
  for (const bool brief : {true, false}) {
    const std::vector<std::string> args =
        brief ? std::vector<std::string>{"-b", path} : std::vector<std::string>{path};
    const std::string good = test::run_in_process(args).out;
    const std::vector<Read> reads = window_reads(path, brief);
    // A refill comes when fewer than 1000 bytes lie ahead of the cursor and
    // asks for 6000 less what it keeps: 6000 at 0, 5001 at 6000 and at
    // 11001; then 5018 at 16002, since image 1's APP0 segment is jumped
    // from 15004 to 15020, 18 bytes past the refill point; 5001 at 21020,
    // 26021 and 31022, the short last one.
    std::vector<std::uint64_t> offsets;
    for (const Read& read : reads) offsets.push_back(read.offset);
    ASSERT_EQ(offsets, (std::vector<std::uint64_t>{0, 6000, 11001, 16002, 21020, 26021, 31022}));
    ASSERT_EQ(reads[3].size, 5018U);

    struct Case {
      const char* what;
      std::uint64_t offset;
      int error;
      bool image_1_begun;
      bool image_1_closed;
    };
    // The read at 16002 comes while image 1 (15000 to 15716) is open, the
    // one at 21020 after it, the last before image 2 begins at 30716.
    const Case cases[] = {
        {"first read", 0, EIO, false, false},
        {"middle read, image 1 open", 16002, EIO, true, false},
        {"middle read, after image 1", 21020, EIO, true, true},
        {"last read, the short one", 31022, ENOSPC, true, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (brief ? ", brief" : ", full"));
      const HooksReset reset;
      fail_window_read_at(c.offset, c.error);
      const test::RunResult r = test::run_in_process(args);
      const std::string abort_line = "  unable to read " + platform::upper_case(path) + " (" +
                                     std::to_string(c.error) + ") - abort \n";
      EXPECT_EQ(r.status, core::kExitReadAbort);
      ASSERT_TRUE(robust::ends_with(r.out, abort_line)) << r.out;
      // Up to the failure the listing is the good run's; then only the message.
      const std::string before = r.out.substr(0, r.out.size() - abort_line.size());
      EXPECT_EQ(good.compare(0, before.size(), before), 0);
      EXPECT_EQ(before.find("End of File"), std::string::npos);
      EXPECT_EQ(before.find("BEGIN---- IMAGE 1 ") != std::string::npos, c.image_1_begun);
      EXPECT_EQ(before.find("END------ IMAGE 1 ") != std::string::npos, c.image_1_closed);
      EXPECT_EQ(before.find("BEGIN---- IMAGE 2 "), std::string::npos);
      if (c.offset == 0) {
        EXPECT_EQ(before, "");
      }
    }
  }
}

// The process itself ends with 255; a directory opens but cannot be read.
TEST(WindowReadFault, ProcessExitsWith255) {
  test::TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("album.jpg")));
  const test::RunResult r = test::run_quorvex({"-b", "-e", "album.jpg"}, dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "  unable to read ALBUM.JPG (" + std::to_string(EISDIR) + ") - abort \n");
  EXPECT_EQ(r.err, "");
}

// Fails the dump of image 1's first Huffman table (its 28 bytes at 15199).
void fail_dht_dump() {
  platform::fault_hooks().read = [](std::uint64_t at,
                                    std::size_t size) -> std::optional<platform::ReadResult> {
    if (at == 15199 && size == 28) return platform::ReadResult{0, EIO};
    return std::nullopt;
  };
}

TEST(DumpReadFault, BriefOutputTakesNoDumpSoNothingFails) {
  test::TempDir dir;
  const std::string path = dir.write("twoimg.jpg", two_images_in_junk());
  const std::string good = test::run_in_process({"-b", path}).out;
  const HooksReset reset;
  fail_dht_dump();
  const test::RunResult r = test::run_in_process({"-b", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, good);
}

TEST(DumpReadFault, DeferredLineFollowsTheAbortOfALaterWindowRead) {
  test::TempDir dir;
  const Bytes file = two_images_in_junk();
  const std::string path = dir.write("twoimg.jpg", file);
  const HooksReset reset;
  fail_dht_dump();
  auto dump_hook = platform::fault_hooks().read;
  platform::fault_hooks().read = [=](std::uint64_t at,
                                     std::size_t size) -> std::optional<platform::ReadResult> {
    if (at == 21020 && size > 5000) return platform::ReadResult{0, EIO};
    return dump_hook(at, size);
  };
  const test::RunResult r = test::run_in_process({path});
  EXPECT_EQ(r.status, core::kExitReadAbort);
  const std::string tail = "  unable to read " + platform::upper_case(path) + " (" +
                           std::to_string(EIO) + ") - abort \nFile read failed\n";
  EXPECT_TRUE(robust::ends_with(r.out, tail)) << r.out.substr(r.out.size() - 200);
  EXPECT_EQ(r.out.find("HEXADECIMAL FILE DUMP ---  File Offset: 15199 "), std::string::npos);
  EXPECT_NE(r.out.find("HEXADECIMAL FILE DUMP ---  File Offset: 15232 "), std::string::npos);
}

// When a failed extraction and the scan's abort both happen, the abort's
// status wins.
TEST(WindowReadFault, AbortOutranksAFailedExtraction) {
  test::TempDir dir, out;
  const std::string path = dir.write("twoimg.jpg", two_images_in_junk());
  const HooksReset reset;
  fail_window_read_at(21020, EIO);
  platform::fault_hooks().fail_open_write = [](const std::string&) { return true; };
  test::RunResult r;
  {
    const robust::ScopedCwd cwd(out.path());
    r = test::run_in_process({"-b", "-e", path});
  }
  EXPECT_NE(r.out.find("Unable to open output file QRVEX0.JPG\n"), std::string::npos);
  EXPECT_TRUE(robust::ends_with(r.out, ") - abort \n")) << r.out;
  EXPECT_EQ(r.status, core::kExitReadAbort);
}

TEST(DumpReadFault, EveryDumpFailingStillLeavesOneLine) {
  test::TempDir dir;
  const Bytes file = two_images_in_junk();
  const std::string path = dir.write("twoimg.jpg", file);
  const HooksReset reset;
  // Dumps read at most 65535 bytes and never at a window offset; fail them
  // all, short rather than with an error.
  platform::fault_hooks().read = [](std::uint64_t, std::size_t size) -> std::optional<platform::ReadResult> {
    if (size == 64 || size == 28 || size == 178) return platform::ReadResult{size - 1, 0};
    return std::nullopt;
  };
  const test::RunResult r = test::run_in_process({path});
  EXPECT_EQ(r.status, core::kExitFailure);
  EXPECT_EQ(r.out.find("HEXADECIMAL FILE DUMP"), std::string::npos);
  EXPECT_TRUE(robust::ends_with(r.out, robust::closing_line(file.size()) + "File read failed\n"));
  EXPECT_EQ(r.out.find("File read failed"), r.out.size() - 17);
}

// Extraction faults in both output modes: the listing is the good run's
// with the one message after image 1's closing rule, image 1's file is
// gone, and image 2 is still copied whole.
TEST(ExtractFault, MessageInPlaceNoPartialFileScanGoesOn) {
  const Bytes jpeg = sweep_jpeg();
  // Image 1 is 5716 bytes (5000 zeros of entropy-coded data added before
  // its end of image), copied in six chunks; the third write comes up short.
  Bytes big(jpeg.begin(), jpeg.end() - 2);
  big = test::concat({big, test::repeat(0, 5000), test::eoi()});
  const Bytes file = test::concat({big, test::text_bytes("between"), jpeg});
  const std::string rule(79, '-');

  struct Case {
    const char* what;
    const char* message;
    void (*install)(platform::FaultHooks&);
  };
  const Case cases[] = {
      {"short third write", "Unable to write output file QRVEX0.JPG\n",
       [](platform::FaultHooks& h) {
         auto calls = std::make_shared<int>(0);
         h.write = [calls](std::size_t size) -> std::optional<std::size_t> {
           return ++*calls == 3 ? std::optional<std::size_t>(size / 2) : std::nullopt;
         };
       }},
      {"failed last write", "Unable to write output file QRVEX0.JPG\n",
       [](platform::FaultHooks& h) {
         auto calls = std::make_shared<int>(0);
         h.write = [calls](std::size_t) -> std::optional<std::size_t> {
           return ++*calls == 6 ? std::optional<std::size_t>(0) : std::nullopt;
         };
       }},
      {"input read fails mid-copy", "Unable to write output file QRVEX0.JPG\n",
       [](platform::FaultHooks& h) {
         h.read = [](std::uint64_t at, std::size_t size) -> std::optional<platform::ReadResult> {
           if (at == 2048 && size == 1024) return platform::ReadResult{0, EIO};
           return std::nullopt;
         };
       }},
      {"output cannot be opened", "Unable to open output file QRVEX0.JPG\n",
       [](platform::FaultHooks& h) {
         h.fail_open_write = [](const std::string& name) { return name == "QRVEX0.JPG"; };
       }},
  };
  for (const bool brief : {true, false}) {
    test::TempDir in;
    const std::string path = in.write("pair.jpg", file);
    const std::vector<std::string> args =
        brief ? std::vector<std::string>{"-b", "-e", path} : std::vector<std::string>{"-e", path};
    std::string good;
    {
      test::TempDir out;
      const robust::ScopedCwd cwd(out.path());
      good = test::run_in_process(args).out;
      ASSERT_EQ(test::read_file(out.file("QRVEX0.JPG")), big);
    }
    const std::size_t end_1 = good.find("END------ IMAGE 1 ");
    ASSERT_NE(end_1, std::string::npos);
    const std::size_t after_rule = good.find(rule + "\n", end_1) + rule.size() + 1;

    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (brief ? ", brief" : ", full"));
      test::TempDir out;
      // A longer file of the same name from an earlier run must not survive.
      out.write("QRVEX0.JPG", test::repeat(0xAA, 9000));
      test::RunResult r;
      {
        const robust::ScopedCwd cwd(out.path());
        const HooksReset reset;
        c.install(platform::fault_hooks());
        r = test::run_in_process(args);
      }
      EXPECT_EQ(r.status, core::kExitFailure);
      std::string expected = good;
      expected.insert(after_rule, c.message);
      EXPECT_EQ(r.out, expected);
      if (std::string(c.message).find("open") == std::string::npos) {
        EXPECT_FALSE(test::file_exists(out.file("QRVEX0.JPG")));
      }
      EXPECT_EQ(test::read_file(out.file("QRVEX1.JPG")), jpeg);
      EXPECT_FALSE(test::file_exists(out.file("QRVEX2.JPG")));
    }
  }
}

}  // namespace
