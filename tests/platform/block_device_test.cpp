// A block device named through a link: its size is the device's byte
// count, and it is listed and carved like a file of the same bytes.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/exit_status.h"
#include "support/summary_fixtures.h"
#include "support/test_support.h"

namespace {

using test::Bytes;

// A loop device over a file, detached again at the end; empty when the
// system offers none (not root, no losetup, no loop driver).
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& backing) {
    if (::geteuid() != 0) {
      why_not_ = "loop devices need root";
      return;
    }
    const std::string command = "losetup -f --show '" + backing + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
      why_not_ = "cannot run losetup";
      return;
    }
    char line[256] = {};
    if (std::fgets(line, sizeof line, pipe) != nullptr) path_ = line;
    ::pclose(pipe);
    while (!path_.empty() && (path_.back() == '\n' || path_.back() == '\r')) path_.pop_back();
    struct stat st {};
    if (path_.empty() || ::stat(path_.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
      path_.clear();
      why_not_ = "losetup gave no loop device (missing, or not allowed here)";
    }
  }
  ~LoopDevice() {
    if (!path_.empty()) std::system(("losetup -d '" + path_ + "'").c_str());
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const std::string& path() const { return path_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::string path_;
  std::string why_not_;
};

std::string soi_line(unsigned long offset) {
  char line[128];
  std::snprintf(line, sizeof line, "MarkerFFD8  %-34s Offset: %7lu  Length:     N/A\n",
                "Start of Image", offset);
  return line;
}

TEST(BlockDevice, SizedListedAndCarvedThroughALink) {
  // 64 KiB, a whole number of sectors: q50 at 4096 and q75 at 40000 among
  // zeros and a little text.
  const Bytes q50 = test::summary_fixture("q50.jpg");
  const Bytes q75 = test::summary_fixture("q75.jpg");
  Bytes disk(65536, 0x00);
  const Bytes text = test::text_bytes("not a JPEG");
  std::copy(text.begin(), text.end(), disk.begin() + 100);
  ASSERT_LT(4096 + q50.size(), 40000u);
  ASSERT_LT(40000 + q75.size(), disk.size());
  std::copy(q50.begin(), q50.end(), disk.begin() + 4096);
  std::copy(q75.begin(), q75.end(), disk.begin() + 40000);

  const test::TempDir dir, from_file, from_device;
  const std::string backing = dir.write("disk.bin", disk);
  const LoopDevice loop(backing);
  if (loop.path().empty()) GTEST_SKIP() << loop.why_not();

  // The same name for both runs, so that the listings can be compared.
  const std::string link = dir.file("card.dev");
  ASSERT_EQ(::symlink(loop.path().c_str(), link.c_str()), 0);
  const test::RunResult device = test::run_quorvex({"-b", "-e", link}, from_device.path());
  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::symlink(backing.c_str(), link.c_str()), 0);
  const test::RunResult file = test::run_quorvex({"-b", "-e", link}, from_file.path());

  EXPECT_EQ(device.status, core::kExitSuccess);
  EXPECT_NE(device.out.find("\nSize: 65536\n"), std::string::npos) << device.out;
  EXPECT_EQ(device.out.find("Size: 0\n"), std::string::npos);
  EXPECT_NE(device.out.find(soi_line(4096)), std::string::npos) << device.out;
  EXPECT_NE(device.out.find(soi_line(40000)), std::string::npos);
  EXPECT_NE(device.out.find("END------ IMAGE 2 JPEG MARKERS-----\n"), std::string::npos);
  EXPECT_EQ(device.out.find("IMAGE 3"), std::string::npos);
  EXPECT_TRUE(device.out.ends_with(
      "------------End of File                        Offset:   65536\n"));
  EXPECT_EQ(device.out, file.out);
  EXPECT_EQ(device.err, "");

  EXPECT_EQ(test::files_in(from_device.path()),
            (std::vector<std::string>{"QRVEX0.JPG", "QRVEX1.JPG"}));
  EXPECT_EQ(test::read_file(from_device.file("QRVEX0.JPG")), q50);
  EXPECT_EQ(test::read_file(from_device.file("QRVEX1.JPG")), q75);
}

}  // namespace

#else

TEST(BlockDevice, SizedListedAndCarvedThroughALink) {
  GTEST_SKIP() << "loop devices are a POSIX facility; physical drives are out of scope here";
}

#endif
