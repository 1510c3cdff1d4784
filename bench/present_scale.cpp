// What filtering the frame to the window costs the presentation: a 1280 x 1024 frame area-averaged to a
// 700 x 525 window and bilinearly grown to a 2560 x 2048 one, against the plain 1:1 copy and the warm
// memcpy of one frame (bench/measure.h). Prints `name: value unit` lines; each figure is the median of
// many repetitions on the calling thread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "measure.h"
#include "platform/scale.h"

namespace {

constexpr int kW = 1280, kH = 1024;

}  // namespace

int main() {
  bench::PrintCpus("present_scale", false);
  bench::MemcpyReference reference;
  reference.Sample(50, 5);
  std::vector<uint32_t> frame(static_cast<size_t>(kW) * kH);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint32_t>(i * 2654435761u);
  std::vector<uint32_t> target(static_cast<size_t>(2560) * 2048);
  platform::FrameScaler scaler;
  const double copyMs =
      bench::MedianMs(nullptr, [&] { scaler.Scale(frame.data(), kW, kH, kW * 4, target.data(), kW * 4, kW, kH); }, 200);
  const double downMs =
      bench::MedianMs(nullptr, [&] { scaler.Scale(frame.data(), kW, kH, kW * 4, target.data(), 700 * 4, 700, 525); }, 100);
  const double upMs =
      bench::MedianMs(nullptr, [&] { scaler.Scale(frame.data(), kW, kH, kW * 4, target.data(), 2560 * 4, 2560, 2048); }, 50);
  reference.Sample(50, 5);
  reference.Print("present_scale");
  std::printf("present_scale.copy_ms: %.3f ms\n", copyMs);
  std::printf("present_scale.down_700x525_ms: %.3f ms\n", downMs);
  std::printf("present_scale.up_2560x2048_ms: %.3f ms\n", upMs);
  std::printf("present_scale.down.ratio: %.2f memcpy\n", reference.Ratio(downMs));
  std::printf("present_scale.up.ratio: %.2f memcpy\n", reference.Ratio(upMs));
  return 0;
}
