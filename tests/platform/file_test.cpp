// A File over bytes in memory, which the in-process tests run on instead
// of a file on disk: the same listing, status and read faults as the file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "scanner/scan.h"
#include "support/summary_fixtures.h"
#include "support/test_support.h"

namespace {

TEST(FileOverBytes, ListsAsTheSameBytesOnDisk) {
  const test::TempDir dir;
  for (const char* name : {"tests/fixtures/check/progressive.jpg",
                           "tests/fixtures/check/restart1b.jpg", "tests/robustness/fixtures/sweep.jpg"}) {
    SCOPED_TRACE(name);
    const test::Bytes bytes = test::read_file(test::source_path(name));
    ASSERT_FALSE(bytes.empty());
    const std::string on_disk = dir.write("x.jpg", bytes);
    // One name for both runs, so the listings' File: lines agree.
    const test::WorkingDirectory in_dir(dir.path());
    for (const bool fast : {true, false}) {
      scanner::set_fast_paths(fast);
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{"-r", "-c", "x.jpg"}, std::vector<std::string>{"-b", "x.jpg"}}) {
        const test::RunResult from_disk = test::run_in_process(args);
        const test::MemoryInput input("x.jpg", bytes);
        const test::RunResult from_memory = test::run_in_process(args);
        EXPECT_EQ(from_memory.status, from_disk.status);
        EXPECT_EQ(from_memory.out, from_disk.out);
        EXPECT_NE(from_memory.out.find("Size: " + std::to_string(bytes.size()) + "\n"),
                  std::string::npos);
      }
    }
    scanner::set_fast_paths(true);
  }
}

TEST(FileOverBytes, ReadsStopAtTheEndAndTheReadHookStillAnswers) {
  const test::Bytes bytes = {1, 2, 3, 4, 5};
  platform::File file = platform::File::over_bytes(bytes);
  ASSERT_TRUE(file.is_open());
  std::uint8_t into[4] = {};
  platform::ReadResult r = file.read_at(3, into);
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(into[0], 4);
  EXPECT_EQ(into[1], 5);
  EXPECT_EQ(file.read_at(5, into).count, 0u);
  EXPECT_EQ(file.read_at(99, into).count, 0u);
  EXPECT_FALSE(file.write_all(bytes));  // it takes no writes
  {
    const test::FaultHooksReset reset;
    platform::fault_hooks().read = [](std::uint64_t, std::size_t) {
      return std::optional<platform::ReadResult>(platform::ReadResult{0, 5});
    };
    EXPECT_EQ(file.read_at(0, into).error, 5);
  }
  EXPECT_EQ(file.read_at(0, into).count, 4u);
  file.close();
  EXPECT_FALSE(file.is_open());
}

}  // namespace
