// Sprites and lines as the user sees them: exact pixel coverage of rectangles, sizes taken from
// textures and regions, batching into draw calls, the filter rule, rotation and blend modes.
#include <cmath>

#include "engine_fixture.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;

// RunFrame draws whatever is queued for owner_, and only then do Pixel and BoxOf show it. A test
// that needs the backdrop queues it again before each frame, because SpriteFrame objects last for
// a single frame.
class SpriteTest : public EngineTest {
 protected:
  // A white backdrop behind everything drawn at priorities in front of 30.
  void Backdrop() { SpriteFrameRect(owner_, kWhite, 0, 0, kWidth, kHeight, 0, 0, 1, 1, 30); }
};

TEST_F(SpriteTest, FrameRectCoversExactlyThePixelsItNames) {
  struct Case {
    float x, y, w, h, ax, ay, sx, sy;
    int left, top, right, bottom;
  };
  // The edge is position minus anchor times scaled size, and the named right and bottom pixels are
  // inclusive. In the last row 200 - 1 * 30 * 2 = 140 is the left edge and 140 + 60 - 1 = 199 the
  // right one.
  const Case cases[] = {
      {10, 20, 100, 50, 0, 0, 1, 1, 10, 20, 109, 69},
      // Anchor in the middle: x -40..59 and y -5..44, cut by the screen's edge.
      {10, 20, 100, 50, 0.5f, 0.5f, 1, 1, 0, 0, 59, 44},
      // Scale about the anchor: to the right and down from (0, 0), to the left and up from (1, 1).
      {100, 100, 30, 20, 0, 0, 2, 2, 100, 100, 159, 139},
      {200, 150, 30, 20, 1, 1, 2, 2, 140, 110, 199, 149},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    // The empty frame is black too, so without the white backdrop BoxOf could not tell the black
    // rectangle from its surroundings.
    Backdrop();
    SpriteFrameRect(owner_, 0xFF000000, c.x, c.y, c.w, c.h, c.ax, c.ay, c.sx, c.sy, 14);
    RunFrame();
    int l, t, r, b;
    ASSERT_TRUE(BoxOf(0x000000, &l, &t, &r, &b));
    EXPECT_EQ(l, c.left);
    EXPECT_EQ(t, c.top);
    EXPECT_EQ(r, c.right);
    EXPECT_EQ(b, c.bottom);
  }
  // One-frame rectangles are gone in the next frame.
  RunFrame();
  // In the last case's frame this pixel showed the white backdrop, since that rectangle began at
  // (140, 110). Black therefore means the backdrop is gone, not that a rectangle still covers it.
  EXPECT_EQ(Pixel(50, 50), 0x000000u);
  EXPECT_EQ(ObjectsInUse(), 0);
}

TEST_F(SpriteTest, DecodedPictureGivesThePowerOfTwoSize) {
  // Neither side is a power of two, so both must grow: 300 to 512 and 200 to 256. The sprite takes
  // its size from these rounded values.
  const std::vector<uint8_t> bmp = MakeBmp(300, 200, 0x336699);
  const int id = TexLoadMemory("load", "xa.bmp", bmp.data(), bmp.size(), false);
  ASSERT_NE(id, 0);
  SpriteObject* s = SpriteNewTex(owner_, id, kWhite, 0, 0, 0, 0, 1, 1, 20);
  ASSERT_NE(s, nullptr);
  EXPECT_FLOAT_EQ(SpriteAreaOf(s)->width, 512.0f);
  EXPECT_FLOAT_EQ(SpriteAreaOf(s)->height, 256.0f);
  // An id naming nothing leaves size, corners and texture as they were.
  SpriteSetUv(s, 0.25f, 0.25f, 0.5f, 0.5f);
  // 0 and 999 stand for ids without a texture, and 0 for an id without a region. uv[3] is the
  // bottom right corner, so its 0.5 proves that the failed region call did not overwrite the
  // corners set just before.
  SpriteSetTexture(s, 0);
  SpriteSetTexture(s, 999);
  SpriteSetRegion(s, 0);
  EXPECT_FLOAT_EQ(SpriteAreaOf(s)->width, 512.0f);
  EXPECT_FLOAT_EQ(SpriteAreaOf(s)->uv[3][0], 0.5f);
  EXPECT_EQ(SpriteAreaOf(s)->texture, id);
  RunFrame();
  // The corners run from 0.25 to 0.5, so this pixel samples near texel (153, 89): 128 + 100 / 4
  // across and 64 + 100 / 4 down. That lies well inside the 300x200 picture.
  EXPECT_EQ(Pixel(100, 100), 0x336699u);
}

TEST_F(SpriteTest, RegionWithNegativeExtentIsMirroredAtItsPositiveSize) {
  // Texel column x has red x, so the picture's direction can be read off the screen.
  std::vector<uint32_t> grad(256 * 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) grad[y * 256 + x] = 0xFF000000u | static_cast<uint32_t>(x) << 16;
  MakeTexture("grad", 256, 256, grad);
  // The region starts at u 0.5 and runs back to 0, which is texel columns 127 down to 0. Its size
  // uses the absolute extent: 0.5 * 256 = 128 wide and 0.25 * 256 = 64 high.
  const int region = RegionDefine("test", "mirror", 0.5f, 0.0f, -0.5f, 0.25f, "grad");
  ASSERT_NE(region, 0);
  // Texel column 0 is pure black, like an empty frame. Over white, the black expected at (127, 63)
  // can only come from the sprite.
  Backdrop();
  SpriteObject* s = SpriteFrameRegion(owner_, region, kWhite, 0, 0, 0, 0, 1, 1, 20);
  EXPECT_FLOAT_EQ(SpriteAreaOf(s)->width, 128.0f);
  EXPECT_FLOAT_EQ(SpriteAreaOf(s)->height, 64.0f);
  RunFrame();
  // Screen column x shows texel column 127 - x: 127 at the left edge, 0 at column 127 and 63 at
  // column 64. Column 128 and row 64 are the first ones past the sprite, so they stay white.
  EXPECT_EQ(Pixel(0, 0), 127u << 16);
  EXPECT_EQ(Pixel(127, 63), 0u);
  EXPECT_EQ(Pixel(64, 10), 63u << 16);
  EXPECT_EQ(Pixel(128, 0), 0xFFFFFFu);
  EXPECT_EQ(Pixel(0, 64), 0xFFFFFFu);
}

TEST_F(SpriteTest, SpritesBatchByTextureUpTo4096Quads) {
  const int a = MakeTexture("a", 1, 1, {0xFFFF0000});
  const int b = MakeTexture("b", 1, 1, {0xFF00FF00});
  // What an empty frame draws (the composite copy), counted from the device's own call counter.
  const int start = DrawCalls();
  RunFrame();
  // The fixed cost of a frame is subtracted below, so the cases count only the calls made for
  // their sprites.
  const int baseline = DrawCalls() - start;

  struct Case {
    const char* name;
    int expectedCalls;
  };
  for (Case c : {Case{"3000 rects", 1}, Case{"A B A", 3}}) {
    SCOPED_TRACE(c.name);
    // The expected count also picks the scene; the name is only for the trace. A new case
    // expecting one call would draw the 3000 rectangles whatever it is called.
    if (c.expectedCalls == 1) {
      for (int i = 0; i < 3000; ++i) SpriteFrameRect(owner_, 0xFF0000FF, i % 300, i % 200, 4, 4, 0, 0, 1, 1, 20);
    } else {
      // The three sprites share a priority and do not overlap, yet the order of queuing must hold.
      // Grouping by texture across the whole frame would give two calls instead of three.
      SpriteFrameTex(owner_, a, kWhite, 10, 10, 0, 0, 1, 1, 20);
      SpriteFrameTex(owner_, b, kWhite, 20, 10, 0, 0, 1, 1, 20);
      SpriteFrameTex(owner_, a, kWhite, 30, 10, 0, 0, 1, 1, 20);
    }
    const int before = DrawCalls();
    RunFrame();
    EXPECT_EQ(DrawCalls() - before - baseline, c.expectedCalls);
  }
}

TEST_F(SpriteTest, OnlyScaledOrRotatedSpritesAreFilteredLinearly) {
  // Each texel is pure black or pure white, so a grey pixel can only come from mixing neighbours.
  // Point sampling gives no greys at any scale.
  std::vector<uint32_t> checker(64 * 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) checker[y * 64 + x] = ((x + y) & 1) ? 0xFFFFFFFF : 0xFF000000;
  const int id = MakeTexture("checker", 64, 64, checker);
  struct Case {
    float scale;
    float rotation;
    bool greys;
  };
  // The second and third cases are barely off the identity on purpose. Scale 1.01 drifts by about
  // half a texel over the tested window, and 0.001 radians by about 0.05 texel, which is still
  // enough to leave pure black or white.
  for (Case c : {Case{1.0f, 0.0f, false}, Case{1.01f, 0.0f, true}, Case{1.0f, 0.001f, true}}) {
    SCOPED_TRACE(c.scale);
    SpriteObject* s = SpriteFrameTex(owner_, id, kWhite, 100, 100, 0, 0, c.scale, c.scale, 20);
    SpriteSetRotation(s, c.rotation);
    RunFrame();
    int greys = 0;
    // The window stays inside the sprite, which starts at 100 and is 64 pixels wide, so its border
    // cannot add greys of its own.
    for (int y = 105; y < 155; ++y)
      for (int x = 105; x < 155; ++x) {
        const uint32_t p = Pixel(x, y);
        if (p != 0 && p != 0xFFFFFF) ++greys;
      }
    EXPECT_EQ(greys > 0, c.greys) << greys;
  }
}

TEST_F(SpriteTest, QuarterTurnStandsTheSpriteUprightWithItsRightEndOnTop) {
  // Left half red, right half green.
  const int id = MakeTexture("halves", 8, 1,
                             {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00,
                              0xFF00FF00});
  Backdrop();
  SpriteObject* s = SpriteFrameTex(owner_, id, kWhite, 50, 50, 0.5f, 0.5f, 1, 1, 20);
  // The 8x1 texture is stretched to 100x10 around its centre. After the quarter turn it covers 10
  // columns, 45 to 54, and 100 rows, 0 to 99.
  SpriteSetSize(s, 100, 10);
  SpriteSetRotation(s, static_cast<float>(M_PI / 2));
  RunFrame();
  EXPECT_EQ(Pixel(44, 50), 0xFFFFFFu);
  // Row 50 is where red meets green, and a rotated sprite is filtered linearly, so the colour here
  // may be a mix. The edge checks ask only for something other than white; the exact colours are
  // read at rows 10 and 89, far from the seam.
  EXPECT_NE(Pixel(45, 50), 0xFFFFFFu);
  EXPECT_NE(Pixel(54, 50), 0xFFFFFFu);
  EXPECT_EQ(Pixel(55, 50), 0xFFFFFFu);
  EXPECT_NE(Pixel(50, 0), 0xFFFFFFu);
  EXPECT_NE(Pixel(50, 99), 0xFFFFFFu);
  EXPECT_EQ(Pixel(50, 100), 0xFFFFFFu);
  EXPECT_EQ(Pixel(50, 10), 0x00FF00u);
  EXPECT_EQ(Pixel(50, 89), 0xFF0000u);
}

TEST_F(SpriteTest, BlendModesOutsideTheTableCopyLikeModeZero) {
  struct Case {
    int mode;
    bool copied;
  };
  for (Case c : {Case{0, true}, Case{20, true}, Case{-3, true}, Case{1, false}}) {
    SCOPED_TRACE(c.mode);
    Backdrop();
    // Half-transparent red over white separates the two outcomes: a copy ignores the alpha and
    // gives pure red, while a blend lets some white through.
    SpriteObject* s = SpriteFrameRect(owner_, 0x80FF0000, 10, 10, 20, 20, 0, 0, 1, 1, 20);
    SpriteSetBlend(s, c.mode);
    RunFrame();
    EXPECT_EQ(Pixel(15, 15) == 0xFF0000u, c.copied) << std::hex << Pixel(15, 15);
  }
}

// The mask and holes of the editor: coverage accumulates in the composite target's alpha.
TEST_F(SpriteTest, AlphaCoverageDecidesWhereModeTwelveShows) {
  // Lower priorities lie in front, so the layers go down in the order 30, 25, 21. This one must
  // copy: blending a colour of alpha 0 by its alpha would leave the target's old alpha in place.
  SpriteObject* clear = SpriteFrameRect(owner_, 0x00000000, 0, 0, kWidth, kHeight, 0, 0, 1, 1, 30);
  SpriteSetBlend(clear, 0);
  SpriteObject* hole = SpriteFrameRect(owner_, 0xFFFFFFFF, 0, 0, kWidth / 2, kHeight, 0, 0, 1, 1, 25);
  SpriteSetBlend(hole, 2);
  SpriteObject* mask = SpriteFrameRect(owner_, 0xFFFF0000, 0, 0, kWidth, kHeight, 0, 0, 1, 1, 21);
  SpriteSetBlend(mask, 12);
  RunFrame();
  // The left half was covered by the hole, so the mask is kept out and white remains. The right
  // half still has alpha 0, and there the red mask shows.
  EXPECT_EQ(Pixel(10, 10), 0xFFFFFFu);
  EXPECT_EQ(Pixel(kWidth - 10, 10), 0xFF0000u);
}

TEST_F(SpriteTest, LinesAreDrawnOnceAndOnlyWhenMadeByLineFrame) {
  Backdrop();
  SpriteObject* line = LineFrame(owner_, 10, 100, 0xFF0000FF, 200, 100, 0xFF0000FF, 20);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->type, LineTypeId());
  // This object gets the line type, end points and colours by hand, yet must not appear. The type
  // and a filled LineArea alone do not get a line drawn.
  SpriteObject* bare = ObjAllocate(owner_);
  ObjAttachType(bare, LineTypeId());
  LineArea* l = LineAreaOf(bare);
  l->start[0] = 10, l->start[1] = 150, l->end[0] = 200, l->end[1] = 150;
  l->startColour = l->endColour = 0xFF00FF00;
  RunFrame();
  int left, top, right, bottom;
  ASSERT_TRUE(BoxOf(0x0000FF, &left, &top, &right, &bottom));
  EXPECT_EQ(top, 100);
  EXPECT_EQ(bottom, 100);
  EXPECT_FALSE(BoxOf(0x00FF00, &left, &top, &right, &bottom));
  // Drawing the backdrop again makes the second frame comparable to the first: a line that
  // survived would show blue on white.
  Backdrop();
  RunFrame();
  EXPECT_FALSE(BoxOf(0x0000FF, &left, &top, &right, &bottom));
}

}  // namespace

namespace {

TEST_F(SpriteTest, AFullTableMakesTheCreatorsReturnNoneAndTheFrameGoesOn) {
  int made = 0;
  while (SpriteNewRect(owner_, 0xFF00FF00, 0, 0, 8, 8, 0, 0, 1, 1, 5)) ++made;
  // The exact count holds only if the table is empty when the test starts; an object kept by the
  // fixture would make it one lower.
  EXPECT_EQ(made, kMaxObjects);
  EXPECT_EQ(SpriteFrameTex(owner_, 1, kWhite, 0, 0, 0, 0, 1, 1, 20), nullptr);
  EXPECT_EQ(SpriteFrameRegion(owner_, 1, kWhite, 0, 0, 0, 0, 1, 1, 20), nullptr);
  EXPECT_EQ(LineFrame(owner_, 0, 0, kWhite, 5, 5, kWhite, 7), nullptr);
  const int presented = headless::PresentCount();
  RunFrame();
  EXPECT_EQ(headless::PresentCount(), presented + 1);
  EXPECT_EQ(Pixel(4, 4), 0x00FF00u);
  // Releasing the owner's objects frees the table for the next frame.
  OwnerReleaseAll(owner_);
  // Objects from SpriteNewRect outlive the frame, unlike those from the SpriteFrame calls, so
  // RunFrame alone would have left the table full.
  EXPECT_EQ(ObjectsInUse(), 0);
  EXPECT_NE(SpriteFrameRect(owner_, kWhite, 0, 0, 8, 8, 0, 0, 1, 1, 20), nullptr);
}

}  // namespace

namespace {

// The vertices a run hands to the device, and the device state it leaves behind for other drawers.
TEST_F(SpriteTest, RunWritesShiftedCornersBothCoordinateSetsAndRestoresTheState) {
  const int tex = MakeTexture("two", 2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
  SpriteObject* s = SpriteNewTex(owner_, tex, 0x80402010, 10, 20, 0, 0, 1, 1, 20);
  SpriteSetSize(s, 100, 50);
  SpriteSetUv(s, 0.25f, 0.5f, 0.75f, 1.0f);
  SpriteSetBlend(s, 5);
  // The run is drawn directly rather than through RunFrame, so nothing else writes to the scratch
  // vertices before they are read.
  SpriteDrawRun(&s, 1);
  const ScreenVertex* v = GraphicsDevice.VertexScratch;
  // The columns are x, y, u0, v0, u1, v1, and the corners go top left, top right, bottom left,
  // bottom right. Positions are shifted by half a pixel, as in 10 + 100 - 0.5 = 109.5. The second
  // coordinate set spans 0 to 1 whatever the sprite's own corners are.
  const float expected[4][6] = {{9.5f, 19.5f, 0.25f, 0.5f, 0, 0},
                                {109.5f, 19.5f, 0.75f, 0.5f, 1, 0},
                                {9.5f, 69.5f, 0.25f, 1.0f, 0, 1},
                                {109.5f, 69.5f, 0.75f, 1.0f, 1, 1}};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_FLOAT_EQ(v[k].x, expected[k][0]);
    EXPECT_FLOAT_EQ(v[k].y, expected[k][1]);
    EXPECT_FLOAT_EQ(v[k].u0, expected[k][2]);
    EXPECT_FLOAT_EQ(v[k].v0, expected[k][3]);
    EXPECT_FLOAT_EQ(v[k].u1, expected[k][4]);
    EXPECT_FLOAT_EQ(v[k].v1, expected[k][5]);
    EXPECT_EQ(v[k].diffuse, 0x80402010u);
    EXPECT_FLOAT_EQ(v[k].rhw, 1.0f);
  }
  raster::Device* d = GetDevice();
  // These values must hold after any run, whatever blend mode and texture the sprite used, because
  // later drawers rely on finding them.
  EXPECT_EQ(raster::GetRenderState(d, raster::RenderState::SrcBlend), uint32_t(raster::kBlendSrcAlpha));
  EXPECT_EQ(raster::GetRenderState(d, raster::RenderState::DestBlend), uint32_t(raster::kBlendInvSrcAlpha));
  EXPECT_EQ(raster::GetTextureStageState(d, 1, raster::StageState::ColorOp), uint32_t(raster::kOpDisable));
  EXPECT_EQ(raster::GetTexture(d, 0), GraphicsDevice.DefaultWhiteTexture.texture);
  EXPECT_EQ(raster::GetTexture(d, 1), nullptr);

  // Lines go out as stored, without the half-pixel shift.
  SpriteObject* line = LineFrame(owner_, 3, 4, 0xFF112233, 30, 40, 0xFF445566, 20);
  // The line run reuses the same scratch memory, so v now shows two line vertices in place of the
  // first quad's corners, each with its own end's colour.
  LineDrawRun(&line, 1);
  EXPECT_FLOAT_EQ(v[0].x, 3.0f);
  EXPECT_FLOAT_EQ(v[0].y, 4.0f);
  EXPECT_EQ(v[0].diffuse, 0xFF112233u);
  EXPECT_FLOAT_EQ(v[1].x, 30.0f);
  EXPECT_FLOAT_EQ(v[1].y, 40.0f);
  EXPECT_EQ(v[1].diffuse, 0xFF445566u);
}

}  // namespace
