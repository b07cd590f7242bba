// The scan check's fast paths (lookup tables, the bit buffer in registers,
// end-of-band runs passed whole) against the plain one-symbol-at-a-time
// decode that defines it: the same SCAN CHECK blocks on every fixture and
// on damaged copies of each.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "check/scan_decoder.h"
#include "support/check_fixtures.h"

namespace {

using test::Bytes;
namespace fs = std::filesystem;

checkfix::Checked run_with(const Bytes& file, bool fast) {
  check::set_fast_paths(fast);
  checkfix::Checked r = checkfix::run_check(file);
  check::set_fast_paths(true);
  return r;
}

// A small deterministic generator, so a failure names a case that can be
// run again.
struct Lcg {
  std::uint64_t state;
  std::uint64_t next(std::uint64_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  }
};

// Where the first scan's data begin: past the first SOS segment.
std::size_t first_scan_data(const Bytes& f) {
  for (std::size_t i = 0; i + 3 < f.size(); ++i) {
    if (f[i] == 0xFF && f[i + 1] == 0xDA) return i + 2 + (std::size_t{f[i + 2]} << 8 | f[i + 3]);
  }
  return 0;
}

// Copies of `f` damaged inside or after its scan data as a disk or a
// transfer damages files: cut short, a bit flipped, a stretch zeroed or
// overwritten, a stretch cut out.
std::vector<std::pair<std::string, Bytes>> damaged_copies(const Bytes& f, std::uint64_t seed) {
  std::vector<std::pair<std::string, Bytes>> out;
  const std::size_t data = first_scan_data(f);
  if (data == 0 || data >= f.size()) return out;
  const std::size_t span = f.size() - data;
  Lcg rng{seed};
  for (int i = 1; i <= 6; ++i) {
    const std::size_t cut = data + span * static_cast<std::size_t>(i) / 7;
    out.emplace_back("cut at " + std::to_string(cut), Bytes(f.begin(), f.begin() + static_cast<long>(cut)));
  }
  for (int i = 0; i < 16; ++i) {
    Bytes g = f;
    const std::size_t at = data + rng.next(span);
    g[at] = static_cast<std::uint8_t>(g[at] ^ (1u << rng.next(8)));
    out.emplace_back("bit flipped at " + std::to_string(at), g);
  }
  for (int i = 0; i < 4; ++i) {
    Bytes zeros = f;
    Bytes noise = f;
    const std::size_t at = data + rng.next(span);
    const std::size_t n = std::min<std::size_t>(64, f.size() - at);
    for (std::size_t j = 0; j < n; ++j) {
      zeros[at + j] = 0;
      noise[at + j] = static_cast<std::uint8_t>(rng.next(256));
    }
    out.emplace_back("zeroed at " + std::to_string(at), zeros);
    out.emplace_back("noise at " + std::to_string(at), noise);
    Bytes gap = f;
    gap.erase(gap.begin() + static_cast<long>(at), gap.begin() + static_cast<long>(at + n / 2));
    out.emplace_back("cut out at " + std::to_string(at), gap);
  }
  return out;
}

// Scans of random symbols from tables that hold every kind of symbol, legal
// and not (sizes past the precision's limit, runs past the block's end):
// blocks are mostly well formed, with a rare bad symbol or stray bits, so
// that faults come at every stage of the decode, after the fast paths'
// tables are in use as well as before.
Bytes random_symbol_image(Lcg& rng, int precision, bool progressive, int restart) {
  const checkfix::FlatTable dc = checkfix::flat_table(0x00, {0, 1, 2, 5, 11, 12, 15});
  const checkfix::FlatTable ac = checkfix::flat_table(
      0x10, {0x00, 0x01, 0x02, 0x11, 0x31, 0xF0, 0x0A, 0x0B, 0x0E, 0x0F, 0xE1, 0x3F, 0x10, 0x20,
             0xE0, 0x71, 0x12});
  checkfix::File f;
  f.add(test::soi());
  f.add(checkfix::dht({dc, ac}));
  if (restart != 0) f.add(checkfix::dri(restart));
  const std::uint8_t sof = progressive ? 0xC2 : precision == 12 ? 0xC1 : 0xC0;
  const int blocks = progressive ? 160 : 800;  // 8 x 20 or 8 x 100 blocks
  f.add(checkfix::sof(sof, precision, progressive ? 160 : 800, 64, {{1, 0x11}}));
  const std::uint64_t fault_rate = 3000;  // one bad symbol in about this many
  checkfix::BitWriter w;
  const int dc_limit = precision == 12 ? 15 : 11;
  const int ac_limit = precision == 12 ? 14 : 10;
  const auto put_symbol = [&](const checkfix::FlatTable& t, std::uint8_t v, int size) {
    w.code(t, v);
    if (size != 0) w.put(static_cast<std::uint32_t>(rng.next(1u << size)), size);
    if (rng.next(fault_rate) == 0) w.put(static_cast<std::uint32_t>(rng.next(16)), 3);
  };
  // AC symbols for coefficients ss..se; `eob`: the end-of-band symbol.
  const auto ac_band = [&](int ss, int se, bool refine) {
    int k = ss;
    while (k <= se) {
      const std::uint8_t v = ac.symbols[rng.next(ac.symbols.size())];
      const int run = v >> 4;
      const int size = v & 15;
      const bool bad = (size > (refine ? 1 : ac_limit)) ||
                       (size != 0 ? k + run > se : run == 15 && k + 15 > se);
      if (bad && rng.next(fault_rate) != 0) continue;
      if (size == 0 && run != 15) {
        if (!progressive && v != 0x00) continue;
        put_symbol(ac, v, 0);
        if (progressive && run != 0) w.put(static_cast<std::uint32_t>(rng.next(1u << run)), run);
        return;
      }
      put_symbol(ac, v, refine ? size : size);
      if (refine) w.put(static_cast<std::uint32_t>(rng.next(4)), 2);  // correction bits
      k += size != 0 ? run + 1 : 16;
      if (rng.next(4) == 0) {
        put_symbol(ac, 0x00, 0);
        return;
      }
    }
  };
  const auto dc_symbol = [&] {
    std::uint8_t v = dc.symbols[rng.next(dc.symbols.size())];
    if (v > dc_limit && rng.next(fault_rate) != 0) v = 1;
    put_symbol(dc, v, v);
  };
  const auto interval = [&](int b) {
    if (restart != 0 && b != 0 && b % restart == 0) {
      w.pad();
      Bytes bytes = w.bytes();
      bytes.push_back(0xFF);
      bytes.push_back(static_cast<std::uint8_t>(0xD0 + (b / restart - 1) % 8));
      f.add(bytes);
      w = checkfix::BitWriter{};
    }
  };
  if (!progressive) {
    f.add(checkfix::sos({{1, 0x00}}));
    for (int b = 0; b < blocks; ++b) {
      interval(b);
      dc_symbol();
      ac_band(1, 63, false);
    }
  } else {
    f.add(checkfix::sos({{1, 0x00}}, 0, 0, 0x01));
    for (int b = 0; b < blocks; ++b) {
      interval(b);
      dc_symbol();
    }
    f.add(w.bytes());
    w = checkfix::BitWriter{};
    f.add(checkfix::sos({{1, 0x00}}, 1, 5, 0x01));
    for (int b = 0; b < blocks; ++b) {
      interval(b);
      ac_band(1, 5, false);
    }
    f.add(w.bytes());
    w = checkfix::BitWriter{};
    f.add(checkfix::sos({{1, 0x00}}, 1, 5, 0x10));
    for (int b = 0; b < blocks; ++b) {
      interval(b);
      ac_band(1, 5, true);
    }
  }
  f.add(w.bytes());
  f.add(test::eoi());
  return f.bytes;
}

TEST(CheckFastPaths, SameBlocksAsThePlainDecodeOnRandomSymbols) {
  Lcg rng{7};
  struct Kind {
    int precision;
    bool progressive;
    int restart;
  };
  const Kind kinds[] = {{8, false, 0}, {12, false, 0}, {8, false, 3}, {8, true, 0}, {8, true, 5}};
  for (const Kind& k : kinds) {
    for (int i = 0; i < 40; ++i) {
      const Bytes image = random_symbol_image(rng, k.precision, k.progressive, k.restart);
      SCOPED_TRACE(std::to_string(k.precision) + (k.progressive ? " progressive" : " sequential") +
                   " restart " + std::to_string(k.restart) + " #" + std::to_string(i));
      const checkfix::Checked plain = run_with(image, false);
      const checkfix::Checked fast = run_with(image, true);
      ASSERT_FALSE(plain.block.empty());
      EXPECT_EQ(fast.block, plain.block);
    }
  }
}

TEST(CheckFastPaths, SameBlocksAsThePlainDecodeOnFixturesAndDamagedCopies) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(test::source_path("tests/fixtures/check"))) {
    if (entry.path().extension() == ".jpg") names.push_back(entry.path().string());
  }
  std::sort(names.begin(), names.end());
  ASSERT_GE(names.size(), 20u);
  std::uint64_t seed = 1;
  for (const std::string& name : names) {
    const Bytes original = test::read_file(name);
    std::vector<std::pair<std::string, Bytes>> cases = {{"as made", original}};
    for (auto& c : damaged_copies(original, seed++)) cases.push_back(std::move(c));
    for (const auto& [what, bytes] : cases) {
      SCOPED_TRACE(name + ", " + what);
      const checkfix::Checked plain = run_with(bytes, false);
      const checkfix::Checked fast = run_with(bytes, true);
      ASSERT_FALSE(plain.block.empty());
      EXPECT_EQ(fast.block, plain.block);
      EXPECT_EQ(fast.status, plain.status);
    }
  }
}

}  // namespace
