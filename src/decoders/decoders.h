// Handlers for the header segments of an image.
#pragma once

#include "core/handler.h"

namespace decoders {

void decode_frame_header(core::HandlerContext& ctx);      // 0xFFC0 (other SOFn, DHP: -a)
void decode_huffman_tables(core::HandlerContext& ctx);    // 0xFFC4
void decode_quant_tables(core::HandlerContext& ctx);      // 0xFFDB
void decode_scan_header(core::HandlerContext& ctx);       // 0xFFDA
void decode_restart_interval(core::HandlerContext& ctx);  // 0xFFDD
void decode_app0(core::HandlerContext& ctx);              // 0xFFE0
void decode_appn(core::HandlerContext& ctx);              // 0xFFE1..0xFFEF
void decode_comment(core::HandlerContext& ctx);           // 0xFFFE

void print_frame_header(const core::HeaderState& headers);
void print_jfif_header(const core::HeaderState& headers);
void dump_app_ascii(platform::File& input, std::uint64_t marker_offset,
                    std::uint16_t segment_length);
void print_comment(const std::string& text);

}  // namespace decoders
