// The frame driver: starts and stops every engine module in one fixed order, and runs one frame:
// views, object callbacks, the composite pass (priorities 10-39 into the off-screen target), the
// direct pass (5-9 into the back buffer, the composite sprite among them), text, present, release.
// Both passes are drawn, and the frame presented, only where it can differ from the frame before.
#include "frame/engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/semaphore.h"
#include "frame/capture.h"
#include "frame/damage.h"
#include "device/device.h"
#include "frame/views.h"
#include "resource/loader.h"
#include "resource/registry.h"
#include "sprite/objects.h"
#include "sprite/sprite.h"
#include "text/text.h"

EngineScreenRecord EngineScreen;

namespace {

constexpr int kFontTextBufferBytes = 16384;
constexpr int kGlyphTextBufferBytes = 65536;
constexpr int kCompositePriority = 7;
constexpr int kCompositeFirst = 10;  // priorities drawn into the composite target
constexpr int kCompositeLast = 39;
constexpr int kDirectFirst = 5;      // priorities drawn straight into the back buffer
constexpr int kDirectLast = 9;
constexpr int kCompositeFormatIndex = 0;  // A8R8G8B8: the mask and holes keep coverage in alpha
constexpr int kThreeDTypeCount = 7;       // 3D lines, triangles, models and four mesh types
constexpr int kFullScreen = -1;

// Written by InitEngine, ShutdownEngine and the composite target's two steps.
struct FrameDriverState {
  bool running = false;
  bool deviceReady = false;
  ResourceMark compositeMark{};
  int compositeTarget = 0;   // texture id of "1" in group "tgt"
  bool displaySwitch = false;  // the engine's display switch; never turned on in this program
  void (*captureStep)() = nullptr;
  bool redrawWhole = false;    // TESSALUNDE_REDRAW=full: every frame drawn and presented whole
};
FrameDriverState g_driver;

// What changes every pixel when it changes. Compared byte for byte with last drawn frame's.
struct WholeFrameKey {
  uint32_t clearColour;
  int32_t screenWidth, screenHeight, layoutWidth, layoutHeight;
  int32_t backBufferWidth, backBufferHeight;
  int32_t resets;             // device resets so far: a reset loses the back buffer
  uint64_t compositeSerial;   // the composite target is made again after a reset
  ViewState views;
};

// Written by FindDamage and RenderAndPresent; the "last" members describe the frame in the back buffer.
struct DamageTracking {
  DamageState lists;
  WholeFrameKey last;
  WholeFrameKey now;
  std::string lastGlyphText;  // the glyph text drawn over last drawn frame
  std::string nowGlyphText;
  bool lastFontText = false;  // system-font text was drawn in it
  bool nowFontText = false;
  bool nowListed = false;     // this frame's list holds every object drawn
  int drawIndex[kMaxObjects];  // for each record of this frame's list, its object's index in the draw list
  int nowComposite = 0;       // records of this frame's list drawn into the composite target (the first ones)
  int lastComposite = 0;      // the same for last drawn frame's list
};
DamageTracking g_damage;

// What the first draws of the composite pass of earlier frames drew, kept in a target of its own. A frame,
// whole or in parts, whose composite pass begins with the same draws (the pictures under holes that turn)
// starts from a copy of it instead of the clear and those draws.
// Its target is the engine's own, not the registry's (whose table is the program's), made when first
// needed and let go with the device.
struct KeptLayer {
  DeviceTexture target{};  // the composite's size and format; empty until needed
  int count = 0;           // the records of the draws it holds; 0 when it holds nothing
  uint64_t contents = 0;   // its texture's contents value once drawn: any other draw changes it
  WholeFrameKey key{};
  std::vector<DrawRecord> records;
};
KeptLayer g_layer;
bool g_keepLayer = true;  // SetKeptLayer
bool g_moveComposite = true;  // SetCompositeMoves
FrameRedrawStats g_stats;

void CreateCompositeTarget() {
  ResMarkTake(&g_driver.compositeMark);
  g_driver.compositeTarget =
      TexCreateTarget("tgt", "1", EngineScreen.screenWidth, EngineScreen.screenHeight, kCompositeFormatIndex);
}

void ReleaseLayerTarget() {
  if (g_layer.target.texture) ReleaseDeviceTexture(&g_layer.target);
  g_layer = KeptLayer{};
}

void ReleaseCompositeTarget() {
  ResMarkRelease(&g_driver.compositeMark);
  g_driver.compositeTarget = 0;
  ReleaseLayerTarget();
}

// The device's own handlers, with the system fonts let go first and made again first: the fonts are
// the text module's, which the device does not know.
void EngineDeviceLost() {
  SystemFontsRelease();
  ReleaseLayerTarget();  // a render target does not outlive the device's reset
  DeviceLostHandler();
}

void EngineDeviceReset() {
  SystemFontsCreate(EngineScreen.layoutWidth);
  DeviceResetHandler();
}


// The bytes queued in a text buffer, into `out` (whose storage is kept from frame to frame).
void BufferBytes(int32_t buffer, std::string* out) {
  out->clear();
  if (buffer < 0 || buffer >= kMaxTextBuffers) return;
  const TextBufferSlot& slot = TextBufferTable.slots[buffer];
  if (!slot.active || !slot.start || !slot.write || slot.write <= slot.start) return;
  out->assign(reinterpret_cast<const char*>(slot.start), static_cast<size_t>(slot.write - slot.start));
}

bool TextQueued(int32_t buffer) { return TextRecordFirst(buffer) != nullptr; }

// The record of one drawn sprite, its fields copied one by one so that no padding byte is compared.
// False when the sprite reads the composite target other than as the frame's own copy of it.
bool SpriteRecord(const SpriteObject* object, const SpriteObject* composite, DrawRecord* r) {
  const SpriteArea& s = *reinterpret_cast<const SpriteArea*>(object->typeArea);
  SpriteArea& a = r->area.sprite;
  a.x = s.x, a.y = s.y, a.width = s.width, a.height = s.height;
  std::memcpy(a.uv, s.uv, sizeof a.uv);
  a.anchorX = s.anchorX, a.anchorY = s.anchorY, a.scaleX = s.scaleX, a.scaleY = s.scaleY;
  a.rotation = s.rotation, a.colour = s.colour, a.texture = s.texture, a.blend = s.blend;
  // The composite copy's pixels are this frame's composite pass, drawn again wherever it changes; any
  // other reader of the composite target could read it anywhere.
  if (s.texture != 0 && s.texture == g_driver.compositeTarget) return object == composite;
  if (const DeviceTexture* t = TexGet(s.texture)) {
    r->samplingFlags = t->samplingFlags;
    r->contents = t->texture ? t->texture->contents : 0;
  }
  return true;
}

// Fills this frame's list from the draw list: every object of a drawing type in the priorities that
// reach the screen, in drawing order. False when one would be drawn whose pixels it cannot bound.
bool RecordDrawList(const SpriteObject* composite) {
  DamageStart(&g_damage.lists);
  g_damage.nowComposite = 0;
  int records = 0;
  const int spriteType = SpriteTypeId(), lineType = LineTypeId();
  for (int i = 0, n = DrawListCount(); i < n; ++i) {
    const SpriteObject* o = DrawListEntry(i);
    const int priority = static_cast<int>(o->sortKey >> 24);
    const int type = static_cast<int>((o->sortKey >> 16) & 0x0F);
    if (priority < kDirectFirst || priority > kCompositeLast) continue;
    const SpriteType& t = g_objects.types[type];
    if (!t.inUse || !t.draw) continue;  // draws nothing
    DrawRecord r;
    std::memset(&r, 0, sizeof r);
    r.priority = static_cast<uint8_t>(priority);
    PixelBounds bounds{};
    if (type == spriteType) {
      r.kind = 1;
      if (!SpriteRecord(o, composite, &r) || !SpriteBounds(r.area.sprite, &bounds)) return false;
    } else if (type == lineType) {
      r.kind = 2;
      const LineArea& l = *reinterpret_cast<const LineArea*>(o->typeArea);
      r.area.line = l;
      if (!LineBounds(l, &bounds)) return false;
    } else {
      return false;
    }
    DamageAdd(&g_damage.lists, r, bounds);
    if (records < kMaxObjects) {
      g_damage.drawIndex[records++] = i;
      if (priority >= kCompositeFirst) g_damage.nowComposite = records;
    }
  }
  return true;
}

// Where this frame can differ from the one in the back buffer.
DamageResult FindDamage(const SpriteObject* composite, uint32_t clearColour) {
  DamageResult whole;
  whole.full = true;
  WholeFrameKey& k = g_damage.now;
  std::memset(&k, 0, sizeof k);
  k.clearColour = clearColour;
  k.screenWidth = EngineScreen.screenWidth, k.screenHeight = EngineScreen.screenHeight;
  k.layoutWidth = EngineScreen.layoutWidth, k.layoutHeight = EngineScreen.layoutHeight;
  k.backBufferWidth = GraphicsDevice.backBufferWidth, k.backBufferHeight = GraphicsDevice.backBufferHeight;
  k.resets = GetDevice() ? raster::Counts(GetDevice()).reset : 0;
  const DeviceTexture* target = TexGet(g_driver.compositeTarget);
  k.compositeSerial = target && target->texture ? target->texture->serial : 0;
  std::memcpy(&k.views, &g_views, sizeof k.views);
  BufferBytes(EngineScreen.glyphTextBuffer, &g_damage.nowGlyphText);
  g_damage.nowFontText = TextQueued(EngineScreen.fontTextBuffer);

  const bool recorded = RecordDrawList(composite);
  g_damage.nowListed = recorded;
  // The composite copy is the same pixel for pixel only while target, layout and back buffer agree.
  const bool oneSize = k.screenWidth == k.layoutWidth && k.screenHeight == k.layoutHeight &&
                       k.backBufferWidth == k.layoutWidth && k.backBufferHeight == k.layoutHeight;
  // An export reads whole presented frames; a capture is drawn whole so that it never depends on this.
  if (!recorded || !oneSize || !composite || ScreenCapturePending() || ScreenCaptureOpen()) return whole;
  // The system fonts write the back buffer past the scissor, so their text cannot be drawn in part.
  if (g_damage.nowFontText || g_damage.lastFontText) return whole;
  if (g_damage.nowGlyphText != g_damage.lastGlyphText) return whole;
  if (std::memcmp(&k, &g_damage.last, sizeof k) != 0) return whole;
  DamageResult d = DamageFinish(&g_damage.lists, k.layoutWidth, k.layoutHeight);
  // The same text drawn once more over what is drawn again: one rectangle, so that no pixel outside the
  // redrawn ones takes its text twice.
  if (!d.full && d.count > 1 && !g_damage.nowGlyphText.empty()) {
    for (int i = 1; i < d.count; ++i) {
      raster::Rect& r = d.rects[0];
      const raster::Rect& o = d.rects[i];
      r = raster::Rect{std::min(r.left, o.left), std::min(r.top, o.top), std::max(r.right, o.right),
                       std::max(r.bottom, o.bottom)};
    }
    d.count = 1;
  }
  return d;
}

// The kept layer's target, made at the composite's size when there is none; null when it cannot be.
const DeviceTexture* LayerTarget() {
  if (!g_layer.target.texture) {
    const DeviceTexture* composite = TexGet(g_driver.compositeTarget);
    if (!composite || !composite->texture ||
        !CreateRenderTargetTexture(&g_layer.target, composite->format, composite->width, composite->height))
      return nullptr;
  }
  return &g_layer.target;
}

// The draw-list index where the composite pass goes on after this frame's first `records` records.
int DrawIndexAfter(int records) { return records == 0 ? 0 : g_damage.drawIndex[records - 1] + 1; }

// Whether the first `count` records drawn bring enough of the screen for a copy to pay: textured sprites
// over a quarter of it.
bool WorthKeeping(int count) {
  const PixelBounds* bounds = g_damage.lists.bounds[1 - g_damage.lists.previous];
  const DrawRecord* records = g_damage.lists.records[1 - g_damage.lists.previous];
  const int64_t w = EngineScreen.layoutWidth, h = EngineScreen.layoutHeight;
  int64_t covered = 0;
  for (int i = 0; i < count; ++i) {
    if (records[i].kind != 1 || records[i].area.sprite.texture == 0) continue;
    const PixelBounds& b = bounds[i];
    const int64_t bw = std::clamp<int64_t>(b.right, 0, w) - std::clamp<int64_t>(b.left, 0, w);
    const int64_t bh = std::clamp<int64_t>(b.bottom, 0, h) - std::clamp<int64_t>(b.top, 0, h);
    covered += std::max<int64_t>(bw, 0) * std::max<int64_t>(bh, 0);
  }
  return covered * 4 >= w * h;
}

// The composite copy's own sprite drawn from `from` into whatever target is bound: both targets are the
// screen's size, so every pixel, alpha included, is copied as it is.
void CopyTarget(SpriteObject* composite, const DeviceTexture* from) {
  SpriteDrawArea(*SpriteAreaOf(composite), from);
}

// Whether the kept layer holds what this frame's first records draw.
bool LayerHolds(const DrawRecord* now) {
  return g_layer.target.texture && g_layer.count > 0 && g_layer.count <= g_damage.nowComposite &&
         g_layer.target.texture->contents == g_layer.contents &&
         std::memcmp(&g_layer.key, &g_damage.now, sizeof g_layer.key) == 0 &&
         std::memcmp(g_layer.records.data(), now, sizeof(DrawRecord) * g_layer.count) == 0;
}

// The first records of this frame's list that are as they were in last drawn frame's.
int RecordsAsBefore(const DrawRecord* now) {
  if (!g_damage.lists.havePrevious || std::memcmp(&g_damage.last, &g_damage.now, sizeof g_damage.now) != 0) return 0;
  const DrawRecord* before = g_damage.lists.records[g_damage.lists.previous];
  const int common = std::min(g_damage.nowComposite, g_damage.lastComposite);
  int same = 0;
  while (same < common && std::memcmp(&now[same], &before[same], sizeof(DrawRecord)) == 0) ++same;
  return same;
}

// Starts the composite pass, its target bound and its scissor set (to `part`, or all of it): cleared, or
// the kept layer copied in when it holds this frame's first draws. When more of them than it holds are as
// they were in the frame before, the layer is drawn again with them first, whole. Returns the draw-list
// index the pass goes on from.
int StartComposite(SpriteObject* composite, const raster::Rect* part) {
  const DrawRecord* now = g_damage.lists.records[1 - g_damage.lists.previous];
  int kept = LayerHolds(now) ? g_layer.count : 0;
  const int same = RecordsAsBefore(now);
  if (same > kept && WorthKeeping(same)) {
    g_layer.count = 0;
    kept = 0;
    if (const DeviceTexture* layer = LayerTarget()) {
      SetRenderTargetTexture(layer);
      ClearTarget(kClearModeAll, 0x00000000);
      DrawListRange(0, DrawIndexAfter(same), kCompositeFirst, kCompositeLast);
      SetRenderTargets(g_driver.compositeTarget, 0, nullptr);
      if (part) SetScissorRect(part->left, part->top, part->right - part->left, part->bottom - part->top);
      g_layer.count = kept = same;
      g_layer.contents = layer->texture->contents;
      g_layer.key = g_damage.now;
      g_layer.records.assign(now, now + same);
    }
  }
  if (kept == 0) {
    ClearTarget(kClearModeAll, 0x00000000);
    return 0;
  }
  CopyTarget(composite, &g_layer.target);
  g_stats.keptLayerFrames++;
  return DrawIndexAfter(kept);
}

// Both passes over all of the frame; the composite pass may start from the kept layer when `layerCopy`,
// the frame's composite copy, is given (this frame's list was recorded in full). With `moveComposite`
// (the list was recorded, so the composite copy is the only draw that reads the composite target) the
// copy may take the composite's pixels over instead of copying them: every later frame draws the
// composite again, from its clear or the layer, wherever it reads it.
void DrawWhole(uint32_t clearColour, SpriteObject* layerCopy = nullptr, bool moveComposite = false) {
  SetRenderTargets(0, 0, nullptr);
  SetScissorForView(kFullScreen);
  SetViewportForView(kFullScreen);
  ClearTarget(kClearModeAll, clearColour);

  SetScissorForView(kFullScreen);
  SetViewportForView(kFullScreen);
  SetRenderTargets(g_driver.compositeTarget, 0, nullptr);
  if (layerCopy) {
    DrawListRange(StartComposite(layerCopy, nullptr), DrawListCount(), kCompositeFirst, kCompositeLast);
  } else {
    ClearTarget(kClearModeAll, 0x00000000);
    DrawPriorityRange(kCompositeFirst, kCompositeLast);
  }
  SetRenderTargets(0, 0, nullptr);

  SetScissorForView(kFullScreen);
  SetViewportForView(kFullScreen);
  const DeviceTexture* target = moveComposite ? TexGet(g_driver.compositeTarget) : nullptr;
  raster::Texture* moved = target ? target->texture : nullptr;
  raster::MovePixelsOnCopy(moved, true);
  DrawPriorityRange(kDirectFirst, kDirectLast);
  raster::MovePixelsOnCopy(moved, false);
  SetViewportForView(kFullScreen);
}

// Both passes inside one rectangle: everything that overlaps it is drawn again, in order, over the
// clears, so that the blend modes that read the target find what a whole frame would give them.
void DrawPart(const raster::Rect& r, uint32_t clearColour, SpriteObject* layerCopy) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  SetRenderTargets(0, 0, nullptr);
  SetViewportForView(kFullScreen);
  SetScissorRect(r.left, r.top, w, h);
  ClearTarget(kClearModeAll, clearColour);

  // Binding a target sets the scissor to all of it.
  SetRenderTargets(g_driver.compositeTarget, 0, nullptr);
  SetScissorRect(r.left, r.top, w, h);
  if (layerCopy) {
    DrawListRange(StartComposite(layerCopy, &r), DrawListCount(), kCompositeFirst, kCompositeLast);
  } else {
    ClearTarget(kClearModeAll, 0x00000000);
    DrawPriorityRange(kCompositeFirst, kCompositeLast);
  }
  SetRenderTargets(0, 0, nullptr);

  SetViewportForView(kFullScreen);
  SetScissorRect(r.left, r.top, w, h);
  DrawPriorityRange(kDirectFirst, kDirectLast);
  SetViewportForView(kFullScreen);
}

// The composite target reaches the screen as one full-screen copy, alpha included: a one-frame sprite.
SpriteObject* CompositeCopy() {
  SpriteObject* composite =
      SpriteFrameTex(0, g_driver.compositeTarget, 0xFFFFFFFF, EngineScreen.layoutWidth * 0.5f,
                     EngineScreen.layoutHeight * 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, kCompositePriority);
  if (composite) SpriteSetBlend(composite, 0);
  return composite;
}

void RenderAndPresent() {
  raster::Device* device = GetDevice();
  if (!device) return;
  // The back buffer's alpha is never shown; a clear colour's alpha byte is dropped.
  const uint32_t clearColour = EngineScreen.backgroundColour & 0x00FFFFFFu;
  ComputeFogConstants();
  // (the 3D frame counters: nothing in this program)
  raster::SetRenderState(device, raster::RenderState::ScissorTestEnable, 1);

  SpriteObject* composite = CompositeCopy();
  DrawListBuild();
  // (the point lights are culled: nothing in this program)

  DamageResult damage;
  damage.full = true;
  if (!g_driver.redrawWhole) damage = FindDamage(composite, clearColour);

  // The kept layer stands for draws only as this frame's list records them; it is copied with the
  // composite copy's sprite, which lies 1:1 over the composite target only when the layout is its size.
  const bool layoutIsScreen = EngineScreen.layoutWidth == EngineScreen.screenWidth &&
                              EngineScreen.layoutHeight == EngineScreen.screenHeight;
  SpriteObject* layerCopy =
      !g_driver.redrawWhole && g_damage.nowListed && g_keepLayer && layoutIsScreen ? composite : nullptr;
  bool drawn = false;
  if (!GraphicsDevice.SkipNextRender && raster::Succeeded(raster::BeginScene(device))) {
    if (damage.full) {
      DrawWhole(clearColour, layerCopy, !g_driver.redrawWhole && g_damage.nowListed && g_moveComposite);
      // Text goes over every object; each buffer is emptied by its drawing.
      DrawGlyphText(EngineScreen.glyphTextBuffer);
      DrawFontText(EngineScreen.fontTextBuffer);
      g_stats.wholeFrames++;
      g_stats.pixelsDrawn += int64_t(EngineScreen.layoutWidth) * EngineScreen.layoutHeight;
    } else if (damage.count > 0) {
      for (int i = 0; i < damage.count; ++i) {
        DrawPart(damage.rects[i], clearColour, layerCopy);
        g_stats.pixelsDrawn +=
            int64_t(damage.rects[i].right - damage.rects[i].left) * (damage.rects[i].bottom - damage.rects[i].top);
      }
      // Unchanged text, over the one rectangle drawn again (see FindDamage).
      DrawGlyphText(EngineScreen.glyphTextBuffer);
      DrawFontText(EngineScreen.fontTextBuffer);
      SetScissorForView(kFullScreen);
      g_stats.partFrames++;
    } else {
      // The text is what the back buffer already shows.
      TextBufferReset(EngineScreen.glyphTextBuffer);
      TextBufferReset(EngineScreen.fontTextBuffer);
      g_stats.unchangedFrames++;
    }
    raster::EndScene(device);
    drawn = true;
  }
  const bool shown = damage.full || !drawn ? PresentFrame() : PresentFrame(damage.rects, damage.count);
  if (!g_driver.redrawWhole) {
    if (drawn && shown && g_damage.nowListed) {
      DamageCommit(&g_damage.lists);
      std::memcpy(&g_damage.last, &g_damage.now, sizeof g_damage.last);
      g_damage.lastGlyphText.swap(g_damage.nowGlyphText);
      g_damage.lastFontText = g_damage.nowFontText;
      g_damage.lastComposite = g_damage.nowComposite;
    } else {
      // A frame not drawn, not shown in the window or not listed in full: the next one is drawn whole.
      DamageForget(&g_damage.lists);
    }
  }
  if (g_driver.captureStep) g_driver.captureStep();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Start and stop
// ---------------------------------------------------------------------------------------------
// The engine's 3D, movie and render-to-texture parts hold nothing in this program: where one of them
// would run, the orders of start, shutdown, scene reset and frame below say so in a comment.
bool InitEngine(platform::WindowHandle window, int clientWidth, int clientHeight, int colourDepth,
                const ScreenDescription* description) {
  EngineScreen = {};
  ViewsClear();
  EngineScreen.window = window;
  EngineScreen.clientWidth = clientWidth;
  EngineScreen.clientHeight = clientHeight;
  EngineScreen.colourDepth = colourDepth;
  const ScreenDescription d = description ? *description : ScreenDescription{};
  EngineScreen.screenWidth = d.screenWidth ? d.screenWidth : clientWidth;
  EngineScreen.screenHeight = d.screenHeight ? d.screenHeight : clientHeight;
  EngineScreen.layoutWidth = d.layoutWidth ? d.layoutWidth : clientWidth;
  EngineScreen.layoutHeight = d.layoutHeight ? d.layoutHeight : clientHeight;

  EngineScreen.fontTextBuffer = TextBufferAlloc(kFontTextBufferBytes);
  EngineScreen.glyphTextBuffer = TextBufferAlloc(kGlyphTextBufferBytes);
  EngineScreen.renderingEnabled = true;

  const char* redraw = std::getenv("TESSALUNDE_REDRAW");
  g_driver.redrawWhole = redraw != nullptr && std::strcmp(redraw, "full") == 0;
  DamageForget(&g_damage.lists);
  g_damage.lastGlyphText.clear();
  g_damage.lastFontText = false;
  g_stats = {};

  // Without a device nothing else may start: every later module would draw or load through it.
  if (!InitGraphicsDevice(window, clientWidth, clientHeight, EngineScreen.layoutWidth, EngineScreen.layoutHeight,
                          EngineDeviceLost, EngineDeviceReset)) {
    TextBufferFree(EngineScreen.fontTextBuffer);
    TextBufferFree(EngineScreen.glyphTextBuffer);
    EngineScreen.fontTextBuffer = EngineScreen.glyphTextBuffer = -1;
    EngineScreen.renderingEnabled = false;
    return false;
  }
  RegistryInit();
  CreateCompositeTarget();
  g_driver.deviceReady = true;

  LoaderInit();
  // (the 3D shaders start: nothing in this program)
  FontsInit(EngineScreen.layoutWidth);
  // (the render-to-texture layers start: nothing in this program)
  // (the movie textures are made: nothing in this program)
  ObjectsInit();
  SpriteTypesRegister();
  for (int i = 0; i < kThreeDTypeCount; ++i) TypeRegister(nullptr, nullptr, nullptr, nullptr, 0);
  // (collision starts: nothing in this program)
  ApplyDefaultViews(EngineScreen.layoutWidth, EngineScreen.layoutHeight);
  ResetEngineScene();
  ScreenCaptureInit(EngineScreen.layoutWidth, EngineScreen.layoutHeight);
  g_driver.captureStep = ScreenCaptureStep;
  g_driver.running = true;
  return true;
}

void ShutdownEngine() {
  if (!g_driver.running) return;
  g_driver.running = false;
  g_driver.captureStep = nullptr;
  ScreenCaptureShutdown();
  TextBufferFree(EngineScreen.fontTextBuffer);
  TextBufferFree(EngineScreen.glyphTextBuffer);
  EngineScreen.fontTextBuffer = EngineScreen.glyphTextBuffer = -1;
  // (collision stops: nothing in this program)
  // (the object types' shutdown hooks: nothing in this program)
  ObjectsInit();
  // (the movie textures go: nothing in this program)
  // (the render-to-texture layers stop: nothing in this program)
  FontsShutdown();
  // (the 3D shaders stop: nothing in this program)
  LoaderShutdown();
  ReleaseCompositeTarget();
  RegistryShutdown();
  ShutdownGraphicsDevice();
  g_driver.deviceReady = false;
}

void ResetEngineScene() {
  OwnerResetAll();
  ObjectsReset();
  // (the mesh entries reset: nothing in this program)
  // (collision resets: nothing in this program)
  ApplyDefaultViews(EngineScreen.layoutWidth, EngineScreen.layoutHeight);
  // (the effect objects reset: nothing in this program)
  // (the render-to-texture layers reset: nothing in this program)
  // (the movie players reset: nothing in this program)
}

// ---------------------------------------------------------------------------------------------
// [SECTION] One frame
// ---------------------------------------------------------------------------------------------
void RunFrame() {
  if (!g_driver.running) return;
  UpdateViews();
  ObjectsUpdatePass();
  // (the collision pass: nothing in this program)
  // (the body collision pass: nothing in this program)
  // (the ray casts: nothing in this program)

  if (EngineScreen.renderingEnabled) {
    // (the point lights' callbacks: nothing in this program)
    // The machine-wide "disp" unit is taken and given back every frame: other copies of the program
    // share it, and a frame never holds it across its drawing.
    if (SharedSemaphore* disp = DisplaySemaphore()) {
      SemWait(disp, kSemInfinite);
      const bool displaySwitch = g_driver.displaySwitch;
      (void)displaySwitch;
      SemRelease(disp, 1, nullptr);
    }
    RenderAndPresent();
  } else {
    // Text queued while nothing is drawn is dropped, not saved for later.
    TextBufferReset(EngineScreen.glyphTextBuffer);
    TextBufferReset(EngineScreen.fontTextBuffer);
    platform::Sleep(0);
  }

  // (movie frames are uploaded: nothing in this program)
  // (marked point lights are released: nothing in this program)
  ObjectsEndFrame();
}

void DrawFrameForCapture() {
  if (!g_driver.running) return;
  ObjectsUpdatePass();
  raster::Device* device = GetDevice();
  if (device && EngineScreen.renderingEnabled) {
    const uint32_t clearColour = EngineScreen.backgroundColour & 0x00FFFFFFu;
    raster::SetRenderState(device, raster::RenderState::ScissorTestEnable, 1);
    CompositeCopy();
    DrawListBuild();
    if (!GraphicsDevice.SkipNextRender && raster::Succeeded(raster::BeginScene(device))) {
      DrawWhole(clearColour);
      raster::EndScene(device);
      if (g_driver.captureStep) g_driver.captureStep();
    }
    // The back buffer no longer holds the frame last presented.
    if (!g_driver.redrawWhole) DamageForget(&g_damage.lists);
  }
  ObjectsEndFrame();
}

void SetRenderingEnabled(bool enabled) { EngineScreen.renderingEnabled = enabled; }
void SetBackgroundColor(uint32_t colour) { EngineScreen.backgroundColour = colour; }
void SetFrameCaptureStep(void (*step)()) { g_driver.captureStep = step; }
const FrameRedrawStats& GetFrameRedrawStats() { return g_stats; }
void SetKeptLayer(bool on) { g_keepLayer = on; }
void SetCompositeMoves(bool on) { g_moveComposite = on; }
int32_t CompositeTargetId() { return g_driver.compositeTarget; }

int32_t EngineClientWidth() { return EngineScreen.clientWidth; }
int32_t EngineClientHeight() { return EngineScreen.clientHeight; }
int32_t EngineScreenWidth() { return EngineScreen.screenWidth; }
int32_t EngineScreenHeight() { return EngineScreen.screenHeight; }
int32_t EngineLayoutWidth() { return EngineScreen.layoutWidth; }
int32_t EngineLayoutHeight() { return EngineScreen.layoutHeight; }
int32_t FontTextBuffer() { return EngineScreen.fontTextBuffer; }
int32_t GlyphTextBuffer() { return EngineScreen.glyphTextBuffer; }
