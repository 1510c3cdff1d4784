// The program's scene table as its entries hand it to the main loop: row 0 is the editor.
#include <filesystem>

#include "../app/harness.h"
#include "editor/editor_scene.h"

namespace {

using harness::AppFixture;

TEST_F(AppFixture, EditorTableRunsTheEditorSceneAndFramesGoOnWithoutOne) {
  // The editor needs its menu icons; everything else it can do without.
  std::filesystem::create_directories(folder_ + "/bin");
  std::filesystem::copy_file(TL_SOURCE_DIR "/data/bin/icon.bin", folder_ + "/bin/icon.bin");
  scenes_ = kEditorScenes;
  ASSERT_EQ(Run(30), 0);
  EXPECT_EQ(headless::FramesStarted(), 30);
  EXPECT_EQ(SceneSequencer.row, 0);
  EXPECT_EQ(SceneSequencer.state, kSeqRun);
}

}  // namespace
