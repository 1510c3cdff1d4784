// Frames shown in parts on the desktop: the real program on a private X server, on the sample document,
// the pointer resting on a menu item, on the canvas and back, each screen captured once it holds still;
// the same steps with every frame drawn and presented whole must show the same pixels. Left still, the
// program drawing parts presents nothing at all.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kAppearsMs = 30000;
constexpr int kStillMs = 20000;

class RedrawOnDisplay : public e2e::OnDisplay {
 protected:
  void TearDown() override {
    e2e::Kill(program_);
    unsetenv("TESSALUNDE_REDRAW");
  }

  std::vector<uint32_t> Shot() { return e2e::Capture(window_, kWidth, kHeight); }

  // The screen once two captures a little apart agree and it differs from `unlike` (the screen before the
  // step); empty at the deadline.
  std::vector<uint32_t> StillShot(const std::vector<uint32_t>& unlike) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStillMs);
    std::vector<uint32_t> last = Shot();
    while (std::chrono::steady_clock::now() < deadline) {
      e2e::SleepMs(150);
      std::vector<uint32_t> now = Shot();
      if (!now.empty() && now == last && now != unlike) return now;
      last = now;
    }
    return {};
  }

  // Runs the program drawing whole frames or parts and captures the screen after each pointer step.
  std::vector<std::vector<uint32_t>> Run(bool whole) {
    if (whole) setenv("TESSALUNDE_REDRAW", "full", 1); else unsetenv("TESSALUNDE_REDRAW");
    program_ = e2e::Spawn({copy_.program()});
    window_ = e2e::WaitForWindow(program_.pid, "--name '^Tessalunde$'", kAppearsMs);
    std::vector<std::vector<uint32_t>> shots;
    if (window_ == 0) return shots;
    const std::string id = std::to_string(window_);
    e2e::Shell("xdotool mousemove --window " + id + " 700 550");
    shots.push_back(StillShot({}));
    // A menu item under the pointer turns red; away from it, white again.
    const char* steps[] = {"20 224", "700 550", "20 80", "400 300"};
    for (const char* step : steps) {
      e2e::Shell("xdotool mousemove --window " + id + " " + step);
      shots.push_back(StillShot(shots.back()));
    }
    // Left still, the screen takes frame after frame drawn whole, and nothing drawn in parts.
    draws_ = e2e::WaitForDraws(window_, 10, 3000);
    e2e::Kill(program_);
    program_ = e2e::Child{};
    return shots;
  }

  e2e::ProgramFolder copy_{e2e::ClientSize(kWidth, kHeight)};
  e2e::Child program_;
  unsigned long window_ = 0;
  int draws_ = 0;  // what reached the window in the last run's still time
};

TEST_F(RedrawOnDisplay, PartsShowWhatWholeFramesShow) {
  const std::vector<std::vector<uint32_t>> whole = Run(true);
  const int wholeDraws = draws_;
  const std::vector<std::vector<uint32_t>> part = Run(false);
  EXPECT_EQ(wholeDraws, 10);
  // A new watch of the window reports once for what it already holds.
  EXPECT_LE(draws_, 1) << "a still frame was presented again";
  ASSERT_EQ(whole.size(), 5u) << "no window";
  ASSERT_EQ(part.size(), whole.size()) << "no window";
  for (size_t i = 0; i < whole.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    ASSERT_FALSE(whole[i].empty()) << "the screen did not settle";
    ASSERT_FALSE(part[i].empty()) << "the screen did not settle";
    int differing = 0, firstX = -1, firstY = -1;
    for (size_t p = 0; p < whole[i].size(); ++p)
      if (whole[i][p] != part[i][p] && differing++ == 0) firstX = int(p % kWidth), firstY = int(p / kWidth);
    EXPECT_EQ(differing, 0) << "first at " << firstX << "," << firstY;
  }
  // The steps did change the screen: the menu item under the pointer is tinted.
  EXPECT_NE(whole[1], whole[2]);
}

}  // namespace
