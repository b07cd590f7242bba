// The MCU loop every scan kind runs through, its restart intervals, and
// how a fault is placed in the file.
#include "check/scan_decoder.h"

#include "check/decoder.h"

namespace check {

namespace {
bool fast_paths_enabled = true;
}  // namespace

void set_fast_paths(bool enabled) { fast_paths_enabled = enabled; }
bool fast_paths() { return fast_paths_enabled; }

std::uint64_t scan_mcu_total(const ScanSetup& setup) {
  const FrameGeometry& f = *setup.frame;
  if (setup.components.size() == 1) {
    const std::size_t c = setup.components[0].frame_index;
    return f.blocks_x(c) * f.blocks_y(c);
  }
  return f.mcus_x() * f.mcus_y();
}

ScanOutcome decode_scan(const DataStream& stream, const ScanSetup& setup,
                        CoefficientHistory& history, const DecoderState& start,
                        StateObserver* observer) {
  Decoder decoder(stream, setup, history, start, observer);
  return decoder.run();
}

Decoder::Decoder(const DataStream& stream, const ScanSetup& setup, CoefficientHistory& history,
                 const DecoderState& start, StateObserver* observer)
    : stream_(stream),
      setup_(setup),
      history_(history),
      start_(start),
      observer_(observer),
      src_(stream, start.byte),
      bits_(src_),
      interval_start_(start.byte),
      fast_(fast_paths_enabled),
      eob_run_(start.eob_run),
      restart_count_(start.restarts),
      track_dc_(observer != nullptr && tracks_dc(setup)),
      track_activity_(observer != nullptr && tracks_activity(setup)),
      pred_(start.predictors),
      last_value_(start.last_value) {
  const int precision = setup.frame->precision;
  dc_limit_ = precision == 12 ? 15 : 11;
  ac_limit_ = precision == 12 ? 14 : 10;
  outcome_.mcus_total = scan_mcu_total(setup);
  outcome_.mcus_decoded = start.mcus;
  if (start.bit != 0) {
    bits_.fill();
    bits_.skip(start.bit);
  }
}

ScanOutcome Decoder::run() {
  if (!setup_.frame->progressive) {
    run_sequential();
  } else {
    run_progressive();
  }
  if (src_.interrupted()) outcome_.verdict = Verdict::kInterrupted;
  return outcome_;
}

int Decoder::plain_code(const HuffmanTable& table, int& value) {
  if (bits_.nbits < 32) bits_.fill();
  return decode_code_plain(table, bits_.peek(16), value);
}

std::vector<Decoder::BlockTables> Decoder::mcu_blocks(bool fused, bool multi) const {
  std::vector<BlockTables> blocks;
  const bool interleaved = setup_.components.size() > 1;
  int slot = 0;
  for (const ScanComponent& sc : setup_.components) {
    const FrameComponent& fc = setup_.frame->components[sc.frame_index];
    const int count = interleaved ? fc.h * fc.v : 1;
    BlockTables tables{sc.dc, sc.ac, &pass_fused(), &pass_fused(), &pass_multi(), slot++};
    if (fused && sc.dc != nullptr) tables.dc_fused = &sc.dc_lookups->fused(*sc.dc, false, dc_limit_);
    if (fused && sc.ac != nullptr) tables.ac_fused = &sc.ac_lookups->fused(*sc.ac, true, ac_limit_);
    if (multi && sc.ac != nullptr) tables.ac_multi = &sc.ac_lookups->multi(*sc.ac, ac_limit_);
    for (int b = 0; b < count; ++b) blocks.push_back(tables);
  }
  return blocks;
}

bool Decoder::restart() {
  bits_.skip(bits_.nbits % 8);
  if (bits_.nbits == 0 && !bits_.ended) bits_.fill();
  if (bits_.real_bits_left() >= 8) {
    outcome_.verdict = Verdict::kRestartMissing;
    outcome_.fault_offset = data_byte_offset(bits_.consumed() / 8);
    return false;
  }
  const std::uint8_t code = bits_.end_code;
  if (code >= 0xD0 && code <= 0xD7) {
    if (code != 0xD0 + restart_count_ % 8) {
      outcome_.verdict = Verdict::kRestartMissing;
      outcome_.fault_offset = bits_.end_offset;
      return false;
    }
    ++restart_count_;
    interval_start_ = bits_.end_offset + 2;
    bits_.restart();
    eob_run_ = 0;  // G.1.2.2: a run never crosses a restart
    pred_.fill(0);  // F.2.1.3.1
    return true;
  }
  ends_early();
  return false;
}

void Decoder::finish() {
  outcome_.verdict = Verdict::kComplete;
  const std::uint64_t next = data_byte_offset((bits_.consumed() + 7) / 8);
  outcome_.bytes_after = count_trailing_bytes(stream_, next, setup_.count_after_up_to);
  outcome_.end_offset = next;
}

DecoderState Decoder::state_at(std::uint64_t m) {
  DecoderState state;
  state.mcus = m;
  state.eob_run = eob_run_;
  state.restarts = restart_count_;
  state.predictors = pred_;
  state.last_value = last_value_;
  const std::uint64_t consumed = bits_.consumed();
  state.byte = data_byte_offset(consumed / 8);
  state.bit = static_cast<int>(consumed % 8);
  return state;
}

std::uint64_t Decoder::data_byte_offset(std::uint64_t index) {
  const std::uint64_t real_loaded = (bits_.ended ? bits_.real_end : bits_.loaded) / 8;
  std::uint64_t offset = 0;
  if (index <= real_loaded && src_.offset_back(real_loaded - index, offset)) return offset;
  return walk_to_data_byte(stream_, interval_start_, index);
}

bool Decoder::bad_code(std::uint64_t start, int needed) {
  if (start + static_cast<std::uint64_t>(needed) > bits_.real_end) return ends_early();
  outcome_.verdict = Verdict::kBadCode;
  outcome_.fault_offset = data_byte_offset(start / 8);
  return false;
}

bool Decoder::bad_code_at(Bits& r, int needed) {
  store(r);
  return bad_code(bits_.consumed(), needed);
}

bool Decoder::ends_early() {
  outcome_.verdict = Verdict::kEndsEarly;
  outcome_.fault_offset = bits_.end_offset;
  return false;
}

}  // namespace check
