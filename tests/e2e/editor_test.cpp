// The editor on a private X server, driven as a user would with xdotool: the menu at the left edge,
// the red tint under the pointer, the help box, and a base picture chosen in the real file dialog.
// Every step waits for what the screen shows, under generous limits, so that a loaded 2-core
// machine passes as well.
#include <signal.h>
#include <sys/wait.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

constexpr int kStartMs = 60000;   // the first GTK start on a machine builds the font cache
constexpr int kStateMs = 20000;   // any later change on the screen
constexpr int kWidth = 800, kHeight = 600;
constexpr int kTop[13] = {0, 32, 64, 104, 136, 168, 208, 240, 280, 320, 352, 384, 416};
constexpr int kGaps[] = {96, 103, 200, 207, 272, 279, 312, 319, 448, 460};  // rows between items
constexpr int kCg1 = 3, kHelp = 12;
constexpr uint32_t kPicture = 0x2040C0;

struct Shot {
  std::vector<uint32_t> pixels;
  bool ok() const { return pixels.size() == static_cast<size_t>(kWidth) * kHeight; }
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * kWidth + x]; }
};

// An item's look on its dark backing near the left edge: black = not drawn; red only = hovered.
enum class Look { Absent, Plain, Red };
Look ItemLook(const Shot& s, int row) {
  const uint32_t p = s.at(2, kTop[row] + 16);
  if (p == 0) return Look::Absent;
  return (p & 0x00FFFF) == 0 ? Look::Red : Look::Plain;
}

// Every item drawn where it belongs and nothing between or beside them; `red` is the one hovered.
std::string MenuProblems(const Shot& s, int red) {
  std::ostringstream out;
  for (int row = 0; row < 13; ++row) {
    const Look want = row == red ? Look::Red : Look::Plain;
    if (ItemLook(s, row) != want) out << "row " << row << " looks " << static_cast<int>(ItemLook(s, row)) << "; ";
    if (s.at(32, kTop[row] + 1) == 0) out << "row " << row << " has no top edge; ";
    if (s.at(64, kTop[row] + 16) != 0) out << "row " << row << " reaches past x 63; ";
  }
  for (int y : kGaps)
    if (s.at(2, y) != 0 || s.at(32, y) != 0) out << "something at the gap row " << y << "; ";
  return out.str();
}

class EditorOnDisplay : public e2e::OnDisplay {
 protected:
  void TearDown() override {
    if (program_.pid > 0) {
      kill(program_.pid, SIGTERM);
      int status = 0;
      if (!e2e::WaitExit(program_, 5000, &status)) e2e::Kill(program_);
    }
    e2e::Kill(program_);
  }

  Shot Screen() const { return Shot{e2e::Capture(window_, kWidth, kHeight)}; }
  void Pointer(int x, int y) const { e2e::PointAt(window_, x, y); }
  unsigned long OtherWindow() const { return e2e::OtherWindow(program_.pid, window_); }
  // Waits for a dialog to be on the screen and drawn, and gives it the keyboard focus.
  unsigned long WaitForDialog() const { return e2e::WaitForDialog(program_.pid, window_, kStartMs); }

  e2e::Child program_;
  unsigned long window_ = 0;
};

TEST_F(EditorOnDisplay, MenuHoverHelpAndABasePictureThroughTheRealDialog) {
  // The program with its menu icons (and no sample document).
  e2e::ProgramFolder copy(e2e::ClientSize(kWidth, kHeight), {"bin"});
  const std::string pictures = e2e::MakeTempFolder();
  e2e::WriteFlatBmp(pictures + "/wide base.bmp", 1600, 600, kPicture);
  program_ = e2e::Spawn({copy.program()});
  window_ = e2e::WaitForWindow(program_.pid, "--name '^Tessalunde$'", kStartMs);
  ASSERT_NE(window_, 0u) << e2e::DrainErrors(program_);

  // The 13 icons at the left edge, none hovered while the pointer is on the empty canvas.
  Pointer(400, 300);
  Shot shot;
  EXPECT_TRUE(e2e::WaitFor([&] { return (shot = Screen()).ok() && MenuProblems(shot, -1).empty(); }, kStateMs))
      << (shot.ok() ? MenuProblems(shot, -1) : "no capture");

  // The icon under the pointer turns red, and only that one.
  Pointer(20, kTop[kCg1] + 10);
  EXPECT_TRUE(e2e::WaitFor([&] { return (shot = Screen()).ok() && MenuProblems(shot, kCg1).empty(); }, kStateMs))
      << (shot.ok() ? MenuProblems(shot, kCg1) : "no capture");

  // "HELP": the button goes down, the box comes up (it holds the frames, so the button goes up after).
  Pointer(20, kTop[kHelp] + 10);
  e2e::Shell("xdotool mousedown 1");
  const unsigned long box = WaitForDialog();
  e2e::Shell("xdotool mouseup 1");
  ASSERT_NE(box, 0u) << "no help box; stderr: " << e2e::DrainErrors(program_);
  const std::string name = e2e::Shell("xprop -id " + std::to_string(box) + " _NET_WM_NAME");
  EXPECT_NE(name.find("\"Tessalunde\""), std::string::npos) << name;
  // Its 21 lines of Japanese text make it a tall box; the text itself cannot be read back from X.
  int box_w = 0, box_h = 0;
  ASSERT_TRUE(e2e::WindowSize(box, &box_w, &box_h));
  EXPECT_GT(box_h, 21 * 12) << box_w << "x" << box_h;
  EXPECT_GT(box_w, 300) << box_w << "x" << box_h;
  // Return closes it and the editor runs on.
  EXPECT_TRUE(e2e::SubmitDialog(program_.pid, box, "", kStateMs)) << "the help box stayed";
  Pointer(20, kTop[kCg1] + 10);
  EXPECT_TRUE(e2e::WaitFor([&] { return (shot = Screen()).ok() && MenuProblems(shot, kCg1).empty(); }, kStateMs));

  // "CG1  ": the open dialog, a typed path, and the picture fitted: zoom 0.5, black bands above and below.
  e2e::Shell("xdotool mousedown 1");
  const unsigned long dialog = WaitForDialog();
  e2e::Shell("xdotool mouseup 1");
  ASSERT_NE(dialog, 0u) << "no file dialog; stderr: " << e2e::DrainErrors(program_);
  EXPECT_TRUE(e2e::SubmitDialog(program_.pid, dialog, pictures + "/wide base.bmp", kStateMs))
      << "the file dialog stayed";
  Pointer(400, 500);
  EXPECT_TRUE(e2e::WaitFor(
      [&] {
        return (shot = Screen()).ok() && shot.at(400, 300) == kPicture && shot.at(799, 150) == kPicture &&
               shot.at(400, 449) == kPicture && shot.at(400, 149) == 0 && shot.at(400, 450) == 0 &&
               shot.at(799, 599) == 0;
      },
      kStateMs)) << (shot.ok() ? "the picture is not shown fitted" : "no capture");
  e2e::RemoveTree(pictures);

  // The program ends cleanly.
  ASSERT_EQ(kill(program_.pid, SIGTERM), 0);
  int status = 0;
  ASSERT_TRUE(e2e::WaitExit(program_, 10000, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
