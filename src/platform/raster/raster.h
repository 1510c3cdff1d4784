// The software rasteriser device: our own fixed-function graphics API that the engine's device layer drives.
// An API object makes a device of one of three kinds for a window; the device owns textures, surfaces and
// states and draws pre-transformed triangle lists and line lists into 32-bit render targets.
// Presentation, device loss and reset go through the platform contract (PresentPixels and friends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace raster {

// ---------------------------------------------------------------------------------------------
// [SECTION] Results, formats, enumerations
// ---------------------------------------------------------------------------------------------
enum class Result { Ok, DeviceLost, DeviceNotReset, InvalidCall, OutOfMemory, NotAvailable, NotFound, WasStillDrawing };
inline bool Succeeded(Result r) { return r == Result::Ok; }

constexpr uint32_t kSdkVersion = 32;

constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// Pixel format codes (the numbering of the API the engine was written for).
enum Format : uint32_t {
  kFormatUnknown = 0,
  kFormatR8G8B8 = 20,
  kFormatA8R8G8B8 = 21,
  kFormatX8R8G8B8 = 22,
  kFormatR5G6B5 = 23,
  kFormatX1R5G5B5 = 24,
  kFormatA1R5G5B5 = 25,
  kFormatA4R4G4B4 = 26,
  kFormatR3G3B2 = 27,
  kFormatA8 = 28,
  kFormatA8R3G3B2 = 29,
  kFormatX4R4G4B4 = 30,
  kFormatA2B10G10R10 = 31,
  kFormatA8B8G8R8 = 32,
  kFormatX8B8G8R8 = 33,
  kFormatG16R16 = 34,
  kFormatA2R10G10B10 = 35,
  kFormatA16B16G16R16 = 36,
  kFormatA8P8 = 40,
  kFormatP8 = 41,
  kFormatL8 = 50,
  kFormatL16 = 81,
  kFormatA8L8 = 51,
  kFormatA4L4 = 52,
  kFormatV8U8 = 60,
  kFormatL6V5U5 = 61,
  kFormatX8L8V8U8 = 62,
  kFormatQ8W8V8U8 = 63,
  kFormatV16U16 = 64,
  kFormatA2W10V10U10 = 67,
  kFormatD16Lockable = 70,
  kFormatD32 = 71,
  kFormatD15S1 = 73,
  kFormatD24S8 = 75,
  kFormatD24X8 = 77,
  kFormatD24X4S4 = 79,
  kFormatD16 = 80,
  kFormatD32FLockable = 82,
  kFormatD24FS8 = 83,
  kFormatIndex16 = 101,
  kFormatIndex32 = 102,
  kFormatQ16W16V16U16 = 110,
  kFormatR16F = 111,
  kFormatG16R16F = 112,
  kFormatA16B16G16R16F = 113,
  kFormatR32F = 114,
  kFormatG32R32F = 115,
  kFormatA32B32G32R32F = 116,
  kFormatDXT1 = FourCC('D', 'X', 'T', '1'),
  kFormatDXT2 = FourCC('D', 'X', 'T', '2'),
  kFormatDXT3 = FourCC('D', 'X', 'T', '3'),
  kFormatDXT4 = FourCC('D', 'X', 'T', '4'),
  kFormatDXT5 = FourCC('D', 'X', 'T', '5'),
};
// Storage size of one texel in bytes (block formats: bytes of a 4x4 block, see IsBlockFormat); 0 = unknown.
int FormatStorageBytes(uint32_t format);
bool IsBlockFormat(uint32_t format);
bool IsDepthFormat(uint32_t format);

// The three kinds of device, in the order of preference.
enum class DeviceKind { HardwarePure = 0, HardwareSoftwareVertex = 1, Reference = 2 };

enum class Pool { Default, Managed, SystemMem };
constexpr uint32_t kUsageRenderTarget = 0x1;
constexpr uint32_t kUsageDepthStencil = 0x2;

enum class SwapEffect { Discard, Flip, Copy };
constexpr uint32_t kPresentFlagLockableBackBuffer = 0x1;
constexpr uint32_t kPresentIntervalDefault = 0;
constexpr uint32_t kPresentIntervalImmediate = 0x80000000u;

struct PresentParams {
  int backBufferWidth = 0;  // 0 = the window's client area
  int backBufferHeight = 0;
  uint32_t backBufferFormat = kFormatX8R8G8B8;
  int backBufferCount = 1;
  int multiSampleType = 0;
  SwapEffect swapEffect = SwapEffect::Copy;
  platform::WindowHandle deviceWindow = nullptr;
  bool windowed = true;
  bool enableAutoDepthStencil = false;
  uint32_t autoDepthStencilFormat = kFormatUnknown;
  uint32_t flags = 0;
  uint32_t refreshRate = 0;
  uint32_t presentationInterval = kPresentIntervalDefault;
};

constexpr uint32_t ShaderVersion(int major, int minor) { return uint32_t(major) << 8 | uint32_t(minor); }
struct Caps {
  uint32_t vertexShaderVersion = 0;  // ShaderVersion(major, minor)
  uint32_t pixelShaderVersion = 0;
  int numSimultaneousRTs = 1;
  int maxTextureWidth = 8192;   // a texture made from a picture's pixels
  int maxTextureHeight = 8192;
  int maxTargetWidth = 8192;    // a render target and the back buffer
  int maxTargetHeight = 8192;
};

struct DisplayMode {
  int width = 0;
  int height = 0;
  uint32_t refreshRate = 0;
  uint32_t format = kFormatX8R8G8B8;
};

// Behaviour flags of device creation.
constexpr uint32_t kCreateHardwareVertexProcessing = 0x40;
constexpr uint32_t kCreateSoftwareVertexProcessing = 0x20;
constexpr uint32_t kCreatePureDevice = 0x10;

// Render states the device keeps.
enum class RenderState {
  ZEnable,
  FillMode,
  ZWriteEnable,
  AlphaTestEnable,
  SrcBlend,
  DestBlend,
  CullMode,
  ZFunc,
  AlphaRef,
  AlphaFunc,
  AlphaBlendEnable,
  FogEnable,
  Lighting,
  BlendOp,
  ScissorTestEnable,
  Count
};
enum Blend : uint32_t {
  kBlendZero = 1,
  kBlendOne = 2,
  kBlendSrcColor = 3,
  kBlendInvSrcColor = 4,
  kBlendSrcAlpha = 5,
  kBlendInvSrcAlpha = 6,
  kBlendDestAlpha = 7,
  kBlendInvDestAlpha = 8,
  kBlendDestColor = 9,
  kBlendInvDestColor = 10,
};
enum BlendOp : uint32_t { kBlendOpAdd = 1 };
enum Cull : uint32_t { kCullNone = 1, kCullClockwise = 2, kCullCounterClockwise = 3 };
enum Fill : uint32_t { kFillPoint = 1, kFillWireframe = 2, kFillSolid = 3 };
enum Compare : uint32_t {
  kCompareNever = 1,
  kCompareLess = 2,
  kCompareEqual = 3,
  kCompareLessEqual = 4,
  kCompareGreater = 5,
  kCompareNotEqual = 6,
  kCompareGreaterEqual = 7,
  kCompareAlways = 8,
};

// Texture stage states and their values.
constexpr int kMaxTextureStages = 8;
enum class StageState { ColorOp, ColorArg1, ColorArg2, AlphaOp, AlphaArg1, AlphaArg2, TexCoordIndex, Count };
enum TextureOp : uint32_t { kOpDisable = 1, kOpSelectArg1 = 2, kOpSelectArg2 = 3, kOpModulate = 4 };
enum TextureArg : uint32_t { kArgDiffuse = 0, kArgCurrent = 1, kArgTexture = 2 };

// Sampler states and their values.
enum class SamplerState { AddressU, AddressV, MagFilter, MinFilter, MipFilter, Count };
enum Address : uint32_t { kAddressWrap = 1, kAddressClamp = 3 };
enum Filter : uint32_t { kFilterNone = 0, kFilterPoint = 1, kFilterLinear = 2 };

// Clear flags.
constexpr uint32_t kClearTarget = 0x1;
constexpr uint32_t kClearZBuffer = 0x2;
constexpr uint32_t kClearStencil = 0x4;

enum class PrimitiveType { LineList = 2, TriangleList = 4 };
enum class IndexFormat { Index16, Index32 };

// The one vertex format the device draws: x, y, z, rhw, diffuse, two texture coordinate sets (36 bytes).
constexpr uint32_t kFvfScreenVertex = 580;

struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};
struct Viewport {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  float minZ = 0.0f;
  float maxZ = 1.0f;
};
struct LockedRect {
  int pitch = 0;  // bytes from one row to the next
  void* bits = nullptr;
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Objects
// ---------------------------------------------------------------------------------------------
struct Device;
struct Texture;

// A 2D array of pixels: the back buffer, one level of a texture, or a depth-stencil surface.
// Surfaces of textures and the back buffer belong to their texture or device; releasing them is a no-op.
struct Surface {
  uint32_t format = kFormatUnknown;
  int width = 0;
  int height = 0;
  int pitch = 0;             // bytes per row of `bits`
  uint8_t* bits = nullptr;   // pixels in their own format
  uint32_t* argb = nullptr;  // 0xAARRGGBB copy that sampling reads (== bits for the 32-bit formats)
  Texture* owner = nullptr;  // null for the back buffer and standalone depth surfaces
  Device* device = nullptr;
  bool renderTarget = false;
  bool lockable = false;
  bool locked = false;
  Rect lockRect;
  bool standalone = false;   // a depth-stencil surface of its own, freed by ReleaseSurface
  // Pixels handed over by CreateTextureFromPixels go back through this instead of the device's allocator.
  void (*releasePixels)(uint32_t* pixels, size_t texels) = nullptr;
  // A clear of the whole surface not yet written into `argb` (written by the rasteriser): it is filled in
  // before anything reads the pixels or draws over part of them, and dropped when a draw overwrites all.
  bool clearPending = false;
  uint32_t clearColour = 0;
  // Every pixel of `argb` is known to hold solidColour (written by the rasteriser when it fills in a clear,
  // and cleared by everything that may write the pixels): filling in the same clear again writes nothing.
  bool solid = false;
  uint32_t solidColour = 0;
  // Set by MovePixelsOnCopy: the next draw that copies all of this surface 1:1 onto a target of its size
  // takes its pixels over instead of copying them.
  bool movable = false;
};

constexpr int kMaxTextureLevels = 14;
struct Texture {
  Device* device = nullptr;
  uint64_t serial = 0;  // unique for the life of the program, so a texture made at a freed one's address differs
  // Taken from the same count as serial whenever the pixels of any level may have changed (a lock, a draw
  // or clear into it, a level handed out): equal values mean equal pixels.
  uint64_t contents = 0;
  uint32_t format = kFormatUnknown;
  uint32_t usage = 0;
  Pool pool = Pool::Managed;
  int levelCount = 0;
  Surface levels[kMaxTextureLevels];
  // Level 0's alpha alone for the loops that read only alpha (holes): for each texel its own alpha in the
  // low byte and the alpha of the texel below it in the high byte (0 on the last row), so that one 32-bit
  // read holds the four alphas a linear sample blends. Made by the first such draw, and again once
  // `contents` moved past alphaContents.
  std::unique_ptr<uint16_t[]> alpha;
  // One byte for each block of 16 x 16 texels of the same level (rows of (width + 15) / 16): 0 where every
  // alpha in the block is 0. Made and kept with `alpha`.
  std::unique_ptr<uint8_t[]> alphaBlocks;
  uint64_t alphaContents = 0;
};

struct SurfaceDesc {
  uint32_t format = kFormatUnknown;
  int width = 0;
  int height = 0;
  uint32_t usage = 0;
  Pool pool = Pool::Managed;
};

// Counts of device calls, for tests that check that caches keep redundant calls away.
struct CallCounts {
  int setRenderState = 0;
  int setTextureStageState = 0;
  int setSamplerState = 0;
  int setTexture = 0;
  int setRenderTarget = 0;
  int setDepthStencil = 0;
  int setViewport = 0;
  int setScissor = 0;
  int setFvf = 0;
  int setShader = 0;
  int clear = 0;
  int drawIndexed = 0;
  int drawLines = 0;
  int beginScene = 0;
  int endScene = 0;
  int present = 0;
  int reset = 0;
  int lockRect = 0;
  int movedCopies = 0;  // whole copies that took their source's pixels over (MovePixelsOnCopy)
  int Total() const;
};

// ---------------------------------------------------------------------------------------------
// [SECTION] The API object
// ---------------------------------------------------------------------------------------------
struct Api;
// Null when the SDK version is not the one this device speaks.
Api* CreateApi(uint32_t sdkVersion);
void ReleaseApi(Api* api);
Result GetAdapterCaps(Api* api, int adapter, DeviceKind kind, Caps* caps);
Result GetAdapterDisplayMode(Api* api, int adapter, DisplayMode* mode);
// Fails with NotAvailable when the host cannot make a device of that kind (platform::CanCreateDevice).
Result CreateDevice(Api* api, int adapter, DeviceKind kind, platform::WindowHandle window, uint32_t behaviourFlags,
                    PresentParams* params, Device** out);

// ---------------------------------------------------------------------------------------------
// [SECTION] The device
// ---------------------------------------------------------------------------------------------
void ReleaseDevice(Device* device);
DeviceKind GetDeviceKind(Device* device);
Result GetDeviceCaps(Device* device, Caps* caps);
CallCounts& Counts(Device* device);

// Presentation and loss. Present shows the whole back buffer; it answers DeviceLost when the host lost it.
Result Present(Device* device);
// Shows only the given rectangles of the back buffer; the window keeps the rest of the frame before.
// No rectangles: nothing new is shown (loss is still reported).
Result PresentRects(Device* device, const Rect* rects, int count);
Result TestCooperativeLevel(Device* device);
// Fails with InvalidCall while default-pool textures (render targets) or depth surfaces still exist.
Result Reset(Device* device, PresentParams* params);

// Draw threads. 1 draws everything on the calling thread. n > 1 lets a large frame be drawn in
// horizontal bands by n threads, with exactly the pixels one thread draws. 0 (the default) means
// as many as the CPUs the process may use, at most 8.
void SetDrawThreads(int count);
// The number of threads large frames are drawn with now (1 when bands are off).
int DrawThreads();

Result BeginScene(Device* device);
Result EndScene(Device* device);

// Clears the whole viewport of the bound target (rects = null), clipped by the scissor when it is on.
Result Clear(Device* device, int rectCount, const Rect* rects, uint32_t flags, uint32_t colour, float z,
             uint32_t stencil);
Result SetViewport(Device* device, const Viewport& viewport);
Viewport GetViewport(Device* device);
Result SetScissorRect(Device* device, const Rect& rect);
Rect GetScissorRect(Device* device);

Result SetRenderState(Device* device, RenderState state, uint32_t value);
uint32_t GetRenderState(Device* device, RenderState state);
Result SetTextureStageState(Device* device, int stage, StageState state, uint32_t value);
uint32_t GetTextureStageState(Device* device, int stage, StageState state);
Result SetSamplerState(Device* device, int sampler, SamplerState state, uint32_t value);
uint32_t GetSamplerState(Device* device, int sampler, SamplerState state);
Result SetTexture(Device* device, int stage, Texture* texture);
Texture* GetTexture(Device* device, int stage);

Result SetFVF(Device* device, uint32_t fvf);
// Shaders are not drawn by this device; only null is accepted, as "none bound".
Result SetVertexShader(Device* device, void* shader);
Result SetPixelShader(Device* device, void* shader);

// Render targets: slot 0 may not be null. Depth-stencil: null unbinds.
Result SetRenderTarget(Device* device, int slot, Surface* surface);
Result GetRenderTarget(Device* device, int slot, Surface** out);
Result SetDepthStencilSurface(Device* device, Surface* surface);
Result GetDepthStencilSurface(Device* device, Surface** out);  // NotFound when none is bound
Result GetBackBuffer(Device* device, Surface** out);

// Textures: levels 0 = a full chain down to 1x1. Render targets must be in the default pool.
Result CreateTexture(Device* device, int width, int height, int levels, uint32_t usage, uint32_t format, Pool pool,
                     Texture** out);
void ReleaseTexture(Texture* texture);
// A one-level 32-bit texture (A8R8G8B8 or X8R8G8B8, managed) that takes over width x height tightly packed
// pixels; they are given back through `release` when the texture goes (also when creation fails).
Result CreateTextureFromPixels(Device* device, int width, int height, uint32_t format, uint32_t* pixels,
                               void (*release)(uint32_t* pixels, size_t texels), Texture** out);
Result GetSurfaceLevel(Texture* texture, int level, Surface** out);
Result GetLevelDesc(Texture* texture, int level, SurfaceDesc* desc);
Result LockRect(Texture* texture, int level, LockedRect* locked, const Rect* rect, uint32_t flags);
Result UnlockRect(Texture* texture, int level);
Result CreateDepthStencilSurface(Device* device, int width, int height, uint32_t format, Surface** out);
void ReleaseSurface(Surface* surface);

// Surfaces: the back buffer only when it was made lockable; texture levels always.
Result LockRect(Surface* surface, LockedRect* locked, const Rect* rect, uint32_t flags);
Result UnlockRect(Surface* surface);

// Pre-transformed geometry from user memory (the 36-byte vertex of kFvfScreenVertex).
Result DrawIndexedPrimitiveUP(Device* device, PrimitiveType type, int minIndex, int vertexCount, int primitiveCount,
                              const void* indices, IndexFormat indexFormat, const void* vertices, int stride);
Result DrawPrimitiveUP(Device* device, PrimitiveType type, int primitiveCount, const void* vertices, int stride);

// The row loops use the widest vector instructions the CPU offers; tests and benchmarks can hold them to a
// narrower set to exercise or measure the others (never wider than the CPU has).
enum class InstructionSet { Sse2, Avx2, Avx512 };
void LimitInstructionSet(InstructionSet limit);
// Whether the CPU has the set's loops to run; a limit above what it has runs the widest it has.
bool CpuHasInstructionSet(InstructionSet set);
// Turned pictures filtered linearly are drawn in columns this many pixels wide (kDefaultTileWidth); tests
// set 0, whole rows, to hold the columns to the same pixels.
constexpr int kDefaultTileWidth = 128;
void SetTurnedTileWidth(int pixels);
// Textured draws that can only raise the target's alpha (modes 2 and 5 in a colour without red, green and
// blue: the editor's holes) take loops that read and write nothing else; tests turn them off to hold them
// to the pixels of the loops every draw can take.
void SetAlphaOnlyLoops(bool on);
// Consecutive holes of a frame drawn in bands (and of a one-thread frame, whose holes are held back for
// it) are drawn together, pattern by pattern; tests turn it off to hold the groups to the holes drawn one
// by one, in their order.
void SetHoleGroups(bool on);
// Whether the pixels of the texture's first level may move: the caller reads them only once more, by a
// draw that copies them whole, point for point and unblended, onto a 32-bit target of the same size and
// pitch (a composite brought to the screen), and draws them again from nothing afterwards. That draw then
// swaps the two surfaces' pixels instead of copying, and the texture holds what the target held; the
// target's pixels are exactly those of the copy. Drawn in bands, the copy copies as ever.
void MovePixelsOnCopy(Texture* texture, bool may);

}  // namespace raster
