#include "check/fragments.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "check/byte_kinds.h"
#include "check/fragment_search.h"
#include "check/headers.h"
#include "core/json.h"
#include "platform/out.h"

namespace check {

using recovery::Change;
using recovery::kBreakWindow;
using recovery::Search;

void copy_tables(const ImageCheck& from, ImageCheck& to) {
  to.has_frame = from.has_frame;
  to.frame_fault = from.frame_fault;
  to.not_checked = from.not_checked;
  to.frame = from.frame;
  to.coded = from.coded;
  to.restart_interval = from.restart_interval;
  for (std::size_t i = 0; i < from.tables.size(); ++i) {
    to.tables[i].state = from.tables[i].state;
    to.tables[i].table = from.tables[i].table;
    to.tables[i].lookups = TableLookups{};
  }
}

namespace {

// Whether a scan decoded whole ends as an encoder ends one: no byte after
// its last MCU, then a marker that may follow a scan. Anything else means
// that the data ran on into another file's bytes.
bool may_end_a_scan(const core::HandlerContext& ctx, const ScanOutcome& o) {
  // Some cameras leave a byte or two; data run on leave many.
  constexpr std::uint64_t kMostAfter = 16;
  if (o.bytes_after > kMostAfter) return false;
  if (o.bytes_after != 0) return true;
  std::array<std::uint8_t, 64> bytes{};
  const platform::ReadResult r = ctx.input.read_at(o.end_offset, bytes);
  std::size_t i = 0;
  while (i + 1 < r.count && bytes[i] == 0xFF && bytes[i + 1] == 0xFF) ++i;  // fill
  if (i + 1 >= r.count || bytes[i] != 0xFF) return r.count == 0;
  const std::uint8_t code = bytes[i + 1];
  return code == 0xC4 || code == 0xDA || code == 0xDB || code == 0xDC || code == 0xDD ||
         code == 0xD9 || code == 0xFE || (code >= 0xE0 && code <= 0xEF);
}

// Piece number `fragment` of the open image, for the walk to list and pass
// over where it reaches it: the run's pieces stay ordered by offset.
void take_piece(core::HandlerContext& ctx, const Piece& piece, int fragment) {
  core::RunState::TakenPiece taken;
  taken.offset = piece.offset;
  taken.length = piece.length;
  taken.fragment = fragment;
  taken.image = static_cast<long long>(ctx.state.open_image);
  const auto at = std::lower_bound(
      ctx.run.taken.begin(), ctx.run.taken.end(), taken.offset,
      [](const core::RunState::TakenPiece& p, std::uint64_t o) { return p.offset < o; });
  ctx.run.taken.insert(at, taken);
}

// The image put back together from what the search found: its scans after
// the break and the coefficients coded are the rejoined data's, and its
// pieces after the first are listed where the walk reaches them and passed
// over.
void take_reassembled(ImageCheck& check, core::HandlerContext& ctx, const Search& search) {
  FragmentPlan& plan = check.fragments;
  plan.reassembled = true;
  plan.break_at = search.breaks.front();
  const std::uint64_t soi = ctx.image.soi_offset;
  plan.pieces.push_back({soi, plan.break_at - soi});
  for (const Piece& p : search.pieces) plan.pieces.push_back(p);
  for (const ScanRecord& r : search.later_scans) check.scans.push_back(r);
  check.coded = search.coded;
  for (std::size_t i = 1; i < plan.pieces.size(); ++i) {
    take_piece(ctx, plan.pieces[i], static_cast<int>(i + 1));
  }
}

// The last boundary at or before `fault`.
std::uint64_t last_boundary(std::uint64_t fault, std::uint64_t cluster) {
  return (fault + 1) / cluster * cluster;
}

}  // namespace

bool damaged_before(const ImageCheck& check, bool last_is_current) {
  const std::size_t before = check.scans.size() - (last_is_current && !check.scans.empty() ? 1 : 0);
  for (std::size_t i = 0; i < before; ++i) {
    const ScanRecord& r = check.scans[i];
    if (r.kind == ScanRecord::Kind::kNotChecked) continue;
    if (r.kind != ScanRecord::Kind::kDecoded || r.outcome.verdict != Verdict::kComplete)
      return true;
  }
  return false;
}

void recover_broken_scan(ImageCheck& check, core::HandlerContext& ctx, const ScanSetup& setup,
                         ScanRecord& record, const StateTrail& trail,
                         std::vector<Change>& journal) {
  // An image damaged before this scan is damaged whatever follows: it is
  // not taken for a broken one.
  if (check.fragments.broke || damaged_before(check, true)) return;
  const ScanOutcome& first = record.outcome;
  const std::uint64_t cluster = std::max<std::uint64_t>(ctx.run.start_alignment, 512);
  std::uint64_t fault = kNoEnd;
  if (first.verdict == Verdict::kBadCode || first.verdict == Verdict::kEndsEarly ||
      first.verdict == Verdict::kRestartMissing) {
    fault = first.fault_offset;
  }
  if (first.verdict == Verdict::kComplete && !may_end_a_scan(ctx, first)) fault = first.end_offset;
  // A piece another image has taken is never this one's: its data end
  // there at the latest, however well they decode on.
  {
    const std::uint64_t end = fault != kNoEnd ? fault : first.end_offset;
    for (const core::RunState::TakenPiece& p : ctx.run.taken) {
      if (p.offset > setup.data_offset && p.offset < end) {
        fault = p.offset;
        break;
      }
    }
  }
  // Data that plainly are no coded data (zeros, text), though they may
  // decode as such, end the piece as a fault does: a cluster of zeros or
  // text, never a shorter run, as a flat picture's data may hold runs of
  // zeros.
  const std::uint64_t data_end = fault != kNoEnd ? fault : first.end_offset;
  const std::size_t sample = static_cast<std::size_t>(std::min<std::uint64_t>(cluster, kSample));
  // A DC scan of a flat picture can be kilobytes of zeros: only text ends
  // one.
  const bool dc_scan = setup.frame->progressive && setup.ss == 0;
  for (std::uint64_t c = (setup.data_offset + cluster - 1) / cluster * cluster;
       c + sample <= data_end; c += cluster) {
    const std::optional<SampleKind> kind = sample_kind(ctx.input, c, sample);
    if (!kind) break;
    if (kind->text || (kind->zeros && !dc_scan)) {
      fault = c;
      break;
    }
  }
  if (fault == kNoEnd) return;

  FragmentPlan& plan = check.fragments;
  plan.broke = true;
  const std::uint64_t soi = ctx.image.soi_offset;
  plan.break_at = std::max(last_boundary(fault, cluster), setup.data_offset);

  ScanSetup trial_setup = setup;
  trial_setup.count_after_up_to = 3;  // none, one or two bytes after the last MCU, or more
  Search search(check, ctx, trial_setup, journal);
  search.cluster = cluster;
  const DataStream stream(ctx.input, setup.data_offset);
  // The trail keeps states near the decode's front only: a fault placed
  // far behind it (at zeros, text or a taken piece the data decoded on
  // through) needs the scan decoded again, up to there.
  StateTrail again;
  const StateTrail* states = &trail;
  const std::uint64_t lowest = fault > kBreakWindow ? fault - kBreakWindow : 0;
  if (soi % cluster == 0 && trail.earliest_byte() > std::max(lowest, setup.data_offset)) {
    check.history.undo(0);
    TrailTo watch(again, fault + 1);
    decode_scan(stream, setup, check.history, scan_start(setup), &watch);
    states = &again;
  }
  // A file starts on a cluster: an image that does not is part of another
  // file (a thumbnail, an image inside a document), and its rest is not
  // looked for on the disk.
  if (soi % cluster == 0 &&
      search.find_rest(stream, *states, setup.data_offset, setup.data_offset, fault, 0)) {
    // (Before the later scans are added: `record` is one of the scans.)
    record.outcome = search.outcome;
    record.outcome.fault_offset = 0;
    take_reassembled(check, ctx, search);
  } else {
    plan.pieces.push_back({soi, plan.break_at - soi});
  }
  ctx.run.break_at = plan.break_at;
}

namespace {

// Whether what stands at `at` may follow a header segment: a marker
// (after fill bytes) that may stand there, or the end of the input.
bool marker_may_follow(platform::File& input, std::uint64_t at, bool has_frame) {
  std::array<std::uint8_t, 16> bytes{};
  const platform::ReadResult r = input.read_at(at, bytes);
  if (r.error != 0) return true;
  std::size_t i = 0;
  while (i + 1 < r.count && bytes[i] == 0xFF && bytes[i + 1] == 0xFF) ++i;
  if (i + 1 >= r.count) return r.count < bytes.size();
  if (bytes[i] != 0xFF) return false;
  const std::uint8_t code = bytes[i + 1];
  if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD8)) return false;
  return !(has_frame && is_frame_marker(static_cast<std::uint16_t>(0xFF00 | code)));
}

}  // namespace

bool recover_in_headers(ImageCheck& check, core::HandlerContext& ctx) {
  if (check.fragments.broke || damaged_before(check, false)) return false;
  const std::uint64_t cluster = std::max<std::uint64_t>(ctx.run.start_alignment, 512);
  const std::uint64_t soi = ctx.image.soi_offset;
  const std::uint64_t m = ctx.state.marker_offset;
  const std::uint64_t segment_end = m + 2 + ctx.state.segment_length;
  const std::uint64_t first_boundary = (m / cluster + 1) * cluster;
  // Only a segment that runs past a boundary can have broken inside, and
  // only of an image that starts a file.
  if (soi % cluster != 0 || first_boundary > segment_end) return false;
  const bool frame = check.has_frame || is_frame_marker(ctx.state.marker_code);
  if (marker_may_follow(ctx.input, segment_end, frame)) return false;
  std::vector<Change> journal;
  ScanSetup none;
  Search search(check, ctx, none, journal);
  search.cluster = cluster;
  // An image that starts inside the segment ends this one's piece there at
  // the latest.
  std::uint64_t other = kNoEnd;
  for (std::uint64_t b = first_boundary; b <= segment_end && other == kNoEnd; b += cluster) {
    if (search.starts_image(b)) other = b;
  }
  check.history.set_journal(&journal);
  Search::HeaderBreak at;
  at.piece = at.piece_stream = at.m = m;
  const bool found = search.find_rest_in_headers(at, segment_end, std::min(other, segment_end));
  check.history.set_journal(nullptr);
  // A segment the next marker does not follow is broken, or only bad: it
  // is taken for a break where another image starts inside it, where the
  // rest is found, and in the image's first segment, which is all that
  // let the image start.
  if (!found && other == kNoEnd && m != soi + 2 && !search.refused_fit) return false;
  FragmentPlan& plan = check.fragments;
  plan.broke = true;
  if (found) {
    take_reassembled(check, ctx, search);
  } else {
    // The earliest boundary it may break at: its partial file holds only
    // the image's own bytes, and the walk finds what starts after it.
    plan.break_at = first_boundary;
    plan.pieces.push_back({soi, plan.break_at - soi});
  }
  ctx.run.break_at = plan.break_at;
  return true;
}

void recover_between_scans(ImageCheck& check, core::HandlerContext& ctx,
                           const ImageCheck& at_scan_end, std::uint64_t scan_end,
                           std::uint64_t fault) {
  if (check.fragments.broke || damaged_before(check, true)) return;
  const std::uint64_t cluster = std::max<std::uint64_t>(ctx.run.start_alignment, 512);
  FragmentPlan& plan = check.fragments;
  plan.broke = true;
  const std::uint64_t soi = ctx.image.soi_offset;
  plan.break_at = std::max(last_boundary(fault, cluster), scan_end);
  std::vector<Change> journal;
  check.history.set_journal(&journal);
  ScanSetup none;
  Search search(check, ctx, none, journal);
  search.cluster = cluster;
  search.tables_from = &at_scan_end;
  const bool found = soi % cluster == 0 && search.find_rest_after_scan(scan_end, fault);
  check.history.set_journal(nullptr);
  if (found) {
    // The scans after the break are those of the rejoined data.
    while (!check.scans.empty() && check.scans.back().offset >= scan_end) check.scans.pop_back();
    take_reassembled(check, ctx, search);
  } else {
    plan.pieces.push_back({soi, plan.break_at - soi});
  }
  ctx.run.break_at = plan.break_at;
}

void print_fragments_block(const ImageCheck& check, long long image_number, bool brief) {
  using platform::emit;
  const FragmentPlan& plan = check.fragments;
  if (platform::json_listing()) {
    core::JsonRecord r("fragments");
    r.signed_number("image", image_number).begin_array("fragments");
    for (const Piece& p : plan.pieces) {
      r.begin_object().number("offset", p.offset).number("length", p.length).end_object();
    }
    r.end_array()
        .string("verdict", plan.reassembled ? "reassembled" : "broken")
        .number_or_null("offset", !plan.reassembled, plan.break_at)
        .emit();
    return;
  }
  emit("  ******* IMAGE %lld FRAGMENTS *******\n", image_number);
  int n = 0;
  for (const Piece& p : plan.pieces) {
    emit("Fragment %d  Offset: %7llu  Length: %7llu\n", ++n,
         static_cast<unsigned long long>(p.offset), static_cast<unsigned long long>(p.length));
  }
  if (plan.reassembled) {
    emit("Image %lld - reassembled from %d fragments\n", image_number, n);
  } else {
    emit("Image %lld - broken at Offset: %llu, no continuation found\n", image_number,
         static_cast<unsigned long long>(plan.break_at));
  }
  if (!brief) emit("\n");
}

}  // namespace check
