// The built-in bitmap font: its constant table, the per-font state filled at start-up, and the
// drawing of a text buffer as quads cut from the one-row glyph image, one draw call per record.
#include <algorithm>
#include <cmath>

#include "device/device.h"
#include "resource/registry.h"
#include "text/text.h"

namespace {
// The table as every start finds it; font 1's size is changed by the system fonts' start.
constexpr BitmapFontRow kBitmapFontRows[kFontCount] = {
    {64, 32, 16.0f, 0.5f, 0.0f, 0.0f, 8.0f, 16.0f, 0},
    {16, 32, 24.0f, 0.5f, 0.0f, 0.0f, 8.0f, 16.0f, 0},
    {16, 32, 16.0f, 0.5f, 0.0f, 0.0f, 8.0f, 16.0f, 0},
    {16, 32, 64.0f, 0.5f, 0.0f, 0.0f, 8.0f, 16.0f, 0},
};
}  // namespace

BitmapFontRow BitmapFontTable[kFontCount] = {kBitmapFontRows[0], kBitmapFontRows[1], kBitmapFontRows[2],
                                             kBitmapFontRows[3]};

BitmapFontEntry BitmapFontState[kFontCount];

namespace {

const uint32_t kFilterTable[2] = {raster::kFilterPoint, raster::kFilterLinear};

// The glyph texture of a font, or null when it was never made or is gone.
const DeviceTexture* GlyphTexture(const BitmapFontEntry& state) {
  const DeviceTexture* texture = state.texture ? TexGet(state.texture) : nullptr;
  return texture && texture->texture ? texture : nullptr;
}

void SetGlyphDeviceStates(raster::Device* device) {
  using raster::RenderState;
  using raster::StageState;
  UseScreenVertexFormat();
  // Written straight to the device: the sprite passes find their cache untouched afterwards.
  raster::SetRenderState(device, RenderState::AlphaBlendEnable, 1);
  raster::SetRenderState(device, RenderState::DestBlend, raster::kBlendInvSrcAlpha);
  raster::SetRenderState(device, RenderState::SrcBlend, raster::kBlendSrcAlpha);
  raster::SetRenderState(device, RenderState::ZWriteEnable, 0);
  raster::SetRenderState(device, RenderState::CullMode, raster::kCullNone);
  raster::SetRenderState(device, RenderState::FillMode, raster::kFillSolid);
  raster::SetRenderState(device, RenderState::ZFunc, raster::kCompareAlways);
  raster::SetRenderState(device, RenderState::FogEnable, 0);
  raster::SetRenderState(device, RenderState::Lighting, 0);
  raster::SetTextureStageState(device, 0, StageState::ColorOp, raster::kOpModulate);
  raster::SetTextureStageState(device, 0, StageState::ColorArg1, raster::kArgTexture);
  raster::SetTextureStageState(device, 0, StageState::ColorArg2, raster::kArgDiffuse);
  raster::SetTextureStageState(device, 0, StageState::AlphaOp, raster::kOpModulate);
  raster::SetTextureStageState(device, 0, StageState::AlphaArg1, raster::kArgTexture);
  raster::SetTextureStageState(device, 0, StageState::AlphaArg2, raster::kArgDiffuse);
  raster::SetSamplerState(device, 0, raster::SamplerState::MagFilter, raster::kFilterPoint);
  raster::SetSamplerState(device, 0, raster::SamplerState::MinFilter, raster::kFilterPoint);
}

// Writes the quads of one record into VertexScratch; returns how many, at most kMaxGlyphsPerRecord + 1.
int BuildRecordQuads(const TextRecordHeader& record, const BitmapFontRow& font, const BitmapFontEntry& state,
                     const DeviceTexture* texture) {
  const float h = static_cast<float>(record.glyphSize) * font.size * state.inverseSize;
  const float w = h * font.widthRatio;
  const float length = static_cast<float>(record.length);  // bytes: a double-byte character counts twice
  float dx = 0.0f;
  if (record.flags & kTextAlignRight) {
    dx = -w * length;
  } else if (record.flags & kTextAlignCentreX) {
    dx = -w * 0.5f * length;
  }
  float dy = 0.0f;
  if (record.flags & kTextAlignBottom) {
    dy = -h;
  } else if (record.flags & kTextAlignCentreY) {
    dy = -h * 0.5f;
  }
  float penX = static_cast<float>(record.x) - 0.5f + dx;
  const float top = static_cast<float>(record.y) - 0.5f + dy;

  // Rows past the bottom of the image come round to its top, as wrap addressing would show them;
  // folding them here in integers keeps far rows (codes below the first) exact in float.
  uint32_t imageRows = 1;
  if (texture && texture->height > 0 && font.cellHeight > 0.0f) {
    imageRows = static_cast<uint32_t>(std::max(1.0f, std::floor(texture->height / font.cellHeight)));
  }

  const auto* bytes = reinterpret_cast<const uint8_t*>(TextRecordText(&record));
  ScreenVertex* v = GraphicsDevice.VertexScratch;
  int glyphs = 0;
  for (int32_t i = 0; i < record.length;) {
    int32_t index;
    const uint8_t lead = bytes[i];
    if (lead < 0x80) {
      index = static_cast<int32_t>(lead) - font.firstCode;
      i += 1;
    } else {
      // A lead byte as the last byte pairs with the terminator that always follows the text.
      const uint8_t trail = bytes[i + 1];
      index = (static_cast<int32_t>(lead) - 0x82) * 256 + (static_cast<int32_t>(trail) - 0x9E) +
              (0x80 - font.firstCode);
      i += 2;
    }
    const uint32_t column = static_cast<uint32_t>(index) & static_cast<uint32_t>(state.columnMask);
    const uint32_t row = (static_cast<uint32_t>(index) >> state.columnBits) % imageRows;
    const float cellLeft = static_cast<float>(column) * font.cellWidth + font.uOffset;
    const float cellTop = static_cast<float>(row) * font.cellHeight + font.vOffset;
    const float uLeft = cellLeft * state.inverseTextureWidth;
    const float uRight = (cellLeft + font.cellWidth) * state.inverseTextureWidth;
    const float vTop = cellTop * state.inverseTextureHeight;
    const float vBottom = (cellTop + font.cellHeight) * state.inverseTextureHeight;
    v[0] = {penX, top, 0.0f, 1.0f, record.colour, uLeft, vTop, 0.0f, 0.0f};
    v[1] = {penX + w, top, 0.0f, 1.0f, record.colour, uRight, vTop, 0.0f, 0.0f};
    v[2] = {penX, top + h, 0.0f, 1.0f, record.colour, uLeft, vBottom, 0.0f, 0.0f};
    v[3] = {penX + w, top + h, 0.0f, 1.0f, record.colour, uRight, vBottom, 0.0f, 0.0f};
    v += 4;
    penX += w;
    if (++glyphs > kMaxGlyphsPerRecord) break;
  }
  return glyphs;
}

}  // namespace

void BitmapFontInit() {
  for (int i = 0; i < kFontCount; ++i) {
    BitmapFontEntry& state = BitmapFontState[i];
    state = {};
    const BitmapFontRow& row = BitmapFontTable[i];
    // Every font shares the one image: the first call registers it, the others find it.
    state.texture = TexLoadMemory("DFONT", "char", kGlyphImagePng, kGlyphImagePngSize, false);
    // Without a texture the sizes stay 0, and the drawing skips the font's records.
    if (const DeviceTexture* texture = GlyphTexture(state); texture && texture->width > 0 && texture->height > 0) {
      state.inverseTextureWidth = 1.0f / static_cast<float>(texture->width);
      state.inverseTextureHeight = 1.0f / static_cast<float>(texture->height);
    }
    state.inverseSize = 1.0f / row.size;
    // One bit, plus one for every halving of (glyphsPerRow - 1) until it reaches 0.
    int bits = 1;
    for (unsigned rest = (row.glyphsPerRow - 1u) >> 1; rest; rest >>= 1) ++bits;
    state.columnBits = bits;
    state.columnMask = (1 << bits) - 1;
  }
}

void BitmapFontTableReset() {
  for (int i = 0; i < kFontCount; ++i) BitmapFontTable[i] = kBitmapFontRows[i];
}

void DrawGlyphText(int32_t buffer) {
  raster::Device* device = GetDevice();
  if (!device) {
    TextBufferReset(buffer);
    return;
  }
  SetGlyphDeviceStates(device);
  int lastFilter = -1;
  int lastTexture = -1;
  for (const TextRecordHeader* record = TextRecordFirst(buffer); record; record = TextRecordNext(buffer, record)) {
    // A font index outside the table names no font: such a record draws nothing.
    if (record->font < 0 || record->font >= kFontCount) continue;
    const BitmapFontRow& font = BitmapFontTable[record->font];
    const BitmapFontEntry& state = BitmapFontState[record->font];
    const DeviceTexture* texture = GlyphTexture(state);
    const int glyphs = BuildRecordQuads(*record, font, state, texture);
    if (glyphs > kMaxGlyphsPerRecord) break;
    if (!texture) continue;
    if (font.filter != lastFilter) {
      const uint32_t filter = kFilterTable[font.filter ? 1 : 0];
      raster::SetSamplerState(device, 0, raster::SamplerState::MagFilter, filter);
      raster::SetSamplerState(device, 0, raster::SamplerState::MinFilter, filter);
      lastFilter = font.filter;
    }
    if (state.texture != lastTexture) {
      BindTexture(0, texture, 1);
      lastTexture = state.texture;
    }
    if (glyphs > 0) {
      raster::DrawIndexedPrimitiveUP(device, raster::PrimitiveType::TriangleList, 0, glyphs * 4, glyphs * 2,
                                     GraphicsDevice.QuadIndexList, raster::IndexFormat::Index16,
                                     GraphicsDevice.VertexScratch, sizeof(ScreenVertex));
    }
  }
  BindTexture(0, nullptr, 1);
  TextBufferReset(buffer);
}
