// Benchmark helper: makes the inputs, times child processes, checks the
// extraction of W2. Built and run by bench/run.sh, not by CTest.
//
//   gen photo W H SEED OUT.ppm         photo-like picture for cjpeg
//   gen fill KIND SIZE SEED OUT        KIND: ff, ff00, ffd8, stray, random
//   gen embed SIZE SEED OUT MANIFEST JPEG...
//                                      random bytes, the JPEGs at distinct
//                                      random 512-byte-aligned offsets
//   gen entropy SIZE SEED HEADER OUT   one image: HEADER's segments up to
//                                      its first scan header, then random
//                                      stuffed entropy data with a restart
//                                      marker every 4 KiB, then EOI
//   gen repeat COUNT JPEG OUT          COUNT copies back to back
//   gen strip-app0 IN OUT              the JPEG without its APP0 segment
//   gen check MANIFEST INPUT DIR       DIR holds exactly the manifest's
//                                      images as QRVEX<n>.JPG, byte-exact
//   gen time RUNS CWD OUT -- CMD...    runs CMD RUNS times with stdout to
//                                      OUT; prints "median_seconds max_rss_kib"
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "gen: %s\n", message.c_str());
  std::exit(2);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class Writer {
 public:
  explicit Writer(const std::string& path) : f_(std::fopen(path.c_str(), "wb")) {
    if (f_ == nullptr) die("cannot write " + path);
  }
  ~Writer() {
    if (std::fclose(f_) != 0) die("write failed");
  }
  void put(const std::uint8_t* data, std::size_t n) {
    if (std::fwrite(data, 1, n, f_) != n) die("write failed");
  }
  void put(const Bytes& b) { put(b.data(), b.size()); }

 private:
  std::FILE* f_;
};

void random_bytes(std::mt19937_64& rng, std::uint8_t* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(out + i, &v, 8);
  }
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(rng());
}

// No 0xFF 0xD8 pair in filler: a chance image start there would be a
// 501st image of W2 or a passing pair in the stray-pair file.
void scrub_starts(std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (p[i] == 0xFF && p[i + 1] == 0xD8) p[i + 1] = 0xD7;
  }
}

std::uint64_t parse_size(const char* text) {
  char* end = nullptr;
  std::uint64_t v = std::strtoull(text, &end, 10);
  switch (*end) {
    case 'K':
      v <<= 10;
      break;
    case 'M':
      v <<= 20;
      break;
    case 'G':
      v <<= 30;
      break;
    default:
      break;
  }
  return v;
}

int cmd_photo(int w, int h, unsigned seed, const std::string& out) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // A few soft blobs over a sky-like gradient, plus sensor noise: enough
  // detail that quality 95 gives a photo-sized file.
  struct Blob {
    double x, y, r, cr, cg, cb;
  };
  std::vector<Blob> blobs(12);
  for (Blob& b : blobs)
    b = {u(rng) * w,   u(rng) * h,   (0.05 + 0.3 * u(rng)) * w,
         u(rng) * 255, u(rng) * 255, u(rng) * 255};
  Writer f(out);
  const std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  f.put(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
  std::normal_distribution<double> noise(0.0, 6.0);
  Bytes row(static_cast<std::size_t>(w) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double c[3] = {90 + 100.0 * y / h, 120 + 60.0 * x / w, 200 - 80.0 * y / h};
      for (const Blob& b : blobs) {
        const double d = std::hypot(x - b.x, y - b.y) / b.r;
        if (d < 1) {
          const double a = (1 - d * d) * (0.6 + 0.4 * std::sin(x * 0.05 + y * 0.03));
          c[0] += a * (b.cr - c[0]);
          c[1] += a * (b.cg - c[1]);
          c[2] += a * (b.cb - c[2]);
        }
      }
      for (int k = 0; k < 3; ++k) {
        const double v = c[k] + noise(rng);
        row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(k)] =
            static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
      }
    }
    f.put(row);
  }
  return 0;
}

int cmd_fill(const std::string& kind, std::uint64_t size, unsigned seed, const std::string& out) {
  std::mt19937_64 rng(seed);
  Writer f(out);
  Bytes block(1 << 20);
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
    if (kind == "ff") {
      std::fill(block.begin(), block.end(), 0xFF);
    } else if (kind == "ff00" || kind == "ffd8") {
      for (std::size_t i = 0; i < block.size(); i += 2) {
        block[i] = 0xFF;
        block[i + 1] = kind == "ff00" ? 0x00 : 0xD8;
      }
    } else if (kind == "random" || kind == "stray") {
      random_bytes(rng, block.data(), block.size());
      scrub_starts(block.data(), block.size());
      if (block[block.size() - 1] == 0xFF) block[block.size() - 1] = 0;
      if (kind == "stray") {
        // 0xFF 0xD8 0x00: the next "marker" 0x00?? is unknown, so the test fails.
        for (std::size_t i = 0; i + 3 <= block.size(); i += 4096) {
          block[i] = 0xFF;
          block[i + 1] = 0xD8;
          block[i + 2] = 0x00;
        }
      }
    } else {
      die("unknown fill kind " + kind);
    }
    f.put(block.data(), n);
    done += n;
  }
  return 0;
}

int cmd_embed(std::uint64_t size, unsigned seed, const std::string& out,
              const std::string& manifest, const std::vector<std::string>& jpegs) {
  std::mt19937_64 rng(seed);
  struct Item {
    std::uint64_t offset;
    std::size_t index;
  };
  std::vector<Bytes> images;
  for (const std::string& p : jpegs) images.push_back(read_file(p));
  // Distinct 512-byte blocks, far enough apart that no two images overlap.
  std::vector<Item> items;
  std::set<std::uint64_t> used;
  const std::uint64_t blocks = size / 512;
  for (std::size_t i = 0; i < images.size(); ++i) {
    for (int attempt = 0;; ++attempt) {
      if (attempt > 100000) die("cannot place images");
      const std::uint64_t off = (rng() % blocks) * 512;
      if (off + images[i].size() + 1 > size) continue;
      auto next = used.lower_bound(off);
      bool clash = false;
      if (next != used.end() && *next < off + images[i].size() + 512) clash = true;
      if (next != used.begin()) {
        auto prev = std::prev(next);
        for (const Item& it : items) {
          if (it.offset == *prev && it.offset + images[it.index].size() + 512 > off) clash = true;
        }
      }
      if (clash) continue;
      used.insert(off);
      items.push_back({off, i});
      break;
    }
  }
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.offset < b.offset; });
  Writer f(out);
  std::ofstream m(manifest);
  Bytes filler;
  std::uint64_t pos = 0;
  auto put_filler = [&](std::uint64_t n) {
    while (n > 0) {
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, 1 << 20));
      filler.resize(k);
      random_bytes(rng, filler.data(), k);
      scrub_starts(filler.data(), k);
      // The byte before an image or at a block end must not join a pair.
      if (filler[k - 1] == 0xFF) filler[k - 1] = 0;
      f.put(filler);
      n -= k;
    }
  };
  for (const Item& it : items) {
    put_filler(it.offset - pos);
    f.put(images[it.index]);
    pos = it.offset + images[it.index].size();
    m << it.offset << ' ' << images[it.index].size() << ' ' << jpegs[it.index] << '\n';
  }
  put_filler(size - pos);
  return 0;
}

int cmd_entropy(std::uint64_t size, unsigned seed, const std::string& header_jpeg,
                const std::string& out) {
  const Bytes jpeg = read_file(header_jpeg);
  // Copy the segments through the first scan header.
  std::size_t p = 2;
  while (p + 4 <= jpeg.size()) {
    if (jpeg[p] != 0xFF) die("bad header jpeg");
    const std::size_t len = static_cast<std::size_t>(jpeg[p + 2] << 8 | jpeg[p + 3]);
    const bool sos = jpeg[p + 1] == 0xDA;
    p += 2 + len;
    if (sos) break;
  }
  Writer f(out);
  f.put(jpeg.data(), p);
  std::mt19937_64 rng(seed);
  Bytes chunk(4096);
  Bytes stuffed;
  std::uint64_t written = p;
  unsigned rst = 0;
  while (written + 2 < size) {
    random_bytes(rng, chunk.data(), chunk.size());
    stuffed.clear();
    for (std::uint8_t b : chunk) {
      stuffed.push_back(b);
      if (b == 0xFF) stuffed.push_back(0x00);
    }
    stuffed.push_back(0xFF);
    stuffed.push_back(static_cast<std::uint8_t>(0xD0 + (rst++ & 7)));
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(stuffed.size(), size - 2 - written));
    // A cut must not split a stuffed pair.
    std::size_t cut = n;
    if (cut > 0 && stuffed[cut - 1] == 0xFF) --cut;
    f.put(stuffed.data(), cut);
    written += cut;
    if (cut < stuffed.size()) break;
  }
  const std::uint8_t eoi[2] = {0xFF, 0xD9};
  f.put(eoi, 2);
  return 0;
}

int cmd_repeat(std::uint64_t count, const std::string& jpeg, const std::string& out) {
  const Bytes b = read_file(jpeg);
  Writer f(out);
  for (std::uint64_t i = 0; i < count; ++i) f.put(b);
  return 0;
}

int cmd_strip_app0(const std::string& in, const std::string& out) {
  Bytes b = read_file(in);
  if (b.size() < 6 || b[2] != 0xFF || b[3] != 0xE0) die(in + ": no APP0 after SOI");
  const std::size_t len = static_cast<std::size_t>(b[4] << 8 | b[5]);
  b.erase(b.begin() + 2, b.begin() + 4 + static_cast<std::ptrdiff_t>(len));
  Writer(out).put(b);
  return 0;
}

int cmd_check(const std::string& manifest, const std::string& input, const std::string& dir) {
  std::ifstream m(manifest);
  std::uint64_t offset = 0;
  std::size_t length = 0;
  std::string name;
  std::size_t n = 0, exact = 0;
  std::ifstream in(input, std::ios::binary);
  while (m >> offset >> length >> name) {
    Bytes expected(length);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(length));
    const std::string path = dir + "/QRVEX" + std::to_string(n) + ".JPG";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && read_file(path) == expected) ++exact;
    ++n;
  }
  // Nothing beyond the manifest's images.
  std::size_t extra = 0;
  for (std::size_t k = n;; ++k) {
    struct stat st {};
    if (::stat((dir + "/QRVEX" + std::to_string(k) + ".JPG").c_str(), &st) != 0) break;
    ++extra;
  }
  std::printf("%zu of %zu images byte-exact, %zu extra files\n", exact, n, extra);
  return exact == n && extra == 0 ? 0 : 1;
}

int cmd_time(int runs, const std::string& cwd, const std::string& out, char** argv) {
  std::vector<double> seconds;
  long max_rss = 0;
  // Each run extracts into a new empty directory under CWD, as a first run
  // would; truncating or deleting the files of the run before would time
  // the file system's cleanup instead. They are removed after the last run.
  auto run_dir = [&](int r) { return cwd + "/run" + std::to_string(r); };
  for (int r = 0; r < runs; ++r) {
    if (!cwd.empty() && ::mkdir(run_dir(r).c_str(), 0755) != 0) die("cannot make " + run_dir(r));
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
      if (!cwd.empty() && ::chdir(run_dir(r).c_str()) != 0) _exit(126);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      ::dup2(fd, 1);
      ::close(fd);
      ::execvp(argv[0], argv);
      _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) < 0) die("wait failed");
    const auto stop = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127)
      die("child failed");
    seconds.push_back(std::chrono::duration<double>(stop - start).count());
    max_rss = std::max(max_rss, usage.ru_maxrss);
  }
  for (int r = 0; r < runs && !cwd.empty(); ++r) {
    for (int n = 0;; ++n) {
      if (::unlink((run_dir(r) + "/QRVEX" + std::to_string(n) + ".JPG").c_str()) != 0) break;
    }
    ::rmdir(run_dir(r).c_str());
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%.6f %ld\n", seconds[seconds.size() / 2], max_rss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv, argv + argc);
  if (argc >= 6 && a[1] == "photo")
    return cmd_photo(std::atoi(argv[2]), std::atoi(argv[3]),
                     static_cast<unsigned>(std::atoi(argv[4])), a[5]);
  if (argc == 6 && a[1] == "fill")
    return cmd_fill(a[2], parse_size(argv[3]), static_cast<unsigned>(std::atoi(argv[4])), a[5]);
  if (argc >= 7 && a[1] == "embed") {
    return cmd_embed(parse_size(argv[2]), static_cast<unsigned>(std::atoi(argv[3])), a[4], a[5],
                     std::vector<std::string>(a.begin() + 6, a.end()));
  }
  if (argc == 6 && a[1] == "entropy")
    return cmd_entropy(parse_size(argv[2]), static_cast<unsigned>(std::atoi(argv[3])), a[4], a[5]);
  if (argc == 5 && a[1] == "repeat") return cmd_repeat(parse_size(argv[2]), a[3], a[4]);
  if (argc == 4 && a[1] == "strip-app0") return cmd_strip_app0(a[2], a[3]);
  if (argc == 5 && a[1] == "check") return cmd_check(a[2], a[3], a[4]);
  if (argc >= 7 && a[1] == "time" && a[5] == "--")
    return cmd_time(std::atoi(argv[2]), a[3], a[4], argv + 6);
  die("usage: see the comment at the top of bench/gen.cpp");
}
