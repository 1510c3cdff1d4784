// Small picture files written by the tests themselves: PNG and JPEG through libpng and libjpeg,
// BMP, TGA and DDS byte by byte. Each takes the picture as 0xAARRGGBB texels, rows top first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/image/image.h"

struct jpeg_compress_struct;

namespace fixtures {

using Bytes = std::vector<uint8_t>;

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> texels;
  uint32_t at(int x, int y) const { return texels[size_t(y) * width + x]; }
};

// A picture whose texels all differ: red and green follow x and y, blue both, alpha varies.
Picture Pattern(int width, int height, bool with_alpha);

Bytes WritePng(const Picture& p, bool alpha, bool interlaced = false);
// libjpeg's encoder over rows the caller fills (width x components bytes each; 1 channel is grey,
// 3 RGB, 4 CMYK); `set_up` adjusts libjpeg's defaults (quality, sampling, scans) before it starts.
Bytes CompressJpeg(int width, int height, int components,
                   const std::function<void(jpeg_compress_struct*)>& set_up,
                   const std::function<void(int y, uint8_t* row)>& fill);
Bytes WriteJpeg(const Picture& p, int quality, bool progressive = false);
// One channel (the picture's green) or four (a flat C, M, Y, K as libjpeg writes it, with
// Adobe's marker and inverted channels).
Bytes WriteJpegGrey(const Picture& p);
Bytes WriteJpegCmyk(int width, int height, const uint8_t (&cmyk)[4]);
// One scan of a progressive JPEG: the components it covers (indices), its band of coefficients
// and its bits (ah = the bit the previous scan of the band stopped at, al = the bit it stops at).
struct JpegScan {
  int components;
  int index[4];
  int ss, se, ah, al;
};
// A flat mid-grey picture of 1 (grey), 3 (colour; chroma sampled 2 x 2 as libjpeg does by
// default, 4:2:0, or in full) or 4 (CMYK) channels written by libjpeg with the given scan script,
// or with its own progressive script when the script is empty. libjpeg checks the script: only
// sound progressions are written.
Bytes WriteJpegScans(int width, int height, int components, const std::vector<JpegScan>& script,
                     bool full_chroma = false);
// Where each scan's header (its SOS marker) starts.
std::vector<size_t> JpegScanStarts(const Bytes& jpeg);
// The file with its last scan repeated `times` more times before the end marker, as a crafted file
// is made: a refinement scan repeated goes over every block again and adds nothing to the picture.
Bytes RepeatLastJpegScan(const Bytes& jpeg, int times);
// A comment segment of `bytes` bytes (at most 65533) put in after the start marker.
Bytes PadJpegWithComment(const Bytes& jpeg, size_t bytes);
// 24-bit bottom-up, or 32-bit with bit fields and an alpha mask (version 5 header), top-down
// when top_down is set.
Bytes WriteBmp24(const Picture& p);
Bytes WriteBmp32Alpha(const Picture& p, bool top_down);
// 8-bit palette (uncompressed or RLE8); the picture must use at most 256 colours.
Bytes WriteBmp8(const Picture& p, bool rle);
// Uncompressed 32-bit bottom-up, or run-length coded 24-bit top-down.
Bytes WriteTga32(const Picture& p);
Bytes WriteTgaRle24(const Picture& p);
// Run-length coded 24-bit with the origin given by the descriptor's bits (0x20 top, 0x10 right);
// packets run on across rows.
Bytes WriteTgaRle24Origin(const Picture& p, int descriptor);
// An RLE8 (bits 8) or RLE4 (bits 4) bitmap of the given codes, with RlePaletteColour's palette.
Bytes WriteBmpRle(int bits, int width, int height, const Bytes& codes);
uint32_t RlePaletteColour(int index);
// A 1-bit grey PNG: noise from the seed, or all black (compressed as far as it goes) for seed 0.
Bytes WritePngGrey1(int width, int height, bool interlaced, uint32_t seed);
// Uncompressed A8R8G8B8.
Bytes WriteDds32(const Picture& p);
// A DDS header for a block format followed by the given blocks.
Bytes WriteDdsBlocks(const char* four_cc, int width, int height, const Bytes& blocks);

// Header-only files that claim width x height with next to no data behind them.
Bytes ClaimingPng(uint32_t width, uint32_t height);
Bytes ClaimingJpeg(uint16_t width, uint16_t height, bool progressive);
Bytes ClaimingBmp(int32_t width, int32_t height, int bits, uint32_t compression);
Bytes ClaimingTga(uint16_t width, uint16_t height, int type);
Bytes ClaimingDds(uint32_t width, uint32_t height, const char* four_cc);

// A decode's outcome, its texture freed with the record.
struct Decoded {
  bool ok = false;
  image::DecodedTexture texture{};
  std::string error;
  ~Decoded() { image::FreeTexture(&texture); }
  uint32_t at(int x, int y) const { return texture.pixels[size_t(y) * texture.info.width + x]; }
};

// How far the process's resident memory rose above where it stood while `work` ran, in KiB;
// -1 when the peak cannot be reset (then nothing can be said).
long PeakGrowthKb(const std::function<void()>& work);

inline void DecodeBytes(const Bytes& bytes, Decoded* out) {
  image::DecodeError error{};
  out->ok = image::DecodeTextureMemory(bytes.data(), bytes.size(), &out->texture, &error);
  out->error = error.text;
}

}  // namespace fixtures
