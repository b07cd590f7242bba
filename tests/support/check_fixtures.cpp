/*
 * Builds JPEG segments and entropy-coded bits by hand, and pairs the check lines of a real listing
 * with text built to match them. A FlatTable serves both sides of a scan: dht() declares its codes
 * and BitWriter::code() writes them, so both need the same table. Bits stay raw in the writer
 * until bytes() pads and stuffs them. run_check() runs a finished file through the program and
 * filters the listing with check_lines(), while scan_line(), mcus() and block() build the text to
 * expect.
 */
#include "support/check_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace checkfix {

Bytes FlatTable::dht_body() const {
  Bytes body = {class_id};
  for (int length = 1; length <= 16; ++length) {
    // Only the count for length 5 is set, so canonical code assignment gives symbol i the code i.
    // Three symbols give the counts 0 0 0 0 3 followed by eleven zeros.
    body.push_back(length == 5 ? static_cast<std::uint8_t>(symbols.size()) : 0);
  }
  body.insert(body.end(), symbols.begin(), symbols.end());
  return body;
}

FlatTable flat_table(std::uint8_t class_id, std::vector<std::uint8_t> symbols) {
  // Five bits make 32 codes; 31 symbols take 0 to 30 and leave 11111 unused.
  if (symbols.size() > 31) std::abort();  // the all-ones code stays free
  return FlatTable{class_id, std::move(symbols)};
}

Bytes dht(const std::vector<FlatTable>& tables) {
  Bytes payload;
  for (const FlatTable& t : tables) {
    const Bytes body = t.dht_body();
    payload.insert(payload.end(), body.begin(), body.end());
  }
  return test::segment(0xC4, payload);
}

void BitWriter::put(std::uint32_t bits, int count) {
  // Highest bit first: put(5, 3) appends 1, 0, 1. A count of 0 appends nothing.
  for (int i = count - 1; i >= 0; --i) bits_.push_back(((bits >> i) & 1) != 0);
}

void BitWriter::code(const FlatTable& table, std::uint8_t symbol) {
  const auto it = std::find(table.symbols.begin(), table.symbols.end(), symbol);
  if (it == table.symbols.end()) std::abort();
  // The index is the code, so the third symbol is written as 00010. A symbol listed twice gets its
  // first index.
  put(static_cast<std::uint32_t>(it - table.symbols.begin()), 5);
}

void BitWriter::pad() {
  while (bits_.size() % 8 != 0) bits_.push_back(true);
}

Bytes BitWriter::bytes() const {
  Bytes out;
  for (std::size_t i = 0; i < bits_.size(); i += 8) {
    std::uint8_t byte = 0;
    for (std::size_t j = 0; j < 8; ++j) {
      // The padding goes into the output only; bits_ keeps its length, so later bits still
      // continue the partial byte. Bits 101 alone come out as 10111111, or 0xBF.
      const bool bit = i + j < bits_.size() ? bits_[i + j] : true;
      byte = static_cast<std::uint8_t>(byte << 1 | (bit ? 1 : 0));
    }
    out.push_back(byte);
    // Stuffing comes after padding, so a last byte that the padding turns into 0xFF is stuffed
    // too.
    if (byte == 0xFF) out.push_back(0x00);
  }
  return out;
}

Bytes sof(std::uint8_t code, int precision, int height, int width,
          const std::vector<FrameComponent>& components) {
  // Two-byte values go high byte first: height 300 is written as 1, 44.
  Bytes p = {static_cast<std::uint8_t>(precision), static_cast<std::uint8_t>(height >> 8),
             static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(width >> 8),
             static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(components.size())};
  for (const FrameComponent& c : components) {
    p.insert(p.end(), {c.id, c.sampling, 0});
  }
  return test::segment(code, p);
}

Bytes sos(const std::vector<ScanComponent>& components, int ss, int se, int ah_al) {
  Bytes p = {static_cast<std::uint8_t>(components.size())};
  for (const ScanComponent& c : components) p.insert(p.end(), {c.id, c.tables});
  p.insert(p.end(), {static_cast<std::uint8_t>(ss), static_cast<std::uint8_t>(se),
                     static_cast<std::uint8_t>(ah_al)});
  return test::segment(0xDA, p);
}

Bytes dri(int interval) {
  return test::segment(0xDD, {static_cast<std::uint8_t>(interval >> 8),
                              static_cast<std::uint8_t>(interval)});
}

std::string check_lines(const std::string& listing) {
  std::string lines;
  std::size_t at = 0;
  for (;;) {
    const std::size_t start = listing.find("  ******* IMAGE ", at);
    if (start == std::string::npos) return lines;
    const std::size_t heading_end = listing.find('\n', start);
    // The heading's last 18 characters tell a scan check from other IMAGE headings, whatever the
    // image number's width.
    if (listing.compare(heading_end - 18, 18, "SCAN CHECK *******") != 0) {
      at = heading_end;
      continue;
    }
    const std::size_t image = listing.find("\nImage ", heading_end - 1);
    // Starting past the newline that was matched finds the end of the image line itself, not of
    // the line before it.
    const std::size_t end = listing.find('\n', image + 1);
    lines += listing.substr(start, end + 1 - start);
    at = end;
  }
}

std::string scan_line(int n, std::size_t offset, const std::string& rest) {
  char line[160];
  std::snprintf(line, sizeof line, "Scan %d  Offset: %7zu  %s\n", n, offset, rest.c_str());
  return line;
}

std::string mcus(std::uint64_t done, std::uint64_t total, const std::string& verdict) {
  char text[120];
  std::snprintf(text, sizeof text, "MCUs: %7llu of %7llu - %s", static_cast<unsigned long long>(done),
                static_cast<unsigned long long>(total), verdict.c_str());
  return text;
}

std::string block(int image, const std::string& scans, const std::string& verdict) {
  // The scans text has to end in a newline already, as scan_line() leaves it, or the image line
  // would join its last line.
  return "  ******* IMAGE " + std::to_string(image) + " SCAN CHECK *******\n" + scans + "Image " +
         std::to_string(image) + " - " + verdict + "\n";
}

Checked run_check(const Bytes& file, bool brief) {
  const test::MemoryInput input("t.jpg", file);
  std::vector<std::string> args = {"-c"};
  if (brief) args.push_back("-b");
  args.push_back("t.jpg");
  const test::RunResult r = test::run_in_process(args);
  Checked result;
  result.listing = r.out;
  result.block = check_lines(r.out);
  result.status = r.status;
  return result;
}

}  // namespace checkfix
