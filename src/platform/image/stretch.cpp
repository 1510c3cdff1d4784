// The linear stretch of a picture over its texture, streamed row by row so that a decoder's rows
// are used while they are still in cache and every texture row is written exactly once.
// Kernels are SSE2 (every x86-64 has it): 8-bit weights, exact at 0 and 256.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "platform/image/decode_internal.h"

namespace image::detail {
namespace {

// Weights of a texel pair (index, index + 1) for weight w of the second: four lanes of 256 - w,
// four lanes of w, so one 16-bit multiply handles both texels of a pair.
struct PairWeights {
  alignas(16) uint16_t lanes[257][8];
  PairWeights() {
    for (int w = 0; w <= 256; ++w)
      for (int i = 0; i < 8; ++i) lanes[w][i] = uint16_t(i < 4 ? 256 - w : w);
  }
};
const PairWeights kPairs;

inline bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// One texel from the pair at src: ((256 - w) * a + w * b + 128) >> 8 per channel, in the low half.
inline __m128i LerpPair(const uint32_t* src, int w) {
  const __m128i zero = _mm_setzero_si128();
  __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)), zero);
  p = _mm_mullo_epi16(p, _mm_load_si128(reinterpret_cast<const __m128i*>(kPairs.lanes[w])));
  return _mm_add_epi16(p, _mm_srli_si128(p, 8));
}

inline uint32_t LerpScalar(uint32_t a, uint32_t b, int w) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t ca = (a >> shift) & 255, cb = (b >> shift) & 255;
    out |= ((ca * uint32_t(256 - w) + cb * uint32_t(w) + 128) >> 8) << shift;
  }
  return out;
}

// dst[d] = lerp(src[index[d]], src[index[d] + 1], weight[d]); src has one readable texel past
// the last index. Full groups of four are stored with non-temporal stores when dst is aligned,
// since a texture row is not read again soon and the texture is far larger than the cache.
void StretchRow(const uint32_t* src, uint32_t* dst, int count, const int32_t* index,
                const uint16_t* weight) {
  const __m128i round = _mm_set1_epi16(128);
  int d = 0;
  const bool stream = Aligned16(dst);
  for (; d + 4 <= count; d += 4) {
    __m128i a = LerpPair(src + index[d], weight[d]);
    __m128i b = LerpPair(src + index[d + 1], weight[d + 1]);
    __m128i c = LerpPair(src + index[d + 2], weight[d + 2]);
    __m128i e = LerpPair(src + index[d + 3], weight[d + 3]);
    __m128i ab = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(a, b), round), 8);
    __m128i ce = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(c, e), round), 8);
    __m128i out = _mm_packus_epi16(ab, ce);
    if (stream)
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + d), out);
    else
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + d), out);
  }
  for (; d < count; ++d) dst[d] = LerpScalar(src[index[d]], src[index[d] + 1], weight[d]);
}

// dst = lerp(a, b, w) texel by texel, w of b in 0..256.
void BlendRows(const uint32_t* a, const uint32_t* b, uint32_t* dst, int count, int w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i wa = _mm_set1_epi16(int16_t(256 - w)), wb = _mm_set1_epi16(int16_t(w));
  const __m128i round = _mm_set1_epi16(128);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), wa),
                               _mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), wb));
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), wa),
                               _mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), wb));
    lo = _mm_srli_epi16(_mm_add_epi16(lo, round), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, round), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
  }
  for (; i < count; ++i) dst[i] = LerpScalar(a[i], b[i], w);
}

// The block size of the reduction on one axis: the largest power of two k with src / k >= dst.
int BlockSize(int src, int dst) {
  int k = 1;
  while (int64_t(src) >= int64_t(dst) * k * 2) k *= 2;
  return k;
}

}  // namespace

void Stretcher::FillAxis(int src, int dst, std::vector<int32_t>* index,
                         std::vector<uint16_t>* weight) {
  index->resize(size_t(dst));
  weight->resize(size_t(dst));
  // The sample of destination texel d lies at ((2d + 1) * src - dst) / (2 * dst) in source texels.
  const int64_t denom = 2 * int64_t(dst);
  for (int d = 0; d < dst; ++d) {
    const int64_t num = (2 * int64_t(d) + 1) * src - dst;
    int64_t i = 0, w = 0;
    if (num > 0) {
      i = num / denom;
      w = ((num % denom) * 256 + dst) / denom;
      if (w == 256) ++i, w = 0;
    }
    if (i >= src - 1) i = src - 1, w = 0;
    (*index)[size_t(d)] = int32_t(i);
    (*weight)[size_t(d)] = uint16_t(w);
  }
}

void Stretcher::Begin(int src_width, int src_height, uint32_t* dst, int dst_width, int dst_height,
                      size_t dst_stride) {
  src_width_ = src_width;
  src_height_ = src_height;
  src_rows_in_ = 0;
  dst_ = dst;
  dst_width_ = dst_width;
  dst_height_ = dst_height;
  dst_stride_ = dst_stride;
  next_dst_row_ = 0;
  pushed_ = 0;
  accum_rows_ = 0;

  block_x_ = BlockSize(src_width, dst_width);
  block_y_ = BlockSize(src_height, dst_height);
  reduce_ = block_x_ * block_y_;
  mid_width_ = (src_width + block_x_ - 1) / block_x_;
  mid_height_ = (src_height + block_y_ - 1) / block_y_;

  // Rows keep one spare texel (a copy of the last) so a pair read never leaves the row.
  ring_stride_ = (size_t(mid_width_) + 1 + 3) & ~size_t(3);
  ring_.resize(ring_stride_ * kRingRows);
  blend_.resize(ring_stride_);
  if (reduce_ > 1) {
    raw_.resize(size_t(src_width) + 1);
    accum_.assign(size_t(mid_width_) * 4, 0);
  }
  FillAxis(mid_width_, dst_width, &x_index_, &x_weight_);
  FillAxis(mid_height_, dst_height, &y_index_, &y_weight_);
  x_identity_ = mid_width_ == dst_width;
  identity_ = reduce_ == 1 && src_width == dst_width && src_height == dst_height;
}

void Stretcher::PushRow() {
  ++src_rows_in_;
  if (identity_) {
    // The row was decoded into its place in the texture; a row past the last went to the ring.
    if (pushed_ < dst_height_) next_dst_row_ = ++pushed_;
    return;
  }
  if (reduce_ == 1) {
    PushReducedRow();
    return;
  }
  // Sum the row's blocks of block_x_ texels into the accumulator, four channels in one register
  // (this runs once per picture texel of every reduced picture).
  const uint32_t* row = raw_.data();
  uint32_t* acc = accum_.data();
  const __m128i zero = _mm_setzero_si128();
  for (int m = 0, x = 0; m < mid_width_; ++m) {
    const int end = std::min(x + block_x_, src_width_);
    __m128i* a = reinterpret_cast<__m128i*>(acc + size_t(m) * 4);
    __m128i sum = _mm_loadu_si128(a);
    for (; x < end; ++x) {
      const __m128i p = _mm_cvtsi32_si128(int(row[x]));
      sum = _mm_add_epi32(sum, _mm_unpacklo_epi16(_mm_unpacklo_epi8(p, zero), zero));
    }
    _mm_storeu_si128(a, sum);
  }
  ++accum_rows_;
  if (accum_rows_ < block_y_ && src_rows_in_ < src_height_) return;
  uint32_t* out = Slot(pushed_);
  // Whole blocks hold a power of two of texels (both block sides are), so their mean is a rounded
  // shift; only the blocks cut by the picture's right or bottom edge need a division.
  const uint32_t whole = uint32_t(block_x_ * accum_rows_);
  int shift = 0;
  while ((1u << shift) < whole) ++shift;
  const bool shifts = (1u << shift) == whole;
  const __m128i half = _mm_set1_epi32(int(whole / 2));
  const __m128i by = _mm_cvtsi32_si128(shift);
  for (int m = 0; m < mid_width_; ++m) {
    const int texels = std::min(block_x_, src_width_ - m * block_x_);
    const uint32_t count = uint32_t(texels * accum_rows_);
    const uint32_t* a = acc + size_t(m) * 4;
    if (shifts && count == whole) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
      v = _mm_srl_epi32(_mm_add_epi32(v, half), by);
      v = _mm_packs_epi32(v, v);
      out[m] = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
      continue;
    }
    uint32_t p = 0;
    for (int c = 0; c < 4; ++c) p |= ((a[c] + count / 2) / count) << (8 * c);
    out[m] = p;
  }
  std::fill(accum_.begin(), accum_.end(), 0u);
  accum_rows_ = 0;
  PushReducedRow();
}

void Stretcher::PushReducedRow() {
  uint32_t* row = Slot(pushed_);
  row[mid_width_] = row[mid_width_ - 1];
  ++pushed_;
  EmitReady();
}

void Stretcher::EmitReady() {
  while (next_dst_row_ < dst_height_) {
    const int y0 = y_index_[size_t(next_dst_row_)];
    const int w = y_weight_[size_t(next_dst_row_)];
    if ((w ? y0 + 1 : y0) >= pushed_) return;
    EmitRow(next_dst_row_, y0, w);
    ++next_dst_row_;
  }
  _mm_sfence();
}

void Stretcher::EmitRow(int dst_row, int y0, int w) {
  uint32_t* out = dst_ + size_t(dst_row) * dst_stride_;
  const uint32_t* row = Slot(y0);
  if (w) {
    uint32_t* target = x_identity_ ? out : blend_.data();
    BlendRows(row, Slot(y0 + 1), target, x_identity_ ? mid_width_ : mid_width_ + 1, w);
    if (x_identity_) return;
    row = target;
  }
  if (x_identity_)
    std::memcpy(out, row, size_t(mid_width_) * 4);
  else
    StretchRow(row, out, dst_width_, x_index_.data(), x_weight_.data());
}

void PushPicture(Stretcher* stretcher, const uint32_t* pixels, int width, int height,
                 size_t stride) {
  for (int y = 0; y < height; ++y) {
    std::memcpy(stretcher->RowBuffer(), pixels + size_t(y) * stride, size_t(width) * 4);
    stretcher->PushRow();
  }
}

}  // namespace image::detail

namespace image {

void StretchLinear(const uint32_t* src, int src_width, int src_height, size_t src_stride,
                   uint32_t* dst, int dst_width, int dst_height, size_t dst_stride) {
  if (src_width <= 0 || src_height <= 0 || dst_width <= 0 || dst_height <= 0) return;
  static thread_local detail::Stretcher stretcher;
  stretcher.Begin(src_width, src_height, dst, dst_width, dst_height, dst_stride);
  detail::PushPicture(&stretcher, src, src_width, src_height, src_stride);
}

}  // namespace image
