// The engine's graphics device: creation with its fall-backs, presentation and lost-device recovery,
// the state caches that keep redundant calls away from the device, render targets, scratch geometry and
// the texture record's operations. It calls nothing above itself: the texture owner (the registry), the
// lost and reset handlers (the frame driver) and the window restore (the application) are hooks.
#include "device/device.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/semaphore.h"
#include "platform/image/image.h"

// Holds the one graphics device and what the program knows of its state. InitGraphicsDevice zeroes
// this record and fills it; the functions below then read the device, the bound targets and the
// state caches from here, so a device state changed without going through them leaves the record
// out of step. Pixels reach a DeviceTexture through the create functions, and BindTexture or
// SetRenderTargets puts that record to use. PresentFrame ends a frame and is also where a lost
// device is noticed and reset, by way of the lost and reset handlers. ShutdownGraphicsDevice
// releases what the start made.
GraphicsDeviceRecord GraphicsDevice;

namespace {

// The decoder's words for the last failed picture, for the message the caller shows.
char gTextureError[image::kErrorTextSize] = "";

// Set by the layers above, before or after InitGraphicsDevice; kept apart from the record, which
// starts zeroed.
DeviceTextureOwner gTextureOwner{};
// Runs as the last step of a successful reset in PresentFrame; null skips it.
DeviceHandler gWindowRestore = nullptr;

// The position is the index callers pass to FormatFromIndex, so reordering the entries changes the
// format they get: index 4, for example, is R5G6B5.
constexpr uint32_t kFormatByIndex[kFormatIndexCount] = {
    raster::kFormatA8R8G8B8,     raster::kFormatX8R8G8B8,     raster::kFormatA1R5G5B5,
    raster::kFormatX1R5G5B5,     raster::kFormatR5G6B5,       raster::kFormatR8G8B8,
    raster::kFormatA4R4G4B4,     raster::kFormatA16B16G16R16, raster::kFormatA2R10G10B10,
    raster::kFormatA2B10G10R10,  raster::kFormatA8,           raster::kFormatL8,
    raster::kFormatA8L8,         raster::kFormatDXT1,         raster::kFormatDXT2,
    raster::kFormatDXT3,         raster::kFormatDXT4,         raster::kFormatDXT5,
    raster::kFormatR16F,         raster::kFormatR32F,         raster::kFormatG16R16F,
    raster::kFormatA16B16G16R16F, raster::kFormatG32R32F,     raster::kFormatA32B32G32R32F,
};

// Entry 0 rejects every pixel, which is why SetCachedRenderStates replaces a bad index by 1 and
// not by 0.
constexpr uint32_t kZFunctions[8] = {raster::kCompareNever,        raster::kCompareLess,
                                     raster::kCompareEqual,        raster::kCompareLessEqual,
                                     raster::kCompareGreater,      raster::kCompareNotEqual,
                                     raster::kCompareGreaterEqual, raster::kCompareAlways};
constexpr uint32_t kCullModes[3] = {raster::kCullCounterClockwise, raster::kCullClockwise, raster::kCullNone};
constexpr uint32_t kFillModes[3] = {raster::kFillSolid, raster::kFillWireframe, raster::kFillPoint};
// The levels are not in rising order: level 0 stands for reference 1 and level 5 for reference 0.
// A level out of range becomes 0 and so gives reference 1.
constexpr uint32_t kAlphaReferences[6] = {1, 48, 129, 192, 254, 0};

// Indexed by the clearMode of ClearTarget. Entry 0, colour alone, is also what every mode becomes
// when no depth surface is bound.
constexpr uint32_t kClearFlags[6] = {
    raster::kClearTarget,
    raster::kClearZBuffer,
    raster::kClearStencil,
    raster::kClearZBuffer | raster::kClearStencil,
    raster::kClearTarget | raster::kClearZBuffer,
    raster::kClearTarget | raster::kClearZBuffer | raster::kClearStencil,
};

// BindTexture computes no negative setting, so -1 differs from whatever it wants next and every
// sampler state is sent again. The null record does the same for the texture itself.
void ResetTextureStageCache() {
  for (TextureStageEntry& e : GraphicsDevice.TextureStageCache) {
    for (int32_t& v : e.values) v = -1;
    e.bound = nullptr;
    e.boundSerial = 0;
  }
}

// Each quad uses four vertices and six indices, as two triangles that share the edge between
// vertices 1 and 2. Quad 1 has b = 4 and gets 4, 5, 6 and 7, 6, 5; running the second triangle
// backwards gives both the same winding when the corners are stored row by row. The indices are 16
// bits wide, so kMaxQuadsPerDraw must not exceed 16384 (4 * 16383 + 3 = 65535).
void FillScratchGeometry() {
  for (int q = 0; q < kMaxQuadsPerDraw; ++q) {
    uint16_t* i = GraphicsDevice.QuadIndexList + 6 * q;
    const uint16_t b = uint16_t(4 * q);
    i[0] = b;
    i[1] = uint16_t(b + 1);
    i[2] = uint16_t(b + 2);
    i[3] = uint16_t(b + 3);
    i[4] = uint16_t(b + 2);
    i[5] = uint16_t(b + 1);
  }
  // The vertices hold screen positions already. A reciprocal w of 1 means no perspective, so code
  // that fills this scratch array need not set z or rhw again.
  for (ScreenVertex& v : GraphicsDevice.VertexScratch) {
    v = ScreenVertex{};
    v.z = 0.0f;
    v.rhw = 1.0f;
  }
}

// Reads render target 0 and the depth-stencil surface of the device into the records.
void ReadDefaultSurfaces() {
  raster::Device* d = GraphicsDevice.device;
  raster::Surface* bb = nullptr;
  raster::GetRenderTarget(d, 0, &bb);
  GraphicsDevice.backBufferRecord = bb;
  raster::Surface* depth = nullptr;
  // Cleared before the query, so that a device without a depth surface leaves an empty record and
  // not the values of an earlier one. ClearTarget takes a record without a surface as "colour
  // only".
  GraphicsDevice.defaultDepthRecord = DepthSurface{};
  if (raster::Succeeded(raster::GetDepthStencilSurface(d, &depth)) && depth) {
    GraphicsDevice.defaultDepthRecord.surface = depth;
    GraphicsDevice.defaultDepthRecord.width = uint16_t(depth->width);
    GraphicsDevice.defaultDepthRecord.height = uint16_t(depth->height);
    GraphicsDevice.defaultDepthRecord.format = depth->format;
    GraphicsDevice.defaultDepthRecord.bitsPerPixel = uint8_t(FormatBitsPerPixel(depth->format));
  }
}

bool HasStencilBits(uint32_t format) {
  return format == raster::kFormatD15S1 || format == raster::kFormatD24S8 || format == raster::kFormatD24X4S4 ||
         format == raster::kFormatD24FS8;
}

// Undoes a half-made start: nothing of a failed InitGraphicsDevice stays behind.
void AbandonStart() {
  // The device goes before the interface it was created from. Each handle is tested, since the
  // start can fail before any of them exists.
  if (GraphicsDevice.device) raster::ReleaseDevice(GraphicsDevice.device);
  if (GraphicsDevice.direct3d) raster::ReleaseApi(GraphicsDevice.direct3d);
  if (GraphicsDevice.displaySemaphore) SemClose(GraphicsDevice.displaySemaphore);
  // With the handles back at null a second call does nothing, and the functions that test the
  // device see that there is none.
  GraphicsDevice.device = nullptr;
  GraphicsDevice.direct3d = nullptr;
  GraphicsDevice.displaySemaphore = nullptr;
}

// The size and format come from the texture's top level and not from the request, so the record
// states what was really made. The surface, source size and sampling flags are left alone; callers
// clear the record beforehand.
void FillTextureRecord(DeviceTexture* record, raster::Texture* texture) {
  raster::SurfaceDesc desc;
  raster::GetLevelDesc(texture, 0, &desc);
  record->texture = texture;
  record->width = int32_t(desc.width);
  record->height = int32_t(desc.height);
  record->format = desc.format;
  record->bitsPerPixel = uint8_t(FormatBitsPerPixel(desc.format));
}

// Turns decoded pixels into a texture and fills the record from it. Callers have already cleared
// the record and checked the device.
bool AdoptDecoded(DeviceTexture* record, image::DecodedTexture* decoded, bool mipmaps) {
  raster::Device* d = GraphicsDevice.device;
  // Without alpha the format with an unused top byte is chosen, so whatever the decoder left in
  // that byte does not count as transparency.
  const uint32_t format = decoded->info.has_alpha ? raster::kFormatA8R8G8B8 : raster::kFormatX8R8G8B8;
  raster::Texture* texture = nullptr;
  // The texture takes the decoder's pixels over: a picture of many megabytes is not copied again.
  const raster::Result r = raster::CreateTextureFromPixels(d, decoded->info.width, decoded->info.height, format,
                                                           decoded->pixels, image::FreePixels, &texture);
  // Dropped before the result is looked at: from the call on, the pixels count as handed over,
  // even when it failed, and nobody on this side may free or use them.
  decoded->pixels = nullptr;
  if (!raster::Succeeded(r)) return false;
  // Both factors are widened before the multiplication, so the pixel count of a large picture is
  // not computed in 32 bits.
  image::GatherHugePages(texture->levels[0].argb, size_t(decoded->info.width) * size_t(decoded->info.height));
  FillTextureRecord(record, texture);
  // The picture's own size is kept beside the texture's, because the decoder reports the two
  // separately. The fields hold 16 bits, so at most 65535.
  record->sourceWidth = uint16_t(decoded->info.source_width);
  record->sourceHeight = uint16_t(decoded->info.source_height);
  record->samplingFlags = mipmaps ? kSampleMipmaps : 0;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Tables
// ---------------------------------------------------------------------------------------------
const BlendFactors BlendModeTable[kBlendModeCount] = {
    {raster::kBlendOne, raster::kBlendZero},                // 0 plain copy, alpha included
    {raster::kBlendSrcAlpha, raster::kBlendInvSrcAlpha},    // 1 ordinary alpha blending
    {raster::kBlendSrcAlpha, raster::kBlendOne},            // 2 additive by source alpha
    {raster::kBlendOne, raster::kBlendOne},                 // 3
    {raster::kBlendInvDestColor, raster::kBlendOne},        // 4
    {raster::kBlendSrcColor, raster::kBlendOne},            // 5 additive by source colour
    {raster::kBlendSrcColor, raster::kBlendInvSrcColor},    // 6
    {raster::kBlendOne, raster::kBlendInvSrcAlpha},         // 7
    {raster::kBlendZero, raster::kBlendSrcColor},           // 8
    {raster::kBlendDestColor, raster::kBlendOne},           // 9
    {raster::kBlendDestColor, raster::kBlendSrcAlpha},      // 10
    {raster::kBlendInvDestColor, raster::kBlendZero},       // 11
    {raster::kBlendInvDestAlpha, raster::kBlendDestAlpha},  // 12 by destination alpha
};

// An index outside the table gives entry 0, the plain copy. SetCachedRenderStates applies the same
// rule, so both agree on what a bad index means.
const BlendFactors& BlendModeFactors(int index) {
  return BlendModeTable[(index < 0 || index >= kBlendModeCount) ? 0 : index];
}

// The two ends differ: a negative index gives the first format, A8R8G8B8, while one past the table
// gives L8.
uint32_t FormatFromIndex(int index) {
  if (index < 0) return kFormatByIndex[0];
  return index < kFormatIndexCount ? kFormatByIndex[index] : raster::kFormatL8;
}

// Compressed formats count their average: a DXT1 block stores 4 x 4 pixels in 8 bytes, which is 64
// / 16 = 4 bits, and the other DXT formats use 16 bytes, hence 8. A code that is not listed is
// reported as 32.
int FormatBitsPerPixel(uint32_t f) {
  using namespace raster;
  switch (f) {
    case kFormatDXT1: return 4;
    case kFormatDXT2: case kFormatDXT3: case kFormatDXT4: case kFormatDXT5: case kFormatR3G3B2: case kFormatA8:
    case kFormatP8: case kFormatL8:
      return 8;
    case kFormatD16Lockable: case kFormatD15S1: case kFormatD16: case kFormatIndex16: case kFormatL6V5U5:
    case kFormatV8U8: case kFormatR5G6B5: case kFormatX1R5G5B5: case kFormatA1R5G5B5: case kFormatA4R4G4B4:
    case kFormatA8R3G3B2: case kFormatX4R4G4B4: case kFormatA8P8: case kFormatL16: case kFormatA8L8:
    case kFormatA4L4:
      return 16;
    case kFormatR8G8B8: return 24;
    case kFormatA16B16G16R16F: case kFormatG32R32F: case kFormatQ16W16V16U16: return 64;
    case kFormatA32B32G32R32F: return 128;
    default: return 32;
  }
}

// Index 1 is the only one that gives stencil bits; any other value, negative ones included, means
// the 16-bit depth format.
uint32_t DepthFormatFromIndex(int index) { return index == 1 ? raster::kFormatD24S8 : raster::kFormatD16; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Life cycle
// ---------------------------------------------------------------------------------------------
void SetDeviceTextureOwner(const DeviceTextureOwner& owner) { gTextureOwner = owner; }
void SetWindowRestoreHook(DeviceHandler restore) { gWindowRestore = restore; }

namespace {

// A windowed device presenting by copy from one lockable back buffer as large as the client area,
// in the display's format, without waiting for the display.
raster::PresentParams WindowedPresentParams(platform::WindowHandle window, uint32_t displayFormat) {
  raster::PresentParams p{};
  // Zero sizes ask the device to take the window's client area. The same parameters serve the
  // Reset in PresentFrame.
  p.backBufferWidth = 0;
  p.backBufferHeight = 0;
  p.backBufferFormat = displayFormat;
  p.backBufferCount = 1;
  p.multiSampleType = 0;
  p.swapEffect = raster::SwapEffect::Copy;
  p.deviceWindow = window;
  p.windowed = true;
  // No depth surface comes with the device. As a consequence ReadDeviceCaps sets hasStencil to
  // false, and ClearTarget then leaves the stencil out of every clear.
  p.enableAutoDepthStencil = false;
  p.flags = raster::kPresentFlagLockableBackBuffer;
  p.refreshRate = 0;
  p.presentationInterval = raster::kPresentIntervalImmediate;
  return p;
}

// The first kind of device the host makes, from the pure hardware one down to the reference one.
bool CreateFirstDeviceKind(platform::WindowHandle window) {
  GraphicsDeviceRecord& g = GraphicsDevice;
  struct Attempt {
    raster::DeviceKind kind;
    uint32_t flags;
  };
  const Attempt attempts[3] = {
      {raster::DeviceKind::HardwarePure, raster::kCreateHardwareVertexProcessing | raster::kCreatePureDevice},
      {raster::DeviceKind::HardwareSoftwareVertex, raster::kCreateSoftwareVertexProcessing},
      {raster::DeviceKind::Reference, raster::kCreateSoftwareVertexProcessing},
  };
  // Only an adapter with pixel shaders 2.0 is worth the pure hardware device.
  const int first = g.adapterCaps.pixelShaderVersion >= raster::ShaderVersion(2, 0) ? 0 : 1;
  // The loop stops at the first device made. An adapter with pixel shaders 1.4, for example,
  // starts at attempt 1 and has two tries left.
  for (int i = first; i < 3 && !g.device; ++i) {
    // Creation gets a copy because it takes the parameters by pointer and may change them. Each
    // attempt thus starts from the same values, and g.presentParams keeps its own for a later
    // Reset.
    raster::PresentParams tried = g.presentParams;
    if (raster::Succeeded(raster::CreateDevice(g.direct3d, 0, attempts[i].kind, window, attempts[i].flags, &tried,
                                               &g.device)))
      g.deviceKind = int(attempts[i].kind);
  }
  return g.device != nullptr;
}

void ReadDeviceCaps() {
  GraphicsDeviceRecord& g = GraphicsDevice;
  const raster::PresentParams& p = g.presentParams;
  g.hasStencil = p.enableAutoDepthStencil && HasStencilBits(p.autoDepthStencilFormat);
  raster::Caps caps;
  raster::GetDeviceCaps(g.device, &caps);
  // The two tests differ at their limit: vertex shader version 1.1 itself gives false here, while
  // pixel shader version 2.0 itself gives true below.
  g.vertexShaderAbove11 = caps.vertexShaderVersion > raster::ShaderVersion(1, 1);
  g.pixelShader20 = caps.pixelShaderVersion >= raster::ShaderVersion(2, 0);
  g.simultaneousTargets = caps.numSimultaneousRTs;
}

// Two black frames, so the window shows no stale pixels before the first real frame; then the
// viewport of the layout, every state cache reset, the scratch geometry and the 1 x 1 white texture.
void PrepareFirstFrames(int layoutWidth, int layoutHeight) {
  GraphicsDeviceRecord& g = GraphicsDevice;
  ReadDefaultSurfaces();
  // Set by hand, because SetRenderTargets runs only at the end of this function.
  g.currentTarget = g.backBufferRecord;
  for (int frame = 0; frame < 2; ++frame) {
    raster::BeginScene(g.device);
    SetScissorRect(0, 0, g.backBufferWidth, g.backBufferHeight);
    SetViewportRect(0, 0, g.backBufferWidth, g.backBufferHeight);
    // currentDepth is still null here, so mode 5 falls back to clearing the colour alone.
    ClearTarget(5, 0x00000000);
    raster::EndScene(g.device);
    // Even this early call can find the device lost and go through the recovery, so the lost and
    // reset handlers must already be in the record.
    PresentFrame();
  }
  SetViewportRect(0, 0, layoutWidth, layoutHeight);
  ResetRenderStateCache();

  ResetTextureStageCache();
  FillScratchGeometry();
  ReadDefaultSurfaces();
  // BindTexture puts this texture on stage 0 when a caller binds none: multiplying by white leaves
  // the vertex colour as it is. Failing to make it does not fail the start.
  if (CreateManagedTexture(&g.DefaultWhiteTexture, raster::kFormatA8R8G8B8, 1, 1)) {
    const uint32_t white = 0xFFFFFFFFu;
    WriteTexturePixels(&g.DefaultWhiteTexture, 0, 0, 1, 1, &white);
  }
  // Id 0 means no texture, so slot 0 gets the back buffer.
  SetRenderTargets(0, 0, &g.defaultDepthRecord);
}

}  // namespace

// The order matters: the record is wiped first, the handlers are stored before anything is
// presented, and the capabilities are read before the first frames, which depend on them. On
// failure the handles made so far are released and the result is false.
bool InitGraphicsDevice(platform::WindowHandle window, int width, int height, int layoutWidth, int layoutHeight,
                        DeviceHandler lostHandler, DeviceHandler resetHandler) {
  GraphicsDeviceRecord& g = GraphicsDevice;
  // This overwrites the handles without releasing them, so a running device must be shut down
  // before a second start. The texture owner and the window restore hook lie outside the record
  // and survive.
  std::memset(static_cast<void*>(&g), 0, sizeof g);  // plain data throughout; zeroed as a whole
  // One unit out of at most one, so a single holder at a time. The start goes on without it if it
  // cannot be made, and DisplaySemaphore then returns null.
  g.displaySemaphore = SemCreate(1, 1, "disp");
  g.window = window;
  g.direct3d = raster::CreateApi(raster::kSdkVersion);
  g.lostHandler = lostHandler ? lostHandler : DeviceLostHandler;
  g.resetHandler = resetHandler ? resetHandler : DeviceResetHandler;
  // Only the magnitude counts: a width of -800 is stored as 800.
  g.backBufferWidth = std::abs(width);
  g.backBufferHeight = std::abs(height);
  raster::DisplayMode mode;
  // The tests run from left to right, so the adapter is queried only when the interface exists.
  if (!g.direct3d ||
      !raster::Succeeded(raster::GetAdapterCaps(g.direct3d, 0, raster::DeviceKind::HardwarePure, &g.adapterCaps)) ||
      !raster::Succeeded(raster::GetAdapterDisplayMode(g.direct3d, 0, &mode))) {
    AbandonStart();
    return false;
  }
  g.presentParams = WindowedPresentParams(window, mode.format);
  if (!CreateFirstDeviceKind(window)) {
    AbandonStart();
    return false;
  }
  // Must come before PrepareFirstFrames: with simultaneousTargets still 0, SetRenderTargets would
  // bind no slot at all.
  ReadDeviceCaps();
  PrepareFirstFrames(layoutWidth, layoutHeight);
  return true;
}

void ShutdownGraphicsDevice() {
  GraphicsDeviceRecord& g = GraphicsDevice;
  // After a failed start the handles are null already and this does nothing, so shutting down
  // twice, or without a start, is harmless once the record is zeroed.
  if (!g.device) {
    AbandonStart();
    return;
  }
  g.backBufferRecord = nullptr;
  // The depth surface and the white texture are released while the device still exists, because
  // ReleaseDepthSurface may have to unbind the surface from it.
  ReleaseDepthSurface(&g.defaultDepthRecord);
  ReleaseDeviceTexture(&g.DefaultWhiteTexture);
  raster::ReleaseDevice(g.device);
  g.device = nullptr;
  raster::ReleaseApi(g.direct3d);
  g.direct3d = nullptr;
  if (g.displaySemaphore) SemClose(g.displaySemaphore);
  g.displaySemaphore = nullptr;
  g.currentTarget = nullptr;
  g.currentDepth = nullptr;
}

raster::Device* GetDevice() { return GraphicsDevice.device; }
SharedSemaphore* DisplaySemaphore() { return GraphicsDevice.displaySemaphore; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Presentation and device loss
// ---------------------------------------------------------------------------------------------
bool PresentFrame(const raster::Rect* rects, int count) {
  GraphicsDeviceRecord& g = GraphicsDevice;
  if (!g.device) return false;
  // A negative count presents the whole frame; otherwise just the given rectangles are shown.
  const raster::Result shown = count < 0 ? raster::Present(g.device) : raster::PresentRects(g.device, rects, count);
  // DeviceLost alone starts the recovery. Any other result counts as shown and ends a pending
  // skip.
  if (shown != raster::Result::DeviceLost) {
    g.SkipNextRender = false;
    return true;
  }
  // The main loop may keep calling while the device is away; the pause holds that to about ten
  // attempts a second instead of a busy loop.
  platform::Sleep(100);
  switch (raster::TestCooperativeLevel(g.device)) {
    case raster::Result::Ok:
      // Back without a reset: the frame after this one is presented without drawing.
      g.SkipNextRender = true;
      return false;
    case raster::Result::DeviceNotReset: {
      // Direct3D refuses a Reset while resources of the default pool are still held, so they have
      // to go first. When the Reset fails, a later call comes here again, so the handler must bear
      // being run twice in a row.
      g.lostHandler();
      if (!raster::Succeeded(raster::Reset(g.device, &g.presentParams))) return false;
      // A reset device starts from its default states and bindings: the caches must not claim otherwise.
      ResetRenderStateCache();
      ResetTextureStageCache();
      // With DeviceLostHandler this is still null at this point; DeviceResetHandler reads the new
      // back buffer and sets the target again.
      g.currentTarget = g.backBufferRecord;
      g.currentDepth = nullptr;
      // Runs after the caches are reset, so that states and textures it sets are recorded and not
      // wiped afterwards.
      g.resetHandler();
      if (gWindowRestore) gWindowRestore();
      return false;
    }
    // The device cannot be reset yet. Nothing is released, and the next call tries again.
    default:
      return false;
  }
}

// Lets go of everything that would block a Reset. While backBufferRecord is null, BindTargets
// leaves slot 0 alone and CurrentTargetSurface returns null.
void DeviceLostHandler() {
  // The 3D engine's shaders would go here; this program has none.
  GraphicsDevice.backBufferRecord = nullptr;
  GraphicsDevice.currentTarget = nullptr;
  ReleaseDepthSurface(&GraphicsDevice.defaultDepthRecord);
  if (gTextureOwner.lost) gTextureOwner.lost();
}

// The default surfaces are read before the texture owner is told, so that its reset function
// already finds a back buffer to fall back on.
void DeviceResetHandler() {
  ReadDefaultSurfaces();
  GraphicsDevice.currentTarget = GraphicsDevice.backBufferRecord;
  if (gTextureOwner.reset) gTextureOwner.reset();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Targets, clears, rectangles
// ---------------------------------------------------------------------------------------------
void ClearTarget(int clearMode, uint32_t colour) {
  GraphicsDeviceRecord& g = GraphicsDevice;
  if (!g.device) return;
  // Replaced before the range check, so without a depth surface every mode clears the colour, even
  // mode 1, which otherwise touches depth alone.
  if (!g.currentDepth || !g.currentDepth->surface) clearMode = 0;
  if (clearMode < 0 || clearMode > 5) return;
  uint32_t flags = kClearFlags[clearMode];
  // Mode 5 becomes colour and depth on a device without stencil.
  if (!g.hasStencil) flags &= ~raster::kClearStencil;
  // Depth 1.0 is the far end of the viewport's range, so after the clear anything nearer passes a
  // "less" test.
  raster::Clear(g.device, 0, nullptr, flags, colour, 1.0f, 0);
}

// The record is updated even without a device. The values are stored unsigned, so they must not be
// negative.
void SetViewportRect(int x, int y, int width, int height) {
  GraphicsDeviceRecord& g = GraphicsDevice;
  g.viewport = raster::Viewport{uint32_t(x), uint32_t(y), uint32_t(width), uint32_t(height), 0.0f, 1.0f};
  if (g.device) raster::SetViewport(g.device, g.viewport);
}

void SetScissorRect(int x, int y, int width, int height) {
  GraphicsDeviceRecord& g = GraphicsDevice;
  // Stored as edges, with right and bottom exclusive: x = 10 and width = 20 give left 10 and right
  // 30. GetScissorRect subtracts them again.
  g.scissor = raster::Rect{x, y, x + width, y + height};
  if (g.device) raster::SetScissorRect(g.device, g.scissor);
}

void GetScissorRect(int* x, int* y, int* width, int* height) {
  const raster::Rect& r = GraphicsDevice.scissor;
  if (x) *x = r.left;
  if (y) *y = r.top;
  if (width) *width = r.right - r.left;
  if (height) *height = r.bottom - r.top;
}

// Slot 0 falls back to the back buffer when its record holds no surface.
static void BindTargets(const DeviceTexture* target0, const DeviceTexture* target1, DepthSurface* depth) {
  GraphicsDeviceRecord& g = GraphicsDevice;
  if (!g.device) return;
  // At most two slots are served: a device with four targets uses two, and one with a single
  // target ignores target1.
  const int slots = g.simultaneousTargets < 2 ? g.simultaneousTargets : 2;
  for (int slot = 0; slot < slots; ++slot) {
    const DeviceTexture* record = slot == 0 ? target0 : target1;
    // A record without a surface, such as an ordinary managed texture, counts as no target. For
    // slot 1 that means null, which clears a second target left over from earlier.
    raster::Surface* surface = record && record->surface ? record->surface : (slot == 0 ? g.backBufferRecord : nullptr);
    if (slot == 0 && !surface) continue;  // no back buffer while the device is lost
    raster::SetRenderTarget(g.device, slot, surface);
    if (slot == 0) {
      g.currentTarget = surface;
      // Binding a target sets the device's viewport and scissor to all of it; the records follow.
      g.viewport = raster::GetViewport(g.device);
      g.scissor = raster::GetScissorRect(g.device);
    }
  }
  raster::SetDepthStencilSurface(g.device, depth && depth->surface ? depth->surface : nullptr);
  // The record is kept even when it has no surface, which is why ClearTarget tests both. It is a
  // pointer to the caller's object, so that object must outlive the binding.
  g.currentDepth = depth;
}

void SetRenderTargets(int target0, int target1, DepthSurface* depth) {
  // Id 0 and a missing owner both give null, so the lookup is never asked for id 0.
  auto find = [](int id) -> const DeviceTexture* { return id && gTextureOwner.find ? gTextureOwner.find(id) : nullptr; };
  BindTargets(find(target0), find(target1), depth);
}

// For a target known by its record and not by an id. It also unbinds the depth surface, so clears
// touch the colour alone until SetRenderTargets brings one back.
void SetRenderTargetTexture(const DeviceTexture* target) { BindTargets(target, nullptr, nullptr); }

raster::Surface* CurrentTargetSurface() { return GraphicsDevice.currentTarget; }

// ---------------------------------------------------------------------------------------------
// [SECTION] State caches
// ---------------------------------------------------------------------------------------------
void ResetRenderStateCache() {
  // This also wipes the two requested values, so RequestedLighting and RequestedFog return -1
  // until the next SetCachedRenderStates.
  for (int32_t& v : GraphicsDevice.RenderStateCache) v = -1;
}

// Sends only the states that differ from the cache. The result is true when lighting, fog or
// lightingOff changed; a new blend, depth, cull, fill or alpha setting is sent but not reported.
// Lighting, zWrite, fog and lightingOff are not range-checked and must not be -1, which marks an
// unknown entry.
bool SetCachedRenderStates(int lighting, int zWrite, int zFunctionIndex, int fog, int blendModeIndex, int cullIndex,
                           int fillIndex, int alphaReferenceLevel, int lightingOff) {
  GraphicsDeviceRecord& g = GraphicsDevice;
  int32_t* c = g.RenderStateCache;
  // Stored before lightingOff takes effect: with lighting = 1 and lightingOff = 1 the requested
  // value is 1 while the device gets 0.
  c[kRsRequestedLighting] = lighting;
  c[kRsRequestedFog] = fog;
  if (lightingOff) lighting = 0;
  // Bad indices are replaced before the comparison with the cache, so blend modes 99 and 0 are one
  // and the same entry and cause no extra call.
  if (blendModeIndex < 0 || blendModeIndex >= kBlendModeCount) blendModeIndex = 0;
  if (cullIndex < 0 || cullIndex > 2) cullIndex = 0;
  if (fillIndex < 0 || fillIndex > 2) fillIndex = 0;
  if (zFunctionIndex < 0 || zFunctionIndex > 7) zFunctionIndex = 1;
  if (alphaReferenceLevel < 0 || alphaReferenceLevel > 5) alphaReferenceLevel = 0;
  raster::Device* d = g.device;
  bool changed = false;
  auto write = [&](int slot, int value, auto&& apply) {
    if (c[slot] == value) return false;
    c[slot] = value;
    if (d) apply();
    return true;
  };
  // `|=` always evaluates its right side. Written with `||`, a change found earlier would keep the
  // later states from being sent.
  changed |= write(kRsLighting, lighting, [&] { raster::SetRenderState(d, raster::RenderState::Lighting, uint32_t(lighting)); });
  write(kRsZWrite, zWrite, [&] { raster::SetRenderState(d, raster::RenderState::ZWriteEnable, uint32_t(zWrite)); });
  write(kRsZFunction, zFunctionIndex,
        [&] { raster::SetRenderState(d, raster::RenderState::ZFunc, kZFunctions[zFunctionIndex]); });
  changed |= write(kRsFog, fog, [&] { raster::SetRenderState(d, raster::RenderState::FogEnable, uint32_t(fog)); });
  write(kRsBlendMode, blendModeIndex, [&] {
    raster::SetRenderState(d, raster::RenderState::SrcBlend, BlendModeTable[blendModeIndex].source);
    raster::SetRenderState(d, raster::RenderState::DestBlend, BlendModeTable[blendModeIndex].destination);
  });
  write(kRsCull, cullIndex, [&] { raster::SetRenderState(d, raster::RenderState::CullMode, kCullModes[cullIndex]); });
  write(kRsFill, fillIndex, [&] { raster::SetRenderState(d, raster::RenderState::FillMode, kFillModes[fillIndex]); });
  write(kRsAlphaReference, alphaReferenceLevel, [&] {
    raster::SetRenderState(d, raster::RenderState::AlphaRef, kAlphaReferences[alphaReferenceLevel]);
  });
  // This flag has no device state of its own; it acts through the lighting value above and is
  // remembered only to report its change.
  if (c[kRsLightingOff] != lightingOff) {
    c[kRsLightingOff] = lightingOff;
    changed = true;
  }
  return changed;
}

int32_t RequestedLighting() { return GraphicsDevice.RenderStateCache[kRsRequestedLighting]; }
int32_t RequestedFog() { return GraphicsDevice.RenderStateCache[kRsRequestedFog]; }

// Brings one stage in line with the texture's sampling flags and the filter, sending only what
// differs from the stage's cache entry. A null record, or one without a texture, unbinds the
// stage.
void BindTexture(int stage, const DeviceTexture* texture, int filterIndex) {
  GraphicsDeviceRecord& g = GraphicsDevice;
  if (stage < 0 || stage >= kTextureStages) return;
  TextureStageEntry& e = g.TextureStageCache[stage];
  raster::Device* d = g.device;
  if (!texture || !texture->texture) {
    // Forgetting the sampler settings makes the next real texture send all of them, including the
    // mip filter that is switched off below.
    for (int32_t& v : e.values) v = -1;
    if (!e.bound) return;
    if (d) {
      raster::SetSamplerState(d, stage, raster::SamplerState::MipFilter, raster::kFilterNone);
      raster::SetTexture(d, stage, stage == 0 ? g.DefaultWhiteTexture.texture : nullptr);
    }
    e.bound = nullptr;
    e.boundSerial = 0;
    return;
  }
  // Zero means wrap and any other value clamp. CreateRenderTargetTexture sets both directions to
  // 1, so render targets clamp.
  const int addressU = (texture->samplingFlags >> kSampleAddressUShift) & kSampleAddressMask;
  const int addressV = (texture->samplingFlags >> kSampleAddressVShift) & kSampleAddressMask;
  const int filter = filterIndex == 0 ? 0 : 1;
  const int mip = texture->samplingFlags & kSampleMipmaps;
  const uint32_t filterCode = filter == 0 ? raster::kFilterPoint : raster::kFilterLinear;
  if (e.values[kTsAddressU] != addressU) {
    e.values[kTsAddressU] = addressU;
    if (d) raster::SetSamplerState(d, stage, raster::SamplerState::AddressU, addressU ? raster::kAddressClamp : raster::kAddressWrap);
  }
  if (e.values[kTsAddressV] != addressV) {
    e.values[kTsAddressV] = addressV;
    if (d) raster::SetSamplerState(d, stage, raster::SamplerState::AddressV, addressV ? raster::kAddressClamp : raster::kAddressWrap);
  }
  if (e.values[kTsFilter] != filter) {
    e.values[kTsFilter] = filter;
    if (d) {
      raster::SetSamplerState(d, stage, raster::SamplerState::MagFilter, filterCode);
      raster::SetSamplerState(d, stage, raster::SamplerState::MinFilter, filterCode);
    }
  }
  if (e.values[kTsMip] != mip) {
    e.values[kTsMip] = mip;
    if (d) raster::SetSamplerState(d, stage, raster::SamplerState::MipFilter, mip ? filterCode : raster::kFilterNone);
  }
  // The pointer alone is not enough: a record can be released and filled with a new texture at the
  // same address. The serial number then differs and the new texture is bound.
  if (e.bound != texture || e.boundSerial != texture->texture->serial) {
    if (d) raster::SetTexture(d, stage, texture->texture);
    e.bound = texture;
    e.boundSerial = texture->texture->serial;
  }
}

// For vertices that are already in screen positions: null shaders leave the drawing to the
// fixed-function stages.
void UseScreenVertexFormat() {
  raster::Device* d = GraphicsDevice.device;
  if (!d) return;
  raster::SetFVF(d, raster::kFvfScreenVertex);
  raster::SetVertexShader(d, nullptr);
  raster::SetPixelShader(d, nullptr);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Textures
// ---------------------------------------------------------------------------------------------
bool CreateManagedTexture(DeviceTexture* record, uint32_t formatCode, int width, int height) {
  if (!record) return false;
  // Clears without releasing, so a record that still holds a texture must go through
  // ReleaseDeviceTexture first.
  std::memset(record, 0, sizeof *record);
  // A zero size succeeds with an empty record, so true does not prove that there is a texture.
  if (width == 0 || height == 0) return true;
  raster::Texture* texture = nullptr;
  if (!GraphicsDevice.device ||
      !raster::Succeeded(raster::CreateTexture(GraphicsDevice.device, width, height, 1, 0, formatCode,
                                               raster::Pool::Managed, &texture)))
    return false;
  FillTextureRecord(record, texture);
  return true;
}

// Lives in the default pool, which Direct3D does not carry over a Reset: such a texture has to be
// released when the device is lost and made again afterwards. Managed textures do not need that.
bool CreateRenderTargetTexture(DeviceTexture* record, uint32_t formatCode, int width, int height) {
  if (!record) return false;
  std::memset(record, 0, sizeof *record);
  raster::Texture* texture = nullptr;
  if (!GraphicsDevice.device ||
      !raster::Succeeded(raster::CreateTexture(GraphicsDevice.device, width, height, 1, raster::kUsageRenderTarget,
                                               formatCode, raster::Pool::Default, &texture)))
    return false;
  FillTextureRecord(record, texture);
  // BindTargets looks at this field alone; without it the texture would be taken as no target.
  raster::GetSurfaceLevel(texture, 0, &record->surface);
  record->samplingFlags = uint8_t(1 << kSampleAddressUShift | 1 << kSampleAddressVShift);
  record->renderTarget = 1;
  return true;
}

// The constant false result lets callers write `return NoteFailure(...)` or put it after `||`.
// Longer messages are cut to the buffer and stay terminated.
static bool NoteFailure(const char* why) {
  std::snprintf(gTextureError, sizeof gTextureError, "%s", why);
  return false;
}

// Points to a shared buffer that the next decoded texture overwrites. It is empty after a success.
const char* LastTextureError() { return gTextureError; }

// What every decoded texture shares: a clean record, a device, the picture's decoder, the adoption.
template <typename Decode>
static bool CreateDecodedTexture(DeviceTexture* record, bool mipmaps, const char* missingInput, bool hasInput,
                                 Decode decode) {
  gTextureError[0] = '\0';
  if (!record) return NoteFailure("no record");
  // Cleared before the remaining checks, so any failure from here on leaves an empty record that
  // can be released without harm.
  std::memset(record, 0, sizeof *record);
  if (!GraphicsDevice.device) return NoteFailure("no graphics device");
  if (!hasInput) return NoteFailure(missingInput);
  image::DecodedTexture decoded{};
  image::DecodeError error{};
  if (!decode(&decoded, &error)) return NoteFailure(error.text);
  // AdoptDecoded gives no reason of its own, so each of its failures is worded this way.
  return AdoptDecoded(record, &decoded, mipmaps) || NoteFailure("out of memory");
}

bool CreateTextureFromMemory(DeviceTexture* record, const void* bytes, size_t length, bool mipmaps) {
  return CreateDecodedTexture(record, mipmaps, "no picture data", bytes != nullptr,
                              [&](image::DecodedTexture* decoded, image::DecodeError* error) {
                                return image::DecodeTextureMemory(bytes, length, decoded, error);
                              });
}

bool CreatePictureTextureFromMemory(DeviceTexture* record, const void* bytes, size_t length) {
  return CreateDecodedTexture(record, false, "no picture data", bytes != nullptr,
                              [&](image::DecodedTexture* decoded, image::DecodeError* error) {
                                return image::DecodeTextureMemory(bytes, length, decoded, error, true);
                              });
}

// Takes the pixels over in every case: they go to the texture, or are freed here when the
// arguments are refused. They must therefore come from an allocation that image::FreePixels can
// release. A refused call leaves the record untouched.
bool CreatePictureTextureFromPixels(DeviceTexture* record, int width, int height, uint32_t* pixels, bool alpha) {
  gTextureError[0] = '\0';
  image::DecodedTexture decoded{};
  decoded.pixels = pixels;
  decoded.info.width = decoded.info.source_width = width;
  decoded.info.height = decoded.info.source_height = height;
  decoded.info.has_alpha = alpha;
  if (!record || !GraphicsDevice.device || !pixels || width <= 0 || height <= 0) {
    // Negative sides count as 0, since converting them to size_t would give a huge pixel count: -5
    // x 10 is passed as 0.
    if (pixels) image::FreePixels(pixels, size_t(width > 0 ? width : 0) * size_t(height > 0 ? height : 0));
    return NoteFailure("no record, device or pixels");
  }
  std::memset(record, 0, sizeof *record);
  return AdoptDecoded(record, &decoded, false) || NoteFailure("out of memory");
}

bool CreateTextureFromFile(DeviceTexture* record, const char* path, bool mipmaps) {
  return CreateDecodedTexture(record, mipmaps, "no file name", path != nullptr,
                              [&](image::DecodedTexture* decoded, image::DecodeError* error) {
                                return image::DecodeTextureFile(path, decoded, error);
                              });
}

// Zero marks a format whose pixels WriteTexturePixels does not copy.
static int BytesPerPixel(uint32_t format) {
  switch (format) {
    case raster::kFormatR8G8B8: return 3;
    case raster::kFormatA8R8G8B8: case raster::kFormatX8R8G8B8: case raster::kFormatR32F: return 4;
    case raster::kFormatR5G6B5: case raster::kFormatX1R5G5B5: case raster::kFormatA1R5G5B5:
    case raster::kFormatA4R4G4B4: case raster::kFormatA8L8:
      return 2;
    case raster::kFormatA8: case raster::kFormatL8: return 1;
    default: return 0;
  }
}

// Expects the source rows packed without padding, in the texture's own format. The rectangle must
// lie wholly inside the texture; an empty one succeeds and writes nothing.
bool WriteTexturePixels(DeviceTexture* record, int x, int y, int width, int height, const void* pixels) {
  if (!record || !record->texture || !pixels) return false;
  if (x < 0 || y < 0 || width < 0 || height < 0 || x + width > record->width || y + height > record->height)
    return false;
  const int bytes = BytesPerPixel(record->format);
  const uint8_t* src = static_cast<const uint8_t*>(pixels);
  for (int row = 0; row < height && width > 0; ++row) {
    // One row is locked at a time, so the texture's row pitch does not matter. If a lock fails,
    // the rows before it stay written.
    raster::Rect r{x, y + row, x + width, y + row + 1};
    raster::LockedRect locked;
    if (!raster::Succeeded(raster::LockRect(record->texture, 0, &locked, &r, 0))) return false;
    // With 3 pixels of 4 bytes, row 2 starts at byte 2 * 3 * 4 = 24 of the source.
    if (bytes > 0) std::memcpy(locked.bits, src + size_t(row) * width * bytes, size_t(width) * bytes);
    raster::UnlockRect(record->texture, 0);
  }
  return true;
}

void ReleaseDeviceTexture(DeviceTexture* record) {
  if (!record) return;
  if (record->texture) raster::ReleaseTexture(record->texture);
  // Zeroing makes a second release do nothing. A stage cache may still name this record, and the
  // serial check in BindTexture covers its reuse.
  std::memset(record, 0, sizeof *record);
}

bool CreateDepthSurface(DepthSurface* record, int width, int height, uint32_t formatCode) {
  if (!record) return false;
  std::memset(record, 0, sizeof *record);
  // Size and format are stored before the device is tried, so that RecreateDepthSurface can make
  // the surface later even if this attempt fails.
  record->width = uint16_t(width);
  record->height = uint16_t(height);
  record->format = formatCode;
  record->bitsPerPixel = uint8_t(FormatBitsPerPixel(formatCode));
  if (!GraphicsDevice.device) return false;
  return raster::Succeeded(
      raster::CreateDepthStencilSurface(GraphicsDevice.device, width, height, formatCode, &record->surface));
}

// Unbinds the surface first if it is in use. Width, height and format stay in the record, which is
// what lets RecreateDepthSurface restore it after a device loss.
void ReleaseDepthSurface(DepthSurface* record) {
  if (!record || !record->surface) return;
  if (GraphicsDevice.currentDepth == record && GraphicsDevice.device)
    raster::SetDepthStencilSurface(GraphicsDevice.device, nullptr);
  raster::ReleaseSurface(record->surface);
  record->surface = nullptr;
}

// An existing surface is kept and counts as success. The new one is not bound: PresentFrame
// cleared the current depth, so SetRenderTargets must be called again.
bool RecreateDepthSurface(DepthSurface* record) {
  if (!record || record->width == 0 || record->height == 0 || !GraphicsDevice.device) return false;
  if (record->surface) return true;
  return raster::Succeeded(raster::CreateDepthStencilSurface(GraphicsDevice.device, record->width, record->height,
                                                             record->format, &record->surface));
}

// Uses an interface of its own, so it works without InitGraphicsDevice. On failure the two outputs
// keep their values; neither pointer may be null.
bool LargestRenderTarget(int* width, int* height) {
  raster::Api* api = raster::CreateApi(raster::kSdkVersion);
  raster::Caps caps;
  const bool ok = api && raster::Succeeded(raster::GetAdapterCaps(api, 0, raster::DeviceKind::HardwarePure, &caps));
  if (api) raster::ReleaseApi(api);
  if (!ok) return false;
  *width = caps.maxTargetWidth;
  *height = caps.maxTargetHeight;
  return true;
}

// This and the next two answer from what ReadDeviceCaps stored at the start; a Reset does not read
// the capabilities again.
bool VertexShaderAbove11() { return GraphicsDevice.vertexShaderAbove11; }
bool PixelShader20() { return GraphicsDevice.pixelShader20; }
int SimultaneousTargets() { return GraphicsDevice.simultaneousTargets; }
