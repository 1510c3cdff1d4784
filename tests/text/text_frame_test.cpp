// Text through whole engine frames: the label in the presented frame, text discarded while rendering
// is off and kept over a frame whose drawing is skipped, the system fonts drawing CP932 text, and
// the fonts made again (from "fontdef.cfg") by a device reset.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "device/device.h"
#include "frame/engine.h"
#include "platform/headless/headless.h"
#include "platform/image/image.h"
#include "sprite/sprite.h"
#include "text/text.h"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;
const char kTestCp932[] = "\x83\x65\x83\x58\x83\x67";  // "テスト"

intptr_t Procedure(platform::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  return platform::DefWindowProc(w, m, wp, lp);
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

// The engine on a headless window, run from a folder of its own (where "fontdef.cfg" may lie).
class TextFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDirectory_ = std::filesystem::current_path();
    // One folder per test: CTest runs the cases as parallel processes.
    folder_ = std::filesystem::path(TL_BINARY_DIR) / "tests" / "text_frame_run" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
    image::DecodeError error{};
    ASSERT_TRUE(image::DecodeTextureMemory(kGlyphImagePng, kGlyphImagePngSize, &glyphs_, &error));
  }
  void StartEngine() {
    headless::Reset();
    headless::SetFrameMetrics(0, 0);
    window_ = platform::CreateMainWindow("KV", "Tessalunde", platform::kStyleVisible, 0, 0, kWidth, kHeight,
                                         Procedure);
    ASSERT_NE(window_, nullptr);
    ScreenDescription description{kWidth, kHeight, kWidth, kHeight, 0};
    ASSERT_TRUE(InitEngine(window_, kWidth, kHeight, 32, &description));
    started_ = true;
  }
  void TearDown() override {
    if (started_) ShutdownEngine();
    if (window_) platform::DestroyWindow(window_);
    image::FreeTexture(&glyphs_);
    std::filesystem::current_path(previousDirectory_);
  }

  // One frame over a white picture (a full-screen rectangle through the composite target).
  const std::vector<uint32_t>& Frame() {
    SpriteFrameRect(0, kWhite, 0, 0, kWidth, kHeight, 0, 0, 1, 1, 30);
    RunFrame();
    return headless::LastFrame();
  }
  static uint32_t Pixel(const std::vector<uint32_t>& frame, int x, int y) {
    return frame[static_cast<size_t>(y) * kWidth + x] | 0xFF000000u;
  }
  bool GlyphCovers(int code, int x, int y) const {
    return (glyphs_.pixels[y * 512 + (code - 0x20) * 8 + x] >> 24) != 0;
  }
  void ExpectCell(const std::vector<uint32_t>& frame, int left, int top, int code) const {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(Pixel(frame, left + x, top + y), GlyphCovers(code, x, y) ? kBlack : kWhite)
            << "code " << code << " at " << x << "," << y;
  }
  // Non-white pixels inside and outside a rectangle.
  static void CountInk(const std::vector<uint32_t>& frame, int left, int top, int right, int bottom, int* inside,
                       int* outside) {
    *inside = *outside = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        if (Pixel(frame, x, y) == kWhite) continue;
        (x >= left && x < right && y >= top && y < bottom ? *inside : *outside) += 1;
      }
  }

  std::filesystem::path previousDirectory_;
  std::filesystem::path folder_;
  platform::WindowHandle window_ = nullptr;
  bool started_ = false;
  image::DecodedTexture glyphs_{};
};

TEST_F(TextFrameTest, LabelAppearsInBlackExactlyInItsCells) {
  StartEngine();
  TextPrint(GlyphTextBuffer(), 10, 0, 16, 400, 300, kBlack, "O K");
  const std::vector<uint32_t>& frame = Frame();
  ASSERT_EQ(headless::LastFrameWidth(), kWidth);
  ExpectCell(frame, 388, 292, 'O');
  ExpectCell(frame, 396, 292, ' ');
  ExpectCell(frame, 404, 292, 'K');
  int inside, outside;
  CountInk(frame, 388, 292, 412, 308, &inside, &outside);
  EXPECT_GT(inside, 0);
  EXPECT_EQ(outside, 0);
  // Drawn once: the next frame shows nothing of it.
  CountInk(Frame(), 0, 0, 0, 0, &inside, &outside);
  EXPECT_EQ(outside, 0);
}

TEST_F(TextFrameTest, TextQueuedWhileRenderingIsOffIsDiscarded) {
  StartEngine();
  TextPrint(GlyphTextBuffer(), 0, 0, 16, 100, 100, kBlack, "LOST");
  TextPrint(FontTextBuffer(), 0, 0, 16, 100, 200, kBlack, "%s", kTestCp932);
  SetRenderingEnabled(false);
  const int presents = headless::PresentCount();
  RunFrame();
  EXPECT_EQ(headless::PresentCount(), presents);
  EXPECT_EQ(TextRecordFirst(GlyphTextBuffer()), nullptr);
  EXPECT_EQ(TextRecordFirst(FontTextBuffer()), nullptr);
  SetRenderingEnabled(true);
  int inside, outside;
  CountInk(Frame(), 0, 0, 0, 0, &inside, &outside);
  EXPECT_EQ(outside, 0);
}

TEST_F(TextFrameTest, TextOfASkippedFrameIsDrawnWithTheNextFramesText) {
  StartEngine();
  // The device comes back without a reset: the frame after the lost one presents without drawing.
  headless::MakeDeviceLost(platform::CooperativeLevel::Ok);
  Frame();
  ASSERT_TRUE(GraphicsDevice.SkipNextRender);
  TextPrint(GlyphTextBuffer(), 0, 0, 16, 100, 100, kBlack, "A");
  Frame();
  ASSERT_NE(TextRecordFirst(GlyphTextBuffer()), nullptr) << "kept over the skipped frame";
  TextPrint(GlyphTextBuffer(), 0, 0, 16, 200, 100, kBlack, "B");
  const std::vector<uint32_t>& frame = Frame();
  ExpectCell(frame, 100, 100, 'A');
  ExpectCell(frame, 200, 100, 'B');
}

TEST_F(TextFrameTest, SystemFontDrawsJapaneseTextFromItsTopLeft) {
  StartEngine();
  ASSERT_TRUE(SystemFontReady(0));
  EXPECT_NE(SystemFontFamilyName(0).find("Gothic"), std::string::npos) << SystemFontFamilyName(0);
  // Font 0 is 16 pixels whatever the record's size says; the cell's top-left is (99, 99).
  TextPrint(FontTextBuffer(), 0, 0, 40, 100, 100, kBlack, "%s", kTestCp932);
  int inside, outside;
  CountInk(Frame(), 99, 99, 99 + 48, 99 + 16, &inside, &outside);
  EXPECT_GT(inside, 40);
  EXPECT_EQ(outside, 0);

  // Centred on (400, 300): s = 16, six bytes, so the text starts 24 left and 8 up.
  TextPrint(FontTextBuffer(), 10, 0, 16, 400, 300, kBlack, "%s", kTestCp932);
  CountInk(Frame(), 375, 291, 375 + 48, 291 + 16, &inside, &outside);
  EXPECT_GT(inside, 40);
  EXPECT_EQ(outside, 0);
}

TEST_F(TextFrameTest, FontOneFollowsTheLayoutWidth) {
  StartEngine();
  EXPECT_FLOAT_EQ(BitmapFontTable[1].size, 0.03f * kWidth);
  for (int i = 0; i < kFontCount; ++i) EXPECT_TRUE(SystemFontReady(i)) << i;
}

TEST_F(TextFrameTest, DeviceResetRecreatesTheFontsFromFontdef) {
  // A face name file as an editor saves it, line end included.
  WriteFile(folder_ / "fontdef.cfg", "IPAGothic\r\n");
  StartEngine();
  ASSERT_EQ(SystemFontFamilyName(0), "IPAGothic");

  WriteFile(folder_ / "fontdef.cfg", "IPAPGothic");
  headless::MakeDeviceLost(platform::CooperativeLevel::DeviceNotReset);
  Frame();
  for (int i = 0; i < kFontCount; ++i) EXPECT_EQ(SystemFontFamilyName(i), "IPAPGothic") << i;

  TextPrint(FontTextBuffer(), 0, 0, 16, 100, 100, kBlack, "%s", kTestCp932);
  int inside, outside;
  CountInk(Frame(), 99, 99, 99 + 48, 99 + 16, &inside, &outside);
  EXPECT_GT(inside, 40);
  EXPECT_EQ(outside, 0);
}

}  // namespace
