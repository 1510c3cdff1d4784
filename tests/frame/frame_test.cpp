// Whole frames through the frame driver on the headless backend: which priorities reach the screen,
// the composite copy, the clear colour, disabled rendering, and where one-frame objects end.
#include "../sprite/engine_fixture.h"
#include "text/text.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;

using FrameTest = EngineTest;

// 5-7 are drawn over the composite copy, 8 and 9 under it (so they are covered), 10-39 through it.
TEST_F(FrameTest, OnlyPriorities5To7And10To39ReachTheScreen) {
  struct Case {
    int priority;
    bool visible;
  };
  for (Case c : {Case{4, false}, Case{5, true}, Case{7, true}, Case{8, false}, Case{9, false}, Case{10, true},
                 Case{39, true}, Case{40, false}, Case{63, false}, Case{0, false}}) {
    SCOPED_TRACE(c.priority);
    SpriteFrameRect(owner_, 0xFF00FF00, 0, 0, 50, 50, 0, 0, 1, 1, c.priority);
    RunFrame();
    EXPECT_EQ(Pixel(25, 25) == 0x00FF00u, c.visible);
  }
}

TEST_F(FrameTest, CompositeCopyReplacesPriorities8And9ButNot5To7Lines) {
  SetBackgroundColor(0xFF0000FF);
  SpriteFrameRect(owner_, 0xFFFF0000, 0, 0, 40, 40, 0, 0, 1, 1, 9);     // replaced
  SpriteFrameRect(owner_, 0xFFFF0000, 40, 0, 40, 40, 0, 0, 1, 1, 8);    // replaced
  SpriteFrameRect(owner_, 0xFF00FF00, 80, 0, 40, 40, 0, 0, 1, 1, 6);    // over the copy
  SpriteFrameRect(owner_, 0xFF00FF00, 120, 0, 40, 40, 0, 0, 1, 1, 5);   // over the copy
  SpriteFrameRect(owner_, 0xFF00FF00, 160, 0, 40, 40, 0, 0, 1, 1, 7);   // older than the copy: over it
  LineFrame(owner_, 0, 100, 0xFFFFFF00, 300, 100, 0xFFFFFF00, 7);  // lines come in front of sprites
  SpriteFrameRect(owner_, 0xFF808080, 0, 150, 50, 50, 0, 0, 1, 1, 20);  // through the composite target
  RunFrame();
  // Nothing of the composite target covers these, so they show its cleared black, not the clear colour.
  EXPECT_EQ(Pixel(20, 20), 0x000000u);
  EXPECT_EQ(Pixel(60, 20), 0x000000u);
  EXPECT_EQ(Pixel(300, 220), 0x000000u);
  EXPECT_EQ(Pixel(100, 20), 0x00FF00u);
  EXPECT_EQ(Pixel(140, 20), 0x00FF00u);
  EXPECT_EQ(Pixel(180, 20), 0x00FF00u);
  EXPECT_EQ(Pixel(200, 100), 0xFFFF00u);
  EXPECT_EQ(Pixel(25, 175), 0x808080u);
  EXPECT_NE(TexFind("tgt", "1"), 0);
}

TEST_F(FrameTest, RenderingDisabledPresentsNothingAndDropsQueuedText) {
  RunFrame();
  const int presented = headless::PresentCount();
  SetRenderingEnabled(false);
  TextPrint(GlyphTextBuffer(), 0, 0, 16, 10, 10, kWhite, "dropped");
  TextPrint(FontTextBuffer(), 0, 0, 16, 10, 10, kWhite, "dropped");
  SpriteFrameRect(owner_, kWhite, 0, 0, 10, 10, 0, 0, 1, 1, 20);
  RunFrame();
  EXPECT_EQ(headless::PresentCount(), presented);
  EXPECT_EQ(TextRecordFirst(GlyphTextBuffer()), nullptr);
  EXPECT_EQ(TextRecordFirst(FontTextBuffer()), nullptr);
  // One-frame objects still end with the frame.
  EXPECT_EQ(ObjectsInUse(), 0);
  SetRenderingEnabled(true);
  RunFrame();
  EXPECT_EQ(headless::PresentCount(), presented + 1);
}

TEST_F(FrameTest, OneFrameObjectIsReleasedAfterItsFrameWasPresented) {
  static int s_presentAtRelease;
  s_presentAtRelease = -1;
  SpriteObject* s = SpriteFrameRect(owner_, 0xFF00FF00, 0, 0, 50, 50, 0, 0, 1, 1, 20);
  ObjSetRelease(s, [](SpriteObject*) { s_presentAtRelease = headless::PresentCount(); });
  RunFrame();
  EXPECT_EQ(Pixel(10, 10), 0x00FF00u);
  EXPECT_EQ(s_presentAtRelease, headless::PresentCount());
  RunFrame();
  EXPECT_EQ(Pixel(10, 10), 0x000000u);
}

TEST_F(FrameTest, ObjectWhoseUpdateAsksForReleaseIsNotDrawn) {
  SpriteObject* s = SpriteNewRect(owner_, 0xFF00FF00, 0, 0, 50, 50, 0, 0, 1, 1, 20);
  ObjSetUpdate(s, [](SpriteObject*) { return 1; });
  RunFrame();
  EXPECT_EQ(Pixel(10, 10), 0x000000u);
  EXPECT_EQ(ObjectsInUse(), 0);
}

// The clear colour only shows where the composite copy does not reach: here the composite target
// is a quarter of a larger back buffer.
class SmallCompositeTest : public EngineTest {
 protected:
  void SetUp() override { StartEngine(200, 100, 100, 50); }
};

TEST_F(SmallCompositeTest, BackgroundColourClearsWithoutItsAlpha) {
  SetBackgroundColor(0x80123456);
  RunFrame();
  EXPECT_EQ(Pixel(150, 75), 0x123456u);
  EXPECT_EQ(Pixel(50, 25), 0x000000u);
  raster::Surface* back = nullptr;
  ASSERT_TRUE(raster::Succeeded(raster::GetBackBuffer(GetDevice(), &back)));
  EXPECT_EQ(back->argb[75 * back->pitch / 4 + 150] >> 24, 0u);
}

intptr_t PlainProcedure(platform::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  return platform::DefWindowProc(w, m, wp, lp);
}

TEST(FrameStartTest, NoGraphicsDeviceMeansNoEngine) {
  headless::Reset();
  for (int kind = 0; kind < 3; ++kind) headless::SetDeviceKindFails(kind, true);
  platform::WindowHandle w = platform::CreateMainWindow("KV", "Tessalunde", 0, 0, 0, 64, 64, PlainProcedure);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(InitEngine(w, 64, 64, 32, nullptr));
  RunFrame();
  ShutdownEngine();
  EXPECT_EQ(headless::PresentCount(), 0);
  EXPECT_EQ(FontTextBuffer(), -1);
  // The engine starts normally once a device can be had.
  headless::Reset();
  w = platform::CreateMainWindow("KV", "Tessalunde", 0, 0, 0, 64, 64, PlainProcedure);
  ASSERT_TRUE(InitEngine(w, 64, 64, 32, nullptr));
  EXPECT_EQ(EngineLayoutWidth(), 64);
  EXPECT_EQ(SpriteTypeId(), 4);
  EXPECT_EQ(LineTypeId(), 1);
  RunFrame();
  EXPECT_EQ(headless::PresentCount(), 3);  // two warm-up frames and this one
  ShutdownEngine();
}

}  // namespace
