#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(IsFileName, NeedsNameExtensionAndNoWildcard) {
  struct Case {
    std::string argument;
    bool names_file;
  };
  const Case cases[] = {
      {"PHOTO.JPG", true},
      {"C:\\PICS\\A.TIF", true},
      {"C:A.TIF", true},
      {"NOTES.", true},  // a final dot alone is an extension
      {"DIR/SUB/A.JPG", true},
      {"../A.JPG", true},
      {"A.B.C", true},
      {std::string(120, 'N') + ".JPG", true},  // long arguments are taken whole
      {"PHOTO", false},
      {".JPG", false},
      {"*.JPG", false},
      {"A?.JPG", false},
      {"A.JPG*", false},
      {"PICS*/A.JPG", false},  // a wildcard anywhere counts
      {"-B", false},
      {"-BR", false},
      {"/B", false},
      {"PICS.D/", false},
      {"PICS.D/PHOTO", false},
      {"C:", false},
      {".", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::is_file_name(c.argument), c.names_file) << c.argument;
  }
}

TEST(ProgramName, NamePartUpperCasedAtMostEight) {
  struct Case {
    const char* argv0;
    const char* name;
  };
  const Case cases[] = {
      {"C:\\TOOLS\\QUORVEX.EXE", "QUORVEX"},     {"/usr/local/bin/quorvex", "QUORVEX"},
      {"./build/jpgscan.exe", "JPGSCAN"},        {"jpgscan", "JPGSCAN"},
      {"d:\\bin\\verylongname.exe", "VERYLONG"}, {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::program_name_from(c.argv0), c.name) << c.argv0;
  }
}

struct Parsed {
  core::RunOptions options;
  core::InputInfo input;
};

Parsed parse(const std::vector<std::string>& arguments) {
  Parsed p;
  cli::parse_arguments(arguments, p.options, p.input);
  return p;
}

TEST(ParseArguments, FirstFileNameWinsAndKeepsTypedCase) {
  const Parsed p = parse({"a.jpg", "-b", "B.JPG", "c.tif"});
  EXPECT_EQ(p.input.name, "A.JPG");
  EXPECT_EQ(p.input.open_name, "a.jpg");
  EXPECT_TRUE(p.options.brief);

  const Parsed long_name = parse({std::string(100, 'x') + ".jpg"});
  EXPECT_EQ(long_name.input.name, std::string(100, 'X') + ".JPG");
}

TEST(ParseArguments, OptionsInEitherCaseAndOrder) {
  const Parsed before = parse({"-b", "photo.jpg"});
  const Parsed after = parse({"PHOTO.JPG", "-B"});
  EXPECT_TRUE(before.options.brief);
  EXPECT_TRUE(after.options.brief);
  EXPECT_EQ(before.input.name, "PHOTO.JPG");
  EXPECT_EQ(after.input.name, "PHOTO.JPG");

  const Parsed all = parse({"-r", "-E", "-h", "-I", "-x", "-R", "-b", "-A"});
  EXPECT_TRUE(all.options.brief);
  EXPECT_TRUE(all.options.restarts);
  EXPECT_TRUE(all.options.extract);
  EXPECT_TRUE(all.options.help);
  EXPECT_TRUE(all.options.info);
  EXPECT_TRUE(all.options.about);
  EXPECT_TRUE(all.options.all_markers);
  EXPECT_TRUE(parse({"photo.jpg", "-a"}).options.all_markers);
  EXPECT_TRUE(all.input.name.empty());
}

TEST(ParseArguments, UnknownArgumentsAreIgnored) {
  const Parsed p = parse({"-BR", "/B", "B", "--b", "-", "PHOTO", "*.JPG", "-bb", "-ab", "--a"});
  EXPECT_FALSE(p.options.brief);
  EXPECT_FALSE(p.options.restarts);
  EXPECT_FALSE(p.options.extract);
  EXPECT_FALSE(p.options.help);
  EXPECT_FALSE(p.options.info);
  EXPECT_FALSE(p.options.about);
  EXPECT_FALSE(p.options.all_markers);
  EXPECT_TRUE(p.input.name.empty());
  EXPECT_TRUE(p.input.open_name.empty());
}

}  // namespace
