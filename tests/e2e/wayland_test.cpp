// The desktop backend on Wayland, with no GPU: the frame reaches the compositor's screen through
// shared memory and SIGTERM ends the program cleanly; where no frame can be shown, or the compositor
// has no input seat, the program says so in one line and ends with status 1. The key table through a
// dialog: a button held into it is let go, keys let go inside it are up after it; the editor's first
// click after a cancelled file dialog counts.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

constexpr int kAppearsMs = 30000;
constexpr int kEndsMs = 15000;

class Wayland : public e2e::OnWayland {
 protected:
  void TearDown() override { e2e::Kill(probe_); }

  // Starts the probe in a key-table mode on the compositor with a seat and points at its frame's red
  // quadrant, wherever the compositor put the window; false when the frame never showed or the
  // pointer never reached it.
  bool StartKeysProbe(const std::string& mode) {
    probe_ = e2e::Spawn({TL_DESKTOP_PROBE, mode}, "", WaylandEnvironment(true));
    std::string line;
    if (!e2e::ReadLineStarting(probe_, "READY", kAppearsMs, &line)) return false;
    int left = 0, top = 0, right = -1, bottom = -1;
    const bool shown = e2e::WaitFor(
        [&] {
          const std::vector<uint32_t> shot = e2e::Capture("root", 1280, 1024);
          left = 1280, top = 1024, right = -1, bottom = -1;
          int red = 0;
          for (int y = 0; y < 1024 && !shot.empty(); ++y)
            for (int x = 0; x < 1280; ++x)
              if (shot[size_t(y) * 1280 + x] == 0xFF0000u) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
                red++;
              }
          // Exactly the one quadrant: an earlier test's window may still be fading out elsewhere.
          return red == 160 * 120 && right - left + 1 == 160 && bottom - top + 1 == 120;
        },
        kAppearsMs, 250);
    if (!shown) return false;
    x_ = (left + right) / 2, y_ = (top + bottom) / 2;
    return PointAgain(0);
  }
  // Puts the pointer on the red quadrant, `shift` pixels right of its centre, coming from outside the
  // window (it may rest there from an earlier test). A press is the window's once the pointer is on it
  // as the compositor sees it: the probe has then taken a mouse move.
  bool PointAgain(int shift) {
    e2e::Shell("xdotool mousemove 5 5 mousemove " + std::to_string(x_ + shift) + " " + std::to_string(y_));
    std::string line;
    return e2e::ReadLineStarting(probe_, "MSG 512 ", kAppearsMs, &line);
  }
  // The next "KEYS" line: the codes down after the last change ("-" for none), "" at the deadline.
  std::string NextTable() {
    std::string table;
    return e2e::ReadLineStarting(probe_, "KEYS ", kEndsMs, &table) ? table : "";
  }
  // Waits until the probe's open dialog has the keyboard (its "DIALOG 1 ..." report).
  bool DialogHasKeyboard() {
    std::string rest;
    return e2e::ReadLineStarting(probe_, "DIALOG 1", kAppearsMs, &rest);
  }

  e2e::Child probe_;
  int x_ = 0, y_ = 0;  // the red quadrant's centre on the screen
};

// How many pixels of the screen have exactly the colour.
int Count(const std::vector<uint32_t>& shot, uint32_t colour) {
  int n = 0;
  for (uint32_t p : shot) n += p == colour;
  return n;
}

// The compositor draws into a window of the X server; the quadrants of a 320x240 frame shown 1:1 appear
// there, each a block of 160x120 pixels of its pure colour.
TEST_F(Wayland, TheFrameReachesTheScreenAndSigtermEndsWithStatusZero) {
  probe_ = e2e::Spawn({TL_DESKTOP_PROBE, "show", "320", "240", "320", "240"}, "", WaylandEnvironment(true));
  std::string ready;
  ASSERT_TRUE(e2e::ReadLineStarting(probe_, "READY", kAppearsMs, &ready)) << e2e::DrainErrors(probe_);
  const uint32_t colours[] = {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFFFFu};
  int counts[4] = {};
  bool shown = false;
  for (int waited = 0; waited < kAppearsMs && !shown; waited += 250) {
    std::vector<uint32_t> shot = e2e::Capture("root", 1280, 1024);
    shown = !shot.empty();
    for (int i = 0; i < 4 && !shot.empty(); ++i) {
      counts[i] = Count(shot, colours[i]);
      shown = shown && counts[i] >= 160 * 120;
    }
    if (!shown) e2e::SleepMs(250);
  }
  EXPECT_TRUE(shown) << "pixels of red, green, blue, white on the screen: " << counts[0] << ", " << counts[1] << ", "
                     << counts[2] << ", " << counts[3] << "; stderr: " << e2e::DrainErrors(probe_);
  EXPECT_EQ(e2e::DrainErrors(probe_), "");  // the path needed no fallback
  kill(probe_.pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(e2e::WaitExit(probe_, kEndsMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Cases where nothing could ever be seen: the program must not run on unseen.
TEST_F(Wayland, WithNoWayToShowAFrameTheProgramSaysSoInOneLineAndEndsWithOne) {
  struct Case {
    const char* what;
    bool seat;
    std::vector<std::string> extra;  // more environment
    const char* says;                // a piece of the line
  };
  const Case cases[] = {
      {"a compositor without an input seat", false, {}, "no input seat"},
      {"a path Wayland does not have", true, {"TESSALUNDE_PRESENT=framebuffer"}, "window framebuffer"},
      {"the Wayland path on X11", true, {"TESSALUNDE_PRESENT=shm", "WAYLAND_DISPLAY", "DISPLAY=" + std::string(getenv("DISPLAY"))},
       "Wayland shared memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> environment = WaylandEnvironment(c.seat);
    environment.insert(environment.end(), c.extra.begin(), c.extra.end());
    environment.push_back("LC_ALL=C.UTF-8");  // the line is read as written
    probe_ = e2e::Spawn({TL_DESKTOP_PROBE, "show", "320", "240", "320", "240"}, "", environment);
    int status = 0;
    ASSERT_TRUE(e2e::WaitExit(probe_, kEndsMs, &status)) << "still running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    std::string errors = e2e::DrainErrors(probe_);
    EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "not one line: " << errors;
    e2e::Kill(probe_);
  }
}

}  // namespace

namespace {

// The press that opens a file dialog, let go while the dialog is up, the dialog cancelled with Escape:
// the table then holds no button, and the next click reads as a press and a release.
TEST_F(Wayland, AButtonHeldIntoAFileDialogIsLetGoAndTheNextClickCounts) {
  ASSERT_TRUE(StartKeysProbe("clickopen")) << "the probe's frame never showed; stderr: " << e2e::DrainErrors(probe_);
  e2e::Shell("xdotool mousedown 1");
  ASSERT_EQ(NextTable(), "1");
  ASSERT_TRUE(DialogHasKeyboard()) << e2e::DrainErrors(probe_);
  e2e::Shell("xdotool mouseup 1");
  e2e::Shell("xdotool key Escape");
  std::string result;
  ASSERT_TRUE(e2e::ReadLineStarting(probe_, "RESULT ", kEndsMs, &result)) << e2e::DrainErrors(probe_);
  EXPECT_EQ(result, "CANCEL");
  EXPECT_EQ(NextTable(), "-") << "the button read as held after the dialog";
  // The compositor gives the pointer back to the window when it moves, as the user's next click does.
  ASSERT_TRUE(PointAgain(3));
  e2e::Shell("xdotool mousedown 1");
  EXPECT_EQ(NextTable(), "1") << "the first press after the dialog was lost";
  e2e::Shell("xdotool mouseup 1");
  EXPECT_EQ(NextTable(), "-");
}

// SHIFT and A held in the window, B opens a message box; SHIFT and B let go inside it, the box answered
// with Return: after it neither SHIFT nor B reads as down. (There is no server to ask which keys are
// still down, so A is let go too and reads as up until pressed again.)
TEST_F(Wayland, KeysLetGoInsideABoxAreUpAfterIt) {
  ASSERT_TRUE(StartKeysProbe("keysbox")) << "the probe's frame never showed; stderr: " << e2e::DrainErrors(probe_);
  e2e::Shell("xdotool click 1");  // the compositor gives the clicked window the keyboard
  std::string table;
  while ((table = NextTable()) != "-" && !table.empty()) {
  }
  e2e::Shell("xdotool keydown --delay 30 Shift_L a");
  while ((table = NextTable()) != "16 65 160" && !table.empty()) {
  }
  ASSERT_EQ(table, "16 65 160") << e2e::DrainErrors(probe_);
  e2e::Shell("xdotool keydown b");
  ASSERT_TRUE(DialogHasKeyboard()) << e2e::DrainErrors(probe_);
  e2e::Shell("xdotool keyup --delay 30 Shift_L b");
  e2e::Shell("xdotool key Return");
  std::string result;
  ASSERT_TRUE(e2e::ReadLineStarting(probe_, "RESULT ", kEndsMs, &result)) << e2e::DrainErrors(probe_);
  EXPECT_EQ(result, "1");
  EXPECT_EQ(NextTable(), "-") << "keys let go inside the box read as down after it";
  e2e::Shell("xdotool keyup a");
}

}  // namespace

namespace {

constexpr int kScreenW = 1280, kScreenH = 1024;
constexpr int kOutputW = 1200, kOutputH = 1000;  // the compositor's output, at the screen's corner
constexpr int kEditorW = 800, kEditorH = 600;
constexpr int kCg1Top = 104, kMaskModeTop = 208, kMenuWidth = 70;
constexpr int kShadow = 60;  // how far around a window the compositor may draw its shadow

using Shot = std::vector<uint32_t>;

// The editor on the compositor with a seat, found on the screen by its client area (the empty canvas
// and the menu's background are black), driven with the pointer and keys of the X server beneath.
class EditorOnWayland : public e2e::OnWayland {
 protected:
  void TearDown() override { e2e::Kill(program_); }

  bool Start() {
    program_ = e2e::Spawn({copy_.program()}, "", WaylandEnvironment(true));
    // The client area is the one black block of the editor's size within the output (below its panel).
    const bool found = e2e::WaitFor(
        [&] {
          shot_ = e2e::Capture("root", kScreenW, kScreenH);
          int left = kOutputW, top = kOutputH, right = -1, bottom = -1;
          for (int y = 40; y < kOutputH && !shot_.empty(); ++y)
            for (int x = 0; x < kOutputW; ++x)
              if (shot_[size_t(y) * kScreenW + x] == 0)
                left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
          x_ = left, y_ = top;
          return right - left + 1 == kEditorW && bottom - top + 1 == kEditorH;
        },
        kAppearsMs, 250);
    // The compositor's own background may still be coming: the screen is taken once it holds still.
    return found && e2e::WaitFor(
                        [&] {
                          const Shot last = shot_;
                          shot_ = e2e::Capture("root", kScreenW, kScreenH);
                          return ChangedSince(last) == 0;
                        },
                        kAppearsMs, 250);
  }
  uint32_t At(const Shot& shot, int x, int y) const { return shot[size_t(y_ + y) * kScreenW + x_ + x]; }
  uint32_t Canvas() {
    shot_ = e2e::Capture("root", kScreenW, kScreenH);
    return shot_.empty() ? 0xFFFFFFFFu : At(shot_, 400, 300);
  }
  // Points at a menu item and waits for its hover tint, coming from outside the window.
  bool HoverMenu(int top) {
    e2e::Shell("xdotool mousemove 5 5");
    const Shot before = e2e::Capture("root", kScreenW, kScreenH);
    e2e::Shell("xdotool mousemove " + std::to_string(x_ + 20) + " " + std::to_string(y_ + top + 16));
    return !before.empty() && e2e::WaitFor([&] {
      const Shot now = e2e::Capture("root", kScreenW, kScreenH);
      for (int v = top + 2; v < top + 30 && !now.empty(); ++v)
        for (int u = 2; u < 62; ++u)
          if (At(now, u, v) != At(before, u, v)) return true;
      return false;
    }, kEndsMs);
  }
  // How many pixels of the output, the editor's menu column left out, differ from `before`.
  int ChangedSince(const Shot& before) {
    const Shot now = e2e::Capture("root", kScreenW, kScreenH);
    if (now.empty() || before.empty()) return -1;
    int changed = 0;
    for (int y = 0; y < kOutputH; ++y)
      for (int x = 0; x < kOutputW; ++x) {
        const bool menu = x >= x_ && x < x_ + kMenuWidth && y >= y_ && y < y_ + kEditorH;
        changed += !menu && now[size_t(y) * kScreenW + x] != before[size_t(y) * kScreenW + x];
      }
    return changed;
  }

  e2e::ProgramFolder copy_{e2e::ClientSize(kEditorW, kEditorH), {"bin"}};
  e2e::Child program_;
  Shot shot_;
  int x_ = 0, y_ = 0;  // the client area's corner on the screen
};

// "CG1  " pressed and held until its dialog shows, let go over the dialog, cancelled with Escape: one
// press on "MASK MODE" then changes the canvas (the mask comes on). The compositor gives the release to
// the window that had the press, so nothing is left held.
TEST_F(EditorOnWayland, TheFirstClickAfterACancelledDialogCounts) {
  ASSERT_TRUE(Start()) << "the editor's window never showed; stderr: " << e2e::DrainErrors(program_);
  ASSERT_TRUE(HoverMenu(kCg1Top)) << "the menu item under the pointer is not tinted";
  const Shot before = e2e::Capture("root", kScreenW, kScreenH);
  e2e::Shell("xdotool mousedown 1");
  // The file dialog is a large window: shown once much of the screen has changed.
  const bool shown = e2e::WaitFor([&] { return ChangedSince(before) > 50000; }, kAppearsMs);
  e2e::Shell("xdotool mouseup 1");
  ASSERT_TRUE(shown) << "no dialog; stderr: " << e2e::DrainErrors(program_);
  // The dialog's pixels: those it changed away from the editor's window and the shadow the compositor
  // draws around the window that has the keyboard. It has gone once nearly all of them are as before.
  const Shot during = e2e::Capture("root", kScreenW, kScreenH);
  ASSERT_FALSE(during.empty());
  std::vector<size_t> dialog;
  for (int y = 0; y < kOutputH; ++y)
    for (int x = 0; x < kOutputW; ++x) {
      const size_t i = size_t(y) * kScreenW + x;
      const bool nearEditor = x >= x_ - kShadow && x < x_ + kEditorW + kShadow && y >= y_ - kShadow &&
                              y < y_ + kEditorH + kShadow;
      if (!nearEditor && during[i] != before[i]) dialog.push_back(i);
    }
  auto stillShown = [&] {
    const Shot now = e2e::Capture("root", kScreenW, kScreenH);
    size_t differ = 0;
    for (size_t i : dialog) differ += now.empty() || now[i] != before[i];
    return differ;
  };
  // Mapped is drawn and given the keyboard by the compositor; an Escape before GTK listens is retried.
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        e2e::Shell("xdotool key Escape");
        return e2e::WaitFor([&] { return stillShown() < dialog.size() / 50; }, 1000);
      },
      kEndsMs))
      << "the dialog stayed: " << stillShown() << " of its " << dialog.size() << " pixels";
  const uint32_t canvas = Canvas();
  ASSERT_TRUE(HoverMenu(kMaskModeTop)) << "the menu item under the pointer is not tinted";
  e2e::Shell("xdotool mousedown 1");
  const bool changed = e2e::WaitFor([&] { return Canvas() != canvas; }, kEndsMs);
  e2e::Shell("xdotool mouseup 1");
  EXPECT_TRUE(changed) << "the first press after the dialog was lost";
}

}  // namespace
