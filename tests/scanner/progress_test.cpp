// The progress line: its text, when it is drawn and erased, and that it
// appears only on a terminal's standard error while the listing is piped.
#include "scanner/progress.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/summary_fixtures.h"
#include "support/test_support.h"

namespace {

using scanner::ProgressFigures;
using scanner::ProgressLine;

TEST(Progress, HumanUnitsKeepThreeDigitsAndNeverRoundUp) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {1535, "1.49 KiB"},                     // 1.499...
      {10 * 1024 + 1023, "10.9 KiB"},         // 10.999...
      {100 * 1024, "100 KiB"},
      {1024 * 1024 - 1, "1023 KiB"},
      {1024 * 1024, "1.00 MiB"},
      {3600000, "3.43 MiB"},                  // 3.433...
      {500ULL << 30, "500 GiB"},
      {(1ULL << 40) * 3 / 2, "1.50 TiB"},
      {~0ULL, "16383 PiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(scanner::human_bytes(c.bytes), c.text) << c.bytes;
}

TEST(Progress, TextWithAndWithoutAKnownSize) {
  ProgressFigures f;
  f.scanned = 512 * 1024;
  f.total = 1024 * 1024;
  f.elapsed_ms = 2000;
  f.images = 1;
  EXPECT_EQ(scanner::progress_text(f), "50%  512 KiB of 1.00 MiB  256 KiB/s  1 image found");
  f.total = 0;
  f.images = 12;
  f.extracting = true;
  f.extracted = 11;
  EXPECT_EQ(scanner::progress_text(f), "512 KiB  256 KiB/s  12 images found, 11 extracted");
  // A device may deliver past the size it reported.
  f.total = 1000;
  f.scanned = 1500;
  f.elapsed_ms = 0;
  f.extracting = false;
  EXPECT_EQ(scanner::progress_text(f), "100%  1.46 KiB of 1000 B  0 B/s  12 images found");
}

// "\r" + text, built so that g++ 12 sees no overlapping copy in it.
std::string cr(std::string text) {
  text.insert(text.begin(), '\r');
  return text;
}

// A clock the test moves, counting how often it is read.
struct FakeClock {
  std::uint64_t now = 5000;
  int reads = 0;
};

TEST(Progress, DrawnAfterASecondAtMostFourTimesASecondThenErased) {
  FakeClock clock;
  std::vector<std::string> writes;
  {
    ProgressLine line(
        1000000, false, 0,
        [&] {
          ++clock.reads;
          return clock.now;
        },
        [&](std::string_view text) { writes.emplace_back(text); });
    ASSERT_EQ(clock.reads, 1);  // the start
    // The clock is read at every 16th refill only.
    for (int i = 0; i < 15; ++i) line.at_refill(1000, 0, 0);
    EXPECT_EQ(clock.reads, 1);
    clock.now += 999;
    line.at_refill(1000, 0, 0);
    EXPECT_EQ(clock.reads, 2);
    EXPECT_TRUE(writes.empty());  // not yet a second

    clock.now += 1;
    for (int i = 0; i < 16; ++i) line.at_refill(100000, 2, 0);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], "\r10%  97.6 KiB of 976 KiB  97.6 KiB/s  2 images found");

    clock.now += 249;
    for (int i = 0; i < 16; ++i) line.at_refill(200000, 3, 0);
    EXPECT_EQ(writes.size(), 1u);  // too soon to redraw
    clock.now += 1;
    for (int i = 0; i < 16; ++i) line.at_refill(999999, 3, 0);
    ASSERT_EQ(writes.size(), 2u);
    // A shorter line blanks what is left of the longer one before it.
    const std::string first = writes[0].substr(1);
    const std::string second = "99%  976 KiB of 976 KiB  781 KiB/s  3 images found";
    ASSERT_LT(second.size(), first.size());
    EXPECT_EQ(writes[1], cr(second + std::string(first.size() - second.size(), ' ')));
    line.finish();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[2], cr(std::string(first.size(), ' ') + '\r'));
    clock.now += 10000;
    for (int i = 0; i < 16; ++i) line.at_refill(999999, 3, 0);
  }
  EXPECT_EQ(writes.size(), 3u);  // nothing after the erase, nor at destruction
}

TEST(Progress, QuickScanLeavesNothingAndANarrowTerminalGetsNoWrap) {
  std::vector<std::string> writes;
  std::uint64_t now = 0;
  {
    ProgressLine quick(100, true, 0, [&] { return now; },
                       [&](std::string_view text) { writes.emplace_back(text); });
    for (int i = 0; i < 64; ++i) quick.at_refill(100, 1, 1);
  }
  EXPECT_TRUE(writes.empty());

  ProgressLine narrow(100, true, 20, [&] { return now; },
                      [&](std::string_view text) { writes.emplace_back(text); });
  now = 1000;
  for (int i = 0; i < 16; ++i) narrow.at_refill(50, 1, 0);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], "\r50%  50 B of 100 B ");  // 19 columns: the cursor stays on the line
}

#if !defined(_WIN32)

// The listing of `input` read from a pipe at a walking pace, so the run
// lasts a few seconds; standard error on a fresh pseudo-terminal, or on a
// file. Returns what each received and the exit status.
struct SlowRun {
  std::string out;
  std::string err;
  int status = -1;
  bool no_pty = false;
};

SlowRun run_slowly(const std::vector<std::string>& arguments, const std::string& cwd,
                   bool stderr_on_terminal) {
  SlowRun run;
  int err_fd = -1;
  int slave = -1;
  std::string err_name;
  if (stderr_on_terminal) {
    err_fd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (err_fd < 0 || ::grantpt(err_fd) != 0 || ::unlockpt(err_fd) != 0 ||
        (slave = ::open(::ptsname(err_fd), O_RDWR | O_NOCTTY)) < 0) {
      run.no_pty = true;
      return run;
    }
  } else {
    err_name = cwd + "/stderr.txt";
    slave = ::open(err_name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  }
  int out_pipe[2];
  if (::pipe(out_pipe) != 0) return run;
  const pid_t pid = test::start_quorvex(arguments, cwd, out_pipe[1], slave, out_pipe[0]);
  ::close(out_pipe[1]);
  if (stderr_on_terminal) ::fcntl(err_fd, F_SETFL, O_NONBLOCK);
  char chunk[16384];
  auto read_terminal = [&] {
    if (!stderr_on_terminal) return;
    for (;;) {
      const ssize_t n = ::read(err_fd, chunk, sizeof chunk);
      if (n <= 0) break;
      run.err.append(chunk, static_cast<std::size_t>(n));
    }
  };
  for (;;) {
    const ssize_t n = ::read(out_pipe[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.out.append(chunk, static_cast<std::size_t>(n));
    read_terminal();
    // About 3 MB a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(out_pipe[0]);
  run.status = test::wait_for_exit(pid);
  read_terminal();
  if (!stderr_on_terminal) {
    const test::Bytes err = test::read_file(err_name);
    run.err.assign(err.begin(), err.end());
    ::unlink(err_name.c_str());
  } else {
    ::close(err_fd);
  }
  ::close(slave);
  return run;
}

TEST(Progress, OnlyOnATerminalWhileTheListingIsPiped) {
  // 400 units of a small JPEG padded to 6000 bytes: one refill and about
  // 11 KB of listing each, so the paced reader holds the scan for seconds.
  const test::Bytes q50 = test::summary_fixture("q50.jpg");
  test::Bytes unit = q50;
  unit.resize(6000, 0x00);
  test::Bytes input;
  for (int i = 0; i < 400; ++i) input.insert(input.end(), unit.begin(), unit.end());
  const test::TempDir in, out;
  const std::string path = in.write("slow.jpg", input);
  const std::string listing = test::run_quorvex({"-e", path}, out.path()).out;

  {
    SCOPED_TRACE("stderr a terminal");
    const test::TempDir where;
    const SlowRun run = run_slowly({"-e", path}, where.path(), true);
    if (run.no_pty) GTEST_SKIP() << "no pseudo-terminal here";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, listing);
    EXPECT_EQ(test::files_in(where.path()).size(), 400u);
    // Draws, each "\r" and a line, then the erase: "\r", blanks as wide as
    // the widest line, "\r".
    ASSERT_GE(run.err.size(), 3u) << "no progress line drawn";
    ASSERT_EQ(run.err.back(), '\r');
    const std::size_t erase = run.err.rfind('\r', run.err.size() - 2);
    ASSERT_NE(erase, std::string::npos);
    const std::string blanks = run.err.substr(erase + 1, run.err.size() - erase - 2);
    EXPECT_EQ(blanks.find_first_not_of(' '), std::string::npos);
    std::vector<std::string> draws;
    for (std::size_t at = 0; at < erase;) {
      ASSERT_EQ(run.err[at], '\r');
      const std::size_t next = run.err.find('\r', at + 1);
      draws.push_back(run.err.substr(at + 1, next - at - 1));
      at = next;
    }
    ASSERT_FALSE(draws.empty());
    for (const std::string& d : draws) {
      SCOPED_TRACE(d);
      EXPECT_LE(d.size(), blanks.size());
      EXPECT_NE(d.find("% "), std::string::npos);
      EXPECT_NE(d.find(" of 2.28 MiB  "), std::string::npos);
      EXPECT_NE(d.find("/s  "), std::string::npos);
      EXPECT_NE(d.find(" images found, "), std::string::npos);
      EXPECT_NE(d.find(" extracted"), std::string::npos);
    }
  }
  {
    SCOPED_TRACE("stderr a file");
    const test::TempDir where;
    const SlowRun run = run_slowly({"-e", path}, where.path(), false);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, listing);
    EXPECT_EQ(run.err, "");
  }
}

#endif  // pseudo-terminals and pipes are POSIX here

}  // namespace
