// mksample: draws the sample document the editor opens on: a lake landscape as the base picture
// (1024 x 768, JPEG), a mandala as the added picture (512 x 512, PNG), both procedural, and writes
// them with the added picture's placement and crop, the mask colour and a handful of holes as a
// peephole file.
//   mksample out.sav [pictures_dir]          pictures_dir also receives base.jpg and added.png
//   mksample --preview file.sav patterns_dir width height out.png
// The preview composes a peephole file the way the editor's frame does at pan 0 with the view
// fitted: pictures replace the layer with alpha 0, each hole adds its pattern's alpha squared,
// the mask keeps the picture by the layer's alpha, and black covers what lies off the picture.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../common/art_io.h"

namespace {

using art::Picture;
using art::Rgba;

constexpr float kPi = 3.14159265f;

// --- noise ------------------------------------------------------------------------------------

uint32_t Hash(int x, int y, uint32_t seed) {
  uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  return h;
}
float Hash01(int x, int y, uint32_t seed) { return (Hash(x, y, seed) & 0xFFFFFF) / float(0x1000000); }

// Gradient noise in about -0.7 ... 0.7.
float Noise(float x, float y, uint32_t seed = 0) {
  int ix = int(std::floor(x)), iy = int(std::floor(y));
  float fx = x - ix, fy = y - iy;
  auto grad = [&](int gx, int gy, float dx, float dy) {
    float a = Hash01(gx, gy, seed) * 2 * kPi;
    return std::cos(a) * dx + std::sin(a) * dy;
  };
  float ux = fx * fx * fx * (fx * (fx * 6 - 15) + 10), uy = fy * fy * fy * (fy * (fy * 6 - 15) + 10);
  float a = grad(ix, iy, fx, fy), b = grad(ix + 1, iy, fx - 1, fy);
  float c = grad(ix, iy + 1, fx, fy - 1), d = grad(ix + 1, iy + 1, fx - 1, fy - 1);
  return (a + (b - a) * ux) + ((c + (d - c) * ux) - (a + (b - a) * ux)) * uy;
}

float Fbm(float x, float y, int octaves, uint32_t seed = 0) {
  float sum = 0, amp = 0.5f, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += amp * Noise(x, y, seed + i * 17);
    norm += amp;
    x = x * 2.03f + 5.1f, y = y * 2.03f - 3.7f;
    amp *= 0.5f;
  }
  return sum / norm;
}

float Smooth(float e0, float e1, float x) {
  float t = std::clamp((x - e0) / (e1 - e0), 0.f, 1.f);
  return t * t * (3 - 2 * t);
}
Rgba Mix(Rgba a, Rgba b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1};
}
Rgba Scale(Rgba a, float k) { return {a.r * k, a.g * k, a.b * k, 1}; }
Rgba Add(Rgba a, Rgba b, float k = 1) { return {a.r + b.r * k, a.g + b.g * k, a.b + b.b * k, 1}; }
// Paints c over *d with coverage a.
void Over(Rgba* d, Rgba c, float a) { *d = Mix(*d, c, std::clamp(a, 0.f, 1.f)); }

// --- the landscape ----------------------------------------------------------------------------

constexpr int kBaseW = 1024, kBaseH = 768;
constexpr float kWater = 472;  // the lake's far shore line
constexpr float kSunX = 742, kSunY = 268, kSunR = 30;

struct Tree {
  float x, base, height, width;
  bool conifer;
  uint32_t seed;
};

// The mountains: pointed peaks over a low base, roughened; `smooth` leaves the roughness out so
// its slope can light the faces turned to the sun. Range 1 stands behind range 0, paler.
float Range(float x, int range, bool smooth = false) {
  static const float kPeaks[2][8][3] = {
      {{40, 58, 80}, {190, 92, 85}, {330, 118, 90}, {470, 66, 70}, {590, 96, 80}, {720, 58, 95}, {880, 84, 105}, {1010, 70, 90}},
      {{110, 96, 120}, {260, 120, 110}, {420, 132, 120}, {530, 98, 90}, {660, 118, 110}, {800, 104, 100}, {960, 128, 130}, {1100, 90, 100}}};
  float lift = 0;
  for (const auto& p : kPeaks[range]) lift = std::max(lift, p[1] * std::exp(-std::fabs(x - p[0]) / p[2]));
  float y = 384 - lift;
  if (!smooth) y += (range ? 6 : 10) * Fbm(x / 28, 0.5f + range, 4, 11 + range);
  return y;
}

// One range's rock, lit by its slope, with gullies, snow high up and haze low down.
void PaintRange(Rgba* c, float x, float y, int range) {
  float ridge = Range(x, range);
  if (y <= ridge - 1) return;
  // Faces falling to the right look at the sun; gullies run down the slopes.
  float slope = (Range(x + 22, range, true) - Range(x - 22, range, true)) / 44;
  float gully = Fbm(x / 7 + (y - ridge) / 18, (y - ridge) / 70, 3, 81 + range);
  float light = 0.86f + 0.3f * std::clamp(slope * 2, -1.f, 1.f) + 0.16f * gully;
  Rgba rock = Scale({0.50f, 0.53f, 0.72f, 1}, std::clamp(light, 0.5f, 1.25f));
  float snow = Smooth(range ? 290 : 306, range ? 268 : 286, ridge) * Smooth(30, 8, y - ridge + 10 * gully);
  rock = Mix(rock, Scale({0.95f, 0.95f, 1.0f, 1}, 0.8f + 0.25f * std::clamp(slope * 2, -1.f, 1.f)), snow);
  Rgba horizon{0.90f, 0.80f, 0.76f, 1};
  rock = Mix(rock, horizon, (range ? 0.45f : 0.12f) + 0.4f * Smooth(ridge, kWater, y));
  Over(c, rock, y - ridge + 1);
}
float MidRidge(float x) { return 398 + 34 * Fbm(x / 170 + 7.1f, 2.5f, 4, 23) - 26 * std::exp(-std::pow((x - 840) / 150, 2.f)); }
float NearRidge(float x) { return 446 + 18 * Fbm(x / 110 + 3.3f, 4.5f, 4, 37) - 14 * std::exp(-std::pow((x - 120) / 160, 2.f)); }
// The meadow in front of the lake: a bank on the left falling to the water, a low rise on the right.
float Meadow(float x) {
  return 598 + 132 * Smooth(90, 640, x) - 62 * Smooth(640, 1010, x) + 9 * Fbm(x / 90, 9.5f, 3, 41);
}

std::vector<Tree> Trees() {
  std::vector<Tree> t;
  // Small firs along the far shore.
  for (int i = 0; i < 70; ++i) {
    float x = 10 + i * 14.5f + 9 * (Hash01(i, 1, 5) - 0.5f);
    if (x > 600 && x < 700 && Hash01(i, 2, 5) < 0.6f) continue;
    float h = 16 + 22 * Hash01(i, 3, 5);
    t.push_back({x, NearRidge(x) + 6, h, h * 0.36f, true, uint32_t(i)});
  }
  // The meadow's trees: a broad one on the left bank, firs on the right rise.
  t.push_back({905, Meadow(905) + 8, 300, 88, true, 101});
  t.push_back({968, Meadow(968) + 8, 360, 100, true, 102});
  t.push_back({842, Meadow(842) + 8, 210, 66, true, 103});
  t.push_back({1012, Meadow(1012) + 8, 250, 80, true, 104});
  t.push_back({150, Meadow(150) + 10, 330, 130, false, 105});
  t.push_back({318, Meadow(318) + 8, 170, 70, false, 106});
  return t;
}

// A fir: stacked tiers narrowing to the top; returns coverage and sets the colour.
bool FirAt(const Tree& t, float x, float y, Rgba* out, float* cover) {
  float top = t.base - t.height;
  if (y < top || y > t.base || std::fabs(x - t.x) > t.width) return false;
  float v = (y - top) / t.height;  // 0 at the tip
  float trunk = t.height * 0.1f;
  if (y > t.base - trunk) {
    if (std::fabs(x - t.x) < t.width * 0.09f) {
      *out = {0.26f, 0.17f, 0.11f, 1};
      *cover = 1;
      return true;
    }
    return false;
  }
  const int tiers = t.height > 100 ? 6 : 3;
  float tv = v * tiers;
  float frac = tv - std::floor(tv);
  float half = t.width * (0.2f + 0.8f * v) * (0.55f + 0.45f * frac);
  half *= 1 + 0.12f * Noise(y * 0.12f, t.seed * 1.7f, 3);
  float d = std::fabs(x - t.x);
  if (d > half + 1) return false;
  *cover = std::clamp(half + 0.5f - d, 0.f, 1.f);
  // Lit from the sun on the right; darker low in each tier.
  float side = (x - t.x) / std::max(half, 1.f);
  float light = 0.75f + 0.3f * side - 0.25f * frac + 0.15f * Fbm(x * 0.15f, y * 0.15f, 2, t.seed);
  Rgba base = t.height > 100 ? Rgba{0.11f, 0.30f, 0.19f, 1} : Rgba{0.13f, 0.30f, 0.26f, 1};
  *out = Scale(base, light);
  return true;
}

// A broad leafy tree: a trunk and a cloud of lumpy canopy.
bool BroadAt(const Tree& t, float x, float y, Rgba* out, float* cover) {
  float top = t.base - t.height;
  if (y < top - 10 || y > t.base || std::fabs(x - t.x) > t.width * 1.2f) return false;
  float cy = top + t.width * 0.95f;
  // The canopy: overlapping lobes, each lit from the upper right and shaded underneath.
  static const float kLobes[][3] = {{0, 0.05f, 0.78f},      {-0.52f, 0.22f, 0.55f}, {0.54f, 0.18f, 0.56f},
                                    {-0.26f, -0.42f, 0.55f}, {0.3f, -0.4f, 0.54f},  {0.02f, 0.5f, 0.5f}};
  float lump = 0.16f * Fbm(x / 22.f, y / 22.f, 4, t.seed);
  float best = 1e9f, lx = 0, ly = 0;
  for (const auto& l : kLobes) {
    float dx = (x - t.x) / t.width - l[0], dy = (y - cy) / (t.width * 0.9f) - l[1];
    float r = std::sqrt(dx * dx + dy * dy) / l[2];
    if (r < best) best = r, lx = dx / l[2], ly = dy / l[2];
  }
  float r = best + lump;
  if (r < 1) {
    *cover = std::clamp((1 - r) * t.width * 0.5f, 0.f, 1.f);
    float leaves = Fbm(x / 6.f, y / 6.f, 3, t.seed + 9);
    float light = 0.78f + 0.35f * (lx * 0.5f - ly * 0.7f) + 0.35f * leaves - 0.25f * Smooth(0.3f, 1.0f, (y - top) / t.height);
    *out = Scale({0.20f, 0.44f, 0.16f, 1}, std::clamp(light, 0.3f, 1.4f));
    return true;
  }
  float trunkHalf = t.width * (0.09f + 0.06f * Smooth(cy, t.base, y));
  if (y > cy && std::fabs(x - t.x - 4 * std::sin(y * 0.03f)) < trunkHalf) {
    *cover = 1;
    float bark = 0.8f + 0.25f * Noise(x * 0.4f, y * 0.05f, t.seed);
    *out = Scale({0.30f, 0.21f, 0.14f, 1}, bark);
    return true;
  }
  return false;
}

Rgba SkyAt(float x, float y) {
  float t = std::clamp(y / kWater, 0.f, 1.f);
  Rgba top{0.16f, 0.30f, 0.60f, 1}, mid{0.42f, 0.62f, 0.88f, 1}, low{1.0f, 0.82f, 0.62f, 1};
  Rgba c = t < 0.55f ? Mix(top, mid, Smooth(0, 0.55f, t)) : Mix(mid, low, Smooth(0.55f, 1, t));
  float ds = std::hypot(x - kSunX, y - kSunY);
  c = Add(c, {1.0f, 0.78f, 0.50f, 1}, 0.55f * std::exp(-ds / 70) + 0.22f * std::exp(-ds / 260));
  // Clouds: stretched noise in a band, lit from above and warmed near the sun.
  float band = Smooth(30, 100, y) * (1 - Smooth(240, 320, y));
  float n = Fbm(x / 240 + 0.3f, y / 62, 6, 71) + 0.25f * Fbm(x / 60, y / 30, 3, 72);
  float density = Smooth(0.02f, 0.30f, n) * band;
  if (density > 0) {
    float under = Fbm(x / 240 + 0.3f, (y + 10) / 62, 6, 71);  // denser below means a shaded base
    float shade = std::clamp(0.5f + 2.2f * (n - under), 0.f, 1.f);
    Rgba cloud = Mix({0.66f, 0.64f, 0.80f, 1}, {1.0f, 0.97f, 0.93f, 1}, shade);
    cloud = Add(cloud, {0.4f, 0.22f, 0.05f, 1}, 0.5f * std::exp(-ds / 220));
    Over(&c, cloud, density * 0.92f);
  }
  if (ds < kSunR + 1) Over(&c, {1.0f, 0.98f, 0.88f, 1}, kSunR + 0.5f - ds);
  // A few far birds.
  const float birds[][2] = {{380, 150}, {402, 162}, {424, 146}, {610, 118}};
  for (const auto& b : birds) {
    float bx = x - b[0], by = y - b[1];
    if (std::fabs(bx) > 9 || std::fabs(by) > 5) continue;
    float wing = -3.2f * std::fabs(bx) / 9 * (1 - std::fabs(bx) / 18) + 0.1f * bx * bx / 9;
    Over(&c, {0.18f, 0.18f, 0.26f, 1}, 1.2f - std::fabs(by - wing));
  }
  return c;
}

// Everything above the far shore line, which the lake mirrors.
Rgba AboveWater(float x, float y, const std::vector<Tree>& trees) {
  Rgba c = SkyAt(x, y);
  Rgba horizon{0.96f, 0.80f, 0.66f, 1};
  PaintRange(&c, x, y, 1);
  PaintRange(&c, x, y, 0);
  float mid = MidRidge(x);
  if (y > mid - 1) {
    Rgba hill = Scale({0.33f, 0.50f, 0.52f, 1}, 0.9f + 0.15f * Fbm(x / 14, y / 14, 3, 91));
    hill = Mix(hill, horizon, 0.22f * Smooth(mid, kWater, y));
    Over(&c, hill, y - mid + 1);
  }
  float near = NearRidge(x);
  if (y > near - 1) {
    float canopy = Fbm(x / 5, y / 5, 3, 95);
    Rgba hill = Scale({0.22f, 0.42f, 0.27f, 1}, 0.85f + 0.45f * canopy);
    Over(&c, hill, y - near + 1);
  }
  if (y > kWater - 3) Over(&c, {0.62f, 0.56f, 0.42f, 1}, y - (kWater - 3));
  for (const Tree& t : trees) {
    if (t.height > 100) continue;
    Rgba tc;
    float cover;
    if (FirAt(t, x, y, &tc, &cover)) Over(&c, tc, cover);
  }
  return c;
}

Rgba Landscape(float x, float y, const std::vector<Tree>& trees) {
  Rgba c;
  if (y < kWater) {
    c = AboveWater(x, y, trees);
  } else {
    // The lake: the shore mirrored, rippled more with nearness, tinted and lit by the sun's path.
    float depth = y - kWater;
    float wave = Fbm(x / 120, depth / 5 + depth * depth / 4000, 3, 101);
    float rx = x + wave * (2 + depth * 0.06f);
    float ry = kWater - depth - wave * (3 + depth * 0.05f);
    c = AboveWater(rx, ry, trees);
    c = Mix(c, {0.10f, 0.24f, 0.38f, 1}, 0.22f + 0.2f * Smooth(0, 260, depth));
    float streak = Fbm(x / 200, depth / 3.5f, 2, 103);
    c = Add(c, {0.25f, 0.30f, 0.35f, 1}, 0.25f * Smooth(0.15f, 0.4f, streak));
    float path = std::exp(-std::pow((x - kSunX) / (18 + depth * 0.35f), 2.f));
    // Glints: short horizontal flecks, longer and brighter nearer the viewer.
    float fleck = Noise(x / (4 + depth * 0.04f), depth / (0.9f + depth * 0.006f), 107);
    float glitter = Smooth(0.28f, 0.55f, fleck) * path;
    c = Add(c, {1.0f, 0.88f, 0.62f, 1}, glitter * 0.75f + path * 0.12f);
  }
  float meadow = Meadow(x);
  if (y > meadow - 1) {
    float v = Smooth(meadow, kBaseH, y);
    float blades = Fbm(x / 2.5f, y / 14, 3, 111);
    Rgba grass = Mix({0.42f, 0.64f, 0.25f, 1}, {0.17f, 0.36f, 0.13f, 1}, v);
    grass = Scale(grass, 0.85f + 0.5f * blades + 0.12f * Fbm(x / 60, y / 30, 3, 112));
    // Flowers: a few hashed dots, sparser near the bank's edge.
    int cx = int(std::floor(x / 9)), cy = int(std::floor(y / 9));
    if (Hash01(cx, cy, 115) < 0.16f * Smooth(meadow, meadow + 40, y)) {
      float fx = (cx + 0.2f + 0.6f * Hash01(cx, cy, 116)) * 9, fy = (cy + 0.2f + 0.6f * Hash01(cx, cy, 117)) * 9;
      float r = 1.3f + 1.3f * v;
      const Rgba colours[] = {{1, 0.95f, 0.5f, 1}, {1, 1, 1, 1}, {0.95f, 0.5f, 0.7f, 1}, {0.7f, 0.6f, 1, 1}};
      Over(&grass, colours[Hash(cx, cy, 118) % 4], r + 0.5f - std::hypot(x - fx, y - fy));
    }
    // The bank's wet edge.
    grass = Mix(grass, {0.30f, 0.27f, 0.18f, 1}, (1 - Smooth(meadow, meadow + 5, y)) * 0.6f);
    Over(&c, grass, y - meadow + 1);
  }
  for (const Tree& t : trees) {
    if (t.height <= 100) continue;
    Rgba tc;
    float cover;
    bool hit = t.conifer ? FirAt(t, x, y, &tc, &cover) : BroadAt(t, x, y, &tc, &cover);
    if (hit) Over(&c, tc, cover);
  }
  return c;
}

Picture DrawBase() {
  const std::vector<Tree> trees = Trees();
  constexpr int kSub = 3;
  Picture p(kBaseW, kBaseH);
  for (int y = 0; y < kBaseH; ++y)
    for (int x = 0; x < kBaseW; ++x) {
      Rgba sum{0, 0, 0, 1};
      for (int sy = 0; sy < kSub; ++sy)
        for (int sx = 0; sx < kSub; ++sx)
          sum = Add(sum, Landscape(x + (sx + 0.5f) / kSub, y + (sy + 0.5f) / kSub, trees));
      p.at(x, y) = Scale(sum, 1.f / (kSub * kSub));
    }
  return p;
}

// --- the mandala ------------------------------------------------------------------------------

constexpr int kAddedSide = 512;

// The distance-like value of a polar band: positive inside, in pixels along the radius.
float Petals(float r, float a, int count, float r0, float r1, float sharp) {
  float f = std::fabs(std::cos(a * count / 2));
  return r0 + (r1 - r0) * std::pow(f, sharp) - r;
}

Rgba Mandala(float x, float y) {
  const float c = kAddedSide / 2.f;
  float dx = x - c, dy = y - c, r = std::hypot(dx, dy), a = std::atan2(dy, dx);
  Rgba ink{0.10f, 0.05f, 0.16f, 1};
  Rgba col = Mix({0.24f, 0.08f, 0.34f, 1}, {0.08f, 0.04f, 0.18f, 1}, Smooth(0, 360, r));
  // Faint rays in the background.
  col = Add(col, {0.10f, 0.05f, 0.12f, 1}, 0.5f * std::pow(std::fabs(std::cos(a * 12)), 8.f) * Smooth(360, 150, r));
  // Each layer: fill inside, a dark outline on its edge.
  auto layer = [&](float inside, Rgba fill) {
    Over(&col, ink, inside + 3.0f);
    Over(&col, fill, inside - 1.5f);
  };
  float rot = a + kPi / 16;
  layer(Petals(r, rot, 16, 200, 252, 0.9f), Mix({1.0f, 0.55f, 0.10f, 1}, {1.0f, 0.85f, 0.25f, 1}, Smooth(200, 250, r)));
  layer(Petals(r, a, 16, 190, 226, 3.0f), {0.98f, 0.35f, 0.20f, 1});
  layer(Petals(r, a + kPi / 12, 12, 150, 200, 0.6f), Mix({0.78f, 0.12f, 0.50f, 1}, {0.98f, 0.42f, 0.68f, 1}, Smooth(150, 200, r)));
  layer(158 - r, {0.32f, 0.10f, 0.45f, 1});
  // A ring of dots.
  {
    float seg = 2 * kPi / 24;
    float k = std::round(a / seg) * seg;
    float d = std::hypot(dx - 140 * std::cos(k), dy - 140 * std::sin(k));
    layer(8.5f - d, {1.0f, 0.92f, 0.70f, 1});
  }
  layer(Petals(r, a, 8, 70, 124, 0.7f), Mix({0.05f, 0.55f, 0.58f, 1}, {0.30f, 0.85f, 0.78f, 1}, Smooth(70, 124, r)));
  layer(Petals(r, a + kPi / 8, 8, 60, 96, 2.0f), {0.12f, 0.36f, 0.62f, 1});
  layer(62 - r, {1.0f, 0.78f, 0.20f, 1});
  layer(Petals(r, a, 8, 22, 54, 4.0f), {0.85f, 0.16f, 0.22f, 1});
  layer(16 - r, {1.0f, 0.95f, 0.80f, 1});
  // Highlights on the petals' tips.
  float glow = std::exp(-std::pow((r - 236) / 10, 2.f)) * std::pow(std::fabs(std::cos(rot * 8)), 20.f);
  return Add(col, {1, 1, 0.8f, 1}, 0.35f * glow);
}

Picture DrawAdded() {
  constexpr int kSub = 3;
  Picture p(kAddedSide, kAddedSide);
  for (int y = 0; y < kAddedSide; ++y)
    for (int x = 0; x < kAddedSide; ++x) {
      Rgba sum{0, 0, 0, 1};
      for (int sy = 0; sy < kSub; ++sy)
        for (int sx = 0; sx < kSub; ++sx) sum = Add(sum, Mandala(x + (sx + 0.5f) / kSub, y + (sy + 0.5f) / kSub));
      p.at(x, y) = Scale(sum, 1.f / (kSub * kSub));
    }
  return p;
}

// --- the document -----------------------------------------------------------------------------

struct Hole {
  int32_t pattern;  // 0-based, in the order of m0001.png, m0002.png, ...
  float x, y;       // from the base picture's centre, in its pixels (canvas units at zoom 1)
  float scale;
};

struct Document {
  std::vector<uint8_t> base, added;
  int32_t added_visible = 1;
  float added_x = 0, added_y = 0, added_scale = 1, added_angle = 0;
  float region_u0 = 0, region_v0 = 0, region_u1 = 1, region_v1 = 1;
  int32_t mask_red = 0, mask_green = 0, mask_blue = 0;
  std::vector<Hole> holes;
};

// The sample's composition, in base-picture pixels from its centre (the picture spans -512 ... 512
// by -384 ... 384). The menu column covers about the leftmost 80 pixels at any fitted size.
Document Composition() {
  Document d;
  d.added_x = -236;
  d.added_y = -196;
  d.added_scale = 0.62f;
  d.added_angle = 0.18f;
  d.region_u0 = 0.06f, d.region_v0 = 0.06f, d.region_u1 = 0.94f, d.region_v1 = 0.94f;
  d.mask_red = 34, d.mask_green = 40, d.mask_blue = 66;
  d.holes = {
      {1, 230, -116, 1.55f},   // soft circle: the sun and its glow
      {10, -236, -196, 1.05f}, // flower: the mandala
      {4, 40, 140, 1.0f},      // heart: the far shore and its reflection
      {7, 236, 206, 0.62f},    // ring: the sun's path on the water
      {3, 410, -20, 0.7f},     // star: the tall firs
      {6, -330, 92, 0.95f},    // keyhole: the broad tree, clear of the added picture
      {8, 300, -290, 0.72f},   // cloud: a cloud, its edge meeting the sun's glow
      {11, -250, 318, 0.46f},  // paw: a print in the flowers
  };
  return d;
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}
void PutF(std::vector<uint8_t>* out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  Put32(out, v);
}

std::vector<uint8_t> Serialise(const Document& d) {
  std::vector<uint8_t> out{'H', 'S', 'L', 'S', '0', '1', '0', '0'};
  Put32(&out, uint32_t(d.base.size()));
  out.insert(out.end(), d.base.begin(), d.base.end());
  Put32(&out, uint32_t(d.added.size()));
  out.insert(out.end(), d.added.begin(), d.added.end());
  Put32(&out, uint32_t(d.added_visible));
  for (float f : {d.added_x, d.added_y, d.added_scale, d.added_angle, d.region_u0, d.region_v0, d.region_u1, d.region_v1})
    PutF(&out, f);
  for (int32_t v : {d.mask_red, d.mask_green, d.mask_blue, int32_t(d.holes.size())}) Put32(&out, uint32_t(v));
  for (const Hole& h : d.holes) {
    Put32(&out, uint32_t(h.pattern));
    PutF(&out, h.x);
    PutF(&out, h.y);
    PutF(&out, h.scale);
  }
  return out;
}

// Reads a peephole file back; false with a reason when its layout does not hold.
bool Parse(const std::vector<uint8_t>& f, Document* d, std::string* why) {
  size_t at = 0;
  auto need = [&](size_t n) { return f.size() - at >= n; };
  auto u32 = [&] {
    uint32_t v = f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24;
    at += 4;
    return v;
  };
  auto flt = [&] {
    uint32_t v = u32();
    float r;
    std::memcpy(&r, &v, 4);
    return r;
  };
  if (f.size() < 8 || std::memcmp(f.data(), "HSLS0100", 8) != 0) return *why = "not a peephole file", false;
  at = 8;
  for (std::vector<uint8_t>* pic : {&d->base, &d->added}) {
    if (!need(4)) return *why = "ends early", false;
    uint32_t n = u32();
    if (!need(n)) return *why = "picture larger than the file", false;
    pic->assign(f.begin() + at, f.begin() + at + n);
    at += n;
  }
  if (!need(52)) return *why = "ends early", false;
  d->added_visible = int32_t(u32());
  d->added_x = flt(), d->added_y = flt(), d->added_scale = flt(), d->added_angle = flt();
  d->region_u0 = flt(), d->region_v0 = flt(), d->region_u1 = flt(), d->region_v1 = flt();
  d->mask_red = int32_t(u32()), d->mask_green = int32_t(u32()), d->mask_blue = int32_t(u32());
  int32_t k = int32_t(u32());
  if (k < 0 || k > 1024 || !need(size_t(k) * 16)) return *why = "bad hole count", false;
  d->holes.clear();
  for (int i = 0; i < k; ++i) {
    Hole h;
    h.pattern = int32_t(u32());
    h.x = flt(), h.y = flt(), h.scale = flt();
    d->holes.push_back(h);
  }
  return true;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  out->clear();
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool DecodePicture(const std::vector<uint8_t>& bytes, Picture* out) {
  if (bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return art::DecodeJpeg(bytes, out);
  return art::ReadPngMemory(bytes, out);
}

// --- the preview ------------------------------------------------------------------------------

Picture Compose(const Document& d, const Picture& base, const Picture& added,
                const std::vector<Picture>& patterns, int W, int H) {
  const float zoom = std::min(float(W) / base.width, float(H) / base.height);
  const float cx = W / 2.f, cy = H / 2.f;
  std::vector<float> alpha(size_t(W) * H, 0);
  Picture out(W, H);
  // Pixel centres lie at integers and every sprite is shifted by half a pixel, so a screen pixel X
  // sees its sprite at X + 0.5 - centre.
  const float rw = added.width * (d.region_u1 - d.region_u0), rh = added.height * (d.region_v1 - d.region_v0);
  const float s = zoom * d.added_scale;
  const float ax = cx + zoom * d.added_x, ay = cy + zoom * d.added_y;
  const float sn = std::sin(d.added_angle), cs = std::cos(d.added_angle);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      float bx = (x + 0.5f - cx) / zoom + base.width / 2.f, by = (y + 0.5f - cy) / zoom + base.height / 2.f;
      Rgba c{0, 0, 0, 1};
      if (bx >= 0 && by >= 0 && bx < base.width && by < base.height) c = base.Sample(bx, by);
      if (d.added_visible && !added.px.empty()) {
        float ox = x + 0.5f - ax, oy = y + 0.5f - ay;
        float lx = (ox * cs - oy * sn) / s, ly = (ox * sn + oy * cs) / s;
        if (std::fabs(lx) < rw / 2 && std::fabs(ly) < rh / 2)
          c = added.Sample(d.region_u0 * added.width + lx + rw / 2, d.region_v0 * added.height + ly + rh / 2);
      }
      out.at(x, y) = c;
    }
  for (const Hole& h : d.holes) {
    if (h.pattern < 0 || size_t(h.pattern) >= patterns.size()) continue;
    const Picture& p = patterns[h.pattern];
    const float k = zoom * h.scale, hx = cx + zoom * h.x, hy = cy + zoom * h.y;
    const int x0 = std::max(0, int(hx - p.width * k / 2) - 1), x1 = std::min(W, int(hx + p.width * k / 2) + 2);
    const int y0 = std::max(0, int(hy - p.height * k / 2) - 1), y1 = std::min(H, int(hy + p.height * k / 2) + 2);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        float px = (x + 0.5f - hx) / k + p.width / 2.f, py = (y + 0.5f - hy) / k + p.height / 2.f;
        if (px < 0 || py < 0 || px >= p.width || py >= p.height) continue;
        float a = p.Sample(px, py).a;
        float& dst = alpha[size_t(y) * W + x];
        dst = std::min(1.f, dst + a * a);
      }
  }
  const Rgba mask{d.mask_red / 255.f, d.mask_green / 255.f, d.mask_blue / 255.f, 1};
  const float left = cx - base.width * zoom / 2, right = cx + base.width * zoom / 2;
  const float top = cy - base.height * zoom / 2, bottom = cy + base.height * zoom / 2;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      Rgba& c = out.at(x, y);
      c = Mix(mask, c, alpha[size_t(y) * W + x]);
      if (x + 0.5f < left || x + 0.5f > right || y + 0.5f < top || y + 0.5f > bottom) c = {0, 0, 0, 1};
      // Where the menu column stands, so the composition can be judged around it.
      if (x < 64 && y < 448) c = Mix(c, {0.5f, 0.5f, 0.55f, 1}, 0.35f);
    }
  return out;
}

int Preview(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: mksample --preview file.sav patterns_dir width height out.png\n");
    return 2;
  }
  std::vector<uint8_t> bytes;
  Document d;
  std::string why;
  if (!ReadFile(argv[2], &bytes) || !Parse(bytes, &d, &why)) {
    std::fprintf(stderr, "mksample: cannot read %s: %s\n", argv[2], why.empty() ? "cannot open" : why.c_str());
    return 1;
  }
  Picture base, added;
  if (!DecodePicture(d.base, &base) || (!d.added.empty() && !DecodePicture(d.added, &added))) {
    std::fprintf(stderr, "mksample: a picture in %s does not decode\n", argv[2]);
    return 1;
  }
  std::vector<Picture> patterns;
  for (int n = 1;; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/m%04d.png", n);
    Picture p;
    if (!art::ReadPng(argv[3] + std::string(name), &p)) break;
    patterns.push_back(std::move(p));
  }
  const int W = std::atoi(argv[4]), H = std::atoi(argv[5]);
  if (W <= 0 || H <= 0 || W > 8192 || H > 8192) {
    std::fprintf(stderr, "mksample: bad preview size\n");
    return 2;
  }
  if (!art::WritePng(argv[6], Compose(d, base, added, patterns, W, H), false)) {
    std::fprintf(stderr, "mksample: cannot write %s\n", argv[6]);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--preview") == 0) return Preview(argc, argv);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: mksample out.sav [pictures_dir]\n"
                         "       mksample --preview file.sav patterns_dir width height out.png\n");
    return 2;
  }
  Document d = Composition();
  const Picture base = DrawBase(), added = DrawAdded();
  d.base = art::EncodeJpeg(base, 90);
  d.added = art::EncodePng(added, false);
  if (d.base.empty() || d.added.empty()) {
    std::fprintf(stderr, "mksample: cannot encode the pictures\n");
    return 1;
  }
  if (argc == 3 && (!WriteFile(argv[2] + std::string("/base.jpg"), d.base) ||
                    !WriteFile(argv[2] + std::string("/added.png"), d.added))) {
    std::fprintf(stderr, "mksample: cannot write the pictures into %s\n", argv[2]);
    return 1;
  }
  if (!WriteFile(argv[1], Serialise(d))) {
    std::fprintf(stderr, "mksample: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("mksample: %s: base %zu bytes, added %zu bytes, %zu holes\n", argv[1], d.base.size(),
              d.added.size(), d.holes.size());
  return 0;
}
