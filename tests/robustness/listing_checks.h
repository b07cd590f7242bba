// Checks shared by the robustness tests: the shape every listing must have,
// whatever the input did to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/scan.h"
#include "support/test_support.h"

namespace robust {

inline std::string closing_line(std::uint64_t size) {
  char line[128];
  std::snprintf(line, sizeof line, "------------%-34s Offset: %7llu\n", "End of File",
                static_cast<unsigned long long>(size));
  return line;
}

inline bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t take = end == std::string_view::npos ? text.size() : end + 1;
    lines.emplace_back(text.substr(0, take));
    text.remove_prefix(take);
  }
  return lines;
}

struct MarkerLine {
  unsigned code = 0;  // the low byte printed after "MarkerFF"
  std::uint64_t offset = 0;
  bool operator==(const MarkerLine&) const = default;
};

// The marker lines of a brief listing (full listings may quote file text
// that looks like one).
inline std::vector<MarkerLine> marker_lines(std::string_view listing) {
  std::vector<MarkerLine> found;
  for (const std::string& line : lines_of(listing)) {
    if (line.rfind("MarkerFF", 0) != 0) continue;
    MarkerLine m;
    m.code = static_cast<unsigned>(std::stoul(line.substr(8, 2), nullptr, 16));
    const std::size_t at = line.find(" Offset: ", 12);
    if (at == std::string::npos) throw std::runtime_error("marker line without offset: " + line);
    m.offset = std::stoull(line.substr(at + 9));
    found.push_back(m);
  }
  return found;
}

// Every complete scan: status 0, the closing line last and only once, and
// in a brief listing every marker line naming the two bytes at its offset.
inline void expect_complete_scan(const test::RunResult& r, const test::Bytes& file, bool brief) {
  EXPECT_EQ(r.status, 0);
  const std::string closing = closing_line(file.size());
  ASSERT_TRUE(ends_with(r.out, closing)) << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
  if (!brief) return;
  EXPECT_EQ(r.out.find("------------End of File"), r.out.size() - closing.size());
  for (const MarkerLine& m : marker_lines(r.out)) {
    ASSERT_LT(m.offset + 1, file.size());
    EXPECT_EQ(file[m.offset], 0xFF) << "at " << m.offset;
    EXPECT_EQ(file[m.offset + 1], m.code) << "at " << m.offset;
  }
}

// The scanner's bulk skips and read-ahead must not change a byte of the
// listing: the plain byte-by-byte scan of the same run prints the same.
inline void expect_plain_scan_agrees(const std::vector<std::string>& args, const test::RunResult& fast) {
  struct Plain {
    Plain() { scanner::set_fast_paths(false); }
    ~Plain() { scanner::set_fast_paths(true); }
    Plain(const Plain&) = delete;
    Plain& operator=(const Plain&) = delete;
  };
  const Plain plain;
  const test::RunResult slow = test::run_in_process(args);
  EXPECT_EQ(slow.status, fast.status);
  EXPECT_EQ(slow.out, fast.out);
}

// Extraction writes into the current directory; tests move there for the
// length of one run.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace robust
