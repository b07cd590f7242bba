// POSIX file access behind the File handle.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace platform {

FaultHooks& fault_hooks() {
  static FaultHooks hooks;
  return hooks;
}

File File::open_read(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return File(fd);
}

File File::create_write(const std::string& path) {
  if (fault_hooks().fail_open_write && fault_hooks().fail_open_write(path)) return File();
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return File(fd);
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() { close(); }

ReadResult File::read_at(std::uint64_t offset, std::span<std::uint8_t> into) {
  if (fault_hooks().read) {
    if (auto answer = fault_hooks().read(offset, into.size())) return *answer;
  }
  ReadResult result;
  if (fd_ < 0) {
    result.error = EBADF;
    return result;
  }
  while (result.count < into.size()) {
    const ssize_t n = ::pread(fd_, into.data() + result.count, into.size() - result.count,
                              static_cast<off_t>(offset + result.count));
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = errno;
      return result;
    }
    if (n == 0) break;
    result.count += static_cast<std::size_t>(n);
  }
  return result;
}

bool File::write_all(std::span<const std::uint8_t> bytes) {
  std::size_t limit = bytes.size();
  if (fault_hooks().write) {
    if (auto answer = fault_hooks().write(bytes.size())) limit = *answer;
  }
  std::size_t done = 0;
  while (done < limit) {
    const ssize_t n = ::write(fd_, bytes.data() + done, limit - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return done == bytes.size();
}

bool File::close() {
  if (fd_ < 0) return true;
  const int fd = std::exchange(fd_, -1);
  return ::close(fd) == 0;
}

std::uint64_t file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

bool remove_file(const std::string& path) { return std::remove(path.c_str()) == 0; }

}  // namespace platform
