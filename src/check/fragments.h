// Fragment recovery (-f): where an image's scan breaks, the rest of the
// image is looked for in the data that follow, on the file system's
// cluster boundaries, by resuming the decoder there. A join is taken only
// when the image then decodes to its end.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "check/byte_kinds.h"
#include "check/check.h"
#include "check/join_probe.h"

namespace check {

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

// Under -f, at a header segment of the open image that the next marker
// does not follow: whether the image broke inside the segment. True when
// it did; its rest is looked for.
bool recover_in_headers(ImageCheck& check, core::HandlerContext& ctx);

// Whether a scan checked before this one is at fault (`last_is_current`:
// the last record is this scan's): such an image is damaged, not broken.
bool damaged_before(const ImageCheck& check, bool last_is_current);

// A copy of an image's tables, frame and restart interval, which the data
// after a join may change without touching the listing's own.
void copy_tables(const ImageCheck& from, ImageCheck& to);

// The FRAGMENTS block of an image that broke.
void print_fragments_block(const ImageCheck& check, long long image_number, bool brief);

}  // namespace check
