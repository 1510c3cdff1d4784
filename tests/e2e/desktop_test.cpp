// The desktop backend driven from outside on a private X server: the GTK dialogs answered with real
// key presses, the window procedure fed during a dialog, the virtual-key table, and presented frames
// read back from the screen.
#include <signal.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

// Generous bounds: the first GTK start on a machine builds the font cache.
constexpr int kDialogAppearsMs = 30000;
constexpr int kAnswerMs = 10000;

class DesktopProbe : public e2e::OnDisplay {
 protected:
  void TearDown() override { e2e::Kill(probe_); }

  // Starts the probe and waits for its dialog (a visible window that meets xdotool's search criteria)
  // to be on screen. xdotool does not match Japanese window names, so boxes are found by their class.
  unsigned long StartWithDialog(const std::vector<std::string>& arguments, const std::string& criteria) {
    std::vector<std::string> argv{TL_DESKTOP_PROBE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    probe_ = e2e::Spawn(argv);
    std::string ready;
    EXPECT_TRUE(e2e::ReadLineStarting(probe_, "READY", kDialogAppearsMs, &ready)) << e2e::DrainErrors(probe_);
    unsigned long dialog = e2e::WaitForWindow(probe_.pid, criteria, kDialogAppearsMs);
    EXPECT_NE(dialog, 0u) << "no dialog appeared; stderr: " << e2e::DrainErrors(probe_);
    if (dialog != 0) {
      e2e::SleepMs(300);  // mapped is not yet drawn and listening
      e2e::Focus(dialog);
    }
    return dialog;
  }

  std::string Answer() {
    std::string result;
    EXPECT_TRUE(e2e::ReadLineStarting(probe_, "RESULT ", kAnswerMs, &result)) << e2e::DrainErrors(probe_);
    return result;
  }

  void Keys(const std::string& keys) { e2e::Shell("xdotool key --delay 50 " + keys); }
  void Type(const std::string& text) { e2e::Shell("xdotool type --delay 30 '" + text + "'"); }

  e2e::Child probe_;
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
  e2e::Shell("xdotool mousemove 40 30 sleep 0.2 mousemove 60 50 sleep 0.2");
  e2e::Shell("xdotool windowsize " + std::to_string(main) + " 360 270 sleep 0.3");
  e2e::Focus(dialog);
  Type(pictures.root + "/other.jpg");
  e2e::SleepMs(300);
  Keys("Return");
  EXPECT_EQ(Answer(), "OK " + pictures.root + "/other.jpg");
  std::string moves, sizes;
  ASSERT_TRUE(e2e::ReadLineStarting(probe_, "MOVES ", kAnswerMs, &moves));
  EXPECT_NE(moves.rfind(" 60 50"), std::string::npos) << "the window procedure saw: " << moves;
  ASSERT_TRUE(e2e::ReadLineStarting(probe_, "SIZES ", kAnswerMs, &sizes));
  EXPECT_NE(sizes.rfind(" 360 270"), std::string::npos) << "the window procedure saw: " << sizes;
}

TEST_F(DesktopProbe, OpenDialogStartsInTheGivenFolder) {
  PictureFolder pictures;
  ASSERT_NE(StartWithDialog({"open", pictures.root + "\\start\\"}, "--name '^probe open$'"), 0u);
  // A bare name is looked up in the folder the dialog shows.
  Type("chosen.png");
  e2e::SleepMs(300);
  Keys("Return");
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
  Type("chosen.png");
  e2e::SleepMs(300);
  Keys("Return");
  EXPECT_EQ(Answer(), "OK " + pictures.root + "/start/chosen.png");
  // And a name that does not exist yet.
  ASSERT_NE(StartWithDialog({"save", pictures.root + "\\start\\"}, "--name '^probe save$'"), 0u);
  Type("fresh.sav");
  e2e::SleepMs(300);
  Keys("Return");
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
    e2e::SleepMs(200);
    std::string down;
    ASSERT_TRUE(e2e::ReadLineStarting(probe_, "KEYS ", kAnswerMs, &down));
    EXPECT_EQ(down, "-");
    e2e::Shell(std::string("xdotool keydown --delay 30 ") + c.keys);
    std::string seen;
    // The last line before the keys go up again holds all of them.
    e2e::SleepMs(300);
    while (e2e::ReadLineStarting(probe_, "KEYS ", 200, &down)) seen = down;
    e2e::Shell(std::string("xdotool keyup --delay 30 ") + c.keys);
    EXPECT_EQ(seen, c.expected);
    e2e::Kill(probe_);
  }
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
    std::string line, found;
    while (e2e::ReadLine(probe_, 2000, &line)) {
      if (line.compare(0, step.expected.size(), step.expected) == 0) {
        found = line;
        break;
      }
    }
    EXPECT_FALSE(found.empty()) << "no " << step.expected;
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

// What the screen shows in the window, as rows of 0xRRGGBB.
std::vector<uint32_t> Capture(unsigned long window, int width, int height) {
  std::string raw = e2e::Shell("import -window " + std::to_string(window) + " -depth 8 rgb:- 2>/dev/null");
  std::vector<uint32_t> pixels;
  if (raw.size() != static_cast<size_t>(width) * height * 3) return pixels;
  for (size_t i = 0; i < raw.size(); i += 3)
    pixels.push_back((uint32_t(uint8_t(raw[i])) << 16) | (uint32_t(uint8_t(raw[i + 1])) << 8) | uint8_t(raw[i + 2]));
  return pixels;
}

// A 320x240 frame of four quadrants shown 1:1 and stretched over larger and smaller client areas: the
// quadrant edges land where the stretch puts them, and nothing of the window is left unpainted.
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
    e2e::SleepMs(300);
    std::vector<uint32_t> shot = Capture(window, c.clientWidth, c.clientHeight);
    ASSERT_FALSE(shot.empty()) << "no capture of " << c.clientWidth << "x" << c.clientHeight;
    auto at = [&](int x, int y) { return shot[static_cast<size_t>(y) * c.clientWidth + x]; };
    int midX = c.clientWidth / 2, midY = c.clientHeight / 2;
    int lastX = c.clientWidth - 1, lastY = c.clientHeight - 1;
    EXPECT_EQ(at(0, 0), 0xFF0000u);
    EXPECT_EQ(at(midX - 1, midY - 1), 0xFF0000u);
    EXPECT_EQ(at(midX, 0), 0x00FF00u);
    EXPECT_EQ(at(lastX, midY - 1), 0x00FF00u);
    EXPECT_EQ(at(0, midY), 0x0000FFu);
    EXPECT_EQ(at(midX - 1, lastY), 0x0000FFu);
    EXPECT_EQ(at(midX, midY), 0xFFFFFFu);
    EXPECT_EQ(at(lastX, lastY), 0xFFFFFFu);
    kill(probe_.pid, SIGTERM);  // SDL turns it into a close: the probe ends through its own loop
    int status = 0;
    EXPECT_TRUE(e2e::WaitExit(probe_, kAnswerMs, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    e2e::Kill(probe_);
  }
}

}  // namespace
