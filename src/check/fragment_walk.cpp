// The walk of an image's segments and scans after a join, to its end of
// image; and the search for the rest of a break between two scans.
#include "check/fragment_search.h"

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "check/coefficient_bits.h"
#include "check/headers.h"

namespace check::recovery {

bool Search::walk_rest(const DataStream& stream, std::uint64_t pos, int depth,
                       std::uint64_t last_piece, std::uint64_t last_piece_stream,
                       bool after_whole_scan) {
  ImageCheck rest;
  copy_tables(tables_from != nullptr ? *tables_from : check, rest);
  // An image that broke before its frame gets the frame, and a history
  // of its own, from the rest.
  CoefficientHistory* history = &check.history;
  std::vector<ScanRecord> scans;
  rejoined_later = false;
  // A header segment of the last piece may break inside, as a scan may:
  // then no marker follows it. `broken` names the last one read that runs
  // past a boundary, with the tables in force before it.
  const bool may_break_header = last_piece != 0 && depth + 2 < kMostPieces;
  std::optional<HeaderBreak> broken;
  std::uint64_t broken_end = 0;
  std::unique_ptr<ImageCheck> before_broken;
  // After a header break in a later piece everything comes from the
  // candidate, and a later scan of another image coded alike decodes
  // just as well: only a refinement of coefficients coded before the
  // break (its correction bits follow them) ties the candidate's data to
  // the image's. `must_refine` holds those, for this walk only.
  const std::vector<std::uint64_t>* const refine = must_refine;
  must_refine = nullptr;
  bool refined = refine == nullptr;
  const auto rest_after_broken = [&]() {
    // Only where a scan of the rest decoded whole: the walk is then in the
    // image's own data, and a search of the data ahead is worth its cost.
    if (!broken || history != &check.history || scans.empty() || !refined) return false;
    if (++header_searches > kMostHeaderSearches) return false;
    // An image that starts inside the segment ends the piece there at
    // the latest.
    std::uint64_t latest = broken_end;
    for (std::uint64_t b = (broken->file(broken->m) / cluster + 1) * cluster; b <= broken_end;
         b += cluster) {
      if (starts_image(b)) {
        latest = b;
        break;
      }
    }
    const bool found = find_rest_in_headers(*broken, broken_end, latest);
    if (!found) return false;
    scans.insert(scans.end(), later_scans.begin(), later_scans.end());
    later_scans = std::move(scans);
    rejoined_later = true;
    return true;
  };
  const auto note_segment = [&](std::uint64_t at, std::uint64_t size) {
    broken.reset();
    if (!may_break_header || at < last_piece_stream) return;
    const std::uint64_t m = last_piece + (at - last_piece_stream);
    if ((m + size) / cluster * cluster <= m) return;
    if (!before_broken) before_broken = std::make_unique<ImageCheck>();
    copy_tables(rest, *before_broken);
    broken = HeaderBreak{&stream, last_piece, last_piece_stream, at, depth, before_broken.get()};
    broken_end = m + size;
  };
  for (int segments = 0; segments < 4096; ++segments) {
    std::array<std::uint8_t, 4> head{};
    std::uint64_t at = pos;
    // Fill bytes may stand before a marker.
    for (int fill = 0;; ++fill) {
      if (fill > kMostFill) return false;
      if (stream.read(at, std::span(head.data(), 2)).count < 2) return rest_after_broken();
      if (head[0] != 0xFF) return rest_after_broken();
      if (head[1] != 0xFF) break;
      ++at;
    }
    const std::uint8_t code = head[1];
    if (code == 0xD9) {
      // An image is whole only when every coefficient was coded.
      if (!rest.has_frame || rest.coded.empty() || !refined) return false;
      for (const std::uint64_t c : rest.coded) {
        if (c != kAllCoefficients) return false;
      }
      coded = rest.coded;
      end_of_image = at;
      later_scans = std::move(scans);
      return true;
    }
    if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD8)) {
      return rest_after_broken();
    }
    const bool frame = is_frame_marker(static_cast<std::uint16_t>(0xFF00 | code));
    if (frame && rest.has_frame) return rest_after_broken();  // a second frame
    std::vector<std::uint8_t> segment;
    std::uint64_t size = 0;
    if (!read_segment(stream, at, segment, size)) {
      // A table segment that is none may be the one broken.
      note_segment(at, size);
      return size != 0 && segment.size() == size ? rest_after_broken() : false;
    }
    spent += segment.size();
    const BytesSegment seg(segment);
    note_segment(at, size);
    if (frame) {
      note_frame(rest, static_cast<std::uint16_t>(0xFF00 | code), seg);
      if (rest.not_checked != nullptr || rest.frame_fault || rest.frame.height == 0) return false;
      history = &rest.history;
    } else if (code == 0xC4) {
      note_tables(rest, seg);
    } else if (code == 0xDD) {
      rest.restart_interval = seg.seg_u16(4);
    } else if (code == 0xDA) {
      ScanSetup next;
      next.count_after_up_to = 1;
      next.frame = &rest.frame;
      // A frame at fault, or of a type not checked, gives its scans nothing
      // to decode by. A progressive frame needs the history its earlier
      // scans left.
      if (!rest.has_frame || rest.frame_fault || rest.not_checked != nullptr) return false;
      if (rest.frame.progressive && !history->fits(rest.frame)) return false;
      next.restart_interval = rest.restart_interval;
      next.data_offset = at + size;
      if (!read_scan_header(rest, seg, next)) return rest_after_broken();
      broken.reset();
      for (const ScanComponent& sc : next.components) {
        rest.coded[sc.frame_index] |= !rest.frame.progressive ? kAllCoefficients
                                      : next.ah == 0          ? coefficient_range(next.ss, next.se)
                                                              : 0;
      }
      // (Only a progressive scan reads the history, which the rest's own
      // frame gives it afresh: its trials could not share the image's.)
      const bool may_break =
          depth + 2 < kMostPieces && (!rest.frame.progressive || history == &check.history);
      const std::size_t scan_mark = journal.size();
      const ScanOutcome o = decode_scan(stream, next, *history, scan_start(next), nullptr);
      spend(next.data_offset, o);
      ScanRecord r;
      r.offset = stream.file_offset(at);
      r.outcome = o;
      if (o.verdict == Verdict::kComplete && o.bytes_after == 0) {
        if (refine != nullptr && next.ah != 0 && next.ss != 0) {
          for (const ScanComponent& sc : next.components) {
            const std::uint64_t band = coefficient_range(next.ss, next.se);
            if (((*refine)[sc.frame_index] & band) != 0) refined = true;
          }
        }
        scans.push_back(r);
        pos = o.end_offset;
        continue;
      }
      if (!may_break || !refined) return false;
      const bool fault = o.verdict == Verdict::kBadCode || o.verdict == Verdict::kEndsEarly ||
                         o.verdict == Verdict::kRestartMissing;
      if (!fault && o.verdict != Verdict::kComplete) return false;
      const std::uint64_t fault_file = stream.file_offset(fault ? o.fault_offset : o.end_offset);
      if (fault_file < last_piece + cluster) return false;
      if (after_whole_scan && scans.empty()) return false;
      // Most walks end here or decode whole: only a scan whose rest is
      // looked for is decoded again, keeping the states to resume from.
      check.history.undo(scan_mark);
      StateTrail trail;
      TrailTo watch(trail, fault ? o.fault_offset + 1 : o.end_offset);
      decode_scan(stream, next, *history, scan_start(next), &watch);
      const ScanSetup* outer = setup;
      const ImageCheck* outer_tables = tables_from;
      const std::size_t outer_floor = journal_floor;
      setup = &next;
      tables_from = &rest;
      journal_floor = scan_mark;
      // What was found of one scan's data says nothing of another's.
      std::vector<std::pair<std::uint64_t, std::uint64_t>> outer_dead;
      outer_dead.swap(dead_ranges);
      const bool found =
          find_rest(stream, trail, last_piece, last_piece_stream, fault_file, depth + 1);
      dead_ranges.swap(outer_dead);
      setup = outer;
      tables_from = outer_tables;
      journal_floor = outer_floor;
      if (!found) return false;
      // This scan, put back together, and those after it.
      r.outcome = outcome;
      r.outcome.fault_offset = 0;
      scans.push_back(r);
      scans.insert(scans.end(), later_scans.begin(), later_scans.end());
      later_scans = std::move(scans);
      rejoined_later = true;
      return true;
    }
    pos = at + size;
  }
  return false;
}

bool Search::find_rest_after_scan(std::uint64_t scan_end, std::uint64_t fault_file) {
  if (after_unjudged) return false;
  std::vector<std::uint64_t> candidates;  // breaks, latest first
  for (std::uint64_t b = (fault_file + 1) / cluster * cluster;
       b > scan_end && candidates.size() < kMostBreaks; b -= cluster) {
    candidates.push_back(b);
  }
  if (candidates.empty()) return false;
  const std::uint64_t first_c = candidates.back() + cluster;
  const std::uint64_t last_c = candidates.front() + kSearchAhead;
  const std::uint64_t next_scan = first_scan(scan_end, false);
  for (std::uint64_t c = first_c; c <= last_c && !stop; c += cluster) {
    if (ctx.info.size != 0 && c >= ctx.info.size) break;
    if (!candidate(c)) continue;
    for (const std::uint64_t b : candidates) {
      if (b >= c) continue;
      if (out_of_bounds()) {
        stop = true;
        break;
      }
      DataStream joined(ctx.input, {Piece{scan_end, b - scan_end}, Piece{c, kNoEnd}});
      joined.first_read = 512;
      const std::size_t mark = journal.size();
      // The rest may break again, as a chain's link; but a join inside the
      // data of the next scan is judged by nothing then: that scan must
      // decode whole first.
      const bool in_data = next_scan != kNotWhole && next_scan + 4 <= b;
      if (walk_rest(joined, scan_end, 0, c, b, in_data)) {
        if (rejoined_later) {
          pieces.insert(pieces.begin(), Piece{c, breaks.front() - c});
          breaks.insert(breaks.begin(), b);
          return true;
        }
        if (!inside_whole_image(c, joined.file_offset(end_of_image))) {
          pieces.assign(1, {c, joined.file_offset(end_of_image) + 2 - c});
          breaks.assign(1, b);
          return true;
        }
      }
      check.history.undo(mark);
    }
  }
  return false;
}
}  // namespace check::recovery
