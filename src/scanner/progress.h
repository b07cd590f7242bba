// The progress line that a long scan draws on standard error when the
// listing goes to a file or a pipe: redrawn in place, erased at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace scanner {

struct ProgressFigures {
  std::uint64_t scanned = 0;     // bytes of the input behind the cursor
  std::uint64_t total = 0;       // the input's size; 0 when not known
  std::uint64_t elapsed_ms = 0;  // since the scan began
  std::uint64_t images = 0;      // images begun
  std::uint64_t extracted = 0;   // images written whole
  bool extracting = false;       // -e was given
};

// "1023 B", "1.00 KiB", "12.3 MiB", "512 GiB": three digits or more,
// never rounded up.
std::string human_bytes(std::uint64_t bytes);

// The line's text, without any cursor movement.
std::string progress_text(const ProgressFigures& figures);

class ProgressLine {
 public:
  using Clock = std::function<std::uint64_t()>;            // milliseconds, monotonic
  using Writer = std::function<void(std::string_view)>;  // to the terminal

  static constexpr std::uint64_t kFirstDrawMs = 1000;
  static constexpr std::uint64_t kRedrawMs = 250;
  static constexpr unsigned kRefillsPerLook = 16;

  // `columns`: the terminal's width, 0 when unknown.
  ProgressLine(std::uint64_t total, bool extracting, int columns, Clock clock = {},
               Writer writer = {});
  ~ProgressLine() { finish(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Called by the scan at every refill. The clock is read at every
  // kRefillsPerLook-th call only, so a scan pays next to nothing for it.
  void at_refill(std::uint64_t scanned, std::uint64_t images, std::uint64_t extracted) {
    if (++refills_ % kRefillsPerLook == 0) look(scanned, images, extracted);
  }

  // Erases the line, if one was drawn, and draws no more.
  void finish();

 private:
  void look(std::uint64_t scanned, std::uint64_t images, std::uint64_t extracted);

  ProgressFigures figures_;
  std::size_t columns_;
  Clock clock_;
  Writer writer_;
  std::uint64_t start_ms_;
  std::uint64_t next_draw_ms_;
  std::size_t drawn_width_ = 0;  // of the widest line on the terminal
  unsigned refills_ = 0;
  bool finished_ = false;
};

}  // namespace scanner
