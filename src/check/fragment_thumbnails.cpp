// The search for the rest of a header segment that broke twice: the
// first time inside a thumbnail or preview, whose own scan says which
// piece comes next.
#include "check/fragment_search.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "check/join_probe.h"

namespace check::recovery {

namespace {

// Whether a decode of the image inside ended whole at its end of image,
// before stream offset `end`.
bool ends_whole(const DataStream& stream, const ScanOutcome& o, std::uint64_t end) {
  std::array<std::uint8_t, 2> marker{};
  return o.verdict == Verdict::kComplete && o.bytes_after == 0 && o.end_offset + 2 <= end &&
         stream.read(o.end_offset, marker).count == 2 && marker[0] == 0xFF && marker[1] == 0xD9;
}

// Where a decode that did not so end stopped making sense: a thumbnail's
// few MCUs are soon complete in other data.
std::uint64_t stopped_at(const ScanOutcome& o) {
  return o.verdict == Verdict::kComplete ? o.end_offset : o.fault_offset;
}

}  // namespace

bool Search::rest_through_image(const HeaderBreak& hb, std::uint64_t segment_end,
                                const std::vector<std::uint64_t>& candidates,
                                const std::vector<std::uint64_t>& rests, std::uint64_t shift) {
  if (candidates.empty() || rests.empty() || hb.walk_depth() + 3 >= kMostPieces) return false;
  std::optional<DataStream> file;
  // The bytes as they stand after the last piece, where the image inside
  // is decoded until it fails.
  const DataStream& straight = hb.stream != nullptr ? *hb.stream : file.emplace(ctx.input, hb.m);
  const std::uint64_t latest = hb.stream_at(candidates.front());
  if (latest <= hb.m + 4) return false;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(latest - hb.m));
  if (straight.read(hb.m, bytes).count != bytes.size()) return false;
  int starts = 0;
  for (std::size_t i = 4; i + 3 <= bytes.size() && !stop; ++i) {
    if (bytes[i] != 0xFF || bytes[i + 1] != 0xD8 || bytes[i + 2] != 0xFF) continue;
    if (++starts > kMostStarts) break;
    std::uint64_t pos = hb.m + i + 2;
    std::optional<ImageCheck> image;
    ScanSetup scan;
    // Thumbnails and previews are sequential, in one scan: that scan's
    // end is the image's.
    if (next_scan(straight, pos, image, scan) != Next::kScan || image->frame.progressive) continue;
    StateTrail trail;
    const ScanOutcome o = decode_scan(straight, scan, image->history, scan_start(scan), &trail);
    spend(scan.data_offset, o);
    // One whole here lies before the break.
    if (o.verdict == Verdict::kInterrupted || ends_whole(straight, o, hb.stream_at(segment_end)))
      continue;
    const std::uint64_t stopped = stopped_at(o);
    std::vector<std::pair<std::uint64_t, DecoderState>> at;
    for (const std::uint64_t b : candidates) {
      const std::uint64_t b_stream = hb.stream_at(b);
      if (b_stream > stopped + 1 || b_stream <= scan.data_offset) continue;
      if (b_stream + kBreakWindow < stopped) break;
      const DecoderState* state = trail.before(b_stream);
      if (state != nullptr) at.emplace_back(b, *state);
    }
    if (!at.empty() && sweep_through_image(hb, segment_end, *image, scan, at, rests, shift)) return true;
  }
  return false;
}

bool Search::sweep_through_image(const HeaderBreak& hb, std::uint64_t segment_end,
                                 ImageCheck& image, const ScanSetup& scan,
                                 const std::vector<std::pair<std::uint64_t, DecoderState>>& at,
                                 const std::vector<std::uint64_t>& rests, std::uint64_t shift) {
  const std::uint64_t end = hb.stream_at(segment_end);
  // Breaks from which the image inside ends in the candidate's piece
  // (with its end), and those from which it breaks again and ends in the
  // piece of a rest that leads on to the image's end (with that rest's
  // break).
  using Fits = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  const auto fits_at = [&](std::uint64_t c, Fits& whole, Fits& cut) {
    for (const auto& [from, state] : at) {
      const std::uint64_t b = from;  // named: the lambda below takes it
      if (b >= c) continue;
      if (out_of_bounds()) {
        stop = true;
        return;
      }
      const std::uint64_t b_stream = hb.stream_at(b);
      DataStream joined(ctx.input, hb.joined(b, c, kNoEnd));
      joined.first_read = 512;
      const bool may_cut = std::any_of(rests.begin(), rests.end(), [&](std::uint64_t r) { return r > b; });
      StateTrail trail;
      const ScanOutcome o = decode_scan(joined, scan, image.history, state, may_cut ? &trail : nullptr);
      spend(state.byte, o);
      if (ends_whole(joined, o, end)) {
        whole.emplace_back(b, o.end_offset + 2);
        continue;
      }
      if (!may_cut || o.verdict == Verdict::kInterrupted) continue;
      const std::uint64_t stopped = stopped_at(o);
      for (const std::uint64_t r : rests) {
        // This piece ends at the rest's break, which puts the segment's
        // end where the image's rest was found; the image inside decoded
        // well up to there.
        const std::uint64_t r_stream = hb.stream_at(r);
        const std::uint64_t piece_end = c + (r_stream - b_stream);
        if (r <= b || r_stream > stopped + 1 || r_stream + kBreakWindow < stopped ||
            r + shift < piece_end || first_taken(c, piece_end) != piece_end) {
          continue;
        }
        const DecoderState* at_r = trail.before(r_stream);
        if (at_r == nullptr || out_of_bounds()) continue;
        std::vector<Piece> parts = hb.joined(b, c, r_stream - b_stream);
        parts.push_back({r + shift, kNoEnd});
        DataStream rest(ctx.input, std::move(parts));
        rest.first_read = 512;
        const ScanOutcome last = decode_scan(rest, scan, image.history, *at_r);
        spend(at_r->byte, last);
        if (ends_whole(rest, last, end)) cut.emplace_back(b, r);
      }
    }
  };
  // The next piece lies before the rest, at most `shift` bytes after its
  // break. Other pictures' data coded alike complete a thumbnail now and
  // then: only a single candidate that does, from a single break, is taken.
  std::optional<std::uint64_t> found;
  Fits whole;
  Fits cut;
  for (std::uint64_t c = at.back().first + cluster; c <= at.front().first + shift && !stop; c += cluster) {
    if (ctx.info.size != 0 && c >= ctx.info.size) break;
    if (!candidate(c)) continue;
    Fits w;
    Fits k;
    fits_at(c, w, k);
    if (w.empty() && k.empty()) continue;
    if (found || w.size() + k.size() != 1) return false;
    found = c;
    whole = std::move(w);
    cut = std::move(k);
  }
  if (!found || stop || ++header_searches > kMostHeaderSearches) return false;
  const std::uint64_t c = *found;
  const std::uint64_t b = whole.empty() ? cut[0].first : whole[0].first;
  const std::uint64_t b_stream = hb.stream_at(b);
  const DataStream joined(ctx.input, hb.joined(b, c, kNoEnd));
  const HeaderBreak next{&joined, c, b_stream, hb.m, hb.walk_depth(), hb.tables};
  const std::uint64_t next_end = next.file(end);
  bool joined_rest = false;
  if (!whole.empty()) {
    // The piece holds the image inside to its end: it breaks after that,
    // and at an image that starts on a boundary at the latest.
    const std::uint64_t least = next.file(whole[0].second);
    std::uint64_t latest = next_end;
    for (std::uint64_t y = (least + cluster - 1) / cluster * cluster; y < next_end; y += cluster) {
      if (starts_image(y)) {
        latest = y;
        break;
      }
    }
    joined_rest = find_rest_in_headers(next, next_end, latest, least);
  } else {
    const std::uint64_t r_stream = hb.stream_at(cut[0].second);
    const std::uint64_t c_end = next.file(r_stream);
    const std::uint64_t c_rest = cut[0].second + shift;
    joined_rest = header_join(next, c_end, c_rest, c_rest + (end - r_stream), true);
  }
  if (!joined_rest) return false;
  pieces.insert(pieces.begin(), Piece{c, breaks.front() - c});
  breaks.insert(breaks.begin(), b);
  return true;
}

}  // namespace check::recovery
