// The two views as the 3D consumers would read them: defaults, shake priority, light and fog
// transitions frame by frame, fog constants and the lazily rebuilt matrices.
#include <gtest/gtest.h>

#include <cmath>

#include "frame/views.h"

namespace {

// The scenes' coordinate space the views start on; no case here reads the viewport.
constexpr int kLayoutWidth = 640, kLayoutHeight = 480;

class ViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ViewsClear();
    ApplyDefaultViews(kLayoutWidth, kLayoutHeight);
  }
};

TEST_F(ViewsTest, DefaultsHoldNoShakeAndTheBaseLight) {
  UpdateViews();
  const ViewRecord& v0 = GetViewRecord(0);
  EXPECT_EQ(v0.enabled, 1);
  EXPECT_EQ(GetViewRecord(1).enabled, 0);
  EXPECT_EQ(v0.shakeRemaining, 0);
  EXPECT_EQ(v0.shakePriority, 5);
  EXPECT_FLOAT_EQ(v0.shakeOffsetX, 0.0f);
  EXPECT_FLOAT_EQ(v0.fieldOfView, 0.7853982f);
  const LightSet& l = GetLightSet(0);
  EXPECT_EQ(l.current.colours[0], 0xff646478u);
  EXPECT_NEAR(l.current.direction.x, 1 / std::sqrt(3.0f), 1e-6);
  EXPECT_NEAR(l.currentRGBA[0][3], 1.0f, 1e-6);
}

TEST_F(ViewsTest, ShakeOfPriority5ReplacesOnesOf5OrMoreAndYieldsTo4) {
  struct Case {
    int runningPriority;
    bool replaced;
  };
  for (Case c : {Case{5, true}, Case{9, true}, Case{4, false}}) {
    SCOPED_TRACE(c.runningPriority);
    ApplyDefaultViews(kLayoutWidth, kLayoutHeight);
    RequestShake(0, 30, 2, 2, 1, c.runningPriority);
    RequestShake(0, 10, 8, 8, 0.5f, 5);
    EXPECT_EQ(GetViewRecord(0).shakeRemaining, c.replaced ? 10 : 30);
    EXPECT_FLOAT_EQ(GetViewRecord(0).shakeAmplitudeX, c.replaced ? 8.0f : 2.0f);
  }
  // Once a shake has run out any request is taken.
  ApplyDefaultViews(kLayoutWidth, kLayoutHeight);
  RequestShake(0, 1, 2, 2, 1, 0);
  UpdateViews();
  RequestShake(0, 3, 1, 1, 1, 50);
  EXPECT_EQ(GetViewRecord(0).shakeRemaining, 3);
}

TEST_F(ViewsTest, ShakeOffsetsStayInsideTheDecayingAmplitude) {
  RequestShake(0, 4, 10, 6, 0.5f, 1);
  float amplitude = 10;
  for (int frame = 0; frame < 4; ++frame) {
    UpdateViews();
    EXPECT_LE(std::fabs(GetViewRecord(0).shakeOffsetX), amplitude);
    EXPECT_LE(std::fabs(GetViewRecord(0).shakeOffsetY), amplitude * 0.6f);
    amplitude *= 0.5f;
  }
  UpdateViews();
  EXPECT_FLOAT_EQ(GetViewRecord(0).shakeOffsetX, 0.0f);
  EXPECT_FLOAT_EQ(GetViewRecord(0).shakeOffsetY, 0.0f);
}

TEST_F(ViewsTest, FogTransitionEndsExactlyOnItsToValues) {
  for (int frames : {1, 2, 7, 60}) {
    SCOPED_TRACE(frames);
    ApplyDefaultViews(kLayoutWidth, kLayoutHeight);
    SetFogStart(0, 3.3f);
    SetFogColour(0, 0x10203040);
    FogStartTo(0, 17.7f, frames);
    FogColourTo(0, 0xF0E0D0C1, frames);
    for (int f = 0; f < frames; ++f) {
      // Before its last step the transition has not yet reached the end.
      if (f > 0 && frames > 2) {
        EXPECT_NE(GetViewRecord(0).fogColour, 0xF0E0D0C1u);
      }
      UpdateViews();
    }
    EXPECT_EQ(GetViewRecord(0).fogStart, 17.7f);
    EXPECT_EQ(GetViewRecord(0).fogColour, 0xF0E0D0C1u);
    EXPECT_EQ(GetViewRecord(0).fogRemaining, 0);
    UpdateViews();
    EXPECT_EQ(GetViewRecord(0).fogStart, 17.7f);
  }
}

TEST_F(ViewsTest, FogTransitionRunsThroughTheMiddleAndAFogSetterStopsIt) {
  SetFogEnd(0, 0);
  FogEndTo(0, 100, 3);
  UpdateViews();
  EXPECT_FLOAT_EQ(GetViewRecord(0).fogEnd, 0.0f);
  UpdateViews();
  EXPECT_FLOAT_EQ(GetViewRecord(0).fogEnd, 50.0f);
  SetFogEnd(0, 20);
  UpdateViews();
  UpdateViews();
  EXPECT_FLOAT_EQ(GetViewRecord(0).fogEnd, 20.0f);
}

TEST_F(ViewsTest, LightTransitionReachesItsTargetAndThenBecomesTheBase) {
  LightColourTo(0, 1, 0xFF000000, 4);
  UpdateViews();
  const uint32_t midway = GetLightSet(0).current.colours[0];
  EXPECT_NE(midway, 0xff646478u);
  EXPECT_NE(midway, 0xFF000000u);
  UpdateViews();
  UpdateViews();
  UpdateViews();
  EXPECT_EQ(GetLightSet(0).current.colours[0], 0xFF000000u);
  EXPECT_EQ(GetLightSet(0).base.colours[0], 0xFF000000u);
  SetOverrideColour(0, 2, 0xFFFF0000, 1);
  UpdateViews();
  EXPECT_EQ(GetLightSet(0).current.colours[1], 0xFFFF0000u);
  UpdateViews();
  EXPECT_EQ(GetLightSet(0).current.colours[1], 0xff646450u);
}

TEST_F(ViewsTest, FogConstantsGiveOneAtTheStartAndZeroAtTheEnd) {
  SetFogEnabled(0, true);
  SetFogStart(0, 10);
  SetFogEnd(0, 30);
  ComputeFogConstants();
  const float* k = GetFogConstants(0);
  EXPECT_FLOAT_EQ(10 * k[4] + k[5], 1.0f);
  EXPECT_FLOAT_EQ(30 * k[4] + k[5], 0.0f);
  // Without fog the range lies just behind the far plane.
  SetFogEnabled(0, false);
  ComputeFogConstants();
  EXPECT_FLOAT_EQ(100 * k[4] + k[5], 1.0f);
  EXPECT_FLOAT_EQ(101 * k[4] + k[5], 0.0f);
}

TEST_F(ViewsTest, MatricesFollowTheCameraOnlyForAnEnabledView) {
  // The editor's camera: position and angles at the origin, 10 degrees.
  SetCameraMode(0, 0);
  SetCameraPositionAngles(0, {0, 0, 0}, {0, 0, 0});
  SetFieldOfView(0, 0.17453294f);
  SetViewViewport(0, 0, 0, 1280, 1024);
  const ViewMatrixSet& m = GetViewMatrices(0);
  EXPECT_EQ(GetViewRecord(0).dirty, 0);
  EXPECT_FLOAT_EQ(m.matrices[kMatView].m[0][0], 1.0f);
  EXPECT_NEAR(GetViewRecord(0).frustum[3], 0.1f * std::tan(0.17453294f * 0.5f), 1e-7);
  EXPECT_NEAR(GetViewRecord(0).frustum[1], 1.25f * 0.1f * std::tan(0.17453294f * 0.5f), 1e-7);

  // Looking from (0, 0, 5) at the origin: the origin lies 5 in front of the camera.
  SetCameraMode(0, 1);
  SetCameraLookAt(0, {0, 0, 5}, {0, 0, 0}, nullptr);
  const Mat4& view = GetViewMatrices(0).matrices[kMatView];
  EXPECT_NEAR(view.m[3][2], 5.0f, 1e-5);
  EXPECT_NEAR(GetCameraEye(0).z, 5.0f, 1e-6);

  // View 1 is not enabled: its setters mark it dirty but nothing is rebuilt.
  SetCameraLookAt(1, {1, 2, 3}, {0, 0, 0}, nullptr);
  GetViewMatrices(1);
  EXPECT_EQ(GetViewRecord(1).dirty, 1);
  EXPECT_FLOAT_EQ(GetViewMatrices(1).matrices[kMatView].m[3][2], 0.0f);
}

TEST_F(ViewsTest, ViewportRefusesZeroSizes) {
  SetViewViewport(0, 5, 6, 0, 0);
  int x, y, w, h;
  GetViewViewport(0, &x, &y, &w, &h);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 6);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  EXPECT_FLOAT_EQ(GetViewRecord(0).aspect, 1.0f);
}

}  // namespace
