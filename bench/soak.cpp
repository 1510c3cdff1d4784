// A long run of the real editor on the headless backend under seeded random input: pointer moves and
// clicks anywhere (the menu too), keys, the wheel, SHIFT and CTRL drags, the pickers, holes placed,
// carried, deleted and cleared, and every dialog answered at random with a cancel, a generated picture,
// a damaged picture, a generated document or a damaged one. It must end without a fatal exit, keep its
// memory flat and stay well inside the object and texture tables.
//   soak [--frames N] [--seed S]
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "editor/editor_scene.h"
#include "editor/editor.h"
#include "measure.h"
#include "platform/headless/headless.h"
#include "platform/image/image.h"
#include "resource/registry.h"
#include "sprite/objects.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Resident memory without what is only kept for reuse: the freed large texture blocks the decoder
// holds for the next picture, and the heap's free pages.
long ResidentKb() {
  image::TrimPixelCache();
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void Put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(uint8_t(v >> (8 * i)));
}

Bytes Bitmap(int w, int h, uint32_t seed) {
  const uint32_t stride = (uint32_t(w) * 3 + 3) / 4 * 4;
  Bytes b = {'B', 'M'};
  Put32(&b, 54 + stride * h);
  Put32(&b, 0);
  Put32(&b, 54);
  Put32(&b, 40);
  Put32(&b, uint32_t(w));
  Put32(&b, uint32_t(h));
  b.push_back(1), b.push_back(0), b.push_back(24), b.push_back(0);
  for (int i = 0; i < 6; ++i) Put32(&b, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      b.push_back(uint8_t(x * 255 / w)), b.push_back(uint8_t(y * 255 / h)), b.push_back(uint8_t(seed));
    }
    for (uint32_t p = uint32_t(w) * 3; p < stride; ++p) b.push_back(0);
  }
  return b;
}

void Write(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files the dialogs hand out; written again now and then, since a save may replace one of them.
struct Fixtures {
  fs::path picture, damagedPicture, document, damagedDocument;
  void Write(const Bytes& sample) {
    ::Write(picture, Bitmap(320, 240, 90));
    Bytes damaged = Bitmap(320, 240, 30);
    damaged.resize(damaged.size() / 3);
    damaged[18] = 0xFF;  // and a width it cannot hold
    ::Write(damagedPicture, damaged);
    ::Write(document, sample);
    ::Write(damagedDocument, Bytes(sample.begin(), sample.begin() + sample.size() / 2));
  }
};

}  // namespace

int main(int argc, char** argv) {
  bench::PrintCpus("soak", false);
  long frames = 100000;
  unsigned seed = 20261220;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--seed") == 0) seed = unsigned(std::atol(argv[i + 1]));
  }
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  const fs::path build = fs::path(self).parent_path().parent_path();
  const fs::path work = fs::temp_directory_path() / ("tl_soak_" + std::to_string(getpid()));
  fs::create_directories(work / "sav");
  fs::copy(build / "bin", work / "bin", fs::copy_options::recursive);
  const Bytes sample = Read(build / "sav/sample.sav");
  Write(work / "sav/sample.sav", sample);
  Write(work / "KV01.CF", {'C', 'L', 'I', 'E', 'N', 'T', 'W', ' ', '8', '0', '0', '\n',
                           'C', 'L', 'I', 'E', 'N', 'T', 'H', ' ', '6', '0', '0', '\n'});
  Fixtures files{work / "picture.bmp", work / "broken.bmp", work / "work.sav", work / "broken.sav"};
  files.Write(sample);

  std::mt19937 random(seed);
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  const int width = 800, height = 600;
  int leftHeld = 0, rightHeld = 0, shiftHeld = 0, controlHeld = 0, deleteHeld = 0;
  long residentAfterWarmUp = 0, residentAtEnd = 0;
  int objectsHigh = 0, texturesHigh = 0, holesHigh = 0;
  long modeFrames[8] = {};
  long dialogs = 0;

  headless::Reset();
  headless::SetModulePath((work / "tessalunde").string());
  setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);  // recovery files stay in the run's folder
  headless::SetFrameHook([&](int frame) {
    // The resident size swings with the document of the moment (a picture loaded or not), so each end
    // of the run is measured at its lowest over 5,000 frames.
    if (frame % 100 == 0 && frame >= 1000 && frame < 6000)
      residentAfterWarmUp = std::min(residentAfterWarmUp ? residentAfterWarmUp : LONG_MAX, ResidentKb());
    if (frame % 100 == 0 && frame + 5000 >= frames)
      residentAtEnd = std::min(residentAtEnd ? residentAtEnd : LONG_MAX, ResidentKb());
    if (frame % 5000 == 0) files.Write(sample);
    objectsHigh = std::max(objectsHigh, ObjectsInUse());
    int holes = 0;
    for (SpriteObject* h : EditorState.holes) holes += h != nullptr;
    holesHigh = std::max(holesHigh, holes);
    if (EditorState.mode >= 0 && EditorState.mode < 8) modeFrames[EditorState.mode]++;
    dialogs += long(headless::Dialogs().size());
    texturesHigh = std::max(texturesHigh, TexCount());
    // The backend's own records of dialogs and sleeps are the harness's memory, not the program's.
    headless::ClearDialogs();
    headless::ClearSleeps();
    if (headless::PendingDialogAnswers() == 0) {
      const fs::path* choices[] = {&files.picture, &files.damagedPicture, &files.document, &files.damagedDocument};
      const int which = pick(5);
      if (which == 4)
        headless::QueueFileDialogAnswer(false);
      else
        headless::QueueFileDialogAnswer(true, choices[which]->string());
      for (int i = 0; i < 3; ++i) headless::QueueMessageBoxAnswer(chance(0.7) ? platform::kIdOk : platform::kIdCancel);
    }
    if (chance(0.3)) {
      // A third of the moves go to the menu column, the rest anywhere; an open picker draws some of
      // them to its tiles and its button, so that it gets closed now and then.
      int x = chance(0.3) ? pick(64) : pick(width), y = pick(height);
      if (EditorState.mode == PickingPattern && chance(0.3)) x = 80 + pick(400), y = 80 + pick(100);
      if (EditorState.mode == PickingColour && chance(0.2)) x = width - 200 + pick(100), y = 340 + pick(64);
      headless::MoveMouse(x, y);
    }
    // Buttons and modifier keys are held for a while and let go: clicks, drags and chords.
    auto hold = [&](int key, int& left, double p, int shortest, int longest) {
      if (left > 0 && --left == 0) headless::SetKey(key, false);
      if (left == 0 && chance(p)) {
        headless::SetKey(key, true);
        left = shortest + pick(longest - shortest + 1);
      }
    };
    hold(1, leftHeld, 0.08, 1, chance(0.2) ? 60 : 3);
    hold(2, rightHeld, 0.01, 1, 40);
    hold(16, shiftHeld, 0.004, 5, 90);
    hold(17, controlHeld, 0.004, 5, 90);
    for (int key : {37, 38, 39, 40, 107, 109, 187, 189})
      if (chance(0.004)) headless::SetKey(key, chance(0.3));
    hold(46, deleteHeld, 0.004, 1, 2);
    if (chance(0.05)) headless::TurnWheel(chance(0.5) ? 120 : -120);
  });
  headless::EndAfterFrames(int(frames));
  const int status = AppMain(kEditorScenes);
  headless::SetFrameHook(nullptr);
  fs::remove_all(work);

  std::printf("soak.frames: %d frames\n", headless::FramesStarted());
  std::printf("soak.status: %d\n", status);
  std::printf("soak.rss_growth_kb: %ld kB\n", residentAfterWarmUp ? residentAtEnd - residentAfterWarmUp : 0);
  std::printf("soak.objects_high_water: %d of %d\n", objectsHigh, kMaxObjects);
  std::printf("soak.textures_high_water: %d of %d\n", texturesHigh, kMaxTextures);
  std::printf("soak.holes_high_water: %d holes\n", holesHigh);
  std::printf("soak.dialogs: %ld dialogs\n", dialogs);
  const char* names[8] = {"idle", "carrying", "adjusting", "", "region", "colour", "pattern", "export"};
  for (int m = 0; m < 8; ++m)
    if (names[m][0]) std::printf("soak.frames_%s: %ld frames\n", names[m], modeFrames[m]);
  return status;
}
