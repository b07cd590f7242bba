// The file system calls beneath the File handle on Windows: the wide API,
// 64-bit sizes and offsets, and errno numbers as the C runtime gives them.
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "platform/file.h"
#include "platform/system.h"
#include "platform/windows/text.h"

namespace platform {
namespace system {

namespace {

HANDLE as_handle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

Handle from_handle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kNoHandle : reinterpret_cast<Handle>(handle);
}

// Another program may hold the file open, even for writing or deleting;
// a directory opens too, so that reading it fails as it does on POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_existing(const std::string& path, DWORD access) {
  const std::wstring wide = widen(path);
  if (wide.empty()) return INVALID_HANDLE_VALUE;
  return ::CreateFileW(wide.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool is_directory(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(handle, &info) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The errno number the C runtime sets for a failed read, from the same
// table of system errors; a directory gives EISDIR, as on POSIX.
int read_errno(HANDLE handle, DWORD error) {
  if (is_directory(handle)) return EISDIR;
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NOT_ENOUGH_QUOTA:
      return ENOMEM;
    case ERROR_BROKEN_PIPE:
      return EPIPE;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_DEVICE_NOT_CONNECTED:
      return EIO;
    default:
      return EINVAL;
  }
}

// ReadFile and WriteFile take 32-bit counts.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

}  // namespace

Handle open_read(const std::string& path) {
  return from_handle(open_existing(path, GENERIC_READ));
}

// Never through a symbolic link or junction: one planted under an output's
// name would have the image overwrite its target. CREATE_ALWAYS empties
// the file in the open itself, so a failed open leaves no empty file and
// an old one keeps its bytes; with FILE_FLAG_OPEN_REPARSE_POINT it is the
// link, never its target, that the open affects, and a name that still is
// a reparse point after it is refused. Others may go on reading, writing
// and renaming an old file they hold open (a viewer): this mode overwrites
// by design and promises no more than the name, so refusing them would
// only fail the run.
Handle create_write(const std::string& path) {
  const std::wstring wide = widen(path);
  if (wide.empty()) return kNoHandle;
  const HANDLE handle =
      ::CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kNoHandle;
  // A file the open made is no link; only an old one needs looking at.
  if (::GetLastError() != ERROR_ALREADY_EXISTS) return from_handle(handle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(handle);
    return kNoHandle;
  }
  return from_handle(handle);
}

// CREATE_NEW fails on any existing name; a link is not followed to find one.
// The file is the run's alone while it is written: others may read it,
// but not write into it, remove it or rename it.
Handle create_new(const std::string& path) {
  const std::wstring wide = widen(path);
  if (wide.empty()) return kNoHandle;
  return from_handle(::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

ReadResult read_at(Handle handle, std::uint64_t offset, std::uint8_t* into, std::size_t size) {
  ReadResult result;
  while (result.count < size) {
    const auto want = static_cast<DWORD>(std::min(size - result.count, kMaxTransfer));
    OVERLAPPED position = at_offset(offset + result.count);
    DWORD got = 0;
    if (::ReadFile(as_handle(handle), into + result.count, want, &got, &position) == 0) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      result.error = read_errno(as_handle(handle), error);
      return result;
    }
    if (got == 0) break;
    result.count += got;
  }
  return result;
}

bool write(Handle handle, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const auto want = static_cast<DWORD>(std::min(size, kMaxTransfer));
    DWORD put = 0;
    if (::WriteFile(as_handle(handle), data, want, &put, nullptr) == 0 || put == 0) return false;
    data += put;
    size -= put;
  }
  return true;
}

bool close(Handle handle) { return ::CloseHandle(as_handle(handle)) != 0; }

// Names are no guide (case, short names, links): the volume and the file
// index identify a file.
bool same_file(Handle handle, const std::string& path) {
  const HANDLE other = open_existing(path, 0);
  if (other == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION mine{};
  BY_HANDLE_FILE_INFORMATION theirs{};
  const bool known = ::GetFileInformationByHandle(as_handle(handle), &mine) != 0 &&
                     ::GetFileInformationByHandle(other, &theirs) != 0;
  ::CloseHandle(other);
  return known && mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
         mine.nFileIndexHigh == theirs.nFileIndexHigh &&
         mine.nFileIndexLow == theirs.nFileIndexLow;
}

}  // namespace system

std::uint64_t system::file_size(const std::string& path) {
  const std::wstring wide = system::widen(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (wide.empty() || ::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) == 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

bool remove_file(const std::string& path) {
  const std::wstring wide = system::widen(path);
  return !wide.empty() && ::DeleteFileW(wide.c_str()) != 0;
}

}  // namespace platform
