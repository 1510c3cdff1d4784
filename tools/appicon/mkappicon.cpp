// Draws the application icon: a rounded tile of mask colour with three peepholes (a large circle,
// a star and a small circle) through which a little landscape shows. Supersampled 4 x 4 per pixel.
// Usage: mkappicon SIZE OUT.png
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Computes every colour from a point in a unit square with y down, so the picture keeps its
// proportions at any accepted size. For each pixel, main passes 16 points to Sample, which returns
// transparency outside the tile, the mask colour on it, or Landscape's colour where a hole lies.
// main gathers these into an 8-bit RGBA buffer, and opens the output only once that buffer is
// full.
struct Rgba {
  float r, g, b, a;
};

Rgba Mix(Rgba x, Rgba y, float t) {
  return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}

// The landscape behind the mask, in unit coordinates (0..1, y down).
Rgba Landscape(float x, float y) {
  const Rgba skyTop{0.20f, 0.42f, 0.85f, 1}, skyLow{0.98f, 0.78f, 0.55f, 1};
  // The sky blend stops at y = 0.62: y = 0.31 is halfway, and anything lower stays at skyLow.
  Rgba c = Mix(skyTop, skyLow, std::fmin(1.0f, y / 0.62f));
  const float sx = x - 0.70f, sy = y - 0.34f;
  if (sx * sx + sy * sy < 0.006f) c = {1.0f, 0.93f, 0.55f, 1};
  const float hill1 = 0.60f + 0.06f * std::sin(x * 7.0f + 1.0f);
  const float hill2 = 0.70f + 0.05f * std::sin(x * 11.0f + 2.5f);
  // Later tests paint over earlier ones, so the order runs from far to near: sky, sun, hills,
  // water.
  if (y > hill1) c = {0.30f, 0.55f, 0.35f, 1};
  if (y > hill2) c = {0.18f, 0.42f, 0.28f, 1};
  if (y > 0.80f) c = Mix(Rgba{0.25f, 0.50f, 0.78f, 1}, Rgba{0.12f, 0.30f, 0.55f, 1}, (y - 0.80f) / 0.2f);
  return c;
}

// Signed distance to a rounded square centred on the origin: negative inside, 0 on the edge. With
// half 0.47 and radius 0.12, (0.47, 0) gives 0.12 - 0.12 = 0, while the corner (0.47, 0.47) gives
// about 0.05 and is cut off.
float RoundedBox(float x, float y, float half, float radius) {
  const float qx = std::fabs(x) - half + radius, qy = std::fabs(y) - half + radius;
  const float ox = std::fmax(qx, 0.0f), oy = std::fmax(qy, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + std::fmin(std::fmax(qx, qy), 0.0f) - radius;
}

bool InStar(float x, float y, float cx, float cy, float outer, float inner) {
  const float dx = x - cx, dy = y - cy;
  const float r = std::sqrt(dx * dx + dy * dy);
  float a = std::atan2(dy, dx) + 1.5707963f;
  const float sector = 6.2831853f / 5;
  // fmod keeps the sign of its first argument and the angle can be negative, so a sector is added
  // and the remainder taken again.
  a = std::fmod(std::fmod(a, sector) + sector, sector) / sector;  // 0..1 within one point
  const float t = std::fabs(a - 0.5f) * 2;                       // 0 at the point, 1 between points
  return r < outer + (inner - outer) * t;
}

Rgba Sample(float x, float y) {
  if (RoundedBox(x - 0.5f, y - 0.5f, 0.47f, 0.12f) > 0) return {0, 0, 0, 0};
  const Rgba mask{0.86f, 0.36f, 0.55f, 1};
  const float dx = x - 0.40f, dy = y - 0.58f;
  const bool hole = dx * dx + dy * dy < 0.075f || InStar(x, y, 0.72f, 0.30f, 0.17f, 0.075f) ||
                    (x - 0.78f) * (x - 0.78f) + (y - 0.76f) * (y - 0.76f) < 0.008f;
  return hole ? Landscape(x, y) : mask;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkappicon SIZE OUT.png\n");
    return 2;
  }
  // atoi turns text without a leading number into 0, which the range test then rejects.
  const int size = std::atoi(argv[1]);
  if (size < 16 || size > 1024) return 2;
  std::vector<unsigned char> pixels(static_cast<size_t>(size) * size * 4);
  constexpr int kSub = 4;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      Rgba sum{0, 0, 0, 0};
      for (int j = 0; j < kSub; ++j)
        for (int i = 0; i < kSub; ++i) {
          const Rgba c = Sample((x + (i + 0.5f) / kSub) / size, (y + (j + 0.5f) / kSub) / size);
          // Colours are weighted by alpha so that transparent black samples don't darken the rim.
          // With 8 of 16 samples on the mask, red stays 8 * 0.86 / 8 = 0.86 and alpha becomes 0.5,
          // stored as 128.
          sum = {sum.r + c.r * c.a, sum.g + c.g * c.a, sum.b + c.b * c.a, sum.a + c.a};
        }
      unsigned char* p = &pixels[(static_cast<size_t>(y) * size + x) * 4];
      const float a = sum.a / (kSub * kSub);
      p[0] = static_cast<unsigned char>(a > 0 ? sum.r / sum.a * 255 + 0.5f : 0);
      p[1] = static_cast<unsigned char>(a > 0 ? sum.g / sum.a * 255 + 0.5f : 0);
      p[2] = static_cast<unsigned char>(a > 0 ? sum.b / sum.a * 255 + 0.5f : 0);
      p[3] = static_cast<unsigned char>(a * 255 + 0.5f);
    }
  std::FILE* f = std::fopen(argv[2], "wb");
  if (!f) return 1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by jumping back here, so this branch cleans up for failures in the calls
  // below too.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return 1;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < size; ++y) png_write_row(png, &pixels[static_cast<size_t>(y) * size * 4]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Closing flushes buffered data, so a full disk may show up only here.
  return std::fclose(f) == 0 ? 0 : 1;
}
