// The bitmap font drawn on a headless device: the quads a record makes, one draw call per record,
// the 1000-glyph limit, the glyph index rule, and the black glyph pixels in the presented frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/device.h"
#include "platform/headless/headless.h"
#include "platform/image/image.h"
#include "resource/registry.h"
#include "text/text.h"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;

intptr_t Procedure(platform::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  return platform::DefWindowProc(w, m, wp, lp);
}

// A device on a headless window with the fonts started, and one glyph buffer to print into.
class GlyphDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::Reset();
    headless::SetFrameMetrics(0, 0);
    window_ = platform::CreateMainWindow("KV", "Tessalunde", platform::kStyleVisible, 0, 0, kWidth, kHeight,
                                         Procedure);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(InitGraphicsDevice(window_, kWidth, kHeight, kWidth, kHeight, nullptr, nullptr));
    RegistryInit();
    FontsInit(kWidth);
    buffer_ = TextBufferAlloc(65536);
    ASSERT_GE(buffer_, 0);
    image::DecodeError error{};
    ASSERT_TRUE(image::DecodeTextureMemory(kGlyphImagePng, kGlyphImagePngSize, &glyphs_, &error));
  }
  void TearDown() override {
    image::FreeTexture(&glyphs_);
    TextBufferFree(buffer_);
    FontsShutdown();
    RegistryShutdown();
    ShutdownGraphicsDevice();
    if (window_) platform::DestroyWindow(window_);
  }

  // One frame's text on a white back buffer; returns the presented pixels.
  const std::vector<uint32_t>& DrawOnWhite() {
    raster::Device* device = GetDevice();
    drawsBefore_ = raster::Counts(device).drawIndexed;
    raster::BeginScene(device);
    SetRenderTargets(0, 0, nullptr);
    ClearTarget(kClearModeTarget, kWhite);
    DrawGlyphText(buffer_);
    raster::EndScene(device);
    drawCalls_ = raster::Counts(device).drawIndexed - drawsBefore_;
    PresentFrame();
    return headless::LastFrame();
  }
  static uint32_t Pixel(const std::vector<uint32_t>& frame, int x, int y) { return frame[y * kWidth + x]; }
  // Whether the glyph image covers texel (x, y) of the cell for `code`.
  bool GlyphCovers(int code, int x, int y) const {
    return (glyphs_.pixels[y * 512 + (code - 0x20) * 8 + x] >> 24) != 0;
  }
  // Every pixel of the 8x16 cell at (left, top) is black where the glyph covers it, white elsewhere.
  void ExpectCell(const std::vector<uint32_t>& frame, int left, int top, int code) const {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(Pixel(frame, left + x, top + y) | 0xFF000000u, GlyphCovers(code, x, y) ? kBlack : kWhite)
            << "code " << code << " at " << x << "," << y;
  }
  // How many pixels of the frame are not white.
  static int Ink(const std::vector<uint32_t>& frame) {
    int n = 0;
    for (uint32_t p : frame) n += (p | 0xFF000000u) != kWhite;
    return n;
  }

  platform::WindowHandle window_ = nullptr;
  int32_t buffer_ = -1;
  image::DecodedTexture glyphs_{};
  int drawsBefore_ = 0;
  int drawCalls_ = 0;
};

TEST_F(GlyphDrawTest, CentredLabelMakesThreeQuadsFromItsTopLeft) {
  struct Case {
    int32_t flags;
    float left, top;
  };
  // Centred on (400, 300) the 24x16 label starts 12 left and 8 up; with no flag it starts there.
  for (const Case& c : {Case{10, 387.5f, 291.5f}, Case{0, 399.5f, 299.5f}, Case{1, 375.5f, 299.5f},
                        Case{4, 399.5f, 283.5f}, Case{3, 375.5f, 299.5f}, Case{12, 399.5f, 283.5f}}) {
    TextPrint(buffer_, c.flags, 0, 16, 400, 300, kBlack, "O K");
    DrawOnWhite();
    EXPECT_EQ(drawCalls_, 1) << c.flags;
    const ScreenVertex* v = GraphicsDevice.VertexScratch;
    for (int q = 0; q < 3; ++q) {
      const ScreenVertex* quad = v + 4 * q;
      const float left = c.left + 8.0f * q;
      EXPECT_FLOAT_EQ(quad[0].x, left) << c.flags;
      EXPECT_FLOAT_EQ(quad[0].y, c.top) << c.flags;
      EXPECT_FLOAT_EQ(quad[3].x, left + 8.0f) << c.flags;
      EXPECT_FLOAT_EQ(quad[3].y, c.top + 16.0f) << c.flags;
      EXPECT_FLOAT_EQ(quad[1].x, left + 8.0f);
      EXPECT_FLOAT_EQ(quad[2].y, c.top + 16.0f);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(quad[k].diffuse, kBlack);
    }
    // "O" is cell 47 of 64, " " cell 0.
    EXPECT_FLOAT_EQ(v[0].u0, 47.0f * 8.0f / 512.0f);
    EXPECT_FLOAT_EQ(v[1].u0, 48.0f * 8.0f / 512.0f);
    EXPECT_FLOAT_EQ(v[0].v0, 0.0f);
    EXPECT_FLOAT_EQ(v[2].v0, 1.0f);
    EXPECT_FLOAT_EQ(v[4].u0, 0.0f);
  }
}

TEST_F(GlyphDrawTest, LabelShowsBlackGlyphPixelsExactlyInItsCells) {
  TextPrint(buffer_, 10, 0, 16, 400, 300, kBlack, "O K");
  const std::vector<uint32_t>& frame = DrawOnWhite();
  ExpectCell(frame, 388, 292, 'O');
  ExpectCell(frame, 396, 292, ' ');
  ExpectCell(frame, 404, 292, 'K');
  int inCells = 0;
  for (int y = 292; y < 308; ++y)
    for (int x = 388; x < 412; ++x) inCells += (Pixel(frame, x, y) | 0xFF000000u) != kWhite;
  EXPECT_GT(inCells, 0);
  EXPECT_EQ(Ink(frame), inCells);
}

TEST_F(GlyphDrawTest, LowerCaseShowsTheGlyphSixtyFourCodesBelow) {
  TextPrint(buffer_, 0, 0, 16, 100, 100, kBlack, "a^");
  const std::vector<uint32_t>& frame = DrawOnWhite();
  ExpectCell(frame, 100, 100, '!');
  ExpectCell(frame, 108, 100, '^');
}

TEST_F(GlyphDrawTest, ThousandGlyphsDrawAndOneMoreStopsTheRestOfTheBuffer) {
  // 1000 glyphs of 8 pixels do not fit on 800: they run on past the edge, which only clips.
  TextPrint(buffer_, 0, 0, 16, 0, 0, kBlack, "%s", std::string(1000, '#').c_str());
  TextPrint(buffer_, 0, 0, 16, 0, 100, kBlack, "#");
  std::vector<uint32_t> frame = DrawOnWhite();
  EXPECT_EQ(drawCalls_, 2);
  ExpectCell(frame, 792, 0, '#');
  ExpectCell(frame, 0, 100, '#');

  TextPrint(buffer_, 0, 0, 16, 0, 200, kBlack, "#");
  TextPrint(buffer_, 0, 0, 16, 0, 0, kBlack, "%s", std::string(1001, '#').c_str());
  TextPrint(buffer_, 0, 0, 16, 0, 100, kBlack, "#");
  frame = DrawOnWhite();
  EXPECT_EQ(drawCalls_, 1);
  ExpectCell(frame, 0, 200, '#');
  ExpectCell(frame, 0, 0, ' ');
  ExpectCell(frame, 0, 100, ' ');
  EXPECT_EQ(TextRecordFirst(buffer_), nullptr) << "the buffer is emptied all the same";
}

TEST_F(GlyphDrawTest, EmptyTextAndUnknownFontsDrawNothing) {
  const char* empty = "";
  TextPrint(buffer_, 0, 0, 16, 10, 10, kBlack, empty);
  TextPrint(buffer_, 0, 4, 16, 10, 10, kBlack, "X");
  TextPrint(buffer_, 0, -1, 16, 10, 10, kBlack, "X");
  const std::vector<uint32_t>& frame = DrawOnWhite();
  EXPECT_EQ(drawCalls_, 0);
  EXPECT_EQ(Ink(frame), 0);
}

TEST_F(GlyphDrawTest, DoubleByteCharactersTakeOneGlyphAndCountTwiceForCentring) {
  // "テ" is one glyph; centring counts its two bytes, so the quad starts 8 left of x.
  TextPrint(buffer_, kTextAlignCentreX, 0, 16, 200, 50, kBlack, "\x83\x65");
  DrawOnWhite();
  EXPECT_EQ(drawCalls_, 1);
  const ScreenVertex* v = GraphicsDevice.VertexScratch;
  EXPECT_FLOAT_EQ(v[0].x, 191.5f);
  EXPECT_FLOAT_EQ(v[3].x, 199.5f);
  // (0x83 - 0x82) * 256 + (0x65 - 0x9E) + 0x60 = 295: column 39.
  EXPECT_FLOAT_EQ(v[0].u0, 39.0f * 8.0f / 512.0f);
}

TEST_F(GlyphDrawTest, LaterRecordsDrawOverEarlierOnesInTheirColour) {
  TextPrint(buffer_, 0, 0, 16, 300, 300, 0xFFFF0000u, "H");
  TextPrint(buffer_, 0, 0, 16, 300, 300, 0xFF0000FFu, "H");
  const std::vector<uint32_t>& frame = DrawOnWhite();
  EXPECT_EQ(drawCalls_, 2);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x)
      if (GlyphCovers('H', x, y)) {
        ASSERT_EQ(Pixel(frame, 300 + x, 300 + y) | 0xFF000000u, 0xFF0000FFu);
      }
}

TEST_F(GlyphDrawTest, GlyphTextureIsRegisteredOnceForAllFourFonts) {
  const int id = TexFind("DFONT", "char");
  ASSERT_NE(id, 0);
  for (const BitmapFontEntry& state : BitmapFontState) {
    EXPECT_EQ(state.texture, id);
    EXPECT_FLOAT_EQ(state.inverseTextureWidth, 1.0f / 512.0f);
    EXPECT_FLOAT_EQ(state.inverseTextureHeight, 1.0f / 16.0f);
  }
  EXPECT_EQ(BitmapFontState[0].columnBits, 6);
  EXPECT_EQ(BitmapFontState[0].columnMask, 63);
  EXPECT_EQ(BitmapFontState[1].columnBits, 4);
  EXPECT_EQ(BitmapFontState[3].columnMask, 15);
}

}  // namespace
