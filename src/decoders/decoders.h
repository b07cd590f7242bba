// Handlers for the header segments of an image.
#pragma once

#include "scanner/scan.h"

namespace decoders {

void decode_frame_header(scanner::HandlerContext& ctx);      // 0xFFC0 (other SOFn, DHP: -a)
void decode_huffman_tables(scanner::HandlerContext& ctx);    // 0xFFC4
void decode_quant_tables(scanner::HandlerContext& ctx);      // 0xFFDB
void decode_scan_header(scanner::HandlerContext& ctx);       // 0xFFDA
void decode_restart_interval(scanner::HandlerContext& ctx);  // 0xFFDD
void decode_app0(scanner::HandlerContext& ctx);              // 0xFFE0
void decode_appn(scanner::HandlerContext& ctx);              // 0xFFE1..0xFFEF
void decode_comment(scanner::HandlerContext& ctx);           // 0xFFFE

void print_frame_header(const HeaderState& headers);
void print_jfif_header(const HeaderState& headers);
void dump_app_ascii(platform::File& input, std::uint64_t marker_offset,
                    std::uint16_t segment_length);
void print_comment(const std::string& text);

}  // namespace decoders
