// Holes and the mask in the running editor: the patterns and their room in the texture table, the
// pattern picker, carrying, dropping, picking up, the wheel, turning, deleting and clearing, and the
// presented frame where holes open the mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "editor_fixture.h"
#include "patterns.h"
#include "input/input.h"
#include "resource/registry.h"

namespace {

using namespace editor_test;

constexpr uint32_t kPicture = 0x1EA05A;  // 30, 160, 90
constexpr int kPatternSize = 64;
constexpr int kHard = 0, kSoft = 1;  // pattern indices of the fixture set

class HoleSession : public EditorFixture {
 protected:
  void WritePatternSet() {
    WritePattern(1, PatternPng(kPatternSize, HardSquare));
    WritePattern(2, PatternPng(kPatternSize, SoftRings));
  }
  // Opens the picker from the menu and chooses the pattern's tile; the new hole is carried.
  void ChoosePattern(int pattern) {
    ClickMenu(kHole);
    ASSERT_EQ(EditorState.mode, PickingPattern);
    Click(80 + 128 * pattern + 50, 130);
  }
  // A placed hole in the lowest free slot, as the file reader makes them; its slot, or -1.
  int PlaceHole(int pattern, float x, float y, float scale) {
    for (int i = 0; i < kMaxHoles; ++i) {
      if (EditorState.holes[i]) continue;
      EditorState.holes[i] = create_hole(pattern);
      place_hole(EditorState.holes[i], x, y, scale);
      return i;
    }
    return -1;
  }
  HoleState* Hole(int slot) { return EditorState.holes[slot] ? hole_state(EditorState.holes[slot]) : nullptr; }
};

uint8_t Channel(uint32_t rgb, int shift) { return static_cast<uint8_t>(rgb >> shift); }

// ---------------------------------------------------------------------------------------------
// Patterns and the texture table
// ---------------------------------------------------------------------------------------------

struct RoomCase {
  int files;
  int loaded;   // pattern_count
  int skipped;  // 0 = no line on standard error
};

// The table holds 50 textures: 6 plain colours, the composite target and the glyph sheet come first,
// the icon sheet and the two pictures after the patterns, which leaves 39 for patterns.
TEST_F(HoleSession, PatternsLeaveRoomForTheIconsAndThePictures) {
  const RoomCase cases[] = {{0, 0, 0}, {3, 3, 0}, {39, 39, 0}, {40, 39, 1}, {60, 39, 21}};
  for (const RoomCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.files) + " pattern files");
    TearDown();
    SetUp();
    for (int n = 1; n <= c.files; ++n) WritePattern(n, PatternPng(16, HardSquare));
    testing::internal::CaptureStderr();
    Start();
    const bool running = !Ended();
    const int count = EditorState.pattern_count;
    const int menuIcon = RegionFind("icon", "ihole");
    HoldBase(FlatBmp(64, 48, kPicture));
    const int base = EditorState.base_missing;
    const int added = EditorState.added_texture;
    const int textures = TexCount();
    Stop();
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(running);
    EXPECT_EQ(count, c.loaded);
    EXPECT_NE(menuIcon, 0);
    EXPECT_EQ(base, 0) << "the base picture found no texture";
    EXPECT_NE(added, 0) << "the added picture's placeholder found no texture";
    EXPECT_LE(textures, kMaxTextures);
    if (c.skipped == 0) {
      EXPECT_EQ(errors, "");
    } else {
      EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
      EXPECT_NE(errors.find(" " + std::to_string(c.skipped) + " hole pattern"), std::string::npos) << errors;
    }
  }
}

TEST_F(HoleSession, AFileThatDoesNotDecodeKeepsItsPlaceAsAnInvisiblePattern) {
  WritePattern(1, PatternPng(kPatternSize, HardSquare));
  WritePattern(2, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
  WritePattern(3, PatternPng(kPatternSize, SoftRings));
  WritePattern(5, PatternPng(kPatternSize, SoftRings));  // after the gap at 4: never read
  Start();
  ASSERT_EQ(EditorState.pattern_count, 3);
  EXPECT_NE(EditorState.pattern_textures[0], 0);
  EXPECT_EQ(EditorState.pattern_textures[1], 0);
  EXPECT_NE(EditorState.pattern_textures[2], 0);
  EXPECT_EQ(TexFind("pattern", "m0005"), 0);
}

// ---------------------------------------------------------------------------------------------
// Finding, carrying and dropping
// ---------------------------------------------------------------------------------------------

// A 64-pixel pattern at scale 0.5 has a radius of 16 screen pixels at zoom 1 and 32 at zoom 2.
TEST_F(HoleSession, TheCursorFindsAHoleWithinItsRadius) {
  struct Case {
    float zoom;
    int dx, dy;
    bool found;
  };
  const Case cases[] = {{1, 0, 0, true},   {1, 15, 0, true},  {1, 16, 0, true},  {1, 17, 0, false},
                        {1, 11, 11, true}, {1, 12, 12, false}, {2, 31, 0, true}, {2, 0, -32, true},
                        {2, 33, 0, false}, {2, 23, 23, false}, {2, 22, 22, true}};
  WritePatternSet();
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE("zoom " + std::to_string(c.zoom) + " at " + std::to_string(c.dx) + "," + std::to_string(c.dy));
    EditorState.zoom = c.zoom;
    const int slot = PlaceHole(kHard, 400, 300, 0.5f);
    MoveTo(400 + c.dx, 300 + c.dy);
    Frames();
    EXPECT_FLOAT_EQ(distance_to_hole(EditorState.holes[slot], 400.0f + c.dx, 300.0f + c.dy),
                    c.found ? std::sqrt(float(c.dx * c.dx + c.dy * c.dy)) : 9999999.0f);
    Button(true);
    Frames();
    Button(false);
    EXPECT_EQ(Hole(slot)->placed == 0, c.found);
    EXPECT_EQ(EditorState.mode == CarryingHole, c.found);
    clear_holes();
    Frames();
  }
}

TEST_F(HoleSession, OfTwoHolesAtOnePlaceTheLowerSlotIsPickedUp) {
  WritePatternSet();
  Start();
  const int first = PlaceHole(kHard, 300, 200, 0.5f);
  const int second = PlaceHole(kHard, 300, 200, 0.5f);
  // The younger hole goes into the lower slot: the slot decides, not the age.
  std::swap(EditorState.holes[first], EditorState.holes[second]);
  MoveTo(303, 204);
  Frames();
  Button(true);
  Frames();
  Button(false);
  EXPECT_EQ(Hole(0)->placed, 0);
  EXPECT_EQ(Hole(1)->placed, 1);
  EXPECT_EQ(EditorState.mode, CarryingHole);
}

TEST_F(HoleSession, ACarriedHoleDropsOnlyOnAClickAfterSixFrames) {
  WritePatternSet();
  Start();
  ChoosePattern(kSoft);
  ASSERT_EQ(EditorState.mode, CarryingHole);
  ASSERT_NE(Hole(0), nullptr);
  EXPECT_EQ(Hole(0)->pattern, kSoft);
  EXPECT_FLOAT_EQ(Hole(0)->scale, 0.5f);
  while (Hole(0)->carried_frames < 4) Frames();

  Button(true);  // in its 5th carried frame
  Frames();
  Button(false);
  EXPECT_EQ(Hole(0)->carried_frames, 5);
  EXPECT_EQ(Hole(0)->placed, 0);
  Frames();
  // It follows the cursor into canvas units.
  EditorState.zoom = 2.0f;
  EditorState.pan_x = 10.0f;
  MoveTo(500, 200);
  Button(true);  // in its 7th
  Frames();
  Button(false);
  EXPECT_EQ(Hole(0)->placed, 1);
  EXPECT_EQ(EditorState.mode, Idle);
  EXPECT_FLOAT_EQ(Hole(0)->x, 400 + 100 / 2.0f - 10);
  EXPECT_FLOAT_EQ(Hole(0)->y, 300 - 100 / 2.0f);
  Frames();
  // Picked up again by a press on it, which cannot drop it.
  Button(true);
  Frames();
  Button(false);
  EXPECT_EQ(Hole(0)->placed, 0);
  EXPECT_EQ(Hole(0)->carried_frames, 1);
  EXPECT_EQ(EditorState.mode, CarryingHole);
}

TEST_F(HoleSession, AClickDropsAHoleFromItsSeventhCarriedFrameOn) {
  struct Case {
    int frame;  // the carried frame with the press
    bool dropped;
  };
  const Case cases[] = {{1, false}, {5, false}, {6, false}, {7, true}, {12, true}};
  WritePatternSet();
  Start();
  MoveTo(300, 300);
  for (const Case& c : cases) {
    SCOPED_TRACE("press in carried frame " + std::to_string(c.frame));
    const int slot = PlaceHole(kHard, 300, 300, 0.5f);
    pick_up_hole(EditorState.holes[slot]);
    if (c.frame > 1) Frames(c.frame - 1);
    ASSERT_EQ(Hole(slot)->carried_frames, c.frame - 1);
    Button(true);
    Frames();
    Button(false);
    EXPECT_EQ(Hole(slot)->placed == 1, c.dropped);
    EXPECT_EQ(EditorState.mode == Idle, c.dropped);
    clear_holes();
    Frames();
  }
}

TEST_F(HoleSession, TheWheelScalesOnlyTheCarriedHole) {
  WritePatternSet();
  Start();
  HoldAdded(FlatBmp(32, 32, kPicture));
  const int placed = PlaceHole(kHard, 200, 200, 0.5f);
  const int carried = PlaceHole(kHard, 400, 300, 0.5f);
  pick_up_hole(EditorState.holes[carried]);
  MoveTo(500, 300);
  Frames();

  struct Case {
    int delta;
    bool shift;
    float factor;
  };
  const Case cases[] = {{120, false, 1.05f}, {-120, false, 0.97f}, {360, false, 1.05f}, {0, false, 1.0f},
                        {120, true, 1.05f}};
  for (const Case& c : cases) {
    SCOPED_TRACE("wheel " + std::to_string(c.delta) + (c.shift ? " with SHIFT" : ""));
    const float before = Hole(carried)->scale;
    headless::SetKey(kKeyShift, c.shift);
    if (c.delta) headless::TurnWheel(c.delta);
    Frames();
    EXPECT_FLOAT_EQ(Hole(carried)->scale, before * c.factor);
    EXPECT_FLOAT_EQ(Hole(placed)->scale, 0.5f);
    EXPECT_FLOAT_EQ(EditorState.added_scale, 1.0f);
    EXPECT_EQ(EditorState.mode, CarryingHole);
  }
  headless::SetKey(kKeyShift, false);
  for (int i = 0; i < 100; ++i) {
    headless::TurnWheel(120);
    Frames();
  }
  EXPECT_FLOAT_EQ(Hole(carried)->scale, 20.0f);
}

// The holes' callbacks run before the menu items' (they are younger), so one press both drops the hole
// and runs the command.
TEST_F(HoleSession, AClickOnAMenuItemDropsTheHoleAndRunsTheCommand) {
  struct Case {
    int row;
    int32_t mode;  // after the click
    int32_t turning;
  };
  const Case cases[] = {{kRot, Idle, 1}, {kHole, PickingPattern, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.row));
    TearDown();
    SetUp();
    WritePatternSet();
    Start();
    ChoosePattern(kHard);
    Frames(6);
    MoveTo(kItemX, ItemY(c.row));
    Button(true);
    Frames();
    Button(false);
    EXPECT_EQ(Hole(0)->placed, 1);
    EXPECT_FLOAT_EQ(Hole(0)->x, float(kItemX));
    EXPECT_FLOAT_EQ(Hole(0)->y, float(ItemY(c.row)));
    EXPECT_EQ(EditorState.mode, c.mode);
    EXPECT_EQ(EditorState.turning_holes, c.turning);
  }
}

TEST_F(HoleSession, RotOffStopsEveryHoleAtZeroAndOnStartsThemTogether) {
  constexpr float kStep = 0.006283186f;
  WritePatternSet();
  Start();
  const int a = PlaceHole(kHard, 200, 200, 0.5f);
  Frames(5);
  const int b = PlaceHole(kSoft, 500, 300, 0.7f);
  ClickMenu(kRot);  // on in the press frame, after the holes' callbacks of that frame
  ASSERT_EQ(EditorState.turning_holes, 1);
  Frames(9);
  EXPECT_NEAR(Hole(a)->angle, 10 * kStep, 1e-5);
  EXPECT_FLOAT_EQ(Hole(a)->angle, Hole(b)->angle);
  ClickMenu(kRot);
  EXPECT_EQ(EditorState.turning_holes, 0);
  EXPECT_EQ(Hole(a)->angle, 0.0f);
  EXPECT_EQ(Hole(b)->angle, 0.0f);
  command_toggle_turning();
  Frames(3);
  EXPECT_NEAR(Hole(a)->angle, 3 * kStep, 1e-6);
  EXPECT_EQ(Hole(a)->angle, Hole(b)->angle);
  // A full turn in 1000 frames wraps into [0, 2 pi).
  Frames(1000);
  EXPECT_GE(Hole(a)->angle, 0.0f);
  EXPECT_LT(Hole(a)->angle, 6.2831855f);
  EXPECT_NEAR(Hole(a)->angle, 3 * kStep, 1e-3);
}

TEST_F(HoleSession, DeleteAndClearRemoveHoles) {
  WritePatternSet();
  Start();
  ChoosePattern(kHard);
  MoveTo(300, 300);
  headless::SetKey(kKeyDelete, true);
  Frames();
  headless::SetKey(kKeyDelete, false);
  // Placed and flagged; the hole selection of the next idle frame off the menu empties its slot.
  EXPECT_EQ(Hole(0)->placed, 1);
  EXPECT_EQ(Hole(0)->delete_requested, 1);
  EXPECT_EQ(EditorState.mode, Idle);
  Frames();
  EXPECT_EQ(EditorState.holes[0], nullptr);

  PlaceHole(kHard, 100, 100, 0.5f);
  PlaceHole(kSoft, 200, 100, 0.5f);
  const int carried = PlaceHole(kSoft, 300, 100, 0.5f);
  pick_up_hole(EditorState.holes[carried]);
  const int inUse = ObjectsInUse();
  ClickMenu(kClear);
  EXPECT_EQ(HoleCount(), 0);
  EXPECT_EQ(EditorState.mode, Idle);
  Frames();
  EXPECT_EQ(ObjectsInUse(), inUse - 3) << "the cleared holes' objects are released";
}

TEST_F(HoleSession, WithEverySlotTakenAChoiceDoesNothing) {
  WritePatternSet();
  Start();
  for (int i = 0; i < kMaxHoles; ++i) ASSERT_EQ(PlaceHole(kHard, 700, 500, 0.1f), i);
  Frames();
  ChoosePattern(kSoft);
  EXPECT_EQ(EditorState.mode, PickingPattern);
  EXPECT_EQ(HoleCount(), kMaxHoles);
  for (int i = 0; i < kMaxHoles; ++i) EXPECT_EQ(Hole(i)->pattern, kHard);
}

TEST_F(HoleSession, WithoutPatternsThePickerStaysOpen) {
  Start();
  EXPECT_EQ(EditorState.pattern_count, 0);
  ClickMenu(kHole);
  Click(130, 130);
  Click(300, 300);
  EXPECT_EQ(EditorState.mode, PickingPattern);
  EXPECT_EQ(HoleCount(), 0);
}

TEST_F(HoleSession, ThePickerLaysTilesOutInRowsAndTintsTheOneUnderTheCursor) {
  for (int n = 1; n <= 7; ++n) WritePattern(n, PatternPng(kPatternSize, HardSquare));
  Start();
  ClickMenu(kHole);
  MoveTo(80 + 128 + 50, 80 + 50);  // over the second tile
  Frames();
  // On 800 pixels five tiles fit a row (80, 208, 336, 464, 592); the sixth starts the next at y 208.
  struct Probe {
    int x, y;
    uint32_t rgb;
  };
  // Tiles: the square's inside takes the tile colour; its margin shows the backing (0xC0 white over the
  // empty layer); where no tile is, the layer stays empty.
  const Probe probes[] = {
      {80 + 50, 80 + 50, 0x000000},  {208 + 50, 80 + 50, 0xFF8000},  {592 + 50, 80 + 50, 0x000000},
      {80 + 5, 80 + 5, 0xC0C0C0},    {592 + 95, 80 + 95, 0xC0C0C0},  {80 + 50, 208 + 50, 0x000000},
      {208 + 5, 208 + 5, 0xC0C0C0},  {208 + 50, 208 + 50, 0x000000}, {336 + 50, 208 + 50, 0x000000},
      {336 + 5, 208 + 5, 0x000000},  {720 + 30, 80 + 5, 0x000000},   {80 + 5, 336 + 5, 0x000000},
      {80 + 105, 80 + 50, 0x000000},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    EXPECT_EQ(Pixel(p.x, p.y), p.rgb);
  }
  // The press on a tile closes the picker with a carried hole of that pattern.
  Click(208 + 50, 80 + 50);
  EXPECT_EQ(EditorState.mode, CarryingHole);
  EXPECT_EQ(Hole(0)->pattern, 1);
}

// ---------------------------------------------------------------------------------------------
// What the frame shows
// ---------------------------------------------------------------------------------------------

TEST_F(HoleSession, WithTheMaskOffOnlyTheHighlightAndTheGlowShow) {
  WritePatternSet();
  Start();
  HoldBase(FlatBmp(800, 600, kPicture));
  EditorState.mask_on = 0;
  PlaceHole(kHard, 300, 300, 1.0f);
  MoveTo(700, 100);
  Frames();
  EXPECT_EQ(Pixel(300, 300), kPicture) << "a hole alone changes nothing";
  EXPECT_EQ(Pixel(600, 400), kPicture);

  MoveTo(305, 305);  // over the hole: its faint green highlight, added by the pattern's alpha
  Frames(2);
  const uint32_t lit = Pixel(300, 300);
  EXPECT_EQ(Channel(lit, 16), Channel(kPicture, 16));
  EXPECT_NEAR(Channel(lit, 8), Channel(kPicture, 8) + 0x20, 1);
  EXPECT_EQ(Channel(lit, 0), Channel(kPicture, 0));
  EXPECT_EQ(Pixel(300 + 40, 300), kPicture) << "outside the pattern's shape";

  ChoosePattern(kHard);  // the new hole glows blue where the cursor is
  MoveTo(600, 400);
  Frames();
  const uint32_t glow = Pixel(600, 400);
  EXPECT_EQ(Channel(glow, 16), Channel(kPicture, 16));
  EXPECT_EQ(Channel(glow, 8), Channel(kPicture, 8));
  EXPECT_GT(Channel(glow, 0), Channel(kPicture, 0) + 100);
  // The glow fades over 120 frames, and then the carried hole is invisible too.
  Frames(120);
  EXPECT_EQ(Pixel(600, 400), kPicture);
  EditorState.mask_on = 1;
  Frames();
  EXPECT_EQ(Pixel(600, 400), kPicture) << "with the mask on the hole opens it";
  EXPECT_EQ(Pixel(600, 300), 0xFF80C0u) << "and the mask covers the rest";
}

// Where the holes' pattern alphas at a pixel are a1, a2, ..., the layer's alpha is
// a' = min(1, a1^2 + a2^2 + ...) and the pixel is picture x a' + mask x (1 - a').
TEST_F(HoleSession, HolesOpenTheMaskByTheSumOfTheirSquaredAlphas) {
  constexpr uint32_t kMask = 0xF02878;  // 240, 40, 120
  const AlphaFn shapes[] = {HardSquare, SoftRings};
  // Canvas points and the alpha the rule gives them, still and turned by about 0.6 radians.
  struct ProbeCase {
    const char* what;
    float x, y;
    float still, turned;
  };
  const float soft = (180 / 255.0f) * (180 / 255.0f);
  const float pair = soft + (90 / 255.0f) * (90 / 255.0f);
  const ProbeCase probes[] = {
      {"inside the hard hole", 280, 300, 1, 1},
      {"in the hard hole's corner", 310, 320, 1, 0},
      {"beside the hard hole, where a corner turned the other way would come", 260, 294, 0, 0},
      {"hard and soft overlapping", 311, 300, 1, 1},
      {"on the soft edge", 505, 300, soft, soft},
      {"two soft edges overlapping", 535, 300, pair, pair},
      {"outside every hole", 400, 380, 0, 0},
  };
  struct ViewCase {
    float zoom;
    int turnFrames;
  };
  const ViewCase views[] = {{1, 0}, {2, 0}, {1, 96}, {2, 96}};

  WritePatternSet();
  Start();
  HoldBase(FlatBmp(800, 600, kPicture));
  EditorState.mask_on = 1;
  EditorState.mask_red = 240;
  EditorState.mask_green = 40;
  EditorState.mask_blue = 120;
  PlaceHole(kHard, 290, 300, 1.0f);
  PlaceHole(kSoft, 335, 300, 1.0f);
  PlaceHole(kSoft, 520, 300, 1.0f);
  PlaceHole(kSoft, 560, 300, 1.0f);
  MoveTo(790, 590);

  for (const ViewCase& v : views) {
    EditorState.zoom = v.zoom;
    EditorState.turning_holes = 0;  // every angle back to 0
    Frames();
    if (v.turnFrames > 0) {
      EditorState.turning_holes = 1;
      Frames(v.turnFrames);
    }
    for (const ProbeCase& p : probes) {
      const int px = static_cast<int>(std::lround(canvas_to_screen_x(p.x)));
      const int py = static_cast<int>(std::lround(canvas_to_screen_y(p.y)));
      SCOPED_TRACE(std::string(p.what) + " at zoom " + std::to_string(v.zoom) +
                   (v.turnFrames ? " turning" : " still") + " (" + std::to_string(px) + "," + std::to_string(py) + ")");
      // Each hole's alpha at the pixel's centre, read from the pattern through the hole's placement.
      float sum = 0;
      for (int slot = 0; slot < 4; ++slot) {
        const HoleState* h = Hole(slot);
        const float s = EditorState.zoom * h->scale;
        const float dx = px + 0.5f - canvas_to_screen_x(h->x), dy = py + 0.5f - canvas_to_screen_y(h->y);
        // The sprite turns by -angle (clockwise on screen); turning the offset back finds the texel.
        const float c = std::cos(h->angle), sn = std::sin(h->angle);
        const float u = (dx * c + dy * sn) / s + kPatternSize / 2.0f;
        const float w = (-dx * sn + dy * c) / s + kPatternSize / 2.0f;
        auto alpha = [&](float fu, float fw) -> int {
          const int iu = static_cast<int>(std::floor(fu)), iw = static_cast<int>(std::floor(fw));
          if (iu < 0 || iw < 0 || iu >= kPatternSize || iw >= kPatternSize) return 0;
          return shapes[h->pattern](iu, iw, kPatternSize);
        };
        const int a = alpha(u, w);
        // The probe must sit on one value of the pattern, whatever the sampling does nearby.
        for (float ou : {-1.5f, 0.0f, 1.5f})
          for (float ow : {-1.5f, 0.0f, 1.5f}) ASSERT_EQ(alpha(u + ou, w + ow), a) << "probe on an edge of hole " << slot;
        sum += (a / 255.0f) * (a / 255.0f);
      }
      const float opened = std::min(1.0f, sum);
      EXPECT_NEAR(opened, v.turnFrames ? p.turned : p.still, 1e-4) << "the table's expectation";
      const uint32_t got = Pixel(px, py);
      for (int shift : {16, 8, 0}) {
        const float want = Channel(kPicture, shift) * opened + Channel(kMask, shift) * (1 - opened);
        EXPECT_NEAR(Channel(got, shift), want, 1.0) << "channel at bit " << shift;
      }
    }
  }
}

}  // namespace
