#include "support/test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "cli/run.h"
#include "platform/out.h"

namespace test {

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes repeat(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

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
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvex-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const Bytes& bytes) const {
  const std::string full = file(name);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return full;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

namespace {

std::string drain(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& cwd) {
  const int null_fd = ::open("/dev/null", O_RDONLY);
  ::dup2(null_fd, STDIN_FILENO);
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
  std::vector<std::string> copies = {program};
  copies.insert(copies.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

int wait_for(pid_t pid) {
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

}  // namespace

namespace {

RunResult run_with(const std::string& program_path, const std::vector<std::string>& arguments,
                   const std::string& cwd, const std::string& stdout_path) {
  // Files stand in for pipes so that a long listing cannot block the child.
  const std::string temp = std::filesystem::temp_directory_path().string();
  std::string out_name = temp + "/quorvex-spine-out-XXXXXX";
  std::string err_name = temp + "/quorvex-spine-err-XXXXXX";
  const int out_fd = ::mkstemp(out_name.data());
  const int err_fd = ::mkstemp(err_name.data());
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int to = stdout_path.empty() ? out_fd : ::open(stdout_path.c_str(), O_WRONLY);
    if (to < 0) ::_exit(127);
    ::dup2(to, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    exec_child(program_path, arguments, cwd);
  }
  RunResult result;
  result.status = wait_for(pid);
  ::lseek(out_fd, 0, SEEK_SET);
  ::lseek(err_fd, 0, SEEK_SET);
  result.out = drain(out_fd);
  result.err = drain(err_fd);
  ::close(out_fd);
  ::close(err_fd);
  ::unlink(out_name.c_str());
  ::unlink(err_name.c_str());
  return result;
}

}  // namespace

RunResult run_program(const std::string& program_path, const std::vector<std::string>& arguments,
                      const std::string& cwd) {
  return run_with(program_path, arguments, cwd, "");
}

RunResult run_quorvex_into(const std::string& stdout_path,
                           const std::vector<std::string>& arguments, const std::string& cwd) {
  return run_with(QUORVEX_BINARY, arguments, cwd, stdout_path);
}

std::string run_on_terminal(const std::vector<std::string>& arguments, const std::string& cwd) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no pty";
  // The parent holds the terminal open too, so none of the child's output
  // is lost before it is read; the screens fit in the terminal's buffer.
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) return "no pty";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(slave, STDOUT_FILENO);
    ::close(slave);
    ::close(master);
    exec_child(QUORVEX_BINARY, arguments, cwd);
  }
  wait_for(pid);
  ::close(slave);
  // Reading ends with EIO once no one holds the terminal open.
  const std::string text = drain(master);
  ::close(master);
  return text;
}

RunResult run_quorvex(const std::vector<std::string>& arguments, const std::string& cwd) {
  return run_program(QUORVEX_BINARY, arguments, cwd);
}

RunResult run_in_process(const std::vector<std::string>& arguments) {
  RunResult result;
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
