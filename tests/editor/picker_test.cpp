// The mask colour picker in the running editor: its geometry on an 800-pixel screen, dragging along
// the bars, presses elsewhere, the "O K" button and the mask it forces on.
#include <gtest/gtest.h>

#include "editor_fixture.h"
#include "patterns.h"

namespace {

using namespace editor_test;

constexpr int kBarTops[3] = {100, 180, 260};

class PickerSession : public EditorFixture {
 protected:
  void Open() {
    Start();
    ASSERT_EQ(EditorState.mask_on, 0);
    ClickMenu(kMaskCol);
    ASSERT_EQ(EditorState.mode, PickingColour);
  }
  int32_t Component(int bar) const {
    const int32_t values[3] = {EditorState.mask_red, EditorState.mask_green, EditorState.mask_blue};
    return values[bar];
  }
  // Presses at (x, y), holds for `frames` frames, releases.
  void PressAt(int x, int y, int frames = 1) {
    MoveTo(x, y);
    Button(true);
    Frames(frames);
    Button(false);
    Frames();
  }
};

TEST_F(PickerSession, OpeningForcesTheMaskOnAndKeepsTheStartColourUntilDragged) {
  Open();
  EXPECT_EQ(EditorState.mask_on, 1);
  Frames(10);
  EXPECT_EQ(EditorState.mask_red, 255);
  EXPECT_EQ(EditorState.mask_green, 128);
  EXPECT_EQ(EditorState.mask_blue, 192);
  // The bars are 600 wide from x = 100: red full, green and blue as far as their values reach.
  EXPECT_EQ(Pixel(100, 132), 0xFF0000u);
  EXPECT_EQ(Pixel(699, 132), 0xFF0000u);
  EXPECT_EQ(Pixel(100, 212), 0x00FF00u);
  EXPECT_EQ(Pixel(100 + 600 * 128 / 255 - 1, 212), 0x00FF00u);
  EXPECT_NE(Pixel(100 + 600 * 128 / 255, 212), 0x00FF00u);
  EXPECT_EQ(Pixel(100 + 600 * 192 / 255 - 1, 292), 0x0000FFu);
  EXPECT_NE(Pixel(100 + 600 * 192 / 255, 292), 0x0000FFu);
  // Outside the bars and the picker the mask covers the empty canvas in its colour.
  EXPECT_EQ(Pixel(400, 500), 0xFF80C0u);
}

TEST_F(PickerSession, APressOnABarSetsItsComponentFromTheCursor) {
  struct Case {
    int x;
    int bar;
    int32_t value;
  };
  const Case cases[] = {
      {400, 0, 127},  // 300 x 255 / 600 = 127.5, truncated
      {100, 0, 0},   {699, 0, 254},  // the largest value the cursor can reach
      {700, 0, 254},  // right of the bar: no change from the value before
      {250, 1, 63},  {400, 2, 127}, {101, 2, 0}, {103, 2, 1},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE("x " + std::to_string(c.x) + " on bar " + std::to_string(c.bar));
    PressAt(c.x, kBarTops[c.bar] + 10);
    EXPECT_EQ(Component(c.bar), c.value);
    EXPECT_EQ(EditorState.mode, PickingColour);
  }
  // The mask shows the new colour in the same frames.
  EXPECT_EQ(Pixel(400, 500), static_cast<uint32_t>(254 << 16 | 63 << 8 | 1));
}

TEST_F(PickerSession, DraggingFollowsTheCursorUntilItLeavesTheBar) {
  Open();
  MoveTo(400, 120);
  Button(true);
  Frames();
  EXPECT_EQ(EditorState.mask_red, 127);
  MoveTo(250, 150);
  Frames();
  EXPECT_EQ(EditorState.mask_red, 63);
  MoveTo(550, 163);  // the bar's last row
  Frames();
  EXPECT_EQ(EditorState.mask_red, 191);
  MoveTo(600, 164);  // below it: the change stops
  Frames();
  EXPECT_EQ(EditorState.mask_red, 191);
  MoveTo(300, 200);  // held onto the green bar, it changes green
  Frames();
  Button(false);
  Frames();
  EXPECT_EQ(EditorState.mask_red, 191);
  EXPECT_EQ(EditorState.mask_green, 85);
  // The filled part ends at 600 x 191 / 255 = 449 pixels.
  EXPECT_EQ(Pixel(100 + 449 - 1, 132), 0xFF0000u);
  EXPECT_NE(Pixel(100 + 449, 132), 0xFF0000u);
}

TEST_F(PickerSession, APressOutsideTheBarsAndTheButtonChangesNothing) {
  const int points[][2] = {{99, 120}, {400, 99}, {400, 164}, {400, 330}, {599, 370}, {700, 370},
                           {650, 339}, {650, 404}, {780, 500}};
  Open();
  for (const auto& p : points) {
    SCOPED_TRACE(std::to_string(p[0]) + "," + std::to_string(p[1]));
    PressAt(p[0], p[1], 3);
    EXPECT_EQ(EditorState.mask_red, 255);
    EXPECT_EQ(EditorState.mask_green, 128);
    EXPECT_EQ(EditorState.mask_blue, 192);
    EXPECT_EQ(EditorState.mode, PickingColour);
    EXPECT_EQ(EditorState.mask_on, 1);
  }
}

TEST_F(PickerSession, TheButtonLightsUnderTheCursorAndOKClosesWithTheMaskOn) {
  Open();
  MoveTo(400, 500);
  Frames();
  EXPECT_EQ(Pixel(605, 345), 0xC0C0C0u);
  // "O K" in black centred on (650, 372).
  int black = 0;
  for (int y = 362; y < 382; ++y)
    for (int x = 630; x < 670; ++x) black += Pixel(x, y) == 0 ? 1 : 0;
  EXPECT_GT(black, 10);
  EXPECT_EQ(Pixel(612, 372), 0xC0C0C0u) << "nothing of the text so far from its centre";
  MoveTo(699, 403);
  Frames();
  EXPECT_EQ(Pixel(605, 345), 0xFF8000u);
  PressAt(400, 132);
  Button(true);
  MoveTo(600, 340);
  Frames();
  Button(false);
  EXPECT_EQ(EditorState.mode, Idle);
  Frames();
  EXPECT_EQ(EditorState.mask_on, 1);
  EXPECT_EQ(EditorState.mask_red, 127);
  EXPECT_EQ(Pixel(605, 345), static_cast<uint32_t>(127 << 16 | 128 << 8 | 192)) << "the picker is gone";
  // "MASK MODE" switches it off again as usual.
  ClickMenu(kMaskMode);
  EXPECT_EQ(EditorState.mask_on, 0);
}

TEST_F(PickerSession, OnlyOneModeAtATime) {
  WritePattern(1, PatternPng(64, HardSquare));
  Open();
  ClickMenu(kHole);
  EXPECT_EQ(EditorState.mode, PickingColour) << "the pattern picker needs the editor idle";
  PressAt(600 + 50, 372);
  ClickMenu(kHole);
  EXPECT_EQ(EditorState.mode, PickingPattern);
  ClickMenu(kMaskCol);
  EXPECT_EQ(EditorState.mode, PickingPattern);
}

}  // namespace
