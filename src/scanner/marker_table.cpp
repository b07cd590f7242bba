#include "scanner/marker_table.h"

#include <array>
#include <cstddef>
#include <iterator>

namespace scanner {
namespace {

constexpr MarkerEntry marker_table[] = {
    {0xFFC0, true, "SOF Huff  - Baseline DCT"},
    {0xFFC1, true, "SOF Huff  - Extended seq DCT"},
    {0xFFC2, true, "SOF Huff  - Progressive DCT"},
    {0xFFC3, true, "SOF Huff  - Spatial seq lossless"},
    {0xFFC5, true, "SOF Huff  - Differential seq DCT"},
    {0xFFC6, true, "SOF Huff  - Differential prog DCT"},
    {0xFFC7, true, "SOF Huff  - Differential spatial"},
    {0xFFC8, true, "SOF Arith - Reserved for JPEG ext"},
    {0xFFC9, true, "SOF Arith - Extended seq DCT"},
    {0xFFCA, true, "SOF Arith - Progressive DCT"},
    {0xFFCB, true, "SOF Arith - Spatial seq lossless"},
    {0xFFCD, true, "SOF Arith - Differential seq DCT"},
    {0xFFCE, true, "SOF Arith - Differential prog DCT"},
    {0xFFCF, true, "SOF Arith - Differential spatial"},
    {0xFFC4, true, "Define Huffman Table(s)"},
    {0xFFCC, true, "Define Arith coding conditioning"},
    {0xFFD0, false, "Restart with modulo 8 count 0"},
    {0xFFD1, false, "Restart with modulo 8 count 1"},
    {0xFFD2, false, "Restart with modulo 8 count 2"},
    {0xFFD3, false, "Restart with modulo 8 count 3"},
    {0xFFD4, false, "Restart with modulo 8 count 4"},
    {0xFFD5, false, "Restart with modulo 8 count 5"},
    {0xFFD6, false, "Restart with modulo 8 count 6"},
    {0xFFD7, false, "Restart with modulo 8 count 7"},
    {0xFFD8, false, "Start of Image"},
    {0xFFD9, false, "End of Image"},
    {0xFFDA, true, "Start of Scan"},
    {0xFFDB, true, "Define quantization Table(s)"},
    {0xFFDC, true, "Define Number of Lines"},
    {0xFFDD, true, "Define Restart Interval"},
    {0xFFDE, true, "Define Hierarchical progression"},
    {0xFFDF, true, "Expand Reference Component(s)"},
    {0xFFE0, true, "Application Field 0"},
    {0xFFE1, true, "Application Field 1"},
    {0xFFE2, true, "Application Field 2"},
    {0xFFE3, true, "Application Field 3"},
    {0xFFE4, true, "Application Field 4"},
    {0xFFE5, true, "Application Field 5"},
    {0xFFE6, true, "Application Field 6"},
    {0xFFE7, true, "Application Field 7"},
    {0xFFE8, true, "Application Field 8"},
    {0xFFE9, true, "Application Field 9"},
    {0xFFEA, true, "Application Field 10"},
    {0xFFEB, true, "Application Field 11"},
    {0xFFEC, true, "Application Field 12"},
    {0xFFED, true, "Application Field 13"},
    {0xFFEE, true, "Application Field 14"},
    {0xFFEF, true, "Application Field 15"},
    {0xFFF0, true, "Reserved for JPEG extensions"},
    {0xFFF1, true, "Reserved for JPEG extensions"},
    {0xFFF2, true, "Reserved for JPEG extensions"},
    {0xFFF3, true, "Reserved for JPEG extensions"},
    {0xFFF4, true, "Reserved for JPEG extensions"},
    {0xFFF5, true, "Reserved for JPEG extensions"},
    {0xFFF6, true, "Reserved for JPEG extensions"},
    {0xFFF7, true, "Reserved for JPEG extensions"},
    {0xFFF8, true, "Reserved for JPEG extensions"},
    {0xFFF9, true, "Reserved for JPEG extensions"},
    {0xFFFA, true, "Reserved for JPEG extensions"},
    {0xFFFB, true, "Reserved for JPEG extensions"},
    {0xFFFC, true, "Reserved for JPEG extensions"},
    {0xFFFD, true, "Reserved for JPEG extensions"},
    {0xFFFE, true, "Comment"},
    {0xFF01, false, "for temp private use arith code"},
    {0xFF02, true, "Reserved"},
    {0xFF00, false, "Zero stuffed byte - Entropy Data"},
    {0xFFFF, false, "Fill byte - (0xFF)"},
};
static_assert(std::size(marker_table) == 67);

// Row index + 1 by code byte, 0 for unknown codes: every marker pair of the
// scan is looked up, so the lookup must not walk the table.
constexpr std::array<std::uint8_t, 256> row_by_code = [] {
  std::array<std::uint8_t, 256> rows{};
  for (std::size_t i = 0; i < std::size(marker_table); ++i) {
    rows[marker_table[i].code & 0xFF] = static_cast<std::uint8_t>(i + 1);
  }
  return rows;
}();

}  // namespace

const MarkerEntry* find_marker(std::uint16_t code) {
  if ((code >> 8) != 0xFF) return nullptr;
  const std::uint8_t row = row_by_code[code & 0xFF];
  return row == 0 ? nullptr : &marker_table[row - 1];
}

}  // namespace scanner
