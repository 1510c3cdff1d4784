// How long a frame of the real editor takes at 1280x1024 on one core with the headless backend: a
// generated document (2048x1536 base picture, 1024x1024 added picture turned 20 degrees at scale 0.8,
// 100 holes of the shipped patterns at scales 0.3 to 1.0, mask on) with everything changing (the view
// moved by a quarter pixel every frame, so every frame is drawn whole), with "ROT" on, still (nothing
// changes, nothing is drawn) and with a new hole carried across the canvas. Each frame is held against a
// plain copy of one frame's pixels timed beside it. Then the sample document left open on the machine's
// clock with nothing moving for 600 frames: the process's CPU time as a share of one core.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "program_folder.h"
#include "editor/editor_scene.h"
#include "editor/editor.h"
#include "platform/headless/headless.h"
#include "platform/realtime.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 1024;
constexpr int kWarmFrames = 20;
constexpr int kMeasuredFrames = 200;
constexpr int kHoles = 100;
constexpr int kIdleFrames = 600;
constexpr int kIdleStartFrames = 30;  // the editor's start and the sample's reading, left out

// What each phase of the timed run does to the document, in order.
enum Phase { kChanging, kTurning, kStill, kCarrying, kPhaseCount };

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A 24-bit bottom-up bitmap whose colours vary smoothly and in fine detail, as a photograph does.
std::vector<uint8_t> Picture(int w, int h, int seed) {
  const int rowBytes = (w * 3 + 3) & ~3;
  std::vector<uint8_t> b(54 + static_cast<size_t>(rowBytes) * h, 0);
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
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &b[54 + static_cast<size_t>(y) * rowBytes + x * 3];
      p[0] = static_cast<uint8_t>(x * 255 / w + seed);
      p[1] = static_cast<uint8_t>(y * 255 / h + ((x ^ y) & 15));
      p[2] = static_cast<uint8_t>(128 + 100 * std::sin((x + seed) * 0.01) * std::cos(y * 0.013));
    }
  return b;
}

// What the frame hook does: builds the document once the editor has started, then times frames.
struct Session {
  int frame = 0;
  Clock::time_point last;
  bool timing = false;
  std::vector<double> frameMs, copyMs, ratios;
  std::vector<uint32_t> from, to;
  int phase = kChanging;
  int measured = 0;
  std::vector<double> results[kPhaseCount][3];
};

// Where the carried hole is in the given frame of its phase: across the canvas and back, 7 pixels a frame.
void CarryPoint(int step, int* x, int* y) {
  const int span = 2 * (kWidth - 300);
  const int along = (step * 7) % span;
  *x = 150 + (along < span / 2 ? along : span - along);
  *y = 200 + (step * 3) % (kHeight - 400);
}

// Starts the next phase: what changes from now on.
void EnterPhase(int phase) {
  if (phase == kTurning) EditorState.turning_holes = 1;
  if (phase == kStill) EditorState.turning_holes = 0;
  if (phase == kCarrying) {
    // A new hole of the first pattern, carried from the cursor's place as the pattern picker makes it.
    for (SpriteObject*& slot : EditorState.holes)
      if (!slot) {
        slot = create_hole(0);
        break;
      }
  }
}

void BuildDocument() {
  const std::vector<uint8_t> base = Picture(2048, 1536, 0);
  const std::vector<uint8_t> added = Picture(1024, 1024, 90);
  hold_picture_bytes(&EditorState.base_bytes, &EditorState.base_size, base.data(), base.size());
  hold_picture_bytes(&EditorState.added_bytes, &EditorState.added_size, added.data(), added.size());
  rebuild_pictures();
  fit_view();
  EditorState.region_u0 = EditorState.region_v0 = 0.0f;
  EditorState.region_u1 = EditorState.region_v1 = 1.0f;
  EditorState.added_x = 180.0f;
  EditorState.added_y = -60.0f;
  EditorState.added_scale = 0.8f;
  EditorState.added_angle = 20.0f * 3.1415927f / 180.0f;
  EditorState.added_visible = 1;
  set_added_switch(1);
  EditorState.mask_on = 1;
  // Holes spread over the canvas in a jittered grid, each pattern in turn, scales 0.3 to 1.0.
  const int count = std::max(1, EditorState.pattern_count);
  for (int i = 0; i < kHoles; ++i) {
    const float x = 100.0f + (i % 10) * 110.0f + ((i * 37) % 23);
    const float y = 80.0f + (i / 10) * 90.0f + ((i * 53) % 19);
    const float scale = 0.3f + 0.7f * static_cast<float>((i * 7) % 100) / 99.0f;
    EditorState.holes[i] = create_hole(i % count);
    place_hole(EditorState.holes[i], x, y, scale);
  }
}

}  // namespace

int main() {
  // The bench runs on the CPUs it was started on; the rasteriser draws large frames with as many threads
  // (TL_DRAW_THREADS=1 for one thread).

  const std::string folder = bench::MakeProgramFolder("editor", kWidth, kHeight);
  if (folder.empty()) return 1;

  headless::Reset();
  headless::SetScreenSize(1600, 1200);
  headless::SetModulePath(folder + "/tessalunde");

  Session s;
  s.from.assign(static_cast<size_t>(kWidth) * kHeight, 0x12345678u);
  s.to.resize(s.from.size());
  int patterns = 0;
  headless::SetFrameHook([&](int frame) {
    const Clock::time_point now = Clock::now();
    // The frame that just ended, then a copy of one frame's pixels beside it.
    if (s.timing) {
      const double ms = std::chrono::duration<double, std::milli>(now - s.last).count();
      s.from[static_cast<size_t>(frame) % s.from.size()] = static_cast<uint32_t>(frame);
      const Clock::time_point c0 = Clock::now();
      std::memcpy(s.to.data(), s.from.data(), s.from.size() * sizeof(uint32_t));
      const Clock::time_point c1 = Clock::now();
      const double copy = std::chrono::duration<double, std::milli>(c1 - c0).count();
      if (++s.measured > kWarmFrames) {
        s.results[s.phase][0].push_back(ms);
        s.results[s.phase][1].push_back(copy);
        s.results[s.phase][2].push_back(ms / copy);
      }
      if (s.measured == kWarmFrames + kMeasuredFrames) {
        s.measured = 0;
        if (++s.phase == kPhaseCount) platform::PostQuitMessage(0); else EnterPhase(s.phase);
      }
      if (s.phase == kChanging) EditorState.pan_x = (frame & 1) ? 0.25f : 0.0f;
      if (s.phase == kCarrying) {
        int x = 0, y = 0;
        CarryPoint(s.measured, &x, &y);
        headless::MoveMouse(x, y);
      }
    }
    // Frame 2 runs the editor's init; the document is put in place before frame 4.
    if (frame == 4) {
      BuildDocument();
      patterns = EditorState.pattern_count;
      headless::MoveMouse(kWidth / 2 + 7, kHeight / 2 + 5);
      s.timing = true;
    }
    s.last = Clock::now();
  });
  const int status = AppMain(kEditorScenes);
  if (status != 0 || s.results[kCarrying][2].empty()) {
    fs::remove_all(folder);
    std::fprintf(stderr, "editor: the program ended with status %d before the measurement\n", status);
    return 1;
  }
  std::printf("editor.patterns: %d count\n", patterns);
  std::printf("editor.frame_ms: %.3f ms\n", Median(s.results[kChanging][0]));
  std::printf("editor.memcpy_ms: %.3f ms\n", Median(s.results[kChanging][1]));
  std::printf("editor.ratio: %.1f x\n", Median(s.results[kChanging][2]));
  std::printf("editor.turning.frame_ms: %.3f ms\n", Median(s.results[kTurning][0]));
  std::printf("editor.turning.ratio: %.1f x\n", Median(s.results[kTurning][2]));
  std::printf("editor.still.frame_ms: %.3f ms\n", Median(s.results[kStill][0]));
  std::printf("editor.still.ratio: %.2f x\n", Median(s.results[kStill][2]));
  std::printf("editor.carry.frame_ms: %.3f ms\n", Median(s.results[kCarrying][0]));
  std::printf("editor.carry.ratio: %.2f x\n", Median(s.results[kCarrying][2]));

  // The sample document, left open: the machine's clock, the real pacing, the cursor resting on the canvas.
  fs::create_directories(folder + "/sav");
  const fs::path sample = fs::path(bench::DataBin()).parent_path() / "sav" / "sample.sav";
  if (fs::exists(sample)) fs::copy_file(sample, fs::path(folder) / "sav" / "sample.sav");
  headless::Reset();
  headless::UseRealClock(true);
  headless::SetScreenSize(1600, 1200);
  headless::SetModulePath(folder + "/tessalunde");
  double cpuStart = 0, cpu = 0;
  int64_t wallStart = 0, wall = 0;
  headless::SetFrameHook([&](int frame) {
    if (frame == 4) headless::MoveMouse(kWidth / 2 + 7, kHeight / 2 + 5);
    if (frame == kIdleStartFrames) {
      cpuStart = platform::realtime::ProcessCpuSeconds();
      wallStart = platform::realtime::CounterNow();
    }
    if (frame == kIdleStartFrames + kIdleFrames) {
      cpu = platform::realtime::ProcessCpuSeconds() - cpuStart;
      wall = platform::realtime::CounterNow() - wallStart;
    }
  });
  headless::EndAfterFrames(kIdleStartFrames + kIdleFrames);
  const int idleStatus = AppMain(kEditorScenes);
  const bool sampleShown = EditorState.base_size > 0;
  fs::remove_all(folder);
  if (idleStatus != 0 || wall <= 0) {
    std::fprintf(stderr, "editor: the idle run ended with status %d\n", idleStatus);
    return 1;
  }
  if (!sampleShown) std::fprintf(stderr, "editor: the idle run showed no sample document\n");
  std::printf("editor.idle_cpu_percent: %.2f %%\n", 100.0 * cpu / (static_cast<double>(wall) / 1e9));
  return 0;
}
