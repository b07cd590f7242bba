#include "support/spine_fixtures.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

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

RunResult run_program(const std::string& program_path, const std::vector<std::string>& arguments,
                      const std::string& cwd) {
  // Files stand in for pipes so that a long listing cannot block the child.
  const std::string temp = std::filesystem::temp_directory_path().string();
  std::string out_name = temp + "/quorvex-spine-out-XXXXXX";
  std::string err_name = temp + "/quorvex-spine-err-XXXXXX";
  const int out_fd = ::mkstemp(out_name.data());
  const int err_fd = ::mkstemp(err_name.data());
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_fd, STDOUT_FILENO);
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
