/*
 * Gives the tests byte builders, temporary files and ways to run the program. A run either starts
 * a child process, where the run_quorvex variants and run_program all end in run_captured, or
 * calls cli::run inside the test process with its output captured. Only an in-process run can see
 * the fault hooks that MemoryInput installs, since they live in this process's memory.
 */
#include "support/test_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "cli/run.h"
#include "platform/file.h"
#include "platform/out.h"

namespace test {

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes repeat(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The length field is big-endian and counts itself: a 6-byte payload gives 00 08. It has 16 bits,
// so the payload may hold at most 65533 bytes.
Bytes segment(std::uint8_t code, const Bytes& payload) {
  const std::size_t length = payload.size() + 2;
  Bytes bytes = {0xFF, code, static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length & 0xFF)};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

Bytes marker(std::uint8_t code) { return {0xFF, code}; }
Bytes soi() { return marker(0xD8); }
Bytes eoi() { return marker(0xD9); }

TempDir::TempDir() {
  // A fresh name each try: create_directory fails on one that exists.
  static std::mt19937_64 names{std::random_device{}()};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / ("quorvex-test-" + std::to_string(names()));
    std::error_code error;
    // The result is true only if this call made the directory, so a name already taken leads to
    // another try and no existing directory is adopted.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate.generic_string();
      return;
    }
  }
  throw std::runtime_error("no temporary directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// The stream closes on return, so the file is complete by the time the caller uses the path.
std::string TempDir::write(const std::string& name, const Bytes& bytes) const {
  const std::string full = file(name);
  std::ofstream out(utf8_path(full), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return full;
}

// Puts a hook in front of the one already installed: an exact match of the name yields the bytes,
// and any other path goes to the earlier hook, if there is one. The span only views `bytes`, which
// must outlive this object. Nested objects must be destroyed in reverse order, because each puts
// back the hook it found.
MemoryInput::MemoryInput(std::string name, const Bytes& bytes)
    : previous_(platform::fault_hooks().open_read) {
  platform::fault_hooks().open_read = [name = std::move(name), span = std::span(bytes),
                                       previous = previous_](const std::string& path)
      -> std::optional<std::span<const std::uint8_t>> {
    if (path == name) return span;
    return previous ? previous(path) : std::nullopt;
  };
}

MemoryInput::~MemoryInput() { platform::fault_hooks().open_read = previous_; }

void empty_directory(const std::string& directory) {
  for (const auto& entry : std::filesystem::directory_iterator(utf8_path(directory))) {
    std::filesystem::remove(entry.path());
  }
}

// A file that cannot be opened reads as empty, which summary_fixture relies on to report a missing
// fixture.
Bytes read_file(const std::string& path) {
  std::ifstream in(utf8_path(path), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) { return std::filesystem::exists(utf8_path(path)); }

// Going through u8string marks the text as UTF-8. A plain string would be read in the active code
// page on Windows and could garble names outside ASCII.
std::filesystem::path utf8_path(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

RunResult run_quorvex(const std::vector<std::string>& arguments, const std::string& cwd) {
  return run_program(QUORVEX_BINARY, arguments, cwd);
}

RunResult run_program(const std::string& program_path, const std::vector<std::string>& arguments,
                      const std::string& cwd) {
  // The empty last argument asks for standard output to be returned in the result, not sent to a
  // file.
  return run_captured(program_path, arguments, cwd, "");
}

RunResult run_quorvex_into(const std::string& stdout_path,
                           const std::vector<std::string>& arguments, const std::string& cwd) {
  return run_captured(QUORVEX_BINARY, arguments, cwd, stdout_path);
}

RunResult run_in_process(const std::vector<std::string>& arguments) {
  RunResult result;
  // The first entry stands for the program name, as in main's argv, so the caller passes only the
  // real arguments.
  std::vector<std::string> argv = {"quorvex"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  {
    const platform::CaptureOut capture(result.out);
    result.status = cli::run(argv);
  }
  return result;
}

std::string source_path(const std::string& relative) {
  return std::string(QUORVEX_SOURCE_DIR) + "/" + relative;
}

}  // namespace test
