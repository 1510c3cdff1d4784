// How long one editor-like frame takes at 1280x1024 with the headless backend, held against the warm
// memcpy of one frame in the same run (bench/measure.h): base picture at zoom 0.6, a rotated added
// picture, 20 holes in mode 5, the mask in mode 12, borders, 13 icons, the composite copy, present.
// Drawn in parts (only the holes move, a pixel a frame) and whole (the base picture moves a quarter
// pixel as well), both on the calling thread alone, and whole on the pool's threads, one per CPU the
// benchmark was started on (at most 8), against one thread; the three in alternate blocks.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "device/device.h"
#include "frame/engine.h"
#include "measure.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "platform/raster/raster.h"
#include "resource/registry.h"
#include "sprite/objects.h"
#include "sprite/sprite.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 1024;
constexpr int kWarmFrames = 10;        // left out before a kind of frame's first block
constexpr int kRepeatWarmFrames = 3;   // left out before its later blocks
constexpr int kBlocks = 5;             // blocks the three kinds of frame alternate in
constexpr int kBlockFrames = 24;       // frames kept in each block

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

struct Scene {
  OwnerId owner;
  int base, added, pattern;
  int icons[13];
};

// What the editor queues in one frame of its canvas, menu and borders: both pictures copy (mode 0)
// with colour 0x00FFFFFF at the canvas zoom, the holes add their pattern, the mask shows where the
// holes left no coverage, black bands paint the outside of the base picture.
// `whole` moves the base picture by a quarter pixel every other frame, so that every pixel may change.
void QueueEditorFrame(const Scene& s, int frame, bool whole) {
  constexpr float kZoom = 0.6f;
  const float shift = whole && (frame & 1) ? 0.25f : 0.0f;
  SpriteObject* base = SpriteFrameTex(s.owner, s.base, 0x00FFFFFF, kWidth * 0.5f + shift, kHeight * 0.5f, 0.5f, 0.5f,
                                      kZoom, kZoom, 39);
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

// Adds the times of kBlockFrames frames drawn after `warm` left out; false when any kept frame was not
// drawn the way asked (whole or in parts).
bool TimeFrames(const Scene& s, bool whole, int warm, std::vector<double>* frameMs) {
  bool asked = true;
  for (int f = 0; f < warm + kBlockFrames; ++f) {
    const FrameRedrawStats before = GetFrameRedrawStats();
    const auto t0 = std::chrono::steady_clock::now();
    QueueEditorFrame(s, f, whole);
    RunFrame();
    const auto t1 = std::chrono::steady_clock::now();
    if (f < warm) continue;
    frameMs->push_back(bench::MsBetween(t0, t1));
    const FrameRedrawStats& after = GetFrameRedrawStats();
    asked = asked && (whole ? after.wholeFrames : after.partFrames) == (whole ? before.wholeFrames : before.partFrames) + 1;
  }
  return asked;
}

}  // namespace

int main() {
  const int cpus = bench::PrintCpus("frame", true);
  bench::MemcpyReference reference;
  reference.Sample(50, 5);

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

  // The three kinds alternate in blocks, so that a busier moment of a shared machine weighs on all alike.
  std::vector<double> partialMs, wholeMs, pooledMs;
  bool asked = true;
  int threads = 1;
  for (int b = 0; b < kBlocks; ++b) {
    const int warm = b == 0 ? kWarmFrames : kRepeatWarmFrames;
    raster::SetDrawThreads(1);
    asked = TimeFrames(s, false, warm, &partialMs) && asked;
    asked = TimeFrames(s, true, warm, &wholeMs) && asked;
    raster::SetDrawThreads(bench::PoolThreads(cpus));
    threads = raster::DrawThreads();
    asked = TimeFrames(s, true, warm, &pooledMs) && asked;
    reference.Sample(10, 1);
  }
  raster::SetDrawThreads(0);
  reference.Sample(50, 5);
  if (!asked) std::fprintf(stderr, "frame: some frames were not drawn whole or in parts as asked\n");
  const double partial = bench::Median(partialMs), whole = bench::Median(wholeMs), pooled = bench::Median(pooledMs);

  reference.Print("frame");
  std::printf("frame.partial_ms: %.3f ms\n", partial);
  std::printf("frame.partial.ratio: %.1f x\n", reference.Ratio(partial));
  std::printf("frame.whole_ms: %.3f ms\n", whole);
  std::printf("frame.whole.ratio: %.1f x\n", reference.Ratio(whole));
  std::printf("pool.threads: %d threads\n", threads);
  std::printf("pool.whole_ms: %.3f ms\n", pooled);
  std::printf("pool.scaling: %.2f x\n", pooled > 0 ? whole / pooled : 0.0);
  ShutdownEngine();
  return 0;
}
