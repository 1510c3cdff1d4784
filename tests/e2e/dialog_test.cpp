// The desktop backend driven from outside on a private X server: the GTK dialogs answered with real
// key presses, the window procedure fed during a dialog, and the virtual-key table under two layouts.
#include <filesystem>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

// Generous bounds: the first GTK start on a machine builds the font cache.
constexpr int kDialogAppearsMs = 30000;
constexpr int kAnswerMs = 10000;

class DesktopProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new e2e::XServer;
    if (!server_->Start(&why_)) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr) << why_; }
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

  static e2e::XServer* server_;
  static std::string why_;
  e2e::Child probe_;
};
e2e::XServer* DesktopProbe::server_ = nullptr;
std::string DesktopProbe::why_;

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
  // While the dialog is open the pointer crosses the probe's main window at the top left.
  e2e::Shell("xdotool mousemove 40 30 sleep 0.2 mousemove 60 50 sleep 0.3");
  e2e::Focus(dialog);
  Type(pictures.root + "/other.jpg");
  e2e::SleepMs(300);
  Keys("Return");
  EXPECT_EQ(Answer(), "OK " + pictures.root + "/other.jpg");
  std::string moves;
  ASSERT_TRUE(e2e::ReadLineStarting(probe_, "MOVES ", kAnswerMs, &moves));
  EXPECT_NE(moves.rfind(" 60 50"), std::string::npos) << "the window procedure saw: " << moves;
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

// The key table the probe sees while keys are held, as "KEYS" lines of virtual-key codes.
TEST_F(DesktopProbe, KeyTableFollowsTheLayout) {
  struct Case {
    const char* layout;
    const char* keys;      // xdotool key names, held together
    const char* expected;  // the codes down, ascending
  };
  const Case cases[] = {
      {"us", "Shift_L Control_L", "16 17 160 162"},
      {"us", "Left Up Right Down Delete", "37 38 39 40 46"},
      {"us", "KP_Add KP_Subtract", "107 109"},
      {"us", "equal minus", "187 189"},
      {"us", "a z 0 9", "48 57 65 90"},
      {"jp", "semicolon minus", "187 189"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + ": " + c.keys);
    e2e::Shell(std::string("setxkbmap ") + c.layout);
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
  e2e::Shell("setxkbmap us");
}

}  // namespace
