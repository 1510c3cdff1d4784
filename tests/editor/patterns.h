// Hole pattern files the editor tests draw themselves: PNGs of a white picture whose alpha is a shape
// (hole patterns are found by their content, whatever their file name says, so a TGA serves too).
#pragma once

#include <png.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace editor_test {

// A pattern's alpha at texel (x, y) of a size x size picture; the colour is always white.
using AlphaFn = std::function<uint8_t(int x, int y, int size)>;

// Opaque everywhere inside a centred square of three quarters of the picture (a "hard" hole), clear
// outside.
inline uint8_t HardSquare(int x, int y, int size) {
  const int q = size / 8;  // an eighth of a margin on each side: the square spans [q, size - q)
  return x >= q && x < size - q && y >= q && y < size - q ? 255 : 0;
}

// Concentric rings of constant alpha (a "soft" hole with wide steps, so that a probe can sit on one
// value whatever the sampling): 255 to 10/64 of the size, 180 to 20/64, 90 to 28/64, clear outside.
inline uint8_t SoftRings(int x, int y, int size) {
  const double cx = x + 0.5 - size / 2.0, cy = y + 0.5 - size / 2.0;
  const double r = std::sqrt(cx * cx + cy * cy) * 64.0 / size;
  if (r < 10) return 255;
  if (r < 20) return 180;
  if (r < 28) return 90;
  return 0;
}

inline std::vector<uint8_t> PatternPng(int size, const AlphaFn& alpha) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + length);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, uint32_t(size), uint32_t(size), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(size_t(size) * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      row[size_t(x) * 4 + 0] = row[size_t(x) * 4 + 1] = row[size_t(x) * 4 + 2] = 255;
      row[size_t(x) * 4 + 3] = alpha(x, y, size);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// An uncompressed 32-bit top-down TGA of texel(x, y) = 0xAARRGGBB.
inline std::vector<uint8_t> Tga32(int w, int h, const std::function<uint32_t(int, int)>& texel) {
  std::vector<uint8_t> b(18, 0);
  b[2] = 2;
  b[12] = uint8_t(w), b[13] = uint8_t(w >> 8), b[14] = uint8_t(h), b[15] = uint8_t(h >> 8);
  b[16] = 32;
  b[17] = 0x28;  // 8 alpha bits, rows from the top
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = texel(x, y);
      b.push_back(uint8_t(c)), b.push_back(uint8_t(c >> 8)), b.push_back(uint8_t(c >> 16)), b.push_back(uint8_t(c >> 24));
    }
  return b;
}

}  // namespace editor_test
