// What the format readers of this folder share: the streaming stretcher that turns picture rows,
// as they arrive top to bottom, into texture rows, and the start of a decode (size checks, sink).
// Nothing outside src/platform/image includes this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image/image.h"

namespace image::detail {

// One colour channel described by a bit mask (bitmaps and DirectDraw surfaces), scaled to 8 bits.
struct MaskChannel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  void Set(uint32_t m) {
    mask = m;
    shift = 0;
    max = 0;
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    max = m >> shift;
  }
  // `absent` is what a channel without a mask reads as.
  uint32_t Get(uint32_t pixel, uint32_t absent = 0) const {
    return max ? (((pixel & mask) >> shift) * 255 + max / 2) / max : absent;
  }
};

// Writes the error text and returns false, so a reader can `return Fail(error, "...")`.
bool Fail(DecodeError* error, const char* format, ...) __attribute__((format(printf, 2, 3)));

// What a decode may hold beside the texture it makes: row buffers, row indexes and, for the one
// format that needs it (interlaced PNG), the whole picture. A picture that cannot be decoded
// within this is refused.
constexpr size_t kWorkAreaBytes = size_t(64) << 20;

// A picture larger than this many pixels (2^28, about 268 megapixels) is refused whatever its
// file holds: decoding it would take time out of all proportion to the texture it makes.
// Readers call this as soon as their header gives the size, before any other check.
bool CheckPictureSize(const char* format, uint64_t width, uint64_t height, DecodeError* error);

// Rows of the picture go in, rows of the texture come out, each written once. Linear filter with
// texel centres aligned: destination texel d samples the picture at (d + 0.5) * src / dst - 0.5,
// clamped at the edges. A reduction by two or more first averages blocks of 2^k x 2^k texels,
// so the linear step always works on less than a factor of two. Buffers are kept between uses.
class Stretcher {
 public:
  void Begin(int src_width, int src_height, uint32_t* dst, int dst_width, int dst_height,
             size_t dst_stride);
  // Where the next picture row goes: src_width texels (one spare texel follows, except when the
  // texture is the picture's own size: its rows are then decoded straight into the texture).
  uint32_t* RowBuffer() {
    if (identity_ && pushed_ < dst_height_) return dst_ + size_t(pushed_) * dst_stride_;
    return reduce_ > 1 ? raw_.data() : Slot(pushed_);
  }
  // The row in RowBuffer() is complete; rows of the texture that now can be made are written.
  void PushRow();
  int rows_pushed() const { return src_rows_in_; }
  // Row y of the texture when it is the picture's own size (every row can be written in place, in
  // any order), null otherwise.
  uint32_t* OwnRow(int y) { return identity_ ? dst_ + size_t(y) * dst_stride_ : nullptr; }
  bool complete() const { return next_dst_row_ >= dst_height_; }

 private:
  uint32_t* Slot(int row) { return ring_.data() + size_t(row % kRingRows) * ring_stride_; }
  void PushReducedRow();
  void EmitReady();
  void EmitRow(int dst_row, int y0, int weight);
  void FillAxis(int src, int dst, std::vector<int32_t>* index, std::vector<uint16_t>* weight);

  static constexpr int kRingRows = 3;
  // Picture as received.
  int src_width_ = 0, src_height_ = 0, src_rows_in_ = 0;
  // After the block reduction: the rows the linear step reads.
  int block_x_ = 1, block_y_ = 1, reduce_ = 1;  // block sizes of the reduction, their product
  int mid_width_ = 0, mid_height_ = 0, pushed_ = 0;
  uint32_t* dst_ = nullptr;
  int dst_width_ = 0, dst_height_ = 0, next_dst_row_ = 0;
  size_t dst_stride_ = 0, ring_stride_ = 0;
  std::vector<uint32_t> raw_;          // one picture row, when reducing
  std::vector<uint32_t> accum_;        // per-channel sums of the block rows, when reducing
  int accum_rows_ = 0;
  std::vector<uint32_t> ring_;         // the last kRingRows rows of the linear step's input
  std::vector<uint32_t> blend_;        // one vertically blended row
  std::vector<int32_t> x_index_, y_index_;
  std::vector<uint16_t> x_weight_, y_weight_;  // weight of texel index + 1, 0..256
  bool x_identity_ = false;
  bool identity_ = false;  // the texture is the picture: rows go straight in
};

// One decode in progress: checks the picture's size, asks the sink for the texture and sets
// the stretcher up. Readers call Begin once their header is read, then push rows.
struct Decode {
  const PixelSink* sink;
  TextureInfo* info;
  DecodeError* error;
  Stretcher* stretcher;
  // The rows pushed may be a reduced decode of the picture (row_width x row_height, 0 = same).
  bool Begin(FileKind kind, int width, int height, bool has_alpha, int row_width = 0,
             int row_height = 0);
  // The texture side for a picture side: the side itself when the sink keeps the own size.
  int Side(int picture_side) const { return sink->own_size ? picture_side : TextureSide(picture_side); }
};

// The per-format readers; the header is not yet checked, size may be anything.
bool DecodeJpeg(const uint8_t* bytes, size_t size, Decode* decode);
bool DecodePng(const uint8_t* bytes, size_t size, Decode* decode);
bool DecodeBmp(const uint8_t* bytes, size_t size, Decode* decode);
bool DecodeTga(const uint8_t* bytes, size_t size, Decode* decode);
bool DecodeDds(const uint8_t* bytes, size_t size, Decode* decode);

// Little-endian reads from a byte array whose length the caller has checked.
inline uint32_t Read16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t Read32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Pushes a whole picture held in memory (rows top to bottom, stride in texels).
void PushPicture(Stretcher* stretcher, const uint32_t* pixels, int width, int height, size_t stride);

}  // namespace image::detail
