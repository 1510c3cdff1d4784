// The mask and its holes in the real program on a private X server, driven with the pointer: a base
// picture chosen in the GTK dialog, the mask switched on, a hole carried from the pattern picker and
// dropped, the mask colour dragged on the red bar. Every step waits for what the screen shows.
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
constexpr uint32_t kPicture = 0x14C828;     // 20, 200, 40
constexpr uint32_t kStartMask = 0xFF80C0;   // 255, 128, 192
constexpr int kAppearsMs = 30000;           // the first GTK start on a machine builds the font cache
constexpr int kShowsMs = 20000;

class MaskOnDisplay : public e2e::OnDisplay {
 protected:
  void SetUp() override {
    e2e::OnDisplay::SetUp();
    if (IsSkipped()) return;
    e2e::WriteFlatBmp(copy_.folder() + "/picture.bmp", kWidth, kHeight, kPicture);
  }
  void TearDown() override { e2e::Kill(program_); }

  std::vector<uint32_t> Shot() { return e2e::Capture(window_, kWidth, kHeight); }
  static uint32_t At(const std::vector<uint32_t>& shot, int x, int y) { return shot[size_t(y) * kWidth + x]; }

  // Captures until the condition holds on a shot; false at the deadline. The last shot stays in shot_.
  bool WaitFor(const std::function<bool(const std::vector<uint32_t>&)>& holds, int timeoutMs = kShowsMs) {
    return e2e::WaitFor([&] { return !(shot_ = Shot()).empty() && holds(shot_); }, timeoutMs);
  }
  bool WaitForPixel(int x, int y, uint32_t rgb) {
    return WaitFor([&](const std::vector<uint32_t>& s) { return At(s, x, y) == rgb; });
  }
  std::string Seen(int x, int y) {
    char text[16];
    std::snprintf(text, sizeof text, "%06X", shot_.empty() ? 0u : At(shot_, x, y));
    return text;
  }

  void Pointer(const std::string& actions) {
    e2e::Shell("xdotool mousemove --window " + std::to_string(window_) + " " + actions);
  }
  // Points at (x, y) and waits until a pixel of the area around it changes (a hover tint): a frame
  // has then run since every earlier pointer event, the last release included, so the next press
  // reaches the program as a press. The frames poll the button: a release and a press that come
  // between the same two frames are no press at all.
  bool Hover(int x, int y, int left, int top, int right, int bottom) {
    const std::vector<uint32_t> before = Shot();
    Pointer(std::to_string(x) + " " + std::to_string(y));
    return !before.empty() && WaitFor([&](const std::vector<uint32_t>& s) {
      for (int v = top; v < bottom; ++v)
        for (int u = left; u < right; ++u)
          if (At(s, u, v) != At(before, u, v)) return true;
      return false;
    });
  }
  // A press where the pointer rests, once a frame has shown it there (Hover or the like): the button
  // stays down until the press has shown its effect, since a press shorter than a frame would fall
  // between two of them.
  bool Press(const std::function<bool(const std::vector<uint32_t>&)>& effect) {
    e2e::Shell("xdotool mousedown 1");
    const bool seen = WaitFor(effect);
    e2e::Shell("xdotool mouseup 1");
    return seen;
  }
  bool HoverMenu(int top) { return Hover(20, top + 16, 2, top + 2, 62, top + 30); }
  bool PressMenu(int top, const std::function<bool(const std::vector<uint32_t>&)>& effect) {
    return HoverMenu(top) && Press(effect);
  }
  static std::function<bool(const std::vector<uint32_t>&)> Shows(int x, int y, uint32_t rgb) {
    return [=](const std::vector<uint32_t>& s) { return At(s, x, y) == rgb; };
  }

  // The program with its icons and the shipped patterns, and no sample document: it starts empty.
  e2e::ProgramFolder copy_{e2e::ClientSize(kWidth, kHeight), {"bin"}};
  e2e::Child program_;
  unsigned long window_ = 0;
  std::vector<uint32_t> shot_;
};

TEST_F(MaskOnDisplay, AHoleShowsThePictureAndTheRedBarChangesTheMask) {
  program_ = e2e::Spawn({copy_.program()});
  window_ = e2e::WaitForWindow(program_.pid, "--name '^Tessalunde$'", kAppearsMs);
  ASSERT_NE(window_, 0u) << e2e::DrainErrors(program_);
  // The empty editor: no picture, the mask off, the canvas black.
  ASSERT_TRUE(WaitForPixel(400, 300, 0x000000)) << Seen(400, 300);

  // "CG1  ": the base picture, typed into the open dialog, which holds the frames while it is open.
  ASSERT_TRUE(HoverMenu(104));
  e2e::Shell("xdotool mousedown 1");
  const unsigned long dialog = e2e::WaitForDialog(program_.pid, window_, kAppearsMs);
  e2e::Shell("xdotool mouseup 1");
  ASSERT_NE(dialog, 0u) << "no open dialog; stderr: " << e2e::DrainErrors(program_);
  ASSERT_TRUE(e2e::SubmitDialog(program_.pid, dialog, copy_.folder() + "/picture.bmp", kShowsMs))
      << "the open dialog stayed";
  ASSERT_TRUE(WaitForPixel(400, 300, kPicture)) << "the picture did not show: " << Seen(400, 300);

  // "MASK MODE": the mask covers it all, at the first press after the dialog (whose release the dialog
  // took, so that the program must not go on seeing the button held).
  ASSERT_TRUE(HoverMenu(208)) << "the menu item under the pointer is not tinted";
  ASSERT_TRUE(Press(Shows(400, 300, kStartMask))) << "the first press after the dialog was lost: " << Seen(400, 300);

  // "HOLE " opens the pattern picker; a press on the first tile closes it with a new hole carried.
  // The tile under the pointer is tinted: that frame saw the button up after the menu's press.
  ASSERT_TRUE(PressMenu(280, [](const std::vector<uint32_t>& s) { return At(s, 130, 130) != kStartMask; }))
      << "no pattern picker: " << Seen(130, 130);
  ASSERT_TRUE(Hover(130, 130, 80, 80, 180, 180)) << "the tile under the pointer is not tinted";
  ASSERT_TRUE(Press(Shows(386, 130, kStartMask))) << "the picker stayed: " << Seen(386, 130);
  Pointer("400 300");
  // It glows blue for its first two seconds; once the picture shows plainly it has been carried far
  // longer than six frames.
  ASSERT_TRUE(WaitForPixel(400, 300, kPicture)) << "no hole under the cursor: " << Seen(400, 300);
  // Dropped, it is the hole under the idle cursor and gets the faint green highlight.
  auto lit = [](const std::vector<uint32_t>& s) {
    const uint32_t p = At(s, 400, 300);
    const int green = int((p >> 8) & 0xFF) - int((kPicture >> 8) & 0xFF);
    return (p & 0xFF00FF) == (kPicture & 0xFF00FF) && green >= 0x1E && green <= 0x22;
  };
  ASSERT_TRUE(Press(lit)) << "not dropped: " << Seen(400, 300);
  // Moved away, the cursor leaves the hole where it was: the picture there, the mask around it.
  Pointer("700 500");
  ASSERT_TRUE(WaitFor([](const std::vector<uint32_t>& s) {
    return At(s, 400, 300) == kPicture && At(s, 700, 500) == kStartMask;
  })) << "the hole went on following: " << Seen(400, 300) << " " << Seen(700, 500);
  EXPECT_EQ(At(shot_, 400, 220), kStartMask) << "the mask covers the rest";

  // "MASK COL": a drag on the red bar from x = 600 to 300 sets red to 212, then 85; "O K" closes.
  ASSERT_TRUE(PressMenu(240, Shows(150, 132, 0xFF0000))) << "no red bar: " << Seen(150, 132);
  Pointer("650 372");  // the button lights under the cursor
  ASSERT_TRUE(WaitForPixel(605, 345, 0xFF8000)) << Seen(605, 345);
  Pointer("600 132 mousedown 1");
  ASSERT_TRUE(WaitForPixel(750, 500, 0xD480C0)) << Seen(750, 500);  // 500 x 255 / 600 = 212
  Pointer("300 132");
  ASSERT_TRUE(WaitForPixel(750, 500, 0x5580C0)) << Seen(750, 500);  // 200 x 255 / 600 = 85
  e2e::Shell("xdotool mouseup 1");
  Pointer("650 372");
  ASSERT_TRUE(WaitForPixel(605, 345, 0xFF8000)) << Seen(605, 345);
  ASSERT_TRUE(Press(Shows(150, 132, 0x5580C0))) << "the picker stayed: " << Seen(150, 132);
  EXPECT_EQ(At(shot_, 400, 300), kPicture) << "the hole still shows the picture";
  EXPECT_EQ(At(shot_, 700, 500), 0x5580C0u);
}

}  // namespace
