#include "support/spine_fixtures.h"

#include "platform/out.h"
#include "scanner/scan.h"

namespace test {

ScanOutput scan_bytes(const Bytes& bytes, const cli::RunOptions& options, const std::string& name) {
  const TempDir dir;
  const std::string path = dir.write("fixture.bin", bytes);
  cli::InputInfo info;
  info.name = name;
  info.open_name = path;
  info.size = bytes.size();
  platform::File input = platform::File::open_read(path);
  ScanOutput result;
  scanner::RunState run;
  {
    const platform::CaptureOut capture(result.out);
    result.status = scanner::scan_file(input, options, info, run);
  }
  return result;
}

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
