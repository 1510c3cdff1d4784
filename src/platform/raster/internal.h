// Inside the rasteriser device: the device record and what the draw code shares with the object code.
// Only files of src/platform/raster include it.
#pragma once

#include <cstdint>

#include "platform/raster/raster.h"

namespace raster {

constexpr int kMaxRenderTargets = 4;
// Render targets, the back buffer and textures made by the device itself keep to kMaxSurfaceSide;
// a texture made from pixels handed over (a decoded picture at its own size) may be up to
// kMaxTextureSide a side and kMaxTextureTexels in all.
constexpr int kMaxSurfaceSide = 8192;
constexpr int kMaxTextureSide = 65535;
constexpr int64_t kMaxTextureTexels = int64_t(1) << 28;

enum class DeviceState { Ready, Lost, NotReset };

struct DrawPool;  // the band recorder and its worker threads (pool.cpp)

struct Api {
  int devices = 0;  // devices made and not yet released
};

// The states a draw reads beside its target: the device holds the current ones, and a recorded draw
// keeps a copy of those it was called with (DrawStates).
struct PipelineStates {
  Viewport viewport;
  Rect scissor;
  uint32_t renderStates[int(RenderState::Count)] = {};
  uint32_t stageStates[kMaxTextureStages][int(StageState::Count)] = {};
  uint32_t samplerStates[kMaxTextureStages][int(SamplerState::Count)] = {};
  Texture* textures[kMaxTextureStages] = {};
};

// One device: written by the calls of raster.h, read by the draw code.
struct Device : PipelineStates {
  Api* api = nullptr;
  DeviceKind kind = DeviceKind::Reference;
  platform::WindowHandle window = nullptr;
  PresentParams params;
  Caps caps;
  DeviceState state = DeviceState::Ready;
  Surface backBuffer;
  Surface* targets[kMaxRenderTargets] = {};
  Surface* depth = nullptr;
  uint32_t fvf = 0;
  bool inScene = false;
  int defaultPoolObjects = 0;  // render-target textures and depth surfaces alive; Reset refuses while > 0
  CallCounts counts;
  DrawPool* pool = nullptr;  // made on the first draw while draw threads are on; freed with the device
};

// A fresh value of the program-wide count behind Texture::serial and Texture::contents.
uint64_t NextSerial();
// The i-th vertex of an indexed draw's index list, 16 or 32 bits wide; i itself when there is none.
inline int VertexIndex(const void* indices, bool indices32, int i) {
  if (!indices) return i;
  return indices32 ? int(static_cast<const uint32_t*>(indices)[i]) : int(static_cast<const uint16_t*>(indices)[i]);
}

// The surface's pixels may change: a texture level takes a new contents value for its texture.
inline void MarkWritten(Surface* surface) {
  if (surface && surface->owner) surface->owner->contents = NextSerial();
}

// Pixel storage shared by textures and the back buffer.
bool AllocateSurface(Surface* surface, Device* device, uint32_t format, int width, int height);
void FreeSurface(Surface* surface);
// Brings the 0xAARRGGBB copy of a surface up to date after its own-format bits changed (rows y0..y1-1).
void SurfaceBitsToArgb(Surface* surface, int y0, int y1);
// The other way, for surfaces drawn in 0xAARRGGBB but kept in another format (a 16-bit back buffer).
void SurfaceArgbToBits(Surface* surface, int y0, int y1);

// The states a draw reads, taken when it is called: a recorded draw replays with these, whatever the
// device holds by then.
struct DrawStates : PipelineStates {
  Surface* target = nullptr;
  int tileWidth = 0;
};
void CaptureDrawStates(const Device* device, DrawStates* states);
// Rows [top, bottom) of the target that one band of a recorded frame draws. A banded draw writes pixels
// only: the flags of surfaces (pending clears, solid colours, contents) were settled when it was recorded.
struct Band {
  int top = 0;
  int bottom = 0;
};
void DrawTrianglesInBand(const DrawStates& states, const Band& band, const uint8_t* vertices, int stride,
                         int vertexCount, const void* indices, bool indices32, int triangleCount);
void DrawLinesInBand(const DrawStates& states, const Band& band, const uint8_t* vertices, int stride, int lineCount);
// Whether every texel the triangles take from stage `stage`'s texture lies in the row of the target pixel
// being drawn (a point-sampled picture brought over 1:1 by rows, as the composite is to the screen): a
// band of such a draw reads only the texture's rows of the same band.
bool SamplesRowForRow(const DrawStates& states, int stage, const uint8_t* vertices, int stride, int vertexCount,
                      const void* indices, bool indices32, int triangleCount);
// Consecutive hole draws of one band (added textures with alpha in a colour of alpha only, the editor's
// holes) drawn as one group: each hole's edges, texel planes and sampler are made once and held, then the
// holes are drawn pattern by pattern, each pattern's texels read into the cache once for all its holes.
// The pixels are those of the draws one by one. DrawsHoles tells from a draw's states whether its triangles
// may be holes (their colours decide); their other triangles are drawn as usual, in order.
struct TriangleDraw {
  const DrawStates* states = nullptr;
  const uint8_t* vertices = nullptr;
  int stride = 0, vertexCount = 0;
  const void* indices = nullptr;
  bool indices32 = false;
  int triangleCount = 0;
};
bool DrawsHoles(const PipelineStates& states, const Surface* target);
void DrawHoleRunInBand(const TriangleDraw* draws, int count, const Band& band);
// The area the target's clip leaves to a draw (the viewport, the target and the scissor when it is on).
Rect DrawClip(const DrawStates& states);

// The band recorder (pool.cpp). While it records, the draw entry points hand their commands to it and
// return; FlushDraws draws what it holds, in bands over the pool's threads or on the calling thread, and
// is called before anything can see the pixels or change what the commands read.
bool RecordTriangles(Device* device, const uint8_t* vertices, int stride, int vertexCount, const void* indices,
                     bool indices32, int triangleCount);
bool RecordLines(Device* device, const uint8_t* vertices, int stride, int lineCount);
bool RecordClear(Device* device, Surface* target, const Rect& rect, uint32_t colour);
void FlushDraws(Device* device);
// A frame ends (a present): the next frame records from its first draw when this one was large.
void EndDrawFrame(Device* device);
void ReleaseDrawPool(Device* device);
// At a present, before the frame ends: whether the presentation's copy of a large frame may use the pool's
// threads, and the splitter that hands its rows to them. What the device holds is drawn first, unless
// it may be drawn band by band with the copy (the splitter then draws it in its run, or in its settle
// when the presentation reads the frame otherwise); EndDrawFrame after the presentation draws whatever
// neither did.
bool PresentSplitter(Device* device, const Surface* frame, platform::RowSplitter* split);
// The draw area (pixels of target, summed over the draws) from which a frame is drawn in bands; the
// default is about a megapixel. Tests set 0 to draw every frame in bands. TL_DRAW_BAND_AREA sets it too.
void SetBandArea(int64_t pixels);
// Tests: 1 draws the bands of a list on the calling thread one after another from the first, -1 from the
// last, 0 (the default) on the pool's threads.
void SetSerialBands(int order);

// The draw entry points of draw.cpp.
void DrawTriangles(Device* device, const uint8_t* vertices, int stride, int vertexCount, const void* indices,
                   bool indices32, int triangleCount);
void DrawLines(Device* device, const uint8_t* vertices, int stride, int lineCount);
void ClearSurface(Device* device, Surface* target, const Rect& rect, uint32_t colour);
// Writes a surface's pending clear into its pixels; every reader of `argb` outside the draw code calls it.
void ResolveClear(Surface* surface);
// The same, for a caller that may then write the pixels itself.
void ResolveForWriting(Surface* surface);

}  // namespace raster
