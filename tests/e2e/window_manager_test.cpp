// The desktop backend under a real window manager (openbox on a private X server): decorations and
// title, the client aspect kept while the user resizes, dialogs that belong to the main window, and
// the frame shown again while a dialog holds the frame loop.
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

// Generous bounds: the first GTK start on a machine builds the font cache, and a 2-core machine is slow.
constexpr int kAppearsMs = 30000;
constexpr int kSettlesMs = 10000;

constexpr uint32_t kRed = 0xFF0000u, kGreen = 0x00FF00u, kBlue = 0x0000FFu, kWhite = 0xFFFFFFu;

class WindowManaged : public e2e::UnderWindowManager {
 protected:
  void TearDown() override { e2e::Kill(probe_); }

  // Starts the probe and waits for its main window.
  unsigned long Start(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{TL_DESKTOP_PROBE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    probe_ = e2e::Spawn(argv);
    std::string ready;
    bool started = e2e::ReadLineStarting(probe_, "READY", kAppearsMs, &ready);
    EXPECT_TRUE(started) << e2e::DrainErrors(probe_) << (started || probe_.pid <= 0 ? "" : e2e::Backtrace(probe_.pid));
    unsigned long main = e2e::WaitForWindow(probe_.pid, "--name '^Main window$'", kAppearsMs);
    EXPECT_NE(main, 0u) << e2e::DrainErrors(probe_);
    return main;
  }

  // The probe's visible window other than the main window, drawn: its dialog.
  unsigned long WaitForDialog(unsigned long main) { return e2e::WaitForDialog(probe_.pid, main, kAppearsMs); }

  void EndWithSigterm() {
    kill(probe_.pid, SIGTERM);
    int status = 0;
    EXPECT_TRUE(e2e::WaitExit(probe_, kSettlesMs, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  e2e::Child probe_;
};

std::string Property(unsigned long window, const std::string& name) {
  return e2e::Shell("xprop -id " + std::to_string(window) + " " + name + " 2>/dev/null");
}

// Waits until the window's client size has been the same for two looks in a row and differs from
// `from`; false at the deadline.
bool WaitForNewSize(unsigned long window, int fromWidth, int fromHeight, int* width, int* height) {
  int lastW = -1, lastH = -1;
  for (int waited = 0; waited < kSettlesMs; waited += 200) {
    int w = 0, h = 0;
    if (e2e::WindowSize(window, &w, &h) && (w != fromWidth || h != fromHeight) && w == lastW && h == lastH) {
      *width = w;
      *height = h;
      return true;
    }
    lastW = w;
    lastH = h;
    e2e::SleepMs(200);
  }
  return false;
}

TEST_F(WindowManaged, MainWindowIsDecoratedTitledAndOfClassKV) {
  unsigned long main = Start({"show", "320", "240", "320", "240"});
  ASSERT_NE(main, 0u);
  // The manager reparents the window into its frame and reports the frame's size.
  std::string extents;
  for (int waited = 0; waited < kSettlesMs && extents.find(" = ") == std::string::npos; waited += 100) {
    extents = Property(main, "_NET_FRAME_EXTENTS");
    e2e::SleepMs(100);
  }
  int left = -1, right = -1, top = -1, bottom = -1;
  ASSERT_EQ(std::sscanf(extents.c_str() + extents.find(" = ") + 3, "%d, %d, %d, %d", &left, &right, &top, &bottom), 4)
      << extents;
  EXPECT_GT(top, 0) << "no title bar: " << extents;
  // Reparented: the window's parent is the manager's frame, not the root window.
  auto idAfter = [](const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    return at == std::string::npos ? 0ul : std::strtoul(text.c_str() + at + label.size(), nullptr, 16);
  };
  unsigned long root = idAfter(e2e::Shell("xwininfo -root"), "Window id: ");
  unsigned long parent = idAfter(e2e::Shell("xwininfo -tree -id " + std::to_string(main)), "Parent window id: ");
  EXPECT_NE(parent, 0ul);
  EXPECT_NE(parent, root);
  EXPECT_NE(Property(main, "WM_NAME").find("\"Main window\""), std::string::npos);
  EXPECT_NE(Property(main, "_NET_WM_NAME").find("\"Main window\""), std::string::npos);
  EXPECT_NE(Property(main, "WM_CLASS").find("\"KV\", \"KV\""), std::string::npos);
  EndWithSigterm();
}

// The manager is told the aspect and the smallest size; a resize asked for at any shape ends at the
// frame's shape.
TEST_F(WindowManaged, AResizeKeepsTheClientAspect) {
  struct Case {
    int width, height;  // what is asked for
  };
  const Case cases[] = {{500, 300}, {300, 500}, {20, 20}};
  unsigned long main = Start({"show", "320", "240", "320", "240"});
  ASSERT_NE(main, 0u);
  int width = 320, height = 240;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    e2e::Shell("xdotool windowsize " + std::to_string(main) + " " + std::to_string(c.width) + " " +
               std::to_string(c.height));
    int w = 0, h = 0;
    ASSERT_TRUE(WaitForNewSize(main, width, height, &w, &h)) << "the size stayed " << width << "x" << height;
    EXPECT_LE(std::abs(w * 240 - h * 320), 320) << w << "x" << h << " is not 4:3";
    EXPECT_GE(w, 80);
    EXPECT_GE(h, 60);
    width = w;
    height = h;
  }
  std::string hints = Property(main, "WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum aspect ratio: 320/240"), std::string::npos) << hints;
  EXPECT_NE(hints.find("minimum size: 80 by 60"), std::string::npos) << hints;
  EndWithSigterm();
}

// Keys through a message box under the window manager, which takes the keyboard to the box and back:
// a key let go inside it (SHIFT) is up after it, one held through it (A) is still down.
TEST_F(WindowManaged, AfterADialogTheKeyTableHoldsTheKeysStillDownOnly) {
  const unsigned long main = Start({"keysbox"});
  ASSERT_NE(main, 0u);
  e2e::CheckKeysThroughABox(probe_, main, kSettlesMs);
}

// A message box and an open-file dialog: transient for the main window, modal, of its class, and centred
// on it.
TEST_F(WindowManaged, DialogsBelongToTheMainWindowAndAreCentredOnIt) {
  struct Case {
    const char* kind;
    const char* clientWidth;
    const char* clientHeight;
    const char* title;
  };
  const Case cases[] = {
      {"box", "640", "480", "既存ファイルに上書きします"},
      {"open", "1200", "900", "probe open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    unsigned long main = Start({"dialog", c.kind, c.clientWidth, c.clientHeight, c.title});
    ASSERT_NE(main, 0u);
    unsigned long dialog = WaitForDialog(main);
    ASSERT_NE(dialog, 0u) << e2e::DrainErrors(probe_);
    char mainId[32];
    std::snprintf(mainId, sizeof mainId, "0x%lx", main);
    EXPECT_NE(Property(dialog, "WM_TRANSIENT_FOR").find(mainId), std::string::npos)
        << Property(dialog, "WM_TRANSIENT_FOR") << " main " << mainId;
    EXPECT_NE(Property(dialog, "_NET_WM_STATE").find("_NET_WM_STATE_MODAL"), std::string::npos);
    EXPECT_NE(Property(dialog, "WM_CLASS").find("\"KV\", \"KV\""), std::string::npos) << Property(dialog, "WM_CLASS");
    // Older clients read WM_NAME, newer ones _NET_WM_NAME: both carry the title.
    EXPECT_NE(Property(dialog, "WM_NAME").find(c.title), std::string::npos) << Property(dialog, "WM_NAME");
    EXPECT_NE(Property(dialog, "_NET_WM_NAME").find(c.title), std::string::npos);
    // The centres meet once the dialog has taken its final place.
    int offX = 1 << 20, offY = 1 << 20;
    for (int waited = 0; waited < kSettlesMs && (std::abs(offX) > 3 || std::abs(offY) > 3); waited += 200) {
      int mx = 0, my = 0, mw = 0, mh = 0, dx = 0, dy = 0, dw = 0, dh = 0;
      if (e2e::WindowPosition(main, &mx, &my) && e2e::WindowSize(main, &mw, &mh) &&
          e2e::WindowPosition(dialog, &dx, &dy) && e2e::WindowSize(dialog, &dw, &dh)) {
        offX = (dx + dw / 2) - (mx + mw / 2);
        offY = (dy + dh / 2) - (my + mh / 2);
      }
      e2e::SleepMs(200);
    }
    EXPECT_LE(std::abs(offX), 3) << "the dialog's centre is " << offX << " px beside the main window's";
    EXPECT_LE(std::abs(offY), 3) << "the dialog's centre is " << offY << " px off the main window's";
    e2e::Focus(dialog);
    e2e::Shell("xdotool key --delay 50 Escape");
    std::string result;
    EXPECT_TRUE(e2e::ReadLineStarting(probe_, "RESULT", kSettlesMs, &result));
    int status = 0;
    EXPECT_TRUE(e2e::WaitExit(probe_, kSettlesMs, &status));
    e2e::Kill(probe_);
  }
}

// While a box holds the frame loop the main window is made larger: the grown window shows the last
// frame stretched over all of it, not the desktop or pieces of the box.
TEST_F(WindowManaged, AWindowResizedUnderAnOpenDialogShowsItsFrame) {
  unsigned long main = Start({"dialog", "box", "640", "480", "エラー"});
  ASSERT_NE(main, 0u);
  ASSERT_NE(WaitForDialog(main), 0u);
  e2e::Shell("xdotool windowsize " + std::to_string(main) + " 800 600");
  int w = 0, h = 0;
  ASSERT_TRUE(WaitForNewSize(main, 640, 480, &w, &h));
  ASSERT_EQ(w, 800);
  ASSERT_EQ(h, 600);
  // Points away from the box in the middle, most of them in the area the resize added.
  struct Point {
    int x, y;
    uint32_t colour;
  };
  const Point points[] = {{5, 5, kRed},        {795, 5, kGreen},    {700, 200, kGreen}, {5, 595, kBlue},
                          {300, 590, kBlue},   {795, 595, kWhite},  {650, 500, kWhite}, {395, 100, kRed},
                          {405, 100, kGreen}};
  std::string wrong = "no capture";
  for (int waited = 0; waited < kSettlesMs && !wrong.empty(); waited += 200) {
    std::vector<uint32_t> shot = e2e::Capture(std::to_string(main), 800, 600);
    if (!shot.empty()) {
      wrong.clear();
      for (const Point& p : points) {
        uint32_t seen = shot[static_cast<size_t>(p.y) * 800 + p.x];
        if (seen != p.colour) {
          char text[96];
          std::snprintf(text, sizeof text, "(%d, %d) is %06x, not %06x; ", p.x, p.y, seen, p.colour);
          wrong += text;
        }
      }
    }
    if (!wrong.empty()) e2e::SleepMs(200);
  }
  EXPECT_TRUE(wrong.empty()) << wrong;
  EndWithSigterm();
}

// A box under a Japanese locale: the toolkit's button labels come in Japanese, while numbers are still
// formatted in the C locale the program parses and prints them in. The locale is built for the test.
TEST_F(WindowManaged, BoxLabelsFollowTheUsersLanguageAndNumbersStayC) {
  std::string locales = e2e::MakeTempFolder();
  std::string built = e2e::Shell("localedef -i ja_JP -f UTF-8 " + locales + "/ja_JP.UTF-8 >/dev/null 2>&1 && echo ok");
  ASSERT_EQ(built, "ok\n") << "localedef could not build ja_JP.UTF-8 (the locales package is missing)";
  struct Case {
    const char* lang;
    const char* labels;
  };
  const Case cases[] = {{"ja_JP.UTF-8", "OK(_O) キャンセル(_C)"}, {"C", "_OK _Cancel"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    probe_ = e2e::Spawn({TL_DESKTOP_PROBE, "box", "ok", "セーブしました", ""}, "",
                        {"LOCPATH=" + locales, std::string("LANG=") + c.lang, "LC_ALL", "LC_MESSAGES", "LANGUAGE"});
    std::string line;
    ASSERT_TRUE(e2e::ReadLineStarting(probe_, "READY", kAppearsMs, &line)) << e2e::DrainErrors(probe_);
    unsigned long box = e2e::WaitForWindow(probe_.pid, "--class desktop_probe", kAppearsMs);
    ASSERT_NE(box, 0u);
    e2e::Focus(box);
    e2e::Shell("xdotool key --delay 50 Return");
    ASSERT_TRUE(e2e::ReadLineStarting(probe_, "RESULT ", kSettlesMs, &line));
    ASSERT_TRUE(e2e::ReadLineStarting(probe_, "LABELS ", kSettlesMs, &line));
    EXPECT_EQ(line, c.labels);
    ASSERT_TRUE(e2e::ReadLineStarting(probe_, "NUMERIC ", kSettlesMs, &line));
    EXPECT_EQ(line, "C");
    int status = 0;
    EXPECT_TRUE(e2e::WaitExit(probe_, kSettlesMs, &status));
    e2e::Kill(probe_);
  }
  e2e::RemoveTree(locales);
}

}  // namespace
