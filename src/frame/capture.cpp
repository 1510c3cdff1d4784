// Screen capture: the bitmap headers, the pixel buffer that presented frames are copied into tile by
// tile, and the frame driver's after-presentation step that carries out a pending request.
// The file goes through platform::SafeFile, so a failed capture never leaves half a bitmap behind.
#include "frame/capture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/device.h"
#include "platform/image/png_write.h"
#include "platform/platform.h"
#include "platform/translate.h"

namespace {

constexpr int32_t kPixelsPerMetre = 11800;
constexpr const char* kColourDepthText = TR_MARK("画面のプロパティで、「画面の色」を32bitに設定する必要があります。");
constexpr const char* kColourDepthCaption = TR_MARK("画面の色数設定のエラー");

CaptureImage g_capture;

void Put16(uint8_t* at, uint16_t v) {
  at[0] = uint8_t(v);
  at[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

void FreePixels() {
  std::free(g_capture.pixels);
  g_capture.pixels = nullptr;
  g_capture.pixelBytes = 0;
}

// "画像が大きすぎて保存できません（70000 × 70000）。"
std::string SizeText(const char* format, int width, int height) __attribute__((format(printf, 1, 0)));
std::string SizeText(const char* format, int width, int height) {
  char text[400];
  std::snprintf(text, sizeof text, format, width, height);
  return text;
}

}  // namespace

void ScreenCaptureStep() {
  CaptureImage::Request& r = g_capture.request;
  if (!r.pending) return;
  raster::Surface* target = nullptr;
  // Asking the device for the target writes any clear it still defers into the pixels.
  if (raster::Device* device = GetDevice()) raster::GetRenderTarget(device, 0, &target);
  CaptureBackBuffer(target, r.tileX, r.tileY);
  r.pending = false;
}

int64_t BitmapRowStride(int64_t width) { return (3 * width + 3) / 4 * 4; }

bool BeginScreenCapture(const char* path, int width, int height, CaptureFormat format) {
  g_capture.file.Abort();
  g_capture.fileOpen = false;
  FreePixels();
  g_capture.error.clear();
  g_capture.width = width;
  g_capture.height = height;
  g_capture.stride = 0;
  g_capture.format = format;

  if (!path || !*path) {
    g_capture.error = TR("保存先のファイル名がありません。");
    return false;
  }
  if (width < 0 || height < 0) {
    g_capture.error = SizeText(TR("画像の大きさが正しくありません（%d × %d）。"), width, height);
    return false;
  }
  if (format == CaptureFormat::Png && (width == 0 || height == 0)) {
    g_capture.error = TR("ベース画像がないので、PNG には保存できません。");
    return false;
  }
  const int64_t stride = BitmapRowStride(width);
  const uint64_t bytes = uint64_t(stride) * uint64_t(height);
  if (bytes > kMaxCapturePixelBytes) {
    g_capture.error = SizeText(TR("画像が大きすぎて保存できません（%d × %d）。"), width, height);
    return false;
  }
  g_capture.stride = int32_t(stride);
  if (bytes > 0) {
    // Zeroed, so a tile that was never copied (after the colour-depth message) is black.
    g_capture.pixels = static_cast<uint8_t*>(std::calloc(size_t(bytes), 1));
    if (!g_capture.pixels) {
      g_capture.error = SizeText(TR("画像を保存するためのメモリが足りません（%d × %d）。"), width, height);
      return false;
    }
    g_capture.pixelBytes = size_t(bytes);
  }

  uint8_t header[kBitmapHeaderBytes] = {};
  header[0] = 'B';
  header[1] = 'M';
  Put32(header + 2, uint32_t(bytes + kBitmapHeaderBytes));
  Put32(header + 10, kBitmapHeaderBytes);
  Put32(header + 14, 40);
  Put32(header + 18, uint32_t(width));
  Put32(header + 22, uint32_t(height));
  Put16(header + 26, 1);
  Put16(header + 28, 24);
  Put32(header + 38, kPixelsPerMetre);
  Put32(header + 42, kPixelsPerMetre);
  const bool headers = format == CaptureFormat::Bitmap;
  if (!g_capture.file.Create(path, &g_capture.error) ||
      (headers && !g_capture.file.Write(header, sizeof header, &g_capture.error))) {
    // Tiles have nowhere to go, so the buffer goes now rather than at Finish.
    FreePixels();
    return false;
  }
  g_capture.fileOpen = true;
  return true;
}

void RequestScreenCapture(int tileX, int tileY, int widthLimit, int heightLimit) {
  g_capture.request = CaptureImage::Request{tileX, tileY, widthLimit, heightLimit, true};
}

void CaptureBackBuffer(raster::Surface* surface, int tileX, int tileY) {
  if (!surface) return;
  if (surface->format != raster::kFormatA8R8G8B8 && surface->format != raster::kFormatX8R8G8B8) {
    // One message per picture: every export starts with tile (0, 0).
    if (tileX == 0 && tileY == 0)
      platform::MessageBox(TR(kColourDepthCaption), TR(kColourDepthText), platform::MessageBoxKind::Ok);
    return;
  }
  if (!g_capture.fileOpen || !g_capture.pixels || tileX < 0 || tileY < 0) return;

  // The tile's place in the picture, in pixels from the left and rows from the bottom. A tile reaching
  // past the picture's right or top edge is cut there, whatever limits it was asked with.
  const int64_t left = int64_t(tileX) * g_capture.layoutWidth;
  const int64_t bottom = int64_t(tileY) * g_capture.layoutHeight;
  const int64_t columns = std::min({int64_t(surface->width), int64_t(g_capture.request.widthLimit),
                                    int64_t(g_capture.width) - left});
  const int64_t rows = std::min({int64_t(surface->height), int64_t(g_capture.request.heightLimit),
                                 int64_t(g_capture.height) - bottom});
  if (columns <= 0 || rows <= 0) return;

  raster::LockedRect locked;
  if (!raster::Succeeded(raster::LockRect(surface, &locked, nullptr, 0))) return;
  const uint8_t* bits = static_cast<const uint8_t*>(locked.bits);
  for (int64_t i = 0; i < rows; ++i) {
    // Screen rows are taken from the bottom up, as the bitmap stores them.
    const uint8_t* source = bits + size_t(surface->height - 1 - i) * size_t(locked.pitch);
    uint8_t* destination = g_capture.pixels + size_t(left) * 3 + size_t(g_capture.stride) * size_t(bottom + i);
    for (int64_t j = 0; j < columns; ++j) {
      destination[0] = source[0];  // blue, green, red of the 0xAARRGGBB pixel in memory order
      destination[1] = source[1];
      destination[2] = source[2];
      destination += 3;
      source += 4;
    }
  }
  raster::UnlockRect(surface);
}

bool FinishScreenCapture() {
  if (!g_capture.fileOpen) {
    // A Begin that failed keeps its own reason.
    if (g_capture.error.empty()) g_capture.error = TR("保存する画像がありません。");
    FreePixels();
    return false;
  }
  g_capture.fileOpen = false;
  bool written = true;
  if (g_capture.format == CaptureFormat::Png) {
    std::string reason;
    written = image::WritePngFromBottomUpBgr(
        g_capture.pixels, g_capture.width, g_capture.height, size_t(g_capture.stride),
        [](void*, const void* bytes, size_t size) { return g_capture.file.Write(bytes, size, &g_capture.error); },
        nullptr, &reason);
    if (!written) {
      if (g_capture.error.empty()) g_capture.error = reason;
      g_capture.file.Abort();
    }
  } else if (g_capture.pixelBytes > 0) {
    written = g_capture.file.Write(g_capture.pixels, g_capture.pixelBytes, &g_capture.error);
  }
  if (written) written = g_capture.file.Commit(&g_capture.error);
  FreePixels();
  if (written) g_capture.error.clear();
  return written;
}

void AbandonScreenCapture() {
  g_capture.file.Abort();
  g_capture.fileOpen = false;
  FreePixels();
  g_capture.request = {};
}

const std::string& ScreenCaptureError() { return g_capture.error; }
bool ScreenCaptureOpen() { return g_capture.fileOpen; }
bool ScreenCapturePending() { return g_capture.request.pending; }

void ScreenCaptureInit(int32_t layoutWidth, int32_t layoutHeight) {
  g_capture.request = {};
  g_capture.layoutWidth = layoutWidth;
  g_capture.layoutHeight = layoutHeight;
}

void ScreenCaptureShutdown() {
  g_capture.file.Abort();
  g_capture.fileOpen = false;
  FreePixels();
  g_capture.request = {};
}
