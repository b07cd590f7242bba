#include "scanner/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <utility>

#include "platform/terminal.h"

namespace scanner {
namespace {

std::uint64_t steady_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

std::string human_bytes(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    return text;
  }
  // Up to PiB, so that a remainder times 100 stays within 64 bits.
  static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  std::size_t unit = 0;
  std::uint64_t divisor = 1024;
  while (unit + 1 < std::size(units) && bytes / divisor >= 1024) {
    divisor *= 1024;
    ++unit;
  }
  const auto whole = static_cast<unsigned long long>(bytes / divisor);
  const std::uint64_t rest = bytes % divisor;
  if (whole >= 100) {
    std::snprintf(text, sizeof text, "%llu %s", whole, units[unit]);
  } else if (whole >= 10) {
    std::snprintf(text, sizeof text, "%llu.%llu %s", whole,
                  static_cast<unsigned long long>(rest * 10 / divisor), units[unit]);
  } else {
    std::snprintf(text, sizeof text, "%llu.%02llu %s", whole,
                  static_cast<unsigned long long>(rest * 100 / divisor), units[unit]);
  }
  return text;
}

std::string progress_text(const ProgressFigures& f) {
  std::string text;
  if (f.total > 0) {
    const std::uint64_t percent = f.scanned >= f.total ? 100 : f.scanned * 100 / f.total;
    text = std::to_string(percent) + "%  " + human_bytes(f.scanned) + " of " +
           human_bytes(f.total);
  } else {
    text = human_bytes(f.scanned);
  }
  const std::uint64_t rate = f.elapsed_ms > 0 ? f.scanned * 1000 / f.elapsed_ms : 0;
  text += "  " + human_bytes(rate) + "/s  " + std::to_string(f.images) +
          (f.images == 1 ? " image found" : " images found");
  if (f.extracting) text += ", " + std::to_string(f.extracted) + " extracted";
  return text;
}

ProgressLine::ProgressLine(std::uint64_t total, bool extracting, int columns, Clock clock,
                           Writer writer)
    : columns_(columns > 0 ? static_cast<std::size_t>(columns) : 0),
      clock_(clock ? std::move(clock) : Clock(steady_ms)),
      writer_(writer ? std::move(writer) : Writer(platform::write_stderr)),
      start_ms_(clock_()),
      next_draw_ms_(start_ms_ + kFirstDrawMs) {
  figures_.total = total;
  figures_.extracting = extracting;
}

void ProgressLine::look(std::uint64_t scanned, std::uint64_t images, std::uint64_t extracted) {
  if (finished_) return;
  const std::uint64_t now = clock_();
  if (now < next_draw_ms_) return;
  next_draw_ms_ = now + kRedrawMs;
  figures_.scanned = scanned;
  figures_.images = images;
  figures_.extracted = extracted;
  figures_.elapsed_ms = now - start_ms_;
  std::string text = progress_text(figures_);
  // A line that wrapped could no longer be redrawn in place.
  if (columns_ > 0 && text.size() >= columns_) text.resize(columns_ - 1);
  std::string draw(1, '\r');
  draw += text;
  if (text.size() < drawn_width_) draw.append(drawn_width_ - text.size(), ' ');
  drawn_width_ = std::max(drawn_width_, text.size());
  writer_(draw);
}

void ProgressLine::finish() {
  if (finished_) return;
  finished_ = true;
  if (drawn_width_ == 0) return;
  // Built by appending: g++ 12 misreads the concatenation of a literal
  // with a string as an overlapping copy.
  std::string erase(drawn_width_ + 2, ' ');
  erase.front() = '\r';
  erase.back() = '\r';
  writer_(erase);
}

}  // namespace scanner
