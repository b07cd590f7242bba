// What a search knows of the clusters and images around it: bounds on
// its work, which clusters may start a rest, and which images lie whole.
#include "check/fragment_search.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "check/byte_kinds.h"
#include "check/headers.h"
#include "platform/interrupt.h"

namespace check::recovery {

void Search::spend(std::uint64_t from, const ScanOutcome& o, std::uint64_t paused_at) {
  std::uint64_t to = from;
  switch (o.verdict) {
    case Verdict::kComplete: to = o.end_offset; break;
    case Verdict::kBadCode:
    case Verdict::kEndsEarly:
    case Verdict::kRestartMissing: to = o.fault_offset; break;
    case Verdict::kPaused: to = paused_at; break;
    case Verdict::kInterrupted: break;
  }
  spent += to > from ? to - from : 0;
}

bool Search::out_of_bounds() {
  const std::uint64_t run_trials = kRunTrials + ctx.info.size / 4096 * kRunTrialsPerCluster;
  // One search takes at most a quarter of what the run has left, so that
  // the images after a few that stay broken are still looked for.
  const std::uint64_t left =
      run_trials > ctx.run.search_trials ? run_trials - ctx.run.search_trials : 0;
  return ++trials > std::min(kMostTrials, left / 4) || overspent() ||
         platform::interrupt_signal() != 0;
}

bool Search::overspent() const {
  const std::uint64_t run_decoded = kRunDecoded + ctx.info.size * kRunDecodedPerByte;
  return spent > kMostDecoded || ctx.run.search_decoded + spent > run_decoded;
}

bool Search::read(std::uint64_t offset, std::span<std::uint8_t> into) {
  const platform::ReadResult r = ctx.input.read_at(offset, into);
  return r.error == 0 && r.count == into.size();
}

bool Search::taken(std::uint64_t offset) const {
  // Images are taken whole in the walk's order: by their starts.
  const auto& whole = ctx.run.whole_images;
  auto after = std::upper_bound(whole.begin(), whole.end(), offset,
                                [](std::uint64_t o, const auto& range) { return o < range.first; });
  if (after != whole.begin() && offset < std::prev(after)->second) return true;
  for (const core::RunState::TakenPiece& p : ctx.run.taken) {
    if (offset >= p.offset && offset < p.offset + p.length) return true;
  }
  return false;
}

std::uint64_t Search::first_taken(std::uint64_t from, std::uint64_t to) const {
  for (std::uint64_t y = from / cluster * cluster + cluster; y < to; y += cluster) {
    if (taken(y)) return y;
  }
  return to;
}

bool Search::dead(std::uint64_t offset) const {
  for (const auto& [begin, end] : dead_ranges) {
    if (offset >= begin && offset < end) return true;
  }
  return false;
}

bool Search::candidate(std::uint64_t c) {
  if (c >= ctx.info.size && ctx.info.size != 0) return false;
  if (taken(c) || inside_image_ahead(c)) return false;
  const std::uint8_t v =
      verdicts(c, kStartJudged, [&] { return judge_cluster(c) ? kMayStart : std::uint8_t{0}; });
  if ((v & kMayStart) != 0) return true;
  // An image that starts here and decodes whole is another file: none
  // of its clusters is this image's rest.
  if (starts_image(c)) {
    whole_end(c, true);
    return false;
  }
  const bool progressive_dc =
      setup->frame != nullptr && setup->frame->progressive && setup->ss == 0;
  // A DC refinement scan codes a bit a block, which fits any bytes: a flat
  // picture's is as regular as the picture (a grey one's repeats every 3
  // bytes), far below what other coded data show. Only text and zeros are
  // none of it.
  if (progressive_dc && setup->ah != 0) return (sample_verdicts(c) & (kText | kZeros)) == 0;
  // The first DC scan of a flat picture can be kilobytes of zeros: its
  // rest may start in them, at the start of a run of zero clusters (deeper
  // in, a run as long as free space would take every trial).
  return progressive_dc && (sample_verdicts(c) & kZeros) != 0 &&
         (c < cluster || (sample_verdicts(c - cluster) & kZeros) == 0);
}

bool Search::plainly_foreign(std::uint64_t at, bool zeros_count) {
  return (sample_verdicts(at) & (zeros_count ? kText | kZeros : kText)) != 0;
}

std::uint8_t Search::sample_verdicts(std::uint64_t at) {
  return verdicts(at, kSampleJudged, [&] {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(cluster, kSample));
    const std::optional<SampleKind> kind = sample_kind(ctx.input, at, n);
    if (!kind) return std::uint8_t{0};
    return static_cast<std::uint8_t>((kind->text ? kText : 0) | (kind->zeros ? kZeros : 0));
  });
}

bool Search::judge_cluster(std::uint64_t c) {
  std::array<std::uint8_t, kSample> bytes;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(cluster, kSample));
  const platform::ReadResult r = ctx.input.read_at(c, std::span(bytes.data(), n));
  if (r.error != 0 || r.count < 2) return false;
  // A new image starts there, never the rest of this one.
  if (bytes[0] == 0xFF && bytes[1] == 0xD8) return false;
  // An image's last piece ends at its end of image, and what follows in
  // the cluster is whatever the disk held: only the bytes before count.
  std::size_t end = r.count;
  for (std::size_t i = 0; i + 1 < r.count; ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xD9) {
      end = i;
      break;
    }
  }
  return could_be_entropy_coded(std::span(bytes.data(), end));
}

bool Search::read_segment(const DataStream& stream, std::uint64_t at,
                          std::vector<std::uint8_t>& segment, std::uint64_t& size) {
  segment.resize(4);
  if (stream.read(at, segment).count < 4) return false;
  const unsigned n = static_cast<unsigned>(segment[2] << 8 | segment[3]);
  if (n < 2) return false;
  size = 2 + n;
  const auto code = static_cast<std::uint16_t>(0xFF00 | segment[1]);
  if (code != 0xFFC4 && code != 0xFFDD && code != 0xFFDA && !is_frame_marker(code)) return true;
  segment.resize(size);
  if (stream.read(at, segment).count != segment.size()) return false;
  return code != 0xFFC4 || tables_fit(segment);
}

bool Search::tables_fit(std::span<const std::uint8_t> segment) {
  std::size_t pos = 4;
  while (pos < segment.size()) {
    if (segment.size() - pos < 17 || (segment[pos] & 0xEC) != 0) return false;
    std::size_t total = 0;
    for (std::size_t i = 1; i <= 16; ++i) total += segment[pos + i];
    pos += 17;
    if (total > 256 || total > segment.size() - pos) return false;
    pos += total;
  }
  return true;
}

bool Search::inside_whole_image(std::uint64_t c, std::uint64_t eoi) {
  constexpr std::uint64_t kLookBack = std::uint64_t{16} << 20;
  const std::uint64_t lowest = c > kLookBack ? c - kLookBack : 0;
  for (std::uint64_t s = c; s >= lowest && s > ctx.image.soi_offset; s -= cluster) {
    if (starts_image(s) && whole_end(s, false) == eoi) return true;
    if (s < cluster) break;
  }
  return false;
}

Search::OtherStart Search::other_start(std::uint64_t s, const Break& br) {
  // Decoded from a boundary, the data fall into step within a few MCUs;
  // a chain from there ends right only where they are in step exactly.
  constexpr std::uint64_t kMostSlip = 8;
  constexpr std::uint64_t kMostTwinSlip = 2;
  const std::uint64_t mcu = br.state.mcus;
  const FrameGeometry& own = *setup->frame;
  // Only a picture of the same MCUs ends a chain from this break right.
  const auto alike = [&](const FrameGeometry& f) {
    if (f.mcus_x() != own.mcus_x() || f.mcus_y() != own.mcus_y() ||
        f.components.size() != own.components.size()) {
      return false;
    }
    for (std::size_t i = 0; i < f.components.size(); ++i) {
      if (f.components[i].h != own.components[i].h || f.components[i].v != own.components[i].v)
        return false;
    }
    return true;
  };
  struct Track final : StateObserver {
    std::uint64_t cluster = 0, first_mcu = 0, last_mcu = 0, twin_least = 0, twin_most = 0;
    std::uint64_t last_byte = 0, last_mcus = 0;
    std::uint64_t twin_at = kNoEnd;  // the latest boundary with the break's MCUs coded
    OtherStart out;
    bool at_mcu(const DecoderState& state) override {
      if (out.from == kNoEnd && state.mcus >= first_mcu) out.from = state.byte;
      if (out.to == kNoEnd && state.mcus >= last_mcu) out.to = state.byte;
      // The boundaries passed since the last MCU, the headers' among them,
      // each with the MCUs coded before it.
      if (state.byte / cluster > last_byte / cluster && last_mcus >= twin_least &&
          last_mcus <= twin_most) {
        twin_at = state.byte / cluster * cluster;
      }
      last_byte = state.byte;
      last_mcus = state.mcus;
      if (out.to == kNoEnd || state.mcus <= twin_most) return true;
      return twin_at != kNoEnd && state.byte < twin_at + kBreakWindow;
    }
  };
  Track track;
  track.cluster = cluster;
  track.first_mcu = mcu > kMostSlip ? mcu - kMostSlip : 0;
  track.last_mcu = mcu + kMostSlip;
  track.twin_least = mcu > kMostTwinSlip ? mcu - kMostTwinSlip : 0;
  track.twin_most = mcu + kMostTwinSlip;
  track.last_byte = s;
  const DataStream file(ctx.input, s);
  std::optional<ImageCheck> image;
  ScanSetup scan;
  std::uint64_t pos = s + 2;
  if (next_scan(file, pos, image, scan) != Next::kScan) {
    // Broken in its headers, before any MCU: alike, it is a twin of a
    // break as early.
    track.out.twin = image && image->has_frame && alike(image->frame) && mcu <= kMostTwinSlip;
    return track.out;
  }
  const ScanOutcome o = decode_scan(file, scan, image->history, scan_start(scan), &track);
  spend(scan.data_offset, o, track.last_byte);
  const bool fault = o.verdict == Verdict::kBadCode || o.verdict == Verdict::kEndsEarly ||
                     o.verdict == Verdict::kRestartMissing;
  if (track.out.to == kNoEnd) track.out.to = fault ? o.fault_offset : o.end_offset;
  // Alike, and broken at a boundary where it had coded the MCUs this image
  // broke at: whatever runs on from this image's break runs on from its
  // as well. (The fault shows within the window of breaks after it.)
  track.out.twin = fault && track.twin_at != kNoEnd && o.fault_offset >= track.twin_at &&
                   o.fault_offset < track.twin_at + kBreakWindow && alike(*scan.frame);
  return track.out;
}

bool Search::in_step_with_other(std::uint64_t c, const Break& br, OthersMet& met) {
  const std::uint64_t soi = ctx.image.soi_offset;
  if (!met.looked) {
    // A twin's pieces may lie anywhere about the break, its start after
    // them too: every start from shortly before this image's to the last
    // candidate is looked at, once. One twin refuses every candidate.
    met.looked = true;
    constexpr std::uint64_t kLookBack = std::uint64_t{1} << 20;
    const std::uint64_t last = br.boundary + kMostWeakGap;
    for (std::uint64_t s = soi > kLookBack ? (soi - kLookBack) / cluster * cluster : 0;
         s <= last && !met.twin; s += cluster) {
      if (ctx.info.size != 0 && s >= ctx.info.size) break;
      // An image that decodes whole did not break, and its clusters are
      // no candidates.
      if (s == soi || !starts_image(s) || (s > soi && whole_end(s, true) != kNotWhole)) continue;
      const OtherStart o = other_start(s, br);
      met.twin = o.twin;
      met.starts.push_back({s, o});
    }
  }
  return met.twin || std::any_of(met.starts.begin(), met.starts.end(), [&](const auto& o) {
           return o.first < c && o.second.from <= c && c <= o.second.to;
         });
}

bool Search::inside_image_ahead(std::uint64_t c) const {
  const auto& ends = ctx.run.image_ends;
  auto after = ends.upper_bound(c);
  if (after == ends.begin()) return false;
  --after;
  return c < after->second + 2;
}

std::uint64_t Search::whole_end(std::uint64_t soi, bool to_pass_over) {
  const auto known = ctx.run.image_ends.find(soi);
  if (known != ctx.run.image_ends.end()) return known->second;
  const std::uint64_t slot = soi / 512;
  const auto& memo = ctx.run.cluster_verdicts;
  if (slot < memo.size() && (memo[slot] & kImageJudged) != 0) return kNotWhole;
  // About one more decode of the input, and more for a small one: the
  // images ahead are decoded once each, however many searches meet them.
  const std::uint64_t bound = ctx.info.size + (std::uint64_t{256} << 20);
  if (to_pass_over && ctx.run.ahead_decoded > bound) return kNotWhole;
  const std::uint64_t before = spent;
  const std::uint64_t end = decode_whole(DataStream(ctx.input, soi), soi);
  if (to_pass_over) {
    ctx.run.ahead_decoded += spent - before;
    spent = before;
  }
  if (end != kNotWhole) {
    ctx.run.image_ends.emplace(soi, end);
  } else {
    verdicts(soi, kImageJudged, [] { return std::uint8_t{0}; });
  }
  return end;
}

std::uint64_t Search::decode_whole(const DataStream& file, std::uint64_t soi) {
  std::optional<ImageCheck> image;
  bool scanned = false;
  for (std::uint64_t pos = soi + 2;;) {
    ScanSetup scan;
    const Next next = next_scan(file, pos, image, scan);
    if (next != Next::kScan) return next == Next::kEnd && scanned ? pos : kNotWhole;
    const ScanOutcome o = decode_scan(file, scan, image->history, scan_start(scan));
    spend(scan.data_offset, o);
    if (o.verdict != Verdict::kComplete || o.bytes_after != 0) return kNotWhole;
    scanned = true;
    pos = o.end_offset;
  }
}

Search::Next Search::next_scan(const DataStream& file, std::uint64_t& pos,
                               std::optional<ImageCheck>& image, ScanSetup& scan) {
  // Most starts met are no image at all: they fail on their first
  // segments, and cost no check.
  const auto check_of = [&]() -> ImageCheck& { return image ? *image : image.emplace(); };
  for (int segments = 0; segments < 4096; ++segments) {
    std::array<std::uint8_t, 4> head{};
    if (file.read(pos, std::span(head.data(), 2)).count < 2 || head[0] != 0xFF) return Next::kNone;
    if (head[1] == 0xFF) {
      ++pos;
      continue;
    }
    const std::uint16_t code = static_cast<std::uint16_t>(0xFF00 | head[1]);
    if (code == 0xFFD9) return Next::kEnd;
    if (code == 0xFFD8 || code == 0xFF00) return Next::kNone;
    if (code == 0xFF01 || (code >= 0xFFD0 && code <= 0xFFD7)) {
      pos += 2;  // markers that stand alone
      continue;
    }
    std::vector<std::uint8_t> segment;
    std::uint64_t size = 0;
    if (!read_segment(file, pos, segment, size)) return Next::kNone;
    const BytesSegment seg(segment);
    if (is_frame_marker(code)) {
      ImageCheck& other = check_of();
      note_frame(other, code, seg);
      if (other.not_checked != nullptr || other.frame_fault || other.frame.height == 0)
        return Next::kNone;
    } else if (code == 0xFFC4) {
      note_tables(check_of(), seg);
    } else if (code == 0xFFDD) {
      check_of().restart_interval = seg.seg_u16(4);
    } else if (code == 0xFFDA) {
      ImageCheck& other = check_of();
      if (!other.has_frame) return Next::kNone;
      scan.frame = &other.frame;
      scan.restart_interval = other.restart_interval;
      scan.data_offset = pos + size;
      scan.count_after_up_to = 1;
      if (!read_scan_header(other, seg, scan)) return Next::kNone;
      pos = scan.data_offset;
      return Next::kScan;
    }
    pos += size;
  }
  return Next::kNone;
}

std::uint64_t Search::first_scan(std::uint64_t at, bool past_junk) {
  constexpr int kMostJunk = 64;
  std::uint64_t pos = at;
  for (int segments = 0; segments < 4096; ++segments) {
    std::array<std::uint8_t, 4> head{};
    int junk = 0;
    for (;;) {
      if (!read(pos, std::span(head.data(), 2))) return kNotWhole;
      if (head[0] == 0xFF && head[1] != 0xFF && head[1] != 0x00) break;
      if (head[0] != 0xFF && (!past_junk || ++junk > kMostJunk)) return kNotWhole;
      ++pos;
    }
    if (head[1] == 0xDA) return pos;
    if (head[1] == 0xD8 || head[1] == 0xD9 || (head[1] >= 0xD0 && head[1] <= 0xD7))
      return kNotWhole;
    if (!read(pos, head)) return kNotWhole;
    const unsigned n = static_cast<unsigned>(head[2] << 8 | head[3]);
    if (n < 2) return kNotWhole;
    pos += 2 + n;
  }
  return kNotWhole;
}

bool Search::starts_image(std::uint64_t at) {
  const auto starts = [&] {
    std::array<std::uint8_t, 3> three{};
    return read(at, three) && three[0] == 0xFF && three[1] == 0xD8 && three[2] == 0xFF;
  };
  // Searches look back over the same boundaries again and again.
  if (at % 512 != 0) return starts();
  return (verdicts(at, kSoiJudged, [&] { return starts() ? kSoi : std::uint8_t{0}; }) & kSoi) != 0;
}
}  // namespace check::recovery
