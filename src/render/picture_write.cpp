// The bitmap the export wrote is read back (bottom-up rows of blue, green, red, each padded to four
// bytes) and written top-down as RGB through libpng.
#include "render/picture_write.h"
#include "platform/translate.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The top byte is cast before its shift because a plain uint8_t promotes to int, where 0x80 or
// more shifted by 24 would reach the sign bit. Bytes 36 00 00 00 (hex) give 54 whatever the host's
// byte order or the alignment of p.
uint32_t Read32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool ReadWhole(const std::string& path, std::vector<uint8_t>* bytes, std::string* reason) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *reason = path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t chunk[1 << 16];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
  // fread returns 0 both at the end of the file and on an error, so only ferror tells them apart,
  // and it must be asked before fclose.
  const bool ok = !std::ferror(file);
  std::fclose(file);
  if (!ok) *reason = path + ": " + TR("read error");
  return ok;
}

// Nothing that changes after setjmp lives in this frame, so a libpng error leaves no clobbered local.
bool WriteRows(std::FILE* file, const uint8_t* pixels, uint32_t width, uint32_t height, uint64_t stride) {
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!writer) return false;
  png_infop info = png_create_info_struct(writer);
  if (!info) {
    png_destroy_write_struct(&writer, nullptr);
    return false;
  }
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  // With no error handlers given above, a libpng error in any call below jumps back here. row is
  // built before this point so that the return destroys it normally.
  if (setjmp(png_jmpbuf(writer))) {
    png_destroy_write_struct(&writer, &info);
    return false;
  }
  png_init_io(writer, file);
  png_set_IHDR(writer, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(writer, info);
  for (uint32_t y = 0; y < height; ++y) {
    // The last stored row is the top of the picture: with height 3, y = 0 reads stored row 2 and y
    // = 2 reads row 0.
    const uint8_t* source = pixels + stride * (height - 1 - y);
    for (uint32_t x = 0; x < width; ++x) {
      row[x * 3 + 0] = source[x * 3 + 2];
      row[x * 3 + 1] = source[x * 3 + 1];
      row[x * 3 + 2] = source[x * 3 + 0];
    }
    png_write_row(writer, row.data());
  }
  png_write_end(writer, info);
  png_destroy_write_struct(&writer, &info);
  return true;
}

}  // namespace

bool ConvertBitmapToPng(const std::string& bitmap, const std::string& png, std::string* reason) {
  std::vector<uint8_t> b;
  if (!ReadWhole(bitmap, &b, reason)) return false;
  // The size test comes first, so the header fields read here and below, up to byte 29, lie inside
  // the buffer.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || Read16(&b[28]) != 24) {
    *reason = TR("the exported bitmap is not a 24-bit bitmap");
    return false;
  }
  const uint32_t width = Read32(&b[18]), height = Read32(&b[22]), offset = Read32(&b[10]);
  // Rounds the row up to a multiple of four, in 64 bits so that width * 3 cannot wrap: width 5
  // gives 15 bytes, (15 + 3) / 4 * 4 = 16.
  const uint64_t stride = (static_cast<uint64_t>(width) * 3 + 3) / 4 * 4;
  if (width == 0 || height == 0) {
    *reason = TR("there is no base picture, so the picture is empty");
    return false;
  }
  if (offset + stride * height > b.size()) {
    *reason = TR("the exported bitmap is shorter than its header says");
    return false;
  }

  // The temporary file sits in the target's own folder, so the rename stays on one file system and
  // an earlier picture remains until it is replaced.
  const std::string part = png + ".part";
  std::FILE* file = std::fopen(part.c_str(), "wb");
  if (!file) {
    *reason = png + ": " + std::strerror(errno);
    return false;
  }
  bool ok = WriteRows(file, b.data() + offset, width, height, stride);
  // fflush must precede fsync, which sees only what stdio has already handed to the kernel.
  if (std::fflush(file) != 0 || fsync(fileno(file)) != 0) ok = false;
  if (std::fclose(file) != 0) ok = false;
  if (ok && std::rename(part.c_str(), png.c_str()) != 0) ok = false;
  if (!ok) {
    // unlink may overwrite errno, so it is copied first for the message.
    const int saved = errno;
    unlink(part.c_str());
    char text[512];
    std::snprintf(text, sizeof text, TR("the PNG could not be written (%s)"), std::strerror(saved));
    *reason = png + ": " + text;
  }
  return ok;
}
