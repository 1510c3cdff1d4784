// The presented frame put into a window's pixels: copied when the sizes match, otherwise filtered so
// that thin strokes (the menu's labels) stay legible at any window size. Along an axis that shrinks each
// target pixel is the average of the source area it covers; along one that grows it is the bilinear mix
// of the two nearest source pixels. Every pixel written has its top byte 255: the window systems take
// these pixels as XRGB, and a compositor that reads the X byte as alpha must see an opaque frame.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

class FrameScaler {
 public:
  // Writes the width x height frame of 0xAARRGGBB pixels (pitch in bytes) over the targetWidth x
  // targetHeight target (targetPitch in bytes). The filters are remade only when a size changes.
  void Scale(const uint32_t* pixels, int width, int height, int pitch, void* target, int targetPitch, int targetWidth,
             int targetHeight);

  // The weights of one axis: target pixel i mixes source pixels first[i] .. first[i] + taps - 1 with
  // weights[i * taps ...], in 1/65536ths that sum to 65536 (a lone weight of the whole is 65535). taps is
  // even (the across pass takes pairs); lanes holds each weight four times, as that pass multiplies.
  struct Axis {
    int source = 0, target = 0, taps = 0;
    std::vector<int32_t> first;
    std::vector<uint16_t> weights;
    std::vector<uint16_t> lanes;
  };
  static void MakeAxis(int source, int target, Axis* axis);

 private:
  int TapRows(int y, int* rows, uint16_t* weights) const;
  void ScaleDownFirst(const uint32_t* pixels, int pitch, void* target, int targetPitch);
  void ScaleAcrossFirst(const uint32_t* pixels, int pitch, void* target, int targetPitch);

  Axis columns_, rows_;
  std::vector<uint16_t> mixed_;   // down first: one row mixed down at the source's width, 4 lanes a pixel
  std::vector<uint16_t> ring_;    // across first: the filtered source rows in use, 4 lanes a pixel
  std::vector<int32_t> ringRow_;  // which source row each ring slot holds (-1 none)
  std::vector<const uint16_t*> ringRows_;
  std::vector<const uint32_t*> sourceRows_;
  std::vector<int> rowIndex_;
  std::vector<uint16_t> tapWeights_;
  std::vector<uint32_t> padded_;  // a source row too narrow for the tap pairs, widened with zeros
};

// Where a width x height picture lies in a clientWidth x clientHeight area when it keeps its aspect:
// as large as fits, centred, the rest left to bars (a maximised or fullscreen window).
struct PictureRect {
  int x = 0, y = 0, width = 0, height = 0;
};
PictureRect FitKeepingAspect(int clientWidth, int clientHeight, int width, int height);

// Copies a frame row by row with every pixel's top byte set to 255.
void CopyOpaque(const uint32_t* pixels, int width, int height, int pitch, void* target, int targetPitch);

}  // namespace platform
