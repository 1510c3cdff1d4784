// The editor scene run frame by frame: what it starts with, the zoom and pan keys, and the idle
// processing that an export switches off.
#include <cmath>

#include "editor_fixture.h"

namespace {

using namespace editor_test;

TEST_F(EditorFixture, StartsEmptyWithoutASampleFile) {
  int32_t frames_seen = -1, switch_seen = -1;
  ASSERT_EQ(RunFrames(kFirstUpdate + 4, [&](int frame) {
              if (frame != kFirstUpdate + 4) return;
              frames_seen = EditorState.frame_count;
              switch_seen = added_switch();
            }),
            0);
  EXPECT_EQ(EditorState.pan_x, 0.0f);
  EXPECT_EQ(EditorState.pan_y, 0.0f);
  EXPECT_EQ(EditorState.zoom, 1.0f);
  EXPECT_EQ(EditorState.mask_red, 255);
  EXPECT_EQ(EditorState.mask_green, 128);
  EXPECT_EQ(EditorState.mask_blue, 192);
  EXPECT_EQ(EditorState.mask_on, 0);
  EXPECT_EQ(EditorState.mode, Idle);
  EXPECT_EQ(EditorState.menu_hidden, 0);
  EXPECT_EQ(EditorState.export_phase, 0);
  for (SpriteObject* hole : EditorState.holes) EXPECT_EQ(hole, nullptr);
  EXPECT_EQ(EditorState.base_bytes, nullptr);
  EXPECT_EQ(EditorState.base_size, 0u);
  EXPECT_EQ(EditorState.added_bytes, nullptr);
  EXPECT_EQ(EditorState.added_size, 0u);
  EXPECT_EQ(EditorState.base_missing, 1);
  EXPECT_EQ(EditorState.added_missing, 1);
  EXPECT_NE(EditorState.canvas_object, nullptr);
  EXPECT_EQ(switch_seen, 0);
  EXPECT_NE(EditorState.pool, 0);
  EXPECT_NE(menu_owner(), 0);
  EXPECT_NE(menu_owner(), EditorState.pool);
  for (int row = 0; row < kMenuRows; ++row) EXPECT_NE(menu_item(row), nullptr) << "row " << row;
  // One count per update: frames 3 .. 6 had run when frame 7 was about to start.
  EXPECT_EQ(frames_seen, 4);
  // Nothing but the menu is drawn: right of it and below it the screen is black.
  for (int y : {0, 300, 599}) EXPECT_EQ(Pixel(400, y), 0u) << "y " << y;
  EXPECT_EQ(Pixel(10, 500), 0u);
}

// ---------------------------------------------------------------------------------------------
// Zoom keys
// ---------------------------------------------------------------------------------------------
struct ZoomCase {
  const char* name;
  std::vector<int> keys;  // held for all frames
  float start;
  int frames;
  float expected;
};
void PrintTo(const ZoomCase& c, std::ostream* os) { *os << c.name; }

class ZoomKeys : public EditorFixture, public ::testing::WithParamInterface<ZoomCase> {};

TEST_P(ZoomKeys, ScaleTheZoomOncePerHeldFrameWithinTheLimits) {
  const ZoomCase& c = GetParam();
  const int first = kFirstUpdate + 1;
  RunFrames(first + c.frames - 1, [&](int frame) {
    if (frame == first) {
      EditorState.zoom = c.start;
      for (int key : c.keys) headless::SetKey(key, true);
    }
  });
  EXPECT_NEAR(EditorState.zoom, c.expected, c.expected * 1e-4f);
  EXPECT_GE(EditorState.zoom, 0.01f);
  EXPECT_LE(EditorState.zoom, 100.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZoomKeys,
    ::testing::Values(ZoomCase{"MainPlus100Frames", {kKeyPlus}, 1.0f, 100, std::pow(1.01f, 100.0f)},
                      ZoomCase{"PadPlus100Frames", {kKeyPadPlus}, 1.0f, 100, std::pow(1.01f, 100.0f)},
                      ZoomCase{"MainMinus10Frames", {kKeyMinus}, 1.0f, 10, std::pow(0.99f, 10.0f)},
                      ZoomCase{"PadMinus10Frames", {kKeyPadMinus}, 1.0f, 10, std::pow(0.99f, 10.0f)},
                      ZoomCase{"PlusAndMinusBothApply", {kKeyPlus, kKeyMinus}, 1.0f, 10, std::pow(1.01f * 0.99f, 10.0f)},
                      ZoomCase{"NeverAbove100", {kKeyPlus}, 99.0f, 50, 100.0f},
                      ZoomCase{"NeverBelowOneHundredth", {kKeyPadMinus}, 0.0102f, 50, 0.01f}),
    [](const ::testing::TestParamInfo<ZoomCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Arrow keys
// ---------------------------------------------------------------------------------------------
struct PanCase {
  int key;
  float pan_x, pan_y;  // after one frame at zoom 2
};

TEST_F(EditorFixture, EachArrowKeyPansByTheZoomInOneFrame) {
  const PanCase cases[] = {{kKeyRight, 2, 0}, {kKeyLeft, -2, 0}, {kKeyDown, 0, 2}, {kKeyUp, 0, -2}};
  const int first = kFirstUpdate + 1;
  std::vector<float> xs, ys;
  RunFrames(first + 2 * 4, [&](int frame) {
    const int step = (frame - first) / 2;
    if (frame < first) return;
    if ((frame - first) % 2 == 0) {
      if (step > 0) {
        xs.push_back(EditorState.pan_x);
        ys.push_back(EditorState.pan_y);
        headless::SetKey(cases[step - 1].key, false);
      }
      if (step < 4) {
        EditorState.zoom = 2.0f;
        EditorState.pan_x = EditorState.pan_y = 0.0f;
        headless::SetKey(cases[step].key, true);
      }
    } else {
      headless::SetKey(cases[step].key, false);
    }
  });
  ASSERT_EQ(xs.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("key " + std::to_string(cases[i].key));
    EXPECT_EQ(xs[i], cases[i].pan_x);
    EXPECT_EQ(ys[i], cases[i].pan_y);
  }
}

// The first column, along a row, whose blue outweighs its red (the picture's red-to-blue edge).
int EdgeColumn(int y) {
  for (int x = 0; x < kWidth; ++x) {
    const uint32_t p = Pixel(x, y);
    if ((p & 0xFF) > (p >> 16)) return x;
  }
  return -1;
}

TEST_F(EditorFixture, OneFrameOfTheRightArrowAtZoomTwoMovesThePictureFourPixels) {
  // 400 x 300 fits 800 x 600 at zoom 2: red left half, blue right half, edge at screen x 400.
  const Bytes picture = Bmp24(400, 300, [](int x, int) { return x < 200 ? 0xFF0000u : 0x0000FFu; });
  const int hold = kFirstUpdate;
  int edge_before = -1, edge_after = -1;
  uint32_t left_before = 0;
  RunFrames(hold + 3, [&](int frame) {
    if (frame == hold) HoldBase(picture);
    if (frame == hold + 1) {
      edge_before = EdgeColumn(500);
      left_before = Pixel(1, 500);
      headless::SetKey(kKeyRight, true);
    }
    if (frame == hold + 2) headless::SetKey(kKeyRight, false);
  });
  EXPECT_EQ(EditorState.zoom, 2.0f);
  EXPECT_EQ(EditorState.pan_x, 2.0f);
  edge_after = EdgeColumn(500);
  EXPECT_EQ(edge_before, 400);
  EXPECT_EQ(edge_after, edge_before + 4);
  // The strip the picture left is painted black by the border (the picture's own edge column is
  // blended by the filter, so the test looks one column further in).
  EXPECT_EQ(left_before, 0xFF0000u);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel(x, 500), 0u) << "x " << x;
  EXPECT_EQ(Pixel(5, 500), 0xFF0000u);
}

// While an export runs, keys do nothing: no zoom, no pan.
TEST_F(EditorFixture, TheExportPhaseSkipsTheIdleProcessing) {
  const int at = kFirstUpdate + 1;
  RunFrames(at, [&](int frame) {
    if (frame != at) return;
    EditorState.export_phase = 2;
    headless::SetKey(kKeyPlus, true);
    headless::SetKey(kKeyRight, true);
    headless::SetKey(kKeyDown, true);
  });
  EXPECT_EQ(EditorState.zoom, 1.0f);
  EXPECT_EQ(EditorState.pan_x, 0.0f);
  EXPECT_EQ(EditorState.pan_y, 0.0f);
}

}  // namespace
