// Shared test helpers: byte fixtures, temporary files, and running quorvex
// either as a process or in-process with its output captured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/types.h>
#endif

namespace test {

using Bytes = std::vector<std::uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts);
Bytes repeat(std::uint8_t byte, std::size_t count);
Bytes text_bytes(const std::string& text);
// FF, code, a length field counting itself and the payload, the payload.
Bytes segment(std::uint8_t code, const Bytes& payload);
// FF, code: a marker without a length field.
Bytes marker(std::uint8_t code);
Bytes soi();
Bytes eoi();

// A directory under the system's temporary folder, removed with its files.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `bytes` to path()/name and returns the full path.
  std::string write(const std::string& name, const Bytes& bytes) const;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// While alive, a run in this process that opens `name` (exactly as given
// on its command line) reads `bytes` from memory: no file is made, and the
// listing is what the same bytes on disk give. `bytes` must outlive it;
// other names, and the other platform hooks, are left as they were.
class MemoryInput {
 public:
  MemoryInput(std::string name, const Bytes& bytes);
  ~MemoryInput();
  MemoryInput(const MemoryInput&) = delete;
  MemoryInput& operator=(const MemoryInput&) = delete;

 private:
  std::function<std::optional<std::span<const std::uint8_t>>(const std::string&)> previous_;
};

// Removes every file in `directory` (what a run extracted there), so the
// next run finds it as new.
void empty_directory(const std::string& directory);

// Paths are UTF-8, as the program holds them, on every system.
Bytes read_file(const std::string& path);
bool file_exists(const std::string& path);
std::filesystem::path utf8_path(const std::string& path);

struct RunResult {
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
  int status = -1;  // exit status, 0..255
};

// Runs the built quorvex binary with `arguments` (argv[0] is added) in
// directory `cwd` (the current one when empty), standard input empty and
// both outputs captured in binary.
RunResult run_quorvex(const std::vector<std::string>& arguments, const std::string& cwd = "");

// Runs the built quorvex through `program_path` (e.g. a copy of it), which
// also becomes argv[0].
RunResult run_program(const std::string& program_path, const std::vector<std::string>& arguments,
                      const std::string& cwd = "");

// Runs the built quorvex with its standard output opened for writing on
// `stdout_path` (a device such as /dev/full); `out` stays empty.
RunResult run_quorvex_into(const std::string& stdout_path,
                           const std::vector<std::string>& arguments, const std::string& cwd = "");

// The system's own way to run `program_path` (also argv[0]) as above:
// standard output opened on `stdout_path` when one is given, else captured.
RunResult run_captured(const std::string& program_path, const std::vector<std::string>& arguments,
                       const std::string& cwd, const std::string& stdout_path);

// Runs the built quorvex with its standard output on a pseudo-terminal and
// returns what the terminal received, or "no pty" when none can be had.
std::string run_on_terminal(const std::vector<std::string>& arguments, const std::string& cwd);

#if !defined(_WIN32)
// Starts the built quorvex in `cwd` without waiting for it: standard output
// and error on `stdout_fd` and `stderr_fd`, standard input on /dev/null,
// SIGPIPE at its default (as a shell starts a pipeline's member), and
// `close_fd` (unless -1) closed in the child. The process id, or -1.
pid_t start_quorvex(const std::vector<std::string>& arguments, const std::string& cwd,
                    int stdout_fd, int stderr_fd, int close_fd = -1);

// Waits for a started program: its exit status, or 128 + the signal that
// ended it.
int wait_for_exit(pid_t pid);
#endif

// Writes `bytes` at `offset` of a new file at `path`, the bytes before it a
// hole. Empty when done; else why not (no large files, holes filled in).
std::string write_sparse(const std::string& path, std::uint64_t offset, const Bytes& bytes);

// Runs cli::run in this process with output captured; argv[0] is "quorvex".
// The status is the entry's own result, a core::ExitStatus.
RunResult run_in_process(const std::vector<std::string>& arguments);

// The path of a file in the source tree, e.g. "tests/fixtures/real/q50.jpg".
std::string source_path(const std::string& relative);

}  // namespace test
