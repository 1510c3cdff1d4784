// Never losing work on the desktop: the real program under a window manager, driven with xdotool
// and wmctrl. The sample's holes cleared with "CLEAR"; closing the window then asks in the real
// three-answer box, and cancel keeps the window and the work; CTRL+Z brings the holes back on screen;
// SIGTERM ends the program without a question.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kAppearsMs = 60000;  // the first GTK start on a machine builds the font cache
constexpr int kStateMs = 20000;
constexpr int kWidth = 800, kHeight = 600;
constexpr int kClearY = 368;  // "CLEAR" in the menu column

bool WaitFor(int timeoutMs, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    e2e::SleepMs(100);
  }
  return done();
}

// Pixels right of the menu column that differ between two captures by more than `tolerance` in a channel.
size_t CanvasDifferences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance,
                         int width) {
  if (a.size() != b.size() || a.empty() || width <= 0) return SIZE_MAX;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (static_cast<int>(i % static_cast<size_t>(width)) < 64) continue;
    for (int shift = 0; shift < 24; shift += 8) {
      const int d = static_cast<int>((a[i] >> shift) & 0xFF) - static_cast<int>((b[i] >> shift) & 0xFF);
      if (d > tolerance || d < -tolerance) {
        ++n;
        break;
      }
    }
  }
  return n;
}

class UndoOnDesktop : public e2e::UnderWindowManager {
 protected:
  void TearDown() override {
    e2e::Kill(program_);
    if (!folder_.empty()) e2e::RemoveTree(folder_);
  }
  // The window as shown (the manager may have given it another size than the layout's).
  std::vector<uint32_t> Screen() {
    if (!e2e::WindowSize(window_, &width_, &height_)) return {};
    return e2e::Capture(std::to_string(window_), width_, height_);
  }
  size_t Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance) const {
    return CanvasDifferences(a, b, tolerance, width_);
  }
  unsigned long Box() const {
    for (unsigned long id : e2e::VisibleWindows(program_.pid, "--class '.'"))
      if (id != window_) return id;
    return 0;
  }
  void Pointer(int x, int y) const {
    e2e::Shell("xdotool mousemove --window " + std::to_string(window_) + " " + std::to_string(x) + " " +
               std::to_string(y));
  }

  e2e::Child program_;
  unsigned long window_ = 0;
  std::string folder_;
  int width_ = kWidth, height_ = kHeight;
};

TEST_F(UndoOnDesktop, CloseAsksCancelKeepsTheWorkAndCtrlZBringsTheHolesBack) {
  folder_ = e2e::MakeTempFolder();
  fs::copy_file(TL_PROGRAM, folder_ + "/tessalunde");
  fs::permissions(folder_ + "/tessalunde", fs::perms::owner_all);
  for (const char* data : {"bin", "sav"})
    fs::copy(fs::path(TL_BINARY_DIR) / data, fs::path(folder_) / data, fs::copy_options::recursive);
  e2e::WriteFile(folder_ + "/KV01.CF", "CLIENTW 800\nCLIENTH 600\n");
  program_ = e2e::Spawn({folder_ + "/tessalunde"}, folder_);
  window_ = e2e::WaitForWindow(program_.pid, "--name '^Tessalunde$'", kAppearsMs);
  ASSERT_NE(window_, 0u) << e2e::DrainErrors(program_);

  // The sample with its holes, the pointer resting on the menu (no hole highlighted).
  Pointer(10, 10);
  std::vector<uint32_t> before;
  ASSERT_TRUE(WaitFor(kStateMs, [&] {
    before = Screen();
    const std::vector<uint32_t> again = Screen();
    return !before.empty() && Differences(before, again, 0) == 0;
  })) << "no steady capture of " << width_ << "x" << height_ << " (" << before.size() << " pixels)";

  // Held across a few frames, as a hand holds it (a press and release in one frame is not seen).
  e2e::Shell("xdotool mousemove --window " + std::to_string(window_) + " 32 " + std::to_string(kClearY) +
             " sleep 0.1 mousedown 1 sleep 0.15 mouseup 1");
  Pointer(10, 10);
  std::vector<uint32_t> cleared;
  ASSERT_TRUE(WaitFor(kStateMs, [&] { return Differences(cleared = Screen(), before, 64) > 10000; }))
      << "CLEAR changed nothing on screen";

  // Closing the window asks; cancel (Escape) keeps the window and the cleared canvas.
  e2e::Shell("wmctrl -i -c " + std::to_string(window_));
  unsigned long box = 0;
  ASSERT_TRUE(WaitFor(kAppearsMs, [&] { return (box = Box()) != 0; })) << "no question before the close";
  const std::string title = e2e::Shell("xprop -id " + std::to_string(box) + " _NET_WM_NAME");
  EXPECT_NE(title.find("変更を保存しますか？"), std::string::npos) << title;
  e2e::Focus(box);
  e2e::Shell("xdotool key Escape");
  ASSERT_TRUE(WaitFor(kStateMs, [&] { return Box() == 0; })) << "the box stayed";
  // The program draws on: its window is there and shows the cleared canvas.
  ASSERT_GE(e2e::WaitForDraws(window_, 1, kStateMs), 0);
  int status = 0;
  EXPECT_FALSE(e2e::WaitExit(program_, 500, &status)) << "the program ended after cancel";
  EXPECT_EQ(Differences(Screen(), cleared, 0), 0u);

  // CTRL+Z: the holes are back, as before CLEAR.
  e2e::Shell("xdotool windowactivate --sync " + std::to_string(window_) + " 2>/dev/null");
  e2e::Focus(window_);
  e2e::Shell("xdotool keydown ctrl sleep 0.1 keydown z sleep 0.15 keyup z sleep 0.1 keyup ctrl");
  Pointer(10, 10);
  std::vector<uint32_t> undone;
  EXPECT_TRUE(WaitFor(kStateMs, [&] { return Differences(undone = Screen(), before, 0) == 0; }))
      << Differences(undone, before, 0) << " pixels differ from the sample after CTRL+Z";

  // SIGTERM ends it at once, with no question (the document is the saved one again anyway).
  ASSERT_EQ(kill(program_.pid, SIGTERM), 0);
  EXPECT_TRUE(e2e::WaitExit(program_, kStateMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
