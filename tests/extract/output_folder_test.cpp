// -o DIR: extracted files go to a folder, made if missing, numbered after
// the QRVEX files already there, each path told under its image's END line.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "extract/extract.h"
#include "platform/file.h"
#include "support/summary_fixtures.h"
#include "support/test_support.h"

namespace {

using test::Bytes;

TEST(OutputFolder, NumberingStartsAfterTheHighestQrvexName) {
  struct Case {
    std::vector<std::string> names;
    std::uint64_t first;
  };
  // The result is the highest number plus one, not the first gap: 12 and 3 give 13. Letter case
  // and leading zeros do not matter, and a -PARTIAL name counts, so 7 beats 2 and gives 8. Twenty
  // nines do not fit in 64 bits; that name is passed over and 1 gives 2.
  const Case cases[] = {
      {{}, 0},
      {{"notes.txt", "QRVEX.JPG", "QRVEXA.JPG", "QRVEX5.TXT", "XQRVEX9.JPG", "QRVEX3.JPG.BAK"}, 0},
      {{"QRVEX0.JPG", "QRVEX1.JPG"}, 2},
      {{"QRVEX12.JPG", "QRVEX3.JPG"}, 13},
      {{"qrvex4.jpg", "Qrvex2.Jpg"}, 5},
      {{"QRVEX7-PARTIAL.JPG", "QRVEX2.JPG"}, 8},
      {{"qrvex9-partial.jpg"}, 10},
      {{"QRVEX007.JPG"}, 8},
      {{"QRVEX-1.JPG", "QRVEX1-PART.JPG"}, 0},
      {{"QRVEX99999999999999999999.JPG", "QRVEX1.JPG"}, 2},  // a number never reached
  };
  for (const Case& c : cases) {
    // The first name labels a failure; the empty case has no front() to take.
    EXPECT_EQ(extract::first_free_number(c.names), c.first)
        << (c.names.empty() ? std::string("(none)") : c.names.front());
  }
}

// The input lives in a folder of its own, so whatever turns up in cwd was put there by the case or
// by the run.
struct Fixture {
  Bytes first = test::summary_fixture("q50.jpg");
  Bytes second = test::summary_fixture("q75.jpg");
  Bytes junk = test::text_bytes("junk between\n");
  test::TempDir in, cwd;
  std::string input;
  // Junk before, between and after the images means a copy matches only if it is cut at exactly
  // the right bytes.
  Fixture() { input = in.write("pair.bin", test::concat({junk, first, junk, second, junk})); }
};

// Each closed image: its END line, then where it went.
void expect_told_under_end(const std::string& out, int image, const std::string& path) {
  // Searching for both lines as one string demands that the path come directly after the END line.
  // Images count from 1 here, whatever number the file gets.
  const std::string end = "END------ IMAGE " + std::to_string(image) + " JPEG MARKERS-----\n";
  EXPECT_NE(out.find(end + "Extracted to " + path + "\n"), std::string::npos) << out;
}

TEST(OutputFolder, FilesGoToTheFolderNumberedAfterWhatItHolds) {
  struct Case {
    const char* what;
    std::string folder;                    // as typed, relative to the working directory
    std::vector<std::string> already;      // files in the folder beforehand
    std::vector<std::string> options;
    std::uint64_t first;
  };
  // In the last case the partial file holds the highest number, 6, so the two images become
  // QRVEX7.JPG and QRVEX8.JPG.
  const Case cases[] = {
      {"a fresh nested path", "new/deeper/out", {}, {"-b"}, 0},
      {"the same, full listing, -O", "new/out/", {}, {}, 0},
      {"a folder of an earlier run",
       "card",
       {"QRVEX0.JPG", "QRVEX1.JPG", "qrvex6-partial.jpg", "notes.txt"},
       {"-b"},
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Fixture f;
    const std::filesystem::path folder = test::utf8_path(f.cwd.file(c.folder));
    std::vector<Bytes> before;
    for (const std::string& name : c.already) {
      // Reached only when the case has earlier files; otherwise the folder stays missing and the
      // run itself must make it, parents included.
      std::filesystem::create_directories(folder);
      // Each file's text contains its own name, so an overwritten or exchanged file shows up
      // below.
      before.push_back(test::text_bytes("kept " + name));
      f.cwd.write(c.folder + "/" + name, before.back());
    }
    std::vector<std::string> arguments = c.options;
    // An empty option list selects -O. The folder goes in right behind the flag, giving "-o card
    // -b <input>" or "-O new/out/ <input>".
    arguments.insert(arguments.begin(), c.options.empty() ? "-O" : "-o");
    arguments.insert(arguments.begin() + 1, c.folder);
    arguments.push_back(f.input);
    const test::RunResult run = test::run_quorvex(arguments, f.cwd.path());
    ASSERT_EQ(run.status, core::kExitSuccess) << run.out;

    // The path is told as typed, so a trailing slash must not be doubled: "new/out/" gives
    // "new/out/QRVEX0.JPG".
    const std::string separator = c.folder.back() == '/' ? "" : "/";
    const std::string name0 = "QRVEX" + std::to_string(c.first) + ".JPG";
    const std::string name1 = "QRVEX" + std::to_string(c.first + 1) + ".JPG";
    expect_told_under_end(run.out, 1, c.folder + separator + name0);
    expect_told_under_end(run.out, 2, c.folder + separator + name1);
    EXPECT_EQ(test::read_file(f.cwd.file(c.folder + "/" + name0)), f.first);
    EXPECT_EQ(test::read_file(f.cwd.file(c.folder + "/" + name1)), f.second);
    for (std::size_t i = 0; i < c.already.size(); ++i) {
      EXPECT_EQ(test::read_file(f.cwd.file(c.folder + "/" + c.already[i])), before[i]);
    }
    // Exactly two files are added: the card case ends with 4 + 2 = 6.
    EXPECT_EQ(test::files_in(folder.string()).size(), c.already.size() + 2);
    // Nothing lands in the working directory itself.
    EXPECT_TRUE(test::files_in(f.cwd.path()).empty());
  }
}

// A name that cannot be the folder: the message alone, status 2, and the
// input never read. Run in this process to count the reads.
TEST(OutputFolder, NoFolderNoListing) {
  struct Case {
    const char* what;
    std::function<bool(const test::TempDir&)> setup;  // false: skip (no links here)
    std::string folder;
  };
  const Case cases[] = {
      {"a plain file", [](const test::TempDir& d) { return !d.write("plain", {1}).empty(); }, "plain"},
      {"under a plain file", [](const test::TempDir& d) { return !d.write("plain", {1}).empty(); },
       "plain/sub"},
      {"a link to a folder",
       [](const test::TempDir& d) {
         std::filesystem::create_directory(test::utf8_path(d.file("real")));
         std::error_code no_links;
         // The error_code overload reports a refused link instead of throwing, so the case can be
         // skipped where links are not available.
         std::filesystem::create_directory_symlink(test::utf8_path(d.file("real")),
                                                   test::utf8_path(d.file("link")), no_links);
         return !no_links;
       },
       "link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Fixture f;
    if (!c.setup(f.cwd)) {
      std::printf("skipped %s: no symbolic links here\n", c.what);
      continue;
    }
    const std::string folder = f.cwd.file(c.folder);
    // The hook below keeps a reference to this counter, so it must not outlive this pass of the
    // loop; the guard and the run share an inner block for that reason.
    int reads = 0;
    test::RunResult run;
    {
      const test::FaultHooksReset reset;
      platform::fault_hooks().read = [&reads](std::uint64_t, std::size_t) {
        ++reads;
        // An empty optional injects no result, so the hook only counts and the real read would go
        // ahead.
        return std::optional<platform::ReadResult>();
      };
      // Here -o comes after the input name, so the folder must be settled only once all arguments
      // are known.
      run = test::run_in_process({"-b", f.input, "-o", folder});
    }
    EXPECT_EQ(run.status, core::kExitFailure);
    // Comparing the whole output, not searching in it, proves that no listing line came before or
    // after the message.
    EXPECT_EQ(run.out, "Unable to create output folder " + folder + "\n");
    EXPECT_EQ(reads, 0);
    // Only the link case creates this folder; it must stay empty, as nothing may be written
    // through the link.
    if (test::file_exists(f.cwd.file("real"))) {
      EXPECT_TRUE(test::files_in(f.cwd.file("real")).empty());
    }
  }
}

}  // namespace
