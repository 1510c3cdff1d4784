// Frame pacing of the real main loop on the machine's clock: 600 frames of the program with no scene
// work, on the headless backend in real-clock mode. Prints the frame interval's median and 99th
// percentile and the process's CPU time as a share of one core over the run; then the same for the
// frame timer's wait alone, without the engine's frame. Beside the loop, in a thread of its own over the
// same seconds, a bare sleep to each deadline of the same period measures what the machine's timer gives
// anyway; the loop's 99th percentile less that one is the jitter the loop adds.
#include <sys/prctl.h>
#include <time.h>

#include <thread>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/app.h"
#include "app/frame_timer.h"
#include "app/sequencer.h"
#include "measure.h"
#include "platform/headless/headless.h"
#include "platform/realtime.h"

int main() {
  bench::PrintCpus("pacing", false);
  constexpr int kFrames = 600;
  constexpr int kWarmUp = 5;  // start-up frames left out of the figures
  headless::Reset();
  headless::UseRealClock(true);
  headless::SetModulePath("");  // stay in the current directory
  headless::SetScreenSize(1024, 768);  // a 800 x 600 client area, as on a small desktop
  static const SceneRow emptyRows[kSceneRows] = {{nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr}};

  // The machine alone, with the timer slack the program's loop sets for itself.
  constexpr int64_t kPeriod = 1000000000 / 60;
  std::vector<double> slept;
  slept.reserve(kFrames);
  auto sleeper = [&] {
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    int64_t previous = platform::realtime::CounterNow();
    for (int i = 0; i < kFrames; ++i) {
      deadline.tv_nsec += kPeriod;
      while (deadline.tv_nsec >= 1000000000) deadline.tv_nsec -= 1000000000, ++deadline.tv_sec;
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
      }
      const int64_t now = platform::realtime::CounterNow();
      slept.push_back(static_cast<double>(now - previous) / 1e6);
      previous = now;
    }
  };
  std::thread sleeping;

  std::vector<int64_t> starts;
  starts.reserve(kFrames + kWarmUp + 1);
  double cpuStart = 0;
  int64_t wallStart = 0;
  headless::SetFrameHook([&](int frame) {
    int64_t now = platform::realtime::CounterNow();
    if (frame == kWarmUp) {
      cpuStart = platform::realtime::ProcessCpuSeconds();
      wallStart = now;
      sleeping = std::thread(sleeper);
    }
    if (frame >= kWarmUp) starts.push_back(now);
  });
  headless::EndAfterFrames(kWarmUp + kFrames);
  int status = AppMain(emptyRows);
  double cpu = platform::realtime::ProcessCpuSeconds() - cpuStart;
  double wall = static_cast<double>(platform::realtime::CounterNow() - wallStart) / 1e9;
  if (sleeping.joinable()) sleeping.join();

  std::vector<double> intervals;
  for (size_t i = 1; i < starts.size(); ++i) intervals.push_back(static_cast<double>(starts[i] - starts[i - 1]) / 1e6);
  if (status != 0 || intervals.empty()) {
    std::fprintf(stderr, "frame_pacing: the loop did not run\n");
    return 1;
  }
  std::sort(intervals.begin(), intervals.end());
  auto at = [&](double q) { return intervals[std::min(intervals.size() - 1, static_cast<size_t>(q * intervals.size()))]; };
  const double loopP99 = at(0.99);
  std::printf("pacing.frames: %zu frames\n", intervals.size());
  std::printf("pacing.median_ms: %.3f ms\n", at(0.5));
  std::printf("pacing.p99_ms: %.3f ms\n", at(0.99));
  std::printf("pacing.max_ms: %.3f ms\n", intervals.back());
  // The sleeping thread's CPU time counts too, but it is a few microseconds a frame.
  std::printf("pacing.cpu_percent: %.2f %%\n", 100.0 * cpu / wall);
  std::sort(slept.begin(), slept.end());
  const double sleepP99 = slept[std::min(slept.size() - 1, static_cast<size_t>(0.99 * slept.size()))];
  std::printf("pacing.sleep_p99_ms: %.3f ms\n", sleepP99);
  std::printf("pacing.p99_excess_ms: %.3f ms\n", loopP99 - sleepP99);

  // The wait alone, without the engine's frame: what the pacing itself costs.
  headless::Reset();
  headless::UseRealClock(true);
  platform::TimeBeginPeriod(1);
  PerfCounterInit();
  FrameTimerInit(60);
  cpuStart = platform::realtime::ProcessCpuSeconds();
  wallStart = platform::realtime::CounterNow();
  for (int i = 0; i < kFrames; ++i) WaitForNextFrame();
  cpu = platform::realtime::ProcessCpuSeconds() - cpuStart;
  wall = static_cast<double>(platform::realtime::CounterNow() - wallStart) / 1e9;
  platform::TimeEndPeriod(1);
  std::printf("pacing.wait_only_ms: %.3f ms\n", wall * 1000.0 / kFrames);
  std::printf("pacing.wait_only_cpu_percent: %.2f %%\n", 100.0 * cpu / wall);

  return 0;
}
