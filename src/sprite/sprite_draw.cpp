// The draw callbacks of the sprite and line types: one run of the draw list becomes as few draw calls
// as possible, batched by blend mode, texture and filter, up to 4096 quads or lines per call.
// Both draw into whatever target the frame's pass has bound, in its pixels, with no transform.
#include <algorithm>
#include <cmath>

#include "device/device.h"
#include "resource/registry.h"
#include "sprite/sprite.h"

namespace {

constexpr int kBlendAlpha = 1;       // SRCALPHA / INVSRCALPHA, the state every run leaves behind
constexpr int kZFunctionAlways = 7;
constexpr int kCullNone = 2;
constexpr int kFillSolid = 0;

// Modes outside the table draw as a plain copy.
int BlendIndex(int mode) { return mode >= 0 && mode < kBlendModeCount ? mode : 0; }

// Lighting and fog off, no depth writes, depth test always passing, no culling, solid fill.
void SetTwoDStates(raster::Device* d, int blendMode) {
  SetCachedRenderStates(0, 0, kZFunctionAlways, 0, blendMode, kCullNone, kFillSolid, 0, 1);
  raster::SetRenderState(d, raster::RenderState::AlphaTestEnable, 0);
  raster::SetRenderState(d, raster::RenderState::AlphaBlendEnable, 1);
}

// Other drawers may have written the blend factors past the cache; each run starts from a known state.
void ForceAlphaBlend(raster::Device* d) {
  SetTwoDStates(d, kBlendAlpha);
  raster::SetRenderState(d, raster::RenderState::SrcBlend, raster::kBlendSrcAlpha);
  raster::SetRenderState(d, raster::RenderState::DestBlend, raster::kBlendInvSrcAlpha);
}

void SetStage(raster::Device* d, int stage, uint32_t op, uint32_t arg1, uint32_t arg2) {
  raster::SetTextureStageState(d, stage, raster::StageState::ColorOp, op);
  raster::SetTextureStageState(d, stage, raster::StageState::ColorArg1, arg1);
  raster::SetTextureStageState(d, stage, raster::StageState::ColorArg2, arg2);
  raster::SetTextureStageState(d, stage, raster::StageState::AlphaOp, op);
  raster::SetTextureStageState(d, stage, raster::StageState::AlphaArg1, arg1);
  raster::SetTextureStageState(d, stage, raster::StageState::AlphaArg2, arg2);
}

void DrawQuads(raster::Device* d, int quads) {
  if (quads <= 0) return;
  raster::DrawIndexedPrimitiveUP(d, raster::PrimitiveType::TriangleList, 0, quads * 4, quads * 2,
                                 GraphicsDevice.QuadIndexList, raster::IndexFormat::Index16,
                                 GraphicsDevice.VertexScratch, sizeof(ScreenVertex));
}

void DrawLines(raster::Device* d, int lines) {
  if (lines <= 0) return;
  raster::DrawPrimitiveUP(d, raster::PrimitiveType::LineList, lines, GraphicsDevice.VertexScratch,
                          sizeof(ScreenVertex));
}

inline void PutVertex(ScreenVertex* v, float x, float y, uint32_t colour, const float uv[2], float u1, float v1) {
  v->x = x;
  v->y = y;
  v->z = 0.0f;
  v->rhw = 1.0f;
  v->diffuse = colour;
  v->u0 = uv[0];
  v->v0 = uv[1];
  v->u1 = u1;
  v->v1 = v1;
}

// Bounds of points, a pixel wider than the pixel centres they enclose on each side (the rasteriser snaps
// positions to 1/256 pixel); coordinates far off the target are held where they cannot overflow.
bool BoundsOf(const float* xs, const float* ys, int n, PixelBounds* b) {
  double x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) return false;
    x0 = std::min<double>(x0, xs[i]), x1 = std::max<double>(x1, xs[i]);
    y0 = std::min<double>(y0, ys[i]), y1 = std::max<double>(y1, ys[i]);
  }
  static constexpr double kFar = 1 << 28;
  auto hold = [](double v) { return static_cast<int32_t>(std::clamp(v, -kFar, kFar)); };
  b->left = hold(std::floor(x0) - 1);
  b->top = hold(std::floor(y0) - 1);
  b->right = hold(std::ceil(x1) + 2);
  b->bottom = hold(std::ceil(y1) + 2);
  return true;
}

}  // namespace

bool SpriteBounds(const SpriteArea& s, PixelBounds* b) {
  float px[4], py[4];
  SpriteCorners(s, px, py);
  return BoundsOf(px, py, 4, b);
}

bool LineBounds(const LineArea& l, PixelBounds* b) {
  const float xs[2] = {l.start[0], l.end[0]};
  const float ys[2] = {l.start[1], l.end[1]};
  return BoundsOf(xs, ys, 2, b);
}

namespace {

// The sprites' areas come one by one from `areaAt(i)`, the texture of an area from `textureOf(area)`.
template <typename AreaAt, typename TextureOf>
void DrawSprites(int count, AreaAt areaAt, TextureOf textureOf) {
  raster::Device* d = GetDevice();
  if (!d || count <= 0) return;
  UseScreenVertexFormat();
  ForceAlphaBlend(d);
  SetStage(d, 0, raster::kOpModulate, raster::kArgTexture, raster::kArgDiffuse);
  SetStage(d, 1, raster::kOpModulate, raster::kArgCurrent, raster::kArgTexture);

  int batchBlend = -1;
  int batchTexture = -1;
  int batchFilter = -1;
  int pending = 0;
  ScreenVertex* out = GraphicsDevice.VertexScratch;
  for (int i = 0; i < count; ++i) {
    const SpriteArea& s = areaAt(i);
    // Exact comparisons: only a sprite drawn at its own size and upright is point sampled.
    const int filter = (s.scaleX != 1.0f || s.scaleY != 1.0f || s.rotation != 0.0f) ? 1 : 0;
    const int blend = BlendIndex(s.blend);
    if (blend != batchBlend || s.texture != batchTexture || filter != batchFilter || pending == kMaxQuadsPerDraw) {
      DrawQuads(d, pending);
      if (blend != batchBlend) SetTwoDStates(d, blend);
      if (s.texture != batchTexture || filter != batchFilter) {
        BindTexture(0, textureOf(s), filter);
        BindTexture(1, nullptr, filter);
      }
      batchBlend = blend;
      batchTexture = s.texture;
      batchFilter = filter;
      pending = 0;
      out = GraphicsDevice.VertexScratch;
    }

    float px[4], py[4];
    SpriteCorners(s, px, py);
    PutVertex(out + 0, px[0], py[0], s.colour, s.uv[0], 0, 0);
    PutVertex(out + 1, px[1], py[1], s.colour, s.uv[1], 1, 0);
    PutVertex(out + 2, px[2], py[2], s.colour, s.uv[2], 0, 1);
    PutVertex(out + 3, px[3], py[3], s.colour, s.uv[3], 1, 1);
    out += 4;
    ++pending;
  }
  DrawQuads(d, pending);

  // Leave the device as every other 2D drawer expects it.
  SetTwoDStates(d, kBlendAlpha);
  SetStage(d, 1, raster::kOpDisable, raster::kArgTexture, raster::kArgDiffuse);
  raster::SetSamplerState(d, 1, raster::SamplerState::MagFilter, raster::kFilterLinear);
  raster::SetSamplerState(d, 1, raster::SamplerState::MinFilter, raster::kFilterLinear);
  for (int stage = 0; stage < kTextureStages; ++stage) BindTexture(stage, nullptr, 1);
}

}  // namespace

void SpriteDrawRun(SpriteObject* const* objects, int count) {
  DrawSprites(
      count, [objects](int i) -> const SpriteArea& { return *SpriteAreaOf(objects[i]); },
      [](const SpriteArea& s) { return TexGet(s.texture); });
}

void SpriteDrawArea(const SpriteArea& area, const DeviceTexture* texture) {
  DrawSprites(
      1, [&area](int) -> const SpriteArea& { return area; }, [texture](const SpriteArea&) { return texture; });
}

void LineDrawRun(SpriteObject* const* objects, int count) {
  raster::Device* d = GetDevice();
  if (!d || count <= 0) return;
  UseScreenVertexFormat();
  ForceAlphaBlend(d);
  BindTexture(0, nullptr, 1);

  int batchBlend = kBlendAlpha;
  int pending = 0;
  ScreenVertex* out = GraphicsDevice.VertexScratch;
  static const float kNoUv[2] = {0, 0};
  for (int i = 0; i < count; ++i) {
    const LineArea& l = *LineAreaOf(objects[i]);
    const int blend = BlendIndex(static_cast<int>(l.blend & 0x1F));
    if (blend != batchBlend || pending == kMaxQuadsPerDraw) {
      DrawLines(d, pending);
      pending = 0;
      out = GraphicsDevice.VertexScratch;
      if (blend != batchBlend) {
        SetTwoDStates(d, blend);
        batchBlend = blend;
      }
    }
    // Lines are placed exactly as stored, without the sprites' half-pixel shift.
    PutVertex(out + 0, l.start[0], l.start[1], l.startColour, kNoUv, 0, 0);
    PutVertex(out + 1, l.end[0], l.end[1], l.endColour, kNoUv, 0, 0);
    out += 2;
    ++pending;
  }
  DrawLines(d, pending);
}
