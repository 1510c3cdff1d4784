// Picture decoding for textures: JPEG, PNG, BMP, TGA and DDS (32-bit, DXT1/3/5) into 0xAARRGGBB
// texels, stretched with a linear filter over a power-of-two texture of at most 8192 a side, or kept
// at the picture's own size (the editor's pictures: every texel is the picture's pixel).
// The device adopts the result as a texture; sampling, formats and the registry are left to others.
#pragma once

#include <cstddef>
#include <cstdint>

namespace image {

// A power-of-two texture side never exceeds this; a larger picture is reduced to fit on that axis.
constexpr int kMaxTextureSide = 8192;
// A picture's own size is kept in 16 bits beside the texture, so no side may exceed this.
constexpr int kMaxPictureSide = 65535;
// No picture of more pixels than this (2^28, about 268 megapixels) is decoded.
constexpr uint64_t kMaxPicturePixels = uint64_t(1) << 28;
constexpr int kErrorTextSize = 160;

enum class FileKind : uint8_t { kUnknown, kJpeg, kPng, kBmp, kTga, kDds };

// Why a decode failed, in words a message box can show ("PNG: file is truncated").
struct DecodeError {
  char text[kErrorTextSize];
};

// Sizes of a decoded texture: written by the decoder once the header has been checked.
struct TextureInfo {
  int width, height;                // texture size: powers of two, each at most kMaxTextureSide, or
                                    // the picture's own size when the sink asked for it
  int source_width, source_height;  // the picture's own size
  bool has_alpha;                   // the file carries alpha (X8R8G8B8 otherwise; alpha is then 0xFF)
  FileKind kind;
};

// Where the texels go. acquire is called once, after the header has been checked and before any
// texel is written, with the texture size; it returns the first row and its stride in texels
// (at least width), or null to refuse (the decode then fails with "out of memory").
// The decoder writes every texel of the width x height rectangle exactly once, row by row.
struct PixelSink {
  uint32_t* (*acquire)(void* user, int width, int height, size_t* stride_texels);
  void* user;
  // The texture is the picture's own size (up to kMaxPictureSide a side and kMaxPicturePixels),
  // its rows the decoded rows unchanged: no stretch, no reduction.
  bool own_size = false;
};

// Decodes straight into the sink's memory; the stretch runs as rows arrive, so no picture-sized
// intermediate is kept for JPEG and PNG. On failure the sink's rectangle may be partly written.
bool DecodeTextureInto(const void* bytes, size_t size, const PixelSink& sink, TextureInfo* info,
                       DecodeError* error);

// A decoded texture whose texels come from AllocPixels (rows tightly packed, stride = width).
// Whoever holds it frees it with FreeTexture, or takes pixels over and later calls FreePixels.
struct DecodedTexture {
  uint32_t* pixels;  // width * height texels; null when empty
  TextureInfo info;
};

bool DecodeTextureMemory(const void* bytes, size_t size, DecodedTexture* out, DecodeError* error,
                         bool own_size = false);
// Reads the whole file (host path; backslashes are mapped) and decodes it.
bool DecodeTextureFile(const char* path, DecodedTexture* out, DecodeError* error);
void FreeTexture(DecodedTexture* texture);

// Texel storage for large textures. A freed block is kept for the next texture of similar size,
// so rebuilding a picture's texture does not page-fault its whole size again. Small requests go to
// the ordinary heap. Returns null when out of memory. FreePixels takes the same count the block was
// asked for with.
uint32_t* AllocPixels(size_t texels);
void FreePixels(uint32_t* pixels, size_t texels);
// A large block that has been filled (a texture's texels) is gathered into huge pages on a thread of
// the decoder's own, so a frame sampling it misses the TLB less; the caller does not wait. Small
// blocks are left alone. FreePixels may be called at any time after.
void GatherHugePages(uint32_t* pixels, size_t texels);
// Gives every kept block back to the system (shutdown, tests).
void TrimPixelCache();
// For tests and fuzzing: large blocks come from the system, not from malloc, so a malloc limit
// does not see them. With a budget set, a request that would take the blocks in use past
// `bytes` ends the process with a message naming both figures; 0 (the default) sets none.
void SetPixelBudgetForTests(size_t bytes);

// What kind of file the first bytes announce.
FileKind DetectKind(const void* bytes, size_t size);
// The texture side for a picture side: the next power of two, at most kMaxTextureSide.
int TextureSide(int picture_side);

// Stretches src over dst with the linear filter the decoder uses (texel centres aligned, edges
// clamped, all four channels); a reduction by two or more first averages blocks of texels.
void StretchLinear(const uint32_t* src, int src_width, int src_height, size_t src_stride,
                   uint32_t* dst, int dst_width, int dst_height, size_t dst_stride);

// The reduced copy of a picture for display far zoomed out: (width + 1) / 2 x (height + 1) / 2 texels,
// each the rounded mean of the 2 x 2 it covers in all four channels (an odd last column or row is
// paired with itself), written tightly packed to dst.
void HalvePicture(const uint32_t* src, int width, int height, size_t src_stride, uint32_t* dst);

}  // namespace image
