// The rasteriser's row loops: texel fetch, modulation and blending over one row of pixels.
// The blends run four pixels at a time in 16-bit lanes (SSE2, present on every x86-64) and give exactly
// the per-channel results of BlendPixel: each product rounded to the nearest of x / 255, sums saturated.
#include "platform/raster/spans.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/raster/raster.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define TL_RASTER_SSE2 1
#endif

namespace raster {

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

// Linear blend of two pixels by f/256 in two 16-bit lanes per word; exact when both are equal.
static inline uint32_t Lerp(uint32_t a, uint32_t b, uint32_t f) {
  const uint32_t g = 256 - f;
  const uint32_t rb = (((a & 0x00FF00FFu) * g + (b & 0x00FF00FFu) * f) >> 8) & 0x00FF00FFu;
  const uint32_t ag = (((a >> 8) & 0x00FF00FFu) * g + ((b >> 8) & 0x00FF00FFu) * f) & 0xFF00FF00u;
  return rb | ag;
}

static inline uint32_t Bilinear(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, uint32_t fx, uint32_t fy) {
  return Lerp(Lerp(c00, c10, fx), Lerp(c01, c11, fx), fy);
}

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

static void FetchLinear(const SpanSampler& sm, int64_t s, int64_t t, int64_t ds, int64_t dt, int n, uint32_t* out) {
  const int w = sm.width, h = sm.height;
  // Texel centres lie at i + 0.5: the four nearest of a sample are those around (s - 0.5, t - 0.5).
  s -= int64_t(1) << 31;
  t -= int64_t(1) << 31;
  const uint32_t* tex = sm.texels;
  if (dt == 0) {
    const int ty = int(t >> 32);
    const uint32_t fy = uint32_t(t >> 24) & 0xFF;
    const uint32_t* r0 = tex + size_t(Address(ty, h, sm.wrapV)) * w;
    const uint32_t* r1 = tex + size_t(Address(ty + 1, h, sm.wrapV)) * w;
    for (int i = 0; i < n; ++i, s += ds) {
      const int tx = int(s >> 32);
      const uint32_t fx = uint32_t(s >> 24) & 0xFF;
      int x0, x1;
      if (unsigned(tx) < unsigned(w - 1)) {
        x0 = tx;
        x1 = tx + 1;
      } else {
        x0 = Address(tx, w, sm.wrapU);
        x1 = Address(tx + 1, w, sm.wrapU);
      }
      out[i] = Bilinear(r0[x0], r0[x1], r1[x0], r1[x1], fx, fy);
    }
    return;
  }
  for (int i = 0; i < n; ++i, s += ds, t += dt) {
    const int tx = int(s >> 32), ty = int(t >> 32);
    const uint32_t fx = uint32_t(s >> 24) & 0xFF, fy = uint32_t(t >> 24) & 0xFF;
    int x0, x1, y0, y1;
    if (unsigned(tx) < unsigned(w - 1) && unsigned(ty) < unsigned(h - 1)) {
      x0 = tx; x1 = tx + 1; y0 = ty; y1 = ty + 1;
    } else {
      x0 = Address(tx, w, sm.wrapU); x1 = Address(tx + 1, w, sm.wrapU);
      y0 = Address(ty, h, sm.wrapV); y1 = Address(ty + 1, h, sm.wrapV);
    }
    const uint32_t* r0 = tex + size_t(y0) * w;
    const uint32_t* r1 = tex + size_t(y1) * w;
    out[i] = Bilinear(r0[x0], r0[x1], r1[x0], r1[x1], fx, fy);
  }
}

void FetchSpan(const SpanSampler& sm, int64_t s, int64_t t, int64_t ds, int64_t dt, int n, uint32_t* out) {
  if (n <= 0) return;
  if (sm.linear) FetchLinear(sm, s, t, ds, dt, n, out); else FetchPoint(sm, s, t, ds, dt, n, out);
  if (sm.opaque)
    for (int i = 0; i < n; ++i) out[i] |= 0xFF000000u;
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
void ModulateSpan(uint32_t* px, int n, uint32_t c) {
  int i = 0;
#if TL_RASTER_SSE2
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

static inline uint32_t GeneralPixel(uint32_t fs, uint32_t fd, uint32_t s, uint32_t d) {
  const uint32_t sa = s >> 24, da = d >> 24;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
    const uint32_t v = Mul255(sc, Factor(fs, sc, sa, dc, da)) + Mul255(dc, Factor(fd, sc, sa, dc, da));
    out |= std::min(v, 255u) << shift;
  }
  return out;
}

uint32_t BlendPixel(const BlendSetup& b, uint32_t s, uint32_t d) {
  if (b.destAlphaOne) d |= 0xFF000000u;
  switch (b.kind) {
    case BlendKind::Copy: return s;
    case BlendKind::Alpha: return GeneralPixel(kBlendSrcAlpha, kBlendInvSrcAlpha, s, d);
    case BlendKind::AddAlpha: return GeneralPixel(kBlendSrcAlpha, kBlendOne, s, d);
    case BlendKind::AddColour: return GeneralPixel(kBlendSrcColor, kBlendOne, s, d);
    case BlendKind::Mask: return GeneralPixel(kBlendInvDestAlpha, kBlendDestAlpha, s, d);
    case BlendKind::General: return GeneralPixel(b.source, b.destination, s, d);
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
#endif

void BlendSpan(const BlendSetup& b, const uint32_t* src, uint32_t* dst, int n) {
  if (n <= 0) return;
  if (b.kind == BlendKind::Copy) {
    std::memcpy(dst, src, size_t(n) * 4);
    return;
  }
  // A target without alpha keeps its pixels under mode 12: its alpha reads as 1 everywhere.
  if (b.kind == BlendKind::Mask && b.destAlphaOne) return;
#if TL_RASTER_SSE2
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
    std::fill_n(dst, n, colour);
    return;
  }
  if (b.kind == BlendKind::Mask && b.destAlphaOne) return;
#if TL_RASTER_SSE2
  if (b.kind == BlendKind::Mask) {
    MaskSolid(colour, dst, n, b);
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

}  // namespace raster
