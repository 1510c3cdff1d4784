// The two views' records, their defaults, the per-frame count-down of shake, light and fog effects,
// the fog constants and the lazily built camera, projection, shadow and reflection matrices.
// Nothing on screen depends on them in the 2D program; they are kept for the 3D consumers.
#include "frame/views.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "device/device.h"

// Setters write into g_views, and those that feed the matrices also set the view's dirty mark.
// UpdateViews runs once a frame, spends one frame of each running effect and leaves the resulting
// values in the same record; ComputeFogConstants packs its fog result, so it belongs after it.
// Matrices are built only on demand: GetViewMatrices, GetShadowLight and GetCameraEye go through
// UpdateViewMatrices, which does the work for an enabled, dirty view and then clears the mark. The
// maths uses row vectors, with the translation in row 3, and left-handed axes. Setters ignore a
// view number out of range, while getters answer for view 0.
ViewState g_views;

namespace {

bool ValidView(int view) { return view >= 0 && view < kViewCount; }
bool ValidShadow(int view, int index) { return ValidView(view) && index >= 0 && index < kShadowLightsPerView; }

// A zero vector comes back as zero instead of dividing by its length, so a caller may get a result
// that is not of unit length.
Vec3 Normalise(Vec3 v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (len == 0.0f) return {0, 0, 0};
  return {v.x / len, v.y / len, v.z / len};
}
Vec3 Sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 Scale(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Mat4 Identity() {
  Mat4 m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

// With row vectors the left factor acts first: Multiply(view, projection) takes a point into view
// space and then projects it.
Mat4 Multiply(const Mat4& a, const Mat4& b) {
  Mat4 r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

// General 4x4 inverse by cofactors; a singular matrix gives the identity.
Mat4 Inverse(const Mat4& a) {
  // The matrix is read as 16 floats, element [row][col] at 4 * row + col. The adjugate is filled
  // first and divided by the determinant at the end. The full inverse is needed because a matrix
  // given to SetCameraMatrix may scale or skew, where transposing the rotation would not do.
  const float* m = &a.m[0][0];
  float inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // The first row of the matrix times the first column of the adjugate is the determinant, so the
  // cofactors already computed serve again.
  const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  if (det == 0.0f) return Identity();
  Mat4 r;
  for (int i = 0; i < 16; ++i) (&r.m[0][0])[i] = inv[i] / det;
  return r;
}

// Camera placed at eye looking at target: rows are the right, up and forward axes, then the eye.
Mat4 LookAtCamera(Vec3 eye, Vec3 target, Vec3 up) {
  // Up must not be parallel to the view direction, and eye must differ from target: otherwise the
  // cross product is zero, the matrix is singular and Inverse answers with the identity. For the
  // default eye (0, 0, 5) and target (0, 0, 0), z is (0, 0, -1), x is (-1, 0, 0) and y is (0, 1,
  // 0). y needs no Normalise, being the cross product of two perpendicular unit vectors.
  Vec3 z = Normalise(Sub(target, eye));
  Vec3 x = Normalise(Cross(up, z));
  Vec3 y = Cross(z, x);
  Mat4 m = Identity();
  m.m[0][0] = x.x, m.m[0][1] = x.y, m.m[0][2] = x.z;
  m.m[1][0] = y.x, m.m[1][1] = y.y, m.m[1][2] = y.z;
  m.m[2][0] = z.x, m.m[2][1] = z.y, m.m[2][2] = z.z;
  m.m[3][0] = eye.x, m.m[3][1] = eye.y, m.m[3][2] = eye.z;
  return m;
}

// Left-handed off-centre perspective: depth 0 at near, 1 at far.
Mat4 PerspectiveOffCentre(float l, float r, float b, float t, float n, float f) {
  // Needs l != r, b != t and n != f, since each difference is a divisor. With n = 1 and f = 101,
  // m[2][2] is 1.01 and m[3][2] is -1.01: z = 1 gives 0, and z = 101 gives 101, which the divide
  // by w turns into 1.
  Mat4 m{};
  m.m[0][0] = 2 * n / (r - l);
  m.m[1][1] = 2 * n / (t - b);
  m.m[2][0] = (l + r) / (l - r);
  m.m[2][1] = (t + b) / (b - t);
  m.m[2][2] = f / (f - n);
  // Copies z into w, so the later divide by w makes distant things smaller.
  m.m[2][3] = 1;
  m.m[3][2] = n * f / (n - f);
  return m;
}

// Reflection through the plane a x + b y + c z + d = 0 with a unit normal.
Mat4 Reflection(const float p[4]) {
  // For the default plane at height 0.1 the normal is (0, 1, 0) and d is -0.1, so m[1][1] is -1
  // and m[3][1] is 0.2. A point at y = 0.3 lands at -0.3 + 0.2 = -0.1, as far below the plane as
  // it was above.
  const float a = p[0], b = p[1], c = p[2], d = p[3];
  Mat4 m = Identity();
  m.m[0][0] = 1 - 2 * a * a, m.m[0][1] = -2 * b * a, m.m[0][2] = -2 * c * a;
  m.m[1][0] = -2 * a * b, m.m[1][1] = 1 - 2 * b * b, m.m[1][2] = -2 * c * b;
  m.m[2][0] = -2 * a * c, m.m[2][1] = -2 * b * c, m.m[2][2] = 1 - 2 * c * c;
  m.m[3][0] = -2 * a * d, m.m[3][1] = -2 * b * d, m.m[3][2] = -2 * c * d;
  return m;
}

// Takes the six clip planes out of a combined matrix, in the order left, right, bottom, top, near,
// far. Each is a sum or difference of matrix columns, and a point inside the frustum gives a value
// of zero or more when put into a plane's equation.
void FrustumPlanes(const Mat4& m, float planes[6][4]) {
  auto col = [&](int c, int r) { return m.m[r][c]; };
  for (int r = 0; r < 4; ++r) {
    planes[0][r] = col(3, r) + col(0, r);
    planes[1][r] = col(3, r) - col(0, r);
    planes[2][r] = col(3, r) + col(1, r);
    planes[3][r] = col(3, r) - col(1, r);
    // The near plane is the depth column alone because clip depth starts at 0 here, not at -w.
    planes[4][r] = col(2, r);
    planes[5][r] = col(3, r) - col(2, r);
  }
  for (int i = 0; i < 6; ++i) {
    // The length covers the normal only, but all four numbers are divided by it, so the equation
    // then gives a true distance. A plane without a normal is left as it is, to avoid dividing by
    // zero.
    const float len = std::sqrt(planes[i][0] * planes[i][0] + planes[i][1] * planes[i][1] + planes[i][2] * planes[i][2]);
    if (len > 0)
      for (float& v : planes[i]) v /= len;
  }
}

// The packed colour is alpha, red, green, blue from the top byte down, while the output order is
// red, green, blue, alpha. 0x8c323232 gives 50 / 255, about 0.196, for each colour channel and 140
// / 255, about 0.549, for alpha.
void ColourToRGBA(uint32_t colour, float out[4]) {
  out[0] = ((colour >> 16) & 0xFF) / 255.0f;
  out[1] = ((colour >> 8) & 0xFF) / 255.0f;
  out[2] = (colour & 0xFF) / 255.0f;
  out[3] = ((colour >> 24) & 0xFF) / 255.0f;
}

// Turns a count-down into 0..1, reaching 1 when one frame remains. With a duration of 5, remaining
// counts 5, 4, 3, 2, 1 give 0, 0.25, 0.5, 0.75, 1. A duration of 1 would divide by zero, so it is
// answered first.
float Progress(int remaining, int duration) {
  if (duration == 1) return 0.0f;
  float t = static_cast<float>(remaining - duration) / static_cast<float>(1 - duration);
  return t < 0 ? 0 : (t > 1 ? 1 : t);
}

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

// Each of alpha, red, green and blue is interpolated as 0..1 and truncated back to 8 bits.
uint32_t ColourLerp(uint32_t a, uint32_t b, float t) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    float v = Lerp(((a >> shift) & 0xFF) / 255.0f, ((b >> shift) & 0xFF) / 255.0f, t);
    // The clamp comes before the conversion because rounding could push v slightly outside 0..1,
    // and a value past 255 would spill into the next channel's bits. Halfway from 0 to 255 is
    // 127.5, stored as 127.
    v = v < 0 ? 0 : (v > 1 ? 1 : v);
    out |= static_cast<uint32_t>(v * 255.0f) << shift;
  }
  return out;
}

// A value in [a, b] from the C library's generator, taken as 15 bits.
float RandomIn(float a, float b) {
  // The range is cut into 10000 steps, with the highest at 9999. For a = -4 and b = 4, r = 2500
  // gives -4 + 2500 * 8 / 10000 = -2.
  const int r = std::rand() & 0x7FFF;
  return a + static_cast<float>(r % 10000) * (b - a) / 10000.0f;
}

// UpdateViews writes the blended fog straight into the live values, so stopping leaves the fog
// where the blend had got to.
void StopFogTransition(ViewRecord& v) { v.fogRemaining = 0; }
// Unlike fog, the blend goes into current while base keeps its start values, so after a stop the
// next UpdateViews shows base again.
void StopLightTransition(LightSet& l) { l.transitionRemaining = 0; }

void RefreshLightRGBA(LightSet& l) {
  for (int i = 0; i < 4; ++i) ColourToRGBA(l.current.colours[i], l.currentRGBA[i]);
}

// Builds one shadow light's view and projection. With autoFit on, it first works out position,
// field of view and depth range from the camera and writes them back into the light, replacing
// what the setters stored.
void BuildShadowLight(ShadowLight& s, const Mat4& camera, Mat4* view, Mat4* projection, Mat4* viewProjection) {
  Vec3 position = s.position;
  Vec3 direction = s.direction;
  if (s.autoFit) {
    // The fit encloses a sphere of fitRadius centred focusDistance ahead of the camera, seen from
    // a light standing d back along its own direction. The defaults, radius 5 and distance 30,
    // give a field of view of 2 * asin(5 / 30), about 0.335 radians, and a depth range of 25 to
    // 35.
    const Vec3 eye{camera.m[3][0], camera.m[3][1], camera.m[3][2]};
    const Vec3 forward{camera.m[2][0], camera.m[2][1], camera.m[2][2]};
    const Vec3 focus = Add(eye, Scale(forward, s.focusDistance));
    float d = s.fitDistance;
    // The light must stay outside the sphere: with the radius above d, asin would get an argument
    // above 1 and return NaN, and nearZ would be negative.
    if (s.fitRadius > d) d = s.fitRadius + 0.001f;
    s.fieldOfView = d > 0 ? 2.0f * std::asin(s.fitRadius / d) : 0.0f;
    s.nearZ = d - s.fitRadius;
    s.farZ = d + s.fitRadius;
    position = Sub(focus, Scale(direction, d));
    s.position = position;
  }
  Vec3 up{0, 1, 0};
  // A light pointing almost straight up or down would be parallel to the usual up vector and leave
  // LookAtCamera without a right axis, so z serves as up instead.
  if (std::fabs(Dot(up, direction)) > 0.999f) up = {0, 0, 1};
  const Mat4 lightCamera = LookAtCamera(position, Add(position, direction), up);
  *view = Inverse(lightCamera);
  // The limits are applied to local copies, so the light keeps the values it was given. An angle
  // of 0 would give a frustum without width, and one of pi an unbounded tangent; near is kept
  // above 0 and far beyond near because the projection divides by their difference.
  float fov = s.fieldOfView;
  if (fov < 0.000017453294f) fov = 0.000017453294f;
  if (fov > 3.139847f) fov = 3.139847f;
  const float n = s.nearZ > 0 ? s.nearZ : 0.001f;
  const float f = s.farZ > n ? s.farZ : n + 1.0f;
  const float h = n * std::tan(fov * 0.5f);
  *projection = PerspectiveOffCentre(-h, h, -h, h, n, f);
  *viewProjection = Multiply(*view, *projection);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Defaults and per-frame update
// ---------------------------------------------------------------------------------------------
// ---------------------------------------------------------------------------------------------
// [SECTION] The views' rectangles on the device
// ---------------------------------------------------------------------------------------------
namespace {
// Any number other than 0 or 1 selects the whole back buffer, so SetViewportForView and
// SetScissorForView can also undo a view's rectangle.
void ViewRectangle(int view, int* x, int* y, int* w, int* h) {
  if (view == 0 || view == 1) {
    const ViewRecord& v = g_views.views[view];
    *x = v.viewportX;
    *y = v.viewportY;
    *w = v.viewportWidth;
    *h = v.viewportHeight;
    return;
  }
  *x = 0;
  *y = 0;
  *w = GraphicsDevice.backBufferWidth;
  *h = GraphicsDevice.backBufferHeight;
}
}  // namespace

void SetViewportForView(int view) {
  int x, y, w, h;
  ViewRectangle(view, &x, &y, &w, &h);
  SetViewportRect(x, y, w, h);
}

void SetScissorForView(int view) {
  int x, y, w, h;
  ViewRectangle(view, &x, &y, &w, &h);
  SetScissorRect(x, y, w, h);
}


// Clears raw bytes, so ViewState must stay trivially copyable. This also zeroes what
// ApplyDefaultViews leaves alone, such as the camera angles and the built matrices.
void ViewsClear() { std::memset(&g_views, 0, sizeof(g_views)); }

// Puts each view back to its starting state, going through the setters wherever a value is
// derived, as with the plane equation and the aspect ratio. Nothing is built here; the dirty mark
// leaves the matrices to the next getter that needs them.
void ApplyDefaultViews(int32_t layoutWidth, int32_t layoutHeight) {
  for (int v = 0; v < kViewCount; ++v) {
    LightSet& l = g_views.lights[v];
    l.base.direction = Normalise({1, -1, 1});
    l.base.secondDirection = {0, 1, 0};
    l.base.colours[0] = 0xff646478;
    l.base.colours[1] = 0xff646450;
    l.base.colours[2] = 0xFFFFFFFF;
    l.base.colours[3] = 0xFFFFFFFF;
    // All four sets start equal, so a first transition or override of one property leaves the
    // others looking as they were.
    l.target = l.base;
    l.override = l.base;
    l.current = l.base;
    l.transitionRemaining = l.transitionDuration = 0;
    l.overrideRemaining = 0;
    RefreshLightRGBA(l);

    ViewRecord& r = g_views.views[v];
    r.fogEnabled = 0;
    r.fogRemaining = 0;
    r.fogStart = r.fogFromStart = r.fogToStart = 0;
    r.fogEnd = r.fogFromEnd = r.fogToEnd = 100;
    r.fogColour = r.fogFromColour = r.fogToColour = 0xFFFFFFFF;
    ColourToRGBA(r.fogColour, r.fogColourRGBA);
    r.secondRangeEnabled = 0;
    r.secondRangeStart = r.secondRangeEnd = 0;

    for (ShadowLight& s : g_views.shadows[v]) {
      s.enabled = 0;
      s.direction = Normalise({1, -1, 1});
      s.colour = 0x8c323232;
      ColourToRGBA(s.colour, s.colourRGBA);
      s.fitDistance = 30;
      s.focusDistance = 4.8f;
      s.fitRadius = 5;
      s.autoFit = 1;
      s.position = {0, 0, 0};
      s.depthBias = 0.008f;
    }

    ViewPlane& p = g_views.planes[v];
    p.enabled = 0;
    SetPlane(v, {0, 0.1f, 0}, nullptr);

    // Only view 0 starts enabled. UpdateViewMatrices skips the others until SetViewEnabled turns
    // them on.
    r.enabled = v == 0 ? 1 : 0;
    r.cameraMode = 1;
    r.fieldOfView = 0.7853982f;
    r.centreX = r.centreY = 0.5f;
    r.eye = {0, 0, 5};
    r.target = {0, 0, 0};
    r.up = {0, 1, 0};
    SetViewViewport(v, 0, 0, layoutWidth, layoutHeight);
    SetClipRange(v, 0.1f, 100, 100);
    r.dirty = 1;
    // The default request of 0 frames must win over whatever ran before the reset.
    r.shakeRemaining = 0;
    RequestShake(v, 0, 0, 0, 1, 5);
  }
}

// A lower number is a stronger priority: while a shake runs, a request with a higher number is
// dropped, and an equal or lower one replaces it. With priority 2 running, 5 is refused and 2 or 1
// is accepted. An accepted request of 0 frames ends the shake.
void RequestShake(int view, int frames, float amplitudeX, float amplitudeY, float decay, int priority) {
  if (!ValidView(view)) return;
  ViewRecord& r = g_views.views[view];
  if (r.shakeRemaining > 0 && r.shakePriority < priority) return;
  r.shakeRemaining = frames;
  r.shakeAmplitudeX = amplitudeX;
  r.shakeAmplitudeY = amplitudeY;
  r.shakeDecay = decay;
  r.shakePriority = priority;
}

// Advances each view by one frame, so its effects are timed in calls, not in seconds. It does not
// set the dirty mark: shake offsets, lights and fog play no part in the matrices.
void UpdateViews() {
  for (int v = 0; v < kViewCount; ++v) {
    ViewRecord& r = g_views.views[v];
    if (r.shakeRemaining > 0) {
      // The offset is drawn before the decay, so the first frame has the full requested amplitude.
      // Starting from 8 with a decay of 0.5, the limits are 8, 4, 2 and so on.
      r.shakeOffsetX = RandomIn(-r.shakeAmplitudeX, r.shakeAmplitudeX);
      r.shakeOffsetY = RandomIn(-r.shakeAmplitudeY, r.shakeAmplitudeY);
      r.shakeAmplitudeX *= r.shakeDecay;
      r.shakeAmplitudeY *= r.shakeDecay;
      --r.shakeRemaining;
    } else {
      r.shakeOffsetX = r.shakeOffsetY = 0;
    }

    LightSet& l = g_views.lights[v];
    // An override hides the transition and also holds its count, so the transition carries on from
    // the same point when the override ends.
    if (l.overrideRemaining > 0) {
      --l.overrideRemaining;
      l.current = l.override;
    } else if (l.transitionRemaining > 0) {
      --l.transitionRemaining;
      // The last frame takes the target itself instead of an interpolated colour, so truncation
      // cannot leave it short, and makes it the base for the next transition.
      if (l.transitionRemaining == 0) {
        l.base = l.target;
        l.current = l.base;
      } else {
        const float t = Progress(l.transitionRemaining, l.transitionDuration);
        // Interpolating between two unit vectors shortens the result: halfway from (1, 0, 0) to
        // (0, 1, 0) the length is about 0.707, hence the Normalise.
        l.current.direction = Normalise({Lerp(l.base.direction.x, l.target.direction.x, t),
                                         Lerp(l.base.direction.y, l.target.direction.y, t),
                                         Lerp(l.base.direction.z, l.target.direction.z, t)});
        l.current.secondDirection = Normalise({Lerp(l.base.secondDirection.x, l.target.secondDirection.x, t),
                                               Lerp(l.base.secondDirection.y, l.target.secondDirection.y, t),
                                               Lerp(l.base.secondDirection.z, l.target.secondDirection.z, t)});
        for (int i = 0; i < 4; ++i) l.current.colours[i] = ColourLerp(l.base.colours[i], l.target.colours[i], t);
      }
    } else {
      l.current = l.base;
    }
    RefreshLightRGBA(l);

    // Fog uses its count before lowering it, where the light transition lowers it first. Over 5
    // frames the fog therefore shows 0, 0.25, 0.5 and 0.75 of the way and then the exact end
    // values.
    if (r.fogRemaining > 0) {
      if (r.fogRemaining == 1) {
        r.fogStart = r.fogToStart;
        r.fogEnd = r.fogToEnd;
        r.fogColour = r.fogToColour;
      } else {
        const float t = Progress(r.fogRemaining, r.fogDuration);
        r.fogStart = Lerp(r.fogFromStart, r.fogToStart, t);
        r.fogEnd = Lerp(r.fogFromEnd, r.fogToEnd, t);
        r.fogColour = ColourLerp(r.fogFromColour, r.fogToColour, t);
      }
      ColourToRGBA(r.fogColour, r.fogColourRGBA);
      --r.fogRemaining;
    }

    // The count is taken here, so GetShadowLightCount notices SetShadowLightEnabled only after the
    // next update.
    int count = 0;
    for (const ShadowLight& s : g_views.shadows[v]) count += s.enabled ? 1 : 0;
    g_views.shadowLightCount[v] = count;
  }
}

// Packs each range as a scale and an offset, so that z * scale + offset is 1 at its start and 0 at
// its end. A start of 20 and an end of 100 give -1 / 80 and 1.25, hence 0.5 at z = 60.
void ComputeFogConstants() {
  for (int v = 0; v < kViewCount; ++v) {
    const ViewRecord& r = g_views.views[v];
    // A range that is switched off is moved to begin at farZ, so the value stays at 1 or above for
    // everything nearer than that.
    const float a = r.fogEnabled ? r.fogStart : r.farZ;
    const float b = r.fogEnabled ? r.fogEnd : r.farZ + 1;
    const float c = r.secondRangeEnabled ? r.secondRangeStart : r.farZ;
    const float d = r.secondRangeEnabled ? r.secondRangeEnd : r.farZ + 1;
    // An empty range would divide by zero; it is treated as a range of length 1.
    const float ba = b - a != 0 ? b - a : 1.0f;
    const float dc = d - c != 0 ? d - c : 1.0f;
    float(*k)[4] = g_views.fogConstants[v];
    std::memcpy(k[0], r.fogColourRGBA, sizeof(k[0]));
    k[1][0] = -1 / ba, k[1][1] = b / ba, k[1][2] = -1 / dc, k[1][3] = d / dc;
    // The same constants as the row before, but with the first range in its switched-off form
    // whatever fogEnabled says.
    k[2][0] = -1, k[2][1] = r.farZ + 1, k[2][2] = -1 / dc, k[2][3] = d / dc;
  }
}

// Rebuilds everything derived from the view's camera, in order: camera, frustum, projections,
// shadow lights, reflection, and last the clip planes, which read the finished products. A
// disabled view returns early with its dirty mark kept, so it is rebuilt on the first request
// after being enabled.
void UpdateViewMatrices(int view) {
  if (!ValidView(view)) return;
  ViewRecord& r = g_views.views[view];
  if (!r.enabled || !r.dirty) return;
  ViewMatrixSet& set = g_views.matrices[view];

  Mat4 camera = Identity();
  switch (r.cameraMode) {
    case 0: {
      // Angles are in radians. All zero gives the identity, looking along +z, and a positive
      // angles.x tips the view down: at pi / 2 the forward row is (0, -1, 0).
      const float sx = std::sin(r.angles.x), cx = std::cos(r.angles.x);
      const float sy = std::sin(r.angles.y), cy = std::cos(r.angles.y);
      const float sz = std::sin(r.angles.z), cz = std::cos(r.angles.z);
      // Roll about z, then pitch about x, then yaw about y.
      camera.m[0][0] = sy * sx * sz + cy * cz, camera.m[0][1] = sz * cx, camera.m[0][2] = sz * sx * cy - sy * cz;
      camera.m[1][0] = sy * sx * cz - sz * cy, camera.m[1][1] = cz * cx, camera.m[1][2] = cz * sx * cy + sy * sz;
      camera.m[2][0] = sy * cx, camera.m[2][1] = -sx, camera.m[2][2] = cy * cx;
      camera.m[3][0] = r.eye.x, camera.m[3][1] = r.eye.y, camera.m[3][2] = r.eye.z;
      break;
    }
    case 1: camera = LookAtCamera(r.eye, r.target, r.up); break;
    // Mode 2 takes the stored matrix as the camera's placement in the world, while mode 3 takes it
    // as a view matrix, which has to be inverted to get that placement.
    case 2: camera = r.matrix; break;
    case 3: camera = Inverse(r.matrix); break;
    // An unknown mode keeps the identity: a camera at the origin looking along +z.
    default: break;
  }
  const Mat4 viewMatrix = Inverse(camera);
  r.matrix = camera;

  float fov = r.fieldOfView;
  if (fov < 0.000017453294f) fov = 0.000017453294f;
  if (fov > 3.139847f) fov = 3.139847f;
  const float n = r.nearZ;
  // The frustum is stored as left, right, bottom, top, near, far. The centre splits the angle,
  // centreY being the share above the axis and centreX the share to its left. By default, a field
  // of view of pi / 4 split at 0.5 with near 0.1 gives a top of 0.1 * tan(pi / 8), about 0.041,
  // and a bottom of -0.041; the sides are scaled by the aspect.
  r.frustum[3] = n * std::tan(fov * r.centreY);
  r.frustum[2] = -n * std::tan(fov * (1 - r.centreY));
  r.frustum[0] = -n * std::tan(fov * r.centreX) * r.aspect;
  r.frustum[1] = r.aspect * n * std::tan(fov * (1 - r.centreX));
  r.frustum[4] = n;
  r.frustum[5] = r.farZ;

  for (Mat4& m : set.matrices) m = Identity();
  set.matrices[kMatCamera] = camera;
  set.matrices[kMatView] = viewMatrix;
  set.matrices[kMatProjection] = PerspectiveOffCentre(r.frustum[0], r.frustum[1], r.frustum[2], r.frustum[3], n, r.farZ);
  set.matrices[kMatProjectionSecond] =
      PerspectiveOffCentre(r.frustum[0], r.frustum[1], r.frustum[2], r.frustum[3], n, r.secondFarZ);
  set.matrices[kMatViewProjection] = Multiply(viewMatrix, set.matrices[kMatProjection]);
  set.matrices[kMatViewProjectionSecond] = Multiply(viewMatrix, set.matrices[kMatProjectionSecond]);

  for (int i = 0; i < kShadowLightsPerView; ++i) {
    // A light's view, projection and combined matrix must have consecutive ids, as they are
    // reached by base + 1 and base + 2. There are slots for two lights: any index but 0 goes to
    // the second. Lights are built whether enabled or not.
    const int base = i == 0 ? kMatShadow0View : kMatShadow1View;
    BuildShadowLight(g_views.shadows[view][i], camera, &set.matrices[base], &set.matrices[base + 1],
                     &set.matrices[base + 2]);
  }

  const ViewPlane& plane = g_views.planes[view];
  set.matrices[kMatReflection] = Reflection(plane.equation);
  // The reflection stands on the left so that a world point is mirrored first and then seen by the
  // ordinary camera.
  set.matrices[kMatReflectedView] = Multiply(set.matrices[kMatReflection], viewMatrix);
  set.matrices[kMatReflectedViewProjection] = Multiply(set.matrices[kMatReflectedView], set.matrices[kMatProjection]);

  FrustumPlanes(set.matrices[kMatViewProjection], set.planes[0]);
  FrustumPlanes(set.matrices[kMatViewProjectionSecond], set.planes[1]);
  FrustumPlanes(set.matrices[kMatReflectedViewProjection], set.planes[2]);
  FrustumPlanes(set.matrices[kMatShadow0ViewProjection], set.planes[3]);
  FrustumPlanes(set.matrices[kMatShadow1ViewProjection], set.planes[4]);
  r.dirty = 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Camera and projection
// ---------------------------------------------------------------------------------------------
void SetViewEnabled(int view, bool enabled) {
  // No dirty mark is needed: changes made while the view was off have kept theirs.
  if (ValidView(view)) g_views.views[view].enabled = enabled ? 1 : 0;
}
void SetCameraMode(int view, int mode) {
  if (!ValidView(view)) return;
  g_views.views[view].cameraMode = mode;
  g_views.views[view].dirty = 1;
}
void SetCameraPositionAngles(int view, Vec3 position, Vec3 angles) {
  if (!ValidView(view)) return;
  g_views.views[view].eye = position;
  g_views.views[view].angles = angles;
  g_views.views[view].dirty = 1;
}
void SetCameraLookAt(int view, Vec3 eye, Vec3 target, const Vec3* up) {
  if (!ValidView(view)) return;
  ViewRecord& r = g_views.views[view];
  r.eye = eye;
  r.target = target;
  r.up = up ? *up : Vec3{0, 1, 0};
  r.dirty = 1;
}
void SetCameraMatrix(int view, const Mat4& matrix) {
  if (!ValidView(view)) return;
  g_views.views[view].matrix = matrix;
  g_views.views[view].dirty = 1;
}
void SetFieldOfView(int view, float radians) {
  if (!ValidView(view)) return;
  g_views.views[view].fieldOfView = radians;
  g_views.views[view].dirty = 1;
}
void SetProjectionCentre(int view, float x, float y) {
  if (!ValidView(view)) return;
  g_views.views[view].centreX = x;
  g_views.views[view].centreY = y;
  g_views.views[view].dirty = 1;
}
void SetViewViewport(int view, int x, int y, int width, int height) {
  if (!ValidView(view)) return;
  ViewRecord& r = g_views.views[view];
  r.viewportX = x;
  r.viewportY = y;
  // A size of at least 1 keeps the aspect ratio finite and above zero.
  r.viewportWidth = width > 0 ? width : 1;
  r.viewportHeight = height > 0 ? height : 1;
  r.aspect = static_cast<float>(r.viewportWidth) / static_cast<float>(r.viewportHeight);
  r.dirty = 1;
}
void SetClipRange(int view, float nearZ, float farZ, float secondFarZ) {
  if (!ValidView(view)) return;
  ViewRecord& r = g_views.views[view];
  r.nearZ = nearZ;
  r.farZ = farZ;
  // The second projection cannot reach beyond the first: a farZ of 50 with a secondFarZ of 80
  // stores 50 for both.
  r.secondFarZ = secondFarZ < farZ ? secondFarZ : farZ;
  r.dirty = 1;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Fog
// ---------------------------------------------------------------------------------------------
void SetFogEnabled(int view, bool enabled) {
  if (!ValidView(view)) return;
  StopFogTransition(g_views.views[view]);
  g_views.views[view].fogEnabled = enabled ? 1 : 0;
}
void SetFogStart(int view, float value) {
  if (!ValidView(view)) return;
  ViewRecord& r = g_views.views[view];
  StopFogTransition(r);
  // From and to are set along with the live value because UpdateViews blends start, end and colour
  // together; a later FogEndTo then leaves this start where it is.
  r.fogStart = r.fogFromStart = r.fogToStart = value;
}
void SetFogEnd(int view, float value) {
  if (!ValidView(view)) return;
  ViewRecord& r = g_views.views[view];
  StopFogTransition(r);
  r.fogEnd = r.fogFromEnd = r.fogToEnd = value;
}
void SetFogColour(int view, uint32_t colour) {
  if (!ValidView(view)) return;
  ViewRecord& r = g_views.views[view];
  StopFogTransition(r);
  r.fogColour = r.fogFromColour = r.fogToColour = colour;
  ColourToRGBA(colour, r.fogColourRGBA);
}
void SetSecondRangeEnabled(int view, bool enabled) {
  if (ValidView(view)) g_views.views[view].secondRangeEnabled = enabled ? 1 : 0;
}
void SetSecondRangeStart(int view, float value) {
  if (ValidView(view)) g_views.views[view].secondRangeStart = value;
}
void SetSecondRangeEnd(int view, float value) {
  if (ValidView(view)) g_views.views[view].secondRangeEnd = value;
}
// Start, end and colour share one count, so a call for one of them sets the duration for all
// three. Calls made together should pass the same number of frames, as the last one decides.
void FogStartTo(int view, float value, int frames) {
  if (!ValidView(view)) return;
  ViewRecord& r = g_views.views[view];
  r.fogRemaining = r.fogDuration = frames;
  r.fogFromStart = r.fogStart;
  r.fogToStart = value;
}
void FogEndTo(int view, float value, int frames) {
  if (!ValidView(view)) return;
  ViewRecord& r = g_views.views[view];
  r.fogRemaining = r.fogDuration = frames;
  r.fogFromEnd = r.fogEnd;
  r.fogToEnd = value;
}
void FogColourTo(int view, uint32_t colour, int frames) {
  if (!ValidView(view)) return;
  ViewRecord& r = g_views.views[view];
  r.fogRemaining = r.fogDuration = frames;
  r.fogFromColour = r.fogColour;
  r.fogToColour = colour;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Light set
// ---------------------------------------------------------------------------------------------
void SetLightDirection(int view, Vec3 direction) { LightDirectionTo(view, direction, 0); }
void SetLightSecondDirection(int view, const Vec3* direction) { LightSecondDirectionTo(view, direction, 0); }
void SetLightColour(int view, int index, uint32_t colour) { LightColourTo(view, index, colour, 0); }

// A transition moves every property towards target, so copy base there before giving a new target
// to one property, or the others drift to whatever target held before.
void CopyLightBaseToTarget(int view) {
  if (ValidView(view)) g_views.lights[view].target = g_views.lights[view].base;
}
// An override replaces the whole light set while it runs; copying base first keeps the properties
// that are not overridden as they were.
void CopyLightBaseToOverride(int view) {
  if (ValidView(view)) g_views.lights[view].override = g_views.lights[view].base;
}

void LightDirectionTo(int view, Vec3 direction, int frames) {
  if (!ValidView(view)) return;
  LightSet& l = g_views.lights[view];
  if (frames <= 0) {
    StopLightTransition(l);
    l.base.direction = Normalise(direction);
    return;
  }
  l.target.direction = Normalise(direction);
  l.transitionRemaining = l.transitionDuration = frames;
}
void LightSecondDirectionTo(int view, const Vec3* direction, int frames) {
  if (!ValidView(view)) return;
  LightSet& l = g_views.lights[view];
  const Vec3 d = direction ? Normalise(*direction) : Vec3{0, 1, 0};
  if (frames <= 0) {
    StopLightTransition(l);
    l.base.secondDirection = d;
    return;
  }
  l.target.secondDirection = d;
  l.transitionRemaining = l.transitionDuration = frames;
}
// Colour numbers run from 1 to 4 and are stored at 0 to 3; a number outside that range is ignored.
void LightColourTo(int view, int index, uint32_t colour, int frames) {
  if (!ValidView(view) || index < 1 || index > 4) return;
  LightSet& l = g_views.lights[view];
  if (frames <= 0) {
    StopLightTransition(l);
    l.base.colours[index - 1] = colour;
    return;
  }
  l.target.colours[index - 1] = colour;
  l.transitionRemaining = l.transitionDuration = frames;
}

void SetOverrideDirection(int view, Vec3 direction, int frames) {
  if (!ValidView(view)) return;
  g_views.lights[view].override.direction = Normalise(direction);
  g_views.lights[view].overrideRemaining = frames;
}
void SetOverrideSecondDirection(int view, const Vec3* direction) {
  if (!ValidView(view)) return;
  g_views.lights[view].override.secondDirection = direction ? Normalise(*direction) : Vec3{0, 1, 0};
  // This sets the count to 0, so call it before SetOverrideDirection or SetOverrideColour, whose
  // frames start the override.
  g_views.lights[view].overrideRemaining = 0;
}
void SetOverrideColour(int view, int index, uint32_t colour, int frames) {
  if (!ValidView(view) || index < 1 || index > 4) return;
  g_views.lights[view].override.colours[index - 1] = colour;
  g_views.lights[view].overrideRemaining = frames;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Shadow lights and plane
// ---------------------------------------------------------------------------------------------
void SetShadowLightEnabled(int view, int index, bool enabled) {
  if (ValidShadow(view, index)) g_views.shadows[view][index].enabled = enabled ? 1 : 0;
}
void SetShadowLightAutoFit(int view, int index, bool autoFit) {
  if (!ValidShadow(view, index)) return;
  g_views.shadows[view][index].autoFit = autoFit ? 1 : 0;
  g_views.views[view].dirty = 1;
}
void SetShadowLightPosition(int view, int index, Vec3 position) {
  if (!ValidShadow(view, index)) return;
  // With autoFit on, the next build replaces this position with the fitted one; it holds only when
  // autoFit is off.
  g_views.shadows[view][index].position = position;
  g_views.views[view].dirty = 1;
}
void SetShadowLightDirection(int view, int index, Vec3 direction) {
  if (!ValidShadow(view, index)) return;
  g_views.shadows[view][index].direction = Normalise(direction);
  g_views.views[view].dirty = 1;
}
void SetShadowLightColour(int view, int index, uint32_t colour) {
  if (!ValidShadow(view, index)) return;
  g_views.shadows[view][index].colour = colour;
  // Colour is no part of the matrices, so the view is not marked dirty.
  ColourToRGBA(colour, g_views.shadows[view][index].colourRGBA);
}
void SetShadowLightFit(int view, int index, float fitDistance, float focusDistance, float fitRadius) {
  if (!ValidShadow(view, index)) return;
  ShadowLight& s = g_views.shadows[view][index];
  s.fitDistance = fitDistance;
  s.focusDistance = focusDistance;
  s.fitRadius = fitRadius;
  g_views.views[view].dirty = 1;
}
// These three values last only with autoFit off, since the fit computes its own.
void SetShadowLightProjection(int view, int index, float fieldOfView, float nearZ, float farZ) {
  if (!ValidShadow(view, index)) return;
  ShadowLight& s = g_views.shadows[view][index];
  s.fieldOfView = fieldOfView;
  s.nearZ = nearZ;
  s.farZ = farZ;
  g_views.views[view].dirty = 1;
}
void SetShadowLightDepthBias(int view, int index, float bias) {
  if (ValidShadow(view, index)) g_views.shadows[view][index].depthBias = bias;
}

void SetPlaneEnabled(int view, bool enabled) {
  if (ValidView(view)) g_views.planes[view].enabled = enabled ? 1 : 0;
}
// Stores the plane as a normal and a distance, the form Reflection reads. A null normal means
// straight up, so the default point (0, 0.1, 0) gives the equation (0, 1, 0, -0.1).
void SetPlane(int view, Vec3 point, const Vec3* normal) {
  if (!ValidView(view)) return;
  ViewPlane& p = g_views.planes[view];
  p.point = point;
  p.normal = normal ? Normalise(*normal) : Vec3{0, 1, 0};
  p.equation[0] = p.normal.x;
  p.equation[1] = p.normal.y;
  p.equation[2] = p.normal.z;
  p.equation[3] = -Dot(p.normal, p.point);
  g_views.views[view].dirty = 1;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Getters
// ---------------------------------------------------------------------------------------------
namespace {
int ViewOrZero(int view) { return ValidView(view) ? view : 0; }
}  // namespace

// Returns the record without building anything, so its frustum and matrix date from the last
// build, not from the latest setter.
const ViewRecord& GetViewRecord(int view) { return g_views.views[ViewOrZero(view)]; }
const LightSet& GetLightSet(int view) { return g_views.lights[ViewOrZero(view)]; }
const ViewPlane& GetViewPlane(int view) { return g_views.planes[ViewOrZero(view)]; }
const ShadowLight& GetShadowLight(int view, int index) {
  view = ViewOrZero(view);
  // The build comes first because the automatic fit writes position, field of view and depth range
  // into the light. An index other than 1 answers with light 0.
  UpdateViewMatrices(view);
  return g_views.shadows[view][index == 1 ? 1 : 0];
}
const ViewMatrixSet& GetViewMatrices(int view) {
  view = ViewOrZero(view);
  UpdateViewMatrices(view);
  return g_views.matrices[view];
}
Vec3 GetCameraEye(int view) {
  view = ViewOrZero(view);
  UpdateViewMatrices(view);
  // Read from the built camera and not from the record's eye, which modes 2 and 3 do not use.
  const Mat4& c = g_views.matrices[view].matrices[kMatCamera];
  return {c.m[3][0], c.m[3][1], c.m[3][2]};
}
void GetViewViewport(int view, int* x, int* y, int* width, int* height) {
  const ViewRecord& r = g_views.views[ViewOrZero(view)];
  // Each output may be null when the caller does not need it.
  if (x) *x = r.viewportX;
  if (y) *y = r.viewportY;
  if (width) *width = r.viewportWidth;
  if (height) *height = r.viewportHeight;
}
int GetShadowLightCount(int view) { return g_views.shadowLightCount[ViewOrZero(view)]; }
// Points at the view's first row of four floats, with the other rows following directly; the
// values are those of the last ComputeFogConstants.
const float* GetFogConstants(int view) { return &g_views.fogConstants[ViewOrZero(view)][0][0]; }
