// The few system services behind the portable file and output code, one
// implementation per system (posix/, windows/). Only platform/ includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"

namespace platform::system {

// A file descriptor on POSIX, a HANDLE on Windows; kNoHandle when none.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

Handle open_read(const std::string& path);
// Creates or truncates a file for writing.
Handle create_write(const std::string& path);
// Creates a file for writing only where no name of that kind exists.
Handle create_new(const std::string& path);
// Reads up to `size` bytes at `offset`, looping over short reads; the count
// falls short only at the end of the file. `error` is an errno number.
ReadResult read_at(Handle handle, std::uint64_t offset, std::uint8_t* into, std::size_t size);
// Writes all `size` bytes, looping over short writes; false on a failure.
bool write(Handle handle, const std::uint8_t* data, std::size_t size);
bool close(Handle handle);
// Size from the file system (see platform::file_size), or 0.
std::uint64_t file_size(const std::string& path);
// True when `path` names the file open on `handle`.
bool same_file(Handle handle, const std::string& path);
// Writes every byte to standard output, retrying short writes; false when
// the system refuses them.
bool write_stdout(const char* data, std::size_t size);
bool stdout_is_terminal();

// How a terminal on standard output is cleared: by the sequence ESC[H ESC[2J
// among the output, or by the system (a console that takes no sequences)
// once what is buffered has been written.
enum class Clearing { none, sequence, direct };
Clearing console_clearing();
void clear_console_directly();

}  // namespace platform::system
