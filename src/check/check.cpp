// The scan check follows the listing's markers but reads each header it
// needs again from the file: the decoders print what a header says, while
// the check must take it as libjpeg would (a table libjpeg refuses counts
// as undefined, a bad header stops the scan), and keeps its own record of
// the image's tables and frame for the decoder.
#include "check/check.h"

#include <algorithm>
#include <string>

#include "check/coefficient_bits.h"
#include "check/fragments.h"
#include "check/headers.h"
#include "core/json.h"
#include "platform/interrupt.h"
#include "platform/out.h"

namespace check {
namespace {

// The check of a scan under -f: its decode keeps what a search for the
// rest of a broken image needs, and a broken scan is followed by the
// search, within the scan's data first, then from the end of the last scan
// that ended whole.
void check_scan_for_fragments(ImageCheck& check, core::HandlerContext& ctx, const ScanSetup& setup,
                              ScanRecord record) {
  // A cluster that starts a new image inside this one's headers: the
  // image broke there, before this scan.
  const std::uint64_t cluster = std::max<std::uint64_t>(ctx.run.start_alignment, 512);
  // Only between scans: before the first, a thumbnail inside an APPn
  // segment may start on a boundary.
  const std::uint64_t headers_from = check.last_scan_end != 0 ? check.last_scan_end : setup.data_offset;
  for (std::uint64_t b = (headers_from + cluster - 1) / cluster * cluster; b < setup.data_offset;
       b += cluster) {
    std::uint8_t two[2] = {0, 0};
    const platform::ReadResult r = ctx.input.read_at(b, two);
    if (r.count < 2 || two[0] != 0xFF || two[1] != 0xD8 || damaged_before(check, false)) continue;
    record.kind = ScanRecord::Kind::kBadScan;
    check.scans.push_back(record);
    if (check.tables_at_scan_end) {
      recover_between_scans(check, ctx, *check.tables_at_scan_end, check.last_scan_end, b);
    } else {
      check.fragments.broke = true;
      check.fragments.break_at = b;
      check.fragments.pieces.push_back({ctx.image.soi_offset, b - ctx.image.soi_offset});
      ctx.run.break_at = b;
    }
    return;
  }
  // Most scans are whole: decoded as -c decodes them, keeping no states.
  // One that breaks is decoded again up to its fault, keeping them.
  const StateTrail trail;
  std::vector<CoefficientHistory::Change> journal;
  check.history.set_journal(&journal);
  const DataStream stream(ctx.input, setup.data_offset);
  record.outcome = decode_scan(stream, setup, check.history, scan_start(setup), nullptr);
  if (record.outcome.verdict == Verdict::kInterrupted) {
    check.history.set_journal(nullptr);
    record.kind = ScanRecord::Kind::kInterrupted;
    check.scans.push_back(record);
    return;
  }
  const std::size_t at = check.scans.size();
  check.scans.push_back(record);
  recover_broken_scan(check, ctx, setup, check.scans[at], trail, journal);
  if (!check.fragments.broke) {
    check.history.set_journal(nullptr);
    check.last_scan_end = record.outcome.end_offset;
    if (!check.tables_at_scan_end) check.tables_at_scan_end = std::make_unique<ImageCheck>();
    copy_tables(check, *check.tables_at_scan_end);
    return;
  }
  if (!check.fragments.reassembled && check.tables_at_scan_end) {
    // Perhaps the break lay before this scan's data: from the last whole
    // scan's end on, with the history as it stood there.
    const FragmentPlan in_scan = check.fragments;
    const std::uint64_t in_scan_break = ctx.run.break_at;
    const ScanRecord broken = check.scans[at];
    check.history.undo(0);
    check.fragments = FragmentPlan{};
    ctx.run.break_at = core::RunState::kNoBreak;
    const std::uint64_t fault = broken.outcome.verdict == Verdict::kComplete
                                    ? broken.outcome.end_offset
                                    : broken.outcome.fault_offset;
    recover_between_scans(check, ctx, *check.tables_at_scan_end, check.last_scan_end, fault);
    if (!check.fragments.reassembled) {
      check.fragments = in_scan;
      ctx.run.break_at = in_scan_break;
      if (check.scans.size() == at) check.scans.push_back(broken);
    }
  }
  check.history.set_journal(nullptr);
  if (platform::interrupt_signal() != 0) check.scans[std::min(at, check.scans.size() - 1)].kind = ScanRecord::Kind::kInterrupted;
}

void check_scan(ImageCheck& check, core::HandlerContext& ctx) {
  ScanRecord record;
  record.offset = ctx.state.marker_offset;
  if (!check.has_frame) {
    record.kind = ScanRecord::Kind::kNoFrame;
  } else if (check.not_checked != nullptr) {
    record.kind = ScanRecord::Kind::kNotChecked;
    record.not_checked = check.not_checked;
  } else if (check.frame_fault) {
    record.kind = ScanRecord::Kind::kBadFrame;
  } else if (check.frame.height == 0) {
    record.kind = ScanRecord::Kind::kNotChecked;
    record.not_checked = "not checked: height set by DNL";
  } else if (check.frame.progressive && check.frame.history_bytes() > kHistoryLimit) {
    record.kind = ScanRecord::Kind::kNotChecked;
    record.not_checked = "not checked: frame too large";
  } else {
    ScanSetup setup;
    setup.frame = &check.frame;
    setup.restart_interval = check.restart_interval;
    setup.data_offset = ctx.state.marker_offset + 2 + ctx.state.segment_length;
    if (!read_scan_header(check, ctx, setup)) {
      record.kind = ScanRecord::Kind::kBadScan;
      if (ctx.options.fragments && check.tables_at_scan_end) {
        check.scans.push_back(record);
        // A header between two scans at fault: the image may have broken
        // after the last scan that ended whole.
        recover_between_scans(check, ctx, *check.tables_at_scan_end, check.last_scan_end,
                              setup.data_offset);
        return;
      }
    } else {
      for (const ScanComponent& sc : setup.components) {
        check.coded[sc.frame_index] |= !check.frame.progressive ? kAllCoefficients
                                       : setup.ah == 0 ? coefficient_range(setup.ss, setup.se)
                                                       : 0;
      }
      if (!ctx.options.fragments) {
        record.outcome = check_entropy_data(ctx.input, setup, check.history);
      } else {
        check_scan_for_fragments(check, ctx, setup, record);
        return;
      }
      if (record.outcome.verdict == Verdict::kInterrupted) record.kind = ScanRecord::Kind::kInterrupted;
    }
  }
  check.scans.push_back(record);
}

// The first fault of the image, if any.
bool first_fault(const ImageCheck& check, std::uint64_t& offset) {
  for (const ScanRecord& scan : check.scans) {
    switch (scan.kind) {
      case ScanRecord::Kind::kNoFrame:
      case ScanRecord::Kind::kBadFrame:
      case ScanRecord::Kind::kBadScan:
        offset = scan.offset;
        return true;
      case ScanRecord::Kind::kDecoded:
        if (scan.outcome.verdict != Verdict::kComplete) {
          offset = scan.outcome.fault_offset;
          return true;
        }
        break;
      case ScanRecord::Kind::kNotChecked:
      case ScanRecord::Kind::kInterrupted:
        break;
    }
  }
  return false;
}

void print_scan_line(int number, const ScanRecord& scan) {
  using platform::emit;
  const auto offset = static_cast<unsigned long long>(scan.offset);
  switch (scan.kind) {
    case ScanRecord::Kind::kNoFrame:
      emit("Scan %d  Offset: %7llu  %s\n", number, offset, "no frame header");
      return;
    case ScanRecord::Kind::kBadFrame:
      emit("Scan %d  Offset: %7llu  %s\n", number, offset, "bad frame header");
      return;
    case ScanRecord::Kind::kBadScan:
      emit("Scan %d  Offset: %7llu  %s\n", number, offset, "bad scan header");
      return;
    case ScanRecord::Kind::kNotChecked:
      emit("Scan %d  Offset: %7llu  %s\n", number, offset, scan.not_checked);
      return;
    case ScanRecord::Kind::kInterrupted:
      return;
    case ScanRecord::Kind::kDecoded:
      break;
  }
  const ScanOutcome& o = scan.outcome;
  emit("Scan %d  Offset: %7llu  MCUs: %7llu of %7llu - ", number, offset,
       static_cast<unsigned long long>(o.mcus_decoded),
       static_cast<unsigned long long>(o.mcus_total));
  const auto at = static_cast<unsigned long long>(o.fault_offset);
  switch (o.verdict) {
    case Verdict::kComplete:
      if (o.bytes_after == 0) {
        emit("complete\n");
      } else {
        emit("complete, %llu bytes after the last MCU\n",
             static_cast<unsigned long long>(o.bytes_after));
      }
      return;
    case Verdict::kBadCode: emit("bad code at Offset: %llu\n", at); return;
    case Verdict::kEndsEarly: emit("ends early at Offset: %llu\n", at); return;
    case Verdict::kRestartMissing: emit("restart marker missing at Offset: %llu\n", at); return;
    case Verdict::kInterrupted: case Verdict::kPaused: return;
  }
}

}  // namespace

void note_marker(ImageCheck& check, core::HandlerContext& ctx) {
  const std::uint16_t code = ctx.state.marker_code;
  if (code == 0xFFD8) {
    check = ImageCheck{};
  } else if (check.fragments.broke) {
    // The rest of a broken image is not its own: the walk ends it at the break.
    return;
  } else if (ctx.options.fragments && ctx.state.segment_length >= 2 && code != 0xFFDA &&
             !ctx.state.in_entropy_data && recover_in_headers(check, ctx)) {
    // The segment ran into other data: what it says is not the image's.
    return;
  } else if (is_frame_marker(code)) {
    note_frame(check, code, ctx);
  } else if (code == 0xFFC4) {
    note_tables(check, ctx);
  } else if (code == 0xFFDD) {
    check.restart_interval = ctx.seg_u16(4);
  } else if (code == 0xFFDA) {
    check_scan(check, ctx);
  } else if (code == 0xFFD9 && ctx.options.fragments) {
    // Its data are no other image's.
    const std::uint64_t soi = ctx.image.soi_offset;
    ctx.run.whole_images.push_back({soi, ctx.state.marker_offset + 2});
    // Pieces of files lie on the clusters the files start on: the largest
    // of 512 to 4096 bytes that nine in ten images taken whole start on
    // (an image embedded in another file may start anywhere).
    core::RunState& run = ctx.run;
    ++run.whole_count;
    for (std::size_t k = 0; k < run.starts_on.size(); ++k) {
      if (soi % (std::uint64_t{512} << k) == 0) ++run.starts_on[k];
    }
    run.start_alignment = 512;
    for (std::size_t k = run.starts_on.size(); k-- > 0;) {
      if (10 * run.starts_on[k] >= 9 * run.whole_count) {
        run.start_alignment = std::uint64_t{512} << k;
        break;
      }
    }
  }
}

namespace {

// The image's verdict, from its scans.
struct ImageVerdict {
  enum class Kind { kNoScan, kDamaged, kNotChecked, kNoEnd, kNeverCoded, kComplete, kInterrupted };
  Kind kind = Kind::kComplete;
  std::uint64_t fault = 0;  // kDamaged: the first fault's offset
  int component = 0;        // kNeverCoded: its identifier
  bool broken() const { return kind == Kind::kDamaged || kind == Kind::kNoEnd || kind == Kind::kNeverCoded; }
};

ImageVerdict image_verdict(const ImageCheck& check, bool closed) {
  ImageVerdict v;
  if (std::any_of(check.scans.begin(), check.scans.end(), [](const ScanRecord& s) {
        return s.kind == ScanRecord::Kind::kInterrupted;
      })) {
    // A scan not decoded to its end has no verdict, nor has its image.
    v.kind = ImageVerdict::Kind::kInterrupted;
  } else if (check.scans.empty()) {
    v.kind = ImageVerdict::Kind::kNoScan;
  } else if (first_fault(check, v.fault)) {
    v.kind = ImageVerdict::Kind::kDamaged;
  } else if (std::any_of(check.scans.begin(), check.scans.end(), [](const ScanRecord& s) {
               return s.kind == ScanRecord::Kind::kNotChecked;
             })) {
    v.kind = ImageVerdict::Kind::kNotChecked;
  } else if (!closed) {
    v.kind = ImageVerdict::Kind::kNoEnd;
  } else {
    const auto missing = std::find_if(check.coded.begin(), check.coded.end(),
                                      [](std::uint64_t c) { return c != kAllCoefficients; });
    if (missing != check.coded.end()) {
      const auto index = static_cast<std::size_t>(missing - check.coded.begin());
      v.kind = ImageVerdict::Kind::kNeverCoded;
      v.component = static_cast<int>(check.frame.components[index].id);
    }
  }
  return v;
}

// The scan line's verdict words, without an offset.
const char* scan_verdict_words(const ScanRecord& scan) {
  switch (scan.kind) {
    case ScanRecord::Kind::kNoFrame: return "no frame header";
    case ScanRecord::Kind::kBadFrame: return "bad frame header";
    case ScanRecord::Kind::kBadScan: return "bad scan header";
    case ScanRecord::Kind::kNotChecked: return scan.not_checked;
    case ScanRecord::Kind::kInterrupted: return "";
    case ScanRecord::Kind::kDecoded: break;
  }
  switch (scan.outcome.verdict) {
    case Verdict::kComplete: return "complete";
    case Verdict::kBadCode: return "bad code";
    case Verdict::kEndsEarly: return "ends early";
    case Verdict::kRestartMissing: return "restart marker missing";
    case Verdict::kInterrupted: case Verdict::kPaused: return "";
  }
  return "";
}

void record_check_block(const ImageCheck& check, const ImageVerdict& verdict,
                        long long image_number) {
  core::JsonRecord r("check");
  r.signed_number("image", image_number).begin_array("scans");
  for (const ScanRecord& scan : check.scans) {
    const bool decoded = scan.kind == ScanRecord::Kind::kDecoded;
    const ScanOutcome& o = scan.outcome;
    r.begin_object()
        .number("offset", scan.offset)
        .number_or_null("mcus", decoded, o.mcus_decoded)
        .number_or_null("total", decoded, o.mcus_total)
        .string("verdict", scan_verdict_words(scan))
        .number_or_null("fault_offset", decoded && o.verdict != Verdict::kComplete, o.fault_offset)
        .number("bytes_after", decoded && o.verdict == Verdict::kComplete ? o.bytes_after : 0)
        .end_object();
  }
  r.end_array();
  using Kind = ImageVerdict::Kind;
  const char* words = "complete";
  switch (verdict.kind) {
    case Kind::kNoScan: words = "no scan"; break;
    case Kind::kDamaged: words = "damaged"; break;
    case Kind::kNotChecked: words = "not checked"; break;
    case Kind::kNoEnd: case Kind::kNeverCoded: words = "incomplete"; break;
    case Kind::kComplete: case Kind::kInterrupted: break;
  }
  r.string("verdict", words).number_or_null("fault_offset", verdict.kind == Kind::kDamaged,
                                            verdict.fault);
  if (verdict.kind == Kind::kNoEnd) {
    r.string("reason", "no end of image");
  } else if (verdict.kind == Kind::kNeverCoded) {
    r.string("reason", "coefficients of component " + std::to_string(verdict.component) +
                           " never coded");
  } else {
    r.null("reason");
  }
  r.emit();
}

}  // namespace

bool failed_check(const ImageCheck& check, bool closed) {
  const ImageVerdict v = image_verdict(check, closed);
  return v.broken() || v.kind == ImageVerdict::Kind::kNoScan;
}

void print_check_block(const ImageCheck& check, core::HandlerContext& ctx, long long image_number,
                       bool closed) {
  using platform::emit;
  const ImageVerdict verdict = image_verdict(check, closed);
  if (verdict.broken()) ctx.run.image_damaged = true;
  // -f checks every scan but shows the block only with -c.
  if (!ctx.options.check) return;
  if (platform::json_listing()) {
    // An interrupted check has no verdict to give.
    if (verdict.kind != ImageVerdict::Kind::kInterrupted) record_check_block(check, verdict, image_number);
    return;
  }
  emit("  ******* IMAGE %lld SCAN CHECK *******\n", image_number);
  int number = 0;
  for (const ScanRecord& scan : check.scans) print_scan_line(++number, scan);

  using Kind = ImageVerdict::Kind;
  switch (verdict.kind) {
    case Kind::kNoScan: emit("Image %lld - no scan\n", image_number); break;
    case Kind::kDamaged:
      emit("Image %lld - damaged, first fault at Offset: %llu\n", image_number,
           static_cast<unsigned long long>(verdict.fault));
      break;
    case Kind::kNotChecked: emit("Image %lld - not checked\n", image_number); break;
    case Kind::kNoEnd: emit("Image %lld - incomplete, no end of image\n", image_number); break;
    case Kind::kNeverCoded:
      emit("Image %lld - incomplete, coefficients of component %d never coded\n", image_number,
           verdict.component);
      break;
    case Kind::kComplete: emit("Image %lld - complete\n", image_number); break;
    case Kind::kInterrupted: break;
  }
  if (!ctx.options.brief) emit("\n");
}

}  // namespace check
