// Benchmark helper: a disk image of JPEGs on clusters, a chosen fraction of
// them in 2 to 4 pieces, with text, zeros, random bytes, other JPEGs' data
// and other whole images between the pieces, and pieces of two images
// interleaved where both are open at once. Built with
// tests/support/disk_builder.cpp by bench/run.sh, not by CTest.
//
//   fragdisk OUT.img MANIFEST [-cluster N] [-fraction F] [-seed S] JPEG...
//
// The manifest has one line per image (its file, size, whether fragmented,
// its pieces as offset:length in order); see DiskBuilder::manifest().
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/disk_builder.h"

namespace {

using test::Bytes;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "fragdisk: %s\n", message.c_str());
  std::exit(2);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Open {
  std::size_t id;
  std::vector<std::uint64_t> sizes;  // clusters of each piece still to place; 0 = the rest
  int delay;                         // steps until its next piece
};

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t cluster = 4096;
  double fraction = 1.0 / 3;
  std::uint64_t seed = 1;
  std::vector<std::string> files;
  if (argc < 3) die("usage: fragdisk OUT.img MANIFEST [-cluster N] [-fraction F] [-seed S] JPEG...");
  const std::string out_path = argv[1];
  const std::string manifest_path = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "-cluster" || a == "-fraction" || a == "-seed") && i + 1 < argc) {
      const char* v = argv[++i];
      if (a == "-cluster") cluster = std::strtoull(v, nullptr, 10);
      if (a == "-fraction") fraction = std::strtod(v, nullptr);
      if (a == "-seed") seed = std::strtoull(v, nullptr, 10);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) die("no JPEG given");

  std::mt19937_64 rng(seed);
  test::DiskBuilder disk(cluster, seed);
  std::vector<Bytes> sources;
  for (const std::string& f : files) sources.push_back(read_file(f));
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);

  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  auto between = [&](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
  };
  // Other data between pieces: of a few clusters mostly, sometimes long.
  auto filler = [&]() {
    const std::uint64_t clusters = chance(0.1) ? between(16, 200) : between(1, 8);
    switch (between(0, 3)) {
      case 0: disk.gap_text(clusters); break;
      case 1: disk.gap_zeros(clusters); break;
      case 2: disk.gap_random(clusters); break;
      default: {
        // The middle of another JPEG, as a deleted file leaves it: no
        // start of image, entropy-coded data of the same encoder.
        const Bytes& other = sources[between(0, sources.size() - 1)];
        const std::uint64_t other_clusters = other.size() / cluster;
        if (other_clusters < 3) {
          disk.gap_random(clusters);
          break;
        }
        const std::uint64_t from = between(1, other_clusters - 2);
        const std::uint64_t take = std::min(clusters, other_clusters - 1 - from);
        const auto first = other.begin() + static_cast<std::ptrdiff_t>(from * cluster);
        disk.gap(Bytes(first, first + static_cast<std::ptrdiff_t>(take * cluster)));
      }
    }
  };

  std::vector<Open> open;
  std::size_t next = 0;
  while (next < order.size() || !open.empty()) {
    // A piece that is due goes first; its image's next one comes later.
    auto due = std::find_if(open.begin(), open.end(), [](const Open& o) { return o.delay <= 0; });
    if (due != open.end()) {
      const std::uint64_t size = due->sizes.front();
      disk.piece(due->id, size == 0 ? test::DiskBuilder::kRest : size);
      due->sizes.erase(due->sizes.begin());
      if (due->sizes.empty()) {
        open.erase(due);
      } else {
        due->delay = static_cast<int>(between(1, 3));
      }
      continue;
    }
    for (Open& o : open) --o.delay;
    if (next == order.size() || chance(0.3)) {
      filler();
      continue;
    }
    const std::size_t source = order[next++];
    const Bytes& bytes = sources[source];
    const std::size_t id = disk.image(bytes, files[source]);
    const std::uint64_t clusters = (bytes.size() + cluster - 1) / cluster;
    // Two pieces in two thirds of the fragmented files, then three, then four.
    std::uint64_t pieces = chance(2.0 / 3) ? 2 : chance(2.0 / 3) ? 3 : 4;
    pieces = std::min<std::uint64_t>(pieces, clusters);
    if (pieces < 2 || !chance(fraction)) {
      disk.piece(id);
      continue;
    }
    std::vector<std::uint64_t> cuts;
    while (cuts.size() < pieces - 1) {
      const std::uint64_t cut = between(1, clusters - 1);
      if (std::find(cuts.begin(), cuts.end(), cut) == cuts.end()) cuts.push_back(cut);
    }
    std::sort(cuts.begin(), cuts.end());
    Open o{id, {}, 0};
    std::uint64_t done = 0;
    for (std::uint64_t cut : cuts) {
      o.sizes.push_back(cut - done);
      done = cut;
    }
    o.sizes.push_back(0);
    disk.piece(id, o.sizes.front());
    o.sizes.erase(o.sizes.begin());
    o.delay = static_cast<int>(between(1, 3));
    open.push_back(o);
  }
  filler();

  if (const std::string why = disk.write(out_path); !why.empty()) die(why);
  std::ofstream manifest(manifest_path, std::ios::binary);
  manifest << disk.manifest();
  if (!manifest) die("cannot write " + manifest_path);
  std::size_t fragmented = 0;
  for (const test::PlacedImage& image : disk.images()) fragmented += image.fragmented() ? 1 : 0;
  std::printf("%zu images, %zu fragmented, %llu bytes\n", disk.images().size(), fragmented,
              static_cast<unsigned long long>(disk.size()));
  return 0;
}
