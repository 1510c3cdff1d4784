// PNG writing for the export: 24-bit pixels as the bitmap keeps them (bottom-up rows of blue, green,
// red) encoded as an 8-bit RGB PNG, row by row, into whatever the caller writes to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace image {

// Receives the encoded bytes in order; false stops the encoding (the caller keeps its own reason).
using ByteWriter = bool (*)(void* user, const void* bytes, size_t size);

// Encodes width x height pixels, rows `stride` bytes apart, the picture's bottom row first (as a
// bottom-up bitmap holds them), each pixel blue, green, red. Default compression and filters, no
// interlace, no other chunks. False, with a reason, when a side is 0 or the writer or libpng fails.
bool WritePngFromBottomUpBgr(const uint8_t* pixels, int width, int height, size_t stride, ByteWriter write,
                             void* user, std::string* reason);

}  // namespace image
