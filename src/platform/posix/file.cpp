// The file system calls beneath the File handle on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#elif defined(__APPLE__)
#include <sys/disk.h>
#include <sys/ioctl.h>
#endif

#include <cerrno>
#include <cstdio>

#include "platform/file.h"
#include "platform/system.h"

namespace platform {
namespace system {

namespace {

Handle open_retrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoHandle : fd;
}

int fd_of(Handle handle) { return static_cast<int>(handle); }

}  // namespace

Handle open_read(const std::string& path) { return open_retrying(path, O_RDONLY | O_CLOEXEC); }

// Never through a symbolic link: one planted under an output's name in a
// shared directory would have the image overwrite its target.
Handle create_write(const std::string& path) {
  return open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
}

// O_EXCL fails on any existing name, a dangling link among them.
Handle create_new(const std::string& path) {
  return open_retrying(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
}

ReadResult read_at(Handle handle, std::uint64_t offset, std::uint8_t* into, std::size_t size) {
  ReadResult result;
  while (result.count < size) {
    const ssize_t n = ::pread(fd_of(handle), into + result.count, size - result.count,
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

bool write(Handle handle, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_of(handle), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool close(Handle handle) { return ::close(fd_of(handle)) == 0; }

bool same_file(Handle handle, const std::string& path) {
  struct stat mine {};
  struct stat theirs {};
  if (::fstat(fd_of(handle), &mine) != 0 || ::stat(path.c_str(), &theirs) != 0) return false;
  return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

}  // namespace system

namespace {

// A block device's status gives no size: ask the device.
std::uint64_t device_size(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::uint64_t size = 0;
#if defined(BLKGETSIZE64)
  if (::ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
#elif defined(DKIOCGETBLOCKCOUNT)
  std::uint32_t block_size = 0;
  std::uint64_t block_count = 0;
  if (::ioctl(fd, DKIOCGETBLOCKSIZE, &block_size) == 0 &&
      ::ioctl(fd, DKIOCGETBLOCKCOUNT, &block_count) == 0) {
    size = block_count * block_size;
  }
#endif
  if (size == 0) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end > 0) size = static_cast<std::uint64_t>(end);
  }
  ::close(fd);
  return size;
}

}  // namespace

std::uint64_t system::file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  if (S_ISBLK(st.st_mode)) return device_size(path);
  return static_cast<std::uint64_t>(st.st_size);
}

bool remove_file(const std::string& path) { return std::remove(path.c_str()) == 0; }

}  // namespace platform
