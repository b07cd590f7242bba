// A frame's geometry as the scan check needs it (T.81 A.2), and which
// coefficients of each block are already non-zero, as refinement scans need
// it (G.1.2.3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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
  // Blocks of component c in a scan of that component alone (A.2.2).
  std::uint64_t blocks_x(std::size_t c) const;
  std::uint64_t blocks_y(std::size_t c) const;
  // Bytes a coefficient history for every block would take (8 a block).
  std::uint64_t history_bytes() const;
};

// One 64-bit mask a block, bit k for zigzag index k. Rows of blocks are made
// when a scan first writes a non-zero coefficient into them; a row never
// made reads as all zeros. Memory follows the data decoded, not the
// header's claim.
class CoefficientHistory {
 public:
  // One block's mask before a write, so that a trial decode can be undone.
  struct Change {
    std::uint64_t* slot;
    std::uint64_t old;
    std::uint64_t value;  // written over `old`
    std::uint64_t mcu;    // the scan's MCU that wrote it
  };
  // While set, every write is noted there.
  void set_journal(std::vector<Change>* journal) { journal_ = journal; }
  std::vector<Change>* journal() const { return journal_; }
  // Undoes the noted writes from `from_size` on, last first.
  void undo(std::size_t from_size);

  void reset(const FrameGeometry& frame);
  // The row, made on demand.
  std::uint64_t* row(std::size_t component, std::uint64_t by);
  // The row, or null where none was made.
  std::uint64_t* row_if_made(std::size_t component, std::uint64_t by) const;
  std::uint64_t rows_made() const;
  // Whether it was reset for a frame of this many components and widths.
  bool fits(const FrameGeometry& frame) const;

 private:
  struct Plane {
    std::uint64_t width = 0;
    std::vector<std::unique_ptr<std::uint64_t[]>> rows;
  };
  std::vector<Plane> planes_;
  std::vector<Change>* journal_ = nullptr;
};

}  // namespace check
