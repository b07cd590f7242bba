// Where images begin and end: the image-start test and the two handlers
// that open and close an image.
#pragma once

#include <cstdint>

#include "check/check.h"
#include "scanner/scan.h"

namespace scanner {

// True when the 0xFF 0xD8 pair at `offset` is followed by a known marker
// and the marker after that one's segment is known too.
bool validate_image_start(const core::HandlerContext& ctx, std::uint64_t offset);

void handle_start_of_image(core::HandlerContext& ctx);
// The image record of the open image, which will not close: the file ends,
// or a new image begins.
void record_unclosed_image(const core::HandlerContext& ctx);
// With `check`, the image's scan check block goes before its File lines.
void handle_end_of_image(core::HandlerContext& ctx, const check::ImageCheck* check = nullptr);

// Under -f, where the walk reaches the end of a broken image's first
// piece: the image's closing blocks (its check block with -c, its
// FRAGMENTS block), its file with -e, and the walk goes on outside it.
void end_broken_image(core::HandlerContext& ctx, const check::ImageCheck& check);

// Under -f, where the walk reaches a piece that a reassembled image took:
// its line; the caller passes over its bytes.
void list_taken_piece(const core::RunState::TakenPiece& piece);

}  // namespace scanner
