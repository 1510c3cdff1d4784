// The rasteriser's geometry: triangle and quad scan conversion by the top-left rule, line stepping, and the
// texture-stage evaluation that feeds the row loops of spans.cpp.
// Positions snap to 1/256 pixel; a pixel belongs to a triangle when its centre (integer coordinates) lies
// inside, or on a left or top edge. Two triangles of a convex quad are drawn as one four-edged polygon, which
// covers the same pixels and lets each row be one span.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>

#include "platform/raster/internal.h"
#include "platform/raster/spans.h"

namespace raster {

namespace {

constexpr int kSubPixel = 256;
constexpr double kMaxCoordinate = 1 << 21;  // vertices farther out than this are not drawn

struct Vertex {
  double x, y;
  uint32_t colour;
  float u[2], v[2];
};

inline Vertex ReadVertex(const uint8_t* p) {
  float f[4];
  Vertex v;
  std::memcpy(f, p, 16);
  v.x = f[0];
  v.y = f[1];
  std::memcpy(&v.colour, p + 16, 4);
  std::memcpy(f, p + 20, 16);
  v.u[0] = f[0];
  v.v[0] = f[1];
  v.u[1] = f[2];
  v.v[1] = f[3];
  return v;
}

// How stage 0 and the stages after it combine, when the row loops can draw it.
enum class Source { Diffuse, Texture, Modulate };

struct StageSampler {
  bool present = false;
  Surface* surface = nullptr;  // level 0, which the sampler reads
  SpanSampler sampler;
  uint32_t texCoord = 0;  // which coordinate set
};

struct HoleGroup;

// Everything a draw call needs, gathered once per call.
struct DrawContext {
  const DrawStates* states = nullptr;
  bool banded = false;  // one band of a recorded frame: pixels only, the surfaces' flags stay as they are
  Surface* target = nullptr;
  uint32_t* pixels = nullptr;
  int pitch = 0;  // in pixels
  Rect clip;
  Rect unscissored;  // the clip without the scissor: where a row's texture coordinates are taken from
  BlendSetup blend;
  uint32_t cull = kCullNone;
  StageSampler stages[kMaxTextureStages];
  int stageCount = 0;          // stages before the first disabled one
  bool simple = false;         // the row loops can draw it
  Source source = Source::Diffuse;
  HoleGroup* group = nullptr;  // a band's run of hole draws: holes are held here and drawn together
};

// A row buffer for fetched texels: drawing allocates nothing. Each draw thread has its own.
alignas(64) thread_local uint32_t gRow[kMaxSurfaceSide];

// A turned picture filtered linearly walks across the texture's rows, and one target row reads more texel
// lines than the first-level cache holds. Drawn in columns of gTileWidth pixels, row after row, most lines
// one row reads are read again by the next few rows while still there; the lines the row kTileAhead rows
// further down will read are asked for ahead of time, as the hardware's prefetch does not follow the walk.
int gTileWidth = kDefaultTileWidth;  // pixels; 0 draws whole rows (SetTurnedTileWidth); taken into DrawStates
bool gAlphaOnlyLoops = true;          // SetAlphaOnlyLoops
bool gHoleGroups = true;              // SetHoleGroups
constexpr int kHoleRowsAhead = 4;
constexpr int64_t kPrefetchedPlaneBytes = 256 * 1024;
constexpr int kTileAhead = 8;        // rows
struct TileSpan {
  int y, x0, x1;  // pixels x0..x1 of target row y
  int64_t s, t;   // the coordinates at x0
};
thread_local TileSpan gSpans[kMaxSurfaceSide];  // written by FillPolygon for one draw

// A format without alpha: its alpha reads as 255.
bool OpaqueFormat(uint32_t format) {
  return format == kFormatX8R8G8B8 || format == kFormatR5G6B5 || format == kFormatX1R5G5B5 ||
         format == kFormatR8G8B8 || format == kFormatL8;
}

SpanSampler MakeSampler(const DrawStates* d, int stage, Texture* t) {
  SpanSampler s;
  const Surface& level = t->levels[0];
  s.texels = level.argb;
  s.width = level.width;
  s.height = level.height;
  s.wrapU = d->samplerStates[stage][int(SamplerState::AddressU)] != kAddressClamp;
  s.wrapV = d->samplerStates[stage][int(SamplerState::AddressV)] != kAddressClamp;
  // Magnification and minification share one filter here: linear when either asks for it.
  s.linear = d->samplerStates[stage][int(SamplerState::MagFilter)] == kFilterLinear ||
             d->samplerStates[stage][int(SamplerState::MinFilter)] == kFilterLinear;
  s.opaque = OpaqueFormat(t->format);
  return s;
}

// Which source an operation with its two arguments yields, or false when the row loops cannot draw it.
bool Classify(uint32_t op, uint32_t a1, uint32_t a2, Source* out) {
  auto single = [&](uint32_t a, Source* o) {
    if (a == kArgTexture) *o = Source::Texture;
    else if (a == kArgDiffuse || a == kArgCurrent) *o = Source::Diffuse;
    else return false;
    return true;
  };
  switch (op) {
    case kOpSelectArg1: return single(a1, out);
    case kOpSelectArg2: return single(a2, out);
    case kOpModulate: {
      Source s1, s2;
      if (!single(a1, &s1) || !single(a2, &s2)) return false;
      if (s1 == s2) return false;  // texture squared or diffuse squared: the general path
      *out = Source::Modulate;
      return true;
    }
    default: return false;
  }
}

// Whether a later stage leaves the current colour as it is (nothing bound, or only CURRENT selected).
bool IsIdentityStage(const uint32_t* st, bool hasTexture) {
  auto identity = [&](uint32_t op, uint32_t a1, uint32_t a2) {
    if (op == kOpSelectArg1) return a1 == kArgCurrent;
    if (op == kOpSelectArg2) return a2 == kArgCurrent;
    if (op == kOpModulate && !hasTexture)
      return (a1 == kArgCurrent && a2 == kArgTexture) || (a1 == kArgTexture && a2 == kArgCurrent);
    return false;
  };
  return identity(st[int(StageState::ColorOp)], st[int(StageState::ColorArg1)], st[int(StageState::ColorArg2)]) &&
         identity(st[int(StageState::AlphaOp)], st[int(StageState::AlphaArg1)], st[int(StageState::AlphaArg2)]);
}

// The texture's alpha plane and its blocks, made or brought up to date; false for a texture too large to
// keep them beside (the loops then read the texels themselves) or when there is no memory for them.
constexpr int64_t kMaxAlphaPlaneTexels = int64_t(1) << 22;
bool AlphaPlane(Texture* t) {
  const Surface& level = t->levels[0];
  const int64_t texels = int64_t(level.width) * level.height;
  if (texels > kMaxAlphaPlaneTexels || level.clearPending) return false;
  if (t->alpha && t->alphaContents == t->contents) return true;
  const int bw = (level.width + 15) / 16, bh = (level.height + 15) / 16;
  if (!t->alpha) t->alpha.reset(new (std::nothrow) uint16_t[size_t(texels) + 2]());
  if (!t->alphaBlocks) t->alphaBlocks.reset(new (std::nothrow) uint8_t[size_t(bw) * bh]());
  if (!t->alpha || !t->alphaBlocks) return false;
  uint16_t* out = t->alpha.get();
  uint8_t* blocks = t->alphaBlocks.get();
  std::memset(blocks, 0, size_t(bw) * bh);
  const int w = level.width;
  for (int y = 0; y < level.height; ++y) {
    const uint32_t* row = level.argb + size_t(y) * w;
    const uint32_t* below = y + 1 < level.height ? row + w : nullptr;
    uint16_t* o = out + size_t(y) * w;
    uint8_t* b = blocks + size_t(y / 16) * bw;
    for (int x = 0; x < w; ++x) {
      const uint32_t a = row[x] >> 24;
      o[x] = uint16_t(a | (below ? (below[x] >> 24) << 8 : 0u));
      b[x / 16] |= uint8_t(a != 0);
    }
  }
  t->alphaContents = t->contents;
  return true;
}

// Whether the texture's alpha plane is up to date, without making it.
bool AlphaPlaneReady(const Texture* t) { return t->alpha && t->alphaBlocks && t->alphaContents == t->contents; }

void BuildContext(const DrawStates* d, const Band* band, DrawContext* c) {
  c->states = d;
  c->banded = band != nullptr;
  c->target = d->target;
  c->pixels = c->target->argb;
  c->pitch = c->target->width;
  Rect clip{int32_t(d->viewport.x), int32_t(d->viewport.y), int32_t(d->viewport.x + d->viewport.width),
            int32_t(d->viewport.y + d->viewport.height)};
  clip.left = std::max(clip.left, 0);
  clip.top = std::max(clip.top, 0);
  clip.right = std::min(clip.right, c->target->width);
  clip.bottom = std::min(clip.bottom, c->target->height);
  c->unscissored = clip;
  if (d->renderStates[int(RenderState::ScissorTestEnable)]) {
    clip.left = std::max(clip.left, d->scissor.left);
    clip.top = std::max(clip.top, d->scissor.top);
    clip.right = std::min(clip.right, d->scissor.right);
    clip.bottom = std::min(clip.bottom, d->scissor.bottom);
  }
  // A band narrows the rows only: every row keeps the columns and coordinates of the whole draw.
  if (band) {
    clip.top = std::max(clip.top, band->top);
    clip.bottom = std::min(clip.bottom, band->bottom);
  }
  c->clip = clip;
  const bool enabled = d->renderStates[int(RenderState::AlphaBlendEnable)] != 0;
  c->blend.source = d->renderStates[int(RenderState::SrcBlend)];
  c->blend.destination = d->renderStates[int(RenderState::DestBlend)];
  c->blend.kind = ChooseBlend(enabled, c->blend.source, c->blend.destination);
  c->blend.destAlphaOne = c->target->format != kFormatA8R8G8B8;
  c->cull = d->renderStates[int(RenderState::CullMode)];

  c->stageCount = 0;
  for (int s = 0; s < kMaxTextureStages; ++s) {
    if (d->stageStates[s][int(StageState::ColorOp)] == kOpDisable) break;
    c->stageCount = s + 1;
    StageSampler& st = c->stages[s];
    Texture* t = d->textures[s];
    st.present = t && t->levelCount > 0 && t->levels[0].argb;
    st.surface = st.present ? &t->levels[0] : nullptr;
    if (st.present) st.sampler = MakeSampler(d, s, t);
    st.texCoord = std::min<uint32_t>(d->stageStates[s][int(StageState::TexCoordIndex)], 1);
  }
  // Additive draws of a texture with alpha may be holes, which read the alpha alone (AddSquaredAlphaSpan):
  // the texture's alpha plane is brought up to date here, once for the whole draw (when it is recorded,
  // for a frame drawn in bands: a band only reads the plane the recording made).
  if ((c->blend.kind == BlendKind::AddColour || c->blend.kind == BlendKind::AddAlpha) && c->stageCount > 0 &&
      c->stages[0].present && !c->stages[0].sampler.opaque && gAlphaOnlyLoops)
    if (band ? AlphaPlaneReady(d->textures[0]) : AlphaPlane(d->textures[0])) {
      c->stages[0].sampler.alpha = d->textures[0]->alpha.get();
      c->stages[0].sampler.alphaBlocks = d->textures[0]->alphaBlocks.get();
    }
  c->simple = false;
  if (c->stageCount == 0) {
    c->simple = true;
    c->source = Source::Diffuse;
    return;
  }
  const uint32_t* s0 = d->stageStates[0];
  Source colour, alpha;
  if (!Classify(s0[int(StageState::ColorOp)], s0[int(StageState::ColorArg1)], s0[int(StageState::ColorArg2)], &colour))
    return;
  if (!Classify(s0[int(StageState::AlphaOp)], s0[int(StageState::AlphaArg1)], s0[int(StageState::AlphaArg2)], &alpha))
    return;
  if (colour != alpha || c->stages[0].texCoord != 0) return;
  for (int s = 1; s < c->stageCount; ++s)
    if (!IsIdentityStage(d->stageStates[s], c->stages[s].present)) return;
  c->simple = true;
  c->source = colour;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Per-pixel evaluation of the stages (the path for everything the row loops do not cover)
// ---------------------------------------------------------------------------------------------
uint32_t Operate(uint32_t op, uint32_t a, uint32_t b, uint32_t mask) {
  switch (op) {
    case kOpSelectArg1: return a & mask;
    case kOpSelectArg2: return b & mask;
    case kOpModulate: {
      uint32_t out = 0;
      for (int shift = 0; shift < 32; shift += 8)
        if ((mask >> shift) & 0xFF) out |= Mul255((a >> shift) & 0xFF, (b >> shift) & 0xFF) << shift;
      return out;
    }
    default: return a & mask;
  }
}

uint32_t ShadePixel(const DrawContext& c, uint32_t diffuse, const float* u, const float* v) {
  const DrawStates* d = c.states;
  uint32_t current = diffuse;
  for (int s = 0; s < c.stageCount; ++s) {
    const uint32_t* st = d->stageStates[s];
    const StageSampler& sm = c.stages[s];
    const uint32_t tex = sm.present ? SampleAt(sm.sampler, u[sm.texCoord], v[sm.texCoord]) : 0xFFFFFFFFu;
    auto arg = [&](uint32_t a) { return a == kArgTexture ? tex : (a == kArgDiffuse ? diffuse : current); };
    const uint32_t rgb = Operate(st[int(StageState::ColorOp)], arg(st[int(StageState::ColorArg1)]),
                                 arg(st[int(StageState::ColorArg2)]), 0x00FFFFFFu);
    uint32_t alpha;
    if (st[int(StageState::AlphaOp)] == kOpDisable)
      alpha = current & 0xFF000000u;
    else
      alpha = Operate(st[int(StageState::AlphaOp)], arg(st[int(StageState::AlphaArg1)]),
                      arg(st[int(StageState::AlphaArg2)]), 0xFF000000u);
    current = rgb | alpha;
  }
  return current;
}

// The sampler of SampleAt filters too when linear is set; ShadePixel goes through it.

// ---------------------------------------------------------------------------------------------
// [SECTION] Attribute planes and polygons
// ---------------------------------------------------------------------------------------------
struct Plane {
  double a = 0, b = 0, c = 0;  // value = a x + b y + c
  double At(double x, double y) const { return a * x + b * y + c; }
};

Plane MakePlane(const Vertex& p0, const Vertex& p1, const Vertex& p2, double f0, double f1, double f2) {
  const double x1 = p1.x - p0.x, y1 = p1.y - p0.y, x2 = p2.x - p0.x, y2 = p2.y - p0.y;
  const double det = x1 * y2 - y1 * x2;
  Plane pl;
  if (det == 0) {
    pl.c = f0;
    return pl;
  }
  pl.a = ((f1 - f0) * y2 - (f2 - f0) * y1) / det;
  pl.b = ((f2 - f0) * x1 - (f1 - f0) * x2) / det;
  pl.c = f0 - pl.a * p0.x - pl.b * p0.y;
  return pl;
}

struct Edge {
  int64_t ax, ay, dx, dy;
  int64_t bias;  // 0 on a top or left edge (its pixels belong to the polygon), 1 otherwise
  // A vertical edge bounds every row at the same column: lo (a > 0) or hi (a < 0), found once.
  bool vertical;
  int64_t bound;
};

inline int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
  int64_t q = a / b;
  if ((a % b != 0) && (a < 0)) --q;
  return q;
}
inline int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// Pixel columns [*x0, *x1] of row py inside every edge; false when none.
// Inside means  dx (PY - ay) - dy (PX - ax) - bias >= 0, with PX = px * 256 and PY = py * 256.
inline bool RowSpan(const Edge* edges, int count, int py, int left, int right, int* x0, int* x1) {
  int64_t lo = left, hi = right - 1;
  const int64_t py256 = int64_t(py) * kSubPixel;
  for (int i = 0; i < count; ++i) {
    const Edge& e = edges[i];
    if (e.vertical) {
      if (e.dy < 0) lo = std::max(lo, e.bound); else hi = std::min(hi, e.bound);
    } else {
      const int64_t k = e.dx * (py256 - e.ay) + e.dy * e.ax - e.bias;
      const int64_t a = -e.dy * kSubPixel;
      if (a > 0) lo = std::max(lo, CeilDiv(-k, a));
      else if (a < 0) hi = std::min(hi, FloorDiv(k, -a));
      else if (k < 0) return false;
    }
    if (lo > hi) return false;
  }
  *x0 = int(lo);
  *x1 = int(hi);
  return true;
}

// Columns [*x0, *x1] of row py inside the edges and the clip, and *from, the first column the row would
// have without the scissor. Texture coordinates along a row are taken at *from and stepped from there, so
// a draw cut by a scissor gives exactly the pixels of the same draw uncut.
inline bool ClippedRow(const Rect& clip, const Rect& unscissored, const Edge* edges, int count, int py, int* x0,
                       int* x1, int* from) {
  int a, b;
  if (!RowSpan(edges, count, py, unscissored.left, unscissored.right, &a, &b)) return false;
  *from = a;
  *x0 = std::max(a, clip.left);
  *x1 = std::min(b, clip.right - 1);
  return *x0 <= *x1;
}

struct Snapped {
  int64_t x, y;
};

inline int64_t Round(double v) { return int64_t(v >= 0 ? v + 0.5 : v - 0.5); }

constexpr double kFix = 4294967296.0;  // 32.32 fixed point

// Row y's clipped pixels x0..x1 of a textured polygon and the texel coordinates at x0 (fixed point) from
// the planes ps and pt (texels) stepped by (ds, dt) a pixel; false for a row with no pixel, or whose
// coordinates run out of range.
inline bool TexelRowStart(const Rect& clip, const Rect& unscissored, const Edge* edges, int edgeCount, const Plane& ps,
                          const Plane& pt, int64_t ds, int64_t dt, int y, int* x0, int* x1, int64_t* s, int64_t* t) {
  int from;
  if (!ClippedRow(clip, unscissored, edges, edgeCount, y, x0, x1, &from)) return false;
  const double sv = ps.At(from, y), tv = pt.At(from, y);
  if (!(std::fabs(sv) < 1e9 && std::fabs(tv) < 1e9)) return false;
  *s = Round(sv * kFix) + (*x0 - from) * ds;
  *t = Round(tv * kFix) + (*x0 - from) * dt;
  return true;
}

inline Snapped Snap(const Vertex& v) { return Snapped{Round(v.x * kSubPixel), Round(v.y * kSubPixel)}; }

inline bool Drawable(const Vertex& v) { return std::fabs(v.x) < kMaxCoordinate && std::fabs(v.y) < kMaxCoordinate; }

Edge MakeEdge(Snapped a, Snapped b) {
  Edge e{a.x, a.y, b.x - a.x, b.y - a.y, 0, false, 0};
  const bool topLeft = e.dy < 0 || (e.dy == 0 && e.dx > 0);
  e.bias = topLeft ? 0 : 1;
  if (e.dx == 0 && e.dy != 0) {
    e.vertical = true;
    const int64_t k = e.dy * e.ax - e.bias, av = -e.dy * kSubPixel;
    e.bound = av > 0 ? CeilDiv(-k, av) : FloorDiv(k, -av);
  }
  return e;
}

// The rows of one polygon within the clip: the edges (oriented so that the inside is positive) and the
// first and last row it touches.
struct PolygonRows {
  const DrawContext& c;
  const Edge* edges;
  int edgeCount;
  int y0, y1;

  bool Span(int y, int* x0, int* x1) const { return RowSpan(edges, edgeCount, y, c.clip.left, c.clip.right, x0, x1); }
  // Whether the polygon covers every pixel of the target: a convex polygon does when the four corner
  // pixels of the target lie inside.
  bool CoversTarget() const {
    if (c.banded) return false;  // a band never holds the whole target's fate
    const Surface* t = c.target;
    if (c.clip.left != 0 || c.clip.top != 0 || c.clip.right != t->width || c.clip.bottom != t->height) return false;
    if (y0 != 0 || y1 != t->height - 1) return false;
    int a, b;
    if (!RowSpan(edges, edgeCount, 0, 0, t->width, &a, &b) || a != 0 || b != t->width - 1) return false;
    return RowSpan(edges, edgeCount, y1, 0, t->width, &a, &b) && a == 0 && b == t->width - 1;
  }
  // The target's pending clear: dropped when this draw writes every pixel without reading the old ones.
  void SettleTarget(bool overwritesAll) const {
    if (c.banded) return;  // settled when the draw was recorded
    if (overwritesAll) c.target->clearPending = false; else ResolveClear(c.target);
    c.target->solid = false;
  }
};

// The target's clear colour over every pixel of the rows of the target that the polygon does not cover,
// row by row: what the draw will write is left for it. The clip is the whole target here.
void ClearOutsideRows(const PolygonRows& r, uint32_t colour) {
  const DrawContext& c = r.c;
  const int width = c.target->width, height = c.target->height;
  auto fill = [&](int y, int from, int to) {  // columns from..to-1
    if (to > from) Fill32(c.pixels + size_t(y) * c.pitch + from, size_t(to - from), colour);
  };
  if (r.y0 > 0) Fill32(c.pixels, size_t(r.y0) * c.pitch, colour);
  for (int y = r.y0; y <= r.y1; ++y) {
    int x0, x1;
    if (!r.Span(y, &x0, &x1)) {
      fill(y, 0, width);
      continue;
    }
    fill(y, 0, x0);
    fill(y, x1 + 1, width);
  }
  if (r.y1 + 1 < height) Fill32(c.pixels + size_t(r.y1 + 1) * c.pitch, size_t(height - r.y1 - 1) * c.pitch, colour);
}

// One colour over every covered pixel.
void FillSolid(const PolygonRows& r, uint32_t colour) {
  const DrawContext& c = r.c;
  // One colour copied over the whole target is a clear of it.
  if (c.blend.kind == BlendKind::Copy && c.target->argb && r.CoversTarget()) {
    c.target->clearPending = true;
    c.target->clearColour = colour;
    return;
  }
  r.SettleTarget(false);
  // Rows that span the whole target lie end to end in memory: they go to the row loop as one run.
  int runStart = -1, runRows = 0;
  auto flush = [&] {
    if (runRows > 0) BlendSolid(c.blend, colour, c.pixels + size_t(runStart) * c.pitch, runRows * c.pitch);
    runRows = 0;
  };
  for (int y = r.y0; y <= r.y1; ++y) {
    int x0, x1;
    if (!r.Span(y, &x0, &x1)) continue;
    if (x0 == 0 && x1 == c.pitch - 1) {
      if (runRows == 0) runStart = y;
      ++runRows;
      continue;
    }
    flush();
    BlendSolid(c.blend, colour, c.pixels + size_t(y) * c.pitch + x0, x1 - x0 + 1);
  }
  flush();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Holes
// ---------------------------------------------------------------------------------------------
// A hole: a texture with alpha in a colour of alpha only, added. Red, green and blue add 0, so only the
// alpha is sampled and written; the texture is read far less than the rows' pixels, and in place.
bool IsHole(const DrawContext& c, Source source, uint32_t colour) {
  const SpanSampler& sm = c.stages[0].sampler;
  return gAlphaOnlyLoops && source == Source::Modulate && (colour & 0x00FFFFFFu) == 0 && !sm.opaque &&
         (c.blend.kind == BlendKind::AddColour || c.blend.kind == BlendKind::AddAlpha) && sm.texels != c.pixels;
}

// What a hole's rows read, made once for the hole: its edges, its rows in the clip, its texel planes and
// its sampler.
struct Hole {
  Edge edges[4];
  int edgeCount = 0;
  int y0 = 0, y1 = 0;
  Rect clip, unscissored;
  Plane ps, pt;
  int64_t ds = 0, dt = 0;
  SpanSampler sampler;
  uint32_t alpha = 0;  // the colour's
  uint32_t* pixels = nullptr;
  int pitch = 0;
};

// The holes of consecutive hole draws in one band, held until a draw of another kind or the run's end.
// Each pixel's alpha only ever takes saturating additions of values that do not depend on it (red, green
// and blue add 0), so the holes may be drawn in any order: those of one pattern are drawn one after
// another, each whole, so that the pattern's alpha plane is asked into the cache once and stays there for
// all of them. Drawing a strip of rows at a time instead, every hole that reaches the strip in turn, kept
// the target's rows in the cache but not the patterns' texels (the editor has 14 patterns of 128 KiB
// planes): with strips of one row the span loop took a third more time, with strips of 32 rows the frame
// was still slower than the holes one by one.
constexpr int kMaxHeldHoles = 256;
struct HoleGroup {
  Hole holes[kMaxHeldHoles];
  int count = 0;
};
thread_local HoleGroup gHeldHoles;
thread_local int gHoleOrder[kMaxHeldHoles];  // the holes by pattern, then by first row

void DrawHole(const Hole& h) {
  for (int y = h.y0; y <= h.y1; ++y) {
    int x0, x1;
    int64_t s, t;
    if (!TexelRowStart(h.clip, h.unscissored, h.edges, h.edgeCount, h.ps, h.pt, h.ds, h.dt, y, &x0, &x1, &s, &t))
      continue;
    // A hole's rows are short and a target row apart: the row kHoleRowsAhead further down is asked for
    // now, as the hardware's prefetch does not follow such a walk.
    if (y + kHoleRowsAhead <= h.clip.bottom - 1) {
      const char* ahead = reinterpret_cast<const char*>(h.pixels + size_t(y + kHoleRowsAhead) * h.pitch + x0);
      for (int b = 0; b < (x1 - x0 + 1) * 4; b += 64) __builtin_prefetch(ahead + b, 1);
    }
    AddSquaredAlphaSpan(h.sampler, s, t, h.ds, h.dt, x1 - x0 + 1, h.alpha, h.pixels + size_t(y) * h.pitch + x0);
  }
}

void DrawHoles(const Hole* holes, int count) {
  int* order = gHoleOrder;
  for (int k = 0; k < count; ++k) order[k] = k;
  std::sort(order, order + count, [&](int a, int b) {
    const uint16_t *pa = holes[a].sampler.alpha, *pb = holes[b].sampler.alpha;
    return pa != pb ? std::less<const uint16_t*>()(pa, pb) : holes[a].y0 < holes[b].y0;
  });
  const uint16_t* asked = nullptr;
  for (int k = 0; k < count; ++k) {
    const Hole& h = holes[order[k]];
    // A hole reads most of its pattern's alpha plane, in an order the hardware's prefetch cannot follow
    // (turned): a small plane is asked for whole, into the second-level cache, before the first row of the
    // first hole of the pattern.
    const SpanSampler& sm = h.sampler;
    if (sm.alpha && sm.alpha != asked && int64_t(sm.width) * sm.height * 2 <= kPrefetchedPlaneBytes) {
      for (int64_t b = 0; b < int64_t(sm.width) * sm.height; b += 32) __builtin_prefetch(sm.alpha + b, 0, 2);
      asked = sm.alpha;
    }
    DrawHole(h);
  }
}

void DrawHeldHoles(const DrawContext& c) {
  if (!c.group || c.group->count == 0) return;
  DrawHoles(c.group->holes, c.group->count);
  c.group->count = 0;
}

void HoldHole(HoleGroup* group, const Hole& h) {
  if (group->count == kMaxHeldHoles) {
    DrawHoles(group->holes, group->count);
    group->count = 0;
  }
  group->holes[group->count++] = h;
}

// A copy of all of stage 0's level onto all of the target (n x rows pixels, from texel tx, ty to pixel xa,
// ya), 1:1, whose source may move (MovePixelsOnCopy): the two surfaces swap their pixels, and the rest of
// the draw call reads and writes them where they are now. True when they did.
bool MoveWholeCopy(DrawContext& c, int64_t tx, int64_t ty, int xa, int ya, int n, int rows) {
  Surface* from = c.stages[0].surface;
  Surface* to = c.target;
  if (c.banded || !from || !from->movable || from == to || tx != 0 || ty != 0 || xa != 0 || ya != 0) return false;
  // Pixels kept in one 32-bit array (bits is argb), of the device's own allocation, free to change hands.
  const auto movable = [](const Surface* s) {
    return s->argb && s->bits == reinterpret_cast<uint8_t*>(s->argb) && !s->locked && !s->releasePixels && !s->clearPending;
  };
  if (n != to->width || rows != to->height || from->width != to->width || from->height != to->height ||
      from->pitch != to->pitch || !movable(from) || !movable(to) || c.stages[0].sampler.texels != from->argb)
    return false;
  std::swap(from->bits, to->bits);
  std::swap(from->argb, to->argb);
  c.pixels = to->argb;
  c.stages[0].sampler.texels = from->argb;
  from->movable = false;
  from->solid = to->solid = false;
  MarkWritten(from);
  if (to->device) to->device->counts.movedCopies++;
  return true;
}

// One texture stage, in one vertex colour, sampled along each row by fixed-point steps.
void FillTextured(const PolygonRows& r, Source source, uint32_t colour, const Vertex& p0, const Vertex& p1,
                  const Vertex& p2) {
  const DrawContext& c = r.c;
  const int y0 = r.y0, y1 = r.y1;
  const Edge* edges = r.edges;
  const int edgeCount = r.edgeCount;
  const SpanSampler& sm = c.stages[0].sampler;
  const Plane ps = MakePlane(p0, p1, p2, double(p0.u[0]) * sm.width, double(p1.u[0]) * sm.width,
                             double(p2.u[0]) * sm.width);
  const Plane pt = MakePlane(p0, p1, p2, double(p0.v[0]) * sm.height, double(p1.v[0]) * sm.height,
                             double(p2.v[0]) * sm.height);
  if (!(std::fabs(ps.a) < 1e6 && std::fabs(ps.b) < 1e6 && std::fabs(pt.a) < 1e6 && std::fabs(pt.b) < 1e6)) return;
  const int64_t ds = Round(ps.a * kFix), dt = Round(pt.a * kFix);
  const bool hole = IsHole(c, source, colour);
  if (!hole) DrawHeldHoles(c);  // what a band holds back is drawn before anything else
  auto rowStart = [&](int y, int* x0, int* x1, int64_t* s, int64_t* t) {
    return TexelRowStart(c.clip, c.unscissored, edges, edgeCount, ps, pt, ds, dt, y, x0, x1, s, t);
  };
  const bool modulate = source == Source::Modulate && colour != 0xFFFFFFFFu;
  const bool copy = c.blend.kind == BlendKind::Copy && !modulate;
  // A 1:1 point-sampled copy whose rows follow each other in both the texture and the target (the
  // composite target brought to the screen) is copied as runs of whole rows.
  const bool rowCopy = copy && !sm.linear && !sm.opaque && ds == (int64_t(1) << 32) && dt == 0;
  // A recorded draw had its target's clear settled when it was recorded: a clear still waiting when it is
  // drawn came after it, and stays waiting.
  if (!c.banded && c.target->clearPending) {
    // Rows whose coordinates run out of range are left undrawn: the corners tell, the planes being affine.
    bool inRange = true;
    for (double x : {0.0, double(c.pitch - 1)})
      for (int y : {y0, y1}) inRange = inRange && std::fabs(ps.At(x, y)) < 1e9 && std::fabs(pt.At(x, y)) < 1e9;
    const Surface* t = c.target;
    const bool wholeClip = c.clip.left == 0 && c.clip.top == 0 && c.clip.right == t->width && c.clip.bottom == t->height;
    if (c.blend.kind == BlendKind::Copy && inRange && !rowCopy && wholeClip && !r.CoversTarget() &&
        sm.texels != c.pixels) {
      // A copy over part of a cleared target (a picture with bars beside it): the clear is written only
      // where the picture leaves the target uncovered, and the draw below writes the rest.
      ClearOutsideRows(r, t->clearColour);
      c.target->clearPending = false;
    } else {
      r.SettleTarget(c.blend.kind == BlendKind::Copy && inRange && r.CoversTarget());
    }
  }
  if (!c.banded) c.target->solid = false;
  const uint32_t* runSource = nullptr;
  uint32_t* runTarget = nullptr;
  size_t runCount = 0;
  auto flush = [&] {
    // Copied in pieces that stay below the size at which the C library's memcpy turns to stores that
    // bypass the cache: the target is read again in the same frame.
    constexpr size_t kPiece = 4096;
    for (size_t done = 0; done < runCount; done += kPiece)
      std::memcpy(runTarget + done, runSource + done, std::min(kPiece, runCount - done) * 4);
    runCount = 0;
  };
  // An upright rectangle copied 1:1 needs no work per row at all: one texture row per target row.
  bool upright = true;
  for (int e = 0; e < edgeCount; ++e) upright = upright && (edges[e].dx == 0 || edges[e].dy == 0);
  if (rowCopy && upright && ps.b == 0.0 && pt.b == 1.0) {
    int ya = y0, yb = y1, xa = 0, xb = 0, unused0, unused1;
    while (ya <= yb && !r.Span(ya, &xa, &xb)) ++ya;
    while (yb >= ya && !r.Span(yb, &unused0, &unused1)) --yb;
    if (ya > yb) return;
    const double sv = ps.At(xa, ya), tv = pt.At(xa, ya);
    const int64_t tx = Round(sv * kFix) >> 32, ty = Round(tv * kFix) >> 32;
    const int n = xb - xa + 1, rows = yb - ya + 1;
    if (std::fabs(sv) < 1e9 && std::fabs(tv) < 1e9 && tx >= 0 && tx + n <= sm.width && ty >= 0 &&
        ty + rows <= sm.height) {
      runSource = sm.texels + size_t(ty) * sm.width + tx;
      runTarget = c.pixels + size_t(ya) * c.pitch + xa;
      // The context is the draw call's own, built for it (PolygonRows only lends it out as const).
      if (MoveWholeCopy(const_cast<DrawContext&>(c), tx, ty, xa, ya, n, rows)) return;
      if (n == sm.width && n == c.pitch) {
        runCount = size_t(rows) * n;
      } else {
        for (int row = 0; row < rows; ++row)
          std::memcpy(runTarget + size_t(row) * c.pitch, runSource + size_t(row) * sm.width, size_t(n) * 4);
      }
      flush();
      return;
    }
  }
  if (hole) {
    Hole h;
    std::copy(edges, edges + edgeCount, h.edges);
    h.edgeCount = edgeCount;
    h.y0 = y0;
    h.y1 = y1;
    h.clip = c.clip;
    h.unscissored = c.unscissored;
    h.ps = ps;
    h.pt = pt;
    h.ds = ds;
    h.dt = dt;
    h.sampler = sm;
    h.alpha = colour >> 24;
    h.pixels = c.pixels;
    h.pitch = c.pitch;
    if (c.group) HoldHole(c.group, h); else DrawHoles(&h, 1);
    return;
  }
  // A colour of only 0 and 255 channels (a picture copied without its alpha) is a mask the fetch applies
  // as it stores: the composite's alpha is written once, by the fetch.
  bool maskColour = modulate;
  for (int k = 0; k < 32; k += 8) maskColour = maskColour && (((colour >> k) & 0xFF) == 0 || ((colour >> k) & 0xFF) == 0xFF);
  SpanSampler masked = sm;
  if (maskColour) masked.keep = colour;
  const bool modulateAfter = modulate && !maskColour;
  auto drawSpan = [&](const SpanSampler& sampler, uint32_t* dst, int64_t s, int64_t t, int n) {
    if (c.blend.kind == BlendKind::Copy) {  // straight into the target, which the copy does not read
      FetchSpan(sampler, s, t, ds, dt, n, dst);
      if (modulateAfter) ModulateSpan(dst, n, colour);
      return;
    }
    FetchSpan(sampler, s, t, ds, dt, n, gRow);
    if (modulateAfter) ModulateSpan(gRow, n, colour);
    BlendSpan(c.blend, gRow, dst, n);
  };
  // Each pixel keeps the coordinates of its whole row (start plus steps), so the columns give the values
  // whole rows give. A picture drawn onto itself keeps the order of rows.
  if (c.states->tileWidth > 0 && sm.linear && dt != 0 && sm.texels != c.pixels) {
    const int tile = c.states->tileWidth;
    SpanSampler tiled = masked;
    tiled.prefetchAhead = false;
    int count = 0, left = c.clip.right, right = c.clip.left;
    for (int y = y0; y <= y1 && count < kMaxSurfaceSide; ++y) {  // rows lie inside the target
      int x0, x1;
      int64_t s, t;
      if (!rowStart(y, &x0, &x1, &s, &t)) continue;
      gSpans[count++] = TileSpan{y, x0, x1, s, t};
      left = std::min(left, x0);
      right = std::max(right, x1);
    }
    for (int bx = left; bx <= right; bx += tile) {
      for (int k = 0; k < count; ++k) {
        if (k + kTileAhead < count) {
          const TileSpan& ahead = gSpans[k + kTileAhead];
          const int a = std::max(ahead.x0, bx), b = std::min(ahead.x1, bx + tile - 1);
          if (a <= b)
            PrefetchSpan(sm, ahead.s + (a - ahead.x0) * ds, ahead.t + (a - ahead.x0) * dt, ds, dt, b - a + 1);
        }
        const TileSpan& span = gSpans[k];
        const int a = std::max(span.x0, bx), b = std::min(span.x1, bx + tile - 1);
        if (a > b) continue;
        drawSpan(tiled, c.pixels + size_t(span.y) * c.pitch + a, span.s + (a - span.x0) * ds,
                 span.t + (a - span.x0) * dt, b - a + 1);
      }
    }
    return;
  }
  for (int y = y0; y <= y1; ++y) {
    int x0, x1;
    int64_t s, t;
    if (!rowStart(y, &x0, &x1, &s, &t)) continue;
    uint32_t* dst = c.pixels + size_t(y) * c.pitch + x0;
    const int n = x1 - x0 + 1;
    if (rowCopy) {
      const int64_t tx = s >> 32, ty = t >> 32;
      if (tx >= 0 && tx + n <= sm.width && ty >= 0 && ty < sm.height) {
        const uint32_t* src = sm.texels + size_t(ty) * sm.width + tx;
        if (runCount && runSource + runCount == src && runTarget + runCount == dst) {
          runCount += size_t(n);
        } else {
          flush();
          runSource = src;
          runTarget = dst;
          runCount = size_t(n);
        }
        continue;
      }
      flush();
    }
    drawSpan(masked, dst, s, t, n);
  }
  flush();
}

// The general path: every attribute interpolated and every stage evaluated per pixel.
void FillShaded(const PolygonRows& r, const Vertex& p0, const Vertex& p1, const Vertex& p2) {
  const DrawContext& c = r.c;
  r.SettleTarget(c.blend.kind == BlendKind::Copy && r.CoversTarget());
  Plane colour[4];
  for (int k = 0; k < 4; ++k)
    colour[k] = MakePlane(p0, p1, p2, (p0.colour >> (8 * k)) & 0xFF, (p1.colour >> (8 * k)) & 0xFF,
                          (p2.colour >> (8 * k)) & 0xFF);
  Plane pu[2], pv[2];
  for (int k = 0; k < 2; ++k) {
    pu[k] = MakePlane(p0, p1, p2, p0.u[k], p1.u[k], p2.u[k]);
    pv[k] = MakePlane(p0, p1, p2, p0.v[k], p1.v[k], p2.v[k]);
  }
  for (int y = r.y0; y <= r.y1; ++y) {
    int x0, x1;
    if (!r.Span(y, &x0, &x1)) continue;
    const int n = x1 - x0 + 1;
    for (int i = 0; i < n; ++i) {
      const double x = x0 + i;
      uint32_t diffuse = 0;
      for (int k = 0; k < 4; ++k) {
        const double v = std::clamp(colour[k].At(x, y), 0.0, 255.0);
        diffuse |= uint32_t(v + 0.5) << (8 * k);
      }
      const float u[2] = {float(pu[0].At(x, y)), float(pu[1].At(x, y))};
      const float v[2] = {float(pv[0].At(x, y)), float(pv[1].At(x, y))};
      gRow[i] = ShadePixel(c, diffuse, u, v);
    }
    BlendSpan(c.blend, gRow, c.pixels + size_t(y) * c.pitch + x0, n);
  }
}

// Draws the polygon bounded by the edges (oriented so that the inside is positive), with the attribute
// planes taken from the triangle (p0, p1, p2).
void FillPolygon(const DrawContext& c, const Edge* edges, int edgeCount, int64_t minY, int64_t maxY,
                 const Vertex& p0, const Vertex& p1, const Vertex& p2) {
  const int y0 = int(std::max<int64_t>(CeilDiv(minY, kSubPixel), c.clip.top));
  const int y1 = int(std::min<int64_t>(FloorDiv(maxY, kSubPixel), c.clip.bottom - 1));
  if (y0 > y1 || c.clip.left >= c.clip.right) return;
  const PolygonRows rows{c, edges, edgeCount, y0, y1};

  const bool constantColour = p0.colour == p1.colour && p0.colour == p2.colour;
  // Only the row loops read a texture's pending clear as its colour; the per-pixel path reads texels.
  if (!(c.simple && constantColour)) {
    // A recorded draw samples no texture with a pending clear (the recorder draws such a one directly).
    for (int s = 0; s < c.stageCount && !c.banded; ++s)
      if (c.stages[s].present) ResolveClear(c.stages[s].surface);
    DrawHeldHoles(c);
    FillShaded(rows, p0, p1, p2);
    return;
  }
  uint32_t colour = p0.colour;
  Source source = c.source;
  const StageSampler& st = c.stages[0];
  if (source != Source::Diffuse && !st.present) {
    source = Source::Diffuse;  // no texture reads as white
  } else if (source != Source::Diffuse &&
             ((st.sampler.width == 1 && st.sampler.height == 1) || st.surface->clearPending)) {
    // A single texel (the white texture of untextured quads) or a texture of one cleared colour is that
    // colour whatever the coordinates and the filter.
    uint32_t texel = st.surface->clearPending ? st.surface->clearColour : st.sampler.texels[0];
    texel |= st.sampler.opaque ? 0xFF000000u : 0u;
    if (source == Source::Texture) colour = texel; else ModulateSpan(&texel, 1, colour), colour = texel;
    source = Source::Diffuse;
  }
  if (source == Source::Diffuse) {
    DrawHeldHoles(c);
    FillSolid(rows, colour);
  } else {
    FillTextured(rows, source, colour, p0, p1, p2);
  }
}

// Culling by the winding on screen (y down): positive area = clockwise.
bool Culled(uint32_t cull, int64_t area) {
  if (cull == kCullCounterClockwise) return area < 0;
  if (cull == kCullClockwise) return area > 0;
  return false;
}

inline int64_t Cross(Snapped a, Snapped b, Snapped c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

void DrawTriangle(const DrawContext& c, const Vertex& v0, const Vertex& v1, const Vertex& v2) {
  if (!Drawable(v0) || !Drawable(v1) || !Drawable(v2)) return;
  Snapped s0 = Snap(v0), s1 = Snap(v1), s2 = Snap(v2);
  const int64_t area = Cross(s0, s1, s2);
  if (area == 0 || Culled(c.cull, area)) return;
  if (area < 0) std::swap(s1, s2);
  const Edge edges[3] = {MakeEdge(s0, s1), MakeEdge(s1, s2), MakeEdge(s2, s0)};
  FillPolygon(c, edges, 3, std::min({s0.y, s1.y, s2.y}), std::max({s0.y, s1.y, s2.y}), v0, v1, v2);
}

bool Near(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

// The two triangles (p0, p1, p2) and (p3, p2, p1) as one polygon, when they form a convex parallelogram
// whose attributes are affine across it; false leaves them to be drawn one by one.
bool DrawQuad(const DrawContext& c, const Vertex& p0, const Vertex& p1, const Vertex& p2, const Vertex& p3) {
  if (!Drawable(p0) || !Drawable(p1) || !Drawable(p2) || !Drawable(p3)) return true;
  if (p3.colour != p0.colour || p1.colour != p0.colour || p2.colour != p0.colour) return false;
  const double positionTolerance = 1.0 / 1024;
  if (!Near(p3.x, p1.x + p2.x - p0.x, positionTolerance) || !Near(p3.y, p1.y + p2.y - p0.y, positionTolerance))
    return false;
  for (int k = 0; k < 2; ++k) {
    if (!Near(p3.u[k], p1.u[k] + p2.u[k] - p0.u[k], 1e-5) || !Near(p3.v[k], p1.v[k] + p2.v[k] - p0.v[k], 1e-5))
      return false;
  }
  Snapped s0 = Snap(p0), s1 = Snap(p1), s2 = Snap(p2), s3 = Snap(p3);
  const int64_t a1 = Cross(s0, s1, s2), a2 = Cross(s3, s2, s1);
  if (a1 == 0 || a2 == 0 || (a1 > 0) != (a2 > 0)) return false;
  // Outline p0 -> p1 -> p3 -> p2, convex when its diagonals cross: p0 and p3 lie on opposite sides of
  // p1 p2 (the triangles turn the same way, above) and p1 and p2 on opposite sides of p0 p3.
  const int64_t t1 = Cross(s0, s3, s1), t2 = Cross(s0, s3, s2);
  if (t1 == 0 || t2 == 0 || (t1 > 0) == (t2 > 0)) return false;
  if (Culled(c.cull, a1)) return true;
  Edge edges[4];
  if (a1 > 0) {
    edges[0] = MakeEdge(s0, s1); edges[1] = MakeEdge(s1, s3); edges[2] = MakeEdge(s3, s2); edges[3] = MakeEdge(s2, s0);
  } else {
    edges[0] = MakeEdge(s0, s2); edges[1] = MakeEdge(s2, s3); edges[2] = MakeEdge(s3, s1); edges[3] = MakeEdge(s1, s0);
  }
  FillPolygon(c, edges, 4, std::min({s0.y, s1.y, s2.y, s3.y}), std::max({s0.y, s1.y, s2.y, s3.y}), p0, p1, p2);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Entry points
// ---------------------------------------------------------------------------------------------
void CaptureDrawStates(const Device* d, DrawStates* s) {
  static_cast<PipelineStates&>(*s) = *d;
  s->target = d->targets[0];
  s->tileWidth = gTileWidth;
}

Rect DrawClip(const DrawStates& s) {
  DrawContext c;
  BuildContext(&s, nullptr, &c);
  return c.clip;
}

// The triangles of one draw, in the context built for it; a group in the context holds its holes back.
static void TrianglesIn(const DrawContext& c, const uint8_t* vertices, int stride, int vertexCount,
                        const void* indices, bool indices32, int triangleCount) {
  auto index = [&](int i) { return VertexIndex(indices, indices32, i); };
  for (int t = 0; t < triangleCount; ++t) {
    const int i0 = index(3 * t), i1 = index(3 * t + 1), i2 = index(3 * t + 2);
    if (i0 < 0 || i1 < 0 || i2 < 0 || i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) continue;
    const Vertex v0 = ReadVertex(vertices + size_t(i0) * stride);
    const Vertex v1 = ReadVertex(vertices + size_t(i1) * stride);
    const Vertex v2 = ReadVertex(vertices + size_t(i2) * stride);
    // The quad pattern (a, b, c) then (d, c, b): try it as one polygon.
    if (t + 1 < triangleCount) {
      const int j0 = index(3 * t + 3), j1 = index(3 * t + 4), j2 = index(3 * t + 5);
      if (j1 == i2 && j2 == i1 && j0 >= 0 && j0 < vertexCount) {
        const Vertex v3 = ReadVertex(vertices + size_t(j0) * stride);
        if (DrawQuad(c, v0, v1, v2, v3)) {
          ++t;
          continue;
        }
      }
    }
    DrawTriangle(c, v0, v1, v2);
  }
}

bool SamplesRowForRow(const DrawStates& s, int stage, const uint8_t* vertices, int stride, int vertexCount,
                      const void* indices, bool indices32, int triangleCount) {
  if (stage < 0 || stage >= kMaxTextureStages || !s.target) return false;
  const Texture* t = s.textures[stage];
  if (!t || t->levelCount != 1 || !t->levels[0].argb) return false;
  // Point sampling only: a linear filter reads the next texel row as well.
  if (s.samplerStates[stage][int(SamplerState::MagFilter)] == kFilterLinear ||
      s.samplerStates[stage][int(SamplerState::MinFilter)] == kFilterLinear)
    return false;
  // Additive draws may read the texture's alpha plane, made when the draw is recorded.
  const BlendKind blend = ChooseBlend(s.renderStates[int(RenderState::AlphaBlendEnable)] != 0,
                                      s.renderStates[int(RenderState::SrcBlend)], s.renderStates[int(RenderState::DestBlend)]);
  if (blend == BlendKind::AddColour || blend == BlendKind::AddAlpha) return false;
  const int coordinate = int(std::min<uint32_t>(s.stageStates[stage][int(StageState::TexCoordIndex)], 1));
  const double height = t->levels[0].height;
  auto index = [&](int i) { return VertexIndex(indices, indices32, i); };
  for (int k = 0; k < triangleCount; ++k) {
    Vertex v[3];
    for (int j = 0; j < 3; ++j) {
      const int i = index(3 * k + j);
      if (i < 0 || i >= vertexCount) return false;
      v[j] = ReadVertex(vertices + size_t(i) * stride);
      if (!Drawable(v[j])) return false;
    }
    // The texel row at a pixel centre, less the pixel's row, over the triangle's box of pixel centres
    // (an affine function: its extremes lie at the box's corners) must stay inside [0, 1), with a margin
    // for the fixed-point steps of the row loops and the single precision of the per-pixel path.
    const Plane row = MakePlane(v[0], v[1], v[2], double(v[0].v[coordinate]) * height,
                                double(v[1].v[coordinate]) * height, double(v[2].v[coordinate]) * height);
    const double left = std::floor(std::min({v[0].x, v[1].x, v[2].x})), right = std::ceil(std::max({v[0].x, v[1].x, v[2].x}));
    const double top = std::floor(std::min({v[0].y, v[1].y, v[2].y})), bottom = std::ceil(std::max({v[0].y, v[1].y, v[2].y}));
    constexpr double kMargin = 1.0 / 64;
    for (double x : {left, right})
      for (double y : {top, bottom}) {
        const double offset = row.At(x, y) - y;
        if (!(offset >= kMargin && offset <= 1 - kMargin)) return false;
      }
  }
  return true;
}

static void TrianglesWith(const DrawStates& s, const Band* band, const uint8_t* vertices, int stride, int vertexCount,
                          const void* indices, bool indices32, int triangleCount) {
  DrawContext c;
  BuildContext(&s, band, &c);
  if (c.clip.left >= c.clip.right || c.clip.top >= c.clip.bottom) return;
  if (!band) MarkWritten(c.target);
  TrianglesIn(c, vertices, stride, vertexCount, indices, indices32, triangleCount);
}

void DrawTriangles(Device* d, const uint8_t* vertices, int stride, int vertexCount, const void* indices,
                   bool indices32, int triangleCount) {
  if (RecordTriangles(d, vertices, stride, vertexCount, indices, indices32, triangleCount)) return;
  DrawStates s;
  CaptureDrawStates(d, &s);
  TrianglesWith(s, nullptr, vertices, stride, vertexCount, indices, indices32, triangleCount);
}

void DrawTrianglesInBand(const DrawStates& s, const Band& band, const uint8_t* vertices, int stride, int vertexCount,
                         const void* indices, bool indices32, int triangleCount) {
  TrianglesWith(s, &band, vertices, stride, vertexCount, indices, indices32, triangleCount);
}

bool DrawsHoles(const PipelineStates& s, const Surface* target) {
  if (!gAlphaOnlyLoops || !gHoleGroups || !s.renderStates[int(RenderState::AlphaBlendEnable)]) return false;
  const BlendKind kind = ChooseBlend(true, s.renderStates[int(RenderState::SrcBlend)],
                                     s.renderStates[int(RenderState::DestBlend)]);
  if (kind != BlendKind::AddColour && kind != BlendKind::AddAlpha) return false;
  const uint32_t* st = s.stageStates[0];
  Source colour, alpha;
  if (!Classify(st[int(StageState::ColorOp)], st[int(StageState::ColorArg1)], st[int(StageState::ColorArg2)], &colour) ||
      !Classify(st[int(StageState::AlphaOp)], st[int(StageState::AlphaArg1)], st[int(StageState::AlphaArg2)], &alpha) ||
      colour != Source::Modulate || alpha != Source::Modulate || st[int(StageState::TexCoordIndex)] != 0)
    return false;
  const Texture* t = s.textures[0];
  return t && t->levelCount > 0 && t->levels[0].argb && &t->levels[0] != target && !OpaqueFormat(t->format);
}

void DrawHoleRunInBand(const TriangleDraw* draws, int count, const Band& band) {
  HoleGroup* group = &gHeldHoles;
  group->count = 0;
  for (int k = 0; k < count; ++k) {
    const TriangleDraw& d = draws[k];
    DrawContext c;
    BuildContext(d.states, &band, &c);
    if (c.clip.left >= c.clip.right || c.clip.top >= c.clip.bottom) continue;
    c.group = group;
    TrianglesIn(c, d.vertices, d.stride, d.vertexCount, d.indices, d.indices32, d.triangleCount);
  }
  DrawHoles(group->holes, group->count);
  group->count = 0;
}

// Lines light the pixels they cross, the end pixel excluded: along the major axis every pixel centre from
// the start up to (not including) the end, on the minor axis the pixel nearest to the line there.
static void LinesWith(const DrawStates& s, const Band* band, const uint8_t* vertices, int stride, int lineCount) {
  DrawContext c;
  BuildContext(&s, band, &c);
  const Rect clip = c.clip;
  if (clip.left >= clip.right || clip.top >= clip.bottom) return;
  if (!band) {
    ResolveForWriting(c.target);
    MarkWritten(c.target);
    for (int k = 0; k < c.stageCount; ++k)
      if (c.stages[k].present) ResolveClear(c.stages[k].surface);
  }
  for (int l = 0; l < lineCount; ++l) {
    const Vertex a = ReadVertex(vertices + size_t(2 * l) * stride);
    const Vertex b = ReadVertex(vertices + size_t(2 * l + 1) * stride);
    if (!Drawable(a) || !Drawable(b)) continue;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const bool xMajor = std::fabs(dx) >= std::fabs(dy);
    const double major0 = xMajor ? a.x : a.y, major1 = xMajor ? b.x : b.y;
    if (major0 == major1) continue;
    const int step = major1 > major0 ? 1 : -1;
    // Pixel centres i with major0 <= i < major1 (or the mirror image when the line runs backwards).
    int first, last;
    if (step > 0) {
      first = int(std::ceil(major0 - 0.5));
      last = int(std::ceil(major1 - 0.5)) - 1;
    } else {
      first = int(std::floor(major0 + 0.5));
      last = int(std::floor(major1 + 0.5)) + 1;
    }
    const double length = major1 - major0;
    for (int i = first; step > 0 ? i <= last : i >= last; i += step) {
      const double f = std::clamp((i - major0) / length, 0.0, 1.0);
      const double minor = xMajor ? a.y + dy * f : a.x + dx * f;
      const int m = int(std::ceil(minor - 0.5));
      const int px = xMajor ? i : m, py = xMajor ? m : i;
      if (px < clip.left || px >= clip.right || py < clip.top || py >= clip.bottom) continue;
      uint32_t diffuse = 0;
      for (int k = 0; k < 4; ++k) {
        const double ca = (a.colour >> (8 * k)) & 0xFF, cb = (b.colour >> (8 * k)) & 0xFF;
        diffuse |= uint32_t(ca + (cb - ca) * f + 0.5) << (8 * k);
      }
      const float u[2] = {float(a.u[0] + (b.u[0] - a.u[0]) * f), float(a.u[1] + (b.u[1] - a.u[1]) * f)};
      const float v[2] = {float(a.v[0] + (b.v[0] - a.v[0]) * f), float(a.v[1] + (b.v[1] - a.v[1]) * f)};
      uint32_t* dst = c.pixels + size_t(py) * c.pitch + px;
      *dst = BlendPixel(c.blend, ShadePixel(c, diffuse, u, v), *dst);
    }
  }
}

void DrawLines(Device* d, const uint8_t* vertices, int stride, int lineCount) {
  if (RecordLines(d, vertices, stride, lineCount)) return;
  DrawStates s;
  CaptureDrawStates(d, &s);
  LinesWith(s, nullptr, vertices, stride, lineCount);
}

void DrawLinesInBand(const DrawStates& s, const Band& band, const uint8_t* vertices, int stride, int lineCount) {
  LinesWith(s, &band, vertices, stride, lineCount);
}

void SetTurnedTileWidth(int pixels) { gTileWidth = std::max(pixels, 0); }
void SetAlphaOnlyLoops(bool on) { gAlphaOnlyLoops = on; }
void SetHoleGroups(bool on) { gHoleGroups = on; }
void MovePixelsOnCopy(Texture* texture, bool may) {
  if (texture && texture->levelCount > 0) texture->levels[0].movable = may;
}

void ResolveClear(Surface* s) {
  if (!s || !s->clearPending) return;
  s->clearPending = false;
  if (!s->argb || (s->solid && s->solidColour == s->clearColour)) return;
  Fill32(s->argb, size_t(s->width) * s->height, s->clearColour);
  s->solid = true;
  s->solidColour = s->clearColour;
}

void ResolveForWriting(Surface* s) {
  if (!s) return;
  ResolveClear(s);
  s->solid = false;
}

void ClearSurface(Device* d, Surface* target, const Rect& r, uint32_t colour) {
  if (r.left >= r.right || r.top >= r.bottom) return;
  if (RecordClear(d, target, r, colour)) return;
  // A clear of everything waits: the frame's first draw often overwrites every pixel anyway (the composite
  // copy onto the back buffer), and then the clear never needs to be written.
  if (r.left == 0 && r.top == 0 && r.right == target->width && r.bottom == target->height && target->argb) {
    target->clearPending = true;
    target->clearColour = colour;
    return;
  }
  ResolveForWriting(target);
  if (r.left == 0 && r.right == target->width) {  // whole rows lie end to end
    Fill32(target->argb + size_t(r.top) * target->width, size_t(r.bottom - r.top) * target->width, colour);
    return;
  }
  for (int y = r.top; y < r.bottom; ++y)
    Fill32(target->argb + size_t(y) * target->width + r.left, size_t(r.right - r.left), colour);
}

}  // namespace raster
