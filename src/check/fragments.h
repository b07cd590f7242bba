// Fragment recovery (-f): where an image's scan breaks, the rest of the
// image is looked for in the data that follow, on the file system's
// cluster boundaries, by resuming the decoder there. A join is taken only
// when the image then decodes to its end.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "check/check.h"
#include "check/join_probe.h"

namespace check {

// Whether bytes can be entropy-coded data: not text, a run of zeros or
// another low-entropy run. True data are near 8 bits a byte; the test
// leaves a wide margin so that a smooth, well compressed image is never cut.
bool could_be_entropy_coded(std::span<const std::uint8_t> bytes);

// Whether bytes are text, or (with `zeros_count`) all zeros: what an
// image's own data never are over a whole sample, though they may decode
// as if they were.
bool plainly_not_coded_data(std::span<const std::uint8_t> bytes, bool zeros_count);

// After the check of a scan of the open image under -f: when the scan
// broke (a fault, or data that cannot be entropy-coded data), decides
// where the image's first piece ends and looks for its rest. Fills
// check.fragments, the run's taken pieces and break point, and, when the
// image is put back together, the scan records of its reassembled data.
void recover_broken_scan(ImageCheck& check, core::HandlerContext& ctx, const ScanSetup& setup,
                         ScanRecord& record, const StateTrail& trail,
                         std::vector<CoefficientHistory::Change>& journal);

// Under -f, when an image breaks after a scan that ended whole at
// `scan_end` (the segments after it, or the next scan, at fault by
// `fault`): looks for the rest from a boundary between the two, starting
// from the tables `at_scan_end` held there.
void recover_between_scans(ImageCheck& check, core::HandlerContext& ctx,
                           const ImageCheck& at_scan_end, std::uint64_t scan_end,
                           std::uint64_t fault);

// Whether a scan checked before this one is at fault (`last_is_current`:
// the last record is this scan's): such an image is damaged, not broken.
bool damaged_before(const ImageCheck& check, bool last_is_current);

// A copy of an image's tables, frame and restart interval, which the data
// after a join may change without touching the listing's own.
void copy_tables(const ImageCheck& from, ImageCheck& to);

// The FRAGMENTS block of an image that broke.
void print_fragments_block(const ImageCheck& check, long long image_number, bool brief);

}  // namespace check
