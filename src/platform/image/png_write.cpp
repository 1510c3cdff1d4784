// The export's PNG encoder through libpng: rows are turned from bottom-up BGR into top-down RGB one at
// a time, so no second picture-sized buffer is made.
#include "platform/image/png_write.h"

#include <png.h>

#include <csetjmp>
#include <vector>

namespace image {
namespace {

struct Output {
  ByteWriter write;
  void* user;
  bool failed;
};

void OnWrite(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<Output*>(png_get_io_ptr(png));
  if (!out->write(out->user, data, size)) {
    out->failed = true;
    png_error(png, "write failed");
  }
}
void OnFlush(png_structp) {}

// Only what does not change after setjmp lives in this frame, so a libpng error clobbers no local.
bool Encode(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride, Output* out,
            std::vector<uint8_t>* row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, OnWrite, OnFlush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* source = pixels + stride * (height - 1 - y);
    uint8_t* target = row->data();
    for (uint32_t x = 0; x < width; ++x, source += 3, target += 3) {
      target[0] = source[2];
      target[1] = source[1];
      target[2] = source[0];
    }
    png_write_row(png, row->data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePngFromBottomUpBgr(const uint8_t* pixels, int width, int height, size_t stride, ByteWriter write,
                             void* user, std::string* reason) {
  if (width <= 0 || height <= 0 || !pixels) {
    if (reason) *reason = "PNG: a picture of no pixels cannot be written";
    return false;
  }
  std::vector<uint8_t> row(size_t(width) * 3);
  Output out{write, user, false};
  if (Encode(pixels, uint32_t(width), uint32_t(height), stride, &out, &row)) return true;
  if (reason && !out.failed) *reason = "PNG: the picture could not be encoded";
  return false;
}

}  // namespace image
