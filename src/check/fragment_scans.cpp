// The search for the rest of a scan that broke: the breaks it may have,
// trials of candidates from each, and chains of pieces.
#include "check/fragment_search.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "check/byte_kinds.h"

namespace check::recovery {

std::vector<Search::Break> Search::breaks_before(const DataStream& stream, const StateTrail& trail,
                                                 std::uint64_t piece_start,
                                                 std::uint64_t piece_stream_start,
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
    // the latest, within the window after this boundary.
    if (br.window) {
      const std::uint64_t window_end = br.window->join + br.window->span;
      const auto after = trail.last_values(br.window->join, window_end);
      if (after) br.own_score = continuity_score(*br.window, *br.before, *after);
      if (br.own_score && *br.own_score > kJumpScore) {
        const DecoderState* end = trail.at_or_after(window_end);
        const std::uint64_t latest = end != nullptr && end->byte >= piece_stream_start
                                         ? piece_start + (end->byte - piece_stream_start)
                                         : b;
        std::erase_if(out, [&](const Break& later) { return later.boundary > latest; });
      }
    }
    out.push_back(std::move(br));
  }
  return out;
}

void Search::rewind_history(std::uint64_t mcu, std::vector<Change>& saved) {
  saved.clear();
  while (journal.size() > journal_floor && journal.back().mcu >= mcu) {
    saved.push_back(journal.back());
    *journal.back().slot = journal.back().old;
    journal.pop_back();
  }
}

void Search::replay_history(const std::vector<Change>& saved, std::uint64_t mcu) {
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    if (it->mcu >= mcu) break;
    journal.push_back({it->slot, *it->slot, it->value, it->mcu});
    *it->slot = it->value;
  }
}

void Search::restore_history(std::vector<Change>& saved) {
  while (!saved.empty()) {
    *saved.back().slot = saved.back().value;
    journal.push_back(saved.back());
    saved.pop_back();
  }
}

std::unique_ptr<Search::Trial> Search::resume(const DataStream& stream, const StateTrail& trail,
                                              std::uint64_t piece_start,
                                              std::uint64_t piece_stream_start, const Break& br,
                                              std::uint64_t c, bool for_link, bool links_only) {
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

void Search::end_at_foreign_data(Trial& t, std::uint64_t c) {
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

bool Search::breaks_again(const Trial& t, std::uint64_t c, std::uint64_t fault_file,
                          std::uint64_t clusters, std::uint64_t& fault) const {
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

bool Search::fails_from_any_break(const ScanOutcome& o, const Break& br, const Break& latest) {
  // A code that is none fails wherever the decode came into the data.
  if (o.verdict == Verdict::kBadCode) return true;
  // A scan that ends early at a marker, or runs past its last MCU, may be
  // this image's own rest reached from too early a break: joined at a
  // later one, its MCUs would come out right. Only where even the latest
  // break leaves the scan short at that marker is there none inside.
  return o.verdict == Verdict::kEndsEarly &&
         o.mcus_decoded + (latest.state.mcus - br.state.mcus) < o.mcus_total;
}

bool Search::find_rest(const DataStream& stream, const StateTrail& trail, std::uint64_t piece_start,
                       std::uint64_t piece_stream_start, std::uint64_t fault_file, int depth) {
  const std::vector<Break> candidates =
      breaks_before(stream, trail, piece_start, piece_stream_start, fault_file);
  if (candidates.empty()) return false;
  const std::uint64_t first_c = candidates.back().boundary + cluster;
  std::uint64_t last_c = candidates.front().boundary + search_ahead();
  // Every trial resumes at or after the earliest break's MCU and reads
  // only blocks from its own on: the history as it stood before that MCU
  // serves them all. What the decode wrote from there is kept in `saved`
  // (latest first) to be put back.
  std::vector<Change> saved;
  rewind_history(candidates.back().state.mcus, saved);
  std::vector<Link> links;
  // Completions the picture judges weakly or not at all (a join in the
  // first rows, a score above a last piece's): the tail of another image
  // coded alike, its MCUs as many as the rest of this one, ends right by
  // chance now and then. Taken, nearest first, only where neither a
  // completion the picture judges well nor a link leads to the end within
  // a little further on.
  std::vector<Link> weak;
  // Where the data of weak completions that the picture judged run, from
  // the candidate to the last MCU. A link inside them that the picture
  // judges no clearly better is as likely the decoder falling back into
  // step in the completion's own data (a camera photo's true rest, judged
  // at 1.7, held links of 1.43): such links are followed only where the
  // completions fail. Followed first, they had spent the bounds the
  // completion was then not tried for, or run on into a stale copy of the
  // image's tail.
  struct Span {
    std::uint64_t begin, end;
    double score;
  };
  std::vector<Span> weak_spans;
  std::vector<Link> links_in_weak;
  // Where the picture cannot judge the join at all (the first rows), a
  // piece that decodes on and breaks again may still be a chain's link:
  // its chain's later joins are judged. The nearest few are followed, and
  // only where nothing else leads to the end. Not where another picture
  // of the same MCUs (a camera's next shot) runs on in step from the
  // break, or broke as early: its own pieces then run on from its picture,
  // and are as likely its rest.
  std::vector<Link> unjudged_links;
  OthersMet others_met;
  // Where the picture can judge a join beyond the first rows, on a
  // link's span.
  const auto judged_at = [&](std::uint64_t mcu) {
    const std::optional<JoinWindow> w = join_window(*setup, mcu);
    return w && !w->first_row && w->span >= kLeastChainSpan;
  };
  const auto in_weak = [&](std::uint64_t c, double score) {
    return std::any_of(weak_spans.begin(), weak_spans.end(), [&](const Span& w) {
      return w.begin < c && c < w.end && score * kClearLinkMargin >= w.score;
    });
  };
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
                                t->judged_on >= kLeastChainSpan && br.window->ref >= kLeastChainRef;
      const double most_last =
          t->judged_on >= kLeastChainSpan ? kMostLastScore : kMostShortLastScore;
      // Far from its break, a last piece must be judged on a window's worth
      // of MCUs: that far, a search has tried so many candidates that a
      // foreign tail ending right by chance is likelier than a true one.
      const bool near_or_judged =
          c - br.boundary <= kMostWeakGap || (t->score && t->judged_on >= kLeastChainSpan);
      const bool judged_enough =
          near_or_judged &&
          (depth == 0 || (t->score && *t->score <= most_last && br.window->ref >= kLeastChainRef &&
                          (!after_unjudged || t->judged_on >= kLeastChainSpan)));
      const bool completes = !in_dead && o.verdict == Verdict::kComplete && ends_right;
      // One refused so far on bounds the search as a weak one would.
      if (completes && !near_or_judged && weak.empty() && links.empty()) {
        last_c = std::min(last_c, c + kRankAhead);
      }
      if (completes && judged_enough) {
        const bool strong = depth > 0 || (t->score && *t->score <= kMostLastScore &&
                                          t->judged_on >= kLeastChainSpan);
        if (strong && finish_image(*t, br, c, saved, depth)) return true;
        if (!strong) {
          if (weak.empty() && links.empty()) last_c = std::min(last_c, c + kRankAhead);
          weak.push_back({t->score.value_or(0), c, i});
          if (t->score && t->judged_on >= kLeastChainSpan) {
            weak_spans.push_back({c, t->joined.file_offset(o.end_offset), *t->score});
          }
          check.history.undo(mark);
          continue;
        }
      }
      std::uint64_t fault = 0;
      // A link starts where the fault shows, or where the picture jumps
      // in the data that follow while it runs on in the candidate's.
      const bool judged_link = chain_judged && at_break;
      if (judged_link && depth + 2 < kMostPieces && breaks_again(*t, c, fault_file, 1, fault)) {
        if (in_weak(c, *t->score)) {
          links_in_weak.push_back({*t->score, c, i});
        } else {
          if (links.empty()) last_c = std::min(last_c, c + kRankAhead);
          links.push_back({*t->score, c, i});
        }
      } else if (in_dead) {
      } else if (breaks_again(*t, c, fault_file, 2, fault)) {
        if (fault - c >= kLeastDeadRange && fails_from_any_break(o, br, candidates.front())) {
          dead_ranges.push_back({c + cluster, fault});
        }
      }
      if (!in_dead && !chain_judged && i == 0 && (!br.window || br.window->first_row) &&
          c - br.boundary <= kMostWeakGap &&
          unjudged_links.size() < kMostLinksTried && depth + 2 < kMostPieces &&
          breaks_again(*t, c, fault_file, 1, fault) && judged_at(o.mcus_decoded) &&
          !in_step_with_other(c, br, others_met)) {
        unjudged_links.push_back({0.0, c, i});
      }
      check.history.undo(mark);
    }
  }
  if (follow_links(stream, trail, piece_start, piece_stream_start, fault_file, depth, candidates,
                   links, saved)) {
    return true;
  }
  if (!stop) {
    for (const Link& w : weak) {
      const Break& br = candidates[w.br];
      const std::size_t mark = journal.size();
      const std::unique_ptr<Trial> t =
          resume(stream, trail, piece_start, piece_stream_start, br, w.c);
      if (t->outcome.verdict == Verdict::kComplete && finish_image(*t, br, w.c, saved, depth)) {
        return true;
      }
      check.history.undo(mark);
    }
  }
  if (!stop && follow_links(stream, trail, piece_start, piece_stream_start, fault_file, depth,
                            candidates, links_in_weak, saved)) {
    return true;
  }
  if (!stop && !unjudged_links.empty()) {
    const bool after_before = after_unjudged;
    after_unjudged = true;
    const bool found = follow_links(stream, trail, piece_start, piece_stream_start, fault_file,
                                    depth, candidates, unjudged_links, saved, false);
    after_unjudged = after_before;
    if (found) return true;
  }
  restore_history(saved);
  return false;
}

bool Search::follow_links(const DataStream& stream, const StateTrail& trail,
                          std::uint64_t piece_start, std::uint64_t piece_stream_start,
                          std::uint64_t fault_file, int depth, const std::vector<Break>& candidates,
                          std::vector<Link>& links, const std::vector<Change>& saved,
                          bool judged) {
  // Ties go to the nearer candidate, then the later break: the order, and
  // so the listing, is the same with every library.
  std::sort(links.begin(), links.end(), [](const Link& a, const Link& b) {
    return std::tie(a.score, a.c, a.br) < std::tie(b.score, b.c, b.br);
  });
  const auto other = std::find_if(links.begin(), links.end(),
                                  [&](const Link& l) { return l.c != links.front().c; });
  // Links the picture did not judge are never clear.
  const bool unclear = !judged || (other != links.end() &&
                                   other->score <= links.front().score * kClearLinkMargin);
  if (unclear && other - links.begin() >= static_cast<std::ptrdiff_t>(kMostLinksTried)) {
    std::rotate(links.begin() + kMostLinksTried - 1, other, other + 1);
  }
  if (links.size() > kMostLinksTried) links.resize(kMostLinksTried);
  const bool was_unsure = unsure_link;
  if (unclear && was_unsure) return false;
  unsure_link = was_unsure || unclear;
  // Where the picture cannot choose, each link gets the searches of later
  // header breaks that the first got: a bound spent by one must not make
  // another's chain fail, and the first look unique. (What a trial finds
  // of dead data holds for every trial of this scan.)
  const int header_searches_before = header_searches;
  const auto follow = [&](const Link& l) {
    if (unclear) header_searches = header_searches_before;
    return try_link(stream, trail, piece_start, piece_stream_start, fault_file, depth,
                    candidates[l.br], l.c, saved);
  };
  std::optional<std::size_t> found;
  std::size_t dead_before_found = 0;
  bool twice = false;
  for (std::size_t k = 0; k < links.size() && !stop && !twice; ++k) {
    if (found && links[k].c == links[*found].c) continue;  // the same piece, from another break
    const std::size_t mark = journal.size();
    const std::size_t dead_before = dead_ranges.size();
    if (!follow(links[k])) continue;
    // With one link, no other's trials have changed what is known.
    if (!unclear || links.size() == 1) {
      unsure_link = was_unsure;
      return true;
    }
    check.history.undo(mark);
    twice = found.has_value();
    found = k;
    dead_before_found = dead_before;
  }
  // The one found is followed again as it was first, so that it takes the
  // same way: the others' trials may have found more dead data since.
  if (found) dead_ranges.resize(dead_before_found);
  const bool kept = found && !twice && !stop && follow(links[*found]);
  unsure_link = was_unsure;
  return kept;
}

bool Search::try_link(const DataStream& stream, const StateTrail& trail, std::uint64_t piece_start,
                      std::uint64_t piece_stream_start, std::uint64_t fault_file, int depth,
                      const Break& br, std::uint64_t c, const std::vector<Change>& saved) {
  const std::size_t mark = journal.size();
  // The link's later pieces end in scans that read every block.
  replay_history(saved, br.state.mcus);
  const std::unique_ptr<Trial> t =
      resume(stream, trail, piece_start, piece_stream_start, br, c, true);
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

bool Search::finish_image(const Trial& t, const Break& br, std::uint64_t c,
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
  const bool whole = link || unjudged
                         ? walk_rest(t.joined, t.outcome.end_offset + t.outcome.bytes_after, depth,
                                     c, t.c_stream, !link)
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
}  // namespace check::recovery
