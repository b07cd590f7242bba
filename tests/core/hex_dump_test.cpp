#include "core/hex_dump.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "core/exit_status.h"
#include "platform/file.h"
#include "platform/out.h"
#include "support/listing_blocks.h"
#include "support/segment_fixtures.h"
#include "support/test_support.h"

namespace {

using test::Bytes;

// Byte i of the file holds i mod 256, so every cell shows its own position.
Bytes counting(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i & 0xFF);
  return bytes;
}

struct Dumped {
  std::string out;
  std::string pending;
};

Dumped dump_of(std::size_t file_size, std::uint64_t offset, std::uint16_t count) {
  const test::TempDir dir;
  platform::File input = platform::File::open_read(dir.write("T.JPG", counting(file_size)));
  Dumped d;
  {
    const platform::CaptureOut capture(d.out);
    core::hex_dump(input, "T.JPG", file_size, offset, count, d.pending);
  }
  return d;
}

// Clears the read hook however the test ends.
struct ReadHookGuard {
  ~ReadHookGuard() { platform::fault_hooks().read = nullptr; }
};

// Changes the working directory for its lifetime.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingDirectory() {
    std::error_code error;
    std::filesystem::current_path(previous_, error);
    if (error) ADD_FAILURE() << "chdir back";
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

const std::string kHeaderTail =
    "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
    "   +decimal      +hex        -----------|------------|------------|------------\n";

TEST(HexDump, RowLayouts) {
  struct Case {
    const char* what;
    std::size_t file_size;
    std::uint64_t offset;
    std::uint16_t count;
    std::string expected;
  };
  const Case cases[] = {
      {"64-byte table: four rows, the fourth marked", 200, 5, 64,
       "  HEXADECIMAL FILE DUMP ---  File Offset: 5   Bytes: 64\n"
       "  File: T.JPG\n"
       "  Size: 200\n" +
           kHeaderTail +
           "  00005-00020 (0005-0014)    05 06 07 08  09 0A 0B 0C  0D 0E 0F 10  11 12 13 14\n"
           "  00021-00036 (0015-0024)    15 16 17 18  19 1A 1B 1C  1D 1E 1F 20  21 22 23 24\n"
           "  00037-00052 (0025-0034)    25 26 27 28  29 2A 2B 2C  2D 2E 2F 30  31 32 33 34\n"
           "  00053-00068 (0035-0044) .. 35 36 37 38..39 3A 3B 3C..3D 3E 3F 40..41 42 43 44\n"},
      {"28-byte table: second row ends at j = 11 with two spaces", 200, 0, 28,
       "  HEXADECIMAL FILE DUMP ---  File Offset: 0   Bytes: 28\n"
       "  File: T.JPG\n"
       "  Size: 200\n" +
           kHeaderTail +
           "  00000-00015 (0000-000F)    00 01 02 03  04 05 06 07  08 09 0A 0B  0C 0D 0E 0F\n"
           "  00016-00027 (0010-001B)    10 11 12 13  14 15 16 17  18 19 1A 1B  \n"},
      {"last row ends at j = 2 with one space", 200, 0, 19,
       "  HEXADECIMAL FILE DUMP ---  File Offset: 0   Bytes: 19\n"
       "  File: T.JPG\n"
       "  Size: 200\n" +
           kHeaderTail +
           "  00000-00015 (0000-000F)    00 01 02 03  04 05 06 07  08 09 0A 0B  0C 0D 0E 0F\n"
           "  00016-00018 (0010-0012)    10 11 12 \n"},
      {"offset 70000: base 65536, labels from 04464 / 1170", 70100, 70000, 16,
       "  HEXADECIMAL FILE DUMP ---  File Offset: 70000   Bytes: 16\n"
       "  File: T.JPG\n"
       "  Size: 70100\n"
       "  Addr Base  : 65536         00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
       "   +decimal      +hex        -----------|------------|------------|------------\n"
       "  04464-04479 (1170-117F)    70 71 72 73  74 75 76 77  78 79 7A 7B  7C 7D 7E 7F\n"},
      {"a row starting on 65536 wraps to 00000, the base stays 0", 70100, 65520, 32,
       "  HEXADECIMAL FILE DUMP ---  File Offset: 65520   Bytes: 32\n"
       "  File: T.JPG\n"
       "  Size: 70100\n" +
           kHeaderTail +
           "  65520-65535 (FFF0-FFFF)    F0 F1 F2 F3  F4 F5 F6 F7  F8 F9 FA FB  FC FD FE FF\n"
           "  00000-00015 (0000-000F)    00 01 02 03  04 05 06 07  08 09 0A 0B  0C 0D 0E 0F\n"},
      {"a row crossing 131072 wraps inside its label", 131100, 131060, 20,
       "  HEXADECIMAL FILE DUMP ---  File Offset: 131060   Bytes: 20\n"
       "  File: T.JPG\n"
       "  Size: 131100\n"
       "  Addr Base  : 65536         00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
       "   +decimal      +hex        -----------|------------|------------|------------\n"
       "  65524-00003 (FFF4-0003)    F4 F5 F6 F7  F8 F9 FA FB  FC FD FE FF  00 01 02 03\n"
       "  00004-00007 (0004-0007)    04 05 06 07  \n"},
      {"offset equal to the size: header only, requested count", 200, 200, 64,
       "  HEXADECIMAL FILE DUMP ---  File Offset: 200   Bytes: 64\n"
       "  File: T.JPG\n"
       "  Size: 200\n" +
           kHeaderTail},
      {"range past the end: bytes up to the end, requested count", 200, 190, 64,
       "  HEXADECIMAL FILE DUMP ---  File Offset: 190   Bytes: 64\n"
       "  File: T.JPG\n"
       "  Size: 200\n" +
           kHeaderTail + "  00190-00199 (00BE-00C7)    BE BF C0 C1  C2 C3 C4 C5  C6 C7 \n"},
      {"offset past the end: nothing", 200, 201, 64, ""},
  };
  for (const Case& c : cases) {
    const Dumped d = dump_of(c.file_size, c.offset, c.count);
    EXPECT_EQ(d.out, c.expected) << c.what;
    EXPECT_EQ(d.pending, "") << c.what;
  }
}

TEST(HexDump, FailedOrShortReadPrintsNothingAndLeavesTheMessage) {
  const ReadHookGuard guard;
  struct Case {
    const char* what;
    platform::ReadResult answer;
  };
  const Case cases[] = {
      {"read fails", {0, EIO}},
      {"read delivers less than asked", {10, 0}},
  };
  for (const Case& c : cases) {
    platform::fault_hooks().read = [&](std::uint64_t offset,
                                       std::size_t) -> std::optional<platform::ReadResult> {
      if (offset == 5) return c.answer;
      return std::nullopt;
    };
    const Dumped d = dump_of(200, 5, 64);
    EXPECT_EQ(d.out, "") << c.what;
    EXPECT_EQ(d.pending, "File read failed\n") << c.what;
  }
}

// A failed dump read is told once, after the scan's closing line; the
// listing and the exit status are those of a good run minus the dump.
TEST(HexDump, FailedReadMessageFollowsTheListing) {
  const Bytes file = test::concat(
      {test::soi(), segfix::dht({test::concat({{0x00}, segfix::k3_dc_luminance()})}), test::eoi()});
  ASSERT_EQ(file.size(), 37u);
  const test::TempDir dir;
  dir.write(segfix::kName, file);

  const ReadHookGuard guard;
  // The table's Tc:Th byte is at 6; the dump asks for its 28 bytes from 7.
  platform::fault_hooks().read = [](std::uint64_t offset,
                                    std::size_t size) -> std::optional<platform::ReadResult> {
    if (offset == 7 && size == 28) return platform::ReadResult{0, EIO};
    return std::nullopt;
  };
  test::RunResult r;
  {
    // In the file's own directory, so the listing names it T.JPG.
    const WorkingDirectory in(dir.path());
    r = test::run_in_process({segfix::kName});
  }

  EXPECT_EQ(r.status, core::kExitFailure);
  EXPECT_EQ(
      r.out,
      segfix::image_open(37) +
          "MarkerFFC4  Define Huffman Table(s)            Offset:       2  SegLen+2:    33\n"
          "\n" +
          test::dht_block(31, 0, 0, 12) +
          "\n" +
          segfix::image_close(
              37, 35, 0,
              "Huffman DC Luminance Table     (ID=00) - Typical     data @ File Offset: 7\n") +
          "File read failed\n");
}

}  // namespace
