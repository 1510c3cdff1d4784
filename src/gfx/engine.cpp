// The frame driver: starts and stops every engine module in one fixed order, and runs one frame:
// views, object callbacks, the composite pass (priorities 10-39 into the off-screen target), the
// direct pass (5-9 into the back buffer, the composite sprite among them), text, present, release.
#include "gfx/engine.h"

#include "app/semaphore.h"
#include "gfx/capture.h"
#include "gfx/device.h"
#include "gfx/views.h"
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

// Written by InitEngine, ShutdownEngine and the composite-target hooks.
struct FrameDriverState {
  bool running = false;
  bool deviceReady = false;
  ResourceMark compositeMark{};
  int compositeTarget = 0;   // texture id of "1" in group "tgt"
  bool displaySwitch = false;  // the engine's display switch; never turned on in this program
  void (*captureStep)() = nullptr;
};
FrameDriverState g_driver;

void CreateCompositeTarget() {
  ResMarkTake(&g_driver.compositeMark);
  g_driver.compositeTarget =
      TexCreateTarget("tgt", "1", EngineScreen.screenWidth, EngineScreen.screenHeight, kCompositeFormatIndex);
}

void ReleaseCompositeTarget() {
  ResMarkRelease(&g_driver.compositeMark);
  g_driver.compositeTarget = 0;
}

// The engine's 3D, movie and render-to-texture parts hold nothing in this program; each keeps its
// place in the orders below as an empty step.
void ShadersInit() {}
void ShadersShutdown() {}
void RenderLayersInit() {}
void RenderLayersShutdown() {}
void RenderLayersReset() {}
void MovieTexturesInit() {}
void MovieTexturesShutdown() {}
void MoviePlayersReset() {}
void MovieFramesUpload() {}
void CollisionInit() {}
void CollisionShutdown() {}
void CollisionReset() {}
void CollisionPass() {}
void BodyCollisionPass() {}
void RayCastPass() {}
void MeshEntriesReset() {}
void EffectObjectsReset() {}
void PointLightCallbacks() {}
void PointLightCull() {}
void PointLightReleaseMarked() {}
void ThreeDFrameCounters() {}
void TypeShutdownHooks() {}

void RenderAndPresent() {
  raster::Device* device = GetDevice();
  if (!device) return;
  // The back buffer's alpha is never shown; a clear colour's alpha byte is dropped.
  const uint32_t clearColour = EngineScreen.backgroundColour & 0x00FFFFFFu;
  ComputeFogConstants();
  ThreeDFrameCounters();
  raster::SetRenderState(device, raster::RenderState::ScissorTestEnable, 1);

  // The composite target reaches the screen as one full-screen copy, alpha included.
  SpriteObject* composite =
      SpriteFrameTex(0, g_driver.compositeTarget, 0xFFFFFFFF, EngineScreen.layoutWidth * 0.5f,
                     EngineScreen.layoutHeight * 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, kCompositePriority);
  if (composite) SpriteSetBlend(composite, 0);

  DrawListBuild();
  PointLightCull();

  if (!GraphicsDevice.SkipNextRender && raster::Succeeded(raster::BeginScene(device))) {
    SetRenderTargets(0, 0, nullptr);
    SetScissorForView(kFullScreen);
    SetViewportForView(kFullScreen);
    ClearTarget(kClearModeAll, clearColour);

    SetScissorForView(kFullScreen);
    SetViewportForView(kFullScreen);
    SetRenderTargets(g_driver.compositeTarget, 0, nullptr);
    ClearTarget(kClearModeAll, 0x00000000);
    DrawPriorityRange(kCompositeFirst, kCompositeLast);
    SetRenderTargets(0, 0, nullptr);

    SetScissorForView(kFullScreen);
    SetViewportForView(kFullScreen);
    DrawPriorityRange(kDirectFirst, kDirectLast);
    SetViewportForView(kFullScreen);

    // Text goes over every object; each buffer is emptied by its drawing.
    DrawGlyphText(EngineScreen.glyphTextBuffer);
    DrawFontText(EngineScreen.fontTextBuffer);
    raster::EndScene(device);
  }
  PresentFrame();
  if (g_driver.captureStep) g_driver.captureStep();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Start and stop
// ---------------------------------------------------------------------------------------------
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

  SetCompositeTargetHooks(CreateCompositeTarget, ReleaseCompositeTarget);
  // Without a device nothing else may start: every later module would draw or load through it.
  if (!InitGraphicsDevice(window, clientWidth, clientHeight, EngineScreen.layoutWidth, EngineScreen.layoutHeight,
                          nullptr, nullptr)) {
    TextBufferFree(EngineScreen.fontTextBuffer);
    TextBufferFree(EngineScreen.glyphTextBuffer);
    EngineScreen.fontTextBuffer = EngineScreen.glyphTextBuffer = -1;
    EngineScreen.renderingEnabled = false;
    return false;
  }
  g_driver.deviceReady = true;

  LoaderInit();
  ShadersInit();
  FontsInit();
  RenderLayersInit();
  MovieTexturesInit();
  ObjectsInit();
  SpriteTypesRegister();
  for (int i = 0; i < kThreeDTypeCount; ++i) TypeRegister(nullptr, nullptr, nullptr, nullptr, 0);
  CollisionInit();
  ApplyDefaultViews();
  ResetEngineScene();
  ScreenCaptureInit();
  g_driver.running = true;
  return true;
}

void ShutdownEngine() {
  if (!g_driver.running) return;
  g_driver.running = false;
  ScreenCaptureShutdown();
  TextBufferFree(EngineScreen.fontTextBuffer);
  TextBufferFree(EngineScreen.glyphTextBuffer);
  EngineScreen.fontTextBuffer = EngineScreen.glyphTextBuffer = -1;
  CollisionShutdown();
  TypeShutdownHooks();
  ObjectsInit();
  MovieTexturesShutdown();
  RenderLayersShutdown();
  FontsShutdown();
  ShadersShutdown();
  LoaderShutdown();
  ShutdownGraphicsDevice();
  g_driver.deviceReady = false;
}

void ResetEngineScene() {
  OwnerResetAll();
  ObjectsReset();
  MeshEntriesReset();
  CollisionReset();
  ApplyDefaultViews();
  EffectObjectsReset();
  RenderLayersReset();
  MoviePlayersReset();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] One frame
// ---------------------------------------------------------------------------------------------
void RunFrame() {
  if (!g_driver.running) return;
  UpdateViews();
  ObjectsUpdatePass();
  CollisionPass();
  BodyCollisionPass();
  RayCastPass();

  if (EngineScreen.renderingEnabled) {
    PointLightCallbacks();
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

  MovieFramesUpload();
  PointLightReleaseMarked();
  ObjectsEndFrame();
}

void SetRenderingEnabled(bool enabled) { EngineScreen.renderingEnabled = enabled; }
void SetBackgroundColor(uint32_t colour) { EngineScreen.backgroundColour = colour; }
void SetFrameCaptureStep(void (*step)()) { g_driver.captureStep = step; }
int32_t CompositeTargetId() { return g_driver.compositeTarget; }

int32_t EngineClientWidth() { return EngineScreen.clientWidth; }
int32_t EngineClientHeight() { return EngineScreen.clientHeight; }
int32_t EngineScreenWidth() { return EngineScreen.screenWidth; }
int32_t EngineScreenHeight() { return EngineScreen.screenHeight; }
int32_t EngineLayoutWidth() { return EngineScreen.layoutWidth; }
int32_t EngineLayoutHeight() { return EngineScreen.layoutHeight; }
int32_t FontTextBuffer() { return EngineScreen.fontTextBuffer; }
int32_t GlyphTextBuffer() { return EngineScreen.glyphTextBuffer; }
