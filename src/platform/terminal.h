// The terminal facts that decide whether a progress line is drawn, and the
// one path by which it reaches standard error.
#pragma once

#include <string_view>

namespace platform {

bool stderr_is_terminal();

// Columns of the terminal on standard error, or 0 when it cannot be told.
int stderr_columns();

// Writes the text to standard error at once, unbuffered; a failure is
// ignored, since the line only reports on the run.
void write_stderr(std::string_view text);

}  // namespace platform
