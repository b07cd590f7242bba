// Extraction with -e: every closed image copied byte for byte to
// QRVEX<n>.JPG in the current directory, numbered from 0 as images end.
#include <gtest/gtest.h>


#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "platform/file.h"
#include "support/summary_fixtures.h"
#include "support/test_support.h"

namespace {

using test::Bytes;

const Bytes junk = test::text_bytes("junk bytes\n");

Bytes file_in(const test::TempDir& dir, const std::string& name) {
  return test::read_file(dir.file(name));
}

TEST(Extract, WithoutTheOptionNoFileIsWritten) {
  const test::TempDir in, out;
  const std::string input =
      in.write("two.jpg", test::concat({test::tiny_image(40), junk, test::tiny_image(50)}));
  const test::RunResult run = test::run_quorvex({input}, out.path());
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("END------ IMAGE 2 JPEG MARKERS-----\n"), std::string::npos);
  EXPECT_TRUE(test::files_in(out.path()).empty());
}

// Brief output and restart listing change the listing, not the files.
TEST(Extract, SameFilesWhateverTheOtherOptions) {
  const Bytes q50 = test::summary_fixture("q50.jpg");
  const Bytes q75 = test::summary_fixture("q75.jpg");
  const test::TempDir in;
  const std::string input = in.write("pair.bin", test::concat({junk, q50, junk, q75, junk}));
  const std::vector<std::vector<std::string>> option_sets = {
      {"-e"}, {"-E"}, {"-e", "-b"}, {"-r", "-e"}, {"-b", "-r", "-e"}};
  for (const auto& options : option_sets) {
    std::string shown;
    for (const std::string& o : options) shown += o + " ";
    SCOPED_TRACE(shown);
    const test::TempDir out;
    std::vector<std::string> arguments = options;
    arguments.push_back(input);
    ASSERT_EQ(test::run_quorvex(arguments, out.path()).status, 0);
    EXPECT_EQ(test::files_in(out.path()), (std::vector<std::string>{"QRVEX0.JPG", "QRVEX1.JPG"}));
    EXPECT_EQ(file_in(out, "QRVEX0.JPG"), q50);
    EXPECT_EQ(file_in(out, "QRVEX1.JPG"), q75);
  }
}

// Listed images 1 to 4: 1 closed, 2 abandoned by the start of 3, 3 closed,
// 4 cut off by the end of the file. Only 1 and 3 are copied, as 0 and 1.
TEST(Extract, NumbersFollowClosedImagesOnly) {
  const Bytes first = test::tiny_image(30, 1);
  const Bytes abandoned = test::concat({test::soi(), test::segment(0xFE, test::text_bytes("lost"))});
  const Bytes third = test::tiny_image(45, 3);
  // Two segments, so that the image-start test sees two known markers.
  const Bytes unclosed = test::concat({test::soi(), test::segment(0xFE, test::text_bytes("cut")),
                                       test::segment(0xFE, test::text_bytes("off"))});
  const test::TempDir in, out;
  const std::string input =
      in.write("four.bin", test::concat({first, junk, abandoned, third, junk, unclosed}));
  const test::RunResult run = test::run_quorvex({"-e", input}, out.path());
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("BEGIN---- IMAGE 4 JPEG MARKERS-----\n"), std::string::npos);
  EXPECT_NE(run.out.find("END------ IMAGE 1 JPEG MARKERS-----\n"), std::string::npos);
  EXPECT_EQ(run.out.find("END------ IMAGE 2 JPEG MARKERS-----\n"), std::string::npos);
  EXPECT_NE(run.out.find("END------ IMAGE 3 JPEG MARKERS-----\n"), std::string::npos);
  EXPECT_EQ(run.out.find("END------ IMAGE 4 JPEG MARKERS-----\n"), std::string::npos);
  EXPECT_EQ(test::files_in(out.path()), (std::vector<std::string>{"QRVEX0.JPG", "QRVEX1.JPG"}));
  EXPECT_EQ(file_in(out, "QRVEX0.JPG"), first);
  EXPECT_EQ(file_in(out, "QRVEX1.JPG"), third);
}

// Sizes around the 1024-byte copy buffer, and an older, longer file of the
// first name, which must leave no bytes behind the new image.
TEST(Extract, ImagesAroundTheBufferSizeAreCopiedExactly) {
  const std::vector<std::size_t> sizes = {1023, 1024, 1025, 2048, 3000};
  std::vector<Bytes> images;
  Bytes input_bytes = junk;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    images.push_back(test::tiny_image(sizes[i], static_cast<unsigned>(i)));
    input_bytes = test::concat({input_bytes, images.back(), junk});
  }
  const test::TempDir in, out;
  const std::string input = in.write("sizes.bin", input_bytes);
  out.write("QRVEX0.JPG", test::repeat(0x55, 5000));
  ASSERT_EQ(test::run_quorvex({"-b", "-e", input}, out.path()).status, 0);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(file_in(out, "QRVEX" + std::to_string(i) + ".JPG"), images[i]);
  }
  EXPECT_EQ(test::files_in(out.path()).size(), sizes.size());
}

// No limit at 1000 files: the numbers go on.
TEST(Extract, NumberingGoesOnPast999) {
  std::vector<Bytes> images;
  Bytes input_bytes;
  for (int i = 0; i < 1002; ++i) {
    images.push_back(test::concat(
        {test::soi(), test::segment(0xFE, test::text_bytes("image " + std::to_string(i))), test::eoi()}));
    input_bytes.insert(input_bytes.end(), images.back().begin(), images.back().end());
  }
  const test::TempDir in, out;
  const std::string input = in.write("many.bin", input_bytes);
  const test::RunResult run = test::run_quorvex({"-b", "-e", input}, out.path());
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("END------ IMAGE 1002 JPEG MARKERS-----\n"), std::string::npos);
  EXPECT_EQ(test::files_in(out.path()).size(), 1002u);
  for (int i : {0, 998, 999, 1000, 1001}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(file_in(out, "QRVEX" + std::to_string(i) + ".JPG"), images[static_cast<std::size_t>(i)]);
  }
  EXPECT_FALSE(test::file_exists(out.file("QRVEX1002.JPG")));
}

// A directory of the first name cannot be opened for writing, even by root.
TEST(Extract, OpenFailureIsReportedAndUsesUpTheNumber) {
  const Bytes first = test::tiny_image(20, 1);
  const Bytes second = test::tiny_image(25, 2);
  const test::TempDir in, out;
  const std::string input = in.write("pair.bin", test::concat({first, second}));
  ASSERT_TRUE(std::filesystem::create_directory(out.file("QRVEX0.JPG")));
  const test::RunResult run = test::run_quorvex({"-e", input}, out.path());
  ASSERT_EQ(run.status, core::kExitFailure);
  const std::string message = "Unable to open output file QRVEX0.JPG\n";
  const std::size_t at = run.out.find(message);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(run.out.find(message, at + 1), std::string::npos);
  // Printed by the copy, after image 1's closing lines and before image 2.
  const std::string rule = std::string(79, '-') + "\n";
  EXPECT_EQ(run.out.rfind(rule, at), at - rule.size());
  EXPECT_LT(at, run.out.find("BEGIN---- IMAGE 2"));
  EXPECT_EQ(test::files_in(out.path()), (std::vector<std::string>{"QRVEX1.JPG"}));
  EXPECT_EQ(file_in(out, "QRVEX1.JPG"), second);
}

// The input itself is never changed, even when its name is that of an
// output file (someone inspecting an earlier extraction with -e again).
// Fails today: QRVEX0.JPG is opened with truncation while it is the input,
// the empty copy is then removed, and the input is gone.
TEST(Extract, InputNamedLikeAnOutputIsNeverChanged) {
  const Bytes q50 = test::summary_fixture("q50.jpg");
  const Bytes q75 = test::summary_fixture("q75.jpg");
  const Bytes both = test::concat({q50, q75});
  const test::TempDir dir;
  dir.write("QRVEX0.JPG", both);
  const test::RunResult run = test::run_quorvex({"-b", "-e", "QRVEX0.JPG"}, dir.path());
  ASSERT_EQ(run.status, core::kExitFailure);
  EXPECT_EQ(test::read_file(dir.file("QRVEX0.JPG")), both);
  EXPECT_EQ(test::read_file(dir.file("QRVEX1.JPG")), q75);
}

// A symbolic link planted under an output's name is refused like a file
// that cannot be written, wherever it points: the target keeps its bytes,
// a missing target is not created, and the number is used up.
TEST(Extract, NeverWritesThroughASymbolicLink) {
  const Bytes first = test::tiny_image(20, 1);
  const Bytes second = test::tiny_image(25, 2);
  const Bytes precious = test::text_bytes("the user's own file\n");
  struct Case {
    const char* what;
    bool target_exists;
  };
  for (const Case c : {Case{"to a file", true}, Case{"dangling", false}}) {
    SCOPED_TRACE(c.what);
    const test::TempDir in, out, elsewhere;
    const std::string input = in.write("pair.bin", test::concat({first, second}));
    const std::string target = elsewhere.file("mine.txt");
    if (c.target_exists) elsewhere.write("mine.txt", precious);
    std::error_code no_links;
    std::filesystem::create_symlink(target, out.file("QRVEX0.JPG"), no_links);
    if (no_links) GTEST_SKIP() << "no symbolic links here: " << no_links.message();

    const test::RunResult run = test::run_quorvex({"-b", "-e", input}, out.path());
    EXPECT_EQ(run.status, core::kExitFailure);
    const std::string message = "Unable to open output file QRVEX0.JPG\n";
    const std::size_t at = run.out.find(message);
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_LT(run.out.find("END------ IMAGE 1"), at);
    EXPECT_LT(at, run.out.find("BEGIN---- IMAGE 2"));
    EXPECT_EQ(file_in(out, "QRVEX1.JPG"), second);

    EXPECT_TRUE(std::filesystem::is_symlink(out.file("QRVEX0.JPG")));
    if (c.target_exists) {
      EXPECT_EQ(test::read_file(target), precious);
    } else {
      EXPECT_FALSE(test::file_exists(target));
    }
  }
}

// Faults made through the platform seam, with the scan run in this process
// in a directory of its own. The first image starts at offset 11 and is
// 2500 bytes, so it is copied in three reads: 1024 at 11, 1024 at 1035,
// then 452 at 2059.
struct FaultCase {
  const char* name;
  std::function<void(platform::FaultHooks&)> install;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class CopyFault : public testing::TestWithParam<FaultCase> {};

TEST_P(CopyFault, NoPartialFileAndTheScanGoesOn) {
  const Bytes first = test::tiny_image(2500, 1);
  const Bytes second = test::tiny_image(300, 2);
  const test::TempDir in, out;
  const std::string input = in.write("pair.bin", test::concat({junk, first, junk, second}));
  ASSERT_EQ(junk.size(), 11u);

  test::RunResult run;
  {
    const test::WorkingDirectory cwd(out.path());
    const test::FaultHooksReset reset;
    GetParam().install(platform::fault_hooks());
    run = test::run_in_process({"-e", input});
  }
  EXPECT_EQ(run.status, core::kExitFailure);
  const std::string message = "Unable to write output file QRVEX0.JPG\n";
  const std::size_t at = run.out.find(message);
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(run.out.find("END------ IMAGE 1"), at);
  EXPECT_LT(at, run.out.find("BEGIN---- IMAGE 2"));
  EXPECT_NE(run.out.find("END------ IMAGE 2 JPEG MARKERS-----\n"), std::string::npos);
  EXPECT_EQ(run.out.find("Unable to write output file QRVEX1.JPG"), std::string::npos);
  EXPECT_EQ(test::files_in(out.path()), (std::vector<std::string>{"QRVEX1.JPG"}));
  EXPECT_EQ(file_in(out, "QRVEX1.JPG"), second);
}

// Lets the first `limit` bytes of the copy through and cuts the write that
// would pass them short, once; counted in bytes so that it does not depend
// on how the copy is split into writes.
std::function<void(platform::FaultHooks&)> write_fault(std::size_t limit) {
  return [=](platform::FaultHooks& hooks) {
    auto written = std::make_shared<std::size_t>(0);
    auto fired = std::make_shared<bool>(false);
    hooks.write = [=](std::size_t size) -> std::optional<std::size_t> {
      if (*fired) return std::nullopt;
      if (*written + size > limit) {
        *fired = true;
        return limit - *written;
      }
      *written += size;
      return std::nullopt;
    };
  };
}

// Answers the copy's read at `offset` with `result`; every other read of the
// input, the scanner's among them, goes through.
std::function<void(platform::FaultHooks&)> read_fault(std::uint64_t offset, platform::ReadResult result) {
  return [=](platform::FaultHooks& hooks) {
    hooks.read = [=](std::uint64_t at, std::size_t size) -> std::optional<platform::ReadResult> {
      if (at == offset && size <= 1024) return result;
      return std::nullopt;
    };
  };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyFault,
    testing::Values(FaultCase{"FirstWriteFails", write_fault(0)},
                    FaultCase{"FirstWriteShort", write_fault(1023)},
                    FaultCase{"SecondWriteShort", write_fault(1124)},
                    FaultCase{"LastByteNotWritten", write_fault(2499)},
                    FaultCase{"FirstReadShort", read_fault(11, {1000, 0})},
                    FaultCase{"LastReadShort", read_fault(2059, {451, 0})},
                    FaultCase{"ReadFails", read_fault(1035, {0, EIO})}),
    [](const testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

}  // namespace
