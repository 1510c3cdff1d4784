// Start-up and shutdown of the text module: the bitmap font with its glyph texture, then the
// system fonts. The glyph texture is registered under the font's own resource mark.
#include "resource/registry.h"
#include "text/text.h"

namespace {
// Taken before "DFONT" is registered; released (taking the glyph texture with it) at shutdown.
ResourceMark FontMark;
}  // namespace

void FontsInit(int32_t layoutWidth) {
  ResMarkTake(&FontMark);
  BitmapFontInit();
  SystemFontsCreate(layoutWidth);
}

void FontsShutdown() {
  // A mark never taken would cut the registry back to empty.
  if (FontMark.flag == 1) ResMarkRelease(&FontMark);
  // The released texture ids may be handed out again: the bitmap font must not draw with them.
  for (BitmapFontEntry& state : BitmapFontState) state.texture = 0;
  SystemFontsRelease();
  BitmapFontTableReset();
}
