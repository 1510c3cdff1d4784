// Windows and OS/2 bitmaps: 1, 4, 8 bits with a palette, 16 and 32 bits with or without bit
// fields, 24 bits, and RLE8 / RLE4. Uncompressed rows are converted straight from the file into
// the stretcher, bottom-up files read from their last row; RLE rows are found first, then
// expanded one at a time in the same order.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/image/decode_internal.h"
#include "platform/translate.h"

namespace image::detail {
namespace {

enum Compression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };
constexpr uint32_t kOpaque = 0xFF000000u;
// RLE spends two bytes on at most 255 texels; deltas and an early end skip more, so no sensible
// file holds more than this many texels per byte.
constexpr uint64_t kMaxRleTexelsPerByte = 512;
constexpr uint64_t kFreeTexels = uint64_t(1) << 16;

struct Layout {
  int width = 0, height = 0;
  bool top_down = false;
  int bpp = 0;
  uint32_t compression = kRgb;
  MaskChannel r, g, b, a;
  bool has_alpha = false;
  uint32_t palette[256] = {};
  int palette_size = 0;
  size_t data_offset = 0;
};

uint32_t FromMasks(const Layout& l, uint32_t p) {
  const uint32_t alpha = l.has_alpha ? l.a.Get(p) : 255;
  return alpha << 24 | l.r.Get(p) << 16 | l.g.Get(p) << 8 | l.b.Get(p);
}

// An index past the palette reads as opaque black, as other readers show it.
uint32_t PaletteAt(const Layout& l, uint32_t index) {
  return index < uint32_t(l.palette_size) ? l.palette[index] : kOpaque;
}

void ConvertRow(const Layout& l, const uint8_t* src, uint32_t* out) {
  const int w = l.width;
  switch (l.bpp) {
    case 1:
      for (int x = 0; x < w; ++x) out[x] = PaletteAt(l, (src[x >> 3] >> (7 - (x & 7))) & 1);
      break;
    case 4:
      for (int x = 0; x < w; ++x) out[x] = PaletteAt(l, (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15);
      break;
    case 8:
      for (int x = 0; x < w; ++x) out[x] = PaletteAt(l, src[x]);
      break;
    case 16:
      for (int x = 0; x < w; ++x) out[x] = FromMasks(l, Read16(src + 2 * x));
      break;
    case 24:
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = src + 3 * x;
        out[x] = kOpaque | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
      }
      break;
    case 32:
      if (l.r.mask == 0x00FF0000u && l.g.mask == 0x0000FF00u && l.b.mask == 0x000000FFu) {
        std::memcpy(out, src, size_t(w) * 4);
        if (!l.has_alpha)
          for (int x = 0; x < w; ++x) out[x] |= kOpaque;
        else if (l.a.mask != 0xFF000000u)
          for (int x = 0; x < w; ++x) out[x] = FromMasks(l, out[x]);
      } else {
        for (int x = 0; x < w; ++x) out[x] = FromMasks(l, Read32(src + 4 * x));
      }
      break;
  }
}

// Run-length coded rows are found in one pass over the data and expanded one at a time, so the
// picture is never held whole: the first pass checks the whole stream and notes where each stored
// row's codes begin (and at which column, after a delta); the second expands the rows top first.
// Texels the data never reaches (deltas, early ends of line or picture) are opaque black. A run
// or a delta that goes past the end of its row or below the picture is damage, not something to
// clip: the file is refused.
struct RleRowStart {
  size_t offset;  // of the row's first code in the data; kNoCodes for a row the data skips
  int x;          // the column the row's first code writes
};
constexpr size_t kNoCodes = ~size_t(0);

bool IndexRle(const Layout& l, const uint8_t* data, size_t size, std::vector<RleRowStart>* rows,
              DecodeError* error) {
  const int h = l.height;
  const bool four = l.compression == kRle4;
  rows->assign(size_t(h), RleRowStart{kNoCodes, 0});
  (*rows)[0] = RleRowStart{0, 0};
  size_t at = 0;
  int x = 0;  // at most the row's width
  int y = 0;  // stored rows, the first stored row being the bottom one
  const auto truncated = [&] { return Fail(error, TR("BMP: compressed data is truncated")); };
  const auto past_row = [&](int n) {
    return Fail(error, TR("BMP: compressed data runs past the end of stored row %d (%d texels from "
                "column %d in a row of %d)"), y, n, x, l.width);
  };
  while (y < h) {
    if (size - at < 2) return truncated();
    const int count = data[at], value = data[at + 1];
    at += 2;
    if (count > 0) {
      if (count > l.width - x) return past_row(count);
      x += count;
    } else if (value == 0) {  // end of line
      x = 0;
      if (++y < h) (*rows)[size_t(y)] = RleRowStart{at, 0};
    } else if (value == 1) {  // end of picture
      return true;
    } else if (value == 2) {  // delta: the texels passed over stay black
      if (size - at < 2) return truncated();
      const int dx = data[at], dy = data[at + 1];
      at += 2;
      if (dx > l.width - x) return past_row(dx);
      // Moving to the start of the row below the last one ends the picture as an end of line
      // would; anything further is outside it.
      if (dy > h - y || (dy == h - y && x + dx > 0))
        return Fail(error, TR("BMP: compressed data moves %d rows down from stored row %d, below "
                    "the picture's %d rows"), dy, y, h);
      x += dx;
      if (dy > 0) {
        y += dy;
        if (y < h) (*rows)[size_t(y)] = RleRowStart{at, x};
      }
    } else {  // a literal run of `value` texels, padded to a 16-bit boundary
      const size_t bytes = four ? (size_t(value) + 1) / 2 : size_t(value);
      const size_t padded = (bytes + 1) & ~size_t(1);
      if (size - at < padded) return truncated();
      if (value > l.width - x) return past_row(value);
      at += padded;
      x += value;
    }
  }
  return true;
}

// One stored row from the codes IndexRle found for it; the data was checked there, every run
// within the row.
void ExpandRleRow(const Layout& l, const uint8_t* data, size_t size, RleRowStart start,
                  uint32_t* out) {
  const int w = l.width;
  const bool four = l.compression == kRle4;
  for (int i = 0; i < w; ++i) out[i] = kOpaque;
  if (start.offset == kNoCodes) return;
  size_t at = start.offset;
  int x = start.x;
  while (size - at >= 2) {
    const int count = data[at], value = data[at + 1];
    at += 2;
    if (count > 0) {
      // A run repeats one index (RLE8) or alternates two (RLE4).
      const uint32_t even = PaletteAt(l, four ? uint32_t(value >> 4) : uint32_t(value));
      const uint32_t odd = four ? PaletteAt(l, uint32_t(value & 15)) : even;
      for (int i = 0; i < count; ++i) out[x + i] = (i & 1) ? odd : even;
      x += count;
      continue;
    }
    if (value == 0 || value == 1) return;  // end of line or of picture
    if (value == 2) {
      if (size - at < 2 || data[at + 1] > 0) return;  // a delta down leaves the row
      x += data[at];
      at += 2;
      continue;
    }
    const size_t bytes = four ? (size_t(value) + 1) / 2 : size_t(value);
    const uint8_t* p = data + at;
    for (int i = 0; i < value; ++i) out[x + i] = PaletteAt(l, four ? ((i & 1) ? p[i / 2] & 15 : p[i / 2] >> 4) : p[i]);
    x += value;
    at += (bytes + 1) & ~size_t(1);
  }
}

// What the info header says beyond the layout: its length (the bit fields and the palette follow
// it), the size of a palette entry and how many entries there are.
struct InfoHeader {
  uint32_t bytes = 0;
  int palette_entry = 4;
  uint32_t colours_used = 0;
};

// The file header and the info header, OS/2 (12 bytes) or Windows (40 and more): the picture's
// size, its depth and its coding.
bool ReadHeader(const uint8_t* bytes, size_t size, Layout* l, InfoHeader* info,
                DecodeError* error) {
  if (size < 14 + 12) return Fail(error, TR("BMP: file is truncated"));
  l->data_offset = Read32(bytes + 10);
  const uint32_t header = Read32(bytes + 14);
  if (header < 12 || size < 14 + size_t(header)) return Fail(error, TR("BMP: file is truncated"));
  info->bytes = header;
  const uint8_t* h = bytes + 14;
  if (header == 12) {  // OS/2 core header
    l->width = int(Read16(h + 4));
    l->height = int(Read16(h + 6));
    l->bpp = int(Read16(h + 10));
    info->palette_entry = 3;
  } else if (header >= 40) {
    l->width = int32_t(Read32(h + 4));
    const int32_t height = int32_t(Read32(h + 8));
    l->top_down = height < 0;
    l->height = height < 0 ? (height == INT32_MIN ? -1 : -height) : height;
    l->bpp = int(Read16(h + 14));
    l->compression = Read32(h + 16);
    info->colours_used = Read32(h + 32);
  } else {
    return Fail(error, TR("BMP: unknown header of %u bytes"), header);
  }
  if (l->width <= 0 || l->height <= 0) return Fail(error, TR("BMP: picture has no size"));
  return CheckPictureSize("BMP", uint64_t(l->width), uint64_t(l->height), error);
}

// Channel masks: defaults per depth, replaced by bit fields from the header or after it.
// Plain 32-bit rows count as opaque: their fourth byte is often left zero by writers.
// *palette_at is where the palette begins, past bit fields stored after the header.
bool ReadChannelMasks(const uint8_t* bytes, size_t size, const InfoHeader& info, Layout* l,
                      size_t* palette_at, DecodeError* error) {
  if (l->bpp == 16) {
    l->r.Set(0x7C00);
    l->g.Set(0x03E0);
    l->b.Set(0x001F);
  } else if (l->bpp == 32) {
    l->r.Set(0x00FF0000);
    l->g.Set(0x0000FF00);
    l->b.Set(0x000000FF);
  }
  *palette_at = 14 + size_t(info.bytes);
  if (l->compression != kBitFields && l->compression != kAlphaBitFields) return true;
  if (l->bpp != 16 && l->bpp != 32) return Fail(error, TR("BMP: bit fields need 16 or 32 bits"));
  const bool in_header = info.bytes >= 52;
  const size_t at = in_header ? 14 + 40 : *palette_at;
  const bool alpha_field = info.bytes >= 56 || l->compression == kAlphaBitFields;
  const size_t fields = alpha_field ? 16 : 12;
  if (size < at + fields) return Fail(error, TR("BMP: file is truncated"));
  l->r.Set(Read32(bytes + at));
  l->g.Set(Read32(bytes + at + 4));
  l->b.Set(Read32(bytes + at + 8));
  if (alpha_field) l->a.Set(Read32(bytes + at + 12));
  l->has_alpha = l->a.mask != 0;
  if (!in_header) *palette_at += fields;
  return true;
}

// The coding and the depth this reader takes, and the pairs of them that go together.
bool CheckCoding(const Layout& l, DecodeError* error) {
  if (l.compression != kRgb && l.compression != kRle8 && l.compression != kRle4 &&
      l.compression != kBitFields && l.compression != kAlphaBitFields)
    return Fail(error, TR("BMP: compression %u is not supported"), l.compression);
  if (l.compression == kRle8 && l.bpp != 8) return Fail(error, TR("BMP: RLE8 needs 8 bits"));
  if ((l.compression == kRle8 || l.compression == kRle4) && l.top_down)
    return Fail(error, TR("BMP: a run-length bitmap cannot be stored top-down (negative height)"));
  if (l.compression == kRle4 && l.bpp != 4) return Fail(error, TR("BMP: RLE4 needs 4 bits"));
  if (l.bpp != 1 && l.bpp != 4 && l.bpp != 8 && l.bpp != 16 && l.bpp != 24 && l.bpp != 32)
    return Fail(error, TR("BMP: %d bits per pixel is not supported"), l.bpp);
  return true;
}

// The palette of a picture of 8 bits or fewer: as many entries as the header says are used, at
// most as many as the depth can index.
bool ReadPalette(const uint8_t* bytes, size_t size, const InfoHeader& info, size_t palette_at,
                 Layout* l, DecodeError* error) {
  if (l->bpp > 8) return true;
  const uint32_t most = 1u << l->bpp;
  l->palette_size = int(info.colours_used == 0 || info.colours_used > most ? most
                                                                           : info.colours_used);
  const size_t palette_bytes = size_t(l->palette_size) * size_t(info.palette_entry);
  if (palette_at + palette_bytes > size) return Fail(error, TR("BMP: palette is truncated"));
  for (int i = 0; i < l->palette_size; ++i) {
    const uint8_t* e = bytes + palette_at + size_t(i) * size_t(info.palette_entry);
    l->palette[i] = kOpaque | uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
  }
  return true;
}

// Run-length rows: the claimed size against the data, the whole stream checked and its rows
// found, and only then the texture asked for; stored rows go bottom first, so they are expanded
// from the last.
bool DecodeRleRows(const Layout& l, const uint8_t* data, size_t data_size, Decode* decode) {
  const uint64_t texels = uint64_t(l.width) * uint64_t(l.height);
  if (texels > kFreeTexels && texels / kMaxRleTexelsPerByte > data_size)
    return Fail(decode->error, TR("BMP: header claims %d x %d, more than %zu bytes can hold"), l.width,
                l.height, data_size);
  std::vector<RleRowStart> rows;
  if (!IndexRle(l, data, data_size, &rows, decode->error)) return false;
  if (!decode->Begin(FileKind::kBmp, l.width, l.height, false)) return false;
  for (int y = 0; y < l.height; ++y) {
    ExpandRleRow(l, data, data_size, rows[size_t(l.height - 1 - y)], decode->stretcher->RowBuffer());
    decode->stretcher->PushRow();
  }
  return true;
}

// Uncompressed rows, each padded to 4 bytes, converted straight from the file.
bool DecodePlainRows(const Layout& l, const uint8_t* data, size_t data_size, Decode* decode) {
  const size_t stride = ((size_t(l.width) * size_t(l.bpp) + 31) / 32) * 4;
  const size_t last_row = (size_t(l.width) * size_t(l.bpp) + 7) / 8;
  // The padding after the last stored row may be missing; the texels themselves must be there.
  if (data_size / stride < size_t(l.height - 1) ||
      data_size - stride * size_t(l.height - 1) < last_row)
    return Fail(decode->error, TR("BMP: file is truncated (%d x %d needs %zu bytes)"), l.width,
                l.height, stride * size_t(l.height));
  if (!decode->Begin(FileKind::kBmp, l.width, l.height, l.has_alpha)) return false;
  for (int y = 0; y < l.height; ++y) {
    const int stored = l.top_down ? y : l.height - 1 - y;
    ConvertRow(l, data + size_t(stored) * stride, decode->stretcher->RowBuffer());
    decode->stretcher->PushRow();
  }
  return true;
}

}  // namespace

bool DecodeBmp(const uint8_t* bytes, size_t size, Decode* decode) {
  DecodeError* error = decode->error;
  Layout l;
  InfoHeader info;
  size_t palette_at = 0;
  if (!ReadHeader(bytes, size, &l, &info, error) ||
      !ReadChannelMasks(bytes, size, info, &l, &palette_at, error) || !CheckCoding(l, error) ||
      !ReadPalette(bytes, size, info, palette_at, &l, error))
    return false;
  if (l.data_offset >= size) return Fail(error, TR("BMP: file is truncated"));
  const uint8_t* data = bytes + l.data_offset;
  const size_t data_size = size - l.data_offset;
  if (l.compression == kRle8 || l.compression == kRle4)
    return DecodeRleRows(l, data, data_size, decode);
  return DecodePlainRows(l, data, data_size, decode);
}

}  // namespace image::detail
