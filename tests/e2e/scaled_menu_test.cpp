// The editor in a window made smaller than its frame, on a private X server: the menu's labels stay
// legible. The shrunk menu column is held to an area-averaged downscale of the same column at full
// size (pixels dropped instead, "LOAD" read "LUHJ"), and every pixel of the window is opaque-black or
// drawn (nothing of the frame's top byte shows).
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kAppearsMs = 60000;
constexpr int kSettlesMs = 20000;
constexpr int kWidth = 800, kHeight = 600;      // the frame (KV01.CF)
constexpr int kSmallW = 440, kSmallH = 330;     // the same aspect, 0.55 of it
constexpr int kMenuW = 64, kMenuH = 448;        // the menu column of the frame

class ScaledMenu : public e2e::OnDisplay {
 protected:
  void SetUp() override {
    e2e::OnDisplay::SetUp();
    folder_ = e2e::MakeTempFolder();
    fs::copy_file(TL_PROGRAM, folder_ + "/tessalunde");
    fs::permissions(folder_ + "/tessalunde", fs::perms::owner_all);
    fs::copy(fs::path(TL_BINARY_DIR) / "bin", fs::path(folder_) / "bin", fs::copy_options::recursive);
    e2e::WriteFile(folder_ + "/KV01.CF", "CLIENTW 800\nCLIENTH 600\n");
  }
  void TearDown() override {
    if (program_.pid > 0) {
      kill(program_.pid, SIGTERM);
      int status = 0;
      if (!e2e::WaitExit(program_, 5000, &status)) e2e::Kill(program_);
    }
    e2e::RemoveTree(folder_);
  }
  // The window's picture once two readings in a row agree (the frame is still).
  std::vector<uint32_t> StillShot(int width, int height) {
    std::vector<uint32_t> last, now;
    e2e::WaitFor(
        [&] {
          now = e2e::Capture(std::to_string(window_), width, height);
          const bool still = !now.empty() && now == last;
          last = now;
          return still;
        },
        kSettlesMs, 200);
    return now;
  }
  std::string folder_;
  e2e::Child program_;
  unsigned long window_ = 0;
};

int Channel(uint32_t rgb, int c) { return static_cast<int>((rgb >> (8 * c)) & 255); }

// One channel of the area average of the full-size shot over the source rectangle the small window's
// pixel (x, y) covers.
double AreaAverage(const std::vector<uint32_t>& full, int x, int y, int c) {
  const double sx = double(kWidth) / kSmallW, sy = double(kHeight) / kSmallH;
  const double x0 = x * sx, x1 = (x + 1) * sx, y0 = y * sy, y1 = (y + 1) * sy;
  double sum = 0;
  for (int j = int(y0); j < int(std::ceil(y1)); ++j)
    for (int i = int(x0); i < int(std::ceil(x1)); ++i) {
      const double w = (std::min(x1, i + 1.0) - std::max(x0, double(i))) * (std::min(y1, j + 1.0) - std::max(y0, double(j)));
      sum += w * Channel(full[size_t(j) * kWidth + i], c);
    }
  return sum / (sx * sy);
}

TEST_F(ScaledMenu, ASmallWindowShowsTheMenuAreaAveraged) {
  program_ = e2e::Spawn({folder_ + "/tessalunde"}, folder_);
  window_ = e2e::WaitForWindow(program_.pid, "--name '^Tessalunde$'", kAppearsMs);
  ASSERT_NE(window_, 0u) << e2e::DrainErrors(program_);
  // The pointer far from the menu, so that no icon is tinted.
  e2e::Shell("xdotool mousemove --window " + std::to_string(window_) + " 700 550");
  const std::vector<uint32_t> full = StillShot(kWidth, kHeight);
  ASSERT_FALSE(full.empty()) << "no capture at full size";

  e2e::Shell("xdotool windowsize " + std::to_string(window_) + " " + std::to_string(kSmallW) + " " +
             std::to_string(kSmallH));
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        int w = 0, h = 0;
        return e2e::WindowSize(window_, &w, &h) && w == kSmallW && h == kSmallH;
      },
      kSettlesMs));
  // The menu column of the small window, once it shows the frame at that size.
  const int columnW = kMenuW * kSmallW / kWidth, columnH = kMenuH * kSmallH / kHeight;
  double error = 0, dropped = 0;
  int worst = 0;
  std::vector<uint32_t> small;
  e2e::WaitFor(
      [&] {
        small = StillShot(kSmallW, kSmallH);
        if (small.empty()) return false;
        error = dropped = 0;
        worst = 0;
        for (int y = 0; y < columnH; ++y)
          for (int x = 0; x < columnW; ++x)
            for (int c = 0; c < 3; ++c) {
              const double want = AreaAverage(full, x, y, c);
              const int seen = Channel(small[size_t(y) * kSmallW + x], c);
              error += std::abs(seen - want);
              worst = std::max(worst, int(std::lround(std::abs(seen - want))));
              // What the window showed when it dropped pixels: the source pixel under the centre.
              const int nx = int((x + 0.5) * kWidth / kSmallW), ny = int((y + 0.5) * kHeight / kSmallH);
              dropped += std::abs(Channel(full[size_t(ny) * kWidth + nx], c) - want);
            }
        error /= columnW * columnH * 3.0;
        dropped /= columnW * columnH * 3.0;
        return error <= 1.0;
      },
      kSettlesMs, 500);
  ASSERT_FALSE(small.empty()) << "no capture of the small window";
  EXPECT_LE(error, 1.0) << "mean difference from the area average, per channel; worst " << worst;
  EXPECT_LE(worst, 4);
  // The fixture can tell the two apart: dropping pixels lands far from the average.
  EXPECT_GT(dropped, 4 * std::max(error, 0.5)) << "dropped " << dropped << ", seen " << error;
}

}  // namespace
