/*
 * Supplies the tests with JPEG fixtures, finds the tables inside them and cuts the summary text
 * out of a listing. The table walk reads the bytes directly and so gives offsets and contents to
 * compare with what a listing reports. The segment builders go the other way, packing table values
 * into bytes through segment(). Two guards put back process-wide state, the working directory and
 * the fault hooks, when they go out of scope.
 */
#include "support/summary_fixtures.h"


#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "platform/file.h"

namespace test {

Bytes summary_fixture(const std::string& name) {
  Bytes bytes = read_file(source_path("tests/fixtures/summary/" + name));
  if (bytes.empty()) throw std::runtime_error("missing fixture " + name);
  return bytes;
}

namespace {

std::vector<TableInFile> tables_of(const Bytes& jpeg, std::uint8_t wanted_code) {
  std::vector<TableInFile> tables;
  std::size_t p = 2;  // past SOI
  while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF && jpeg[p + 1] != 0xDA) {
    const std::size_t length = static_cast<std::size_t>(jpeg[p + 2] << 8 | jpeg[p + 3]);
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 ends
    // at 2 + 2 + 16 = 20.
    const std::size_t end = p + 2 + length;
    if (jpeg[p + 1] == wanted_code) {
      std::size_t t = p + 4;
      // One segment may hold several tables back to back, each an id byte and a body. A DQT body
      // is 64 bytes, or 128 when the high half of the id is not 0. A DHT body is 16 counts plus as
      // many values as they add up to, so counts totalling 12 make 28 bytes.
      while (t < end) {
        std::size_t body = 0;
        if (wanted_code == 0xDB) {
          body = (jpeg[t] >> 4) == 0 ? 64 : 128;
        } else {
          body = 16;
          for (std::size_t i = 1; i <= 16; ++i) body += jpeg[t + i];
        }
        tables.push_back({t, jpeg[t],
                          Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(t + 1),
                                jpeg.begin() + static_cast<std::ptrdiff_t>(t + 1 + body))});
        t += 1 + body;
      }
    }
    p = end;
  }
  return tables;
}

}  // namespace

std::vector<TableInFile> dqt_tables_of(const Bytes& jpeg) { return tables_of(jpeg, 0xDB); }
std::vector<TableInFile> dht_tables_of(const Bytes& jpeg) { return tables_of(jpeg, 0xC4); }

std::string summary_of(const std::string& listing, int image) {
  const std::string heading = "  ******* IMAGE " + std::to_string(image) + " TABLES SUMMARY *******\n";
  const std::size_t start = listing.find(heading);
  if (start == std::string::npos) return "<missing>";
  const std::size_t from = start + heading.size();
  // The search starts on the heading's own newline, so a summary with no lines is found as empty.
  // Otherwise the result keeps the newline of its last line.
  const std::size_t blank = listing.find("\n\n", from - 1);
  if (blank == std::string::npos) return listing.substr(from);
  return listing.substr(from, blank + 1 - from);
}

Bytes dqt_segment(std::uint8_t pq_tq, const std::vector<std::uint16_t>& zigzag_values) {
  Bytes payload = {pq_tq};
  // The high half of pq_tq selects the width: with 0x10 the value 0x0102 is written as 01 02, with
  // 0x00 only as 02.
  const bool wide = (pq_tq >> 4) != 0;
  for (std::uint16_t v : zigzag_values) {
    if (wide) payload.push_back(static_cast<std::uint8_t>(v >> 8));
    payload.push_back(static_cast<std::uint8_t>(v & 0xFF));
  }
  return segment(0xDB, payload);
}

Bytes dht_segment(std::uint8_t tc_th, const Bytes& table) {
  // Every byte starts as tc_th, and the copy then overwrites all but the first.
  Bytes payload(1 + table.size(), tc_th);
  std::copy(table.begin(), table.end(), payload.begin() + 1);
  return segment(0xC4, payload);
}

Bytes sos_segment(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& components) {
  Bytes payload = {static_cast<std::uint8_t>(components.size())};
  for (const auto& [cs, td_ta] : components) {
    payload.push_back(cs);
    payload.push_back(td_ta);
  }
  for (int b : {0, 63, 0}) payload.push_back(static_cast<std::uint8_t>(b));
  return segment(0xDA, payload);
}

Bytes tiny_image(std::size_t size, unsigned seed) {
  if (size < 8) throw std::invalid_argument("an image needs 8 bytes");
  Bytes text;
  // The 8 bytes left out are SOI (2), the comment's marker and length (4) and EOI (2). Size 10
  // gives two letters, size 8 an empty comment.
  for (std::size_t i = 0; i + 8 < size; ++i)
    text.push_back(static_cast<std::uint8_t>('a' + (i + seed) % 26));
  return concat({soi(), segment(0xFE, text), eoi()});
}

std::vector<std::string> files_in(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so sorting is what makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

WorkingDirectory::WorkingDirectory(const std::string& path)
    : previous_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(path);
}

WorkingDirectory::~WorkingDirectory() {
  // The error code form is used because an exception must not leave a destructor.
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

FaultHooksReset::~FaultHooksReset() { platform::fault_hooks() = platform::FaultHooks{}; }

}  // namespace test
