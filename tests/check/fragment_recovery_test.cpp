// -f on hand-built disk images: an image in two pieces with every kind of
// gap between them is put back together byte for byte, its pieces listed
// where the walk reaches them; one with no continuation is written as a
// true prefix; images in the gaps are still found whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "check/fragments.h"
#include "support/disk_builder.h"
#include "support/test_support.h"

namespace {

using test::Bytes;
using test::DiskBuilder;
namespace fs = std::filesystem;

Bytes fixture(const std::string& name) {
  return test::read_file(test::source_path("tests/fixtures/check/" + name));
}

std::string fragment_line(int n, const test::Piece& p) {
  char line[96];
  std::snprintf(line, sizeof line, "Fragment %d  Offset: %7llu  Length: %7llu\n", n,
                static_cast<unsigned long long>(p.offset),
                static_cast<unsigned long long>(p.length));
  return line;
}

// The walk's line for a piece it passes over: the label in 47 columns.
std::string taken_line(int n, int image, const test::Piece& p) {
  std::string label = "------------Fragment " + std::to_string(n) + " of IMAGE " + std::to_string(image);
  label.resize(47, ' ');
  char rest[64];
  std::snprintf(rest, sizeof rest, "Offset: %7llu  Length: %7llu\n",
                static_cast<unsigned long long>(p.offset),
                static_cast<unsigned long long>(p.length));
  return label + rest;
}

struct Disk {
  DiskBuilder builder;
  std::size_t broken = 0;  // the image in pieces
  int number = 1;          // its number in the listing
};

struct Case {
  const char* name;
  std::function<void(Disk&)> build;
  bool reassembled;
};

const Bytes kBaseline = fixture("200x150.jpg");       // 14249 bytes, 4 clusters
// Wide enough (20 MCUs) for the picture to judge the joins of a chain.
const Bytes kWide = fixture("320x160.jpg");            // 22556 bytes, 6 clusters
const Bytes kWideProgressive = fixture("320x160-progressive.jpg");  // 18199 bytes, 10 scans
// Laid out as that one up to its first AC scan's table, at 872 to 905.
const Bytes kWideProgressiveCopy = fixture("320x160-progressive-dots.jpg");
// Its DC refinement scan runs from 30053 to 30690, across a boundary.
const Bytes kLargeProgressive = fixture("640x320-progressive.jpg");  // 69018 bytes
const Bytes kLarge = fixture("640x320.jpg");  // 86112 bytes, 21 clusters
const Bytes kWideRows = fixture("1600x96.jpg");  // 66438 bytes, 100 MCUs a row, 6 rows
const Bytes kTall = fixture("128x256-444.jpg");       // 16 MCUs a row, 32 rows
const Bytes kTallCopy = fixture("128x256-444-dots.jpg");  // the same but for speckles
// Another shot of it: its first 8245 bytes (to row 96) are the same.
const Bytes kTallShot = fixture("128x256-444-dots-from-96.jpg");
// Alike only in its first MCU row (its first 1251 bytes), noise below.
const Bytes kTallRowShot = fixture("128x256-444-noise-from-8.jpg");
const Bytes kSteep = fixture("256x160.jpg");          // 16 MCUs a row, 10 rows
const Bytes kOther = fixture("q100-444.jpg");         // the same Huffman tables
const Bytes kProgressive = fixture("200x150-progressive.jpg");
// Its third scan's data end at 500, in the first sector; a DHT follows.
const Bytes kSmallProgressive = fixture("progressive.jpg");
const Bytes kRestarts = fixture("restart1.jpg");      // a restart every MCU row
// Random cells of colour, 12 clusters each: another texture's data run on
// from a break in one about as closely as its own do.
const Bytes kTexture = fixture("texture-1.jpg");
const Bytes kTexture2 = fixture("texture-2.jpg");
const Bytes kTexture3 = fixture("texture-3.jpg");
// Fainter cells, 16 MCUs a row, and 48 brighter ones from MCU 139 on,
// whose data hold byte 3072.
const Bytes kBandTexture = fixture("texture-band-444.jpg");  // 9507 bytes
// One colour all over; its DC refinement scan's data (1957 to 3493)
// repeat every 3 bytes.
const Bytes kFlatProgressive = fixture("flat-444-progressive.jpg");  // 3597 bytes

// Clusters `from` to `from + count` of a file, as a deleted one leaves them.
Bytes clusters(const Bytes& file, std::size_t from, std::size_t count) {
  EXPECT_LE((from + count) * 4096, file.size());
  return Bytes(file.begin() + static_cast<long>(from * 4096),
               file.begin() + static_cast<long>((from + count) * 4096));
}

// Every file in `out` is one of the disk's images, or a partial file that
// is a true prefix of one.
void expect_only_true_files(const std::string& out, const DiskBuilder& builder) {
  for (const auto& e : fs::directory_iterator(out)) {
    const Bytes written = test::read_file(e.path().string());
    bool true_one = false;
    for (const test::PlacedImage& placed : builder.images()) {
      if (written == placed.bytes) true_one = true;
      const bool partial = e.path().filename().string().find("-PARTIAL") != std::string::npos;
      if (partial && written.size() >= 2 && written.size() - 2 <= placed.bytes.size() &&
          std::equal(written.begin(), written.end() - 2, placed.bytes.begin())) {
        true_one = true;
      }
    }
    EXPECT_TRUE(true_one) << e.path().filename();
  }
}

// Writes the disk into `dir` and runs -f on it, writing to `out`.
test::RunResult recover(const DiskBuilder& builder, const test::TempDir& dir, std::string& out) {
  const std::string disk = dir.file("disk.img");
  EXPECT_EQ(builder.write(disk), "");
  out = dir.file("out");
  return test::run_in_process({"-f", "-b", "-o", out, disk});
}

// Run on the disk, images 1, 2... stay broken at `breaks`, and nothing
// written is more than a true image or prefix.
void expect_left_broken(const DiskBuilder& builder, const std::vector<std::uint64_t>& breaks) {
  const test::TempDir dir;
  std::string out;
  const test::RunResult r = recover(builder, dir, out);
  for (std::size_t i = 0; i < breaks.size(); ++i) {
    EXPECT_NE(r.out.find("Image " + std::to_string(i + 1) + " - broken at Offset: " +
                         std::to_string(breaks[i]) + ", no continuation found\n"),
              std::string::npos)
        << r.out;
  }
  expect_only_true_files(out, builder);
}

// The middle of another image coded with the same tables: it decodes on.
Bytes other_middle(std::size_t size) {
  EXPECT_LE(1024 + size, kOther.size());
  return Bytes(kOther.begin() + 1024, kOther.begin() + 1024 + static_cast<long>(size));
}

// The image with an application segment of `size` bytes after its start
// of image: its headers run past the first cluster.
Bytes with_long_segment(const Bytes& jpeg, std::size_t size) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.push_back(0xFF);
  out.push_back(0xEB);
  out.push_back(static_cast<std::uint8_t>(size >> 8));
  out.push_back(static_cast<std::uint8_t>(size & 0xFF));
  const std::string text = "segment text, ";
  for (std::size_t i = 0; i + 2 < size; ++i) out.push_back(static_cast<std::uint8_t>(text[i % text.size()]));
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// The same with an XMP packet of `size` bytes: UTF-8 text by its
// definition.
Bytes with_xmp_segment(const Bytes& jpeg, std::size_t size) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.push_back(0xFF);
  out.push_back(0xE1);
  out.push_back(static_cast<std::uint8_t>(size >> 8));
  out.push_back(static_cast<std::uint8_t>(size & 0xFF));
  const std::string id("http://ns.adobe.com/xap/1.0/", 29);  // with its NUL
  out.insert(out.end(), id.begin(), id.end());
  const std::string text = "<rdf:li>Gr\xC3\xBC\xC3\x9F" "e</rdf:li> ";  // a word in UTF-8
  for (std::size_t i = id.size(); i + 2 < size; ++i) {
    out.push_back(static_cast<std::uint8_t>(text[(i - id.size()) % text.size()]));
  }
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// The same with an EXIF-like segment holding thumbnails (whole JPEGs of
// 1798 bytes, their scans' data from byte 623 on), `lead` binary bytes
// before the first and 300 after each. One after the lead of 1500 lies
// from offset 1512 to 3310 of the file, and the segment runs up to 3610.
Bytes with_thumbnail_segment(const Bytes& jpeg, int thumbnails = 1, int lead = 1500,
                             const Bytes& thumbnail = fixture("baseline.jpg")) {
  Bytes body = {'E', 'x', 'i', 'f', 0, 0};
  for (int i = 0; i < lead; ++i) body.push_back(static_cast<std::uint8_t>((i * 7 + 3) & 0x7F));
  for (int n = 0; n < thumbnails; ++n) {
    body.insert(body.end(), thumbnail.begin(), thumbnail.end());
    for (int i = 0; i < 300; ++i) body.push_back(static_cast<std::uint8_t>((i * 5 + 1) & 0x7F));
  }
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  const std::size_t size = body.size() + 2;
  out.insert(out.end(), {0xFF, 0xE1, static_cast<std::uint8_t>(size >> 8),
                         static_cast<std::uint8_t>(size & 0xFF)});
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"a gap of text", [](Disk& d) {
         d.broken = d.builder.image(kBaseline, "a");
         d.builder.piece(d.broken, 2).gap_text(1).piece(d.broken);
       }, true},
      // From its first break the copy runs on as the image does, and on
      // into its rest, to end early at its end of image: the rest is no
      // data that fail from every break, and is found from the last.
      {"a copy of two of its own clusters just before its rest", [](Disk& d) {
         d.broken = d.builder.image(kLarge, "a");
         d.builder.piece(d.broken, 4).gap_random(1);
         d.builder.gap(Bytes(kLarge.begin() + 4096, kLarge.begin() + 3 * 4096)).piece(d.broken);
       }, true},
      // Another texture's data decode on from the true break, which is not
      // the latest, and the picture runs on there as inside a piece; a
      // third's that fail after a few clusters are a link found before the
      // rest, which is still looked for from that break.
      {"another texture's data after the break, a third's before the rest", [](Disk& d) {
         d.broken = d.builder.image(kTexture, "a");
         d.builder.piece(d.broken, 5).gap(clusters(kTexture2, 6, 2)).gap_random(1);
         d.builder.gap(clusters(kTexture3, 4, 3)).gap_random(1).piece(d.broken);
       }, true},
      // Broken at 3072, where the band starts: the picture judges the true
      // rest, but weakly. Inside it the decoder falls back into step at
      // 8704, a link the picture judges better, which ends early at the end
      // of image; cut at 10240, that link runs on into an older copy of the
      // image's second half (its bytes from 4637 on, off the sector grid)
      // and on to its end of image. A link inside a weak rest's data is
      // none: the rest is taken.
      {"a weak rest, a link inside its data, a stale copy of the image further on", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kBandTexture, "a");
         d.builder.piece(d.broken, 6).gap_random(2).piece(d.broken).gap_random(2);
         d.builder.gap(Bytes(kBandTexture.begin() + 4637, kBandTexture.end())).gap_random(2);
       }, true},
      // Eight images of four clusters each, laid end to end on a disk of
      // 4 KiB clusters, all of them start on 16 KiB: that says nothing of
      // 16 KiB clusters, and the break at 140 KiB and the rest at 148 KiB,
      // between 16 KiB boundaries, must still be tried.
      {"eight images of four clusters each before it", [](Disk& d) {
         for (int i = 0; i < 8; ++i) d.builder.whole(kBaseline, "w");
         d.broken = d.builder.image(kWide, "a");
         d.number = 9;
         d.builder.piece(d.broken, 3).gap_random(2).piece(d.broken);
       }, true},
      // Broken at 2048, in that scan: its rest, as regular as its bits,
      // is still a candidate.
      {"a flat picture broken inside its DC refinement scan", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kFlatProgressive, "a");
         d.builder.piece(d.broken, 4).gap_random(2).piece(d.broken);
       }, true},
      {"a gap of random data", [](Disk& d) {
         d.broken = d.builder.image(kBaseline, "a");
         d.builder.piece(d.broken, 2).gap_random(3).piece(d.broken);
       }, true},
      {"a gap of zeros", [](Disk& d) {
         d.broken = d.builder.image(kBaseline, "a");
         d.builder.piece(d.broken, 1).gap_zeros(2).piece(d.broken);
       }, true},
      {"a gap of one sector that starts FF D9", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kBaseline, "a");
         Bytes sector = d.builder.random(512);
         sector[0] = 0xFF;
         sector[1] = 0xD9;
         d.builder.piece(d.broken, 9).gap(sector).piece(d.broken);
       }, true},
      {"a gap of another image's data with the same tables", [](Disk& d) {
         d.broken = d.builder.image(kBaseline, "a");
         d.builder.piece(d.broken, 2).gap(other_middle(4096)).piece(d.broken);
       }, true},
      {"a gap of another whole image", [](Disk& d) {
         d.broken = d.builder.image(kBaseline, "a");
         d.builder.piece(d.broken, 2);
         d.builder.whole(kOther, "gap image");
         d.builder.piece(d.broken);
       }, true},
      {"two images intertwined", [](Disk& d) {
         d.broken = d.builder.image(kBaseline, "a");
         const std::size_t b = d.builder.image(kProgressive, "b");
         d.builder.piece(d.broken, 2).piece(b, 1).piece(d.broken).piece(b);
       }, true},
      {"a progressive image broken in a later scan", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kProgressive, "p");
         d.builder.piece(d.broken, 12).gap_random(5).piece(d.broken);
       }, true},
      {"a progressive image broken between two scans", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kSmallProgressive, "p");
         d.builder.piece(d.broken, 1).gap_random(2).piece(d.broken);
       }, true},
      {"restart markers, broken just after one", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kRestarts, "r");
         d.builder.piece(d.broken, 2).gap_text(3).piece(d.broken);
       }, true},
      {"a gap of 595 sectors", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kBaseline, "a");
         d.builder.piece(d.broken, 8).gap_random(595).piece(d.broken);
       }, true},
      {"a continuation 40 MiB ahead", [](Disk& d) {
         d.broken = d.builder.image(kBaseline, "a");
         d.builder.piece(d.broken, 2).skip_bytes(std::uint64_t{40} << 20).piece(d.broken);
       }, true},
      {"no continuation", [](Disk& d) {
         d.broken = d.builder.image(kBaseline, "a");
         d.builder.piece(d.broken, 2).gap_random(4);
       }, false},
      {"three pieces", [](Disk& d) {
         d.broken = d.builder.image(kWide, "a");
         d.builder.piece(d.broken, 1).gap_random(2).piece(d.broken, 1).gap_text(2).piece(d.broken);
       }, true},
      // Its second piece holds the end of one scan and the start of the
      // next, which breaks again.
      {"a progressive image in three pieces", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kWideProgressive, "p");
         d.builder.piece(d.broken, 11).gap_random(2).piece(d.broken, 2).gap_random(2).piece(d.broken);
       }, true},
      // Its second piece ends inside the table segment from 2546 to 2578,
      // between two scans: no marker follows the segment there.
      {"a progressive image in three pieces, the second broken between scans", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kWideProgressive, "p");
         d.builder.piece(d.broken, 3).gap_random(2).piece(d.broken, 2).gap_random(2).piece(d.broken);
       }, true},
      // The segment after the start of image runs into the gap.
      {"an XMP packet broken, another whole image in the gap", [](Disk& d) {
         d.broken = d.builder.image(with_xmp_segment(kBaseline, 6000), "a");
         d.builder.piece(d.broken, 1);
         d.builder.whole(kOther, "gap image");
         d.builder.piece(d.broken);
       }, true},
      // Every boundary up to the gap image's start could be the break: an
      // XMP packet's text tells the random sector from its own.
      {"an XMP packet broken, random data before the gap image", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(with_xmp_segment(kBaseline, 6000), "a");
         d.builder.piece(d.broken, 1).gap_random(1);
         d.builder.whole(kOther, "gap image");
         d.builder.piece(d.broken);
       }, true},
      // Any boundary in a segment of other bytes could be the break: with
      // several that fit, none is taken.
      {"headers broken inside a segment, several breaks fit", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(with_long_segment(kBaseline, 6000), "a");
         d.builder.piece(d.broken, 1).gap_random(12).piece(d.broken);
       }, false},
      // Its partial file ends at the first boundary in the segment, the
      // last one sure to be its own.
      {"headers broken inside a segment, no continuation", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(with_long_segment(kBaseline, 6000), "a");
         d.builder.piece(d.broken, 1).gap_random(12);
       }, false},
      // Every boundary in the segment fits as well as the others but the
      // one inside the thumbnail (at 2048): only there does it decode whole.
      {"headers broken inside a thumbnail", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(with_thumbnail_segment(kBaseline), "a");
         d.builder.piece(d.broken, 4).gap_random(3).piece(d.broken);
       }, true},
      // Broken inside the thumbnail, then again in its scan: the rest of a
      // header break may be a chain's link.
      {"headers broken inside a thumbnail, then the scan", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(with_thumbnail_segment(kWide), "a");
         d.builder.piece(d.broken, 4).gap_random(3).piece(d.broken, 20).gap_random(2).piece(d.broken);
       }, true},
      // Thumbnails from 1012 and 3110, their scans' data from 1635 and 3733:
      // the segment breaks in the first (at 2048), whose rest tells which
      // piece comes next, and in the second (at 4096), which tells where
      // that piece ends.
      {"headers broken twice inside a segment, each time in a thumbnail", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(with_thumbnail_segment(kBaseline, 2, 1000), "a");
         d.builder.piece(d.broken, 4).gap_random(3).piece(d.broken, 4).gap_random(3).piece(d.broken);
       }, true},
      // The thumbnail (1512 to 3310, its scan's data from 2135) is cut twice,
      // at 2560 and a sector later: the segment's rest leads to the image's
      // end from every break in it, and only one pair of joins completes it.
      {"headers broken twice inside a thumbnail", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(with_thumbnail_segment(kBaseline), "a");
         d.builder.piece(d.broken, 5).gap_random(3).piece(d.broken, 1).gap_random(3).piece(d.broken);
       }, true},
      // Its rest is lost; another image in pieces, from the same "camera",
      // has its headers where the rest's would be, and its scan's rest is
      // found: still none of this image's.
      {"headers broken, another image's headers alike where the rest would be", [](Disk& d) {
         d.builder.whole(kOther, "first");
         d.number = 2;
         d.broken = d.builder.image(with_long_segment(kBaseline, 6000), "a");
         d.builder.piece(d.broken, 1).gap_random(3);
         const std::size_t b = d.builder.image(with_long_segment(kWide, 6000), "b");
         d.builder.piece(b, 3).gap_random(2).piece(b);
       }, false},
      // With nothing to bound it, the break must be the one boundary in
      // the segment: the whole image before it shows files start on 4 KiB.
      {"headers broken inside a segment, a gap of random data", [](Disk& d) {
         d.builder.whole(kOther, "first");
         d.number = 2;
         d.broken = d.builder.image(with_long_segment(kBaseline, 6000), "a");
         d.builder.piece(d.broken, 1).gap_random(3).piece(d.broken);
       }, true},
      // Its segment spans two boundaries after the break, and either could
      // be the break as far as the segment's bytes tell; but the cluster
      // between them is the rest of an image before it: the break is the
      // first.
      {"headers broken inside a segment, the next cluster another image's rest", [](Disk& d) {
         d.builder.whole(kOther, "first");
         const std::size_t b = d.builder.image(kBaseline, "b");
         d.number = 3;
         d.broken = d.builder.image(with_long_segment(kBaseline, 10000), "a");
         d.builder.piece(b, 2).gap_random(2).piece(d.broken, 1).piece(b).gap_random(3).piece(d.broken);
       }, true},
      // The first join, in the DC refinement scan, says nothing of the
      // picture: two whole scans decode from the second piece, and the
      // join into the third, in the luma's AC refinement, is judged.
      {"a progressive image in three pieces, the first join unjudged", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kLargeProgressive, "p");
         d.builder.piece(d.broken, 59).gap_random(3).piece(d.broken, 29).gap_random(2).piece(d.broken);
       }, true},
      // The first join falls at MCU 23, early in the second row (of 16),
      // with too few MCUs before it to judge by: the MCUs after it are
      // compared with those above, against the first row's steps along
      // it. The second join is judged as usual.
      {"three pieces, the first join early in the second row", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kTall, "a");
         d.builder.piece(d.broken, 3).gap_random(2).piece(d.broken, 8).gap_text(2).piece(d.broken);
       }, true},
      // Its second piece is lost, and the middle of another picture with
      // the same tables lies where it was: the join into it is not
      // refused, but judged too unsure to lead on, and the image's own
      // later clusters, out of order, must not be taken after it.
      {"the second piece lost, another picture's data in its place", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kSteep, "a");
         d.builder.piece(d.broken, 6).gap_random(2);
         d.builder.gap(Bytes(kWide.begin() + 7 * 512, kWide.begin() + 15 * 512)).gap_text(3);
         d.builder.gap(Bytes(kSteep.begin() + 12 * 512, kSteep.end()));
       }, false},
      // Its second piece is lost, and a near-copy of the picture lies where
      // it was: the picture runs on across each join, from the image into
      // the copy and from the copy into the image's own later data, which
      // its end of image then ends. Neither is the image.
      {"the second piece lost, a near-copy of the picture in its place", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kTall, "a");
         d.builder.piece(d.broken, 5).gap_random(2);
         d.builder.gap(Bytes(kTallCopy.begin() + 4 * 512, kTallCopy.begin() + 14 * 512)).gap_text(2);
         d.builder.gap(Bytes(kTall.begin() + 13 * 512, kTall.end()));
       }, false},
      // Broken at 8192, just before row 96, below which another shot of
      // the picture differs from it; the shot's start is lost, its rest
      // lies in two pieces between the image's. The picture runs on about
      // as well into the shot's data, and into a place further in them, as
      // into its own, and more than one of those chains reaches an end of
      // image: none is taken.
      {"three pieces, another shot alike down to the first break between them", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kTall, "a");
         EXPECT_TRUE(std::equal(kTall.begin(), kTall.begin() + 8245, kTallShot.begin()));
         d.builder.piece(d.broken, 16).gap_random(2);
         d.builder.gap(Bytes(kTallShot.begin() + 16 * 512, kTallShot.begin() + 22 * 512)).gap_random(2);
         d.builder.gap(Bytes(kTallShot.begin() + 22 * 512, kTallShot.end())).gap_random(2);
         d.builder.piece(d.broken, 6).gap_random(2).piece(d.broken);
       }, false},
      // The second piece's data decode on into the random ones after it:
      // the picture jumps inside the window after a boundary shortly
      // before its end, which says the piece ends inside that window, not
      // at that boundary.
      {"three pieces, the picture jumping just after the second's end", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kTall, "a");
         d.builder.piece(d.broken, 16).gap_random(32).piece(d.broken, 6).gap_random(2).piece(d.broken);
       }, true},
      // Broken at 1536 (MCU 23), where the picture judges the join into
      // the second piece as a link. The boundary at 1024 (MCU 10, in the
      // first row) could be the break too, and from there the tail of
      // another shot alike in that row decodes to its end of image, its
      // MCUs as many as the image's (taken, it would be the shot whole);
      // but that join is judged on too few MCUs to outweigh the link found
      // nearer.
      {"three pieces, another shot's tail completing from a first-row break", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kTall, "a");
         EXPECT_TRUE(std::equal(kTall.begin(), kTall.begin() + 1251, kTallRowShot.begin()));
         d.builder.piece(d.broken, 3).gap_random(2).piece(d.broken, 8).gap_text(2);
         d.builder.gap(Bytes(kTallRowShot.begin() + 2 * 512, kTallRowShot.end())).gap_random(2);
         d.builder.piece(d.broken);
       }, true},
      // Its rest lost, and the other shot's tail 5 MiB on: a last piece
      // judged on that few MCUs is not taken so far from its break.
      {"a first-row break, its rest lost, another shot's tail 5 MiB on", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kTall, "a");
         d.builder.piece(d.broken, 3).gap_random(2).skip_bytes(std::uint64_t{5} << 20);
         d.builder.gap(Bytes(kTallRowShot.begin() + 2 * 512, kTallRowShot.end())).gap_random(2);
       }, false},
      // Nor 3 MiB on, beyond where the true ones lay.
      {"a first-row break, its rest lost, another shot's tail 3 MiB on", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kTall, "a");
         d.builder.piece(d.broken, 3).gap_random(2).skip_bytes(std::uint64_t{3} << 20);
         d.builder.gap(Bytes(kTallRowShot.begin() + 2 * 512, kTallRowShot.end())).gap_random(2);
       }, false},
      // Broken in the first row (MCU 10), its own rest 2 MiB on: judged on
      // that few MCUs, but near enough.
      {"a first-row break, its rest 2 MiB on", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kTall, "a");
         d.builder.piece(d.broken, 2).gap_random(2).skip_bytes(std::uint64_t{2} << 20);
         d.builder.piece(d.broken);
       }, true},
      // Three pieces from a first-row break (MCU 10): the picture cannot
      // judge the first join, but the second (MCU 111) it can.
      {"three pieces from a first-row break", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kTall, "a");
         d.builder.piece(d.broken, 2).gap_random(2).piece(d.broken, 8).gap_random(2);
         d.builder.piece(d.broken);
       }, true},
      // The same with the middle piece lost and another image's data coded
      // alike in its place: they decode on and break, but the image's
      // last piece does not run on from their picture.
      {"a first-row break, another image's data where the middle piece lay", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kTall, "a");
         d.builder.piece(d.broken, 2).gap_random(2).gap(other_middle(8 * 512)).gap_random(2);
         d.builder.gap(Bytes(kTall.begin() + 10 * 512, kTall.end())).gap_random(2);
       }, false},
      // Its rest lost; ahead lies another shot alike in the first MCU row,
      // whole but in two pieces, its start too. From the break the shot's
      // data run on in step and break where its first piece ends, and its
      // second piece runs on from their picture: but they are the shot's,
      // which is put back together from its own start.
      {"a first-row break, its rest lost, another shot alike ahead in two pieces", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kTall, "a");
         EXPECT_TRUE(std::equal(kTall.begin(), kTall.begin() + 1251, kTallRowShot.begin()));
         d.builder.piece(d.broken, 2).gap_random(2);
         const std::size_t shot = d.builder.image(kTallRowShot, "shot");
         d.builder.piece(shot, 8).gap_random(2).piece(shot).gap_random(2);
       }, false},
      // Broken 6 bytes into its scan's data (MCU 1, where the picture
      // judges nothing); ahead, another picture with the same headers, in
      // two pieces, its start too. Its data run on from the break, break
      // where its first piece ends, and its second runs on from their
      // picture: the image's headers with the other's picture. That one is
      // put back together from its own start instead.
      {"a break in the first MCUs, its rest lost, another picture alike ahead in two pieces",
       [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(with_long_segment(kTall, 393), "a");  // scan data from 1018
         d.builder.piece(d.broken, 2).gap_random(2);
         const std::size_t other = d.builder.image(with_long_segment(kBandTexture, 393), "other");
         d.builder.piece(other, 8).gap_random(2).piece(other).gap_random(2);
       }, false},
      // The same two pictures in two pieces, with headers of over 1 MiB (17
      // segments of 64 KiB, as extended XMP takes): the other picture's
      // start lies further back than it is looked for.
      {"a break in the first MCUs, its rest lost, a picture alike ahead, headers over 1 MiB",
       [](Disk& d) {
         const auto long_headers = [](const Bytes& jpeg) {
           Bytes out = with_long_segment(jpeg, 376);
           for (int i = 0; i < 17; ++i) out = with_long_segment(out, 65535);
           return out;  // scan data from 1115130
         };
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(long_headers(kTall), "a");
         d.builder.piece(d.broken, 1115136 / 512).gap_random(2);
         const std::size_t other = d.builder.image(long_headers(kBandTexture), "other");
         d.builder.piece(other, 1115136 / 512 + 6).gap_random(2).piece(other).gap_random(2);
       }, false},
      // The same with text where the shot lay: the image's own chain is
      // found.
      {"three pieces, text between them where the other shot lay", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kTall, "a");
         d.builder.piece(d.broken, 16).gap_random(2).gap_text(6 + 2 + 20).gap_random(2);
         d.builder.piece(d.broken, 6).gap_random(2).piece(d.broken);
       }, true},
      // Its second piece ends inside the table before its first AC scan
      // (moved to 1010 to 1043), its third is lost; ahead lie the later
      // scans of another picture laid out alike, its start lost. They decode
      // to the end of image, but nothing ties them to the image: no scan of
      // its own decoded whole after the join, and none of them refines what
      // it coded before the break.
      {"the rest lost after a table, another picture's later scans alike ahead", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(with_long_segment(kWideProgressive, 136), "a");
         d.builder.piece(d.broken, 1).gap_random(2).piece(d.broken, 1).gap_random(2);
         const Bytes other = with_long_segment(kWideProgressiveCopy, 136);
         d.builder.gap(Bytes(other.begin() + 1024, other.end()));
       }, false},
      // Between its first piece and its second lies a stale copy of the
      // sector before the break; after the second, a stale copy of its
      // tail that lacks the sector the second ends before. From the copied
      // sector on, through the second piece into that tail, the MCUs come
      // out as many as the rest of the image has, and the picture runs on
      // weakly there; the second piece's own join runs on far better, and
      // leads on to the rest.
      {"three pieces, a copy of a sector before the second, a stale tail after it", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kTexture, "a");
         d.builder.piece(d.broken, 79).gap_random(2);
         d.builder.gap(Bytes(kTexture.begin() + 78 * 512, kTexture.begin() + 79 * 512));
         d.builder.piece(d.broken, 8);
         d.builder.gap(Bytes(kTexture.begin() + 88 * 512, kTexture.end())).gap_random(2);
         d.builder.piece(d.broken);
       }, true},
      // The same with no end of image after that tail (a table's marker in
      // its place): what ran through the second piece is no image's end.
      {"three pieces, a copy of a sector before the second, a stale tail with no end", [](Disk& d) {
         d.builder = DiskBuilder(512);
         d.broken = d.builder.image(kTexture, "a");
         d.builder.piece(d.broken, 79).gap_random(2);
         d.builder.gap(Bytes(kTexture.begin() + 78 * 512, kTexture.begin() + 79 * 512));
         d.builder.piece(d.broken, 8);
         Bytes tail(kTexture.begin() + 88 * 512, kTexture.end());
         tail.back() = 0xDB;
         d.builder.gap(tail).gap_random(2).piece(d.broken);
       }, true},
      {"four pieces among another image's data with the same tables", [](Disk& d) {
         d.broken = d.builder.image(kWide, "a");
         d.builder.piece(d.broken, 1).gap(other_middle(4096)).piece(d.broken, 1);
         d.builder.gap_zeros(1).piece(d.broken, 1).gap(other_middle(4096)).piece(d.broken);
       }, true},
  };
  return all;
}

TEST(FragmentRecovery, EachGapKind) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Disk d;
    c.build(d);
    const test::TempDir dir;
    const std::string disk = dir.file("disk.img");
    ASSERT_EQ(d.builder.write(disk), "");
    const std::string out = dir.file("out");
    const test::RunResult r = test::run_in_process({"-f", "-b", "-o", out, disk});
    const test::PlacedImage& image = d.builder.images()[d.broken];
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(out)) written.push_back(e.path().filename().string());

    if (c.reassembled) {
      std::string block = "  ******* IMAGE " + std::to_string(d.number) + " FRAGMENTS *******\n";
      for (std::size_t i = 0; i < image.pieces.size(); ++i) {
        block += fragment_line(static_cast<int>(i + 1), image.pieces[i]);
        if (i > 0) {
          EXPECT_NE(r.out.find(taken_line(static_cast<int>(i + 1), d.number, image.pieces[i])),
                    std::string::npos)
              << r.out;
        }
      }
      block += "Image " + std::to_string(d.number) + " - reassembled from " +
               std::to_string(image.pieces.size()) + " fragments\n";
      EXPECT_NE(r.out.find(block), std::string::npos) << r.out;
      EXPECT_EQ(r.status, 0) << r.out;
      // Every image on the disk, the rejoined one among them, written whole.
      std::size_t matched = 0;
      for (const test::PlacedImage& placed : d.builder.images()) {
        bool found = false;
        for (const std::string& name : written) {
          if (test::read_file(out + "/" + name) == placed.bytes) found = true;
        }
        EXPECT_TRUE(found) << placed.name;
        matched += found ? 1 : 0;
      }
      EXPECT_EQ(written.size(), matched);
    } else {
      // Broken at the first boundary after what decodes: its first piece.
      const std::uint64_t at = image.pieces[0].offset + image.pieces[0].length;
      EXPECT_NE(r.out.find("Image " + std::to_string(d.number) + " - broken at Offset: " +
                           std::to_string(at) + ", no continuation found\n"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(r.status, 3);
      // Its partial file, and every other image on the disk written whole.
      Bytes prefix(image.bytes.begin(), image.bytes.begin() + static_cast<long>(image.pieces[0].length));
      prefix.push_back(0xFF);
      prefix.push_back(0xD9);
      std::size_t partials = 0;
      for (const std::string& name : written) {
        if (name.size() < 12 || name.substr(name.size() - 12) != "-PARTIAL.JPG") continue;
        ++partials;
        EXPECT_EQ(test::read_file(out + "/" + name), prefix) << name;
      }
      EXPECT_EQ(partials, 1u);
      for (std::size_t i = 0; i < d.builder.images().size(); ++i) {
        if (i == d.broken) continue;
        bool found = false;
        for (const std::string& name : written) {
          if (test::read_file(out + "/" + name) == d.builder.images()[i].bytes) found = true;
        }
        EXPECT_TRUE(found) << d.builder.images()[i].name;
      }
      EXPECT_EQ(written.size(), d.builder.images().size());
    }
  }
}

// A frame header at fault gives the scans nothing to decode by: the rest
// found for a table broken after it is walked no further than its scan.
TEST(FragmentRecovery, AFrameAtFaultIsNoFrameToWalkARestBy) {
  Bytes jpeg = fixture("baseline.jpg");  // its frame at 158, a table from 426 to 609
  jpeg[175] = 0x15;                      // its third component 5 blocks high
  DiskBuilder builder(512);
  const std::size_t a = builder.image(jpeg, "a");
  builder.piece(a, 1).gap_text(1).piece(a);
  const test::TempDir dir;
  const std::string disk = dir.file("disk.img");
  ASSERT_EQ(builder.write(disk), "");
  const test::RunResult r = test::run_in_process({"-f", "-b", disk});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(r.out.find("reassembled"), std::string::npos) << r.out;
  // Two sectors, then its last 1286 bytes padded to a sector: listed to the end.
  EXPECT_NE(r.out.find("End of File                        Offset:    2560\n"), std::string::npos)
      << r.out;
}

// Two images laid out alike (one camera's), both broken inside the same
// segment: either rest fits either image, and is taken for neither. With
// the first one's rest lost, the second's is no rest of the first; with
// both there, neither image walks past its segment into the other's rest
// (its segment is its second, which a bad one may be). Nothing written is
// any image but the whole one, or more than a true prefix.
TEST(FragmentRecovery, ImagesLaidOutAlikeBrokenInOneSegmentAreNotJoined) {
  for (const bool first_rest_lost : {true, false}) {
    SCOPED_TRACE(first_rest_lost ? "the first one's rest lost" : "both rests there");
    DiskBuilder builder;
    builder.whole(kOther, "first");  // files start on 4 KiB
    const auto alike = [&](const Bytes& jpeg) {
      return first_rest_lost ? with_long_segment(jpeg, 6000)
                             : with_long_segment(with_long_segment(jpeg, 6000), 20);
    };
    const std::size_t a = builder.image(alike(kBaseline), "a");
    builder.piece(a, 1).gap_random(3);
    const std::size_t b = builder.image(alike(kWide), "b");
    builder.piece(b, 1).gap_random(2);
    if (!first_rest_lost) builder.piece(a).gap_random(1);
    builder.piece(b);
    const test::TempDir dir;
    const std::string disk = dir.file("disk.img");
    ASSERT_EQ(builder.write(disk), "");
    const std::string out = dir.file("out");
    const test::RunResult r = test::run_in_process({"-f", "-b", "-o", out, disk});
    for (const std::size_t i : {a, b}) {
      const test::Piece& head = builder.images()[i].pieces[0];
      EXPECT_NE(r.out.find("- broken at Offset: " + std::to_string(head.offset + head.length) +
                           ", no continuation found\n"),
                std::string::npos)
          << r.out;
    }
    expect_only_true_files(out, builder);
  }
}

// Two pictures laid out alike, both broken in their first MCUs at the same
// place, and one chain of later pieces ahead that runs on from either
// break: it is taken for neither, whichever one's it is.
TEST(FragmentRecovery, PicturesLaidOutAlikeBrokenAlikeInTheFirstMcusAreNotJoined) {
  for (const bool firsts : {true, false}) {
    SCOPED_TRACE(firsts ? "the first one's rest" : "the second one's rest");
    DiskBuilder builder(512);
    const std::size_t a = builder.image(with_long_segment(kTall, 393), "a");  // data from 1018
    builder.piece(a, 2).gap_random(2);
    const std::size_t b = builder.image(with_long_segment(kBandTexture, 393), "b");
    builder.piece(b, 2).gap_random(2);
    const std::size_t rest = firsts ? a : b;
    builder.piece(rest, 8).gap_random(2).piece(rest).gap_random(2);
    expect_left_broken(builder, {1024, 3072});
  }
}

// The same two pictures, the second broken at the same MCU as the first
// but not at the same distance from its start, or failing only later:
// its chain ahead still runs on from the first one's break, and is not
// the first one's.
TEST(FragmentRecovery, PicturesBrokenAtTheSameMcuButElsewhereAreNotJoined) {
  struct Layout {
    const char* name;
    std::size_t segment;  // the second one's; the first's is 393, data from 1018
    std::uint64_t first_piece;
    std::function<void(DiskBuilder&)> after_first;
    std::uint8_t width = 128;  // the second one's; 121 to 128 make the same 16 MCUs a row
  };
  const std::vector<Layout> layouts = {
      // Zeros decode on for as long as they last.
      {"zeros after its first piece", 393, 2, [](DiskBuilder& d) { d.gap_zeros(2); }},
      // Headers a cluster longer (a larger thumbnail): its data from 1530.
      {"its headers a cluster longer", 393 + 512, 3, [](DiskBuilder& d) { d.gap_random(2); }},
      // Its data from the boundary: no MCU coded in its first piece.
      {"its data from the boundary", 399, 2, [](DiskBuilder& d) { d.gap_random(2); }},
      // Its rest further from its start than its start is looked for.
      {"its rest over 1 MiB on", 393, 2,
       [](DiskBuilder& d) { d.gap_random(2).skip_bytes(std::uint64_t{1100} << 10).gap_random(2); }},
      // A few pixels narrower (as 1080 rows against 1088): its MCUs the same.
      {"its width 125", 393, 2, [](DiskBuilder& d) { d.gap_zeros(2); }, 125},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    DiskBuilder builder(512);
    const std::size_t a = builder.image(with_long_segment(kTall, 393), "a");
    builder.piece(a, 2).gap_random(2);
    Bytes band = kBandTexture;
    band[166] = l.width;  // the frame's width, low byte
    const std::size_t b = builder.image(with_long_segment(band, l.segment), "b");
    builder.piece(b, l.first_piece);
    l.after_first(builder);
    builder.piece(b, 8).gap_random(2).piece(b).gap_random(2);
    expect_left_broken(builder, {1024});
  }
}

// The same two pictures, the second one's first piece further on than its
// rest (written into a hole after them): its rest still runs on from the
// first one's break, and is not the first one's.
TEST(FragmentRecovery, APictureBrokenAlikeWhoseStartLiesAfterItsRestIsNotJoined) {
  DiskBuilder builder(512);
  const std::size_t a = builder.image(with_long_segment(kTall, 393), "a");  // data from 1018
  const std::size_t b = builder.image(with_long_segment(kBandTexture, 393), "b");
  builder.piece(a, 2).gap_random(2);
  builder.piece_at(b, 60, 2).place(builder.random(1024), 62);
  builder.piece_at(b, 4, 8).place(builder.random(1024), 12).piece_at(b, 14);
  expect_left_broken(builder, {1024});
}

// A greyscale image broken at the same distance from its start, and at
// the same MCU, as a first-MCU break: no rest runs on from both, so the
// image's own three pieces ahead are still its chain.
TEST(FragmentRecovery, AnImageLaidOutOtherwiseBrokenAlikeLeavesTheChain) {
  DiskBuilder builder(512);
  const std::size_t a = builder.image(with_long_segment(kTall, 393), "a");  // data from 1018
  const std::size_t grey = builder.image(with_long_segment(fixture("gray.jpg"), 688), "grey");
  builder.piece(a, 2).gap_random(2).piece(grey, 2).gap_random(2);  // its data from 3066
  builder.piece(a, 8).gap_random(2).piece(a).gap_random(2);
  const test::TempDir dir;
  std::string out;
  const test::RunResult r = recover(builder, dir, out);
  EXPECT_NE(r.out.find("Image 1 - reassembled from 3 fragments\n"), std::string::npos) << r.out;
  EXPECT_EQ(test::read_file(out + "/QRVEX0.JPG"), builder.images()[a].bytes);
  expect_only_true_files(out, builder);
}

// Segments of exactly 64 KiB (a thermal camera writes its raw data so) on
// a disk of 64 KiB clusters, the image broken in the first and again in
// the second. Joined at its third piece instead, the first segment ends
// at the marker that ends the second: the image without its second
// segment decodes whole, and is no image. Nothing written is any image
// but a true one, or more than a true prefix.
TEST(FragmentRecovery, AJoinThatSkipsASegmentOfAClusterIsNotTaken) {
  DiskBuilder builder(65536);
  for (int i = 0; i < 8; ++i) builder.whole(kBaseline, "w");
  const Bytes jpeg = with_long_segment(with_long_segment(kBaseline, 65534), 65534);
  const std::size_t a = builder.image(jpeg, "a");
  builder.piece(a, 1).gap_random(1).piece(a, 1).gap_random(1).piece(a);
  const test::TempDir dir;
  const std::string disk = dir.file("disk.img");
  ASSERT_EQ(builder.write(disk), "");
  const std::string out = dir.file("out");
  const test::RunResult r = test::run_in_process({"-f", "-b", "-o", out, disk});
  EXPECT_EQ(r.out.find("Image 9 - reassembled from 2 fragments"), std::string::npos) << r.out;
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(out)) {
    ++files;
    const Bytes written = test::read_file(e.path().string());
    const bool partial = e.path().filename().string().find("-PARTIAL") != std::string::npos;
    const bool prefix = partial && written.size() >= 2 && written.size() - 2 <= jpeg.size() &&
                        std::equal(written.begin(), written.end() - 2, jpeg.begin());
    EXPECT_TRUE(written == kBaseline || written == jpeg || prefix) << e.path().filename();
  }
  EXPECT_EQ(files, 9u) << r.out;
}

// An XMP packet longer than the breaks looked at, broken before all of
// them: a text cluster in the gap must not pass for its own. Nothing is
// joined, and the partial file holds only the image's first sector.
TEST(FragmentRecovery, AnXmpPacketBrokenBeforeTheBreaksLookedAtIsNotJoined) {
  DiskBuilder builder(512);
  const std::size_t a = builder.image(with_xmp_segment(kBaseline, 20000), "a");
  builder.piece(a, 15).gap_text(1).gap_random(1).piece(a);
  const test::TempDir dir;
  const std::string disk = dir.file("disk.img");
  ASSERT_EQ(builder.write(disk), "");
  const std::string out = dir.file("out");
  const test::RunResult r = test::run_in_process({"-f", "-b", "-o", out, disk});
  EXPECT_NE(r.out.find("Image 1 - broken at Offset: 512, no continuation found\n"), std::string::npos)
      << r.out;
  Bytes prefix(builder.images()[a].bytes.begin(), builder.images()[a].bytes.begin() + 512);
  prefix.push_back(0xFF);
  prefix.push_back(0xD9);
  EXPECT_EQ(test::read_file(out + "/QRVEX0-PARTIAL.JPG"), prefix);
  EXPECT_FALSE(fs::exists(out + "/QRVEX0.JPG"));
}

// A preview (200x150, its scan's data from 2135 to 15872) cut twice, at
// 12288 and four sectors later. Before its second piece lie four sectors
// of another picture coded with the same tables (256x160, from 6656):
// the preview's scan decodes on through them too, and from the second
// cut on in its own rest to its end of image. Nothing written is any
// image but the true one, or more than a true prefix of it.
TEST(FragmentRecovery, APreviewCutTwiceIsNotCompletedByAnotherPicturesData) {
  DiskBuilder builder(512);
  const Bytes jpeg = with_thumbnail_segment(kWide, 1, 1500, kBaseline);
  const std::size_t a = builder.image(jpeg, "a");
  builder.piece(a, 24).gap_random(3);
  builder.gap(Bytes(kSteep.begin() + 6656, kSteep.begin() + 6656 + 2048));
  builder.piece(a, 4).gap_random(3).piece(a);
  const test::TempDir dir;
  const std::string disk = dir.file("disk.img");
  ASSERT_EQ(builder.write(disk), "");
  const std::string out = dir.file("out");
  const test::RunResult r = test::run_in_process({"-f", "-b", "-o", out, disk});
  // (Left broken, the walk finds the preview inside it too: a partial file.)
  const auto prefix_of = [](const Bytes& written, const Bytes& of) {
    return written.size() >= 2 && written.size() - 2 <= of.size() &&
           std::equal(written.begin(), written.end() - 2, of.begin());
  };
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(out)) {
    ++files;
    const Bytes written = test::read_file(e.path().string());
    const bool partial = e.path().filename().string().find("-PARTIAL") != std::string::npos;
    EXPECT_TRUE(written == jpeg || (partial && (prefix_of(written, jpeg) || prefix_of(written, kBaseline))))
        << e.path().filename() << "\n" << r.out;
  }
  EXPECT_GE(files, 1u) << r.out;
}

// A middle piece shorter than a row, then another picture's data coded
// alike: a join judged on fewer MCUs than the window lets chains through
// them that end exactly at the image's end of image. None is the image.
TEST(FragmentRecovery, AShortMiddlePieceIsNotJoinedThroughOtherData) {
  struct Layout {
    const char* name;
    std::function<void(DiskBuilder&, std::size_t)> build;
  };
  const std::vector<Layout> layouts = {
      {"a texture's cluster after the middle piece", [](DiskBuilder& d, std::size_t a) {
         d.piece(a, 6).gap_random(2).piece(a, 1).gap(clusters(kTexture, 1, 1)).piece(a);
       }},
      // Its own bytes from 4515 on, off the cluster grid, as an older copy
      // of the file leaves them.
      {"a stale copy of its own data after the middle piece", [](DiskBuilder& d, std::size_t a) {
         d.piece(a, 9).gap_random(2).piece(a, 1);
         d.gap(Bytes(kWideRows.begin() + 4515, kWideRows.begin() + 4515 + 4096)).piece(a);
       }},
      {"another picture's cluster between the two pieces", [](DiskBuilder& d, std::size_t a) {
         d.piece(a, 4).gap_random(2).gap(clusters(kLarge, 18, 1)).gap_random(2).piece(a);
       }},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    DiskBuilder builder;
    const std::size_t a = builder.image(kWideRows, "a");
    l.build(builder, a);
    const test::TempDir dir;
    const std::string disk = dir.file("disk.img");
    ASSERT_EQ(builder.write(disk), "");
    const std::string out = dir.file("out");
    const test::RunResult r = test::run_in_process({"-f", "-b", "-o", out, disk});
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(out)) {
      ++files;
      const Bytes written = test::read_file(e.path().string());
      const bool partial = e.path().filename().string().find("-PARTIAL") != std::string::npos;
      const bool prefix = written.size() >= 2 && written.size() - 2 <= kWideRows.size() &&
                          std::equal(written.begin(), written.end() - 2, kWideRows.begin());
      EXPECT_TRUE(written == kWideRows || (partial && prefix))
          << e.path().filename() << "\n" << r.out;
    }
    EXPECT_EQ(files, 1u) << r.out;
  }
}

// Without -f nothing changes: the same disk lists as before, with no
// fragment line.
TEST(FragmentRecovery, WithoutTheOptionTheListingIsUntouched) {
  Disk d;
  cases()[0].build(d);
  const test::TempDir dir;
  const std::string disk = dir.file("disk.img");
  ASSERT_EQ(d.builder.write(disk), "");
  const test::RunResult r = test::run_in_process({"-b", disk});
  EXPECT_EQ(r.out.find("Fragment"), std::string::npos);
  EXPECT_EQ(r.out.find("FRAGMENTS"), std::string::npos);
}

}  // namespace

namespace {

// A 4 KiB cluster of text with `binary` bytes in it that are neither
// printable nor white space, spread out.
Bytes text_with(std::size_t binary) {
  Bytes b(4096, 'a');
  for (std::size_t i = 0; i < binary; ++i) b[i * (4096 / binary)] = 0x80;
  return b;
}

}  // namespace

// A cluster is no coded data when it is text (9 in 10 bytes printable: at
// most 409 others in 4096) or, where zeros count, all zeros.
TEST(FragmentRecovery, ClustersOfTextOrZerosAreNoCodedData) {
  Bytes one_byte(4096, 0);
  one_byte[4095] = 1;
  Bytes coded(4096);
  std::uint32_t s = 1;
  for (std::uint8_t& b : coded) b = static_cast<std::uint8_t>((s = s * 1103515245 + 12345) >> 24);
  const struct {
    const char* name;
    Bytes bytes;
    bool zeros_count, no_coded_data;
  } cases[] = {
      {"all zeros", Bytes(4096, 0), true, true},
      {"all zeros, where zeros do not count", Bytes(4096, 0), false, false},
      {"zeros but the last byte", one_byte, true, false},
      {"text", text_with(0), false, true},
      {"text with 409 other bytes", text_with(409), false, true},
      {"text with 410 other bytes", text_with(410), false, false},
      {"random bytes", coded, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check::plainly_not_coded_data(c.bytes, c.zeros_count), c.no_coded_data) << c.name;
  }
}

// An XMP packet's bytes must be UTF-8 text wherever a cluster cuts them.
TEST(FragmentRecovery, Utf8TextAllowsCutSequencesOnly) {
  const struct {
    const char* name;
    Bytes bytes;
    bool text;
  } cases[] = {
      {"ASCII with line ends", {'a', ' ', 'b', '\t', '\n', '\r'}, true},
      {"two- and three-byte sequences", {'G', 0xC3, 0xBC, 0xE2, 0x82, 0xAC}, true},
      {"a sequence cut at the start", {0x82, 0xAC, 'a'}, true},
      {"a sequence cut at the end", {'a', 0xF0, 0x9F, 0x98}, true},
      {"a control character", {'a', 0x01, 'b'}, false},
      {"a zero byte", {'a', 0x00}, false},
      {"a continuation byte alone", {'a', 0x80, 'b'}, false},
      {"a lead byte without its continuation", {0xC3, 'a'}, false},
      {"a byte UTF-8 never holds", {'a', 0xFF, 'b'}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(check::utf8_text(c.bytes), c.text) << c.name;
}
