// The machine's real clocks and sleeps (CLOCK_MONOTONIC, nanosleep, the process's timer slack).
#include "platform/realtime.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <time.h>

#include <cerrno>

namespace platform::realtime {

namespace {
// Written by RaiseTimerPrecision / LowerTimerPrecision only.
struct PrecisionState {
  int raised = 0;
  // -1 is also what prctl returns on failure, so LowerTimerPrecision restores only a positive
  // value.
  long savedSlack = -1;
};
PrecisionState precision;

// Written by HintYieldDeadline, consumed by the next SleepMilliseconds. 0 = none.
int64_t yieldDeadline = 0;

void SleepNanoseconds(int64_t ns) {
  // nanosleep rejects a tv_nsec of 1000000000 or more, hence the split: 1500000000 ns becomes 1 s
  // and 500000000 ns.
  timespec want{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  timespec left{};
  while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}
}  // namespace

int64_t CounterNow() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The cast keeps the low 32 bits, so elapsed time must be taken as a uint32_t difference to
// survive the wrap.
uint32_t MillisecondsNow() { return static_cast<uint32_t>(CounterNow() / 1000000); }

void HintYieldDeadline(int64_t nanosecondsFromNow) {
  yieldDeadline = CounterNow() + (nanosecondsFromNow > 0 ? nanosecondsFromNow : 0);
}

void SleepMilliseconds(uint32_t ms) {
  int64_t deadline = yieldDeadline;
  // Cleared before the branches, so a sleep with a non-zero ms discards the hint as well.
  yieldDeadline = 0;
  if (ms != 0) {
    SleepNanoseconds(static_cast<int64_t>(ms) * 1000000);
  } else if (deadline != 0) {
    int64_t left = deadline - CounterNow();
    constexpr int64_t kMaxNs = static_cast<int64_t>(kHintedYieldMaxMicroseconds) * 1000;
    // A deadline already past still sleeps 1000 ns; one 5000000 ns away is cut to 1000000 ns.
    SleepNanoseconds(left < 1000 ? 1000 : (left > kMaxNs ? kMaxNs : left));
  } else {
    SleepMicroseconds(kYieldMicroseconds);
  }
}

void SleepMicroseconds(uint32_t us) { SleepNanoseconds(static_cast<int64_t>(us) * 1000); }

void RaiseTimerPrecision() {
  // Only the outermost raise saves the slack; a nested one would save the raised value and lose
  // the original.
  if (precision.raised++ == 0) {
    precision.savedSlack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
  }
}

void LowerTimerPrecision() {
  // A lower without a matching raise is ignored, keeping the count from going negative.
  if (precision.raised == 0) return;
  if (--precision.raised == 0 && precision.savedSlack > 0)
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(precision.savedSlack), 0, 0, 0);
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void LowerCurrentThreadPriority() {
  // On Linux the nice value and the I/O class are per thread, named by the thread's id.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  ::setpriority(PRIO_PROCESS, tid, 19);
  // The class sits above 13 bits of priority data: 3 << 13 = 24576, with the data left 0.
  constexpr int kIoprioClassIdle = 3, kIoprioClassShift = 13, kIoprioWhoProcess = 1;
  ::syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(tid), kIoprioClassIdle << kIoprioClassShift);
}

}  // namespace platform::realtime
