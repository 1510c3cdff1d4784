// The program's spine run for real on the headless backend: start-up (folder, client size, window),
// the main loop's handling of quit, end of session and close, the aspect keeping and the restore.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/fatal.h"
#include "device/semaphore.h"
#include "frame/engine.h"
#include "input/input.h"
#include "resource/loader.h"
#include "text/text.h"
#include "harness.h"
#include "platform/translate.h"

namespace {

using harness::AppFixture;
using harness::CurrentScript;

struct SizeCase {
  int screenWidth, screenHeight;
  const char* config;
  int clientWidth, clientHeight;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.screenWidth << "x" << c.screenHeight; }

class ClientSizeTest : public AppFixture, public ::testing::WithParamInterface<SizeCase> {};


// Selects the English the program's own stderr lines are written in, for as long as it lives.
struct InEnglish {
  InEnglish() { platform::SelectLanguage("C.UTF-8"); }
  ~InEnglish() { platform::SelectLanguage(nullptr); }
};

TEST_P(ClientSizeTest, ChosenFromScreenThenConfiguration) {
  const SizeCase& c = GetParam();
  headless::SetScreenSize(c.screenWidth, c.screenHeight);
  headless::SetFrameMetrics(4, 23);
  if (*c.config) WriteConfig(c.config);
  ASSERT_EQ(Run(1), 0);
  EXPECT_EQ(ClientWidth(), c.clientWidth);
  EXPECT_EQ(ClientHeight(), c.clientHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientSizeTest,
    ::testing::Values(SizeCase{1280, 1024, "", 1024, 768}, SizeCase{1281, 1025, "", 1280, 1024},
                      SizeCase{1281, 1024, "", 1024, 768}, SizeCase{800, 600, "", 640, 480},
                      SizeCase{801, 601, "", 800, 600}, SizeCase{1920, 700, "", 800, 600},
                      SizeCase{1280, 1024, "CLIENTW 1000\n", 1000, 768},
                      SizeCase{1280, 1024, "CLIENTH 500\nCLIENTW 700\n", 700, 500}));

// A client side the device cannot make is named on one line of standard error and the size chosen
// from the screen (1024 x 768 here) stays; a usable one is taken silently. Each key on its own.
struct UnusableSizeCase {
  const char* name;
  const char* config;
  int clientWidth, clientHeight;
  std::vector<std::string> lines;  // what each line of standard error names, in order
};

void PrintTo(const UnusableSizeCase& c, std::ostream* os) { *os << c.name; }

class UnusableClientSizeTest : public AppFixture, public ::testing::WithParamInterface<UnusableSizeCase> {};

TEST_P(UnusableClientSizeTest, IsNamedAndTheScreensChoiceStays) {
  const UnusableSizeCase& c = GetParam();
  headless::SetScreenSize(1280, 1024);
  WriteConfig(c.config);
  testing::internal::CaptureStderr();
  const int status = Run(1);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ClientWidth(), c.clientWidth);
  EXPECT_EQ(ClientHeight(), c.clientHeight);
  EXPECT_EQ(EngineLayoutWidth(), c.clientWidth);
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(err.substr(at, end - at));
  ASSERT_EQ(lines.size(), c.lines.size()) << err;
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_NE(lines[i].find(c.lines[i]), std::string::npos) << lines[i];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableClientSizeTest,
    ::testing::Values(
        // "abc" parses as 5451 (each character's code less 48), a size no one wrote
        UnusableSizeCase{"Letters", "CLIENTW abc\n", 1024, 768, {"CLIENTW abc"}},
        UnusableSizeCase{"Negative", "CLIENTH -5\n", 1024, 768, {"CLIENTH -5"}},
        UnusableSizeCase{"Zero", "CLIENTW 0\nCLIENTH 600\n", 1024, 600, {"CLIENTW 0"}},
        UnusableSizeCase{"LargerThanTheDevice", "CLIENTW 8193\n", 1024, 768, {"CLIENTW 8193"}},
        UnusableSizeCase{"Wrapping", "CLIENTH 4294967896\n", 1024, 768, {"CLIENTH 4294967896"}},
        UnusableSizeCase{"BothKeys", "CLIENTW 12x\nCLIENTH +600\n", 1024, 768, {"CLIENTW 12x", "CLIENTH +600"}},
        UnusableSizeCase{"LargestUsable", "CLIENTW 8192\nCLIENTH 1\n", 8192, 1, {}},
        UnusableSizeCase{"LeadingZero", "CLIENTW 0800\n", 800, 768, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Font 1 is sized by the layout width of each start; a start after one at another width draws its
// text exactly as a start after one at the same width.
TEST_F(AppFixture, SecondStartAtAnotherWidthDrawsTextAsAfterTheSameWidth) {
  const auto frameAfter = [&](int firstWidth) {
    for (int width : {firstWidth, 800}) {
      headless::Reset();
      headless::SetModulePath(folder_ + "/tessalunde");
      WriteConfig("CLIENTW " + std::to_string(width) + "\nCLIENTH 600\n");
      CurrentScript().update = [](int) {
        TextPrint(GlyphTextBuffer(), 0, 1, 16, 20, 20, 0xFFFFFFFFu, "WIDTH");
        return 0;
      };
      EXPECT_EQ(Run(3), 0);
    }
    return headless::LastFrame();
  };
  const std::vector<uint32_t> afterSame = frameAfter(800);
  const std::vector<uint32_t> afterOther = frameAfter(640);
  ASSERT_FALSE(afterSame.empty());
  const size_t lit = size_t(std::count_if(afterSame.begin(), afterSame.end(),
                                          [](uint32_t p) { return (p & 0xFFFFFF) != 0; }));
  EXPECT_GT(lit, 0u) << "the text was not drawn";
  EXPECT_TRUE(afterOther == afterSame) << "font 1 kept the size of the earlier start";
}

TEST_F(AppFixture, StartupMakesTheProgramFolderCurrentAndCreatesTheWindow) {
  headless::SetFrameMetrics(4, 23);
  WriteConfig("CLIENTW 800\nCLIENTH 600\n");
  std::string window_title, window_class;
  uint32_t style = 0;
  int outerW = 0, outerH = 0;
  headless::SetFrameHook([&](int frame) {
    if (frame != 1) return;
    const headless::WindowRecord* w = headless::WindowState();
    ASSERT_NE(w, nullptr);
    window_title = w->title;
    window_class = w->className;
    style = w->style;
    outerW = w->outerWidth;
    outerH = w->outerHeight;
  });
  ASSERT_EQ(Run(1), 0);
  std::string real = std::filesystem::canonical(folder_).string();
  EXPECT_EQ(GetStartupDirectory(), real);
  EXPECT_EQ(std::filesystem::current_path().string(), real);
  EXPECT_EQ(window_title, "Tessalunde");
  EXPECT_EQ(window_class, "KV");
  EXPECT_EQ(style, 0x100F0000u);
  EXPECT_EQ(outerW, 800 + 2 * 4);
  EXPECT_EQ(outerH, 600 + 2 * 4 + 23);
  // The engine was given the measured client area and lays out at the configured size.
  EXPECT_EQ(EngineClientWidth(), 800);
  EXPECT_EQ(EngineLayoutHeight(), 600);
}

TEST_F(AppFixture, NoModulePathLeavesTheCurrentDirectory) {
  headless::SetModulePath("");
  std::string before = std::filesystem::current_path().string();
  ASSERT_EQ(Run(1), 0);
  EXPECT_EQ(GetStartupDirectory(), before);
}

TEST_F(AppFixture, NoWindowEndsWithStatusOneAndOneLine) {
  const InEnglish english;  // the line is read as written
  headless::SetWindowCreationFails(true);
  bool frameRan = false;
  headless::SetFrameHook([&](int) { frameRan = true; });
  testing::internal::CaptureStderr();
  int status = Run(0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(frameRan);
  EXPECT_NE(err.find("tessalunde: cannot create the main window"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(AppFixture, NoGraphicsDeviceEndsWithStatusOneAndOneLine) {
  const InEnglish english;  // the line is read as written
  for (int kind = 0; kind < 3; ++kind) headless::SetDeviceKindFails(kind, true);
  bool frameRan = false;
  headless::SetFrameHook([&](int) { frameRan = true; });
  testing::internal::CaptureStderr();
  int status = Run(0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(frameRan);
  EXPECT_NE(err.find("tessalunde: cannot start the engine"), std::string::npos) << err;
  EXPECT_EQ(headless::MainWindow(), nullptr);
}

TEST_F(AppFixture, RunsSeveralTimesInOneProcess) {
  for (int i = 0; i < 3; ++i) {
    headless::Reset();
    headless::SetModulePath(folder_ + "/tessalunde");
    ASSERT_EQ(Run(3), 0);
    EXPECT_EQ(headless::FramesStarted(), 3);
    EXPECT_EQ(headless::MainWindow(), nullptr);  // the window is gone after shutdown
    EXPECT_EQ(headless::TimerPeriodsRaised(), 0);
  }
}

// ---- the loop's ways out --------------------------------------------------------------------------
struct EndCase {
  const char* name;
  uint32_t message;
  uintptr_t wParam;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class LoopEndTest : public AppFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(LoopEndTest, EndsBeforeTheNextFrameAndDispatchesNothingMore) {
  const EndCase& c = GetParam();
  int updates = 0;
  CurrentScript().update = [&](int) { return ++updates, 0; };
  int periodsInLoop = -1;
  headless::SetFrameHook([&](int frame) {
    if (frame == 4) periodsInLoop = headless::TimerPeriodsRaised();
    if (frame == 5) {
      headless::PostMessage(c.message, c.wParam, 0);
      headless::MoveMouse(7, 9);  // after the quit: never dispatched
    }
  });
  int status = Run(0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(headless::FramesStarted(), 4);
  EXPECT_EQ(updates, 2);  // frames 3 and 4
  EXPECT_EQ(periodsInLoop, 1);
  EXPECT_EQ(headless::TimerPeriodsRaised(), 0);
  // A quit taken from the queue ends the loop before the message behind it; the others post their
  // quit after the messages already waiting.
  if (c.message == platform::kMsgQuit) {
    EXPECT_NE(MouseState.cursorX, 7);
  }
}

INSTANTIATE_TEST_SUITE_P(Messages, LoopEndTest,
                         ::testing::Values(EndCase{"Quit", platform::kMsgQuit, 0},
                                           EndCase{"EndSessionFalse", platform::kMsgEndSession, 0},
                                           EndCase{"EndSessionTrue", platform::kMsgEndSession, 1},
                                           EndCase{"Close", platform::kMsgClose, 0},
                                           EndCase{"Destroy", platform::kMsgDestroy, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- aspect keeping and restore -------------------------------------------------------------------
struct AspectCase {
  const char* name;
  int width, height;
  bool maximized;
  int expectWidth;
  bool moved;  // SetWindowPos was called
  int expectX, expectY;
};

void PrintTo(const AspectCase& c, std::ostream* os) { *os << c.name; }

class AspectTest : public AppFixture, public ::testing::WithParamInterface<AspectCase> {};

TEST_P(AspectTest, ClientWidthFollowsTheLayout) {
  const AspectCase& c = GetParam();
  headless::SetScreenSize(1280, 1024);
  headless::SetFrameMetrics(4, 23);
  WriteConfig("CLIENTW 800\nCLIENTH 600\n");
  int callsBefore = 0;
  headless::WindowRecord after;
  headless::SetFrameHook([&](int frame) {
    if (frame == 2) {
      callsBefore = headless::WindowState()->setPosCalls;
      headless::UserResizeClient(c.width, c.height, c.maximized);
    }
    if (frame == 3) after = *headless::WindowState();
  });
  ASSERT_EQ(Run(3), 0);
  EXPECT_EQ(after.clientWidth, c.expectWidth);
  EXPECT_EQ(after.clientHeight, c.height);
  EXPECT_EQ(after.setPosCalls - callsBefore, c.moved ? 1 : 0);
  if (c.moved) {
    EXPECT_EQ(after.outerWidth, c.expectWidth + 8);
    EXPECT_EQ(after.outerHeight, c.height + 8 + 23);
    EXPECT_EQ(after.x, c.expectX);
    EXPECT_EQ(after.y, c.expectY);
    EXPECT_EQ(after.lastPosFlags, platform::kPosNoOwnerZOrder | platform::kPosNoMove);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AspectTest,
    ::testing::Values(AspectCase{"Wider", 900, 600, false, 800, true, 0, 0},
                      AspectCase{"WithinFive", 803, 600, false, 803, false, 0, 0},
                      AspectCase{"SixOff", 794, 600, false, 800, true, 0, 0},
                      AspectCase{"Taller", 800, 900, false, 1200, true, 0, 0},
                      AspectCase{"ZeroHeight", 900, 0, false, 900, false, 0, 0},
                      // maximised: the work area is kept, the picture gets bars instead
                      AspectCase{"Maximized", 1200, 600, true, 1200, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The application restores its window itself, and the device does after a reset through the hook the
// application hands it (the device knows no window to put back).
TEST_F(AppFixture, RestoreGoesBackToTheCreationSizeWithoutSizingFrame) {
  struct Case {
    const char* what;
    void (*restore)();
    int resets;
  } cases[] = {
      {"called", [] { RestoreMainWindow(); }, 0},
      {"after a device reset", [] { headless::MakeDeviceLost(platform::CooperativeLevel::DeviceNotReset); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    headless::Reset();
    headless::SetModulePath(folder_ + "/tessalunde");
    headless::SetFrameMetrics(4, 23);
    WriteConfig("CLIENTW 640\nCLIENTH 480\n");
    headless::WindowRecord after;
    headless::SetFrameHook([&](int frame) {
      if (frame == 2) platform::SetWindowPos(headless::MainWindow(), platform::ZOrder::Top, 50, 60, 1000, 900, 0);
      if (frame == 3) c.restore();
      if (frame == 4) after = *headless::WindowState();
    });
    ASSERT_EQ(Run(4), 0);
    EXPECT_EQ(headless::ResetDeviceCount(), c.resets);
    EXPECT_EQ(after.style, 0x10CA0000u);
    EXPECT_EQ(after.x, 0);
    EXPECT_EQ(after.y, 0);
    EXPECT_EQ(after.outerWidth, 640 + 8);
    EXPECT_EQ(after.outerHeight, 480 + 8 + 23);
    EXPECT_EQ(after.lastZOrder, platform::ZOrder::NoTopMost);
    EXPECT_TRUE(after.shown);
  }
}

// ---- frames and their pace ------------------------------------------------------------------------
// Each pass of the loop that finds no message presents one frame and then waits out the rest of its
// sixtieth of a second, which on the headless clock is exactly the time the frame timer sleeps and
// yields away.
TEST_F(AppFixture, EachFramePresentsOnceAndFramesComeSixtyAVirtualSecond) {
  struct Seen {
    int presented, shown;
    double ms;  // virtual time at the start of the frame
  };
  std::vector<Seen> seen;
  int64_t frequency = 0;
  ASSERT_TRUE(platform::QueryPerformanceFrequency(&frequency));
  headless::SetFrameHook([&](int) {
    int64_t ticks = 0;
    platform::QueryPerformanceCounter(&ticks);
    seen.push_back({headless::PresentCount(), headless::ShownFrameCount(), 1000.0 * double(ticks) / double(frequency)});
  });
  constexpr int kFrames = 121;
  ASSERT_EQ(Run(kFrames), 0);
  ASSERT_EQ(seen.size(), size_t(kFrames));
  std::vector<double> periods;
  for (int f = 1; f < kFrames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    EXPECT_EQ(seen[f].presented - seen[f - 1].presented, 1);
    EXPECT_EQ(seen[f].shown - seen[f - 1].shown, 1);
    // A frame takes its period and at most the last sleep's millisecond or yield beyond it. (The
    // semaphore "disp" is shared by every process on the machine; waiting for another holder is real
    // time and moves no virtual clock, so no frame is stretched by it.)
    EXPECT_GE(seen[f].ms - seen[f - 1].ms, 1000.0 / 60);
    EXPECT_LE(seen[f].ms - seen[f - 1].ms, 1000.0 / 60 + 1);
    periods.push_back(seen[f].ms - seen[f - 1].ms);
  }
  std::sort(periods.begin(), periods.end());
  EXPECT_LE(periods[periods.size() / 2], 1000.0 / 60 + 1) << "frames a virtual second: "
                                                           << 1000.0 / periods[periods.size() / 2];
}

// The semaphore "disp" is shared by every copy of the program on the machine. While another one holds
// its spin lock (preempted within its few instructions on a loaded machine), this one waits in real
// time: the wait is no work of its own, so its virtual clock must not run on while it spins.
TEST_F(AppFixture, WaitingForAnotherHolderOfTheDisplayLockTakesNoVirtualTime) {
  SharedSemaphore* disp = SemCreate(1, 1, "disp");
  ASSERT_NE(disp, nullptr);
  std::atomic_ref<int32_t> lock(disp->state->spinLock);
  std::atomic<bool> held{false};
  std::thread holder;
  constexpr int kHeldFrame = 10;
  std::vector<double> starts;
  int64_t frequency = 0;
  ASSERT_TRUE(platform::QueryPerformanceFrequency(&frequency));
  headless::SetFrameHook([&](int frame) {
    int64_t ticks = 0;
    platform::QueryPerformanceCounter(&ticks);
    starts.push_back(1000.0 * double(ticks) / double(frequency));
    if (frame != kHeldFrame) return;
    // Another holder takes the lock and keeps it for 30 real milliseconds, across this frame's take.
    holder = std::thread([&] {
      while (lock.exchange(1) != 0) std::this_thread::yield();
      held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      lock.exchange(0);
    });
    while (!held) std::this_thread::yield();
  });
  ASSERT_EQ(Run(kHeldFrame + 3), 0);
  holder.join();
  SemClose(disp);
  ASSERT_GE(starts.size(), size_t(kHeldFrame + 2));
  // starts[i] is the start of frame i + 1: the held frame runs from starts[kHeldFrame - 1].
  const double period = starts[kHeldFrame] - starts[kHeldFrame - 1];
  EXPECT_LE(period, 1000.0 / 60 + 1) << "the frame that waited for the other holder took " << period
                                     << " virtual ms";
}

// ---- fatal error ----------------------------------------------------------------------------------
TEST(FatalErrorTest, EndsWithStatusOneAndNamesTheError) {
  const InEnglish english;  // the line is read as written
  EXPECT_EXIT(FatalError(1, 0, 3, ".\\bin\\icon.bin"), ::testing::ExitedWithCode(1),
              "tessalunde: data error 1/0/3: \\.\\\\bin\\\\icon\\.bin");
  EXPECT_EXIT(FatalError(1, 0, 7, nullptr), ::testing::ExitedWithCode(1), "data error 1/0/7");
}

// Under a Japanese locale (this program's) the line is in Japanese, the figures and the detail as they are.
TEST(FatalErrorTest, NamesTheErrorInTheLanguageOfTheLocale) {
  EXPECT_EXIT(FatalError(1, 0, 3, "tlst"), ::testing::ExitedWithCode(1), "tessalunde: データのエラー 1/0/3: tlst");
}

TEST_F(AppFixture, FatalErrorDuringTheRunEndsThroughTheNormalExit) {
  const InEnglish english;  // the line is read as written
  CurrentScript().init = [](int) {
    std::atexit([] { std::fputs("exit handlers ran\n", stderr); });
    FatalError(1, 0, 2, "tlst");
  };
  EXPECT_EXIT(Run(0), ::testing::ExitedWithCode(1), "data error 1/0/2: tlst(.|\n)*exit handlers ran");
}

// The loader knows no way to end the program: the application hands it the fatal exit.
TEST_F(AppFixture, DamagedPackLoadedInTheRunEndsThroughTheProgramsFatalExit) {
  const InEnglish english;  // the line is read as written
  std::filesystem::create_directories(folder_ + "/bin");
  std::ofstream(folder_ + "/bin/junk.bin", std::ios::binary) << "not a pack at all";
  CurrentScript().init = [](int) { LoadGroup("junk", 0); };
  CurrentScript().update = [](int) {
    LoaderStep();
    return 0;
  };
  EXPECT_EXIT(Run(0), ::testing::ExitedWithCode(1), "tessalunde: data error 1/0/[0-9]+");
}

}  // namespace
