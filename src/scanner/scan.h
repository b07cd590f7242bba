// The scan: one pass over the input through a sliding window.
#pragma once

#include "core/handler.h"
#include "core/run_options.h"
#include "platform/file.h"

namespace scanner {

// Tests and the benchmark's reference run turn the fast paths off (bulk
// skips, quiet-marker shortcut, read-ahead, the scan check's lookup tables)
// to compare the listing with the plain byte-by-byte scan. On by default.
void set_fast_paths(bool enabled);
bool fast_paths();

class ProgressLine;

// Walks the whole input; 0 at its end, -1 after a failed read (the input is
// then closed and the message printed). An interrupt (platform/interrupt.h)
// ends the walk at the next refill, with 0 and without the closing line.
// `progress`, when given, is told of every refill.
int scan_file(platform::File& input, const core::RunOptions& options, const core::InputInfo& info,
              core::RunState& run, ProgressLine* progress = nullptr);

}  // namespace scanner
