// The four system fonts: created from the face name in "fontdef.cfg" or the built-in default face,
// released and created again around every device reset, and the drawing of a text buffer with them
// straight into the bound render target.
#include <cstdio>
#include <cstring>

#include "device/device.h"
#include "platform/font/font.h"
#include "text/text.h"

namespace {

// "ＭＳ　Ｐゴシック" in the Japanese code page, as the face names of this engine are written.
constexpr char kDefaultFaceName[] = "\x82\x6C\x82\x72\x81\x40\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";
constexpr const char* kFaceNameFile = "fontdef.cfg";
// The window system's fonts keep 31 bytes of a face name; a longer file is not read further.
constexpr int kFaceNameMax = 31;
constexpr int kFontTextWorkArea = 512;

// Written by SystemFontsCreate and SystemFontsRelease only.
struct SystemFontTable {
  platform::SystemFont* fonts[kFontCount] = {};
};
SystemFontTable SystemFonts;

bool IsLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Cuts a CP932 text to at most `limit` bytes without splitting a double-byte character.
size_t CutLength(const char* text, size_t length, size_t limit) {
  size_t at = 0;
  while (at < length) {
    const size_t step = IsLeadByte(static_cast<uint8_t>(text[at])) && at + 1 < length ? 2 : 1;
    if (at + step > limit) break;
    at += step;
  }
  return at;
}

// The face name: the content of "fontdef.cfg" when it exists and opens, else the default. The line
// end a text editor leaves behind is not part of the name.
void ReadFaceName(char name[kFaceNameMax + 1]) {
  std::FILE* file = std::fopen(kFaceNameFile, "rb");
  if (!file) {
    std::memcpy(name, kDefaultFaceName, sizeof kDefaultFaceName);
    return;
  }
  char content[kFaceNameMax + 2] = {};
  size_t length = std::fread(content, 1, kFaceNameMax + 1, file);
  std::fclose(file);
  while (length > 0 && (content[length - 1] == '\n' || content[length - 1] == '\r')) --length;
  length = CutLength(content, length, kFaceNameMax);
  std::memcpy(name, content, length);
  name[length] = '\0';
}

}  // namespace

void SystemFontsCreate(int32_t layoutWidth) {
  // Fonts still held (a second start without a release between) are given back, not forgotten.
  SystemFontsRelease();
  BitmapFontTable[1].size = static_cast<float>(layoutWidth) * 0.03f;
  for (int i = 0; i < kFontCount; ++i) {
    char face[kFaceNameMax + 1];
    ReadFaceName(face);
    platform::SystemFontRequest request;
    request.faceName = face;
    request.height = static_cast<int>(BitmapFontTable[i].size);
    request.width = static_cast<int>(BitmapFontTable[i].size * 0.5f);
    request.weight = 400;
    request.italic = false;
    request.charset = 128;
    request.quality = 4;
    request.pitchAndFamily = 0x41;
    SystemFonts.fonts[i] = platform::CreateSystemFont(request);
  }
}

void SystemFontsRelease() {
  for (int i = kFontCount - 1; i >= 0; --i) {
    platform::ReleaseSystemFont(SystemFonts.fonts[i]);
    SystemFonts.fonts[i] = nullptr;
  }
}

bool SystemFontReady(int font) { return font >= 0 && font < kFontCount && SystemFonts.fonts[font]; }

std::string SystemFontFamilyName(int font) {
  return SystemFontReady(font) ? platform::SystemFontFamily(SystemFonts.fonts[font]) : std::string();
}

void DrawFontText(int32_t buffer) {
  raster::Surface* surface = GetDevice() ? CurrentTargetSurface() : nullptr;
  raster::LockedRect locked;
  platform::PixelTarget target;
  // The fonts write 32-bit pixels; a target of any other format is left as it is. An empty buffer leaves
  // the target unlocked, so that the rasteriser need not write out a clear it is holding back.
  const bool drawable = surface && TextRecordFirst(buffer) &&
                        (surface->format == raster::kFormatA8R8G8B8 || surface->format == raster::kFormatX8R8G8B8) &&
                        raster::Succeeded(raster::LockRect(surface, &locked, nullptr, 0));
  if (drawable) {
    target.pixels = static_cast<uint32_t*>(locked.bits);
    target.width = surface->width;
    target.height = surface->height;
    target.pitch = locked.pitch;
  }
  for (const TextRecordHeader* record = TextRecordFirst(buffer); drawable && record;
       record = TextRecordNext(buffer, record)) {
    if (!SystemFontReady(record->font)) continue;
    // The row's size, not the record's: the system fonts come in four fixed sizes.
    const float s = BitmapFontTable[record->font].size;
    const float length = static_cast<float>(record->length);
    float dx = 0.0f;
    if (record->flags & kTextAlignRight) {
      dx = -(s * 0.5f) * length;
    } else if (record->flags & kTextAlignCentreX) {
      dx = -(s * 0.25f) * length;
    }
    float dy = 0.0f;
    if (record->flags & kTextAlignBottom) {
      dy = -s;
    } else if (record->flags & kTextAlignCentreY) {
      dy = -s * 0.5f;
    }
    const int left = static_cast<int>(static_cast<float>(record->x) - 0.5f + dx);
    const int top = static_cast<int>(static_cast<float>(record->y) - 0.5f + dy);
    char work[kFontTextWorkArea];
    const size_t n = CutLength(TextRecordText(record), static_cast<size_t>(record->length), sizeof work - 1);
    std::memcpy(work, TextRecordText(record), n);
    work[n] = '\0';
    platform::DrawSystemFontText(SystemFonts.fonts[record->font], work, -1, left, top, record->colour, target);
  }
  if (drawable) raster::UnlockRect(surface);
  if (GetDevice()) BindTexture(0, nullptr, 1);
  TextBufferReset(buffer);
}
