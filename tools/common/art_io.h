// Picture files and labels for the artwork tools: RGBA pictures in 0..1 floats, written and read as
// PNG (libpng) and JPEG (libjpeg), and upper-case labels drawn with the bitmap font's glyph image
// (tools/glyphs/glyphs.png). Header only; each tool includes it once.
#pragma once

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace art {

// Keeps pictures as float pixels and converts them to bytes only when encoding or decoding. One
// PNG writer and one PNG reader work on a FILE*, and thin wrappers hand them a disk file or a
// memory stream, so both routes share the same settings. Errors in libpng and libjpeg jump back
// into the function that called the library, which releases its objects and returns false or an
// empty vector. Glyphs loads its sheet through the same PNG reader and blends text into a Picture.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
};

// Rows lie top to bottom without padding, and px holds width * height entries. at() checks no
// bounds, so callers must stay inside.
struct Picture {
  int width = 0, height = 0;
  std::vector<Rgba> px;
  Picture() = default;
  Picture(int w, int h, Rgba fill = {}) : width(w), height(h), px(size_t(w) * h, fill) {}
  Rgba& at(int x, int y) { return px[size_t(y) * width + x]; }
  const Rgba& at(int x, int y) const { return px[size_t(y) * width + x]; }
  // Bilinear sample with texel centres at i + 0.5 and clamped edges.
  Rgba Sample(float x, float y) const {
    // After the shift, whole numbers fall on texel centres: x = 2.5 becomes 2.0 and returns column
    // 2 unblended.
    x -= 0.5f, y -= 0.5f;
    // floor is needed for negative values: x = 0.2 becomes -0.3, giving x0 = -1, which get()
    // clamps to column 0. A cast alone would give 0 and a negative fx.
    int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    float fx = x - x0, fy = y - y0;
    auto get = [&](int xi, int yi) -> const Rgba& {
      return at(std::clamp(xi, 0, width - 1), std::clamp(yi, 0, height - 1));
    };
    const Rgba &a = get(x0, y0), &b = get(x0 + 1, y0), &c = get(x0, y0 + 1), &d = get(x0 + 1, y0 + 1);
    auto mix = [&](float p, float q, float s, float t) {
      return (p * (1 - fx) + q * fx) * (1 - fy) + (s * (1 - fx) + t * fx) * fy;
    };
    return {mix(a.r, b.r, c.r, d.r), mix(a.g, b.g, c.g, d.g), mix(a.b, b.b, c.b, d.b),
            mix(a.a, b.a, c.a, d.a)};
  }
};

// Clamps before rounding, so 1.2 gives 255 instead of wrapping. A byte read as n / 255 comes back
// as n.
inline uint8_t ToByte(float v) { return uint8_t(std::lround(std::clamp(v, 0.f, 1.f) * 255)); }

// Leaves f open for the caller to close, on failure as well. Without alpha the channel is dropped,
// not blended into the colour.
inline bool WritePngFile(FILE* f, const Picture& p, bool alpha) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, p.width, p.height, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const int channels = alpha ? 4 : 3;
  std::vector<png_byte> row(size_t(p.width) * channels);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const Rgba& c = p.at(x, y);
      png_byte* o = &row[size_t(x) * channels];
      o[0] = ToByte(c.r), o[1] = ToByte(c.g), o[2] = ToByte(c.b);
      if (alpha) o[3] = ToByte(c.a);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

inline bool WritePng(const std::string& path, const Picture& p, bool alpha) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = WritePngFile(f, p, alpha);
  // fclose comes first in the condition so that the file is closed even when writing failed.
  return std::fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> EncodePng(const Picture& p, bool alpha) {
  char* mem = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&mem, &size);
  if (!f) return {};
  bool ok = WritePngFile(f, p, alpha);
  // The stream sets mem and size reliably only once flushed or closed, so the close must precede
  // the copy.
  ok = std::fclose(f) == 0 && ok;
  std::vector<uint8_t> out;
  if (ok) out.assign(mem, mem + size);
  // open_memstream allocates with malloc and leaves the buffer to the caller, whether or not
  // encoding succeeded.
  std::free(mem);
  return out;
}

// Reads any PNG as RGBA; false when the file is missing or damaged.
inline bool ReadPngFile(FILE* f, Picture* out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  // These four transforms bring every PNG type to 8-bit RGBA: palettes, low-depth grey and
  // transparency chunks are expanded, 16-bit samples cut to 8, grey spread to three channels, and
  // opaque alpha added where there is none.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  // Applies the transforms to the row layout; the buffer below relies on four bytes per pixel.
  png_read_update_info(png, info);
  const int w = int(png_get_image_width(png, info)), h = int(png_get_image_height(png, info));
  std::vector<png_byte> bytes(size_t(w) * h * 4);
  std::vector<png_bytep> rows(h);
  for (int y = 0; y < h; ++y) rows[y] = &bytes[size_t(y) * w * 4];
  // Reads the whole image at once, which lets libpng handle interlaced files. *out is assigned
  // only afterwards, so a decoding error leaves it unchanged.
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  *out = Picture(w, h);
  for (size_t i = 0; i < out->px.size(); ++i)
    out->px[i] = {bytes[i * 4] / 255.f, bytes[i * 4 + 1] / 255.f, bytes[i * 4 + 2] / 255.f,
                  bytes[i * 4 + 3] / 255.f};
  return true;
}

inline bool ReadPng(const std::string& path, Picture* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool ok = ReadPngFile(f, out);
  std::fclose(f);
  return ok;
}

inline bool ReadPngMemory(const std::vector<uint8_t>& bytes, Picture* out) {
  // The stream is opened for reading only, so the const_cast leads to no writes.
  FILE* f = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
  if (!f) return false;
  bool ok = ReadPngFile(f, out);
  std::fclose(f);
  return ok;
}

// mgr must stay the first member: JpegFail gets a pointer to it and casts that to JpegError.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
// libjpeg requires error_exit not to return, and its default ends the process; the jump hands
// control back to the encoder or decoder.
inline void JpegFail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

inline std::vector<uint8_t> EncodeJpeg(const Picture& p, int quality) {
  jpeg_compress_struct c{};
  JpegError err{};
  c.err = jpeg_std_error(&err.mgr);
  // Set after jpeg_std_error, which fills in the whole table and would overwrite it.
  err.mgr.error_exit = JpegFail;
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // Placed before jpeg_create_compress because that call can fail too. The zeroed struct can be
  // destroyed even if it was never created.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::free(mem);
    return {};
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = p.width;
  c.image_height = p.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // Picks its defaults from in_color_space, so the colour space must be set before it and the
  // quality after it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  c.optimize_coding = TRUE;
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(size_t(p.width) * 3);
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < p.width; ++x) {
      const Rgba& s = p.at(x, int(c.next_scanline));
      row[x * 3] = ToByte(s.r), row[x * 3 + 1] = ToByte(s.g), row[x * 3 + 2] = ToByte(s.b);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  // Flushes the last data and sets the final mem and size, so the copy has to follow it.
  jpeg_finish_compress(&c);
  std::vector<uint8_t> out(mem, mem + size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

inline bool DecodeJpeg(const std::vector<uint8_t>& bytes, Picture* out) {
  jpeg_decompress_struct d{};
  JpegError err{};
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes.data(), bytes.size());
  jpeg_read_header(&d, TRUE);
  // Must come between the header, which sets a default colour space, and the start of
  // decompression, which uses it.
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  *out = Picture(int(d.output_width), int(d.output_height));
  std::vector<JSAMPLE> row(size_t(d.output_width) * 3);
  while (d.output_scanline < d.output_height) {
    // Saved first, because reading the line advances output_scanline.
    int y = int(d.output_scanline);
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    for (int x = 0; x < out->width; ++x)
      out->at(x, y) = {row[x * 3] / 255.f, row[x * 3 + 1] / 255.f, row[x * 3 + 2] / 255.f, 1};
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

// Labels in the bitmap font: 8 x 16 cells for the codes 0x20 ... 0x5F, white with alpha.
struct Glyphs {
  Picture image;
  // 64 codes of 8 pixels each need 512 columns.
  bool Load(const std::string& path) { return ReadPng(path, &image) && image.width >= 512; }
  // Paints text with its top-left corner at (x, y), each glyph pixel enlarged `size` times.
  void Draw(Picture* dst, int x, int y, const std::string& text, Rgba ink, int size = 1) const {
    if (image.px.empty()) return;
    for (size_t i = 0; i < text.size(); ++i) {
      int code = text[i];
      if (code >= 'a' && code <= 'z') code -= 32;
      // Also catches bytes above 0x7F, negative where char is signed, so a multi-byte character
      // shows as several question marks.
      if (code < 0x20 || code > 0x5F) code = '?';
      // 'A' is 0x41, so its cell starts at column 33 * 8 = 264.
      int cell = (code - 0x20) * 8;
      for (int gy = 0; gy < 16 * size; ++gy)
        for (int gx = 0; gx < 8 * size; ++gx) {
          int px = x + int(i) * 8 * size + gx, py = y + gy;
          if (px < 0 || py < 0 || px >= dst->width || py >= dst->height) continue;
          // Integer division repeats glyph pixels: at size 2, gx 0 and 1 both read column 0. Only
          // the sheet's alpha counts; the colour comes from ink, and the target's own alpha stays
          // as it was.
          float a = image.at(cell + gx / size, gy / size).a * ink.a;
          Rgba& d = dst->at(px, py);
          d.r += (ink.r - d.r) * a, d.g += (ink.g - d.g) * a, d.b += (ink.b - d.b) * a;
        }
    }
  }
  // Counts bytes, as Draw does: two characters at size 2 give 32.
  static int Width(const std::string& text, int size = 1) { return int(text.size()) * 8 * size; }
};

}  // namespace art
