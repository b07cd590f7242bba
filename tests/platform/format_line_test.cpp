// The output's own line formatter, reached through emit with the fast
// paths on, against the C library's snprintf.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/format_line.h"
#include "platform/out.h"

namespace {

// On the directives the listing uses and on the corners of each.
#define EXPECT_LIKE_PRINTF(...)                        \
  do {                                                 \
    char want[2048];                                   \
    std::snprintf(want, sizeof want, __VA_ARGS__);     \
    std::string got;                                   \
    {                                                  \
      const platform::CaptureOut capture(got);         \
      platform::emit(__VA_ARGS__);                     \
    }                                                  \
    EXPECT_EQ(got, std::string(want)) << #__VA_ARGS__; \
  } while (false)

TEST(FormatLine, PrintsWhatPrintfPrints) {
  const std::string long_text(600, 'x');  // longer than a line: the fallback
  const std::string name40 = "0123456789012345678901234567890123456789";
  const std::string rule(79, '-');
  EXPECT_LIKE_PRINTF("%d|%d|%d|%d", 0, -1, INT_MIN, INT_MAX);
  EXPECT_LIKE_PRINTF("%3d|%3d|%3d", 5, -5, 1234);
  EXPECT_LIKE_PRINTF("%+d|%+d|%+d|% d|% d", 0, 7, -7, 7, -7);
  // An int for %hd is what the C rules allow (the callee narrows it);
  // clang's -Wformat flags it all the same.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
  EXPECT_LIKE_PRINTF("%-3hd|%-3hd|%hhd", 70000, -1, 300);
#pragma GCC diagnostic pop
  EXPECT_LIKE_PRINTF("%5u|%5u|%5u|%5.5u|%.0u|%.3u", 0u, 65537u, 4000000000u, 42u, 0u, 7u);
  EXPECT_LIKE_PRINTF("%lu|%7lu|%7lu|%-8lu|%5lu", 0UL, 12345678UL, 42UL, 3UL, ULONG_MAX);
  EXPECT_LIKE_PRINTF("%lld|%lld|%llu|%zu", LLONG_MIN, 12LL, ULLONG_MAX, std::size_t{99});
  EXPECT_LIKE_PRINTF("%2.2X|%2.2X|%2.2X|%4.4X|%x|%X", 0u, 0xABu, 0x1FFu, 0xFFD8u, 0xbeefu, 0u);
  EXPECT_LIKE_PRINTF("%05d|%05d|%.3d|%+.0d|%.0d|%-6.3d|", -42, 0, -7, 0, 0, 5);
  EXPECT_LIKE_PRINTF("%*d|%*d|%.*d|%-*s|", 6, 1, -6, 2, -1, 3, 4, "ab");
  EXPECT_LIKE_PRINTF("%-34s |%-34s |%.64s|%s|%5s|%.2s", "Start of Image", name40.c_str(),
                     long_text.c_str(), "", "ab", "abc");
  EXPECT_LIKE_PRINTF("%.*s\n|%.*s|%.*s", 79, rule.c_str(), 0, rule.c_str(), -1, "whole");
  EXPECT_LIKE_PRINTF("%c%c|100%%|a%sb%dc", 'x', 0x41, "--", 9);
  EXPECT_LIKE_PRINTF("%s", long_text.c_str());
  EXPECT_LIKE_PRINTF("MarkerFF%2.2X  %-34s Offset: %7lu  SegLen+2: %5u\n", 0xDBu,
                     "Define quantization Table(s)", 20UL, 69u);
}

// The formatter alone: what it takes, it prints; the rest (other
// conversions, huge widths, a line too long) it hands back to vsnprintf.
bool format_into(platform::Line& line, const char* format, ...) {
  platform::FormatArguments args;
  va_start(args.list, format);
  const bool done = platform::format_line(line, format, args);
  va_end(args.list);
  return done;
}

TEST(FormatLine, HandsBackWhatItDoesNotTake) {
  char area[16];
  platform::Line fits{area, sizeof area};
  ASSERT_TRUE(format_into(fits, "%-4s|%3u|%%", "ab", 7u));
  EXPECT_EQ(std::string(area, fits.length), "ab  |  7|%");
  platform::Line exact{area, 4};
  EXPECT_TRUE(format_into(exact, "%4d", 1));
  platform::Line over{area, 4};
  EXPECT_FALSE(format_into(over, "%5d", 1));
  platform::Line text_over{area, sizeof area};
  EXPECT_FALSE(format_into(text_over, "%s", "seventeen letters"));
  for (const char* format : {"%f", "%p", "%ls", "%5000d", "%.5000d", "%"}) {
    SCOPED_TRACE(format);
    platform::Line line{area, sizeof area};
    EXPECT_FALSE(format_into(line, format, 1.5));  // never read
  }
}

}  // namespace
