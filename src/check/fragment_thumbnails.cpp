// The search for the rest of a header segment that broke twice: the
// first time inside a thumbnail or preview, whose own scan says which
// piece comes next.
#include "check/fragment_search.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "check/join_probe.h"

namespace check::recovery {

bool Search::rest_through_image(const HeaderBreak& hb, std::uint64_t segment_end,
                                const std::vector<std::uint64_t>& candidates) {
  // The walk from the next piece's candidates runs at this depth, and the
  // segment's rest after that piece at the next.
  const int depth = hb.stream != nullptr ? hb.depth + 1 : 0;
  if (candidates.empty() || depth + 3 >= kMostPieces) return false;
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
    // One whole here lies before the break, or ran on by chance into
    // data that are no image's: it says nothing of the next piece.
    if (o.verdict == Verdict::kComplete || o.verdict == Verdict::kInterrupted) continue;
    std::vector<std::pair<std::uint64_t, DecoderState>> at;
    for (const std::uint64_t b : candidates) {
      const std::uint64_t b_stream = hb.stream_at(b);
      if (b_stream > o.fault_offset + 1 || b_stream <= scan.data_offset) continue;
      if (b_stream + kBreakWindow < o.fault_offset) break;
      const DecoderState* state = trail.before(b_stream);
      if (state != nullptr) at.emplace_back(b, *state);
    }
    if (!at.empty() && sweep_through_image(hb, segment_end, *image, scan, at)) return true;
  }
  return false;
}

bool Search::sweep_through_image(const HeaderBreak& hb, std::uint64_t segment_end,
                                 ImageCheck& image, const ScanSetup& scan,
                                 const std::vector<std::pair<std::uint64_t, DecoderState>>& at) {
  const std::uint64_t end = hb.stream_at(segment_end);
  const std::uint64_t first_c = at.back().first + cluster;
  const std::uint64_t last_c = at.front().first + kSearchAhead;
  for (std::uint64_t c = first_c; c <= last_c && !stop; c += cluster) {
    if (ctx.info.size != 0 && c >= ctx.info.size) break;
    if (!candidate(c)) continue;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> fit;  // the break, the image's end
    int fits = 0;
    for (const auto& [b, state] : at) {
      if (b >= c) continue;
      if (out_of_bounds()) {
        stop = true;
        return false;
      }
      DataStream joined(ctx.input, hb.joined(b, c, kNoEnd));
      joined.first_read = 512;
      const ScanOutcome o = decode_scan(joined, scan, image.history, state);
      spend(state.byte, o);
      if (o.verdict != Verdict::kComplete || o.bytes_after != 0 || o.end_offset + 2 > end) continue;
      std::array<std::uint8_t, 2> marker{};
      if (joined.read(o.end_offset, marker).count != 2 || marker[0] != 0xFF || marker[1] != 0xD9)
        continue;
      ++fits;
      fit.emplace(b, o.end_offset + 2);
    }
    // Another break that fits as well leaves the piece's start unsure.
    if (fits != 1) continue;
    if (++header_searches > kMostHeaderSearches) return false;
    const auto [b, image_end] = *fit;
    const std::uint64_t b_stream = hb.stream_at(b);
    const DataStream joined(ctx.input, hb.joined(b, c, kNoEnd));
    const HeaderBreak next{&joined, c, b_stream, hb.m, hb.stream != nullptr ? hb.depth + 1 : 0,
                           hb.tables};
    const std::uint64_t next_end = next.file(end);
    // The piece holds the image inside to its end: it breaks after that,
    // and at an image that starts on a boundary at the latest.
    const std::uint64_t least = next.file(image_end);
    std::uint64_t latest = next_end;
    for (std::uint64_t y = (least + cluster - 1) / cluster * cluster; y < next_end; y += cluster) {
      if (starts_image(y)) {
        latest = y;
        break;
      }
    }
    if (!find_rest_in_headers(next, next_end, latest, least)) continue;
    pieces.insert(pieces.begin(), Piece{c, breaks.front() - c});
    breaks.insert(breaks.begin(), b);
    return true;
  }
  return false;
}

}  // namespace check::recovery
