// What filtering the frame to the window costs the presentation: a 1280 x 1024 frame area-averaged to a
// 700 x 525 window and bilinearly grown to a 2560 x 2048 one, against the plain 1:1 copy and a memcpy
// of one frame. Prints `name: value unit` lines; each figure is the median of many repetitions on one core.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/scale.h"

namespace {

constexpr int kW = 1280, kH = 1024;

double MedianMs(const std::function<void()>& run, int repetitions) {
  std::vector<double> times;
  for (int i = 0; i < repetitions + 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    if (i >= 3) times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());  // 3 warm-ups
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  sched_setaffinity(0, sizeof one, &one);
  std::vector<uint32_t> frame(static_cast<size_t>(kW) * kH);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint32_t>(i * 2654435761u);
  std::vector<uint32_t> target(static_cast<size_t>(2560) * 2048);
  platform::FrameScaler scaler;
  const double memcpyMs = MedianMs([&] { std::memcpy(target.data(), frame.data(), frame.size() * 4); }, 200);
  const double copyMs =
      MedianMs([&] { scaler.Scale(frame.data(), kW, kH, kW * 4, target.data(), kW * 4, kW, kH); }, 200);
  const double downMs =
      MedianMs([&] { scaler.Scale(frame.data(), kW, kH, kW * 4, target.data(), 700 * 4, 700, 525); }, 100);
  const double upMs =
      MedianMs([&] { scaler.Scale(frame.data(), kW, kH, kW * 4, target.data(), 2560 * 4, 2560, 2048); }, 50);
  std::printf("present_scale.memcpy_ms: %.3f ms\n", memcpyMs);
  std::printf("present_scale.copy_ms: %.3f ms\n", copyMs);
  std::printf("present_scale.down_700x525_ms: %.3f ms\n", downMs);
  std::printf("present_scale.up_2560x2048_ms: %.3f ms\n", upMs);
  std::printf("present_scale.down.ratio: %.2f memcpy\n", downMs / memcpyMs);
  std::printf("present_scale.up.ratio: %.2f memcpy\n", upMs / memcpyMs);
  return 0;
}
