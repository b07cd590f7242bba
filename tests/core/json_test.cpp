// The JSON record writer, read back by a real parser (nlohmann-json): every
// byte value in a string, numbers at their limits, nesting.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/json.h"
#include "platform/out.h"

#if defined(QUORVEX_HAVE_NLOHMANN_JSON)
#include <nlohmann/json.hpp>
#endif

namespace {

#if defined(QUORVEX_HAVE_NLOHMANN_JSON)

// UTF-8 to code points, each of which must be a byte value (Latin-1).
std::string latin1_of(const std::string& utf8) {
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else {
      EXPECT_TRUE(c == 0xC2 || c == 0xC3) << "code point above U+00FF at " << i;
      const auto next = static_cast<unsigned char>(utf8[++i]);
      bytes += static_cast<char>(((c & 0x1F) << 6) | (next & 0x3F));
    }
  }
  return bytes;
}

// The record as written to the output, parsed.
nlohmann::json written(core::JsonRecord& record) {
  std::string out;
  {
    const platform::CaptureOut capture(out);
    platform::set_listing(platform::Listing::kJson);
    record.emit();
    platform::set_listing(platform::Listing::kText);
  }
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line only";
  return nlohmann::json::parse(out);
}

TEST(JsonRecord, EveryByteValueRoundTripsAsItsCodePoint) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Each byte alone too: an escape must not swallow its neighbours.
  for (int b = 0; b < 256; ++b) {
    std::string one = "a";
    one += static_cast<char>(b);
    one += 'z';
    core::JsonRecord r("t");
    r.string("s", one);
    EXPECT_EQ(latin1_of(written(r)["s"].get<std::string>()), one) << "byte " << b;
  }
  core::JsonRecord r("comment");
  r.string("text", all).string("empty", "");
  const nlohmann::json j = written(r);
  EXPECT_EQ(latin1_of(j["text"].get<std::string>()), all);
  EXPECT_EQ(j["empty"], "");
}

TEST(JsonRecord, TypeComesFirstAndNumbersAreExact) {
  core::JsonRecord r("end");
  r.number("max", std::numeric_limits<std::uint64_t>::max())
      .signed_number("min", std::numeric_limits<std::int64_t>::min())
      .signed_number("minus", -3)
      .number("zero", 0)
      .number_or_null("unknown", false, 7)
      .number_or_null("known", true, 7)
      .boolean("yes", true)
      .code("code", 0xFFD8);
  EXPECT_EQ(r.text().rfind("{\"type\":\"end\",", 0), 0U);
  const nlohmann::json j = written(r);
  EXPECT_EQ(j["max"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(j["min"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(j["minus"], -3);
  EXPECT_EQ(j["zero"], 0);
  EXPECT_TRUE(j["unknown"].is_null());
  EXPECT_EQ(j["known"], 7);
  EXPECT_EQ(j["yes"], true);
  EXPECT_EQ(j["code"], "FFD8");
}

TEST(JsonRecord, NestedArraysAndObjects) {
  const std::uint8_t counts[] = {0, 1, 255};
  core::JsonRecord r("check");
  r.begin_array("scans");
  for (std::uint64_t i = 0; i < 2; ++i) r.begin_object().number("offset", i).null("fault").end_object();
  r.end_array().begin_array("none").end_array().numbers("counts", counts).string("after", "x");
  const nlohmann::json j = written(r);
  ASSERT_EQ(j["scans"].size(), 2U);
  EXPECT_EQ(j["scans"][1]["offset"], 1);
  EXPECT_TRUE(j["scans"][0]["fault"].is_null());
  EXPECT_TRUE(j["none"].empty());
  EXPECT_EQ(j["counts"], nlohmann::json({0, 1, 255}));
  EXPECT_EQ(j["after"], "x");
}

#endif

TEST(JsonRecord, NothingReachesATextListing) {
  std::string out;
  {
    const platform::CaptureOut capture(out);
    core::JsonRecord r("marker");
    r.number("offset", 1).emit();
    platform::emit("text %d\n", 1);
    platform::set_listing(platform::Listing::kJson);
    platform::emit("dropped %d\n", 2);
    platform::emit_text("dropped\n");
    core::JsonRecord k("kept");
    k.emit();
    platform::set_listing(platform::Listing::kText);
  }
  EXPECT_EQ(out, "text 1\n{\"type\":\"kept\"}\n");
}

}  // namespace
