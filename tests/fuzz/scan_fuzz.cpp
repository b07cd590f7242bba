// libFuzzer harness: the whole run (scan, decoders, summaries, extraction)
// on arbitrary bytes, checking the listing's shape and every extracted file.
//
// Input layout: bytes 0 and 1 select the mode, the rest is the file scanned.
// Byte 0:
//   bit 0  -b (brief)        bit 1  -r (restarts)     bit 2  -e (extract)
//   bit 3  -a (all markers)     bit 7  -c (scan check)
//   bits 4-6  when not 0, read number k (1..7) of the run fails with EIO,
//             so the failure paths of the scan, the dumps and the
//             extraction are explored too.
// Byte 1:
//   bit 0  -j (JSON Lines)   bit 1  -f (fragments)
//   bit 2  -o out (extraction into work_dir/out; implies -e)   bits 3-7 reserved
// With -j, a run with -j comes first: every line must be one JSON value,
// an object whose first key is "type", the last one the end record with
// the run's exit status; without faults its marker records must name the
// offsets of the text's marker lines. The text runs below follow as
// without -j.
// In full mode a brief run of the same input follows, and its lines must be
// a subsequence of the full listing: brief output only drops lines.
// Without injected faults the first run is repeated with the scanner's fast
// paths and buffering off: the plain byte-by-byte scan must print the same.
// With -a and without faults, the brief listing without -a must be the
// brief -a listing less its extra marker lines and its junk and fill lines
// (a frame header ends entropy-coded data, which changes how bytes count).
// With -c, each scan check block must be well formed, the exit status must
// be 3 exactly when an image is damaged or incomplete, and without faults
// the listing less its blocks must be the listing without -c.
// With -f an image may be written joined from several pieces of the input
// or as QRVEX<n>-PARTIAL.JPG, and status 3 needs no -c: the extraction
// check then asks only that every written file runs from FF D8 to FF D9
// and that no more are written than images the listing closed or gave a
// FRAGMENTS block; the status follows the FRAGMENTS verdicts.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run.h"
#include "core/exit_status.h"
#include "platform/file.h"
#include "platform/out.h"
#include "scanner/scan.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string work_dir;
std::string home_dir;  // libFuzzer's own paths (corpus, artifacts) are relative to it
const char kInputName[] = "in.jpg";  // listed upper-cased as IN.JPG

[[noreturn]] void fail(const char* what, const std::string& listing) {
  std::fprintf(stderr, "scan_fuzz: %s\n--- listing (last 2000 bytes) ---\n%s\n", what,
               listing.substr(listing.size() > 2000 ? listing.size() - 2000 : 0).c_str());
  std::abort();
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end + 1));
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string closing_line(std::uint64_t size) {
  char line[128];
  std::snprintf(line, sizeof line, "------------%-34s Offset: %7llu\n", "End of File",
                static_cast<unsigned long long>(size));
  return line;
}

// The offset column of a marker line: "MarkerFFXX  <34-column name> Offset: N ...".
bool marker_offset(std::string_view line, std::uint64_t& offset) {
  const std::size_t at = line.find(" Offset: ", 12);
  if (at == std::string_view::npos) return false;
  std::size_t i = at + 9;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i == line.size() || line[i] < '0' || line[i] > '9') return false;
  offset = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    offset = offset * 10 + static_cast<std::uint64_t>(line[i] - '0');
    ++i;
  }
  return true;
}

unsigned hex_digit(char c) {
  return c >= 'A' ? static_cast<unsigned>(c - 'A' + 10) : static_cast<unsigned>(c - '0');
}

Bytes read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void remove_outputs() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(work_dir, ec)) {
    if (entry.path().filename() != kInputName) std::filesystem::remove_all(entry.path(), ec);
  }
}

struct Run {
  std::string out;
  int status = 0;
};

Run run_quorvex(bool brief, bool restarts, bool extract, bool all, unsigned failing_read,
                bool check = false, bool json = false, bool fragments = false,
                bool to_folder = false) {
  std::vector<std::string> args = {"quorvex"};
  if (json) args.emplace_back("-j");
  if (check) args.emplace_back("-c");
  if (fragments) args.emplace_back("-f");
  if (brief) args.emplace_back("-b");
  if (restarts) args.emplace_back("-r");
  if (extract) args.emplace_back("-e");
  if (all) args.emplace_back("-a");
  // The current directory is work_dir, so "out" is inside it.
  if (to_folder) {
    args.emplace_back("-o");
    args.emplace_back("out");
  }
  args.emplace_back(kInputName);

  unsigned reads = 0;
  platform::fault_hooks().read = [&reads, failing_read](std::uint64_t,
                                                        std::size_t) -> std::optional<platform::ReadResult> {
    if (failing_read != 0 && ++reads == failing_read) return platform::ReadResult{0, EIO};
    return std::nullopt;
  };
  Run run;
  // Extraction writes into the current directory.
  if (::chdir(work_dir.c_str()) != 0) std::abort();
  {
    const platform::CaptureOut capture(run.out);
    run.status = cli::run(args);
  }
  if (::chdir(home_dir.c_str()) != 0) std::abort();
  platform::fault_hooks().read = nullptr;
  return run;
}

// Checks one listing of `file`; returns its lines for further checks.
std::vector<std::string_view> check_listing(const Run& run, const Bytes& file, bool brief,
                                            bool faults) {
  const std::string& out = run.out;
  std::string_view rest = out;
  const std::string failed_dump = "File read failed\n";
  bool dump_failed = false;
  if (rest.size() >= failed_dump.size() && rest.substr(rest.size() - failed_dump.size()) == failed_dump) {
    if (!faults) fail("deferred dump failure without any failing read", out);
    rest.remove_suffix(failed_dump.size());
    dump_failed = true;
  }
  const std::string abort_line = "  unable to read IN.JPG (5) - abort \n";
  if (rest.size() >= abort_line.size() && rest.substr(rest.size() - abort_line.size()) == abort_line) {
    if (!faults) fail("read failure reported without any failing read", out);
    if (run.status != core::kExitReadAbort) fail("read failure without status 255", out);
  } else {
    const std::string closing = closing_line(file.size());
    if (rest.size() < closing.size() || rest.substr(rest.size() - closing.size()) != closing)
      fail("listing does not end with the closing line", out);
    // A comment may quote an extraction message, so its presence allows
    // status 2 without demanding it.
    const bool copy_message = out.find("Unable to open output file ") != std::string::npos ||
                              out.find("Unable to write output file ") != std::string::npos;
    // With -c, 3 stands for a damaged or incomplete image (checked against
    // the blocks by the caller).
    if (dump_failed && run.status != core::kExitFailure)
      fail("failed dump without status 2", out);
    if (!dump_failed && run.status != core::kExitSuccess &&
        !(copy_message && run.status == core::kExitFailure) && run.status != core::kExitDamaged)
      fail("complete scan without status 0", out);
  }

  std::vector<std::string_view> lines = split_lines(out);
  // Comments and application text reach full listings verbatim and could
  // look like marker lines, so only brief listings are parsed.
  if (!brief) return lines;
  for (std::string_view line : lines) {
    if (!starts_with(line, "MarkerFF")) continue;
    std::uint64_t offset = 0;
    if (!marker_offset(line, offset)) fail("marker line without an offset", out);
    if (offset + 2 > file.size()) fail("marker line offset outside the file", out);
    const unsigned code = hex_digit(line[8]) * 16 + hex_digit(line[9]);
    if (file[offset] != 0xFF || file[offset + 1] != code)
      fail("marker line does not name the bytes at its offset", out);
  }
  return lines;
}

// The number after `prefix` at the start of `line`, or -1.
long long number_after(std::string_view line, std::string_view prefix) {
  if (!starts_with(line, prefix)) return -1;
  std::size_t i = prefix.size();
  if (i == line.size() || line[i] < '0' || line[i] > '9') return -1;
  long long n = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && n < (1LL << 40); ++i) n = n * 10 + (line[i] - '0');
  return n;
}

// What the FRAGMENTS blocks of a listing say: every image they name, and
// those reassembled and those left broken. A failed read may cut a block
// short, and a comment in a full listing may look like a heading, so
// only a brief listing without faults must have every block whole.
struct FragmentVerdicts {
  std::set<long long> named, reassembled, broken;
};

FragmentVerdicts fragment_verdicts(const std::string& listing, bool lenient) {
  FragmentVerdicts v;
  const std::vector<std::string_view> lines = split_lines(listing);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const bool heading = starts_with(line, "  ******* IMAGE ") && line.size() > 19 &&
                         line.substr(line.size() - 19) == " FRAGMENTS *******\n";
    if (!heading) continue;
    const long long k = number_after(line, "  ******* IMAGE ");
    std::size_t j = i + 1;
    while (j < lines.size() && starts_with(lines[j], "Fragment ")) ++j;
    const std::string image = "Image " + std::to_string(k) + " - ";
    if (k >= 0) v.named.insert(k);
    if (k >= 0 && j < lines.size() && starts_with(lines[j], image + "reassembled from ")) {
      v.reassembled.insert(k);
    } else if (k >= 0 && j < lines.size() && starts_with(lines[j], image + "broken at Offset: ")) {
      v.broken.insert(k);
    } else if (!lenient) {
      fail("a FRAGMENTS block without its image line", listing);
    }
    i = j;
  }
  return v;
}

// The scan check's blocks: a heading, scan lines, an image line (and, in
// full output, a blank line). Returns the listing without them; tells
// whether an image was damaged or incomplete, and which.
std::string check_blocks(const std::string& listing, bool brief, bool& broken,
                         std::set<long long>* broken_images = nullptr) {
  broken = false;
  std::string kept;
  const std::vector<std::string_view> lines = split_lines(listing);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const bool heading = starts_with(line, "  ******* IMAGE ") &&
                         line.size() > 19 && line.substr(line.size() - 19) == "SCAN CHECK *******\n";
    if (!heading) {
      kept += line;
      continue;
    }
    std::size_t j = i + 1;
    for (; j < lines.size() && starts_with(lines[j], "Scan "); ++j) {
      unsigned long long done = 0, total = 0;
      const std::string text(lines[j]);
      const std::size_t m = text.find("MCUs: ");
      if (m != std::string::npos &&
          (std::sscanf(text.c_str() + m, "MCUs: %llu of %llu", &done, &total) != 2 || done > total))
        fail("a scan line with more MCUs decoded than the scan has", listing);
    }
    if (j == lines.size() || !starts_with(lines[j], "Image ")) fail("a check block without its image line", listing);
    const std::string_view image = lines[j];
    if (image.find(" - damaged, first fault at Offset: ") != std::string_view::npos ||
        image.find(" - incomplete, ") != std::string_view::npos) {
      broken = true;
      if (broken_images != nullptr) broken_images->insert(number_after(image, "Image "));
    }
    if (!brief) {
      if (j + 1 == lines.size() || lines[j + 1] != "\n") fail("a full check block without its blank line", listing);
      ++j;
    }
    i = j;
  }
  return kept;
}

bool copy_failed(const std::string& listing, const std::string& shown) {
  return listing.find("Unable to write output file " + shown + "\n") != std::string::npos ||
         listing.find("Unable to open output file " + shown + "\n") != std::string::npos;
}

// With -f: pieces may be joined and broken images written as partials, so
// a written file must only look like a JPEG, each for an image the listing
// closed or gave a FRAGMENTS block, and with -o each "Extracted to" line
// must follow such an image's END banner or FRAGMENTS block.
void check_fragment_extraction(const std::vector<std::string_view>& brief_lines,
                               const std::string& listing, bool faults, bool to_folder) {
  std::set<long long> eligible = fragment_verdicts(listing, faults).named;
  const std::string prefix = to_folder ? "out/" : "";
  for (std::size_t i = 0; i < brief_lines.size(); ++i) {
    const std::string_view line = brief_lines[i];
    const long long closed = number_after(line, "END------ IMAGE ");
    if (closed >= 0) eligible.insert(closed);
    if (!starts_with(line, "Extracted to ")) continue;
    if (!to_folder) fail("an Extracted to line without -o", listing);
    const std::string_view before = i > 0 ? brief_lines[i - 1] : std::string_view();
    if (!starts_with(before, "END------ IMAGE ") && !starts_with(before, "Image "))
      fail("an Extracted to line after neither an END banner nor a FRAGMENTS block", listing);
    std::string shown(line.substr(13));
    shown.pop_back();
    struct stat st {};
    if (!copy_failed(listing, shown) && ::stat((work_dir + "/" + shown).c_str(), &st) != 0)
      fail("an Extracted to line names no file", listing);
  }
  std::size_t written = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(work_dir + "/" + prefix, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == kInputName || (to_folder && name == "out")) continue;
    const bool partial = name.size() > 12 && name.substr(name.size() - 12) == "-PARTIAL.JPG";
    const std::string digits = name.size() > 9 ? name.substr(5, name.size() - 9 - (partial ? 8 : 0)) : "";
    if (!starts_with(name, "QRVEX") || (!partial && name.substr(name.size() - 4) != ".JPG") ||
        digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
      fail(("an extracted file with an unexpected name: " + name).c_str(), listing);
    if (copy_failed(listing, prefix + name)) fail("a failed extraction left its file behind", listing);
    const Bytes copy = read_whole(entry.path().string());
    const std::size_t n = copy.size();
    if (n < 4 || copy[0] != 0xFF || copy[1] != 0xD8 || copy[n - 2] != 0xFF || copy[n - 1] != 0xD9)
      fail("an extracted file does not run from FF D8 to FF D9", listing);
    ++written;
  }
  if (written > eligible.size())
    fail("more files extracted than images closed or given a FRAGMENTS block", listing);
}

// Brief listings print no file text, so their marker lines are the
// program's own; every closed image must be in its QRVEX<n>.JPG.
void check_extraction(const std::vector<std::string_view>& brief_lines, const Bytes& file,
                      const std::string& listing, bool faults, bool to_folder) {
  std::uint64_t start = 0;
  bool open = false;
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < brief_lines.size(); ++i) {
    const std::string_view line = brief_lines[i];
    std::uint64_t offset = 0;
    if (starts_with(line, "MarkerFFD8")) {
      marker_offset(line, offset);
      start = offset;
      open = true;
    } else if (starts_with(line, "MarkerFFD9") && open) {
      marker_offset(line, offset);
      open = false;
      const std::string name = "QRVEX" + std::to_string(number++) + ".JPG";
      const std::string shown = (to_folder ? "out/" : "") + name;  // as listed
      const std::string path = work_dir + "/" + shown;
      const bool reported = copy_failed(listing, shown);
      struct stat st {};
      const bool exists = ::stat(path.c_str(), &st) == 0;
      if (reported) {
        if (!faults) fail("extraction failed without any failing read", listing);
        if (exists) fail("a failed extraction left its file behind", listing);
        continue;
      }
      if (!exists) fail("a closed image was not extracted", listing);
      if (to_folder) {
        // The END banner follows the EOI line; the Extracted to line follows it.
        std::size_t e = i + 1;
        while (e < brief_lines.size() && !starts_with(brief_lines[e], "END------ IMAGE ")) ++e;
        if (e + 1 >= brief_lines.size() || brief_lines[e + 1] != "Extracted to " + shown + "\n")
          fail("an extracted image without its Extracted to line after its END banner", listing);
      }
      const Bytes copy = read_whole(path);
      const std::uint64_t length = offset + 2 - start;
      if (copy.size() != length) fail("extracted image has the wrong length", listing);
      if (copy[0] != 0xFF || copy[1] != 0xD8 || copy[length - 2] != 0xFF || copy[length - 1] != 0xD9)
        fail("extracted image does not run from FF D8 to FF D9", listing);
      if (std::memcmp(copy.data(), file.data() + start, length) != 0)
        fail("extracted image differs from the input", listing);
    }
  }
  const std::string next = work_dir + (to_folder ? "/out" : "") + "/QRVEX" + std::to_string(number) + ".JPG";
  struct stat st {};
  if (::stat(next.c_str(), &st) == 0) fail("more files extracted than images closed", listing);
}

// A marker line of a code that only -a lists: the frame headers other
// than SOF0, DHP, and the known markers that have no decoder.
bool is_all_marker_line(std::string_view line) {
  if (!starts_with(line, "MarkerFF") || line.size() < 10) return false;
  const unsigned code = hex_digit(line[8]) * 16 + hex_digit(line[9]);
  return (code >= 0xC1 && code <= 0xCF && code != 0xC4) || (code >= 0xDC && code <= 0xDF && code != 0xDD) ||
         (code >= 0xF0 && code <= 0xFD) || code == 0x02;
}

// A brief listing less the lines -a may add or change: those marker lines,
// and junk and fill lines.
std::string keep_without_all(const std::string& listing) {
  std::string kept;
  for (std::string_view line : split_lines(listing)) {
    if (starts_with(line, "------------Junk Bytes") || starts_with(line, "------------Fill Bytes") ||
        is_all_marker_line(line)) {
      continue;
    }
    kept += line;
  }
  return kept;
}

bool has_all_marker_line(const std::string& listing) {
  for (std::string_view line : split_lines(listing)) {
    if (is_all_marker_line(line)) return true;
  }
  return false;
}

// A minimal JSON reader (RFC 8259): true when [p, end) starts with one
// value, with p moved past it. Strings must be valid UTF-8 without raw
// control characters.
bool json_value(const char*& p, const char* end, int depth = 0);

void json_space(const char*& p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
}

bool json_string(const char*& p, const char* end) {
  if (p == end || *p != '"') return false;
  ++p;
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      ++p;
      return true;
    }
    if (c < 0x20) return false;
    if (c == '\\') {
      if (++p == end) return false;
      if (*p == 'u') {
        for (int i = 0; i < 4; ++i) {
          if (++p == end || !std::isxdigit(static_cast<unsigned char>(*p))) return false;
        }
      } else if (std::strchr("\"\\/bfnrt", *p) == nullptr) {
        return false;
      }
      ++p;
      continue;
    }
    int follow = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (follow < 0 || c == 0xC0 || c == 0xC1) return false;
    ++p;
    for (; follow > 0; --follow, ++p) {
      if (p == end || (static_cast<unsigned char>(*p) & 0xC0) != 0x80) return false;
    }
  }
  return false;
}

bool json_number(const char*& p, const char* end) {
  const char* start = p;
  if (p < end && *p == '-') ++p;
  if (p == end || !std::isdigit(static_cast<unsigned char>(*p))) return false;
  if (*p == '0' && p + 1 < end && std::isdigit(static_cast<unsigned char>(p[1]))) return false;
  while (p < end && std::isdigit(static_cast<unsigned char>(*p))) ++p;
  // The program writes integers only.
  return p > start;
}

bool json_value(const char*& p, const char* end, int depth) {
  if (depth > 16) return false;
  json_space(p, end);
  if (p == end) return false;
  if (*p == '{' || *p == '[') {
    const char close = *p == '{' ? '}' : ']';
    const bool object = *p == '{';
    ++p;
    json_space(p, end);
    if (p < end && *p == close) {
      ++p;
      return true;
    }
    for (;;) {
      if (object) {
        json_space(p, end);
        if (!json_string(p, end)) return false;
        json_space(p, end);
        if (p == end || *p++ != ':') return false;
      }
      if (!json_value(p, end, depth + 1)) return false;
      json_space(p, end);
      if (p == end) return false;
      if (*p == close) {
        ++p;
        return true;
      }
      if (*p++ != ',') return false;
    }
  }
  if (*p == '"') return json_string(p, end);
  for (const char* word : {"true", "false", "null"}) {
    const std::size_t n = std::strlen(word);
    if (static_cast<std::size_t>(end - p) >= n && std::memcmp(p, word, n) == 0) {
      p += n;
      return true;
    }
  }
  return json_number(p, end);
}

// Checks the JSON Lines of a -j run; returns the offsets of its marker records.
std::vector<std::uint64_t> check_json(const Run& run) {
  std::vector<std::uint64_t> markers;
  if (run.out.empty() || run.out.back() != '\n') fail("-j output does not end with a line end", run.out);
  std::string_view last;
  for (std::string_view line : split_lines(run.out)) {
    line.remove_suffix(1);
    const char* p = line.data();
    if (!json_value(p, line.data() + line.size()) || p != line.data() + line.size() ||
        !starts_with(line, "{\"type\":\""))
      fail("a -j line that is not one JSON object led by its type", std::string(line));
    const std::string_view marker = "{\"type\":\"marker\",\"offset\":";
    if (starts_with(line, marker)) {
      markers.push_back(std::strtoull(std::string(line.substr(marker.size(), 24)).c_str(), nullptr, 10));
    }
    last = line;
  }
  const std::string status = ",\"status\":" + std::to_string(run.status) + "}";
  if (!starts_with(last, "{\"type\":\"end\",\"offset\":") || last.size() < status.size() ||
      last.substr(last.size() - status.size()) != status)
    fail("the last -j record is not the end record with the exit status", run.out);
  return markers;
}

std::vector<std::uint64_t> text_marker_offsets(const std::string& brief_listing) {
  std::vector<std::uint64_t> offsets;
  for (std::string_view line : split_lines(brief_listing)) {
    std::uint64_t offset = 0;
    if (starts_with(line, "MarkerFF") && marker_offset(line, offset)) offsets.push_back(offset);
  }
  return offsets;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvex-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("scan_fuzz: temporary directory");
    std::exit(1);
  }
  work_dir = pattern;
  home_dir = std::filesystem::current_path().string();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(work_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::uint8_t mode2 = data[1];
  const bool json = (mode2 & 1) != 0;
  const bool fragments = (mode2 & 2) != 0;
  const bool to_folder = (mode2 & 4) != 0;
  const bool brief = (mode & 1) != 0;
  const bool restarts = (mode & 2) != 0;
  const bool extract = (mode & 4) != 0 || to_folder;
  const bool all = (mode & 8) != 0;
  const bool check = (mode & 0x80) != 0;
  const unsigned failing_read = (mode >> 4) & 7;
  const Bytes file(data + 2, data + size);
  {
    std::ofstream out(work_dir + "/" + kInputName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  remove_outputs();

  const bool faults = failing_read != 0;
  if (json) {
    const Run records =
        run_quorvex(brief, restarts, extract, all, failing_read, check, true, fragments, to_folder);
    const std::vector<std::uint64_t> markers = check_json(records);
    if (!faults) {
      remove_outputs();
      const Run text = run_quorvex(true, restarts, extract, all, 0, check, false, fragments, to_folder);
      if (text.status != records.status) fail("-j changed the exit status", records.out);
      if (text_marker_offsets(text.out) != markers)
        fail("the marker records are not the text's marker lines", records.out);
    }
    remove_outputs();
  }
  const Run first =
      run_quorvex(brief, restarts, extract, all, failing_read, check, false, fragments, to_folder);
  std::vector<std::string_view> first_lines = check_listing(first, file, brief, faults);
  // With -f, an image reassembled counts as complete and one left broken
  // as damaged, whether or not -c shows its check.
  const FragmentVerdicts verdicts = fragments ? fragment_verdicts(first.out, faults || !brief) : FragmentVerdicts{};
  if (check) {
    bool broken = false;
    std::set<long long> broken_images;
    const std::string without_blocks = check_blocks(first.out, brief, broken, &broken_images);
    if (fragments) {
      broken = !verdicts.broken.empty();
      for (const long long k : broken_images) broken = broken || verdicts.reassembled.count(k) == 0;
    }
    if (!faults) {
      // A failed step (status 2) outranks the check's 3.
      const int expected = broken ? core::kExitDamaged : core::kExitSuccess;
      if (first.status != expected && first.status != core::kExitFailure)
        fail("exit status and check verdict disagree", first.out);
      remove_outputs();
      const Run unchecked = run_quorvex(brief, restarts, extract, all, 0, false, false, fragments, to_folder);
      if (unchecked.out != without_blocks) fail("-c changed more than its own blocks", first.out);
    }
  } else if (first.status == core::kExitDamaged && !fragments) {
    fail("status 3 without -c", first.out);
  } else if (!faults && !verdicts.broken.empty() && first.status != core::kExitDamaged &&
             first.status != core::kExitFailure) {
    fail("an image left broken without status 3", first.out);
  }
  if (!faults) {
    remove_outputs();
    scanner::set_fast_paths(false);
    const Run plain = run_quorvex(brief, restarts, extract, all, 0, check, false, fragments, to_folder);
    scanner::set_fast_paths(true);
    if (plain.out != first.out || plain.status != first.status) {
      std::size_t at = 0;
      while (at < plain.out.size() && at < first.out.size() && plain.out[at] == first.out[at]) ++at;
      const std::size_t from = at > 300 ? at - 300 : 0;
      std::fprintf(stderr, "fast listing from byte %zu:\n%s\n", from,
                   first.out.substr(from, 600).c_str());
      fail("the fast scan and the plain scan differ; the plain listing follows",
           plain.out.substr(0, at + 300));
    }
  }

  const auto extraction = [&](const std::vector<std::string_view>& lines, const std::string& listing,
                              bool with_faults) {
    if (fragments) {
      check_fragment_extraction(lines, listing, with_faults, to_folder);
    } else {
      check_extraction(lines, file, listing, with_faults, to_folder);
    }
  };
  if (brief) {
    if (extract) extraction(first_lines, first.out, faults);
  } else if (!faults) {
    remove_outputs();
    const Run second = run_quorvex(true, restarts, extract, all, 0, check, false, fragments, to_folder);
    std::vector<std::string_view> brief_lines = check_listing(second, file, true, false);
    std::size_t j = 0;
    for (std::string_view line : brief_lines) {
      while (j < first_lines.size() && first_lines[j] != line) ++j;
      if (j == first_lines.size()) fail("a brief line is missing from the full listing", second.out);
      ++j;
    }
    if (extract) extraction(brief_lines, second.out, false);
  }
  if (all && !faults) {
    remove_outputs();
    const std::string with_all = run_quorvex(true, restarts, false, true, 0).out;
    remove_outputs();
    const Run without = run_quorvex(true, restarts, false, false, 0);
    if (has_all_marker_line(without.out)) fail("a marker line of -a's own without -a", without.out);
    if (keep_without_all(with_all) != keep_without_all(without.out))
      fail("-a changed more than its own marker lines", with_all);
  }
  remove_outputs();
  return 0;
}
