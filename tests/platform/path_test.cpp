/*
 * Table-driven checks of how a DOS or slash path splits into drive, directory, name and extension,
 * and of ASCII-only upper-casing.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SplitPath, DosAndSlashForms) {
  struct Case {
    const char* path;
    const char* drive;
    const char* directory;
    const char* name;
    // Keeps its dot, so "NOTES." gives "." while "PHOTO" gives an empty string.
    const char* extension;
    // True for * or ? in the directory as well as in the name.
    bool wildcard;
  };
  // In each row the four parts joined in order give back the path, so a new row should lose no
  // character.
  const Case cases[] = {
      {"PHOTO.JPG", "", "", "PHOTO", ".JPG", false},
      {"C:\\PICS\\A.TIF", "C:", "\\PICS\\", "A", ".TIF", false},
      {"C:A.TIF", "C:", "", "A", ".TIF", false},
      {"NOTES.", "", "", "NOTES", ".", false},
      {"PHOTO", "", "", "PHOTO", "", false},
      {".JPG", "", "", "", ".JPG", false},
      {"DIR/SUB\\A.B.C", "", "DIR/SUB\\", "A.B", ".C", false},
      // The extension belongs to the last component only.
      {"PICS.D/PHOTO", "", "PICS.D/", "PHOTO", "", false},
      {"PICS/", "", "PICS/", "", "", false},
      {"*.JPG", "", "", "*", ".JPG", true},
      {"A?\\B.JPG", "", "A?\\", "B", ".JPG", true},
      {"", "", "", "", "", false},
  };
  for (const Case& c : cases) {
    const platform::PathParts parts = platform::split_path(c.path);
    EXPECT_EQ(parts.drive, c.drive) << c.path;
    EXPECT_EQ(parts.directory, c.directory) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.extension, c.extension) << c.path;
    EXPECT_EQ(parts.has_wildcard, c.wildcard) << c.path;
  }
}

TEST(UpperCase, AsciiLettersOnly) {
  EXPECT_EQ(platform::upper_case("photo.jpg"), "PHOTO.JPG");
  // The underscore sits between 'Z' and 'a' in ASCII, so a letter range that is too wide would
  // change it.
  EXPECT_EQ(platform::upper_case("c:\\Pics\\a-1_z.tif"), "C:\\PICS\\A-1_Z.TIF");
  // Bytes outside ASCII pass through untouched.
  EXPECT_EQ(platform::upper_case("\xe9t\xe9.jpg"), "\xe9T\xe9.JPG");
}

}  // namespace
