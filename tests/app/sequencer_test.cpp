// The scene sequencer's timeline inside the real main loop: which scene call runs in which frame.
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::AppFixture;
using harness::CurrentScript;

TEST_F(AppFixture, SceneTimelineFromStartUpThroughALeave) {
  std::vector<std::string> calls;
  auto note = [&](const char* what, int frame) { calls.push_back(std::string(what) + std::to_string(frame)); };
  CurrentScript().init = [&](int f) { note("init", f); };
  CurrentScript().update = [&](int f) { note("update", f); return f == 10 ? 1 : 0; };
  CurrentScript().exit = [&](int f) { note("exit", f); };
  CurrentScript().init2 = [&](int f) { note("init2_", f); };
  CurrentScript().update2 = [&](int f) { note("update2_", f); return 0; };
  ASSERT_EQ(Run(13), 0);
  std::vector<std::string> expected = {"init2"};
  for (int f = 3; f <= 10; ++f) expected.push_back("update" + std::to_string(f));
  expected.insert(expected.end(), {"exit10", "init2_11", "update2_12", "update2_13"});
  EXPECT_EQ(calls, expected);
}

TEST_F(AppFixture, MissingCallbacksStillAdvanceTheState) {
  static const SceneRow rows[kSceneRows] = {{nullptr, [] { return int32_t{1}; }, nullptr},
                                            {nullptr, nullptr, nullptr}};
  scenes_ = rows;
  ASSERT_EQ(Run(5), 0);
  // frame 3 leaves row 0, frame 4 enters the empty row, frame 5 runs it.
  EXPECT_EQ(SceneSequencer.row, 1);
  EXPECT_EQ(SceneSequencer.state, kSeqRun);
  EXPECT_EQ(SceneSequencer.mark.flag, 0);  // released at shutdown
}

}  // namespace
