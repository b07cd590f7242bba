#include "cli/options.h"

#include <gtest/gtest.h>

#include <optional>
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

  const Parsed all = parse({"-r", "-E", "-h", "-I", "-x", "-R", "-b"});
  EXPECT_TRUE(all.options.brief);
  EXPECT_TRUE(all.options.restarts);
  EXPECT_TRUE(all.options.extract);
  EXPECT_TRUE(all.options.help);
  EXPECT_TRUE(all.options.info);
  EXPECT_TRUE(all.options.about);
  EXPECT_TRUE(all.input.name.empty());
}

TEST(ParseArguments, UnknownArgumentsAreIgnored) {
  const Parsed p = parse({"-BR", "/B", "B", "--b", "-", "PHOTO", "*.JPG", "-bb"});
  EXPECT_FALSE(p.options.brief);
  EXPECT_FALSE(p.options.restarts);
  EXPECT_FALSE(p.options.extract);
  EXPECT_FALSE(p.options.help);
  EXPECT_FALSE(p.options.info);
  EXPECT_FALSE(p.options.about);
  EXPECT_TRUE(p.input.name.empty());
  EXPECT_TRUE(p.input.open_name.empty());
}

TEST(ParseArguments, AllMarkersInEitherCaseAnywhere) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-a", "photo.jpg"}, {"photo.jpg", "-A"}, {"-b", "-A", "-r", "-e"}}) {
    EXPECT_TRUE(parse(args).options.all_markers) << args[0] << " " << args[1];
  }
  const Parsed combined = parse({"-b", "-A", "-r", "-e", "photo.jpg"});
  EXPECT_TRUE(combined.options.brief);
  EXPECT_TRUE(combined.options.restarts);
  EXPECT_TRUE(combined.options.extract);
  EXPECT_EQ(combined.input.name, "PHOTO.JPG");
  EXPECT_FALSE(parse({"photo.jpg", "-b"}).options.all_markers);
  // Glued or doubled forms are unknown arguments, as for the other options.
  const Parsed unknown = parse({"-ab", "--a", "/a", "a", "-aa"});
  EXPECT_FALSE(unknown.options.all_markers);
  EXPECT_FALSE(unknown.options.brief);
}

// The argument after -o is the folder whatever it looks like, and is taken
// for nothing else; -o implies -e; the first -o wins; a final -o is ignored.
TEST(ParseArguments, OutputFolderTakesTheNextArgument) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> folder;
    bool extract;
    const char* input;
  };
  const Case cases[] = {
      {{"photo.jpg", "-o", "Out/Dir"}, "Out/Dir", true, "PHOTO.JPG"},
      {{"-O", "out", "photo.jpg"}, "out", true, "PHOTO.JPG"},
      {{"-o", "pics.d", "photo.jpg"}, "pics.d", true, "PHOTO.JPG"},  // would name a file
      {{"-o", "first", "-o", "second", "a.jpg"}, "first", true, "A.JPG"},
      {{"-o", "-b", "a.jpg"}, "-b", true, "A.JPG"},
      {{"a.jpg", "-o"}, std::nullopt, false, "A.JPG"},
      {{"-o", "a.jpg"}, "a.jpg", true, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += a + " ";
    SCOPED_TRACE(shown);
    const Parsed p = parse(c.arguments);
    EXPECT_EQ(p.options.output_folder, c.folder);
    EXPECT_EQ(p.options.extract, c.extract);
    EXPECT_FALSE(p.options.brief);
    EXPECT_EQ(p.input.name, c.input);
  }
}

}  // namespace
