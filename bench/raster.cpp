// How fast the rasteriser draws the full-screen operations of a frame, against the warm memcpy of one
// frame (bench/measure.h) and against pixman doing the nearest equivalent. Prints `name: value unit`
// lines; every figure is the median of many repetitions on the calling thread, one draw thread.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "device/device.h"
#include "measure.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "platform/raster/raster.h"

#if TL_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace {

constexpr int kW = 1280, kH = 1024;
constexpr int kRepetitions = 100;


// One timed run after one untimed one, so that each side is measured with its own data in the caches.
double TimeOnce(const std::function<void()>& prepare, const std::function<void()>& run) {
  if (prepare) prepare();
  run();
  if (prepare) prepare();
  const auto t0 = std::chrono::steady_clock::now();
  run();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

intptr_t Procedure(platform::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  return platform::DefWindowProc(w, m, wp, lp);
}

void States(int blendMode, const DeviceTexture* texture, int filter) {
  raster::Device* d = GetDevice();
  UseScreenVertexFormat();
  raster::SetRenderState(d, raster::RenderState::AlphaBlendEnable, 1);
  raster::SetRenderState(d, raster::RenderState::CullMode, raster::kCullNone);
  const BlendFactors& f = BlendModeFactors(blendMode);
  raster::SetRenderState(d, raster::RenderState::SrcBlend, f.source);
  raster::SetRenderState(d, raster::RenderState::DestBlend, f.destination);
  raster::SetTextureStageState(d, 0, raster::StageState::ColorOp, raster::kOpModulate);
  raster::SetTextureStageState(d, 0, raster::StageState::ColorArg1, raster::kArgTexture);
  raster::SetTextureStageState(d, 0, raster::StageState::ColorArg2, raster::kArgDiffuse);
  raster::SetTextureStageState(d, 0, raster::StageState::AlphaOp, raster::kOpModulate);
  raster::SetTextureStageState(d, 0, raster::StageState::AlphaArg1, raster::kArgTexture);
  raster::SetTextureStageState(d, 0, raster::StageState::AlphaArg2, raster::kArgDiffuse);
  BindTexture(0, texture, filter);
}

// A sprite quad as the sprite drawing places it (reference point shifted by half a pixel).
void PutSprite(int q, float x, float y, float w, float h, float scale, float rotation, uint32_t colour) {
  const float cx = x - 0.5f, cy = y - 0.5f;
  const float l = w * 0.5f * scale, r = l, t = h * 0.5f * scale, b = t;
  const float dx[4] = {-l, r, -l, r}, dy[4] = {-t, -t, b, b};
  const float us[4] = {0, 1, 0, 1}, vs[4] = {0, 0, 1, 1};
  const float sn = std::sin(rotation), cs = std::cos(rotation);
  for (int i = 0; i < 4; ++i) {
    ScreenVertex& v = GraphicsDevice.VertexScratch[4 * q + i];
    v.x = rotation == 0 ? cx + dx[i] : cx + dx[i] * cs + dy[i] * sn;
    v.y = rotation == 0 ? cy + dy[i] : cy - dx[i] * sn + dy[i] * cs;
    v.z = 0;
    v.rhw = 1;
    v.diffuse = colour;
    v.u0 = v.u1 = us[i];
    v.v0 = v.v1 = vs[i];
  }
}

void Draw(int quads) {
  raster::DrawIndexedPrimitiveUP(GetDevice(), raster::PrimitiveType::TriangleList, 0, 4 * quads, 2 * quads,
                                 GraphicsDevice.QuadIndexList, raster::IndexFormat::Index16,
                                 GraphicsDevice.VertexScratch, sizeof(ScreenVertex));
}

void Print(const char* name, double value, const char* unit) { std::printf("%s: %.3f %s\n", name, value, unit); }

}  // namespace

int main(int argc, char** argv) {
  // `raster NAME` repeats only that draw for a long while (for a profiler); no lines are printed.
  // `--isa=sse2` or `--isa=avx2` holds the row loops to those instructions (CPUs without AVX-512 or AVX2).
  // `--holes-one-by-one` draws consecutive holes one after another instead of together, row by row.
  const char* only = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--holes-one-by-one") == 0) raster::SetHoleGroups(false);
    else if (std::strcmp(argv[i], "--isa=sse2") == 0) raster::LimitInstructionSet(raster::InstructionSet::Sse2);
    else if (std::strcmp(argv[i], "--isa=avx2") == 0) raster::LimitInstructionSet(raster::InstructionSet::Avx2);
    else only = argv[i];
  }
  raster::SetDrawThreads(1);

  headless::Reset();
  headless::SetFrameMetrics(0, 0);
  platform::WindowHandle window =
      platform::CreateMainWindow("KV", "bench", platform::kStyleVisible, 0, 0, kW, kH, Procedure);
  if (!window || !InitGraphicsDevice(window, kW, kH, kW, kH, nullptr, nullptr)) {
    std::fprintf(stderr, "raster bench: no device\n");
    return 1;
  }
  raster::Device* d = GetDevice();

  // The reference before, between and after the draws; each ratio is printed at the end against all of it.
  bench::MemcpyReference reference;
  if (!only) {
    bench::PrintCpus("raster", false);
    reference.Sample(50, 5);
  }

  DeviceTexture target{}, picture{}, large{}, pattern{}, pattern2{};
  CreateRenderTargetTexture(&target, raster::kFormatA8R8G8B8, kW, kH);
  CreateManagedTexture(&picture, raster::kFormatA8R8G8B8, kW, kH);
  CreateManagedTexture(&large, raster::kFormatA8R8G8B8, 1024, 1024);
  CreateManagedTexture(&pattern, raster::kFormatA8R8G8B8, 256, 256);
  std::vector<uint32_t> texels(size_t(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) texels[size_t(y) * kW + x] = 0xFF000000u | uint32_t(x * 7 ^ y * 13) * 0x010101u;
  WriteTexturePixels(&picture, 0, 0, kW, kH, texels.data());
  WriteTexturePixels(&large, 0, 0, 1024, 1024, texels.data());
  std::vector<uint32_t> hole(256 * 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const double r = std::hypot(x - 127.5, y - 127.5);
      const uint32_t v = r < 100 ? 255u : (r < 128 ? uint32_t(255 * (128 - r) / 28) : 0u);
      hole[y * 256 + x] = v * 0x01010101u;
    }
  WriteTexturePixels(&pattern, 0, 0, 256, 256, hole.data());
  raster::SetRenderTarget(d, 0, target.surface);
  uint32_t* targetPixels = target.surface->argb;
  // The mask's target: alpha different from pixel to pixel, the worst case for the mode-12 loop.
  std::vector<uint32_t> varying(size_t(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) varying[size_t(y) * kW + x] = uint32_t((x * 3 + y * 5) & 0xFF) << 24 | 0x336699u;
  auto restore = [&] { std::memcpy(targetPixels, varying.data(), varying.size() * 4); };

  // Each repetition times the draw and pixman's operation (where there is one) back to back, so that a
  // slower moment of a shared machine weighs on both sides of that ratio alike.
  struct Figure {
    const char* name;
    double ms, pixmanMs, vsPixman;
    bool pixman;
  };
  std::vector<Figure> figures;
  auto measure = [&](const char* name, const std::function<void()>& prepare, const std::function<void()>& run,
                     const std::function<void()>& pixmanRun, int repetitions) {
    if (only) {
      if (std::strcmp(only, name) == 0) bench::MedianMs(prepare, run, 5000);
      return;
    }
    std::vector<double> ms, vsPixman, pixmanMs;
    for (int i = 0; i < repetitions + 3; ++i) {
      // The order alternates, so that neither side always finds the caches the other one left.
      double t, p = 0.0;
      if (i % 2 == 0) {
        t = TimeOnce(prepare, run);
        if (pixmanRun) p = TimeOnce(nullptr, pixmanRun);
      } else {
        if (pixmanRun) p = TimeOnce(nullptr, pixmanRun);
        t = TimeOnce(prepare, run);
      }
      if (i < 3) continue;  // warm-up
      ms.push_back(t);
      if (pixmanRun) {
        pixmanMs.push_back(p);
        vsPixman.push_back(t / p);
      }
    }
    figures.push_back({name, bench::Median(ms), bench::Median(pixmanMs), bench::Median(vsPixman), bool(pixmanRun)});
    reference.Sample(20, 1);
  };

  std::function<void()> pixmanFill, pixmanCopy, pixmanBilinear, pixmanRotated;
  const float angle = float(20 * M_PI / 180);
#if TL_HAVE_PIXMAN
  // pixman works on the very pixels the device draws with: the same source texels, the same target.
  pixman_image_t* pdst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, targetPixels, kW * 4);
  pixman_image_t* psrc = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, picture.texture->levels[0].argb, kW * 4);
  uint32_t* largeTexels = large.texture->levels[0].argb;
  pixman_image_t* pscaled = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1024, 1024, largeTexels, 1024 * 4);
  pixman_image_t* protated = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1024, 1024, largeTexels, 1024 * 4);
  const pixman_color_t colour = {0x2020, 0x4040, 0x6060, 0xFFFF};
  pixman_rectangle16_t rect = {0, 0, kW, kH};
  pixmanFill = [&] { pixman_image_fill_rectangles(PIXMAN_OP_SRC, pdst, &colour, 1, &rect); };
  pixmanCopy = [&] { pixman_image_composite32(PIXMAN_OP_SRC, psrc, nullptr, pdst, 0, 0, 0, 0, 0, 0, kW, kH); };
  pixman_transform_t scale;
  pixman_transform_init_scale(&scale, pixman_double_to_fixed(1024.0 / kW), pixman_double_to_fixed(1024.0 / kH));
  pixman_image_set_transform(pscaled, &scale);
  pixman_image_set_filter(pscaled, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  pixman_image_set_repeat(pscaled, PIXMAN_REPEAT_PAD);
  pixmanBilinear = [&] { pixman_image_composite32(PIXMAN_OP_SRC, pscaled, nullptr, pdst, 0, 0, 0, 0, 0, 0, kW, kH); };
  // The same scale turned by 20 degrees about the centre of the screen.
  pixman_f_transform_t f;
  pixman_f_transform_init_identity(&f);
  pixman_f_transform_translate(&f, nullptr, -kW / 2.0, -kH / 2.0);
  pixman_f_transform_rotate(&f, nullptr, std::cos(angle), std::sin(angle));
  pixman_f_transform_translate(&f, nullptr, kW / 2.0, kH / 2.0);
  pixman_f_transform_scale(&f, nullptr, 1024.0 / kW, 1024.0 / kH);
  pixman_transform_t rotation;
  pixman_transform_from_pixman_f_transform(&rotation, &f);
  pixman_image_set_transform(protated, &rotation);
  pixman_image_set_filter(protated, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  pixman_image_set_repeat(protated, PIXMAN_REPEAT_NONE);
  pixmanRotated = [&] { pixman_image_composite32(PIXMAN_OP_SRC, protated, nullptr, pdst, 0, 0, 0, 0, 0, 0, kW, kH); };
#endif

  States(0, nullptr, 0);
  PutSprite(0, kW / 2.0f, kH / 2.0f, kW, kH, 1, 0, 0xFF204060);
  // A solid copy over the whole target waits as a clear until something reads the pixels: asking for the
  // target writes them, so the fill is measured as drawn.
  measure("fill", nullptr, [d] { Draw(1); raster::Surface* s = nullptr; raster::GetRenderTarget(d, 0, &s); }, pixmanFill,
          kRepetitions);
  States(0, &picture, 0);
  PutSprite(0, kW / 2.0f, kH / 2.0f, kW, kH, 1, 0, 0xFFFFFFFF);
  measure("copy", nullptr, [] { Draw(1); }, pixmanCopy, kRepetitions);
  States(12, nullptr, 0);
  PutSprite(0, kW / 2.0f, kH / 2.0f, kW, kH, 1, 0, 0xFF808080);
  measure("mask12", restore, [] { Draw(1); }, nullptr, kRepetitions);
  States(0, &large, 1);
  PutSprite(0, kW / 2.0f, kH / 2.0f, kW, kH, 1, 0, 0xFFFFFFFF);
  measure("bilinear", nullptr, [] { Draw(1); }, pixmanBilinear, kRepetitions);
  PutSprite(0, kW / 2.0f, kH / 2.0f, kW, kH, 1, angle, 0xFFFFFFFF);
  measure("rotated", nullptr, [] { Draw(1); }, pixmanRotated, kRepetitions / 3);
  States(5, &pattern, 1);
  for (int i = 0; i < 20; ++i)
    PutSprite(i, 100.0f + (i % 5) * 250.0f, 120.0f + (i / 5) * 250.0f, 256, 256, 0.5f, 0, 0xFFFFFFFF);
  // Holes are held back and drawn together when something needs the pixels: asking for the target does.
  measure("holes", restore, [d] { Draw(20); raster::Surface* s = nullptr; raster::GetRenderTarget(d, 0, &s); }, nullptr,
          kRepetitions);
  // The editor's holes: 100 of two patterns in turn, a draw each, 48 to 160 pixels across and turned,
  // overlapping their neighbours in a jittered grid.
  CreateManagedTexture(&pattern2, raster::kFormatA8R8G8B8, 256, 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const double r = std::max(std::abs(x - 127.5), std::abs(y - 127.5));
      hole[y * 256 + x] = (r < 90 ? 255u : r < 128 ? uint32_t(255 * (128 - r) / 38) : 0u) * 0x01010101u;
    }
  WriteTexturePixels(&pattern2, 0, 0, 256, 256, hole.data());
  auto turnedHoles = [d, &pattern, &pattern2] {
    for (int i = 0; i < 100; ++i) {
      States(5, i % 2 ? &pattern2 : &pattern, 1);
      const float x = 100.0f + (i % 10) * 110.0f + float((i * 37) % 23), y = 80.0f + (i / 10) * 90.0f + float((i * 53) % 19);
      PutSprite(0, x, y, 160, 160, 0.3f + 0.7f * float((i * 7) % 100) / 99.0f, 0.3f + 0.05f * float(i % 13), 0xFF000000u);
      Draw(1);
    }
    raster::Surface* s = nullptr;
    raster::GetRenderTarget(d, 0, &s);
  };
  measure("holes_turned", restore, turnedHoles, nullptr, kRepetitions);

  if (!only) {
    reference.Sample(50, 5);
    reference.Print("raster");
  }
  for (const Figure& f : figures) {
    char line[64];
    std::snprintf(line, sizeof line, "raster.%s_ms", f.name);
    Print(line, f.ms, "ms");
    std::snprintf(line, sizeof line, "raster.%s.ratio", f.name);
    Print(line, reference.Ratio(f.ms), "x");
    if (f.pixman) {
      std::snprintf(line, sizeof line, "pixman.%s_ms", f.name);
      Print(line, f.pixmanMs, "ms");
      std::snprintf(line, sizeof line, "raster.%s.vs_pixman", f.name);
      Print(line, f.vsPixman, "x");
    }
  }

#if TL_HAVE_PIXMAN
  pixman_image_unref(pdst);
  pixman_image_unref(psrc);
  pixman_image_unref(pscaled);
  pixman_image_unref(protated);
#endif

  BindTexture(0, nullptr, 0);
  raster::SetRenderTarget(d, 0, GraphicsDevice.backBufferRecord);
  ReleaseDeviceTexture(&target);
  ReleaseDeviceTexture(&picture);
  ReleaseDeviceTexture(&large);
  ReleaseDeviceTexture(&pattern);
  ReleaseDeviceTexture(&pattern2);
  ShutdownGraphicsDevice();
  return 0;
}
