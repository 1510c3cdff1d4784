// The glyph image built into the program, so the bitmap font never depends on a data file.
// The bytes come from tools/glyphs (make_glyphs writes both this array and tools/glyphs/glyphs.png).
#include "text/text.h"

const unsigned char kGlyphImagePng[] = {
#include "text/glyph_image.inc"
};
const size_t kGlyphImagePngSize = sizeof kGlyphImagePng;
