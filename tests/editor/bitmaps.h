// Picture files the editor tests write themselves: uncompressed 24-bit bitmaps, drawn pixel by pixel
// or in one colour. Shared by the editor fixtures.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace editor_bitmaps {

using Bytes = std::vector<uint8_t>;

// An uncompressed 24-bit bottom-up bitmap file of the picture colour(x, y) = 0xRRGGBB.
inline Bytes Bmp24(int width, int height, const std::function<uint32_t(int x, int y)>& colour) {
  const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  const uint32_t pixels = stride * static_cast<uint32_t>(height);
  Bytes b(54 + pixels, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  b[26] = 1;
  b[28] = 24;
  put32(34, pixels);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = &b[54 + static_cast<size_t>(height - 1 - y) * stride];
    for (int x = 0; x < width; ++x) {
      const uint32_t c = colour(x, y);
      row[3 * x + 0] = static_cast<uint8_t>(c);
      row[3 * x + 1] = static_cast<uint8_t>(c >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(c >> 16);
    }
  }
  return b;
}

inline Bytes FlatBmp(int width, int height, uint32_t rgb) {
  return Bmp24(width, height, [rgb](int, int) { return rgb; });
}

}  // namespace editor_bitmaps
