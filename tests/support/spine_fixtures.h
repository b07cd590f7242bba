// Helpers for the command-line and scanner tests: an in-process scan of a
// byte fixture, runs of the binary under another name or on a terminal, and
// a guard for the read fault hook.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace test {

inline const std::string kRule79(79, '-');
inline const std::string kRule74(74, '-');

struct ScanOutput {
  std::string out;
  int status = 0;
};

// Writes `bytes` to a temporary file and runs scanner::scan_file on it with
// the listing captured; the listing names the file `name`.
ScanOutput scan_bytes(const Bytes& bytes, const core::RunOptions& options = {},
                      const std::string& name = "T.JPG");

// Lists `bytes` as T.JPG with the built binary; the options come first.
RunResult list(const Bytes& bytes, std::vector<std::string> options = {});

// The lines that open and close image `number` of a listing of T.JPG.
std::string image_opens(int number, std::size_t size);
std::string image_closes(int number, std::size_t size);

// SOI and two restart markers: the image-start test passes, and without -r
// nothing but the SOI is listed. Offsets 0 to 5.
Bytes open_image();

// SOI and a one-component scan header (Ls 8) at offset 2; entropy-coded
// data begin at offset 12 and must start with a known code for the
// image-start test.
Bytes open_scan();
// The full listing of a file of `size` bytes that starts with open_scan(),
// up to and including the line that opens the compressed data.
std::string open_scan_listed(std::size_t size);

std::vector<std::string> split_lines(const std::string& text);

// Installs a read fault hook for its lifetime and removes it afterwards.
class ReadFault {
 public:
  using Hook = std::function<std::optional<platform::ReadResult>(std::uint64_t, std::size_t)>;
  explicit ReadFault(Hook hook) { platform::fault_hooks().read = std::move(hook); }
  ~ReadFault() { platform::fault_hooks().read = nullptr; }
  ReadFault(const ReadFault&) = delete;
  ReadFault& operator=(const ReadFault&) = delete;
};

}  // namespace test
