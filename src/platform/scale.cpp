// The frame's filtered scaling for showing: a separable filter, each source row filtered across once
// into a ring of rows, then the rows mixed down. Kernels are SSE2 (every x86-64 has it): channels as
// 16-bit lanes, weights in 1/16384ths; across, two taps a multiply-add; down, one a high multiply.
#include "platform/scale.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace platform {
namespace {

constexpr int kOne = 16384;  // a weight of 1

// The 32 bits of two neighbouring weights, the first in the low half, as _mm_madd_epi16 pairs them.
inline __m128i WeightPair(const int16_t* w) {
  int32_t pair;
  std::memcpy(&pair, w, sizeof pair);
  return _mm_set1_epi32(pair);
}

// One target pixel of a source row filtered across: its taps' channels summed by weight, as 128 x the
// channel (at most 32640) in the four low 32-bit lanes.
template <int Taps>
inline __m128i FilterPixel(const uint32_t* p, const int16_t* w, int taps) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero;
  const int count = Taps > 0 ? Taps : taps;
  for (int t = 0; t < count; t += 2) {
    // Two pixels' channels as 16-bit lanes, interleaved a0 b0 a1 b1 ... so that one multiply-add
    // weighs both.
    __m128i two = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + t)), zero);
    __m128i paired = _mm_unpacklo_epi16(two, _mm_srli_si128(two, 8));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(paired, WeightPair(w + t)));
  }
  return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(64)), 7);
}

// One source row filtered across: 4 lanes a target pixel. The row holds an even number of pixels.
template <int Taps>
void FilterRowOf(const uint32_t* in, const FrameScaler::Axis& axis, int16_t* out) {
  const int taps = axis.taps;
  const int32_t* first = axis.first.data();
  const int16_t* w = axis.weights.data();
  for (int x = 0; x < axis.target; x += 2) {
    const __m128i left = FilterPixel<Taps>(in + first[x], w + static_cast<size_t>(x) * taps, taps);
    // An odd last pixel is made twice.
    const int next = x + 1 < axis.target ? x + 1 : x;
    const __m128i right = FilterPixel<Taps>(in + first[next], w + static_cast<size_t>(next) * taps, taps);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_packs_epi32(left, right));
  }
}

void FilterRow(const uint32_t* in, const FrameScaler::Axis& axis, int16_t* out) {
  switch (axis.taps) {
    case 2: FilterRowOf<2>(in, axis, out); break;
    case 4: FilterRowOf<4>(in, axis, out); break;
    default: FilterRowOf<0>(in, axis, out); break;
  }
}

// Four target pixels from the filtered rows at lane offset 4 * x: each product is
// (128 x channel x weight) >> 16, 32 x the channel's share.
template <int Count>
inline __m128i MixFour(const int16_t* const* rows, const int16_t* w, int count, int x) {
  __m128i left = _mm_set1_epi16(16), right = left;  // 16: rounding of the >> 5 below
  const int n = Count > 0 ? Count : count;
  for (int t = 0; t < n; ++t) {
    const __m128i* row = reinterpret_cast<const __m128i*>(rows[t] + 4 * x);
    const __m128i weight = _mm_set1_epi16(w[t]);
    left = _mm_add_epi16(left, _mm_mulhi_epi16(_mm_loadu_si128(row), weight));
    right = _mm_add_epi16(right, _mm_mulhi_epi16(_mm_loadu_si128(row + 1), weight));
  }
  return _mm_or_si128(_mm_packus_epi16(_mm_srai_epi16(left, 5), _mm_srai_epi16(right, 5)),
                      _mm_set1_epi32(static_cast<int32_t>(0xFF000000u)));
}

// One target row from the filtered rows (count of them, weighed by w in 1/16384ths), four pixels at a
// time; width pixels are written, the filtered rows hold a multiple of four. The usual counts have loops
// of their own.
template <int Count>
void MixRowsOf(const int16_t* const* rows, const int16_t* weight, int count, int width, uint32_t* out) {
  int x = 0;
  for (; x + 4 <= width; x += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), MixFour<Count>(rows, weight, count, x));
  if (x < width) {
    uint32_t four[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(four), MixFour<Count>(rows, weight, count, x));
    for (int i = 0; x + i < width; ++i) out[x + i] = four[i];
  }
}

void MixRows(const int16_t* const* rows, const int16_t* weight, int count, int width, uint32_t* out) {
  switch (count) {
    case 1: MixRowsOf<1>(rows, weight, count, width, out); break;
    case 2: MixRowsOf<2>(rows, weight, count, width, out); break;
    case 3: MixRowsOf<3>(rows, weight, count, width, out); break;
    case 4: MixRowsOf<4>(rows, weight, count, width, out); break;
    default: MixRowsOf<0>(rows, weight, count, width, out); break;
  }
}

}  // namespace

void FrameScaler::MakeAxis(int source, int target, Axis* axis) {
  axis->source = source;
  axis->target = target;
  // Each target pixel's source span and weights, before they are quantised and placed.
  std::vector<int> start(static_cast<size_t>(target));
  std::vector<std::vector<double>> spans(static_cast<size_t>(target));
  const double scale = static_cast<double>(source) / target;
  int widest = 1;
  for (int i = 0; i < target; ++i) {
    std::vector<double>& span = spans[static_cast<size_t>(i)];
    if (target < source) {
      // Shrinking: the source interval the target pixel covers, each source pixel by its overlap.
      const double from = i * scale, to = (i + 1) * scale;
      const int j0 = static_cast<int>(std::floor(from));
      const int j1 = std::min(source, static_cast<int>(std::ceil(to)));
      start[static_cast<size_t>(i)] = j0;
      for (int j = j0; j < j1; ++j) span.push_back((std::min(to, j + 1.0) - std::max(from, static_cast<double>(j))) / scale);
    } else {
      // Growing (or the same size): the two source pixels whose centres are nearest the target's.
      double s = std::clamp((i + 0.5) * scale - 0.5, 0.0, static_cast<double>(source - 1));
      const int j0 = static_cast<int>(std::floor(s));
      const double f = j0 + 1 < source ? s - j0 : 0.0;
      start[static_cast<size_t>(i)] = j0;
      span = {1.0 - f, f};
    }
    widest = std::max(widest, static_cast<int>(span.size()));
  }
  axis->taps = (widest + 1) & ~1;
  axis->first.assign(static_cast<size_t>(target), 0);
  axis->weights.assign(static_cast<size_t>(target) * axis->taps, 0);
  for (int i = 0; i < target; ++i) {
    const std::vector<double>& span = spans[static_cast<size_t>(i)];
    // Weights in 1/16384ths; what rounding leaves over goes to the largest.
    std::vector<int> q(span.size());
    int total = 0;
    size_t largest = 0;
    for (size_t k = 0; k < span.size(); ++k) {
      q[k] = static_cast<int>(std::lround(span[k] * kOne));
      total += q[k];
      if (span[k] > span[largest]) largest = k;
    }
    q[largest] += kOne - total;
    // The taps are read as one run of axis->taps pixels, kept inside the source where it is that wide.
    int first = start[static_cast<size_t>(i)];
    if (first + axis->taps > source) first = std::max(0, source - axis->taps);
    axis->first[static_cast<size_t>(i)] = first;
    int16_t* w = axis->weights.data() + static_cast<size_t>(i) * axis->taps;
    for (size_t k = 0; k < span.size(); ++k) {
      const int at = start[static_cast<size_t>(i)] + static_cast<int>(k) - first;
      if (at < axis->taps) w[at] = static_cast<int16_t>(w[at] + q[k]);
    }
  }
}

void FrameScaler::Scale(const uint32_t* pixels, int width, int height, int pitch, void* target, int targetPitch,
                        int targetWidth, int targetHeight) {
  if (width <= 0 || height <= 0 || targetWidth <= 0 || targetHeight <= 0) return;
  if (width == targetWidth && height == targetHeight) {
    CopyOpaque(pixels, width, height, pitch, target, targetPitch);
    return;
  }
  if (columns_.source != width || columns_.target != targetWidth) MakeAxis(width, targetWidth, &columns_);
  if (rows_.source != height || rows_.target != targetHeight) MakeAxis(height, targetHeight, &rows_);
  const int slots = rows_.taps;
  const size_t rowLanes = static_cast<size_t>((targetWidth + 3) & ~3) * 4;
  ring_.resize(rowLanes * slots);
  ringRow_.assign(static_cast<size_t>(slots), -1);
  tapRows_.resize(static_cast<size_t>(slots));
  const uint8_t* source = reinterpret_cast<const uint8_t*>(pixels);
  // A frame narrower than a run of taps is read from a widened copy of each row.
  const bool widen = width < columns_.taps;
  if (widen) padded_.assign(static_cast<size_t>(columns_.taps), 0);
  const int16_t** rows = tapRows_.data();
  tapWeights_.resize(static_cast<size_t>(slots));
  int16_t* weights = tapWeights_.data();
  for (int y = 0; y < targetHeight; ++y) {
    const int first = rows_.first[static_cast<size_t>(y)];
    const int16_t* w = rows_.weights.data() + static_cast<size_t>(y) * rows_.taps;
    int count = 0;
    for (int t = 0; t < slots; ++t) {
      if (w[t] == 0) continue;  // a tap that weighs nothing is neither filtered nor read
      const int row = first + t;
      const size_t slot = static_cast<size_t>(row % slots);
      int16_t* filtered = ring_.data() + slot * rowLanes;
      if (ringRow_[slot] != row) {
        const uint32_t* in = reinterpret_cast<const uint32_t*>(source + static_cast<ptrdiff_t>(row) * pitch);
        if (widen) {
          std::copy(in, in + width, padded_.begin());
          in = padded_.data();
        }
        FilterRow(in, columns_, filtered);
        ringRow_[slot] = row;
      }
      rows[count] = filtered;
      weights[count++] = w[t];
    }
    MixRows(rows, weights, count, targetWidth,
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(target) + static_cast<ptrdiff_t>(y) * targetPitch));
  }
}

void CopyOpaque(const uint32_t* pixels, int width, int height, int pitch, void* target, int targetPitch) {
  const __m128i opaque = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  for (int y = 0; y < height; ++y) {
    const uint32_t* in = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) +
                                                           static_cast<ptrdiff_t>(y) * pitch);
    uint32_t* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(target) + static_cast<ptrdiff_t>(y) * targetPitch);
    int x = 0;
    for (; x + 4 <= width; x += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                       _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)), opaque));
    for (; x < width; ++x) out[x] = in[x] | 0xFF000000u;
  }
}

}  // namespace platform

namespace platform {

PictureRect FitKeepingAspect(int clientWidth, int clientHeight, int width, int height) {
  PictureRect r{0, 0, clientWidth, clientHeight};
  if (clientWidth <= 0 || clientHeight <= 0 || width <= 0 || height <= 0) return r;
  // Rounded to the nearest pixel; the side that fits exactly keeps the whole client size.
  if (int64_t(clientWidth) * height > int64_t(clientHeight) * width) {
    r.width = static_cast<int>((int64_t(clientHeight) * width * 2 + height) / (2 * int64_t(height)));
    r.x = (clientWidth - r.width) / 2;
  } else {
    r.height = static_cast<int>((int64_t(clientWidth) * height * 2 + width) / (2 * int64_t(width)));
    r.y = (clientHeight - r.height) / 2;
  }
  return r;
}

}  // namespace platform
