// The real editor on the headless backend, driven one frame at a time: the program runs on a thread
// of its own and waits in the frame hook until the test lets the next frames run, so a test reads like
// a user's session (move, press, a few frames, look at the state and the presented pixels).
#pragma once

#include <png.h>

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/sequencer.h"
#include "editor/editor.h"
#include "editor/editor_scene.h"
#include "../app/harness.h"
#include "bitmaps.h"
#include "platform/headless/headless.h"

namespace holes {

// A pattern's alpha at texel (x, y) of a size x size picture; the colour is always white.
using AlphaFn = std::function<uint8_t(int x, int y, int size)>;

// Opaque everywhere inside a centred square of half the picture (a "hard" hole), clear outside.
inline uint8_t HardSquare(int x, int y, int size) {
  const int q = size / 8;  // an eighth of a margin on each side: the square spans [q, size - q)
  return x >= q && x < size - q && y >= q && y < size - q ? 255 : 0;
}

// Concentric rings of constant alpha (a "soft" hole with wide steps, so that a probe can sit on one
// value whatever the sampling): 255 to 10/64 of the size, 180 to 20/64, 90 to 28/64, clear outside.
inline uint8_t SoftRings(int x, int y, int size) {
  const double cx = x + 0.5 - size / 2.0, cy = y + 0.5 - size / 2.0;
  const double r = std::sqrt(cx * cx + cy * cy) * 64.0 / size;
  if (r < 10) return 255;
  if (r < 20) return 180;
  if (r < 28) return 90;
  return 0;
}

inline std::vector<uint8_t> PatternPng(int size, const AlphaFn& alpha) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + length);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, uint32_t(size), uint32_t(size), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(size_t(size) * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      row[size_t(x) * 4 + 0] = row[size_t(x) * 4 + 1] = row[size_t(x) * 4 + 2] = 255;
      row[size_t(x) * 4 + 3] = alpha(x, y, size);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

using editor_bitmaps::FlatBmp;

// Menu rows' click points (the items are 64 x 32 from the left edge).
constexpr int kMenuX = 20;
inline int MenuY(int row) {
  static const int tops[kMenuRows] = {0, 32, 64, 104, 136, 168, 208, 240, 280, 320, 352, 384, 416};
  return tops[row] + 16;
}
constexpr int kRowMaskMode = 6, kRowMaskColour = 7, kRowHole = 8, kRowRot = 9, kRowClear = 10;

class EditorSession : public harness::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    granted_ = waitingFor_ = 0;
    stopping_ = ended_ = false;
    status_ = -1;
    scenes_ = kEditorScenes;  // the program's own scene table: the editor
    std::filesystem::create_directories(folder_ + "/bin");
    std::filesystem::copy_file(TL_SOURCE_DIR "/data/bin/icon.bin", folder_ + "/bin/icon.bin");
  }
  void TearDown() override {
    Stop();
    AppFixture::TearDown();
  }

  void WritePattern(int n, int size, const AlphaFn& alpha) { WriteFile(n, PatternPng(size, alpha)); }
  void WriteFile(int n, const std::vector<uint8_t>& bytes) {
    char name[32];
    std::snprintf(name, sizeof name, "/bin/m%04d.png", n);
    std::FILE* f = std::fopen((folder_ + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  // Starts the program and runs it up to the editor's first update, which has run when this returns.
  void Start(int width = 800, int height = 600) {
    WriteConfig("CLIENTW " + std::to_string(width) + "\nCLIENTH " + std::to_string(height) + "\n");
    headless::SetFrameHook([this](int frame) { Hook(frame); });
    program_ = std::thread([this] {
      const int status = Run(0);
      std::lock_guard<std::mutex> lock(mutex_);
      status_ = status;
      ended_ = true;
      wake_.notify_all();
    });
    // Frame 1 prepares the sequencer, frame 2 runs the editor's init, frame 3 its first update.
    Frames(3);
  }

  // Lets n more frames run and waits until they are over (the program waits before the next).
  void Frames(int n = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    granted_ += n;
    wake_.notify_all();
    wake_.wait(lock, [&] { return ended_ || waitingFor_ == granted_ + 1; });
  }

  void Stop() {
    if (!program_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      wake_.notify_all();
    }
    program_.join();
  }

  bool Ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }

  // Input for the next frame.
  void MoveTo(int x, int y) { headless::MoveMouse(x, y); }
  void Button(bool down) { headless::SetKey(kKeyLeftButton, down); }
  // Press in one frame, release in the next.
  void Click(int x, int y) {
    MoveTo(x, y);
    Button(true);
    Frames();
    Button(false);
    Frames();
  }
  void ClickMenu(int row) { Click(kMenuX, MenuY(row)); }

  // A base picture in one colour, fitted to the view.
  void HoldBasePicture(int w, int h, uint32_t rgb) {
    const std::vector<uint8_t> bmp = FlatBmp(w, h, rgb);
    ASSERT_TRUE(hold_picture_bytes(&EditorState.base_bytes, &EditorState.base_size, bmp.data(), bmp.size()));
    rebuild_pictures();
    fit_view();
  }

  // A placed hole in the lowest free slot, as the file reader makes them; its slot, or -1.
  int PlaceHole(int pattern, float x, float y, float scale) {
    for (int i = 0; i < kMaxHoles; ++i) {
      if (EditorState.holes[i]) continue;
      EditorState.holes[i] = create_hole(pattern);
      place_hole(EditorState.holes[i], x, y, scale);
      return i;
    }
    return -1;
  }
  HoleState* Hole(int slot) { return EditorState.holes[slot] ? hole_state(EditorState.holes[slot]) : nullptr; }

  // The presented colour without its alpha byte.
  static uint32_t Pixel(int x, int y) { return headless::LastFramePixel(x, y) & 0xFFFFFF; }

 private:
  void Hook(int frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    waitingFor_ = frame;
    wake_.notify_all();
    wake_.wait(lock, [&] { return stopping_ || granted_ >= frame; });
    if (stopping_) platform::PostQuitMessage(0);
  }

  std::thread program_;
  std::mutex mutex_;
  std::condition_variable wake_;
  int granted_ = 0;     // frames the program may run
  int waitingFor_ = 0;  // the frame the program waits before
  bool stopping_ = false;
  bool ended_ = false;
  int status_ = -1;
};

}  // namespace holes
