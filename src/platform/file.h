// File access for the scan and the extraction: positioned reads, whole
// writes, and a seam through which tests make any of them fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform {

struct ReadResult {
  std::size_t count = 0;  // fewer near the end of the file, 0 at its end
  int error = 0;          // errno of a failed read, else 0
};

// The platform's fast paths: reads are served from blocks of the file
// read ahead in large pieces, writes are gathered before they reach the
// system, and output lines are formatted without vsnprintf. Off, every
// call goes straight through; tests turn it off to compare the two.
void set_fast_io(bool enabled);
bool fast_io();

class File {
 public:
  File();
  static File open_read(const std::string& path);
  // Creates or truncates, so no stale bytes of an older file remain.
  // Fails when `path` is a symbolic link, wherever it points.
  static File create_write(const std::string& path);
  // Creates a file that does not exist yet: fails when anything has that
  // name, a link included, so nothing is ever overwritten.
  static File create_new(const std::string& path);
  // Reads served from `bytes`, which must outlive the File; it takes no
  // writes and names no file on disk. Tests run whole listings on it.
  static File over_bytes(std::span<const std::uint8_t> bytes);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return handle_ != -1 || in_memory_; }
  // True when `path` names this very file (same device and inode, or
  // volume serial number and file index); never for bytes in memory.
  bool is_same_file(const std::string& path) const;
  // Reads up to into.size() bytes at offset; loops over short reads so a
  // count below the request means the end of the file. A failure is
  // reported for the request itself, never for the read-ahead around it.
  ReadResult read_at(std::uint64_t offset, std::span<std::uint8_t> into);
  // True only when every byte was written, or, when writes are gathered,
  // taken in; a failure to write them out shows in close().
  bool write_all(std::span<const std::uint8_t> bytes);
  // False when the final close, or writing out gathered bytes, fails;
  // closing twice is harmless.
  bool close();

 private:
  struct ReadAhead;
  struct WriteBuffer;
  explicit File(std::intptr_t handle);
  static File create(const std::string& path, bool must_be_new);
  ReadResult read_direct(std::uint64_t offset, std::span<std::uint8_t> into) const;
  bool write_direct(const std::uint8_t* data, std::size_t size) const;
  std::intptr_t handle_ = -1;  // a descriptor or a HANDLE, -1 when closed
  std::span<const std::uint8_t> memory_;  // the bytes of an over_bytes File
  bool in_memory_ = false;
  std::unique_ptr<ReadAhead> read_ahead_;
  std::unique_ptr<WriteBuffer> write_buffer_;
};

// Size from the file system (from the device itself for a block device,
// directly or through a link), or 0 when the query fails.
std::uint64_t file_size(const std::string& path);
bool remove_file(const std::string& path);

// Test seam: each hook, when set, runs before the real call and may answer
// in its place (a value) or let it proceed (nullopt).
struct FaultHooks {
  std::function<std::optional<ReadResult>(std::uint64_t offset, std::size_t size)> read;
  // Given the bytes about to be written; may answer with a count written.
  std::function<std::optional<std::size_t>(std::size_t size)> write;
  std::function<bool(const std::string& path)> fail_open_write;
  // Answers an open for reading, and the size query, of `path` with bytes
  // in memory (see File::over_bytes) instead of the file system's file.
  std::function<std::optional<std::span<const std::uint8_t>>(const std::string& path)> open_read;
};
FaultHooks& fault_hooks();

}  // namespace platform
