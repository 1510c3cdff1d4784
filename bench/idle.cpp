// What the real editor costs when the user does little: left open on a document with nothing moving
// (600 frames on the machine's clock, the process's CPU time as a share of one core), and a hole carried
// across the canvas (the time of one frame against a plain copy of one frame's pixels in the same run).
// The document is the sample one when the build has it, else two pictures opened with the mask on.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/sequencer.h"
#include "editor/editor.h"
#include "gfx/engine.h"
#include "platform/headless/headless.h"
#include "platform/realtime.h"
#include "resource/registry.h"
#include "sprite/sprite.h"

namespace {

constexpr int kWidth = 1280;  // the client size the editor takes on a 1600 x 1200 screen
constexpr int kHeight = 1024;
constexpr int kIdleFrames = 600;
constexpr int kCarryFrames = 240;
constexpr int kStartFrames = 30;  // opening the document, left out of the figures

std::vector<uint8_t> PictureBmp(int w, int h, int seed) {
  const int rowBytes = (w * 3 + 3) & ~3;
  const uint32_t dataSize = static_cast<uint32_t>(rowBytes * h);
  std::vector<uint8_t> b(54 + dataSize, 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  b[0] = 'B', b[1] = 'M';
  put32(2, 54 + dataSize);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  b[26] = 1, b[28] = 24;
  put32(34, dataSize);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &b[54 + static_cast<size_t>(y) * rowBytes + x * 3];
      p[0] = static_cast<uint8_t>(x + seed * 50), p[1] = static_cast<uint8_t>(y * 2), p[2] = static_cast<uint8_t>(x ^ y);
    }
  return b;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// The runnable folder this benchmark was built in: build/bench/idle beside build/tessalunde.
std::string BuildFolder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return self.parent_path().parent_path().string();
}

// A click on a menu item (its centre), spread over two frames.
void MenuClick(int row, int frame, int at) {
  static const int kTop[kMenuRows] = {0, 32, 64, 104, 136, 168, 208, 240, 280, 320, 352, 384, 416};
  if (frame == at) headless::MoveMouse(32, kTop[row] + 16), headless::SetKey(kKeyLeftButton, true);
  if (frame == at + 1) headless::SetKey(kKeyLeftButton, false);
}

// Opens the document in the first frames: the sample file is read by the editor itself; when that left
// no picture, two pictures are opened through their dialogs and the mask is switched on.
void OpenDocument(int frame, const std::string& pictures) {
  static bool open = false;
  if (frame == 3) open = EditorState.base_size == 0;
  if (!open) return;
  if (frame == 4) headless::QueueFileDialogAnswer(true, pictures + "/base.bmp");
  MenuClick(3, frame, 4);
  if (frame == 8) headless::QueueFileDialogAnswer(true, pictures + "/added.bmp");
  MenuClick(4, frame, 8);
  MenuClick(6, frame, 12);
}

// A hole of the editor's kind, drawn by hand where the editor has none: pattern, mode 5, with its glow.
void SimulatedHole(int pattern, float x, float y) {
  SpriteObject* hole = SpriteFrameTex(0, pattern, 0xFF000000, x, y, 0.5f, 0.5f, 0.5f, 0.5f, 23);
  if (hole) SpriteSetBlend(hole, 5);
  SpriteObject* glow = SpriteFrameTex(0, pattern, 0x400000FF, x, y, 0.5f, 0.5f, 0.5f, 0.5f, 15);
  if (glow) SpriteSetBlend(glow, 2);
}

}  // namespace

int main() {
  const std::string build = BuildFolder();
  char pattern[] = "/tmp/tl_idle_XXXXXX";
  const std::string pictures = mkdtemp(pattern);
  WriteFile(pictures + "/base.bmp", PictureBmp(1600, 1000, 1));
  WriteFile(pictures + "/added.bmp", PictureBmp(700, 500, 2));

  // ---- idle: the machine's clock, nothing moving -------------------------------------------------
  headless::Reset();
  headless::UseRealClock(true);
  headless::SetScreenSize(1600, 1200);
  headless::SetModulePath(build + "/tessalunde");
  SetSceneTableForTest(nullptr);
  double cpuStart = 0, cpu = 0;
  int64_t wallStart = 0, wall = 0;
  headless::SetFrameHook([&](int frame) {
    OpenDocument(frame, pictures);
    if (frame == 20) headless::MoveMouse(700, 500);
    if (frame == kStartFrames) {
      cpuStart = platform::realtime::ProcessCpuSeconds();
      wallStart = platform::realtime::CounterNow();
    }
    if (frame == kStartFrames + kIdleFrames) {
      cpu = platform::realtime::ProcessCpuSeconds() - cpuStart;
      wall = platform::realtime::CounterNow() - wallStart;
    }
  });
  headless::EndAfterFrames(kStartFrames + kIdleFrames);
  if (AppMain() != 0 || wall <= 0) {
    std::fprintf(stderr, "idle: the editor did not run\n");
    return 1;
  }
  const FrameRedrawStats idle = GetFrameRedrawStats();
  std::printf("editor.idle_cpu_percent: %.2f %%\n", 100.0 * cpu / (static_cast<double>(wall) / 1e9));
  std::printf("editor.idle_unchanged_frames: %d frames\n", idle.unchangedFrames);
  if (EditorState.base_size == 0) std::fprintf(stderr, "idle: the editor showed no picture\n");

  // ---- a hole carried across the canvas: frame time on one core ---------------------------------
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  sched_setaffinity(0, sizeof(one), &one);
  headless::Reset();
  headless::SetScreenSize(1600, 1200);
  headless::SetModulePath(build + "/tessalunde");
  SetSceneTableForTest(nullptr);
  std::vector<double> frameMs;
  std::chrono::steady_clock::time_point frameStart;
  bool simulated = false;
  int patternTexture = 0;
  headless::SetFrameHook([&](int frame) {
    const auto now = std::chrono::steady_clock::now();
    if (frame > kStartFrames + 1) frameMs.push_back(std::chrono::duration<double, std::milli>(now - frameStart).count());
    OpenDocument(frame, pictures);
    // The pattern picker, its first pattern, then the hole follows the cursor.
    MenuClick(8, frame, 16);
    if (frame == 19) headless::MoveMouse(130, 130);
    if (frame == 20) headless::SetKey(kKeyLeftButton, true);
    if (frame == 21) headless::SetKey(kKeyLeftButton, false);
    if (frame == kStartFrames) {
      simulated = EditorState.mode != CarryingHole;
      if (simulated) {
        std::vector<uint32_t> disc(128 * 128);
        for (int y = 0; y < 128; ++y)
          for (int x = 0; x < 128; ++x) {
            const float r = std::hypot(x - 63.5f, y - 63.5f);
            disc[static_cast<size_t>(y) * 128 + x] = (r < 50 ? 255u : r < 64 ? static_cast<uint32_t>((64 - r) * 18) : 0u) << 24 | 0xFFFFFF;
          }
        patternTexture = TexCreateBlank("pattern", "bench", 128, 128, 0);
        TexWritePixels(patternTexture, 0, 0, 128, 128, disc.data());
      }
    }
    if (frame > kStartFrames) {
      const int step = frame - kStartFrames;
      const int x = 100 + (step * 5) % (kWidth - 200), y = 150 + (step * 3) % (kHeight - 300);
      headless::MoveMouse(x, y);
      if (simulated) SimulatedHole(patternTexture, static_cast<float>(x), static_cast<float>(y));
    }
    frameStart = std::chrono::steady_clock::now();
  });
  headless::EndAfterFrames(kStartFrames + kCarryFrames);
  if (AppMain() != 0 || frameMs.empty()) {
    std::fprintf(stderr, "idle: the editor did not run\n");
    return 1;
  }
  if (simulated) std::fprintf(stderr, "idle: this editor carries no holes; a hole of its kind is drawn by hand\n");

  std::vector<uint32_t> from(static_cast<size_t>(kWidth) * kHeight, 0x12345678u);
  std::vector<uint32_t> to(from.size());
  std::vector<double> copyMs;
  for (int i = 0; i < 120; ++i) {
    from[static_cast<size_t>(i)] = static_cast<uint32_t>(i);
    const auto t0 = std::chrono::steady_clock::now();
    std::memcpy(to.data(), from.data(), from.size() * sizeof(uint32_t));
    const auto t1 = std::chrono::steady_clock::now();
    copyMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  volatile uint32_t sink = to[kWidth * 7 + 3];
  (void)sink;
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double frame = median(frameMs), copy = median(copyMs);
  std::printf("editor.carry.ms: %.3f ms\n", frame);
  std::printf("editor.carry.memcpy_ms: %.3f ms\n", copy);
  std::printf("editor.carry.ratio: %.1f x\n", frame / copy);
  std::filesystem::remove_all(pictures);
  return 0;
}
