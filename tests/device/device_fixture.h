// A headless window with the graphics device started on it, and small helpers to draw quads through the
// shared scratch geometry and to read back what was presented.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "device/device.h"
#include "resource/registry.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"

class DeviceTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 200;
  static constexpr int kHeight = 120;

  void SetUp() override {
    headless::Reset();
    headless::SetFrameMetrics(0, 0);
    window_ = platform::CreateMainWindow("KV", "device test", platform::kStyleVisible, 0, 0, kWidth, kHeight,
                                         &DeviceTest::Procedure);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    RegistryShutdown();  // a case that started it
    ShutdownGraphicsDevice();
    if (window_) platform::DestroyWindow(window_);
  }
  static intptr_t Procedure(platform::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    return platform::DefWindowProc(w, m, wp, lp);
  }

  bool Start() { return InitGraphicsDevice(window_, kWidth, kHeight, kWidth, kHeight, nullptr, nullptr); }

  // The states a sprite run sets: blending by the table, stage 0 texture x diffuse, culling off.
  void SpriteStates(int blendMode) {
    raster::Device* d = GetDevice();
    UseScreenVertexFormat();
    raster::SetRenderState(d, raster::RenderState::AlphaBlendEnable, 1);
    raster::SetRenderState(d, raster::RenderState::CullMode, raster::kCullNone);
    const BlendFactors& f = BlendModeFactors(blendMode);
    raster::SetRenderState(d, raster::RenderState::SrcBlend, f.source);
    raster::SetRenderState(d, raster::RenderState::DestBlend, f.destination);
    for (raster::StageState s : {raster::StageState::ColorOp, raster::StageState::AlphaOp})
      raster::SetTextureStageState(d, 0, s, raster::kOpModulate);
    raster::SetTextureStageState(d, 0, raster::StageState::ColorArg1, raster::kArgTexture);
    raster::SetTextureStageState(d, 0, raster::StageState::ColorArg2, raster::kArgDiffuse);
    raster::SetTextureStageState(d, 0, raster::StageState::AlphaArg1, raster::kArgTexture);
    raster::SetTextureStageState(d, 0, raster::StageState::AlphaArg2, raster::kArgDiffuse);
  }

  // One quad from corner positions in the order top-left, top-right, bottom-left, bottom-right.
  static void PutQuad(int q, const float (&x)[4], const float (&y)[4], uint32_t colour, float u0 = 0, float v0 = 0,
                      float u1 = 1, float v1 = 1) {
    const float us[4] = {u0, u1, u0, u1}, vs[4] = {v0, v0, v1, v1};
    for (int i = 0; i < 4; ++i) {
      ScreenVertex& v = GraphicsDevice.VertexScratch[4 * q + i];
      v.x = x[i];
      v.y = y[i];
      v.z = 0;
      v.rhw = 1;
      v.diffuse = colour;
      v.u0 = us[i];
      v.v0 = vs[i];
      v.u1 = us[i];
      v.v1 = vs[i];
    }
  }
  static void PutRect(int q, float left, float top, float right, float bottom, uint32_t colour, float u0 = 0,
                      float v0 = 0, float u1 = 1, float v1 = 1) {
    PutQuad(q, {left, right, left, right}, {top, top, bottom, bottom}, colour, u0, v0, u1, v1);
  }
  static void DrawQuads(int count) {
    raster::DrawIndexedPrimitiveUP(GetDevice(), raster::PrimitiveType::TriangleList, 0, 4 * count, 2 * count,
                                   GraphicsDevice.QuadIndexList, raster::IndexFormat::Index16,
                                   GraphicsDevice.VertexScratch, sizeof(ScreenVertex));
  }
  // A sprite the way the sprite drawing places it: reference point shifted by half a pixel.
  static void PutSprite(int q, float x, float y, float w, float h, float ax, float ay, float rotation,
                        uint32_t colour) {
    const float cx = x - 0.5f, cy = y - 0.5f;
    const float l = w * ax, r = w * (1 - ax), t = h * ay, b = h * (1 - ay);
    const float dx[4] = {-l, r, -l, r}, dy[4] = {-t, -t, b, b};
    const float sn = std::sin(rotation), cs = std::cos(rotation);
    float px[4], py[4];
    for (int i = 0; i < 4; ++i) {
      px[i] = cx + dx[i] * cs + dy[i] * sn;
      py[i] = cy - dx[i] * sn + dy[i] * cs;
    }
    PutQuad(q, {px[0], px[1], px[2], px[3]}, {py[0], py[1], py[2], py[3]}, colour);
  }

  // Presents and returns the frame as shown.
  static std::vector<uint32_t> Present() {
    PresentFrame();
    return headless::LastFrame();
  }
  static uint32_t At(const std::vector<uint32_t>& frame, int x, int y) { return frame[size_t(y) * kWidth + x]; }

  platform::WindowHandle window_ = nullptr;
};
