// The editor on a private X server, driven as a user would with xdotool: the menu at the left edge,
// the red tint under the pointer, the help box, and a base picture chosen in the real file dialog.
// Every step waits for what the screen shows, under generous limits, so that a loaded 2-core
// machine passes as well.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kStartMs = 60000;   // the first GTK start on a machine builds the font cache
constexpr int kStateMs = 20000;   // any later change on the screen
constexpr int kWidth = 800, kHeight = 600;
constexpr int kTop[13] = {0, 32, 64, 104, 136, 168, 208, 240, 280, 320, 352, 384, 416};
constexpr int kGaps[] = {96, 103, 200, 207, 272, 279, 312, 319, 448, 460};  // rows between items
constexpr int kCg1 = 3, kHelp = 12;
constexpr uint32_t kPicture = 0x2040C0;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Polls until the condition holds or the time is up.
bool WaitUntil(int timeoutMs, const std::function<bool()>& condition) {
  const int64_t deadline = NowMs() + timeoutMs;
  while (NowMs() < deadline) {
    if (condition()) return true;
    e2e::SleepMs(50);
  }
  return condition();
}

// The program with its menu icons (and no sample document) in a folder of its own.
class EditorCopy {
 public:
  EditorCopy() {
    folder_ = e2e::MakeTempFolder();
    program_ = folder_ + "/tessalunde";
    fs::copy_file(TL_PROGRAM, program_);
    fs::permissions(program_, fs::perms::owner_all);
    fs::copy(fs::path(TL_BINARY_DIR) / "bin", fs::path(folder_) / "bin", fs::copy_options::recursive);
    e2e::WriteFile(folder_ + "/KV01.CF", "CLIENTW 800\nCLIENTH 600\n");
  }
  ~EditorCopy() { e2e::RemoveTree(folder_); }
  const std::string& folder() const { return folder_; }
  const std::string& program() const { return program_; }

 private:
  std::string folder_, program_;
};

// What the screen shows in a window, as rows of 0xRRGGBB; empty when the capture failed. A capture
// can hang when its window goes away under it, so it is given a limit and then simply tried again.
std::vector<uint32_t> Capture(unsigned long window, int width, int height) {
  std::string raw =
      e2e::Shell("timeout 20 import -window " + std::to_string(window) + " -depth 8 rgb:- 2>/dev/null");
  std::vector<uint32_t> pixels;
  if (raw.size() != static_cast<size_t>(width) * height * 3) return pixels;
  for (size_t i = 0; i < raw.size(); i += 3)
    pixels.push_back((uint32_t(uint8_t(raw[i])) << 16) | (uint32_t(uint8_t(raw[i + 1])) << 8) | uint8_t(raw[i + 2]));
  return pixels;
}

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

  Shot Screen() const { return Shot{Capture(window_, kWidth, kHeight)}; }
  void Pointer(int x, int y) const {
    e2e::Shell("xdotool mousemove --window " + std::to_string(window_) + " " + std::to_string(x) + " " +
               std::to_string(y));
  }
  // A visible window of the program other than its main window (a dialog), or 0 when there is none.
  unsigned long OtherWindow() const {
    std::istringstream ids(e2e::Shell("xdotool search --all --onlyvisible --pid " + std::to_string(program_.pid) +
                                      " --class '.' 2>/dev/null"));
    unsigned long id = 0;
    while (ids >> id)
      if (id != window_) return id;
    return 0;
  }
  // Waits for a dialog to be on the screen and drawn (drawn means it listens to keys).
  unsigned long WaitForDialog() const {
    unsigned long dialog = 0;
    WaitUntil(kStartMs, [&] {
      dialog = OtherWindow();
      if (dialog == 0) return false;
      int w = 0, h = 0;
      if (!e2e::WindowSize(dialog, &w, &h)) return false;
      const std::vector<uint32_t> shot = Capture(dialog, w, h);
      return std::set<uint32_t>(shot.begin(), shot.end()).size() > 2;
    });
    return dialog;
  }

  e2e::Child program_;
  unsigned long window_ = 0;
};

TEST_F(EditorOnDisplay, MenuHoverHelpAndABasePictureThroughTheRealDialog) {
  EditorCopy copy;
  const std::string pictures = e2e::MakeTempFolder();
  e2e::WriteFlatBmp(pictures + "/wide base.bmp", 1600, 600, kPicture);
  program_ = e2e::Spawn({copy.program()});
  window_ = e2e::WaitForWindow(program_.pid, "--name '^Tessalunde$'", kStartMs);
  ASSERT_NE(window_, 0u) << e2e::DrainErrors(program_);

  // The 13 icons at the left edge, none hovered while the pointer is on the empty canvas.
  Pointer(400, 300);
  Shot shot;
  EXPECT_TRUE(WaitUntil(kStateMs, [&] { return (shot = Screen()).ok() && MenuProblems(shot, -1).empty(); }))
      << (shot.ok() ? MenuProblems(shot, -1) : "no capture");

  // The icon under the pointer turns red, and only that one.
  Pointer(20, kTop[kCg1] + 10);
  EXPECT_TRUE(WaitUntil(kStateMs, [&] { return (shot = Screen()).ok() && MenuProblems(shot, kCg1).empty(); }))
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
  e2e::Focus(box);
  e2e::Shell("xdotool key Return");
  EXPECT_TRUE(WaitUntil(kStateMs, [&] { return OtherWindow() == 0; })) << "the help box stayed";
  Pointer(20, kTop[kCg1] + 10);
  EXPECT_TRUE(WaitUntil(kStateMs, [&] { return (shot = Screen()).ok() && MenuProblems(shot, kCg1).empty(); }));

  // "CG1  ": the open dialog, a typed path, and the picture fitted: zoom 0.5, black bands above and below.
  e2e::Shell("xdotool mousedown 1");
  const unsigned long dialog = WaitForDialog();
  e2e::Shell("xdotool mouseup 1");
  ASSERT_NE(dialog, 0u) << "no file dialog; stderr: " << e2e::DrainErrors(program_);
  e2e::Focus(dialog);
  e2e::Shell("xdotool type --delay 30 '" + pictures + "/wide base.bmp'");
  // The location entry may still be completing when the first Return comes: press it until the
  // dialog goes.
  EXPECT_TRUE(WaitUntil(kStateMs, [&] {
    if (OtherWindow() == 0) return true;
    e2e::Focus(dialog);
    e2e::Shell("xdotool key Return");
    return WaitUntil(2000, [&] { return OtherWindow() == 0; });
  })) << "the file dialog stayed";
  Pointer(400, 500);
  EXPECT_TRUE(WaitUntil(kStateMs, [&] {
    return (shot = Screen()).ok() && shot.at(400, 300) == kPicture && shot.at(799, 150) == kPicture &&
           shot.at(400, 449) == kPicture && shot.at(400, 149) == 0 && shot.at(400, 450) == 0 &&
           shot.at(799, 599) == 0;
  })) << (shot.ok() ? "the picture is not shown fitted" : "no capture");
  e2e::RemoveTree(pictures);

  // The program ends cleanly.
  ASSERT_EQ(kill(program_.pid, SIGTERM), 0);
  int status = 0;
  ASSERT_TRUE(e2e::WaitExit(program_, 10000, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
