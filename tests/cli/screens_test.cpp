#include "cli/screens.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/out.h"
#include "support/spine_fixtures.h"
#include "support/test_support.h"

namespace {

using test::kRule74;
using test::split_lines;

std::string captured(const std::function<void()>& print) {
  std::string out;
  {
    const platform::CaptureOut capture(out);
    print();
  }
  return out;
}

// The help screen with @ where the program name stands.
const std::string help_template =
    kRule74 + "\n" +
    " ABSTRACT: Program to List JPEG File Markers, Offsets, and header data\n"
    "   with hex dumps of Huffman and Quantization Tables.\n"
    "   Default output suppresses RESTART markers in entropy data.\n"
    "   All program output (except JPEG File Extraction) dumps to screen \n"
    "          (use DOS redirection > or >> to output to a file).\n"
    " Syntax:  @ infile [-b] [-r] [-e] [-a] [-c] [-f] [-j] [-o DIR]\n"
    "      or  @ -h      or  @ -i      or  @ -x\n"
    "          @ (with no options displays the copyright screen)\n"
    "       All options may be given in lower or upper case\n"
    "    -b option enables brief output (Markers Only, no tables)\n"
    "    -r option enables output of RESTART markers and offsets\n"
    "    -e option enables JPEG File Extraction* from Embedding files\n"
    "       *output QRVEX0.JPG, QRVEX1.JPG, ..., QRVEX999.JPG\n"
    "    -a option lists all markers, every frame header and IJG quality\n"
    "    -c option checks every scan's entropy-coded data, MCU by MCU\n"
    "    -f option follows fragmented images and recovers them whole\n"
    "    -j option writes the listing as JSON lines, one object a line\n"
    "    -o DIR option writes extracted images into folder DIR\n"
    "    -h Display ABSTRACT and help screen for full syntax of all options\n"
    "    -i Display extended information on QUORVEX/JPEG topics.\n"
    "    -x Display information about Talvern Technology Corporation.\n"
    " Example: @ anyfile.ext -e -r\n"
    "     To list all jpeg markers, header data, and extract all JPEG images\n"
    " Example: @ anyfile.ext -b -r\n"
    "     To list all jpeg markers and suppress header data\n" +
    kRule74 + "\n";

std::string help_text(const std::string& name) {
  std::string text = help_template;
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
    text.replace(at, 1, name);
    at += name.size();
  }
  return text;
}

const std::string info_text =
    kRule74 + "\n" +
    "EXTRACTION:\n"
    "The extraction process can extract one or more JPEG images\n"
    "  from any embedding disk file, providing the JPEG image\n"
    "  has opening SOI and closing EOI markers as defined in\n"
    "  the JPEG specification ISO 10918, and at least 2 marker\n"
    "  segments having associated data (i.e seg length > 0).\n" +
    kRule74 + "\n" +
    "MARKER DATA and HEADER DATA:\n"
    "While the program is intended to provide detailed data for\n"
    "  BASELINE SEQUENTIAL JPEG files, basic markers are listed\n"
    "  for most markers defined in the specification.\n"
    "Default output lists all markers (except restarts) plus the\n"
    "  encoding parameters from the frame, scan, and other markers.\n"
    "If a file (e.g. TIF) embeds multiple JPEG images, each image which\n"
    "  is enclosed in the SOI/EOI pair will be individually examined and\n"
    "  separate details dumped in numbered sequence\n" +
    kRule74 + "\n" +
    "TABLES SUMMARY:\n"
    "The term TYPICAL, with reference to a table, means that the table\n"
    "  used for the image is identical to the sample table provided\n"
    "  in the non-binding informative annex of the JPEG specification\n" +
    kRule74 + "\n";

// Every screen: whole lines, none wider than its rule, no control bytes.
void expect_screen_shape(const std::string& text, std::size_t line_count) {
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = split_lines(text);
  ASSERT_EQ(lines.size(), line_count);
  EXPECT_EQ(lines.front(), kRule74);
  EXPECT_EQ(lines.back(), kRule74);
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 74U) << line;
    for (const char c : line) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << line;
  }
}

bool starts_paragraph(const std::string& line) { return !line.empty() && line[0] != ' '; }
bool continues_paragraph(const std::string& line) {
  return line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ';
}
bool indented_by(const std::string& line, std::size_t n) {
  return line.size() > n && line.find_first_not_of(' ') == n;
}

// Lines that open a paragraph (1-based); the others between `first` and
// `last` continue one.
void expect_paragraphs(const std::vector<std::string>& lines, std::size_t first, std::size_t last,
                       const std::vector<std::size_t>& openers) {
  for (std::size_t n = first; n <= last; ++n) {
    const bool opener = std::find(openers.begin(), openers.end(), n) != openers.end();
    const std::string& line = lines[n - 1];
    EXPECT_TRUE(opener ? starts_paragraph(line) : continues_paragraph(line))
        << "line " << n << ": " << line;
  }
}

void expect_title_screen(const std::string& text, const std::string& name) {
  expect_screen_shape(text, 14);
  const std::vector<std::string> lines = split_lines(text);
  if (lines.size() != 14) return;
  EXPECT_EQ(lines[4], kRule74);
  EXPECT_EQ(lines[10], kRule74);
  EXPECT_TRUE(starts_paragraph(lines[1])) << lines[1];
  EXPECT_TRUE(indented_by(lines[2], 22)) << lines[2];
  EXPECT_EQ(lines[3], "QUORVEX Version: 1.1  8 April 93");
  expect_paragraphs(lines, 6, 10, {6, 9, 10});
  EXPECT_EQ(lines[11], " Syntax:  " + name + " -h");
  EXPECT_EQ(lines[12], "    Display ABSTRACT and help screen for full syntax of all options");
}

TEST(Screens, HelpIsExact) {
  const std::string text = captured([] { cli::print_help_screen("QUORVEX"); });
  EXPECT_EQ(text, help_text("QUORVEX"));
  expect_screen_shape(text, 27);
  // The three "or" forms share one line that ends after -x.
  EXPECT_EQ(split_lines(text)[7], "      or  QUORVEX -h      or  QUORVEX -i      or  QUORVEX -x");
}

TEST(Screens, InfoIsExact) {
  const std::string text = captured([] { cli::print_info_screen(); });
  EXPECT_EQ(text, info_text);
  expect_screen_shape(text, 23);
}

TEST(Screens, AboutLayout) {
  const std::string text = captured([] { cli::print_about_screen(); });
  expect_screen_shape(text, 17);
  const std::vector<std::string> lines = split_lines(text);
  ASSERT_EQ(lines.size(), 17U);
  EXPECT_EQ(lines[11], kRule74);
  // A heading naming the maker in capitals, then paragraphs of 4, 2 and 3.
  EXPECT_NE(lines[1].find("TALVERN TECHNOLOGY CORPORATION"), std::string::npos) << lines[1];
  EXPECT_TRUE(starts_paragraph(lines[1]));
  expect_paragraphs(lines, 3, 11, {3, 7, 9});
  EXPECT_TRUE(starts_paragraph(lines[12])) << lines[12];
  for (std::size_t n = 14; n <= 16; ++n) EXPECT_TRUE(indented_by(lines[n - 1], 5)) << lines[n - 1];
}

TEST(Screens, TitleLayout) {
  expect_title_screen(captured([] { cli::print_title_screen("QUORVEX"); }), "QUORVEX");
}

// The program name on the screens follows the name it was started by.
TEST(Screens, ProgramNameFollowsArgv0) {
  const test::TempDir dir;
  const std::string link = dir.file("jpgscan.exe");
  std::filesystem::copy_file(QUORVEX_BINARY, link);

  const test::RunResult help = test::run_program(link, {"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, help_text("JPGSCAN"));

  const test::RunResult title = test::run_program(link, {});
  EXPECT_EQ(title.status, 0);
  expect_title_screen(title.out, "JPGSCAN");
}

TEST(Screens, RedirectedOutputHasNoClearing) {
  const test::TempDir dir;
  dir.write("a.jpg", {0x00});
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"-h"}, {"-i"}, {"-x"}, {"PHOTO"}, {"a.jpg"}}) {
    const test::RunResult r = test::run_quorvex(args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
}

// On a terminal the console is cleared first, in order with the output,
// before a screen or a listing but not before the message of a failed open.
TEST(Screens, TerminalIsClearedBeforeScreensAndListings) {
  const test::TempDir dir;
  dir.write("EMPTY.JPG", {});
  const std::string clear = "\x1b[H\x1b[2J";
  struct Case {
    std::vector<std::string> args;
    std::string starts;
  };
  const Case cases[] = {
      {{"-i"}, clear + kRule74 + "\n"},
      {{}, clear + kRule74 + "\n"},
      {{"EMPTY.JPG"}, clear + "------------End of File"},
      {{"MISSING.JPG"}, "Unable to open file MISSING.JPG\n"},
  };
  for (const Case& c : cases) {
    std::string shown = test::run_on_terminal(c.args, dir.path());
    if (shown == "no pty") GTEST_SKIP() << "no pseudo-terminal here";
    std::erase(shown, '\r');  // the terminal's own line ends
    EXPECT_EQ(shown.rfind(c.starts, 0), 0U) << shown.substr(0, 60);
    const std::size_t clears = shown.rfind(clear, 0) == 0 ? 1 : 0;
    EXPECT_EQ(shown.find('\x1b', clears * clear.size()), std::string::npos) << shown;
  }
}

}  // namespace
