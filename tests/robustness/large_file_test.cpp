// A file past 4 GiB: a real JPEG at offset 5 GiB + 12345 of a sparse file.
// 32-bit offsets would wrap there; the listing must show the true ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const ssize_t n = ::pwrite(fd, jpeg.data(), jpeg.size(), static_cast<off_t>(kBase));
    struct stat st {};
    const bool stat_ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (n != static_cast<ssize_t>(jpeg.size()))
      GTEST_SKIP() << "the temporary file system cannot hold a file past 5 GiB";
    ASSERT_TRUE(stat_ok);
    // Without holes the file would really take 5 GiB of disk.
    if (static_cast<std::uint64_t>(st.st_blocks) * 512 > (64U << 20))
      GTEST_SKIP() << "the temporary file system does not keep sparse files sparse";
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
