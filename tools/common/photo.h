// A picture with the detail of a photograph, drawn row by row from a seed, for benchmarks that need a
// camera-sized picture no one has to ship: a sky with soft clouds and wires, two ridges of rock with haze,
// a field of grass, stones with light and shadow, a building with windows, sensor grain and a vignette.
// Hard edges, texture at several scales and smooth gradients, so that no draw meets flat colour.
// Also the 24-bit BMP file such rows are written as. Header only, no library.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace art {

class PhotoPainter {
 public:
  PhotoPainter(int width, int height, uint32_t seed) : w_(width), h_(height), seed_(seed * 2654435761u + 0x9E3779B9u) {
    uint32_t s = seed_;
    for (float& v : lattice_) v = Random(s);
    // The ridges: far rock a little above the middle, the near hill lower, both ragged at every scale.
    far_.resize(size_t(w_));
    near_.resize(size_t(w_));
    for (int x = 0; x < w_; ++x) {
      const float u = float(x) / float(w_);
      far_[size_t(x)] = h_ * (0.40f + 0.16f * (Fbm1(u * 6.0f, 0.0f, 6) - 0.5f) + 0.012f * (Fbm1(x / 9.0f, 7.0f, 2) - 0.5f));
      near_[size_t(x)] = h_ * (0.60f + 0.08f * (Fbm1(u * 3.0f, 31.0f, 5) - 0.5f));
    }
    // Stones in the field, smaller with distance; drawn in order, so nearer ones cover farther ones.
    for (int i = 0; i < 48; ++i) {
      Stone st;
      const float depth = float(i) / 47.0f;
      st.cy = h_ * (0.63f + 0.35f * depth);
      st.cx = w_ * Random(s);
      st.ry = h_ * (0.006f + 0.04f * depth * depth + 0.01f * Random(s));
      st.rx = st.ry * (1.2f + 1.6f * Random(s));
      const float grey = 70 + 90 * Random(s);
      st.colour[0] = grey + 20 * Random(s);
      st.colour[1] = grey + 10 * Random(s);
      st.colour[2] = grey - 10 * Random(s);
      stones_.push_back(st);
    }
    house_[0] = w_ * (0.12f + 0.3f * Random(s));
    house_[2] = house_[0] + w_ * 0.16f;
    house_[3] = h_ * 0.66f;
    house_[1] = house_[3] - h_ * 0.13f;
  }

  int Width() const { return w_; }
  int Height() const { return h_; }

  // Row y (0 = top) as width RGB triples.
  void Row(int y, uint8_t* rgb) const {
    const float fy = float(y), v = fy / float(h_);
    for (int x = 0; x < w_; ++x) {
      const float fx = float(x);
      float c[3];
      if (fy < far_[size_t(x)]) Sky(fx, fy, v, c);
      else if (fy < near_[size_t(x)]) Rock(fx, fy, c);
      else Field(fx, fy, c);
      Put(x, rgb, c);
    }
    House(y, rgb);
    for (const Stone& st : stones_) DrawStone(st, fy, rgb);
    Wires(fy, rgb);
    Finish(y, rgb);
  }

 private:
  struct Stone {
    float cx, cy, rx, ry;
    float colour[3];
  };

  static float Random(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return float(s >> 8) / float(1u << 24);
  }
  static uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    return h ^ (h >> 15);
  }

  // Smooth value noise, features one unit apart, 0 ... 1.
  float Noise(float x, float y) const {
    const float x0 = std::floor(x), y0 = std::floor(y);
    float fx = x - x0, fy = y - y0;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    const int i = int(x0) & 255, j = int(y0) & 255, i1 = (i + 1) & 255, j1 = (j + 1) & 255;
    const float a = lattice_[size_t(j) * 256 + size_t(i)], b = lattice_[size_t(j) * 256 + size_t(i1)];
    const float c = lattice_[size_t(j1) * 256 + size_t(i)], d = lattice_[size_t(j1) * 256 + size_t(i1)];
    return (a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy;
  }
  float Fbm(float x, float y, int octaves) const {
    float sum = 0, amplitude = 0.5f, total = 0;
    for (int o = 0; o < octaves; ++o) {
      sum += amplitude * Noise(x + 17.3f * o, y - 9.1f * o);
      total += amplitude;
      x *= 2.03f;
      y *= 2.03f;
      amplitude *= 0.5f;
    }
    return sum / total;
  }
  float Fbm1(float x, float row, int octaves) const { return Fbm(x, row + 0.5f, octaves); }

  // Deep blue above, pale towards the rock, clouds drawn out sideways.
  void Sky(float x, float y, float v, float* c) const {
    const float t = std::clamp(v / 0.5f, 0.0f, 1.0f);
    float r = 40 + 120 * t, g = 90 + 110 * t, b = 190 + 50 * t;
    const float cloud = std::clamp((Fbm(x / (w_ * 0.12f), y / (h_ * 0.05f), 5) - 0.52f) * 3.0f, 0.0f, 1.0f);
    r += (235 - r) * cloud;
    g += (236 - g) * cloud;
    b += (240 - b) * cloud;
    c[0] = r, c[1] = g, c[2] = b;
  }

  // Grey-brown rock, hazier towards its ridge, with cracks at two scales.
  void Rock(float x, float y, float* c) const {
    const float coarse = Fbm(x / 180.0f, y / 90.0f, 4);
    const float fine = Noise(x / 6.0f, y / 4.0f);
    const float crack = std::abs(Noise(x / 40.0f + 3.7f, y / 25.0f) - 0.5f) < 0.02f ? 0.55f : 1.0f;
    const float shade = (0.55f + 0.6f * coarse + 0.2f * (fine - 0.5f)) * crack;
    const float haze = std::clamp((near_[size_t(x)] - y) / (h_ * 0.25f), 0.0f, 1.0f);
    const float r = 120 * shade, g = 110 * shade, b = 100 * shade;
    c[0] = r + (170 - r) * haze * 0.6f, c[1] = g + (185 - g) * haze * 0.6f, c[2] = b + (210 - b) * haze * 0.6f;
  }

  // Grass: blades drawn out upright, patches of dry and lush, lighter far away.
  void Field(float x, float y, float* c) const {
    const float patch = Fbm(x / 400.0f, y / 150.0f, 3);
    const float blades = Noise(x / 2.5f, y / 14.0f) * 0.7f + Noise(x / 1.2f, y / 5.0f) * 0.3f;
    const float light = 0.55f + 0.35f * (1 - (y - h_ * 0.6f) / (h_ * 0.4f)) + 0.4f * (blades - 0.5f);
    c[0] = (60 + 90 * patch) * light;
    c[1] = (110 + 60 * patch) * light;
    c[2] = (30 + 25 * patch) * light;
  }

  static void Put(int x, uint8_t* rgb, const float* c) {
    for (int k = 0; k < 3; ++k) rgb[size_t(x) * 3 + size_t(k)] = uint8_t(std::clamp(c[k], 0.0f, 255.0f));
  }
  static void Mix(uint8_t* p, const float* c, float a) {
    for (int k = 0; k < 3; ++k) p[k] = uint8_t(std::clamp(p[k] + (c[k] - p[k]) * a, 0.0f, 255.0f));
  }

  // A plastered wall with a grid of framed windows and a dark roof edge: straight hard edges.
  void House(int y, uint8_t* rgb) const {
    const float fy = float(y);
    if (fy < house_[1] || fy >= house_[3]) return;
    const int x0 = int(house_[0]), x1 = std::min(int(house_[2]), w_);
    const float cell = w_ * 0.016f;
    const float wy = std::fmod(fy - house_[1], cell * 1.6f);
    for (int x = std::max(x0, 0); x < x1; ++x) {
      const float wx = std::fmod(float(x - x0), cell);
      const float plaster = 190 + 30 * Noise(x / 3.0f, fy / 3.0f) - 25 * float(x - x0) / float(x1 - x0);
      float c[3] = {plaster, plaster * 0.93f, plaster * 0.82f};
      if (fy - house_[1] < cell * 0.4f) c[0] = 90, c[1] = 50, c[2] = 40;
      else if (wx > cell * 0.25f && wx < cell * 0.75f && wy > cell * 0.5f && wy < cell * 1.3f) {
        const bool frame = wx < cell * 0.3f || wx > cell * 0.7f || wy < cell * 0.55f || wy > cell * 1.25f;
        const float glass = 40 + 60 * (wy / (cell * 1.6f));
        if (frame) c[0] = c[1] = c[2] = 235;
        else c[0] = glass, c[1] = glass * 1.1f, c[2] = glass * 1.4f;
      }
      Put(x, rgb, c);
    }
  }

  // A stone lit from the upper left, its edge smoothed over one pixel, its surface grained.
  void DrawStone(const Stone& st, float y, uint8_t* rgb) const {
    const float dy = (y - st.cy) / st.ry;
    if (dy <= -1 || dy >= 1) return;
    const float half = st.rx * std::sqrt(1 - dy * dy);
    const int from = std::max(0, int(st.cx - half) - 1), to = std::min(w_ - 1, int(st.cx + half) + 1);
    for (int x = from; x <= to; ++x) {
      const float cover = std::clamp(half - std::abs(x - st.cx) + 0.5f, 0.0f, 1.0f);
      if (cover <= 0) continue;
      const float dx = (x - st.cx) / st.rx;
      const float light = std::clamp(0.75f - 0.45f * dx - 0.45f * dy, 0.25f, 1.3f);
      const float grain = 0.85f + 0.3f * Noise(x / 5.0f + st.cx, y / 5.0f);
      const float c[3] = {st.colour[0] * light * grain, st.colour[1] * light * grain, st.colour[2] * light * grain};
      Mix(&rgb[size_t(x) * 3], c, cover);
    }
  }

  // Three sagging wires across the sky, about two pixels thick.
  void Wires(float y, uint8_t* rgb) const {
    static const float dark[3] = {30, 30, 35};
    for (int k = 0; k < 3; ++k) {
      const float top = h_ * (0.08f + 0.05f * k), sag = h_ * 0.12f, thick = 1.0f + h_ / 4000.0f;
      // y = top + sag * (1 - (2u - 1)^2): solve for the columns this row crosses, left and right.
      const float t = (y - top) / sag;
      if (t < 0 || t > 1) continue;
      const float s = std::sqrt(1 - t);
      for (const float u : {(1 - s) * 0.5f, (1 + s) * 0.5f}) {
        const float x = u * w_;
        const float slope = std::max(1.0f, std::abs(4 * sag * (1 - 2 * u) / w_));
        const float reach = thick * slope;
        for (int xi = std::max(0, int(x - reach) - 1); xi <= std::min(w_ - 1, int(x + reach) + 1); ++xi)
          Mix(&rgb[size_t(xi) * 3], dark, std::clamp(reach - std::abs(xi - x), 0.0f, 1.0f));
      }
    }
  }

  // The lens darkens the corners; the sensor adds grain to every pixel.
  void Finish(int y, uint8_t* rgb) const {
    const float vy = (float(y) / h_ - 0.5f) * 2;
    for (int x = 0; x < w_; ++x) {
      const float vx = (float(x) / w_ - 0.5f) * 2;
      const float vignette = 1 - 0.28f * (vx * vx + vy * vy) * 0.5f;
      const uint32_t h = Hash(uint32_t(x), uint32_t(y), seed_);
      const float luma = float(int(h & 15) - 8);
      uint8_t* p = &rgb[size_t(x) * 3];
      for (int k = 0; k < 3; ++k) {
        const float chroma = float(int((h >> (8 + 4 * k)) & 3) - 1);
        p[k] = uint8_t(std::clamp(p[k] * vignette + luma + chroma, 0.0f, 255.0f));
      }
    }
  }

  int w_, h_;
  uint32_t seed_;
  std::vector<float> lattice_ = std::vector<float>(256 * 256);
  std::vector<float> far_, near_;
  std::vector<Stone> stones_;
  float house_[4] = {};  // left, top, right, bottom
};

// A 24-bit BMP file: `row(y, bgr)` fills row y (0 = top) with width BGR triples; the file keeps its rows
// bottom-up, each padded to four bytes.
inline std::vector<uint8_t> EncodeBmp24(int w, int h, const std::function<void(int y, uint8_t* bgr)>& row) {
  const size_t rowBytes = (size_t(w) * 3 + 3) & ~size_t(3);
  std::vector<uint8_t> b(54 + rowBytes * size_t(h), 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  b[26] = 1;
  b[28] = 24;
  for (int y = 0; y < h; ++y) row(y, &b[54 + rowBytes * size_t(h - 1 - y)]);
  return b;
}

// The painter's picture as a BMP file.
inline std::vector<uint8_t> EncodePhotoBmp(const PhotoPainter& painter) {
  return EncodeBmp24(painter.Width(), painter.Height(), [&](int y, uint8_t* bgr) {
    painter.Row(y, bgr);
    for (int x = 0; x < painter.Width(); ++x) std::swap(bgr[size_t(x) * 3], bgr[size_t(x) * 3 + 2]);
  });
}

}  // namespace art
