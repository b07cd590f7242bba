// A File over bytes in memory, which the in-process tests run on instead
// of a file on disk: the same listing, status and read faults as the file.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "scanner/scan.h"
#include "support/summary_fixtures.h"
#include "support/test_support.h"

namespace {

// Each set of arguments runs twice under the same relative name. The disk run comes before the
// MemoryInput is constructed, so it reads the real file, and the MemoryInput lasts to the end of
// the loop body, so the next round starts again from disk.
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
        // Equal output alone would also hold if both runs failed alike; the size line shows that
        // the in-memory bytes were really opened and measured.
        EXPECT_NE(from_memory.out.find("Size: " + std::to_string(bytes.size()) + "\n"),
                  std::string::npos);
      }
    }
    // The last pass leaves the fast paths off for the whole process, so they are turned on again
    // for the tests that follow.
    scanner::set_fast_paths(true);
  }
}

TEST(FileOverBytes, ReadsStopAtTheEndAndTheReadHookStillAnswers) {
  const test::Bytes bytes = {1, 2, 3, 4, 5};
  platform::File file = platform::File::over_bytes(bytes);
  ASSERT_TRUE(file.is_open());
  std::uint8_t into[4] = {};
  // Four bytes asked for at offset 3 of 5 give a short count of 2, not an error. Starting at the
  // end (5) or far past it (99) gives 0.
  platform::ReadResult r = file.read_at(3, into);
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(into[0], 4);
  EXPECT_EQ(into[1], 5);
  EXPECT_EQ(file.read_at(5, into).count, 0u);
  EXPECT_EQ(file.read_at(99, into).count, 0u);
  EXPECT_FALSE(file.write_all(bytes));  // it takes no writes
  {
    // The reset object undoes the hook when this block ends, which is why the same read after it
    // returns data again.
    const test::FaultHooksReset reset;
    // An engaged optional stands in for the read's own result, here no bytes and error 5.
    platform::fault_hooks().read = [](std::uint64_t, std::size_t) {
      return std::optional<platform::ReadResult>(platform::ReadResult{0, 5});
    };
    EXPECT_EQ(file.read_at(0, into).error, 5);
  }
  EXPECT_EQ(file.read_at(0, into).count, 4u);
  file.close();
  EXPECT_FALSE(file.is_open());
}

// Reads that walk forwards, backwards a cluster at a time, and jump about,
// as a search for an image's pieces reads, answer as unbuffered reads do,
// up to the file's end.
TEST(FileReadAhead, AnswersAsUnbufferedReads) {
  const test::TempDir dir;
  test::Bytes bytes(3 * 1024 * 1024 + 777);
  std::uint32_t seed = 7;
  for (std::uint8_t& b : bytes) {
    // A fixed seed gives the same bytes on each run, with unsigned wraparound as the modulus. The
    // byte is taken from bits 16 to 23 because the low bits of such a generator repeat quickly,
    // and a read from the wrong offset could then still match.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  const std::string path = dir.write("disk.img", bytes);
  std::vector<std::pair<std::uint64_t, std::size_t>> reads;
  for (std::uint64_t at = 0; at < bytes.size(); at += 100000) reads.push_back({at, 5000});
  // The offset is unsigned, so the loop stops at 4096; a test for >= 0 would wrap round and never
  // end.
  for (std::uint64_t at = 2 * 1024 * 1024; at >= 4096; at -= 4096) reads.push_back({at, 3});
  for (std::uint64_t at : {std::uint64_t{100}, std::uint64_t{3 * 1024 * 1024}, std::uint64_t{40},
                           std::uint64_t{bytes.size() - 10}, std::uint64_t{bytes.size() + 5}}) {
    // A large read and then a small one at the same offset. At 3 MiB only 777 bytes remain, so the
    // first is cut to 777 and the second gets its full 20; ten bytes before the end both get 10.
    reads.push_back({at, 300000});
    reads.push_back({at, 20});
  }
  for (const bool fast : {true, false}) {
    platform::set_fast_io(fast);
    platform::File file = platform::File::open_read(path);
    ASSERT_TRUE(file.is_open());
    std::vector<std::uint8_t> into;
    for (const auto& [at, n] : reads) {
      // Zeroing the buffer keeps bytes of the previous read from passing as this one's.
      into.assign(n, 0);
      const platform::ReadResult r = file.read_at(at, into);
      // The offset is checked first because the subtraction would wrap for a start past the end.
      const std::size_t expect = at >= bytes.size() ? 0 : std::min<std::size_t>(n, bytes.size() - at);
      ASSERT_EQ(r.error, 0);
      ASSERT_EQ(r.count, expect) << "fast " << fast << " at " << at << " n " << n;
      // Past the end there is nothing to compare, and an iterator at that offset would be invalid.
      if (expect == 0) continue;
      ASSERT_TRUE(std::equal(into.begin(), into.begin() + static_cast<long>(expect),
                             bytes.begin() + static_cast<long>(at)))
          << "fast " << fast << " at " << at;
    }
  }
  platform::set_fast_io(true);
}

// An old output that another program holds open (a viewer) is emptied and
// rewritten in the open itself, whenever the holder lets others write; an
// open refused (the holder shares no writing, or maps the file) leaves the
// old bytes whole.
TEST(FileCreateWrite, OldFileHeldOpenElsewhereIsRewrittenOrKeptWhole) {
#if defined(_WIN32)
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // The access and share fields describe the holder's handle; opens is what create_write is
  // expected to achieve against it.
  struct Case {
    const char* what;
    DWORD access;
    DWORD share;
    bool mapped;
    bool opens;
  };
  const Case cases[] = {
      {"reading, sharing all", GENERIC_READ, kShareAll, false, true},
      {"reading with delete access, sharing all", GENERIC_READ | DELETE, kShareAll, false, true},
      {"reading and writing, sharing all", GENERIC_READ | GENERIC_WRITE, kShareAll, false, true},
      {"reading, sharing reading only", GENERIC_READ, FILE_SHARE_READ, false, false},
      {"mapped, sharing all", GENERIC_READ, kShareAll, true, false},
  };
  // The old text is the longer one, so a rewrite that failed to empty the file would leave a tail
  // and fail the comparison.
  const test::Bytes old_bytes = test::text_bytes("the old image, longer than the new one\n");
  const test::Bytes new_bytes = test::text_bytes("new\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::TempDir dir;
    const std::string path = dir.write("QRVEX0.JPG", old_bytes);
    // Windows checks sharing per handle, not per process, so a second handle in this test can play
    // the other program.
    const HANDLE holder = ::CreateFileW(test::utf8_path(path).c_str(), c.access, c.share, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    HANDLE mapping = nullptr;
    void* view = nullptr;
    if (c.mapped) {
      // Zero sizes map the whole file. Windows refuses to truncate a file while a view of it is
      // mapped, even though this holder shares everything.
      mapping = ::CreateFileMappingW(holder, nullptr, PAGE_READONLY, 0, 0, nullptr);
      ASSERT_NE(mapping, nullptr);
      view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
      ASSERT_NE(view, nullptr);
    }
    platform::File out = platform::File::create_write(path);
    EXPECT_EQ(out.is_open(), c.opens);
    if (out.is_open()) {
      EXPECT_TRUE(out.write_all(new_bytes));
      EXPECT_TRUE(out.close());
    }
    if (view != nullptr) ::UnmapViewOfFile(view);
    if (mapping != nullptr) ::CloseHandle(mapping);
    ::CloseHandle(holder);
    EXPECT_EQ(test::read_file(path), c.opens ? new_bytes : old_bytes);
  }
#else
  GTEST_SKIP() << "sharing modes and mapped files block an open on Windows only";
#endif
}

}  // namespace
