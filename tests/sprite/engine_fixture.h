// A running engine on a headless window, for tests that draw and look at the presented frame.
// Shared by the sprite and frame tests; each test starts from a fresh engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "device/device.h"
#include "frame/engine.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "resource/registry.h"
#include "sprite/objects.h"
#include "sprite/sprite.h"

class EngineTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 240;

  static intptr_t Procedure(platform::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    return platform::DefWindowProc(w, m, wp, lp);
  }

  void StartEngine(int clientWidth, int clientHeight, int screenWidth, int screenHeight) {
    headless::Reset();
    window_ = platform::CreateMainWindow("KV", "Tessalunde", 0, 0, 0, clientWidth, clientHeight, Procedure);
    ASSERT_NE(window_, nullptr);
    ScreenDescription d{screenWidth, screenHeight, screenWidth, screenHeight, 0};
    ASSERT_TRUE(InitEngine(window_, clientWidth, clientHeight, 32, &d));
    owner_ = OwnerAllocate();
    width_ = clientWidth;
  }

  void SetUp() override { StartEngine(kWidth, kHeight, kWidth, kHeight); }
  void TearDown() override {
    ShutdownEngine();
    if (window_) platform::DestroyWindow(window_);
  }

  // Colour of a presented pixel without its alpha byte.
  uint32_t Pixel(int x, int y) const { return headless::LastFrame().at(static_cast<size_t>(y) * width_ + x) & 0xFFFFFF; }

  // The bounding box of every presented pixel of exactly this colour; false when there is none.
  bool BoxOf(uint32_t rgb, int* left, int* top, int* right, int* bottom) const {
    const std::vector<uint32_t>& f = headless::LastFrame();
    const int h = headless::LastFrameHeight();
    *left = *top = 1 << 30;
    *right = *bottom = -1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < width_; ++x)
        if ((f[static_cast<size_t>(y) * width_ + x] & 0xFFFFFF) == rgb) {
          if (x < *left) *left = x;
          if (x > *right) *right = x;
          if (y < *top) *top = y;
          if (y > *bottom) *bottom = y;
        }
    return *right >= 0;
  }

  int DrawCalls() const { return raster::Counts(GetDevice()).drawIndexed; }

  // A blank texture filled with the given 0xAARRGGBB rows.
  static int MakeTexture(const char* name, int w, int h, const std::vector<uint32_t>& pixels) {
    const int id = TexCreateBlank("test", name, w, h, 0);
    EXPECT_NE(id, 0);
    EXPECT_TRUE(TexWritePixels(id, 0, 0, w, h, pixels.data()));
    return id;
  }

  // An uncompressed 24-bit bitmap file of the given size in one colour.
  static std::vector<uint8_t> MakeBmp(int w, int h, uint32_t rgb) {
    const int rowBytes = (w * 3 + 3) & ~3;
    const uint32_t dataSize = static_cast<uint32_t>(rowBytes * h);
    std::vector<uint8_t> b(54 + dataSize, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, 54 + dataSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    put32(22, static_cast<uint32_t>(h));
    put16(26, 1);
    put16(28, 24);
    put32(34, dataSize);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &b[54 + static_cast<size_t>(y) * rowBytes + x * 3];
        p[0] = rgb & 0xFF;
        p[1] = (rgb >> 8) & 0xFF;
        p[2] = (rgb >> 16) & 0xFF;
      }
    return b;
  }

  platform::WindowHandle window_ = nullptr;
  OwnerId owner_ = 0;
  int width_ = kWidth;
};
