// Expected text of the decoded-segment blocks of a full listing, built from
// their line formats: each block runs from its heading to the last line the
// decoder prints before the hex dump or the closing blank line, as noted.
// The marker line before a block stays with the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct FrameComponent {
  int id, h, v, tq;
};

// FRAME HEADER DATA up to and including its closing blank line. Nf is the
// number of components listed unless `nf` gives it (a file may claim more).
std::string frame_block(const std::string& symbol, unsigned marker, int lf, int precision,
                        int lines, int samples_per_line,
                        const std::vector<FrameComponent>& components, int nf = -1);

struct ScanComponent {
  int cs, td, ta;
};

// SCAN HEADER DATA up to and including the blank line before the line that
// opens the compressed data. Ns as for frame_block.
std::string scan_block(int ls, const std::vector<ScanComponent>& components, int ss, int se,
                       int ah, int al, int ns = -1);

// DQT SEGMENT DATA of a one-table segment, up to and including the QUANT
// TABLE LENGTH line; pq 0 or 1 (8 or 16 bits).
std::string dqt_block(int lq, int pq, int tq, int table_length);

// DHT SEGMENT DATA of a one-table segment, up to and including the HUFFMAN
// TABLE LENGTH line; tc 0 (DC) or 1 (AC), `count` HUFFVAL bytes.
std::string dht_block(int lh, int tc, int th, int count);

// The five header lines of a hex dump with address base 0.
std::string dump_head(std::uint64_t offset, int count, const std::string& name,
                      std::uint64_t size);

// APP0 JFIF FILE HEADER DATA up to and including its closing blank line, for
// the header cjpeg writes: JFIF 1.01, density 1:1 without a unit, no
// thumbnail.
std::string cjpeg_jfif_block();

}  // namespace test
