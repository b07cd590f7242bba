// -j against the text listing of the same run: every record, rendered back
// into the lines the listing shows for it, must give those lines in their
// order; the tables' values and the comments' bytes must be the file's own;
// images, exit status and extracted files as the text run has them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/compiler.h"
#include "platform/interrupt.h"
#include "support/test_support.h"

#if defined(QUORVEX_HAVE_NLOHMANN_JSON)
#include <nlohmann/json.hpp>
#endif

namespace {

#if defined(QUORVEX_HAVE_NLOHMANN_JSON)

using nlohmann::json;
using test::Bytes;
using test::concat;
using test::segment;

QUORVEX_PRINTF_FORMAT(1, 2)
std::string format(const char* f, ...) {
  char line[512];
  va_list args;
  va_start(args, f);
  std::vsnprintf(line, sizeof line, f, args);
  va_end(args);
  return line;
}

unsigned long long u(const json& j) { return j.get<unsigned long long>(); }

std::string latin1_of(const std::string& utf8) {
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else {
      bytes += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    }
  }
  return bytes;
}

// As the listing shows text: every byte outside 0x20..0x7F as a space.
std::string shown(std::string bytes) {
  for (char& c : bytes) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80) c = ' ';
  }
  return bytes;
}

// The listing's lines that records stand for, as the text writes them.
std::vector<std::string> rendered(const json& r) {
  const std::string type = r["type"];
  std::vector<std::string> lines;
  if (type == "marker") {
    const std::string name = latin1_of(r["name"]);
    const std::string code = r["code"];
    if (r["size"].is_null()) {
      lines.push_back(format("Marker%s  %-34s Offset: %7llu  Length:     N/A", code.c_str(),
                             name.c_str(), u(r["offset"])));
    } else {
      lines.push_back(format("Marker%s  %-34s Offset: %7llu  SegLen+2: %5llu", code.c_str(),
                             name.c_str(), u(r["offset"]), u(r["size"])));
    }
  } else if (type == "junk" || type == "fill") {
    lines.push_back(format("------------%-34s Offset: %7llu  Length:   %5llu",
                           type == "junk" ? "Junk Bytes (0x?\?)" : "Fill Bytes (0xFF)",
                           u(r["offset"]), u(r["length"])));
  } else if (type == "frame") {
    lines.push_back(format("  WORD  Y        Number Lines                                = %llu", u(r["height"])));
    lines.push_back(format("  WORD  X        Number Samples Per Line                     = %llu", u(r["width"])));
    lines.push_back(format("  BYTE  Nf       Number of Image Components                  = %llu", u(r["nf"])));
  } else if (type == "scan") {
    lines.push_back(format("  Compressed Image Data - BEGINS               Offset: %7llu", u(r["data_offset"])));
  } else if (type == "data") {
    lines.push_back(format("  Compressed Image Data - ENDS                 Length: %7llu", u(r["length"])));
  } else if (type == "dqt") {
    const unsigned long long bits = u(r["precision"]), id = u(r["id"]);
    lines.push_back(format("  BYTE  Pq:Tq    Quant Precision %llu Bits : Table Selector %llu   = %llu:%llu",
                           bits, id, bits / 8 - 1, id));
  } else if (type == "dht") {
    const unsigned long long tc = u(r["class"]), th = u(r["id"]);
    unsigned long long count = 0;
    for (const json& c : r["counts"]) count += u(c);
    lines.push_back(format("  BYTE  Tc:Th    Huffman Table Selectors Table Class %s:Id %llu = %llu:%llu",
                           tc == 0 ? "DC" : tc == 1 ? "AC" : "??", th, tc, th));
    lines.push_back(format("  BYTE[%3llu] V    HUFFVAL Vector", count));
  } else if (type == "dri") {
    lines.push_back(format("  WORD  Ri       Restart Interval                            = %llu", u(r["interval"])));
  } else if (type == "jfif") {
    lines.push_back(format("  WORD           Version ID  Major:Minor                     = %llu.%llu",
                           u(r["major"]), u(r["minor"])));
  } else if (type == "comment") {
    lines.push_back("  Embedded Comment is: (below)   ");
    // The text shows the length field's count of bytes, spaces past the file.
    std::string text = shown(latin1_of(r["text"]));
    const unsigned long long lc = u(r["length"]);
    text.resize(lc > 2 ? lc - 2 : 0, ' ');
    lines.push_back("  " + text);
  } else if (type == "app") {
    lines.push_back("  *** Segment Format of Application Specific Data is UNKNOWN ***");
  } else if (type == "summary") {
    static const std::map<std::string, std::string> names = {
        {"DC Luminance", "Huffman DC Luminance Table     (ID="},
        {"AC Luminance", "Huffman AC Luminance Table     (ID="},
        {"DC Chrominance", "Huffman DC Chrominance Table   (ID="},
        {"AC Chrominance", "Huffman AC Chrominance Table   (ID="}};
    for (const json& h : r["huffman"]) {
      const std::string head = h["table"].is_null()
                                   ? std::string("            Huffman     Table            ")
                                   : names.at(h["table"]) + format("%2.2llX)", u(h["id"]));
      lines.push_back(head + (h["typical"] ? " - Typical    " : " - Non-typical") +
                      format(" data @ File Offset: %llu", u(h["offset"])));
    }
    for (const json& q : r["quantization"]) {
      if (q["table"] == "Luminance") {
        lines.push_back(format("Luminance   Quantization Factor        - Typical DC Quant%+d", q["factor"].get<int>()));
      } else if (q["table"] == "Chrominance") {
        lines.push_back(format("Chrominance Quantization Factor        - Typical DC Quant%+d", q["factor"].get<int>()));
      }
    }
    for (const json& q : r["quantization"]) {
      const std::string head = q["table"] == "Luminance"     ? "Luminance   Quantization Table (ID=0) "
                               : q["table"] == "Chrominance" ? "Chrominance Quantization Table (ID=1) "
                                                             : "            Quantizaton Table          ";
      lines.push_back(head + (q["typical"] ? " - Typical    " : " - Non-typical") +
                      format(" data @ File Offset: %llu", u(q["offset"])));
    }
  } else if (type == "quality") {
    const std::string head = r["table"] == 0 ? "Luminance   Quantization Table (ID=0) "
                                             : "Chrominance Quantization Table (ID=1) ";
    lines.push_back(head + (r["differ"] == 0
                                ? format("- IJG quality %3llu exact", u(r["ijg"]))
                                : format("- IJG quality %3llu near, %2llu/64 differ", u(r["ijg"]),
                                         u(r["differ"]))));
  } else if (type == "check") {
    const unsigned long long k = u(r["image"]);
    lines.push_back(format("  ******* IMAGE %llu SCAN CHECK *******", k));
    int n = 0;
    for (const json& s : r["scans"]) {
      const std::string verdict = s["verdict"];
      std::string line = format("Scan %d  Offset: %7llu  ", ++n, u(s["offset"]));
      if (s["mcus"].is_null()) {
        line += verdict;
      } else {
        line += format("MCUs: %7llu of %7llu - ", u(s["mcus"]), u(s["total"])) + verdict;
        if (!s["fault_offset"].is_null()) line += format(" at Offset: %llu", u(s["fault_offset"]));
        if (verdict == "complete" && s["bytes_after"] != 0)
          line += format(", %llu bytes after the last MCU", u(s["bytes_after"]));
      }
      lines.push_back(line);
    }
    std::string image = format("Image %llu - ", k) + r["verdict"].get<std::string>();
    if (!r["fault_offset"].is_null()) image += format(", first fault at Offset: %llu", u(r["fault_offset"]));
    if (!r["reason"].is_null()) image += ", " + r["reason"].get<std::string>();
    lines.push_back(image);
  } else if (type == "message") {
    lines.push_back(latin1_of(r["text"]));
  } else if (type == "end" && !r["offset"].is_null()) {
    lines.push_back(format("------------%-34s Offset: %7llu", "End of File", u(r["offset"])));
  }
  return lines;
}

bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The text lines rendered() covers, in their order.
std::vector<std::string> covered(const std::string& listing) {
  std::vector<std::string> kept;
  bool after_comment = false;
  std::size_t from = 0;
  while (from < listing.size()) {
    const std::size_t end = listing.find('\n', from);
    const std::string line = listing.substr(from, end - from);
    from = end == std::string::npos ? listing.size() : end + 1;
    if (after_comment) {
      kept.push_back(line);
      after_comment = false;
      continue;
    }
    const bool rule = line.find_first_not_of('-') == std::string::npos;
    const bool huffval = starts(line, "  BYTE[") && line.find("] V    HUFFVAL Vector") != std::string::npos;
    const bool check_heading = starts(line, "  ******* IMAGE ") && line.find("SCAN CHECK") != std::string::npos;
    for (const char* prefix :
         {"MarkerFF", "------------", "  Compressed Image Data", "  WORD  Y  ", "  WORD  X  ",
          "  BYTE  Nf ", "  BYTE  Pq:Tq", "  BYTE  Tc:Th", "  WORD  Ri ", "  WORD           Version ID",
          "  Embedded Comment is", "  *** Segment Format", "Huffman ", "            Huffman",
          "Luminance ", "Chrominance ", "            Quantizaton", "Scan ", "Image ", "Unable to ",
          "File read failed"}) {
      if (starts(line, prefix) && !rule) {
        kept.push_back(line);
        after_comment = starts(line, "  Embedded Comment is");
        break;
      }
    }
    if (huffval || check_heading) kept.push_back(line);
  }
  return kept;
}

std::vector<json> records_of(const std::string& out) {
  std::vector<json> records;
  std::size_t from = 0;
  while (from < out.size()) {
    const std::size_t end = out.find('\n', from);
    EXPECT_NE(end, std::string::npos) << "a record without its line end";
    if (end == std::string::npos) break;
    records.push_back(json::parse(out.substr(from, end - from)));
    // The writer's promise: "type" first.
    EXPECT_EQ(out.compare(from, 9, "{\"type\":\""), 0);
    from = end + 1;
  }
  return records;
}

// Bytes of the file at [offset, offset + n), fewer at its end.
std::vector<unsigned long long> file_bytes(const Bytes& file, unsigned long long offset, std::size_t n,
                                           std::size_t width = 1) {
  std::vector<unsigned long long> values;
  for (std::size_t i = 0; i < n && offset + (i + 1) * width <= file.size(); ++i) {
    const std::size_t at = offset + i * width;
    values.push_back(width == 1 ? file[at] : (file[at] * 256ULL + file[at + 1]));
  }
  return values;
}

std::vector<unsigned long long> numbers(const json& array) {
  std::vector<unsigned long long> values;
  for (const json& v : array) values.push_back(u(v));
  return values;
}

// A junk prefix; image 1 with an Exif APP1, a comment of every byte value,
// a restart interval, a one-component frame and scan whose data hold fill
// bytes before a restart marker; junk; image 2 that never closes.
Bytes built_fixture() {
  Bytes every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<std::uint8_t>(b));
  Bytes quant = {0x00};
  for (int i = 0; i < 64; ++i) quant.push_back(static_cast<std::uint8_t>(i + 1));
  return concat({test::text_bytes("abc"), test::soi(),
                 segment(0xE1, concat({test::text_bytes("Exif"), {0, 0, 'M', 'M'}})),
                 segment(0xFE, every_byte), segment(0xDB, quant), segment(0xDD, {0x00, 0x01}),
                 segment(0xC0, {8, 0, 8, 0, 8, 1, 1, 0x11, 0}),
                 segment(0xDA, {1, 1, 0x00, 0, 63, 0}), {0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xD0, 0x56},
                 test::eoi(), test::text_bytes("zz"), test::soi(), segment(0xFE, {'x'}),
                 segment(0xDB, quant)});
}

struct Case {
  const char* fixture;  // under the source tree, or "" for the built one
  std::vector<std::string> options;
  std::size_t cut = 0;  // when not 0, only the first `cut` bytes
};

class JsonListing : public testing::TestWithParam<Case> {};

TEST_P(JsonListing, RecordsAreTheTextListingsLines) {
  const Case& c = GetParam();
  const test::TempDir dir;
  Bytes file = *c.fixture == '\0' ? built_fixture() : test::read_file(test::source_path(c.fixture));
  if (c.cut != 0) file.resize(c.cut);
  const std::string input = dir.write("in.jpg", file);
  test::TempDir text_dir, json_dir;
  std::vector<std::string> with_j = c.options;
  with_j.insert(with_j.begin() + static_cast<std::ptrdiff_t>(with_j.size() / 2), "-j");
  with_j.push_back(input);
  std::vector<std::string> plain = c.options;
  plain.push_back(input);
  const test::RunResult text = test::run_quorvex(plain, text_dir.path());
  const test::RunResult records_run = test::run_quorvex(with_j, json_dir.path());
  const std::vector<json> records = records_of(records_run.out);
  ASSERT_GE(records.size(), 2U);

  // First the file, last the end with the process's own status.
  EXPECT_EQ(records.front()["type"], "file");
  EXPECT_EQ(records.front()["format"], "quorvex-jsonl/1");
  EXPECT_EQ(u(records.front()["size"]), file.size());
  EXPECT_EQ(records.back()["type"], "end");
  EXPECT_EQ(records.back()["status"], records_run.status);
  EXPECT_EQ(records_run.status, text.status);

  std::vector<std::string> from_records;
  for (const json& r : records) {
    for (std::string& line : rendered(r)) from_records.push_back(std::move(line));
  }
  EXPECT_EQ(from_records, covered(text.out));
  const std::string name = records.front()["name"];
  EXPECT_NE(text.out.find("File: " + latin1_of(name) + "\n"), std::string::npos);

  // What the records carry beyond the text: the file's own bytes.
  std::size_t closed = 0, images = 0, extracted = 0;
  for (const json& r : records) {
    const std::string type = r["type"];
    if (type == "dqt") {
      const std::size_t width = r["precision"] == 16 ? 2 : 1;
      EXPECT_EQ(numbers(r["values"]), file_bytes(file, u(r["offset"]) + 1, 64, width));
    } else if (type == "dht") {
      const std::vector<unsigned long long> counts = numbers(r["counts"]);
      EXPECT_EQ(counts, file_bytes(file, u(r["offset"]) + 1, 16));
      unsigned long long total = 0;
      for (unsigned long long n : counts) total += n;
      EXPECT_EQ(numbers(r["values"]), file_bytes(file, u(r["offset"]) + 17, total));
    } else if (type == "comment") {
      const std::vector<unsigned long long> bytes =
          file_bytes(file, u(r["offset"]) + 4, u(r["length"]) - 2);
      const std::string comment = latin1_of(r["text"]);
      ASSERT_EQ(comment.size(), bytes.size());
      for (std::size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(static_cast<unsigned char>(comment[i]), bytes[i]) << "comment byte " << i;
    } else if (type == "app") {
      const std::string id = latin1_of(r["identifier"]);
      const std::size_t at = u(r["offset"]) + 4;
      EXPECT_EQ(id, std::string(file.begin() + static_cast<std::ptrdiff_t>(at),
                                file.begin() + static_cast<std::ptrdiff_t>(at + id.size())));
      EXPECT_TRUE(at + id.size() >= file.size() || file[at + id.size()] == 0 || id.size() == 79);
    } else if (type == "image") {
      ++images;
      EXPECT_EQ(r["image"], images);
      EXPECT_EQ(file[u(r["begin"])], 0xFF);
      EXPECT_EQ(file[u(r["begin"]) + 1], 0xD8);
      if (!r["end"].is_null()) {
        ++closed;
        EXPECT_NE(text.out.find(format("END------ IMAGE %zu JPEG MARKERS-----\n", images)),
                  std::string::npos);
      }
      if (!r["extracted"].is_null()) {
        const std::string copy = r["extracted"];
        EXPECT_EQ(copy, format("QRVEX%zu.JPG", extracted++));
        EXPECT_EQ(test::read_file(json_dir.file(copy)), test::read_file(text_dir.file(copy)));
        EXPECT_EQ(test::read_file(json_dir.file(copy)).size(), u(r["end"]) + 2 - u(r["begin"]));
      }
    }
  }
  std::size_t begun = 0;
  for (std::size_t at = 0; (at = text.out.find("BEGIN---- IMAGE ", at)) != std::string::npos; ++at) ++begun;
  EXPECT_EQ(images, begun) << "an image record for every image";
  const bool extracting = std::find(c.options.begin(), c.options.end(), "-e") != c.options.end();
  EXPECT_EQ(extracted, extracting ? closed : 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, JsonListing,
    testing::Values(Case{"samples/sample.jpg", {}}, Case{"samples/sample.jpg", {"-a", "-c", "-e"}},
                    Case{"samples/sample.jpg", {"-B"}}, Case{"", {"-r"}}, Case{"", {"-b", "-r", "-c"}},
                    Case{"", {"-c", "-a", "-e"}},
                    // Cut inside its scan: damaged, and never closed.
                    Case{"tests/fixtures/check/baseline.jpg", {"-c"}, 700},
                    Case{"tests/fixtures/check/s420-progressive-restart.jpg", {"-a", "-r", "-c"}},
                    Case{"tests/fixtures/check/17x13-progressive.jpg", {"-c"}},
                    Case{"tests/fixtures/real/exiftool-icc-cmyk.jpg", {"-a"}},
                    Case{"tests/fixtures/real/exiftool-exif-thumb.jpg", {"-e"}},
                    Case{"tests/fixtures/real/cjpeg-q5-extended.jpg", {"-a", "-c"}},
                    Case{"tests/fixtures/real/concat.bin", {"-r", "-e"}}));

// The comment of every byte value comes back whole through a real parser.
TEST(JsonListing, EveryByteOfACommentRoundTrips) {
  const test::TempDir dir;
  const test::RunResult run = test::run_quorvex({"-j", dir.write("in.jpg", built_fixture())});
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  bool found = false;
  for (const json& r : records_of(run.out)) {
    if (r["type"] == "comment" && r["length"] == 258) {
      EXPECT_EQ(latin1_of(r["text"]), every_byte);
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

// Without a file to list: screens stay text; a file that cannot be opened
// is a message and the end.
TEST(JsonListing, ScreensStayTextAndAMissingFileIsAMessage) {
  const test::RunResult help = test::run_quorvex({"-j", "-h"});
  const test::RunResult text_help = test::run_quorvex({"-h"});
  EXPECT_EQ(help.out, text_help.out);
  const test::TempDir dir;
  const test::RunResult missing = test::run_quorvex({"-J", dir.file("none.jpg")});
  const std::vector<json> records = records_of(missing.out);
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0]["type"], "message");
  EXPECT_EQ(latin1_of(records[0]["text"]).rfind("Unable to open file ", 0), 0U);
  EXPECT_TRUE(records[1]["offset"].is_null());
  EXPECT_EQ(records[1]["status"], 1);
  EXPECT_EQ(missing.status, 1);
}

// An interrupt before the first read: no closing line, so the end record
// has no offset, and its status is the one the process returns.
TEST(JsonListing, AnInterruptedRunEndsWithItsStatus) {
  const test::TempDir dir;
  const std::string input = dir.write("in.jpg", built_fixture());
  platform::note_interrupt(platform::kSignalInterrupt);
  const test::RunResult run = test::run_in_process({"-j", input});
  platform::clear_interrupt();
  const std::vector<json> records = records_of(run.out);
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0]["type"], "file");
  EXPECT_TRUE(records[1]["offset"].is_null());
  EXPECT_EQ(records[1]["status"], 130);
  EXPECT_EQ(run.status, 130);
}

#else

TEST(JsonListing, NeedsAJsonParser) { GTEST_SKIP() << "nlohmann/json.hpp was not found at configure time"; }

#endif

}  // namespace
