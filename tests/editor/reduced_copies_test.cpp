// The reduced copies of a large picture are made while the frames go on: the editor keeps drawing
// (from the picture itself, or the finest copy ready), the copies come out as the halvings made at
// once would, and a new picture, an undo or the end in the middle of a build lose nothing and free
// nothing the worker still reads. The worker is held at a band of the test's choosing, not timed.
#include <cstring>
#include <vector>

#include "editor_fixture.h"
#include "platform/image/image.h"

namespace editor_test {
namespace {

// Above the size whose copies are made at once; odd sides, so every level has an odd last row or
// column. Level 1 is 1201 x 1000 texels: 16 bands of 64 rows; level 2 601 x 500: 8 bands.
constexpr int kW = 2401, kH = 1999;
constexpr int kLevel1Bands = 16, kLevel2Bands = 8;

uint32_t Noise(int x, int y, uint32_t seed) {
  uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ seed;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return (h ^ (h >> 15)) & 0xFFFFFFu;
}

Bytes LargePicture(uint32_t seed) {
  return Bmp24(kW, kH, [seed](int x, int y) { return Noise(x, y, seed); });
}

// The texels of a texture's level 0, rows packed.
std::vector<uint32_t> Texels(int32_t id) {
  const DeviceTexture* t = TexGet(id);
  if (!t || !t->texture) return {};
  const raster::Surface& s = t->texture->levels[0];
  std::vector<uint32_t> out(size_t(s.width) * size_t(s.height));
  for (int y = 0; y < s.height; ++y)
    std::memcpy(&out[size_t(y) * size_t(s.width)], s.argb + size_t(y) * size_t(s.pitch / 4), size_t(s.width) * 4);
  return out;
}

// The four levels as the picture's texture halved at once, the way a small picture gets them.
std::vector<std::vector<uint32_t>> HalvedAtOnce(int32_t picture) {
  std::vector<std::vector<uint32_t>> levels;
  std::vector<uint32_t> src = Texels(picture);
  int w = 0, h = 0;
  TexSize(picture, &w, &h);
  for (int k = 0; k < 4; ++k) {
    const int rw = (w + 1) / 2, rh = (h + 1) / 2;
    std::vector<uint32_t> level(size_t(rw) * size_t(rh));
    image::HalvePicture(src.data(), w, h, size_t(w), level.data());
    levels.push_back(level);
    src = level;
    w = rw;
    h = rh;
  }
  return levels;
}

void ExpectCopiesAsHalvedAtOnce(int32_t picture) {
  const auto expected = HalvedAtOnce(picture);
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE("level " + std::to_string(k));
    const int32_t id = reduced_copy_texture(picture, k);
    ASSERT_NE(id, 0);
    EXPECT_TRUE(Texels(id) == expected[size_t(k - 1)]);
  }
}

class ReducedCopies : public EditorFixture {
 protected:
  void SetUp() override {
    EditorFixture::SetUp();
    hold_reduced_copies_for_tests(-1);
  }
  void TearDown() override {
    EditorFixture::TearDown();
    hold_reduced_copies_for_tests(-1);
  }
};

// Held before its first band, the worker makes nothing, and the frames keep coming with the picture
// drawn from itself; let go, its copies are the ones made at once, and the view takes them.
TEST_F(ReducedCopies, FramesGoOnWhileTheyAreMadeAndTheyEndAsIfMadeAtOnce) {
  const Bytes picture = LargePicture(1);
  int frames_while_held = 0;
  bool drawn_from_itself = true;
  RunFrames(kFirstUpdate + 12, [&](int frame) {
    if (frame == kFirstUpdate) {
      hold_reduced_copies_for_tests(0);
      HoldBase(picture);
      ASSERT_LT(EditorState.zoom, 0.5f);  // fitted: a third of the picture's size
    }
    if (frame > kFirstUpdate && frame < kFirstUpdate + 10) {
      ASSERT_TRUE(reduced_copies_building());
      ++frames_while_held;
      drawn_from_itself = drawn_from_itself && reduced_copy_texture(EditorState.base_texture, 1) == 0 &&
                          texture_for_scale(EditorState.base_texture, EditorState.zoom) == EditorState.base_texture;
    }
    if (frame == kFirstUpdate + 10) finish_reduced_copies();
    if (frame == kFirstUpdate + 11) {
      EXPECT_FALSE(reduced_copies_building());
      EXPECT_EQ(texture_for_scale(EditorState.base_texture, EditorState.zoom),
                reduced_copy_texture(EditorState.base_texture, 1));
      ExpectCopiesAsHalvedAtOnce(EditorState.base_texture);
    }
  });
  EXPECT_EQ(frames_while_held, 9);
  EXPECT_TRUE(drawn_from_itself);
}

// Each level becomes a texture once the worker is past it (the next one is done), so a view far out
// is drawn from the finest level ready while the coarser ones are still being made.
TEST_F(ReducedCopies, TheFinestLevelReadyIsDrawnBeforeTheRest) {
  RunFrames(kFirstUpdate + 3, [&](int frame) {
    if (frame == kFirstUpdate) {
      hold_reduced_copies_for_tests(kLevel1Bands + kLevel2Bands);
      HoldBase(LargePicture(2));
      EditorState.zoom = 0.1f;  // wants level 3
      wait_for_held_reduced_copies_for_tests();
    }
    if (frame == kFirstUpdate + 2) {
      const int32_t base = EditorState.base_texture;
      EXPECT_TRUE(reduced_copies_building());
      EXPECT_NE(reduced_copy_texture(base, 1), 0);
      EXPECT_EQ(reduced_copy_texture(base, 2), 0);  // the worker halves level 3 from it
      EXPECT_EQ(texture_for_scale(base, EditorState.zoom), reduced_copy_texture(base, 1));
    }
  });
}

// The base picture's levels are all textures once the worker has gone on to the added picture's.
TEST_F(ReducedCopies, ThePictureDoneFirstHasAllItsLevelsWhileTheOtherIsMade) {
  constexpr int kAllBands = kLevel1Bands + kLevel2Bands + 4 + 2;
  RunFrames(kFirstUpdate + 3, [&](int frame) {
    if (frame == kFirstUpdate) {
      hold_reduced_copies_for_tests(0);
      HoldAdded(LargePicture(7));
      HoldBase(LargePicture(8));
      hold_reduced_copies_for_tests(kAllBands);
      wait_for_held_reduced_copies_for_tests();
    }
    if (frame == kFirstUpdate + 2) {
      EXPECT_TRUE(reduced_copies_building());
      EXPECT_EQ(reduced_copy_texture(EditorState.added_texture, 1), 0);
      ExpectCopiesAsHalvedAtOnce(EditorState.base_texture);
    }
  });
}

// What happens to the pictures while the worker is held half-way through level 2 (level 1 already a
// texture): the build is cancelled, and the copies of the pictures that follow are whole and right.
struct MidBuildCase {
  const char* name;
  void (*act)();
  uint32_t base_seed;  // the base picture afterwards
};

void PrintTo(const MidBuildCase& c, std::ostream* os) { *os << c.name; }

class MidBuild : public ReducedCopies, public ::testing::WithParamInterface<MidBuildCase> {};

TEST_P(MidBuild, CancelsTheBuildAndTheNextCopiesAreRight) {
  RunFrames(kFirstUpdate + 6, [&](int frame) {
    if (frame == kFirstUpdate) {
      hold_reduced_copies_for_tests(kLevel1Bands + kLevel2Bands / 2);
      HoldBase(LargePicture(3));
      wait_for_held_reduced_copies_for_tests();
    }
    if (frame == kFirstUpdate + 2) {
      ASSERT_TRUE(reduced_copies_building());
      GetParam().act();
    }
    if (frame == kFirstUpdate + 4) finish_reduced_copies();
    if (frame == kFirstUpdate + 5) {
      int w = 0, h = 0;
      picture_size(EditorState.base_texture, &w, &h);
      ASSERT_EQ(w, kW);
      const std::vector<uint32_t> shown = Texels(EditorState.base_texture);
      ASSERT_FALSE(shown.empty());
      EXPECT_EQ(shown[size_t(kW) * 5 + 7] & 0xFFFFFF, Noise(7, 5, GetParam().base_seed));
      ExpectCopiesAsHalvedAtOnce(EditorState.base_texture);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, MidBuild,
    ::testing::Values(
        MidBuildCase{"AnotherBasePicture", [] { HoldBase(LargePicture(4)); }, 4},
        MidBuildCase{"AnAddedPicture", [] { HoldAdded(Bmp24(300, 200, [](int x, int y) { return Noise(x, y, 9); })); }, 3},
        MidBuildCase{"TheSamePicturesAgain", [] { rebuild_pictures(); }, 3}),
    [](const ::testing::TestParamInfo<MidBuildCase>& info) { return std::string(info.param.name); });

// The program ends (the scene's exit releases every texture) while the worker is held mid-level.
TEST_F(ReducedCopies, TheEndInTheMiddleOfABuildCancelsIt) {
  RunFrames(kFirstUpdate + 3, [&](int frame) {
    if (frame == kFirstUpdate) {
      hold_reduced_copies_for_tests(3);
      HoldBase(LargePicture(5));
      wait_for_held_reduced_copies_for_tests();
    }
  });
  EXPECT_FALSE(reduced_copies_building());
}

// A lost device and its reset leave the pictures, which the worker reads, as they are.
TEST_F(ReducedCopies, ADeviceLostDuringABuildLeavesItsCopiesRight) {
  RunFrames(kFirstUpdate + 8, [&](int frame) {
    if (frame == kFirstUpdate) {
      hold_reduced_copies_for_tests(5);
      HoldBase(LargePicture(6));
      wait_for_held_reduced_copies_for_tests();
      headless::MakeDeviceLost(platform::CooperativeLevel::DeviceNotReset);
    }
    if (frame == kFirstUpdate + 6) finish_reduced_copies();
    if (frame == kFirstUpdate + 7) ExpectCopiesAsHalvedAtOnce(EditorState.base_texture);
  });
}

}  // namespace
}  // namespace editor_test
