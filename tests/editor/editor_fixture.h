// The real program with its editor scene on the headless backend, in a program folder of its own:
// KV01.CF for an 800 x 600 client and the menu icons in bin/, and on request the shipped hole
// patterns, a sav/ folder, a sample document or patterns of a test's own.
//
// A test runs the program one of two ways:
// - whole: RunFrames(n, script) runs n frames, with script(frame) and the actions put At(frame)
//   running before each frame (they see the state and presented pixels of the frame before it and
//   set the input that frame sees);
// - stepped: Start() runs the program on a thread of its own up to the editor's first update, and
//   Frames(n) lets n more run and waits for them, so a test reads like a user's session (move,
//   press, a few frames, look at the state and the presented pixels).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../app/harness.h"
#include "app/sequencer.h"
#include "bitmaps.h"
#include "editor/editor.h"
#include "editor/editor_scene.h"
#include "input/input.h"
#include "menu_rows.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "platform/safe_file.h"

namespace editor_test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using editor_bitmaps::Bmp24;
using editor_bitmaps::FlatBmp;
using namespace editor_menu;

constexpr int kWidth = 800;
constexpr int kHeight = 600;
// The sequencer enters the scene in frame 1, runs the editor's init in frame 2 and its update from 3.
constexpr int kInitFrame = 2;
constexpr int kFirstUpdate = 3;

// ---------------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------------
inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The names in a folder, sorted.
inline std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// No save fails on purpose any more.
inline void ClearSafeFileFaults() {
  for (auto step : {platform::SafeFileStep::Create, platform::SafeFileStep::Write, platform::SafeFileStep::Flush,
                    platform::SafeFileStep::Rename})
    platform::SetSafeFileFault(step, 0);
}

// ---------------------------------------------------------------------------------------------
// Input for the coming frame
// ---------------------------------------------------------------------------------------------
inline void MoveTo(int x, int y) { headless::MoveMouse(x, y); }
inline void Button(bool down, int button = kKeyLeftButton) { headless::SetKey(button, down); }
// The button goes down at (x, y) in the coming frame; ButtonUp lets it go in a later one.
inline void ButtonDown(int x, int y, int button = kKeyLeftButton) {
  MoveTo(x, y);
  Button(true, button);
}
inline void ButtonUp(int button = kKeyLeftButton) { Button(false, button); }

// ---------------------------------------------------------------------------------------------
// What the program showed
// ---------------------------------------------------------------------------------------------
// A presented pixel as 0xRRGGBB (the last frame shown).
inline uint32_t Pixel(int x, int y) { return headless::LastFramePixel(x, y) & 0xFFFFFF; }

// The dialogs of one kind recorded so far.
inline std::vector<headless::DialogRecord> DialogsOf(headless::DialogKind kind) {
  std::vector<headless::DialogRecord> found;
  for (const headless::DialogRecord& d : headless::Dialogs())
    if (d.kind == kind) found.push_back(d);
  return found;
}
inline std::vector<headless::DialogRecord> Boxes() { return DialogsOf(headless::DialogKind::MessageBox); }

// The slots that hold a hole.
inline int HoleCount() {
  int n = 0;
  for (SpriteObject* h : EditorState.holes) n += h != nullptr;
  return n;
}

// ---------------------------------------------------------------------------------------------
// The editor's pictures, handed over as if read from a file (call once the editor's init has run)
// ---------------------------------------------------------------------------------------------
// The base picture, rebuilt and fitted as after a load.
inline void HoldBase(const Bytes& file) {
  ASSERT_TRUE(hold_picture_bytes(&EditorState.base_bytes, &EditorState.base_size, file.data(), file.size()));
  rebuild_pictures();
  fit_view();
}
// The added picture, whole, at scale 1 and shown.
inline void HoldAdded(const Bytes& file) {
  ASSERT_TRUE(hold_picture_bytes(&EditorState.added_bytes, &EditorState.added_size, file.data(), file.size()));
  rebuild_pictures();
  EditorState.region_u0 = EditorState.region_v0 = 0.0f;
  EditorState.region_u1 = EditorState.region_v1 = 1.0f;
  EditorState.added_scale = 1.0f;
  EditorState.added_visible = 1;
  set_added_switch(1);
}

// ---------------------------------------------------------------------------------------------
// The fixture
// ---------------------------------------------------------------------------------------------
class EditorFixture : public harness::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    scenes_ = kEditorScenes;  // the editor itself, not a scripted scene
    actions_.clear();
    granted_ = waitingFor_ = 0;
    stopping_ = ended_ = false;
    Screen(kWidth, kHeight);
    fs::create_directories(folder_ + "/bin");
    fs::copy_file(fs::path(TL_SOURCE_DIR) / "data/bin/icon.bin", folder_ + "/bin/icon.bin");
  }
  void TearDown() override {
    Stop();
    ClearSafeFileFaults();
    AppFixture::TearDown();
  }

  // ---- The program folder (before the program starts) ----
  void Screen(int w, int h) { WriteConfig("CLIENTW " + std::to_string(w) + "\nCLIENTH " + std::to_string(h) + "\n"); }
  // A file in the program folder (sub-folders are made), e.g. "sav/sample.sav".
  void WriteProgramFile(const std::string& relative, const Bytes& bytes) {
    const fs::path path = fs::path(folder_) / relative;
    fs::create_directories(path.parent_path());
    WriteBytes(path.string(), bytes);
  }
  std::string ProgramPath(const std::string& relative) const { return folder_ + "/" + relative; }
  // The folder as the program ships: the build's bin/ with its hole patterns, and a sav/ folder.
  void ShippedFolder() {
    fs::copy(fs::path(TL_BINARY_DIR) / "bin", fs::path(folder_) / "bin",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::create_directories(folder_ + "/sav");
  }
  // The shipped sample document, or one of the test's own, as the document the editor opens at start.
  void UseSample() {
    fs::create_directories(folder_ + "/sav");
    fs::copy_file(fs::path(TL_SOURCE_DIR) / "data/sav/sample.sav", folder_ + "/sav/sample.sav",
                  fs::copy_options::overwrite_existing);
  }
  void SampleIs(const Bytes& document) { WriteProgramFile("sav/sample.sav", document); }
  // Hole pattern n (counted from 1) as the file holds it.
  void WritePattern(int n, const Bytes& file) {
    char name[32];
    std::snprintf(name, sizeof name, "bin/m%04d.png", n);
    WriteProgramFile(name, file);
  }
  // Hole patterns of the test's own, in place of any there.
  void Patterns(const std::vector<Bytes>& files) {
    for (const auto& e : fs::directory_iterator(folder_ + "/bin"))
      if (e.path().filename().string().rfind("m0", 0) == 0) fs::remove(e.path());
    for (size_t i = 0; i < files.size(); ++i) WritePattern(int(i) + 1, files[i]);
  }

  // ---- Whole runs ----
  // An action to run before the frame of that number.
  void At(int frame, std::function<void()> action) { actions_.emplace(frame, std::move(action)); }
  // A press at (x, y) in that frame, let go in the next.
  void ClickAt(int frame, int x, int y) {
    At(frame, [x, y] { ButtonDown(x, y); });
    At(frame + 1, [] { ButtonUp(); });
  }
  void ClickMenuAt(int frame, int row) { ClickAt(frame, kItemX, ItemY(row)); }
  // Runs the program for `frames` frames; before each, the actions put at it run, then script(frame).
  int RunFrames(int frames, const std::function<void(int frame)>& script = {}) {
    headless::SetFrameHook([this, script](int frame) {
      auto range = actions_.equal_range(frame);
      for (auto it = range.first; it != range.second; ++it) it->second();
      if (script) script(frame);
    });
    return RunProgram(frames);
  }

  // ---- Stepped runs ----
  // Starts the program and runs it up to the editor's first update, which has run when this returns.
  void Start() {
    headless::SetFrameHook([this](int frame) { Hook(frame); });
    program_ = std::thread([this] {
      RunProgram(0);
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      wake_.notify_all();
    });
    Frames(kFirstUpdate);
  }
  // Lets n more frames run and waits until they are over (the program waits before the next).
  void Frames(int n = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    granted_ += n;
    wake_.notify_all();
    wake_.wait(lock, [&] { return ended_ || waitingFor_ == granted_ + 1; });
  }
  void Stop() {
    if (!program_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      wake_.notify_all();
    }
    program_.join();
  }
  bool Ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }
  // Press in one frame, release in the next.
  void Click(int x, int y) {
    ButtonDown(x, y);
    Frames();
    ButtonUp();
    Frames();
  }
  void ClickMenu(int row) { Click(kItemX, ItemY(row)); }

 private:
  // The one place the program is started (the scene table is the editor's, set in SetUp).
  int RunProgram(int frames) { return Run(frames); }

  void Hook(int frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    waitingFor_ = frame;
    wake_.notify_all();
    wake_.wait(lock, [&] { return stopping_ || granted_ >= frame; });
    if (stopping_) platform::PostQuitMessage(0);
  }

  std::multimap<int, std::function<void()>> actions_;
  std::thread program_;
  std::mutex mutex_;
  std::condition_variable wake_;
  int granted_ = 0;     // frames the program may run (stepped)
  int waitingFor_ = 0;  // the frame the program waits before (stepped)
  bool stopping_ = false;
  bool ended_ = false;
};

// The editor in its folder as it ships: the build's bin/ with its hole patterns, and a sav/ folder.
class ShippedEditorFixture : public EditorFixture {
 protected:
  void SetUp() override {
    EditorFixture::SetUp();
    ShippedFolder();
  }
};

}  // namespace editor_test
