/*
 * Holds the marker lookup to a few chosen codes, compared field by field and including codes it
 * must not find, and then to the whole range from 0xFFC0 to 0xFFFF, where presence and the length
 * flag are checked.
 */
#include "scanner/marker_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FindMarker, KnownAndUnknownCodes) {
  struct Case {
    std::uint16_t code;
    bool found;
    bool has_length;
    const char* name;
  };
  const Case cases[] = {
      {0xFFC0, true, true, "SOF Huff  - Baseline DCT"},
      {0xFFD8, true, false, "Start of Image"},
      {0xFFD9, true, false, "End of Image"},
      {0xFF00, true, false, "Zero stuffed byte - Entropy Data"},
      {0xFFC8, true, true, "SOF Arith - Reserved for JPEG ext"},
      {0xFF01, true, false, "for temp private use arith code"},
      {0xFF02, true, true, "Reserved"},
      {0xFFFF, true, false, "Fill byte - (0xFF)"},
      {0xFF47, false, false, nullptr},
      {0xFF03, false, false, nullptr},
      {0xFFBF, false, false, nullptr},
      {0x0000, false, false, nullptr},
  };
  for (const Case& c : cases) {
    const scanner::MarkerEntry* entry = scanner::find_marker(c.code);
    ASSERT_EQ(entry != nullptr, c.found) << std::hex << c.code;
    // Only rows expected to be missing get here with a null entry. They are also the rows whose
    // name is null, which must not reach the string comparison below.
    if (entry == nullptr) continue;
    EXPECT_EQ(entry->code, c.code);
    EXPECT_EQ(entry->has_length, c.has_length) << std::hex << c.code;
    EXPECT_EQ(std::string(entry->name), c.name);
  }
}

TEST(FindMarker, EveryCodeFromC0UpIsKnownExceptNone) {
  // 0xFFC0..0xFFFF are all in the table, and the restart markers have no length.
  for (unsigned code = 0xFFC0; code <= 0xFFFF; ++code) {
    // The loop counter is wider than 16 bits because a 16-bit one could never exceed 0xFFFF to end
    // the loop.
    const scanner::MarkerEntry* entry = scanner::find_marker(static_cast<std::uint16_t>(code));
    ASSERT_NE(entry, nullptr) << std::hex << code;
    const bool standalone = (code >= 0xFFD0 && code <= 0xFFD9) || code == 0xFFFF;
    EXPECT_EQ(entry->has_length, !standalone) << std::hex << code;
  }
}

}  // namespace
