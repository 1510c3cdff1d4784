// mkpatterns: draws the hole patterns, m0001.png ... m0014.png, each 256 x 256, white with the
// shape in the alpha channel, and optionally a labelled preview sheet of the set.
//   mkpatterns out_dir [preview.png glyphs.png]
// A shape is a plain inside test in its own units; it is fitted and centred in the square, then
// turned into a signed distance field at four samples per pixel, so a soft edge falls off by
// true distance from the outline whatever the shape. The editor adds alpha squared per hole, so
// soft edges fade the mask into the picture in proportion.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../common/art_io.h"

namespace {

constexpr int kSize = 256;
constexpr int kSub = 4;  // distance samples per pixel along each axis
constexpr int kGrid = kSize * kSub;
constexpr float kPi = 3.14159265f;

using Shape = std::function<bool(float, float)>;  // x to the right, y downwards

// How alpha leaves the outline: full `inner` pixels inside it, nothing `outer` pixels outside.
// Zero on both for a hard, antialiased edge.
struct Edge {
  float inner = 0, outer = 0;
};

struct Pattern {
  const char* label;
  Shape inside;
  Edge edge;
  float reach;  // the shape's largest half-extent, in pixels from the centre, before the soft edge
};

// --- shape pieces -----------------------------------------------------------------------------

Shape Disc(float cx, float cy, float r) {
  return [=](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}
// An ellipse with semi-axes a (along its own x) and b, turned by `turn` radians.
Shape Ellipse(float cx, float cy, float a, float b, float turn = 0) {
  const float c = std::cos(turn), s = std::sin(turn);
  return [=](float x, float y) {
    float dx = x - cx, dy = y - cy;
    float u = dx * c + dy * s, v = -dx * s + dy * c;
    return (u * u) / (a * a) + (v * v) / (b * b) <= 1;
  };
}
Shape RoundBox(float x0, float y0, float x1, float y1, float r) {
  return [=](float x, float y) {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    float cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  };
}
Shape Polygon(std::vector<float> xy) {
  return [xy = std::move(xy)](float x, float y) {
    bool in = false;
    const size_t n = xy.size() / 2;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
      float xi = xy[2 * i], yi = xy[2 * i + 1], xj = xy[2 * j], yj = xy[2 * j + 1];
      if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
  };
}
// A regular star (or, with inner = outer cos(pi/n), a polygon) with one point straight up.
Shape Star(int points, float outer, float inner) {
  std::vector<float> xy;
  for (int i = 0; i < 2 * points; ++i) {
    float r = i % 2 ? inner : outer, a = kPi * i / points;
    xy.push_back(r * std::sin(a));
    xy.push_back(-r * std::cos(a));
  }
  return Polygon(std::move(xy));
}
Shape Union(std::vector<Shape> parts) {
  return [parts = std::move(parts)](float x, float y) {
    for (const Shape& p : parts)
      if (p(x, y)) return true;
    return false;
  };
}
Shape Minus(Shape a, Shape b) {
  return [=](float x, float y) { return a(x, y) && !b(x, y); };
}

std::vector<Pattern> Patterns() {
  const Edge hard{};
  std::vector<Pattern> list;
  list.push_back({"HARD CIRCLE", Disc(0, 0, 1), hard, 122});
  // A short opaque core and a wide falloff that ends just inside the square.
  list.push_back({"SOFT CIRCLE", Disc(0, 0, 1), {46, 42}, 82});
  list.push_back({"ROUNDED SQUARE", RoundBox(-1, -1, 1, 1, 0.34f), {3, 3}, 114});
  list.push_back({"STAR", Star(5, 1, 0.43f), hard, 124});
  list.push_back({"HEART",
                  [](float x, float y) {
                    float X = 1.18f * x, Y = -1.18f * y + 0.18f;
                    float q = X * X + Y * Y - 1;
                    return q * q * q - X * X * Y * Y * Y <= 0;
                  },
                  {14, 14}, 108});
  list.push_back({"DIAMOND", Polygon({0, -1, 0.74f, 0, 0, 1, -0.74f, 0}), hard, 123});
  list.push_back({"KEYHOLE",
                  Union({Disc(0, -0.36f, 0.44f), Polygon({-0.15f, -0.3f, 0.15f, -0.3f, 0.34f, 0.92f, -0.34f, 0.92f})}),
                  hard, 120});
  list.push_back({"RING", Minus(Disc(0, 0, 1), Disc(0, 0, 0.6f)), {9, 9}, 112});
  list.push_back({"CLOUD",
                  Union({RoundBox(-0.95f, 0.0f, 0.98f, 0.52f, 0.26f), Disc(-0.58f, 0.06f, 0.34f),
                         Disc(-0.18f, -0.2f, 0.44f), Disc(0.28f, -0.34f, 0.42f), Disc(0.66f, 0.0f, 0.36f)}),
                  {16, 16}, 108});
  list.push_back({"CRESCENT", Minus(Disc(0, 0, 1), Disc(0.44f, -0.2f, 0.84f)), hard, 122});
  {
    std::vector<Shape> petals{Disc(0, 0, 0.34f)};
    for (int i = 0; i < 6; ++i) {
      float a = kPi * i / 3 - kPi / 2;
      petals.push_back(Ellipse(0.52f * std::cos(a), 0.52f * std::sin(a), 0.48f, 0.27f, a));
    }
    list.push_back({"FLOWER", Union(std::move(petals)), {7, 7}, 116});
  }
  list.push_back({"PAW",
                  Union({Ellipse(0, 0.42f, 0.56f, 0.42f), Ellipse(-0.23f, 0.52f, 0.36f, 0.32f),
                         Ellipse(0.23f, 0.52f, 0.36f, 0.32f), Ellipse(-0.76f, -0.12f, 0.2f, 0.27f, -0.5f),
                         Ellipse(-0.29f, -0.55f, 0.21f, 0.29f, -0.15f), Ellipse(0.29f, -0.55f, 0.21f, 0.29f, 0.15f),
                         Ellipse(0.76f, -0.12f, 0.2f, 0.27f, 0.5f)}),
                  hard, 120});
  list.push_back({"SOFT OVAL", Ellipse(0, 0, 1, 0.7f), {36, 28}, 96});
  list.push_back({"HEXAGON", Star(6, 1, std::cos(kPi / 6)), {2, 2}, 120});
  return list;
}

// --- drawing ----------------------------------------------------------------------------------

// Squared distance transform along one line (Felzenszwalb and Huttenlocher): d[q] = min over p of
// (q - p)^2 + f[p].
void DistanceLine(const float* f, int n, float* d, std::vector<int>& v, std::vector<float>& z) {
  const float inf = 1e20f;
  int k = 0;
  v[0] = 0;
  z[0] = -inf, z[1] = inf;
  for (int q = 1; q < n; ++q) {
    float s;
    for (;;) {
      int p = v[k];
      s = ((f[q] + float(q) * q) - (f[p] + float(p) * p)) / (2.f * q - 2.f * p);
      if (s <= z[k] && k > 0) --k;
      else break;
    }
    if (s <= z[k]) {  // k == 0 and the new parabola hides the first one entirely
      v[0] = q;
      z[0] = -inf, z[1] = inf;
      continue;
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = inf;
  }
  k = 0;
  for (int q = 0; q < n; ++q) {
    while (z[k + 1] < q) ++k;
    float dq = float(q - v[k]);
    d[q] = dq * dq + f[v[k]];
  }
}

// Squared distance of every cell to the nearest cell where seed is true.
std::vector<float> DistanceField(const std::vector<bool>& seed, int n) {
  const float inf = 1e20f;
  std::vector<float> grid(size_t(n) * n), line(n), out(n);
  std::vector<int> v(n);
  std::vector<float> z(n + 1);
  for (size_t i = 0; i < grid.size(); ++i) grid[i] = seed[i] ? 0 : inf;
  for (int x = 0; x < n; ++x) {
    for (int y = 0; y < n; ++y) line[y] = grid[size_t(y) * n + x];
    DistanceLine(line.data(), n, out.data(), v, z);
    for (int y = 0; y < n; ++y) grid[size_t(y) * n + x] = out[y];
  }
  for (int y = 0; y < n; ++y) {
    DistanceLine(&grid[size_t(y) * n], n, out.data(), v, z);
    std::copy(out.begin(), out.end(), grid.begin() + size_t(y) * n);
  }
  return grid;
}

// The fall-off of a soft edge, t = 0 at full alpha to 1 at none: a gaussian cut to end at zero.
float Falloff(float t) {
  if (t <= 0) return 1;
  if (t >= 1) return 0;
  const float k = 4.5f, floor = std::exp(-k);
  return (std::exp(-k * t * t) - floor) / (1 - floor);
}

art::Picture Draw(const Pattern& p) {
  // Fit: the shape's bounding box, found on a coarse grid, is centred and scaled to `reach`.
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  constexpr int kProbe = 800;
  constexpr float kSpan = 2.0f;
  for (int j = 0; j < kProbe; ++j)
    for (int i = 0; i < kProbe; ++i) {
      float x = -kSpan + 2 * kSpan * (i + 0.5f) / kProbe, y = -kSpan + 2 * kSpan * (j + 0.5f) / kProbe;
      if (!p.inside(x, y)) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  const float unitsPerPixel = std::max(x1 - x0, y1 - y0) / 2 / p.reach;

  std::vector<bool> in(size_t(kGrid) * kGrid), out(size_t(kGrid) * kGrid);
  for (int j = 0; j < kGrid; ++j)
    for (int i = 0; i < kGrid; ++i) {
      float px = (i + 0.5f) / kSub - kSize / 2.f, py = (j + 0.5f) / kSub - kSize / 2.f;
      bool inside = p.inside(cx + px * unitsPerPixel, cy + py * unitsPerPixel);
      in[size_t(j) * kGrid + i] = inside;
      out[size_t(j) * kGrid + i] = !inside;
    }
  const bool soft = p.edge.inner > 0 || p.edge.outer > 0;
  const std::vector<float> toInside = DistanceField(in, kGrid), toOutside = DistanceField(out, kGrid);

  art::Picture pic(kSize, kSize, {1, 1, 1, 0});
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      float sum = 0;
      for (int sy = 0; sy < kSub; ++sy)
        for (int sx = 0; sx < kSub; ++sx) {
          size_t c = size_t(y * kSub + sy) * kGrid + x * kSub + sx;
          // Signed distance in pixels, negative inside; the half cell puts the outline between cells.
          float d = in[c] ? -(std::sqrt(toOutside[c]) - 0.5f) / kSub : (std::sqrt(toInside[c]) - 0.5f) / kSub;
          // A hard edge ramps over one pixel across the outline.
          sum += soft ? Falloff((d + p.edge.inner) / (p.edge.inner + p.edge.outer)) : std::clamp(0.5f - d, 0.f, 1.f);
        }
      float a = sum / (kSub * kSub);
      // Quantised alpha below one step would leave a faint square around the shape.
      pic.at(x, y).a = a < 0.5f / 255 ? 0 : a;
    }
  return pic;
}

// The sheet for the README: each pattern as the editor shows it, a sunlit picture seen through
// the hole (alpha squared) in a dark mask, with its file name and label below.
bool WritePreview(const std::string& path, const std::vector<art::Picture>& pics,
                  const std::vector<Pattern>& patterns, const art::Glyphs& glyphs) {
  constexpr int kTile = 128, kGap = 16, kColumns = 7, kLabel = 40;
  const int rows = (int(pics.size()) + kColumns - 1) / kColumns;
  const int w = kGap + kColumns * (kTile + kGap), h = kGap + rows * (kTile + kLabel + kGap / 2);
  art::Picture sheet(w, h, {0.12f, 0.12f, 0.15f, 1});
  const art::Rgba mask{0.20f, 0.18f, 0.32f, 1};
  for (size_t n = 0; n < pics.size(); ++n) {
    int ox = kGap + int(n % kColumns) * (kTile + kGap), oy = kGap + int(n / kColumns) * (kTile + kLabel + kGap / 2);
    for (int y = 0; y < kTile; ++y)
      for (int x = 0; x < kTile; ++x) {
        float u = (x + 0.5f) / kTile, v = (y + 0.5f) / kTile;
        // A warm sky over green with a few stripes, so both colour and edge show.
        art::Rgba pic{1.0f - 0.35f * v, 0.62f + 0.3f * u - 0.2f * v, 0.25f + 0.55f * v, 1};
        if (std::fmod(u * 5 + v * 3, 1.0f) < 0.5f) pic.r *= 0.85f, pic.g *= 0.9f;
        float a = 0;
        for (int sy = 0; sy < 2; ++sy)
          for (int sx = 0; sx < 2; ++sx) a += pics[n].at(2 * x + sx, 2 * y + sy).a / 4;
        float t = std::min(1.f, a * a);
        sheet.at(ox + x, oy + y) = {pic.r * t + mask.r * (1 - t), pic.g * t + mask.g * (1 - t),
                                    pic.b * t + mask.b * (1 - t), 1};
      }
    char name[24];
    std::snprintf(name, sizeof name, "M%04zu", n + 1);
    glyphs.Draw(&sheet, ox, oy + kTile + 4, name, {0.62f, 0.66f, 0.76f, 1});
    glyphs.Draw(&sheet, ox, oy + kTile + 20, patterns[n].label, {0.95f, 0.95f, 0.97f, 1});
  }
  return art::WritePng(path, sheet, false);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: mkpatterns out_dir [preview.png glyphs.png]\n");
    return 2;
  }
  const std::vector<Pattern> patterns = Patterns();
  std::vector<art::Picture> pics;
  for (size_t n = 0; n < patterns.size(); ++n) {
    pics.push_back(Draw(patterns[n]));
    char name[32];
    std::snprintf(name, sizeof name, "/m%04zu.png", n + 1);
    if (!art::WritePng(argv[1] + std::string(name), pics.back(), true)) {
      std::fprintf(stderr, "mkpatterns: cannot write %s%s\n", argv[1], name);
      return 1;
    }
  }
  if (argc == 4) {
    art::Glyphs glyphs;
    if (!glyphs.Load(argv[3])) {
      std::fprintf(stderr, "mkpatterns: cannot read the glyph image %s\n", argv[3]);
      return 1;
    }
    if (!WritePreview(argv[2], pics, patterns, glyphs)) {
      std::fprintf(stderr, "mkpatterns: cannot write %s\n", argv[2]);
      return 1;
    }
  }
  return 0;
}
