// The frame timer. The counter decides when a frame is due; the millisecond clock sizes the sleeps, which
// end about 3 ms before the period so that short yields cover the rest. Where there is no counter the
// millisecond clock decides instead, so that frames are still paced.
#include "app/frame_timer.h"

#include <algorithm>

#include "platform/realtime.h"

PerfCounterRecord PerfCounter;
FrameTimerRecord FrameTimer;

namespace {
constexpr int32_t kSleepMarginMs = 3;  // the first sleep ends this long before the whole milliseconds
}

void PerfCounterInit() {
  PerfCounter = PerfCounterRecord{};
  int64_t frequency = 0;
  PerfCounter.available = platform::QueryPerformanceFrequency(&frequency);
  PerfCounter.frequency = PerfCounter.available ? frequency : 0;
  PerfCounter.initialised = true;
}

int64_t PerfCounterRead() {
  if (!PerfCounter.initialised || !PerfCounter.available) return 0;
  int64_t ticks = 0;
  platform::QueryPerformanceCounter(&ticks);
  return ticks;
}

int64_t PerfCounterFrequency() { return PerfCounter.frequency; }

uint32_t ReadMillisecondClock() {
  platform::TimeBeginPeriod(FrameTimer.timeCaps.periodMin);
  uint32_t ms = platform::TimeGetTime();
  platform::TimeEndPeriod(FrameTimer.timeCaps.periodMin);
  return ms;
}

void FrameTimerInit(int32_t rate) {
  FrameTimer = FrameTimerRecord{};
  platform::TimeGetDevCaps(&FrameTimer.timeCaps);
  FrameTimer.previousMs = ReadMillisecondClock();
  FrameTimer.previousTicks = PerfCounterRead();
  FrameTimer.frameRate = rate;
  FrameTimer.microsecondsPerFrame = static_cast<float>(1000000.0 / rate);
  FrameTimer.millisecondsPerFrame = static_cast<float>(1000.0 / rate);
  FrameTimer.wholeMilliseconds = static_cast<int32_t>(FrameTimer.millisecondsPerFrame - 0.5f);
}

// With a counter, only the counter releases the frame: a millisecond clock that has ticked 17 times can
// have run for barely more than 16 ms, and letting it decide would cut two frames in three short.
void WaitForNextFrame() {
  bool firstCheck = true;
  for (;;) {
    int64_t nowTicks = PerfCounterRead();
    uint32_t nowMs = ReadMillisecondClock();
    uint32_t elapsedMs = nowMs - FrameTimer.previousMs;
    int64_t elapsedTicks = nowTicks - FrameTimer.previousTicks;
    bool due;
    if (PerfCounter.available && PerfCounter.frequency > 0)
      due = static_cast<long double>(elapsedTicks) * 1000000.0L >=
            static_cast<long double>(PerfCounter.frequency) * FrameTimer.microsecondsPerFrame;
    else
      due = elapsedMs > static_cast<uint32_t>(FrameTimer.wholeMilliseconds);
    if (due) {
      if (firstCheck) platform::Sleep(0);
      FrameTimer.previousMs = nowMs;
      FrameTimer.previousTicks = nowTicks;
      return;
    }
    firstCheck = false;
    int64_t sleepMs = static_cast<int64_t>(FrameTimer.wholeMilliseconds) - elapsedMs - kSleepMarginMs;
    if (sleepMs <= 0 && PerfCounter.frequency > 0) {
      // A yield on a real clock is a short sleep; telling it when the frame falls due keeps it from
      // sleeping past that.
      long double dueTicks = static_cast<long double>(PerfCounter.frequency) * FrameTimer.microsecondsPerFrame / 1e6L;
      long double leftNs = (dueTicks - static_cast<long double>(elapsedTicks)) * 1e9L /
                           static_cast<long double>(PerfCounter.frequency);
      platform::realtime::HintYieldDeadline(static_cast<int64_t>(leftNs));
    }
    platform::Sleep(static_cast<uint32_t>(std::max<int64_t>(0, sleepMs)));
  }
}
