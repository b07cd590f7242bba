/*
 * Builds short JPEG byte streams, lists them either in process or through the built binary, and
 * composes the text a listing should hold. The expected text is tied to the builders:
 * open_scan_listed spells out offsets that follow from the bytes of open_scan, so the two must
 * change together.
 */
#include "support/spine_fixtures.h"

#include "platform/out.h"
#include "scanner/scan.h"
#include "support/listing_blocks.h"

namespace test {

ScanOutput scan_bytes(const Bytes& bytes, const core::RunOptions& options, const std::string& name) {
  core::InputInfo info;
  info.name = name;
  info.open_name = name;
  info.size = bytes.size();
  platform::File input = platform::File::over_bytes(bytes);
  ScanOutput result;
  core::RunState run;
  {
    const platform::CaptureOut capture(result.out);
    result.status = scanner::scan_file(input, options, info, run);
  }
  return result;
}

RunResult list(const Bytes& bytes, std::vector<std::string> options) {
  // The directory must outlive the run, as its destructor deletes the file being listed.
  const TempDir dir;
  dir.write("T.JPG", bytes);
  options.push_back("T.JPG");
  return run_quorvex(options, dir.path());
}

std::string image_opens(int number, std::size_t size) {
  return kRule79 + "\nFile: T.JPG\nSize: " + std::to_string(size) + "\nBEGIN---- IMAGE " +
         std::to_string(number) + " JPEG MARKERS-----\n";
}

std::string image_closes(int number, std::size_t size) {
  return "END------ IMAGE " + std::to_string(number) +
         " JPEG MARKERS-----\nFile: T.JPG\nSize: " + std::to_string(size) + "\n" + kRule79 + "\n";
}

Bytes open_image() { return concat({soi(), marker(0xD0), marker(0xD0)}); }

// The payload is 6 bytes, so the length field reads 8 and the segment fills offsets 2 to 11. With
// the two marker bytes that is the 10 listed as SegLen+2.
Bytes open_scan() { return concat({soi(), segment(0xDA, {0x01, 0x01, 0x00, 0x00, 0x3F, 0x00})}); }

std::string open_scan_listed(std::size_t size) {
  return image_opens(1, size) + "\n" +
         "MarkerFFD8  Start of Image                     Offset:       0  Length:     N/A\n"
         "\n"
         "MarkerFFDA  Start of Scan                      Offset:       2  SegLen+2:    10\n"
         "\n" +
         scan_block(8, {{1, 0, 0}}, 0, 63, 0, 0) +
         "  Compressed Image Data - BEGINS               Offset:      12\n";
}

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b". Empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace test
