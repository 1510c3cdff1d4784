// The real program maximised and fullscreen under a window manager (openbox on a 1280 x 1024 screen):
// the window fills the work area or the screen, inside it, the picture keeps its aspect between black
// bars, and the window goes back to its earlier size afterwards.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;
constexpr int kAppearsMs = 30000;
constexpr int kSettlesMs = 20000;

class Maximised : public e2e::UnderWindowManager {
 protected:
  void TearDown() override { e2e::Kill(program_); }

  void Start() {
    program_ = e2e::Spawn({copy_.program()});
    window_ = e2e::WaitForWindow(program_.pid, "--name '^Tessalunde$'", kAppearsMs);
    ASSERT_NE(window_, 0u) << e2e::DrainErrors(program_);
    ASSERT_TRUE(WaitForSize([](int w, int h) { return w == kWidth && h == kHeight; }));
  }
  // Waits until the client size satisfies `fits` on two looks in a row.
  bool WaitForSize(const std::function<bool(int, int)>& fits) {
    int seen = 0;
    return e2e::WaitFor(
        [&] {
          int w = 0, h = 0;
          seen = e2e::WindowSize(window_, &w, &h) && fits(w, h) ? seen + 1 : 0;
          width_ = w;
          height_ = h;
          return seen >= 2;
        },
        kSettlesMs, 100);
  }
  std::string State() { return e2e::Shell("xprop -id " + std::to_string(window_) + " _NET_WM_STATE 2>/dev/null"); }

  // Whether the window shows the picture inside bars: the first menu item lit inside the picture's area,
  // every pixel of the bars black.
  // The picture's area in the client: as large as fits at the layout's aspect, centred.
  void Area(int* ax, int* ay, int* aw, int* ah) const {
    *aw = width_;
    *ah = height_;
    if (int64_t(width_) * kHeight > int64_t(height_) * kWidth)
      *aw = int((int64_t(height_) * kWidth * 2 + kHeight) / (2 * kHeight));
    else
      *ah = int((int64_t(width_) * kHeight * 2 + kWidth) / (2 * kWidth));
    *ax = (width_ - *aw) / 2;
    *ay = (height_ - *ah) / 2;
  }
  bool ShowsWithBars() {
    int ax = 0, ay = 0, aw = 0, ah = 0;
    Area(&ax, &ay, &aw, &ah);
    return e2e::WaitFor(
        [&] {
          const std::vector<uint32_t> shot = e2e::Capture(window_, width_, height_);
          if (shot.empty()) return false;
          for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
              const bool bar = x < ax - 1 || x > ax + aw || y < ay - 1 || y > ay + ah;
              if (bar && shot[size_t(y) * width_ + x] != 0) return false;
            }
          // "LOAD DATA", the first item, at the picture's top left: not black.
          int lit = 0;
          for (int y = ay + ah * 8 / kHeight; y < ay + ah * 24 / kHeight; ++y)
            for (int x = ax + aw * 8 / kWidth; x < ax + aw * 56 / kWidth; ++x) lit += shot[size_t(y) * width_ + x] != 0;
          return lit > 0;
        },
        kSettlesMs, 200);
  }
  bool Inside() {
    int x = -1, y = -1;
    return e2e::WindowPosition(window_, &x, &y) && x >= 0 && y >= 0 && x + width_ <= kScreenWidth &&
           y + height_ <= kScreenHeight;
  }

  e2e::ProgramFolder copy_{e2e::ClientSize(kWidth, kHeight), {"bin"}};
  e2e::Child program_;
  unsigned long window_ = 0;
  int width_ = 0, height_ = 0;
};

TEST_F(Maximised, TheWindowFillsTheWorkAreaAndComesBack) {
  ASSERT_NO_FATAL_FAILURE(Start());
  e2e::Shell("wmctrl -i -r " + std::to_string(window_) + " -b add,maximized_vert,maximized_horz");
  ASSERT_TRUE(WaitForSize([](int w, int h) { return w == kScreenWidth && h > kHeight; }))
      << "not maximised: " << width_ << "x" << height_;
  EXPECT_TRUE(Inside()) << width_ << "x" << height_;
  EXPECT_NE(State().find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos) << State();
  EXPECT_TRUE(ShowsWithBars()) << width_ << "x" << height_;
  // The pointer over "MASK MODE" where it is shown tints that item: the bars are left out of the mapping.
  int ax = 0, ay = 0, aw = 0, ah = 0;
  Area(&ax, &ay, &aw, &ah);
  const int left = ax + aw * 4 / kWidth, right = ax + aw * 60 / kWidth;
  const int top = ay + ah * 212 / kHeight, bottom = ay + ah * 236 / kHeight;
  const std::vector<uint32_t> before = e2e::Capture(window_, width_, height_);
  e2e::PointAt(window_, ax + aw * 20 / kWidth, ay + ah * 224 / kHeight);
  EXPECT_TRUE(e2e::WaitFor(
      [&] {
        const std::vector<uint32_t> shot = e2e::Capture(window_, width_, height_);
        if (shot.size() != before.size()) return false;
        for (int y = top; y < bottom; ++y)
          for (int x = left; x < right; ++x)
            if (shot[size_t(y) * width_ + x] != before[size_t(y) * width_ + x]) return true;
        return false;
      },
      kSettlesMs))
      << "the item under the pointer is not tinted";
  e2e::Shell("wmctrl -i -r " + std::to_string(window_) + " -b remove,maximized_vert,maximized_horz");
  EXPECT_TRUE(WaitForSize([](int w, int h) { return w == kWidth && h == kHeight; }))
      << "not restored: " << width_ << "x" << height_;
}

TEST_F(Maximised, F11PutsTheWindowOnTheWholeScreenAndBack) {
  ASSERT_NO_FATAL_FAILURE(Start());
  e2e::Focus(window_);
  e2e::Shell("xdotool key --window " + std::to_string(window_) + " F11");
  ASSERT_TRUE(WaitForSize([](int w, int h) { return w == kScreenWidth && h == kScreenHeight; }))
      << "not fullscreen: " << width_ << "x" << height_;
  EXPECT_TRUE(Inside());
  EXPECT_TRUE(ShowsWithBars());
  e2e::Shell("xdotool key --window " + std::to_string(window_) + " F11");
  EXPECT_TRUE(WaitForSize([](int w, int h) { return w == kWidth && h == kHeight; }))
      << "not restored: " << width_ << "x" << height_;
}

}  // namespace
