// The frame timer: holds the thread until one frame period has passed since the end of the previous
// wait, deciding by the performance counter and sleeping by the millisecond clock.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Written by PerfCounterInit only.
struct PerfCounterRecord {
  bool initialised = false;
  bool available = false;  // the host has a performance counter
  int64_t frequency = 0;   // ticks per second, 0 when unavailable
};

// Written by FrameTimerInit and WaitForNextFrame.
struct FrameTimerRecord {
  platform::TimeCaps timeCaps;
  uint32_t previousMs = 0;     // millisecond clock at the end of the previous wait
  int64_t previousTicks = 0;   // counter at the end of the previous wait
  int32_t frameRate = 0;
  float microsecondsPerFrame = 0;
  float millisecondsPerFrame = 0;
  int32_t wholeMilliseconds = 0;  // millisecondsPerFrame - 0.5, truncated: 16 at 60 frames per second
};

extern PerfCounterRecord PerfCounter;
extern FrameTimerRecord FrameTimer;

void PerfCounterInit();
int64_t PerfCounterRead();
int64_t PerfCounterFrequency();
uint32_t ReadMillisecondClock();
void FrameTimerInit(int32_t rate);
void WaitForNextFrame();
