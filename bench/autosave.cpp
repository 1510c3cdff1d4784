// What never losing work costs: the real editor on the headless backend with a document of two
// 24-megapixel pictures (6000x4000 bitmaps, 72 MB each) and 500 holes, the added picture moved a
// pixel every frame so that every frame changes the document and is drawn.
//  - autosave.frame_delay_ms: the largest frame time from an autosave's hand-over until its write
//    has ended, less the largest of as many frames before without an autosave (the goal is 2 ms at
//    most); autosave.handover_ms is the autosave's own work inside its frame (the document taken and
//    handed over), autosave.write_ms how long the writer thread took to write the recovery file.
//  - undo.history_kb: the heap the history takes for 1000 steps on that document, each step moving
//    one hole (so no two steps share a hole list: the worst case), beyond the pictures (goal 12288 kB).
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "program_folder.h"
#include "editor/editor.h"
#include "editor/editor_scene.h"
#include "measure.h"
#include "photo.h"
#include "platform/headless/headless.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kPictureWidth = 6000;
constexpr int kPictureHeight = 4000;
constexpr int kHoles = 500;
constexpr int kBaselineFrames = 300;
constexpr int kAutosaves = 3;

// Rows of plain ramps; the file's rows are numbered bottom-up, as they are stored.
std::vector<uint8_t> Picture(int w, int h, int seed) {
  return art::EncodeBmp24(w, h, [&](int top, uint8_t* row) {
    const int y = h - 1 - top;
    for (int x = 0; x < w; ++x) {
      row[x * 3 + 0] = static_cast<uint8_t>(x + seed);
      row[x * 3 + 1] = static_cast<uint8_t>(y ^ seed);
      row[x * 3 + 2] = static_cast<uint8_t>((x + y) / 3);
    }
  });
}

using bench::Median;


}  // namespace

int main() {
  bench::PrintCpus("autosave", false);
  const std::string folder = bench::MakeProgramFolder("autosave", kWidth, kHeight);
  if (folder.empty()) return 1;

  headless::Reset();
  headless::SetScreenSize(1600, 1200);
  headless::SetModulePath(folder + "/tessalunde");

  std::vector<double> baseline, during;
  double worst_extra = 0, write_ms = 0, handover_ms = 0;
  int autosaves = 0, frames_during = 0;
  bool writing = false;
  uint64_t writes_before = 0;
  Clock::time_point last{}, handed{};
  size_t history_bytes_measured = 0, history_bytes_counted = 0;
  bool failed = false;

  headless::SetFrameHook([&](int frame) {
    const Clock::time_point now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - last).count();
    if (frame == 4) {
      const std::vector<uint8_t> base = Picture(kPictureWidth, kPictureHeight, 0);
      const std::vector<uint8_t> added = Picture(kPictureWidth, kPictureHeight, 90);
      hold_picture_bytes(&EditorState.base_bytes, &EditorState.base_size, base.data(), base.size());
      hold_picture_bytes(&EditorState.added_bytes, &EditorState.added_size, added.data(), added.size());
      rebuild_pictures();
      fit_view();
      EditorState.region_u1 = EditorState.region_v1 = 1.0f;
      EditorState.added_scale = 0.5f;
      EditorState.added_visible = 1;
      set_added_switch(1);
      EditorState.mask_on = 1;
      for (int i = 0; i < kHoles; ++i) {
        EditorState.holes[i] = create_hole(0);
        place_hole(EditorState.holes[i], 50.0f + (i % 25) * 28.0f, 40.0f + (i / 25) * 26.0f, 0.3f);
      }
    }
    if (frame > 4) EditorState.added_x = static_cast<float>(frame % 100);
    const int t = frame - 10;  // the measured frames start here
    if (t > 0 && t <= kBaselineFrames) baseline.push_back(ms);
    if (t > kBaselineFrames) {
      if (writing) {
        during.push_back(ms);
        ++frames_during;
        if (autosave_writes() > writes_before) {
          writing = false;
          write_ms += std::chrono::duration<double, std::milli>(now - handed).count();
        }
      } else if (autosaves < kAutosaves) {
        // An autosave falls due (the editor's count of 1800 frames, shortened): the document is
        // taken and handed to the writer in this frame.
        writes_before = autosave_writes();
        handed = Clock::now();
        autosave_now();
        handover_ms = std::max(handover_ms, std::chrono::duration<double, std::milli>(Clock::now() - handed).count());
        writing = true;
        ++autosaves;
      } else {
        // The history: 1000 steps, each moving one hole.
        malloc_trim(0);
        const size_t before = mallinfo2().uordblks;
        for (int i = 0; i < kHistorySteps; ++i) {
          hole_state(EditorState.holes[i % kHoles])->x += 0.5f;
          history_commit();
        }
        const size_t after = mallinfo2().uordblks;
        history_bytes_measured = after > before ? after - before : 0;
        history_bytes_counted = history_bytes();
        if (history_undo_count() < kHistorySteps) failed = true;
        platform::PostQuitMessage(0);
      }
    }
    last = Clock::now();
  });
  const int status = AppMain(kEditorScenes);
  fs::remove_all(folder);
  if (status != 0 || baseline.empty() || during.empty() || failed) {
    std::fprintf(stderr, "autosave: the run ended with status %d before the measurement\n", status);
    return 1;
  }
  // The largest frame while an autosave is under way, against the largest without one: what the
  // autosave adds beyond the frames' own spread on this machine (0 when it adds nothing).
  const double median = Median(baseline);
  double baseline_worst = 0;
  for (double ms : baseline) baseline_worst = std::max(baseline_worst, ms);
  for (double ms : during) worst_extra = std::max(worst_extra, ms);
  std::printf("autosave.frame_ms: %.3f ms\n", median);
  std::printf("autosave.frame_max_ms: %.3f ms\n", baseline_worst);
  std::printf("autosave.frame_max_during_write_ms: %.3f ms\n", worst_extra);
  std::printf("autosave.frame_delay_ms: %.3f ms\n", std::max(0.0, worst_extra - baseline_worst));
  std::printf("autosave.handover_ms: %.3f ms\n", handover_ms);
  std::printf("autosave.write_ms: %.1f ms\n", write_ms / kAutosaves);
  std::printf("autosave.frames_during_write: %.1f count\n", static_cast<double>(frames_during) / kAutosaves);
  std::printf("undo.history_kb: %.0f kB\n", static_cast<double>(history_bytes_measured) / 1024.0);
  std::printf("undo.history_counted_kb: %.0f kB\n", static_cast<double>(history_bytes_counted) / 1024.0);
  return 0;
}
