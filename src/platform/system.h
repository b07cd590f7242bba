// The few system services behind the portable output code, one
// implementation per system (posix/, windows/). Only platform/ includes this.
#pragma once

#include <cstddef>

namespace platform::system {

// Writes every byte to standard output, retrying short writes; false when
// the system refuses them.
bool write_stdout(const char* data, std::size_t size);
bool stdout_is_terminal();

}  // namespace platform::system
