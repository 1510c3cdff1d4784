// The frame's filtered scaling for showing: a separable filter in two passes, across and down, in
// whichever order reads fewer pixels (down first when the frame shrinks: the rows are mixed at the
// source's width, then only the target's rows are filtered across; across first when it grows: each
// source row is filtered once into a ring of rows, then the rows are mixed). Kernels are SSE2 (every
// x86-64 has it): channels as 16-bit lanes holding 256 x the channel, weights in 1/65536ths, each tap
// one unsigned high multiply.
#include "platform/scale.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace platform {
namespace {

constexpr int kWhole = 65536;  // a weight of 1; the one weight that is the whole is stored as 65535

constexpr int kMaxRestRows = 64;  // the rows of one target row the wide loop takes
constexpr int64_t kStreamBytes = int64_t(8) << 20;  // a target this large is written past the caches

const __m128i kOpaque = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));

// [SECTION] Across
// Two source pixels from position at, as 8 lanes of 256 x the channel: from the frame's pixels or from
// a row already mixed down.
inline __m128i LoadTwo(const uint32_t* row, int at) {
  return _mm_unpacklo_epi8(_mm_setzero_si128(), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + at)));
}
inline __m128i LoadTwo(const uint16_t* row, int at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * static_cast<ptrdiff_t>(at)));
}

// One target pixel's taps, a pair a multiply: the even taps' share in the low half, the odd taps' in
// the high half.
template <int Pairs, typename In>
inline __m128i TapPairs(const In* row, int first, const __m128i* lanes, int pairs) {
  const int n = Pairs > 0 ? Pairs : pairs;
  __m128i sum = _mm_mulhi_epu16(LoadTwo(row, first), _mm_loadu_si128(lanes));
  for (int k = 1; k < n; ++k)
    sum = _mm_add_epi16(sum, _mm_mulhi_epu16(LoadTwo(row, first + 2 * k), _mm_loadu_si128(lanes + k)));
  return sum;
}

// Target pixels x and y filtered across: x's four channels in the low half, y's in the high.
template <int Pairs, typename In>
inline __m128i TwoAcross(const In* row, const FrameScaler::Axis& axis, int x, int y) {
  const int pairs = axis.taps / 2;
  const __m128i* lanes = reinterpret_cast<const __m128i*>(axis.lanes.data());
  const __m128i px = TapPairs<Pairs>(row, axis.first[x], lanes + static_cast<ptrdiff_t>(x) * pairs, pairs);
  const __m128i py = TapPairs<Pairs>(row, axis.first[y], lanes + static_cast<ptrdiff_t>(y) * pairs, pairs);
  return _mm_add_epi16(_mm_unpacklo_epi64(px, py), _mm_unpackhi_epi64(px, py));
}

// Four pixels of 256 x the channel (two and two) as opaque 8-bit pixels; round holds half a level plus
// half a unit for each multiply that truncated on the way.
inline __m128i Finish(__m128i low, __m128i high, __m128i round) {
  low = _mm_srli_epi16(_mm_adds_epu16(low, round), 8);
  high = _mm_srli_epi16(_mm_adds_epu16(high, round), 8);
  return _mm_or_si128(_mm_packus_epi16(low, high), kOpaque);
}

// A source row filtered across into a row of lanes (the ring's); an odd last pixel is made twice.
template <int Pairs>
void AcrossToLanesOf(const uint32_t* row, const FrameScaler::Axis& axis, uint16_t* out) {
  for (int x = 0; x < axis.target; x += 2) {
    const int y = x + 1 < axis.target ? x + 1 : x;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * static_cast<ptrdiff_t>(x)), TwoAcross<Pairs>(row, axis, x, y));
  }
}

void AcrossToLanes(const uint32_t* row, const FrameScaler::Axis& axis, uint16_t* out) {
  switch (axis.taps) {
    case 2: AcrossToLanesOf<1>(row, axis, out); break;
    case 4: AcrossToLanesOf<2>(row, axis, out); break;
    default: AcrossToLanesOf<0>(row, axis, out); break;
  }
}

// A row already mixed down filtered across into width target pixels.
template <int Pairs>
void AcrossToPixelsOf(const uint16_t* row, const FrameScaler::Axis& axis, __m128i round, uint32_t* out) {
  const int width = axis.target;
  int x = 0;
  for (; x + 4 <= width; x += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     Finish(TwoAcross<Pairs>(row, axis, x, x + 1), TwoAcross<Pairs>(row, axis, x + 2, x + 3), round));
  if (x < width) {
    const int last = width - 1;
    uint32_t four[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(four),
                     Finish(TwoAcross<Pairs>(row, axis, x, std::min(x + 1, last)),
                            TwoAcross<Pairs>(row, axis, std::min(x + 2, last), std::min(x + 3, last)), round));
    for (int i = 0; x + i < width; ++i) out[x + i] = four[i];
  }
}

void AcrossToPixels(const uint16_t* row, const FrameScaler::Axis& axis, __m128i round, uint32_t* out) {
  switch (axis.taps) {
    case 2: AcrossToPixelsOf<1>(row, axis, round, out); break;
    case 4: AcrossToPixelsOf<2>(row, axis, round, out); break;
    default: AcrossToPixelsOf<0>(row, axis, round, out); break;
  }
}

// [SECTION] Down
// count source rows of width pixels mixed down into a row of lanes, four pixels at a time; the row of
// lanes holds whole fours, the pixels past width made from zeros.
template <int Count>
void DownToLanesOf(const uint32_t* const* rows, const uint16_t* weight, int count, int from, int width, uint16_t* out) {
  const int n = Count > 0 ? Count : count;
  const __m128i zero = _mm_setzero_si128();
  int x = from;
  for (; x + 4 <= width; x += 4) {
    __m128i low = zero, high = zero;
    for (int t = 0; t < n; ++t) {
      const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + x));
      const __m128i w = _mm_set1_epi16(static_cast<int16_t>(weight[t]));
      low = _mm_add_epi16(low, _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, four), w));
      high = _mm_add_epi16(high, _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, four), w));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * static_cast<ptrdiff_t>(x)), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * static_cast<ptrdiff_t>(x) + 8), high);
  }
  if (x < width) {
    __m128i low = zero, high = zero;
    for (int t = 0; t < n; ++t) {
      uint32_t four[4] = {};
      std::copy(rows[t] + x, rows[t] + width, four);
      const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(four));
      const __m128i w = _mm_set1_epi16(static_cast<int16_t>(weight[t]));
      low = _mm_add_epi16(low, _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, in), w));
      high = _mm_add_epi16(high, _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, in), w));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * static_cast<ptrdiff_t>(x)), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * static_cast<ptrdiff_t>(x) + 8), high);
  }
}

// The same with AVX2, eight pixels at a time, where the processor has it; returns where it stopped.
template <int Count>
__attribute__((target("avx2"))) int DownToLanesWideOf(const uint32_t* const* rows, const uint16_t* weight, int count,
                                                       int width, uint16_t* out) {
  const int n = Count > 0 ? Count : count;
  const __m256i zero = _mm256_setzero_si256();
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    __m256i low = zero, high = zero;  // pixels 0 1 4 5 and 2 3 6 7: the unpacks work within each half
    for (int t = 0; t < n; ++t) {
      const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + x));
      const __m256i w = _mm256_set1_epi16(static_cast<int16_t>(weight[t]));
      low = _mm256_add_epi16(low, _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, eight), w));
      high = _mm256_add_epi16(high, _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, eight), w));
    }
    __m256i* to = reinterpret_cast<__m256i*>(out + 4 * static_cast<ptrdiff_t>(x));
    _mm256_storeu_si256(to, _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(low, high, 0x31));
  }
  return x;
}

const bool kHaveAvx2 = [] {
  __builtin_cpu_init();  // a static initialiser may run before the runtime's own
  return __builtin_cpu_supports("avx2") != 0;
}();

void DownToLanes(const uint32_t* const* rows, const uint16_t* weight, int count, int width, uint16_t* out) {
  int done = 0;
  if (kHaveAvx2) {
    switch (count) {
      case 1: done = DownToLanesWideOf<1>(rows, weight, count, width, out); break;
      case 2: done = DownToLanesWideOf<2>(rows, weight, count, width, out); break;
      case 3: done = DownToLanesWideOf<3>(rows, weight, count, width, out); break;
      default: done = DownToLanesWideOf<0>(rows, weight, count, width, out); break;
    }
  }
  switch (count) {
    case 1: DownToLanesOf<1>(rows, weight, count, done, width, out); break;
    case 2: DownToLanesOf<2>(rows, weight, count, done, width, out); break;
    case 3: DownToLanesOf<3>(rows, weight, count, done, width, out); break;
    default: DownToLanesOf<0>(rows, weight, count, done, width, out); break;
  }
}

// count rows of lanes (the ring's, whole fours) mixed down into width target pixels.
template <int Count>
void DownToPixelsOf(const uint16_t* const* rows, const uint16_t* weight, int count, int width, __m128i round,
                    uint32_t* out) {
  const int n = Count > 0 ? Count : count;
  int x = 0;
  for (; x < width; x += 4) {
    __m128i low = _mm_setzero_si128(), high = low;
    for (int t = 0; t < n; ++t) {
      const __m128i* in = reinterpret_cast<const __m128i*>(rows[t] + 4 * static_cast<ptrdiff_t>(x));
      const __m128i w = _mm_set1_epi16(static_cast<int16_t>(weight[t]));
      low = _mm_add_epi16(low, _mm_mulhi_epu16(_mm_loadu_si128(in), w));
      high = _mm_add_epi16(high, _mm_mulhi_epu16(_mm_loadu_si128(in + 1), w));
    }
    const __m128i four = Finish(low, high, round);
    if (x + 4 <= width) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), four);
    } else {
      uint32_t last[4];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(last), four);
      for (int i = 0; x + i < width; ++i) out[x + i] = last[i];
    }
  }
}

// The same with AVX2, eight pixels at a time from pixel `from`, where the processor has it; returns
// where it stopped. Streamed, the stores go to memory past the caches (a frame larger than they are
// would only push out what the next rows read); out + from is then 32-byte aligned.
template <int Count, bool Stream>
__attribute__((target("avx2"))) int DownToPixelsWideOf(const uint16_t* const* rows, const uint16_t* weight, int count,
                                                        int from, int width, __m128i round, uint32_t* out) {
  const int n = Count > 0 ? Count : count;
  const __m256i wideRound = _mm256_broadcastsi128_si256(round);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  int x = from;
  for (; x + 8 <= width; x += 8) {
    __m256i low = _mm256_setzero_si256(), high = low;
    for (int t = 0; t < n; ++t) {
      const __m256i* in = reinterpret_cast<const __m256i*>(rows[t] + 4 * static_cast<ptrdiff_t>(x));
      const __m256i w = _mm256_set1_epi16(static_cast<int16_t>(weight[t]));
      low = _mm256_add_epi16(low, _mm256_mulhi_epu16(_mm256_loadu_si256(in), w));
      high = _mm256_add_epi16(high, _mm256_mulhi_epu16(_mm256_loadu_si256(in + 1), w));
    }
    low = _mm256_srli_epi16(_mm256_adds_epu16(low, wideRound), 8);
    high = _mm256_srli_epi16(_mm256_adds_epu16(high, wideRound), 8);
    // The pack works within each half: pixels 0 1 4 5 2 3 6 7, put back in order.
    const __m256i eight = _mm256_or_si256(_mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8), opaque);
    if (Stream)
      _mm256_stream_si256(reinterpret_cast<__m256i*>(out + x), eight);
    else
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), eight);
  }
  return x;
}

template <bool Stream>
int DownToPixelsWide(const uint16_t* const* rows, const uint16_t* weight, int count, int from, int width, __m128i round,
                     uint32_t* out) {
  switch (count) {
    case 1: return DownToPixelsWideOf<1, Stream>(rows, weight, count, from, width, round, out);
    case 2: return DownToPixelsWideOf<2, Stream>(rows, weight, count, from, width, round, out);
    case 3: return DownToPixelsWideOf<3, Stream>(rows, weight, count, from, width, round, out);
    default: return DownToPixelsWideOf<0, Stream>(rows, weight, count, from, width, round, out);
  }
}

// The SSE2 loop over pixels from .. to - 1 of the row; the rows of lanes are read from `from` on.
void DownToPixelsPart(const uint16_t* const* rows, const uint16_t* weight, int count, int from, int to, __m128i round,
                      uint32_t* out) {
  if (from >= to) return;
  const uint16_t* shifted[kMaxRestRows];
  if (from > 0) {
    for (int t = 0; t < count; ++t) shifted[t] = rows[t] + 4 * static_cast<ptrdiff_t>(from);
    rows = shifted;
  }
  switch (count) {
    case 1: DownToPixelsOf<1>(rows, weight, count, to - from, round, out + from); break;
    case 2: DownToPixelsOf<2>(rows, weight, count, to - from, round, out + from); break;
    case 3: DownToPixelsOf<3>(rows, weight, count, to - from, round, out + from); break;
    default: DownToPixelsOf<0>(rows, weight, count, to - from, round, out + from); break;
  }
}

void DownToPixels(const uint16_t* const* rows, const uint16_t* weight, int count, int width, __m128i round, bool stream,
                  uint32_t* out) {
  if (!kHaveAvx2 || count > kMaxRestRows) {
    DownToPixelsPart(rows, weight, count, 0, width, round, out);
    return;
  }
  // Streamed stores take 32-byte aligned addresses: the pixels before the first one are made narrow.
  int head = 0;
  const uintptr_t at = reinterpret_cast<uintptr_t>(out);
  if (stream && at % 4 != 0) stream = false;
  if (stream) head = std::min(width, static_cast<int>((32 - at % 32) % 32 / 4));
  DownToPixelsPart(rows, weight, count, 0, head, round, out);
  const int done = stream ? DownToPixelsWide<true>(rows, weight, count, head, width, round, out)
                          : DownToPixelsWide<false>(rows, weight, count, head, width, round, out);
  // The last pixels short of eight.
  DownToPixelsPart(rows, weight, count, done, width, round, out);
}

// Half a level, and half a unit for each truncating multiply a lane went through (one a tap across and
// one a row down), so that the truncations do not pull the result down.
__m128i Rounding(int tapsAcross, int rowsDown) {
  return _mm_set1_epi16(static_cast<int16_t>(128 + (tapsAcross + rowsDown) / 2));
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
    // Weights in 1/65536ths; what rounding leaves over goes to the largest.
    std::vector<int> q(span.size());
    int total = 0;
    size_t largest = 0;
    for (size_t k = 0; k < span.size(); ++k) {
      q[k] = static_cast<int>(std::lround(span[k] * kWhole));
      total += q[k];
      if (span[k] > span[largest]) largest = k;
    }
    q[largest] += kWhole - total;
    // The taps are read as one run of axis->taps pixels, kept inside the source where it is that wide.
    int first = start[static_cast<size_t>(i)];
    if (first + axis->taps > source) first = std::max(0, source - axis->taps);
    axis->first[static_cast<size_t>(i)] = first;
    uint16_t* w = axis->weights.data() + static_cast<size_t>(i) * axis->taps;
    for (size_t k = 0; k < span.size(); ++k) {
      const int at = start[static_cast<size_t>(i)] + static_cast<int>(k) - first;
      if (at < axis->taps) w[at] = static_cast<uint16_t>(std::min(q[k], kWhole - 1));
    }
  }
  // The same weights as the across pass multiplies them: a pair of taps a register, each weight over
  // its pixel's four lanes.
  axis->lanes.assign(axis->weights.size() * 4, 0);
  for (size_t tap = 0; tap < axis->weights.size(); ++tap)
    std::fill_n(axis->lanes.begin() + static_cast<ptrdiff_t>(tap * 4), 4, axis->weights[tap]);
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
  // What each order multiplies: across first filters every source row at the target's width, then
  // mixes at the target's size; down first mixes every target row at the source's width, then filters.
  // A tap down costs about half a tap across (its pixels come in whole registers, not gathered pairs).
  const double acrossFirst = static_cast<double>(height) * targetWidth * columns_.taps +
                             0.5 * static_cast<double>(targetHeight) * targetWidth * rows_.taps;
  const double downFirst = 0.5 * static_cast<double>(targetHeight) * width * rows_.taps +
                           static_cast<double>(targetHeight) * targetWidth * columns_.taps;
  if (downFirst < acrossFirst)
    ScaleDownFirst(pixels, pitch, target, targetPitch);
  else
    ScaleAcrossFirst(pixels, pitch, target, targetPitch);
}

// The rows of one target row: the source rows that weigh something in it, and their weights.
int FrameScaler::TapRows(int y, int* rows, uint16_t* weights) const {
  const int first = rows_.first[static_cast<size_t>(y)];
  const uint16_t* w = rows_.weights.data() + static_cast<size_t>(y) * rows_.taps;
  int count = 0;
  for (int t = 0; t < rows_.taps; ++t) {
    if (w[t] == 0) continue;  // a tap that weighs nothing is neither filtered nor read
    rows[count] = first + t;
    weights[count++] = w[t];
  }
  return count;
}

void FrameScaler::ScaleDownFirst(const uint32_t* pixels, int pitch, void* target, int targetPitch) {
  const int width = columns_.source;
  // One row mixed down at the source's width, in whole fours and at least a run of taps wide; what lies
  // past the frame's width stays zero.
  const size_t lanes = static_cast<size_t>(std::max((width + 3) & ~3, columns_.taps)) * 4;
  mixed_.assign(lanes, 0);
  rowIndex_.resize(static_cast<size_t>(rows_.taps));
  tapWeights_.resize(static_cast<size_t>(rows_.taps));
  sourceRows_.resize(static_cast<size_t>(rows_.taps));
  const uint8_t* source = reinterpret_cast<const uint8_t*>(pixels);
  for (int y = 0; y < rows_.target; ++y) {
    const int count = TapRows(y, rowIndex_.data(), tapWeights_.data());
    for (int t = 0; t < count; ++t)
      sourceRows_[static_cast<size_t>(t)] =
          reinterpret_cast<const uint32_t*>(source + static_cast<ptrdiff_t>(rowIndex_[static_cast<size_t>(t)]) * pitch);
    DownToLanes(sourceRows_.data(), tapWeights_.data(), count, width, mixed_.data());
    AcrossToPixels(mixed_.data(), columns_, Rounding(columns_.taps, count),
                   reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(target) + static_cast<ptrdiff_t>(y) * targetPitch));
  }
}

void FrameScaler::ScaleAcrossFirst(const uint32_t* pixels, int pitch, void* target, int targetPitch) {
  const int width = columns_.source, targetWidth = columns_.target;
  const int slots = rows_.taps;
  const size_t rowLanes = static_cast<size_t>((targetWidth + 3) & ~3) * 4;
  ring_.resize(rowLanes * slots);
  ringRow_.assign(static_cast<size_t>(slots), -1);
  ringRows_.resize(static_cast<size_t>(slots));
  rowIndex_.resize(static_cast<size_t>(slots));
  tapWeights_.resize(static_cast<size_t>(slots));
  const uint8_t* source = reinterpret_cast<const uint8_t*>(pixels);
  // A frame narrower than a run of taps is read from a widened copy of each row.
  const bool widen = width < columns_.taps;
  if (widen) padded_.assign(static_cast<size_t>(columns_.taps), 0);
  // A target larger than the caches is written past them.
  const bool stream = static_cast<int64_t>(targetWidth) * rows_.target * 4 >= kStreamBytes;
  for (int y = 0; y < rows_.target; ++y) {
    const int count = TapRows(y, rowIndex_.data(), tapWeights_.data());
    for (int t = 0; t < count; ++t) {
      const int row = rowIndex_[static_cast<size_t>(t)];
      const size_t slot = static_cast<size_t>(row % slots);
      uint16_t* filtered = ring_.data() + slot * rowLanes;
      if (ringRow_[slot] != row) {
        const uint32_t* in = reinterpret_cast<const uint32_t*>(source + static_cast<ptrdiff_t>(row) * pitch);
        if (widen) {
          std::copy(in, in + width, padded_.begin());
          in = padded_.data();
        }
        AcrossToLanes(in, columns_, filtered);
        ringRow_[slot] = row;
      }
      ringRows_[static_cast<size_t>(t)] = filtered;
    }
    DownToPixels(ringRows_.data(), tapWeights_.data(), count, targetWidth, Rounding(columns_.taps, count), stream,
                 reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(target) + static_cast<ptrdiff_t>(y) * targetPitch));
  }
  if (stream) _mm_sfence();  // the streamed stores are seen before whoever reads the target next
}

void CopyOpaque(const uint32_t* pixels, int width, int height, int pitch, void* target, int targetPitch) {
  for (int y = 0; y < height; ++y) {
    const uint32_t* in = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) +
                                                           static_cast<ptrdiff_t>(y) * pitch);
    uint32_t* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(target) + static_cast<ptrdiff_t>(y) * targetPitch);
    int x = 0;
    for (; x + 4 <= width; x += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                       _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)), kOpaque));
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
