// The desktop backend driven from outside on a private X server: the GTK dialogs answered with real
// key presses, the window procedure fed during a dialog, the virtual-key table, and presented frames
// read back from the screen.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "platform/platform.h"

namespace {

// Generous bounds: the first GTK start on a machine builds the font cache.
constexpr int kDialogAppearsMs = 30000;
constexpr int kAnswerMs = 10000;

// The message line the probe prints for a message with the given parameters (see desktop_probe.cpp).
std::string MessageLine(uint32_t message, int high, int low, long lParam) {
  return "MSG " + std::to_string(message) + " " + std::to_string(high) + " " + std::to_string(low) + " " +
         std::to_string(lParam);
}

class DesktopProbe : public e2e::OnDisplay {
 protected:
  void TearDown() override { e2e::Kill(probe_); }

  // Starts the probe and waits for its dialog (a visible window that meets xdotool's search criteria)
  // to hold the keyboard focus as GTK sees it. xdotool does not match Japanese window names, so boxes
  // are found by their class.
  unsigned long StartWithDialog(const std::vector<std::string>& arguments, const std::string& criteria) {
    std::vector<std::string> argv{TL_DESKTOP_PROBE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    probe_ = e2e::Spawn(argv);
    dialog_ = "0 0 ";
    std::string ready;
    EXPECT_TRUE(ReadStarting("READY", kDialogAppearsMs, &ready)) << e2e::DrainErrors(probe_);
    unsigned long dialog = e2e::WaitForWindow(probe_.pid, criteria, kDialogAppearsMs);
    EXPECT_NE(dialog, 0u) << "no dialog appeared; stderr: " << e2e::DrainErrors(probe_);
    if (dialog != 0) {
      // Mapped is not yet listening: keys sent before GTK has taken the focus can go nowhere.
      e2e::Focus(dialog);
      EXPECT_TRUE(WaitForDialogReport([](const std::string& state) { return state[0] == '1'; }, kDialogAppearsMs))
          << "the dialog never took the focus; stderr: " << e2e::DrainErrors(probe_);
    }
    return dialog;
  }

  std::string Answer() {
    std::string result;
    EXPECT_TRUE(ReadStarting("RESULT ", kAnswerMs, &result)) << e2e::DrainErrors(probe_);
    return result;
  }

  void Keys(const std::string& keys) { e2e::Shell("xdotool key --delay 50 " + keys); }
  void Type(const std::string& text) { e2e::Shell("xdotool type --delay 30 '" + text + "'"); }

  // Types a name into the focused entry of a file dialog and answers with Return once the dialog
  // would take it: it would answer with `path` (the name in the folder it shows) and its accept button
  // answers. GTK takes the starting folder and the typed name in a while after they were given, and a
  // Return before that is lost or answers with another file.
  void TypeAndAccept(const std::string& name, const std::string& path) {
    Type(name);
    const std::string ready = "1 1 " + path;
    EXPECT_TRUE(WaitForDialogReport([&](const std::string& state) { return state == ready; }, kAnswerMs))
        << "the dialog never stood ready to answer " << path << "; it reported: " << dialog_
        << "; the focus is on: " << e2e::Shell("xdotool getwindowfocus getwindowname 2>&1");
    Keys("Return");
  }

  // Waits until the probe's window procedure has taken the message that the line names.
  bool WaitForMessage(const std::string& expected) {
    std::string rest;
    return ReadStarting(expected, kAnswerMs, &rest);
  }

  // The probe's output line by line, keeping the dialog's latest report ("active accepts path").
  bool NextLine(int timeoutMs, std::string* line) {
    if (!e2e::ReadLine(probe_, timeoutMs, line)) return false;
    if (line->compare(0, 7, "DIALOG ") == 0) dialog_ = line->substr(7);
    return true;
  }
  bool ReadStarting(const std::string& prefix, int timeoutMs, std::string* rest) {
    int64_t deadline = e2e::NowMs() + timeoutMs;
    std::string line;
    while (NextLine(static_cast<int>(std::max<int64_t>(0, deadline - e2e::NowMs())), &line)) {
      if (line.compare(0, prefix.size(), prefix) == 0) {
        *rest = line.substr(prefix.size());
        return true;
      }
    }
    return false;
  }
  // Waits until the dialog's latest report meets the condition; it may do so already.
  bool WaitForDialogReport(const std::function<bool(const std::string&)>& holds, int timeoutMs) {
    int64_t deadline = e2e::NowMs() + timeoutMs;
    std::string line;
    while (!holds(dialog_))
      if (!NextLine(static_cast<int>(std::max<int64_t>(0, deadline - e2e::NowMs())), &line)) return false;
    return true;
  }

  e2e::Child probe_;
  std::string dialog_ = "0 0 ";  // nothing reported yet
};

// A picture folder to choose from, removed at the end.
struct PictureFolder {
  PictureFolder() {
    root = e2e::MakeTempFolder();
    std::filesystem::create_directories(root + "/start");
    e2e::WriteFile(root + "/start/chosen.png", "x");
    e2e::WriteFile(root + "/other.jpg", "x");
  }
  ~PictureFolder() { e2e::RemoveTree(root); }
  std::string root;
};

TEST_F(DesktopProbe, OpenDialogReturnsTheTypedPathAndFeedsTheWindowMeanwhile) {
  PictureFolder pictures;
  // The starting folder is written the way the program writes its own paths.
  std::string start = pictures.root + "\\start\\";
  unsigned long dialog = StartWithDialog({"open", start}, "--name '^probe open$'");
  ASSERT_NE(dialog, 0u);
  // While the dialog is open the pointer crosses the probe's main window at the top left, and the
  // main window is resized: its procedure must see both at once, not after the dialog.
  unsigned long main = e2e::WaitForWindow(probe_.pid, "--name '^Main window$'", kAnswerMs);
  ASSERT_NE(main, 0u);
  e2e::Shell("xdotool mousemove 40 30 mousemove 60 50");
  EXPECT_TRUE(WaitForMessage(MessageLine(platform::kMsgMouseMove, 0, 0, 60 | 50 << 16))) << "no move to 60 50";
  e2e::Shell("xdotool windowsize " + std::to_string(main) + " 360 270");
  EXPECT_TRUE(WaitForMessage(MessageLine(platform::kMsgSize, 0, 0, 360 | 270 << 16))) << "no size 360 270";
  e2e::Focus(dialog);
  TypeAndAccept(pictures.root + "/other.jpg", pictures.root + "/other.jpg");
  EXPECT_EQ(Answer(), "OK " + pictures.root + "/other.jpg");
  std::string moves, sizes;
  ASSERT_TRUE(ReadStarting("MOVES ", kAnswerMs, &moves));
  EXPECT_NE(moves.rfind(" 60 50"), std::string::npos) << "the window procedure saw: " << moves;
  ASSERT_TRUE(ReadStarting("SIZES ", kAnswerMs, &sizes));
  EXPECT_NE(sizes.rfind(" 360 270"), std::string::npos) << "the window procedure saw: " << sizes;
}

TEST_F(DesktopProbe, OpenDialogStartsInTheGivenFolder) {
  PictureFolder pictures;
  ASSERT_NE(StartWithDialog({"open", pictures.root + "\\start\\"}, "--name '^probe open$'"), 0u);
  // A bare name is looked up in the folder the dialog shows. Typed into the file list it would start a
  // search, whose results come later; the location entry takes the name as it stands.
  Keys("ctrl+l");
  TypeAndAccept("chosen.png", pictures.root + "/start/chosen.png");
  EXPECT_EQ(Answer(), "OK " + pictures.root + "/start/chosen.png");
}

TEST_F(DesktopProbe, EscapeCancelsTheOpenDialog) {
  PictureFolder pictures;
  ASSERT_NE(StartWithDialog({"open", pictures.root}, "--name '^probe open$'"), 0u);
  Keys("Escape");
  EXPECT_EQ(Answer(), "CANCEL");
}

TEST_F(DesktopProbe, SaveDialogAcceptsANewNameWithoutAsking) {
  PictureFolder pictures;
  ASSERT_NE(StartWithDialog({"save", pictures.root + "\\start\\"}, "--name '^probe save$'"), 0u);
  // An existing name: no overwrite question may come between Return and the answer.
  TypeAndAccept("chosen.png", pictures.root + "/start/chosen.png");
  EXPECT_EQ(Answer(), "OK " + pictures.root + "/start/chosen.png");
  // And a name that does not exist yet.
  ASSERT_NE(StartWithDialog({"save", pictures.root + "\\start\\"}, "--name '^probe save$'"), 0u);
  TypeAndAccept("fresh.sav", pictures.root + "/start/fresh.sav");
  EXPECT_EQ(Answer(), "OK " + pictures.root + "/start/fresh.sav");
}

TEST_F(DesktopProbe, MessageBoxesAnswerOkOnReturnAndCancelOnEscape) {
  struct Case {
    const char* kind;
    const char* title;
    const char* body;
    const char* key;
    const char* answer;
  };
  const Case cases[] = {
      {"ok", "セーブしました", "", "Return", "1"},
      {"okcancel", "既存ファイルに上書きします", "/tmp/x.sav", "Escape", "2"},
      {"okcancel", "既存ファイルに上書きします", "/tmp/x.sav", "Return", "1"},
      {"ok", "エラー", "", "Escape", "1"},  // a box without Cancel can only say OK
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.key);
    ASSERT_NE(StartWithDialog({"box", c.kind, c.title, c.body}, "--class desktop_probe"), 0u);
    Keys(c.key);
    EXPECT_EQ(Answer(), c.answer);
    int status = 0;
    EXPECT_TRUE(e2e::WaitExit(probe_, kAnswerMs, &status));
    e2e::Kill(probe_);
  }
}

// SIGTERM while a box waits: the box goes away with the answer of a closed box, so the program can end.
TEST_F(DesktopProbe, SigtermDismissesAnOpenBox) {
  ASSERT_NE(StartWithDialog({"box", "okcancel", "既存ファイルに上書きします", "/tmp/x.sav"}, "--class desktop_probe"), 0u);
  kill(probe_.pid, SIGTERM);
  EXPECT_EQ(Answer(), "2");
  int status = 0;
  EXPECT_TRUE(e2e::WaitExit(probe_, kAnswerMs, &status));
}

// The key table the probe sees while keys are held, as "KEYS" lines of virtual-key codes
// (the X server's US layout; Xvfb here refuses keymap changes, so other layouts are not driven).
TEST_F(DesktopProbe, KeyTableHoldsTheCodesTheEditorReads) {
  struct Case {
    const char* keys;      // xdotool key names, held together
    const char* expected;  // the codes down, ascending
  };
  const Case cases[] = {
      {"Shift_L Control_L", "16 17 160 162"},
      {"Left Up Right Down Delete", "37 38 39 40 46"},
      {"KP_Add KP_Subtract", "107 109"},
      {"equal minus", "187 189"},
      {"a z 0 9", "48 57 65 90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    std::vector<std::string> argv{TL_DESKTOP_PROBE, "keys"};
    probe_ = e2e::Spawn(argv);
    std::string ready;
    ASSERT_TRUE(e2e::ReadLineStarting(probe_, "READY", kDialogAppearsMs, &ready)) << e2e::DrainErrors(probe_);
    unsigned long window = e2e::WaitForWindow(probe_.pid, "--name '^Main window$'", kDialogAppearsMs);
    ASSERT_NE(window, 0u);
    e2e::Focus(window);
    std::string down;
    ASSERT_TRUE(e2e::ReadLineStarting(probe_, "KEYS ", kAnswerMs, &down));
    EXPECT_EQ(down, "-");
    e2e::Shell(std::string("xdotool keydown --delay 30 ") + c.keys);
    // The keys go down one after the other, so the table passes through their smaller sets first; it
    // holds exactly the expected codes only once all of them are down.
    std::string seen;
    while (seen != c.expected && e2e::ReadLineStarting(probe_, "KEYS ", kAnswerMs, &down)) seen = down;
    e2e::Shell(std::string("xdotool keyup --delay 30 ") + c.keys);
    EXPECT_EQ(seen, c.expected);
    e2e::Kill(probe_);
  }
}

// Keys through a message box: SHIFT and A held in the window, B opens the box; SHIFT and B are let go
// inside it and it is answered with Return. Afterwards the table holds A, which is still down, and
// neither SHIFT nor B, which went up while the box had the keyboard; A's release then reaches it.
TEST_F(DesktopProbe, AfterADialogTheKeyTableHoldsTheKeysStillDownOnly) {
  probe_ = e2e::Spawn({TL_DESKTOP_PROBE, "keysbox"});
  std::string line;
  ASSERT_TRUE(ReadStarting("READY", kDialogAppearsMs, &line)) << e2e::DrainErrors(probe_);
  const unsigned long window = e2e::WaitForWindow(probe_.pid, "--name '^Main window$'", kDialogAppearsMs);
  ASSERT_NE(window, 0u);
  e2e::CheckKeysThroughABox(probe_, window, kAnswerMs);
}

// Pointer, wheel, resize and SIGTERM become the messages the window procedure expects, in order.
TEST_F(DesktopProbe, HostEventsArriveAsWindowMessages) {
  probe_ = e2e::Spawn({TL_DESKTOP_PROBE, "keys"});
  std::string ready;
  ASSERT_TRUE(e2e::ReadLineStarting(probe_, "READY", kDialogAppearsMs, &ready)) << e2e::DrainErrors(probe_);
  unsigned long window = e2e::WaitForWindow(probe_.pid, "--name '^Main window$'", kDialogAppearsMs);
  ASSERT_NE(window, 0u);
  std::string id = std::to_string(window);
  struct Step {
    std::string command;   // what the user does
    std::string expected;  // the message: number, wParam high word, low word, lParam
  };
  const Step steps[] = {
      {"xdotool mousemove --window " + id + " 30 20", "MSG 512 0 0 " + std::to_string(30 | 20 << 16)},
      {"xdotool click 4", "MSG 522 120 0 "},   // a notch away from the user
      {"xdotool click 5", "MSG 522 -120 0 "},  // and one towards the user
      {"xdotool windowsize " + id + " 400 300", "MSG 5 0 0 " + std::to_string(400 | 300 << 16)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    e2e::Shell(step.command);
    std::string rest;
    EXPECT_TRUE(e2e::ReadLineStarting(probe_, step.expected, kAnswerMs, &rest)) << "no " << step.expected;
  }
  // SIGTERM is a close; the default processing destroys the window, whose procedure posts the quit.
  kill(probe_.pid, SIGTERM);
  std::string rest;
  EXPECT_TRUE(e2e::ReadLineStarting(probe_, "MSG 16 ", kAnswerMs, &rest));
  EXPECT_TRUE(e2e::ReadLineStarting(probe_, "MSG 2 ", kAnswerMs, &rest));
  EXPECT_TRUE(e2e::ReadLineStarting(probe_, "QUIT", kAnswerMs, &rest));
}

// The style of a restored window: no sizing (the size hints pin it) and no maximise box.
TEST_F(DesktopProbe, RestyleDropsTheSizingFrameAndTheMaximiseBox) {
  probe_ = e2e::Spawn({TL_DESKTOP_PROBE, "restyle"});
  std::string style;
  ASSERT_TRUE(e2e::ReadLineStarting(probe_, "READY ", kDialogAppearsMs, &style)) << e2e::DrainErrors(probe_);
  EXPECT_EQ(style, std::to_string(0x10CA0000));
  unsigned long window = e2e::WaitForWindow(probe_.pid, "--name '^Main window$'", kDialogAppearsMs);
  ASSERT_NE(window, 0u);
  std::string id = std::to_string(window);
  // Move and close (4 + 32) and minimise (8), no resize (2) and no maximise (16).
  EXPECT_NE(e2e::Shell("xprop -id " + id + " _MOTIF_WM_HINTS").find("= 0x1, 0x2c,"), std::string::npos)
      << e2e::Shell("xprop -id " + id + " _MOTIF_WM_HINTS");
  std::string sizeHints = e2e::Shell("xprop -id " + id + " WM_NORMAL_HINTS");
  EXPECT_NE(sizeHints.find("minimum size: 320 by 240"), std::string::npos) << sizeHints;
  EXPECT_NE(sizeHints.find("maximum size: 320 by 240"), std::string::npos) << sizeHints;
}

// A 320x240 frame of four quadrants shown 1:1 and filtered over larger and smaller client areas: the
// quadrant edges land where the scaling puts them, and nothing of the window is left unpainted.
TEST_F(DesktopProbe, PresentedFrameFillsTheClientArea) {
  struct Case {
    int clientWidth, clientHeight;
  };
  const Case cases[] = {{320, 240}, {640, 480}, {200, 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.clientWidth) + "x" + std::to_string(c.clientHeight));
    probe_ = e2e::Spawn({TL_DESKTOP_PROBE, "show", "320", "240", std::to_string(c.clientWidth),
                         std::to_string(c.clientHeight)});
    unsigned long window = e2e::WaitForWindow(probe_.pid, "--name '^Main window$'", kDialogAppearsMs);
    ASSERT_NE(window, 0u) << e2e::DrainErrors(probe_);
    int midX = c.clientWidth / 2, midY = c.clientHeight / 2;
    int lastX = c.clientWidth - 1, lastY = c.clientHeight - 1;
    struct Point {
      int x, y;
      uint32_t rgb;
    };
    // The corners of each quadrant at the window's edges and next to the other quadrants. A window
    // larger than the frame mixes the two frame pixels either side of a quadrant edge into the window
    // pixel on each side of it (bilinear), so the inner corners are taken one pixel further in; at 1:1
    // and when shrinking (area-averaging over one colour) those pixels are the pure colour as well.
    const Point points[] = {
        {0, 0, 0xFF0000u},            {midX - 2, midY - 2, 0xFF0000u},  // red, top left
        {midX + 1, 0, 0x00FF00u},     {lastX, midY - 2, 0x00FF00u},     // green, top right
        {0, midY + 1, 0x0000FFu},     {midX - 2, lastY, 0x0000FFu},     // blue, bottom left
        {midX + 1, midY + 1, 0xFFFFFFu},  {lastX, lastY, 0xFFFFFFu},    // white, bottom right
    };
    // A mapped window shows the frame only once the probe has presented into it: the screen is read
    // until every point holds its colour or the time is up, and the last reading is what is checked.
    std::vector<uint32_t> shot;
    auto at = [&](int x, int y) { return shot[static_cast<size_t>(y) * c.clientWidth + x]; };
    auto shown = [&] {
      if (shot.empty()) return false;
      for (const Point& p : points)
        if (at(p.x, p.y) != p.rgb) return false;
      return true;
    };
    e2e::WaitFor(
        [&] {
          shot = e2e::Capture(std::to_string(window), c.clientWidth, c.clientHeight);
          return shown();
        },
        kAnswerMs);
    ASSERT_FALSE(shot.empty()) << "no capture of " << c.clientWidth << "x" << c.clientHeight;
    for (const Point& p : points) EXPECT_EQ(at(p.x, p.y), p.rgb) << "at " << p.x << "," << p.y;
    kill(probe_.pid, SIGTERM);  // SDL turns it into a close: the probe ends through its own loop
    int status = 0;
    EXPECT_TRUE(e2e::WaitExit(probe_, kAnswerMs, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    e2e::Kill(probe_);
  }
}

}  // namespace
