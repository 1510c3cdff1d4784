// The headless backend's presentation: keeps the last presented frame for tests, counts presentations,
// reports the display format it is told to, refuses device kinds on request and plays device-loss scripts.
#include <algorithm>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/headless/headless.h"
#include "platform/platform.h"

namespace headless {
namespace {

// Written by the control functions below and by the presentation functions of the platform contract.
struct GraphicsState {
  platform::DisplayFormat displayFormat = platform::DisplayFormat::X8R8G8B8;
  bool kindFails[3] = {false, false, false};
  bool lossArmed = false;                              // the next presentation reports loss
  bool copyDirectly = false;                           // the frame's rows never go through a splitter
  std::deque<platform::CooperativeLevel> levels;        // answers of TestCooperativeLevel, in order
  int resetFailuresLeft = 0;
  int presents = 0;
  int shown = 0;
  int resets = 0;
  int partialPresents = 0;     // presentations of named rectangles only
  int64_t presentedPixels = 0;  // pixels copied by all presentations
  std::vector<uint32_t> frame;
  int frameWidth = 0;
  int frameHeight = 0;
};

GraphicsState& Graphics() {
  static GraphicsState state;
  return state;
}

}  // namespace

void ResetGraphics() {
  GraphicsState& g = Graphics();
  g = GraphicsState{};
}

void SetDisplayFormat(platform::DisplayFormat format) { Graphics().displayFormat = format; }

void SetPresentCopiesDirectly(bool directly) { Graphics().copyDirectly = directly; }

void SetDeviceKindFails(int kind, bool fails) {
  if (kind >= 0 && kind < 3) Graphics().kindFails[kind] = fails;
}

void MakeDeviceLost(platform::CooperativeLevel levelAfterLoss, bool resetSucceeds, int lostAttempts) {
  GraphicsState& g = Graphics();
  g.lossArmed = true;
  g.levels.clear();
  g.resetFailuresLeft = 0;
  using platform::CooperativeLevel;
  if (levelAfterLoss == CooperativeLevel::Ok) {
    g.levels.push_back(CooperativeLevel::Ok);
    return;
  }
  if (levelAfterLoss == CooperativeLevel::DeviceLost)
    for (int i = 0; i < lostAttempts; ++i) g.levels.push_back(CooperativeLevel::DeviceLost);
  g.levels.push_back(CooperativeLevel::DeviceNotReset);
  if (!resetSucceeds) {
    g.resetFailuresLeft = 1;
    g.levels.push_back(CooperativeLevel::DeviceNotReset);
  }
}

bool DeviceLossPending() {
  const GraphicsState& g = Graphics();
  return g.lossArmed || !g.levels.empty() || g.resetFailuresLeft > 0;
}

int PresentCount() { return Graphics().presents; }
int PartialPresentCount() { return Graphics().partialPresents; }
int64_t PresentedPixelCount() { return Graphics().presentedPixels; }
int ShownFrameCount() { return Graphics().shown; }
int ResetDeviceCount() { return Graphics().resets; }
const std::vector<uint32_t>& LastFrame() { return Graphics().frame; }
int LastFrameWidth() { return Graphics().frameWidth; }
int LastFrameHeight() { return Graphics().frameHeight; }

uint32_t LastFramePixel(int x, int y) {
  const GraphicsState& g = Graphics();
  if (x < 0 || y < 0 || x >= g.frameWidth || y >= g.frameHeight) return 0;
  return g.frame[size_t(y) * g.frameWidth + x];
}

}  // namespace headless

namespace platform {

DisplayFormat GetDisplayFormat() { return headless::Graphics().displayFormat; }

bool CanCreateDevice(int kind) {
  if (kind < 0 || kind > 2) return false;
  return !headless::Graphics().kindFails[kind];
}

PresentResult PresentPixels(WindowHandle, const uint32_t* pixels, int width, int height, int pitch,
                            const RowSplitter* split) {
  headless::GraphicsState& g = headless::Graphics();
  g.presents++;
  if (g.lossArmed) {
    g.lossArmed = false;
    return PresentResult::DeviceLost;
  }
  if (!pixels || width <= 0 || height <= 0 || pitch < width * 4) return PresentResult::Ok;
  g.shown++;
  // The same buffer every frame: a test of many frames allocates once.
  g.frame.resize(size_t(width) * height);
  if (split && g.copyDirectly && split->settle) split->settle(split->owner);
  if (split && split->run && !g.copyDirectly) {  // the rows in parts, each copied as below
    struct Copy {
      const uint8_t* from;
      uint32_t* to;
      int width, pitch;
    } copy{reinterpret_cast<const uint8_t*>(pixels), g.frame.data(), width, pitch};
    split->run(split->owner, height, [](void* context, int top, int bottom) {
      const Copy& c = *static_cast<const Copy*>(context);
      if (c.pitch == c.width * 4) {
        std::memcpy(c.to + size_t(top) * c.width, c.from + size_t(top) * c.pitch, size_t(bottom - top) * c.pitch);
        return;
      }
      for (int y = top; y < bottom; ++y)
        std::memcpy(c.to + size_t(y) * c.width, c.from + size_t(y) * c.pitch, size_t(c.width) * 4);
    }, &copy);
  } else if (pitch == width * 4) {  // rows end to end: one copy, which the C library streams past the caches
    std::memcpy(g.frame.data(), pixels, size_t(width) * height * 4);
  } else {
    for (int y = 0; y < height; ++y) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * pitch);
      std::copy(row, row + width, g.frame.begin() + std::ptrdiff_t(y) * width);
    }
  }
  g.frameWidth = width;
  g.frameHeight = height;
  g.presentedPixels += int64_t(width) * height;
  return PresentResult::Ok;
}

PresentResult PresentPixelsRects(WindowHandle window, const uint32_t* pixels, int width, int height, int pitch,
                                 const DirtyRect* rects, int count) {
  headless::GraphicsState& g = headless::Graphics();
  // A frame of another size replaces the kept one whole, as a window's image lost to a resize would be.
  if (g.frameWidth != width || g.frameHeight != height || g.lossArmed)
    return PresentPixels(window, pixels, width, height, pitch);
  g.presents++;
  g.partialPresents++;
  if (!pixels || width <= 0 || height <= 0 || pitch < width * 4) return PresentResult::Ok;
  g.shown++;
  // Only the rectangles are copied: what lies outside them stays as the frames before left it, so a
  // part the caller failed to name shows up as stale pixels.
  for (int i = 0; i < count; ++i) {
    const int left = std::clamp(rects[i].left, 0, width), right = std::clamp(rects[i].right, 0, width);
    const int top = std::clamp(rects[i].top, 0, height), bottom = std::clamp(rects[i].bottom, 0, height);
    if (right <= left) continue;
    for (int y = top; y < bottom; ++y) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * pitch);
      std::copy(row + left, row + right, g.frame.begin() + std::ptrdiff_t(y) * width + left);
    }
    g.presentedPixels += int64_t(right - left) * std::max(bottom - top, 0);
  }
  return PresentResult::Ok;
}

CooperativeLevel TestCooperativeLevel() {
  headless::GraphicsState& g = headless::Graphics();
  if (g.levels.empty()) return CooperativeLevel::Ok;
  const CooperativeLevel level = g.levels.front();
  g.levels.pop_front();
  return level;
}

bool ResetDevice() {
  headless::GraphicsState& g = headless::Graphics();
  g.resets++;
  if (g.resetFailuresLeft > 0) {
    g.resetFailuresLeft--;
    return false;
  }
  return true;
}

}  // namespace platform
