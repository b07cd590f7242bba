// The File handle: read-ahead, gathered writes and the fault seam, the same
// on every system; the system calls beneath are in posix/ and windows/.
#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/system.h"

namespace platform {
namespace {

bool fast_io_enabled = true;

// Large enough that a scan makes few system calls, small enough to stay
// in the second-level cache between the read and the window's copy.
constexpr std::size_t kBlockSize = 256 * 1024;
constexpr std::size_t kWriteSize = 64 * 1024;

}  // namespace

void set_fast_io(bool enabled) { fast_io_enabled = enabled; }
bool fast_io() { return fast_io_enabled; }

// Several blocks, so that the scan's stream and the others (an extraction
// copying an image, a summary reading tables back, a search for a broken
// image's rest reading at its break and at each candidate) do not evict
// each other at every read.
struct File::ReadAhead {
  struct Block {
    std::vector<std::uint8_t> bytes;
    std::uint64_t start = 0;
    std::size_t length = 0;
    bool ends_file = false;  // the file ended within the block's read
    bool valid = false;
    std::uint64_t last_use = 0;
  };
  Block blocks[4];
  std::uint64_t clock = 0;
};

struct File::WriteBuffer {
  std::vector<std::uint8_t> bytes;
  bool failed = false;
};

File::File() = default;
File::File(std::intptr_t handle) : handle_(handle) {}

FaultHooks& fault_hooks() {
  static FaultHooks hooks;
  return hooks;
}

File File::open_read(const std::string& path) {
  if (fault_hooks().open_read) {
    if (auto bytes = fault_hooks().open_read(path)) return over_bytes(*bytes);
  }
  return File(system::open_read(path));
}

File File::over_bytes(std::span<const std::uint8_t> bytes) {
  File file;
  file.memory_ = bytes;
  file.in_memory_ = true;
  return file;
}

File File::create_write(const std::string& path) { return create(path, false); }
File File::create_new(const std::string& path) { return create(path, true); }

File File::create(const std::string& path, bool must_be_new) {
  if (fault_hooks().fail_open_write && fault_hooks().fail_open_write(path)) return File();
  File file(must_be_new ? system::create_new(path) : system::create_write(path));
  if (file.is_open() && fast_io_enabled) {
    file.write_buffer_ = std::make_unique<WriteBuffer>();
    file.write_buffer_->bytes.reserve(kWriteSize);
  }
  return file;
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, system::kNoHandle)),
      memory_(std::exchange(other.memory_, {})),
      in_memory_(std::exchange(other.in_memory_, false)),
      read_ahead_(std::move(other.read_ahead_)),
      write_buffer_(std::move(other.write_buffer_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, system::kNoHandle);
    memory_ = std::exchange(other.memory_, {});
    in_memory_ = std::exchange(other.in_memory_, false);
    read_ahead_ = std::move(other.read_ahead_);
    write_buffer_ = std::move(other.write_buffer_);
  }
  return *this;
}

File::~File() { close(); }

ReadResult File::read_at(std::uint64_t offset, std::span<std::uint8_t> into) {
  if (fault_hooks().read) {
    if (auto answer = fault_hooks().read(offset, into.size())) return *answer;
  }
  if (!is_open()) return ReadResult{0, EBADF};
  if (in_memory_) {
    if (offset >= memory_.size()) return ReadResult{0, 0};
    const std::size_t count =
        std::min(into.size(), memory_.size() - static_cast<std::size_t>(offset));
    std::memcpy(into.data(), memory_.data() + static_cast<std::size_t>(offset), count);
    return ReadResult{count, 0};
  }
  if (!fast_io_enabled || into.empty() || into.size() > kBlockSize) {
    return read_direct(offset, into);
  }
  if (!read_ahead_) read_ahead_ = std::make_unique<ReadAhead>();
  ReadAhead& ra = *read_ahead_;
  ++ra.clock;
  // Served from a block that holds the request, or holds all of the file
  // from the offset on.
  auto serve = [&](ReadAhead::Block& block) -> std::optional<ReadResult> {
    if (!block.valid || offset < block.start || offset - block.start > block.length) {
      return std::nullopt;
    }
    const std::size_t available = block.length - static_cast<std::size_t>(offset - block.start);
    if (available < into.size() && !block.ends_file) return std::nullopt;
    const std::size_t count = std::min(available, into.size());
    std::memcpy(into.data(), block.bytes.data() + (offset - block.start), count);
    block.last_use = ra.clock;
    return ReadResult{count, 0};
  };
  for (ReadAhead::Block& block : ra.blocks) {
    if (auto served = serve(block)) return *served;
  }
  ReadAhead::Block& block = *std::min_element(
      std::begin(ra.blocks), std::end(ra.blocks),
      [](const ReadAhead::Block& a, const ReadAhead::Block& b) { return a.last_use < b.last_use; });
  // Just below a block held, a walk may be going backwards (a look for
  // where an image starts): the block read holds half a block before the
  // request's end as well as after it.
  std::uint64_t start = offset;
  for (const ReadAhead::Block& held : ra.blocks) {
    if (held.valid && offset < held.start && held.start - offset <= kBlockSize) {
      const std::uint64_t end = offset + into.size();
      start = std::min(offset, end > kBlockSize / 2 ? end - kBlockSize / 2 : 0);
      break;
    }
  }
  block.bytes.resize(kBlockSize);
  const ReadResult r = read_direct(start, std::span(block.bytes.data(), kBlockSize));
  if (r.error != 0) {
    // The failure may lie past the request: ask for exactly the request,
    // so an error is reported where the unbuffered read reports it.
    block.valid = false;
    return read_direct(offset, into);
  }
  block.start = start;
  block.length = r.count;
  block.ends_file = r.count < kBlockSize;
  block.valid = true;
  if (auto served = serve(block)) return *served;
  return read_direct(offset, into);  // the file ended before the request
}

ReadResult File::read_direct(std::uint64_t offset, std::span<std::uint8_t> into) const {
  return system::read_at(handle_, offset, into.data(), into.size());
}

bool File::write_all(std::span<const std::uint8_t> bytes) {
  if (in_memory_) return false;
  std::size_t limit = bytes.size();
  if (fault_hooks().write) {
    if (auto answer = fault_hooks().write(bytes.size())) limit = *answer;
  }
  if (write_buffer_) {
    WriteBuffer& wb = *write_buffer_;
    const std::uint8_t* data = bytes.data();
    std::size_t left = std::min(limit, bytes.size());
    while (left > 0 && !wb.failed) {
      const std::size_t take = std::min(left, kWriteSize - wb.bytes.size());
      wb.bytes.insert(wb.bytes.end(), data, data + take);
      data += take;
      left -= take;
      if (wb.bytes.size() == kWriteSize) {
        wb.failed = !write_direct(wb.bytes.data(), wb.bytes.size());
        wb.bytes.clear();
      }
    }
    return !wb.failed && limit == bytes.size();
  }
  return write_direct(bytes.data(), std::min(limit, bytes.size())) && limit == bytes.size();
}

bool File::write_direct(const std::uint8_t* data, std::size_t size) const {
  return size == 0 || system::write(handle_, data, size);
}

bool File::close() {
  read_ahead_.reset();
  memory_ = {};
  in_memory_ = false;
  if (!is_open()) return true;
  bool written = true;
  if (write_buffer_) {
    written = !write_buffer_->failed && write_direct(write_buffer_->bytes.data(),
                                                     write_buffer_->bytes.size());
    write_buffer_.reset();
  }
  const system::Handle handle = std::exchange(handle_, system::kNoHandle);
  return system::close(handle) && written;
}

std::uint64_t file_size(const std::string& path) {
  if (fault_hooks().open_read) {
    if (auto bytes = fault_hooks().open_read(path)) return bytes->size();
  }
  return system::file_size(path);
}

bool File::is_same_file(const std::string& path) const {
  return handle_ != system::kNoHandle && system::same_file(handle_, path);
}

}  // namespace platform
