// The reduced copies of a picture for display far zoomed out: each halves the one before by the mean
// of 2 x 2 texels (area averaging), so a picture drawn at a quarter of its size or less samples a copy
// whose texels are already the means of the pixels they cover, and does not shimmer when panned.
#include <emmintrin.h>

#include "platform/image/image.h"

namespace image {
namespace {

// The rounded mean of four texels per channel, exact.
inline uint32_t Mean4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t sum = ((a >> shift) & 255) + ((b >> shift) & 255) + ((c >> shift) & 255) + ((d >> shift) & 255);
    out |= ((sum + 2) >> 2) << shift;
  }
  return out;
}

}  // namespace

void HalvePicture(const uint32_t* src, int width, int height, size_t src_stride, uint32_t* dst) {
  if (!src || !dst || width <= 0 || height <= 0) return;
  const int out_w = (width + 1) / 2, out_h = (height + 1) / 2;
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  for (int y = 0; y < out_h; ++y) {
    const uint32_t* r0 = src + size_t(2 * y) * src_stride;
    // An odd last row is its own pair, as an odd last column is below: the edge texels count twice.
    const uint32_t* r1 = 2 * y + 1 < height ? r0 + src_stride : r0;
    uint32_t* out = dst + size_t(y) * size_t(out_w);
    int x = 0;
    // Four output texels from eight of each row: the sums of the column pairs in 16-bit lanes.
    for (; 2 * x + 8 <= width; x += 4) {
      const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 2 * x));
      const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 2 * x + 4));
      const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 2 * x));
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 2 * x + 4));
      // Per texel pair (2i, 2i + 1): lanes of texel 2i and 2i + 1, both rows summed.
      const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero));
      const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero));
      const __m128i lo1 = _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero));
      const __m128i hi1 = _mm_add_epi16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(b1, zero));
      // lo holds texels 0 and 1: add its halves for output 0; hi texels 2 and 3 for output 1.
      const __m128i s0 = _mm_add_epi16(lo, _mm_srli_si128(lo, 8));
      const __m128i s1 = _mm_add_epi16(hi, _mm_srli_si128(hi, 8));
      const __m128i s2 = _mm_add_epi16(lo1, _mm_srli_si128(lo1, 8));
      const __m128i s3 = _mm_add_epi16(hi1, _mm_srli_si128(hi1, 8));
      __m128i m01 = _mm_unpacklo_epi64(s0, s1), m23 = _mm_unpacklo_epi64(s2, s3);
      m01 = _mm_srli_epi16(_mm_add_epi16(m01, two), 2);
      m23 = _mm_srli_epi16(_mm_add_epi16(m23, two), 2);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(m01, m23));
    }
    for (; x < out_w; ++x) {
      const int x0 = 2 * x, x1 = 2 * x + 1 < width ? 2 * x + 1 : 2 * x;
      out[x] = Mean4(r0[x0], r0[x1], r1[x0], r1[x1]);
    }
  }
}

}  // namespace image
