// The keys and buttons through a file dialog: whatever the user did while it was open, the editor's
// next frame sees the devices as they are. A press that began and ended inside the dialog is not a
// click on whatever lies under the pointer afterwards; a button let go inside is up; a button held
// through it is held, not pressed again. Then one ordinary click on "MASK MODE" turns the mask on.
#include <map>
#include <ostream>
#include <string>

#include "editor_fixture.h"

namespace editor_test {
namespace {

struct DialogCase {
  const char* name;
  std::function<void()> insideDialog;
  bool heldAfter;  // the left button still down once the dialog has gone
};

void PrintTo(const DialogCase& c, std::ostream* out) { *out << c.name; }

class DialogInputTest : public EditorFixture, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(DialogInputTest, TheFrameAfterTheDialogSeesTheDevices) {
  const DialogCase& c = GetParam();
  const int open = kFirstUpdate + 1;  // the press on "CG1  " opens the dialog in this frame
  const int after = open + 1;
  const int click = after + 3;  // an ordinary click on "MASK MODE"
  headless::DuringNextDialog(c.insideDialog);
  std::map<int, std::pair<int, int>> left;  // frame -> (held, pressed) of the left button
  std::map<int, int> mask;
  RunFrames(click + 3, [&](int frame) {
    if (frame > after) {
      left[frame - 1] = {KeyHeld(kKeyLeftButton), KeyPressed(kKeyLeftButton)};
      mask[frame - 1] = EditorState.mask_on;
    }
    if (frame == open) ButtonDown(kItemX, ItemY(kCg1));
    if (frame == click - 1 && c.heldAfter) ButtonUp();
    if (frame == click) ButtonDown(kItemX, ItemY(kMaskMode));
    if (frame == click + 1) ButtonUp();
  });
  ASSERT_EQ(DialogsOf(headless::DialogKind::OpenFile).size(), 1u);
  EXPECT_EQ(left[after], std::make_pair(c.heldAfter ? 1 : 0, 0)) << "the first frame after the dialog";
  EXPECT_EQ(mask[click - 1], 0) << "nothing was clicked after the dialog before the click";
  EXPECT_EQ(left[click], std::make_pair(1, 1));
  EXPECT_EQ(mask[click + 1], 1) << "one click on MASK MODE after the dialog turns the mask on";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DialogInputTest,
    ::testing::Values(
        // The press on "CG1  " opened the dialog; the pointer is taken onto "MASK MODE" inside it in
        // each case, so that a press left over from the dialog would toggle the mask.
        DialogCase{"PressBeforeReleaseInside",
                   [] {
                     ButtonUp();
                     MoveTo(kItemX, ItemY(kMaskMode));
                   },
                   false},
        DialogCase{"PressAndReleaseInside",
                   [] {
                     ButtonUp();
                     MoveTo(kItemX, ItemY(kMaskMode));
                     ButtonDown(kItemX, ItemY(kMaskMode));
                     ButtonUp();
                   },
                   false},
        DialogCase{"HeldThroughTheDialog", [] { MoveTo(kItemX, ItemY(kMaskMode)); }, true}),
    [](const ::testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });

// The lone SHIFT of a user who held it while choosing "LOAD DATA" and let it go in the dialog: up after,
// while CONTROL, held before the dialog and through it, is still held and not pressed anew.
TEST_F(EditorFixture, AKeyLetGoInsideADialogIsUpAfterItAndOneStillHeldStaysHeld) {
  const int open = kFirstUpdate + 1;
  headless::DuringNextDialog([] {
    headless::SetKey(kKeyShift, false);
    ButtonUp();
  });
  int shiftAfter = -1, controlHeld = -1, controlPressed = -1;
  RunFrames(open + 3, [&](int frame) {
    if (frame == open) {
      headless::SetKey(kKeyShift, true);
      headless::SetKey(kKeyControl, true);
      ButtonDown(kItemX, ItemY(kLoadData));
    }
    if (frame == open + 2) {
      shiftAfter = KeyHeld(kKeyShift) + KeyPressed(kKeyShift);
      controlHeld = KeyHeld(kKeyControl);
      controlPressed = KeyPressed(kKeyControl);
    }
  });
  ASSERT_EQ(DialogsOf(headless::DialogKind::OpenFile).size(), 1u);
  EXPECT_EQ(shiftAfter, 0);
  EXPECT_EQ(controlHeld, 1);
  EXPECT_EQ(controlPressed, 0);
}

// A tap (press and release between two frames, as a touchpad sends them) on "MASK MODE" is a click.
TEST_F(EditorFixture, ATapWithinOneFrameIsAClick) {
  const int tap = kFirstUpdate + 1;
  int maskAfter = -1;
  RunFrames(tap + 3, [&](int frame) {
    if (frame == tap) {
      ButtonDown(kItemX, ItemY(kMaskMode));
      ButtonUp();
    }
    if (frame == tap + 2) maskAfter = EditorState.mask_on;
  });
  EXPECT_EQ(maskAfter, 1);
}

}  // namespace
}  // namespace editor_test
