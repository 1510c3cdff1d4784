// Frames drawn only where they changed must be the frames drawn whole: small scenes that move, blend
// over the destination, rewrite textures, change text or lose the device, and seeded editing sessions
// of the real editor, each run both ways with every presented frame compared.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../app/harness.h"
#include "../editor/menu_rows.h"
#include "../sprite/engine_fixture.h"
#include "editor/editor.h"
#include "editor/editor_scene.h"
#include "frame/damage.h"
#include "input/input.h"
#include "text/text.h"

namespace {

uint64_t HashFrame(const std::vector<uint32_t>& frame) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t p : frame) {
    h ^= p & 0xFFFFFFu;  // the alpha byte is never shown
    h *= 1099511628211ull;
  }
  return h;
}

// Sets TESSALUNDE_REDRAW for one run and takes it away again.
struct RedrawSetting {
  explicit RedrawSetting(bool whole) {
    if (whole) setenv("TESSALUNDE_REDRAW", "full", 1); else unsetenv("TESSALUNDE_REDRAW");
  }
  ~RedrawSetting() { unsetenv("TESSALUNDE_REDRAW"); }
};

// What one run showed: a hash of every presented frame, in order, and how its frames were drawn.
struct Shown {
  std::vector<uint64_t> frames;
  FrameRedrawStats stats;
  int64_t presentedPixels = 0;
  int movedCopies = 0;  // composite copies that moved the composite's pixels instead
};

// The first frame at which two runs differ, or -1.
int FirstDifference(const Shown& a, const Shown& b) {
  const size_t n = std::min(a.frames.size(), b.frames.size());
  for (size_t i = 0; i < n; ++i)
    if (a.frames[i] != b.frames[i]) return static_cast<int>(i);
  return a.frames.size() == b.frames.size() ? -1 : static_cast<int>(n);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Merging rectangles
// ---------------------------------------------------------------------------------------------
TEST(DamageMerge, RectanglesBecomeFewDisjointOnesOrTheWholeFrame) {
  using R = raster::Rect;
  struct Case {
    const char* what;
    std::vector<R> boxes;
    bool full;
    int count;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, false, 0},
      {"off the screen only", {R{-50, -50, -1, -1}, R{400, 10, 500, 20}}, false, 0},
      {"two apart", {R{0, 0, 10, 10}, R{100, 100, 110, 110}}, false, 2},
      {"overlapping become one", {R{0, 0, 20, 20}, R{10, 10, 30, 30}}, false, 1},
      {"edge to edge become one", {R{0, 0, 10, 10}, R{10, 0, 20, 10}}, false, 1},
      {"a chain of overlaps", {R{0, 0, 10, 10}, R{8, 0, 18, 10}, R{16, 0, 26, 10}}, false, 1},
      {"half the screen", {R{0, 0, 320, 120}}, true, 0},
      {"the whole screen", {R{-10, -10, 1000, 1000}}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DamageResult d = DamageMerge(c.boxes.data(), static_cast<int>(c.boxes.size()), 320, 240);
    EXPECT_EQ(d.full, c.full);
    EXPECT_EQ(d.count, c.count);
  }
}

TEST(DamageMerge, ManyRectanglesAreMergedAndStillCoverEveryOne) {
  std::vector<raster::Rect> boxes;
  for (int i = 0; i < 40; ++i) boxes.push_back(raster::Rect{i * 7 % 300, i * 13 % 220, i * 7 % 300 + 4, i * 13 % 220 + 4});
  const DamageResult d = DamageMerge(boxes.data(), static_cast<int>(boxes.size()), 320, 240);
  ASSERT_FALSE(d.full);
  ASSERT_GE(d.count, 1);
  ASSERT_LE(d.count, kMaxDamageRects);
  for (const raster::Rect& b : boxes) {
    bool inside = false;
    for (int i = 0; i < d.count; ++i)
      inside = inside || (b.left >= d.rects[i].left && b.right <= d.rects[i].right && b.top >= d.rects[i].top &&
                          b.bottom <= d.rects[i].bottom);
    EXPECT_TRUE(inside) << b.left << "," << b.top;
  }
  for (int i = 0; i < d.count; ++i)
    for (int j = i + 1; j < d.count; ++j) {
      const raster::Rect& a = d.rects[i];
      const raster::Rect& b = d.rects[j];
      EXPECT_FALSE(a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom);
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Small scenes through the frame driver
// ---------------------------------------------------------------------------------------------
// The fixture's texture and bitmap makers, for the scenes below.
struct Makers : EngineTest {
  using EngineTest::MakeBmp;
  using EngineTest::MakeTexture;
};

// One scene: called before every frame with the frame's number (0 first); it makes its textures in frame
// 0 and its one-frame objects in every frame.
struct SceneContext {
  OwnerId owner = 0;
  int textureA = 0;
  int textureB = 0;
};
using Scene = std::function<void(int frame, SceneContext& c)>;
// A scene of a table of them: what it shows, and for how many frames.
struct SceneCase {
  const char* what;
  int frames;
  Scene scene;
};

class DamageSceneTest : public EngineTest {
 protected:
  Shown RunScene(const Scene& scene, int frames, bool whole) {
    RedrawSetting setting(whole);
    ShutdownEngine();
    if (window_) platform::DestroyWindow(window_);
    window_ = nullptr;
    StartEngine(kWidth, kHeight, kWidth, kHeight);
    SceneContext c;
    c.owner = owner_;
    Shown shown;
    int64_t firstPixels = 0;
    const int movedBefore = GetDevice() ? raster::Counts(GetDevice()).movedCopies : 0;
    for (int f = 0; f < frames; ++f) {
      scene(f, c);
      RunFrame();
      shown.frames.push_back(HashFrame(headless::LastFrame()));
      if (f == 0) firstPixels = headless::PresentedPixelCount();
    }
    shown.stats = GetFrameRedrawStats();
    shown.movedCopies = (GetDevice() ? raster::Counts(GetDevice()).movedCopies : 0) - movedBefore;
    // What the frames after the first (which is presented whole) brought to the window.
    shown.presentedPixels = headless::PresentedPixelCount() - firstPixels;
    return shown;
  }

  // Both ways, every frame compared; returns the run with damage tracking.
  Shown RunBothWays(const Scene& scene, int frames) {
    const Shown whole = RunScene(scene, frames, true);
    const Shown part = RunScene(scene, frames, false);
    EXPECT_EQ(whole.stats.partFrames + whole.stats.unchangedFrames, 0);
    EXPECT_EQ(FirstDifference(whole, part), -1);
    return part;
  }
};

std::vector<uint32_t> Disc(int size, uint32_t rgb) {
  std::vector<uint32_t> p(static_cast<size_t>(size) * size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float dx = x + 0.5f - size / 2.0f, dy = y + 0.5f - size / 2.0f;
      const float r = std::sqrt(dx * dx + dy * dy) / (size / 2.0f);
      const int a = r >= 1 ? 0 : r < 0.6f ? 255 : static_cast<int>((1 - r) / 0.4f * 255);
      p[static_cast<size_t>(y) * size + x] = static_cast<uint32_t>(a) << 24 | rgb;
    }
  return p;
}

std::vector<uint32_t> Stripes(int w, int h, int phase) {
  std::vector<uint32_t> p(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p[static_cast<size_t>(y) * w + x] = 0xFF000000u | static_cast<uint32_t>(((x + y + phase) * 37) & 0xFF) << 16 |
                                          static_cast<uint32_t>((x * 5) & 0xFF) << 8 | static_cast<uint32_t>(y * 3 & 0xFF);
  return p;
}

// The editor's way of drawing: a picture, holes adding alpha, a mask by destination alpha over them.
void PeepholeLayers(int frame, SceneContext& c, float holeX, float holeY) {
  if (frame == 0) {
    c.textureA = Makers::MakeTexture("picture", 128, 128, Stripes(128, 128, 0));
    c.textureB = Makers::MakeTexture("hole", 64, 64, Disc(64, 0xFFFFFF));
  }
  SpriteFrameTex(c.owner, c.textureA, 0xFFFFFFFF, 160, 120, 0.5f, 0.5f, 2.2f, 1.7f, 39);
  SpriteObject* hole = SpriteFrameTex(c.owner, c.textureB, 0xFF000000, holeX, holeY, 0.5f, 0.5f, 0.8f, 0.8f, 23);
  if (hole) SpriteSetBlend(hole, 5);
  SpriteObject* still = SpriteFrameTex(c.owner, c.textureB, 0xFF000000, 250, 60, 0.5f, 0.5f, 1, 1, 23);
  if (still) SpriteSetBlend(still, 5);
  SpriteObject* mask = SpriteFrameRect(c.owner, 0xFFFF80C0, 0, 0, 320, 240, 0, 0, 1, 1, 21);
  if (mask) SpriteSetBlend(mask, 12);
}

TEST_F(DamageSceneTest, ScenesDrawnInPartsEqualTheWholeFrames) {
  const std::vector<SceneCase> cases = {
      {"a hole carried over the mask", 40,
       [](int f, SceneContext& c) { PeepholeLayers(f, c, 40.0f + f * 5.5f, 100.0f + (f % 7) * 3.0f); }},
      {"a hole resting, then leaving the screen", 40,
       [](int f, SceneContext& c) { PeepholeLayers(f, c, f < 20 ? 90.0f : 90.0f + (f - 20) * 40.0f, 90.0f); }},
      {"a turning picture", 30,
       [](int f, SceneContext& c) {
         if (f == 0) c.textureA = Makers::MakeTexture("picture", 64, 64, Stripes(64, 64, 1));
         SpriteObject* s = SpriteFrameTex(c.owner, c.textureA, 0xFFFFFFFF, 100, 100, 0.5f, 0.5f, 1, 1, 30);
         if (s && f % 3 == 0) SpriteSetRotation(s, 0.05f * f);
       }},
      {"two overlapping sprites changing places in the order", 12,
       [](int f, SceneContext& c) {
         const bool redFirst = (f / 3) % 2 == 0;
         auto red = [&] { SpriteFrameRect(c.owner, 0x80FF0000, 50, 50, 60, 60, 0, 0, 1, 1, 20); };
         auto blue = [&] { SpriteFrameRect(c.owner, 0x800000FF, 80, 70, 60, 60, 0, 0, 1, 1, 20); };
         if (redFirst) red(), blue(); else blue(), red();
         SpriteFrameRect(c.owner, 0xFF00FF00, 250, 200, 20, 20, 0, 0, 1, 1, 20);
       }},
      {"a texture written in place", 12,
       [](int f, SceneContext& c) {
         if (f == 0) c.textureA = Makers::MakeTexture("written", 32, 32, Stripes(32, 32, 0));
         if (f % 4 == 2) {
           const std::vector<uint32_t> p = Stripes(32, 32, f);
           TexWritePixels(c.textureA, 0, 0, 32, 32, p.data());
         }
         SpriteFrameTex(c.owner, c.textureA, 0xFFFFFFFF, 200, 30, 0, 0, 1, 1, 25);
         SpriteFrameRect(c.owner, 0xFF202020, 10, 10, 20, 20, 0, 0, 1, 1, 25);
       }},
      {"lines and sprites behind and in front of the composite copy", 20,
       [](int f, SceneContext& c) {
         LineFrame(c.owner, 10.0f + f, 200, 0xFFFFFF00, 300, 10.0f + f * 3, 0xFF00FFFF, 7);
         SpriteFrameRect(c.owner, 0xFF00FF00, 10.0f + (f % 5) * 20, 20, 20, 20, 0, 0, 1, 1, 5);
         SpriteFrameRect(c.owner, 0xFFFF0000, 150, 150, 20, 20, 0, 0, 1, 1, 9);
         SpriteFrameRect(c.owner, 0xFF8080FF, 100, 100, 40.0f + f, 30, 0, 0, 1, 1, 20);
       }},
      {"text that stays while something moves under it", 16,
       [](int f, SceneContext& c) {
         TextPrint(GlyphTextBuffer(), 0, 0, 16, 60, 60, 0xFF000000, "O K");
         TextPrint(GlyphTextBuffer(), 0, 0, 16, 200, 180, 0xFFFFFFFF, "stays");
         SpriteFrameRect(c.owner, 0xFFFFFFFF, 40.0f + (f / 4) * 6, 50, 60, 30, 0, 0, 1, 1, 20);
         SpriteFrameRect(c.owner, 0xFF3030FF, 180.0f + (f / 4) * 7, 170, 30, 30, 0, 0, 1, 1, 20);
       }},
      {"text that changes and goes", 16,
       [](int f, SceneContext& c) {
         if (f < 10) TextPrint(GlyphTextBuffer(), 0, 0, 16, 10, 10, 0xFFFFFFFF, "frame %d", f / 3);
         if (f == 5) TextPrint(FontTextBuffer(), 0, 0, 16, 100, 100, 0xFFFFFFFF, "once");
         SpriteFrameRect(c.owner, 0xFF808080, 0, 0, 100, 40, 0, 0, 1, 1, 20);
       }},
      {"the clear colour changing", 10,
       [](int f, SceneContext& c) {
         SetBackgroundColor(f < 5 ? 0xFF000080 : 0xFF008000);
         SpriteFrameRect(c.owner, 0xFFFFFFFF, 10, 10, 10, 10, 0, 0, 1, 1, 6);
       }},
      {"the device lost and reset half-way", 12,
       [](int f, SceneContext& c) {
         if (f == 5) headless::MakeDeviceLost(platform::CooperativeLevel::DeviceNotReset);
         SpriteFrameRect(c.owner, 0xFFFFFFFF, 10.0f + f * 3, 10, 10, 10, 0, 0, 1, 1, 20);
       }},
      {"the device back without a reset", 12,
       [](int f, SceneContext& c) {
         if (f == 4) headless::MakeDeviceLost(platform::CooperativeLevel::Ok);
         SpriteFrameRect(c.owner, 0xFFFFFFFF, 10.0f + f * 3, 10, 10, 10, 0, 0, 1, 1, 20);
       }},
  };
  for (const SceneCase& c : cases) {
    SCOPED_TRACE(c.what);
    RunBothWays(c.scene, c.frames);
  }
}

TEST_F(DamageSceneTest, AFrameLikeTheOneBeforeIsNeitherDrawnNorPresentedAgain) {
  const Scene still = [](int f, SceneContext& c) { PeepholeLayers(f, c, 100, 100); };
  const Shown part = RunBothWays(still, 10);
  EXPECT_EQ(part.stats.wholeFrames, 1);
  EXPECT_EQ(part.stats.unchangedFrames, 9);
  EXPECT_EQ(part.presentedPixels, 0);
  const int draws = DrawCalls();
  const int presents = headless::PresentCount();
  SpriteFrameRect(owner_, 0xFF000000, 0, 0, 1, 1, 0, 0, 1, 1, 40);  // never drawn: changes nothing
  SceneContext c{owner_, TexFind("test", "picture"), TexFind("test", "hole")};
  PeepholeLayers(1, c, 100, 100);
  RunFrame();
  EXPECT_EQ(DrawCalls(), draws);
  // Still presented, so that the window keeps its frame and a lost device is still noticed.
  EXPECT_EQ(headless::PresentCount(), presents + 1);
}

TEST_F(DamageSceneTest, ASmallChangeIsDrawnAndPresentedInASmallRectangle) {
  const Scene blink = [](int f, SceneContext& c) {
    PeepholeLayers(f, c, 100, 100);
    SpriteFrameRect(c.owner, f % 2 ? 0xFFFF0000 : 0xFFFFFFFF, 0, 0, 64, 32, 0, 0, 1, 1, 14);
  };
  const Shown part = RunBothWays(blink, 10);
  EXPECT_EQ(part.stats.wholeFrames, 1);
  EXPECT_EQ(part.stats.partFrames, 9);
  // The icon's rectangle and a pixel or two round it, nine times.
  EXPECT_GE(part.presentedPixels, 9 * 64 * 32);
  EXPECT_LT(part.presentedPixels, 9 * 70 * 40);
  EXPECT_LT(part.stats.pixelsDrawn, int64_t(kWidth) * kHeight + 9 * 70 * 40);
}

// Pictures that rest under holes that turn: the composite pass begins from a copy of the pictures, kept
// from the frames before, instead of drawing them. `hole` turns the holes by the frame, scaled by `size`
// (large enough, they redraw the whole frame).
void TurningOverPictures(int frame, SceneContext& c, float size) {
  if (frame == 0) {
    c.textureA = Makers::MakeTexture("picture", 128, 128, Stripes(128, 128, 0));
    c.textureB = Makers::MakeTexture("hole", 64, 64, Disc(64, 0xFFFFFF));
  }
  SpriteObject* picture = SpriteFrameTex(c.owner, c.textureA, 0xFFFFFFFF, 160, 120, 0.5f, 0.5f, 2.2f, 1.7f, 39);
  if (picture) SpriteSetBlend(picture, 0);
  SpriteObject* added = SpriteFrameTex(c.owner, c.textureA, 0xC0FF8040, 140, 110, 0.5f, 0.5f, 0.9f, 0.7f, 38);
  if (added) SpriteSetRotation(added, 0.35f), SpriteSetBlend(added, 1);  // blended: drawn twice, it shows
  SpriteObject* still = SpriteFrameTex(c.owner, c.textureB, 0xFF000000, 250, 60, 0.5f, 0.5f, 1, 1, 23);
  if (still) SpriteSetBlend(still, 5);
  for (int i = 0; i < 3; ++i) {
    SpriteObject* hole =
        SpriteFrameTex(c.owner, c.textureB, 0xFF000000, 70.0f + 80 * i, 140, 0.5f, 0.5f, size, size, 23);
    if (hole) SpriteSetBlend(hole, 5), SpriteSetRotation(hole, 0.13f * frame + i);
  }
  SpriteObject* mask = SpriteFrameRect(c.owner, 0xFFFF80C0, 0, 0, 320, 240, 0, 0, 1, 1, 21);
  if (mask) SpriteSetBlend(mask, 12);
}

TEST_F(DamageSceneTest, PicturesKeptUnderTurningHolesGiveTheFramesDrawnWhole) {
  const std::vector<SceneCase> cases = {
      {"small holes turning: frames drawn in parts", 16, [](int f, SceneContext& c) { TurningOverPictures(f, c, 1.1f); }},
      {"large holes turning: frames drawn whole", 16, [](int f, SceneContext& c) { TurningOverPictures(f, c, 3.5f); }},
      {"the picture rewritten, moved, then resting again", 30,
       [](int f, SceneContext& c) {
         TurningOverPictures(f, c, f % 2 ? 3.5f : 1.1f);
         if (f == 8 || f == 9) {
           const std::vector<uint32_t> p = Stripes(128, 128, f);
           TexWritePixels(c.textureA, 0, 0, 128, 128, p.data());
         }
         if (f >= 15 && f < 18) SpriteFrameTex(c.owner, c.textureA, 0xFFFFFFFF, 10.0f * f, 30, 0, 0, 1, 1, 39);
       }},
      {"a picture joining the kept ones and leaving", 24,
       [](int f, SceneContext& c) {
         TurningOverPictures(f, c, 3.5f);
         if (f >= 6 && f < 16) SpriteFrameTex(c.owner, c.textureA, 0xFFFFFFFF, 20, 20, 0, 0, 1.5f, 1.5f, 37);
       }},
      {"the device lost and reset under a kept layer", 16,
       [](int f, SceneContext& c) {
         if (f == 7) headless::MakeDeviceLost(platform::CooperativeLevel::DeviceNotReset);
         TurningOverPictures(f, c, f < 10 ? 1.1f : 3.5f);
       }},
  };
  for (const SceneCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Shown part = RunBothWays(c.scene, c.frames);
    EXPECT_GT(part.stats.keptLayerFrames, c.frames / 3);
  }
}

// Whole frames hand the composite's pixels to the back buffer instead of copying them; the frames, and
// those drawn in parts after them over what the composite then holds, are those of the copy.
TEST_F(DamageSceneTest, WholeFramesThatMoveTheCompositeShowWhatTheCopyGives) {
  const std::vector<SceneCase> cases = {
      {"a picture moving under turning holes: every frame whole", 12,
       [](int f, SceneContext& c) {
         TurningOverPictures(f, c, 3.5f);
         SpriteFrameTex(c.owner, c.textureA, 0xFFFFFFFF, 5.0f * f, 5.0f * f, 0, 0, 1, 1, 39);
       }},
      {"a hole carried after a whole first frame", 20,
       [](int f, SceneContext& c) { PeepholeLayers(f, c, 40.0f + f * 5.5f, 100.0f); }},
      {"small holes turning over kept pictures", 16, [](int f, SceneContext& c) { TurningOverPictures(f, c, 1.1f); }},
  };
  raster::SetDrawThreads(1);  // drawn in bands, the copy copies
  for (const SceneCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Shown moved = RunScene(c.scene, c.frames, false);
    SetCompositeMoves(false);
    const Shown copied = RunScene(c.scene, c.frames, false);
    SetCompositeMoves(true);
    EXPECT_EQ(FirstDifference(moved, copied), -1);
    EXPECT_GT(moved.movedCopies, 0);
    EXPECT_EQ(moved.movedCopies, moved.stats.wholeFrames);
    EXPECT_EQ(copied.movedCopies, 0);
  }
  raster::SetDrawThreads(0);
}

TEST_F(DamageSceneTest, AKeptLayerIsNotUsedOnceItsPicturesChangeEveryFrame) {
  const Scene panning = [](int f, SceneContext& c) {
    TurningOverPictures(f, c, 3.5f);
    SpriteFrameTex(c.owner, c.textureA, 0xFFFFFFFF, 5.0f * f, 5.0f * f, 0, 0, 1, 1, 39);  // drawn first
  };
  const Shown part = RunBothWays(panning, 12);
  EXPECT_EQ(part.stats.keptLayerFrames, 0);
  // With the layer turned off the frames are drawn as before.
  SetKeptLayer(false);
  const Shown off = RunScene([](int f, SceneContext& c) { TurningOverPictures(f, c, 3.5f); }, 12, false);
  SetKeptLayer(true);
  EXPECT_EQ(off.stats.keptLayerFrames, 0);
  EXPECT_EQ(FirstDifference(off, RunScene([](int f, SceneContext& c) { TurningOverPictures(f, c, 3.5f); }, 12, false)),
            -1);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The real editor
// ---------------------------------------------------------------------------------------------
// A little 24-bit bitmap with something in every pixel, so that a picture off by one shows.
std::vector<uint8_t> PictureBmp(int w, int h, int seed) {
  std::vector<uint8_t> b = Makers::MakeBmp(w, h, 0);
  const int rowBytes = (w * 3 + 3) & ~3;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &b[54 + static_cast<size_t>(y) * rowBytes + x * 3];
      p[0] = static_cast<uint8_t>(x * 3 + seed * 40);
      p[1] = static_cast<uint8_t>(y * 5 + x);
      p[2] = static_cast<uint8_t>((x / 16 + y / 16) % 2 ? 220 : 40 + seed * 30);
    }
  return b;
}

// A 32-bit TGA of a soft disc: a hole pattern (the decoder reads it by its contents, whatever its name).
std::vector<uint8_t> PatternTga(int size, float inner) {
  std::vector<uint8_t> b(18 + static_cast<size_t>(size) * size * 4, 0);
  b[2] = 2;  // uncompressed true colour
  b[12] = static_cast<uint8_t>(size), b[13] = static_cast<uint8_t>(size >> 8);
  b[14] = static_cast<uint8_t>(size), b[15] = static_cast<uint8_t>(size >> 8);
  b[16] = 32;
  b[17] = 8 | 0x20;  // eight alpha bits, top row first
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float dx = x + 0.5f - size / 2.0f, dy = y + 0.5f - size / 2.0f;
      const float r = std::sqrt(dx * dx + dy * dy) / (size / 2.0f);
      const int a = r >= 1 ? 0 : r < inner ? 255 : static_cast<int>((1 - r) / (1 - inner) * 255);
      uint8_t* p = &b[18 + (static_cast<size_t>(y) * size + x) * 4];
      p[0] = p[1] = p[2] = 255;
      p[3] = static_cast<uint8_t>(a);
    }
  return b;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

constexpr int kClientWidth = 800;  // what the editor gets on a 1024 x 768 screen
constexpr int kClientHeight = 600;

// The centre of a menu item.
void MenuPoint(int row, int* x, int* y) {
  *x = editor_menu::kItemWidth / 2;
  *y = editor_menu::ItemY(row);
}

// The editor's program folder: the menu icons, three hole patterns and two pictures to open.
class EditorDamageTest : public harness::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    std::filesystem::create_directories(folder_ + "/bin");
    std::filesystem::create_directories(folder_ + "/sav");
    std::filesystem::copy_file(TL_SOURCE_DIR "/data/bin/icon.bin", folder_ + "/bin/icon.bin");
    WriteFile(folder_ + "/bin/m0001.png", PatternTga(64, 0.5f));
    WriteFile(folder_ + "/bin/m0002.png", PatternTga(128, 0.2f));
    WriteFile(folder_ + "/bin/m0003.png", PatternTga(32, 0.8f));
  }

  // The files a session opens, as they were before any run wrote over them (a dialog answered with a
  // name meant for another may have), and none of those it writes.
  void WriteInputs() {
    WriteFile(folder_ + "/base.bmp", PictureBmp(1000, 700, 1));
    WriteFile(folder_ + "/added.bmp", PictureBmp(300, 180, 2));
    std::filesystem::copy_file(TL_SOURCE_DIR "/data/sav/sample.sav", folder_ + "/document.sav",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(folder_ + "/saved.sav");
    std::filesystem::remove(folder_ + "/exported.bmp");
  }

  // Runs the real editor for `frames` frames with the hook playing `play` before each; returns what
  // was presented.
  Shown RunEditor(bool whole, int frames, const std::function<void(int frame)>& play) {
    RedrawSetting setting(whole);
    headless::Reset();
    headless::SetModulePath(folder_ + "/tessalunde");
    headless::SetScreenSize(1024, 768);
    Shown shown;
    headless::SetFrameHook([&](int frame) {
      // What the frame before this one presented.
      if (frame > 1) shown.frames.push_back(HashFrame(headless::LastFrame()));
      play(frame);
    });
    headless::EndAfterFrames(frames);
    EXPECT_EQ(AppMain(kEditorScenes), 0);
    shown.frames.push_back(HashFrame(headless::LastFrame()));
    shown.stats = GetFrameRedrawStats();
    headless::SetFrameHook(nullptr);
    return shown;
  }
};

// A click or a key: down in one frame, up in the next.
struct Press {
  int key = 0;
  int upAt = 0;
};

// One seeded session of what a user does: pictures opened, the pointer moved and clicked over the menu
// and the canvas, holes placed, carried and turning, the pickers, SHIFT and CTRL adjustments, the wheel,
// zoom and pan keys.
class Session {
 public:
  Session(uint32_t seed, const std::string& folder) : rng_(seed), folder_(folder) {}

  void Play(int frame) {
    for (Press& p : held_)
      if (p.key && frame >= p.upAt) headless::SetKey(p.key, false), p.key = 0;
    if (frame == 4) Click(frame, editor_menu::kCg1, folder_ + "/base.bmp");
    if (frame == 8) Click(frame, editor_menu::kCg2, folder_ + "/added.bmp");
    if (frame < 12) return;
    const int r = Next(100);
    if (r < 30) {
      x_ = std::clamp(x_ + Next(41) - 20, 0, kClientWidth - 1);
      y_ = std::clamp(y_ + Next(41) - 20, 0, kClientHeight - 1);
      headless::MoveMouse(x_, y_);
    } else if (r < 40) {
      x_ = Next(kClientWidth), y_ = Next(kClientHeight);
      headless::MoveMouse(x_, y_);
    } else if (r < 46) {
      // Any command; half of the dialogs it opens are answered: a document, a picture, a file to write.
      const int row = Next(kMenuRows);
      std::string answer;
      if (Next(2)) {
        if (row == editor_menu::kLoadData) answer = folder_ + "/document.sav";
        if (row == editor_menu::kSaveData) answer = folder_ + "/saved.sav";
        if (row == editor_menu::kSaveCg) answer = folder_ + "/exported.bmp";
        if (row == editor_menu::kCg1) answer = folder_ + (Next(2) ? "/base.bmp" : "/added.bmp");
        if (row == editor_menu::kCg2) answer = folder_ + "/added.bmp";
      }
      Click(frame, row, answer);
    } else if (r < 52) {
      Hold(kKeyLeftButton, frame, 1 + Next(12));
    } else if (r < 55) {
      Hold(kKeyRightButton, frame, 1 + Next(12));
    } else if (r < 60) {
      Hold(16, frame, 5 + Next(30));  // SHIFT
    } else if (r < 64) {
      Hold(17, frame, 5 + Next(30));  // CTRL
    } else if (r < 70) {
      headless::TurnWheel(Next(2) ? 120 : -240);
    } else if (r < 78) {
      static const int kKeys[] = {187, 107, 189, 109, 37, 38, 39, 40};
      Hold(kKeys[Next(8)], frame, 1 + Next(20));
    } else if (r < 80) {
      Hold(46, frame, 1);  // DELETE
    } else if (r < 84) {
      // The first tiles of the pattern picker, and round the colour picker's sliders and button.
      x_ = 80 + 128 * Next(3) + 50, y_ = 130 + Next(2) * 160;
      headless::MoveMouse(x_, y_);
      Hold(kKeyLeftButton, frame, 1);
    }
  }

 private:
  int Next(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  void Hold(int key, int frame, int frames) {
    for (Press& p : held_)
      if (p.key == key) return;
    for (Press& p : held_)
      if (!p.key) {
        p = Press{key, frame + frames};
        headless::SetKey(key, true);
        return;
      }
  }

  // A click on a menu item; the file dialog it may open is answered with `path` (cancelled when empty).
  void Click(int frame, int row, const std::string& path) {
    int x = 0, y = 0;
    MenuPoint(row, &x, &y);
    x_ = x, y_ = y;
    headless::MoveMouse(x, y);
    if (!path.empty()) headless::QueueFileDialogAnswer(true, path);
    Hold(kKeyLeftButton, frame, 1);
  }

  std::mt19937 rng_;
  std::string folder_;
  int x_ = 400, y_ = 300;
  Press held_[8];
};

class EditorSessionTest : public EditorDamageTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(EditorSessionTest, EveryPresentedFrameEqualsTheWholeRedraw) {
  constexpr int kFrames = 700;
  auto run = [&](bool whole) {
    WriteInputs();
    Session session(GetParam(), folder_);
    return RunEditor(whole, kFrames, [&](int frame) { session.Play(frame); });
  };
  const Shown whole = run(true);
  const Shown part = run(false);
  ASSERT_EQ(whole.frames.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(FirstDifference(whole, part), -1);
  EXPECT_EQ(whole.stats.partFrames + whole.stats.unchangedFrames, 0);
  // The tracking did its work: most frames changed in part or not at all.
  EXPECT_GT(part.stats.partFrames + part.stats.unchangedFrames, kFrames / 4);
}

INSTANTIATE_TEST_SUITE_P(Seeds, EditorSessionTest, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

TEST_F(EditorDamageTest, AnIdleEditorDrawsNothingAfterItsFirstFrames) {
  auto idle = [&](int frame) {
    if (frame == 4) {
      int x = 0, y = 0;
      MenuPoint(editor_menu::kCg1, &x, &y);
      headless::MoveMouse(x, y);
      headless::QueueFileDialogAnswer(true, folder_ + "/base.bmp");
      headless::SetKey(kKeyLeftButton, true);
    }
    if (frame == 5) headless::SetKey(kKeyLeftButton, false);
    if (frame == 6) headless::MoveMouse(400, 300);
  };
  WriteInputs();
  const Shown whole = RunEditor(true, 120, idle);
  const Shown part = RunEditor(false, 120, idle);
  EXPECT_EQ(FirstDifference(whole, part), -1);
  EXPECT_GE(part.stats.unchangedFrames, 100);
}

// The export reads the presented frames back tile by tile; drawn in part or whole, the file is the same.
TEST_F(EditorDamageTest, AnExportedBitmapIsTheSameEitherWay) {
  constexpr int kFrames = 400;
  auto click = [](int row, int frame, int at) {
    int x = 0, y = 0;
    MenuPoint(row, &x, &y);
    if (frame == at) headless::MoveMouse(x, y), headless::SetKey(kKeyLeftButton, true);
    if (frame == at + 1) headless::SetKey(kKeyLeftButton, false);
  };
  // Pictures, the mask, a hole placed and turning, the added picture moved and cropped, then the export.
  auto play = [&](int frame, const std::string& out) {
    if (frame == 4) headless::QueueFileDialogAnswer(true, folder_ + "/base.bmp");
    click(editor_menu::kCg1, frame, 4);
    if (frame == 8) headless::QueueFileDialogAnswer(true, folder_ + "/added.bmp");
    click(editor_menu::kCg2, frame, 8);
    click(editor_menu::kMaskMode, frame, 12);
    click(editor_menu::kHole, frame, 16);
    if (frame == 20) headless::MoveMouse(130, 130);
    if (frame == 21) headless::SetKey(kKeyLeftButton, true);
    if (frame == 22) headless::SetKey(kKeyLeftButton, false);
    if (frame > 22 && frame <= 40) headless::MoveMouse(130 + (frame - 22) * 20, 130 + (frame - 22) * 9);
    if (frame == 45) headless::SetKey(kKeyLeftButton, true);
    if (frame == 46) headless::SetKey(kKeyLeftButton, false);
    if (frame == 50) headless::SetKey(16, true), headless::MoveMouse(450, 300);
    if (frame == 52) headless::SetKey(kKeyLeftButton, true);
    if (frame > 52 && frame <= 60) headless::MoveMouse(450 + (frame - 52) * 6, 300 + (frame - 52) * 3);
    if (frame == 61) headless::SetKey(kKeyLeftButton, false);
    if (frame == 62) headless::SetKey(16, false);
    click(editor_menu::kRot, frame, 70);
    if (frame == 80) headless::SetKey(17, true), headless::MoveMouse(300, 200);
    if (frame == 82) headless::SetKey(kKeyLeftButton, true);
    if (frame > 82 && frame <= 90) headless::MoveMouse(300 + (frame - 82) * 15, 200 + (frame - 82) * 10);
    if (frame == 91) headless::SetKey(kKeyLeftButton, false);
    if (frame == 92) headless::SetKey(17, false), headless::MoveMouse(700, 500);
    if (frame == 100) {
      EXPECT_EQ(EditorState.mode, Idle);
      headless::QueueFileDialogAnswer(true, out);
      command_save_cg();
    }
  };
  auto run = [&](bool whole) {
    WriteInputs();
    const std::string out = folder_ + (whole ? "/whole.bmp" : "/part.bmp");
    RunEditor(whole, kFrames, [&](int frame) { play(frame, out); });
    std::ifstream in(out, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::vector<char> whole = run(true);
  const std::vector<char> part = run(false);
  // The base picture's 1000 x 700 pixels, 3000 bytes a row, after the 54 bytes of headers: no file,
  // or a file cut short, is a failure in itself, not a reason to pass.
  constexpr size_t kBitmapSize = 54 + 3000 * 700;
  ASSERT_EQ(whole.size(), kBitmapSize) << "the export drawn whole wrote no whole bitmap";
  ASSERT_EQ(part.size(), kBitmapSize) << "the export drawn in part wrote no whole bitmap";
  EXPECT_TRUE(whole == part);
}

}  // namespace
