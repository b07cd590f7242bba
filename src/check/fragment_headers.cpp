// The search for the rest of an image that broke inside a header segment.
#include "check/fragment_search.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "check/byte_kinds.h"



namespace check::recovery {

bool Search::find_rest_in_headers(const HeaderBreak& hb, std::uint64_t segment_end,
                                  std::uint64_t latest, std::uint64_t least) {
  if (after_unjudged) return false;
  // The segment may have begun in an earlier piece.
  const bool starts_here = hb.m >= hb.piece_stream;
  const std::uint64_t m = starts_here ? hb.file(hb.m) : hb.piece;
  std::vector<std::uint64_t> candidates;  // breaks, latest first
  latest = first_taken(hb.piece, std::min(segment_end, latest));
  for (std::uint64_t b = latest / cluster * cluster;
       b > m && b > hb.piece && b >= least && candidates.size() < kMostBreaks; b -= cluster) {
    candidates.push_back(b);
  }
  if (candidates.empty()) return false;
  // Candidate c from break b has the segment end at c + (segment_end - b):
  // at the same place in a cluster for every pair, so what stands there
  // is read once a cluster.
  const std::uint64_t in_cluster = segment_end % cluster;
  const std::uint64_t end_floor = segment_end - in_cluster;
  std::vector<std::int8_t> marker_at;  // by cluster from `first_c`: unknown, no, yes
  const std::uint64_t first_c = candidates.back() + cluster;
  const std::uint64_t last_c = candidates.front() + kSearchAhead;
  const auto marker_follows = [&](std::uint64_t x) {
    const std::uint64_t slot = (x - first_c) / cluster;
    if (slot >= marker_at.size()) marker_at.resize(static_cast<std::size_t>(slot) + 1024, 0);
    std::int8_t& known = marker_at[static_cast<std::size_t>(slot)];
    if (known == 0) {
      std::array<std::uint8_t, 2> two{};
      // (A fill byte may stand first: the walk passes it.)
      known = read(x + in_cluster, two) && two[0] == 0xFF && two[1] != 0x00 &&
                      (two[1] < 0xD0 || two[1] > 0xD8)
                  ? 1
                  : -1;
    }
    return known > 0;
  };
  // The text decides only among all the breaks the segment allows.
  std::optional<std::uint64_t> text_from = starts_here ? xmp_text_from(m) : std::nullopt;
  if (candidates.back() > (m / cluster + 1) * cluster) text_from.reset();
  // Where the segment's rest leads to the image's end from several
  // breaks, `shift` bytes after each: the segment may have broken twice.
  std::vector<std::uint64_t> unclear;
  std::uint64_t unclear_shift = 0;
  for (std::uint64_t c = first_c; c <= last_c && !stop && unclear.empty(); c += cluster) {
    if (ctx.info.size != 0 && c >= ctx.info.size) break;
    // The sweep reads through the data ahead, for two bytes a cluster:
    // it counts as a decode of some of them.
    spent += cluster / 8;
    if (overspent()) break;
    for (const std::uint64_t b : candidates) {
      if (b >= c) continue;
      const std::uint64_t x = c + (end_floor - b);
      if (ctx.info.size != 0 && x >= ctx.info.size) continue;
      if (!marker_follows(x) || !header_join(hb, b, c, x + in_cluster, false)) continue;
      // Every break with this shift puts the same bytes after the
      // segment (those with a nearer candidate were tried before), and
      // the segment's own bytes say nothing of which is true, unless it
      // is an XMP packet: then the clusters a pair takes for it must be
      // UTF-8 text. Only a single fit is taken.
      const std::uint64_t shift = c - b;
      std::vector<std::uint64_t> fits;
      for (const std::uint64_t later : candidates) {
        const bool text = !text_from || takes_text(*text_from, later, later + shift, x);
        if (text && (later == b || header_join(hb, later, later + shift, x + in_cluster, false))) {
          fits.push_back(later);
        }
        if (later == b) break;
      }
      // No pair of this shift takes text for a packet: it is none.
      if (fits.empty() && text_from) continue;
      unclear = fits;
      unclear_shift = shift;
      // A thumbnail or preview inside the segment decodes whole only with
      // its own bytes: of the pairs that fit, those under which the most
      // such images do.
      if (fits.size() > 1) {
        std::vector<std::size_t> whole(fits.size());
        for (std::size_t i = 0; i < fits.size(); ++i) {
          whole[i] = images_inside(hb, segment_end, fits[i], fits[i] + shift);
        }
        if (stop) return false;
        const std::size_t most = *std::max_element(whole.begin(), whole.end());
        std::vector<std::uint64_t> best;
        for (std::size_t i = 0; i < fits.size(); ++i) {
          if (whole[i] == most) best.push_back(fits[i]);
        }
        fits = std::move(best);
      }
      if (fits.size() == 1) return header_join(hb, fits[0], fits[0] + shift, x + in_cluster, true);
      break;
    }
  }
  // The segment may break twice, the first time inside a thumbnail.
  return !stop && rest_through_image(hb, segment_end, candidates, unclear, unclear_shift);
}

std::size_t Search::images_inside(const HeaderBreak& hb, std::uint64_t segment_end, std::uint64_t b,
                                  std::uint64_t c) {
  const std::uint64_t b_stream = hb.stream_at(b);
  const std::uint64_t end = hb.stream_at(segment_end);
  if (end <= b_stream) return 0;
  const DataStream joined(ctx.input, hb.joined(b, c, end - b_stream));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end - hb.m));
  if (joined.read(hb.m, bytes).count != bytes.size()) return 0;
  std::size_t count = 0;
  int starts = 0;
  for (std::size_t i = 4; i + 3 <= bytes.size() && hb.m + i < b_stream; ++i) {
    if (bytes[i] != 0xFF || bytes[i + 1] != 0xD8 || bytes[i + 2] != 0xFF) continue;
    if (++starts > kMostStarts) break;
    if (out_of_bounds()) {
      stop = true;
      return 0;
    }
    const std::uint64_t eoi = decode_whole(joined, hb.m + i);
    if (eoi == kNotWhole || eoi + 2 > end) continue;
    ++count;
    i = static_cast<std::size_t>(eoi + 1 - hb.m);
  }
  return count;
}

std::optional<std::uint64_t> Search::xmp_text_from(std::uint64_t m) {
  static constexpr std::string_view kPacket{"http://ns.adobe.com/xap/1.0/\0", 29};
  static constexpr std::string_view kExtension{"http://ns.adobe.com/xmp/extension/\0", 35};
  std::array<std::uint8_t, 4 + 35> head{};
  if (!read(m, head) || head[0] != 0xFF || head[1] != 0xE1) return std::nullopt;
  const std::string_view id(reinterpret_cast<const char*>(head.data() + 4), head.size() - 4);
  std::uint64_t fields = 0;
  if (id.substr(0, kPacket.size()) == kPacket) {
    fields = kPacket.size();
  } else if (id == kExtension) {
    fields = kExtension.size() + 32 + 4 + 4;  // the GUID, the full length, the offset
  } else {
    return std::nullopt;
  }
  return (m + 4 + fields + cluster - 1) / cluster * cluster;
}

bool Search::takes_text(std::uint64_t from, std::uint64_t b, std::uint64_t c, std::uint64_t x) {
  const auto text = [&](std::uint64_t at) {
    std::array<std::uint8_t, kSample> bytes;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(cluster, kSample));
    return read(at, std::span(bytes.data(), n)) && utf8_text(std::span(bytes.data(), n));
  };
  for (std::uint64_t at = from; at < b; at += cluster) {
    if (!text(at)) return false;
  }
  for (std::uint64_t at = c; at < x; at += cluster) {
    if (!text(at)) return false;
  }
  return true;
}

bool Search::header_join(const HeaderBreak& hb, std::uint64_t b, std::uint64_t c, std::uint64_t at,
                         bool keep) {
  const std::uint64_t x = at / cluster * cluster;
  if (taken(c) || starts_image(c)) return false;
  // Another image starting in the candidate's part of the segment says
  // that these bytes are its, not this one's.
  for (std::uint64_t y = c + cluster; y <= x; y += cluster) {
    if (starts_image(y)) return false;
  }
  if (out_of_bounds()) {
    stop = true;
    return false;
  }
  const std::uint64_t b_stream = hb.stream_at(b);
  DataStream joined(ctx.input, hb.joined(b, c, kNoEnd));
  joined.first_read = 512;
  const std::size_t mark = journal.size();
  const ImageCheck* outer_tables = tables_from;
  if (hb.tables != nullptr) tables_from = hb.tables;
  if (hb.stream != nullptr && hb.tables != nullptr) must_refine = &hb.tables->coded;
  // The rest may break again, in a scan or a header, as a chain's link.
  bool whole = walk_rest(joined, hb.m, hb.walk_depth(), c, b_stream);
  tables_from = outer_tables;
  // The walk found a later break too: its pieces follow this one.
  const bool further = whole && rejoined_later;
  whole = whole && (further || !inside_whole_image(c, joined.file_offset(end_of_image)));
  // Images from one camera lay out their headers alike: the segments
  // after the candidate's marker may be another image's own, broken or not.
  whole = whole && !others_segment(at);
  // Nor where another image laid out alike breaks in the same segment:
  // the candidate may be its rest as well as this one's. Such a rest
  // says the segment broke: it is no bad segment to walk past into the
  // data that follow (another image's rest, as like as not).
  if (whole && alike_broken(hb, c)) {
    whole = false;
    if (hb.stream == nullptr) refused_fit = true;
  }
  if (whole && keep) {
    if (further) {
      pieces.insert(pieces.begin(), Piece{c, breaks.front() - c});
      breaks.insert(breaks.begin(), b);
    } else {
      pieces.assign(1, {c, joined.file_offset(end_of_image) + 2 - c});
      breaks.assign(1, b);
    }
    return true;
  }
  check.history.undo(mark);
  return whole;
}

bool Search::alike_broken(const HeaderBreak& hb, std::uint64_t c) {
  if (hb.stream != nullptr) return false;
  const std::uint64_t soi = ctx.image.soi_offset;
  std::array<std::uint8_t, 4> own{};
  if (!read(hb.m, own)) return false;
  const std::uint64_t size = 2u + static_cast<unsigned>(own[2] << 8 | own[3]);
  constexpr std::uint64_t kLookBack = std::uint64_t{1} << 20;
  const std::uint64_t lowest = c > kLookBack ? c - kLookBack : 0;
  for (std::uint64_t s = c / cluster * cluster; s >= lowest && s >= cluster;) {
    s -= cluster;
    if (s == soi || !starts_image(s)) continue;
    std::array<std::uint8_t, 4> head{};
    std::array<std::uint8_t, 2> after{};
    const std::uint64_t m = s + (hb.m - soi);
    if (!read(m, head) || head != own) continue;
    if (!read(m + size, after) || after[0] != 0xFF || after[1] == 0x00) return true;
  }
  return false;
}

bool Search::others_segment(std::uint64_t at) {
  const std::uint64_t scan = first_scan(at, false);
  if (scan == kNotWhole) return false;
  constexpr std::uint64_t kLookBack = std::uint64_t{1} << 20;
  const std::uint64_t lowest = at > kLookBack ? at - kLookBack : 0;
  for (std::uint64_t s = at / cluster * cluster; s >= lowest && s > ctx.image.soi_offset;
       s -= cluster) {
    if (starts_image(s) && first_scan(s + 2, true) == scan) return true;
    if (s < cluster) break;
  }
  return false;
}
}  // namespace check::recovery
