// Starting the program and making special files on POSIX systems: spawn,
// not fork, so the helpers work where fork is costly or missing.
#if !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "support/test_support.h"

extern char** environ;

namespace test {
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

int wait_for(pid_t pid) {
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// Spawns `program` with the file actions given, in `cwd`; -1 when it
// cannot be started, with the reason in `start_error`. The spawn takes no
// directory, so the test process steps into it around the call (the tests
// run on one thread).
pid_t spawn_in(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& cwd, const posix_spawn_file_actions_t* actions,
               const posix_spawnattr_t* attributes = nullptr,
               std::string* start_error = nullptr) {
  std::vector<std::string> copies = {program};
  copies.insert(copies.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string absolute = std::filesystem::absolute(program).string();
  const std::filesystem::path previous = std::filesystem::current_path();
  if (!cwd.empty()) std::filesystem::current_path(cwd);
  pid_t pid = -1;
  // A loaded machine may refuse a start for a moment (no memory or process
  // slot free, or a copy of the binary still open for writing elsewhere):
  // such a refusal is tried again, for up to about three seconds.
  int error = 0;
  for (int attempt = 0;; ++attempt) {
    error = ::posix_spawn(&pid, absolute.c_str(), actions, attributes, argv.data(), environ);
    const bool passing = error == EAGAIN || error == ENOMEM || error == ETXTBSY || error == EINTR;
    if (!passing || attempt == 29) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (error != 0) pid = -1;
  if (!cwd.empty()) std::filesystem::current_path(previous);
  if (error != 0 && start_error != nullptr) {
    // (The reason may be the redirection's: a file to open that is missing.)
    *start_error = "cannot start " + absolute + " with its files: " + std::strerror(error) + "\n";
  }
  return pid;
}

}  // namespace

pid_t start_quorvex(const std::vector<std::string>& arguments, const std::string& cwd,
                    int stdout_fd, int stderr_fd, int close_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
  if (close_fd >= 0) posix_spawn_file_actions_addclose(&actions, close_fd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  const pid_t pid = spawn_in(QUORVEX_BINARY, arguments, cwd, &actions, &attributes);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_for_exit(pid_t pid) { return wait_for(pid); }

RunResult run_captured(const std::string& program_path, const std::vector<std::string>& arguments,
                       const std::string& cwd, const std::string& stdout_path) {
  // Files stand in for pipes so that a long listing cannot block the child.
  const std::string temp = std::filesystem::temp_directory_path().string();
  std::string out_name = temp + "/quorvex-spine-out-XXXXXX";
  std::string err_name = temp + "/quorvex-spine-err-XXXXXX";
  const int out_fd = ::mkstemp(out_name.data());
  const int out_error = errno;
  const int err_fd = ::mkstemp(err_name.data());
  const int err_error = errno;
  RunResult result;
  if (out_fd < 0 || err_fd < 0) {
    result.status = 127;
    result.err = std::string("cannot make a capture file in ") + temp + ": " +
                 std::strerror(out_fd < 0 ? out_error : err_error) + "\n";
    for (const auto& [fd, name] : {std::pair{out_fd, out_name}, std::pair{err_fd, err_name}}) {
      if (fd < 0) continue;
      ::close(fd);
      ::unlink(name.c_str());
    }
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdout_path.empty()) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path.c_str(), O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  std::string start_error;
  const pid_t pid = spawn_in(program_path, arguments, cwd, &actions, nullptr, &start_error);
  posix_spawn_file_actions_destroy(&actions);
  result.status = pid < 0 ? 127 : wait_for(pid);
  ::lseek(out_fd, 0, SEEK_SET);
  ::lseek(err_fd, 0, SEEK_SET);
  result.out = drain(out_fd);
  result.err = start_error + drain(err_fd);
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, slave, STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, slave);
  posix_spawn_file_actions_addclose(&actions, master);
  const pid_t pid = spawn_in(QUORVEX_BINARY, arguments, cwd, &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (pid >= 0) wait_for(pid);
  ::close(slave);
  // Reading ends with EIO once no one holds the terminal open.
  const std::string text = pid < 0 ? "no pty" : drain(master);
  ::close(master);
  return text;
}

std::string write_sparse(const std::string& path, std::uint64_t offset, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return "cannot create " + path;
  const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  struct stat st {};
  const bool stat_ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (n != static_cast<ssize_t>(bytes.size()) || !stat_ok) {
    return "the temporary file system cannot hold a file that large";
  }
  // Without holes the file would really take all that disk.
  if (static_cast<std::uint64_t>(st.st_blocks) * 512 > (64U << 20)) {
    return "the temporary file system does not keep sparse files sparse";
  }
  return "";
}

}  // namespace test

#endif
