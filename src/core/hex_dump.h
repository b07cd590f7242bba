// Hexadecimal dump of a range of the input file, 16 bytes a row.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace core {

// Reads the range afresh from the file. A short or failed read prints
// nothing and leaves "File read failed\n" in pending_message.
void hex_dump(platform::File& input, const std::string& name, std::uint64_t file_size,
              std::uint64_t dump_offset, std::uint16_t dump_count,
              std::string& pending_message);

}  // namespace core
