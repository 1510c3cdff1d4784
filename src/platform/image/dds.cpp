// DirectDraw surfaces: the top level of uncompressed 16, 24 and 32-bit pictures described by
// channel masks, and of DXT1, DXT3 and DXT5 (and their premultiplied twins DXT2, DXT4), decoded
// to 32 bits one row of 4 x 4 blocks at a time. Further levels, faces and slices are ignored.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/image/decode_internal.h"
#include "platform/translate.h"

namespace image::detail {
namespace {

// DecodeDds checks the fixed header, then hands the bytes after it to DecodeBlocks when the
// four-character-code flag is set and to DecodeMasked otherwise. Both settle the format and make
// sure the data covers the whole picture before decode->Begin asks the sink for a texture. Each
// then fills RowBuffer and calls PushRow once per picture row, top to bottom. Blocks pass through
// a four-row band first, because one block spans four rows. Texels leave as 0xAARRGGBB.
constexpr size_t kHeaderBytes = 128;  // "DDS " and the 124-byte header
constexpr uint32_t kAlphaPixels = 0x1, kFourCc = 0x4, kRgb = 0x40;

// The first character lands in the lowest byte, so the result compares directly with Read32 of the
// file: "DXT1" gives 0x31545844.
constexpr uint32_t FourCc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// The top bits are repeated at the bottom so that full scale stays full: 31 becomes 248 | 7 = 255,
// and 16 becomes 128 | 4 = 132.
uint32_t Expand565(uint32_t c) {
  const uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

// Weighted mean per channel, rounded to nearest; sum must equal wa + wb. 255 and 0 at 2:1 give
// (510 + 1) / 3 = 170. The top byte stays zero, so callers add the alpha.
uint32_t Mix(uint32_t a, uint32_t b, uint32_t wa, uint32_t wb, uint32_t sum) {
  uint32_t out = 0;
  for (int s = 0; s < 24; s += 8)
    out |= ((((a >> s) & 255) * wa + ((b >> s) & 255) * wb + sum / 2) / sum) << s;
  return out;
}

// The colour half of a block: 16 texels of 0x00RRGGBB (or 0xFF... for opaque), row-major.
// In the three-colour mode of DXT1 index 3 is transparent black.
void ColourBlock(const uint8_t* b, bool dxt1, uint32_t out[16]) {
  const uint32_t c0 = Read16(b), c1 = Read16(b + 2);
  uint32_t palette[4];
  palette[0] = Expand565(c0) | 0xFF000000u;
  palette[1] = Expand565(c1) | 0xFF000000u;
  // The order of the raw 565 values selects the mode, so they are compared before expansion. Equal
  // endpoints take the three-colour branch.
  if (!dxt1 || c0 > c1) {
    palette[2] = Mix(palette[0], palette[1], 2, 1, 3) | 0xFF000000u;
    palette[3] = Mix(palette[0], palette[1], 1, 2, 3) | 0xFF000000u;
  } else {
    palette[2] = Mix(palette[0], palette[1], 1, 1, 2) | 0xFF000000u;
    palette[3] = 0;
  }
  // Two bits per texel, lowest first: texel 5 uses bits 10 and 11.
  const uint32_t bits = Read32(b + 4);
  for (int i = 0; i < 16; ++i) out[i] = palette[(bits >> (2 * i)) & 3];
}

// Replaces the alpha that ColourBlock wrote, so it must run after it. Each byte holds two texels,
// low nibble first, and 17 scales 15 to 255.
void AlphaExplicit(const uint8_t* b, uint32_t texels[16]) {
  for (int i = 0; i < 16; ++i) {
    const uint32_t a = (b[i / 2] >> ((i & 1) * 4)) & 15;
    texels[i] = (texels[i] & 0x00FFFFFFu) | (a * 17) << 24;
  }
}

void AlphaInterpolated(const uint8_t* b, uint32_t texels[16]) {
  const uint32_t a0 = b[0], a1 = b[1];
  uint32_t alpha[8] = {a0, a1};
  // With a0 above a1 there are six steps between them: 255 and 0 give alpha[2] = (6 * 255 + 3) / 7
  // = 219. Otherwise there are four, and the last two entries are fixed at 0 and 255.
  if (a0 > a1) {
    for (uint32_t i = 1; i < 7; ++i) alpha[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
  } else {
    for (uint32_t i = 1; i < 5; ++i) alpha[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
    alpha[6] = 0;
    alpha[7] = 255;
  }
  // The sixteen 3-bit indexes fill 48 bits and some straddle bytes (texel 2 uses bits 6 to 8), so
  // they are gathered into one integer first.
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= uint64_t(b[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i)
    texels[i] = (texels[i] & 0x00FFFFFFu) | alpha[(bits >> (3 * i)) & 7] << 24;
}

// How a block-compressed picture stores its 4 x 4 blocks.
struct BlockCoding {
  int block_bytes = 16;
  int alpha_kind = 0;  // 0 none (DXT1), 1 explicit, 2 interpolated
};

bool ChooseBlockCoding(const uint8_t* bytes, BlockCoding* coding, DecodeError* error) {
  const uint32_t four_cc = Read32(bytes + 84);
  if (four_cc == FourCc("DXT1")) {
    coding->block_bytes = 8;
  } else if (four_cc == FourCc("DXT2") || four_cc == FourCc("DXT3")) {
    coding->alpha_kind = 1;
  } else if (four_cc == FourCc("DXT4") || four_cc == FourCc("DXT5")) {
    coding->alpha_kind = 2;
  } else {
    char name[5] = {};
    std::memcpy(name, bytes + 84, 4);
    // The name goes into an error message, so unprintable bytes become '?'. Zero bytes are kept
    // and end the string early.
    for (char& c : name)
      if (c && (c < 32 || c > 126)) c = '?';
    return Fail(error, TR("DDS: compression \"%s\" is not supported"), name);
  }
  return true;
}

// One row of blocks into a band of four picture rows (band_width texels each).
void DecodeBlockRow(const uint8_t* row, size_t blocks_w, BlockCoding coding, uint32_t* band,
                    size_t band_width) {
  for (size_t bx = 0; bx < blocks_w; ++bx) {
    const uint8_t* block = row + bx * size_t(coding.block_bytes);
    uint32_t texels[16];
    if (coding.alpha_kind == 0) {
      ColourBlock(block, true, texels);
    } else {
      // The alpha half comes first, the colour half 8 bytes later.
      ColourBlock(block + 8, false, texels);
      if (coding.alpha_kind == 1)
        AlphaExplicit(block, texels);
      else
        AlphaInterpolated(block, texels);
    }
    for (int ty = 0; ty < 4; ++ty)
      std::memcpy(band + size_t(ty) * band_width + bx * 4, texels + ty * 4, 16);
  }
}

bool DecodeBlocks(const uint8_t* bytes, const uint8_t* data, size_t data_size, int w, int h,
                  Decode* decode) {
  BlockCoding coding;
  if (!ChooseBlockCoding(bytes, &coding, decode->error)) return false;
  // Partial blocks count as whole ones: a width of 5 takes two blocks.
  const size_t blocks_w = (size_t(w) + 3) / 4, blocks_h = (size_t(h) + 3) / 4;
  const size_t row_bytes = blocks_w * size_t(coding.block_bytes);
  // Dividing avoids overflow in the comparison; row_bytes is not zero because the caller refused
  // an empty picture. Extra bytes after the top level are accepted.
  if (data_size / row_bytes < blocks_h)
    return Fail(decode->error, TR("DDS: file is truncated (%d x %d needs %zu bytes)"), w, h,
                row_bytes * blocks_h);
  // Alpha is reported even for DXT1, whose index 3 can be transparent.
  if (!decode->Begin(FileKind::kDds, w, h, true)) return false;
  static thread_local std::vector<uint32_t> band;  // four picture rows, width rounded up to 4
  const size_t band_width = blocks_w * 4;
  band.resize(band_width * 4);
  for (size_t by = 0; by < blocks_h; ++by) {
    DecodeBlockRow(data + by * row_bytes, blocks_w, coding, band.data(), band_width);
    // The last band may be partly padding: with h = 10 the third band yields 10 - 8 = 2 rows.
    // Padding columns are dropped by copying only w texels.
    const int rows = int(std::min<size_t>(4, size_t(h) - by * 4));
    for (int ty = 0; ty < rows; ++ty) {
      std::memcpy(decode->stretcher->RowBuffer(), band.data() + size_t(ty) * band_width,
                  size_t(w) * 4);
      decode->stretcher->PushRow();
    }
  }
  return true;
}

// Uncompressed texels of 16, 24 or 32 bits, their channels given by masks.
bool DecodeMasked(const uint8_t* bytes, const uint8_t* data, size_t data_size, int w, int h,
                  Decode* decode) {
  DecodeError* error = decode->error;
  const uint32_t flags = Read32(bytes + 80);
  if (!(flags & kRgb)) return Fail(error, TR("DDS: pixel format is not supported"));
  const uint32_t bits = Read32(bytes + 88);
  if (bits != 16 && bits != 24 && bits != 32)
    return Fail(error, TR("DDS: %u bits per pixel is not supported"), bits);
  MaskChannel r, g, b, a;
  r.Set(Read32(bytes + 92));
  g.Set(Read32(bytes + 96));
  b.Set(Read32(bytes + 100));
  // Without both the flag and a mask, `a` stays empty and its Get below returns 255, opaque.
  const bool has_alpha = (flags & kAlphaPixels) && Read32(bytes + 104) != 0;
  if (has_alpha) a.Set(Read32(bytes + 104));
  const size_t texel_bytes = bits / 8;
  // Rows are read back to back without padding: three 24-bit texels take 9 bytes.
  const size_t row_bytes = size_t(w) * texel_bytes;
  if (data_size / row_bytes < size_t(h))
    return Fail(error, TR("DDS: file is truncated (%d x %d needs %zu bytes)"), w, h,
                row_bytes * size_t(h));
  if (!decode->Begin(FileKind::kDds, w, h, has_alpha)) return false;
  // Texels already in the output layout are copied whole. Without alpha the top byte may hold
  // anything, so it is then forced to 255.
  const bool native = bits == 32 && r.mask == 0x00FF0000u && g.mask == 0x0000FF00u &&
                      b.mask == 0x000000FFu && (!has_alpha || a.mask == 0xFF000000u);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = data + size_t(y) * row_bytes;
    uint32_t* out = decode->stretcher->RowBuffer();
    if (native) {
      std::memcpy(out, src, row_bytes);
      if (!has_alpha)
        for (int x = 0; x < w; ++x) out[x] |= 0xFF000000u;
    } else {
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = src + size_t(x) * texel_bytes;
        // A 24-bit texel is read as two bytes plus one, since Read32 would run past the end of the
        // data on the last texel.
        const uint32_t v = bits == 16 ? Read16(p)
                           : bits == 24 ? (Read16(p) | uint32_t(p[2]) << 16)
                                        : Read32(p);
        out[x] = a.Get(v, 255) << 24 | r.Get(v, 0) << 16 | g.Get(v, 0) << 8 | b.Get(v, 0);
      }
    }
    decode->stretcher->PushRow();
  }
  return true;
}

}  // namespace

bool DecodeDds(const uint8_t* bytes, size_t size, Decode* decode) {
  DecodeError* error = decode->error;
  // Must precede the fixed-offset reads here and in both decoders.
  if (size < kHeaderBytes) return Fail(error, TR("DDS: file is truncated"));
  if (Read32(bytes + 4) != 124 || Read32(bytes + 76) != 32) return Fail(error, TR("DDS: bad header"));
  const uint32_t height = Read32(bytes + 12), width = Read32(bytes + 16);
  if (width == 0 || height == 0) return Fail(error, TR("DDS: picture has no size"));
  // The side limit is also what makes the casts to int below lossless.
  if (!CheckPictureSize("DDS", width, height, error)) return false;
  const uint8_t* data = bytes + kHeaderBytes;
  const size_t data_size = size - kHeaderBytes;
  if (Read32(bytes + 80) & kFourCc)
    return DecodeBlocks(bytes, data, data_size, int(width), int(height), decode);
  return DecodeMasked(bytes, data, data_size, int(width), int(height), decode);
}

}  // namespace image::detail
