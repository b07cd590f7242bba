/*
 * Rebuilds, as literal text, the blocks a listing prints for decoded JPEG segments, so a test can
 * compare whole blocks. Each function fills its arguments into fixed lines whose labels, padding
 * and line ends are all part of the expected result. Lengths and counts are printed as the caller
 * gives them and are not checked against each other, which lets a test describe a segment that
 * contradicts itself. The functions share no state; frame_block() and scan_block() number their
 * components the same way and use count_or() for the count they claim.
 */
#include "support/listing_blocks.h"

#include <cstdio>

namespace test {

namespace {

std::string n(int value) { return std::to_string(value); }

// Pads to four uppercase digits: 0xC4 gives 00C4, 0xFFC0 gives FFC0.
std::string hex4(unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%4.4X", value);
  return buf;
}

// A negative value means "not given"; 0 is a real claim and is printed as 0.
int count_or(int given, std::size_t listed) {
  return given >= 0 ? given : static_cast<int>(listed);
}

}  // namespace

std::string frame_block(const std::string& symbol, unsigned marker, int lf, int precision,
                        int lines, int samples_per_line,
                        const std::vector<FrameComponent>& components, int nf) {
  char symbol_field[16];
  // Nine columns match the width of the names in the lines below, such as "Lf" and seven spaces,
  // so "Marker" lines up with "Length". SOF0 gets five spaces after it.
  std::snprintf(symbol_field, sizeof symbol_field, "%-9s", symbol.c_str());
  std::string out = "                 FRAME HEADER DATA\n";
  out += "  WORD  " + std::string(symbol_field) +
         "Marker                                      = " + hex4(marker) + "\n";
  out += "  WORD  Lf       Length                                      = " + n(lf) + "\n";
  out += "  BYTE  P        Sample Precision (Bits)                     = " + n(precision) + "\n";
  out += "  WORD  Y        Number Lines                                = " + n(lines) + "\n";
  out += "  WORD  X        Number Samples Per Line                     = " + n(samples_per_line) +
         "\n";
  // A given nf changes this line only; the rows below still follow the components listed.
  out += "  BYTE  Nf       Number of Image Components                  = " +
         n(count_or(nf, components.size())) + "\n";
  int i = 1;
  for (const FrameComponent& c : components) {
    // The label is the position counted from 1, not the component's identifier, which appears only
    // as a value. A component with id 34 listed first is still C1, H1:V1 and Tq1. The columns stay
    // aligned while the position has one digit.
    const std::string k = n(i++);
    out += "  BYTE  C" + k + "       Component " + k +
           " Identifier (param set ID)       = " + n(c.id) + "\n";
    out += "  BYTE  H" + k + ":V" + k + "    Component " + k +
           " Sampling Horizontal:Vertical    = " + n(c.h) + ":" + n(c.v) + "\n";
    out += "  BYTE  Tq" + k + "      Component " + k +
           " Quantization Table Selector     = " + n(c.tq) + "\n";
  }
  // The extra newline is the blank line that closes the block.
  return out + "\n";
}

std::string scan_block(int ls, const std::vector<ScanComponent>& components, int ss, int se,
                       int ah, int al, int ns) {
  std::string out = "                 SCAN HEADER DATA\n";
  out += "  WORD  SOS      Marker                                      = FFDA\n";
  out += "  WORD  Ls       Length                                      = " + n(ls) + "\n";
  out += "  BYTE  Ns       Number of Scan Components                   = " +
         n(count_or(ns, components.size())) + "\n";
  int i = 1;
  for (const ScanComponent& c : components) {
    // As in frame_block(), rows are numbered by position, and the selector from the file is only
    // printed as the value.
    const std::string k = n(i++);
    out += "  BYTE  Cs" + k + "      Component " + k +
           " Scan Component Selector         = " + n(c.cs) + "\n";
    out += "  BYTE  Td" + k + ":Ta" + k + "  Component " + k +
           " Entropy Table Selectors DC:AC   = " + n(c.td) + ":" + n(c.ta) + "\n";
  }
  out += "  BYTE  Ss       Start Spectral selection                    = " + n(ss) + "\n";
  // The labels are matched as text, so the spelling "Spectal" belongs to the expected line.
  out += "  BYTE  Se       End Spectal selection                       = " + n(se) + "\n";
  out += "  BYTE  Ah:Al    Successive Approximation HighBit:LowBit     = " + n(ah) + ":" + n(al) +
         "\n";
  // The component rows sit between Ns and Ss, the order the fields have in the segment, and a
  // blank line ends the block.
  return out + "\n";
}

// The precision in bits is derived from pq: 0 gives 8 * 1 = 8 and 1 gives 8 * 2 = 16. The caller
// supplies lq to suit; for one table it is 2 + 1 + 64 = 67 at 8 bits and 2 + 1 + 128 = 131 at 16
// bits.
std::string dqt_block(int lq, int pq, int tq, int table_length) {
  return "                 DQT SEGMENT DATA\n"
         "  WORD  DQT      Marker                                      = FFDB\n"
         "  WORD  Lq       Length                                      = " +
         n(lq) + "\n" + "  BYTE  Pq:Tq    Quant Precision " + n(8 * (pq + 1)) +
         " Bits : Table Selector " + n(tq) + "   = " + n(pq) + ":" + n(tq) + "\n" +
         "  BYTE[64] Q     QUANTIZATION Vector\n"
         "\n"
         "  QUANT TABLE LENGTH:        " +
         n(table_length) + "\n";
}

std::string dht_block(int lh, int tc, int th, int count) {
  char lines[256];
  // The table length is the 16 counts plus the values, so 12 values give 28. The field widths
  // matter to the match: %3d prints 12 with a space before it, %-3d prints 28 with a space after
  // it. For a segment of this one table, lh would be 2 + 1 + 16 + 12 = 31.
  std::snprintf(lines, sizeof lines,
                "  BYTE  Tc:Th    Huffman Table Selectors Table Class %s:Id %d = %d:%d\n"
                "  BYTE[ 16] L    BITS Vector\n"
                "  BYTE[%3d] V    HUFFVAL Vector\n"
                "\n"
                "  HUFFMAN TABLE LENGTH:      %-3d - Vectors BITS[16] and HUFFVAL[%d]\n",
                tc == 0 ? "DC" : "AC", th, tc, th, count, 16 + count, count);
  return "                 DHT SEGMENT DATA\n"
         "  WORD  DHT      Marker                                      = FFC4\n"
         "  WORD  Lh       Length                                      = " +
         n(lh) + "\n" + lines;
}

std::string dump_head(std::uint64_t offset, int count, const std::string& name,
                      std::uint64_t size) {
  // Offset and size go through std::to_string because they have 64 bits and n() takes an int. The
  // text ends after the ruler line, ready for the dump's rows to be appended.
  return "  HEXADECIMAL FILE DUMP ---  File Offset: " + std::to_string(offset) +
         "   Bytes: " + n(count) + "\n" + "  File: " + name + "\n" +
         "  Size: " + std::to_string(size) + "\n" +
         "  Addr Base  : 0             00-01-02-03--04-05-06-07--08-09-0A-0B--0C-0D-0E-0F\n"
         "   +decimal      +hex        -----------|------------|------------|------------\n";
}

std::string cjpeg_jfif_block() {
  // The text is constant because the header it describes is. The length 16 covers 2 bytes for
  // itself, 5 of identifier, 2 of version, 1 of units, 4 of density and 2 of thumbnail size. The
  // space after each density value is part of the line.
  return "                 APP0 JFIF FILE HEADER DATA\n"
         "  WORD  APP0     Marker                                      = FFE0\n"
         "  WORD  Lp       Length                                      = 16\n"
         "  CHAR[5]        APP0 Identifier                             = JFIF\n"
         "  WORD           Version ID  Major:Minor                     = 1.1\n"
         "  BYTE           Units of density (none - X/Y relative)      = None - X/Y\n"
         "  WORD           Xdensity                                    = 1 \n"
         "  WORD           Ydensity                                    = 1 \n"
         "  BYTE           Xthumbnail                                  = 0 pixels\n"
         "  BYTE           Ythumbnail                                  = 0 pixels\n"
         "\n";
}

}  // namespace test
