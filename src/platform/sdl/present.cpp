// Presentation of the rasteriser's frames in the desktop window, by the path that costs least:
// with a real GPU, an SDL renderer with one streaming texture stretched by the GPU; otherwise on X11
// the window's own framebuffer (an X shared-memory image), and on Wayland shared-memory buffers of our
// own attached to SDL's surface, each written once per frame.
// A software GL (llvmpipe and its kin) is slower than the plain framebuffer and spawns a thread per core.
// A path that cannot be set up says so and the next one is tried; with none left the program ends.
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/scale.h"
#include "platform/sdl/sdl_backend.h"
#include "platform/translate.h"

namespace platform {

namespace {

enum class Path { Undecided, Gpu, Framebuffer, Shm };

// One shown, one the compositor may still be reading, one being written.
constexpr int kMaxShmBuffers = 3;

// A frame-sized piece of shared memory the compositor reads from.
struct ShmBuffer {
  wl_buffer* buffer = nullptr;
  void* memory = nullptr;
  size_t bytes = 0;
  int width = 0, height = 0, stride = 0;
  bool busy = false;  // attached and not yet released by the compositor: not to be written
};

// The Wayland path. Its buffers' release events go to a queue of its own, so that SDL's dispatch never
// runs our listeners and ours never runs SDL's.
struct ShmState {
  wl_display* display = nullptr;  // SDL's connection
  wl_surface* surface = nullptr;  // SDL's surface of the window
  wl_event_queue* queue = nullptr;
  wl_shm* shm = nullptr;
  ShmBuffer buffers[kMaxShmBuffers];
  int shown = -1;  // the buffer attached last
  uint32_t attaches = 0;  // buffers attached so far
};

// Everything presentation holds for the main window. Written by PresentPixels, ReleasePresenter,
// RepaintLastFrame, MarkDeviceLost and ResetDevice.
struct Presenter {
  Path path = Path::Undecided;
  bool forced = false;           // the user named the path: no other is tried
  SDL_Window* window = nullptr;  // the window the objects below belong to
  // GPU path
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int textureWidth = 0, textureHeight = 0;
  // Framebuffer path: the window surface last written (valid until SDL makes a new one after a resize)
  SDL_Surface* surface = nullptr;
  int surfaceWidth = 0, surfaceHeight = 0;
  SDL_Surface* staging = nullptr;  // for framebuffers that are not 32-bit XRGB; holds the whole frame
  SDL_Surface* scaled = nullptr;   // the staged frame filtered to the framebuffer's size, then converted
  ShmState shm;
  // Filters the frame to the client size (area-averaging when shrinking, bilinear when growing); its
  // weights are remade only when the source or target size changes.
  FrameScaler scaler;
  // The GPU path's frame filtered down on our side when the window is smaller than the frame (the GPU's
  // own linear filter would skip source pixels there).
  std::vector<uint32_t> gpuScaled;
  int frameWidth = 0, frameHeight = 0;  // the size of the frame the GPU texture was made from
  // The last frame as it was shown, kept once the client size changes with no new frame to follow (a
  // dialog holds the frame loop): every repaint stretches this image, never the previous stretch.
  std::vector<uint32_t> held;
  int heldWidth = 0, heldHeight = 0;
  bool holding = false;
  bool haveFrame = false;  // something was presented since the window was made
  bool lost = false;
  // What parts of a frame may go into (PresentPixelsRects): the client size the GPU path last showed a
  // frame in, and whether the last whole frame on the shared-memory path was attached (not dropped).
  int gpuShownWidth = -1, gpuShownHeight = -1;
  bool shmFrameAttached = false;
};

Presenter presenter;

const char* PathName(Path path) {
  switch (path) {
    case Path::Gpu: return "the GPU renderer";
    case Path::Framebuffer: return "the window framebuffer";
    case Path::Shm: return "Wayland shared memory";
    case Path::Undecided: break;
  }
  return "no path";
}

bool OnWayland() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::strcmp(driver, "wayland") == 0;
}

// [SECTION] Choosing a path
void OnGpuGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  if (std::strcmp(interface, "zwp_linux_dmabuf_v1") == 0 || std::strcmp(interface, "wl_drm") == 0)
    *static_cast<bool*>(data) = true;
}
void OnGpuGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kGpuListener = {OnGpuGlobal, OnGpuGlobalRemove};

// Whether a Wayland compositor takes GPU buffers at all (dma-buf or Mesa's wl_drm); one that takes only
// shared memory (weston on its software renderer, a VNC compositor) can give a client no hardware GL.
bool CompositorTakesGpuBuffers(wl_display* display) {
  wl_event_queue* queue = wl_display_create_queue(display);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  wl_registry* registry = wl_display_get_registry(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  bool gpu = false;
  wl_registry_add_listener(registry, &kGpuListener, &gpu);
  wl_display_roundtrip_queue(display, queue);
  wl_registry_destroy(registry);
  wl_event_queue_destroy(queue);
  return gpu;
}

// Whether the display server can give this process a hardware GL at all. On X11 direct rendering needs
// DRI2 or DRI3, or NVIDIA's own GLX; Xvfb and VNC servers have none, so no GL context is even tried
// there (a software GL would start a thread per core just to be found wanting).
bool ServerOffersDirectGl(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return true;
  if (info.subsystem == SDL_SYSWM_WAYLAND) return CompositorTakesGpuBuffers(info.info.wl.display);
  if (info.subsystem != SDL_SYSWM_X11) return true;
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

// The path without a GPU on this window system.
Path PlainPath() { return OnWayland() ? Path::Shm : Path::Framebuffer; }

// TESSALUNDE_PRESENT=gpu, =framebuffer or =shm forces a path (for measuring one against another).
void ChoosePath(SDL_Window* window) {
  const char* forced = std::getenv("TESSALUNDE_PRESENT");
  presenter.forced = true;
  if (forced != nullptr && std::strcmp(forced, "gpu") == 0) presenter.path = Path::Gpu;
  else if (forced != nullptr && std::strcmp(forced, "framebuffer") == 0) presenter.path = Path::Framebuffer;
  else if (forced != nullptr && std::strcmp(forced, "shm") == 0) presenter.path = Path::Shm;
  else {
    presenter.forced = false;
    presenter.path = ServerOffersDirectGl(window) && GlIsHardware() ? Path::Gpu : PlainPath();
  }
  // The framebuffer must be SDL's own shared-memory image, not a texture of a hidden renderer.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

// [SECTION] Copy and stretch
void CopyRows(const uint32_t* pixels, int width, int height, int pitch, uint8_t* target, int targetPitch) {
  const uint8_t* source = reinterpret_cast<const uint8_t*>(pixels);
  for (int y = 0; y < height; ++y)
    std::memcpy(target + static_cast<ptrdiff_t>(y) * targetPitch, source + static_cast<ptrdiff_t>(y) * pitch,
                static_cast<size_t>(width) * 4);
}

// Where the frame goes in a target of the main window's client size: all of it, or with bars in a
// maximised or fullscreen window.
PictureRect FrameArea(int targetWidth, int targetHeight, int width, int height) {
  SDL_Window* window = sdl::MainSdlWindow();
  if (window != nullptr && (SDL_GetWindowFlags(window) & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN)))
    return FitKeepingAspect(targetWidth, targetHeight, width, height);
  return PictureRect{0, 0, targetWidth, targetHeight};
}

// Set by PresentPixels while it shows a frame whose rows the device lets go to its draw threads.
const RowSplitter* rowSplit = nullptr;

// Before the frame's pixels are read other than through rowSplit: the device finishes drawing them.
void SettleFrame() {
  if (rowSplit != nullptr && rowSplit->settle != nullptr) rowSplit->settle(rowSplit->owner);
}

// Puts a frame into a 32-bit XRGB target, filtered when the sizes differ, every X byte 255; the bars
// beside or above and below the picture black. A 1:1 copy goes through rowSplit when there is one.
void Blit(const uint32_t* pixels, int width, int height, int pitch, void* target, int targetPitch, int targetWidth,
          int targetHeight) {
  const PictureRect r = FrameArea(targetWidth, targetHeight, width, height);
  uint8_t* rows = static_cast<uint8_t*>(target);
  if (r.width != targetWidth || r.height != targetHeight) {
    for (int y = 0; y < targetHeight; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(rows + static_cast<ptrdiff_t>(y) * targetPitch);
      if (y < r.y || y >= r.y + r.height) {
        std::fill(row, row + targetWidth, 0xFF000000u);
        continue;
      }
      std::fill(row, row + r.x, 0xFF000000u);
      std::fill(row + r.x + r.width, row + targetWidth, 0xFF000000u);
    }
  }
  uint8_t* area = rows + static_cast<ptrdiff_t>(r.y) * targetPitch + r.x * 4;
  if (rowSplit != nullptr && rowSplit->run != nullptr && r.width == width && r.height == height) {
    struct Copy {
      const uint8_t* from;
      int width, pitch;
      uint8_t* to;
      int toPitch;
    } copy{reinterpret_cast<const uint8_t*>(pixels), width, pitch, area, targetPitch};
    rowSplit->run(rowSplit->owner, height, [](void* context, int top, int bottom) {
      const Copy& c = *static_cast<const Copy*>(context);
      CopyOpaque(reinterpret_cast<const uint32_t*>(c.from + static_cast<ptrdiff_t>(top) * c.pitch), c.width,
                 bottom - top, c.pitch, c.to + static_cast<ptrdiff_t>(top) * c.toPitch, c.toPitch);
    }, &copy);
    return;
  }
  SettleFrame();
  presenter.scaler.Scale(pixels, width, height, pitch, area, targetPitch, r.width, r.height);
}

// Shows the texture over the picture's area of the renderer's output, black around it.
void CopyTextureToOutput() {
  int outWidth = 0, outHeight = 0;
  if (SDL_GetRendererOutputSize(presenter.renderer, &outWidth, &outHeight) != 0) {
    SDL_RenderCopy(presenter.renderer, presenter.texture, nullptr, nullptr);
    return;
  }
  const PictureRect r = FrameArea(outWidth, outHeight, presenter.frameWidth, presenter.frameHeight);
  SDL_SetRenderDrawColor(presenter.renderer, 0, 0, 0, 255);
  SDL_RenderClear(presenter.renderer);
  const SDL_Rect destination{r.x, r.y, r.width, r.height};
  SDL_RenderCopy(presenter.renderer, presenter.texture, nullptr, &destination);
}

// Keeps the image that stands for the last frame while repaints stretch it over a changing client size.
void Hold(const void* pixels, int width, int height, int pitch) {
  presenter.held.resize(static_cast<size_t>(width) * height);
  CopyRows(static_cast<const uint32_t*>(pixels), width, height, pitch,
           reinterpret_cast<uint8_t*>(presenter.held.data()), width * 4);
  presenter.heldWidth = width;
  presenter.heldHeight = height;
  presenter.holding = true;
}

// [SECTION] GPU path
void ReleaseGpuObjects() {
  if (presenter.texture != nullptr) SDL_DestroyTexture(presenter.texture);
  if (presenter.renderer != nullptr) SDL_DestroyRenderer(presenter.renderer);
  presenter.texture = nullptr;
  presenter.renderer = nullptr;
  presenter.textureWidth = presenter.textureHeight = 0;
}

bool StartGpu(SDL_Window* window) {
  if (presenter.renderer != nullptr) return true;
  // No vertical-blank wait: the frame timer alone sets the rate.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  presenter.renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
  return presenter.renderer != nullptr;
}

bool PresentGpu(const uint32_t* pixels, int width, int height, int pitch) {
  // The GPU's linear filter mixes only the two nearest texels, which is right for growing; a window
  // smaller than the frame gets the frame area-averaged to its size here and shown 1:1.
  SettleFrame();
  presenter.frameWidth = width;
  presenter.frameHeight = height;
  int outWidth = 0, outHeight = 0;
  if (SDL_GetRendererOutputSize(presenter.renderer, &outWidth, &outHeight) == 0 && outWidth > 0 && outHeight > 0) {
    const PictureRect area = FrameArea(outWidth, outHeight, width, height);
    outWidth = area.width;
    outHeight = area.height;
  }
  if (outWidth > 0 && outHeight > 0 && (outWidth < width || outHeight < height)) {
    presenter.gpuScaled.resize(static_cast<size_t>(outWidth) * outHeight);
    presenter.scaler.Scale(pixels, width, height, pitch, presenter.gpuScaled.data(), outWidth * 4, outWidth,
                           outHeight);
    pixels = presenter.gpuScaled.data();
    width = outWidth;
    height = outHeight;
    pitch = outWidth * 4;
  }
  if (presenter.texture == nullptr || presenter.textureWidth != width || presenter.textureHeight != height) {
    if (presenter.texture != nullptr) SDL_DestroyTexture(presenter.texture);
    // XRGB: the frame's top byte is never taken for alpha.
    presenter.texture =
        SDL_CreateTexture(presenter.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (presenter.texture == nullptr) return false;
    SDL_SetTextureBlendMode(presenter.texture, SDL_BLENDMODE_NONE);
    presenter.textureWidth = width;
    presenter.textureHeight = height;
  }
  SDL_UpdateTexture(presenter.texture, nullptr, pixels, pitch);
  CopyTextureToOutput();
  SDL_RenderPresent(presenter.renderer);
  return true;
}

// [SECTION] Framebuffer path (X11)
// The window's surface at its current size. SDL frees the previous one when it makes a new one after a
// resize; with `keepOld` its image is held first, to stand for the last frame.
SDL_Surface* WindowSurface(SDL_Window* window, bool keepOld) {
  int width = 0, height = 0;
  SDL_GetWindowSize(window, &width, &height);
  SDL_Surface* old = presenter.surface;
  if (old != nullptr && (width != presenter.surfaceWidth || height != presenter.surfaceHeight)) {
    uint32_t format = old->format->format;
    bool xrgb = format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888;
    if (keepOld && xrgb && !presenter.holding) Hold(old->pixels, old->w, old->h, old->pitch);
    presenter.surface = nullptr;
  }
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  presenter.surface = surface;
  presenter.surfaceWidth = surface != nullptr ? surface->w : 0;
  presenter.surfaceHeight = surface != nullptr ? surface->h : 0;
  return surface;
}

bool IsXrgb(const SDL_Surface* surface) {
  uint32_t format = surface->format->format;
  return format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888;
}

// Shows the staged frame on a framebuffer of another format: filtered to its size by our scaler, then
// converted (never scaled) by SDL.
bool BlitStaged(SDL_Surface* surface) {
  SDL_Surface* staged = presenter.staging;
  if (presenter.scaled == nullptr || presenter.scaled->w != surface->w || presenter.scaled->h != surface->h) {
    if (presenter.scaled != nullptr) SDL_FreeSurface(presenter.scaled);
    presenter.scaled = SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_RGB888);
    if (presenter.scaled == nullptr) return false;
    SDL_SetSurfaceBlendMode(presenter.scaled, SDL_BLENDMODE_NONE);
  }
  Blit(static_cast<const uint32_t*>(staged->pixels), staged->w, staged->h, staged->pitch, presenter.scaled->pixels,
       presenter.scaled->pitch, surface->w, surface->h);
  return SDL_BlitSurface(presenter.scaled, nullptr, surface, nullptr) == 0;
}

bool PresentFramebuffer(SDL_Window* window, const uint32_t* pixels, int width, int height, int pitch) {
  SDL_Surface* surface = WindowSurface(window, false);
  if (surface == nullptr) return false;
  if (IsXrgb(surface)) {
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    Blit(pixels, width, height, pitch, surface->pixels, surface->pitch, surface->w, surface->h);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  } else {
    if (presenter.staging == nullptr || presenter.staging->w != width || presenter.staging->h != height) {
      if (presenter.staging != nullptr) SDL_FreeSurface(presenter.staging);
      presenter.staging = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
      if (presenter.staging == nullptr) return false;
      SDL_SetSurfaceBlendMode(presenter.staging, SDL_BLENDMODE_NONE);
    }
    SettleFrame();
    CopyRows(pixels, width, height, pitch, static_cast<uint8_t*>(presenter.staging->pixels),
             presenter.staging->pitch);
    if (!BlitStaged(surface)) return false;
  }
  return SDL_UpdateWindowSurface(window) == 0;
}

void RepaintFramebuffer(SDL_Window* window, int width, int height) {
  if (!presenter.holding && presenter.surface != nullptr && width == presenter.surfaceWidth &&
      height == presenter.surfaceHeight) {
    SDL_UpdateWindowSurface(window);
    return;
  }
  SDL_Surface* surface = WindowSurface(window, true);
  if (surface == nullptr) return;
  if (presenter.staging != nullptr && !IsXrgb(surface)) {
    BlitStaged(surface);
  } else if (presenter.holding && IsXrgb(surface)) {
    Blit(presenter.held.data(), presenter.heldWidth, presenter.heldHeight, presenter.heldWidth * 4, surface->pixels,
         surface->pitch, surface->w, surface->h);
  }
  SDL_UpdateWindowSurface(window);
}

// [SECTION] Shared-memory path (Wayland)
void OnBufferRelease(void* data, wl_buffer*) { static_cast<ShmBuffer*>(data)->busy = false; }
const wl_buffer_listener kBufferListener = {OnBufferRelease};

void OnGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  if (std::strcmp(interface, wl_shm_interface.name) == 0 && presenter.shm.shm == nullptr)
    presenter.shm.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
}
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

void DropBuffer(ShmBuffer& b) {
  if (b.buffer != nullptr) wl_buffer_destroy(b.buffer);
  if (b.memory != nullptr) munmap(b.memory, b.bytes);
  b = ShmBuffer{};
}

void ReleaseShm() {
  ShmState& s = presenter.shm;
  for (ShmBuffer& b : s.buffers) DropBuffer(b);
  if (s.shm != nullptr) wl_shm_destroy(s.shm);
  if (s.display != nullptr) wl_display_flush(s.display);
  if (s.queue != nullptr) wl_event_queue_destroy(s.queue);
  s = ShmState{};
}

bool StartShm(SDL_Window* window, std::string* why) {
  ShmState& s = presenter.shm;
  if (s.shm != nullptr) return true;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND) {
    *why = "the window is not on a Wayland compositor";
    return false;
  }
  s.display = info.info.wl.display;
  s.surface = info.info.wl.surface;
  s.queue = sdl::ScanGlobalsOnOwnQueue(s.display, &kRegistryListener);
  if (s.shm == nullptr) {
    *why = "the compositor offers no shared memory";
    ReleaseShm();
    return false;
  }
  return true;
}

bool MakeBuffer(ShmBuffer& b, int width, int height) {
  int stride = width * 4;
  size_t bytes = static_cast<size_t>(stride) * height;
  int fd = memfd_create("tessalunde-frame", MFD_CLOEXEC);
  if (fd < 0) return false;
  void* memory = ftruncate(fd, static_cast<off_t>(bytes)) == 0
                     ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                     : MAP_FAILED;
  if (memory == MAP_FAILED) {
    close(fd);
    return false;
  }
  wl_shm_pool* pool = wl_shm_create_pool(presenter.shm.shm, fd, static_cast<int32_t>(bytes));
  b.buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);  // the compositor has its own descriptor once the request is sent
  wl_buffer_add_listener(b.buffer, &kBufferListener, &b);
  b.memory = memory;
  b.bytes = bytes;
  b.width = width;
  b.height = height;
  b.stride = stride;
  b.busy = false;
  return true;
}

// Handles the buffer releases that have arrived, without waiting for any.
void TakeReleases() {
  ShmState& s = presenter.shm;
  while (wl_display_prepare_read_queue(s.display, s.queue) != 0) wl_display_dispatch_queue_pending(s.display, s.queue);
  wl_display_flush(s.display);
  pollfd p{wl_display_get_fd(s.display), POLLIN, 0};
  if (poll(&p, 1, 0) > 0) wl_display_read_events(s.display);
  else wl_display_cancel_read(s.display);
  wl_display_dispatch_queue_pending(s.display, s.queue);
}

enum class Take { Got, AllBusy, Failed };

// A buffer of the given size that the compositor is not reading.
Take FreeBuffer(int width, int height, int* index) {
  ShmState& s = presenter.shm;
  TakeReleases();
  int pick = -1;
  for (int i = 0; i < kMaxShmBuffers && pick < 0; ++i) {
    const ShmBuffer& b = s.buffers[i];
    if (b.buffer != nullptr && !b.busy && b.width == width && b.height == height) pick = i;
  }
  for (int i = 0; i < kMaxShmBuffers && pick < 0; ++i)
    if (s.buffers[i].buffer == nullptr) pick = i;
  for (int i = 0; i < kMaxShmBuffers && pick < 0; ++i) {
    if (!s.buffers[i].busy) {  // one of an old size makes room
      DropBuffer(s.buffers[i]);
      if (s.shown == i) s.shown = -1;
      pick = i;
    }
  }
  if (pick < 0) return Take::AllBusy;  // the compositor is behind: this frame is dropped
  if (s.buffers[pick].buffer == nullptr && !MakeBuffer(s.buffers[pick], width, height)) return Take::Failed;
  *index = pick;
  return Take::Got;
}

void Attach(int index) {
  ShmState& s = presenter.shm;
  ShmBuffer& b = s.buffers[index];
  wl_surface_attach(s.surface, b.buffer, 0, 0);
  wl_surface_damage(s.surface, 0, 0, b.width, b.height);
  wl_surface_commit(s.surface);
  wl_display_flush(s.display);
  b.busy = true;
  s.shown = index;
  ++s.attaches;
}

bool PresentShm(SDL_Window* window, const uint32_t* pixels, int width, int height, int pitch, std::string* why) {
  // A hidden window has no role yet; a buffer attached now would be a protocol error once it gets one.
  if (SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN) return true;
  int clientWidth = 0, clientHeight = 0;
  SDL_GetWindowSize(window, &clientWidth, &clientHeight);
  int index = -1;
  Take take = FreeBuffer(clientWidth, clientHeight, &index);
  if (take == Take::Failed) {
    *why = "no shared memory for a frame";
    return false;
  }
  if (take == Take::AllBusy) return true;
  ShmBuffer& b = presenter.shm.buffers[index];
  Blit(pixels, width, height, pitch, b.memory, b.stride, b.width, b.height);
  Attach(index);
  return true;
}

void RepaintShm(SDL_Window* window, int width, int height) {
  ShmState& s = presenter.shm;
  if (s.shown < 0 || (SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN)) return;
  ShmBuffer& shown = s.buffers[s.shown];
  if (!presenter.holding && shown.width == width && shown.height == height) {
    Attach(s.shown);
    return;
  }
  if (!presenter.holding) Hold(shown.memory, shown.width, shown.height, shown.stride);
  int index = -1;
  if (FreeBuffer(width, height, &index) != Take::Got) return;
  ShmBuffer& b = s.buffers[index];
  Blit(presenter.held.data(), presenter.heldWidth, presenter.heldHeight, presenter.heldWidth * 4, b.memory, b.stride,
       b.width, b.height);
  Attach(index);
}

// [SECTION] Setting up and falling back
void ReleasePathObjects() {
  ReleaseGpuObjects();
  ReleaseShm();
  if (presenter.staging != nullptr) SDL_FreeSurface(presenter.staging);
  if (presenter.scaled != nullptr) SDL_FreeSurface(presenter.scaled);
  presenter.staging = nullptr;
  presenter.scaled = nullptr;
  presenter.surface = nullptr;
  presenter.surfaceWidth = presenter.surfaceHeight = 0;
}

// Shows one frame by the current path; false (and why) when the path cannot be used.
bool ShowFrame(SDL_Window* window, const uint32_t* pixels, int width, int height, int pitch, std::string* why) {
  switch (presenter.path) {
    case Path::Gpu:
      if (!StartGpu(window) || !PresentGpu(pixels, width, height, pitch)) {
        *why = SDL_GetError();
        return false;
      }
      return true;
    case Path::Framebuffer:
      if (!PresentFramebuffer(window, pixels, width, height, pitch)) {
        *why = *SDL_GetError() ? SDL_GetError() : "this window system gives the window no framebuffer";
        return false;
      }
      return true;
    case Path::Shm: return StartShm(window, why) && PresentShm(window, pixels, width, height, pitch, why);
    case Path::Undecided: break;
  }
  return false;
}

// A path that failed says so and gives way to the next one; a window that could never show a frame
// must not run on unseen, so with no path left the program ends.
void FallBack(const std::string& why) {
  Path failed = presenter.path;
  Path next = Path::Undecided;
  if (!presenter.forced) {
    if (failed == Path::Gpu) next = PlainPath();
    else if (failed == Path::Framebuffer && OnWayland()) next = Path::Shm;
  }
  ReleasePathObjects();
  if (next == Path::Undecided) {
    std::fprintf(stderr, TR("tessalunde: the window cannot show its frames through %s (%s); ending\n"), PathName(failed),
                 why.empty() ? TR("no reason given") : why.c_str());
    std::exit(1);
  }
  std::fprintf(stderr, TR("tessalunde: cannot present through %s (%s); using %s\n"), PathName(failed),
               why.empty() ? TR("no reason given") : why.c_str(), PathName(next));
  presenter.path = next;
}

}  // namespace

namespace sdl {

void ReleasePresenter() {
  ReleasePathObjects();
  presenter.window = nullptr;
  presenter.haveFrame = false;
  presenter.holding = false;
  presenter.held = std::vector<uint32_t>();
  presenter.path = Path::Undecided;
}

void RepaintLastFrame() {
  if (!presenter.haveFrame || presenter.window == nullptr || presenter.lost) return;
  // A minimised window has nothing to show.
  if (SDL_GetWindowFlags(presenter.window) & SDL_WINDOW_MINIMIZED) return;
  int width = 0, height = 0;
  SDL_GetWindowSize(presenter.window, &width, &height);
  if (width <= 0 || height <= 0) return;
  switch (presenter.path) {
    case Path::Framebuffer: RepaintFramebuffer(presenter.window, width, height); break;
    case Path::Shm: RepaintShm(presenter.window, width, height); break;
    case Path::Gpu:
      if (presenter.texture != nullptr) {
        CopyTextureToOutput();
        SDL_RenderPresent(presenter.renderer);
      }
      break;
    case Path::Undecided: break;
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

PresentResult PresentPixels(WindowHandle window, const uint32_t* pixels, int width, int height, int pitch,
                            const RowSplitter* split) {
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
  if (presenter.path == Path::Undecided) ChoosePath(window->sdl);
  std::string why;
  rowSplit = split;
  while (!ShowFrame(window->sdl, pixels, width, height, pitch, &why)) FallBack(why);
  rowSplit = nullptr;
  presenter.holding = false;  // a real frame stands for itself
  presenter.haveFrame = true;
  return PresentResult::Ok;
}

// Parts of a frame: only the rectangles go into the window's framebuffer (an X shared-memory image) or
// the GPU path's texture. Everything else shows the whole frame: a framebuffer not 1:1 with the frame, a
// window image made since the last whole frame (a resize), the Wayland buffers (several, each to be filled
// whole), which only skip frames that bring nothing new.
namespace sdl {

wl_event_queue* ScanGlobalsOnOwnQueue(wl_display* display, const wl_registry_listener* listener) {
  wl_event_queue* queue = wl_display_create_queue(display);
  // The registry is made on our queue from the start, so no event of it can reach SDL's.
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  wl_registry* registry = wl_display_get_registry(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  wl_registry_add_listener(registry, listener, nullptr);
  wl_display_roundtrip_queue(display, queue);
  wl_registry_destroy(registry);
  return queue;
}

}  // namespace sdl

PresentResult PresentPixelsRects(WindowHandle window, const uint32_t* pixels, int width, int height, int pitch,
                                 const DirtyRect* rects, int count) {
  if (window == nullptr || window->sdl == nullptr || pixels == nullptr || width <= 0 || height <= 0)
    return PresentResult::Ok;
  if (presenter.lost) return PresentResult::DeviceLost;
  const bool known = presenter.haveFrame && presenter.window == window->sdl && !presenter.holding;
  int clientWidth = 0, clientHeight = 0;
  SDL_GetWindowSize(window->sdl, &clientWidth, &clientHeight);
  // (A window smaller than the frame has the frame filtered on our side, whole.)
  if (known && presenter.path == Path::Gpu && presenter.texture != nullptr && presenter.textureWidth == width &&
      presenter.textureHeight == height && clientWidth >= width && clientHeight >= height) {
    // A window of another size since the last showing needs the texture stretched over it again.
    const bool sameSize = clientWidth == presenter.gpuShownWidth && clientHeight == presenter.gpuShownHeight;
    if (count == 0 && sameSize) return PresentResult::Ok;
    presenter.gpuShownWidth = clientWidth;
    presenter.gpuShownHeight = clientHeight;
    for (int i = 0; i < count; ++i) {
      const SDL_Rect r{rects[i].left, rects[i].top, rects[i].right - rects[i].left, rects[i].bottom - rects[i].top};
      SDL_UpdateTexture(presenter.texture, &r,
                        reinterpret_cast<const uint8_t*>(pixels) + static_cast<ptrdiff_t>(r.y) * pitch + r.x * 4, pitch);
    }
    CopyTextureToOutput();
    SDL_RenderPresent(presenter.renderer);
    return PresentResult::Ok;
  }
  if (known && presenter.path == Path::Shm && count == 0 && presenter.shmFrameAttached &&
      presenter.shm.shown >= 0 && presenter.shm.buffers[presenter.shm.shown].width == clientWidth &&
      presenter.shm.buffers[presenter.shm.shown].height == clientHeight)
    return PresentResult::Ok;
  // The framebuffer PresentFramebuffer last wrote whole, 1:1, and the window still of its size: a frame
  // that changed nothing leaves it as it is. In one that changed, only the parts drawn are copied into
  // the image (the rest holds the last frame already), but the image goes to the window whole: under a
  // heavily loaded X server, parts put one by one were seen to leave stale pixels behind.
  SDL_Surface* surface = presenter.surface;
  const bool sameImage = known && presenter.path == Path::Framebuffer && surface != nullptr && IsXrgb(surface) &&
                         clientWidth == presenter.surfaceWidth && clientHeight == presenter.surfaceHeight &&
                         surface->w == width && surface->h == height;
  if (sameImage && count == 0) return PresentResult::Ok;
  if (sameImage) {
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    const uint8_t* source = reinterpret_cast<const uint8_t*>(pixels);
    uint8_t* image = static_cast<uint8_t*>(surface->pixels);
    for (int i = 0; i < count; ++i) {
      const DirtyRect& d = rects[i];
      if (d.left < 0 || d.top < 0 || d.right > width || d.bottom > height || d.left >= d.right || d.top >= d.bottom)
        continue;
      CopyOpaque(reinterpret_cast<const uint32_t*>(source + static_cast<ptrdiff_t>(d.top) * pitch + d.left * 4),
                 d.right - d.left, d.bottom - d.top, pitch,
                 image + static_cast<ptrdiff_t>(d.top) * surface->pitch + d.left * 4, surface->pitch);
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    // An image SDL has let go since (it says so here) is made again by the whole frame below.
    if (SDL_UpdateWindowSurface(window->sdl) == 0) return PresentResult::Ok;
  }
  const uint32_t attaches = presenter.shm.attaches;
  const PresentResult result = PresentPixels(window, pixels, width, height, pitch);
  presenter.shmFrameAttached = presenter.shm.attaches != attaches;
  return result;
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
