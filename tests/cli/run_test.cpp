// The entry through the built binary: which screen or listing a command
// line gives, the messages, and the exit status.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "support/spine_fixtures.h"
#include "support/test_support.h"

namespace {

using test::Bytes;
using test::concat;
using test::kRule74;
using test::kRule79;
using test::marker;
using test::run_quorvex;
using test::split_lines;

// SOI, two restart markers (which satisfy the image-start test and list
// nothing without -r), EOI: 8 bytes.
Bytes tiny_image() { return concat({test::soi(), marker(0xD0), marker(0xD0), test::eoi()}); }

std::string tiny_brief(const std::string& name) {
  return kRule79 + "\n" + "File: " + name +
         "\n"
         "Size: 8\n"
         "BEGIN---- IMAGE 1 JPEG MARKERS-----\n"
         "MarkerFFD8  Start of Image                     Offset:       0  Length:     N/A\n"
         "MarkerFFD9  End of Image                       Offset:       6  Length:     N/A\n"
         "END------ IMAGE 1 JPEG MARKERS-----\n"
         "File: " +
         name +
         "\n"
         "Size: 8\n" +
         kRule79 + "\n" + "------------End of File                        Offset:       8\n";
}

std::string tiny_full(const std::string& name) {
  return kRule79 + "\n" + "File: " + name +
         "\n"
         "Size: 8\n"
         "BEGIN---- IMAGE 1 JPEG MARKERS-----\n"
         "\n"
         "MarkerFFD8  Start of Image                     Offset:       0  Length:     N/A\n"
         "\n"
         "  Compressed Image Data - ENDS                 Length:       0\n"
         "\n"
         "MarkerFFD9  End of Image                       Offset:       6  Length:     N/A\n"
         "\n"
         "END------ IMAGE 1 JPEG MARKERS-----\n"
         "  ******* IMAGE 1 TABLES SUMMARY *******\n"
         "\n"
         "File: " +
         name +
         "\n"
         "Size: 8\n" +
         kRule79 + "\n" + "------------End of File                        Offset:       8\n";
}

// The first and last lines of each screen tell them apart.
std::string second_line(const std::string& text) {
  const std::vector<std::string> lines = split_lines(text);
  return lines.size() > 1 ? lines[1] : "";
}

const char kHelpLine[] = " ABSTRACT: Program to List JPEG File Markers, Offsets, and header data";
const char kInfoLine[] = "EXTRACTION:";

TEST(RunDispatch, ScreenPrecedence) {
  const test::TempDir dir;
  dir.write("PHOTO.JPG", tiny_image());
  struct Case {
    std::vector<std::string> args;
    std::size_t lines;
    std::string second;  // empty: the about screen, whose wording is free
  };
  const Case cases[] = {
      {{"-H", "PHOTO.JPG"}, 27, kHelpLine}, {{"PHOTO.JPG", "-h", "-i", "-x"}, 27, kHelpLine},
      {{"-I", "-X"}, 23, kInfoLine},        {{"-X", "-I"}, 23, kInfoLine},
      {{"-x", "MISSING.JPG"}, 17, ""},
  };
  for (const Case& c : cases) {
    const test::RunResult r = run_quorvex(c.args, dir.path());
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(split_lines(r.out).size(), c.lines) << c.args[0] << "\n" << r.out;
    if (!c.second.empty()) {
      EXPECT_EQ(second_line(r.out), c.second) << c.args[0];
    }
    EXPECT_EQ(r.out.find("File:"), std::string::npos) << "the file is not read";
    EXPECT_EQ(r.out.find("Unable"), std::string::npos);
  }
}

// The version as project() in CMakeLists.txt gives it.
std::string project_version() {
  const Bytes cmake = test::read_file(test::source_path("CMakeLists.txt"));
  const std::string text(cmake.begin(), cmake.end());
  const std::string key = "project(quorvex VERSION ";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const std::size_t from = at + key.size();
  return text.substr(from, text.find_first_not_of("0123456789.", from) - from);
}

// --version, in either case and as -v: one line, whatever else is given,
// only -h wins over it.
TEST(RunDispatch, VersionLineBeatsAllButHelp) {
  const test::TempDir dir;
  dir.write("PHOTO.JPG", tiny_image());
  const std::string version = project_version();
  ASSERT_FALSE(version.empty());
  const std::vector<std::vector<std::string>> version_runs = {
      {"--version"},       {"-v"}, {"-V"}, {"--VERSION"}, {"PHOTO.JPG", "-b", "-c", "-v"},
      {"-x", "-i", "-V"}, {"-j", "-e", "--version", "PHOTO.JPG"},
  };
  for (const std::vector<std::string>& args : version_runs) {
    const test::RunResult r = run_quorvex(args, dir.path());
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, "quorvex " + version + "\n") << args[0];
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
  EXPECT_FALSE(test::file_exists(dir.file("QRVEX0.JPG"))) << "nothing was extracted";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--version", "-h"}, {"-H", "-v", "PHOTO.JPG"}}) {
    const test::RunResult r = run_quorvex(args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(split_lines(r.out).size(), 27U) << r.out;
    EXPECT_EQ(second_line(r.out), kHelpLine);
  }
}

TEST(RunDispatch, NoFileNameGivesTheTitleScreen) {
  const test::TempDir dir;
  dir.write("PHOTO", tiny_image());  // exists, but has no extension
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"PHOTO"}, {"-b", "-r", "-BR", "/B"}, {"*.JPG"}}) {
    const test::RunResult r = run_quorvex(args, dir.path());
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 14U) << r.out;
    EXPECT_EQ(lines[0], kRule74);
    EXPECT_EQ(lines[3], "QUORVEX Version: 1.1  8 April 93");
    EXPECT_EQ(lines[11], " Syntax:  QUORVEX -h");
  }
}

TEST(RunDispatch, UnopenableFileIsNamedUpperCased) {
  const test::TempDir dir;
  dir.write("PHOTO.JPG", tiny_image());
  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  std::vector<Case> cases = {
      {{"MISSING.JPG"}, "Unable to open file MISSING.JPG\n"},
      {{"-b", "missing.jpg", "-e"}, "Unable to open file MISSING.JPG\n"},
      // The name is printed as text, never taken as a format.
      {{"a%s%n.jpg"}, "Unable to open file A%S%N.JPG\n"},
  };
  // Opened as typed: where the file system tells photo.jpg from PHOTO.JPG
  // (not on Windows or by default on macOS), the upper-cased name is not
  // the file.
  if (!test::file_exists(dir.file("photo.jpg"))) {
    cases.push_back({{"photo.jpg"}, "Unable to open file PHOTO.JPG\n"});
  }
  for (const Case& c : cases) {
    const test::RunResult r = run_quorvex(c.args, dir.path());
    EXPECT_EQ(r.status, core::kExitCannotOpen);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.err.empty());
  }
}

TEST(RunDispatch, LowerCaseNameIsOpenedAsTypedAndShownUpperCased) {
  const test::TempDir dir;
  dir.write("photo.jpg", tiny_image());
  const test::RunResult r = run_quorvex({"photo.jpg", "-b"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, tiny_brief("PHOTO.JPG"));
}

TEST(RunDispatch, OptionsInAnyPositionAndCase) {
  const test::TempDir dir;
  dir.write("PHOTO.JPG", tiny_image());
  EXPECT_EQ(run_quorvex({"-b", "PHOTO.JPG"}, dir.path()).out, tiny_brief("PHOTO.JPG"));
  EXPECT_EQ(run_quorvex({"PHOTO.JPG", "-B"}, dir.path()).out, tiny_brief("PHOTO.JPG"));
  // Neither -BR nor /B is an option; the listing stays full.
  const test::RunResult full = run_quorvex({"-BR", "PHOTO.JPG", "/B"}, dir.path());
  EXPECT_EQ(full.status, 0);
  EXPECT_EQ(full.out, tiny_full("PHOTO.JPG"));
}

// Names beyond ASCII open on every system (on Windows through the wide
// command line and file API) and are listed in UTF-8, upper-cased in their
// ASCII letters only.
TEST(RunDispatch, NonAsciiNamesOpenAndListAsUtf8) {
  const test::TempDir dir;
  const std::string name = "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC.jpg";  // café-日本.jpg
  dir.write(name, tiny_image());
  const test::RunResult r = run_quorvex({"-b", "-e", name}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, tiny_brief("CAF\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC.JPG"));
  EXPECT_EQ(test::read_file(dir.file("QRVEX0.JPG")), tiny_image());
}

// A file that another program is still writing can be listed: on Windows
// the open shares read, write and delete with whoever holds the file.
TEST(RunDispatch, FileHeldOpenForWritingIsListed) {
  const test::TempDir dir;
  std::ofstream writer(test::utf8_path(dir.file("LIVE.JPG")), std::ios::binary);
  const Bytes image = tiny_image();
  writer.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  writer.flush();
  const test::RunResult r = run_quorvex({"-b", "LIVE.JPG"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, tiny_brief("LIVE.JPG"));
}

TEST(RunDispatch, FirstFileNameWins) {
  const test::TempDir dir;
  dir.write("A.JPG", tiny_image());
  dir.write("B.JPG", {0x00});
  EXPECT_EQ(run_quorvex({"A.JPG", "B.JPG", "-b"}, dir.path()).out, tiny_brief("A.JPG"));
  EXPECT_EQ(run_quorvex({"-b", "MISSING.JPG", "A.JPG"}, dir.path()).out,
            "Unable to open file MISSING.JPG\n");
}

TEST(RunDispatch, LongArgumentIsTakenWhole) {
  const test::TempDir dir;
  const std::string typed = std::string(90, 'p') + ".jpg";
  dir.write(typed, tiny_image());
  EXPECT_EQ(run_quorvex({"-B", typed}, dir.path()).out, tiny_brief(std::string(90, 'P') + ".JPG"));
}

TEST(RunDispatch, DirectoryFailsToReadWithErrno) {
  const test::TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("pics.d")));
  const test::RunResult r = run_quorvex({"pics.d"}, dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "  unable to read PICS.D (" + std::to_string(EISDIR) + ") - abort \n");
  EXPECT_TRUE(r.err.empty());
}

TEST(RunDispatch, EmptyFileListsOnlyTheClosingLine) {
  const test::TempDir dir;
  dir.write("EMPTY.BIN", {});
  const test::RunResult r = run_quorvex({"EMPTY.BIN"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "------------End of File                        Offset:       0\n");
}

}  // namespace

// One row per outcome; a listing that never reached its reader fails,
// whatever else happened, and standard error stays quiet throughout.
TEST(ExitStatus, TellsWhetherTheRunDidWhatItReported) {
  const test::TempDir dir;
  dir.write("PHOTO.JPG", tiny_image());
  struct Case {
    std::vector<std::string> args;
    const char* stdout_path;  // nullptr: a file the test reads
    int status;
  };
  const Case cases[] = {
      {{}, nullptr, core::kExitSuccess},
      {{"-h"}, nullptr, core::kExitSuccess},
      {{"-x", "PHOTO.JPG"}, nullptr, core::kExitSuccess},
      {{"PHOTO.JPG"}, nullptr, core::kExitSuccess},
      {{"-e", "PHOTO.JPG"}, nullptr, core::kExitSuccess},
      {{"MISSING.JPG"}, nullptr, core::kExitCannotOpen},
      {{"PHOTO.JPG"}, "/dev/full", core::kExitFailure},
      {{"-b", "PHOTO.JPG"}, "/dev/full", core::kExitFailure},
      {{"MISSING.JPG"}, "/dev/full", core::kExitFailure},
      {{"-h"}, "/dev/full", core::kExitFailure},
  };
  for (const Case& c : cases) {
    std::string shown = c.stdout_path ? std::string("> ") + c.stdout_path : "";
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    const test::RunResult r = c.stdout_path ? test::run_quorvex_into(c.stdout_path, c.args, dir.path())
                                            : run_quorvex(c.args, dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
  }
}
