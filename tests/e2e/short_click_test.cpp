// Clicks as a user makes them, on the real program under a window manager (openbox): the first click
// after a file dialog that was opened with the button held and cancelled, and a click whose press and
// release come together (a touchpad's tap, `xdotool click`), which falls between two frames.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr uint32_t kPicture = 0x14C828;    // 20, 200, 40
constexpr uint32_t kStartMask = 0xFF80C0;  // 255, 128, 192
constexpr int kAppearsMs = 30000;          // the first GTK start on a machine builds the font cache
constexpr int kShowsMs = 20000;
constexpr int kCg1Top = 104;
constexpr int kMaskModeTop = 208;

using Shot = std::vector<uint32_t>;

class ClicksUnderWindowManager : public e2e::UnderWindowManager {
 protected:
  void SetUp() override {
    e2e::UnderWindowManager::SetUp();
    if (IsSkipped()) return;
    e2e::WriteFlatBmp(copy_.folder() + "/picture.bmp", kWidth, kHeight, kPicture);
  }
  void TearDown() override { e2e::Kill(program_); }

  // The program with its icons, no sample document, and the base picture in the first dialog.
  void StartWithPicture() {
    program_ = e2e::Spawn({copy_.program()});
    window_ = e2e::WaitForWindow(program_.pid, "--name '^Tessalunde$'", kAppearsMs);
    ASSERT_NE(window_, 0u) << e2e::DrainErrors(program_);
    ASSERT_TRUE(WaitForPixel(400, 300, 0x000000)) << Seen(400, 300);
    ASSERT_TRUE(HoverMenu(kCg1Top));
    e2e::Shell("xdotool mousedown 1");
    const unsigned long dialog = e2e::WaitForDialog(program_.pid, window_, kAppearsMs);
    e2e::Shell("xdotool mouseup 1");
    ASSERT_NE(dialog, 0u) << "no open dialog; stderr: " << e2e::DrainErrors(program_);
    ASSERT_TRUE(e2e::SubmitDialog(program_.pid, dialog, copy_.folder() + "/picture.bmp", kShowsMs));
    ASSERT_TRUE(WaitForPixel(400, 300, kPicture)) << "the picture did not show: " << Seen(400, 300);
  }

  Shot Capture() { return e2e::Capture(window_, kWidth, kHeight); }
  static uint32_t At(const Shot& shot, int x, int y) { return shot[size_t(y) * kWidth + x]; }
  bool WaitFor(const std::function<bool(const Shot&)>& holds, int timeoutMs = kShowsMs) {
    return e2e::WaitFor([&] { return !(shot_ = Capture()).empty() && holds(shot_); }, timeoutMs);
  }
  bool WaitForPixel(int x, int y, uint32_t rgb) {
    return WaitFor([&](const Shot& s) { return At(s, x, y) == rgb; });
  }
  std::string Seen(int x, int y) {
    char text[16];
    std::snprintf(text, sizeof text, "%06X", shot_.empty() ? 0u : At(shot_, x, y));
    return text;
  }
  // Points at a menu item and waits for its hover tint: a frame has then run since every earlier
  // pointer event, so what follows reaches the program after it.
  // The pointer already resting there leaves first, until the tint has gone.
  bool HoverMenu(int top) {
    if (hovered_ == top && !MoveAndWaitForChange(400, 500, top)) return false;
    hovered_ = top;
    return MoveAndWaitForChange(20, top + 16, top);
  }
  bool MoveAndWaitForChange(int x, int y, int top) {
    const Shot before = Capture();
    e2e::Shell("xdotool mousemove --window " + std::to_string(window_) + " " + std::to_string(x) + " " +
               std::to_string(y));
    return !before.empty() && WaitFor([&](const Shot& s) {
      for (int v = top + 2; v < top + 30; ++v)
        for (int u = 2; u < 62; ++u)
          if (At(s, u, v) != At(before, u, v)) return true;
      return false;
    });
  }
  // Whether the window shows the mask over the canvas, as one press of "MASK MODE" makes it.
  bool MaskShown(int timeoutMs) {
    return e2e::WaitFor([&] { return !(shot_ = Capture()).empty() && At(shot_, 400, 300) == kStartMask; },
                        timeoutMs);
  }

  e2e::ProgramFolder copy_{e2e::ClientSize(kWidth, kHeight), {"bin"}};
  e2e::Child program_;
  unsigned long window_ = 0;
  int hovered_ = -1;  // the top of the menu item the pointer was last put on
  Shot shot_;
};

// "CG1  " pressed and held until its dialog shows, let go over the dialog, cancelled with Escape:
// one press on "MASK MODE" then turns the mask on.
TEST_F(ClicksUnderWindowManager, TheFirstClickAfterACancelledDialogCounts) {
  ASSERT_NO_FATAL_FAILURE(StartWithPicture());
  ASSERT_TRUE(HoverMenu(kCg1Top));
  e2e::Shell("xdotool mousedown 1");
  const unsigned long dialog = e2e::WaitForDialog(program_.pid, window_, kAppearsMs);
  e2e::Shell("xdotool mouseup 1");
  ASSERT_NE(dialog, 0u) << "no open dialog; stderr: " << e2e::DrainErrors(program_);
  e2e::Shell("xdotool key --window " + std::to_string(dialog) + " Escape");
  ASSERT_TRUE(e2e::WaitFor([&] { return e2e::OtherWindow(program_.pid, window_) == 0; }, kShowsMs))
      << "the dialog stayed";
  ASSERT_TRUE(HoverMenu(kMaskModeTop)) << "the menu item under the pointer is not tinted";
  e2e::Shell("xdotool mousedown 1");
  const bool shown = MaskShown(kShowsMs);
  e2e::Shell("xdotool mouseup 1");
  EXPECT_TRUE(shown) << "the first press after the dialog was lost: " << Seen(400, 300);
}

// A click of no length, press and release sent together, on the "MASK MODE" icon runs it.
TEST_F(ClicksUnderWindowManager, AZeroLengthClickOnAnIconRunsIt) {
  ASSERT_NO_FATAL_FAILURE(StartWithPicture());
  ASSERT_TRUE(HoverMenu(kMaskModeTop)) << "the menu item under the pointer is not tinted";
  e2e::Shell("xdotool click 1");
  EXPECT_TRUE(MaskShown(kShowsMs)) << "the tap was lost: " << Seen(400, 300);
}

}  // namespace
