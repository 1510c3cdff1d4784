// How long a frame of the real editor takes with the headless backend, on the CPUs the benchmark was
// started on. The document: a 6000x4000 photo-like base picture and a 4000x3000 added picture (drawn by
// our own painter and written as BMP files into the program folder, then opened as a user opens them),
// the added one turned 20 degrees at scale 0.6, 100 holes of the shipped patterns at scales 0.3 to 1.0,
// mask on. At 1280x1024, each phase in turn: everything changing (the view moved by a quarter pixel
// every frame, so every frame is drawn whole) on one draw thread and on the pool's threads in alternate
// blocks, "ROT" on, still (nothing changes, nothing is drawn), a new hole carried across the canvas, and
// 500 turning holes on the pool's threads; then "ROT" at 2560x1440 on the pool's threads. Every ratio is
// held against the warm memcpy of one frame, sampled between the phases (bench/measure.h). Then the
// sample document left open on the machine's clock with nothing moving for 600 frames: the process's
// CPU time as a share of one core.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "editor/editor.h"
#include "editor/editor_scene.h"
#include "measure.h"
#include "photo.h"
#include "platform/headless/headless.h"
#include "platform/raster/raster.h"
#include "platform/realtime.h"
#include "program_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 1024;
constexpr int kWideWidth = 2560;
constexpr int kWideHeight = 1440;
constexpr int kWarmFrames = 20;       // left out at the start of a phase
constexpr int kRepeatWarmFrames = 5;  // left out at the start of a phase's block after its first
constexpr int kBlocks = 5;            // blocks the one-thread and pool frames alternate in
constexpr int kHoles = 100;
constexpr int kManyHoles = 500;
constexpr int kIdleFrames = 600;
constexpr int kIdleStartFrames = 30;  // the editor's start and the sample's reading, left out

// What each phase of a timed run does to the document, and on how many draw threads it is drawn.
enum Phase { kChanging, kPool, kTurning, kStill, kCarrying, kManyTurning, kWideTurning, kPhaseCount };
struct PhaseRule {
  bool pool;   // drawn on the pool's threads (else on the calling thread alone)
  bool turn;   // "ROT" on
  int frames;  // frames timed in each block of the phase, after the warm frames left out
};
constexpr PhaseRule kRules[kPhaseCount] = {
    {false, false, 200 / kBlocks}, {true, false, 200 / kBlocks}, {false, true, 200}, {false, false, 200},
    {false, false, 200},           {true, true, 100},            {true, true, 100},
};

// What the frame hook does: builds the document once the editor has started, then times each phase.
struct Session {
  std::vector<Phase> phases;
  size_t at = 0;
  int width = kWidth, height = kHeight;
  std::string base, added;  // the picture files
  bench::MemcpyReference* reference = nullptr;
  int threads = 1;          // the pool's threads for the phases that use it
  int poolThreadsSeen = 0;  // DrawThreads() while a pool phase ran
  int measured = 0;
  int warm = kWarmFrames;  // frames left out at the start of the block under way
  bool seen[kPhaseCount] = {};
  bool timing = false;
  Clock::time_point last;
  std::vector<double> frameMs[kPhaseCount];
  Phase phase() const { return phases[at]; }
};

// Where the carried hole is in the given frame of its phase: across the canvas and back, 7 pixels a frame.
void CarryPoint(int step, int* x, int* y) {
  const int span = 2 * (kWidth - 300);
  const int along = (step * 7) % span;
  *x = 150 + (along < span / 2 ? along : span - along);
  *y = 200 + (step * 3) % (kHeight - 400);
}

int HoleCount() {
  int n = 0;
  for (SpriteObject* slot : EditorState.holes) n += slot != nullptr;
  return n;
}

// The holes' unit on screen, in the canvas's picture pixels: 0.625 screen pixels at 1280x1024, growing with
// the window, whatever the picture's size.
float GridToCanvas() {
  const float w = static_cast<float>(editor_width()), h = static_cast<float>(editor_height());
  const float unit = std::min(w / 2048.0f, h / 1536.0f);
  return unit / EditorState.zoom;
}

// Holes in a jittered grid of ten columns over the middle of the canvas, each pattern in turn, scales 0.3 to
// 1.0 of the unit above (48 to 160 pixels across at 1280x1024); numbered from `first`, so that more holes
// fall between the first hundred. Their places are in the unit too, about the centre of the canvas as the
// centre of a 1280x1024 canvas.
void AddHoles(int first, int count) {
  const int patterns = std::max(1, EditorState.pattern_count);
  const float w = static_cast<float>(editor_width()), h = static_cast<float>(editor_height());
  const float toCanvas = GridToCanvas();
  int i = first;
  for (SpriteObject*& slot : EditorState.holes) {
    if (i >= first + count) break;
    if (slot) continue;
    const int cell = i % kHoles, round = i / kHoles;
    const float x = 100.0f + (cell % 10) * 110.0f + ((i * 37) % 23) + round * 22.0f;
    const float y = 80.0f + (cell / 10) * 90.0f + ((i * 53) % 19) + round * 15.0f;
    const float scale = 0.3f + 0.7f * static_cast<float>((i * 7) % 100) / 99.0f;
    slot = create_hole(i % patterns);
    place_hole(slot, w / 2 + (x - kWidth / 2) * toCanvas, h / 2 + (y - kHeight / 2) * toCanvas, scale * toCanvas);
    ++i;
  }
}

// Starts the next phase: what changes from now on, and the threads it is drawn on.
void EnterPhase(Session& s) {
  const Phase phase = s.phase();
  // A later block of a phase finds its caches and textures warm already.
  s.warm = s.seen[phase] ? kRepeatWarmFrames : kWarmFrames;
  s.seen[phase] = true;
  raster::SetDrawThreads(kRules[phase].pool ? s.threads : 1);
  EditorState.turning_holes = kRules[phase].turn ? 1 : 0;
  if (phase == kCarrying) {
    // A new hole of the first pattern, carried from the cursor's place as the pattern picker makes it.
    for (SpriteObject*& slot : EditorState.holes)
      if (!slot) {
        slot = create_hole(0);
        if (slot) hole_state(slot)->scale = GridToCanvas();
        break;
      }
  }
  if (phase == kManyTurning) AddHoles(kHoles, kManyHoles - HoleCount());
}

bool BuildDocument(const Session& s) {
  if (!load_picture_file(s.base, false) || !load_picture_file(s.added, true)) return false;
  EditorState.added_x = 527.0f;
  EditorState.added_y = -176.0f;
  EditorState.added_scale = 0.6f;
  EditorState.added_angle = 20.0f * 3.1415927f / 180.0f;
  EditorState.mask_on = 1;
  AddHoles(0, kHoles);
  return true;
}

// Runs the editor at the session's size through its phases; false when it ended before measuring them.
bool Run(Session& s, const std::string& folder) {
  headless::Reset();
  headless::SetScreenSize(s.width + 320, s.height + 176);
  headless::SetModulePath(folder + "/tessalunde");
  bool failed = false;
  headless::SetFrameHook([&](int frame) {
    const Clock::time_point now = Clock::now();
    if (s.timing) {
      if (++s.measured > s.warm) s.frameMs[s.phase()].push_back(bench::MsBetween(s.last, now));
      if (kRules[s.phase()].pool) s.poolThreadsSeen = raster::DrawThreads();
      if (s.measured == s.warm + kRules[s.phase()].frames) {
        s.measured = 0;
        if (++s.at == s.phases.size()) {
          s.timing = false;
          platform::PostQuitMessage(0);
        } else {
          // The reference between the phases, never right before a frame that is kept.
          s.reference->Sample(20, 2);
          EnterPhase(s);
        }
      }
      if (s.timing && (s.phase() == kChanging || s.phase() == kPool)) EditorState.pan_x = (frame & 1) ? 0.25f : 0.0f;
      if (s.timing && s.phase() == kCarrying) {
        int x = 0, y = 0;
        CarryPoint(s.measured, &x, &y);
        headless::MoveMouse(x, y);
      }
    }
    // Frame 2 runs the editor's init; the document is put in place before frame 4.
    if (frame == 4) {
      if (!BuildDocument(s)) {
        failed = true;
        platform::PostQuitMessage(0);
      } else {
        headless::MoveMouse(s.width / 2 + 7, s.height / 2 + 5);
        s.reference->Sample(20, 2);
        EnterPhase(s);
        s.timing = true;
      }
    }
    s.last = Clock::now();
  });
  const int status = AppMain(kEditorScenes);
  raster::SetDrawThreads(0);
  if (status != 0 || failed || s.frameMs[s.phases.back()].empty()) {
    std::fprintf(stderr, "editor: the program ended with status %d before the measurement%s\n", status,
                 failed ? " (the pictures did not open)" : "");
    return false;
  }
  return true;
}

// Paints a picture and writes it as a BMP file.
bool WritePhoto(const std::string& path, int width, int height, uint32_t seed) {
  const std::vector<uint8_t> bytes = art::EncodePhotoBmp(art::PhotoPainter(width, height, seed));
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  // `--holes-one-by-one` draws consecutive holes one after another instead of together, row by row.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--holes-one-by-one") == 0) raster::SetHoleGroups(false);
  const int cpus = bench::PrintCpus("editor", true);
  const std::string folder = bench::MakeProgramFolder("editor", kWidth, kHeight);
  if (folder.empty()) return 1;
  std::string wideFolder;
  auto fail = [&] {
    fs::remove_all(folder);
    if (!wideFolder.empty()) fs::remove_all(wideFolder);
    return 1;
  };

  bench::MemcpyReference reference;
  reference.Sample(50, 5);

  Session s;
  s.base = folder + "/base.bmp";
  s.added = folder + "/added.bmp";
  if (!WritePhoto(s.base, 6000, 4000, 1) || !WritePhoto(s.added, 4000, 3000, 2)) {
    std::fprintf(stderr, "editor: cannot write the pictures into %s\n", folder.c_str());
    return fail();
  }
  s.reference = &reference;
  s.threads = bench::PoolThreads(cpus);
  // The one-thread and pool frames of the changing document alternate in blocks, so that a busier moment
  // of a shared machine weighs on both alike.
  for (int b = 0; b < kBlocks; ++b) s.phases.insert(s.phases.end(), {kChanging, kPool});
  s.phases.insert(s.phases.end(), {kTurning, kStill, kCarrying, kManyTurning});
  if (!Run(s, folder)) return fail();
  const int patterns = EditorState.pattern_count;

  // The wide window's own program folder (and state folder), the same picture files.
  wideFolder = bench::MakeProgramFolder("editor", kWideWidth, kWideHeight);
  if (wideFolder.empty()) return fail();
  Session wide;
  wide.width = kWideWidth;
  wide.height = kWideHeight;
  wide.base = s.base;
  wide.added = s.added;
  wide.reference = &reference;
  wide.threads = s.threads;
  wide.phases = {kWideTurning};
  if (!Run(wide, wideFolder)) return fail();
  fs::remove_all(wideFolder);
  setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
  reference.Sample(50, 5);

  auto ms = [&](Phase p) { return bench::Median(p == kWideTurning ? wide.frameMs[p] : s.frameMs[p]); };
  std::printf("editor.patterns: %d count\n", patterns);
  reference.Print("editor");
  std::printf("editor.frame_ms: %.3f ms\n", ms(kChanging));
  std::printf("editor.ratio: %.1f x\n", reference.Ratio(ms(kChanging)));
  std::printf("editor.turning.frame_ms: %.3f ms\n", ms(kTurning));
  std::printf("editor.turning.ratio: %.1f x\n", reference.Ratio(ms(kTurning)));
  std::printf("editor.pool.threads: %d threads\n", s.poolThreadsSeen);
  std::printf("editor.pool.frame_ms: %.3f ms\n", ms(kPool));
  std::printf("editor.pool.ratio: %.1f x\n", reference.Ratio(ms(kPool)));
  std::printf("editor.holes500_turning_ms: %.3f ms\n", ms(kManyTurning));
  std::printf("editor.turning_2560x1440_ms: %.3f ms\n", ms(kWideTurning));
  std::printf("editor.still.frame_ms: %.3f ms\n", ms(kStill));
  std::printf("editor.still.ratio: %.2f x\n", reference.Ratio(ms(kStill)));
  std::printf("editor.carry.frame_ms: %.3f ms\n", ms(kCarrying));
  std::printf("editor.carry.ratio: %.2f x\n", reference.Ratio(ms(kCarrying)));
  std::fflush(stdout);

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
