// Screen capture into a 24-bit bitmap file: a picture larger than the window is copied out of presented
// frames tile by tile into one pixel buffer, then written after the headers. What each tile shows, and
// when it is asked for, is the caller's (the editor's bitmap export).
#pragma once

#include <cstdint>
#include <string>

#include "platform/raster/raster.h"
#include "platform/safe_file.h"

constexpr int kBitmapHeaderBytes = 54;   // 14-byte file header and 40-byte information header
// The largest pixel buffer a capture takes; a bigger picture is refused at Begin, not half written.
constexpr uint64_t kMaxCapturePixelBytes = uint64_t(1) << 30;

// What the capture's file holds: the 24-bit bitmap, or the same pixels as an 8-bit RGB PNG.
enum class CaptureFormat { Bitmap, Png };

// The one capture in progress. Written by BeginScreenCapture, RequestScreenCapture, CaptureBackBuffer
// (pixels only), the frame's capture step (request.pending) and FinishScreenCapture.
struct CaptureImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;           // bytes of one stored row: 3 x width filled up to a multiple of 4
  platform::SafeFile file;      // open from Begin until Finish; the target is replaced only at Finish
  bool fileOpen = false;        // Begin created the file (and wrote the bitmap's headers)
  CaptureFormat format = CaptureFormat::Bitmap;
  uint8_t* pixels = nullptr;    // bottom-up rows of blue, green, red; zero where no tile was copied
  size_t pixelBytes = 0;        // stride x height
  struct Request {
    int32_t tileX = 0;
    int32_t tileY = 0;
    int32_t widthLimit = 0;
    int32_t heightLimit = 0;
    bool pending = false;
  } request;
  std::string error;            // why the last Begin or Finish failed; empty after a success
  int32_t layoutWidth = 0;      // the configured client size, one tile (written by ScreenCaptureInit)
  int32_t layoutHeight = 0;
};

// Row stride of a 24-bit bitmap of this width: ((3 x width + 3) / 4) x 4.
int64_t BitmapRowStride(int64_t width);

// Makes the file beside path (written in full only by FinishScreenCapture) and the zeroed pixel buffer.
// False when the file cannot be created or the buffer cannot be had; the reason is in ScreenCaptureError().
// Tiles captured after a failed Begin copy nothing.
// A PNG is written whole at Finish from the same pixel buffer; a PNG of no pixels is refused here.
bool BeginScreenCapture(const char* path, int width, int height, CaptureFormat format = CaptureFormat::Bitmap);
// Asks for a copy of the next presented frame into tile (tileX, tileY): the screen's bottom-left
// widthLimit x heightLimit pixels go to the picture's columns from tileX x CW and rows from tileY x CH
// (counted from the bottom), CW x CH being the configured client size.
void RequestScreenCapture(int tileX, int tileY, int widthLimit, int heightLimit);
// Copies the requested tile out of surface (the back buffer after presentation). A surface that is not
// 32-bit copies nothing, and for tile (0, 0) shows the colour-depth message.
void CaptureBackBuffer(raster::Surface* surface, int tileX, int tileY);
// Writes the pixel rows and puts the file in place of the target; false, with the reason in
// ScreenCaptureError() and the old target untouched, when nothing or not all of it could be written.
bool FinishScreenCapture();
// Ends an open capture without writing anything: its temporary file is removed, the target untouched.
void AbandonScreenCapture();
const std::string& ScreenCaptureError();
bool ScreenCapturePending();
// A capture is open: begun and not yet finished or abandoned.
bool ScreenCaptureOpen();

// InitEngine starts the capture with the layout size (a tile's size) and ShutdownEngine stops it (an open
// capture is abandoned: its temporary file is removed).
void ScreenCaptureInit(int32_t layoutWidth, int32_t layoutHeight);
void ScreenCaptureShutdown();
// The frame driver's after-presentation step while the capture runs: carries out a pending request.
void ScreenCaptureStep();
