// System fonts: a face found by name through fontconfig, rasterised with FreeType and blended in a
// colour into a 32-bit pixel surface. Texts and face names arrive in the Japanese code page (CP932)
// the engine's data were written in; they are converted to Unicode here.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct SystemFont;  // opaque; made by CreateSystemFont, ended by ReleaseSystemFont

// What the engine asks of a font, in the units of the window system it was written for.
struct SystemFontRequest {
  const char* faceName = nullptr;  // CP932 (ASCII names are the same in UTF-8); null or "" = default face
  int height = 0;                  // cell height in pixels (ascent + descent)
  int width = 0;                   // average character width; 0 = the face's own proportions
  int weight = 400;                // 400 normal, 700 bold
  bool italic = false;
  int charset = 128;               // 128 = the Japanese character set
  int quality = 4;                 // 3 = no anti-aliasing; anything else anti-aliased
  int pitchAndFamily = 0;
};

// Null when no face can be found or opened, or the height is not positive.
SystemFont* CreateSystemFont(const SystemFontRequest& request);
void ReleaseSystemFont(SystemFont* font);
// The family and the file fontconfig chose (UTF-8), for messages and tests.
std::string SystemFontFamily(const SystemFont* font);
std::string SystemFontFile(const SystemFont* font);
int SystemFontLineHeight(const SystemFont* font);

// A 32-bit target: rows of 0xAARRGGBB pixels, pitch in bytes.
struct PixelTarget {
  uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;
};

// Draws `length` bytes of CP932 text (-1 = up to its zero byte) with the top-left of its first cell
// at (left, top): each pixel takes the colour with alpha = colour alpha x coverage, blended as
// source-alpha over the target (alpha channel included). "\n" starts a new line; only the target's
// edges clip. Returns the height in pixels of the lines drawn (0 for no font or no text).
int DrawSystemFontText(SystemFont* font, const char* text, int length, int left, int top, uint32_t colour,
                       const PixelTarget& target);

// CP932 to UTF-8; a byte sequence that is not CP932 becomes U+FFFD. Returns false when the
// converter is not available (the text is then copied byte for byte).
bool Cp932ToUtf8(const char* text, int length, std::string* out);

}  // namespace platform
