#include "check/fragments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <iterator>
#include <memory>
#include <string_view>

#include "check/byte_kinds.h"
#include "check/coefficient_bits.h"
#include "check/headers.h"
#include "core/json.h"
#include "platform/interrupt.h"
#include "platform/out.h"

namespace check {

namespace {

// How far back from a fault the break may lie (the fault shows up to 17
// clusters of 4 KiB after it), and how many boundaries there are tried.
constexpr std::uint64_t kBreakWindow = 96 * 1024;
constexpr std::size_t kMostBreaks = 24;
// How far ahead the rest of an image is looked for.
constexpr std::uint64_t kSearchAhead = std::uint64_t{64} << 20;
// Chains of joins that each decode on are found far more often by chance
// than true ones (another image's data with the same tables decode on just
// as well): a join is a link of one only where the picture runs on across
// it, and an image is put back together from this many pieces at most.
constexpr int kMostPieces = 8;
// The continuity score a true join was seen to reach (at most 2.3 on real
// photos; wrong joins a median of 9.5).
constexpr double kMostScore = 2.5;
// Where the picture jumps this much in data that decode on, they are
// another image's (an image's own data jumped by up to 7.8 on the test
// disks, at a boundary inside a piece; others' data by a median of 4).
constexpr double kJumpScore = 10.0;
// A join is looked at first on this many MCUs, and refused at once above
// this score (true joins reached 4.5 there on the test disks; wrong ones a
// median of 3.8 to 6.1).
constexpr std::uint64_t kFirstLook = 8;
constexpr double kFirstLookScore = 6.0;
constexpr std::uint64_t kLeastChainSpan = 16;
constexpr std::uint64_t kLeastChainRef = 8;
constexpr std::size_t kLeastShortSpan = 8;
// A link of a chain is held to more: true ones reached 1.79 on the test
// disks. A chain's last piece more still, as its end of image takes any
// near-copy of the picture's own later data: true ones reached 1.5, such
// a copy's 1.76. And one judged on fewer MCUs than a link's more again:
// true ones reached 1.26, the tail of another image in pieces 1.49.
constexpr double kMostLinkScore = 1.8;
constexpr double kMostLastScore = 1.6;
constexpr double kMostShortLastScore = 1.3;
// Once a link is found, the candidates this much further on are looked at
// too, and the best few links are followed.
constexpr std::uint64_t kRankAhead = std::uint64_t{4} << 20;
constexpr std::size_t kMostLinksTried = 3;
// A link is clearly the best when every other candidate's scores more
// than this times its score.
constexpr double kClearLinkMargin = 1.25;
// A candidate whose data decode on this far and then fail is taken for
// another image's data, and no candidate inside them is tried: the same
// data fail the same way from anywhere inside. Not for shorter runs, which
// may run on into the true continuation and fail only at its end.
constexpr std::uint64_t kLeastDeadRange = 64 * 1024;
// Bounds on the work for one broken image, whatever the data: trials, and
// bytes of data decoded (well beyond what the test disks' images needed).
constexpr std::uint64_t kMostTrials = 200000;
constexpr std::uint64_t kMostDecoded = std::uint64_t{2} << 30;
// And for all a run's searches, so that many broken images, each looking
// through the same data ahead, take time in proportion to the input: the
// test disks' runs took up to 202,000 trials in all.
constexpr std::uint64_t kRunTrials = 4000000;
constexpr std::uint64_t kRunTrialsPerCluster = 64;  // of 4 KiB
constexpr std::uint64_t kRunDecoded = std::uint64_t{4} << 30;
constexpr std::uint64_t kRunDecodedPerByte = 16;
// Fill bytes before a marker that a walk passes over: a long run of them is
// no image's (erased flash reads as FF), and each walk would read it all.
constexpr int kMostFill = 64;
// Searches for the rest of a header segment broken in a later piece, each a
// sweep of the data ahead, that one search may run.
constexpr int kMostHeaderSearches = 16;
}  // namespace

namespace {

using Change = CoefficientHistory::Change;

}  // namespace

void copy_tables(const ImageCheck& from, ImageCheck& to) {
  to.has_frame = from.has_frame;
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

struct Search {
  Search(ImageCheck& c, core::HandlerContext& x, const ScanSetup& s, std::vector<Change>& j)
      : check(c), ctx(x), setup(&s), journal(j) {
    // Searches look only after their image's start: what was met before
    // it goes, so that the images met ahead stay within a search's reach.
    auto& ends = ctx.run.image_ends;
    ends.erase(ends.begin(), ends.lower_bound(ctx.image.soi_offset));
  }

  ~Search() {
    ctx.run.search_trials += trials;
    ctx.run.search_decoded += spent;
  }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  ImageCheck& check;
  core::HandlerContext& ctx;
  // The scan whose rest is looked for: the broken one, or a later scan of
  // a progressive image that broke again after a join.
  const ScanSetup* setup;
  std::vector<Change>& journal;
  // The journal's entries below this one belong to scans before the one
  // searched: never rewound.
  std::size_t journal_floor = 0;
  std::uint64_t cluster = 4096;
  std::uint64_t trials = 0;
  std::uint64_t spent = 0;  // bytes of data decoded
  // Counts what a decode from stream offset `from` read (to `paused_at`
  // where it paused).
  void spend(std::uint64_t from, const ScanOutcome& o, std::uint64_t paused_at = 0) {
    std::uint64_t to = from;
    switch (o.verdict) {
      case Verdict::kComplete: to = o.end_offset; break;
      case Verdict::kBadCode: case Verdict::kEndsEarly: case Verdict::kRestartMissing:
        to = o.fault_offset;
        break;
      case Verdict::kPaused: to = paused_at; break;
      case Verdict::kInterrupted: break;
    }
    spent += to > from ? to - from : 0;
  }
  bool stop = false;
  // Counts a trial; true when this search, or the run's searches, may try
  // no more.
  bool out_of_bounds() {
    const std::uint64_t run_trials = kRunTrials + ctx.info.size / 4096 * kRunTrialsPerCluster;
    return ++trials > kMostTrials || ctx.run.search_trials + trials > run_trials || overspent() ||
           platform::interrupt_signal() != 0;
  }
  bool overspent() const {
    const std::uint64_t run_decoded = kRunDecoded + ctx.info.size * kRunDecodedPerByte;
    return spent > kMostDecoded || ctx.run.search_decoded + spent > run_decoded;
  }
  // Candidates found to lead into data that decoded on and then failed:
  // the same data would fail the same way from anywhere inside them.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> dead_ranges;

  // The result, when found.
  std::vector<Piece> pieces;  // the image's pieces after its first
  std::vector<std::uint64_t> breaks;  // where each piece before them ends
  ScanOutcome outcome;        // of the broken scan, put back together
  std::vector<ScanRecord> later_scans;
  std::vector<std::uint64_t> coded;

  bool read(std::uint64_t offset, std::span<std::uint8_t> into) {
    const platform::ReadResult r = ctx.input.read_at(offset, into);
    return r.error == 0 && r.count == into.size();
  }

  bool taken(std::uint64_t offset) const {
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
  // The first boundary after `from`, up to `to`, where a cluster another
  // image has taken starts; `to` when there is none. A piece ends there at
  // the latest: each cluster belongs to one image.
  std::uint64_t first_taken(std::uint64_t from, std::uint64_t to) const {
    for (std::uint64_t y = from / cluster * cluster + cluster; y < to; y += cluster) {
      if (taken(y)) return y;
    }
    return to;
  }
  bool dead(std::uint64_t offset) const {
    for (const auto& [begin, end] : dead_ranges) {
      if (offset >= begin && offset < end) return true;
    }
    return false;
  }

  // Whether the cluster at `c` may start the rest of an image.
  bool candidate(std::uint64_t c) {
    if (c >= ctx.info.size && ctx.info.size != 0) return false;
    if (taken(c) || inside_image_ahead(c)) return false;
    const std::uint8_t v = verdicts(c, kStartJudged, [&] {
      return judge_cluster(c) ? kMayStart : std::uint8_t{0};
    });
    if ((v & kMayStart) != 0) return true;
    // An image that starts here and decodes whole is another file: none
    // of its clusters is this image's rest.
    if (starts_image(c)) {
      whole_end(c, true);
      return false;
    }
    // The first DC scan of a flat picture can be kilobytes of zeros: its
    // rest may start in them, at the start of a run of zero clusters (deeper
    // in, a run as long as free space would take every trial). A
    // refinement scan's bits fit any bytes: no zeros there.
    const bool dc_scan = setup->frame != nullptr && setup->frame->progressive &&
                         setup->ss == 0 && setup->ah == 0;
    return dc_scan && (sample_verdicts(c) & kZeros) != 0 &&
           (c < cluster || (sample_verdicts(c - cluster) & kZeros) == 0);
  }

  // What a cluster's bytes say does not change: each is read and judged
  // once a run, for every image that looks there. `judge` gives the bits
  // that `judged` marks as known.
  template <typename Judge>
  std::uint8_t verdicts(std::uint64_t c, std::uint8_t judged, Judge judge) {
    std::vector<std::uint8_t>& memo = ctx.run.cluster_verdicts;
    const std::uint64_t slot = c / 512;
    if (slot < memo.size() && (memo[slot] & judged) != 0) return memo[slot];
    const std::uint8_t found = static_cast<std::uint8_t>(judge() | judged);
    constexpr std::uint64_t kMostSlots = std::uint64_t{1} << 26;  // 32 GiB of input
    if (slot >= kMostSlots) return found;
    if (slot >= memo.size()) memo.resize(static_cast<std::size_t>(slot) + 1 + (1u << 16), 0);
    memo[slot] |= found;
    return memo[slot];
  }
  // The bits: whether a cluster may start an image's rest; whether its
  // sample is text, or all zeros; whether an image that starts there was
  // decoded and is not whole (the whole ones are in the run's image_ends).
  static constexpr std::uint8_t kStartJudged = 1, kMayStart = 2, kSampleJudged = 4, kText = 8,
                                kZeros = 16, kImageJudged = 32;

  // Whether the cluster at `at` is plainly no coded data (zeros count
  // unless in a DC scan).
  bool plainly_foreign(std::uint64_t at, bool zeros_count) {
    return (sample_verdicts(at) & (zeros_count ? kText | kZeros : kText)) != 0;
  }
  std::uint8_t sample_verdicts(std::uint64_t at) {
    return verdicts(at, kSampleJudged, [&] {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(cluster, kSample));
      const std::optional<SampleKind> kind = sample_kind(ctx.input, at, n);
      if (!kind) return std::uint8_t{0};
      return static_cast<std::uint8_t>((kind->text ? kText : 0) | (kind->zeros ? kZeros : 0));
    });
  }

  bool judge_cluster(std::uint64_t c) {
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

  // The segment whose marker stands at `at`: its `size` with the marker,
  // and its bytes where a walk reads them (tables, frame, restart interval,
  // scan header; of any other its first four, so that data read as long
  // segments cost no reading). False when its length is no length, the
  // stream ends inside it, or a table segment is not one as libjpeg reads
  // them.
  static bool read_segment(const DataStream& stream, std::uint64_t at,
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
  // Whether a table segment holds whole tables of the classes and ids a
  // decoder knows, and nothing else.
  static bool tables_fit(std::span<const std::uint8_t> segment) {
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

  // Whether the data from `c` to the end of image at `eoi` are the end of
  // another image that lies whole on the disk: one that starts on a
  // boundary before `c` and decodes whole, on its own, to that very end. A
  // decode that runs into another image's data with the same tables
  // follows it to its end and, now and then, ends right there by chance.
  bool inside_whole_image(std::uint64_t c, std::uint64_t eoi) {
    constexpr std::uint64_t kLookBack = std::uint64_t{16} << 20;
    const std::uint64_t lowest = c > kLookBack ? c - kLookBack : 0;
    std::array<std::uint8_t, 2> two{};
    for (std::uint64_t s = c; s >= lowest && s > ctx.image.soi_offset; s -= cluster) {
      if (read(s, two) && two[0] == 0xFF && two[1] == 0xD8 && whole_end(s, false) == eoi) return true;
      if (s < cluster) break;
    }
    return false;
  }

  // Whether `c` lies in an image met ahead that decodes whole.
  bool inside_image_ahead(std::uint64_t c) const {
    const auto& ends = ctx.run.image_ends;
    auto after = ends.upper_bound(c);
    if (after == ends.begin()) return false;
    --after;
    return c < after->second + 2;
  }

  // Where the image that starts at `soi` ends (the offset of its end of
  // image), when it decodes whole on its own; kNotWhole otherwise. Each is
  // decoded once a run. Asked for `to_pass_over` its clusters, the decode
  // counts towards the run's bound on such decodes, not this search's,
  // and past that bound nothing is decoded (nor known).
  static constexpr std::uint64_t kNotWhole = core::RunState::kNoBreak;
  std::uint64_t whole_end(std::uint64_t soi, bool to_pass_over) {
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
  // The same on `file`, an image starting at stream offset `soi`: where
  // its end of image stands in the stream.
  std::uint64_t decode_whole(const DataStream& file, std::uint64_t soi) {
    // Most starts met are no image at all: they fail on their first
    // segments, and cost no check.
    std::optional<ImageCheck> check_of;
    const auto image = [&]() -> ImageCheck& { return check_of ? *check_of : check_of.emplace(); };
    bool scanned = false;
    std::uint64_t pos = soi + 2;
    for (int segments = 0; segments < 4096; ++segments) {
      std::array<std::uint8_t, 4> head{};
      if (file.read(pos, std::span(head.data(), 2)).count < 2 || head[0] != 0xFF) return kNotWhole;
      if (head[1] == 0xFF) {
        ++pos;
        continue;
      }
      const std::uint16_t code = static_cast<std::uint16_t>(0xFF00 | head[1]);
      if (code == 0xFFD9) return scanned ? pos : kNotWhole;
      if (code == 0xFFD8 || code == 0xFF00) return kNotWhole;
      if (code == 0xFF01 || (code >= 0xFFD0 && code <= 0xFFD7)) {
        pos += 2;  // markers that stand alone
        continue;
      }
      std::vector<std::uint8_t> segment;
      std::uint64_t size = 0;
      if (!read_segment(file, pos, segment, size)) return kNotWhole;
      const BytesSegment seg(segment);
      if (is_frame_marker(code)) {
        ImageCheck& other = image();
        note_frame(other, code, seg);
        if (other.not_checked != nullptr || other.frame_fault || other.frame.height == 0) return kNotWhole;
      } else if (code == 0xFFC4) {
        note_tables(image(), seg);
      } else if (code == 0xFFDD) {
        image().restart_interval = seg.seg_u16(4);
      } else if (code == 0xFFDA) {
        ImageCheck& other = image();
        if (!other.has_frame) return kNotWhole;
        ScanSetup scan;
        scan.frame = &other.frame;
        scan.restart_interval = other.restart_interval;
        scan.data_offset = pos + size;
        scan.count_after_up_to = 1;
        if (!read_scan_header(other, seg, scan)) return kNotWhole;
        const ScanOutcome o = decode_scan(file, scan, other.history, scan_start(scan));
        spend(scan.data_offset, o);
        if (o.verdict != Verdict::kComplete || o.bytes_after != 0) return kNotWhole;
        scanned = true;
        pos = o.end_offset;
        continue;
      }
      pos += size;
    }
    return kNotWhole;
  }

  // Runs the image's remaining segments and scans on the joined stream
  // from `pos`, the marker after the broken scan's data, to its end of
  // image: true when every scan decodes whole with nothing after it. Of a
  // progressive image, a later scan may break again in the last piece,
  // which starts at file offset `last_piece` (stream offset
  // `last_piece_stream`): its rest is then looked for as a chain's link,
  // at `depth`, and `pieces` and `breaks` hold what follows that piece.
  bool walk_rest(const DataStream& stream, std::uint64_t pos, int depth = kMostPieces,
                 std::uint64_t last_piece = 0, std::uint64_t last_piece_stream = 0,
                 bool after_whole_scan = false) {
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
        // A progressive frame needs the history its earlier scans left.
        if (!rest.has_frame) return false;
        if (rest.frame.progressive && !history->fits(rest.frame)) return false;
        next.restart_interval = rest.restart_interval;
        next.data_offset = at + size;
        if (!read_scan_header(rest, seg, next)) return rest_after_broken();
        broken.reset();
        for (const ScanComponent& sc : next.components) {
          rest.coded[sc.frame_index] |= !rest.frame.progressive ? kAllCoefficients
                                        : next.ah == 0 ? coefficient_range(next.ss, next.se)
                                                       : 0;
        }
        // (Only a progressive scan reads the history, which the rest's own
        // frame gives it afresh: its trials could not share the image's.)
        const bool may_break =
            depth + 2 < kMostPieces && (!rest.frame.progressive || history == &check.history);
        const std::size_t scan_mark = journal.size();
        StateTrail trail;
        const ScanOutcome o =
            decode_scan(stream, next, *history, scan_start(next), may_break ? &trail : nullptr);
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
  std::uint64_t end_of_image = 0;  // stream offset, when walk_rest succeeds
  bool rejoined_later = false;     // it did so by finding a later scan's rest
  const std::vector<std::uint64_t>* must_refine = nullptr;  // for the next walk
  int header_searches = 0;
  bool unsure_link = false;  // the chain took a link the picture could not tell from another
  bool refused_fit = false;  // a join in the first piece's headers fitted, as another's did
  // The tables the rest of the image starts from, when not the image's own
  // (a break between scans starts from those in force at the last one's end).
  const ImageCheck* tables_from = nullptr;

  // The rest of an image that broke between two scans: the segments from
  // `scan_end`, where the last whole scan's data ended, to the break, then
  // a candidate's, must run to the image's end. True when found.
  bool find_rest_after_scan(std::uint64_t scan_end, std::uint64_t fault_file) {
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

  // Where a header segment broke: its marker at stream offset `m` of
  // `stream`, whose last piece starts at file offset `piece` (stream offset
  // `piece_stream`). Without a stream, the file from `m` on. The walk from
  // the break on starts from `tables`, and may break again at `depth`.
  struct HeaderBreak {
    const DataStream* stream = nullptr;
    std::uint64_t piece = 0;
    std::uint64_t piece_stream = 0;
    std::uint64_t m = 0;
    int depth = kMostPieces;
    const ImageCheck* tables = nullptr;
    std::uint64_t file(std::uint64_t at) const { return piece + (at - piece_stream); }
    std::uint64_t stream_at(std::uint64_t file_offset) const {
      return piece_stream + (file_offset - piece);
    }
    // The file's pieces up to the break at `b`, then `length` bytes from `c`.
    std::vector<Piece> joined(std::uint64_t b, std::uint64_t c, std::uint64_t length) const {
      std::vector<Piece> parts = stream != nullptr ? stream->file_pieces(stream->start(), stream_at(b))
                                                   : std::vector<Piece>{Piece{m, b - m}};
      parts.push_back({c, length});
      return parts;
    }
  };

  // The rest of an image that broke inside its headers, in the segment
  // `hb` names, which ends at file offset `segment_end`, at a boundary no
  // later than `latest`: the image's bytes to the break, then a
  // candidate's, must run to its end. Only candidates where a marker
  // stands just after the segment are walked.
  bool find_rest_in_headers(const HeaderBreak& hb, std::uint64_t segment_end, std::uint64_t latest) {
    const std::uint64_t m = hb.file(hb.m);
    std::vector<std::uint64_t> candidates;  // breaks, latest first
    latest = first_taken(hb.piece, std::min(segment_end, latest));
    for (std::uint64_t b = latest / cluster * cluster;
         b > m && b > hb.piece && candidates.size() < kMostBreaks; b -= cluster) {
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
    std::optional<std::uint64_t> text_from = xmp_text_from(m);
    if (candidates.back() > (m / cluster + 1) * cluster) text_from.reset();
    for (std::uint64_t c = first_c; c <= last_c && !stop; c += cluster) {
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
        if (fits.size() != 1) return false;
        return header_join(hb, fits[0], fits[0] + shift, x + in_cluster, true);
      }
    }
    return false;
  }

  // How many images lie whole inside the segment `hb` names, which ends at
  // file offset `segment_end`, when it breaks at `b` and goes on at `c`:
  // each from a start of image before the break to its end of image, within
  // the segment. One that starts after the break says nothing of whose
  // bytes follow (another image laid out alike has its own there); one
  // that starts before says the break is not inside it, or that the bytes
  // after the break go on its data.
  std::size_t images_inside(const HeaderBreak& hb, std::uint64_t segment_end, std::uint64_t b,
                            std::uint64_t c) {
    const std::uint64_t b_stream = hb.stream_at(b);
    const std::uint64_t end = hb.stream_at(segment_end);
    if (end <= b_stream) return 0;
    const DataStream joined(ctx.input, hb.joined(b, c, end - b_stream));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end - hb.m));
    if (joined.read(hb.m, bytes).count != bytes.size()) return 0;
    std::size_t count = 0;
    // A segment holds a thumbnail or a few previews: more starts than this
    // are data that happen to read FF D8 FF.
    constexpr int kMostStarts = 8;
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

  // Where the segment at `m` is an XMP packet, UTF-8 text by its
  // definition: the first boundary from which its bytes must be text
  // (past its identifier and, in an extension chunk, the binary fields
  // that follow it).
  std::optional<std::uint64_t> xmp_text_from(std::uint64_t m) {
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
  // Whether the whole clusters that the pair (b, c) takes for an XMP
  // segment ending in the cluster at `x` are UTF-8 text: the first
  // piece's from `from` to the break, the candidate's up to `x`.
  bool takes_text(std::uint64_t from, std::uint64_t b, std::uint64_t c, std::uint64_t x) {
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

  // Whether the image's bytes up to the break `b`, then the candidate's
  // from `c`, run to its end; the segment `hb` names then ends at file
  // offset `at`. When they do and `keep`, sets `pieces` and `breaks` and
  // keeps what the decode wrote.
  bool header_join(const HeaderBreak& hb, std::uint64_t b, std::uint64_t c, std::uint64_t at,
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
    if (hb.stream != nullptr) must_refine = &hb.tables->coded;
    // The rest may break again, in a scan or a header, as a chain's link.
    bool whole = walk_rest(joined, hb.m, hb.stream != nullptr ? hb.depth + 1 : 0, c, b_stream);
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

  // Whether an image starting on a boundary shortly before `c` (not this
  // one) has the segment `hb` names at the same place, with the same
  // length, and no marker after it either.
  bool alike_broken(const HeaderBreak& hb, std::uint64_t c) {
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

  // Whether the segments from `at` on are another image's: they lead to a
  // scan that the header segments of an image starting on a boundary
  // shortly before lead to as well.
  bool others_segment(std::uint64_t at) {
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
  // Where the header segments from `at` lead to a start of scan; kNotWhole
  // where they end otherwise. Some encoders leave a few bytes between
  // segments, which an image's own walk passes `past_junk`.
  std::uint64_t first_scan(std::uint64_t at, bool past_junk) {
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
      if (head[1] == 0xD8 || head[1] == 0xD9 || (head[1] >= 0xD0 && head[1] <= 0xD7)) return kNotWhole;
      if (!read(pos, head)) return kNotWhole;
      const unsigned n = static_cast<unsigned>(head[2] << 8 | head[3]);
      if (n < 2) return kNotWhole;
      pos += 2 + n;
    }
    return kNotWhole;
  }

  bool starts_image(std::uint64_t at) {
    std::array<std::uint8_t, 3> three{};
    return read(at, three) && three[0] == 0xFF && three[1] == 0xD8 && three[2] == 0xFF;
  }

  struct Break {
    std::uint64_t boundary;  // in the file
    DecoderState state;      // in the stream the last decode ran on
    // Where the picture can judge a join there: the window, and the DC
    // values before it.
    std::optional<JoinWindow> window;
    std::optional<std::vector<BlockValues>> before;
    // How the picture ran on there in the data that followed.
    std::optional<double> own_score;
  };

  // The boundaries where the last piece of `stream` may end, latest first,
  // each with the state to resume from: after `piece_start` (the file
  // offset where that piece begins) and at or before the fault.
  std::vector<Break> breaks_before(const DataStream& stream, const StateTrail& trail,
                                   std::uint64_t piece_start, std::uint64_t piece_stream_start,
                                   std::uint64_t fault_file) {
    std::vector<Break> out;
    std::uint64_t b = first_taken(piece_start, (fault_file + 1) / cluster * cluster);
    const std::uint64_t lowest = fault_file > kBreakWindow ? fault_file - kBreakWindow : 0;
    for (std::size_t n = 0; b > piece_start && b >= lowest && n < kMostBreaks; b -= cluster, ++n) {
      const std::uint64_t at = piece_stream_start + (b - piece_start);
      const DecoderState* s = trail.before(at);
      if (s == nullptr) break;
      if (s->byte < stream.start()) break;
      Break br{b, *s, join_window(*setup, s->mcus), std::nullopt, std::nullopt};
      if (br.window) {
        br.before = trail.last_values(br.window->first(), br.window->join);
        if (!br.before) br.window.reset();
      }
      // Data with the same tables decode on as well as the image's own,
      // but the picture jumps where they begin: the piece ends there at
      // the latest.
      if (br.window) {
        const auto after = trail.last_values(br.window->join, br.window->join + br.window->span);
        if (after) br.own_score = continuity_score(*br.window, *br.before, *after);
        if (br.own_score && *br.own_score > kJumpScore) out.clear();
      }
      out.push_back(std::move(br));
    }
    return out;
  }

  // Undoes the history's writes from MCU `mcu` of the scan on, keeping them
  // in `saved` to be put back.
  void rewind_history(std::uint64_t mcu, std::vector<Change>& saved) {
    saved.clear();
    while (journal.size() > journal_floor && journal.back().mcu >= mcu) {
      saved.push_back(journal.back());
      *journal.back().slot = journal.back().old;
      journal.pop_back();
    }
  }
  // Puts back the writes in `saved` before MCU `mcu`, journalled, so that
  // undoing the journal takes them off again.
  void replay_history(const std::vector<Change>& saved, std::uint64_t mcu) {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->mcu >= mcu) break;
      journal.push_back({it->slot, *it->slot, it->value, it->mcu});
      *it->slot = it->value;
    }
  }
  void restore_history(std::vector<Change>& saved) {
    while (!saved.empty()) {
      *saved.back().slot = saved.back().value;
      journal.push_back(saved.back());
      saved.pop_back();
    }
  }

  // A resumed decode of the broken scan: the stream's bytes from a break's
  // state to its boundary, then a candidate's on.
  struct Trial {
    Trial(platform::File& input, std::vector<Piece> p) : parts(p), joined(input, std::move(p)) {}
    std::vector<Piece> parts;
    DataStream joined;
    StateTrail trail;
    ScanOutcome outcome;
    std::optional<double> score;  // how the picture runs on across the join
    std::uint64_t judged_on = 0;  // MCUs after the join that the score compared
    std::uint64_t c_stream = 0;   // where the candidate's piece begins in `joined`
  };

  // Decodes the scan on from `br` with the candidate at `c`. A join the
  // picture can judge and plainly fails is not decoded on. The trial's
  // trail holds the states past the join's window only `for_link`: a
  // chain's link resumes from them, and a decode that keeps none runs
  // several times faster.
  std::unique_ptr<Trial> resume(const DataStream& stream, const StateTrail& trail,
                                std::uint64_t piece_start, std::uint64_t piece_stream_start,
                                const Break& br, std::uint64_t c, bool for_link = false,
                                bool links_only = false) {
    const std::uint64_t break_stream = piece_stream_start + (br.boundary - piece_start);
    std::vector<Piece> parts = stream.file_pieces(br.state.byte, break_stream);
    parts.push_back({c, kNoEnd});
    auto t = std::make_unique<Trial>(ctx.input, std::move(parts));
    t->joined.first_read = 512;  // most candidates fail within a few bytes
    t->c_stream = t->joined.start();
    for (std::size_t i = 0; i + 1 < t->parts.size(); ++i) t->c_stream += t->parts[i].length;
    DecoderState start = br.state;
    start.byte = t->joined.start();
    t->trail.resumed_from(&trail, br.state.mcus);
    const bool early = br.window && !br.window->first_row;
    JoinProbe probe(t->trail, br.window, early ? kFirstLook : 0);
    // Where the picture cannot judge the join, there is nothing to watch.
    StateObserver* const watch = br.window || for_link ? &probe : nullptr;
    t->outcome = decode_scan(t->joined, *setup, check.history, start, watch);
    spend(start.byte, t->outcome, probe.pause_state().byte);
    if (t->outcome.verdict == Verdict::kPaused && early && kFirstLook < br.window->span) {
      // Most wrong joins show at once: judged on the first MCUs, a plain
      // misfit is refused before the rest of the window is decoded.
      JoinWindow first = *br.window;
      first.span = kFirstLook;
      const double score = continuity_score(first, *br.before, probe.after());
      if (score > kFirstLookScore) {
        t->score = score;
        return t;
      }
      probe.look_on();
      const DecoderState at = probe.pause_state();
      t->outcome = decode_scan(t->joined, *setup, check.history, at, &probe);
      spend(at.byte, t->outcome, probe.pause_state().byte);
    }
    if (t->outcome.verdict == Verdict::kPaused) {
      t->score = continuity_score(*br.window, *br.before, probe.after());
      t->judged_on = br.window->compared();
      // A join in the first row is judged against the steps along it,
      // which some pictures do not share with the steps down: its score
      // may let a join count as judged, never refuse one.
      if (br.window->first_row && *t->score > kMostLastScore) t->score.reset();
      if (t->score && *t->score > kMostScore) return t;
      // Where only a link may start, one the picture does not judge as one
      // is not decoded on.
      if (links_only && !(t->score && *t->score <= kMostLinkScore &&
                          t->judged_on >= kLeastChainSpan && br.window->ref >= kLeastChainRef)) {
        return t;
      }
      t->outcome = decode_scan(t->joined, *setup, check.history, probe.pause_state(),
                               for_link ? &probe : nullptr);
      spend(probe.pause_state().byte, t->outcome);
    } else if (t->outcome.verdict == Verdict::kComplete && br.window && !br.window->first_row &&
               probe.after().size() >= kLeastShortSpan) {
      // A last piece too short for the whole window is judged on what it
      // holds.
      JoinWindow shorter = *br.window;
      shorter.span = probe.after().size();
      t->score = continuity_score(shorter, *br.before, probe.after());
      t->judged_on = shorter.span;
    }
    end_at_foreign_data(*t, c);
    return t;
  }

  // Zeros, text or a piece another image has taken end the candidate's
  // piece as a fault does, however well they decode (zeros do, under the
  // usual tables).
  void end_at_foreign_data(Trial& t, std::uint64_t c) {
    ScanOutcome& o = t.outcome;
    const bool fault = o.verdict == Verdict::kBadCode || o.verdict == Verdict::kEndsEarly ||
                       o.verdict == Verdict::kRestartMissing;
    if (!fault && o.verdict != Verdict::kComplete) return;
    const std::uint64_t end = t.joined.file_offset(fault ? o.fault_offset : o.end_offset);
    std::uint64_t foreign = kNoEnd;
    for (const core::RunState::TakenPiece& p : ctx.run.taken) {
      if (p.offset > c && p.offset < end) {
        foreign = p.offset;
        break;
      }
    }
    const bool dc_scan = setup->frame->progressive && setup->ss == 0;
    const std::uint64_t sample = std::min<std::uint64_t>(cluster, kSample);
    for (std::uint64_t at = c + cluster; at + sample <= std::min(end, foreign); at += cluster) {
      if (plainly_foreign(at, !dc_scan)) {
        foreign = at;
        break;
      }
    }
    if (foreign == kNoEnd) return;
    o.verdict = Verdict::kBadCode;
    o.fault_offset = t.c_stream + (foreign - c);
  }

  // Whether a trial's decode broke again in the candidate's data, at least
  // `clusters` clusters in (a link whose join the picture judged may be a
  // single cluster): its rest may be further on. Not from inside the data
  // the piece before decoded well, though: a join that skips some of the
  // image's own clusters decodes on just as well.
  bool breaks_again(const Trial& t, std::uint64_t c, std::uint64_t fault_file, std::uint64_t clusters,
                    std::uint64_t& fault) const {
    const Verdict v = t.outcome.verdict;
    if (v == Verdict::kComplete && t.score) {
      // Decoded to the scan's end but not to the image's: the data ran on
      // into other bytes, as they do after the first piece.
      fault = t.joined.file_offset(t.outcome.end_offset);
    } else if (v == Verdict::kBadCode || v == Verdict::kEndsEarly || v == Verdict::kRestartMissing) {
      fault = t.joined.file_offset(t.outcome.fault_offset);
    } else {
      return false;
    }
    const std::uint64_t beyond_fault = fault_file / cluster * cluster + cluster;
    return c >= beyond_fault && fault + 1 >= c + clusters * cluster;
  }

  // The rest of an image whose last piece, `stream` from `piece_start` on,
  // broke at `fault_file`: true when found, with `pieces` and `breaks`.
  //
  // Candidates are tried nearest first, each from every break. One that
  // decodes to the image's end is taken. One that breaks again is a link of
  // a chain only where the picture runs on across its join: those are
  // ranked, best first, once the search has looked a little further on.
  bool find_rest(const DataStream& stream, const StateTrail& trail, std::uint64_t piece_start,
                 std::uint64_t piece_stream_start, std::uint64_t fault_file, int depth) {
    const std::vector<Break> candidates =
        breaks_before(stream, trail, piece_start, piece_stream_start, fault_file);
    if (candidates.empty()) return false;
    const std::uint64_t first_c = candidates.back().boundary + cluster;
    std::uint64_t last_c = candidates.front().boundary + kSearchAhead;
    // Every trial resumes at or after the earliest break's MCU and reads
    // only blocks from its own on: the history as it stood before that MCU
    // serves them all. What the decode wrote from there is kept in `saved`
    // (latest first) to be put back.
    std::vector<Change> saved;
    rewind_history(candidates.back().state.mcus, saved);
    struct Link {
      double score;
      std::uint64_t c;
      std::size_t br;
    };
    std::vector<Link> links;
    for (std::uint64_t c = first_c; c <= last_c && !stop; c += cluster) {
      if (ctx.info.size != 0 && c >= ctx.info.size) break;
      if (!candidate(c)) continue;
      // Inside data that decoded on and failed, a candidate fails the same
      // way: it can only be a chain's link, which the picture must judge.
      const bool in_dead = dead(c);
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Break& br = candidates[i];
        if (br.boundary >= c) continue;
        const bool at_break = i == 0 || (br.own_score && *br.own_score > kMostScore);
        if (in_dead && (!br.window || !at_break || depth + 2 >= kMostPieces)) continue;
        if (out_of_bounds()) {
          stop = true;
          break;
        }
        const std::size_t mark = journal.size();
        const std::unique_ptr<Trial> t =
            resume(stream, trail, piece_start, piece_stream_start, br, c, false, in_dead);
        if (t->score && *t->score > kMostScore) {
          check.history.undo(mark);
          continue;
        }
        const ScanOutcome& o = t->outcome;
        // The last piece of a chain must be judged too. Some encoders
        // leave a byte or two after the last MCU: taken only where the
        // picture runs on plainly.
        const bool ends_right =
            o.bytes_after == 0 || (t->score && *t->score <= kMostLastScore && o.bytes_after <= 2);
        // The joins of a chain are held to more: a closer match, and a
        // wider picture to judge by (a last piece may be too short for it:
        // its end of image says the rest).
        const bool chain_judged = t->score && *t->score <= kMostLinkScore &&
                                  t->judged_on >= kLeastChainSpan &&
                                  br.window->ref >= kLeastChainRef;
        const double most_last =
            t->judged_on >= kLeastChainSpan ? kMostLastScore : kMostShortLastScore;
        const bool judged_enough =
            depth == 0 || (t->score && *t->score <= most_last && br.window->ref >= kLeastChainRef);
        if (!in_dead && o.verdict == Verdict::kComplete && ends_right && judged_enough &&
            finish_image(*t, br, c, saved, depth)) {
          return true;
        }
        std::uint64_t fault = 0;
        // A link starts where the fault shows, or where the picture jumps
        // in the data that follow while it runs on in the candidate's.
        const bool judged_link = chain_judged && at_break;
        if (judged_link && depth + 2 < kMostPieces && breaks_again(*t, c, fault_file, 1, fault)) {
          if (links.empty()) last_c = std::min(last_c, c + kRankAhead);
          links.push_back({*t->score, c, i});
        } else if (in_dead) {
        } else if (breaks_again(*t, c, fault_file, 2, fault)) {
          if (fault - c >= kLeastDeadRange) dead_ranges.push_back({c + cluster, fault});
        } else if (o.verdict == Verdict::kComplete && !t->score) {
          // Data that decode to the scan's end and on: the same hold from
          // anywhere inside them.
          const std::uint64_t end = t->joined.file_offset(o.end_offset);
          if (end >= c + kLeastDeadRange) dead_ranges.push_back({c + cluster, end});
        }
        check.history.undo(mark);
      }
    }
    std::sort(links.begin(), links.end(),
              [](const Link& a, const Link& b) { return a.score < b.score; });
    // Where another candidate's join runs on about as well as the best's,
    // the picture cannot tell them apart (a smooth picture, and other
    // smooth data): the chain's end must, for one of them only. A chain
    // takes at most one such link.
    const auto other = std::find_if(links.begin(), links.end(),
                                    [&](const Link& l) { return l.c != links.front().c; });
    const bool unclear = other != links.end() && other->score <= links.front().score * kClearLinkMargin;
    if (unclear && other - links.begin() >= static_cast<std::ptrdiff_t>(kMostLinksTried)) {
      std::rotate(links.begin() + kMostLinksTried - 1, other, other + 1);
    }
    if (links.size() > kMostLinksTried) links.resize(kMostLinksTried);
    const bool was_unsure = unsure_link;
    if (unclear && was_unsure) {
      restore_history(saved);
      return false;
    }
    unsure_link = was_unsure || unclear;
    struct Found {
      std::size_t link;
      std::size_t dead_ranges;
      int header_searches;
    };
    std::optional<Found> found;
    bool twice = false;
    for (std::size_t k = 0; k < links.size() && !stop && !twice; ++k) {
      const Link& link = links[k];
      if (found && link.c == links[found->link].c) continue;  // the same piece, from another break
      const Found before{k, dead_ranges.size(), header_searches};
      const std::size_t mark = journal.size();
      if (!try_link(stream, trail, piece_start, piece_stream_start, fault_file, depth,
                    candidates[link.br], link.c, saved)) {
        continue;
      }
      if (!unclear) {
        unsure_link = was_unsure;
        return true;
      }
      check.history.undo(mark);
      twice = found.has_value();
      found = before;
    }
    bool kept = false;
    if (found && !twice && !stop) {
      // Taken again as it was first tried: what the others' trials
      // learnt of dead data might lead it elsewhere.
      dead_ranges.resize(found->dead_ranges);
      header_searches = found->header_searches;
      const Link& link = links[found->link];
      kept = try_link(stream, trail, piece_start, piece_stream_start, fault_file, depth,
                      candidates[link.br], link.c, saved);
    }
    unsure_link = was_unsure;
    if (!kept) restore_history(saved);
    return kept;
  }

  // Decodes the scan on from `br` with the link candidate at `c`, and
  // looks for the rest after it: true when found, with `pieces` and
  // `breaks`, and the decode's writes kept.
  bool try_link(const DataStream& stream, const StateTrail& trail, std::uint64_t piece_start,
                std::uint64_t piece_stream_start, std::uint64_t fault_file, int depth,
                const Break& br, std::uint64_t c, const std::vector<Change>& saved) {
    const std::size_t mark = journal.size();
    // The link's later pieces end in scans that read every block.
    replay_history(saved, br.state.mcus);
    const std::unique_ptr<Trial> t = resume(stream, trail, piece_start, piece_stream_start, br, c, true);
    std::uint64_t fault = 0;
    if (breaks_again(*t, c, fault_file, 1, fault) &&
        find_rest(t->joined, t->trail, c, t->c_stream, fault, depth + 1)) {
      pieces.insert(pieces.begin(), Piece{c, breaks.front() - c});
      breaks.insert(breaks.begin(), br.boundary);
      return true;
    }
    check.history.undo(mark);
    return false;
  }

  // A trial that decoded its scan whole: the image is found when the rest
  // of it runs to its end and is not another whole image's end.
  bool finish_image(const Trial& t, const Break& br, std::uint64_t c,
                    const std::vector<Change>& saved, int depth) {
    // The scans after this one read every block: the writes before the
    // break go back first.
    const std::size_t before_rest = journal.size();
    replay_history(saved, br.state.mcus);
    // A later scan breaking again makes this join a chain's link: held to
    // what links are.
    const bool link = t.score && *t.score <= kMostLinkScore && t.judged_on >= kLeastChainSpan &&
                      br.window->ref >= kLeastChainRef;
    // Where the picture cannot judge the join at all (a refinement scan,
    // a chroma band with next to nothing coded), the data must say it: the
    // scan ends with no byte after its last MCU, and a whole scan more
    // decodes from the candidate's bytes before any break.
    const bool unjudged = !br.window && t.outcome.bytes_after == 0;
    const bool whole =
        link || unjudged
            ? walk_rest(t.joined, t.outcome.end_offset + t.outcome.bytes_after, depth, c,
                        t.c_stream, !link)
            : walk_rest(t.joined, t.outcome.end_offset + t.outcome.bytes_after);
    if (whole && rejoined_later) {
      pieces.insert(pieces.begin(), Piece{c, breaks.front() - c});
      breaks.insert(breaks.begin(), br.boundary);
      outcome = t.outcome;
      return true;
    }
    if (whole && !inside_whole_image(c, t.joined.file_offset(end_of_image))) {
      pieces.assign(1, {c, t.joined.file_offset(end_of_image) + 2 - c});
      breaks.assign(1, br.boundary);
      outcome = t.outcome;
      return true;
    }
    check.history.undo(before_rest);
    return false;
  }
};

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

// Keeps a decode's states in a trail, and pauses it past stream offset `to`.
class TrailTo final : public StateObserver {
 public:
  TrailTo(StateTrail& trail, std::uint64_t to) : trail_(trail), to_(to) {}
  bool at_mcu(const DecoderState& state) override {
    trail_.at_mcu(state);
    return state.byte <= to_;
  }

 private:
  StateTrail& trail_;
  std::uint64_t to_;
};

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
    if (r.kind != ScanRecord::Kind::kDecoded || r.outcome.verdict != Verdict::kComplete) return true;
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
