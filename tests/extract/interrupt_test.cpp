// Interrupts during a run: every QRVEX<n>.JPG left behind is a whole
// image, what was listed is kept, and the status is 128 + the signal.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/summary_fixtures.h"
#include "support/test_support.h"

namespace {

using test::Bytes;

// An image whose entropy-coded data is `data_size` bytes with no 0xFF.
Bytes large_image(std::size_t data_size, unsigned seed) {
  Bytes data(data_size);
  for (std::size_t i = 0; i < data_size; ++i) {
    // The remainder modulo 255 runs from 0 to 254, so 0xFF, which would start a marker, cannot
    // occur. The seed shifts the pattern: seed 0 begins 0, 7, 14 and seed 1 begins 1, 8, 15.
    data[i] = static_cast<std::uint8_t>((i * 7 + seed) % 255);
  }
  return test::concat({test::soi(), test::segment(0xFE, test::text_bytes("big")),
                       test::segment(0xDA, {0x01, 0x01, 0x00, 0x00, 0x3F, 0x00}), data,
                       test::eoi()});
}

struct Child {
  pid_t pid = -1;
  std::string out_path;
  std::string err_path;
};

// Sends the child's output to files, not pipes, so it cannot block on a full pipe and the text can
// still be read after it has died. The logs folder must differ from cwd, because the tests count
// the files in cwd as extracted images.
Child start(const std::vector<std::string>& arguments, const std::string& cwd,
            const std::string& logs) {
  Child child;
  child.out_path = logs + "/out.txt";
  child.err_path = logs + "/err.txt";
  const int out = ::open(child.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open(child.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  child.pid = test::start_quorvex(arguments, cwd, out, err);
  ::close(out);
  ::close(err);
  return child;
}

int finish(const Child& child) { return test::wait_for_exit(child.pid); }

// A failed stat for whatever reason counts as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string text_of(const std::string& path) {
  const Bytes bytes = test::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(Interrupt, ExtractionLeavesWholeImagesOrNone) {
  // Three images of 16 MiB each: every copy takes a while.
  std::vector<Bytes> images;
  // A different seed for each image means a file holding the wrong image under a valid number
  // fails the comparison too.
  for (unsigned i = 0; i < 3; ++i) images.push_back(large_image(16u << 20, i));
  const test::TempDir in;
  const std::string input =
      in.write("disk.img.jpg", test::concat({images[0], images[1], images[2]}));
  // The listing of an undisturbed run, which each interrupted listing is measured against below.
  std::string full_listing;
  {
    const test::TempDir out;
    const test::RunResult good = test::run_quorvex({"-e", input}, out.path());
    ASSERT_EQ(good.status, 0);
    full_listing = good.out;
    ASSERT_EQ(test::files_in(out.path()).size(), 3u);
  }

  // When appears is set, delay_ms is ignored.
  struct Moment {
    const char* what;
    int signal;
    const char* appears;  // signal as soon as this file exists, or
    int delay_ms;         // after this long
  };
  const Moment moments[] = {
      {"at once", SIGINT, nullptr, 0},
      {"while QRVEX0.JPG is written", SIGINT, "QRVEX0.JPG", 0},
      {"while QRVEX1.JPG is written", SIGTERM, "QRVEX1.JPG", 0},
      {"while QRVEX2.JPG is written", SIGHUP, "QRVEX2.JPG", 0},
      {"after 5 ms", SIGTERM, nullptr, 5},
      {"after 20 ms", SIGINT, nullptr, 20},
      {"after 60 ms", SIGHUP, nullptr, 60},
  };
  // Counts the runs that the signal really cut short, so the test cannot pass with every signal
  // arriving too late.
  int cut_mid_run = 0;
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.what);
    const test::TempDir out, logs;
    const Child child = start({"-e", input}, out.path(), logs.path());
    if (m.appears != nullptr) {
      const std::string watched = out.file(m.appears);
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      // Polls without sleeping so that the signal follows the file's appearance as closely as
      // possible, while the copy is likely still going on. After 20 seconds the signal is sent
      // anyway, so a file that never appears cannot hang the test.
      while (!exists(watched) && std::chrono::steady_clock::now() < give_up) {
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(m.delay_ms));
    }
    ::kill(child.pid, m.signal);
    // Wait first: the folder and the listing are final only once the child has ended.
    const int status = finish(child);
    const std::vector<std::string> left = test::files_in(out.path());
    const std::string listing = text_of(child.out_path);

    EXPECT_EQ(text_of(child.err_path), "");
    // An empty listing passes, as a signal may come before the first line. A listing longer than
    // the full one fails, since compare then sees strings of unequal length.
    EXPECT_EQ(full_listing.compare(0, listing.size(), listing), 0) << "not a prefix of the listing";
    for (std::size_t i = 0; i < left.size(); ++i) {
      // Numbers must run from 0 without a gap: QRVEX0.JPG and QRVEX2.JPG alone fail at i = 1. This
      // relies on files_in giving the names in order.
      ASSERT_EQ(left[i], "QRVEX" + std::to_string(i) + ".JPG");
      EXPECT_TRUE(test::read_file(out.file(left[i])) == images[i]) << left[i] << " is torn";
    }
    if (status == 0) {
      // The signal came after the run had ended.
      EXPECT_EQ(listing, full_listing);
      EXPECT_EQ(left.size(), 3u);
    } else {
      EXPECT_EQ(status, 128 + m.signal);
      // A signal that lands after the third file was written still gives 128 + signal, but does
      // not count as a cut.
      if (left.size() < 3) ++cut_mid_run;
    }
  }
  // The watched moments at least fall inside the run.
  EXPECT_GE(cut_mid_run, 3);
}

// `quorvex -b -e disk.img | head`: the reader goes away, the run ends
// quietly with 141 after the clean-up.
TEST(Interrupt, ClosedPipeEndsTheRunQuietly) {
  std::vector<Bytes> images;
  Bytes input;
  // Three thousand images leave plenty to list and extract after the reader has taken its first
  // bytes.
  for (unsigned i = 0; i < 3000; ++i) {
    images.push_back(test::tiny_image(900, i));
    input.insert(input.end(), images.back().begin(), images.back().end());
  }
  const test::TempDir in, out, logs;
  const std::string path = in.write("many.jpg", input);
  const std::string err_path = logs.file("err.txt");
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // SIGPIPE is raised only when no read end is open anywhere, a copy inherited by the child
  // included, so start_quorvex is told of pipe_fds[0] as well.
  const pid_t pid = test::start_quorvex({"-b", "-e", path}, out.path(), pipe_fds[1], err, pipe_fds[0]);
  ASSERT_GT(pid, 0);
  ::close(pipe_fds[1]);
  ::close(err);
  char head[100];
  // This read blocks until the child has written something, so the pipe is closed on a run that
  // has already begun its listing.
  ASSERT_GT(::read(pipe_fds[0], head, sizeof head), 0);
  ::close(pipe_fds[0]);
  const int status = test::wait_for_exit(pid);
  EXPECT_EQ(status, 128 + SIGPIPE);
  EXPECT_EQ(text_of(err_path), "");
  const std::vector<std::string> left = test::files_in(out.path());
  EXPECT_LT(left.size(), images.size()) << "the run went on after its reader had gone";
  for (std::size_t i = 0; i < left.size(); ++i) {
    // The name is built from i, not taken from left, because sorted names put QRVEX10.JPG before
    // QRVEX2.JPG. Five files left must therefore be exactly numbers 0 to 4.
    ASSERT_EQ(test::read_file(out.file("QRVEX" + std::to_string(i) + ".JPG")), images[i]);
  }
}

}  // namespace

#else

// The console control events cannot be sent to one child alone here.
TEST(Interrupt, ExtractionLeavesWholeImagesOrNone) {
  GTEST_SKIP() << "signals are a POSIX facility";
}

#endif
