// The real program on a private X server: its window, its class and client size from KV01.CF, frames
// presented into it one after another, a clean end on SIGTERM, and a clear failure where there is no
// display at all.
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {




// Bounds for a program that starts on a loaded machine.
constexpr int kWindowAppearsMs = 20000;
constexpr int kFramesMs = 20000;

class ProgramOnDisplay : public e2e::OnDisplay {};

TEST_F(ProgramOnDisplay, ShowsItsConfiguredClientAreaAndEndsWithStatusZeroOnSigterm) {
  e2e::ProgramFolder copy(e2e::ClientSize(800, 600));
  // Started from another folder: the program must find KV01.CF in its own. Every frame drawn whole, so
  // that frames of a still scene reach the window too (see below).
  e2e::Child program = e2e::Spawn({copy.program()}, "/", {"TESSALUNDE_REDRAW=full"});
  unsigned long window = e2e::WaitForWindow(program.pid, "--name '^Tessalunde$'", kWindowAppearsMs);
  ASSERT_NE(window, 0u) << "no window titled Tessalunde; stderr: " << e2e::DrainErrors(program);

  int width = 0, height = 0;
  ASSERT_TRUE(e2e::WindowSize(window, &width, &height));
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  std::string id = std::to_string(window);
  EXPECT_NE(e2e::Shell("xprop -id " + id + " WM_CLASS").find("\"KV\""), std::string::npos);
  // The application icon, 64 x 64, for the window manager and the task bar.
  EXPECT_EQ(e2e::Shell("xprop -notype -id " + id + " 32c _NET_WM_ICON").rfind("_NET_WM_ICON = 64, 64,", 0), 0u);
  // Sizing frame, minimise and maximise boxes: the window manager may move, size, minimise, maximise, close.
  EXPECT_NE(e2e::Shell("xprop -id " + id + " _MOTIF_WM_HINTS").find("= 0x1, 0x3e,"), std::string::npos)
      << e2e::Shell("xprop -id " + id + " _MOTIF_WM_HINTS");

  // SIGTERM comes while the loop runs frames.
  ASSERT_EQ(e2e::WaitForDraws(window, 3, kFramesMs), 3) << "no frames in the window";
  ASSERT_EQ(kill(program.pid, SIGTERM), 0);
  int status = 0;
  bool ended = e2e::WaitExit(program, 2000, &status);
  if (!ended) e2e::Kill(program);
  ASSERT_TRUE(ended) << "still running 2 s after SIGTERM";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << e2e::DrainErrors(program);
}

// The main loop presents frame after frame into the window, whatever the scene draws: the window's
// contents are replaced far more often than the start-up's own two frames and the server's first
// paint could account for. (That they come 60 a second is shown on the headless backend's clock.)
// Frames that change nothing are presented as nothing new, so the frames are drawn whole here; that
// parts show what whole frames show is redraw_test's.
TEST_F(ProgramOnDisplay, PresentsFrameAfterFrameIntoItsWindow) {
  e2e::ProgramFolder copy(e2e::ClientSize(640, 480));
  e2e::Child program = e2e::Spawn({copy.program()}, "", {"TESSALUNDE_REDRAW=full"});
  unsigned long window = e2e::WaitForWindow(program.pid, "--name '^Tessalunde$'", kWindowAppearsMs);
  ASSERT_NE(window, 0u) << "no window titled Tessalunde; stderr: " << e2e::DrainErrors(program);
  constexpr int kFrames = 30;
  EXPECT_EQ(e2e::WaitForDraws(window, kFrames, kFramesMs), kFrames) << e2e::DrainErrors(program);
  int status = 0;
  EXPECT_EQ(waitpid(program.pid, &status, WNOHANG), 0) << "the program ended while it was watched";
}

// Without any display the program says so in one line and ends with status 1, whatever the display
// libraries would say first: a display named but not there, a Wayland socket without its runtime
// folder.
TEST(ProgramWithoutDisplay, PrintsOneLineAndEndsWithStatusOne) {
  e2e::ProgramFolder copy;
  const std::vector<std::vector<std::string>> environments = {
      {},
      {"DISPLAY=:87"},
      {"WAYLAND_DISPLAY=wayland-87"},
      {"SDL_VIDEODRIVER=wayland"},
      {"DISPLAY=:87", "WAYLAND_DISPLAY=wayland-87", "SDL_VIDEODRIVER=wayland,x11"},
  };
  for (const auto& settings : environments) {
    std::vector<std::string> command = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER",
                                        "-u", "XDG_RUNTIME_DIR"};
    std::string name = "no display";
    for (const std::string& s : settings) {
      command.push_back(s);
      name += " " + s;
    }
    SCOPED_TRACE(name);
    command.push_back(copy.program());
    e2e::Child program = e2e::Spawn(command);
    int status = 0;
    bool ended = e2e::WaitExit(program, 10000, &status);
    if (!ended) e2e::Kill(program);
    ASSERT_TRUE(ended) << "still running without a display";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string errors = e2e::DrainErrors(program);
    while (!errors.empty() && errors.back() == '\n') errors.pop_back();
    EXPECT_FALSE(errors.empty());
    EXPECT_EQ(errors.find('\n'), std::string::npos) << "more than one line: " << errors;
  }
}

}  // namespace
