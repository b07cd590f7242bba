// The search for the rest of an image that broke under -f: its state and
// bounds, shared by the ways a rest is looked for: after a break in a
// scan (fragment_scans.cpp), inside a header segment
// (fragment_headers.cpp), twice inside one, through a thumbnail in it
// (fragment_thumbnails.cpp), and on the walk of the segments and scans
// after a join (fragment_walk.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "check/check.h"
#include "check/fragments.h"
#include "check/join_probe.h"
#include "check/scan_decoder.h"

namespace check::recovery {

using Change = CoefficientHistory::Change;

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
// A last piece judged on fewer MCUs than a link's, or not at all, lies at
// most this far from its break: on 26 test disks the true ones lay within
// 1.7 MiB of it; on nineteen of them, 16 of the 25 wrong ones so judged
// that ran to the end of image lay beyond 2.5 MiB.
constexpr std::uint64_t kMostWeakGap = std::uint64_t{5} << 19;  // 2.5 MiB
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
// A segment holds a thumbnail or a few previews: more starts of image
// than this in one are data that happen to read FF D8 FF.
constexpr int kMostStarts = 8;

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
  void spend(std::uint64_t from, const ScanOutcome& o, std::uint64_t paused_at = 0);
  bool stop = false;
  // Counts a trial; true when this search, or the run's searches, may try
  // no more.
  bool out_of_bounds();
  bool overspent() const;
  // Candidates found to lead into data that decoded on and then failed:
  // the same data would fail the same way from anywhere inside them.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> dead_ranges;

  // The result, when found.
  std::vector<Piece> pieces;          // the image's pieces after its first
  std::vector<std::uint64_t> breaks;  // where each piece before them ends
  ScanOutcome outcome;                // of the broken scan, put back together
  std::vector<ScanRecord> later_scans;
  std::vector<std::uint64_t> coded;

  bool read(std::uint64_t offset, std::span<std::uint8_t> into);

  bool taken(std::uint64_t offset) const;
  // The first boundary after `from`, up to `to`, where a cluster another
  // image has taken starts; `to` when there is none. A piece ends there at
  // the latest: each cluster belongs to one image.
  std::uint64_t first_taken(std::uint64_t from, std::uint64_t to) const;
  bool dead(std::uint64_t offset) const;

  // Whether the cluster at `c` may start the rest of an image.
  bool candidate(std::uint64_t c);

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
  // decoded and is not whole (the whole ones are in the run's image_ends);
  // whether a start of image stands there.
  static constexpr std::uint8_t kStartJudged = 1, kMayStart = 2, kSampleJudged = 4, kText = 8,
                                kZeros = 16, kImageJudged = 32, kSoiJudged = 64, kSoi = 128;

  // Whether the cluster at `at` is plainly no coded data (zeros count
  // unless in a DC scan).
  bool plainly_foreign(std::uint64_t at, bool zeros_count);
  std::uint8_t sample_verdicts(std::uint64_t at);

  bool judge_cluster(std::uint64_t c);

  // The segment whose marker stands at `at`: its `size` with the marker,
  // and its bytes where a walk reads them (tables, frame, restart interval,
  // scan header; of any other its first four, so that data read as long
  // segments cost no reading). False when its length is no length, the
  // stream ends inside it, or a table segment is not one as libjpeg reads
  // them.
  static bool read_segment(const DataStream& stream, std::uint64_t at,
                           std::vector<std::uint8_t>& segment, std::uint64_t& size);
  // Whether a table segment holds whole tables of the classes and ids a
  // decoder knows, and nothing else.
  static bool tables_fit(std::span<const std::uint8_t> segment);

  // Whether the data from `c` to the end of image at `eoi` are the end of
  // another image that lies whole on the disk: one that starts on a
  // boundary before `c` and decodes whole, on its own, to that very end. A
  // decode that runs into another image's data with the same tables
  // follows it to its end and, now and then, ends right there by chance.
  bool inside_whole_image(std::uint64_t c, std::uint64_t eoi);

  // Whether `c` lies in an image met ahead that decodes whole.
  bool inside_image_ahead(std::uint64_t c) const;

  // Where the image that starts at `soi` ends (the offset of its end of
  // image), when it decodes whole on its own; kNotWhole otherwise. Each is
  // decoded once a run. Asked for `to_pass_over` its clusters, the decode
  // counts towards the run's bound on such decodes, not this search's,
  // and past that bound nothing is decoded (nor known).
  static constexpr std::uint64_t kNotWhole = core::RunState::kNoBreak;
  std::uint64_t whole_end(std::uint64_t soi, bool to_pass_over);
  // The same on `file`, an image starting at stream offset `soi`: where
  // its end of image stands in the stream.
  std::uint64_t decode_whole(const DataStream& file, std::uint64_t soi);
  // Reads an image's segments from the marker at `pos` on, into `image`
  // (made when the first table or frame is met): to its next scan, set up
  // in `scan` with `pos` at its data, or to its end of image, with `pos`
  // there.
  enum class Next { kScan, kEnd, kNone };
  Next next_scan(const DataStream& file, std::uint64_t& pos, std::optional<ImageCheck>& image,
                 ScanSetup& scan);

  // Runs the image's remaining segments and scans on the joined stream
  // from `pos`, the marker after the broken scan's data, to its end of
  // image: true when every scan decodes whole with nothing after it. Of a
  // progressive image, a later scan may break again in the last piece,
  // which starts at file offset `last_piece` (stream offset
  // `last_piece_stream`): its rest is then looked for as a chain's link,
  // at `depth`, and `pieces` and `breaks` hold what follows that piece.
  bool walk_rest(const DataStream& stream, std::uint64_t pos, int depth = kMostPieces,
                 std::uint64_t last_piece = 0, std::uint64_t last_piece_stream = 0,
                 bool after_whole_scan = false);
  std::uint64_t end_of_image = 0;  // stream offset, when walk_rest succeeds
  bool rejoined_later = false;     // it did so by finding a later scan's rest
  const std::vector<std::uint64_t>* must_refine = nullptr;  // for the next walk
  int header_searches = 0;
  // After a join the picture could not judge, the rest of the chain is
  // looked for only as far ahead as a weak last piece, its joins must be
  // judged on a link's span of MCUs, and no break outside a scan's data
  // is followed (nothing but the segments would judge its rest).
  bool after_unjudged = false;
  std::uint64_t search_ahead() const { return after_unjudged ? kMostWeakGap : kSearchAhead; }
  bool unsure_link = false;  // the chain took a link the picture could not tell from another
  bool refused_fit = false;  // a join in the first piece's headers fitted, as another's did
  // The tables the rest of the image starts from, when not the image's own
  // (a break between scans starts from those in force at the last one's end).
  const ImageCheck* tables_from = nullptr;

  // The rest of an image that broke between two scans: the segments from
  // `scan_end`, where the last whole scan's data ended, to the break, then
  // a candidate's, must run to the image's end. True when found.
  bool find_rest_after_scan(std::uint64_t scan_end, std::uint64_t fault_file);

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
    // The depth a walk from a candidate for the break runs at.
    int walk_depth() const { return stream != nullptr ? depth + 1 : 0; }
    std::uint64_t stream_at(std::uint64_t file_offset) const {
      return piece_stream + (file_offset - piece);
    }
    // The file's pieces up to the break at `b`, then `length` bytes from `c`.
    std::vector<Piece> joined(std::uint64_t b, std::uint64_t c, std::uint64_t length) const {
      std::vector<Piece> parts = stream != nullptr
                                     ? stream->file_pieces(stream->start(), stream_at(b))
                                     : std::vector<Piece>{Piece{m, b - m}};
      parts.push_back({c, length});
      return parts;
    }
  };

  // The rest of an image that broke inside its headers, in the segment
  // `hb` names, which ends at file offset `segment_end`, at a boundary no
  // later than `latest`: the image's bytes to the break, then a
  // candidate's, must run to its end. Only candidates where a marker
  // stands just after the segment are walked. No break lies before file
  // offset `least`.
  bool find_rest_in_headers(const HeaderBreak& hb, std::uint64_t segment_end, std::uint64_t latest,
                            std::uint64_t least = 0);

  // The same where the segment breaks twice: a thumbnail or preview in it
  // that starts before a break of `candidates` (latest first) and whose scan
  // breaks there too decodes whole, to its end of image inside the
  // segment, only with the bytes of the segment's next piece. The
  // candidate that so completes it starts that piece, and the segment's
  // rest is looked for after it. Only where the segment's rest was found
  // to lead to the image's end from each of the breaks `rests`, its
  // candidate `shift` bytes on, but the segment's bytes could not tell
  // which (a second break puts the segment's end at one of those
  // places); the thumbnail may also break again at one of those breaks
  // and end in that rest.
  bool rest_through_image(const HeaderBreak& hb, std::uint64_t segment_end,
                          const std::vector<std::uint64_t>& candidates,
                          const std::vector<std::uint64_t>& rests, std::uint64_t shift);
  // The sweep for that piece, the image inside read into `image` up to its
  // scan `scan`, which may break at each of `at` (file offsets, with the
  // decoder's state there).
  bool sweep_through_image(const HeaderBreak& hb, std::uint64_t segment_end,
                           ImageCheck& image, const ScanSetup& scan,
                           const std::vector<std::pair<std::uint64_t, DecoderState>>& at,
                           const std::vector<std::uint64_t>& rests, std::uint64_t shift);

  // How many images lie whole inside the segment `hb` names, which ends at
  // file offset `segment_end`, when it breaks at `b` and goes on at `c`:
  // each from a start of image before the break to its end of image, within
  // the segment. One that starts after the break says nothing of whose
  // bytes follow (another image laid out alike has its own there); one
  // that starts before says the break is not inside it, or that the bytes
  // after the break go on its data.
  std::size_t images_inside(const HeaderBreak& hb, std::uint64_t segment_end, std::uint64_t b,
                            std::uint64_t c);

  // Where the segment at `m` is an XMP packet, UTF-8 text by its
  // definition: the first boundary from which its bytes must be text
  // (past its identifier and, in an extension chunk, the binary fields
  // that follow it).
  std::optional<std::uint64_t> xmp_text_from(std::uint64_t m);
  // Whether the whole clusters that the pair (b, c) takes for an XMP
  // segment ending in the cluster at `x` are UTF-8 text: the first
  // piece's from `from` to the break, the candidate's up to `x`.
  bool takes_text(std::uint64_t from, std::uint64_t b, std::uint64_t c, std::uint64_t x);

  // Whether the image's bytes up to the break `b`, then the candidate's
  // from `c`, run to its end; the segment `hb` names then ends at file
  // offset `at`. When they do and `keep`, sets `pieces` and `breaks` and
  // keeps what the decode wrote.
  bool header_join(const HeaderBreak& hb, std::uint64_t b, std::uint64_t c, std::uint64_t at,
                   bool keep);

  // Whether an image starting on a boundary shortly before `c` (not this
  // one) has the segment `hb` names at the same place, with the same
  // length, and no marker after it either.
  bool alike_broken(const HeaderBreak& hb, std::uint64_t c);

  // Whether the segments from `at` on are another image's: they lead to a
  // scan that the header segments of an image starting on a boundary
  // shortly before lead to as well.
  bool others_segment(std::uint64_t at);
  // Where the header segments from `at` lead to a start of scan; kNotWhole
  // where they end otherwise. Some encoders leave a few bytes between
  // segments, which an image's own walk passes `past_junk`.
  std::uint64_t first_scan(std::uint64_t at, bool past_junk);

  bool starts_image(std::uint64_t at);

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

  // Of an image starting at `s` (not this one), decoded on its own: where
  // its data code about the MCUs this image broke at (`br`), and whether
  // it broke there too.
  struct OtherStart {
    std::uint64_t from = kNoEnd, to = kNoEnd;
    bool twin = false;
  };
  OtherStart other_start(std::uint64_t s, const Break& br);
  // Whether a candidate `c` for the rest after `br` is as likely another
  // image's: one starting on a boundary before it whose data there code
  // the break's MCUs, or one of the same MCUs that broke alike, wherever
  // it starts. What is learnt of the starts is kept in `met`, for the
  // candidates of one search.
  struct OthersMet {
    bool looked = false;
    bool twin = false;
    std::vector<std::pair<std::uint64_t, OtherStart>> starts;  // by offset
  };
  bool in_step_with_other(std::uint64_t c, const Break& br, OthersMet& met);

  // The boundaries where the last piece of `stream` may end, latest first,
  // each with the state to resume from: after `piece_start` (the file
  // offset where that piece begins) and at or before the fault.
  std::vector<Break> breaks_before(const DataStream& stream, const StateTrail& trail,
                                   std::uint64_t piece_start, std::uint64_t piece_stream_start,
                                   std::uint64_t fault_file);

  // Undoes the history's writes from MCU `mcu` of the scan on, keeping them
  // in `saved` to be put back.
  void rewind_history(std::uint64_t mcu, std::vector<Change>& saved);
  // Puts back the writes in `saved` before MCU `mcu`, journalled, so that
  // undoing the journal takes them off again.
  void replay_history(const std::vector<Change>& saved, std::uint64_t mcu);
  void restore_history(std::vector<Change>& saved);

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
                                bool links_only = false);

  // Zeros, text or a piece another image has taken end the candidate's
  // piece as a fault does, however well they decode (zeros do, under the
  // usual tables).
  void end_at_foreign_data(Trial& t, std::uint64_t c);

  // Whether data that decoded on from break `br` and then failed as `o`
  // fail from every break, `latest` the latest: then no candidate inside
  // them is the rest of the scan.
  static bool fails_from_any_break(const ScanOutcome& o, const Break& br, const Break& latest);

  // Whether a trial's decode broke again in the candidate's data, at least
  // `clusters` clusters in (a link whose join the picture judged may be a
  // single cluster): its rest may be further on. Not from inside the data
  // the piece before decoded well, though: a join that skips some of the
  // image's own clusters decodes on just as well.
  bool breaks_again(const Trial& t, std::uint64_t c, std::uint64_t fault_file,
                    std::uint64_t clusters, std::uint64_t& fault) const;

  // The rest of an image whose last piece, `stream` from `piece_start` on,
  // broke at `fault_file`: true when found, with `pieces` and `breaks`.
  //
  // Candidates are tried nearest first, each from every break. One that
  // decodes to the image's end is taken. One that breaks again is a link of
  // a chain only where the picture runs on across its join: those are
  // ranked, best first, once the search has looked a little further on.
  bool find_rest(const DataStream& stream, const StateTrail& trail, std::uint64_t piece_start,
                 std::uint64_t piece_stream_start, std::uint64_t fault_file, int depth);

  // A candidate found to run on from a break, with how the picture ran
  // on across its join.
  struct Link {
    double score;
    std::uint64_t c;
    std::size_t br;  // in the breaks tried
  };
  // Follows the best few of the `links` found from `candidates`, the
  // breaks of `stream`'s last piece: true when one leads to the image's
  // end, with `pieces` and `breaks`. Where another candidate's link runs
  // on about as well as the best's, the picture cannot tell them apart (a
  // smooth picture, and other smooth data): the chain's end must, for one
  // of them only. A chain takes at most one such link.
  bool follow_links(const DataStream& stream, const StateTrail& trail, std::uint64_t piece_start,
                    std::uint64_t piece_stream_start, std::uint64_t fault_file, int depth,
                    const std::vector<Break>& candidates, std::vector<Link>& links,
                    const std::vector<Change>& saved, bool judged = true);

  // Decodes the scan on from `br` with the link candidate at `c`, and
  // looks for the rest after it: true when found, with `pieces` and
  // `breaks`, and the decode's writes kept.
  bool try_link(const DataStream& stream, const StateTrail& trail, std::uint64_t piece_start,
                std::uint64_t piece_stream_start, std::uint64_t fault_file, int depth,
                const Break& br, std::uint64_t c, const std::vector<Change>& saved);

  // A trial that decoded its scan whole: the image is found when the rest
  // of it runs to its end and is not another whole image's end.
  bool finish_image(const Trial& t, const Break& br, std::uint64_t c,
                    const std::vector<Change>& saved, int depth);
};

}  // namespace check::recovery
