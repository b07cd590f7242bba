// Huffman-level decoding of one scan's entropy-coded data: how many MCUs
// it holds whole, and where it stops making sense.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "check/huffman.h"
#include "platform/file.h"

namespace check {

struct FrameComponent {
  std::uint8_t id = 0;
  int h = 1;  // sampling factors
  int v = 1;
};

struct FrameGeometry {
  int precision = 8;
  std::uint32_t width = 0;   // X
  std::uint32_t height = 0;  // Y
  bool progressive = false;
  std::vector<FrameComponent> components;

  int h_max() const;
  int v_max() const;
  std::uint64_t mcus_x() const;  // of an interleaved scan
  std::uint64_t mcus_y() const;
  // Blocks of component c in a scan of that component alone.
  std::uint64_t blocks_x(std::size_t c) const;
  std::uint64_t blocks_y(std::size_t c) const;
  // Bytes a coefficient history for every block would take (8 a block).
  std::uint64_t history_bytes() const;
};

// Which coefficients of each block are already non-zero, as refinement
// scans need it. Rows of blocks are allocated when a scan first reaches
// them, so memory follows the data decoded, not the header's claim.
class CoefficientHistory {
 public:
  void reset(const FrameGeometry& frame);
  std::uint64_t& block(std::size_t component, std::uint64_t bx, std::uint64_t by);

 private:
  struct Plane {
    std::uint64_t width = 0;
    std::vector<std::unique_ptr<std::uint64_t[]>> rows;
  };
  std::vector<Plane> planes_;
};

struct ScanComponent {
  std::size_t frame_index = 0;
  const HuffmanTable* dc = nullptr;  // null where the scan needs none
  const HuffmanTable* ac = nullptr;
};

struct ScanSetup {
  const FrameGeometry* frame = nullptr;
  std::vector<ScanComponent> components;
  int ss = 0, se = 63, ah = 0, al = 0;  // progressive only
  std::uint32_t restart_interval = 0;
  std::uint64_t data_offset = 0;  // first byte after the scan header
};

enum class Verdict { kComplete, kBadCode, kEndsEarly, kRestartMissing };

struct ScanOutcome {
  Verdict verdict = Verdict::kComplete;
  std::uint64_t mcus_decoded = 0;
  std::uint64_t mcus_total = 0;
  std::uint64_t fault_offset = 0;  // for a fault
  std::uint64_t bytes_after = 0;   // for a complete scan
};

std::uint64_t scan_mcu_total(const ScanSetup& setup);

// Decodes the scan's data from the file; `history` must have been reset
// for the frame.
ScanOutcome check_entropy_data(platform::File& input, const ScanSetup& setup,
                               CoefficientHistory& history);

}  // namespace check
