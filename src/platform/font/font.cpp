// System fonts on fontconfig and FreeType: the face is found by name, falling back to an installed
// Japanese gothic face when the named one is missing or cannot show Japanese, and each text is
// converted from CP932, rasterised glyph by glyph and blended into a 32-bit target.
#include "platform/font/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

struct SystemFont {
  FT_Face face = nullptr;
  std::string family;  // UTF-8
  std::string file;
  int ascent = 0;      // pixels from the cell's top to the baseline
  int lineHeight = 0;  // pixels from one line's top to the next
  bool monochrome = false;
  bool bold = false;
};

namespace {

// One FreeType library for all fonts; made with the first font and ended with the last.
FT_Library gLibrary = nullptr;
int gFontCount = 0;
bool gFontconfigReady = false;

// Faces tried, in order, when the named one is missing or shows no Japanese.
const char* const kJapaneseGothicFallbacks[] = {"IPAPGothic", "IPAGothic", "Noto Sans CJK JP", "VL PGothic",
                                                "TakaoPGothic"};

// Two kana every Japanese face has; a face without them cannot show the engine's texts.
bool CoversJapanese(FcPattern* font) {
  FcCharSet* set = nullptr;
  if (FcPatternGetCharSet(font, FC_CHARSET, 0, &set) != FcResultMatch || !set) return false;
  return FcCharSetHasChar(set, 0x30C6) && FcCharSetHasChar(set, 0x30B4);
}

bool HasFamily(FcPattern* font, const std::string& family) {
  FcChar8* name = nullptr;
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family.c_str())) == 0) return true;
  }
  return false;
}

// The best installed font for a family name (empty = any) that prefers Japanese coverage.
FcPattern* MatchFamily(const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return nullptr;
  if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* font = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  return font;
}

// Finds the file for a face: the named face when it exists or shows Japanese, else the first
// fallback that shows Japanese, else whatever fontconfig offered for the name.
bool FindFace(const std::string& family, std::string* file, int* index, std::string* chosenFamily) {
  if (!gFontconfigReady) gFontconfigReady = FcInit() == FcTrue;
  if (!gFontconfigReady) return false;
  FcPattern* chosen = MatchFamily(family);
  if (chosen && !(HasFamily(chosen, family) || CoversJapanese(chosen))) {
    for (const char* fallback : kJapaneseGothicFallbacks) {
      FcPattern* candidate = MatchFamily(fallback);
      if (candidate && CoversJapanese(candidate)) {
        FcPatternDestroy(chosen);
        chosen = candidate;
        break;
      }
      if (candidate) FcPatternDestroy(candidate);
    }
  }
  if (!chosen) return false;
  FcChar8* path = nullptr;
  FcChar8* name = nullptr;
  int faceIndex = 0;
  bool found = FcPatternGetString(chosen, FC_FILE, 0, &path) == FcResultMatch && path;
  if (found) {
    *file = reinterpret_cast<const char*>(path);
    if (FcPatternGetInteger(chosen, FC_INDEX, 0, &faceIndex) != FcResultMatch) faceIndex = 0;
    *index = faceIndex;
    *chosenFamily = FcPatternGetString(chosen, FC_FAMILY, 0, &name) == FcResultMatch && name
                        ? reinterpret_cast<const char*>(name)
                        : "";
  }
  FcPatternDestroy(chosen);
  return found;
}

// Reads one UTF-8 code point; malformed input gives U+FFFD and moves one byte on.
uint32_t NextCodePoint(const std::string& s, size_t* at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = byte(*at);
  int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
  if (extra < 0 || *at + extra >= s.size()) {
    *at += 1;
    return 0xFFFD;
  }
  uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    const uint8_t next = byte(*at + i);
    if ((next & 0xC0) != 0x80) {
      *at += 1;
      return 0xFFFD;
    }
    code = code << 6 | (next & 0x3F);
  }
  *at += 1 + extra;
  return code;
}

// Source-alpha blending of one pixel: colour and alpha channels alike, as the device blends.
inline uint32_t BlendPixel(uint32_t dst, uint32_t colour, uint32_t alpha) {
  const uint32_t inverse = 255 - alpha;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t s = shift == 24 ? alpha : (colour >> shift) & 0xFF;
    const uint32_t d = (dst >> shift) & 0xFF;
    out |= ((s * alpha + d * inverse + 127) / 255) << shift;
  }
  return out;
}

void BlitGlyph(const FT_Bitmap& bitmap, int x0, int y0, uint32_t colour, const PixelTarget& target) {
  // Colour bitmaps (emoji faces) carry no coverage to blend with; they are left out.
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.pixel_mode != FT_PIXEL_MODE_MONO) return;
  const uint32_t colourAlpha = colour >> 24;
  for (unsigned row = 0; row < bitmap.rows; ++row) {
    const int y = y0 + static_cast<int>(row);
    if (y < 0 || y >= target.height) continue;
    const uint8_t* src = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
    auto* dst = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(target.pixels) +
                                            static_cast<ptrdiff_t>(y) * target.pitch);
    for (unsigned col = 0; col < bitmap.width; ++col) {
      const int x = x0 + static_cast<int>(col);
      if (x < 0 || x >= target.width) continue;
      uint32_t coverage;
      if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        coverage = (src[col >> 3] >> (7 - (col & 7))) & 1 ? 255 : 0;
      } else {
        coverage = src[col];
      }
      if (!coverage) continue;
      const uint32_t alpha = (colourAlpha * coverage + 127) / 255;
      dst[x] = BlendPixel(dst[x], colour, alpha);
    }
  }
}

}  // namespace

bool Cp932ToUtf8(const char* text, int length, std::string* out) {
  out->clear();
  if (!text) return true;
  const size_t size = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    out->assign(text, size);
    return false;
  }
  char* in = const_cast<char*>(text);
  size_t inLeft = size;
  std::vector<char> buffer(size * 4 + 16);
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    const size_t rc = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
    out->append(buffer.data(), static_cast<size_t>(outPtr - buffer.data()));
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // Not CP932 (or cut in the middle of a character): mark it and go on with the next byte.
    out->append("\xEF\xBF\xBD");
    ++in;
    --inLeft;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(converter);
  return true;
}

SystemFont* CreateSystemFont(const SystemFontRequest& request) {
  if (request.height <= 0) return nullptr;
  std::string family;
  if (request.faceName && *request.faceName) Cp932ToUtf8(request.faceName, -1, &family);

  std::string file;
  std::string chosenFamily;
  int index = 0;
  if (!FindFace(family, &file, &index, &chosenFamily)) return nullptr;

  if (!gLibrary && FT_Init_FreeType(&gLibrary) != 0) {
    gLibrary = nullptr;
    return nullptr;
  }
  FT_Face face = nullptr;
  if (FT_New_Face(gLibrary, file.c_str(), index, &face) != 0) {
    if (gFontCount == 0) {
      FT_Done_FreeType(gLibrary);
      gLibrary = nullptr;
    }
    return nullptr;
  }
  // The height is the cell, ascent plus descent, as the window system's fonts count it.
  FT_Size_RequestRec size{};
  size.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
  size.height = static_cast<FT_Long>(request.height) * 64;
  if (!FT_IS_SCALABLE(face) || FT_Request_Size(face, &size) != 0) {
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(request.height));
  }
  auto* font = new SystemFont;
  font->face = face;
  font->family = chosenFamily;
  font->file = file;
  font->ascent = static_cast<int>((face->size->metrics.ascender + 32) >> 6);
  font->lineHeight = request.height;
  font->monochrome = request.quality == 3;
  font->bold = request.weight >= 600;
  ++gFontCount;
  return font;
}

void ReleaseSystemFont(SystemFont* font) {
  if (!font) return;
  FT_Done_Face(font->face);
  delete font;
  if (--gFontCount == 0 && gLibrary) {
    FT_Done_FreeType(gLibrary);
    gLibrary = nullptr;
  }
}

std::string SystemFontFamily(const SystemFont* font) { return font ? font->family : std::string(); }
std::string SystemFontFile(const SystemFont* font) { return font ? font->file : std::string(); }
int SystemFontLineHeight(const SystemFont* font) { return font ? font->lineHeight : 0; }

int DrawSystemFontText(SystemFont* font, const char* text, int length, int left, int top, uint32_t colour,
                       const PixelTarget& target) {
  if (!font || !text || !target.pixels || target.width <= 0 || target.height <= 0) return 0;
  std::string utf8;
  Cp932ToUtf8(text, length, &utf8);
  if (utf8.empty()) return 0;

  const FT_Int32 loadFlags = FT_LOAD_DEFAULT | (font->monochrome ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
  const FT_Render_Mode renderMode = font->monochrome ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL;
  int penX = left;
  int lineTop = top;
  int lines = 1;
  for (size_t at = 0; at < utf8.size();) {
    const uint32_t code = NextCodePoint(utf8, &at);
    if (code == '\r') continue;
    if (code == '\n') {
      penX = left;
      lineTop += font->lineHeight;
      ++lines;
      continue;
    }
    const FT_UInt glyph = FT_Get_Char_Index(font->face, code);
    if (FT_Load_Glyph(font->face, glyph, loadFlags) != 0) continue;
    FT_GlyphSlot slot = font->face->glyph;
    if (font->bold) FT_GlyphSlot_Embolden(slot);
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, renderMode) != 0) continue;
    BlitGlyph(slot->bitmap, penX + slot->bitmap_left, lineTop + font->ascent - slot->bitmap_top, colour, target);
    penX += static_cast<int>((slot->advance.x + 32) >> 6);
  }
  return lines * font->lineHeight;
}

}  // namespace platform
