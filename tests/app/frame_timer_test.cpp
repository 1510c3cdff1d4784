// The frame timer against the headless backend's virtual clock: the sleeps it asks for and when it
// lets the next frame start.
#include <gtest/gtest.h>

#include "app/frame_timer.h"
#include "platform/headless/headless.h"

namespace {

// Clock position in milliseconds, read through the counter the timer itself uses.
double NowMs() { return static_cast<double>(PerfCounterRead()) / 1e6; }

std::vector<uint32_t> SleepList() {
  std::vector<uint32_t> out;
  for (const headless::SleepRecord& r : headless::Sleeps()) out.push_back(r.ms);
  return out;
}

class FrameTimerTest : public ::testing::Test {
 protected:
  void SetUp() override { headless::Reset(); }
  void TearDown() override { headless::Reset(); }
  void Start(int rate = 60) {
    PerfCounterInit();
    FrameTimerInit(rate);
    headless::ClearSleeps();
  }
};

TEST_F(FrameTimerTest, ShortFrameSleepsThenYieldsUntilThePeriod) {
  Start();
  double start = NowMs();
  headless::AdvanceClock(5);  // the frame's work
  WaitForNextFrame();
  std::vector<uint32_t> sleeps = SleepList();
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(sleeps[0], 8u);  // 16 - 5 - 3
  for (size_t i = 1; i < sleeps.size(); ++i) EXPECT_EQ(sleeps[i], 0u) << i;
  double waited = NowMs() - start;
  EXPECT_GE(waited, 1000.0 / 60);
  EXPECT_LT(waited, 1000.0 / 60 + 0.05 + 1e-6);  // released by the first yield past the period
}

TEST_F(FrameTimerTest, LongFrameYieldsOnceAndGoesOn) {
  Start();
  headless::AdvanceClock(20);
  WaitForNextFrame();
  EXPECT_EQ(SleepList(), std::vector<uint32_t>{0});
  // No debt: the next period is measured from the end of this wait.
  headless::ClearSleeps();
  double start = NowMs();
  WaitForNextFrame();
  EXPECT_NEAR(NowMs() - start, 1000.0 / 60, 0.051);
}

TEST_F(FrameTimerTest, SteadyFramesKeepTheRate) {
  Start();
  double start = NowMs();
  for (int i = 0; i < 600; ++i) {
    headless::AdvanceClock(2);
    WaitForNextFrame();
  }
  EXPECT_NEAR((NowMs() - start) / 600, 1000.0 / 60, 0.05);
}

TEST_F(FrameTimerTest, RateFiftyGivesNineteenWholeMilliseconds) {
  Start(50);
  EXPECT_EQ(FrameTimer.wholeMilliseconds, 19);
  EXPECT_FLOAT_EQ(FrameTimer.microsecondsPerFrame, 20000.0f);
  Start(60);
  EXPECT_EQ(FrameTimer.wholeMilliseconds, 16);
}

// Without a counter the millisecond clock paces the frames; its difference is taken modulo 2^32.
struct WrapCase {
  uint32_t previous, now;
  std::vector<uint32_t> firstSleeps;  // the first sleeps asked for
};

TEST_F(FrameTimerTest, WithoutCounterTheMillisecondClockPacesAcrossItsWrap) {
  const WrapCase cases[] = {
      {0xFFFFFFF0u, 0x00000005u, {0}},     // 21 ms elapsed: due at once
      {0xFFFFFFF0u, 0xFFFFFFFAu, {3, 0}},  // 10 ms elapsed: sleep 16 - 10 - 3, then yield
      {0xFFFFFFFEu, 0x00000003u, {8, 0}},  // 5 ms elapsed across the wrap
  };
  for (const WrapCase& c : cases) {
    headless::Reset();
    headless::SetPerformanceCounterAvailable(false);
    headless::SetMillisecondClock(c.previous);
    Start();
    headless::SetMillisecondClock(c.now);
    WaitForNextFrame();
    std::vector<uint32_t> sleeps = SleepList();
    ASSERT_GE(sleeps.size(), c.firstSleeps.size());
    sleeps.resize(c.firstSleeps.size());
    EXPECT_EQ(sleeps, c.firstSleeps) << std::hex << c.previous << " -> " << c.now;
    EXPECT_EQ(FrameTimer.previousMs - c.previous, platform::TimeGetTime() - c.previous);
    EXPECT_GT(FrameTimer.previousMs - c.previous, 16u);
  }
}

TEST_F(FrameTimerTest, WithoutCounterFramesAreStillPaced) {
  headless::SetPerformanceCounterAvailable(false);
  Start();
  uint32_t start = platform::TimeGetTime();
  for (int i = 0; i < 60; ++i) {
    headless::AdvanceClock(5);
    WaitForNextFrame();
  }
  EXPECT_EQ(PerfCounterFrequency(), 0);
  EXPECT_EQ(platform::TimeGetTime() - start, 60u * 17);  // released as the clock passes 16
}

}  // namespace
