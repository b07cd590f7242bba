/*
 * Lays images and filler out on a virtual disk held as a sparse map of extents, and records where
 * each image's bytes went. Placements of every kind end in put(), which keeps the extents aligned,
 * padded and disjoint; skip_bytes() only moves the end. Appends start at end_cluster(), so the
 * order of calls decides the layout, and since the fillers share one generator it decides their
 * contents too. bytes() and write() render the same extents, in memory or as a file, and
 * manifest() lists the pieces in the form parse_manifest() reads back.
 */
#include "support/disk_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace test {

namespace {

// Ends the process instead of returning an error, so the code after a check can rely on its
// condition.
[[noreturn]] void misuse(const char* what) {
  std::fprintf(stderr, "DiskBuilder: %s\n", what);
  std::abort();
}

}  // namespace

DiskBuilder::DiskBuilder(std::uint64_t cluster, std::uint64_t seed) : cluster_(cluster), rng_(seed) {
  // The zero test comes first because the remainder, and the divisions by cluster_ elsewhere, need
  // a nonzero size.
  if (cluster == 0 || cluster % 512 != 0) misuse("the cluster size must be a multiple of 512");
}

void DiskBuilder::put(std::uint64_t offset, Bytes bytes) {
  if (offset % cluster_ != 0) misuse("bytes placed off a cluster boundary");
  // Rounds the length up to whole clusters: with 4096-byte clusters, 4106 bytes become 8192, the
  // added ones zero.
  bytes.resize((bytes.size() + cluster_ - 1) / cluster_ * cluster_, 0);
  // Empty input leaves no extent and does not move the end of the disk.
  if (bytes.empty()) return;
  const std::uint64_t end = offset + bytes.size();
  // The extent starting at or after offset, and the one before it.
  auto next = extents_.lower_bound(offset);
  // The extents are sorted and disjoint, so checking the two neighbours is enough. Touching is
  // allowed: an extent may start exactly at end.
  if (next != extents_.end() && next->first < end) misuse("placed over bytes already placed");
  if (next != extents_.begin()) {
    auto before = std::prev(next);
    if (before->first + before->second.size() > offset) misuse("placed over bytes already placed");
  }
  // The maximum matters when bytes are placed into an earlier hole, which must not pull the end of
  // the disk back.
  size_ = std::max(size_, end);
  extents_.emplace(offset, std::move(bytes));
}

DiskBuilder& DiskBuilder::place(const Bytes& bytes, std::uint64_t at_cluster) {
  put(at_cluster * cluster_, bytes);
  return *this;
}

DiskBuilder& DiskBuilder::gap(const Bytes& bytes) { return place(bytes, end_cluster()); }

DiskBuilder& DiskBuilder::gap_text(std::uint64_t clusters) { return gap(text(clusters * cluster_)); }

DiskBuilder& DiskBuilder::gap_zeros(std::uint64_t clusters) {
  // These zeros are a real extent: they take up memory, are written out, and refuse later
  // placements, unlike the hole skip_bytes() leaves.
  return gap(Bytes(clusters * cluster_, 0));
}

DiskBuilder& DiskBuilder::gap_random(std::uint64_t clusters) {
  return gap(random(clusters * cluster_));
}

DiskBuilder& DiskBuilder::skip_bytes(std::uint64_t bytes) {
  // Only size_ changes, so place() can still fill the hole later. With 4096-byte clusters,
  // skipping 5000 bytes moves the end by 8192.
  size_ = (end_cluster() + (bytes + cluster_ - 1) / cluster_) * cluster_;
  return *this;
}

std::size_t DiskBuilder::image(const Bytes& bytes, const std::string& name) {
  PlacedImage placed;
  placed.name = name;
  placed.bytes = bytes;
  images_.push_back(std::move(placed));
  // Callers hold an index because a reference into images_ could dangle once another image is
  // added.
  return images_.size() - 1;
}

DiskBuilder& DiskBuilder::piece(std::size_t id, std::uint64_t clusters) {
  return piece_at(id, end_cluster(), clusters);
}

DiskBuilder& DiskBuilder::piece_at(std::size_t id, std::uint64_t at_cluster, std::uint64_t clusters) {
  if (id >= images_.size()) misuse("no such image");
  PlacedImage& image = images_[id];
  const std::uint64_t left = image.bytes.size() - image.placed;
  // An image of zero bytes stops here too, so whole() needs at least one byte.
  if (left == 0) misuse("the image is placed already");
  // Comparing in clusters keeps kRest from being multiplied by the cluster size, which would
  // overflow. With 5000 bytes left and 4096-byte clusters, asking for 2 takes all 5000; asking for
  // 1 takes 4096.
  const bool rest = clusters >= (left + cluster_ - 1) / cluster_;
  const std::uint64_t length = rest ? left : clusters * cluster_;
  if (length == 0) misuse("a piece of no cluster");
  const auto first = image.bytes.begin() + static_cast<std::ptrdiff_t>(image.placed);
  put(at_cluster * cluster_, Bytes(first, first + static_cast<std::ptrdiff_t>(length)));
  // The piece records the image's own bytes, without the zeros put() adds to fill the last
  // cluster.
  image.pieces.push_back(Piece{at_cluster * cluster_, length});
  image.placed += length;
  return *this;
}

DiskBuilder& DiskBuilder::split(std::size_t id, const std::vector<std::uint64_t>& cuts,
                                std::uint64_t gap_clusters) {
  std::uint64_t done = 0;
  std::uint64_t at = end_cluster();
  // One round more than there are cuts: the last places the rest, so the cuts must leave some of
  // the image over. With 512-byte clusters, cuts {2, 5} and a gap of 595 on an empty disk, the
  // pieces start at clusters 0, 597 and 1195.
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    if (i < cuts.size() && cuts[i] <= done) misuse("cuts must rise");
    const std::uint64_t clusters = i < cuts.size() ? cuts[i] - done : kRest;
    piece_at(id, at, clusters);
    const Piece& last = images_[id].pieces.back();
    // The next start is measured from this piece, not from end_cluster(), and rounds a partial
    // last cluster up.
    at = (last.offset + last.length + cluster_ - 1) / cluster_ + gap_clusters;
    if (i < cuts.size()) done = cuts[i];
  }
  return *this;
}

std::size_t DiskBuilder::whole(const Bytes& bytes, const std::string& name) {
  const std::size_t id = image(bytes, name);
  piece(id);
  return id;
}

Bytes DiskBuilder::bytes() const {
  Bytes disk(size_, 0);
  for (const auto& [offset, bytes] : extents_) {
    std::copy(bytes.begin(), bytes.end(), disk.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  return disk;
}

std::string DiskBuilder::write(const std::string& path) const {
  // The path is taken as UTF-8 on every system, not in the local narrow encoding.
  std::ofstream out(std::filesystem::path(std::u8string(path.begin(), path.end())),
                    std::ios::binary | std::ios::trunc);
  if (!out) return "cannot create " + path;
  // Seeking past the end leaves a hole where the system has them.
  for (const auto& [offset, bytes] : extents_) {
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A trailing hole still counts in the size.
  const bool trailing_hole =
      extents_.empty() ? size_ > 0
                       : size_ > std::prev(extents_.end())->first + std::prev(extents_.end())->second.size();
  if (trailing_hole) {
    // One zero byte at the last position stretches the file to size_. The condition implies size_
    // is above 0, so the subtraction cannot wrap.
    out.seekp(static_cast<std::streamoff>(size_ - 1));
    out.put('\0');
  }
  // Closing flushes the buffer, so the stream is tested afterwards to catch a write that fails
  // only then.
  out.close();
  return out ? std::string() : "cannot write " + path;
}

std::string DiskBuilder::manifest() const {
  std::ostringstream out;
  out << "# name\tsize\tfragmented\tpieces (offset:length, in order)\n";
  for (const PlacedImage& image : images_) {
    // Tabs separate the fields and nothing is escaped, so a name must hold no tab or newline and
    // must not start with '#'. An image needs a piece placed before parse_manifest() accepts its
    // line.
    out << image.name << '\t' << image.bytes.size() << '\t' << (image.fragmented() ? "yes" : "no")
        << '\t';
    for (std::size_t i = 0; i < image.pieces.size(); ++i) {
      out << (i == 0 ? "" : ",") << image.pieces[i].offset << ':' << image.pieces[i].length;
    }
    out << '\n';
  }
  return out.str();
}

Bytes DiskBuilder::text(std::uint64_t size) {
  static const char* const words[] = {"the",    "card",   "folder", "image",  "log",
                                      "entry",  "backup", "system", "notes",  "2024-05-17",
                                      "12:03:44", "ok",   "error",  "written", "file"};
  std::string text;
  // Both bounds are inclusive, hence the minus one. The standard leaves the distributions'
  // algorithm open, so the text for a given seed may differ between standard libraries.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
  std::uniform_int_distribution<int> line_words(3, 12);
  while (text.size() < size) {
    const int n = line_words(rng_);
    for (int i = 0; i < n; ++i) text += std::string(i == 0 ? "" : " ") + words[pick(rng_)];
    text += '\n';
  }
  // Whole lines overshoot the size, so the last one may be cut in the middle of a word.
  text.resize(size);
  return Bytes(text.begin(), text.end());
}

Bytes DiskBuilder::random(std::uint64_t size) {
  Bytes bytes(size);
  for (std::uint64_t i = 0; i < size; i += 8) {
    std::uint64_t word = rng_();
    // Each draw yields eight bytes, lowest first, whatever the host's byte order. For 10 bytes the
    // second draw gives two and its other six are dropped.
    for (std::uint64_t j = i; j < i + 8 && j < size; ++j, word >>= 8) {
      bytes[j] = static_cast<std::uint8_t>(word);
    }
  }
  return bytes;
}

bool parse_manifest(const std::string& text, std::vector<ManifestEntry>& entries) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Skips the header line that manifest() writes, and blank lines.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    ManifestEntry e;
    std::string size, fragmented, pieces;
    if (!std::getline(fields, e.name, '\t') || !std::getline(fields, size, '\t') ||
        !std::getline(fields, fragmented, '\t') || !std::getline(fields, pieces)) {
      return false;
    }
    if (fragmented != "yes" && fragmented != "no") return false;
    e.fragmented = fragmented == "yes";
    e.size = std::strtoull(size.c_str(), nullptr, 10);
    std::istringstream list(pieces);
    std::string piece;
    while (std::getline(list, piece, ',')) {
      const std::size_t colon = piece.find(':');
      if (colon == std::string::npos) return false;
      // The first conversion stops at the colon, so "4096:12288" gives offset 4096 and, from past
      // the colon, length 12288.
      e.pieces.push_back(Piece{std::strtoull(piece.c_str(), nullptr, 10),
                               std::strtoull(piece.c_str() + colon + 1, nullptr, 10)});
    }
    // Entries are appended as lines are read: earlier contents stay, and so do the entries read
    // before a malformed line.
    entries.push_back(std::move(e));
  }
  return true;
}

}  // namespace test
