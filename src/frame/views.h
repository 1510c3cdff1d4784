// The two views: camera, projection, viewport, linear fog, screen shake, a directional light set
// with timed transitions, two shadow-casting lights and a reflection plane per view.
// Only 3D drawing reads them; the frame driver sets their defaults and advances them every frame.
#pragma once

#include <cstdint>

constexpr int kViewCount = 2;
constexpr int kShadowLightsPerView = 2;
constexpr int kViewMatrixCount = 22;
constexpr int kFrustumSetCount = 5;  // frustum planes are kept for five of the combined matrices

struct Vec3 {
  float x, y, z;
};
struct Mat4 {
  float m[4][4];  // row vectors; translation in the fourth row
};

// Written by the view setters, ApplyDefaultViews, UpdateViews and UpdateViewMatrices.
struct ViewRecord {
  int32_t enabled;
  int32_t dirty;
  int32_t cameraMode;  // 0 position and angles; 1 eye, target, up; 2 camera matrix; 3 view matrix
  Vec3 eye;
  Vec3 angles;
  Vec3 target;
  Vec3 up;
  Mat4 matrix;  // explicit matrix of modes 2 and 3; after an update, the camera matrix
  float fieldOfView;
  float centreX, centreY;
  float nearZ, farZ, secondFarZ;
  int32_t viewportX, viewportY, viewportWidth, viewportHeight;
  float aspect;
  int32_t fogEnabled;
  float fogStart, fogEnd;
  uint32_t fogColour;
  float fogColourRGBA[4];
  int32_t fogRemaining, fogDuration;
  float fogFromStart, fogFromEnd;
  uint32_t fogFromColour;
  float fogToStart, fogToEnd;
  uint32_t fogToColour;
  int32_t secondRangeEnabled;
  float secondRangeStart, secondRangeEnd;
  int32_t shakeRemaining;
  int32_t shakePriority;  // a lower number wins
  float shakeAmplitudeX, shakeAmplitudeY;
  float shakeDecay;
  float shakeOffsetX, shakeOffsetY;
  float frustum[6];  // left, right, bottom, top, near, far
};

// 40 bytes: two directions and four colours.
struct LightState {
  Vec3 direction;
  Vec3 secondDirection;
  uint32_t colours[4];
};

// Written by the light setters and UpdateViews.
struct LightSet {
  LightState current;
  LightState base;
  LightState target;
  LightState override;
  float currentRGBA[4][4];
  int32_t transitionRemaining, transitionDuration;
  int32_t overrideRemaining;
};

// Written by the shadow-light setters; position and projection also by UpdateViewMatrices (auto fit).
struct ShadowLight {
  int32_t enabled;
  int32_t autoFit;
  Vec3 position;
  Vec3 direction;
  uint32_t colour;
  float colourRGBA[4];
  float fitDistance, focusDistance, fitRadius;
  float fieldOfView, nearZ, farZ;
  float depthBias;
};

// Written by the plane setters.
struct ViewPlane {
  int32_t enabled;
  Vec3 point;
  Vec3 normal;
  float equation[4];  // normal, -dot(normal, point)
};

// Slots of the matrix set that this engine fills; the rest stay identity.
enum ViewMatrixSlot {
  kMatCamera = 0,
  kMatView,
  kMatProjection,
  kMatProjectionSecond,
  kMatViewProjection,
  kMatViewProjectionSecond,
  kMatReflection,
  kMatReflectedView,
  kMatReflectedViewProjection,
  kMatShadow0View,
  kMatShadow0Projection,
  kMatShadow0ViewProjection,
  kMatShadow1View,
  kMatShadow1Projection,
  kMatShadow1ViewProjection,
};

// Written by UpdateViewMatrices.
struct ViewMatrixSet {
  Mat4 matrices[kViewMatrixCount];
  float planes[kFrustumSetCount][6][4];  // left, right, bottom, top, near, far; normalised
};

// Everything above, per view; zeroed with the engine's screen record at start.
struct ViewState {
  ViewRecord views[kViewCount];
  LightSet lights[kViewCount];
  ShadowLight shadows[kViewCount][kShadowLightsPerView];
  ViewPlane planes[kViewCount];
  ViewMatrixSet matrices[kViewCount];
  int32_t shadowLightCount[kViewCount];
  float fogConstants[kViewCount][3][4];  // written by ComputeFogConstants for the 3D shaders
};
extern ViewState g_views;

void ViewsClear();
// Each view's viewport starts as the whole layout (the coordinate space of the scenes).
void ApplyDefaultViews(int32_t layoutWidth, int32_t layoutHeight);
void UpdateViews();
void ComputeFogConstants();
void UpdateViewMatrices(int view);
// The device's viewport and scissor set to a view's rectangle: -1 = the whole back buffer, 0 or 1 = that
// view's viewport.
void SetViewportForView(int view);
void SetScissorForView(int view);
void RequestShake(int view, int frames, float amplitudeX, float amplitudeY, float decay, int priority);

// Camera and projection (all mark the view dirty except SetViewEnabled).
void SetViewEnabled(int view, bool enabled);
void SetCameraMode(int view, int mode);
void SetCameraPositionAngles(int view, Vec3 position, Vec3 angles);
void SetCameraLookAt(int view, Vec3 eye, Vec3 target, const Vec3* up);  // null up: (0, 1, 0)
void SetCameraMatrix(int view, const Mat4& matrix);
void SetFieldOfView(int view, float radians);
void SetProjectionCentre(int view, float x, float y);
void SetViewViewport(int view, int x, int y, int width, int height);
void SetClipRange(int view, float nearZ, float farZ, float secondFarZ);

// Fog (none marks dirty). Each setter stops a running fog transition.
void SetFogEnabled(int view, bool enabled);
void SetFogStart(int view, float value);
void SetFogEnd(int view, float value);
void SetFogColour(int view, uint32_t colour);
void SetSecondRangeEnabled(int view, bool enabled);
void SetSecondRangeStart(int view, float value);
void SetSecondRangeEnd(int view, float value);
// Transitions over the given number of frames from the current value.
void FogStartTo(int view, float value, int frames);
void FogEndTo(int view, float value, int frames);
void FogColourTo(int view, uint32_t colour, int frames);

// Light set (none marks dirty). Colour indices are 1..4.
void SetLightDirection(int view, Vec3 direction);
void SetLightSecondDirection(int view, const Vec3* direction);  // null: (0, 1, 0)
void SetLightColour(int view, int index, uint32_t colour);
void CopyLightBaseToTarget(int view);
void CopyLightBaseToOverride(int view);
// With frames = 0 these act on the base; otherwise they start a transition towards the value.
void LightDirectionTo(int view, Vec3 direction, int frames);
void LightSecondDirectionTo(int view, const Vec3* direction, int frames);
void LightColourTo(int view, int index, uint32_t colour, int frames);
// Shown instead of the light set for the given number of frames.
void SetOverrideDirection(int view, Vec3 direction, int frames);
void SetOverrideSecondDirection(int view, const Vec3* direction);
void SetOverrideColour(int view, int index, uint32_t colour, int frames);

// Shadow lights (index 0 or 1).
void SetShadowLightEnabled(int view, int index, bool enabled);
void SetShadowLightAutoFit(int view, int index, bool autoFit);
void SetShadowLightPosition(int view, int index, Vec3 position);
void SetShadowLightDirection(int view, int index, Vec3 direction);
void SetShadowLightColour(int view, int index, uint32_t colour);
void SetShadowLightFit(int view, int index, float fitDistance, float focusDistance, float fitRadius);
void SetShadowLightProjection(int view, int index, float fieldOfView, float nearZ, float farZ);
void SetShadowLightDepthBias(int view, int index, float bias);

// Reflection plane.
void SetPlaneEnabled(int view, bool enabled);
void SetPlane(int view, Vec3 point, const Vec3* normal);  // null normal: (0, 1, 0)

// Getters. A view index other than 0 or 1 reads view 0. Those of matrices, planes, camera vectors
// and shadow-light projections bring the matrices up to date first.
const ViewRecord& GetViewRecord(int view);
const LightSet& GetLightSet(int view);
const ViewPlane& GetViewPlane(int view);
const ShadowLight& GetShadowLight(int view, int index);
const ViewMatrixSet& GetViewMatrices(int view);
Vec3 GetCameraEye(int view);
void GetViewViewport(int view, int* x, int* y, int* width, int* height);
int GetShadowLightCount(int view);
const float* GetFogConstants(int view);  // 3 x 4 floats
