// Text: command buffers that scenes print into during a frame, the built-in bitmap font that draws
// GlyphTextBuffer, and the four system fonts that draw FontTextBuffer. The frame driver owns the two
// buffer ids and calls the drawing once per frame, after every sprite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------------------------
// [SECTION] Text command buffers
// ---------------------------------------------------------------------------------------------
constexpr int kMaxTextBuffers = 16;
constexpr int kTextFormatArea = 2048;  // printf work area; a longer result keeps its first 2047 bytes
constexpr int kTextHeaderSize = 40;
constexpr int kTextDropMargin = 8;     // a record must leave this many bytes of the buffer unused
constexpr uint8_t kTextRecordKind = 'H';
constexpr uint8_t kTextEndMark = 'E';

// Alignment flags of a record; the horizontal pair and the vertical pair each take the first set bit.
constexpr int32_t kTextAlignRight = 1;
constexpr int32_t kTextAlignCentreX = 2;
constexpr int32_t kTextAlignBottom = 4;
constexpr int32_t kTextAlignCentreY = 8;

// The 40-byte header in front of each record's text area, in the machine's byte order.
struct TextRecordHeader {
  uint8_t kind;        // 'H'
  uint8_t zero1;
  uint8_t headerSize;  // 40
  uint8_t zero3;
  int32_t font;        // 0..3
  uint32_t colour;     // 0xAARRGGBB
  int32_t flags;       // kTextAlign*
  int32_t size;
  int32_t glyphSize;   // the copy of size the bitmap font reads
  int32_t x;           // layout pixels
  int32_t y;
  int32_t length;      // text bytes without the terminator
  int32_t areaSize;    // length rounded down to a multiple of 4, plus 4
};
static_assert(sizeof(TextRecordHeader) == kTextHeaderSize);

// One slot of the table; written only by the TextBuffer* operations and TextPrint.
struct TextBufferSlot {
  int32_t id = 0;
  bool active = false;
  int32_t capacity = 0;
  uint8_t* start = nullptr;  // owned, capacity bytes
  uint8_t* write = nullptr;  // where the next record goes; always holds the end mark
};
struct TextBufferTableRecord {
  TextBufferSlot slots[kMaxTextBuffers];
};
extern TextBufferTableRecord TextBufferTable;

// Returns the slot id, or -1 when no slot is free, the memory cannot be had or capacity < 1.
int32_t TextBufferAlloc(int32_t capacity);
void TextBufferFree(int32_t id);
void TextBufferReset(int32_t id);
// Appends one record; an inactive buffer or a record that does not fit is silently dropped.
void TextPrint(int32_t buffer, int32_t flags, int32_t font, int32_t size, int32_t x, int32_t y,
               uint32_t colour, const char* format, ...) __attribute__((format(printf, 8, 9)));

// Walks the records of a buffer in order; null at the end mark, for an inactive buffer, or where a
// record would reach past the buffer. The drawing and the tests read buffers through these.
const TextRecordHeader* TextRecordFirst(int32_t id);
const TextRecordHeader* TextRecordNext(int32_t id, const TextRecordHeader* record);
inline const char* TextRecordText(const TextRecordHeader* record) {
  return reinterpret_cast<const char*>(record) + kTextHeaderSize;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Bitmap font
// ---------------------------------------------------------------------------------------------
constexpr int kFontCount = 4;
constexpr int kMaxGlyphsPerRecord = 1000;  // a record with more is not drawn, nor any after it

// One row per font index. Constant but for font 1's size, which follows the layout width.
struct BitmapFontRow {
  uint8_t glyphsPerRow;
  uint8_t firstCode;
  float size;         // pixels
  float widthRatio;
  float uOffset;      // texels
  float vOffset;
  float cellWidth;
  float cellHeight;
  uint8_t filter;     // 0 point, 1 linear
};
extern BitmapFontRow BitmapFontTable[kFontCount];

// Filled by BitmapFontInit; read by DrawGlyphText.
struct BitmapFontEntry {
  int32_t texture = 0;  // registry texture id, 0 = none
  int32_t columnBits = 0;
  int32_t columnMask = 0;
  float inverseSize = 0.0f;
  float inverseTextureWidth = 0.0f;
  float inverseTextureHeight = 0.0f;
};
extern BitmapFontEntry BitmapFontState[kFontCount];

// The built-in glyph image (a PNG, 512x16, white glyphs with alpha = coverage).
extern const unsigned char kGlyphImagePng[];
extern const size_t kGlyphImagePngSize;

void BitmapFontInit();
// Puts the table back as the program found it (font 1's size follows the layout width of a start), so
// that a later start in the same process sizes font 1 as a first start does.
void BitmapFontTableReset();
// Draws every record of the buffer with the bitmap font on the bound target, then empties it.
void DrawGlyphText(int32_t buffer);

// ---------------------------------------------------------------------------------------------
// [SECTION] System fonts
// ---------------------------------------------------------------------------------------------
// Creates the four system fonts (font 1 sized by the layout width, the scenes' coordinate space, in
// pixels); a font that fails stays none.
void SystemFontsCreate(int32_t layoutWidth);
// Releases them from font 3 down to 0, leaving none.
void SystemFontsRelease();
// True when system font i exists.
bool SystemFontReady(int font);
// The family fontconfig chose for system font i (UTF-8), "" when it does not exist.
std::string SystemFontFamilyName(int font);
// Draws every record of the buffer with the system fonts on the bound target, then empties it.
void DrawFontText(int32_t buffer);

// Start-up and shutdown of the whole text module (the glyph texture lives between them); layoutWidth
// sizes font 1, as in SystemFontsCreate.
void FontsInit(int32_t layoutWidth);
void FontsShutdown();
