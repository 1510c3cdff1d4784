// The draw callbacks of the sprite and line types: one run of the draw list becomes as few draw calls
// as possible, batched by blend mode, texture and filter, up to 4096 quads or lines per call.
// Both draw into whatever target the frame's pass has bound, in its pixels, with no transform.
#include <cmath>

#include "gfx/device.h"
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

}  // namespace

void SpriteDrawRun(SpriteObject* const* objects, int count) {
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
    const SpriteArea& s = *SpriteAreaOf(objects[i]);
    // Exact comparisons: only a sprite drawn at its own size and upright is point sampled.
    const int filter = (s.scaleX != 1.0f || s.scaleY != 1.0f || s.rotation != 0.0f) ? 1 : 0;
    const int blend = BlendIndex(s.blend);
    if (blend != batchBlend || s.texture != batchTexture || filter != batchFilter || pending == kMaxQuadsPerDraw) {
      DrawQuads(d, pending);
      if (blend != batchBlend) SetTwoDStates(d, blend);
      if (s.texture != batchTexture || filter != batchFilter) {
        BindTexture(0, TexGet(s.texture), filter);
        BindTexture(1, nullptr, filter);
      }
      batchBlend = blend;
      batchTexture = s.texture;
      batchFilter = filter;
      pending = 0;
      out = GraphicsDevice.VertexScratch;
    }

    // The half-pixel shift puts a sprite of integral position and size exactly on the pixels it names.
    const float cx = s.x - 0.5f;
    const float cy = s.y - 0.5f;
    const float left = s.width * s.anchorX * s.scaleX;
    const float right = s.width * (1.0f - s.anchorX) * s.scaleX;
    const float top = s.height * s.anchorY * s.scaleY;
    const float bottom = s.height * (1.0f - s.anchorY) * s.scaleY;
    float px[4], py[4];
    if (s.rotation == 0.0f) {
      px[0] = cx - left, py[0] = cy - top;
      px[1] = cx + right, py[1] = cy - top;
      px[2] = cx - left, py[2] = cy + bottom;
      px[3] = cx + right, py[3] = cy + bottom;
    } else {
      // y grows downwards, so a positive angle turns counter-clockwise on screen.
      const float sn = std::sin(s.rotation);
      const float cs = std::cos(s.rotation);
      const float dx[4] = {-left, right, -left, right};
      const float dy[4] = {-top, -top, bottom, bottom};
      for (int k = 0; k < 4; ++k) {
        px[k] = cx + dx[k] * cs + dy[k] * sn;
        py[k] = cy - dx[k] * sn + dy[k] * cs;
      }
    }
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
