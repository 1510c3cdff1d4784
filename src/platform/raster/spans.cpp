// The rasteriser's row loops: texel fetch, modulation and blending over one row of pixels.
// The blends run four pixels at a time in 16-bit lanes (SSE2, present on every x86-64) and give exactly
// the per-channel results of BlendPixel: each product rounded to the nearest of x / 255, sums saturated.
#include "platform/raster/spans.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/raster/raster.h"

#if defined(__SSE2__)
#include <immintrin.h>
#define TL_RASTER_SSE2 1
// Loops for CPUs with AVX2, chosen at run time; the build itself assumes only SSE2.
#define TL_AVX2 __attribute__((target("avx2")))
#endif

namespace raster {

#if TL_RASTER_SSE2
// Asked while the program's static data is set up, possibly before the C library's own set-up ran: the
// CPU is probed here explicitly rather than relying on that order.
static bool CpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
static bool CpuHasAvx512() {
  return CpuHasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}
static const bool gCpuAvx2 = CpuHasAvx2();
static const bool gCpuAvx512 = CpuHasAvx512();
static bool gHaveAvx2 = gCpuAvx2;
static bool gHaveAvx512 = gCpuAvx512;
#define TL_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq")))
#endif

void LimitInstructionSet(InstructionSet limit) {
#if TL_RASTER_SSE2
  gHaveAvx2 = gCpuAvx2 && limit >= InstructionSet::Avx2;
  gHaveAvx512 = gCpuAvx512 && limit >= InstructionSet::Avx512;
#else
  (void)limit;
#endif
}

bool CpuHasInstructionSet(InstructionSet set) {
#if TL_RASTER_SSE2
  if (set == InstructionSet::Avx512) return gCpuAvx512;
  if (set == InstructionSet::Avx2) return gCpuAvx2;
#endif
  return set == InstructionSet::Sse2;  // the narrowest loops, plain ones where there is no SSE2
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Texel fetch
// ---------------------------------------------------------------------------------------------
static inline int Address(int i, int size, bool wrap) {
  if (wrap) {
    if ((size & (size - 1)) == 0) return i & (size - 1);
    const int m = i % size;
    return m < 0 ? m + size : m;
  }
  return i < 0 ? 0 : (i >= size ? size - 1 : i);
}

// Linear blend of two pixels by f/128 (7-bit weights) in two 16-bit lanes per word; exact when f is 0 or
// both are equal. The fast row loop below computes the very same values.
static inline uint32_t Lerp(uint32_t a, uint32_t b, uint32_t f) {
  const uint32_t g = 128 - f;
  const uint32_t rb = (((a & 0x00FF00FFu) * g + (b & 0x00FF00FFu) * f) >> 7) & 0x00FF00FFu;
  const uint32_t ag = ((((a >> 8) & 0x00FF00FFu) * g + ((b >> 8) & 0x00FF00FFu) * f) << 1) & 0xFF00FF00u;
  return rb | ag;
}

// The four nearest texels: first down the columns by fy, then across by fx.
static inline uint32_t Bilinear(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, uint32_t fx, uint32_t fy) {
  return Lerp(Lerp(c00, c01, fy), Lerp(c10, c11, fy), fx);
}

static inline uint32_t Fraction7(int64_t s) { return uint32_t(s >> 25) & 0x7F; }

static void FetchPoint(const SpanSampler& sm, int64_t s, int64_t t, int64_t ds, int64_t dt, int n, uint32_t* out) {
  const int w = sm.width, h = sm.height;
  if (dt == 0) {
    const uint32_t* row = sm.texels + size_t(Address(int(t >> 32), h, sm.wrapV)) * w;
    const int64_t last = s + ds * (n - 1);
    const int64_t lo = std::min(s, last) >> 32, hi = std::max(s, last) >> 32;
    if (lo >= 0 && hi < w) {
      if (ds == (int64_t(1) << 32)) {
        std::memcpy(out, row + (s >> 32), size_t(n) * 4);
      } else {
        for (int i = 0; i < n; ++i, s += ds) out[i] = row[s >> 32];
      }
    } else {
      for (int i = 0; i < n; ++i, s += ds) out[i] = row[Address(int(s >> 32), w, sm.wrapU)];
    }
  } else {
    for (int i = 0; i < n; ++i, s += ds, t += dt)
      out[i] = sm.texels[size_t(Address(int(t >> 32), h, sm.wrapV)) * w + Address(int(s >> 32), w, sm.wrapU)];
  }
}

// One pixel of the linear filter with full addressing; s and t already moved back by half a texel.
static inline uint32_t LinearAt(const SpanSampler& sm, int64_t s, int64_t t) {
  const int w = sm.width, h = sm.height;
  const int tx = int(s >> 32), ty = int(t >> 32);
  int x0, x1, y0, y1;
  if (unsigned(tx) < unsigned(w - 1) && unsigned(ty) < unsigned(h - 1)) {
    x0 = tx; x1 = tx + 1; y0 = ty; y1 = ty + 1;
  } else {
    x0 = Address(tx, w, sm.wrapU); x1 = Address(tx + 1, w, sm.wrapU);
    y0 = Address(ty, h, sm.wrapV); y1 = Address(ty + 1, h, sm.wrapV);
  }
  const uint32_t* r0 = sm.texels + size_t(y0) * w;
  const uint32_t* r1 = sm.texels + size_t(y1) * w;
  return Bilinear(r0[x0], r0[x1], r1[x0], r1[x1], Fraction7(s), Fraction7(t));
}

#if TL_RASTER_SSE2
// a + (b - a) f / 128 in 16-bit lanes holding 8-bit values, as Lerp computes each channel.
static inline __m128i Lerp16x(__m128i a, __m128i b, __m128i f) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_slli_epi16(a, 7), _mm_mullo_epi16(_mm_sub_epi16(b, a), f)), 7);
}
#endif

// The rows of a span that keeps to one texel row pair: the two rows are blended once into 16-bit lanes,
// then each pixel blends two neighbours of that row.
alignas(64) static thread_local uint16_t gVertical[(4096 * 2 + 2) * 4];

#if TL_RASTER_SSE2
// The rows a shrinking picture's next target row reads are asked for while this one is blended (a row of
// a wide texture spans two memory pages, where the hardware's own prefetch stops): one line of each of
// the two rows at `ahead` for every 16 texels.
static inline void PrefetchRows(const uint32_t* ahead, size_t pitch) {
  asm volatile("prefetcht0 (%0)\n\tprefetcht0 (%0,%1)" : : "r"(ahead), "r"(pitch * 4));
}

TL_AVX2 static int BlendRowsTo16Avx2(const uint32_t* r0, const uint32_t* r1, int count, uint32_t fy, uint16_t* out,
                                     const uint32_t* ahead, size_t pitch) {
  const __m256i f = _mm256_set1_epi16(int16_t(fy));
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    if (ahead && (i & 15) == 0) PrefetchRows(ahead + i, pitch);
    const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + i)));
    if (fy == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), a);
      continue;
    }
    const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + i)));
    const __m256i v = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_slli_epi16(a, 7), _mm256_mullo_epi16(_mm256_sub_epi16(b, a), f)), 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), v);
  }
  return i;
}

// a + (b - a) f / 128 in 16-bit lanes holding 8-bit values; never leaves 0..32640 before the shift.
TL_AVX2 static inline __m256i Lerp16(__m256i a, __m256i b, __m256i f) {
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_slli_epi16(a, 7), _mm256_mullo_epi16(_mm256_sub_epi16(b, a), f)), 7);
}

// Steps of exactly one or two texels keep one fraction along the span and read the row in order.
TL_AVX2 static int LerpAcrossStepAvx2(const uint16_t* row16, int64_t s, int step, int n, uint32_t* out) {
  const __m256i f = _mm256_set1_epi16(int16_t(Fraction7(s)));
  const uint16_t* p = row16 + 4 * (s >> 32);
  int i = 0;
  if (step == 1) {
    for (; i + 8 <= n; i += 8, p += 32) {
      const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4));
      const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
      const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 20));
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(Lerp16(a0, b0, f), Lerp16(a1, b1, f)), _MM_SHUFFLE(3, 1, 2, 0));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
    }
  } else {
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; i + 8 <= n; i += 8, p += 64) {
      __m256i r[2];
      for (int k = 0; k < 2; ++k) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k + 16));
        r[k] = Lerp16(_mm256_unpacklo_epi64(x, y), _mm256_unpackhi_epi64(x, y), f);  // pixels 0 2 | 1 3
      }
      const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(r[0], r[1]), order);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
    }
  }
  return i;
}

TL_AVX2 static int LerpAcrossAvx2(const uint16_t* row16, int64_t s, int64_t ds, int n, uint32_t* out) {
  if (ds == (int64_t(1) << 32) || ds == (int64_t(2) << 32)) return LerpAcrossStepAvx2(row16, s, int(ds >> 32), n, out);
  __m256i sv = _mm256_setr_epi64x(s, s + ds, s + 2 * ds, s + 3 * ds);
  const __m256i step = _mm256_set1_epi64x(4 * ds);
  const __m256i mask7 = _mm256_set1_epi64x(0x7F);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i r[2];
    for (int k = 0; k < 2; ++k) {
      const int64_t s0 = s, s1 = s + ds, s2 = s + 2 * ds, s3 = s + 3 * ds;
      s += 4 * ds;
      const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row16 + 4 * (s0 >> 32)));
      const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row16 + 4 * (s1 >> 32)));
      const __m128i l2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row16 + 4 * (s2 >> 32)));
      const __m128i l3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row16 + 4 * (s3 >> 32)));
      const __m256i x = _mm256_inserti128_si256(_mm256_castsi128_si256(l0), l2, 1);
      const __m256i y = _mm256_inserti128_si256(_mm256_castsi128_si256(l1), l3, 1);
      const __m256i a = _mm256_unpacklo_epi64(x, y), b = _mm256_unpackhi_epi64(x, y);
      __m256i f = _mm256_and_si256(_mm256_srli_epi64(sv, 25), mask7);
      f = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(f, 0), 0);
      sv = _mm256_add_epi64(sv, step);
      r[k] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_slli_epi16(a, 7), _mm256_mullo_epi16(_mm256_sub_epi16(b, a), f)), 7);
    }
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(r[0], r[1]), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
  }
  return i;
}
#endif

#if TL_RASTER_SSE2
// The same eight texels at a time, where AVX-512 is there.
TL_AVX512 static int BlendRowsTo16Avx512(const uint32_t* r0, const uint32_t* r1, int count, uint32_t fy, uint16_t* out,
                                         const uint32_t* ahead, size_t pitch) {
  const __m512i f = _mm512_set1_epi16(int16_t(fy));
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    if (ahead && (i & 15) == 0) PrefetchRows(ahead + i, pitch);
    const __m512i a = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + i)));
    const __m512i b = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + i)));
    const __m512i v = _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_slli_epi16(a, 7), _mm512_mullo_epi16(_mm512_sub_epi16(b, a), f)), 7);
    _mm512_storeu_si512(out + 4 * i, v);
  }
  return i;
}
#endif

// `ahead`, when not null, is the first texel of the two rows below r1 (pitch texels apart) to prefetch.
static void BlendRowsTo16(const uint32_t* r0, const uint32_t* r1, int count, uint32_t fy, uint16_t* out,
                          const uint32_t* ahead, size_t pitch) {
  int i = 0;
#if TL_RASTER_SSE2
  if (gHaveAvx512) i = BlendRowsTo16Avx512(r0, r1, count, fy, out, ahead, pitch);
  if (gHaveAvx2) i += BlendRowsTo16Avx2(r0 + i, r1 + i, count - i, fy, out + 4 * i, ahead ? ahead + i : nullptr, pitch);
  const __m128i zero = _mm_setzero_si128();
  const __m128i f = _mm_set1_epi16(int16_t(fy));
  for (; i + 4 <= count; i += 4) {
    if (ahead && (i & 15) == 0) PrefetchRows(ahead + i, pitch);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + i));
    const __m128i alo = _mm_unpacklo_epi8(a, zero), ahi = _mm_unpackhi_epi8(a, zero);
    if (fy == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), alo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 8), ahi);
      continue;
    }
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + i));
    const __m128i blo = _mm_unpacklo_epi8(b, zero), bhi = _mm_unpackhi_epi8(b, zero);
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_slli_epi16(alo, 7), _mm_mullo_epi16(_mm_sub_epi16(blo, alo), f)), 7);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_slli_epi16(ahi, 7), _mm_mullo_epi16(_mm_sub_epi16(bhi, ahi), f)), 7);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 8), hi);
  }
#else
  (void)ahead, (void)pitch;
#endif
  for (; i < count; ++i) {
    const uint32_t v = Lerp(r0[i], r1[i], fy);
    for (int k = 0; k < 4; ++k) out[4 * i + k] = uint16_t((v >> (8 * k)) & 0xFF);
  }
}

#if TL_RASTER_SSE2
// Steps below two texels (a picture shrunk no further than half), eight pixels at a time where AVX-512 is
// there: the eight pixels read at most sixteen neighbouring texels of the blended row, which two loads
// hold, and each pixel's pair is picked from those by index rather than loaded on its own. The row buffer
// holds `limit` texels; the loop stops where the sixteen would run past it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // GCC 12, inside its own AVX-512 headers
TL_AVX512 static int LerpAcrossAvx512(const uint16_t* row16, int64_t s, int64_t ds, int n, int limit, uint32_t* out) {
  const __m512i lane = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
  __m512i sv = _mm512_add_epi64(_mm512_set1_epi64(s), _mm512_mullo_epi64(lane, _mm512_set1_epi64(ds)));
  const __m512i step = _mm512_set1_epi64(8 * ds), mask7 = _mm512_set1_epi64(0x7F), one = _mm512_set1_epi64(1);
  int i = 0;
  for (; i + 8 <= n; i += 8, s += 8 * ds) {
    const int64_t first = s >> 32;
    if (first + 16 > limit) break;
    const uint16_t* p = row16 + 4 * first;
    const __m512i lo = _mm512_loadu_si512(p), hi = _mm512_loadu_si512(p + 32);
    const __m512i index = _mm512_sub_epi64(_mm512_srli_epi64(sv, 32), _mm512_set1_epi64(first));
    const __m512i a = _mm512_permutex2var_epi64(lo, index, hi);
    const __m512i b = _mm512_permutex2var_epi64(lo, _mm512_add_epi64(index, one), hi);
    __m512i f = _mm512_and_si512(_mm512_srli_epi64(sv, 25), mask7);
    f = _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(f, 0), 0);
    sv = _mm512_add_epi64(sv, step);
    const __m512i r =
        _mm512_srli_epi16(_mm512_add_epi16(_mm512_slli_epi16(a, 7), _mm512_mullo_epi16(_mm512_sub_epi16(b, a), f)), 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm512_cvtepi16_epi8(r));
  }
  return i;
}
#pragma GCC diagnostic pop
#endif

// `limit` is how many texels the row buffer holds.
static void LerpAcross(const uint16_t* row16, int64_t s, int64_t ds, int n, int limit, uint32_t* out) {
  int i = 0;
#if TL_RASTER_SSE2
  if (gHaveAvx512 && ds > 0 && ds < (int64_t(2) << 32) && ds != (int64_t(1) << 32)) {
    i = LerpAcrossAvx512(row16, s, ds, n, limit, out);
    s += i * ds;
  }
  if (gHaveAvx2) {
    const int done = LerpAcrossAvx2(row16, s, ds, n - i, out + i);
    i += done;
    s += done * ds;
  }
  for (; i + 4 <= n; i += 4) {
    __m128i r[2];
    for (int k = 0; k < 2; ++k) {
      const int64_t s0 = s, s1 = s + ds;
      s += 2 * ds;
      const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row16 + 4 * (s0 >> 32)));
      const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row16 + 4 * (s1 >> 32)));
      const __m128i f = _mm_set_epi64x(int64_t(Fraction7(s1) * 0x0001000100010001ull),
                                       int64_t(Fraction7(s0) * 0x0001000100010001ull));
      const __m128i a = _mm_unpacklo_epi64(l0, l1), b = _mm_unpackhi_epi64(l0, l1);
      r[k] = _mm_srli_epi16(_mm_add_epi16(_mm_slli_epi16(a, 7), _mm_mullo_epi16(_mm_sub_epi16(b, a), f)), 7);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(r[0], r[1]));
  }
#else
  (void)limit;
#endif
  for (; i < n; ++i, s += ds) {
    const uint16_t* p = row16 + 4 * (s >> 32);
    const uint32_t f = Fraction7(s);
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= ((uint32_t(p[k]) * (128 - f) + uint32_t(p[4 + k]) * f) >> 7) << (8 * k);
    out[i] = v;
  }
}

// A turned or shrunk picture walks across the texture's rows, where the hardware's own prefetch does not
// follow: the texel pairs a pixel this far along the span will read are asked for ahead of time.
constexpr int kPrefetchEvery = 2;  // pixels: neighbours mostly share their texel lines
constexpr int kPrefetchAhead = 160;  // pixels: about a main-memory latency ahead at this loop's pace

// Asks for the two texel rows a sample at (s, t) reads. The address is only a hint: one outside the
// texture (near its edges) is computed as a plain number and the CPU drops it without a fault. Written as
// the instruction itself: GCC 12 drops the intrinsic from loops such as these.
static inline void PrefetchPair(const SpanSampler& sm, int64_t s, int64_t t) {
#if TL_RASTER_SSE2
  const uintptr_t p = reinterpret_cast<uintptr_t>(sm.texels) + uintptr_t(((t >> 32) * sm.width + (s >> 32)) * 4);
  asm volatile("prefetcht0 (%0)\n\tprefetcht0 (%0,%1)" : : "r"(p), "r"(uintptr_t(sm.width) * 4));
#else
  (void)sm, (void)s, (void)t;
#endif
}

#if TL_RASTER_SSE2
// Whether all four texels of a sample lie inside the texture, so that no addressing is needed.
static inline bool PairInside(const SpanSampler& sm, int64_t s, int64_t t) {
  return uint64_t(s >> 32) < uint64_t(sm.width - 1) && uint64_t(t >> 32) < uint64_t(sm.height - 1);
}

// The linear filter at any step (a turned or scaled picture) over pixels whose texels need no addressing,
// two at a time: each pixel reads its texel pair from both rows as one 8-byte load each, blends the rows by
// fy and then the pair by fx, as LinearAt. The loop for CPUs without AVX2, and the last pixels of the AVX2
// loop; the device tests hold both to LinearAt's values.
template <bool kTurned>
__attribute__((always_inline)) static inline void LinearPairsBody(const SpanSampler& sm, int64_t s, int64_t t,
                                                                  int64_t ds, int64_t dt, int n, uint32_t* out) {
  const size_t w = size_t(sm.width);
  const __m128i zero = _mm_setzero_si128();
  const uint64_t lanes = 0x0001000100010001ull;
  int64_t ps = s + kPrefetchAhead * ds, pt = t + kPrefetchAhead * dt;
  int i = 0;
  for (; i + 2 <= n; i += 2, s += 2 * ds, t += 2 * dt) {
    if (kTurned && sm.prefetchAhead) {
      PrefetchPair(sm, ps, pt);
      if (kPrefetchEvery == 1) PrefetchPair(sm, ps + ds, pt + dt);
      ps += 2 * ds;
      pt += 2 * dt;
    }
    const int64_t s1 = s + ds, t1 = t + dt;
    const uint32_t* p0 = sm.texels + size_t(t >> 32) * w + size_t(s >> 32);
    const uint32_t* p1 = sm.texels + size_t(t1 >> 32) * w + size_t(s1 >> 32);
    const __m128i a = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)));
    const __m128i b = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0 + w)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1 + w)));
    __m128i fy, fx;
    if constexpr (kTurned) {
      fy = _mm_set_epi64x(int64_t(Fraction7(t1) * lanes), int64_t(Fraction7(t) * lanes));
    } else {
      fy = _mm_set1_epi16(int16_t(Fraction7(t)));
    }
    fx = _mm_set_epi64x(int64_t(Fraction7(s1) * lanes), int64_t(Fraction7(s) * lanes));
    // Rows blended per pixel: pixel 0 in the low half of v0, pixel 1 in the low half of v1.
    const __m128i fy0 = _mm_unpacklo_epi64(fy, fy), fy1 = _mm_unpackhi_epi64(fy, fy);
    const __m128i v0 = Lerp16x(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), fy0);
    const __m128i v1 = Lerp16x(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), fy1);
    const __m128i r = Lerp16x(_mm_unpacklo_epi64(v0, v1), _mm_unpackhi_epi64(v0, v1), fx);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(r, r));
  }
  if (i < n) out[i] = LinearAt(sm, s, t);
}

static void LinearPairsSse2(const SpanSampler& sm, int64_t s, int64_t t, int64_t ds, int64_t dt, int n, uint32_t* out) {
  if (dt != 0) LinearPairsBody<true>(sm, s, t, ds, dt, n, out); else LinearPairsBody<false>(sm, s, t, ds, dt, n, out);
}
// The texel pairs at p0 p1 | p2 p3, 8 bytes each.
TL_AVX2 static inline __m256i PairsOfFour(const uint32_t* p0, const uint32_t* p1, const uint32_t* p2, const uint32_t* p3) {
  const __m128i lo = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)));
  const __m128i hi = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p2)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p3)));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Index of the left texel in the upper row for each 64-bit lane's coordinates (never negative here).
TL_AVX2 static inline __m256i PairIndex(__m256i s, __m256i t, __m256i width) {
  return _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(t, 32), width), _mm256_srli_epi64(s, 32));
}

// The same four pixels at a time in 256-bit lanes, for CPUs with AVX2: two pixels' texel pairs in each
// 128-bit half, the same formula in every lane.
TL_AVX2 static void LinearPairsAvx2(const SpanSampler& sm, int64_t s, int64_t t, int64_t ds, int64_t dt, int n, uint32_t* out) {
  const size_t w = size_t(sm.width);
  const __m256i zero = _mm256_setzero_si256(), mask7 = _mm256_set1_epi64x(0x7F), width = _mm256_set1_epi64x(int64_t(w));
  __m256i sv = _mm256_setr_epi64x(s, s + ds, s + 2 * ds, s + 3 * ds);
  __m256i tv = _mm256_setr_epi64x(t, t + dt, t + 2 * dt, t + 3 * dt);
  const __m256i stepS = _mm256_set1_epi64x(4 * ds), stepT = _mm256_set1_epi64x(4 * dt);
  const __m256i aheadS = _mm256_set1_epi64x(kPrefetchAhead * ds), aheadT = _mm256_set1_epi64x(kPrefetchAhead * dt);
  const uintptr_t base = reinterpret_cast<uintptr_t>(sm.texels), rowBytes = w * 4;
  int i = 0;
  const bool ahead = dt != 0 && sm.prefetchAhead;
  for (; i + 4 <= n; i += 4) {
    if (ahead) {
      // The pixels this far ahead: their addresses as plain numbers (the CPU drops any outside the texture).
      const __m256i ahead = PairIndex(_mm256_add_epi64(sv, aheadS), _mm256_add_epi64(tv, aheadT), width);
      alignas(32) uint64_t at[4];
      _mm256_store_si256(reinterpret_cast<__m256i*>(at), ahead);
      for (int k = 0; k < 4; k += kPrefetchEvery)
        asm volatile("prefetcht0 (%0)\n\tprefetcht0 (%0,%1)" : : "r"(base + at[k] * 4), "r"(rowBytes));
    }
    alignas(32) uint64_t at[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), PairIndex(sv, tv, width));
    const uint32_t* p0 = sm.texels + at[0];
    const uint32_t* p1 = sm.texels + at[1];
    const uint32_t* p2 = sm.texels + at[2];
    const uint32_t* p3 = sm.texels + at[3];
    const __m256i a = PairsOfFour(p0, p1, p2, p3), b = PairsOfFour(p0 + w, p1 + w, p2 + w, p3 + w);
    // Each pixel's fractions in the four 16-bit lanes of its 64-bit lane: pixels 0 1 | 2 3.
    __m256i fy = _mm256_and_si256(_mm256_srli_epi64(tv, 25), mask7);
    __m256i fx = _mm256_and_si256(_mm256_srli_epi64(sv, 25), mask7);
    fy = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(fy, 0), 0);
    fx = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(fx, 0), 0);
    sv = _mm256_add_epi64(sv, stepS);
    tv = _mm256_add_epi64(tv, stepT);
    // Rows blended: pixels 0 | 2 from the low bytes of each half, 1 | 3 from the high bytes.
    const __m256i v0 = Lerp16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi64(fy, fy));
    const __m256i v1 = Lerp16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi64(fy, fy));
    const __m256i r = Lerp16(_mm256_unpacklo_epi64(v0, v1), _mm256_unpackhi_epi64(v0, v1), fx);  // pixels 0 1 | 2 3
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(r, r), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(packed));
  }
  s += int64_t(i) * ds;
  t += int64_t(i) * dt;
  if (i < n) {
    if (dt != 0) LinearPairsBody<true>(sm, s, t, ds, dt, n - i, out + i);
    else LinearPairsBody<false>(sm, s, t, ds, dt, n - i, out + i);
  }
}

// Eight pixels at a time where AVX-512 is there: the AVX2 loop's layout in four 128-bit lanes.
// GCC 12 wrongly finds an uninitialised value inside its own AVX-512 headers here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TL_AVX512 static inline __m128i PairsOfTwo(const uint32_t* p0, const uint32_t* p1) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)));
}
TL_AVX512 static inline __m512i PairsOfEight(const uint32_t* const* p, size_t row) {
  const __m512i lo = _mm512_castsi128_si512(PairsOfTwo(p[0] + row, p[1] + row));
  const __m512i a = _mm512_inserti64x2(lo, PairsOfTwo(p[2] + row, p[3] + row), 1);
  const __m512i b = _mm512_inserti64x2(a, PairsOfTwo(p[4] + row, p[5] + row), 2);
  return _mm512_inserti64x2(b, PairsOfTwo(p[6] + row, p[7] + row), 3);
}
TL_AVX512 static inline __m512i Lerp16z(__m512i a, __m512i b, __m512i f) {
  return _mm512_srli_epi16(_mm512_add_epi16(_mm512_slli_epi16(a, 7), _mm512_mullo_epi16(_mm512_sub_epi16(b, a), f)), 7);
}

TL_AVX512 static inline __m512i PairIndexZ(__m512i s, __m512i t, __m512i width) {
  return _mm512_add_epi64(_mm512_mul_epu32(_mm512_srli_epi64(t, 32), width), _mm512_srli_epi64(s, 32));
}

TL_AVX512 static void LinearPairsAvx512(const SpanSampler& sm, int64_t s, int64_t t, int64_t ds, int64_t dt, int n,
                                        uint32_t* out) {
  const size_t w = size_t(sm.width);
  const __m512i zero = _mm512_setzero_si512(), mask7 = _mm512_set1_epi64(0x7F), width = _mm512_set1_epi64(int64_t(w));
  const __m512i lane = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
  __m512i sv = _mm512_add_epi64(_mm512_set1_epi64(s), _mm512_mullo_epi64(lane, _mm512_set1_epi64(ds)));
  __m512i tv = _mm512_add_epi64(_mm512_set1_epi64(t), _mm512_mullo_epi64(lane, _mm512_set1_epi64(dt)));
  const __m512i stepS = _mm512_set1_epi64(8 * ds), stepT = _mm512_set1_epi64(8 * dt);
  const __m512i aheadS = _mm512_set1_epi64(kPrefetchAhead * ds), aheadT = _mm512_set1_epi64(kPrefetchAhead * dt);
  const __m512i firsts = _mm512_setr_epi64(0, 2, 4, 6, 0, 2, 4, 6);
  const uintptr_t base = reinterpret_cast<uintptr_t>(sm.texels), rowBytes = w * 4;
  int i = 0;
  const bool ahead = dt != 0 && sm.prefetchAhead;
  for (; i + 8 <= n; i += 8) {
    alignas(64) uint64_t at[8];
    if (ahead) {
      _mm512_store_si512(at, PairIndexZ(_mm512_add_epi64(sv, aheadS), _mm512_add_epi64(tv, aheadT), width));
      for (int k = 0; k < 8; k += kPrefetchEvery)
        asm volatile("prefetcht0 (%0)\n\tprefetcht0 (%0,%1)" : : "r"(base + at[k] * 4), "r"(rowBytes));
    }
    _mm512_store_si512(at, PairIndexZ(sv, tv, width));
    const uint32_t* p[8];
    for (int k = 0; k < 8; ++k) p[k] = sm.texels + at[k];
    const __m512i a = PairsOfEight(p, 0), b = PairsOfEight(p, w);
    __m512i fy = _mm512_and_si512(_mm512_srli_epi64(tv, 25), mask7);
    __m512i fx = _mm512_and_si512(_mm512_srli_epi64(sv, 25), mask7);
    fy = _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(fy, 0), 0);
    fx = _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(fx, 0), 0);
    sv = _mm512_add_epi64(sv, stepS);
    tv = _mm512_add_epi64(tv, stepT);
    const __m512i v0 = Lerp16z(_mm512_unpacklo_epi8(a, zero), _mm512_unpacklo_epi8(b, zero), _mm512_unpacklo_epi64(fy, fy));
    const __m512i v1 = Lerp16z(_mm512_unpackhi_epi8(a, zero), _mm512_unpackhi_epi8(b, zero), _mm512_unpackhi_epi64(fy, fy));
    const __m512i r = Lerp16z(_mm512_unpacklo_epi64(v0, v1), _mm512_unpackhi_epi64(v0, v1), fx);
    const __m512i packed = _mm512_permutexvar_epi64(firsts, _mm512_packus_epi16(r, r));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm512_castsi512_si256(packed));
  }
  if (i < n) LinearPairsAvx2(sm, s + int64_t(i) * ds, t + int64_t(i) * dt, ds, dt, n - i, out + i);
}
#pragma GCC diagnostic pop

// A span in three parts: pixels at the texture's edges before and after (addressed, by LinearAt) and the
// run between them, where every sample's texels lie inside. Along a straight span the inside pixels are
// one run, as the coordinates move in one direction.
static int LinearPairs(const SpanSampler& sm, int64_t s, int64_t t, int64_t ds, int64_t dt, int n, uint32_t* out) {
  if (sm.width < 2 || sm.height < 2) return 0;
  int a = 0, b = n;
  while (a < b && !PairInside(sm, s + a * ds, t + a * dt)) {
    out[a] = LinearAt(sm, s + a * ds, t + a * dt);
    ++a;
  }
  while (b > a && !PairInside(sm, s + (b - 1) * ds, t + (b - 1) * dt)) {
    --b;
    out[b] = LinearAt(sm, s + b * ds, t + b * dt);
  }
  if (b > a) {
    if (gHaveAvx512) LinearPairsAvx512(sm, s + a * ds, t + a * dt, ds, dt, b - a, out + a);
    else if (gHaveAvx2) LinearPairsAvx2(sm, s + a * ds, t + a * dt, ds, dt, b - a, out + a);
    else LinearPairsSse2(sm, s + a * ds, t + a * dt, ds, dt, b - a, out + a);
  }
  return n;
}
#endif

static void FetchLinear(const SpanSampler& sm, int64_t s, int64_t t, int64_t ds, int64_t dt, int n, uint32_t* out) {
  const int w = sm.width, h = sm.height;
  // Texel centres lie at i + 0.5: the four nearest of a sample are those around (s - 0.5, t - 0.5).
  s -= int64_t(1) << 31;
  t -= int64_t(1) << 31;
  int i = 0;
  // Along one texel row pair at steps up to two texels the two rows are blended once for the whole run;
  // a picture shrunk further would blend texels no pixel reads, and each pixel gathers its own pairs.
  if (dt == 0 && ds > 0 && ds <= (int64_t(2) << 32) && w >= 2) {
    // Pixels before the texture's first column pair and after its last take the addressed path.
    for (; i < n && (s >> 32) < 0; ++i, s += ds) out[i] = LinearAt(sm, s, t);
    const int64_t limit = int64_t(w - 1) << 32;
    int mid = 0;
    if (i < n && s < limit) mid = int(std::min<int64_t>(n - i, (limit - s + ds - 1) / ds));
    if (mid > 0) {
      const int lo = int(s >> 32), hi = int((s + (mid - 1) * ds) >> 32) + 1;
      if (hi - lo + 1 <= int(sizeof gVertical / 8)) {
        const int ty = int(t >> 32);
        const uint32_t* r0 = sm.texels + size_t(Address(ty, h, sm.wrapV)) * w;
        const uint32_t* r1 = sm.texels + size_t(Address(ty + 1, h, sm.wrapV)) * w;
        // Only rows inside the texture are prefetched.
        const uint32_t* ahead = ty >= 0 && ty + 3 < h ? sm.texels + size_t(ty + 2) * w + lo : nullptr;
        BlendRowsTo16(r0 + lo, r1 + lo, hi - lo + 1, Fraction7(t), gVertical, ahead, size_t(w));
        LerpAcross(gVertical, s - (int64_t(lo) << 32), ds, mid, int(sizeof gVertical / 8), out + i);
        i += mid;
        s += mid * ds;
      }
    }
  }
#if TL_RASTER_SSE2
  if (i < n) {
    const int done = LinearPairs(sm, s, t, ds, dt, n - i, out + i);
    i += done;
    s += done * ds;
    t += done * dt;
  }
#endif
  for (; i < n; ++i, s += ds, t += dt) out[i] = LinearAt(sm, s, t);
}

// out[i] = (in[i] | set) & keep: an opaque format's alpha and a mask colour's channels in one pass.
static void SetAndKeep(const uint32_t* in, uint32_t* out, int n, uint32_t set, uint32_t keep) {
  int i = 0;
#if TL_RASTER_SSE2
  const __m128i vs = _mm_set1_epi32(int(set)), vk = _mm_set1_epi32(int(keep));
  for (; i + 8 <= n; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(_mm_or_si128(a, vs), vk));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_and_si128(_mm_or_si128(b, vs), vk));
  }
#endif
  for (; i < n; ++i) out[i] = (in[i] | set) & keep;
}

void FetchSpan(const SpanSampler& sm, int64_t s, int64_t t, int64_t ds, int64_t dt, int n, uint32_t* out) {
  if (n <= 0) return;
  const bool adjust = sm.opaque || sm.keep != 0xFFFFFFFFu;
  const uint32_t set = sm.opaque ? 0xFF000000u : 0u;
  // A 1:1 row inside the texture that is adjusted is copied and adjusted in the same pass.
  if (adjust && !sm.linear && dt == 0 && ds == (int64_t(1) << 32) && (s >> 32) >= 0 && (s >> 32) + n <= sm.width &&
      (t >> 32) >= 0 && (t >> 32) < sm.height)
    return SetAndKeep(sm.texels + size_t(t >> 32) * sm.width + (s >> 32), out, n, set, sm.keep);
  if (sm.linear) FetchLinear(sm, s, t, ds, dt, n, out); else FetchPoint(sm, s, t, ds, dt, n, out);
  if (adjust) SetAndKeep(out, out, n, set, sm.keep);
}

void PrefetchSpan(const SpanSampler& sm, int64_t s, int64_t t, int64_t ds, int64_t dt, int n) {
  s -= int64_t(1) << 31;
  t -= int64_t(1) << 31;
  // Each ask covers two texel rows and a line of each: samples are taken as far apart as keeps every
  // row and line the span crosses covered.
  int every = 4;
  while (every > 1 && (std::llabs(every * dt) > int64_t(2) << 32 || std::llabs(every * ds) > int64_t(16) << 32)) every /= 2;
  for (int i = 0; i < n; i += every, s += every * ds, t += every * dt) PrefetchPair(sm, s, t);
}

uint32_t SampleAt(const SpanSampler& sm, double u, double v) {
  // Out-of-range coordinates (huge or not a number) are brought into a range the fixed point holds.
  double s = u * sm.width, t = v * sm.height;
  if (!(std::fabs(s) < 1e9)) s = 0;
  if (!(std::fabs(t) < 1e9)) t = 0;
  uint32_t out;
  FetchSpan(sm, int64_t(std::llround(s * 4294967296.0)), int64_t(std::llround(t * 4294967296.0)), 0, 0, 1, &out);
  return out;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Modulation
// ---------------------------------------------------------------------------------------------
#if TL_RASTER_SSE2
TL_AVX2 static int ModulateAvx2(uint32_t* px, int n, uint32_t c) {
  const __m256i cc = _mm256_cvtepu8_epi16(_mm_set1_epi32(int(c)));
  const __m256i k128 = _mm256_set1_epi16(128), k257 = _mm256_set1_epi16(257);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256i p = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i)));
    const __m256i v = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(p, cc), k128), k257);
    const __m256i packed = _mm256_packus_epi16(v, _mm256_permute2x128_si256(v, v, 0x01));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + i), _mm256_castsi256_si128(packed));
  }
  return i;
}

// A colour of only 0 and 255 channels, sixteen pixels at a time, the last ones by a masked store.
TL_AVX512 static int MaskChannelsAvx512(uint32_t* px, int n, uint32_t c) {
  const __m512i m = _mm512_set1_epi32(int(c));
  int i = 0;
  for (; i + 16 <= n; i += 16) _mm512_storeu_si512(px + i, _mm512_and_si512(_mm512_loadu_si512(px + i), m));
  if (i < n) {
    const __mmask16 rest = __mmask16((1u << (n - i)) - 1);
    _mm512_mask_storeu_epi32(px + i, rest, _mm512_and_si512(_mm512_maskz_loadu_epi32(rest, px + i), m));
  }
  return n;
}
#endif

void ModulateSpan(uint32_t* px, int n, uint32_t c) {
  // Channels of 255 keep a texel's value and channels of 0 clear it, exactly: a colour of only those
  // (0x00FFFFFF, a picture copied without its alpha) is a mask.
  bool mask = true;
  for (int k = 0; k < 32; k += 8) mask = mask && (((c >> k) & 0xFF) == 0 || ((c >> k) & 0xFF) == 0xFF);
  if (mask) {
    int i = 0;
#if TL_RASTER_SSE2
    if (gHaveAvx512) i = MaskChannelsAvx512(px, n, c);
    const __m128i m = _mm_set1_epi32(int(c));
    for (; i + 8 <= n; i += 8) {
      __m128i* p = reinterpret_cast<__m128i*>(px + i);
      _mm_storeu_si128(p, _mm_and_si128(_mm_loadu_si128(p), m));
      _mm_storeu_si128(p + 1, _mm_and_si128(_mm_loadu_si128(p + 1), m));
    }
#endif
    for (; i < n; ++i) px[i] &= c;
    return;
  }
  int i = 0;
#if TL_RASTER_SSE2
  if (gHaveAvx2) i = ModulateAvx2(px, n, c);
  const __m128i zero = _mm_setzero_si128();
  const __m128i k128 = _mm_set1_epi16(128), k257 = _mm_set1_epi16(257);
  const __m128i cc = _mm_unpacklo_epi8(_mm_set1_epi32(int(c)), zero);
  for (; i + 4 <= n; i += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i));
    __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), cc);
    __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), cc);
    lo = _mm_mulhi_epu16(_mm_add_epi16(lo, k128), k257);
    hi = _mm_mulhi_epu16(_mm_add_epi16(hi, k128), k257);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + i), _mm_packus_epi16(lo, hi));
  }
#endif
  const uint32_t ca = c >> 24, cr = (c >> 16) & 0xFF, cg = (c >> 8) & 0xFF, cb = c & 0xFF;
  for (; i < n; ++i) {
    const uint32_t p = px[i];
    px[i] = Mul255(p >> 24, ca) << 24 | Mul255((p >> 16) & 0xFF, cr) << 16 | Mul255((p >> 8) & 0xFF, cg) << 8 |
            Mul255(p & 0xFF, cb);
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Blends
// ---------------------------------------------------------------------------------------------
BlendKind ChooseBlend(bool enabled, uint32_t src, uint32_t dst) {
  if (!enabled) return BlendKind::Copy;
  if (src == kBlendOne && dst == kBlendZero) return BlendKind::Copy;
  if (src == kBlendSrcAlpha && dst == kBlendInvSrcAlpha) return BlendKind::Alpha;
  if (src == kBlendSrcAlpha && dst == kBlendOne) return BlendKind::AddAlpha;
  if (src == kBlendSrcColor && dst == kBlendOne) return BlendKind::AddColour;
  if (src == kBlendInvDestAlpha && dst == kBlendDestAlpha) return BlendKind::Mask;
  return BlendKind::General;
}

static inline uint32_t Factor(uint32_t f, uint32_t sc, uint32_t sa, uint32_t dc, uint32_t da) {
  switch (f) {
    case kBlendZero: return 0;
    case kBlendOne: return 255;
    case kBlendSrcColor: return sc;
    case kBlendInvSrcColor: return 255 - sc;
    case kBlendSrcAlpha: return sa;
    case kBlendInvSrcAlpha: return 255 - sa;
    case kBlendDestAlpha: return da;
    case kBlendInvDestAlpha: return 255 - da;
    case kBlendDestColor: return dc;
    case kBlendInvDestColor: return 255 - dc;
    default: return 0;
  }
}

// da is the alpha the factors read: the stored one, or 255 on a target without alpha.
static inline uint32_t GeneralPixel(uint32_t fs, uint32_t fd, uint32_t s, uint32_t d, uint32_t da) {
  const uint32_t sa = s >> 24;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
    const uint32_t v = Mul255(sc, Factor(fs, sc, sa, dc, da)) + Mul255(dc, Factor(fd, sc, sa, dc, da));
    out |= std::min(v, 255u) << shift;
  }
  return out;
}

uint32_t BlendPixel(const BlendSetup& b, uint32_t s, uint32_t d) {
  const uint32_t da = b.destAlphaOne ? 255u : d >> 24;
  switch (b.kind) {
    case BlendKind::Copy: return s;
    case BlendKind::Alpha: return GeneralPixel(kBlendSrcAlpha, kBlendInvSrcAlpha, s, d, da);
    case BlendKind::AddAlpha: return GeneralPixel(kBlendSrcAlpha, kBlendOne, s, d, da);
    case BlendKind::AddColour: return GeneralPixel(kBlendSrcColor, kBlendOne, s, d, da);
    case BlendKind::Mask: return GeneralPixel(kBlendInvDestAlpha, kBlendDestAlpha, s, d, da);
    case BlendKind::General: return GeneralPixel(b.source, b.destination, s, d, da);
  }
  return s;
}

#if TL_RASTER_SSE2
// x * f / 255 rounded, in 16-bit lanes holding products of two 8-bit values.
static inline __m128i Div255(__m128i x) {
  return _mm_mulhi_epu16(_mm_add_epi16(x, _mm_set1_epi16(128)), _mm_set1_epi16(257));
}
static inline __m128i AlphaLanes(__m128i x) {  // each pixel's alpha in all four of its lanes
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}
// Two pixels (in 16-bit lanes) of one of the kinds with a loop of their own.
template <BlendKind K>
static inline __m128i Blend2(__m128i s, __m128i d) {
  const __m128i k255 = _mm_set1_epi16(255);
  if constexpr (K == BlendKind::Alpha) {
    const __m128i sa = AlphaLanes(s);
    return _mm_adds_epu16(Div255(_mm_mullo_epi16(s, sa)), Div255(_mm_mullo_epi16(d, _mm_sub_epi16(k255, sa))));
  } else if constexpr (K == BlendKind::AddAlpha) {
    return _mm_adds_epu16(Div255(_mm_mullo_epi16(s, AlphaLanes(s))), d);
  } else if constexpr (K == BlendKind::AddColour) {
    return _mm_adds_epu16(Div255(_mm_mullo_epi16(s, s)), d);
  } else {  // Mask
    const __m128i da = AlphaLanes(d);
    return _mm_adds_epu16(Div255(_mm_mullo_epi16(s, _mm_sub_epi16(k255, da))), Div255(_mm_mullo_epi16(d, da)));
  }
}

template <BlendKind K>
static void BlendLoop(const uint32_t* src, uint32_t* dst, int n, const BlendSetup& b) {
  const __m128i zero = _mm_setzero_si128();
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    // Additive blends leave the target as it is where the source term is 0.
    if constexpr (K == BlendKind::AddColour) {
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(s, zero)) == 0xFFFF) continue;
    }
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    const __m128i lo = Blend2<K>(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
    const __m128i hi = Blend2<K>(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
  }
  for (; i < n; ++i) dst[i] = BlendPixel(b, src[i], dst[i]);
}

// Mode 12 with one colour: the source terms depend on the stored alpha only, and a stored alpha of 0 or
// 255 gives the colour or the old pixel exactly, so runs of those need no arithmetic.
static void MaskSolid(uint32_t colour, uint32_t* dst, int n, const BlendSetup& b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i s = _mm_unpacklo_epi8(_mm_set1_epi32(int(colour)), zero);
  const __m128i alphaMask = _mm_set1_epi32(int(0xFF000000u));
  const __m128i sc = _mm_set1_epi32(int(colour));
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    const __m128i a = _mm_and_si128(d, alphaMask);
    const int allZero = _mm_movemask_epi8(_mm_cmpeq_epi32(a, zero));
    if (allZero == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), sc);
      continue;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, alphaMask)) == 0xFFFF) continue;
    const __m128i lo = Blend2<BlendKind::Mask>(s, _mm_unpacklo_epi8(d, zero));
    const __m128i hi = Blend2<BlendKind::Mask>(s, _mm_unpackhi_epi8(d, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
  }
  for (; i < n; ++i) dst[i] = BlendPixel(b, colour, dst[i]);
}

// The same loops eight pixels at a time, for CPUs with AVX2.
TL_AVX2 static inline __m256i Div255x(__m256i x) {
  return _mm256_mulhi_epu16(_mm256_add_epi16(x, _mm256_set1_epi16(128)), _mm256_set1_epi16(257));
}
TL_AVX2 static inline __m256i AlphaLanesx(__m256i x) {
  return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(x, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}
// Each pixel's alpha byte in the four 16-bit lanes of that pixel, straight from packed pixels: the low
// and the high two pixels of each 128-bit half, as unpacklo and unpackhi would lay them out.
TL_AVX2 static inline __m256i AlphaLanesLo(__m256i packed) {
  const __m256i pick = _mm256_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1,
                                        3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1);
  return _mm256_shuffle_epi8(packed, pick);
}
TL_AVX2 static inline __m256i AlphaLanesHi(__m256i packed) {
  const __m256i pick = _mm256_setr_epi8(11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1,
                                        11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1);
  return _mm256_shuffle_epi8(packed, pick);
}
template <BlendKind K>
TL_AVX2 static inline __m256i Blend4(__m256i s, __m256i d) {
  const __m256i k255 = _mm256_set1_epi16(255);
  if constexpr (K == BlendKind::Alpha) {
    const __m256i sa = AlphaLanesx(s);
    return _mm256_adds_epu16(Div255x(_mm256_mullo_epi16(s, sa)),
                             Div255x(_mm256_mullo_epi16(d, _mm256_sub_epi16(k255, sa))));
  } else if constexpr (K == BlendKind::AddAlpha) {
    return _mm256_adds_epu16(Div255x(_mm256_mullo_epi16(s, AlphaLanesx(s))), d);
  } else if constexpr (K == BlendKind::AddColour) {
    return _mm256_adds_epu16(Div255x(_mm256_mullo_epi16(s, s)), d);
  } else {
    const __m256i da = AlphaLanesx(d);
    return _mm256_adds_epu16(Div255x(_mm256_mullo_epi16(s, _mm256_sub_epi16(k255, da))),
                             Div255x(_mm256_mullo_epi16(d, da)));
  }
}

template <BlendKind K>
TL_AVX2 static void BlendLoopAvx2(const uint32_t* src, uint32_t* dst, int n, const BlendSetup& b) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alphaMask = _mm256_set1_epi32(int(0xFF000000u));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    // Additive blends leave the target as it is where the source term is 0.
    if constexpr (K == BlendKind::AddColour) {
      if (_mm256_testz_si256(s, s)) continue;
    } else if constexpr (K == BlendKind::AddAlpha) {
      if (_mm256_testz_si256(s, alphaMask)) continue;
    }
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    const __m256i lo = Blend4<K>(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(d, zero));
    const __m256i hi = Blend4<K>(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(d, zero));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_packus_epi16(lo, hi));
  }
  for (; i < n; ++i) dst[i] = BlendPixel(b, src[i], dst[i]);
}

TL_AVX2 static void MaskSolidAvx2(uint32_t colour, uint32_t* dst, int n, const BlendSetup& b) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i sc = _mm256_set1_epi32(int(colour));
  const __m256i s = _mm256_unpacklo_epi8(sc, zero);
  const __m256i alphaMask = _mm256_set1_epi32(int(0xFF000000u));
  int i = 0;
  const __m256i k255 = _mm256_set1_epi16(255);
  for (; i + 8 <= n; i += 8) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    if (_mm256_testz_si256(d, alphaMask)) {  // no alpha anywhere: the colour
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), sc);
      continue;
    }
    if (_mm256_testc_si256(d, alphaMask)) continue;  // alpha 255 everywhere: kept
    const __m256i dlo = _mm256_unpacklo_epi8(d, zero), dhi = _mm256_unpackhi_epi8(d, zero);
    const __m256i alo = AlphaLanesLo(d), ahi = AlphaLanesHi(d);
    const __m256i lo = _mm256_adds_epu16(Div255x(_mm256_mullo_epi16(s, _mm256_sub_epi16(k255, alo))),
                                         Div255x(_mm256_mullo_epi16(dlo, alo)));
    const __m256i hi = _mm256_adds_epu16(Div255x(_mm256_mullo_epi16(s, _mm256_sub_epi16(k255, ahi))),
                                         Div255x(_mm256_mullo_epi16(dhi, ahi)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_packus_epi16(lo, hi));
  }
  for (; i < n; ++i) dst[i] = BlendPixel(b, colour, dst[i]);
}

// Mode 12 with one colour, sixteen pixels at a time, where AVX-512 is there: the editor's mask covers
// the whole composite target every frame.
TL_AVX512 static inline __m512i Div255z(__m512i x) {
  return _mm512_mulhi_epu16(_mm512_add_epi16(x, _mm512_set1_epi16(128)), _mm512_set1_epi16(257));
}

TL_AVX512 static inline __m512i AlphaLanesz(__m512i x) {
  return _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(x, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}
template <BlendKind K>
TL_AVX512 static inline __m512i Blend8(__m512i s, __m512i d) {
  const __m512i k255 = _mm512_set1_epi16(255);
  if constexpr (K == BlendKind::Alpha) {
    const __m512i sa = AlphaLanesz(s);
    return _mm512_adds_epu16(Div255z(_mm512_mullo_epi16(s, sa)),
                             Div255z(_mm512_mullo_epi16(d, _mm512_sub_epi16(k255, sa))));
  } else if constexpr (K == BlendKind::AddAlpha) {
    return _mm512_adds_epu16(Div255z(_mm512_mullo_epi16(s, AlphaLanesz(s))), d);
  } else if constexpr (K == BlendKind::AddColour) {
    return _mm512_adds_epu16(Div255z(_mm512_mullo_epi16(s, s)), d);
  } else {
    const __m512i da = AlphaLanesz(d);
    return _mm512_adds_epu16(Div255z(_mm512_mullo_epi16(s, _mm512_sub_epi16(k255, da))),
                             Div255z(_mm512_mullo_epi16(d, da)));
  }
}

// The blend loops sixteen pixels at a time where AVX-512 is there (the holes of mode 5 cover much of a
// frame); the last pixels go to the AVX2 loop.
template <BlendKind K>
TL_AVX512 static void BlendLoopAvx512(const uint32_t* src, uint32_t* dst, int n, const BlendSetup& b) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i alphaMask = _mm512_set1_epi32(int(0xFF000000u));
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512i s = _mm512_loadu_si512(src + i);
    // Additive blends leave the target as it is where the source term is 0.
    if constexpr (K == BlendKind::AddColour) {
      if (_mm512_test_epi32_mask(s, s) == 0) continue;
    } else if constexpr (K == BlendKind::AddAlpha) {
      if (_mm512_test_epi32_mask(s, alphaMask) == 0) continue;
    }
    const __m512i d = _mm512_loadu_si512(dst + i);
    const __m512i lo = Blend8<K>(_mm512_unpacklo_epi8(s, zero), _mm512_unpacklo_epi8(d, zero));
    const __m512i hi = Blend8<K>(_mm512_unpackhi_epi8(s, zero), _mm512_unpackhi_epi8(d, zero));
    _mm512_storeu_si512(dst + i, _mm512_packus_epi16(lo, hi));
  }
  if (i < n) BlendLoopAvx2<K>(src + i, dst + i, n - i, b);
}

TL_AVX512 static void MaskSolidAvx512(uint32_t colour, uint32_t* dst, int n, const BlendSetup& b) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i sc = _mm512_set1_epi32(int(colour));
  const __m512i s = _mm512_unpacklo_epi8(sc, zero);
  const __m512i alphaMask = _mm512_set1_epi32(int(0xFF000000u));
  const __m512i k255 = _mm512_set1_epi16(255);
  // Each pixel's alpha in the four 16-bit lanes of that pixel, in the layout of unpacklo / unpackhi.
  const int64_t a0 = int64_t(0x8003800380038003ull), a1 = int64_t(0x8007800780078007ull);
  const int64_t a2 = int64_t(0x800B800B800B800Bull), a3 = int64_t(0x800F800F800F800Full);
  const __m512i pickLo = _mm512_set_epi64(a1, a0, a1, a0, a1, a0, a1, a0);
  const __m512i pickHi = _mm512_set_epi64(a3, a2, a3, a2, a3, a2, a3, a2);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512i d = _mm512_loadu_si512(dst + i);
    const __mmask16 hasAlpha = _mm512_test_epi32_mask(d, alphaMask);
    if (hasAlpha == 0) {
      _mm512_storeu_si512(dst + i, sc);
      continue;
    }
    if (_mm512_cmpeq_epi32_mask(_mm512_and_si512(d, alphaMask), alphaMask) == 0xFFFF) continue;
    const __m512i dlo = _mm512_unpacklo_epi8(d, zero), dhi = _mm512_unpackhi_epi8(d, zero);
    const __m512i alo = _mm512_shuffle_epi8(d, pickLo), ahi = _mm512_shuffle_epi8(d, pickHi);
    const __m512i lo = _mm512_adds_epu16(Div255z(_mm512_mullo_epi16(s, _mm512_sub_epi16(k255, alo))),
                                         Div255z(_mm512_mullo_epi16(dlo, alo)));
    const __m512i hi = _mm512_adds_epu16(Div255z(_mm512_mullo_epi16(s, _mm512_sub_epi16(k255, ahi))),
                                         Div255z(_mm512_mullo_epi16(dhi, ahi)));
    _mm512_storeu_si512(dst + i, _mm512_packus_epi16(lo, hi));
  }
  if (i < n) MaskSolidAvx2(colour, dst + i, n - i, b);
}
#endif

#if TL_RASTER_SSE2
TL_AVX512 static void FillAvx512(uint32_t* dst, size_t n, uint32_t colour) {
  const __m512i v = _mm512_set1_epi32(int(colour));
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    _mm512_storeu_si512(dst + i, v);
    _mm512_storeu_si512(dst + i + 16, v);
    _mm512_storeu_si512(dst + i + 32, v);
    _mm512_storeu_si512(dst + i + 48, v);
  }
  for (; i + 16 <= n; i += 16) _mm512_storeu_si512(dst + i, v);
  if (i < n) _mm512_mask_storeu_epi32(dst + i, __mmask16((1u << (n - i)) - 1), v);
}

TL_AVX2 static void FillAvx2(uint32_t* dst, size_t n, uint32_t colour) {
  const __m256i v = _mm256_set1_epi32(int(colour));
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 8), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 16), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 24), v);
  }
  for (; i < n; ++i) dst[i] = colour;
}
#endif

#if TL_RASTER_SSE2
constexpr size_t kStringFillTexels = 16384;
#endif

void Fill32(uint32_t* dst, size_t n, uint32_t colour) {
  // A colour of four equal bytes is what memset does best.
  if ((colour & 0xFF) * 0x01010101u == colour) {
    std::memset(dst, int(colour & 0xFF), n * 4);
    return;
  }
#if TL_RASTER_SSE2
  // Large fills (a whole target) go fastest as the CPU's own string store, which writes whole lines
  // without reading them first.
  if (n >= kStringFillTexels) {
    asm volatile("rep stosl" : "+D"(dst), "+c"(n) : "a"(colour) : "memory");
    return;
  }
  if (gHaveAvx512) return FillAvx512(dst, n, colour);
  if (gHaveAvx2) return FillAvx2(dst, n, colour);
#endif
  std::fill_n(dst, n, colour);
}

void BlendSpan(const BlendSetup& b, const uint32_t* src, uint32_t* dst, int n) {
  if (n <= 0) return;
  if (b.kind == BlendKind::Copy) {
    std::memcpy(dst, src, size_t(n) * 4);
    return;
  }
  // A target without alpha keeps its pixels under mode 12: its alpha reads as 1 everywhere.
  if (b.kind == BlendKind::Mask && b.destAlphaOne) return;
#if TL_RASTER_SSE2
  if (gHaveAvx512) {
    switch (b.kind) {
      case BlendKind::Alpha: BlendLoopAvx512<BlendKind::Alpha>(src, dst, n, b); return;
      case BlendKind::AddAlpha: BlendLoopAvx512<BlendKind::AddAlpha>(src, dst, n, b); return;
      case BlendKind::AddColour: BlendLoopAvx512<BlendKind::AddColour>(src, dst, n, b); return;
      case BlendKind::Mask: BlendLoopAvx512<BlendKind::Mask>(src, dst, n, b); return;
      default: break;
    }
  }
  if (gHaveAvx2) {
    switch (b.kind) {
      case BlendKind::Alpha: BlendLoopAvx2<BlendKind::Alpha>(src, dst, n, b); return;
      case BlendKind::AddAlpha: BlendLoopAvx2<BlendKind::AddAlpha>(src, dst, n, b); return;
      case BlendKind::AddColour: BlendLoopAvx2<BlendKind::AddColour>(src, dst, n, b); return;
      case BlendKind::Mask: BlendLoopAvx2<BlendKind::Mask>(src, dst, n, b); return;
      default: break;
    }
  }
  switch (b.kind) {
    case BlendKind::Alpha: BlendLoop<BlendKind::Alpha>(src, dst, n, b); return;
    case BlendKind::AddAlpha: BlendLoop<BlendKind::AddAlpha>(src, dst, n, b); return;
    case BlendKind::AddColour: BlendLoop<BlendKind::AddColour>(src, dst, n, b); return;
    case BlendKind::Mask: BlendLoop<BlendKind::Mask>(src, dst, n, b); return;
    default: break;
  }
#endif
  for (int i = 0; i < n; ++i) dst[i] = BlendPixel(b, src[i], dst[i]);
}

void BlendSolid(const BlendSetup& b, uint32_t colour, uint32_t* dst, int n) {
  if (n <= 0) return;
  if (b.kind == BlendKind::Copy) {
    Fill32(dst, size_t(n), colour);
    return;
  }
  if (b.kind == BlendKind::Mask && b.destAlphaOne) return;
  // Alpha blending by an alpha of 255 gives the colour itself and by 0 the old pixel, exactly in every
  // channel; an addition of nothing keeps the old pixel.
  const uint32_t alpha = colour >> 24;
  if (b.kind == BlendKind::Alpha && alpha == 255) return Fill32(dst, size_t(n), colour);
  if ((b.kind == BlendKind::Alpha || b.kind == BlendKind::AddAlpha) && alpha == 0) return;
  if (b.kind == BlendKind::AddColour && colour == 0) return;
#if TL_RASTER_SSE2
  if (b.kind == BlendKind::Mask) {
    if (gHaveAvx512) MaskSolidAvx512(colour, dst, n, b);
    else if (gHaveAvx2) MaskSolidAvx2(colour, dst, n, b);
    else MaskSolid(colour, dst, n, b);
    return;
  }
  if (b.kind != BlendKind::General) {
    uint32_t chunk[256];
    std::fill_n(chunk, 256, colour);
    for (int i = 0; i < n; i += 256) BlendSpan(b, chunk, dst + i, std::min(256, n - i));
    return;
  }
#endif
  for (int i = 0; i < n; ++i) dst[i] = BlendPixel(b, colour, dst[i]);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Alpha-only additions (holes)
// ---------------------------------------------------------------------------------------------
// What mode 2 or 5 adds to the alpha for a texel alpha a drawn in the colour's alpha.
static inline uint32_t SquaredAlpha(uint32_t a, uint32_t alpha) {
  const uint32_t sa = Mul255(a, alpha);
  return Mul255(sa, sa);
}

static inline void AddAlphaTo(uint32_t* d, uint32_t q) {
  const uint32_t a = std::min((*d >> 24) + q, 255u);
  *d = (*d & 0x00FFFFFFu) | a << 24;
}

#if TL_RASTER_SSE2
// GCC 12 finds uninitialised values inside its own AVX-512 headers (the masked loads and gathers).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
// Texels (alpha in the top byte) added to the target's alpha, sixteen at a time, the last ones masked.
// Products of two 8-bit values are rounded in the low 16-bit half of each 32-bit lane (the high half
// stays 0), and the sum saturates as one byte add on the alpha byte.
TL_AVX512 static void AddTexelAlphaAvx512(const uint32_t* tex, int n, uint32_t alpha, uint32_t* dst) {
  const __m512i k128 = _mm512_set1_epi16(128), k257 = _mm512_set1_epi16(257), ca = _mm512_set1_epi32(int(alpha));
  const __m512i alphaMask = _mm512_set1_epi32(int(0xFF000000u));
  for (int i = 0; i < n; i += 16) {
    const __mmask16 m = n - i >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - i)) - 1);
    const __m512i t = _mm512_maskz_loadu_epi32(m, tex + i);
    const __mmask16 live = _mm512_test_epi32_mask(t, alphaMask);
    if (live == 0) continue;
    __m512i a = _mm512_srli_epi32(t, 24);
    if (alpha != 255) a = _mm512_mulhi_epu16(_mm512_add_epi16(_mm512_mullo_epi16(a, ca), k128), k257);
    const __m512i q = _mm512_mulhi_epu16(_mm512_add_epi16(_mm512_mullo_epi16(a, a), k128), k257);
    const __m512i d = _mm512_maskz_loadu_epi32(live, dst + i);
    _mm512_mask_storeu_epi32(dst + i, live, _mm512_adds_epu8(d, _mm512_slli_epi32(q, 24)));
  }
}

TL_AVX2 static void AddTexelAlphaAvx2(const uint32_t* tex, int n, uint32_t alpha, uint32_t* dst) {
  const __m256i k128 = _mm256_set1_epi16(128), k257 = _mm256_set1_epi16(257), ca = _mm256_set1_epi32(int(alpha));
  const __m256i alphaMask = _mm256_set1_epi32(int(0xFF000000u));
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int i = 0; i < n; i += 8) {
    const __m256i m = _mm256_cmpgt_epi32(_mm256_set1_epi32(std::min(n - i, 8)), lane);
    const __m256i t = _mm256_maskload_epi32(reinterpret_cast<const int*>(tex + i), m);
    if (_mm256_testz_si256(t, alphaMask)) continue;
    __m256i a = _mm256_srli_epi32(t, 24);
    if (alpha != 255) a = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(a, ca), k128), k257);
    const __m256i q = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(a, a), k128), k257);
    const __m256i d = _mm256_maskload_epi32(reinterpret_cast<const int*>(dst + i), m);
    _mm256_maskstore_epi32(reinterpret_cast<int*>(dst + i), m, _mm256_adds_epu8(d, _mm256_slli_epi32(q, 24)));
  }
}

// Whether the samples from (s, t) to (s + (k - 1) ds, t + (k - 1) dt), whose texels lie inside, may read
// any alpha other than 0: the blocks of the texels around the segment tell.
static inline bool MayHaveAlpha(const SpanSampler& sm, int64_t s, int64_t t, int64_t ds, int64_t dt, int k) {
  const int64_t s1 = s + (k - 1) * ds, t1 = t + (k - 1) * dt;
  const int x0 = int(std::min(s, s1) >> 32), x1 = int(std::max(s, s1) >> 32) + 1;
  const int y0 = int(std::min(t, t1) >> 32), y1 = int(std::max(t, t1) >> 32) + 1;
  const int bw = (sm.width + 15) / 16;
  const int bx0 = x0 / 16, bx1 = x1 / 16, by0 = y0 / 16, by1 = y1 / 16;
  // A run of up to two blocks each way, as a turned hole near its own size crosses: four looks and no
  // branch that depends on where the run lies.
  if (bx1 - bx0 <= 1 && by1 - by0 <= 1) {
    const uint8_t* upper = sm.alphaBlocks + size_t(by0) * bw;
    const uint8_t* lower = sm.alphaBlocks + size_t(by1) * bw;
    return (upper[bx0] | upper[bx1] | lower[bx0] | lower[bx1]) != 0;
  }
  for (int by = by0; by <= by1; ++by)
    for (int bx = bx0; bx <= bx1; ++bx)
      if (sm.alphaBlocks[size_t(by) * bw + bx]) return true;
  return false;
}

// Two sets of eight 64-bit lanes as sixteen 32-bit ones, in order.
TL_AVX512 static inline __m512i Join16(__m512i lo, __m512i hi) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi64_epi32(lo)), _mm512_cvtepi64_epi32(hi), 1);
}

// The 32 entries of an alpha plane of `total` from `from` on, those past its end 0.
TL_AVX512 static inline __m512i PlaneEntries(const uint16_t* plane, size_t total, size_t from) {
  const __mmask32 inPlane = total - from >= 32 ? ~__mmask32(0) : __mmask32((uint64_t(1) << (total - from)) - 1);
  return _mm512_maskz_loadu_epi16(inPlane, plane + from);
}

// Sixteen pixels at a time from the alpha plane: one 32-bit gather holds a pixel's four alphas (its
// texel's entry and the right neighbour's), and the filter runs in the low 16 bits of 32-bit lanes
// (every product and sum stays below 32768).
TL_AVX512 static void AddPlaneAlphaAvx512(const SpanSampler& sm, int64_t s, int64_t t, int64_t ds, int64_t dt, int n,
                                          uint32_t alpha, uint32_t* dst) {
  const int w = sm.width;
  const __m512i width = _mm512_set1_epi64(w);
  const __m512i lane = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
  __m512i sv = _mm512_add_epi64(_mm512_set1_epi64(s), _mm512_mullo_epi64(lane, _mm512_set1_epi64(ds)));
  __m512i tv = _mm512_add_epi64(_mm512_set1_epi64(t), _mm512_mullo_epi64(lane, _mm512_set1_epi64(dt)));
  const __m512i stepS = _mm512_set1_epi64(8 * ds), stepT = _mm512_set1_epi64(8 * dt);
  const __m512i mask7 = _mm512_set1_epi64(0x7F), byte = _mm512_set1_epi32(0xFF), k128d = _mm512_set1_epi32(128);
  const __m512i k128 = _mm512_set1_epi16(128), k257 = _mm512_set1_epi16(257), ca = _mm512_set1_epi32(int(alpha));
  const __m512i zero = _mm512_setzero_si512();
  for (int i = 0; i < n; i += 16, s += 16 * ds, t += 16 * dt) {
    const int left = n - i;
    if (!MayHaveAlpha(sm, s, t, ds, dt, std::min(left, 16))) {  // nothing but alpha 0 under them
      sv = _mm512_add_epi64(sv, _mm512_add_epi64(stepS, stepS));
      tv = _mm512_add_epi64(tv, _mm512_add_epi64(stepT, stepT));
      continue;
    }
    const __mmask16 m = left >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << left) - 1);
    const __m512i index0 = PairIndexZ(sv, tv, width);
    const __m512i fx0 = _mm512_and_si512(_mm512_srli_epi64(sv, 25), mask7), fy0 = _mm512_and_si512(_mm512_srli_epi64(tv, 25), mask7);
    sv = _mm512_add_epi64(sv, stepS);
    tv = _mm512_add_epi64(tv, stepT);
    const __m512i index1 = PairIndexZ(sv, tv, width);
    const __m512i fx1 = _mm512_and_si512(_mm512_srli_epi64(sv, 25), mask7), fy1 = _mm512_and_si512(_mm512_srli_epi64(tv, 25), mask7);
    sv = _mm512_add_epi64(sv, stepS);
    tv = _mm512_add_epi64(tv, stepT);
    const __m512i index = Join16(index0, index1), fx = Join16(fx0, fx1), fy = Join16(fy0, fy1);
    // Sixteen pixels whose texels lie within two rows of the texture and 31 entries along them, or on one
    // row and within 63 entries along it, take their pairs from two loads of 32 entries by a permute;
    // others gather. Lanes without alpha store nothing.
    __m512i g;
    const int k = std::min(left, 16);
    const int64_t sLast = s + (k - 1) * ds, tLast = t + (k - 1) * dt;
    const int xLo = int(std::min(s, sLast) >> 32), xHi = int(std::max(s, sLast) >> 32);
    const int yLo = int(std::min(t, tLast) >> 32), yHi = int(std::max(t, tLast) >> 32);
    if (xHi - xLo <= 30 && yHi - yLo <= 1) {
      const size_t total = size_t(w) * size_t(sm.height);
      const size_t base = size_t(yLo) * size_t(w) + size_t(xLo);
      const __m512i upper = PlaneEntries(sm.alpha, total, base), lower = yHi > yLo ? PlaneEntries(sm.alpha, total, base + size_t(w)) : zero;
      // A pixel on the lower row finds its entries 32 on in the pair of loads, not a width on.
      __m512i at = _mm512_sub_epi32(index, _mm512_set1_epi32(int(base)));
      at = _mm512_mask_add_epi32(at, _mm512_cmpge_epi32_mask(at, _mm512_set1_epi32(w)), at, _mm512_set1_epi32(32 - w));
      const __m512i pairs = _mm512_or_si512(at, _mm512_slli_epi32(_mm512_add_epi32(at, _mm512_set1_epi32(1)), 16));
      g = _mm512_permutex2var_epi16(upper, pairs, lower);
    } else if (yHi == yLo && xHi - xLo <= 62) {
      const size_t total = size_t(w) * size_t(sm.height);
      const size_t base = size_t(yLo) * size_t(w) + size_t(xLo);
      const __m512i at = _mm512_sub_epi32(index, _mm512_set1_epi32(int(base)));
      const __m512i pairs = _mm512_or_si512(at, _mm512_slli_epi32(_mm512_add_epi32(at, _mm512_set1_epi32(1)), 16));
      g = _mm512_permutex2var_epi16(PlaneEntries(sm.alpha, total, base), pairs, PlaneEntries(sm.alpha, total, base + 32));
    } else {
      g = _mm512_mask_i32gather_epi32(zero, m, index, sm.alpha, 2);
    }
    const __m512i gy = _mm512_sub_epi32(k128d, fy), gx = _mm512_sub_epi32(k128d, fx);
    const __m512i a00 = _mm512_and_si512(g, byte), a01 = _mm512_and_si512(_mm512_srli_epi32(g, 8), byte);
    const __m512i a10 = _mm512_and_si512(_mm512_srli_epi32(g, 16), byte), a11 = _mm512_srli_epi32(g, 24);
    const __m512i v0 = _mm512_srli_epi32(_mm512_add_epi16(_mm512_mullo_epi16(a00, gy), _mm512_mullo_epi16(a01, fy)), 7);
    const __m512i v1 = _mm512_srli_epi32(_mm512_add_epi16(_mm512_mullo_epi16(a10, gy), _mm512_mullo_epi16(a11, fy)), 7);
    __m512i a = _mm512_srli_epi32(_mm512_add_epi16(_mm512_mullo_epi16(v0, gx), _mm512_mullo_epi16(v1, fx)), 7);
    const __mmask16 live = _mm512_mask_test_epi32_mask(m, a, a);
    if (alpha != 255) a = _mm512_mulhi_epu16(_mm512_add_epi16(_mm512_mullo_epi16(a, ca), k128), k257);
    const __m512i q = _mm512_mulhi_epu16(_mm512_add_epi16(_mm512_mullo_epi16(a, a), k128), k257);
    const __m512i d = _mm512_maskz_loadu_epi32(live, dst + i);
    _mm512_mask_storeu_epi32(dst + i, live, _mm512_adds_epu8(d, _mm512_slli_epi32(q, 24)));
  }
}
#pragma GCC diagnostic pop

// Two sets of four 64-bit lanes as eight 32-bit ones, in order (`pick` holds 0 2 4 6 0 2 4 6).
TL_AVX2 static inline __m256i Join8(__m256i lo, __m256i hi, __m256i pick) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(lo, pick))),
                                 _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(hi, pick)), 1);
}

// The same eight pixels at a time for CPUs with AVX2.
TL_AVX2 static void AddPlaneAlphaAvx2(const SpanSampler& sm, int64_t s, int64_t t, int64_t ds, int64_t dt, int n,
                                      uint32_t alpha, uint32_t* dst) {
  const int w = sm.width;
  const __m256i width = _mm256_set1_epi64x(w);
  __m256i sv = _mm256_setr_epi64x(s, s + ds, s + 2 * ds, s + 3 * ds);
  __m256i tv = _mm256_setr_epi64x(t, t + dt, t + 2 * dt, t + 3 * dt);
  const __m256i stepS = _mm256_set1_epi64x(4 * ds), stepT = _mm256_set1_epi64x(4 * dt);
  const __m256i mask7 = _mm256_set1_epi64x(0x7F), byte = _mm256_set1_epi32(0xFF), k128d = _mm256_set1_epi32(128);
  const __m256i k128 = _mm256_set1_epi16(128), k257 = _mm256_set1_epi16(257), ca = _mm256_set1_epi32(int(alpha));
  const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6), lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i zero = _mm256_setzero_si256();
  const int* plane = reinterpret_cast<const int*>(sm.alpha);
  for (int i = 0; i < n; i += 8, s += 8 * ds, t += 8 * dt) {
    if (!MayHaveAlpha(sm, s, t, ds, dt, std::min(n - i, 8))) {  // nothing but alpha 0 under them
      sv = _mm256_add_epi64(sv, _mm256_add_epi64(stepS, stepS));
      tv = _mm256_add_epi64(tv, _mm256_add_epi64(stepT, stepT));
      continue;
    }
    const __m256i m = _mm256_cmpgt_epi32(_mm256_set1_epi32(std::min(n - i, 8)), lane);
    const __m256i index0 = PairIndex(sv, tv, width);
    const __m256i fx0 = _mm256_and_si256(_mm256_srli_epi64(sv, 25), mask7), fy0 = _mm256_and_si256(_mm256_srli_epi64(tv, 25), mask7);
    sv = _mm256_add_epi64(sv, stepS);
    tv = _mm256_add_epi64(tv, stepT);
    const __m256i index1 = PairIndex(sv, tv, width);
    const __m256i fx1 = _mm256_and_si256(_mm256_srli_epi64(sv, 25), mask7), fy1 = _mm256_and_si256(_mm256_srli_epi64(tv, 25), mask7);
    sv = _mm256_add_epi64(sv, stepS);
    tv = _mm256_add_epi64(tv, stepT);
    const __m256i index = Join8(index0, index1, pick), fx = Join8(fx0, fx1, pick), fy = Join8(fy0, fy1, pick);
    // Each gather reads the 4 bytes of a texel's entry and its right neighbour's (a scale of 2).
    const __m256i g = _mm256_mask_i32gather_epi32(zero, plane, index, m, 2);
    const __m256i gy = _mm256_sub_epi32(k128d, fy), gx = _mm256_sub_epi32(k128d, fx);
    const __m256i a00 = _mm256_and_si256(g, byte), a01 = _mm256_and_si256(_mm256_srli_epi32(g, 8), byte);
    const __m256i a10 = _mm256_and_si256(_mm256_srli_epi32(g, 16), byte), a11 = _mm256_srli_epi32(g, 24);
    const __m256i v0 = _mm256_srli_epi32(_mm256_add_epi16(_mm256_mullo_epi16(a00, gy), _mm256_mullo_epi16(a01, fy)), 7);
    const __m256i v1 = _mm256_srli_epi32(_mm256_add_epi16(_mm256_mullo_epi16(a10, gy), _mm256_mullo_epi16(a11, fy)), 7);
    __m256i r = _mm256_srli_epi32(_mm256_add_epi16(_mm256_mullo_epi16(v0, gx), _mm256_mullo_epi16(v1, fx)), 7);
    if (_mm256_testz_si256(r, r)) continue;
    const __m256i live = _mm256_xor_si256(_mm256_cmpeq_epi32(r, zero), _mm256_set1_epi32(-1));
    if (alpha != 255) r = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(r, ca), k128), k257);
    const __m256i q = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(r, r), k128), k257);
    int* out = reinterpret_cast<int*>(dst + i);
    const __m256i d = _mm256_maskload_epi32(out, live);
    _mm256_maskstore_epi32(out, live, _mm256_adds_epu8(d, _mm256_slli_epi32(q, 24)));
  }
}

#endif

static void AddTexelAlpha(const uint32_t* tex, int n, uint32_t alpha, uint32_t* dst) {
#if TL_RASTER_SSE2
  if (gHaveAvx512) return AddTexelAlphaAvx512(tex, n, alpha, dst);
  if (gHaveAvx2) return AddTexelAlphaAvx2(tex, n, alpha, dst);
#endif
  for (int i = 0; i < n; ++i)
    if (tex[i] >> 24) AddAlphaTo(dst + i, SquaredAlpha(tex[i] >> 24, alpha));
}

// The alpha LinearAt gives at (s, t) (already moved back by half a texel), from the alpha plane, with the
// same addressing.
static inline uint32_t PlaneAlphaAt(const SpanSampler& sm, int64_t s, int64_t t) {
  const int w = sm.width, h = sm.height;
  const int tx = int(s >> 32), ty = int(t >> 32);
  const int x0 = Address(tx, w, sm.wrapU), x1 = Address(tx + 1, w, sm.wrapU);
  const int y0 = Address(ty, h, sm.wrapV), y1 = Address(ty + 1, h, sm.wrapV);
  const uint16_t* r0 = sm.alpha + size_t(y0) * w;
  const uint16_t* r1 = sm.alpha + size_t(y1) * w;
  const uint32_t fx = Fraction7(s), fy = Fraction7(t), gy = 128 - fy;
  const uint32_t v0 = ((r0[x0] & 0xFF) * gy + (r1[x0] & 0xFF) * fy) >> 7;
  const uint32_t v1 = ((r0[x1] & 0xFF) * gy + (r1[x1] & 0xFF) * fy) >> 7;
  return (v0 * (128 - fx) + v1 * fx) >> 7;
}

void AddSquaredAlphaSpan(const SpanSampler& sm, int64_t s, int64_t t, int64_t ds, int64_t dt, int n, uint32_t alpha,
                         uint32_t* dst) {
  if (n <= 0 || alpha == 0) return;
  // Point samples, and the linear filter of a texture kept without an alpha plane, are fetched whole in
  // pieces and their alpha added; otherwise each pixel filters the plane's alpha alone.
  if (!sm.linear || !sm.alpha) {
    uint32_t texels[512];
    for (int i = 0; i < n; i += 512) {
      const int k = std::min(512, n - i);
      FetchSpan(sm, s + i * ds, t + i * dt, ds, dt, k, texels);
      AddTexelAlpha(texels, k, alpha, dst + i);
    }
    return;
  }
  // Texel centres lie at i + 0.5; the pixels whose four texels need addressing (at the texture's edges)
  // go one by one through LinearAt, the run between them, one run along a straight span, by the loops.
  s -= int64_t(1) << 31;
  t -= int64_t(1) << 31;
  auto edge = [&](int i) {
    const uint32_t a = PlaneAlphaAt(sm, s + i * ds, t + i * dt);
    if (a) AddAlphaTo(dst + i, SquaredAlpha(a, alpha));
  };
  auto inside = [&](int i) {
    return uint64_t((s + i * ds) >> 32) < uint64_t(sm.width - 1) && uint64_t((t + i * dt) >> 32) < uint64_t(sm.height - 1);
  };
  int a = 0, b = n;
  if (sm.width >= 2 && sm.height >= 2) {
    for (; a < b && !inside(a); ++a) edge(a);
    for (; b > a && !inside(b - 1); --b) edge(b - 1);
  } else {
    for (; a < b; ++a) edge(a);
  }
  if (a >= b) return;
  s += a * ds;
  t += a * dt;
  const size_t w = size_t(sm.width);
#if TL_RASTER_SSE2
  if (gHaveAvx512) return AddPlaneAlphaAvx512(sm, s, t, ds, dt, b - a, alpha, dst + a);
  if (gHaveAvx2) return AddPlaneAlphaAvx2(sm, s, t, ds, dt, b - a, alpha, dst + a);
#endif
  for (int i = a; i < b; ++i, s += ds, t += dt) {
    const uint16_t* p = sm.alpha + size_t(t >> 32) * w + size_t(s >> 32);
    const uint32_t fx = Fraction7(s), fy = Fraction7(t), gy = 128 - fy;
    const uint32_t v0 = ((p[0] & 0xFF) * gy + (p[0] >> 8) * fy) >> 7, v1 = ((p[1] & 0xFF) * gy + (p[1] >> 8) * fy) >> 7;
    const uint32_t v = (v0 * (128 - fx) + v1 * fx) >> 7;
    if (v) AddAlphaTo(dst + i, SquaredAlpha(v, alpha));
  }
}

}  // namespace raster
