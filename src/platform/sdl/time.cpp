// The desktop's clocks: the real monotonic counter, the wrapping millisecond clock and sleeps.
// Raising the timer "period" tightens the process's timer slack so that 1 ms sleeps end on time.
#include "platform/platform.h"
#include "platform/realtime.h"

namespace platform {

bool QueryPerformanceFrequency(int64_t* frequency) {
  *frequency = realtime::kCounterFrequency;
  return true;
}

bool QueryPerformanceCounter(int64_t* counter) {
  *counter = realtime::CounterNow();
  return true;
}

uint32_t TimeGetTime() { return realtime::MillisecondsNow(); }

bool TimeGetDevCaps(TimeCaps* caps) {
  caps->periodMin = 1;
  caps->periodMax = 1000000;
  return true;
}

void TimeBeginPeriod(uint32_t) { realtime::RaiseTimerPrecision(); }

void TimeEndPeriod(uint32_t) { realtime::LowerTimerPrecision(); }

void Sleep(uint32_t ms) { realtime::SleepMilliseconds(ms); }

}  // namespace platform
