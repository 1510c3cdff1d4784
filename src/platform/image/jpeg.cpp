// JPEG through libjpeg-turbo: rows are decoded straight into the stretcher's row ring, so the
// picture is never held whole. Errors longjmp back here; a truncated stream is an error, not a
// grey tail, and the claimed size is checked against the data before the texture is asked for.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/image/decode_internal.h"

namespace image::detail {
namespace {

// Huffman-coded JPEG spends at least one bit per 8 x 8 block and component, so no real file holds
// more than 512 texels per byte; arithmetic coding packs flat areas tighter. The floor keeps
// tiny legitimate files (a 1 x 1 picture) out of the check.
constexpr uint64_t kMaxTexelsPerByte = 1024;
constexpr uint64_t kMaxTexelsPerByteArith = 8192;
constexpr uint64_t kFreeTexels = uint64_t(1) << 16;
// A progressive file with thousands of scans costs time without adding a picture.
constexpr int kMaxScans = 1000;

struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, manager->text);
  longjmp(manager->jump, 1);
}

// Warnings print nothing; running out of data ends the decode as a failure.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) {
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(manager->text, sizeof manager->text, "file is truncated");
    longjmp(manager->jump, 1);
  }
  cinfo->err->num_warnings++;
}

void OnProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->progressive_mode && d->input_scan_number > kMaxScans) {
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(manager->text, sizeof manager->text, "too many scans");
    longjmp(manager->jump, 1);
  }
}

// Adobe's writers store the channels inverted (255 = no ink), others plainly.
void CmykToColour(uint32_t* row, int width, bool inverted) {
  auto* bytes = reinterpret_cast<const uint8_t*>(row);
  for (int x = 0; x < width; ++x) {
    const uint8_t* p = bytes + size_t(x) * 4;
    uint32_t c = p[0], m = p[1], y = p[2], k = p[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    const uint32_t r = (c * k + 127) / 255, g = (m * k + 127) / 255, b = (y * k + 127) / 255;
    row[x] = 0xFF000000u | r << 16 | g << 8 | b;
  }
}

}  // namespace

bool DecodeJpeg(const uint8_t* bytes, size_t size, Decode* decode) {
  // Everything the longjmp may come back to lives in this record, so no local is left
  // indeterminate by the jump.
  struct State {
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    jpeg_progress_mgr progress;
  };
  static thread_local State s;
  std::memset(&s, 0, sizeof s);
  State* volatile state = &s;

  s.cinfo.err = jpeg_std_error(&s.errors.base);
  s.errors.base.error_exit = OnError;
  s.errors.base.emit_message = OnMessage;
  if (setjmp(s.errors.jump)) {
    jpeg_destroy_decompress(&state->cinfo);
    return Fail(decode->error, "JPEG: %s", state->errors.text);
  }
  jpeg_create_decompress(&s.cinfo);
  s.progress.progress_monitor = OnProgress;
  s.cinfo.progress = &s.progress;
  jpeg_mem_src(&s.cinfo, bytes, static_cast<unsigned long>(size));
  jpeg_read_header(&s.cinfo, TRUE);

  const int width = int(s.cinfo.image_width), height = int(s.cinfo.image_height);
  if (!CheckPictureSize("JPEG", uint64_t(width), uint64_t(height), decode->error)) {
    jpeg_destroy_decompress(&s.cinfo);
    return false;
  }
  const uint64_t texels = uint64_t(width) * uint64_t(height);
  const uint64_t per_byte = s.cinfo.arith_code ? kMaxTexelsPerByteArith : kMaxTexelsPerByte;
  if (texels > kFreeTexels && texels / per_byte > size) {
    jpeg_destroy_decompress(&s.cinfo);
    return Fail(decode->error, "JPEG: header claims %d x %d, more than %zu bytes can hold", width,
                height, size);
  }
  // Texels come out as B, G, R, A bytes: 0xAARRGGBB in memory, alpha 0xFF. Four-channel
  // (CMYK, YCCK) files come out as C, M, Y, K bytes and are turned into colour in place.
  const bool cmyk = s.cinfo.jpeg_color_space == JCS_CMYK || s.cinfo.jpeg_color_space == JCS_YCCK;
  s.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  s.cinfo.dct_method = JDCT_ISLOW;
  // A picture of twice the texture's size or more is decoded at a reduced scale, the cheapest
  // reduction there is; the stretcher does the rest.
  const int texture_w = decode->Side(width), texture_h = decode->Side(height);
  // libjpeg's own memory: row buffers, and for a progressive or multi-scan file the coefficients
  // of the whole picture, which even a reduced decode keeps. Those are about as large as the
  // texture of a photo, so the library may use the texture's size besides the work area;
  // beyond that (it has no backing store) it stops with "insufficient memory".
  s.cinfo.mem->max_memory_to_use =
      long(kWorkAreaBytes + size_t(texture_w) * size_t(texture_h) * 4);
  int scale = 1;
  while (scale < 8 && width / (scale * 2) >= texture_w && height / (scale * 2) >= texture_h)
    scale *= 2;
  s.cinfo.scale_num = 1;
  s.cinfo.scale_denom = unsigned(scale);
  jpeg_start_decompress(&s.cinfo);

  // The texture keeps the picture's own size as its source size, whatever scale was decoded.
  if (!decode->Begin(FileKind::kJpeg, width, height, false, int(s.cinfo.output_width),
                     int(s.cinfo.output_height))) {
    jpeg_destroy_decompress(&s.cinfo);
    return false;
  }
  while (s.cinfo.output_scanline < s.cinfo.output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(decode->stretcher->RowBuffer());
    if (jpeg_read_scanlines(&s.cinfo, &row, 1) != 1) {
      jpeg_destroy_decompress(&s.cinfo);
      return Fail(decode->error, "JPEG: file is truncated");
    }
    if (cmyk) CmykToColour(decode->stretcher->RowBuffer(), int(s.cinfo.output_width),
                           s.cinfo.saw_Adobe_marker != 0);
    decode->stretcher->PushRow();
  }
  // Every row is in; whatever follows the last scan (a missing end marker, say) is not read.
  jpeg_destroy_decompress(&s.cinfo);
  return true;
}

}  // namespace image::detail
