// The mask and its holes in the real program on a private X server, driven with the pointer: a base
// picture chosen in the GTK dialog, the mask switched on, a hole carried from the pattern picker and
// dropped, the mask colour dragged on the red bar. Every step waits for what the screen shows.
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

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
    folder_ = e2e::MakeTempFolder();
    // The program with its icons and the shipped patterns, and no sample document: it starts empty.
    fs::copy_file(TL_PROGRAM, folder_ + "/tessalunde");
    fs::permissions(folder_ + "/tessalunde", fs::perms::owner_all);
    fs::copy(fs::path(TL_BINARY_DIR) / "bin", fs::path(folder_) / "bin", fs::copy_options::recursive);
    e2e::WriteFile(folder_ + "/KV01.CF", "CLIENTW 800\nCLIENTH 600\n");
    e2e::WriteFlatBmp(folder_ + "/picture.bmp", kWidth, kHeight, kPicture);
  }
  void TearDown() override {
    e2e::Kill(program_);
    if (!folder_.empty()) e2e::RemoveTree(folder_);
  }

  // The window's pixels as 0xRRGGBB rows; empty when the capture failed.
  std::vector<uint32_t> Shot() {
    std::string raw = e2e::Shell("import -window " + std::to_string(window_) + " -depth 8 rgb:- 2>/dev/null");
    std::vector<uint32_t> pixels;
    if (raw.size() != static_cast<size_t>(kWidth) * kHeight * 3) return pixels;
    pixels.reserve(raw.size() / 3);
    for (size_t i = 0; i < raw.size(); i += 3)
      pixels.push_back(uint32_t(uint8_t(raw[i])) << 16 | uint32_t(uint8_t(raw[i + 1])) << 8 | uint8_t(raw[i + 2]));
    return pixels;
  }
  static uint32_t At(const std::vector<uint32_t>& shot, int x, int y) { return shot[size_t(y) * kWidth + x]; }

  // Captures until the condition holds on a shot; false at the deadline. The last shot stays in shot_.
  bool WaitFor(const std::function<bool(const std::vector<uint32_t>&)>& holds, int timeoutMs = kShowsMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      shot_ = Shot();
      if (!shot_.empty() && holds(shot_)) return true;
      e2e::SleepMs(50);
    }
    return false;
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
  // A press the program must see: the frames poll the button, so a click shorter than a frame would
  // fall between two of them; the button goes up once the press has shown its effect. A release
  // that reaches the program only together with the next press hides that press (the pointer
  // warps ahead of the button events), so a press without effect is made again; every effect
  // waited for here shows whether its press was taken, so a repeat cannot act twice.
  bool PressUntil(int x, int y, const std::function<bool(const std::vector<uint32_t>&)>& effect) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      Pointer(std::to_string(x) + " " + std::to_string(y) + " mousedown 1");
      const bool seen = WaitFor(effect, kShowsMs / 5);
      e2e::Shell("xdotool mouseup 1");
      if (seen) return true;
    }
    return false;
  }
  // Points at a menu item and waits for its hover tint: a frame has then run since every earlier
  // pointer event, so the button is seen up before the next press.
  bool HoverMenu(int top) {
    const std::vector<uint32_t> before = Shot();
    Pointer("20 " + std::to_string(top + 16));
    return WaitFor([&](const std::vector<uint32_t>& s) {
      for (int y = top + 2; y < top + 30; ++y)
        for (int x = 2; x < 62; ++x)
          if (!before.empty() && At(s, x, y) != At(before, x, y)) return true;
      return false;
    });
  }
  bool PressMenu(int top, const std::function<bool(const std::vector<uint32_t>&)>& effect) {
    return HoverMenu(top) && PressUntil(20, top + 16, effect);
  }
  static std::function<bool(const std::vector<uint32_t>&)> Shows(int x, int y, uint32_t rgb) {
    return [=](const std::vector<uint32_t>& s) { return At(s, x, y) == rgb; };
  }
  // A visible window of the program other than its main window (the dialogs' names are Japanese,
  // which xdotool does not match).
  unsigned long WaitForDialog(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      std::istringstream ids(
          e2e::Shell("xdotool search --onlyvisible --pid " + std::to_string(program_.pid) + " --class . 2>/dev/null"));
      unsigned long id = 0;
      while (ids >> id)
        if (id != window_) return id;
      e2e::SleepMs(100);
    }
    return 0;
  }

  std::string folder_;
  e2e::Child program_;
  unsigned long window_ = 0;
  std::vector<uint32_t> shot_;
};

TEST_F(MaskOnDisplay, AHoleShowsThePictureAndTheRedBarChangesTheMask) {
  program_ = e2e::Spawn({folder_ + "/tessalunde"});
  window_ = e2e::WaitForWindow(program_.pid, "--name '^Tessalunde$'", kAppearsMs);
  ASSERT_NE(window_, 0u) << e2e::DrainErrors(program_);
  // The empty editor: no picture, the mask off, the canvas black.
  ASSERT_TRUE(WaitForPixel(400, 300, 0x000000)) << Seen(400, 300);

  // "CG1  ": the base picture, typed into the open dialog, which holds the frames while it is open.
  ASSERT_TRUE(HoverMenu(104));
  Pointer("20 120 mousedown 1");
  const unsigned long dialog = WaitForDialog(kAppearsMs);
  e2e::Shell("xdotool mouseup 1");
  ASSERT_NE(dialog, 0u) << "no open dialog; stderr: " << e2e::DrainErrors(program_);
  e2e::SleepMs(300);  // mapped is not yet drawn and listening
  e2e::Focus(dialog);
  e2e::Shell("xdotool type --delay 30 '" + folder_ + "/picture.bmp'");
  e2e::SleepMs(300);
  e2e::Shell("xdotool key --delay 50 Return");
  ASSERT_TRUE(WaitForPixel(400, 300, kPicture)) << "the picture did not show: " << Seen(400, 300);

  // "MASK MODE": the mask covers it all.
  ASSERT_TRUE(PressMenu(208, Shows(400, 300, kStartMask))) << Seen(400, 300);

  // "HOLE " opens the pattern picker; a press on the first tile closes it with a new hole carried.
  ASSERT_TRUE(PressMenu(280, [](const std::vector<uint32_t>& s) { return At(s, 130, 130) != kStartMask; }))
      << "no pattern picker: " << Seen(130, 130);
  ASSERT_TRUE(PressUntil(130, 130, Shows(386, 130, kStartMask))) << "the picker stayed: " << Seen(386, 130);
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
  ASSERT_TRUE(PressUntil(400, 300, lit)) << "not dropped: " << Seen(400, 300);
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
  ASSERT_TRUE(PressUntil(650, 372, Shows(150, 132, 0x5580C0))) << "the picker stayed: " << Seen(150, 132);
  EXPECT_EQ(At(shot_, 400, 300), kPicture) << "the hole still shows the picture";
  EXPECT_EQ(At(shot_, 700, 500), 0x5580C0u);
}

}  // namespace
