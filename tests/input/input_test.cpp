// Keyboard and mouse as a scene sees them, through the real main loop on the headless backend: key
// snapshots per frame, the wheel of a frame, the cursor in layout coordinates and the cursor's hiding.
#include <map>
#include <vector>

#include "../app/harness.h"
#include "input/input.h"

namespace {

using harness::AppFixture;
using harness::CurrentScript;

constexpr int kKeyA = 'A';

TEST(KeyboardTest, KeyHeldAtStartIsNotPressedInTheFirstFrame) {
  headless::Reset();
  headless::SetKey(kKeyA, true);
  KeyboardInit();
  KeyboardRefresh();  // frame 1
  EXPECT_EQ(KeyHeld(kKeyA), 1);
  EXPECT_EQ(KeyPressed(kKeyA), 0);
  headless::Reset();
}

// A key script over frames: the state of the key as each frame's snapshot is taken (frames from 3 on,
// where the scene's update runs), and what the scene reads.
TEST_F(AppFixture, HeldPressedAndTheKeyBetweenFrames) {
  struct Step {
    int frame;
    bool down;
  };
  const Step steps[] = {{5, true}, {8, false}, {12, true}};
  std::map<int, std::pair<int, int>> seen;  // frame -> (held, pressed)
  headless::SetFrameHook([&](int frame) {
    for (const Step& s : steps)
      if (s.frame == frame) headless::SetKey(kKeyA, s.down);
    // Down and up again between two frames (a tap): held and pressed in the one frame after it.
    if (frame == 10) {
      headless::SetKey(2, true);
      headless::SetKey(2, false);
    }
  });
  std::map<int, std::pair<int, int>> right;
  CurrentScript().update = [&](int frame) {
    seen[frame] = {KeyHeld(kKeyA), KeyPressed(kKeyA)};
    if (KeyHeld(2) || KeyPressed(2)) right[frame] = {KeyHeld(2), KeyPressed(2)};
    return 0;
  };
  ASSERT_EQ(Run(13), 0);
  std::map<int, std::pair<int, int>> expected;
  for (int f = 3; f <= 13; ++f) expected[f] = {0, 0};
  for (int f = 5; f <= 7; ++f) expected[f] = {1, 0};
  expected[5] = {1, 1};
  expected[12] = {1, 1};
  expected[13] = {1, 0};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(right, (std::map<int, std::pair<int, int>>{{10, {1, 1}}}));
}

TEST_F(AppFixture, LastWheelMessageOfAFrameWins) {
  std::vector<int> wheel;
  headless::SetFrameHook([&](int frame) {
    if (frame == 4) {
      headless::TurnWheel(-120);
      headless::TurnWheel(-120);
    }
    if (frame == 6) {
      headless::TurnWheel(240);
      headless::TurnWheel(-120);
      headless::TurnWheel(120);
    }
  });
  CurrentScript().update = [&](int) { return wheel.push_back(GetWheelDelta()), 0; };
  ASSERT_EQ(Run(7), 0);
  EXPECT_EQ(wheel, (std::vector<int>{0, -120, 0, 120, 0}));  // frames 3 to 7
}

struct CursorCase {
  const char* name;
  int clientWidth, clientHeight;
  int mouseX, mouseY;
  int expectX, expectY;
  bool maximized = false;  // the picture keeps its aspect inside bars
};
void PrintTo(const CursorCase& c, std::ostream* os) { *os << c.name; }

class CursorScaleTest : public AppFixture, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(CursorScaleTest, ScaledFromClientToLayout) {
  const CursorCase& c = GetParam();
  WriteConfig("CLIENTW 800\nCLIENTH 600\n");
  headless::SetFrameHook([&](int frame) {
    if (frame == 3) headless::UserResizeClient(c.clientWidth, c.clientHeight, c.maximized);
    if (frame == 4) headless::MoveMouse(c.mouseX, c.mouseY);
  });
  int32_t x = -1, y = -1;
  CurrentScript().update = [&](int frame) {
    if (frame == 4) GetCursorPosition(&x, &y);
    return 0;
  };
  ASSERT_EQ(Run(4), 0);
  EXPECT_EQ(x, c.expectX);
  EXPECT_EQ(y, c.expectY);
}

INSTANTIATE_TEST_SUITE_P(Cases, CursorScaleTest,
                         ::testing::Values(CursorCase{"Enlarged", 1200, 900, 600, 450, 400, 300},
                                           CursorCase{"SameSize", 800, 600, 799, 599, 799, 599},
                                           CursorCase{"Shrunk", 400, 300, 399, 1, 798, 2},
                                           CursorCase{"Minimised", 0, 0, 10, 10, 0, 0},
                                           // 1280 x 600 shows the picture 800 wide from x = 240
                                           CursorCase{"MaximisedWide", 1280, 600, 640, 300, 400, 300, true},
                                           CursorCase{"MaximisedWideCorner", 1280, 600, 240, 0, 0, 0, true},
                                           // 1280 x 1000 shows it 1280 x 960 from y = 20
                                           CursorCase{"MaximisedTall", 1280, 1000, 1279, 979, 799, 599, true},
                                           CursorCase{"MaximisedTallBar", 1280, 1000, 640, 10, 400, -6, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Hidden state of the cursor after each frame, in a given mode, with the pointer moved in some frames.
std::vector<bool> HiddenAfterFrames(int mode, const std::vector<int>& moveFrames, int frames) {
  std::vector<bool> hidden;
  CurrentScript().init = [mode](int) { SetCursorMode(mode); };
  headless::SetFrameHook([&](int frame) {
    if (frame > 1) hidden.push_back(headless::CursorHidden());  // as the previous frame left it
    for (int f : moveFrames)
      if (f == frame) headless::MoveMouse(5, 5);
  });
  headless::EndAfterFrames(frames + 1);
  AppMain(harness::kScriptRows);
  return hidden;  // [i] = after frame i + 1
}

TEST_F(AppFixture, IdleCursorHidesAfterThreeHundredFramesAndMovementBringsItBack) {
  // The mode is set in frame 2; the pointer moves in frames 3 and 400.
  std::vector<bool> hidden = HiddenAfterFrames(kCursorHideWhenIdle, {3, 400}, 800);
  ASSERT_EQ(hidden.size(), 800u);
  EXPECT_FALSE(hidden[3 - 1]);
  EXPECT_FALSE(hidden[302 - 1]);  // 299 idle frames
  EXPECT_TRUE(hidden[303 - 1]);   // the 300th
  EXPECT_TRUE(hidden[399 - 1]);
  EXPECT_FALSE(hidden[400 - 1]);
  EXPECT_FALSE(hidden[699 - 1]);
  EXPECT_TRUE(hidden[700 - 1]);
}

TEST_F(AppFixture, AlwaysHiddenAndAlwaysShownModes) {
  std::vector<bool> hidden = HiddenAfterFrames(kCursorHidden, {10}, 20);
  EXPECT_TRUE(hidden[10 - 1]);  // hidden again in the frame that followed the movement
  headless::Reset();
  headless::SetModulePath(folder_ + "/tessalunde");
  // Shown mode does not bring the arrow back itself; once the pointer moves it stays.
  hidden = HiddenAfterFrames(kCursorShown, {5}, 400);
  EXPECT_TRUE(hidden[4 - 1]);
  EXPECT_FALSE(hidden[399]);
}

}  // namespace
