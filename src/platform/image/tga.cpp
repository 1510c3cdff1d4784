// Truevision TGA: colour-mapped, true-colour and grey pictures, plain or run-length coded,
// 8, 15, 16, 24 and 32 bits, any corner of origin. Plain rows go straight to the stretcher;
// coded rows are found first (their runs may cross rows), then expanded one at a time.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/image/decode_internal.h"
#include "platform/translate.h"

namespace image::detail {
namespace {

constexpr uint32_t kOpaque = 0xFF000000u;
// A run packet of two bytes (8-bit texels) stands for at most 128 texels.
constexpr uint64_t kMaxRleTexelsPerByte = 64;
constexpr uint64_t kFreeTexels = uint64_t(1) << 16;

struct Layout {
  int width = 0, height = 0;
  int type = 0;         // 1 mapped, 2 true colour, 3 grey; +8 run-length coded
  int bytes = 0;        // bytes per stored texel
  int depth = 0;        // bits per stored texel
  int alpha_bits = 0;
  bool top_down = false, right_to_left = false;
  bool has_alpha = false;
  const uint8_t* map = nullptr;  // colour map entries
  int map_first = 0, map_length = 0, map_bytes = 0, map_depth = 0;
};

uint32_t FromDepth(const uint8_t* p, int depth, bool alpha) {
  switch (depth) {
    case 15:
    case 16: {
      const uint32_t v = Read16(p);
      const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
      const uint32_t a = (!alpha || (v & 0x8000)) ? 255 : 0;
      return a << 24 | ((r * 255 + 15) / 31) << 16 | ((g * 255 + 15) / 31) << 8 |
             ((b * 255 + 15) / 31);
    }
    case 24: return kOpaque | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    case 32:
      return (alpha ? uint32_t(p[3]) << 24 : kOpaque) | uint32_t(p[2]) << 16 |
             uint32_t(p[1]) << 8 | p[0];
  }
  return kOpaque;
}

uint32_t Texel(const Layout& l, const uint8_t* p) {
  switch (l.type & 7) {
    case 1: {
      const int index = int(l.bytes == 2 ? Read16(p) : p[0]) - l.map_first;
      if (index < 0 || index >= l.map_length) return kOpaque;
      return FromDepth(l.map + size_t(index) * size_t(l.map_bytes), l.map_depth, l.has_alpha);
    }
    case 3: {
      const uint32_t g = p[0];
      const uint32_t a = (l.bytes == 2 && l.has_alpha) ? uint32_t(p[1]) : 255;
      return a << 24 | g << 16 | g << 8 | g;
    }
    default: return FromDepth(p, l.depth, l.has_alpha);
  }
}

// The fields of the header that say what lies between it and the texels.
struct Sections {
  int id_length = 0;
  int map_type = 0;
};

// The 18-byte header: the picture's size, type, depth and origin.
bool ReadHeader(const uint8_t* bytes, size_t size, Layout* l, Sections* sections,
                DecodeError* error) {
  if (size < 18) return Fail(error, TR("TGA: file is truncated"));
  sections->id_length = bytes[0];
  sections->map_type = bytes[1];
  l->type = bytes[2];
  l->map_first = int(Read16(bytes + 3));
  l->map_length = int(Read16(bytes + 5));
  l->map_depth = bytes[7];
  l->width = int(Read16(bytes + 12));
  l->height = int(Read16(bytes + 14));
  l->depth = bytes[16];
  const int descriptor = bytes[17];
  l->alpha_bits = descriptor & 15;
  l->right_to_left = (descriptor & 0x10) != 0;
  l->top_down = (descriptor & 0x20) != 0;
  l->bytes = (l->depth + 7) / 8;
  if (l->width == 0 || l->height == 0) return Fail(error, TR("TGA: picture has no size"));
  return CheckPictureSize("TGA", uint64_t(l->width), uint64_t(l->height), error);
}

// The depths each image type takes, and whether the texels carry alpha.
bool CheckType(Layout* l, int map_type, DecodeError* error) {
  const int kind = l->type & 7;
  if (kind == 1) {
    if (map_type != 1 || (l->depth != 8 && l->depth != 16))
      return Fail(error, TR("TGA: bad colour-mapped header"));
    if (l->map_depth != 15 && l->map_depth != 16 && l->map_depth != 24 && l->map_depth != 32)
      return Fail(error, TR("TGA: colour map of %d bits is not supported"), l->map_depth);
    l->has_alpha = l->map_depth == 32 || (l->map_depth == 16 && l->alpha_bits > 0);
  } else if (kind == 2) {
    if (l->depth != 15 && l->depth != 16 && l->depth != 24 && l->depth != 32)
      return Fail(error, TR("TGA: %d bits per pixel is not supported"), l->depth);
    l->has_alpha = l->depth == 32 || (l->depth == 16 && l->alpha_bits > 0);
  } else if (kind == 3) {
    if (l->depth != 8 && l->depth != 16)
      return Fail(error, TR("TGA: grey of %d bits is not supported"), l->depth);
    l->has_alpha = l->depth == 16;
  } else {
    return Fail(error, TR("TGA: image type %d is not supported"), l->type);
  }
  return true;
}

// Past the header come the image id and the colour map; *offset is where the texel data begins.
bool FindColourMapAndData(const uint8_t* bytes, size_t size, const Sections& sections, Layout* l,
                          size_t* offset, DecodeError* error) {
  *offset = 18 + size_t(sections.id_length);
  if (sections.map_type == 1) {
    l->map_bytes = (l->map_depth + 7) / 8;
    const size_t map_size = size_t(l->map_length) * size_t(l->map_bytes);
    if (*offset + map_size > size) return Fail(error, TR("TGA: file is truncated"));
    l->map = bytes + *offset;
    *offset += map_size;
  }
  if (*offset > size) return Fail(error, TR("TGA: file is truncated"));
  return true;
}

// Rows are pushed top to bottom; stored row sr of a bottom-up file is picture row h - 1 - sr.
int StoredRow(const Layout& l, int y) { return l.top_down ? y : l.height - 1 - y; }

bool DecodePlainRows(const Layout& l, const uint8_t* data, size_t data_size, Decode* decode) {
  const size_t row_bytes = size_t(l.width) * size_t(l.bytes);
  if (data_size / row_bytes < size_t(l.height))
    return Fail(decode->error, TR("TGA: file is truncated (%d x %d needs %zu bytes)"), l.width,
                l.height, row_bytes * size_t(l.height));
  if (!decode->Begin(FileKind::kTga, l.width, l.height, l.has_alpha)) return false;
  for (int y = 0; y < l.height; ++y) {
    const uint8_t* src = data + size_t(StoredRow(l, y)) * row_bytes;
    uint32_t* out = decode->stretcher->RowBuffer();
    for (int x = 0; x < l.width; ++x)
      out[l.right_to_left ? l.width - 1 - x : x] = Texel(l, src + size_t(x) * size_t(l.bytes));
    decode->stretcher->PushRow();
  }
  return true;
}

// Packets: a header byte whose top bit says run or literal, then 1..128 texels' worth. Packets
// may cross rows, so a first pass checks them all and notes where each stored row begins: the
// packet and how many of its texels belong to earlier rows. Rows are then expanded one at a
// time, top first, so the picture is never held whole.
struct RowStart {
  size_t offset;  // of the packet header in the data
  size_t skip;    // texels of that packet before the row
};

bool IndexPackets(const Layout& l, const uint8_t* data, size_t data_size,
                  std::vector<RowStart>* rows, DecodeError* error) {
  const size_t texels = size_t(l.width) * size_t(l.height);
  const size_t width = size_t(l.width);
  size_t at = 0, filled = 0;
  size_t next_row = 0;
  while (filled < texels) {
    if (at >= data_size) return Fail(error, TR("TGA: compressed data is truncated"));
    const int header = data[at];
    const size_t count = size_t(header & 127) + 1;
    const size_t packet = 1 + size_t(l.bytes) * ((header & 128) ? 1 : count);
    if (data_size - at < packet) return Fail(error, TR("TGA: compressed data is truncated"));
    for (; next_row < size_t(l.height) && next_row * width < filled + count; ++next_row)
      (*rows)[next_row] = RowStart{at, next_row * width - filled};
    filled += std::min(count, texels - filled);
    at += packet;
  }
  return true;
}

// One stored row from the packets IndexPackets found for it; they were checked there.
void ExpandPacketRow(const Layout& l, const uint8_t* data, RowStart start, uint32_t* out) {
  const size_t width = size_t(l.width);
  const auto put = [&](size_t x, uint32_t texel) {
    out[l.right_to_left ? width - 1 - x : x] = texel;
  };
  size_t p = start.offset, skip = start.skip, x = 0;
  while (x < width) {
    const int header = data[p];
    const size_t count = size_t(header & 127) + 1;
    const size_t take = std::min(count - skip, width - x);
    if (header & 128) {
      const uint32_t texel = Texel(l, data + p + 1);
      for (size_t i = 0; i < take; ++i) put(x + i, texel);
    } else {
      const uint8_t* first = data + p + 1 + skip * size_t(l.bytes);
      for (size_t i = 0; i < take; ++i) put(x + i, Texel(l, first + i * size_t(l.bytes)));
    }
    x += take;
    p += 1 + size_t(l.bytes) * ((header & 128) ? 1 : count);
    skip = 0;
  }
}

// Run-length rows: the claimed size against the data, every packet checked and the rows found,
// and only then the texture asked for.
bool DecodePacketRows(const Layout& l, const uint8_t* data, size_t data_size, Decode* decode) {
  const size_t texels = size_t(l.width) * size_t(l.height);
  if (texels > kFreeTexels && texels / kMaxRleTexelsPerByte > data_size)
    return Fail(decode->error, TR("TGA: header claims %d x %d, more than %zu bytes can hold"),
                l.width, l.height, data_size);
  std::vector<RowStart> rows(size_t(l.height));
  if (!IndexPackets(l, data, data_size, &rows, decode->error)) return false;
  if (!decode->Begin(FileKind::kTga, l.width, l.height, l.has_alpha)) return false;
  for (int y = 0; y < l.height; ++y) {
    ExpandPacketRow(l, data, rows[size_t(StoredRow(l, y))], decode->stretcher->RowBuffer());
    decode->stretcher->PushRow();
  }
  return true;
}

}  // namespace

bool DecodeTga(const uint8_t* bytes, size_t size, Decode* decode) {
  DecodeError* error = decode->error;
  Layout l;
  Sections sections;
  size_t offset = 0;
  if (!ReadHeader(bytes, size, &l, &sections, error) || !CheckType(&l, sections.map_type, error) ||
      !FindColourMapAndData(bytes, size, sections, &l, &offset, error))
    return false;
  const uint8_t* data = bytes + offset;
  const size_t data_size = size - offset;
  if (l.type < 8) return DecodePlainRows(l, data, data_size, decode);
  return DecodePacketRows(l, data, data_size, decode);
}

}  // namespace image::detail
