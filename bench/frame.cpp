// How long one editor-like frame takes at 1280x1024 on one core with the headless backend, held
// against a plain copy of one frame's pixels in the same run: base picture at zoom 0.6, a rotated
// added picture, 20 holes in mode 5, the mask in mode 12, borders, 13 icons, the composite copy, present.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device/device.h"
#include "frame/engine.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "resource/registry.h"
#include "sprite/objects.h"
#include "sprite/sprite.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 1024;
constexpr int kRunFrames = 10;     // frames measured in each run of one thread count
constexpr int kRunWarmFrames = 3;  // frames before them in the run
constexpr int kMeasuredFrames = 120;

intptr_t Procedure(platform::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  return platform::DefWindowProc(w, m, wp, lp);
}

int MakeTexture(const char* group, const char* name, int w, int h, uint32_t (*texel)(int x, int y)) {
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = texel(x, y);
  const int id = TexCreateBlank(group, name, w, h, 0);
  if (id) TexWritePixels(id, 0, 0, w, h, pixels.data());
  return id;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Scene {
  OwnerId owner;
  int base, added, pattern;
  int icons[13];
};

// What the editor queues in one frame of its canvas, menu and borders: both pictures copy (mode 0)
// with colour 0x00FFFFFF at the canvas zoom, the holes add their pattern, the mask shows where the
// holes left no coverage, black bands paint the outside of the base picture.
void QueueEditorFrame(const Scene& s, int frame) {
  constexpr float kZoom = 0.6f;
  SpriteObject* base =
      SpriteFrameTex(s.owner, s.base, 0x00FFFFFF, kWidth * 0.5f, kHeight * 0.5f, 0.5f, 0.5f, kZoom, kZoom, 39);
  SpriteSetBlend(base, 0);
  SpriteObject* added = SpriteFrameTex(s.owner, s.added, 0x00FFFFFF, 700, 500, 0.5f, 0.5f, kZoom, kZoom, 38);
  SpriteSetBlend(added, 0);
  SpriteSetRotation(added, 0.3f);
  for (int i = 0; i < 20; ++i) {
    SpriteObject* hole = SpriteFrameTex(s.owner, s.pattern, 0xFFFFFFFF, 150.0f + (i % 5) * 230.0f + (frame & 7),
                                        300.0f + (i / 5) * 120.0f, 0.5f, 0.5f, 0.5f, 0.5f, 23);
    SpriteSetBlend(hole, 5);
  }
  SpriteObject* mask = SpriteFrameRect(s.owner, 0xFF305070, 0, 0, kWidth, kHeight, 0, 0, 1, 1, 21);
  SpriteSetBlend(mask, 12);
  const float left = kWidth * 0.5f - 1024 * kZoom, right = kWidth * 0.5f + 1024 * kZoom;
  const float top = kHeight * 0.5f - 512 * kZoom, bottom = kHeight * 0.5f + 512 * kZoom;
  SpriteFrameRect(s.owner, 0xFF000000, 0, 0, kWidth, top, 0, 0, 1, 1, 16);
  SpriteFrameRect(s.owner, 0xFF000000, 0, bottom, kWidth, kHeight - bottom, 0, 0, 1, 1, 16);
  SpriteFrameRect(s.owner, 0xFF000000, 0, top, left, bottom - top, 0, 0, 1, 1, 16);
  SpriteFrameRect(s.owner, 0xFF000000, right, top, kWidth - right, bottom - top, 0, 0, 1, 1, 16);
  for (int i = 0; i < 13; ++i) SpriteFrameRegion(s.owner, s.icons[i], 0xFFFFFFFF, 4, 40.0f + i * 70.0f, 0, 0, 1, 1, 14);
}

}  // namespace

int main() {
  // The bench runs on the CPUs it was started on; the rasteriser draws large frames with as many threads
  // (TL_DRAW_THREADS=1 for one thread).

  headless::Reset();
  headless::SetScreenSize(1600, 1200);
  platform::WindowHandle window =
      platform::CreateMainWindow("KV", "Tessalunde", 0, 0, 0, kWidth, kHeight, Procedure);
  ScreenDescription d{kWidth, kHeight, kWidth, kHeight, 0};
  if (!window || !InitEngine(window, kWidth, kHeight, 32, &d)) {
    std::fprintf(stderr, "frame: cannot start the engine\n");
    return 1;
  }

  Scene s{};
  s.owner = OwnerAllocate();
  s.base = MakeTexture("load", "xa", 2048, 1024, [](int x, int y) {
    return 0xFF000000u | static_cast<uint32_t>(x & 0xFF) << 16 | static_cast<uint32_t>(y & 0xFF) << 8 | ((x ^ y) & 0xFF);
  });
  s.added = MakeTexture("load", "xb", 1024, 1024, [](int x, int y) {
    return 0xFF000000u | static_cast<uint32_t>((x * 3) & 0xFF) << 8 | static_cast<uint32_t>(y & 0xFF);
  });
  s.pattern = MakeTexture("pattern", "m0001", 256, 256, [](int x, int y) {
    const float dx = x - 127.5f, dy = y - 127.5f;
    const float r = std::sqrt(dx * dx + dy * dy);
    const uint32_t a = r < 100 ? 255u : (r < 128 ? static_cast<uint32_t>((128 - r) * 255 / 28) : 0u);
    return a << 24 | 0xFFFFFF;
  });
  MakeTexture("icon", "sheet", 512, 512, [](int x, int y) {
    return ((x / 8 + y / 8) & 1) ? 0xFFE0E0E0u : 0x80404040u;
  });
  for (int i = 0; i < 13; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "i%02d", i);
    s.icons[i] = RegionDefine("icon", name, (i % 8) * 0.125f, (i / 8) * 0.125f, 0.125f, 0.125f, "sheet");
  }

  // One thread and the given CPUs' threads take turns in runs of frames, so that both meet the same
  // neighbours on a shared machine; the first frames of a run settle the draw threads and are left out.
  std::vector<double> frameMs, poolMs;
  const int poolThreads = raster::DrawThreads();
  for (int run = 0; run < 2 * kMeasuredFrames / kRunFrames; ++run) {
    const bool pool = run % 2 == 1;
    raster::SetDrawThreads(pool ? 0 : 1);
    for (int f = 0; f < kRunWarmFrames + kRunFrames; ++f) {
      const auto t0 = std::chrono::steady_clock::now();
      QueueEditorFrame(s, run * 64 + f);
      RunFrame();
      const auto t1 = std::chrono::steady_clock::now();
      if (run >= 2 && f >= kRunWarmFrames)
        (pool ? poolMs : frameMs).push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
  }
  raster::SetDrawThreads(0);

  std::vector<uint32_t> from(static_cast<size_t>(kWidth) * kHeight, 0x12345678u);
  std::vector<uint32_t> to(from.size());
  std::vector<double> copyMs;
  for (int i = 0; i < kMeasuredFrames; ++i) {
    from[i] = static_cast<uint32_t>(i);
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(to.data(), from.data(), from.size() * sizeof(uint32_t));
    const auto t1 = std::chrono::steady_clock::now();
    copyMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  volatile uint32_t sink = to[kWidth * 7 + 3];
  (void)sink;

  const double frame = Median(frameMs);
  const double copy = Median(copyMs);
  std::printf("frame.ms: %.3f ms\n", frame);
  std::printf("frame.memcpy_ms: %.3f ms\n", copy);
  std::printf("frame.ratio: %.1f x\n", frame / copy);
  const double pool = Median(poolMs);
  std::printf("frame.pool_ms: %.3f ms\n", pool);
  std::printf("frame.pool.ratio: %.1f x\n", pool / copy);
  std::printf("pool.threads: %d count\n", poolThreads);
  std::printf("pool.scaling: %.2f x\n", frame / pool);
  ShutdownEngine();
  return 0;
}
