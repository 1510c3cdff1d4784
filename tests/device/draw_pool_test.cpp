// Frames drawn in bands by several draw threads give the pixels of one thread, byte for byte: holes over
// band edges, turned and scaled pictures, lines, clears, target switches, a target drawn and then sampled
// in the same frame, and targets with fewer rows than threads; the presented frame copied on those threads;
// consecutive holes drawn together against the holes one by one.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "platform/raster/internal.h"
#include "platform/raster/raster.h"

namespace {

struct Vertex {
  float x, y, z, rhw;
  uint32_t diffuse;
  float u0, v0, u1, v1;
};
static_assert(sizeof(Vertex) == 36);

// A device on a headless window with a lockable back buffer of the case's size, and a few textures.
class Scene {
 public:
  Scene(platform::WindowHandle window, int width, int height) : width_(width), height_(height) {
    api_ = raster::CreateApi(raster::kSdkVersion);
    raster::PresentParams pp;
    pp.backBufferWidth = width;
    pp.backBufferHeight = height;
    pp.backBufferFormat = raster::kFormatA8R8G8B8;
    pp.flags = raster::kPresentFlagLockableBackBuffer;
    pp.deviceWindow = window;
    raster::CreateDevice(api_, 0, raster::DeviceKind::HardwarePure, window, raster::kCreateHardwareVertexProcessing,
                         &pp, &device_);
    if (device_) raster::GetBackBuffer(device_, &backBuffer_);
  }
  ~Scene() {
    for (raster::Texture* t : textures_) raster::ReleaseTexture(t);
    raster::ReleaseDevice(device_);
    raster::ReleaseApi(api_);
  }
  bool ok() const { return device_ != nullptr; }
  raster::Device* device() { return device_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // A managed texture whose texels come from `texel(x, y)`.
  raster::Texture* Picture(int w, int h, const std::function<uint32_t(int, int)>& texel) {
    raster::Texture* t = nullptr;
    raster::CreateTexture(device_, w, h, 1, 0, raster::kFormatA8R8G8B8, raster::Pool::Managed, &t);
    levels_.push_back(nullptr);
    raster::LockedRect locked;
    raster::LockRect(t, 0, &locked, nullptr, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        static_cast<uint32_t*>(locked.bits)[size_t(y) * locked.pitch / 4 + x] = texel(x, y);
    raster::UnlockRect(t, 0);
    textures_.push_back(t);
    return t;
  }
  raster::Texture* Target(int w, int h) {
    raster::Texture* t = nullptr;
    raster::CreateTexture(device_, w, h, 1, raster::kUsageRenderTarget, raster::kFormatA8R8G8B8,
                          raster::Pool::Default, &t);
    textures_.push_back(t);
    raster::Surface* level = nullptr;
    raster::GetSurfaceLevel(t, 0, &level);
    levels_.push_back(level);
    return t;
  }

  void Blend(uint32_t source, uint32_t destination, bool enabled = true) {
    raster::SetRenderState(device_, raster::RenderState::AlphaBlendEnable, enabled ? 1 : 0);
    raster::SetRenderState(device_, raster::RenderState::SrcBlend, source);
    raster::SetRenderState(device_, raster::RenderState::DestBlend, destination);
  }
  // Stage 0 texture x diffuse (null: the diffuse colour alone), filtered linearly or by points.
  void Texture(raster::Texture* t, bool linear, bool clamp = false) {
    raster::SetRenderState(device_, raster::RenderState::CullMode, raster::kCullNone);
    raster::SetTexture(device_, 0, t);
    for (raster::StageState s : {raster::StageState::ColorOp, raster::StageState::AlphaOp})
      raster::SetTextureStageState(device_, 0, s, t ? raster::kOpModulate : raster::kOpSelectArg2);
    raster::SetTextureStageState(device_, 0, raster::StageState::ColorArg1, raster::kArgTexture);
    raster::SetTextureStageState(device_, 0, raster::StageState::ColorArg2, raster::kArgDiffuse);
    raster::SetTextureStageState(device_, 0, raster::StageState::AlphaArg1, raster::kArgTexture);
    raster::SetTextureStageState(device_, 0, raster::StageState::AlphaArg2, raster::kArgDiffuse);
    const uint32_t filter = linear ? raster::kFilterLinear : raster::kFilterPoint;
    raster::SetSamplerState(device_, 0, raster::SamplerState::MagFilter, filter);
    raster::SetSamplerState(device_, 0, raster::SamplerState::MinFilter, filter);
    const uint32_t address = clamp ? raster::kAddressClamp : raster::kAddressWrap;
    raster::SetSamplerState(device_, 0, raster::SamplerState::AddressU, address);
    raster::SetSamplerState(device_, 0, raster::SamplerState::AddressV, address);
  }
  // A quad centred at (cx, cy), w x h, turned by `angle`, texture coordinates (0,0)-(us,vs), with one
  // colour or a colour per corner.
  void Quad(float cx, float cy, float w, float h, float angle, uint32_t colour, float us = 1, float vs = 1,
            const uint32_t* corners = nullptr) {
    const float dx[4] = {-w / 2, w / 2, -w / 2, w / 2}, dy[4] = {-h / 2, -h / 2, h / 2, h / 2};
    const float uu[4] = {0, us, 0, us}, vv[4] = {0, 0, vs, vs};
    const float sn = std::sin(angle), cs = std::cos(angle);
    Vertex v[4];
    for (int i = 0; i < 4; ++i) {
      v[i] = Vertex{cx + dx[i] * cs - dy[i] * sn, cy + dx[i] * sn + dy[i] * cs, 0, 1,
                    corners ? corners[i] : colour, uu[i], vv[i], uu[i], vv[i]};
    }
    quads_.insert(quads_.end(), v, v + 4);
  }
  // Draws the quads gathered since the last call as one indexed list.
  void DrawQuads() {
    const int count = int(quads_.size() / 4);
    std::vector<uint16_t> indices;
    for (int q = 0; q < count; ++q)
      for (int k : {0, 1, 2, 3, 2, 1}) indices.push_back(uint16_t(4 * q + k));
    if (count > 0)
      raster::DrawIndexedPrimitiveUP(device_, raster::PrimitiveType::TriangleList, 0, 4 * count, 2 * count,
                                     indices.data(), raster::IndexFormat::Index16, quads_.data(), sizeof(Vertex));
    quads_.clear();
  }
  void Lines(const std::vector<Vertex>& ends) {
    raster::DrawPrimitiveUP(device_, raster::PrimitiveType::LineList, int(ends.size() / 2), ends.data(),
                            sizeof(Vertex));
  }
  void Clear(uint32_t colour, const std::vector<raster::Rect>& rects = {}) {
    raster::Clear(device_, int(rects.size()), rects.empty() ? nullptr : rects.data(), raster::kClearTarget, colour, 1,
                  0);
  }
  // The surfaces were taken when the targets were made, as the engine does: a frame binds them without
  // a call that hands out pixels (and so draws what the device holds).
  void Bind(raster::Texture* target) {
    raster::Surface* s = backBuffer_;
    for (size_t i = 0; target && i < textures_.size(); ++i)
      if (textures_[i] == target) s = levels_[i];
    raster::SetRenderTarget(device_, 0, s);
  }
  // The back buffer's pixels as the frame left them.
  std::vector<uint32_t> Pixels() {
    raster::Surface* bb = nullptr;
    raster::GetBackBuffer(device_, &bb);
    return std::vector<uint32_t>(bb->argb, bb->argb + size_t(bb->width) * bb->height);
  }

 private:
  raster::Api* api_ = nullptr;
  raster::Device* device_ = nullptr;
  raster::Surface* backBuffer_ = nullptr;
  int width_, height_;
  std::vector<raster::Texture*> textures_;
  std::vector<raster::Surface*> levels_;  // beside textures_: a target's surface, else null
  std::vector<Vertex> quads_;
};

// A hole: alpha falls off from the middle, colour black (the editor's holes).
uint32_t HoleTexel(int x, int y, int size) {
  const double r = std::hypot(x + 0.5 - size / 2.0, y + 0.5 - size / 2.0) / (size / 2.0);
  const int a = r >= 1 ? 0 : int(255 * (1 - r * r));
  return uint32_t(a) << 24;
}
// A picture with detail in every channel.
uint32_t PictureTexel(int x, int y) {
  return 0xFF000000u | uint32_t((x * 7 + y * 3) & 0xFF) << 16 | uint32_t((x * y) & 0xFF) << 8 |
         uint32_t((x ^ y) * 5 & 0xFF);
}

using Frame = std::function<void(Scene&)>;

void ManyHoles(Scene& s, int count, bool turned) {
  raster::Texture* hole = s.Picture(32, 32, [](int x, int y) { return HoleTexel(x, y, 32); });
  std::mt19937 random(7);
  std::uniform_real_distribution<float> px(-20, float(s.width() + 20)), py(-20, float(s.height() + 20));
  std::uniform_real_distribution<float> size(4, 90), angle(0, 6.3f);
  s.Texture(hole, true);
  s.Blend(raster::kBlendSrcAlpha, raster::kBlendOne);  // alpha added where a hole lies
  for (int i = 0; i < count; ++i) s.Quad(px(random), py(random), size(random), size(random), turned ? angle(random) : 0, 0xFF000000u);
  s.DrawQuads();
}

// The editor's frame in small: a base picture, an added picture turned, holes, the mask through them.
void EditorLikeFrame(Scene& s, bool turned) {
  raster::Texture* base = s.Picture(300, 200, PictureTexel);
  raster::Texture* added = s.Picture(97, 61, [](int x, int y) { return PictureTexel(y * 3, x * 2) ^ 0x5A000000u; });
  raster::Texture* composite = s.Target(s.width(), s.height());
  s.Bind(composite);
  s.Clear(0xFF102030);
  s.Texture(base, true, true);
  s.Blend(raster::kBlendOne, raster::kBlendZero, false);
  s.Quad(s.width() / 2.0f, s.height() / 2.0f, float(s.width()) * 1.1f, float(s.height()) * 0.9f, 0, 0xFFFFFFFFu);
  s.DrawQuads();
  s.Texture(added, true);
  s.Blend(raster::kBlendSrcAlpha, raster::kBlendInvSrcAlpha);
  s.Quad(s.width() * 0.4f, s.height() * 0.55f, s.width() * 0.7f, s.height() * 0.6f, turned ? 0.43f : 0, 0xE0FFFFFFu);
  s.DrawQuads();
  ManyHoles(s, 120, turned);
  // The composite onto the back buffer, 1:1 by points, then the mask where holes raised the alpha.
  s.Bind(nullptr);
  s.Clear(0xFF000000u);
  s.Texture(composite, false);
  s.Blend(raster::kBlendOne, raster::kBlendZero, false);
  s.Quad(s.width() / 2.0f, s.height() / 2.0f, float(s.width()), float(s.height()), 0, 0xFFFFFFFFu);
  s.DrawQuads();
  s.Texture(nullptr, false);
  s.Blend(raster::kBlendInvDestAlpha, raster::kBlendDestAlpha);
  s.Quad(s.width() / 2.0f, s.height() / 2.0f, float(s.width()), float(s.height()), 0, 0xFF404040u);
  s.DrawQuads();
}

void LinesAndClears(Scene& s) {
  s.Clear(0xFF203040);
  s.Clear(0xFF00FF00, {raster::Rect{5, 3, s.width() - 9, s.height() / 2 + 1}, raster::Rect{0, 7, 40, 9}});
  raster::SetRenderState(s.device(), raster::RenderState::ScissorTestEnable, 1);
  raster::SetScissorRect(s.device(), raster::Rect{13, s.height() / 3, s.width() - 2, s.height() - 3});
  s.Clear(0x80FF0000);
  s.Texture(nullptr, false);
  s.Blend(raster::kBlendSrcAlpha, raster::kBlendInvSrcAlpha);
  std::vector<Vertex> ends;
  std::mt19937 random(3);
  std::uniform_real_distribution<float> px(-10, float(s.width() + 10)), py(-10, float(s.height() + 10));
  for (int i = 0; i < 300; ++i) {
    ends.push_back(Vertex{px(random), py(random), 0, 1, 0x80FFFF00u + uint32_t(i), 0, 0, 0, 0});
    ends.push_back(Vertex{px(random), py(random), 0, 1, 0xC00000FFu, 0, 0, 0, 0});
  }
  s.Lines(ends);
  raster::SetRenderState(s.device(), raster::RenderState::ScissorTestEnable, 0);
  // Colours per corner go through the per-pixel path.
  const uint32_t corners[4] = {0xFFFF0000u, 0x8000FF00u, 0x400000FFu, 0xFFFFFFFFu};
  s.Quad(s.width() / 2.0f, s.height() / 2.0f, s.width() * 0.8f, s.height() * 0.7f, 0.2f, 0, 1, 1, corners);
  s.DrawQuads();
  s.Lines(ends);
}

// A picture drawn scaled and turned into a target that is then drawn twice onto the back buffer in the
// same frame, once scaled down by a linear filter and once onto part of itself's copy.
void TargetDrawnThenSampled(Scene& s) {
  raster::Texture* picture = s.Picture(64, 48, PictureTexel);
  raster::Texture* target = s.Target(s.width() / 2 + 3, s.height() / 2 + 1);
  s.Bind(target);
  s.Clear(0x00000000u);
  s.Texture(picture, true);
  s.Blend(raster::kBlendOne, raster::kBlendZero, false);
  for (int i = 0; i < 6; ++i) s.Quad(20.0f + 17 * i, 15.0f + 9 * i, 90, 40, 0.3f * i, 0xFFFFFFFFu, 3.2f, 2.1f);
  s.DrawQuads();
  s.Bind(nullptr);
  s.Clear(0xFF808080u);
  s.Texture(target, true, true);
  s.Blend(raster::kBlendSrcAlpha, raster::kBlendInvSrcAlpha);
  s.Quad(s.width() / 2.0f, s.height() / 2.0f, s.width() * 0.9f, s.height() * 1.3f, -0.6f, 0xFFFFFFFFu);
  s.Quad(s.width() / 3.0f, s.height() / 4.0f, s.width() * 0.3f, s.height() * 0.2f, 0, 0xFFFFFFFFu);
  s.DrawQuads();
  // Back to the target, drawn over, and shown again: the second round of the same frame.
  s.Bind(target);
  s.Texture(nullptr, false);
  s.Blend(raster::kBlendOne, raster::kBlendOne);
  s.Quad(30, 20, 50, 30, 0.7f, 0x40204080u);
  s.DrawQuads();
  s.Bind(nullptr);
  s.Texture(target, false);
  s.Blend(raster::kBlendDestColor, raster::kBlendZero);
  s.Quad(s.width() / 2.0f, s.height() / 2.0f, float(s.width()), float(s.height()), 0, 0xFFFFFFFFu);
  s.DrawQuads();
}

// A target of the frame's rows with holes drawn into it, and the back buffer bound again and cleared.
raster::Texture* TargetWithHoles(Scene& s, int width, uint32_t colour, int holes) {
  raster::Texture* target = s.Target(width, s.height());
  s.Bind(target);
  s.Clear(colour);
  ManyHoles(s, holes, true);
  s.Bind(nullptr);
  s.Clear(0xFF000000u);
  return target;
}

// A composite drawn and brought onto the back buffer by points, `down` rows lower (0: row for row, as the
// editor does, which the device may draw in the same bands; a row lower or higher reads rows of other
// bands, which must be drawn first), then drawn over.
void CompositeBroughtOver(Scene& s, float down) {
  raster::Texture* composite = TargetWithHoles(s, s.width(), 0xFF405060u, 150);
  s.Texture(composite, false);
  s.Blend(raster::kBlendOne, raster::kBlendZero, false);
  s.Quad(s.width() / 2.0f - 0.5f, s.height() / 2.0f - 0.5f + down, float(s.width()), float(s.height()), 0, 0xFFFFFFFFu);
  s.DrawQuads();
  s.Texture(nullptr, false);
  s.Blend(raster::kBlendInvDestAlpha, raster::kBlendDestAlpha);
  s.Quad(s.width() / 2.0f, s.height() / 2.0f, float(s.width()) * 0.8f, float(s.height()) * 0.8f, 0.3f, 0xFF404040u);
  s.DrawQuads();
}

// A target of the frame's rows read across its rows (turned and scaled) and then drawn into: the draw into
// it must wait for every band's read.
void ReadThenDrawnInto(Scene& s) {
  raster::Texture* target = TargetWithHoles(s, s.width() + 9, 0xFF203040u, 80);
  s.Texture(target, true);
  s.Blend(raster::kBlendSrcAlpha, raster::kBlendInvSrcAlpha);
  s.Quad(s.width() / 2.0f, s.height() / 2.0f, s.width() * 0.9f, s.height() * 1.2f, 0.5f, 0xFFFFFFFFu);
  s.DrawQuads();
  s.Bind(target);
  s.Texture(nullptr, false);
  s.Blend(raster::kBlendOne, raster::kBlendZero, false);
  s.Quad(s.width() / 2.0f, s.height() / 2.0f, s.width() * 0.7f, s.height() * 0.7f, 0.2f, 0xFF00FF00u);
  s.DrawQuads();
}

// A picture copied over part of the frame, then the whole frame cleared: the clear comes after the copy,
// so none of the picture may be left (a target of few rows is drawn in one band, whose copy must not take
// the clear still waiting for one of its own).
void CopyThenClear(Scene& s) {
  raster::Texture* picture = s.Picture(40, 30, PictureTexel);
  s.Clear(0xFF203040u);
  s.Texture(picture, true);
  s.Blend(raster::kBlendOne, raster::kBlendZero, false);
  s.Quad(s.width() / 2.0f, s.height() / 2.0f, s.width() * 0.6f, s.height() * 2.0f, 0, 0xFFFFFFFFu);
  s.DrawQuads();
  s.Clear(0xFF00FF00u);
}

// Two presented frames: the second draws on what the first left.
void TwoFrames(Scene& s) {
  EditorLikeFrame(s, true);
  raster::Present(s.device());
  ManyHoles(s, 40, false);
  raster::Present(s.device());
}

// Copies over a cleared target that reach past every pixel or stop just short of the last row, column or
// first row: the clear stays where they leave pixels out.
void CopiesOverAClear(Scene& s) {
  raster::Texture* picture = s.Picture(40, 30, PictureTexel);
  const float w = float(s.width()), h = float(s.height());
  const float boxes[][4] = {{-0.5f, -0.5f, w - 0.5f, h - 0.5f}, {0, 0, w - 1, h}, {0, 0.5f, w, h}, {0, 0, w, h - 1}};
  raster::Texture* target = s.Target(s.width(), s.height());
  for (const auto& b : boxes) {
    s.Bind(target);
    s.Clear(0xFF00FF00u);
    s.Texture(picture, false);
    s.Blend(raster::kBlendOne, raster::kBlendZero, false);
    s.Quad((b[0] + b[2]) / 2, (b[1] + b[3]) / 2, b[2] - b[0], b[3] - b[1], 0, 0xFFFFFFFFu, 2, 3);
    s.DrawQuads();
    s.Bind(nullptr);
    s.Texture(target, false);
    s.Blend(raster::kBlendOne, raster::kBlendOne);
    s.Quad(w / 2 - 0.5f, h / 2 - 0.5f, w, h, 0, 0x40404040u);
    s.DrawQuads();
  }
}

struct Case {
  const char* name;
  int width, height;
  Frame frame;
};

class DrawPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::Reset();
    headless::SetFrameMetrics(0, 0);
    window_ = platform::CreateMainWindow("KV", "draw pool test", platform::kStyleVisible, 0, 0, 320, 240,
                                         &DrawPoolTest::Procedure);
    ASSERT_NE(window_, nullptr);
    raster::SetBandArea(0);  // every frame in bands, however small
  }
  void TearDown() override {
    raster::SetSerialBands(0);
    raster::SetHoleGroups(true);
    raster::SetAlphaOnlyLoops(true);
    raster::SetDrawThreads(0);
    raster::SetBandArea(-1);
    if (window_) platform::DestroyWindow(window_);
  }
  static intptr_t Procedure(platform::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    return platform::DefWindowProc(w, m, wp, lp);
  }
  std::vector<uint32_t> Draw(const Case& c, int threads) {
    raster::SetDrawThreads(threads);
    Scene scene(window_, c.width, c.height);
    EXPECT_TRUE(scene.ok());
    if (!scene.ok()) return {};
    c.frame(scene);
    return scene.Pixels();
  }
  platform::WindowHandle window_ = nullptr;
};

TEST_F(DrawPoolTest, BandsGiveThePixelsOfOneThread) {
  const Case cases[] = {
      {"holes over band edges", 317, 211, [](Scene& s) { s.Clear(0x00000000u); ManyHoles(s, 200, false); }},
      {"turned holes", 256, 190, [](Scene& s) { s.Clear(0x10000000u); ManyHoles(s, 200, true); }},
      {"editor frame, upright", 320, 240, [](Scene& s) { EditorLikeFrame(s, false); }},
      {"editor frame, turned", 301, 223, [](Scene& s) { EditorLikeFrame(s, true); }},
      {"lines, clears, scissor, colours per corner", 250, 173, LinesAndClears},
      {"a target drawn and then sampled", 280, 200, TargetDrawnThenSampled},
      {"two presented frames", 200, 150, TwoFrames},
      {"copies over a clear", 150, 110, CopiesOverAClear},
      {"composite brought over row for row", 257, 199, [](Scene& s) { CompositeBroughtOver(s, 0); }},
      {"composite brought over a row lower", 257, 199, [](Scene& s) { CompositeBroughtOver(s, 1); }},
      {"composite brought over a row higher", 257, 199, [](Scene& s) { CompositeBroughtOver(s, -1); }},
      {"a target read and then drawn into", 230, 170, ReadThenDrawnInto},
      {"fewer rows than threads", 300, 5, [](Scene& s) { EditorLikeFrame(s, true); }},
      {"a copy, then a clear of its target", 120, 5, CopyThenClear},
      {"a copy, then a clear of its target, more rows", 120, 90, CopyThenClear},
      {"one row", 97, 1, LinesAndClears},
  };
  for (const Case& c : cases) {
    const std::vector<uint32_t> one = Draw(c, 1);
    ASSERT_FALSE(one.empty()) << c.name;
    // Every count of threads; then the bands of 4 one after another, from the first and from the last,
    // where a band that read rows of another band not yet drawn gets the old pixels every time.
    for (int run = 2; run <= 10; ++run) {
      const int threads = run <= 8 ? run : 4, order = run == 9 ? 1 : run == 10 ? -1 : 0;
      raster::SetSerialBands(order);
      const std::vector<uint32_t> banded = Draw(c, threads);
      raster::SetSerialBands(0);
      ASSERT_EQ(banded.size(), one.size()) << c.name;
      size_t first = 0;
      while (first < one.size() && one[first] == banded[first]) ++first;
      EXPECT_EQ(first, one.size()) << c.name << ", " << threads << " threads"
                                   << (order ? order > 0 ? " one band after another" : " last band first" : "")
                                   << ": first difference at x " << first % c.width << ", y " << first / c.width
                                   << ": " << std::hex << banded[first] << " instead of " << one[first];
    }
  }
}

// A run of hole draws as the editor makes them, and what breaks it up.
struct HoleRun {
  const char* name;
  int width, height;
  int count;      // holes
  int perDraw;    // holes in one draw call; the two patterns take turns between draws
  float minSize, maxSize;
  bool turned;
  uint32_t colour;
  uint32_t source;  // the blend's source factor, added to the target
  bool linear, clamp;
  int scissorEvery;  // every so many draws a different scissor rectangle (0: none)
  int breakEvery;    // after every so many draws a draw of another kind: a quad in colour, a clear, lines
};

void DrawHoleRun(Scene& s, const HoleRun& run) {
  raster::Texture* patterns[2] = {s.Picture(32, 32, [](int x, int y) { return HoleTexel(x, y, 32); }),
                                  s.Picture(40, 24, [](int x, int y) {
                                    const int edge = std::min({x, y, 39 - x, 23 - y});
                                    return uint32_t(std::min(255, edge * 40)) << 24 | 0x00FFFFFFu;
                                  })};
  // A target whose alpha differs from pixel to pixel, so that some sums saturate and some do not.
  raster::Texture* under = s.Picture(64, 64, [](int x, int y) { return uint32_t((x * 13 + y * 7) & 0xFF) << 24 | 0x336699u; });
  s.Texture(under, false);
  s.Blend(raster::kBlendOne, raster::kBlendZero, false);
  s.Quad(s.width() / 2.0f, s.height() / 2.0f, float(s.width()), float(s.height()), 0, 0xFFFFFFFFu, 3, 2);
  s.DrawQuads();
  std::mt19937 random(11);
  std::uniform_real_distribution<float> px(-30, float(s.width() + 30)), py(-30, float(s.height() + 30));
  std::uniform_real_distribution<float> size(run.minSize, run.maxSize), angle(0, 6.3f);
  for (int draw = 0, hole = 0; hole < run.count; ++draw) {
    if (run.scissorEvery && draw % run.scissorEvery == 0) {
      raster::SetRenderState(s.device(), raster::RenderState::ScissorTestEnable, draw % (2 * run.scissorEvery) != 0);
      raster::SetScissorRect(s.device(), raster::Rect{draw % 17, 3 + draw % 11, s.width() - draw % 13, s.height() - draw % 7});
    }
    s.Texture(patterns[draw % 2], run.linear, run.clamp);
    s.Blend(run.source, raster::kBlendOne);
    for (int k = 0; k < run.perDraw && hole < run.count; ++k, ++hole) {
      const float w = size(random), h = run.turned ? size(random) : w;
      s.Quad(px(random), py(random), w, h, run.turned ? angle(random) : 0, run.colour);
    }
    s.DrawQuads();
    if (run.breakEvery && draw % run.breakEvery == run.breakEvery - 1) {
      switch (draw / run.breakEvery % 3) {
        case 0:  // the hole's states, but red, green and blue added too
          s.Quad(px(random), py(random), 40, 30, 0.4f, 0x80402010u);
          s.DrawQuads();
          break;
        case 1:
          s.Clear(0x40FF0000u, {raster::Rect{draw % 50, draw % 30, draw % 50 + 35, draw % 30 + 20}});
          break;
        default:
          s.Texture(nullptr, false);
          s.Lines({Vertex{0, 0, 0, 1, 0x8000FF00u, 0, 0, 0, 0},
                   Vertex{float(s.width()), float(s.height()), 0, 1, 0x8000FF00u, 0, 0, 0, 0}});
          break;
      }
    }
  }
  raster::SetRenderState(s.device(), raster::RenderState::ScissorTestEnable, 0);
}

// Consecutive holes drawn together give the pixels of the general loops and of the holes drawn one by one,
// on one thread and in bands: holes overlapping and reaching off the target, turned and scaled, in two
// patterns by turns, cut by scissors that change between draws, and runs broken by draws of other kinds.
TEST_F(DrawPoolTest, HoleGroupsGiveThePixelsOfHolesOneByOne) {
  const uint32_t add = raster::kBlendSrcColor, addAlpha = raster::kBlendSrcAlpha;
  const HoleRun runs[] = {
      {"a draw a hole, turned and scaled", 317, 211, 150, 1, 5, 90, true, 0xFF000000u, add, true, false, 0, 0},
      {"one draw of many holes, upright", 256, 190, 150, 150, 5, 70, false, 0xFF000000u, add, true, false, 0, 0},
      {"more holes than a group holds", 300, 200, 700, 700, 2, 30, true, 0xFF000000u, addAlpha, true, false, 0, 0},
      {"more draws than a run holds", 240, 160, 300, 1, 3, 40, true, 0xFF000000u, add, true, false, 0, 0},
      {"scissors changing, half alpha", 317, 211, 120, 2, 5, 90, true, 0x80000000u, addAlpha, true, false, 3, 0},
      {"points, clamped, runs broken up", 301, 223, 160, 3, 5, 90, true, 0xFF000000u, add, false, true, 0, 4},
      {"large holes on a small target", 97, 61, 40, 1, 60, 200, true, 0xC0000000u, add, true, true, 5, 3},
  };
  for (const HoleRun& run : runs) {
    const Case c{run.name, run.width, run.height, [&run](Scene& s) { DrawHoleRun(s, run); }};
    raster::SetAlphaOnlyLoops(false);
    const std::vector<uint32_t> general = Draw(c, 1);
    raster::SetAlphaOnlyLoops(true);
    ASSERT_FALSE(general.empty()) << run.name;
    for (bool groups : {true, false}) {
      raster::SetHoleGroups(groups);
      for (int threads : {1, 2, 5}) {
        const std::vector<uint32_t> pixels = Draw(c, threads);
        ASSERT_EQ(pixels.size(), general.size()) << run.name;
        size_t first = 0;
        while (first < general.size() && general[first] == pixels[first]) ++first;
        EXPECT_EQ(first, general.size()) << run.name << (groups ? ", groups" : ", one by one") << ", " << threads
                                         << " threads: first difference at x " << first % run.width << ", y "
                                         << first / run.width << ": " << std::hex << pixels[first] << " instead of "
                                         << general[first];
      }
    }
  }
}

// The frame a presentation shows after a banded frame (its rows drawn and copied on the draw threads, or
// copied by the presentation itself as a stretching window does) is the back buffer, byte for byte, also
// for frames with fewer rows than bands and a frame of one row.
TEST_F(DrawPoolTest, PresentedFrameIsTheBackBuffer) {
  const Case cases[] = {
      {"editor frame, turned", 317, 211, [](Scene& s) { EditorLikeFrame(s, true); }},
      {"fewer rows than threads", 300, 5, [](Scene& s) { EditorLikeFrame(s, true); }},
      {"one row", 97, 1, LinesAndClears},
  };
  for (const Case& c : cases) {
    for (bool directly : {false, true}) {
      for (int threads : {1, 2, 3, 8}) {
        raster::SetDrawThreads(threads);
        Scene scene(window_, c.width, c.height);
        ASSERT_TRUE(scene.ok());
        for (int frame = 0; frame < 2; ++frame) {  // the second follows a frame drawn in bands
          c.frame(scene);
          headless::ResetGraphics();  // no frame kept from before: every pixel comes from this copy
          headless::SetPresentCopiesDirectly(directly);
          ASSERT_EQ(raster::Present(scene.device()), raster::Result::Ok);
          const std::vector<uint32_t> back = scene.Pixels();
          ASSERT_EQ(headless::LastFrameWidth(), c.width) << c.name;
          ASSERT_EQ(headless::LastFrameHeight(), c.height) << c.name;
          EXPECT_TRUE(headless::LastFrame() == back)
              << c.name << ", " << threads << " threads, frame " << frame << (directly ? ", copied directly" : "");
        }
      }
    }
  }
}

TEST_F(DrawPoolTest, DrawThreadsFollowTheRequest) {
  raster::SetDrawThreads(1);
  EXPECT_EQ(raster::DrawThreads(), 1);
  raster::SetDrawThreads(5);
  EXPECT_EQ(raster::DrawThreads(), 5);
  raster::SetDrawThreads(0);
  const int automatic = raster::DrawThreads();
  EXPECT_GE(automatic, 1);
  if (!std::getenv("TL_DRAW_THREADS")) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(automatic, std::min(CPU_COUNT(&set), 8));
  }
}

// A device released while its workers wait, and one released straight after a banded frame: both end
// without a hang, and a new device draws with fresh workers.
TEST_F(DrawPoolTest, DevicesReleasedWithWorkersEndCleanly) {
  raster::SetDrawThreads(4);
  for (int round = 0; round < 3; ++round) {
    Scene s(window_, 120, 90);
    ASSERT_TRUE(s.ok());
    ManyHoles(s, 30, round == 1);
    if (round != 2) s.Pixels();  // the last round leaves its list undrawn to the release
  }
}

}  // namespace
