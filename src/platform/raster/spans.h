// The rasteriser's row loops: texel fetch along a span, modulation by a colour, and the blends.
// Every routine works on one row of 32-bit 0xAARRGGBB pixels; none allocates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace raster {

// Exact rounding of a * b / 255 for a, b in 0..255.
inline uint32_t Mul255(uint32_t a, uint32_t b) {
  const uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

// What a sampler reads: level 0 of a texture in 0xAARRGGBB.
struct SpanSampler {
  const uint32_t* texels = nullptr;
  int width = 0;
  int height = 0;
  bool wrapU = true;   // false = clamp
  bool wrapV = true;
  bool linear = false;
  bool opaque = false;  // a format without alpha: alpha reads as 255
  bool prefetchAhead = true;  // spans across the rows ask for the texels far along them ahead of time
  // The channels a fetch keeps (after an opaque format's alpha is set): a colour of only 0 and 255
  // channels modulates exactly as this mask, in the same pass.
  uint32_t keep = 0xFFFFFFFFu;
  const uint16_t* alpha = nullptr;  // the texels' alpha and the alpha below (Texture::alpha), where made
  const uint8_t* alphaBlocks = nullptr;  // Texture::alphaBlocks, with `alpha`
};

// Texel coordinates in 32.32 fixed point, in texels (u * width); the span advances by (ds, dt) a pixel.
void FetchSpan(const SpanSampler& sampler, int64_t s, int64_t t, int64_t ds, int64_t dt, int count, uint32_t* out);
// Asks for the texels a linear span will read, without reading them (a hint: never faults).
void PrefetchSpan(const SpanSampler& sampler, int64_t s, int64_t t, int64_t ds, int64_t dt, int count);
// One texel at texture coordinates (u, v), for the per-pixel path.
uint32_t SampleAt(const SpanSampler& sampler, double u, double v);

// Multiplies every pixel by the colour in all four channels.
void ModulateSpan(uint32_t* pixels, int count, uint32_t colour);

// The blends the device draws with. Factors are raster::Blend codes; kinds with a loop of their own are
// chosen from them by ChooseBlend.
enum class BlendKind { Copy, Alpha, AddAlpha, AddColour, Mask, General };
BlendKind ChooseBlend(bool enabled, uint32_t source, uint32_t destination);
struct BlendSetup {
  BlendKind kind = BlendKind::Copy;
  uint32_t source = 0;       // factors, for BlendKind::General
  uint32_t destination = 0;
  bool destAlphaOne = false;  // the target has no alpha channel: its alpha reads as 255
};
void Fill32(uint32_t* destination, size_t count, uint32_t colour);
void BlendSpan(const BlendSetup& blend, const uint32_t* source, uint32_t* destination, int count);
void BlendSolid(const BlendSetup& blend, uint32_t colour, uint32_t* destination, int count);
uint32_t BlendPixel(const BlendSetup& blend, uint32_t source, uint32_t destination);

// A span of a texture with alpha, modulated by a colour whose red, green and blue are 0 and whose alpha is
// `alpha`, added by mode 2 or 5: red, green and blue only ever add 0, and each pixel's alpha becomes
// min(255, d + a'^2 / 255) with a' = texel alpha x alpha / 255, each product rounded, exactly as the
// general loops give it. Pixels whose texels have no alpha are neither read nor written.
void AddSquaredAlphaSpan(const SpanSampler& sampler, int64_t s, int64_t t, int64_t ds, int64_t dt, int count,
                         uint32_t alpha, uint32_t* destination);

// The row loops pick the widest instructions the CPU has (SSE2, AVX2, AVX-512) when the program starts.

}  // namespace raster
