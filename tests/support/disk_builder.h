// Disk images for the recovery of fragmented files: JPEGs laid out on
// clusters as a file system would, whole or in pieces, between gaps of
// text, zeros, random bytes or other files' data, with the manifest of
// where every image's pieces lie. Used by the tests and, through
// bench/fragdisk.cpp, by the benchmark; it needs nothing but the standard
// library.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace test {

using Bytes = std::vector<std::uint8_t>;

// One piece of an image on the disk: where it starts, and how many of the
// image's bytes it holds.
struct Piece {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const Piece&) const = default;
};

struct PlacedImage {
  std::string name;           // the source file or a label
  Bytes bytes;                // the original file
  std::vector<Piece> pieces;  // in the image's order, as placed so far
  std::uint64_t placed = 0;   // of its bytes
  bool complete() const { return placed == bytes.size(); }
  bool fragmented() const { return pieces.size() > 1; }
};

// Builds a disk image cluster by cluster. Everything starts on a cluster
// boundary; every piece of an image but its last holds whole clusters of
// it, as on a file system, and the slack after a last piece is zeros.
// Appending goes to the first cluster after everything placed so far;
// place() and skip() leave holes, which read as zeros and stay holes in a
// file written by write().
//
//   DiskBuilder d;                      // 4 KiB clusters
//   const std::size_t a = d.image(jpeg_a, "a.jpg"), b = d.image(jpeg_b, "b.jpg");
//   d.gap_text(1).piece(a, 3).gap_random(2).piece(b, 1).piece(a).piece(b);
//   d.skip_bytes(40 << 20).whole(jpeg_c, "c.jpg");
//   d.images()[a].pieces;               // {4096, 12288}, {28672, rest}
class DiskBuilder {
 public:
  static constexpr std::uint64_t kRest = ~std::uint64_t{0};

  explicit DiskBuilder(std::uint64_t cluster = 4096, std::uint64_t seed = 1);

  std::uint64_t cluster() const { return cluster_; }
  // First cluster after everything placed so far: where appends go.
  std::uint64_t end_cluster() const { return (size_ + cluster_ - 1) / cluster_; }
  std::uint64_t size() const { return size_; }
  // The cluster of the image that holds its byte `offset`: where to split
  // it so that a break falls just before (or at) a given place in it.
  std::uint64_t cluster_of(std::uint64_t offset) const { return offset / cluster_; }

  // Raw bytes at cluster `at_cluster`; the last cluster is padded with
  // zeros. Overlapping what is there already is a programming error.
  DiskBuilder& place(const Bytes& bytes, std::uint64_t at_cluster);
  // Appended gaps of whole clusters. Text is lines of printable ASCII.
  DiskBuilder& gap(const Bytes& bytes);
  DiskBuilder& gap_text(std::uint64_t clusters);
  DiskBuilder& gap_zeros(std::uint64_t clusters);
  DiskBuilder& gap_random(std::uint64_t clusters);
  // A hole: the next append goes `bytes` (rounded up to clusters) further.
  DiskBuilder& skip_bytes(std::uint64_t bytes);

  // Registers an image; nothing is placed yet. Returns its index in images().
  std::size_t image(const Bytes& bytes, const std::string& name);
  // Places the next `clusters` clusters of image `id` (all it has left
  // with kRest, or when fewer are left) at the end, or at `at_cluster`.
  DiskBuilder& piece(std::size_t id, std::uint64_t clusters = kRest);
  DiskBuilder& piece_at(std::size_t id, std::uint64_t at_cluster, std::uint64_t clusters = kRest);
  // Places the image's rest in pieces that end at the given clusters of
  // the image (cut at 3 and 5: clusters 0-2, 3-4, 5-end), the first at the
  // end of the disk, each next one `gap_clusters` later (a gap of zeros
  // unless something else is placed there meanwhile).
  DiskBuilder& split(std::size_t id, const std::vector<std::uint64_t>& cuts, std::uint64_t gap_clusters);
  // image() and piece(): the image whole at the end. Returns its index.
  std::size_t whole(const Bytes& bytes, const std::string& name);

  const std::vector<PlacedImage>& images() const { return images_; }
  // The whole disk, holes as zeros.
  Bytes bytes() const;
  // Writes the disk to `path`, holes left as holes where the system
  // allows. Empty when done, else why not.
  std::string write(const std::string& path) const;
  // One line per image: name, size, fragmented (yes/no), then each piece
  // as offset:length, comma-separated; a '#' header line first.
  std::string manifest() const;

  // Deterministic filler, also for callers that build their own gaps.
  Bytes text(std::uint64_t size);
  Bytes random(std::uint64_t size);

 private:
  void put(std::uint64_t offset, Bytes bytes);
  std::uint64_t cluster_;
  std::mt19937_64 rng_;
  std::map<std::uint64_t, Bytes> extents_;  // by offset; never overlapping
  std::uint64_t size_ = 0;                  // end of the last extent or hole
  std::vector<PlacedImage> images_;
};

// Reads a manifest written by DiskBuilder::manifest() (or by the FAT card
// script, same format). Returns false on a malformed line.
struct ManifestEntry {
  std::string name;
  std::uint64_t size = 0;
  bool fragmented = false;
  std::vector<Piece> pieces;
};
bool parse_manifest(const std::string& text, std::vector<ManifestEntry>& entries);

}  // namespace test
