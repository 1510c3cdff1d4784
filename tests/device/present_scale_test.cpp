// The frame filtered to the window: against a plain double-precision area average (shrinking) and
// bilinear mix (growing), on every mix of axes, odd and tiny sizes; the X byte of every pixel shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/scale.h"

namespace {

// What target pixel i takes of source pixel j along one axis.
double Weight(int source, int target, int i, int j) {
  const double scale = static_cast<double>(source) / target;
  if (target < source) {
    const double from = i * scale, to = (i + 1) * scale;
    return std::max(0.0, std::min(to, j + 1.0) - std::max(from, static_cast<double>(j))) / scale;
  }
  const double s = std::clamp((i + 0.5) * scale - 0.5, 0.0, source - 1.0);
  return std::max(0.0, 1.0 - std::abs(s - j));
}

std::vector<uint32_t> Reference(const std::vector<uint32_t>& in, int w, int h, int tw, int th) {
  std::vector<uint32_t> out(static_cast<size_t>(tw) * th);
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) {
      double sum[3] = {0, 0, 0};
      for (int j = 0; j < h; ++j) {
        const double wy = Weight(h, th, y, j);
        if (wy == 0) continue;
        for (int i = 0; i < w; ++i) {
          const double wx = Weight(w, tw, x, i);
          if (wx == 0) continue;
          const uint32_t p = in[static_cast<size_t>(j) * w + i];
          for (int c = 0; c < 3; ++c) sum[c] += wx * wy * ((p >> (8 * c)) & 255);
        }
      }
      uint32_t q = 0xFF000000u;
      for (int c = 0; c < 3; ++c) q |= static_cast<uint32_t>(std::lround(sum[c])) << (8 * c);
      out[static_cast<size_t>(y) * tw + x] = q;
    }
  return out;
}

// A frame with one-pixel strokes (the menu's labels are such) and noise; alpha anything but 255.
std::vector<uint32_t> Strokes(int w, int h) {
  std::vector<uint32_t> frame(static_cast<size_t>(w) * h);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const bool stroke = x % 3 == 0 || y % 5 == 1;
      frame[static_cast<size_t>(y) * w + x] = ((seed >> 8) & 0x00FFFFFFu) | (stroke ? 0x00FFFFFFu : 0) | ((seed & 3) << 24);
    }
  return frame;
}

struct SizeCase {
  int w, h, tw, th;
};

class FrameScalerTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FrameScalerTest, MatchesTheAreaAverageAndBilinearMixWithOpaquePixels) {
  const SizeCase c = GetParam();
  const std::vector<uint32_t> frame = Strokes(c.w, c.h);
  const std::vector<uint32_t> want = Reference(frame, c.w, c.h, c.tw, c.th);
  // The target rows are wider than the window (a pitch of their own) and written twice, the second time
  // with the weights already made.
  const int pitch = c.tw + 3;
  std::vector<uint32_t> got(static_cast<size_t>(pitch) * c.th, 0x12345678u);
  platform::FrameScaler scaler;
  for (int pass = 0; pass < 2; ++pass) {
    scaler.Scale(frame.data(), c.w, c.h, c.w * 4, got.data(), pitch * 4, c.tw, c.th);
    int worst = 0;
    for (int y = 0; y < c.th; ++y)
      for (int x = 0; x < c.tw; ++x) {
        const uint32_t g = got[static_cast<size_t>(y) * pitch + x], r = want[static_cast<size_t>(y) * c.tw + x];
        ASSERT_EQ(g >> 24, 255u) << "at " << x << "," << y;
        for (int ch = 0; ch < 3; ++ch)
          worst = std::max(worst, std::abs(static_cast<int>((g >> (8 * ch)) & 255) - static_cast<int>((r >> (8 * ch)) & 255)));
      }
    EXPECT_LE(worst, 1) << c.w << "x" << c.h << " to " << c.tw << "x" << c.th;
    // Nothing past the window's width is written.
    for (int y = 0; y < c.th; ++y)
      for (int x = c.tw; x < pitch; ++x) ASSERT_EQ(got[static_cast<size_t>(y) * pitch + x], 0x12345678u);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameScalerTest,
                         ::testing::Values(SizeCase{64, 48, 64, 48},     // 1:1, only the X byte changes
                                           SizeCase{128, 96, 70, 53},    // shrinking, odd target
                                           SizeCase{128, 96, 64, 48},    // halving: 2 x 2 averages
                                           SizeCase{64, 48, 128, 96},    // growing
                                           SizeCase{61, 47, 200, 151},   // growing, odd both
                                           SizeCase{128, 48, 70, 96},    // shrinking across, growing down
                                           SizeCase{40, 96, 100, 30},    // growing across, shrinking down
                                           SizeCase{96, 64, 96, 20},     // only the rows change
                                           SizeCase{300, 7, 3, 1},       // a target of a few pixels
                                           SizeCase{1, 1, 5, 4},         // a one-pixel frame
                                           SizeCase{3, 2, 1, 1},         // narrower than a run of taps
                                           SizeCase{2, 9, 7, 2}));

// The fault this filter mends: a frame shrunk by dropping pixels loses one-pixel strokes altogether.
TEST(FrameScaler, ThinStrokesSurviveShrinking) {
  const int w = 128, h = 16, tw = 70, th = 16;
  std::vector<uint32_t> frame(static_cast<size_t>(w) * h, 0xFF000000u);
  for (int y = 0; y < h; ++y)
    for (int x = 1; x < w; x += 2) frame[static_cast<size_t>(y) * w + x] = 0xFFFFFFFFu;  // every other column white
  std::vector<uint32_t> got(static_cast<size_t>(tw) * th);
  platform::FrameScaler scaler;
  scaler.Scale(frame.data(), w, h, w * 4, got.data(), tw * 4, tw, th);
  for (int x = 0; x < tw; ++x) {
    const int grey = static_cast<int>(got[static_cast<size_t>(x)] & 255);
    EXPECT_GE(grey, 100) << "column " << x;
    EXPECT_LE(grey, 155) << "column " << x;
  }
}

// A window larger than the caches is written another way (past them, from aligned addresses): a frame
// grown into 1603 x 1400 pixels, rows starting at every alignment, against the same reference taken
// axis by axis (only the source pixels that weigh something in each target pixel).
TEST(FrameScaler, ALargeWindowMatchesTheReferenceToo) {
  const int w = 64, h = 48, tw = 1603, th = 1400, pitch = tw + 1;
  const std::vector<uint32_t> frame = Strokes(w, h);
  auto taps = [](int source, int target, int i) {
    std::vector<std::pair<int, double>> out;
    for (int j = 0; j < source; ++j)
      if (const double wj = Weight(source, target, i, j); wj > 0) out.push_back({j, wj});
    return out;
  };
  std::vector<uint32_t> got(static_cast<size_t>(pitch) * th, 0x12345678u);
  platform::FrameScaler scaler;
  scaler.Scale(frame.data(), w, h, w * 4, got.data(), pitch * 4, tw, th);
  std::vector<std::vector<std::pair<int, double>>> across;
  for (int x = 0; x < tw; ++x) across.push_back(taps(w, tw, x));
  int worst = 0;
  for (int y = 0; y < th; ++y) {
    const auto down = taps(h, th, y);
    for (int x = 0; x < tw; ++x) {
      double sum[3] = {0, 0, 0};
      for (const auto& [i, wx] : across[static_cast<size_t>(x)])
        for (const auto& [j, wy] : down)
          for (int c = 0; c < 3; ++c) sum[c] += wx * wy * ((frame[static_cast<size_t>(j) * w + i] >> (8 * c)) & 255);
      const uint32_t g = got[static_cast<size_t>(y) * pitch + x];
      ASSERT_EQ(g >> 24, 255u) << "at " << x << "," << y;
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(static_cast<int>((g >> (8 * c)) & 255) - static_cast<int>(std::lround(sum[c]))));
    }
    ASSERT_EQ(got[static_cast<size_t>(y) * pitch + tw], 0x12345678u) << "written past the window in row " << y;
  }
  EXPECT_LE(worst, 1);
}

TEST(FrameScaler, CopyOpaqueSetsTheXByteOnly) {
  const std::vector<uint32_t> frame = {0x00102030u, 0x7F405060u, 0xFFABCDEFu, 0x01000000u, 0x00FFFFFFu};
  std::vector<uint32_t> got(frame.size());
  platform::CopyOpaque(frame.data(), 5, 1, 20, got.data(), 20);
  for (size_t i = 0; i < frame.size(); ++i) EXPECT_EQ(got[i], frame[i] | 0xFF000000u);
}

}  // namespace
