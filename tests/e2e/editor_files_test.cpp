// The editor's files in the real program on a private X server: it opens on the sample document,
// "SAVE AS CG FILE" through the real dialog writes the picture the screen shows, "SAVE DATA" then
// "LOAD DATA" bring the document back; and a program killed at random moments while it saves never
// leaves a damaged peephole file behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/sequencer.h"
#include "e2e_support.h"
#include "editor/editor.h"
#include "editor/editor_scene.h"
#include "platform/headless/headless.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 1024;  // the sample's base picture is 1024 x 768: zoom 1 fills the window
constexpr int kHeight = 768;
constexpr int kAppearsMs = 30000;  // the first GTK start on a machine builds the font cache
constexpr int kShowsMs = 20000;

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A runnable copy of the program with the shipped data beside it.
struct ProgramFolder : e2e::ProgramFolder {
  ProgramFolder() : e2e::ProgramFolder(e2e::ClientSize(kWidth, kHeight), {"bin", "sav"}) {}
};

// The same program on the headless backend in this process: the frame it presents in its 6th frame,
// as 0xRRGGBB, with the cursor at the top left (over the first menu item).
std::vector<uint32_t> HeadlessFrame(const std::string& folder) {
  const fs::path saved = fs::current_path();
  headless::Reset();
  headless::SetModulePath(folder + "/tessalunde");
  setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
  headless::SetFrameHook([](int frame) {
    if (frame == 1) headless::MoveMouse(10, 10);
  });
  headless::EndAfterFrames(6);
  AppMain(kEditorScenes);
  std::vector<uint32_t> frame = headless::LastFrame();
  for (uint32_t& p : frame) p &= 0xFFFFFF;
  headless::Reset();
  fs::current_path(saved);
  return frame;
}

// What the X server shows in the window, as rows of 0xRRGGBB.
std::vector<uint32_t> Screen(unsigned long window) { return e2e::Capture(window, kWidth, kHeight); }

// Pixels that differ between two frames, counted from column `fromX` on; the first few are described.
size_t Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int fromX, std::string* first) {
  size_t count = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = fromX; x < kWidth; ++x) {
      const size_t i = size_t(y) * kWidth + x;
      if (a.at(i) == b.at(i)) continue;
      if (++count <= 3) {
        char text[64];
        std::snprintf(text, sizeof text, "(%d, %d) %06X / %06X; ", x, y, a[i], b[i]);
        *first += text;
      }
    }
  return count;
}

class EditorFiles : public e2e::OnDisplay {
 protected:
  void TearDown() override { e2e::Kill(program_); }

  unsigned long Start(const std::vector<std::string>& arguments = {}, const std::string& from = "/") {
    std::vector<std::string> argv = {copy_.program()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    program_ = e2e::Spawn(argv, from);
    main_ = e2e::WaitForWindow(program_.pid, "--name '^Tessalunde$'", kAppearsMs);
    EXPECT_NE(main_, 0u) << e2e::DrainErrors(program_);
    return main_;
  }
  // Moves the pointer and records where it is.
  void Point(int x, int y) {
    e2e::PointAt(main_, x, y);
    pointerX_ = x, pointerY_ = y;
  }
  // Points at the menu item whose middle row is y and waits for its tint: a frame has then run since
  // every earlier pointer event, the last release included. A pointer already on the item leaves it
  // first, so that the tint is seen coming.
  bool HoverItem(int x, int y) {
    auto differs = [&](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
      for (int v = y - 12; v < y + 12; ++v)
        for (int u = 0; u < 64; ++u)
          if (a[size_t(v) * kWidth + u] != b[size_t(v) * kWidth + u]) return true;
      return false;
    };
    std::vector<uint32_t> before = Screen(main_), now;
    auto changed = [&] { return !(now = Screen(main_)).empty() && !before.empty() && differs(now, before); };
    if (pointerX_ < 64 && std::abs(pointerY_ - y) < 16) {
      Point(400, y);
      if (!e2e::WaitFor(changed, kShowsMs)) return false;
      before = now;
    }
    Point(x, y);
    return e2e::WaitFor(changed, kShowsMs);
  }
  // Presses a menu item (x, y) once its tint shows and holds the button until `effect` holds: a press
  // shorter than a frame, or one that follows a release before a frame has seen it, is no press to a
  // program that polls the button once a frame.
  void PressMenu(int x, int y, const std::function<bool()>& effect) {
    EXPECT_TRUE(HoverItem(x, y)) << "the item at " << x << "," << y << " is not tinted under the pointer";
    e2e::Shell("xdotool mousedown 1");
    EXPECT_TRUE(e2e::WaitFor(effect, kShowsMs)) << "the press on " << x << "," << y << " did nothing";
    e2e::Shell("xdotool mouseup 1");
  }
  // A menu item that opens a dialog (which holds the frames while it is open).
  void PressForDialog(int x, int y) {
    PressMenu(x, y, [&] { return e2e::OtherWindow(program_.pid, main_) != 0; });
  }
  // Answers the dialog or box that is up: the text typed (if any), then Return until it goes.
  void Answer(const std::string& typed) {
    const unsigned long dialog = e2e::WaitForDialog(program_.pid, main_, kAppearsMs);
    ASSERT_NE(dialog, 0u) << "no dialog appeared; stderr: " << e2e::DrainErrors(program_);
    EXPECT_TRUE(e2e::SubmitDialog(program_.pid, dialog, typed, kShowsMs)) << "the dialog stayed";
  }
  // The screen once the pointer rests at the top left (over the first menu item, as in the headless
  // frame) and `done` holds for what it shows; the last capture when it never does.
  std::vector<uint32_t> ScreenWhen(const std::function<bool(const std::vector<uint32_t>&)>& done) {
    Point(10, 10);
    std::vector<uint32_t> shown;
    e2e::WaitFor([&] { return !(shown = Screen(main_)).empty() && done(shown); }, kShowsMs, 100);
    return shown;
  }
  std::vector<uint32_t> ScreenLike(const std::vector<uint32_t>& expected, int fromX = 0) {
    return ScreenWhen([&](const std::vector<uint32_t>& shown) {
      std::string ignored;
      return Differences(shown, expected, fromX, &ignored) == 0;
    });
  }

  ProgramFolder copy_;
  e2e::Child program_;
  unsigned long main_ = 0;
  int pointerX_ = -1, pointerY_ = -1;  // where Point last put the pointer
};

TEST_F(EditorFiles, OpensOnTheSampleAndExportsWhatTheScreenShows) {
  const std::vector<uint32_t> expected = HeadlessFrame(copy_.folder());
  ASSERT_EQ(expected.size(), size_t(kWidth) * kHeight);
  ASSERT_NE(Start(), 0u);
  const std::vector<uint32_t> shown = ScreenLike(expected);
  ASSERT_EQ(shown.size(), expected.size());
  std::string first;
  EXPECT_EQ(Differences(shown, expected, 0, &first), 0u) << "the sample as drawn headless and on screen: " << first;

  PressForDialog(32, 80);  // "SAVE AS CG FILE"
  Answer("shot");
  Answer("");  // "画像を保存しました"
  const Bytes bmp = ReadBytes(copy_.folder() + "/shot.bmp");
  ASSERT_EQ(bmp.size(), 54u + size_t(kWidth) * 3 * kHeight);
  std::vector<uint32_t> exported(size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* p = bmp.data() + 54 + size_t(kHeight - 1 - y) * kWidth * 3 + size_t(x) * 3;
      exported[size_t(y) * kWidth + x] = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
  // The export hides the menu at the left edge; everything else is the screen's.
  first.clear();
  EXPECT_EQ(Differences(exported, ScreenLike(exported, 64), 64, &first), 0u) << "the bitmap against the screen: " << first;

  // The batch renderer, on the same data and client size, writes the same file byte for byte.
  const std::string rendered = copy_.folder() + "/rendered.bmp";
  ASSERT_EQ(std::system(("env -u DISPLAY '" TL_RENDER "' --data '" + copy_.folder() + "' '" + copy_.folder() +
                         "/sav/sample.sav' '" + rendered + "'").c_str()),
            0);
  EXPECT_TRUE(ReadBytes(rendered) == bmp) << "tessalunde-render and the menu's export differ";
}

TEST_F(EditorFiles, ADocumentNamedOnTheCommandLineOpensInsteadOfTheSample) {
  // The sample with a red mask, given by a path relative to the folder the program is started from.
  Bytes document = ReadBytes(copy_.folder() + "/sav/sample.sav");
  const size_t n1 = document[8] | document[9] << 8 | document[10] << 16 | size_t(document[11]) << 24;
  const size_t n2 = document[12 + n1] | document[13 + n1] << 8 | document[14 + n1] << 16 | size_t(document[15 + n1]) << 24;
  const size_t mask = 16 + n1 + n2 + 36;
  for (int i = 0; i < 12; ++i) document[mask + i] = 0;
  document[mask] = 255;
  ProgramFolder other;
  WriteBytes(other.folder() + "/sav/sample.sav", document);
  const std::vector<uint32_t> sample = HeadlessFrame(copy_.folder());
  const std::vector<uint32_t> expected = HeadlessFrame(other.folder());
  std::string first;
  ASSERT_GT(Differences(sample, expected, 64, &first), 10000u) << "the red mask must show";

  // Started in another folder than its own: the relative name is the caller's.
  WriteBytes(other.folder() + "/red.sav", document);
  ASSERT_NE(Start({"red.sav"}, other.folder()), 0u);
  first.clear();
  EXPECT_EQ(Differences(ScreenLike(expected), expected, 0, &first), 0u) << "the named document is not on screen: " << first;
}

// The real program's box in the user's language: a refused document named on the command line, under a
// Japanese locale and under C.UTF-8; the title is read from the box's window.
TEST_F(EditorFiles, ABoxSpeaksTheLanguageOfTheLocale) {
  WriteBytes(copy_.folder() + "/bad.sav", Bytes{'X', 'X', 'X', 'X', '0', '1', '0', '0'});
  struct Case {
    const char* locale;
    const char* title;
  };
  const Case cases[] = {{"ja_JP.UTF-8", "ファイルが読み込めませんでした。"}, {"C.UTF-8", "The file could not be read."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    program_ = e2e::Spawn({copy_.program(), "bad.sav"}, copy_.folder(),
                          {std::string("LC_ALL=") + c.locale, "LC_MESSAGES", "LANG", "LANGUAGE"});
    main_ = e2e::WaitForWindow(program_.pid, "--name '^Tessalunde$'", kAppearsMs);
    ASSERT_NE(main_, 0u) << e2e::DrainErrors(program_);
    const unsigned long box = e2e::WaitForDialog(program_.pid, main_, kAppearsMs);
    ASSERT_NE(box, 0u) << "no box appeared; stderr: " << e2e::DrainErrors(program_);
    std::string title = e2e::Shell("xdotool getwindowname " + std::to_string(box));
    if (!title.empty() && title.back() == '\n') title.pop_back();
    EXPECT_EQ(title, c.title);
    EXPECT_TRUE(e2e::SubmitDialog(program_.pid, box, "", kShowsMs)) << "the box stayed";
    e2e::Kill(program_);
  }
}

TEST_F(EditorFiles, SaveDataThenLoadDataBringTheDocumentBack) {
  const std::vector<uint32_t> expected = HeadlessFrame(copy_.folder());
  ASSERT_NE(Start(), 0u);
  const std::vector<uint32_t> before = ScreenLike(expected);
  std::string first;
  ASSERT_EQ(Differences(before, expected, 0, &first), 0u) << "the sample is not on screen: " << first;
  PressForDialog(32, 48);  // "SAVE DATA"
  Answer("round");
  Answer("");  // "セーブしました"
  EXPECT_EQ(ReadBytes(copy_.folder() + "/sav/round.sav"), ReadBytes(copy_.folder() + "/sav/sample.sav"));

  auto changed = [&](const std::vector<uint32_t>& shown) {
    std::string ignored;
    return Differences(shown, before, 64, &ignored) > 10000;
  };
  PressMenu(32, 368, [&] { return changed(Screen(main_)); });  // "CLEAR": every hole gone, the mask covers all
  EXPECT_TRUE(changed(ScreenWhen(changed)));
  PressForDialog(32, 16);  // "LOAD DATA"
  Answer("round.sav");
  // CLEAR was not saved: the question before it is thrown away, answered "保存しない".
  const unsigned long question = e2e::WaitForDialog(program_.pid, main_, kAppearsMs);
  ASSERT_NE(question, 0u) << "no question appeared; stderr: " << e2e::DrainErrors(program_);
  e2e::Shell("xdotool key --delay 50 alt+n");
  EXPECT_TRUE(e2e::WaitFor([&] { return e2e::OtherWindow(program_.pid, main_) == 0; }, kShowsMs))
      << "the question stayed";
  first.clear();
  EXPECT_EQ(Differences(ScreenLike(before), before, 0, &first), 0u) << first;
}

// ---------------------------------------------------------------------------------------------
// A program killed while it saves: the real editor on the headless backend in a child process,
// saving one of two documents in turn every frame, killed at a random moment; every file left
// must be one of the two documents whole. A kill that lands between two writes proves nothing, so
// the runs go on until enough kills have landed inside a write.
// ---------------------------------------------------------------------------------------------
[[noreturn]] void SaveForever(const std::string& folder, const std::string& target, int ready) {
  headless::Reset();
  headless::SetModulePath(folder + "/tessalunde");
  setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
  headless::SetFrameHook([&](int frame) {
    if (frame < 3) return;
    EditorState.mask_red = frame % 2 ? 1 : 2;
    headless::QueueFileDialogAnswer(true, target);
    headless::QueueMessageBoxAnswer(platform::kIdOk);  // overwrite
    command_save_data();
    headless::ClearDialogs();
    if (frame == 3 && write(ready, "S", 1) != 1) _exit(3);
  });
  AppMain(kEditorScenes);
  _exit(0);
}

TEST(EditorFilesKilled, KillWhileSavingNeverLeavesADamagedFile) {
  ProgramFolder copy;
  // A document whose save takes a while: a 24 MB base picture (that does not decode; its bytes are
  // kept and written again all the same) and the sample's other parts.
  const Bytes sample = ReadBytes(copy.folder() + "/sav/sample.sav");
  ASSERT_GT(sample.size(), 100u);
  const uint32_t n1 = uint32_t(sample[8]) | uint32_t(sample[9]) << 8 | uint32_t(sample[10]) << 16 | uint32_t(sample[11]) << 24;
  Bytes big(sample.begin(), sample.begin() + 8);
  Bytes picture(24u << 20);
  std::mt19937 random(20261220);
  for (uint8_t& b : picture) b = uint8_t(random());
  const uint32_t size = uint32_t(picture.size());
  for (int i = 0; i < 4; ++i) big.push_back(uint8_t(size >> (8 * i)));
  big.insert(big.end(), picture.begin(), picture.end());
  big.insert(big.end(), sample.begin() + 12 + n1, sample.end());
  WriteBytes(copy.folder() + "/sav/sample.sav", big);
  // The two documents the child writes in turn: the mask's red is 1 or 2.
  const size_t n2 = size_t(sample[12 + n1]) | size_t(sample[13 + n1]) << 8 | size_t(sample[14 + n1]) << 16 |
                    size_t(sample[15 + n1]) << 24;
  const size_t red = 16 + picture.size() + n2 + 36;  // mask_red
  Bytes one = big, two = big;
  one[red] = 1, one[red + 1] = one[red + 2] = one[red + 3] = 0;
  two[red] = 2, two[red + 1] = two[red + 2] = two[red + 3] = 0;

  const std::string target = copy.folder() + "/work.sav";
  std::uniform_int_distribution<int> delay(0, 400);
  constexpr int kRuns = 20;         // at least this many kills
  constexpr int kInterrupted = 10;  // and at least this many inside a write
  constexpr int kMostRuns = 100;    // most kills land inside one (the saves fill the frames)
  int interrupted = 0, run = 0;
  for (; run < kMostRuns && (run < kRuns || interrupted < kInterrupted); ++run) {
    SCOPED_TRACE(run);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      SaveForever(copy.folder(), target, fds[1]);
    }
    close(fds[1]);
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1) << "the saving program did not start";
    close(fds[0]);
    usleep(useconds_t(delay(random)) * 1000);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);

    const Bytes left = ReadBytes(target);
    EXPECT_TRUE(left == one || left == two) << "a file of " << left.size() << " bytes";
    auto document = std::make_unique<PeepholeDocument>();
    std::string reason;
    EXPECT_TRUE(parse_peephole_bytes(left.data(), left.size(), document.get(), &reason)) << reason;
    // A kill during a write leaves its hidden temporary file, never a damaged target.
    for (const auto& e : fs::directory_iterator(copy.folder()))
      if (e.path().filename().string().rfind(".work.sav.tmp", 0) == 0) {
        ++interrupted;
        fs::remove(e.path());
      }
  }
  RecordProperty("interrupted_writes", interrupted);
  std::printf("kills during a write: %d of %d\n", interrupted, run);
  EXPECT_GE(interrupted, kInterrupted) << "of " << run << " kills only " << interrupted << " landed inside a write";
}

}  // namespace
