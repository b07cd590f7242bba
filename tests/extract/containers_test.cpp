// Extraction from files that embed JPEG streams: each copy must equal the
// stream's bytes in the container, found independently of the scanner (TIFF
// strip and JPEGTables tags, the PDF writer's own offsets, construction).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/summary_fixtures.h"
#include "support/test_support.h"

namespace {

using test::Bytes;

struct Stream {
  std::string source;  // a fixture the bytes equal, or "range:..."
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// Manifest lines: container, index, source, start, length; '#' comments.
std::map<std::string, std::vector<Stream>> read_manifest(const std::string& path) {
  std::map<std::string, std::vector<Stream>> containers;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string container, index, source, start, length;
    std::getline(fields, container, '\t');
    std::getline(fields, index, '\t');
    std::getline(fields, source, '\t');
    std::getline(fields, start, '\t');
    std::getline(fields, length, '\t');
    containers[container].push_back({source, std::stoull(start), std::stoull(length)});
  }
  return containers;
}

// What -e must write for a container: its streams in the order they end. A
// stream lying inside another (a thumbnail in an APP1 segment) is skipped
// with the segment that holds it, so it is never seen.
std::vector<Stream> expected_copies(std::vector<Stream> streams) {
  std::vector<Stream> outer;
  for (const Stream& s : streams) {
    bool nested = false;
    for (const Stream& t : streams) {
      if (&s != &t && t.start <= s.start && s.start + s.length <= t.start + t.length) nested = true;
    }
    if (!nested) outer.push_back(s);
  }
  std::sort(outer.begin(), outer.end(),
            [](const Stream& a, const Stream& b) { return a.start + a.length < b.start + b.length; });
  return outer;
}

Bytes slice(const Bytes& bytes, std::uint64_t start, std::uint64_t length) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start),
               bytes.begin() + static_cast<std::ptrdiff_t>(start + length));
}

void check_container(const std::string& directory, const std::string& container,
                     const std::vector<Stream>& streams) {
  SCOPED_TRACE(container);
  const std::string path = test::source_path(directory + "/" + container);
  const Bytes bytes = test::read_file(path);
  ASSERT_FALSE(bytes.empty());
  const test::TempDir out;
  const test::RunResult run = test::run_quorvex({"-b", "-e", path}, out.path());
  ASSERT_EQ(run.status, 0);
  const std::vector<Stream> copies = expected_copies(streams);
  EXPECT_EQ(test::files_in(out.path()).size(), copies.size());
  for (std::size_t n = 0; n < copies.size(); ++n) {
    SCOPED_TRACE("QRVEX" + std::to_string(n) + ".JPG from " + std::to_string(copies[n].start));
    ASSERT_LE(copies[n].start + copies[n].length, bytes.size());
    const Bytes copy = test::read_file(out.file("QRVEX" + std::to_string(n) + ".JPG"));
    const Bytes expected = slice(bytes, copies[n].start, copies[n].length);
    EXPECT_EQ(copy, expected);
    if (copies[n].source.rfind("range:", 0) != 0) {
      EXPECT_EQ(copy, test::read_file(test::source_path(directory + "/" + copies[n].source)));
    }
  }
}

// strips.tif (tiffcp -c jpeg: two strips, then the JPEGTables stream of
// SOI DQT DHT EOI) and two.pdf (q50.jpg and q75.jpg as /DCTDecode streams).
TEST(Containers, OwnTiffAndPdf) {
  const auto manifest = read_manifest(test::source_path("tests/fixtures/summary/containers.tsv"));
  ASSERT_EQ(manifest.size(), 2u);
  for (const auto& [container, streams] : manifest) {
    check_container("tests/fixtures/summary", container, streams);
  }
}

// The shared corpus, when it is there.
TEST(Containers, SharedCorpus) {
  const std::string path = test::source_path("tests/fixtures/real/images.tsv");
  if (!test::file_exists(path)) GTEST_SKIP() << "no shared corpus manifest";
  const auto manifest = read_manifest(path);
  ASSERT_FALSE(manifest.empty());
  for (const auto& [container, streams] : manifest) {
    check_container("tests/fixtures/real", container, streams);
  }
}

// Three JPEGs with junk between them, including a start-of-image pair that
// fails the image-start test and an end-of-image pair outside any image.
TEST(Containers, ConcatenatedWithJunk) {
  const Bytes q50 = test::summary_fixture("q50.jpg");
  const Bytes opt = test::summary_fixture("opt50.jpg");
  const Bytes q75 = test::summary_fixture("q75.jpg");
  const Bytes false_start = {0xFF, 0xD8, 0x00, 0x00, 0x12};
  const Bytes stray_end = test::concat({test::text_bytes("tail"), test::eoi(), test::text_bytes("!")});
  const test::TempDir in, out;
  const std::string input = in.write(
      "joined.bin", test::concat({test::text_bytes("header "), false_start, q50, stray_end, opt,
                                  test::repeat(0xFF, 7), q75, false_start}));
  const test::RunResult run = test::run_quorvex({"-e", input}, out.path());
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("END------ IMAGE 3 JPEG MARKERS-----\n"), std::string::npos);
  EXPECT_EQ(run.out.find("BEGIN---- IMAGE 4"), std::string::npos);
  EXPECT_EQ(test::files_in(out.path()),
            (std::vector<std::string>{"QRVEX0.JPG", "QRVEX1.JPG", "QRVEX2.JPG"}));
  // The summary gives file offsets, not offsets within the image: opt50.jpg
  // starts at 7 + 5 + 656 + 7 = 675, and its tables lie 182, 205, 231, 254
  // (BITS) and 24, 93 (Pq:Tq) bytes into it.
  EXPECT_EQ(test::summary_of(run.out, 2),
            "Huffman DC Luminance Table     (ID=00) - Non-typical data @ File Offset: 857\n"
            "Huffman AC Luminance Table     (ID=10) - Non-typical data @ File Offset: 880\n"
            "Huffman DC Chrominance Table   (ID=01) - Non-typical data @ File Offset: 906\n"
            "Huffman AC Chrominance Table   (ID=11) - Non-typical data @ File Offset: 929\n"
            "Luminance   Quantization Factor        - Typical DC Quant+0\n"
            "Chrominance Quantization Factor        - Typical DC Quant+0\n"
            "Luminance   Quantization Table (ID=0)  - Typical     data @ File Offset: 699\n"
            "Chrominance Quantization Table (ID=1)  - Typical     data @ File Offset: 768\n");
  EXPECT_EQ(test::read_file(out.file("QRVEX0.JPG")), q50);
  EXPECT_EQ(test::read_file(out.file("QRVEX1.JPG")), opt);
  EXPECT_EQ(test::read_file(out.file("QRVEX2.JPG")), q75);
}

}  // namespace
