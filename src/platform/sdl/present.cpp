// Presentation of the rasteriser's frames in the desktop window, by the path that costs least:
// with a real GPU, an SDL renderer with one streaming texture stretched by the GPU; otherwise the
// window's own framebuffer (an X shared-memory image), written once per frame.
// A software GL (llvmpipe and its kin) is slower than the plain framebuffer and spawns a thread per core.
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sdl/sdl_backend.h"

namespace platform {

namespace {

enum class Path { Undecided, Gpu, Framebuffer };

// Everything presentation holds for the main window. Written by PresentPixels, ReleasePresenter,
// MarkDeviceLost and ResetDevice.
struct Presenter {
  Path path = Path::Undecided;
  SDL_Window* window = nullptr;  // the window the objects below belong to
  // GPU path
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int textureWidth = 0, textureHeight = 0;
  // Framebuffer path: nearest-texel source column of each target column, source row of each target row,
  // rebuilt only when the frame or client size changes.
  std::vector<int> columnOf;
  std::vector<int> rowOf;
  int mapSourceWidth = 0, mapSourceHeight = 0, mapTargetWidth = 0, mapTargetHeight = 0;
  SDL_Surface* staging = nullptr;  // for framebuffers that are not 32-bit XRGB
  bool haveFrame = false;          // something was presented since the window was made
  bool lost = false;
  // The window image that last took a whole frame 1:1, as SDL handed it out; a part of a frame may be
  // written only into that same image (a resize makes a new one).
  SDL_Surface* wholeSurface = nullptr;
  void* wholePixels = nullptr;
  int wholeWidth = 0, wholeHeight = 0;
  int gpuShownWidth = -1, gpuShownHeight = -1;  // the client size the GPU path last showed a frame in
};

Presenter presenter;

// Whether the X server can give this process a hardware GL at all: direct rendering needs DRI2 or
// DRI3, or NVIDIA's own GLX. Xvfb and VNC servers have none, so no GL context is even tried there.
bool ServerOffersDirectGl(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  using QueryFn = int (*)(Display*, const char*, int*, int*, int*);
  auto query = reinterpret_cast<QueryFn>(dlsym(RTLD_DEFAULT, "XQueryExtension"));
  if (query == nullptr) return true;
  int opcode = 0, event = 0, error = 0;
  for (const char* name : {"DRI3", "DRI2", "NV-GLX"}) {
    if (query(info.info.x11.display, name, &opcode, &event, &error)) return true;
  }
  return false;
}

// Asks a throw-away GL context who renders it.
bool GlIsHardware() {
  SDL_Window* probe = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (probe == nullptr) return false;
  bool hardware = false;
  SDL_GLContext context = SDL_GL_CreateContext(probe);
  if (context != nullptr) {
    using GetStringFn = const unsigned char* (*)(unsigned int);
    auto getString = reinterpret_cast<GetStringFn>(SDL_GL_GetProcAddress("glGetString"));
    const char* renderer = getString ? reinterpret_cast<const char*>(getString(0x1F01)) : nullptr;  // GL_RENDERER
    if (renderer != nullptr) {
      hardware = true;
      for (const char* soft : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer", "SWR", "lavapipe"}) {
        if (std::strstr(renderer, soft) != nullptr) hardware = false;
      }
    }
    SDL_GL_DeleteContext(context);
  }
  SDL_DestroyWindow(probe);
  return hardware;
}

// TESSALUNDE_PRESENT=gpu or =framebuffer forces a path (for measuring one against the other).
Path ChoosePath(SDL_Window* window) {
  const char* forced = std::getenv("TESSALUNDE_PRESENT");
  if (forced != nullptr && std::strcmp(forced, "gpu") == 0) return Path::Gpu;
  if (forced != nullptr && std::strcmp(forced, "framebuffer") == 0) return Path::Framebuffer;
  if (!ServerOffersDirectGl(window)) return Path::Framebuffer;
  return GlIsHardware() ? Path::Gpu : Path::Framebuffer;
}

void ReleaseGpuObjects() {
  if (presenter.texture != nullptr) SDL_DestroyTexture(presenter.texture);
  if (presenter.renderer != nullptr) SDL_DestroyRenderer(presenter.renderer);
  presenter.texture = nullptr;
  presenter.renderer = nullptr;
  presenter.textureWidth = presenter.textureHeight = 0;
}

bool StartGpu(SDL_Window* window) {
  // No vertical-blank wait: the frame timer alone sets the rate.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  presenter.renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
  return presenter.renderer != nullptr;
}

bool PresentGpu(const uint32_t* pixels, int width, int height, int pitch) {
  if (presenter.texture == nullptr || presenter.textureWidth != width || presenter.textureHeight != height) {
    if (presenter.texture != nullptr) SDL_DestroyTexture(presenter.texture);
    presenter.texture =
        SDL_CreateTexture(presenter.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (presenter.texture == nullptr) return false;
    SDL_SetTextureBlendMode(presenter.texture, SDL_BLENDMODE_NONE);
    presenter.textureWidth = width;
    presenter.textureHeight = height;
  }
  SDL_UpdateTexture(presenter.texture, nullptr, pixels, pitch);
  SDL_RenderCopy(presenter.renderer, presenter.texture, nullptr, nullptr);
  SDL_RenderPresent(presenter.renderer);
  return true;
}

void BuildMaps(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight) {
  if (presenter.mapSourceWidth == sourceWidth && presenter.mapSourceHeight == sourceHeight &&
      presenter.mapTargetWidth == targetWidth && presenter.mapTargetHeight == targetHeight)
    return;
  presenter.columnOf.resize(static_cast<size_t>(targetWidth));
  presenter.rowOf.resize(static_cast<size_t>(targetHeight));
  // Target pixel centre (i + 0.5) maps to the source texel containing it.
  for (int x = 0; x < targetWidth; ++x)
    presenter.columnOf[static_cast<size_t>(x)] =
        static_cast<int>((static_cast<int64_t>(2 * x + 1) * sourceWidth) / (2 * static_cast<int64_t>(targetWidth)));
  for (int y = 0; y < targetHeight; ++y)
    presenter.rowOf[static_cast<size_t>(y)] =
        static_cast<int>((static_cast<int64_t>(2 * y + 1) * sourceHeight) / (2 * static_cast<int64_t>(targetHeight)));
  presenter.mapSourceWidth = sourceWidth;
  presenter.mapSourceHeight = sourceHeight;
  presenter.mapTargetWidth = targetWidth;
  presenter.mapTargetHeight = targetHeight;
}

void CopyRows(const uint32_t* pixels, int width, int height, int pitch, uint8_t* target, int targetPitch) {
  const uint8_t* source = reinterpret_cast<const uint8_t*>(pixels);
  for (int y = 0; y < height; ++y)
    std::memcpy(target + static_cast<ptrdiff_t>(y) * targetPitch, source + static_cast<ptrdiff_t>(y) * pitch,
                static_cast<size_t>(width) * 4);
}

void StretchRows(const uint32_t* pixels, int width, int height, int pitch, uint8_t* target, int targetPitch,
                 int targetWidth, int targetHeight) {
  BuildMaps(width, height, targetWidth, targetHeight);
  const uint8_t* source = reinterpret_cast<const uint8_t*>(pixels);
  const int* columnOf = presenter.columnOf.data();
  int previousRow = -1;
  for (int y = 0; y < targetHeight; ++y) {
    uint32_t* out = reinterpret_cast<uint32_t*>(target + static_cast<ptrdiff_t>(y) * targetPitch);
    int row = presenter.rowOf[static_cast<size_t>(y)];
    if (row == previousRow) {  // an enlarged frame repeats rows: copy the one just made
      std::memcpy(out, target + static_cast<ptrdiff_t>(y - 1) * targetPitch, static_cast<size_t>(targetWidth) * 4);
      continue;
    }
    const uint32_t* in = reinterpret_cast<const uint32_t*>(source + static_cast<ptrdiff_t>(row) * pitch);
    for (int x = 0; x < targetWidth; ++x) out[x] = in[columnOf[x]];
    previousRow = row;
  }
}

bool PresentFramebuffer(SDL_Window* window, const uint32_t* pixels, int width, int height, int pitch) {
  SDL_Surface* surface = SDL_GetWindowSurface(window);  // cached by SDL until the window is resized
  if (surface == nullptr) return false;
  uint32_t format = surface->format->format;
  bool xrgb = format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888;
  if (xrgb) {
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    uint8_t* target = static_cast<uint8_t*>(surface->pixels);
    if (surface->w == width && surface->h == height)
      CopyRows(pixels, width, height, pitch, target, surface->pitch);
    else
      StretchRows(pixels, width, height, pitch, target, surface->pitch, surface->w, surface->h);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  } else {
    if (presenter.staging == nullptr || presenter.staging->w != width || presenter.staging->h != height) {
      if (presenter.staging != nullptr) SDL_FreeSurface(presenter.staging);
      presenter.staging = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
      if (presenter.staging == nullptr) return false;
      SDL_SetSurfaceBlendMode(presenter.staging, SDL_BLENDMODE_NONE);
    }
    CopyRows(pixels, width, height, pitch, static_cast<uint8_t*>(presenter.staging->pixels),
             presenter.staging->pitch);
    SDL_BlitScaled(presenter.staging, nullptr, surface, nullptr);
  }
  SDL_UpdateWindowSurface(window);
  return true;
}

}  // namespace

namespace sdl {

void ReleasePresenter() {
  ReleaseGpuObjects();
  if (presenter.staging != nullptr) SDL_FreeSurface(presenter.staging);
  presenter.staging = nullptr;
  presenter.window = nullptr;
  presenter.haveFrame = false;
  presenter.path = Path::Undecided;
  presenter.wholeSurface = nullptr;
}

void RepaintLastFrame() {
  if (!presenter.haveFrame || presenter.window == nullptr || presenter.lost) return;
  if (presenter.path == Path::Framebuffer) {
    SDL_UpdateWindowSurface(presenter.window);
  } else if (presenter.path == Path::Gpu && presenter.texture != nullptr) {
    SDL_RenderCopy(presenter.renderer, presenter.texture, nullptr, nullptr);
    SDL_RenderPresent(presenter.renderer);
  }
}

void MarkDeviceLost() {
  if (presenter.path == Path::Gpu) presenter.lost = true;
}

}  // namespace sdl

DisplayFormat GetDisplayFormat() {
  SDL_DisplayMode mode{};
  if (sdl::EnsureVideo() && SDL_GetCurrentDisplayMode(0, &mode) == 0 && SDL_BITSPERPIXEL(mode.format) == 16)
    return DisplayFormat::R5G6B5;
  return DisplayFormat::X8R8G8B8;
}

// Every kind of device draws with the same rasteriser; a display is all it needs.
bool CanCreateDevice(int kind) { return kind >= 0 && kind <= 2 && sdl::EnsureVideo(); }

PresentResult PresentPixels(WindowHandle window, const uint32_t* pixels, int width, int height, int pitch) {
  if (window == nullptr || window->sdl == nullptr || pixels == nullptr || width <= 0 || height <= 0)
    return PresentResult::Ok;
  if (presenter.lost) return PresentResult::DeviceLost;
  if (presenter.window != window->sdl) {
    sdl::ReleasePresenter();
    presenter.window = window->sdl;
  }
  int clientWidth = 0, clientHeight = 0;
  GetClientSize(window, &clientWidth, &clientHeight);
  if (clientWidth <= 0 || clientHeight <= 0) return PresentResult::Ok;  // minimised: nothing to show
  if (presenter.path == Path::Undecided) {
    presenter.path = ChoosePath(window->sdl);
    // The framebuffer must be SDL's own shared-memory image, not a texture of a hidden renderer.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  }
  if (presenter.path == Path::Gpu && presenter.renderer == nullptr && !StartGpu(window->sdl)) {
    ReleaseGpuObjects();
    presenter.path = Path::Framebuffer;
  }
  bool shown = presenter.path == Path::Gpu ? PresentGpu(pixels, width, height, pitch)
                                           : PresentFramebuffer(window->sdl, pixels, width, height, pitch);
  if (shown) presenter.haveFrame = true;
  return PresentResult::Ok;
}

// Parts of a frame: only the rectangles go into the window's shared-memory image, or into the GPU path's
// texture; a stretched or converted framebuffer, or a window image not known to hold the frame before,
// takes the whole frame.
PresentResult PresentPixelsRects(WindowHandle window, const uint32_t* pixels, int width, int height, int pitch,
                                 const DirtyRect* rects, int count) {
  if (window == nullptr || window->sdl == nullptr || pixels == nullptr || width <= 0 || height <= 0)
    return PresentResult::Ok;
  if (presenter.lost) return PresentResult::DeviceLost;
  const bool known = presenter.haveFrame && presenter.window == window->sdl;
  if (known && presenter.path == Path::Gpu && presenter.texture != nullptr && presenter.textureWidth == width &&
      presenter.textureHeight == height) {
    // A window of another size since the last showing needs the texture stretched over it again.
    int clientWidth = 0, clientHeight = 0;
    GetClientSize(window, &clientWidth, &clientHeight);
    const bool sameSize = clientWidth == presenter.gpuShownWidth && clientHeight == presenter.gpuShownHeight;
    if (count == 0 && sameSize) return PresentResult::Ok;
    presenter.gpuShownWidth = clientWidth;
    presenter.gpuShownHeight = clientHeight;
    for (int i = 0; i < count; ++i) {
      const SDL_Rect r{rects[i].left, rects[i].top, rects[i].right - rects[i].left, rects[i].bottom - rects[i].top};
      SDL_UpdateTexture(presenter.texture, &r,
                        reinterpret_cast<const uint8_t*>(pixels) + static_cast<ptrdiff_t>(r.y) * pitch + r.x * 4, pitch);
    }
    SDL_RenderCopy(presenter.renderer, presenter.texture, nullptr, nullptr);
    SDL_RenderPresent(presenter.renderer);
    return PresentResult::Ok;
  }
  SDL_Surface* surface = known && presenter.path == Path::Framebuffer ? SDL_GetWindowSurface(window->sdl) : nullptr;
  const bool sameImage = surface != nullptr && surface == presenter.wholeSurface &&
                         surface->pixels == presenter.wholePixels && surface->w == presenter.wholeWidth &&
                         surface->h == presenter.wholeHeight && surface->w == width && surface->h == height;
  if (!sameImage) {
    const PresentResult result = PresentPixels(window, pixels, width, height, pitch);
    SDL_Surface* now = presenter.path == Path::Framebuffer && presenter.haveFrame ? SDL_GetWindowSurface(window->sdl) : nullptr;
    const bool whole = now != nullptr && now->w == width && now->h == height &&
                       (now->format->format == SDL_PIXELFORMAT_RGB888 || now->format->format == SDL_PIXELFORMAT_ARGB8888);
    presenter.wholeSurface = whole ? now : nullptr;
    presenter.wholePixels = whole ? now->pixels : nullptr;
    presenter.wholeWidth = whole ? now->w : 0;
    presenter.wholeHeight = whole ? now->h : 0;
    return result;
  }
  if (count == 0) return PresentResult::Ok;
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  SDL_Rect shown[kMaxDirtyRects];
  int n = 0;
  for (int i = 0; i < count && n < kMaxDirtyRects; ++i) {
    const DirtyRect& d = rects[i];
    const uint8_t* source = reinterpret_cast<const uint8_t*>(pixels);
    uint8_t* target = static_cast<uint8_t*>(surface->pixels);
    for (int y = d.top; y < d.bottom; ++y)
      std::memcpy(target + static_cast<ptrdiff_t>(y) * surface->pitch + d.left * 4,
                  source + static_cast<ptrdiff_t>(y) * pitch + d.left * 4, static_cast<size_t>(d.right - d.left) * 4);
    shown[n++] = SDL_Rect{d.left, d.top, d.right - d.left, d.bottom - d.top};
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  SDL_UpdateWindowSurfaceRects(window->sdl, shown, n);
  return PresentResult::Ok;
}

CooperativeLevel TestCooperativeLevel() {
  return presenter.lost ? CooperativeLevel::DeviceNotReset : CooperativeLevel::Ok;
}

bool ResetDevice() {
  // The renderer is made again at the next presentation.
  ReleaseGpuObjects();
  presenter.lost = false;
  return true;
}

}  // namespace platform
