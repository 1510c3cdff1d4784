// The engine's graphics device: the one rasteriser device of the program, its creation with fall-backs,
// presentation with lost-device recovery, the render-state and texture-stage caches, render targets,
// the shared 2D scratch geometry and the device-level texture record with its operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/raster/raster.h"

constexpr int kMaxQuadsPerDraw = 4096;                   // quads of one DrawIndexedPrimitiveUP call
constexpr int kQuadIndexCount = kMaxQuadsPerDraw * 6;    // QuadIndexList entries
constexpr int kVertexScratchSize = kMaxQuadsPerDraw * 4;  // VertexScratch entries
constexpr int kTextureStages = 8;
constexpr int kRenderStateCacheSize = 11;
constexpr int kBlendModeCount = 13;
constexpr int kFormatIndexCount = 24;

// The pre-transformed vertex of all 2D drawing (format kFvfScreenVertex, 36 bytes).
struct ScreenVertex {
  float x, y, z, rhw;
  uint32_t diffuse;  // 0xAARRGGBB
  float u0, v0;      // texture coordinates of set 0
  float u1, v1;      // texture coordinates of set 1
};
static_assert(sizeof(ScreenVertex) == 36, "the device reads 36-byte vertices");

// Sampling flags of a DeviceTexture.
constexpr uint8_t kSampleMipmaps = 0x01;           // bit 0: mip filtering on
constexpr int kSampleAddressUShift = 1;            // bits 1-3: address mode U index (0 wrap, 1 clamp)
constexpr int kSampleAddressVShift = 4;            // bits 4-6: address mode V index
constexpr uint8_t kSampleAddressMask = 0x07;
constexpr uint8_t kSampleKeepBit = 0x80;           // bit 7: no device operation changes it

// The device-level texture record; the resource registry holds one per texture.
struct DeviceTexture {
  raster::Texture* texture;  // none when empty
  raster::Surface* surface;  // level 0; kept only for render-target textures
  int32_t width, height;     // level-0 size in texels (a picture at its own size may pass 32767)
  uint16_t sourceWidth, sourceHeight;  // size of the decoded picture (0 when not decoded from a file)
  uint8_t bitsPerPixel;
  uint8_t samplingFlags;
  uint32_t format;           // format code (32 bits wide so that the block formats' codes fit)
  uint8_t renderTarget;      // 1 = default-pool render target, remade after a device reset
};

struct DepthSurface {
  raster::Surface* surface;
  uint16_t width, height;
  uint32_t format;
  uint8_t bitsPerPixel;
};

struct BlendFactors {
  uint32_t source;       // raster::Blend
  uint32_t destination;  // raster::Blend
};
// Blend-mode index to factors; an index outside 0..12 means row 0.
extern const BlendFactors BlendModeTable[kBlendModeCount];
const BlendFactors& BlendModeFactors(int index);

// Format index (of the registry and the pack files) to format code; 24 and above give L8.
uint32_t FormatFromIndex(int index);
// Bits per pixel the program counts for a format code (32 for codes it does not list).
int FormatBitsPerPixel(uint32_t format);
// Depth format index: 0 = D16, 1 = D24S8, others D16.
uint32_t DepthFormatFromIndex(int index);

// Clear modes of ClearTarget.
constexpr int kClearModeTarget = 0;
constexpr int kClearModeAll = 5;

// Render state cache slots.
enum RenderStateSlot {
  kRsRequestedLighting,
  kRsRequestedFog,
  kRsLighting,
  kRsZWrite,
  kRsZFunction,
  kRsFog,
  kRsBlendMode,
  kRsCull,
  kRsFill,
  kRsAlphaReference,
  kRsLightingOff,
};
// Texture stage cache fields (the fifth, the bound record, is kept apart as a pointer).
enum TextureStageSlot { kTsAddressU, kTsAddressV, kTsFilter, kTsMip };
struct TextureStageEntry {
  int32_t values[4];             // address U, address V, filter, mip flag; -1 = not set
  const DeviceTexture* bound;    // none = nothing recorded
  uint64_t boundSerial;  // serial of the texture the record held when bound: a record refilled later is bound again
};

using DeviceHandler = void (*)();
struct SharedSemaphore;  // device/semaphore.h

// Written by InitGraphicsDevice, PresentFrame, the state functions and the lost and reset handlers.
struct GraphicsDeviceRecord {
  platform::WindowHandle window;
  raster::Api* direct3d;
  raster::Device* device;
  raster::PresentParams presentParams;
  raster::Caps adapterCaps;
  int deviceKind;  // 0 hardware pure, 1 hardware with software vertex processing, 2 reference
  int backBufferWidth, backBufferHeight;
  bool vertexShaderAbove11;
  bool pixelShader20;
  bool hasStencil;
  int simultaneousTargets;
  bool SkipNextRender;  // while set, the frame driver presents without drawing
  DeviceHandler lostHandler;
  DeviceHandler resetHandler;
  raster::Viewport viewport;
  int32_t RenderStateCache[kRenderStateCacheSize];
  TextureStageEntry TextureStageCache[kTextureStages];
  raster::Surface* backBufferRecord;
  DepthSurface defaultDepthRecord;
  DeviceTexture DefaultWhiteTexture;
  raster::Surface* currentTarget;
  DepthSurface* currentDepth;
  raster::Rect scissor;  // last scissor rectangle set (left, top, right, bottom)
  SharedSemaphore* displaySemaphore;  // "disp", taken and given back by the frame driver every frame
  uint16_t QuadIndexList[kQuadIndexCount];
  ScreenVertex VertexScratch[kVertexScratchSize];
};
extern GraphicsDeviceRecord GraphicsDevice;

// ---- life cycle --------------------------------------------------------------------------------
// width and height: the window's client size; the layout size is what the scenes lay out against.
// lostHandler and resetHandler run when presentation finds the device lost and after it is reset;
// null = DeviceLostHandler and DeviceResetHandler, which a caller's own handlers call in turn.
// Returns false, with nothing left allocated, when no device can be made. The caller starts the texture
// owner after it (the registry) and stops it before ShutdownGraphicsDevice.
bool InitGraphicsDevice(platform::WindowHandle window, int width, int height, int layoutWidth, int layoutHeight,
                        DeviceHandler lostHandler, DeviceHandler resetHandler);
void ShutdownGraphicsDevice();

// Whoever keeps the textures by id (the resource registry registers itself at its start and goes at its
// shutdown): SetRenderTargets finds a target's record through `find`, and the device's own lost and reset
// handlers end with `lost` and `reset`, which release and remake the default-pool objects it holds.
struct DeviceTextureOwner {
  DeviceTexture* (*find)(int id) = nullptr;
  DeviceHandler lost = nullptr;
  DeviceHandler reset = nullptr;
};
void SetDeviceTextureOwner(const DeviceTextureOwner& owner);
// Runs after every successful reset, once the handlers are done: the application puts its main window
// back the way it made it. Null = nothing.
void SetWindowRestoreHook(DeviceHandler restore);
// Presents the back buffer and handles device loss (sets or clears SkipNextRender). With rects, only those
// parts of the frame are new (count 0: nothing is). True when the frame reached the window.
bool PresentFrame(const raster::Rect* rects = nullptr, int count = -1);
raster::Device* GetDevice();
// The shared semaphore "disp" made by InitGraphicsDevice (null before and after).
SharedSemaphore* DisplaySemaphore();
void DeviceLostHandler();
void DeviceResetHandler();

// ---- targets, clears, rectangles ---------------------------------------------------------------
void ClearTarget(int clearMode, uint32_t colour);
void SetViewportRect(int x, int y, int width, int height);
void SetScissorRect(int x, int y, int width, int height);
void GetScissorRect(int* x, int* y, int* width, int* height);
// target0, target1: texture ids of the texture owner (0 = back buffer for slot 0, nothing for slot 1).
void SetRenderTargets(int target0, int target1, DepthSurface* depth);
// Binds a render-target texture the registry does not hold alone, with no second target and no depth.
void SetRenderTargetTexture(const DeviceTexture* target);
raster::Surface* CurrentTargetSurface();

// ---- state caches ------------------------------------------------------------------------------
void ResetRenderStateCache();
// Returns true when lighting or fog changed, or lightingOff differs from its cached value.
bool SetCachedRenderStates(int lighting, int zWrite, int zFunctionIndex, int fog, int blendModeIndex, int cullIndex,
                           int fillIndex, int alphaReferenceLevel, int lightingOff);
int32_t RequestedLighting();
int32_t RequestedFog();
// texture none (or empty) unbinds: the white texel on stage 0, nothing on the others.
void BindTexture(int stage, const DeviceTexture* texture, int filterIndex);
void UseScreenVertexFormat();

// ---- textures ----------------------------------------------------------------------------------
// Each creation first clears the record and returns true on success.
bool CreateManagedTexture(DeviceTexture* record, uint32_t formatCode, int width, int height);
bool CreateRenderTargetTexture(DeviceTexture* record, uint32_t formatCode, int width, int height);
bool CreateTextureFromFile(DeviceTexture* record, const char* path, bool mipmaps);
bool CreateTextureFromMemory(DeviceTexture* record, const void* bytes, size_t length, bool mipmaps);
// A picture at its own size: the texture is exactly the decoded width and height (up to 65535 a side and
// 2^28 texels, so 1 GiB at most), each texel the picture's pixel; no mipmaps, addressing left to the caller.
bool CreatePictureTextureFromMemory(DeviceTexture* record, const void* bytes, size_t length);
// A texture taking over pixels of image::AllocPixels (width x height, tightly packed), with that size as its
// source size: the reduced copies of a picture. The pixels are the texture's, or freed, whatever the result.
bool CreatePictureTextureFromPixels(DeviceTexture* record, int width, int height, uint32_t* pixels, bool alpha);
// Why the last CreateTextureFromFile, CreateTextureFromMemory or CreatePictureTextureFromMemory failed ("PNG: file is truncated"), or ""
// after a success.
const char* LastTextureError();
bool WriteTexturePixels(DeviceTexture* record, int x, int y, int width, int height, const void* pixels);
void ReleaseDeviceTexture(DeviceTexture* record);

bool CreateDepthSurface(DepthSurface* record, int width, int height, uint32_t formatCode);
void ReleaseDepthSurface(DepthSurface* record);
bool RecreateDepthSurface(DepthSurface* record);

// ---- capabilities ------------------------------------------------------------------------------
// The largest render target the adapter can make, asked before any device exists (the client size is
// checked against it); false when the adapter cannot be asked.
bool LargestRenderTarget(int* width, int* height);
bool VertexShaderAbove11();
bool PixelShader20();
int SimultaneousTargets();
