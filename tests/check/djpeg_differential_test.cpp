// The scan check against libjpeg-turbo's verdict: where djpeg warns of a bad
// Huffman code or a premature end of a data segment the check finds a
// fault; where djpeg decodes without a word the check says complete, but
// for the files where the check is stricter than libjpeg, listed below
// with the reason. Runs on the real-encoder fixtures, the other JPEG
// fixtures of the tests, and cuts and flips of them (the fuzzer's seeds and
// the kinds of input it makes from them).
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/check_fixtures.h"

namespace {

using test::Bytes;

std::string find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    const std::filesystem::path candidate = std::filesystem::path(dir) / program;
    if (!dir.empty() && std::filesystem::exists(candidate)) return candidate.string();
  }
  return "";
}

enum class Djpeg { kClean, kDataFault, kOther };

Djpeg djpeg_verdict(const std::string& djpeg, const std::string& path) {
  const test::RunResult r =
      test::run_program(djpeg, {"-scale", "1/8", "-outfile", "/dev/null", path});
  if (r.err.find("bad Huffman code") != std::string::npos ||
      r.err.find("premature end of data segment") != std::string::npos) {
    return Djpeg::kDataFault;
  }
  return r.status == 0 && r.err.empty() ? Djpeg::kClean : Djpeg::kOther;
}

// The first image's line of the check's block.
std::string first_image_line(const std::string& block) {
  const std::size_t at = block.find("\nImage 1 - ");
  if (at == std::string::npos) return "";
  return block.substr(at + 11, block.find('\n', at + 1) - at - 11);
}

struct Input {
  std::string name;
  Bytes bytes;
};

std::vector<Input> inputs() {
  std::vector<Input> all;
  const std::filesystem::path root = test::source_path("tests");
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".jpg" || ext == ".JPG")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    all.push_back({std::filesystem::relative(f, root).string(), test::read_file(f.string())});
  }
  // Cuts and flips of a few encoder variants, at fixed places.
  for (const char* name : {"baseline.jpg", "progressive.jpg", "restart1b.jpg", "17x13-progressive.jpg",
                           "scans-script.jpg", "s420-progressive-restart.jpg"}) {
    const Bytes file = test::read_file(test::source_path(std::string("tests/fixtures/check/") + name));
    const std::size_t first_scan = [&] {
      for (std::size_t i = 0; i + 1 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xDA) return i;
      }
      return file.size();
    }();
    for (int step = 1; step <= 12; ++step) {
      const std::size_t at = first_scan + 20 + (file.size() - first_scan - 22) * static_cast<std::size_t>(step) / 13;
      all.push_back({std::string(name) + " cut at " + std::to_string(at),
                     Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at))});
      for (const std::uint8_t mask : {std::uint8_t{0x01}, std::uint8_t{0x10}, std::uint8_t{0x80}}) {
        Bytes flipped = file;
        flipped[at] = static_cast<std::uint8_t>(flipped[at] ^ mask);
        all.push_back({std::string(name) + " flip " + std::to_string(mask) + " at " + std::to_string(at),
                       flipped});
      }
    }
  }
  return all;
}

// Inputs djpeg decodes without a warning where the check, by its rules,
// finds a fault or an incomplete image. (Frames the check does not decode,
// arithmetic coding among them, are left out of the comparison.)
const char* const kRefinementPastBand =
    "the flip changes which coefficients an earlier scan made non-zero, and a later refinement "
    "scan's run then needs more zero coefficients than its band has left (libjpeg stops at the "
    "band's end)";
const std::map<std::string, std::string> kStricter = {
    {"progressive.jpg flip 16 at 962", kRefinementPastBand},
    {"17x13-progressive.jpg flip 16 at 331", kRefinementPastBand},
    {"17x13-progressive.jpg flip 1 at 503", kRefinementPastBand},
    {"scans-script.jpg flip 16 at 1431", kRefinementPastBand},
    {"scans-script.jpg flip 128 at 1431", kRefinementPastBand},
    {"s420-progressive-restart.jpg flip 16 at 1050", kRefinementPastBand},
    {"s420-progressive-restart.jpg flip 16 at 785",
     "an AC first scan's run of 10 from coefficient 55 passes 63 (libjpeg stores past the block)"},
    {"restart1b.jpg flip 1 at 817",
     "a sequential run passes coefficient 63 (libjpeg stores past the block)"},
    {"restart1b.jpg flip 128 at 817",
     "a sequential run passes coefficient 63 (libjpeg stores past the block)"},
};

TEST(ScanCheckDjpeg, FaultsWhereLibjpegWarnsCompleteWhereItDoesNot) {
  const std::string djpeg = find_on_path("djpeg");
  if (djpeg.empty()) GTEST_SKIP() << "djpeg (libjpeg-turbo-progs) is not installed";
  const test::TempDir dir;
  int clean = 0, faults = 0;
  for (const Input& input : inputs()) {
    SCOPED_TRACE(input.name);
    const std::string path = dir.write("in.jpg", input.bytes);
    const Djpeg verdict = djpeg_verdict(djpeg, path);
    const std::string image = first_image_line(checkfix::run_check(input.bytes).block);
    if (verdict == Djpeg::kDataFault) {
      ++faults;
      EXPECT_EQ(image.rfind("damaged", 0), 0U) << image;
    } else if (verdict == Djpeg::kClean && image != "not checked") {
      ++clean;
      const auto stricter = kStricter.find(input.name);
      if (stricter == kStricter.end()) {
        EXPECT_EQ(image, "complete");
      } else {
        EXPECT_NE(image, "complete") << "listed as stricter: " << stricter->second;
      }
    }
  }
  EXPECT_GT(clean, 20);
  EXPECT_GT(faults, 10);
}

}  // namespace

#endif
