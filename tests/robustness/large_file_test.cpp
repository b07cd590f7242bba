// A file past 4 GiB: a real JPEG at offset 5 GiB + 12345 of a sparse file.
// 32-bit offsets would wrap there; the listing must show the true ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "robustness/listing_checks.h"
#include "support/test_support.h"

namespace {

constexpr std::uint64_t kBase = (std::uint64_t{5} << 30) + 12345;  // 5368721465

TEST(LargeFile, JpegPastFiveGibListsTrueOffsetsAndExtracts) {
  const test::Bytes jpeg = test::read_file(test::source_path("tests/robustness/fixtures/sweep.jpg"));
  ASSERT_EQ(jpeg.size(), 716U);
  test::TempDir dir;
  const std::string path = dir.file("disk.img");
  if (const std::string why_not = test::write_sparse(path, kBase, jpeg); !why_not.empty()) {
    GTEST_SKIP() << why_not;
  }

  const test::RunResult r = test::run_quorvex({"-b", "-e", "disk.img"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::uint64_t size = kBase + jpeg.size();  // 5368722181

  // Every zero before the image is one junk run, its count past 32 bits.
  EXPECT_EQ(r.out.rfind("------------Junk Bytes (0x?" "?)                  Offset:       0  Length:   "
                        "5368721465\n" +
                            std::string(79, '-') + "\nFile: DISK.IMG\nSize: 5368722181\n"
                                                   "BEGIN---- IMAGE 1 JPEG MARKERS-----\n",
                        0),
            0U)
      << r.out.substr(0, 400);
  EXPECT_TRUE(robust::ends_with(r.out, "END------ IMAGE 1 JPEG MARKERS-----\n"
                                       "File: DISK.IMG\nSize: 5368722181\n" +
                                           std::string(79, '-') + "\n" + robust::closing_line(size)))
      << r.out;

  // The fixture's markers as exiv2 -pS finds them, moved to the base.
  const std::vector<std::uint64_t> offsets = {0,   2,   20,  89,  158, 175, 194,
                                              227, 410, 443, 626, 632, 714};
  const unsigned codes[] = {0xD8, 0xE0, 0xDB, 0xDB, 0xFE, 0xC0, 0xC4,
                            0xC4, 0xC4, 0xC4, 0xDD, 0xDA, 0xD9};
  std::vector<robust::MarkerLine> expected;
  for (std::size_t i = 0; i < offsets.size(); ++i) expected.push_back({codes[i], kBase + offsets[i]});
  EXPECT_EQ(robust::marker_lines(r.out), expected);
  EXPECT_NE(r.out.find("MarkerFFDB  Define quantization Table(s)       Offset: 5368721485  SegLen+2:    69\n"),
            std::string::npos);

  EXPECT_EQ(test::read_file(dir.file("QRVEX0.JPG")), jpeg);
  EXPECT_FALSE(test::file_exists(dir.file("QRVEX1.JPG")));
}

}  // namespace
