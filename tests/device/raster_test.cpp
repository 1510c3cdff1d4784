// What the rasteriser draws: coverage by the fill rule, rotation, sampling, the blends of every mode, lines.
// Each test draws through the device as the sprite drawing does and checks the presented pixels.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "device_fixture.h"
#include "platform/raster/spans.h"

namespace {

// The blend of one channel as the device must give it: each product rounded, the sum saturated.
uint32_t ReferenceBlend(int mode, uint32_t s, uint32_t d) {
  const BlendFactors& f = BlendModeFactors(mode);
  auto factor = [&](uint32_t code, int shift) -> double {
    const double sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF, sa = s >> 24, da = d >> 24;
    switch (code) {
      case raster::kBlendZero: return 0;
      case raster::kBlendOne: return 255;
      case raster::kBlendSrcColor: return sc;
      case raster::kBlendInvSrcColor: return 255 - sc;
      case raster::kBlendSrcAlpha: return sa;
      case raster::kBlendInvSrcAlpha: return 255 - sa;
      case raster::kBlendDestAlpha: return da;
      case raster::kBlendInvDestAlpha: return 255 - da;
      case raster::kBlendDestColor: return dc;
      case raster::kBlendInvDestColor: return 255 - dc;
    }
    return -1;
  };
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
    const double v = std::floor(sc * factor(f.source, shift) / 255 + 0.5) +
                     std::floor(dc * factor(f.destination, shift) / 255 + 0.5);
    out |= uint32_t(std::min(v, 255.0)) << shift;
  }
  return out;
}


// The instruction sets a comparison runs on. A set the CPU lacks would only run a narrower set's loops
// again, so it is left out, and the test reports it as skipped with the set's name.
struct InstructionSets {
  std::vector<raster::InstructionSet> present;
  std::string missing;  // the sets the CPU lacks, "" when it has them all
};

InstructionSets SetsOnThisCpu() {
  InstructionSets sets;
  const std::pair<raster::InstructionSet, const char*> all[] = {
      {raster::InstructionSet::Sse2, "SSE2"},
      {raster::InstructionSet::Avx2, "AVX2"},
      {raster::InstructionSet::Avx512, "AVX-512"}};
  for (const auto& [set, name] : all) {
    if (raster::CpuHasInstructionSet(set)) sets.present.push_back(set);
    else sets.missing += (sets.missing.empty() ? "" : ", ") + std::string(name);
  }
  return sets;
}

// Called last in a comparing test: once the sets present passed, the run says which were not checked.
void SkipSetsTheCpuLacks(const InstructionSets& sets) {
  if (!sets.missing.empty()) GTEST_SKIP() << "not compared on this CPU, which lacks them: " << sets.missing;
}

}  // namespace

TEST_F(DeviceTest, QuadCoversPixelCentresByTheTopLeftRule) {
  ASSERT_TRUE(Start());
  struct Case {
    float left, top, right, bottom;
    int x0, x1, y0, y1;  // covered columns and rows, inclusive
  } cases[] = {
      {9.5f, 19.5f, 109.5f, 69.5f, 10, 109, 20, 69},  // a sprite of 100 x 50 at (10, 20)
      {10.0f, 20.0f, 20.0f, 30.0f, 10, 19, 20, 29},   // edges through pixel centres: left and top belong
      {10.2f, 20.7f, 12.6f, 22.4f, 11, 12, 21, 22},
  };
  for (const Case& c : cases) {
    ClearTarget(5, 0xFF000000);
    SpriteStates(0);
    BindTexture(0, nullptr, 0);
    PutRect(0, c.left, c.top, c.right, c.bottom, 0xFFFFFFFF);
    DrawQuads(1);
    const auto frame = Present();
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const bool inside = x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
        ASSERT_EQ(At(frame, x, y) & 0xFFFFFF, inside ? 0xFFFFFFu : 0u)
            << "quad " << c.left << "," << c.top << " pixel " << x << "," << y;
      }
  }
}

TEST_F(DeviceTest, SharedEdgesOfRotatedQuadsAreDrawnOnce) {
  // Additive quads turned by odd angles: a pixel on the diagonal or on an edge two quads share would show
  // twice the colour; a gap would show none inside.
  ASSERT_TRUE(Start());
  ClearTarget(5, 0xFF000000);
  SpriteStates(3);
  BindTexture(0, nullptr, 0);
  for (float angle : {0.3f, 1.1f, 2.0f}) {
    ClearTarget(5, 0xFF000000);
    PutSprite(0, 100, 60, 60, 40, 1.0f, 0.5f, angle, 0xFF404040);  // two quads meeting at (100, 60)
    PutSprite(1, 100, 60, 60, 40, 0.0f, 0.5f, angle, 0xFF404040);
    DrawQuads(2);
    const auto frame = Present();
    int lit = 0;
    for (uint32_t p : frame) {
      ASSERT_TRUE((p & 0xFFFFFF) == 0 || (p & 0xFFFFFF) == 0x404040) << std::hex << p;
      lit += (p & 0xFFFFFF) != 0;
    }
    EXPECT_NEAR(lit, 120 * 40, 120 * 40 / 25);  // the area, give or take the rim
  }
}

TEST_F(DeviceTest, QuadTurnedByHalfPiStandsUprightAboutItsCentre) {
  ASSERT_TRUE(Start());
  // A 2 x 1 texture: the left half green, the right half blue.
  DeviceTexture tex{};
  ASSERT_TRUE(CreateManagedTexture(&tex, raster::kFormatA8R8G8B8, 2, 1));
  const uint32_t texels[2] = {0xFF00FF00, 0xFF0000FF};
  ASSERT_TRUE(WriteTexturePixels(&tex, 0, 0, 2, 1, texels));
  tex.samplingFlags = uint8_t(1 << kSampleAddressUShift | 1 << kSampleAddressVShift);  // clamp
  ClearTarget(5, 0xFF000000);
  SpriteStates(0);
  BindTexture(0, &tex, 1);
  PutSprite(0, 50, 50, 100, 10, 0.5f, 0.5f, float(M_PI / 2), 0xFFFFFFFF);
  DrawQuads(1);
  const auto frame = Present();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const bool inside = x >= 45 && x <= 54 && y >= 0 && y <= 99;
      ASSERT_EQ((At(frame, x, y) & 0xFFFFFF) != 0, inside) << x << "," << y;
    }
  // The former right end (blue) is now at the top.
  EXPECT_EQ(At(frame, 50, 2) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(At(frame, 50, 97) & 0xFFFFFF, 0x00FF00u);
  ReleaseDeviceTexture(&tex);
}

TEST_F(DeviceTest, UnscaledDrawReproducesTheTextureExactly) {
  ASSERT_TRUE(Start());
  constexpr int w = 37, h = 23;
  std::vector<uint32_t> texels(w * h);
  std::mt19937 random(7);
  for (uint32_t& t : texels) t = random() | 0xFF000000u;
  DeviceTexture tex{};
  ASSERT_TRUE(CreateManagedTexture(&tex, raster::kFormatA8R8G8B8, w, h));
  ASSERT_TRUE(WriteTexturePixels(&tex, 0, 0, w, h, texels.data()));
  // Point and linear sampling agree at scale 1: every pixel centre falls on a texel centre.
  for (int filter : {0, 1}) {
    ClearTarget(5, 0);
    SpriteStates(0);
    BindTexture(0, &tex, filter);
    PutRect(0, 20 - 0.5f, 30 - 0.5f, 20 + w - 0.5f, 30 + h - 0.5f, 0xFFFFFFFF);
    DrawQuads(1);
    const auto frame = Present();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(At(frame, 20 + x, 30 + y) & 0xFFFFFF, texels[y * w + x] & 0xFFFFFF)
            << "filter " << filter << " texel " << x << "," << y;
  }
  ReleaseDeviceTexture(&tex);
}

TEST_F(DeviceTest, LinearSamplingBlendsTheNearestTexelsAndWrapsOrClamps) {
  ASSERT_TRUE(Start());
  DeviceTexture tex{};
  ASSERT_TRUE(CreateManagedTexture(&tex, raster::kFormatA8R8G8B8, 2, 1));
  const uint32_t texels[2] = {0xFF000000, 0xFFFFFFFF};
  ASSERT_TRUE(WriteTexturePixels(&tex, 0, 0, 2, 1, texels));
  struct Case {
    int addressIndex;
    int expected[4];  // the red channel of the four pixels of a 2-texel texture drawn 4 pixels wide
  } cases[] = {
      {1, {0, 64, 191, 255}},     // clamp: the outer quarter keeps the edge texel
      {0, {64, 64, 191, 191}},    // wrap: the outer quarters reach round to the other texel
  };
  for (const Case& c : cases) {
    tex.samplingFlags = uint8_t(c.addressIndex << kSampleAddressUShift | c.addressIndex << kSampleAddressVShift);
    ClearTarget(5, 0);
    SpriteStates(0);
    BindTexture(0, &tex, 1);
    PutRect(0, 9.5f, 9.5f, 13.5f, 10.5f, 0xFFFFFFFF);
    DrawQuads(1);
    const auto frame = Present();
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(int((At(frame, 10 + i, 10) >> 16) & 0xFF), c.expected[i], 1) << "address " << c.addressIndex << " pixel " << i;
  }
  ReleaseDeviceTexture(&tex);
}

// Draws `source` texels over `destination` texels with the mode on an A8R8G8B8 target and returns the
// target's pixels (the target is copied to the back buffer with mode 0, alpha included).
class BlendTest : public DeviceTest {
 protected:
  void TearDown() override {
    raster::LimitInstructionSet(raster::InstructionSet::Avx512);
    DeviceTest::TearDown();
  }
  // solid != 0: the source is that colour on an untextured quad instead of the source texels.
  std::vector<uint32_t> Compose(int mode, const std::vector<uint32_t>& destination, const std::vector<uint32_t>& source,
                                int w, int h, uint32_t solid = 0) {
    DeviceTexture target{}, dst{}, src{};
    EXPECT_TRUE(CreateRenderTargetTexture(&target, raster::kFormatA8R8G8B8, w, h));
    EXPECT_TRUE(CreateManagedTexture(&dst, raster::kFormatA8R8G8B8, w, h));
    EXPECT_TRUE(CreateManagedTexture(&src, raster::kFormatA8R8G8B8, w, h));
    WriteTexturePixels(&dst, 0, 0, w, h, destination.data());
    WriteTexturePixels(&src, 0, 0, w, h, source.data());
    raster::Device* d = GetDevice();
    raster::SetRenderTarget(d, 0, target.surface);
    ClearTarget(5, 0);
    SpriteStates(0);
    BindTexture(0, &dst, 0);
    PutRect(0, -0.5f, -0.5f, w - 0.5f, h - 0.5f, 0xFFFFFFFF);
    DrawQuads(1);
    SpriteStates(mode);
    if (solid) {
      BindTexture(0, nullptr, 0);
      PutRect(0, -0.5f, -0.5f, w - 0.5f, h - 0.5f, solid);
    } else {
      BindTexture(0, &src, 0);
    }
    DrawQuads(1);
    PutRect(0, -0.5f, -0.5f, w - 0.5f, h - 0.5f, 0xFFFFFFFF);
    raster::SetRenderTarget(d, 0, GraphicsDevice.backBufferRecord);
    SpriteStates(0);
    BindTexture(0, &target, 0);
    DrawQuads(1);
    const auto frame = Present();
    std::vector<uint32_t> out(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out[size_t(y) * w + x] = At(frame, x, y);
    BindTexture(0, nullptr, 0);
    ReleaseDeviceTexture(&target);
    ReleaseDeviceTexture(&dst);
    ReleaseDeviceTexture(&src);
    return out;
  }
};

TEST_F(BlendTest, EveryModeGivesTheRoundedSaturatedSum) {
  const InstructionSets sets = SetsOnThisCpu();
  ASSERT_TRUE(Start());
  constexpr int w = 61, h = 7;  // an odd width runs the four-pixel loops and their tails
  std::vector<uint32_t> dst(w * h), src(w * h);
  std::mt19937 random(11);
  const uint32_t extremes[] = {0x00000000, 0xFFFFFFFF, 0xFF000000, 0x00FFFFFF, 0x80808080, 0x01FE01FE};
  for (int i = 0; i < w * h; ++i) {
    dst[i] = i < 36 ? extremes[i % 6] : uint32_t(random());
    src[i] = i < 36 ? extremes[i / 6] : uint32_t(random());
  }
  // Every width of vector loop the CPU has, each against the same per-channel rule.
  for (raster::InstructionSet isa : sets.present) {
    raster::LimitInstructionSet(isa);
    for (int mode = 0; mode <= 13; ++mode) {
      const auto out = Compose(mode, dst, src, w, h);
      for (int i = 0; i < w * h; ++i)
        ASSERT_EQ(out[i], ReferenceBlend(mode, src[i], dst[i]))
            << "isa " << int(isa) << " mode " << mode << std::hex << " src " << src[i] << " dst " << dst[i];
      // One colour over the same target: the solid loops.
      for (uint32_t colour : {0xFFFF8040u, 0x80C0A020u}) {
        const auto solid = Compose(mode, dst, src, w, h, colour);
        for (int i = 0; i < w * h; ++i)
          ASSERT_EQ(solid[i], ReferenceBlend(mode, colour, dst[i]))
              << "isa " << int(isa) << " mode " << mode << std::hex << " colour " << colour << " dst " << dst[i];
      }
    }
  }
  SkipSetsTheCpuLacks(sets);
}

// Every row of the blend table on three source/destination pairs, worked out by hand from the factors
// each mode names: per channel, alpha included, source x source factor / 255 and destination x
// destination factor / 255, each rounded to the nearest, the sum saturated at 255. The colour factors
// take the alpha channel's own value in the alpha channel. For example mode 6 (SRCCOLOR, INVSRCCOLOR) on
// the first pair, green: 0x40 x 0x40 / 255 = 16.1 -> 16, 0x60 x (255 - 0x40) / 255 = 71.9 -> 72, 88 = 0x58.
// Indices past the table draw as mode 0.
TEST_F(BlendTest, EveryModeOfTheTableGivesItsWorkedResult) {
  ASSERT_TRUE(Start());
  // Alpha apart from every colour channel on both sides; an opaque source; sums that saturate.
  const std::vector<uint32_t> source = {0x80FF4000, 0xFF336699, 0x20FFFFFF};
  const std::vector<uint32_t> destination = {0x40206080, 0xA0E01030, 0xFFFF8000};
  struct Case {
    int mode;
    const char* factors;
    uint32_t expected[3];
  };
  const Case cases[] = {
      {0, "ONE, ZERO", {0x80FF4000, 0xFF336699, 0x20FFFFFF}},
      {1, "SRCALPHA, INVSRCALPHA", {0x60905040, 0xFF336699, 0xE3FF9020}},
      {2, "SRCALPHA, ONE", {0x80A08080, 0xFFFF76C9, 0xFFFFA020}},
      {3, "ONE, ONE", {0xC0FFA080, 0xFFFF76C9, 0xFFFFFFFF}},
      {4, "INVDESTCOLOR, ONE", {0xA0FF8880, 0xFFE670AC, 0xFFFFFFFF}},
      {5, "SRCCOLOR, ONE", {0x80FF7080, 0xFFEA398C, 0xFFFFFFFF}},
      {6, "SRCCOLOR, INVSRCCOLOR", {0x60FF5880, 0xFFBD336F, 0xE3FFFFFF}},
      {7, "ONE, INVSRCALPHA", {0xA0FF7040, 0xFF336699, 0xFFFFFFFF}},
      {8, "ZERO, SRCCOLOR", {0x20201800, 0xA02D061D, 0x20FF8000}},
      {9, "DESTCOLOR, ONE", {0x60407880, 0xFFFF164D, 0xFFFFFF00}},
      {10, "DESTCOLOR, SRCALPHA", {0x40304840, 0xFFFF164D, 0x40FF9000}},
      {11, "INVDESTCOLOR, ZERO", {0x60DF2800, 0x5F06607C, 0x00007FFF}},
      {12, "INVDESTALPHA, DESTALPHA", {0x70C74820, 0xC3A03057, 0xFFFF8000}},
      {13, "as mode 0", {0x80FF4000, 0xFF336699, 0x20FFFFFF}},
  };
  auto hex = [](uint32_t v) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return std::string(text);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " (" + c.factors + ")");
    const auto out = Compose(c.mode, destination, source, 3, 1);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(hex(out[i]), hex(c.expected[i])) << "source " << hex(source[i]) << " over " << hex(destination[i]);
  }
}

TEST_F(BlendTest, MaskModeShowsTheSourceOnlyWhereNoHoleRaisedTheAlpha) {
  // On a target cleared to 0: mode 0 with alpha 0, then mode 2 white with alpha 1 over part of it, then a
  // mode 12 red rectangle over everything gives red only where the alpha stayed 0.
  ASSERT_TRUE(Start());
  DeviceTexture target{};
  ASSERT_TRUE(CreateRenderTargetTexture(&target, raster::kFormatA8R8G8B8, kWidth, kHeight));
  raster::Device* d = GetDevice();
  raster::SetRenderTarget(d, 0, target.surface);
  ClearTarget(5, 0x00000000);
  SpriteStates(0);
  BindTexture(0, nullptr, 0);
  PutRect(0, 9.5f, 9.5f, 59.5f, 59.5f, 0x0000FF00);  // a picture drawn with alpha 0
  DrawQuads(1);
  SpriteStates(2);
  PutRect(0, 29.5f, 29.5f, 79.5f, 79.5f, 0xFFFFFFFF);  // a hole
  DrawQuads(1);
  SpriteStates(12);
  PutRect(0, -0.5f, -0.5f, kWidth - 0.5f, kHeight - 0.5f, 0xFFFF0000);  // the mask
  DrawQuads(1);
  raster::SetRenderTarget(d, 0, GraphicsDevice.backBufferRecord);
  SpriteStates(0);
  BindTexture(0, &target, 0);
  PutRect(0, -0.5f, -0.5f, kWidth - 0.5f, kHeight - 0.5f, 0xFFFFFFFF);
  DrawQuads(1);
  const auto frame = Present();
  EXPECT_EQ(At(frame, 5, 5), 0xFFFF0000u);    // mask over nothing
  EXPECT_EQ(At(frame, 15, 15), 0xFFFF0000u);  // mask over the picture drawn with alpha 0
  EXPECT_EQ(At(frame, 40, 40), 0xFFFFFFFFu);  // the hole keeps what is there
  EXPECT_EQ(At(frame, 70, 70), 0xFFFFFFFFu);
  EXPECT_EQ(At(frame, 85, 85), 0xFFFF0000u);
  BindTexture(0, nullptr, 0);
  ReleaseDeviceTexture(&target);
}

TEST_F(DeviceTest, LinesLightThePixelsTheyCrossWithoutTheEndPixel) {
  ASSERT_TRUE(Start());
  struct Case {
    float x0, y0, x1, y1;
    std::vector<std::pair<int, int>> lit;
  } cases[] = {
      {10, 20, 15, 20, {{10, 20}, {11, 20}, {12, 20}, {13, 20}, {14, 20}}},
      {15, 20, 10, 20, {{15, 20}, {14, 20}, {13, 20}, {12, 20}, {11, 20}}},
      {30, 5, 30, 8, {{30, 5}, {30, 6}, {30, 7}}},
      {0, 0, 4, 4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
  };
  for (const Case& c : cases) {
    ClearTarget(5, 0xFF000000);
    SpriteStates(0);
    BindTexture(0, nullptr, 1);
    ScreenVertex* v = GraphicsDevice.VertexScratch;
    v[0] = ScreenVertex{c.x0, c.y0, 0, 1, 0xFFFFFFFF, 0, 0, 0, 0};
    v[1] = ScreenVertex{c.x1, c.y1, 0, 1, 0xFFFFFFFF, 0, 0, 0, 0};
    raster::DrawPrimitiveUP(GetDevice(), raster::PrimitiveType::LineList, 1, v, sizeof(ScreenVertex));
    const auto frame = Present();
    int count = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) count += (At(frame, x, y) & 0xFFFFFF) != 0;
    EXPECT_EQ(count, int(c.lit.size())) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
    for (auto [x, y] : c.lit) EXPECT_EQ(At(frame, x, y) & 0xFFFFFF, 0xFFFFFFu) << x << "," << y;
  }
}

TEST_F(DeviceTest, ScissorAndViewportBoundDrawingAndClears) {
  ASSERT_TRUE(Start());
  raster::SetRenderState(GetDevice(), raster::RenderState::ScissorTestEnable, 1);
  ClearTarget(5, 0xFF000000);
  SetScissorRect(10, 10, 20, 5);
  ClearTarget(0, 0xFF0000FF);
  SetScissorRect(50, 50, 10, 10);
  SpriteStates(0);
  BindTexture(0, nullptr, 0);
  PutRect(0, -0.5f, -0.5f, 99.5f, 99.5f, 0xFFFFFFFF);
  DrawQuads(1);
  int x, y, w, h;
  GetScissorRect(&x, &y, &w, &h);
  EXPECT_EQ(x, 50);
  EXPECT_EQ(w, 10);
  const auto frame = Present();
  int blue = 0, white = 0;
  for (uint32_t p : frame) {
    blue += (p & 0xFFFFFF) == 0x0000FF;
    white += (p & 0xFFFFFF) == 0xFFFFFF;
  }
  EXPECT_EQ(blue, 20 * 5);
  EXPECT_EQ(white, 10 * 10);
  EXPECT_EQ(At(frame, 50, 50) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(At(frame, 10, 10) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(DeviceTest, EveryInstructionSetFiltersScaledTexturesAlike) {
  const InstructionSets sets = SetsOnThisCpu();
  ASSERT_TRUE(Start());
  constexpr int w = 64, h = 32;
  std::vector<uint32_t> texels(w * h);
  std::mt19937 random(5);
  for (uint32_t& t : texels) t = uint32_t(random());
  DeviceTexture tex{};
  ASSERT_TRUE(CreateManagedTexture(&tex, raster::kFormatA8R8G8B8, w, h));
  ASSERT_TRUE(WriteTexturePixels(&tex, 0, 0, w, h, texels.data()));
  for (uint8_t flags : {uint8_t(0), uint8_t(1 << kSampleAddressUShift | 1 << kSampleAddressVShift)}) {
  tex.samplingFlags = flags;  // wrap, then clamp
  std::vector<uint32_t> first;
  for (raster::InstructionSet isa : sets.present) {
    raster::LimitInstructionSet(isa);
    ClearTarget(5, 0);
    SpriteStates(1);
    BindTexture(0, &tex, 1);
    // Magnified, halved, at an odd scale with a fractional position, and turned; each over the last.
    PutRect(0, 3.5f, 2.5f, 3.5f + w * 1.25f, 2.5f + h * 1.25f, 0xFFFFFFFF);
    PutRect(1, 90.5f, 10.5f, 90.5f + w * 0.5f, 10.5f + h * 0.5f, 0xC0FFFFFF);
    PutRect(2, 120.3f, 40.7f, 120.3f + w * 1.0f, 40.7f + h * 0.37f, 0xFF80FF80);
    PutRect(3, 130.5f, 5.5f, 130.5f + w * 2.0f, 5.5f + h * 0.5f, 0xFFFFFFFF);
    PutSprite(4, 100, 70, w * 1.3f, h * 1.3f, 0.5f, 0.5f, 0.35f, 0xFFFFFFFF);  // turned: the gathered loop
    PutQuad(4, {GraphicsDevice.VertexScratch[16].x, GraphicsDevice.VertexScratch[17].x, GraphicsDevice.VertexScratch[18].x,
                GraphicsDevice.VertexScratch[19].x},
            {GraphicsDevice.VertexScratch[16].y, GraphicsDevice.VertexScratch[17].y, GraphicsDevice.VertexScratch[18].y,
             GraphicsDevice.VertexScratch[19].y},
            0xFFFFFFFF, -0.2f, -0.1f, 1.2f, 1.1f);  // reaching past the edges: the texture wraps
    PutSprite(5, 40, 80, w * 0.6f, h * 0.6f, 0.5f, 0.5f, 0.3f, 0xC0FFFFFF);  // shrunk and turned
    PutRect(6, 5.5f, 50.5f, 5.5f + w * 0.7f, 50.5f + h * 0.7f, 0xFF00FFFF);  // shrunk, channels masked
    DrawQuads(7);
    const auto frame = Present();
    if (first.empty()) first = frame;
    else {
      int shown = 0;
      for (size_t i = 0; i < frame.size() && shown < 5; ++i)
        if (frame[i] != first[i]) {
          ADD_FAILURE() << "flags " << int(flags) << " instruction set " << int(isa) << " pixel " << i % kWidth << "," << i / kWidth << std::hex
                        << " " << frame[i] << " instead of " << first[i];
          ++shown;
        }
      ASSERT_EQ(shown, 0);
    }
  }
  }
  raster::LimitInstructionSet(raster::InstructionSet::Avx512);
  BindTexture(0, nullptr, 0);
  ReleaseDeviceTexture(&tex);
  SkipSetsTheCpuLacks(sets);
}

// Turned pictures are drawn in columns of pixels rather than whole rows: every column width gives the
// pixels whole rows give, where the picture reaches past the texture's edges and where it is blended too.
TEST_F(DeviceTest, TurnedPicturesDrawnInColumnsMatchWholeRows) {
  const InstructionSets sets = SetsOnThisCpu();
  ASSERT_TRUE(Start());
  constexpr int w = 64, h = 32;
  std::vector<uint32_t> texels(w * h);
  std::mt19937 random(9);
  for (uint32_t& t : texels) t = uint32_t(random());
  DeviceTexture tex{};
  ASSERT_TRUE(CreateManagedTexture(&tex, raster::kFormatA8R8G8B8, w, h));
  ASSERT_TRUE(WriteTexturePixels(&tex, 0, 0, w, h, texels.data()));
  for (raster::InstructionSet isa : sets.present) {
    raster::LimitInstructionSet(isa);
    std::vector<uint32_t> rows;
    for (int width : {0, 5, 16, raster::kDefaultTileWidth}) {
      raster::SetTurnedTileWidth(width);
      ClearTarget(5, 0xFF102030);
      SpriteStates(1);
      BindTexture(0, &tex, 1);
      PutSprite(0, 100, 60, w * 3.1f, h * 3.1f, 0.5f, 0.5f, 0.4f, 0xFFFFFFFF);  // wider than the target
      PutSprite(1, 60, 50, w * 1.7f, h * 2.2f, 0.3f, 0.6f, -1.1f, 0xC0FFFFFF);  // blended over it
      PutSprite(2, 150, 80, w * 0.7f, h * 0.6f, 0.5f, 0.5f, 2.5f, 0xFF00FFFF);  // shrunk, channels masked
      PutQuad(3, {20.3f, 190.1f, -30.2f, 150.7f}, {-10.5f, 20.2f, 100.9f, 131.6f}, 0x80FFFFFF, -0.7f, -0.4f, 1.9f, 1.6f);
      DrawQuads(4);
      const auto frame = Present();
      if (rows.empty()) {
        rows = frame;
        continue;
      }
      int shown = 0;
      for (size_t i = 0; i < frame.size() && shown < 5; ++i)
        if (frame[i] != rows[i]) {
          ADD_FAILURE() << "set " << int(isa) << " columns of " << width << " pixel " << i % kWidth << "," << i / kWidth
                        << std::hex << " " << frame[i] << " instead of " << rows[i];
          ++shown;
        }
      ASSERT_EQ(shown, 0);
    }
  }
  raster::SetTurnedTileWidth(raster::kDefaultTileWidth);
  raster::LimitInstructionSet(raster::InstructionSet::Avx512);
  BindTexture(0, nullptr, 0);
  ReleaseDeviceTexture(&tex);
  SkipSetsTheCpuLacks(sets);
}

// A draw cut by a scissor gives, inside it, exactly the pixels of the same draw uncut: texture coordinates
// along a row do not depend on where the scissor starts it (the frame driver redraws parts of frames).
TEST_F(DeviceTest, ScissoredDrawsGiveThePixelsOfTheWholeDraw) {
  ASSERT_TRUE(Start());
  constexpr int w = 64, h = 32;
  std::vector<uint32_t> texels(w * h);
  std::mt19937 random(11);
  for (uint32_t& t : texels) t = uint32_t(random());
  DeviceTexture tex{};
  ASSERT_TRUE(CreateManagedTexture(&tex, raster::kFormatA8R8G8B8, w, h));
  ASSERT_TRUE(WriteTexturePixels(&tex, 0, 0, w, h, texels.data()));
  raster::Device* d = GetDevice();
  auto draw = [&](int filter) {
    ClearTarget(0, 0xFF102030);
    SpriteStates(1);
    BindTexture(0, &tex, filter);
    PutSprite(0, 100, 60, w * 3.1f, h * 3.1f, 0.5f, 0.5f, 0.4f, 0xFFFFFFFF);  // turned, wider than the target
    PutSprite(1, 60, 50, w * 1.7f, h * 2.2f, 0.3f, 0.6f, -1.1f, 0xC0FFFFFF);  // blended over it
    PutRect(2, 20.25f, 10.5f, 20.25f + w * 2.37f, 10.5f + h * 1.93f, 0xFFFFFFFF);  // enlarged upright
    PutRect(3, 110.5f, 40.5f, 110.5f + w * 0.61f, 40.5f + h * 0.77f, 0x90FFFFFF);  // shrunk upright
    PutQuad(4, {20.3f, 190.1f, -30.2f, 150.7f}, {-10.5f, 20.2f, 100.9f, 131.6f}, 0x80FFFFFF, -0.7f, -0.4f, 1.9f, 1.6f);
    DrawQuads(5);
    return Present();
  };
  // Texture steps carry a rounding error that a row started elsewhere would add up differently; only
  // many cuts show it.
  std::vector<raster::Rect> cuts = {{0, 0, 200, 120}, {101, 0, 103, 120}, {0, 77, 200, 78}, {3, 3, 197, 117}};
  while (cuts.size() < 400) {
    const int left = int(random() % kWidth), top = int(random() % kHeight);
    cuts.push_back(raster::Rect{left, top, left + 1 + int(random() % (kWidth - left)),
                                top + 1 + int(random() % (kHeight - top))});
  }
  for (raster::InstructionSet isa : {raster::InstructionSet::Sse2, raster::InstructionSet::Avx2, raster::InstructionSet::Avx512}) {
    raster::LimitInstructionSet(isa);
    for (int filter : {0, 1}) {
      raster::SetRenderState(d, raster::RenderState::ScissorTestEnable, 0);
      const std::vector<uint32_t> whole = draw(filter);
      raster::SetRenderState(d, raster::RenderState::ScissorTestEnable, 1);
      for (const raster::Rect& cut : cuts) {
        SetScissorRect(0, 0, kWidth, kHeight);
        ClearTarget(0, 0xFFFF00FF);
        SetScissorRect(cut.left, cut.top, cut.right - cut.left, cut.bottom - cut.top);
        const std::vector<uint32_t> part = draw(filter);
        int shown = 0;
        for (int y = cut.top; y < cut.bottom && shown < 5; ++y)
          for (int x = cut.left; x < cut.right && shown < 5; ++x)
            if (At(part, x, y) != At(whole, x, y)) {
              ADD_FAILURE() << "set " << int(isa) << " filter " << filter << " cut " << cut.left << "," << cut.top
                            << " pixel " << x << "," << y << std::hex << " " << At(part, x, y) << " instead of "
                            << At(whole, x, y);
              ++shown;
            }
        if (cut.left > 0) {
          EXPECT_EQ(At(part, cut.left - 1, cut.top) & 0xFFFFFF, 0xFF00FFu);  // nothing outside
        }
      }
    }
  }
  raster::SetRenderState(d, raster::RenderState::ScissorTestEnable, 0);
  raster::LimitInstructionSet(raster::InstructionSet::Avx512);
  BindTexture(0, nullptr, 0);
  ReleaseDeviceTexture(&tex);
}

// The linear filter along a span (turned, shrunk or enlarged, on every instruction set) gives what one
// sample at a time gives at the same coordinates, at the edges of the texture and past them too.
TEST_F(DeviceTest, LinearSpansAtAnyStepMatchOneSampleAtATime) {
  const InstructionSets sets = SetsOnThisCpu();
  std::mt19937 random(11);
  std::vector<uint32_t> got(300), want(300);
  for (int size : {0, 1}) {  // a power of two, then not
    const int w = size ? 50 : 64, h = size ? 30 : 32;
    std::vector<uint32_t> texels(size_t(w) * h);
    for (uint32_t& t : texels) t = uint32_t(random());
    for (bool wrap : {true, false}) {
      raster::SpanSampler sm;
      sm.texels = texels.data();
      sm.width = w;
      sm.height = h;
      sm.wrapU = sm.wrapV = wrap;
      sm.linear = true;
      for (int span = 0; span < 200; ++span) {
        // Steps of -2.5 to 2.5 texels; every fourth span keeps to one row, as an upright picture does.
        auto fixed = [&](double v) { return int64_t(v * 4294967296.0); };
        std::uniform_real_distribution<double> step(-2.5, 2.5), start(-8.0, 60.0);
        const int64_t s = fixed(start(random)), t = fixed(start(random) * h / 60.0);
        const int64_t ds = fixed(step(random)), dt = span % 4 == 0 ? 0 : fixed(step(random));
        const int n = 1 + int(random() % 300);
        for (int i = 0; i < n; ++i) raster::FetchSpan(sm, s + i * ds, t + i * dt, 0, 0, 1, &want[i]);
        for (raster::InstructionSet isa : sets.present) {
          raster::LimitInstructionSet(isa);
          raster::FetchSpan(sm, s, t, ds, dt, n, got.data());
          int shown = 0;
          for (int i = 0; i < n && shown < 3; ++i)
            if (got[i] != want[i]) {
              ADD_FAILURE() << w << "x" << h << (wrap ? " wrapped" : " clamped") << " set " << int(isa) << " span "
                            << span << " pixel " << i << std::hex << ": " << got[i] << " instead of " << want[i];
              ++shown;
            }
        }
      }
    }
  }
  // A texture as wide as a surface may be, shrunk along whole rows: the row loops read up to the end of
  // their buffer of blended texels, and the rows below are fetched ahead.
  {
    const int w = 8192, h = 5;
    std::vector<uint32_t> texels(size_t(w) * h);
    for (uint32_t& t : texels) t = uint32_t(random());
    raster::SpanSampler sm;
    sm.texels = texels.data();
    sm.width = w;
    sm.height = h;
    sm.wrapU = sm.wrapV = false;
    sm.linear = true;
    std::vector<uint32_t> wide(w), wanted(w);
    for (double step : {1.25, 1.5, 1.999, 1.0 / 0.6}) {
      for (double row : {0.8, 1.3, 3.9}) {
        const int64_t ds = int64_t(step * 4294967296.0), t = int64_t(row * 4294967296.0);
        const int64_t s = int64_t(0.7 * 4294967296.0);
        const int n = int((w - 0.7) / step);
        for (int i = 0; i < n; ++i) raster::FetchSpan(sm, s + i * ds, t, 0, 0, 1, &wanted[i]);
        for (raster::InstructionSet isa : sets.present) {
          raster::LimitInstructionSet(isa);
          raster::FetchSpan(sm, s, t, ds, 0, n, wide.data());
          int shown = 0;
          for (int i = 0; i < n && shown < 3; ++i)
            if (wide[i] != wanted[i]) {
              ADD_FAILURE() << "step " << step << " row " << row << " set " << int(isa) << " pixel " << i << std::hex
                            << ": " << wide[i] << " instead of " << wanted[i];
              ++shown;
            }
        }
      }
    }
  }
  raster::LimitInstructionSet(raster::InstructionSet::Avx512);
  SkipSetsTheCpuLacks(sets);
}

// A render target whose pixels may move, copied whole and 1:1 onto the back buffer, hands its pixels over:
// the frame is the copy's to the byte, alpha included. Any other copy of it copies and leaves it as it was.
TEST_F(DeviceTest, AMovableTargetCopiedWholeShowsWhatTheCopyWould) {
  raster::SetDrawThreads(1);  // drawn in bands, the copy copies
  ASSERT_TRUE(Start());
  raster::Device* d = GetDevice();
  std::vector<uint32_t> texels(size_t(kWidth) * kHeight);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint32_t(i * 2654435761u);
  DeviceTexture target{};
  ASSERT_TRUE(CreateRenderTargetTexture(&target, raster::kFormatA8R8G8B8, kWidth, kHeight));
  struct MoveCase {
    const char* what;
    float left, right;  // the quad's columns, and how much of the texture it shows
    int filter;
    bool moves;
  };
  const float r = kWidth - 0.5f, b = kHeight - 0.5f;
  const MoveCase cases[] = {
      {"all of it, 1:1", -0.5f, r, 0, true},
      {"one column short", -0.5f, r - 1, 0, false},
      {"one column to the right", 0.5f, r + 1, 0, false},
      {"filtered", -0.5f, r, 1, false},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> frames[2];
    for (int may = 0; may < 2; ++may) {
      raster::Surface* settled = nullptr;
      raster::GetRenderTarget(d, 0, &settled);
      std::memcpy(target.surface->argb, texels.data(), texels.size() * 4);
      ClearTarget(5, 0xFF102030);
      const int movedBefore = raster::Counts(d).movedCopies;
      raster::MovePixelsOnCopy(target.texture, may == 1);
      SpriteStates(0);
      BindTexture(0, &target, c.filter);
      const float shown = (c.right - c.left) / kWidth;
      PutRect(0, c.left, -0.5f, c.right, b, 0xFFFFFFFF, 0, 0, shown, 1);
      DrawQuads(1);
      const bool moved = raster::Counts(d).movedCopies > movedBefore;
      frames[may] = Present();
      raster::MovePixelsOnCopy(target.texture, false);
      EXPECT_EQ(moved, may == 1 && c.moves);
      if (!moved) EXPECT_EQ(std::memcmp(target.surface->argb, texels.data(), texels.size() * 4), 0);
    }
    EXPECT_EQ(frames[0], frames[1]);
    if (c.moves) EXPECT_EQ(frames[1], texels);
  }
  // Once moved, the permission is gone: a copy after it copies.
  std::memcpy(target.surface->argb, texels.data(), texels.size() * 4);
  raster::MovePixelsOnCopy(target.texture, true);
  BindTexture(0, &target, 0);
  PutRect(0, -0.5f, -0.5f, r, b, 0xFFFFFFFF);
  DrawQuads(1);
  const int moved = raster::Counts(d).movedCopies;
  PutRect(0, -0.5f, -0.5f, r, b, 0xFFFFFFFF);
  DrawQuads(1);
  EXPECT_EQ(raster::Counts(d).movedCopies, moved);
  raster::MovePixelsOnCopy(target.texture, false);
  BindTexture(0, nullptr, 0);
  ReleaseDeviceTexture(&target);
  raster::SetDrawThreads(0);
}

// A clear of the whole target waits for the next draw; a draw that overwrites every pixel makes it
// unnecessary. What shows must be exactly what the clear and the draws give in order.
TEST_F(DeviceTest, ClearsFollowedByCopiesShowExactlyWhatWasDrawn) {
  ASSERT_TRUE(Start());
  raster::Device* d = GetDevice();
  std::vector<uint32_t> texels(size_t(kWidth) * kHeight);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  DeviceTexture picture{}, target{};
  ASSERT_TRUE(CreateManagedTexture(&picture, raster::kFormatA8R8G8B8, kWidth, kHeight));
  ASSERT_TRUE(WriteTexturePixels(&picture, 0, 0, kWidth, kHeight, texels.data()));
  ASSERT_TRUE(CreateRenderTargetTexture(&target, raster::kFormatA8R8G8B8, kWidth, kHeight));
  const float r = kWidth - 0.5f, b = kHeight - 0.5f;

  // A full copy over a clear: the picture everywhere.
  ClearTarget(5, 0xFF102030);
  SpriteStates(0);
  BindTexture(0, &picture, 0);
  PutRect(0, -0.5f, -0.5f, r, b, 0xFFFFFFFF);
  DrawQuads(1);
  auto frame = Present();
  EXPECT_EQ(frame, std::vector<uint32_t>(texels.begin(), texels.end()));

  // One column short of the whole target: that column keeps the clear.
  ClearTarget(5, 0xFF102030);
  PutRect(0, -0.5f, -0.5f, r - 1, b, 0xFFFFFFFF, 0, 0, float(kWidth - 1) / kWidth, 1);
  DrawQuads(1);
  frame = Present();
  EXPECT_EQ(At(frame, kWidth - 1, 7), 0xFF102030u);
  EXPECT_EQ(At(frame, kWidth - 2, 7), texels[7 * kWidth + kWidth - 2]);

  // A blend over the whole target reads the cleared pixels.
  ClearTarget(5, 0xFF0000FF);
  SpriteStates(1);
  BindTexture(0, nullptr, 0);
  PutRect(0, -0.5f, -0.5f, r, b, 0x80FF0000);
  DrawQuads(1);
  frame = Present();
  EXPECT_EQ(At(frame, 3, 3), 0xBF80007Fu);

  // A cleared render target copied over the whole back buffer, then a quad drawn over part of it.
  raster::SetRenderTarget(d, 0, target.surface);
  ClearTarget(5, 0x40506070);
  raster::SetRenderTarget(d, 0, GraphicsDevice.backBufferRecord);
  ClearTarget(5, 0xFFFFFFFF);
  SpriteStates(0);
  BindTexture(0, &target, 1);
  PutSprite(0, kWidth / 2.0f, kHeight / 2.0f, kWidth, kHeight, 0.5f, 0.5f, 0, 0xFFFFFFFF);
  DrawQuads(1);
  BindTexture(0, nullptr, 0);
  PutRect(0, 9.5f, 9.5f, 19.5f, 19.5f, 0xFF00FF00);
  DrawQuads(1);
  frame = Present();
  EXPECT_EQ(At(frame, 5, 5), 0x40506070u);
  EXPECT_EQ(At(frame, kWidth - 1, kHeight - 1), 0x40506070u);
  EXPECT_EQ(At(frame, 12, 12), 0xFF00FF00u);
  // The render target keeps its clear: a part of it shown over a fresh clear.
  ClearTarget(5, 0xFF000000);
  BindTexture(0, &target, 0);
  PutRect(0, 29.5f, 29.5f, 39.5f, 39.5f, 0xFFFFFFFF);
  DrawQuads(1);
  frame = Present();
  EXPECT_EQ(At(frame, 30, 30), 0x40506070u);
  EXPECT_EQ(At(frame, 28, 28), 0xFF000000u);
  BindTexture(0, nullptr, 0);

  // The same clear twice with a draw between them: the second clear covers what the draw left.
  for (int pass = 0; pass < 2; ++pass) {
    ClearTarget(5, 0xFF202020);
    frame = Present();
    EXPECT_EQ(At(frame, 12, 12), 0xFF202020u);
    PutRect(0, 9.5f, 9.5f, 19.5f, 19.5f, 0xFF00FF00);
    DrawQuads(1);
  }

  ReleaseDeviceTexture(&picture);
  ReleaseDeviceTexture(&target);
}

// Holes (a texture with alpha in a colour of alpha only, added by mode 5 or 2) take loops that sample and
// write the alpha alone. Each case draws overlapping holes in one call over a target whose alpha varies
// up to saturation; every byte must be what the loops for any draw give, on every instruction set, and a
// draw cut into bands of rows must give the whole draw's pixels.
TEST_F(DeviceTest, HolesThatOnlyRaiseAlphaMatchTheGeneralLoops) {
  const InstructionSets sets = SetsOnThisCpu();
  ASSERT_TRUE(Start());
  raster::Device* d = GetDevice();
  constexpr int w = 80, h = 64;
  std::mt19937 random(25);
  // Random colours under an alpha that is 0 outside a ring and varies inside it: runs with no alpha to
  // skip, and whole corners of the texture without alpha.
  std::vector<uint32_t> texels(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double r = std::hypot(x - w / 2.0 + 0.5, y - h / 2.0 + 0.5);
      const uint32_t a = r < 8 ? 255u : (r < 21 ? uint32_t(random() % 256) : 0u);
      texels[size_t(y) * w + x] = a << 24 | (uint32_t(random()) & 0xFFFFFF);
    }
  DeviceTexture tex{}, target{};
  ASSERT_TRUE(CreateManagedTexture(&tex, raster::kFormatA8R8G8B8, w, h));
  ASSERT_TRUE(WriteTexturePixels(&tex, 0, 0, w, h, texels.data()));
  ASSERT_TRUE(CreateRenderTargetTexture(&target, raster::kFormatA8R8G8B8, kWidth, kHeight));
  std::vector<uint32_t> start(size_t(kWidth) * kHeight);
  for (uint32_t& p : start) p = uint32_t(random());
  for (size_t i = 0; i < start.size(); i += 3) start[i] |= 0xF0000000u;  // near saturation
  struct HoleCase {
    const char* name;
    int mode, filter;
    uint8_t sampling;  // wrap or clamp
    uint32_t colour;
    float scale, rotation;
    float u0, v0, u1, v1;
  };
  const uint8_t clamp = 1 << kSampleAddressUShift | 1 << kSampleAddressVShift;
  const HoleCase cases[] = {
      {"upright at its own size", 5, 0, 0, 0xFF000000, 1.0f, 0, 0, 0, 1, 1},
      {"shrunk upright", 5, 1, 0, 0xFF000000, 0.63f, 0, 0, 0, 1, 1},
      {"shrunk to a third, upright", 5, 1, 0, 0xFF000000, 0.3f, 0, 0, 0, 1, 1},
      {"enlarged upright", 5, 1, clamp, 0xFF000000, 2.37f, 0, 0, 0, 1, 1},
      {"turned", 5, 1, 0, 0xFF000000, 1.3f, 0.7f, 0, 0, 1, 1},
      {"turned and shrunk", 5, 1, clamp, 0xFF000000, 0.45f, -2.1f, 0, 0, 1, 1},
      {"turned a little", 5, 1, 0, 0xFF000000, 1.0f, 0.03f, 0, 0, 1, 1},
      {"turned a little and enlarged", 5, 1, clamp, 0xFF000000, 2.5f, -0.2f, 0, 0, 1, 1},
      {"turned past the texture, wrapped", 5, 1, 0, 0xFF000000, 1.7f, 0.35f, -0.3f, -0.2f, 1.4f, 1.25f},
      {"turned past the texture, clamped", 5, 1, clamp, 0xFF000000, 1.7f, 0.35f, -0.3f, -0.2f, 1.4f, 1.25f},
      {"in half alpha", 5, 1, 0, 0x80000000, 1.1f, 1.2f, 0, 0, 1, 1},
      {"in no alpha", 5, 1, 0, 0x00000000, 1.1f, 1.2f, 0, 0, 1, 1},
      {"by mode 2", 2, 1, 0, 0xC0000000, 0.9f, -0.4f, 0, 0, 1, 1},
      {"by mode 2 upright at its own size", 2, 0, 0, 0xFF000000, 1.0f, 0, 0, 0, 1, 1},
  };
  // Seven holes of the case, overlapping each other, two reaching off the target.
  // The target's pixels are read and written here directly, so whatever draws a frame in bands holds
  // is drawn first (asking for the render target does that).
  auto settle = [&] {
    raster::Surface* held = nullptr;
    raster::GetRenderTarget(d, 0, &held);
  };
  auto draw = [&](const HoleCase& k) {
    settle();
    std::memcpy(target.surface->argb, start.data(), start.size() * 4);
    SpriteStates(k.mode);
    tex.samplingFlags = k.sampling;
    BindTexture(0, &tex, k.filter);
    const float xs[7] = {40, 62, 75, 110, 118, -5, 190}, ys[7] = {40, 52, 30, 60, 70, 10, 115};
    for (int i = 0; i < 7; ++i) {
      PutSprite(i, xs[i], ys[i], w * k.scale, h * k.scale, 0.5f, 0.5f, k.rotation + 0.3f * i * (k.rotation != 0),
                k.colour);
      for (int v = 0; v < 4; ++v) {
        ScreenVertex& sv = GraphicsDevice.VertexScratch[4 * i + v];
        sv.u0 = (v & 1) ? k.u1 : k.u0;
        sv.v0 = (v & 2) ? k.v1 : k.v0;
      }
    }
    DrawQuads(7);
    settle();
    return std::vector<uint32_t>(target.surface->argb, target.surface->argb + start.size());
  };
  raster::SetRenderTarget(d, 0, target.surface);
  for (const HoleCase& k : cases) {
    for (raster::InstructionSet isa : sets.present) {
      raster::LimitInstructionSet(isa);
      raster::SetAlphaOnlyLoops(false);
      const std::vector<uint32_t> general = draw(k);
      raster::SetAlphaOnlyLoops(true);
      const std::vector<uint32_t> alpha = draw(k);
      // The same draw in three bands of rows, and cut at the sides, as a frame drawn in parts would be.
      raster::SetRenderState(d, raster::RenderState::ScissorTestEnable, 1);
      std::vector<uint32_t> banded;
      for (const raster::Rect& band : {raster::Rect{0, 0, kWidth, 37}, raster::Rect{0, 37, kWidth, 38},
                                       raster::Rect{0, 38, 71, kHeight}, raster::Rect{71, 38, kWidth, kHeight}}) {
        raster::SetScissorRect(d, band);
        const std::vector<uint32_t> part = draw(k);
        if (banded.empty()) banded = start;
        for (int y = band.top; y < band.bottom; ++y)
          for (int x = band.left; x < band.right; ++x) banded[size_t(y) * kWidth + x] = part[size_t(y) * kWidth + x];
        for (int x : {band.left - 1, band.right}) {  // nothing beside the band
          if (x >= 0 && x < kWidth) {
            EXPECT_EQ(part[size_t(band.top) * kWidth + x], start[size_t(band.top) * kWidth + x]);
          }
        }
      }
      raster::SetRenderState(d, raster::RenderState::ScissorTestEnable, 0);
      int changed = 0, shown = 0;
      for (size_t i = 0; i < general.size(); ++i) {
        changed += general[i] != start[i];
        for (const auto& [got, how] : {std::pair{alpha[i], "alpha-only"}, std::pair{banded[i], "banded"}})
          if (got != general[i] && shown < 5) {
            ADD_FAILURE() << k.name << ", set " << int(isa) << ", " << how << ": pixel " << i % kWidth << ","
                          << i / kWidth << std::hex << " " << got << " instead of " << general[i];
            ++shown;
          }
      }
      if (k.colour >> 24) EXPECT_GT(changed, 100) << k.name;  // the holes drew
      else EXPECT_EQ(changed, 0) << k.name;
    }
  }
  raster::LimitInstructionSet(raster::InstructionSet::Avx512);
  raster::SetRenderTarget(d, 0, GraphicsDevice.backBufferRecord);
  BindTexture(0, nullptr, 0);
  ReleaseDeviceTexture(&tex);
  ReleaseDeviceTexture(&target);
  SkipSetsTheCpuLacks(sets);
}

// A picture copied over part of a cleared target (the base picture with bars beside it) leaves the clear
// exactly where it does not reach and its own pixels everywhere else, whatever its scale, turn or colour:
// each case is compared with the same draw over a target whose clear was written out first.
TEST_F(DeviceTest, APictureOverPartOfAClearKeepsTheClearOnlyWhereItDoesNotReach) {
  ASSERT_TRUE(Start());
  raster::Device* d = GetDevice();
  constexpr int w = 150, h = 90;
  std::mt19937 random(31);
  std::vector<uint32_t> texels(size_t(w) * h);
  for (uint32_t& t : texels) t = uint32_t(random());
  DeviceTexture picture{}, target{};
  ASSERT_TRUE(CreateManagedTexture(&picture, raster::kFormatA8R8G8B8, w, h));
  ASSERT_TRUE(WriteTexturePixels(&picture, 0, 0, w, h, texels.data()));
  ASSERT_TRUE(CreateRenderTargetTexture(&target, raster::kFormatA8R8G8B8, kWidth, kHeight));
  struct PictureCase {
    const char* name;
    float x, y, scale, rotation;
    uint32_t colour;
    int filter;
  };
  const PictureCase cases[] = {
      {"shrunk upright, without its alpha", 100, 60, 0.8f, 0, 0x00FFFFFF, 1},
      {"shrunk by three", 90, 50, 0.33f, 0, 0x00FFFFFF, 1},
      {"enlarged past the top, bottom and right", 230, 60, 1.9f, 0, 0x00FFFFFF, 1},
      {"turned", 100, 60, 0.9f, 0.4f, 0x00FFFFFF, 1},
      {"at its own size, point sampled", 80, 50, 1.0f, 0, 0x00FFFFFF, 0},
      {"in a colour that modulates", 100, 60, 0.7f, 0, 0x80C0FFFF, 1},
      {"with its alpha", 100, 60, 0.7f, 0, 0xFFFFFFFF, 1},
      {"reaching off the left", 10, 60, 0.8f, 0.1f, 0x00FFFFFF, 1},
  };
  raster::SetRenderTarget(d, 0, target.surface);
  auto read = [&] {  // asking for the target writes a pending clear into its pixels
    raster::Surface* surface = nullptr;
    raster::GetRenderTarget(d, 0, &surface);
    return std::vector<uint32_t>(surface->argb, surface->argb + size_t(kWidth) * kHeight);
  };
  for (const PictureCase& k : cases) {
    std::vector<uint32_t> frames[2];
    for (int written = 0; written < 2; ++written) {
      ClearTarget(0, 0x00000000);
      if (written) read();  // the clear in the pixels before the draw
      SpriteStates(0);
      BindTexture(0, &picture, k.filter);
      PutSprite(0, k.x, k.y, w * k.scale, h * k.scale, 0.5f, 0.5f, k.rotation, k.colour);
      DrawQuads(1);
      frames[written] = read();
    }
    int cleared = 0, shown = 0;
    for (size_t i = 0; i < frames[0].size(); ++i) {
      cleared += frames[1][i] == 0;
      if (frames[0][i] != frames[1][i] && shown++ < 5)
        ADD_FAILURE() << k.name << ": pixel " << i % kWidth << "," << i / kWidth << std::hex << " " << frames[0][i]
                      << " instead of " << frames[1][i];
    }
    EXPECT_GT(cleared, 0) << k.name;
    EXPECT_LT(cleared, kWidth * kHeight) << k.name;
  }
  raster::SetRenderTarget(d, 0, GraphicsDevice.backBufferRecord);
  BindTexture(0, nullptr, 0);
  ReleaseDeviceTexture(&picture);
  ReleaseDeviceTexture(&target);
}
