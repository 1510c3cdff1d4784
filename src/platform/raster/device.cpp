// The rasteriser device's objects: the API object, device creation and its kinds, presentation and loss,
// states, textures and surfaces with their pixel storage and locking. Drawing itself is in draw.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/raster/internal.h"

namespace raster {

// Implements a drawing device over plain memory: an API object creates devices, a device owns its
// back buffer, and textures and depth surfaces own their pixel storage. A surface holds bytes of
// its own format in `bits` and a 32-bit form in `argb`, which is what gets presented. State
// setters only record values and borrowed pointers in the device. Draws may be held back, so paths
// that hand out colour pixels flush them first and then resolve a pending clear. After the host
// reports a loss, clears and draws do nothing until `TestCooperativeLevel` or `Reset` makes the
// device ready again.
int CallCounts::Total() const {
  return setRenderState + setTextureStageState + setSamplerState + setTexture + setRenderTarget + setDepthStencil +
         setViewport + setScissor + setFvf + setShader + clear + drawIndexed + drawLines + beginScene + endScene +
         present + reset + lockRect;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Formats
// ---------------------------------------------------------------------------------------------
int FormatStorageBytes(uint32_t format) {
  // The result is bytes per pixel, except for the DXT formats, where it is bytes per 4x4 block.
  // Zero means the format is unknown, and both `AllocateSurface` and `CreateTexture` refuse on it,
  // so a format added here becomes creatable at once.
  switch (format) {
    case kFormatR8G8B8: return 3;
    case kFormatA8R8G8B8: case kFormatX8R8G8B8: case kFormatA2B10G10R10: case kFormatA8B8G8R8:
    case kFormatX8B8G8R8: case kFormatG16R16: case kFormatA2R10G10B10: case kFormatX8L8V8U8:
    case kFormatQ8W8V8U8: case kFormatV16U16: case kFormatA2W10V10U10: case kFormatD32: case kFormatD24S8:
    case kFormatD24X8: case kFormatD24X4S4: case kFormatD32FLockable: case kFormatD24FS8: case kFormatIndex32:
    case kFormatG16R16F: case kFormatR32F:
      return 4;
    case kFormatR5G6B5: case kFormatX1R5G5B5: case kFormatA1R5G5B5: case kFormatA4R4G4B4: case kFormatA8R3G3B2:
    case kFormatX4R4G4B4: case kFormatA8P8: case kFormatA8L8: case kFormatV8U8: case kFormatL6V5U5:
    case kFormatD16Lockable: case kFormatD15S1: case kFormatD16: case kFormatIndex16: case kFormatR16F:
      return 2;
    case kFormatR3G3B2: case kFormatA8: case kFormatP8: case kFormatL8: case kFormatA4L4: return 1;
    case kFormatA16B16G16R16: case kFormatQ16W16V16U16: case kFormatA16B16G16R16F: case kFormatG32R32F: return 8;
    case kFormatA32B32G32R32F: return 16;
    case kFormatDXT1: return 8;  // per 4x4 block
    case kFormatDXT2: case kFormatDXT3: case kFormatDXT4: case kFormatDXT5: return 16;
    default: return 0;
  }
}

bool IsBlockFormat(uint32_t format) {
  return format == kFormatDXT1 || format == kFormatDXT2 || format == kFormatDXT3 || format == kFormatDXT4 ||
         format == kFormatDXT5;
}

// `CreateTexture` refuses these formats, while depth surfaces accept nothing else.
bool IsDepthFormat(uint32_t format) {
  switch (format) {
    case kFormatD16Lockable: case kFormatD32: case kFormatD15S1: case kFormatD24S8: case kFormatD24X8:
    case kFormatD24X4S4: case kFormatD16: case kFormatD32FLockable: case kFormatD24FS8:
      return true;
    default: return false;
  }
}

// For these two formats `bits` and `argb` are one buffer, so no conversion is ever needed. For all
// others `argb` is a separate allocation that has to be kept in step with `bits`.
static bool IsArgb32(uint32_t format) { return format == kFormatA8R8G8B8 || format == kFormatX8R8G8B8; }

// Overwrites the surface without freeing what it held, so a surface in use must go through
// `FreeSurface` first, as `Reset` does with the back buffer. On failure the surface is left empty.
bool AllocateSurface(Surface* surface, Device* device, uint32_t format, int width, int height) {
  *surface = Surface{};
  const int bytes = FormatStorageBytes(format);
  // Bounding both sides before the sizes are computed also keeps the later pitch from outgrowing
  // its `int` field.
  if (bytes == 0 || width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) return false;
  size_t pitch, rows;
  if (IsBlockFormat(format)) {
    // Partial blocks count as whole ones: a 5x5 DXT3 surface is 2 blocks wide and 2 high, giving a
    // pitch of 32 bytes and 2 rows.
    pitch = size_t((width + 3) / 4) * bytes;
    rows = size_t((height + 3) / 4);
  } else {
    pitch = size_t(width) * bytes;
    rows = size_t(height);
  }
  // Rows of 32-bit pixels start on 64-byte lines so the row loops can use wide loads.
  const size_t size = (pitch * rows + 63) / 64 * 64;
  // `size` was rounded up to a multiple of 64 because `aligned_alloc` may require a multiple of
  // the alignment: 300 bytes become 320.
  uint8_t* bits = static_cast<uint8_t*>(std::aligned_alloc(64, size));
  if (!bits) return false;
  std::memset(bits, 0, size);
  uint32_t* argb = reinterpret_cast<uint32_t*>(bits);
  if (!IsArgb32(format)) {
    // The second buffer is tightly packed at `width * 4` bytes a row, whatever the pitch of `bits`
    // is.
    const size_t argbSize = (size_t(width) * height * 4 + 63) / 64 * 64;
    argb = static_cast<uint32_t*>(std::aligned_alloc(64, argbSize));
    if (!argb) {
      std::free(bits);
      return false;
    }
    std::memset(argb, 0, argbSize);
  }
  // The fields are filled in only once both allocations have succeeded, so a failed call leaves no
  // half-built surface that would later be freed.
  surface->format = format;
  surface->width = width;
  surface->height = height;
  surface->pitch = int(pitch);
  surface->bits = bits;
  surface->argb = argb;
  surface->device = device;
  surface->clearPending = false;
  surface->solid = false;
  return true;
}

void FreeSurface(Surface* surface) {
  // `argb` is freed only when it is a buffer of its own; for 32-bit formats it aliases `bits`, and
  // freeing both would free the same memory twice.
  if (surface->argb && reinterpret_cast<uint8_t*>(surface->argb) != surface->bits) std::free(surface->argb);
  // Pixels taken over by `CreateTextureFromPixels` go back through the caller's own release
  // function, with the count in pixels, not bytes. Resetting the struct afterwards makes a second
  // call free nothing.
  if (surface->releasePixels)
    surface->releasePixels(reinterpret_cast<uint32_t*>(surface->bits), size_t(surface->width) * surface->height);
  else
    std::free(surface->bits);
  *surface = Surface{};
}

static inline uint32_t Expand(uint32_t v, int bits) {  // an n-bit channel to 8 bits, exact at both ends
  // Adding half the divisor rounds to the nearest value. With 5 bits, 16 gives (16 * 255 + 15) /
  // 31 = 132, while 0 stays 0 and 31 becomes 255.
  return bits == 0 ? 255u : (v * 255u + ((1u << bits) - 1) / 2) / ((1u << bits) - 1);
}

// Rebuilds the `argb` rows y0 to y1-1 from the stored bytes. It is used when a texture is created
// and again on unlock, the two moments when `bits` is newer than `argb`.
void SurfaceBitsToArgb(Surface* s, int y0, int y1) {
  // Cleared before the early return on purpose: a 32-bit surface needs no conversion, but its
  // pixels may have been written in place through a lock, so it can no longer be taken as one
  // solid colour.
  s->solid = false;
  if (IsArgb32(s->format)) return;
  for (int y = y0; y < y1; ++y) {
    uint32_t* out = s->argb + size_t(y) * s->width;
    const uint8_t* row = s->bits + size_t(y) * s->pitch;
    if (IsBlockFormat(s->format)) {
      // Block-compressed texels are not decoded here; pictures arrive decoded to 32 bits.
      std::fill(out, out + s->width, 0xFF000000u);
      continue;
    }
    for (int x = 0; x < s->width; ++x) {
      // Channels a format does not carry keep these defaults, so L8 gives an opaque grey and A8
      // gives black with the stored alpha.
      uint32_t a = 255, r = 0, g = 0, b = 0;
      switch (s->format) {
        // The three bytes lie in memory as blue, green, red.
        case kFormatR8G8B8: b = row[3 * x]; g = row[3 * x + 1]; r = row[3 * x + 2]; break;
        case kFormatA8B8G8R8: case kFormatX8B8G8R8: {
          uint32_t p; std::memcpy(&p, row + 4 * x, 4);
          r = p & 0xFF; g = (p >> 8) & 0xFF; b = (p >> 16) & 0xFF;
          a = s->format == kFormatA8B8G8R8 ? p >> 24 : 255;
          break;
        }
        case kFormatA2R10G10B10: case kFormatA2B10G10R10: {
          uint32_t p; std::memcpy(&p, row + 4 * x, 4);
          // The 10-bit channels keep only their upper 8 bits, so 1023 becomes 255 and 512 becomes
          // 128. The 2-bit alpha is widened instead: 1 becomes 85. The two formats differ only in
          // which end holds red.
          uint32_t c0 = (p >> 22) & 0xFF, c1 = (p >> 12) & 0xFF, c2 = (p >> 2) & 0xFF;
          a = Expand(p >> 30, 2);
          if (s->format == kFormatA2R10G10B10) { r = c0; g = c1; b = c2; } else { b = c0; g = c1; r = c2; }
          break;
        }
        case kFormatR5G6B5: case kFormatX1R5G5B5: case kFormatA1R5G5B5: case kFormatA4R4G4B4:
        case kFormatX4R4G4B4: case kFormatA8R3G3B2: case kFormatA8L8: {
          uint16_t p; std::memcpy(&p, row + 2 * x, 2);
          switch (s->format) {
            case kFormatR5G6B5: r = Expand(p >> 11, 5); g = Expand((p >> 5) & 63, 6); b = Expand(p & 31, 5); break;
            case kFormatX1R5G5B5: case kFormatA1R5G5B5:
              r = Expand((p >> 10) & 31, 5); g = Expand((p >> 5) & 31, 5); b = Expand(p & 31, 5);
              a = s->format == kFormatA1R5G5B5 ? ((p >> 15) ? 255 : 0) : 255;
              break;
            case kFormatA4R4G4B4: case kFormatX4R4G4B4:
              r = Expand((p >> 8) & 15, 4); g = Expand((p >> 4) & 15, 4); b = Expand(p & 15, 4);
              a = s->format == kFormatA4R4G4B4 ? Expand(p >> 12, 4) : 255;
              break;
            case kFormatA8R3G3B2:
              a = p >> 8; r = Expand((p >> 5) & 7, 3); g = Expand((p >> 2) & 7, 3); b = Expand(p & 3, 2); break;
            default:  // A8L8
              a = p >> 8; r = g = b = p & 0xFF; break;
          }
          break;
        }
        case kFormatR3G3B2: r = Expand(row[x] >> 5, 3); g = Expand((row[x] >> 2) & 7, 3); b = Expand(row[x] & 3, 2); break;
        case kFormatA8: a = row[x]; break;
        case kFormatL8: r = g = b = row[x]; break;
        case kFormatA4L4: a = Expand(row[x] >> 4, 4); r = g = b = Expand(row[x] & 15, 4); break;
        default: break;  // formats without a colour reading sample as opaque black
      }
      out[x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
}

// The reverse of `SurfaceBitsToArgb`, called by `LockRect` so that a surface drawn in 32 bits
// shows its current pixels in its own format. For 32-bit formats there is nothing to do, as both
// pointers name the same buffer.
void SurfaceArgbToBits(Surface* s, int y0, int y1) {
  if (IsArgb32(s->format)) return;
  for (int y = y0; y < y1; ++y) {
    const uint32_t* in = s->argb + size_t(y) * s->width;
    uint8_t* row = s->bits + size_t(y) * s->pitch;
    for (int x = 0; x < s->width; ++x) {
      const uint32_t p = in[x];
      const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (s->format == kFormatR5G6B5) {
        // The low bits are cut off rather than rounded. Values that came from `Expand` still
        // return unchanged: 5-bit 16 expands to 132, and 132 >> 3 is 16 again.
        const uint16_t v = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
        std::memcpy(row + 2 * x, &v, 2);
      } else if (s->format == kFormatX1R5G5B5 || s->format == kFormatA1R5G5B5) {
        // Only the top bit of alpha survives, so an alpha of 128 or more sets the bit and 127 or
        // less clears it.
        const uint16_t v = uint16_t(((p >> 31) << 15) | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
        std::memcpy(row + 2 * x, &v, 2);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The API object and device creation
// ---------------------------------------------------------------------------------------------
Api* CreateApi(uint32_t sdkVersion) {
  // A caller built for another interface version gets null here instead of an object it would
  // misuse.
  if (sdkVersion != kSdkVersion) return nullptr;
  return new (std::nothrow) Api();
}

// Devices keep a pointer to this object and `ReleaseDevice` writes to its device count, so release
// all devices before it.
void ReleaseApi(Api* api) { delete api; }

// The rasteriser reports the shader versions of the hardware the program was written for, so that the
// creation order tries every kind; it runs no shaders itself.
static Caps DeviceCapsFor(DeviceKind) {
  // The kind is not looked at: all kinds report the same capabilities. Whether a kind can be made
  // at all is decided by `platform::CanCreateDevice`.
  Caps caps;
  caps.vertexShaderVersion = ShaderVersion(1, 1);
  caps.pixelShaderVersion = ShaderVersion(2, 0);
  // `SetRenderTarget` checks its slot against this value, so only slot 0 can be bound.
  caps.numSimultaneousRTs = 1;
  caps.maxTextureWidth = kMaxTextureSide;
  caps.maxTextureHeight = kMaxTextureSide;
  caps.maxTargetWidth = kMaxSurfaceSide;
  caps.maxTargetHeight = kMaxSurfaceSide;
  return caps;
}

// There is a single adapter, number 0; any other number is refused.
Result GetAdapterCaps(Api* api, int adapter, DeviceKind kind, Caps* caps) {
  if (!api || adapter != 0 || !caps) return Result::InvalidCall;
  *caps = DeviceCapsFor(kind);
  return Result::Ok;
}

static uint32_t DisplayFormatCode() {
  return platform::GetDisplayFormat() == platform::DisplayFormat::R5G6B5 ? kFormatR5G6B5 : kFormatX8R8G8B8;
}

Result GetAdapterDisplayMode(Api* api, int adapter, DisplayMode* mode) {
  if (!api || adapter != 0 || !mode) return Result::InvalidCall;
  mode->width = platform::GetSystemMetric(platform::Metric::ScreenWidth);
  mode->height = platform::GetSystemMetric(platform::Metric::ScreenHeight);
  mode->refreshRate = 60;
  mode->format = DisplayFormatCode();
  return Result::Ok;
}

// Puts all state tables back to their starting values and unbinds all textures. Both
// `CreateDevice` and `Reset` call it, so after a reset the caller has to set its states and
// textures again.
static void DefaultStates(Device* d) {
  // Zeroing first means that any render state not named below, such as the scissor test, starts at
  // 0.
  std::fill(std::begin(d->renderStates), std::end(d->renderStates), 0u);
  d->renderStates[int(RenderState::ZEnable)] = 0;
  d->renderStates[int(RenderState::FillMode)] = kFillSolid;
  d->renderStates[int(RenderState::ZWriteEnable)] = 1;
  // One and zero together make the source replace what is in the target.
  d->renderStates[int(RenderState::SrcBlend)] = kBlendOne;
  d->renderStates[int(RenderState::DestBlend)] = kBlendZero;
  d->renderStates[int(RenderState::CullMode)] = kCullCounterClockwise;
  d->renderStates[int(RenderState::ZFunc)] = kCompareLessEqual;
  d->renderStates[int(RenderState::AlphaFunc)] = kCompareAlways;
  d->renderStates[int(RenderState::Lighting)] = 1;
  d->renderStates[int(RenderState::BlendOp)] = kBlendOpAdd;
  for (int s = 0; s < kMaxTextureStages; ++s) {
    uint32_t* st = d->stageStates[s];
    // Only stage 0 is active at first; the later stages stay disabled until the caller sets an
    // operation for them.
    st[int(StageState::ColorOp)] = s == 0 ? kOpModulate : kOpDisable;
    st[int(StageState::ColorArg1)] = kArgTexture;
    st[int(StageState::ColorArg2)] = kArgCurrent;
    st[int(StageState::AlphaOp)] = s == 0 ? kOpSelectArg1 : kOpDisable;
    st[int(StageState::AlphaArg1)] = kArgTexture;
    st[int(StageState::AlphaArg2)] = kArgCurrent;
    st[int(StageState::TexCoordIndex)] = uint32_t(s);
    uint32_t* ss = d->samplerStates[s];
    ss[int(SamplerState::AddressU)] = kAddressWrap;
    ss[int(SamplerState::AddressV)] = kAddressWrap;
    ss[int(SamplerState::MagFilter)] = kFilterPoint;
    ss[int(SamplerState::MinFilter)] = kFilterPoint;
    ss[int(SamplerState::MipFilter)] = kFilterNone;
    d->textures[s] = nullptr;
  }
}

// Makes the back buffer at the requested size (0 = the window's client area) and binds it.
static bool MakeBackBuffer(Device* d, PresentParams* params) {
  // The caller must have freed any earlier back buffer, as the allocation below overwrites the
  // surface without freeing it.
  int w = params->backBufferWidth, h = params->backBufferHeight;
  // Each side is filled in on its own: a request of 0x480 in a window whose client area is 800x600
  // gives 800x480.
  if (w <= 0 || h <= 0) {
    int cw = 0, ch = 0;
    platform::GetClientSize(d->window, &cw, &ch);
    if (w <= 0) w = cw;
    if (h <= 0) h = ch;
  }
  // A window without a client area, for instance a minimised one, may report 0, which
  // `AllocateSurface` would refuse; a 1x1 buffer lets creation or reset succeed.
  if (w <= 0) w = 1;
  if (h <= 0) h = 1;
  uint32_t format = params->backBufferFormat;
  if (format == kFormatUnknown) format = DisplayFormatCode();
  if (!AllocateSurface(&d->backBuffer, d, format, w, h)) return false;
  d->backBuffer.renderTarget = true;
  d->backBuffer.lockable = (params->flags & kPresentFlagLockableBackBuffer) != 0;
  // Slot 0 is never left null, since `Clear` uses it without a check. The viewport and scissor are
  // set to the full new size along with it.
  d->targets[0] = &d->backBuffer;
  for (int i = 1; i < kMaxRenderTargets; ++i) d->targets[i] = nullptr;
  d->viewport = Viewport{0, 0, uint32_t(w), uint32_t(h), 0.0f, 1.0f};
  d->scissor = Rect{0, 0, w, h};
  return true;
}

// On any failure `*out` is null and nothing is left allocated. The unnamed flags argument is
// ignored.
Result CreateDevice(Api* api, int adapter, DeviceKind kind, platform::WindowHandle window, uint32_t,
                    PresentParams* params, Device** out) {
  if (!out) return Result::InvalidCall;
  *out = nullptr;
  if (!api || adapter != 0 || !params || !window) return Result::InvalidCall;
  if (!params->windowed) return Result::NotAvailable;  // this device presents into a window only
  if (!platform::CanCreateDevice(int(kind))) return Result::NotAvailable;
  Device* d = new (std::nothrow) Device();
  if (!d) return Result::OutOfMemory;
  d->api = api;
  d->kind = kind;
  // The window named in the parameters wins over the argument, which must be given all the same.
  d->window = params->deviceWindow ? params->deviceWindow : window;
  d->params = *params;
  d->caps = DeviceCapsFor(kind);
  DefaultStates(d);
  // Works on the device's own copy of the parameters, so a size of 0 is not replaced by the real
  // one in the caller's struct. Any failure here, including a side above the limit, is reported as
  // `OutOfMemory`.
  if (!MakeBackBuffer(d, &d->params)) {
    delete d;
    return Result::OutOfMemory;
  }
  api->devices++;
  *out = d;
  return Result::Ok;
}

void ReleaseDevice(Device* d) {
  if (!d) return;
  // The draw pool goes first, while the back buffer that draws write to still exists. Textures and
  // depth surfaces are not freed here; they point back to the device, so release them before it.
  ReleaseDrawPool(d);
  FreeSurface(&d->backBuffer);
  if (d->api) d->api->devices--;
  delete d;
}

DeviceKind GetDeviceKind(Device* d) { return d->kind; }

Result GetDeviceCaps(Device* d, Caps* caps) {
  if (!d || !caps) return Result::InvalidCall;
  *caps = d->caps;
  return Result::Ok;
}

CallCounts& Counts(Device* d) { return d->counts; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Presentation and loss
// ---------------------------------------------------------------------------------------------
Result Present(Device* d) {
  if (!d) return Result::InvalidCall;
  // Counted before the state check, so presents on a lost device are in the totals as well.
  d->counts.present++;
  if (d->state != DeviceState::Ready) {
    // The frame is ended on a lost device too, so that held draws do not pile up over the frames
    // until it is restored.
    EndDrawFrame(d);
    return Result::DeviceLost;
  }
  Surface& bb = d->backBuffer;
  platform::RowSplitter split;
  const bool splitRows = PresentSplitter(d, &bb, &split);  // may leave the frame's last draws to the copy
  // A clear may still be pending rather than written to memory, and the host reads `argb`
  // directly, so it has to be settled before the call.
  ResolveClear(&bb);
  // The pitch is that of the 32-bit buffer, not of `bits`: a 640-wide R5G6B5 back buffer has a
  // surface pitch of 1280 but is presented with 2560.
  const platform::PresentResult r =
      platform::PresentPixels(d->window, bb.argb, bb.width, bb.height, bb.width * 4, splitRows ? &split : nullptr);
  EndDrawFrame(d);  // what the presentation left undrawn (a minimised window, a lost device)
  if (r == platform::PresentResult::DeviceLost) {
    d->state = DeviceState::Lost;
    return Result::DeviceLost;
  }
  return Result::Ok;
}

static Rect Intersect(const Rect& a, const Rect& b);

Result PresentRects(Device* d, const Rect* rects, int count) {
  if (!d || count < 0 || (count > 0 && !rects)) return Result::InvalidCall;
  // More rectangles than the host takes: the whole frame.
  if (count > platform::kMaxDirtyRects) return Present(d);
  d->counts.present++;
  // No row splitter is passed on this path, so all drawing has to be finished before the host
  // reads the pixels.
  EndDrawFrame(d);
  if (d->state != DeviceState::Ready) return Result::DeviceLost;
  Surface& bb = d->backBuffer;
  ResolveClear(&bb);
  // The host takes the rectangles clipped to the frame; it never reads outside them.
  platform::DirtyRect clipped[platform::kMaxDirtyRects];
  int n = 0;
  for (int i = 0; i < count && n < platform::kMaxDirtyRects; ++i) {
    // In a 640x480 frame the rectangle 600,400 to 700,500 becomes 600,400 to 640,480. One that
    // lies wholly outside comes out empty and is dropped, and a list that ends up empty tells the
    // host that nothing is new.
    const Rect r = Intersect(rects[i], Rect{0, 0, bb.width, bb.height});
    if (r.right > r.left && r.bottom > r.top) clipped[n++] = platform::DirtyRect{r.left, r.top, r.right, r.bottom};
  }
  const platform::PresentResult result =
      platform::PresentPixelsRects(d->window, bb.argb, bb.width, bb.height, bb.width * 4, clipped, n);
  if (result == platform::PresentResult::DeviceLost) {
    d->state = DeviceState::Lost;
    return Result::DeviceLost;
  }
  return Result::Ok;
}

// A ready device answers without asking the host, so a loss is noticed only through a
// presentation. For a lost device the host's answer becomes the new state, and an `Ok` makes it
// ready again even without a `Reset`.
Result TestCooperativeLevel(Device* d) {
  if (!d) return Result::InvalidCall;
  if (d->state == DeviceState::Ready) return Result::Ok;
  switch (platform::TestCooperativeLevel()) {
    case platform::CooperativeLevel::Ok:
      d->state = DeviceState::Ready;
      return Result::Ok;
    case platform::CooperativeLevel::DeviceLost:
      d->state = DeviceState::Lost;
      return Result::DeviceLost;
    case platform::CooperativeLevel::DeviceNotReset:
      d->state = DeviceState::NotReset;
      return Result::DeviceNotReset;
  }
  // Reached only if the host returns a value outside the three cases; the state is then left as it
  // was.
  return Result::DeviceLost;
}

Result Reset(Device* d, PresentParams* params) {
  if (!d || !params) return Result::InvalidCall;
  d->counts.reset++;
  // Held draws may target the back buffer that is freed below, so they must run first.
  FlushDraws(d);
  // As with the hardware this stands in for, every default-pool object must be gone before a reset.
  if (d->defaultPoolObjects > 0) return Result::InvalidCall;
  if (d->state == DeviceState::Ready) {
    // A reset of a working device only remakes the back buffer.
  } else if (!platform::ResetDevice()) {
    // A refused reset leaves the old back buffer in place, and the caller can try again later.
    d->state = DeviceState::NotReset;
    return Result::DeviceLost;
  }
  // Only the pixel storage is replaced. The `Surface` object stays at the same address, so a
  // pointer from `GetBackBuffer` remains usable, but pixel addresses taken from it earlier do not.
  FreeSurface(&d->backBuffer);
  d->params = *params;
  if (!MakeBackBuffer(d, &d->params)) {
    // Without a back buffer the device must not count as ready; this state makes clears and draws
    // return early until a later reset succeeds.
    d->state = DeviceState::NotReset;
    return Result::OutOfMemory;
  }
  DefaultStates(d);
  d->depth = nullptr;
  d->fvf = 0;
  d->inScene = false;
  d->state = DeviceState::Ready;
  return Result::Ok;
}

Result BeginScene(Device* d) {
  if (!d) return Result::InvalidCall;
  d->counts.beginScene++;
  // Scenes do not nest: a second begin without an end is refused and leaves the first scene open.
  if (d->inScene) return Result::InvalidCall;
  d->inScene = true;
  return Result::Ok;
}

Result EndScene(Device* d) {
  if (!d) return Result::InvalidCall;
  d->counts.endScene++;
  // What the scene holds is drawn by the present, or by whatever first reads the pixels.
  if (!d->inScene) return Result::InvalidCall;
  d->inScene = false;
  return Result::Ok;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Clears, viewport, scissor, states
// ---------------------------------------------------------------------------------------------
static Rect Intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  // Disjoint inputs give an empty rectangle instead of a negative one: 0 to 10 against 20 to 30
  // yields left 20 and right 10, and right is raised to 20.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

Result Clear(Device* d, int rectCount, const Rect* rects, uint32_t flags, uint32_t colour, float, uint32_t) {
  if (!d) return Result::InvalidCall;
  d->counts.clear++;
  // Asking for a depth or stencil clear with no depth surface bound fails the whole call, so the
  // colour target is not cleared either.
  if ((flags & (kClearZBuffer | kClearStencil)) && !d->depth) return Result::InvalidCall;
  if (!(flags & kClearTarget)) return Result::Ok;  // depth surfaces hold no values this device reads
  // A device that is not ready reports success and leaves the pixels alone; the caller learns of
  // the loss from `Present`.
  if (d->state != DeviceState::Ready) return Result::Ok;
  Surface* t = d->targets[0];
  Rect area{int32_t(d->viewport.x), int32_t(d->viewport.y), int32_t(d->viewport.x + d->viewport.width),
            int32_t(d->viewport.y + d->viewport.height)};
  // `SetViewport` stores whatever it is given, so the limit to the target is applied here. A
  // 100x100 viewport on a 64x64 target clears 64x64; the scissor narrows that further only when
  // its test is enabled.
  area = Intersect(area, Rect{0, 0, t->width, t->height});
  if (d->renderStates[int(RenderState::ScissorTestEnable)]) area = Intersect(area, d->scissor);
  MarkWritten(t);
  if (rectCount <= 0 || !rects) {
    ClearSurface(d, t, area, colour);
  } else {
    // Each rectangle is cut to the same area, so none can reach outside the viewport or an enabled
    // scissor.
    for (int i = 0; i < rectCount; ++i) ClearSurface(d, t, Intersect(area, rects[i]), colour);
  }
  return Result::Ok;
}

Result SetViewport(Device* d, const Viewport& v) {
  if (!d) return Result::InvalidCall;
  d->counts.setViewport++;
  d->viewport = v;
  return Result::Ok;
}

Viewport GetViewport(Device* d) { return d->viewport; }

Result SetScissorRect(Device* d, const Rect& r) {
  if (!d) return Result::InvalidCall;
  d->counts.setScissor++;
  d->scissor = r;
  return Result::Ok;
}

Rect GetScissorRect(Device* d) { return d->scissor; }

Result SetRenderState(Device* d, RenderState state, uint32_t value) {
  // The value indexes a fixed array, hence the range check. A refused call is not counted.
  if (!d || int(state) < 0 || state >= RenderState::Count) return Result::InvalidCall;
  d->counts.setRenderState++;
  d->renderStates[int(state)] = value;
  return Result::Ok;
}

// Unlike the setter, this checks neither the device nor the index; the caller must pass a valid
// state. The same holds for the stage, sampler and texture getters below.
uint32_t GetRenderState(Device* d, RenderState state) { return d->renderStates[int(state)]; }

Result SetTextureStageState(Device* d, int stage, StageState state, uint32_t value) {
  if (!d || stage < 0 || stage >= kMaxTextureStages || int(state) < 0 || state >= StageState::Count)
    return Result::InvalidCall;
  d->counts.setTextureStageState++;
  d->stageStates[stage][int(state)] = value;
  return Result::Ok;
}

uint32_t GetTextureStageState(Device* d, int stage, StageState state) { return d->stageStates[stage][int(state)]; }

Result SetSamplerState(Device* d, int sampler, SamplerState state, uint32_t value) {
  if (!d || sampler < 0 || sampler >= kMaxTextureStages || int(state) < 0 || state >= SamplerState::Count)
    return Result::InvalidCall;
  d->counts.setSamplerState++;
  d->samplerStates[sampler][int(state)] = value;
  return Result::Ok;
}

uint32_t GetSamplerState(Device* d, int sampler, SamplerState state) {
  return d->samplerStates[sampler][int(state)];
}

Result SetTexture(Device* d, int stage, Texture* texture) {
  if (!d || stage < 0 || stage >= kMaxTextureStages) return Result::InvalidCall;
  d->counts.setTexture++;
  // The pointer is borrowed, with no reference count. `ReleaseTexture` clears every stage that
  // still holds the texture, and null unbinds a stage.
  d->textures[stage] = texture;
  return Result::Ok;
}

Texture* GetTexture(Device* d, int stage) { return d->textures[stage]; }

Result SetFVF(Device* d, uint32_t fvf) {
  if (!d) return Result::InvalidCall;
  d->counts.setFvf++;
  d->fvf = fvf;
  return Result::Ok;
}

Result SetVertexShader(Device* d, void* shader) {
  if (!d) return Result::InvalidCall;
  d->counts.setShader++;
  // No shaders run here, so only null, meaning the fixed pipeline, is accepted.
  return shader ? Result::InvalidCall : Result::Ok;
}

Result SetPixelShader(Device* d, void* shader) {
  if (!d) return Result::InvalidCall;
  d->counts.setShader++;
  return shader ? Result::InvalidCall : Result::Ok;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Render targets and depth
// ---------------------------------------------------------------------------------------------
Result SetRenderTarget(Device* d, int slot, Surface* surface) {
  if (!d || slot < 0 || slot >= d->caps.numSimultaneousRTs) return Result::InvalidCall;
  d->counts.setRenderTarget++;
  if (slot == 0 && !surface) return Result::InvalidCall;
  // Only surfaces made for drawing can be bound: the back buffer or a level of a texture created
  // with the render target usage.
  if (surface && !surface->renderTarget) return Result::InvalidCall;
  // A draw held for the old target stays held: the recorder draws what it holds before a draw that
  // could not follow it.
  d->targets[slot] = surface;
  if (slot == 0 && surface) {
    // Binding a target sets the viewport to all of it.
    d->viewport = Viewport{0, 0, uint32_t(surface->width), uint32_t(surface->height), 0.0f, 1.0f};
    d->scissor = Rect{0, 0, surface->width, surface->height};
  }
  return Result::Ok;
}

Result GetRenderTarget(Device* d, int slot, Surface** out) {
  if (!d || !out || slot < 0 || slot >= kMaxRenderTargets) return Result::InvalidCall;
  // The caller may go on to read the surface, so held draws and a pending clear are brought into
  // its memory first.
  FlushDraws(d);
  *out = d->targets[slot];
  ResolveForWriting(*out);
  return *out ? Result::Ok : Result::NotFound;
}

Result SetDepthStencilSurface(Device* d, Surface* surface) {
  if (!d) return Result::InvalidCall;
  d->counts.setDepthStencil++;
  if (surface && !IsDepthFormat(surface->format)) return Result::InvalidCall;
  d->depth = surface;
  return Result::Ok;
}

Result GetDepthStencilSurface(Device* d, Surface** out) {
  if (!d || !out) return Result::InvalidCall;
  *out = d->depth;
  return d->depth ? Result::Ok : Result::NotFound;
}

Result GetBackBuffer(Device* d, Surface** out) {
  if (!d || !out) return Result::InvalidCall;
  // The caller may read the pixels straight away.
  FlushDraws(d);
  ResolveForWriting(&d->backBuffer);
  *out = &d->backBuffer;
  return Result::Ok;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Textures and surfaces
// ---------------------------------------------------------------------------------------------
uint64_t NextSerial() {
  // Counting starts at 1, so 0 never names a texture. The counter is not atomic, so textures must
  // not be created on two threads at once.
  static uint64_t serial = 0;
  return ++serial;
}

Result CreateTexture(Device* d, int width, int height, int levels, uint32_t usage, uint32_t format, Pool pool,
                     Texture** out) {
  if (!out) return Result::InvalidCall;
  *out = nullptr;
  if (!d || width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide || levels < 0)
    return Result::InvalidCall;
  if (FormatStorageBytes(format) == 0 || IsDepthFormat(format)) return Result::InvalidCall;
  const bool rt = (usage & kUsageRenderTarget) != 0;
  // Requiring a 32-bit format means a drawn texture has a single buffer, so drawing never leaves
  // `bits` behind `argb`.
  if (rt && (pool != Pool::Default || !IsArgb32(format))) return Result::InvalidCall;
  int full = 1;
  // Counts the levels down to 1x1, halving each side but never below 1: 256x64 gives 9, and 5x1
  // goes 5, 2, 1 and gives 3. A request of 0 or of more than this gets the full chain.
  for (int w = width, h = height; w > 1 || h > 1; w = std::max(1, w / 2), h = std::max(1, h / 2)) ++full;
  if (levels == 0 || levels > full) levels = full;
  if (rt) levels = 1;
  Texture* t = new (std::nothrow) Texture();
  if (!t) return Result::OutOfMemory;
  t->device = d;
  t->serial = NextSerial();
  t->contents = t->serial;
  t->format = format;
  t->usage = usage;
  t->pool = pool;
  int w = width, h = height;
  for (int i = 0; i < levels; ++i) {
    if (!AllocateSurface(&t->levels[i], d, format, w, h)) {
      // `levelCount` is not set yet, so the levels already made have to be freed by hand.
      for (int j = 0; j < i; ++j) FreeSurface(&t->levels[j]);
      delete t;
      return Result::OutOfMemory;
    }
    t->levels[i].owner = t;
    t->levels[i].renderTarget = rt;
    t->levels[i].lockable = !rt;
    // Zeroed bytes do not mean zero in 32 bits for every format: an empty R5G6B5 level reads as
    // opaque black, 0xFF000000, while the fresh `argb` buffer holds 0. Converting once brings them
    // in line.
    SurfaceBitsToArgb(&t->levels[i], 0, h);
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
  }
  t->levelCount = levels;
  // `Reset` refuses to run while this count is above zero, so every increase needs its decrease on
  // release.
  if (pool == Pool::Default) d->defaultPoolObjects++;
  *out = t;
  return Result::Ok;
}

// Wraps the caller's pixels in a one-level texture without copying them. Ownership passes at the
// call itself: given both a buffer and a release function, a refusal releases the buffer before
// returning, so the caller must not free it in either case.
Result CreateTextureFromPixels(Device* d, int width, int height, uint32_t format, uint32_t* pixels,
                               void (*release)(uint32_t*, size_t), Texture** out) {
  auto refuse = [&](Result r) {
    // Negative sides count as 0, so a bad size never turns into a huge unsigned count.
    if (pixels && release) release(pixels, size_t(std::max(width, 0)) * std::max(height, 0));
    return r;
  };
  if (!out) return refuse(Result::InvalidCall);
  *out = nullptr;
  // The product is taken in 64 bits because two sides that each pass their own limit could still
  // overflow an `int` when multiplied.
  if (!d || !pixels || !release || !IsArgb32(format) || width <= 0 || height <= 0 || width > kMaxTextureSide ||
      height > kMaxTextureSide || int64_t(width) * height > kMaxTextureTexels)
    return refuse(Result::InvalidCall);
  Texture* t = new (std::nothrow) Texture();
  if (!t) return refuse(Result::OutOfMemory);
  t->device = d;
  t->serial = NextSerial();
  t->contents = t->serial;
  t->format = format;
  t->pool = Pool::Managed;
  t->levelCount = 1;
  Surface& s = t->levels[0];
  s.format = format;
  s.width = width;
  s.height = height;
  s.pitch = width * 4;
  // Both pointers name the caller's buffer, so `FreeSurface` skips the separate `argb` free and
  // hands the buffer to `release` exactly once.
  s.bits = reinterpret_cast<uint8_t*>(pixels);
  s.argb = pixels;
  s.owner = t;
  s.device = d;
  s.lockable = true;
  s.releasePixels = release;
  *out = t;
  return Result::Ok;
}

void ReleaseTexture(Texture* t) {
  if (!t) return;
  Device* d = t->device;
  // Draws still held may sample this texture or draw into it, so they have to run while its pixels
  // exist. The device itself must still be alive.
  FlushDraws(d);
  for (int s = 0; s < kMaxTextureStages; ++s)
    if (d->textures[s] == t) d->textures[s] = nullptr;
  for (int i = 0; i < t->levelCount; ++i) {
    for (int k = 1; k < kMaxRenderTargets; ++k)
      if (d->targets[k] == &t->levels[i]) d->targets[k] = nullptr;
    // Slot 0 must always hold a surface, so it falls back to the back buffer, while the other
    // slots simply become empty.
    if (d->targets[0] == &t->levels[i]) d->targets[0] = &d->backBuffer;
    FreeSurface(&t->levels[i]);
  }
  if (t->pool == Pool::Default) d->defaultPoolObjects--;
  delete t;
}

Result GetSurfaceLevel(Texture* t, int level, Surface** out) {
  if (!out) return Result::InvalidCall;
  *out = nullptr;
  if (!t || level < 0 || level >= t->levelCount) return Result::InvalidCall;
  FlushDraws(t->device);
  *out = &t->levels[level];
  ResolveForWriting(*out);
  // The caller may write through the surface at any time from here on, so the contents are marked
  // as changed in advance.
  MarkWritten(*out);
  return Result::Ok;
}

Result GetLevelDesc(Texture* t, int level, SurfaceDesc* desc) {
  if (!t || !desc || level < 0 || level >= t->levelCount) return Result::InvalidCall;
  desc->format = t->format;
  desc->width = t->levels[level].width;
  desc->height = t->levels[level].height;
  desc->usage = t->usage;
  desc->pool = t->pool;
  return Result::Ok;
}

// Gives direct access to the stored bytes of a rectangle, or of the whole surface when `rect` is
// null. Only one lock at a time is allowed, and `UnlockRect` must follow before the 32-bit form
// shows what was written.
Result LockRect(Surface* s, LockedRect* locked, const Rect* rect, uint32_t) {
  if (!s || !locked || !s->bits) return Result::InvalidCall;
  if (s->device) s->device->counts.lockRect++;
  if (!s->lockable || s->locked) return Result::InvalidCall;
  // The order matters: held draws are written first, then a pending clear is settled, and only
  // then are the pixels converted or handed out.
  FlushDraws(s->device);
  ResolveForWriting(s);
  Rect r = rect ? *rect : Rect{0, 0, s->width, s->height};
  // An empty or overhanging rectangle is refused, not clipped. The surface is not marked locked
  // yet, so no unlock is due.
  if (r.left < 0 || r.top < 0 || r.right > s->width || r.bottom > s->height || r.left >= r.right ||
      r.top >= r.bottom)
    return Result::InvalidCall;
  const int bytes = FormatStorageBytes(s->format);
  if (IsBlockFormat(s->format)) {
    locked->pitch = s->pitch;
    // The address is that of the block holding the corner. In a 64-wide DXT1 level the pitch is
    // 128, so left 8 and top 4 give 1 * 128 + 2 * 8 = 144 bytes.
    locked->bits = s->bits + size_t(r.top / 4) * s->pitch + size_t(r.left / 4) * bytes;
  } else {
    // A surface drawn in 32 bits but kept in another format hands out its own format on a lock.
    if (!s->owner) SurfaceArgbToBits(s, r.top, r.bottom);
    locked->pitch = s->pitch;
    locked->bits = s->bits + size_t(r.top) * s->pitch + size_t(r.left) * bytes;
  }
  s->locked = true;
  // Kept so that `UnlockRect` knows which rows to convert back.
  s->lockRect = r;
  MarkWritten(s);
  return Result::Ok;
}

Result UnlockRect(Surface* s) {
  if (!s || !s->locked) return Result::InvalidCall;
  // Draws issued while the surface was locked are finished before `argb` is rebuilt under them.
  FlushDraws(s->device);
  s->locked = false;
  // Whole rows are converted, even when the lock covered only some columns.
  SurfaceBitsToArgb(s, s->lockRect.top, s->lockRect.bottom);
  // Marked a second time because the caller's writes fall between the lock and this point.
  MarkWritten(s);
  return Result::Ok;
}

Result LockRect(Texture* t, int level, LockedRect* locked, const Rect* rect, uint32_t flags) {
  if (!t || level < 0 || level >= t->levelCount) return Result::InvalidCall;
  return LockRect(&t->levels[level], locked, rect, flags);
}

Result UnlockRect(Texture* t, int level) {
  if (!t || level < 0 || level >= t->levelCount) return Result::InvalidCall;
  return UnlockRect(&t->levels[level]);
}

Result CreateDepthStencilSurface(Device* d, int width, int height, uint32_t format, Surface** out) {
  if (!out) return Result::InvalidCall;
  *out = nullptr;
  if (!d || !IsDepthFormat(format)) return Result::InvalidCall;
  Surface* s = new (std::nothrow) Surface();
  if (!s) return Result::OutOfMemory;
  // A size outside the limits fails here as well and is reported as `OutOfMemory`.
  if (!AllocateSurface(s, d, format, width, height)) {
    delete s;
    return Result::OutOfMemory;
  }
  // This flag is what lets `ReleaseSurface` tell a surface it must delete from one that is part of
  // a texture or device. Like a default-pool texture, the surface blocks `Reset` until it is
  // released.
  s->standalone = true;
  d->defaultPoolObjects++;
  *out = s;
  return Result::Ok;
}

void ReleaseSurface(Surface* s) {
  if (!s || !s->standalone) return;  // texture levels and the back buffer go with their owner
  Device* d = s->device;
  if (d) {
    // Unbinding here keeps the device from holding a pointer to a deleted surface.
    if (d->depth == s) d->depth = nullptr;
    d->defaultPoolObjects--;
  }
  FreeSurface(s);
  delete s;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Draw calls
// ---------------------------------------------------------------------------------------------
Result DrawIndexedPrimitiveUP(Device* d, PrimitiveType type, int, int vertexCount, int primitiveCount,
                              const void* indices, IndexFormat indexFormat, const void* vertices, int stride) {
  if (!d || !indices || !vertices || stride < 36 || primitiveCount < 0 || vertexCount < 0) return Result::InvalidCall;
  d->counts.drawIndexed++;
  // As with `Clear`, a device that is not ready accepts the call and draws nothing, so a frame can
  // run through to `Present`, which reports the loss.
  if (d->state != DeviceState::Ready || primitiveCount == 0) return Result::Ok;
  if (type == PrimitiveType::TriangleList) {
    DrawTriangles(d, static_cast<const uint8_t*>(vertices), stride, vertexCount, indices,
                  indexFormat == IndexFormat::Index32, primitiveCount);
  } else if (type == PrimitiveType::LineList) {
    return Result::InvalidCall;
  }
  return Result::Ok;
}

Result DrawPrimitiveUP(Device* d, PrimitiveType type, int primitiveCount, const void* vertices, int stride) {
  if (!d || !vertices || stride < 36 || primitiveCount < 0) return Result::InvalidCall;
  // Counted before the readiness check, so the totals reflect the valid calls made, not what was
  // drawn.
  if (type == PrimitiveType::LineList) d->counts.drawLines++; else d->counts.drawIndexed++;
  if (d->state != DeviceState::Ready || primitiveCount == 0) return Result::Ok;
  if (type == PrimitiveType::LineList) {
    DrawLines(d, static_cast<const uint8_t*>(vertices), stride, primitiveCount);
  } else {
    // Without indices the vertices are taken in order, three to a triangle, so 2 primitives read 6
    // vertices and the caller's array must hold that many.
    DrawTriangles(d, static_cast<const uint8_t*>(vertices), stride, primitiveCount * 3, nullptr, false,
                  primitiveCount);
  }
  return Result::Ok;
}

}  // namespace raster
