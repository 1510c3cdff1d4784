// The real program with its editor scene on the headless backend, in a program folder of its own:
// KV01.CF for an 800 x 600 client, the menu icons in bin/, an optional sav/. A test scripts each frame
// (keys, mouse, wheel, dialog answers, looks at the state) and reads the presented pixels back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../app/harness.h"
#include "bitmaps.h"
#include "app/sequencer.h"
#include "editor/editor.h"
#include "editor/editor_scene.h"
#include "platform/headless/headless.h"

namespace editor_test {

using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 800;
constexpr int kHeight = 600;
// The sequencer enters the scene in frame 1, runs the editor's init in frame 2 and its update from 3.
constexpr int kInitFrame = 2;
constexpr int kFirstUpdate = 3;

using editor_bitmaps::Bmp24;
using editor_bitmaps::FlatBmp;

// The left button goes down at (x, y) in the coming frame; ButtonUp lets it go in a later one.
inline void ButtonDown(int x, int y, int button = kKeyLeftButton) {
  headless::MoveMouse(x, y);
  headless::SetKey(button, true);
}
inline void ButtonUp(int button = kKeyLeftButton) { headless::SetKey(button, false); }

// A presented pixel as 0xRRGGBB (the last frame shown).
inline uint32_t Pixel(int x, int y) { return headless::LastFramePixel(x, y) & 0xFFFFFF; }

// The dialogs of one kind recorded so far.
inline std::vector<headless::DialogRecord> DialogsOf(headless::DialogKind kind) {
  std::vector<headless::DialogRecord> found;
  for (const headless::DialogRecord& d : headless::Dialogs())
    if (d.kind == kind) found.push_back(d);
  return found;
}

// Hands the editor a picture as if it had been read from a file, and rebuilds and fits as after
// a load (call from a script, once the editor's init has run).
inline void HoldBase(const Bytes& file) {
  ASSERT_TRUE(hold_picture_bytes(&EditorState.base_bytes, &EditorState.base_size, file.data(), file.size()));
  rebuild_pictures();
  fit_view();
}
inline void HoldAdded(const Bytes& file) {
  ASSERT_TRUE(hold_picture_bytes(&EditorState.added_bytes, &EditorState.added_size, file.data(), file.size()));
  rebuild_pictures();
  EditorState.region_u0 = EditorState.region_v0 = 0.0f;
  EditorState.region_u1 = EditorState.region_v1 = 1.0f;
  EditorState.added_scale = 1.0f;
  EditorState.added_visible = 1;
  set_added_switch(1);
}

class EditorFixture : public harness::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    scenes_ = kEditorScenes;  // the editor itself, not a scripted scene
    WriteConfig("CLIENTW " + std::to_string(kWidth) + "\nCLIENTH " + std::to_string(kHeight) + "\n");
    std::filesystem::create_directories(folder_ + "/bin");
    std::filesystem::copy_file(std::string(TL_SOURCE_DIR) + "/data/bin/icon.bin", folder_ + "/bin/icon.bin");
  }

  // A file in the program folder (sub-folders are made), e.g. "sav/sample.sav".
  void WriteProgramFile(const std::string& relative, const Bytes& bytes) {
    const std::filesystem::path path = std::filesystem::path(folder_) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  std::string ProgramPath(const std::string& relative) const { return folder_ + "/" + relative; }

  // Runs the program for `frames` frames; script(frame) runs before each one, with the input it sets
  // seen by that frame and the state and presented pixels of the frame before it.
  int RunFrames(int frames, const std::function<void(int frame)>& script = {}) {
    headless::SetFrameHook([script](int frame) {
      if (script) script(frame);
    });
    return Run(frames);
  }
};

}  // namespace editor_test
