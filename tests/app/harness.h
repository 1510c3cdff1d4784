// Runs the real program in-process on the headless backend: a scratch folder holds the program's path
// and its KV01.CF, the scene table is the fixture's choice, and each frame's hook and scene calls are
// scripted.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/app.h"
#include "app/sequencer.h"
#include "platform/headless/headless.h"

namespace harness {

// What the substituted scene does; frame is the number of the running frame.
struct Script {
  std::function<void(int frame)> init;
  std::function<int(int frame)> update;
  std::function<void(int frame)> exit;
  std::function<void(int frame)> init2;
  std::function<int(int frame)> update2;
};
inline Script& CurrentScript() {
  static Script script;
  return script;
}
inline void Init0() { if (CurrentScript().init) CurrentScript().init(headless::FramesStarted()); }
inline int32_t Update0() { return CurrentScript().update ? CurrentScript().update(headless::FramesStarted()) : 0; }
inline void Exit0() { if (CurrentScript().exit) CurrentScript().exit(headless::FramesStarted()); }
inline void Init1() { if (CurrentScript().init2) CurrentScript().init2(headless::FramesStarted()); }
inline int32_t Update1() { return CurrentScript().update2 ? CurrentScript().update2(headless::FramesStarted()) : 0; }
inline const SceneRow kScriptRows[kSceneRows] = {{Init0, Update0, Exit0}, {Init1, Update1, nullptr}};

// A fresh backend, a scratch program folder with the given KV01.CF (none when empty), and the
// scripted scene table as the one Run hands to the program (a fixture may put its own in scenes_). The working directory is put back afterwards.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    savedDirectory_ = std::filesystem::current_path();
    char pattern[] = "/tmp/tl_app_XXXXXX";
    folder_ = mkdtemp(pattern);
    headless::Reset();
    headless::SetModulePath(folder_ + "/tessalunde");
    // The program's state (the editor's recovery files) stays in the test's own folder.
    setenv("XDG_STATE_HOME", (folder_ + "/state").c_str(), 1);
    CurrentScript() = Script{};
    scenes_ = kScriptRows;
  }
  void TearDown() override {
    CurrentScript() = Script{};
    headless::Reset();
    std::filesystem::current_path(savedDirectory_);
    std::filesystem::remove_all(folder_);
  }
  void WriteConfig(const std::string& text) { std::ofstream(folder_ + "/KV01.CF", std::ios::binary) << text; }
  // Runs AppMain for the given number of frames (0 = until something else ends it).
  int Run(int frames) {
    headless::EndAfterFrames(frames);
    return AppMain(scenes_);
  }
  const SceneRow* scenes_ = kScriptRows;
  std::filesystem::path savedDirectory_;
  std::string folder_;
};

}  // namespace harness
