// The disk builder that the recovery tests and the benchmark lay their
// disks out with: pieces where the manifest says, bytes as the originals.
#include "support/disk_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using test::Bytes;
using test::Piece;

Bytes numbered(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

// The header's example, worked by hand: text in cluster 0, a 1-3, random
// 4-5, b 6, a 7-, then b after a's last cluster.
TEST(DiskBuilder, PiecesLieWhereTheManifestSaysAndJoinToTheOriginals) {
  const Bytes a = numbered(5 * 4096 + 100, 1);
  const Bytes b = numbered(4096 + 10, 2);
  test::DiskBuilder d;
  const std::size_t ia = d.image(a, "a.jpg");
  const std::size_t ib = d.image(b, "b.jpg");
  d.gap_text(1).piece(ia, 3).gap_random(2).piece(ib, 1).piece(ia).piece(ib);

  EXPECT_EQ(d.images()[ia].pieces,
            (std::vector<Piece>{{4096, 3 * 4096}, {7 * 4096, 2 * 4096 + 100}}));
  EXPECT_EQ(d.images()[ib].pieces, (std::vector<Piece>{{6 * 4096, 4096}, {10 * 4096, 10}}));
  EXPECT_EQ(d.size(), 11u * 4096);

  const Bytes disk = d.bytes();
  ASSERT_EQ(disk.size(), d.size());
  for (const test::PlacedImage& image : d.images()) {
    SCOPED_TRACE(image.name);
    EXPECT_TRUE(image.complete());
    EXPECT_TRUE(image.fragmented());
    Bytes joined;
    for (const Piece& p : image.pieces) {
      joined.insert(joined.end(), disk.begin() + static_cast<std::ptrdiff_t>(p.offset),
                    disk.begin() + static_cast<std::ptrdiff_t>(p.offset + p.length));
    }
    EXPECT_EQ(joined, image.bytes);
  }
  // The gaps are what they say: text is printable, the slack after a last
  // piece is zeros.
  EXPECT_TRUE(std::all_of(disk.begin(), disk.begin() + 4096,
                          [](std::uint8_t c) { return c == '\n' || (c >= 0x20 && c < 0x7F); }));
  EXPECT_TRUE(std::all_of(disk.begin() + 9 * 4096 + 100, disk.begin() + 10 * 4096,
                          [](std::uint8_t c) { return c == 0; }));

  std::vector<test::ManifestEntry> entries;
  ASSERT_TRUE(test::parse_manifest(d.manifest(), entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a.jpg");
  EXPECT_EQ(entries[0].size, a.size());
  EXPECT_TRUE(entries[0].fragmented);
  EXPECT_EQ(entries[0].pieces, d.images()[ia].pieces);
  EXPECT_EQ(entries[1].pieces, d.images()[ib].pieces);
}

// Split points are clusters of the image; a far continuation stays a hole
// in memory and on disk.
TEST(DiskBuilder, SplitAndSparseContinuation) {
  const Bytes a = numbered(6 * 512 + 1, 3);
  test::DiskBuilder d(512);
  const std::size_t ia = d.image(a, "a");
  d.split(ia, {2, 5}, 595);
  EXPECT_EQ(d.images()[ia].pieces,
            (std::vector<Piece>{{0, 1024}, {597 * 512, 1536}, {(600 + 595) * 512, 513}}));

  const Bytes b = numbered(2 * 4096 + 5, 4);
  test::DiskBuilder far;
  const std::size_t ib = far.image(b, "b");
  far.piece(ib, 1).skip_bytes(40 << 20).piece(ib);
  const std::size_t ic = far.whole(a, "c");
  EXPECT_EQ(far.images()[ib].pieces[1].offset, 4096u + (40u << 20));
  EXPECT_FALSE(far.images()[ic].fragmented());
  EXPECT_EQ(far.images()[ic].pieces[0].offset, 3 * 4096u + (40u << 20));
  const test::TempDir dir;
  const std::string path = dir.file("far.img");
  ASSERT_EQ(far.write(path), "");
  const Bytes written = test::read_file(path);
  EXPECT_EQ(written, far.bytes());
}

}  // namespace
