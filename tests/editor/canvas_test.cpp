// The canvas of the running editor: the base picture fitted with black borders, the added picture's
// region chosen under CTRL and moved and scaled under SHIFT, and the commands "CG1  " and "CG2  "
// with pictures that do not decode and files that cannot be read.
#include <cmath>
#include <filesystem>

#include "editor_fixture.h"
#include "platform/image/image.h"

namespace {

using namespace editor_test;

constexpr uint32_t kBlue = 0x2040C0;
constexpr uint32_t kGreen = 0x20C040;

struct Box {
  int left = -1, top = -1, right = -1, bottom = -1;  // inclusive; all -1 when empty
  bool operator==(const Box&) const = default;
};
void PrintTo(const Box& b, std::ostream* os) {
  *os << "[" << b.left << ".." << b.right << "] x [" << b.top << ".." << b.bottom << "]";
}

// Where the presented frame shows exactly this colour, right of the menu.
Box BoxOf(uint32_t rgb) {
  Box b;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 64; x < kWidth; ++x) {
      if (Pixel(x, y) != rgb) continue;
      if (b.left < 0 || x < b.left) b.left = x;
      if (x > b.right) b.right = x;
      if (b.top < 0) b.top = y;
      b.bottom = y;
    }
  return b;
}

// Pixels of the region outline's colours (red through orange) right of the menu.
int OutlinePixels() {
  int count = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 64; x < kWidth; ++x) {
      const uint32_t p = Pixel(x, y);
      if ((p >> 16) == 0xFF && (p & 0xFF) == 0 && ((p >> 8) & 0xFF) <= 0x80) ++count;
    }
  return count;
}

// A blue base picture filling the screen at zoom 1 and a green 200 x 100 added picture over its
// centre, whole, at scale 1: on screen [300, 500) x [250, 350).
void HoldBothPictures() {
  HoldBase(FlatBmp(kWidth, kHeight, kBlue));
  HoldAdded(FlatBmp(200, 100, kGreen));
}

TEST_F(EditorFixture, AWideBasePictureIsFittedWithBlackBandsAboveAndBelow) {
  RunFrames(kFirstUpdate + 1, [&](int frame) {
    if (frame == kFirstUpdate) HoldBase(FlatBmp(1600, 600, kBlue));
  });
  EXPECT_EQ(EditorState.zoom, 0.5f);
  EXPECT_EQ(EditorState.pan_x, 0.0f);
  EXPECT_EQ(EditorState.pan_y, 0.0f);
  for (int x : {100, 400, 799}) {
    SCOPED_TRACE("x " + std::to_string(x));
    for (int y = 0; y < 150; ++y) ASSERT_EQ(Pixel(x, y), 0u) << "y " << y;
    for (int y = 150; y < 450; ++y) ASSERT_EQ(Pixel(x, y), kBlue) << "y " << y;
    for (int y = 450; y < kHeight; ++y) ASSERT_EQ(Pixel(x, y), 0u) << "y " << y;
  }
  // No band at the sides.
  EXPECT_EQ(BoxOf(kBlue), (Box{64, 150, 799, 449}));
  EXPECT_EQ(Pixel(0, 449), kBlue);  // below the menu
  EXPECT_EQ(Pixel(0, 450), 0u);
}

TEST_F(EditorFixture, BordersLieInFrontOfTheAddedPicture) {
  // The base picture panned right by 200 screen pixels: everything left of it is black, the added
  // picture (moved left to straddle the edge) included.
  RunFrames(kFirstUpdate + 1, [&](int frame) {
    if (frame != kFirstUpdate) return;
    HoldBothPictures();
    EditorState.pan_x = 200;
    EditorState.added_x = -400;  // centre at screen 200: [100, 300) x [250, 350)
  });
  EXPECT_EQ(BoxOf(kGreen), (Box{200, 250, 299, 349}));
  for (int x = 64; x < 200; ++x) ASSERT_EQ(Pixel(x, 300), 0u) << "x " << x;
}

// ---------------------------------------------------------------------------------------------
// CTRL: the shown region
// ---------------------------------------------------------------------------------------------
struct RegionCase {
  const char* name;
  int press_x, press_y, to_x, to_y;
  float u0, v0, u1, v1;
  Box shown;  // the green picture after CTRL is let go
};
void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name; }

class RegionDrag : public EditorFixture, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(RegionDrag, UnderCtrlChoosesTheShownRegion) {
  const RegionCase& c = GetParam();
  const int f = kFirstUpdate;
  int mode_with_ctrl = -1, outline_while_dragging = 0, outline_after = -1;
  Box whole_while_ctrl;
  RunFrames(f + 6, [&](int frame) {
    if (frame == f) HoldBothPictures();
    if (frame == f + 1) {
      headless::SetKey(kKeyControl, true);
      headless::MoveMouse(c.press_x, c.press_y);
    }
    if (frame == f + 2) ButtonDown(c.press_x, c.press_y);
    if (frame == f + 3) headless::MoveMouse(c.to_x, c.to_y);
    if (frame == f + 4) {
      mode_with_ctrl = EditorState.mode;
      whole_while_ctrl = BoxOf(kGreen);
      outline_while_dragging = OutlinePixels();
      ButtonUp();
    }
    if (frame == f + 5) headless::SetKey(kKeyControl, false);
    if (frame == f + 6) outline_after = OutlinePixels();
  });
  EXPECT_EQ(mode_with_ctrl, SelectingRegion);
  // While CTRL is held the whole picture shows (the outline may cover its edge rows).
  EXPECT_GE(whole_while_ctrl.left, 300);
  EXPECT_LE(whole_while_ctrl.right, 499);
  EXPECT_GT(whole_while_ctrl.right - whole_while_ctrl.left, 190);
  if (c.shown != Box{}) {
    EXPECT_GT(outline_while_dragging, 0);
  }
  EXPECT_EQ(outline_after, 0);
  EXPECT_EQ(EditorState.mode, Idle);
  EXPECT_EQ(EditorState.region_dragging, 0);
  EXPECT_FLOAT_EQ(EditorState.region_u0, c.u0);
  EXPECT_FLOAT_EQ(EditorState.region_v0, c.v0);
  EXPECT_FLOAT_EQ(EditorState.region_u1, c.u1);
  EXPECT_FLOAT_EQ(EditorState.region_v1, c.v1);
  EXPECT_EQ(BoxOf(kGreen), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionDrag,
    ::testing::Values(
        // From a quarter in to three quarters: the middle half, centred where the picture was.
        RegionCase{"RightAndDownCrops", 350, 275, 450, 325, 0.25f, 0.25f, 0.75f, 0.75f, Box{350, 275, 449, 324}},
        // From the lower right corner up to the upper left: nothing is left to show.
        RegionCase{"UpAndLeftCollapses", 499, 349, 300, 250, 0.995f, 0.99f, 0.995f, 0.99f, Box{}},
        // A drag beyond the picture stops at its edges.
        RegionCase{"BeyondTheEdgesClamps", 200, 200, 700, 500, 0.0f, 0.0f, 1.0f, 1.0f, Box{300, 250, 499, 349}}),
    [](const ::testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// SHIFT: move and scale
// ---------------------------------------------------------------------------------------------
TEST_F(EditorFixture, ShiftDragAtScaleTwoMovesByHalfTheCursorsDistance) {
  const int f = kFirstUpdate;
  int mode_with_shift = -1;
  RunFrames(f + 6, [&](int frame) {
    if (frame == f) {
      HoldBothPictures();
      EditorState.added_scale = 2.0f;  // [200, 600) x [200, 400)
    }
    if (frame == f + 1) headless::SetKey(kKeyShift, true);
    if (frame == f + 2) ButtonDown(400, 300);
    if (frame == f + 3) headless::MoveMouse(500, 340);
    if (frame == f + 4) {
      mode_with_shift = EditorState.mode;
      ButtonUp();
    }
    if (frame == f + 5) headless::SetKey(kKeyShift, false);
  });
  EXPECT_EQ(mode_with_shift, AdjustingAdded);
  EXPECT_EQ(EditorState.mode, Idle);
  EXPECT_FLOAT_EQ(EditorState.added_x, 50.0f);
  EXPECT_FLOAT_EQ(EditorState.added_y, 20.0f);
  EXPECT_EQ(BoxOf(kGreen), (Box{250, 220, 649, 419}));
}

// One interaction at a time: SHIFT pressed while CTRL already chooses a region does not move the picture.
TEST_F(EditorFixture, ShiftDuringARegionChoiceDoesNotMoveThePicture) {
  const int f = kFirstUpdate;
  int mode_with_both = -1;
  RunFrames(f + 5, [&](int frame) {
    if (frame == f) HoldBothPictures();
    if (frame == f + 1) headless::SetKey(kKeyControl, true);
    if (frame == f + 2) {
      headless::SetKey(kKeyShift, true);
      ButtonDown(350, 275);
    }
    if (frame == f + 3) headless::MoveMouse(450, 325);
    if (frame == f + 4) mode_with_both = EditorState.mode;
  });
  EXPECT_EQ(mode_with_both, SelectingRegion);
  EXPECT_EQ(EditorState.added_x, 0.0f);
  EXPECT_EQ(EditorState.added_y, 0.0f);
  EXPECT_FLOAT_EQ(EditorState.region_u1, 0.75f);
}

TEST_F(EditorFixture, ShiftRightDragTurnsThePicture) {
  const int f = kFirstUpdate;
  RunFrames(f + 4, [&](int frame) {
    if (frame == f) HoldBothPictures();
    if (frame == f + 1) headless::SetKey(kKeyShift, true);
    if (frame == f + 2) ButtonDown(400, 300, kKeyRightButton);
    if (frame == f + 3) headless::MoveMouse(450, 250);  // right 50 and up 50: 100 pixels one way
  });
  EXPECT_NEAR(EditorState.added_angle, 0.3f * 3.1415927f, 1e-5f);
}

TEST_F(EditorFixture, TheWheelUnderShiftScalesOncePerFrame) {
  struct Step {
    std::vector<int> turns;  // wheel messages in this frame
    float factor;
  };
  const Step steps[] = {{{120}, 1.05f}, {{}, 1.0f}, {{360}, 1.05f}, {{120, 120}, 1.05f}, {{-120}, 0.97f}, {{-360}, 0.97f}};
  const int first = kFirstUpdate + 2;
  std::vector<float> scales;
  RunFrames(first + static_cast<int>(std::size(steps)), [&](int frame) {
    if (frame == kFirstUpdate) HoldBothPictures();
    if (frame == kFirstUpdate + 1) headless::SetKey(kKeyShift, true);
    if (frame >= first) scales.push_back(EditorState.added_scale);
    const int i = frame - first;
    if (i >= 0 && i < static_cast<int>(std::size(steps)))
      for (int turn : steps[i].turns) headless::TurnWheel(turn);
  });
  ASSERT_EQ(scales.size(), std::size(steps) + 1);
  for (size_t i = 0; i < std::size(steps); ++i)
    EXPECT_NEAR(scales[i + 1], scales[i] * steps[i].factor, 1e-5f) << "step " << i;
}

struct LimitCase {
  float start;
  int turn;
  float expected;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.start << " turned " << c.turn; }

class AddedScaleLimit : public EditorFixture, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(AddedScaleLimit, HoldsUnderTheWheel) {
  const LimitCase& c = GetParam();
  RunFrames(kFirstUpdate + 3 + 10, [&](int frame) {
    if (frame == kFirstUpdate) {
      HoldBothPictures();
      EditorState.added_scale = c.start;
      headless::SetKey(kKeyShift, true);
    }
    if (frame > kFirstUpdate + 2) headless::TurnWheel(c.turn);
  });
  EXPECT_FLOAT_EQ(EditorState.added_scale, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, AddedScaleLimit,
                         ::testing::Values(LimitCase{19.5f, 120, 20.0f}, LimitCase{0.0101f, -120, 0.01f}));

TEST_F(EditorFixture, WithoutAnAddedPictureShiftAndCtrlDoNothing) {
  const int f = kFirstUpdate;
  std::vector<int> modes;
  int outline = 0;
  RunFrames(f + 10, [&](int frame) {
    if (frame == f) {
      HoldBase(FlatBmp(kWidth, kHeight, kBlue));
      EditorState.added_scale = 1.0f;
      EditorState.region_u1 = EditorState.region_v1 = 1.0f;
    }
    if (frame > f) modes.push_back(EditorState.mode);
    if (frame > f + 1) outline += OutlinePixels();
    if (frame == f + 1) headless::SetKey(kKeyShift, true);
    if (frame == f + 2) ButtonDown(400, 300);
    if (frame == f + 3) {
      headless::MoveMouse(500, 340);
      headless::TurnWheel(120);
    }
    if (frame == f + 4) ButtonUp();
    if (frame == f + 5) {
      headless::SetKey(kKeyShift, false);
      headless::SetKey(kKeyControl, true);
    }
    if (frame == f + 6) ButtonDown(350, 275);
    if (frame == f + 7) headless::MoveMouse(450, 325);
    if (frame == f + 8) ButtonUp();
  });
  for (size_t i = 0; i < modes.size(); ++i) EXPECT_EQ(modes[i], Idle) << "frame " << f + i;
  EXPECT_EQ(outline, 0);
  EXPECT_EQ(EditorState.added_x, 0.0f);
  EXPECT_EQ(EditorState.added_y, 0.0f);
  EXPECT_EQ(EditorState.added_scale, 1.0f);
  EXPECT_EQ(EditorState.region_dragging, 0);
  EXPECT_EQ(EditorState.region_u0, 0.0f);
  EXPECT_EQ(EditorState.region_v0, 0.0f);
  EXPECT_EQ(EditorState.region_u1, 1.0f);
  EXPECT_EQ(EditorState.region_v1, 1.0f);
}

TEST_F(EditorFixture, Cg2DispHidesTheAddedPictureButNotItsOutline) {
  const int f = kFirstUpdate;
  Box hidden;
  int outline = 0;
  RunFrames(f + 4, [&](int frame) {
    if (frame == f) HoldBothPictures();
    if (frame == f + 1) ButtonDown(kItemX, ItemY(kCg2Disp));
    if (frame == f + 2) {
      ButtonUp();
      headless::SetKey(kKeyControl, true);
    }
    if (frame == f + 4) {
      hidden = BoxOf(kGreen);
      outline = OutlinePixels();
    }
  });
  EXPECT_EQ(EditorState.added_visible, 0);
  EXPECT_EQ(hidden, Box{});
  EXPECT_GT(outline, 0);
}

// ---------------------------------------------------------------------------------------------
// The commands "CG1  " and "CG2  "
// ---------------------------------------------------------------------------------------------
class PictureCommand : public EditorFixture {
 protected:
  // Clicks "CG1  " (or "CG2  ") in frame `at` with the dialog answering `path` ("" = cancel).
  static void ClickLoad(bool base, const std::string& path) {
    if (path.empty()) headless::QueueFileDialogAnswer(false);
    else headless::QueueFileDialogAnswer(true, path);
    ButtonDown(kItemX, ItemY(base ? kCg1 : kCg2));
  }
  std::string Canonical() const { return std::filesystem::canonical(folder_).string(); }
};

TEST_F(PictureCommand, Cg1AsksForAPictureFileAndFitsTheViewToIt) {
  WriteProgramFile("pictures/wide.bmp", FlatBmp(1600, 600, kBlue));
  const int f = kFirstUpdate;
  RunFrames(f + 4, [&](int frame) {
    if (frame == f) ClickLoad(true, ProgramPath("pictures/wide.bmp"));
    if (frame == f + 1) ButtonUp();
    if (frame == f + 2) ClickLoad(true, "");
    if (frame == f + 3) ButtonUp();
  });
  const auto opens = DialogsOf(headless::DialogKind::OpenFile);
  ASSERT_EQ(opens.size(), 2u);
  ASSERT_EQ(headless::Dialogs().size(), 2u) << "a message box came up";
  for (const auto& d : opens) {
    ASSERT_EQ(d.filters.size(), 2u);
    EXPECT_EQ(d.filters[0].name, "画像ファイル");
    EXPECT_EQ(d.filters[0].patterns, "*.jpg;*.bmp;*.png;*.tga;");
    EXPECT_EQ(d.filters[1].name, "すべてのファイル");
    EXPECT_EQ(d.filters[1].patterns, "*.*");
    EXPECT_FALSE(d.title.empty());
  }
  // First in the program's folder, then where the last picture came from.
  EXPECT_EQ(opens[0].startFolder, Canonical() + "/");
  EXPECT_EQ(opens[1].startFolder, folder_ + "/pictures/");
  EXPECT_EQ(EditorState.base_size, std::filesystem::file_size(ProgramPath("pictures/wide.bmp")));
  EXPECT_EQ(EditorState.base_missing, 0);
  EXPECT_EQ(EditorState.zoom, 0.5f);
  EXPECT_EQ(Pixel(400, 300), kBlue);
  EXPECT_EQ(Pixel(400, 100), 0u);
}

TEST_F(PictureCommand, Cg2ShowsANewAddedPictureWholeAtOnce) {
  WriteProgramFile("added.bmp", FlatBmp(200, 100, kGreen));
  const int f = kFirstUpdate;
  int32_t switch_after = -1;
  RunFrames(f + 2, [&](int frame) {
    if (frame == f) {
      HoldBase(FlatBmp(kWidth, kHeight, kBlue));
      // Left over from an earlier added picture.
      EditorState.region_u0 = 0.4f;
      EditorState.region_v1 = 0.5f;
      EditorState.added_x = 30;
      EditorState.added_scale = 3;
      EditorState.added_angle = 1;
      ClickLoad(false, ProgramPath("added.bmp"));
    }
    if (frame == f + 1) {
      ButtonUp();
      switch_after = added_switch();
    }
  });
  ASSERT_EQ(headless::Dialogs().size(), 1u);
  EXPECT_EQ(headless::Dialogs()[0].kind, headless::DialogKind::OpenFile);
  EXPECT_EQ(EditorState.added_size, std::filesystem::file_size(ProgramPath("added.bmp")));
  EXPECT_EQ(EditorState.added_missing, 0);
  EXPECT_EQ(switch_after, 1);
  EXPECT_EQ(EditorState.added_visible, 1);
  EXPECT_EQ(EditorState.region_u0, 0.0f);
  EXPECT_EQ(EditorState.region_v0, 0.0f);
  EXPECT_EQ(EditorState.region_u1, 1.0f);
  EXPECT_EQ(EditorState.region_v1, 1.0f);
  EXPECT_EQ(EditorState.added_x, 0.0f);
  EXPECT_EQ(EditorState.added_y, 0.0f);
  EXPECT_EQ(EditorState.added_scale, 1.0f);
  EXPECT_EQ(EditorState.added_angle, 0.0f);
  EXPECT_EQ(BoxOf(kGreen), (Box{300, 250, 499, 349}));
}

TEST_F(PictureCommand, TheTwoDialogsSayWhichPictureTheyAskFor) {
  const int f = kFirstUpdate;
  RunFrames(f + 4, [&](int frame) {
    if (frame == f) ClickLoad(true, "");
    if (frame == f + 1) ButtonUp();
    if (frame == f + 2) ClickLoad(false, "");
    if (frame == f + 3) ButtonUp();
  });
  const auto opens = DialogsOf(headless::DialogKind::OpenFile);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_NE(opens[0].title, opens[1].title);
  EXPECT_NE(opens[0].title.find("CG1"), std::string::npos) << opens[0].title;
  EXPECT_NE(opens[1].title.find("CG2"), std::string::npos) << opens[1].title;
  EXPECT_EQ(EditorState.base_size, 0u);
  EXPECT_EQ(EditorState.added_size, 0u);
}

// A file that is read but does not decode: the box says so, the bytes are held, and the picture
// becomes a blank placeholder that draws nothing.
class UndecodablePicture : public PictureCommand, public ::testing::WithParamInterface<bool> {};

TEST_P(UndecodablePicture, BecomesABlankPlaceholder) {
  const bool base = GetParam();
  const Bytes junk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
  WriteProgramFile("junk.png", junk);
  const int f = kFirstUpdate;
  int32_t w = -1, h = -1, texture = 0, switch_after = -1;
  RunFrames(f + 3, [&](int frame) {
    if (frame == f) {
      HoldBase(FlatBmp(400, 300, kBlue));  // zoom 2
      if (!base) HoldAdded(FlatBmp(200, 100, kGreen));
    }
    if (frame == f + 1) ClickLoad(base, ProgramPath("junk.png"));
    if (frame == f + 2) {
      ButtonUp();
      texture = base ? EditorState.base_texture : EditorState.added_texture;
      picture_size(texture, &w, &h);
      switch_after = added_switch();
    }
  });
  const auto boxes = DialogsOf(headless::DialogKind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "画像が開けませんでした。");
  EXPECT_EQ(boxes[0].boxKind, platform::MessageBoxKind::Ok);
  EXPECT_EQ(base ? EditorState.base_size : EditorState.added_size, junk.size());
  EXPECT_EQ(base ? EditorState.base_missing : EditorState.added_missing, 1);
  EXPECT_NE(texture, 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  if (base) {
    // Not fitted, no borders, nothing drawn.
    EXPECT_EQ(EditorState.zoom, 1.0f);
    EXPECT_EQ(BoxOf(kBlue), Box{});
  } else {
    EXPECT_EQ(switch_after, 1);
    EXPECT_EQ(BoxOf(kGreen), Box{});
    EXPECT_EQ(Pixel(400, 300), kBlue);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UndecodablePicture, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Cg1" : "Cg2");
                         });

// A file that cannot be read says what failed and names the file; the held picture stays.
struct UnreadableCase {
  const char* name;
  const char* path;  // in the program folder
  bool base;
};
void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class UnreadableFile : public PictureCommand, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableFile, SaysErrorAndKeepsTheHeldPicture) {
  const UnreadableCase& c = GetParam();
  std::filesystem::create_directories(ProgramPath("a folder"));
  WriteProgramFile("empty.png", {});
  const Bytes base = FlatBmp(400, 300, kBlue), added = FlatBmp(200, 100, kGreen);
  const int f = kFirstUpdate;
  const std::string path = ProgramPath(c.path);
  RunFrames(f + 3, [&](int frame) {
    if (frame == f) {
      HoldBase(base);
      HoldAdded(added);
    }
    if (frame == f + 1) ClickLoad(c.base, path);
    if (frame == f + 2) ButtonUp();
  });
  const auto boxes = DialogsOf(headless::DialogKind::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "エラー");
  EXPECT_NE(boxes[0].body.find(path), std::string::npos) << boxes[0].body;
  EXPECT_GT(boxes[0].body.size(), path.size() + 1) << "no reason given";
  ASSERT_EQ(EditorState.base_size, base.size());
  EXPECT_EQ(Bytes(EditorState.base_bytes, EditorState.base_bytes + EditorState.base_size), base);
  ASSERT_EQ(EditorState.added_size, added.size());
  EXPECT_EQ(Bytes(EditorState.added_bytes, EditorState.added_bytes + EditorState.added_size), added);
  EXPECT_EQ(EditorState.base_missing, 0);
  EXPECT_EQ(EditorState.added_missing, 0);
  EXPECT_EQ(EditorState.zoom, 2.0f);
  EXPECT_EQ(Pixel(100, 300), kBlue);
  EXPECT_EQ(Pixel(400, 300), kGreen);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableFile,
                         ::testing::Values(UnreadableCase{"MissingBase", "no such.png", true},
                                           UnreadableCase{"MissingAdded", "no such.png", false},
                                           UnreadableCase{"FolderBase", "a folder", true},
                                           UnreadableCase{"EmptyAdded", "empty.png", false}),
                         [](const ::testing::TestParamInfo<UnreadableCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// A picture with a red first column and a blue last column (green between): wherever the screen
// shows its first column, at any zoom, no blue comes in from the other side, nor red into the last.
// Sampled with wrap addressing, the linear filter of a zoomed picture blends the opposite edge in.
TEST_F(EditorFixture, EdgeColumnsShowNoColourOfTheOppositeEdgeAtAnyZoom) {
  constexpr int kW = 37, kH = 21;
  auto edges = [](int x, int) { return x == 0 ? 0xFF0000u : x == kW - 1 ? 0x0000FFu : 0x00FF00u; };
  const float zooms[] = {0.5f, 0.9f, 1.0f, 1.5f, 2.5f, 4.0f, 7.3f};
  for (float zoom : zooms) {
    SCOPED_TRACE("zoom " + std::to_string(zoom));
    TearDown();
    SetUp();
    RunFrames(kFirstUpdate + 2, [&](int frame) {
      if (frame == kFirstUpdate) HoldBase(Bmp24(kW, kH, edges));
      if (frame >= kFirstUpdate) {
        EditorState.zoom = zoom;
        EditorState.pan_x = EditorState.pan_y = 0;
      }
    });
    // Picture column c covers the screen columns whose centres lie in [left + c z, left + (c + 1) z).
    const float left = kWidth / 2.0f - kW * zoom / 2, top = kHeight / 2.0f - kH * zoom / 2;
    int seen_first = 0, seen_last = 0;
    for (int y = int(std::ceil(top)); y < top + kH * zoom; ++y)
      for (int x = int(std::ceil(left)); x < left + kW * zoom; ++x) {
        const int column = int(std::floor((x - left) / zoom));
        const uint32_t p = Pixel(x, y);
        if (column == 0) {
          ++seen_first;
          EXPECT_EQ(p & 0xFF, 0u) << "first column at " << x << ", " << y << ": " << std::hex << p;
        }
        if (column == kW - 1) {
          ++seen_last;
          EXPECT_EQ(p >> 16, 0u) << "last column at " << x << ", " << y << ": " << std::hex << p;
        }
      }
    EXPECT_GT(seen_first, 0);
    EXPECT_GT(seen_last, 0);
  }
}

// At zoom 1 the screen shows the picture's own pixels, whatever its size: no texel is stretched.
TEST_F(EditorFixture, AtZoomOneTheScreenShowsThePicturesOwnPixels) {
  constexpr int kW = 301, kH = 203;
  auto noise = [](int x, int y) {
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return (h ^ (h >> 15)) & 0xFFFFFFu;
  };
  RunFrames(kFirstUpdate + 2, [&](int frame) {
    if (frame == kFirstUpdate) HoldBase(Bmp24(kW, kH, noise));
    if (frame >= kFirstUpdate) {
      EditorState.zoom = 1;  // centred: the odd picture's corner at (249.5, 198.5), on pixel (249, 198)
      EditorState.pan_x = EditorState.pan_y = 0;
    }
  });
  const int left = (kWidth - kW) / 2, top = (kHeight - kH) / 2;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      ASSERT_EQ(Pixel(left + x, top + y), noise(x, y)) << "picture pixel " << x << ", " << y;
}

}  // namespace

namespace {

// Zoomed out below one half, the picture is drawn from its reduced copies: columns of alternating black
// and white show as an even grey wherever the picture lies and however it is panned, where sampling
// the picture itself would give stripes whose darkness moves with every pan (shimmer).
TEST_F(EditorFixture, FineDetailZoomedOutIsAnEvenGreyAtEveryPan) {
  auto stripes = [](int x, int) { return x % 2 ? 0xFFFFFFu : 0u; };
  const float zooms[] = {0.3f, 0.2f, 0.11f};
  for (float zoom : zooms)
    for (float pan : {0.0f, 0.37f, 1.5f, 2.75f}) {
      SCOPED_TRACE("zoom " + std::to_string(zoom) + " pan " + std::to_string(pan));
      TearDown();
      SetUp();
      RunFrames(kFirstUpdate + 2, [&](int frame) {
        if (frame == kFirstUpdate) HoldBase(Bmp24(2001, 1601, stripes));
        if (frame >= kFirstUpdate) {
          EditorState.zoom = zoom;
          EditorState.pan_x = pan;
          EditorState.pan_y = 0;
        }
      });
      // The picture's inside, two pixels clear of its edges and right of the menu.
      const float half_w = 2001 * zoom / 2, half_h = 1601 * zoom / 2;
      int lowest = 255, highest = 0;
      for (int y = int(kHeight / 2 - half_h) + 2; y < int(kHeight / 2 + half_h) - 2; ++y)
        for (int x = std::max(70, int(kWidth / 2 + pan * zoom - half_w) + 2); x < int(kWidth / 2 + pan * zoom + half_w) - 2;
             ++x) {
          const int g = int(Pixel(x, y) >> 8 & 0xFF);
          lowest = std::min(lowest, g);
          highest = std::max(highest, g);
        }
      EXPECT_GE(lowest, 0x80 - 8);
      EXPECT_LE(highest, 0x80 + 8);
    }
}

// The fit view of a real photo looks like the photo downscaled by area averaging, as an ordinary viewer
// shows it: PSNR at least 35 dB over the canvas right of the menu.
TEST_F(EditorFixture, TheFitViewOfAPhotoIsItsAreaDownscale) {
  const char* const photo = "/usr/share/wallpapers/IceCold/contents/images/5120x2880.png";
  if (!std::filesystem::exists(photo)) GTEST_SKIP() << photo << " is missing: run scripts/setup";
  const Bytes bytes = ReadBytes(photo);
  image::DecodedTexture decoded{};
  image::DecodeError error{};
  ASSERT_TRUE(image::DecodeTextureMemory(bytes.data(), bytes.size(), &decoded, &error, true)) << error.text;
  const int w = decoded.info.width, h = decoded.info.height;
  RunFrames(kFirstUpdate + 2, [&](int frame) {
    if (frame == kFirstUpdate) HoldBase(bytes);
    // A picture this large has its copies made while the frames go on: this looks at the view once
    // they are done.
    if (frame == kFirstUpdate + 1) {
      finish_reduced_copies();
      ASSERT_NE(reduced_copy_texture(EditorState.base_texture, 2), 0);
    }
  });
  const double zoom = double(EditorState.zoom);  // 800 / 5120: the picture fills the width
  const double top = kHeight / 2.0 - h * zoom / 2;
  // The area mean of the picture under screen pixel (x, y): whole and partial pixels weighted by
  // their share of the pixel's square.
  auto area = [&](int sx, int sy, int shift) {
    const double x0 = sx / zoom, x1 = (sx + 1) / zoom, y0 = (sy - top) / zoom, y1 = (sy + 1 - top) / zoom;
    double sum = 0, weight = 0;
    for (int y = int(y0); y < std::min(double(h), y1); ++y)
      for (int x = int(x0); x < std::min(double(w), x1); ++x) {
        const double wx = std::min(x + 1.0, x1) - std::max(double(x), x0);
        const double wy = std::min(y + 1.0, y1) - std::max(double(y), y0);
        sum += wx * wy * double(decoded.pixels[size_t(y) * size_t(w) + size_t(x)] >> shift & 0xFF);
        weight += wx * wy;
      }
    return sum / weight;
  };
  double squares = 0;
  int64_t count = 0;
  for (int y = int(std::ceil(top)) + 1; y < int(top + h * zoom) - 1; ++y)
    for (int x = 70; x < kWidth - 1; ++x)
      for (int shift : {0, 8, 16}) {
        const double d = double(Pixel(x, y) >> shift & 0xFF) - area(x, y, shift);
        squares += d * d;
        ++count;
      }
  image::FreeTexture(&decoded);
  ASSERT_GT(count, 0);
  const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / double(count)));
  EXPECT_GE(psnr, 35.0);
  RecordProperty("psnr_db", std::to_string(psnr));
  std::printf("fit view against the area downscale: %.2f dB\n", psnr);
}

}  // namespace
