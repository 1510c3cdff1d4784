// The machine's real clocks and sleeps, shared by the desktop backend and the headless backend's
// real-clock mode: a monotonic nanosecond counter, a wrapping millisecond clock and sleeps.
// A "yield" here is a short real sleep, because a bare sched_yield on an idle Linux machine returns
// at once and turns the last milliseconds of the frame wait into a busy spin.
#pragma once

#include <cstdint>

namespace platform::realtime {

// Counter ticks per second: the counter counts nanoseconds of CLOCK_MONOTONIC.
constexpr int64_t kCounterFrequency = 1000000000;
// How long SleepMilliseconds(0) pauses, in microseconds, when no yield deadline was hinted.
constexpr uint32_t kYieldMicroseconds = 50;
// The longest pause of a hinted yield: the waiter still looks at its clocks at least this often.
constexpr uint32_t kHintedYieldMaxMicroseconds = 1000;

int64_t CounterNow();
// Milliseconds of the monotonic clock, wrapping at 2^32.
uint32_t MillisecondsNow();
// Sleeps ms milliseconds. 0 pauses until the hinted yield deadline (at most kHintedYieldMaxMicroseconds)
// when one was hinted since the last sleep, else for kYieldMicroseconds.
void SleepMilliseconds(uint32_t ms);
// A waiter about to yield says when it wants to run again, in nanoseconds from now, so that the yield
// neither spins nor oversleeps its deadline. Used by the next sleep only; a virtual clock ignores it.
void HintYieldDeadline(int64_t nanosecondsFromNow);
void SleepMicroseconds(uint32_t us);
// While raised, the process's timer slack is 1 us so that short sleeps end on time; lowering puts the
// slack back to what it was. Calls nest like a counter.
void RaiseTimerPrecision();
void LowerTimerPrecision();
// CPU time (user + system) the process has used so far, in seconds.
double ProcessCpuSeconds();
// The calling thread gives way to the others (the lowest scheduling priority, and idle I/O): for
// background work that the frames must never wait for.
void LowerCurrentThreadPriority();

}  // namespace platform::realtime
