// PNG through libpng, every colour type and depth turned into B, G, R, A bytes (0xAARRGGBB).
// Plain files stream row by row into the stretcher. Interlaced ones go straight into a texture of
// the picture's own size; for any other texture they are held whole first, within the work area. libpng's errors longjmp back here; the chunk layout and the claimed size are
// checked against the data before libpng reads anything, and ancillary chunks are skipped unread.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <png.h>

#include "platform/image/decode_internal.h"
#include "platform/translate.h"

namespace image::detail {
namespace {

// Deflate expands at most about 1032 : 1, so the smallest raw size the header implies cannot
// exceed this many times the file; the margin covers the zlib and chunk framing.
constexpr uint64_t kMaxExpansion = 1032;
constexpr uint64_t kFreeRawBytes = uint64_t(1) << 16;
// libpng keeps only the palette and transparency (everything else is skipped): no file needs a
// larger chunk kept, nor more chunks cached, than these.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t(8) << 20;
constexpr png_uint_32 kMaxAncillaryChunks = 1000;
// The chunk length field holds 31 bits.
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;

struct Reader {
  const uint8_t* bytes;
  size_t size;
  size_t offset;
  char text[kErrorTextSize];
};

void ReadBytes(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  if (length > reader->size - reader->offset) png_error(png, TR("file is truncated"));
  std::memcpy(out, reader->bytes + reader->offset, length);
  reader->offset += length;
}

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
  std::snprintf(reader->text, sizeof reader->text, "%s", message ? message : "corrupt data");
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

uint32_t ReadBig32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The whole file is in memory, so every chunk's length can be held against the bytes that are
// left before libpng sees it; libpng itself would only warn about an absurd length of a text
// chunk and then allocate it. The file may end after any whole chunk (a missing end chunk costs
// nothing: the rows are all read before it).
bool CheckChunks(const uint8_t* bytes, size_t size, DecodeError* error) {
  size_t at = 8;
  while (at < size) {
    if (size - at < 8) return Fail(error, TR("PNG: file is truncated"));
    const uint32_t length = ReadBig32(bytes + at);
    char type[5] = {};
    for (int i = 0; i < 4; ++i) {
      const uint8_t c = bytes[at + 4 + size_t(i)];
      type[i] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? char(c) : '?';
    }
    if (length > kMaxChunkLength)
      return Fail(error, TR("PNG: chunk \"%s\" claims %u bytes"), type, length);
    // The data and its 4-byte checksum.
    const size_t left = size - at - 8;
    if (size_t(length) > left)
      return Fail(error, TR("PNG: chunk \"%s\" claims %u bytes, %zu are left"), type, length, left);
    if (left - size_t(length) < 4)
      return Fail(error, TR("PNG: chunk \"%s\" is cut short: %zu of the 4 bytes of its checksum "
                  "are missing"), type, 4 - (left - size_t(length)));
    at += 12 + size_t(length);
    if (std::memcmp(type, "IEND", 4) == 0) break;
  }
  return true;
}

// State the longjmp returns to is kept out of registers, in one record per thread.
struct State {
  Reader reader;
  png_structp png;
  png_infop info;
  uint32_t* whole;  // the picture, for interlaced files
  size_t whole_texels;
  std::vector<png_bytep> rows;
};

// Bounds on what libpng may read and keep, set before it reads anything.
void SetReadLimits(png_structp png) {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // A fuzzer's mutations would nearly all end at the first checksum; read them as if right, so the
  // mutated data reaches the decoder.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  png_set_user_limits(png, kMaxPictureSide, kMaxPictureSide);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_chunk_cache_max(png, kMaxAncillaryChunks);
  // Text, profiles, time stamps and the like change nothing in the texture: skipped, not kept.
  // libpng still reads the palette, transparency and the picture data.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
}

struct Header {
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  bool has_alpha = false;
};

// The header libpng has read, checked against the limits and against the bytes that are to
// hold it.
bool CheckHeader(png_structp png, png_infop info, size_t size, bool own_size, Header* h, DecodeError* error) {
  png_get_IHDR(png, info, &h->width, &h->height, &h->depth, &h->colour, &h->interlace, nullptr,
               nullptr);
  const png_uint_32 width = h->width, height = h->height;
  if (!CheckPictureSize("PNG", width, height, error)) return false;
  const uint64_t bits = uint64_t(png_get_channels(png, info)) * uint64_t(h->depth);
  const uint64_t raw_bytes = uint64_t(height) * (1 + (uint64_t(width) * bits + 7) / 8);
  if (raw_bytes > kFreeRawBytes && raw_bytes / kMaxExpansion > size)
    return Fail(error, TR("PNG: header claims %u x %u, more than %zu bytes can hold"),
                unsigned(width), unsigned(height), size);
  // Interlaced rows arrive in seven passes over the whole picture, so a stretched texture needs
  // the picture held whole; a texture of the picture's own size holds it itself.
  const uint64_t whole_bytes = uint64_t(width) * height * 4;
  if (h->interlace != PNG_INTERLACE_NONE && !own_size && whole_bytes > kWorkAreaBytes)
    return Fail(error,
                TR("PNG: interlaced picture of %u x %u pixels needs %llu MiB to decode, more than the "
                "limit of %zu MiB"),
                unsigned(width), unsigned(height),
                static_cast<unsigned long long>((whole_bytes + (1 << 20) - 1) >> 20),
                kWorkAreaBytes >> 20);
  h->has_alpha =
      (h->colour & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  return true;
}

// Every colour type and depth to B, G, R, A bytes; the answer is the number of passes (7 for an
// interlaced file, 1 otherwise).
int SetTransforms(png_structp png) {
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  return png_set_interlace_handling(png);
}

// A plain file: each row straight into the stretcher.
void ReadRows(png_structp png, png_uint_32 height, Stretcher* stretcher) {
  for (png_uint_32 y = 0; y < height; ++y) {
    png_read_row(png, reinterpret_cast<png_bytep>(stretcher->RowBuffer()), nullptr);
    stretcher->PushRow();
  }
}

// An interlaced file: the whole picture first, within the work area (CheckHeader saw to that),
// then pushed. The picture is held in the state record, so an error's handler frees it.
void ReadInterlaced(State* s, png_uint_32 width, png_uint_32 height, Stretcher* stretcher) {
  if (stretcher->OwnRow(0)) {
    // The passes write into the texture's own rows: nothing beside it is needed.
    s->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) s->rows[y] = reinterpret_cast<png_bytep>(stretcher->OwnRow(int(y)));
    png_read_image(s->png, s->rows.data());
    for (png_uint_32 y = 0; y < height; ++y) stretcher->PushRow();
    s->rows.clear();
    return;
  }
  s->whole_texels = size_t(width) * height;
  s->whole = AllocPixels(s->whole_texels);
  if (!s->whole) png_error(s->png, TR("out of memory"));
  s->rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y)
    s->rows[y] = reinterpret_cast<png_bytep>(s->whole + size_t(y) * width);
  png_read_image(s->png, s->rows.data());
  PushPicture(stretcher, s->whole, int(width), int(height), width);
  FreePixels(s->whole, s->whole_texels);
  s->whole = nullptr;
  s->rows.clear();
}

}  // namespace

// The setjmp is here, and every step that calls into libpng is called from here, so an error's
// longjmp comes back to a live frame. The frames it skips (the steps above, libpng's own) hold
// nothing that needs a destructor; what the handler frees lives in the state record.
bool DecodePng(const uint8_t* bytes, size_t size, Decode* decode) {
  if (!CheckChunks(bytes, size, decode->error)) return false;
  static thread_local State s;
  s.reader = Reader{bytes, size, 0, {}};
  s.png = nullptr;
  s.info = nullptr;
  s.whole = nullptr;
  s.whole_texels = 0;
  State* volatile state = &s;

  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.reader, OnError, OnWarning);
  if (!s.png) return Fail(decode->error, TR("PNG: out of memory"));
  s.info = png_create_info_struct(s.png);
  if (!s.info) {
    png_destroy_read_struct(&s.png, nullptr, nullptr);
    return Fail(decode->error, TR("PNG: out of memory"));
  }
  if (setjmp(png_jmpbuf(s.png))) {
    State* st = state;
    if (st->whole) FreePixels(st->whole, st->whole_texels);
    st->whole = nullptr;
    png_destroy_read_struct(&st->png, &st->info, nullptr);
    return Fail(decode->error, "PNG: %s", st->reader.text);
  }
  png_set_read_fn(s.png, &s.reader, ReadBytes);
  SetReadLimits(s.png);
  png_read_info(s.png, s.info);

  Header h;
  if (!CheckHeader(s.png, s.info, size, decode->sink->own_size, &h, decode->error)) {
    png_destroy_read_struct(&s.png, &s.info, nullptr);
    return false;
  }
  const int passes = SetTransforms(s.png);
  png_read_update_info(s.png, s.info);
  if (png_get_rowbytes(s.png, s.info) != size_t(h.width) * 4) {
    png_destroy_read_struct(&s.png, &s.info, nullptr);
    return Fail(decode->error, TR("PNG: unsupported pixel layout"));
  }
  if (!decode->Begin(FileKind::kPng, int(h.width), int(h.height), h.has_alpha)) {
    png_destroy_read_struct(&s.png, &s.info, nullptr);
    return false;
  }
  if (passes == 1)
    ReadRows(s.png, h.height, decode->stretcher);
  else
    ReadInterlaced(&s, h.width, h.height, decode->stretcher);
  png_destroy_read_struct(&s.png, &s.info, nullptr);
  return true;
}

}  // namespace image::detail
