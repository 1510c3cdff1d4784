// The desktop backend on Wayland, with no GPU: the frame reaches the compositor's screen through
// shared memory and SIGTERM ends the program cleanly; where no frame can be shown, or the compositor
// has no input seat, the program says so in one line and ends with status 1.
#include <signal.h>
#include <sys/wait.h>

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
  e2e::Child probe_;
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
