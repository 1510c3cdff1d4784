// Writers of the test pictures: libpng and libjpeg for PNG and JPEG, hand-laid bytes for BMP,
// TGA and DDS, and header-only files that claim sizes their data cannot hold.
#include "fixtures.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>

namespace fixtures {
namespace {

// Low byte first, as BMP, TGA and DDS store their numbers; bits above the low 16 are dropped. 2835
// (0x0B13) becomes 13 0B.
void Put16(Bytes* b, uint32_t v) {
  b->push_back(uint8_t(v));
  b->push_back(uint8_t(v >> 8));
}
void Put32(Bytes* b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Overwrites four bytes already in the buffer, low byte first. It neither grows the buffer nor
// checks the range, so at + 4 must not exceed the size.
void Set32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = uint8_t(v >> (8 * i));
}
// High byte first, the order PNG uses for its sizes and checksums: 60000 becomes 00 00 EA 60.
void SetBig32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = uint8_t(v >> (24 - 8 * i));
}

// The CRC-32 that ends every PNG chunk, one bit at a time: start from all ones, shift right with
// the reflected polynomial, invert at the end.
uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// libpng hands over its output piece by piece; the io pointer is the Bytes given to
// png_set_write_fn, and each piece is appended to it.
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// Must exist although it does nothing: given a null flush function, libpng falls back to one that
// treats the io pointer as a FILE*.
void PngFlush(png_structp) {}

}  // namespace

// Texels are 0xAARRGGBB, row 0 at the top. The values depend only on position and size, so a test
// can compare a decoded file with the same Picture it wrote.
Picture Pattern(int width, int height, bool with_alpha) {
  Picture p;
  p.width = width;
  p.height = height;
  p.texels.resize(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // A ramp from 0 in the first column to 255 in the last; at width 8, x = 3 gives 3 * 255 / 7
      // = 109. A single column divides by 1 instead of 0.
      const uint32_t r = uint32_t(x * 255 / (width > 1 ? width - 1 : 1));
      const uint32_t g = uint32_t(y * 255 / (height > 1 ? height - 1 : 1));
      // Wraps at 256, so neighbouring texels differ sharply: in row 0, x = 6 gives 222 and x = 7
      // gives 259 & 255 = 3.
      const uint32_t b = uint32_t((x * 37 + y * 91) & 255);
      const uint32_t a = with_alpha ? uint32_t((x * 53 + y * 17 + 40) & 255) : 255;
      p.texels[size_t(y) * width + x] = a << 24 | r << 16 | g << 8 | b;
    }
  return p;
}

// Without alpha the file is plain RGB and the texels' alpha is left out altogether.
Bytes WritePng(const Picture& p, bool alpha, bool interlaced) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, where it turns into an exception. The jump
  // target has to be set before the writing calls below.
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png write failed");
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_IHDR(png, info, uint32_t(p.width), uint32_t(p.height), 8,
               alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Seven passes for Adam7, otherwise one. Every pass is given all the full rows, and libpng picks
  // out the pixels that belong to it.
  const int passes = png_set_interlace_handling(png);
  // Room for four bytes a texel; an RGB row fills only the first three quarters.
  std::vector<uint8_t> row(size_t(p.width) * 4);
  for (int pass = 0; pass < passes; ++pass)
    for (int y = 0; y < p.height; ++y) {
      size_t o = 0;
      for (int x = 0; x < p.width; ++x) {
        const uint32_t t = p.at(x, y);
        row[o++] = uint8_t(t >> 16);
        row[o++] = uint8_t(t >> 8);
        row[o++] = uint8_t(t);
        if (alpha) row[o++] = uint8_t(t >> 24);
      }
      png_write_row(png, row.data());
    }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes CompressJpeg(int width, int height, int components,
                   const std::function<void(jpeg_compress_struct*)>& set_up,
                   const std::function<void(int y, uint8_t* row)>& fill) {
  // Shared by all the JPEG writers: set_up adjusts the parameters once, then fill is asked for
  // each row from the top, as interleaved samples of one byte each.
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  // The error handler goes in before jpeg_create_compress, which may already need it to report a
  // failure.
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  // A null buffer of size 0 makes jpeg_mem_dest allocate the output itself; the caller then owns
  // that memory, hence the free below.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  // Reads in_color_space, so it follows the input description, and it resets quality, sampling and
  // scans, so set_up has to come after it.
  jpeg_set_defaults(&cinfo);
  set_up(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(size_t(width) * size_t(components));
  while (cinfo.next_scanline < cinfo.image_height) {
    fill(int(cinfo.next_scanline), row.data());
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  // buffer and size are final only once jpeg_finish_compress has run, so the copy is taken after
  // it.
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  free(buffer);
  return out;
}

namespace {

// Every channel sampled in full (4:4:4), not luma over 2 x 2 chroma as libjpeg's default.
void FullChroma(jpeg_compress_struct* cinfo) {
  // comp_info is filled in by jpeg_set_defaults, so this may run only from a set_up callback.
  for (int c = 0; c < cinfo->num_components; ++c)
    cinfo->comp_info[c].h_samp_factor = cinfo->comp_info[c].v_samp_factor = 1;
}

}  // namespace

Bytes WriteJpeg(const Picture& p, int quality, bool progressive) {
  return CompressJpeg(
      p.width, p.height, 3,
      [&](jpeg_compress_struct* cinfo) {
        jpeg_set_quality(cinfo, quality, TRUE);
        // With chroma averaged over 2 x 2 texels, the blue channel of Pattern, which changes from
        // texel to texel, would stray far from the picture even at quality 100.
        FullChroma(cinfo);
        if (progressive) jpeg_simple_progression(cinfo);
      },
      [&](int y, uint8_t* row) {
        for (int x = 0; x < p.width; ++x) {
          const uint32_t t = p.at(x, y);
          row[size_t(x) * 3] = uint8_t(t >> 16);
          row[size_t(x) * 3 + 1] = uint8_t(t >> 8);
          row[size_t(x) * 3 + 2] = uint8_t(t);
        }
      });
}

// The green channel alone becomes the luma, so a decoded texel should have red, green and blue all
// near the picture's green.
Bytes WriteJpegGrey(const Picture& p) {
  return CompressJpeg(
      p.width, p.height, 1, [](jpeg_compress_struct* cinfo) { jpeg_set_quality(cinfo, 95, TRUE); },
      [&](int y, uint8_t* row) {
        for (int x = 0; x < p.width; ++x) row[x] = uint8_t(p.at(x, y) >> 8);
      });
}

// One flat colour, its four bytes passed to libjpeg as they are. Read as inverted ink, {200, 50,
// 120, 180} is red 200 * 180 / 255 = 141, green 35 and blue 85.
Bytes WriteJpegCmyk(int width, int height, const uint8_t (&cmyk)[4]) {
  return CompressJpeg(
      width, height, 4, [](jpeg_compress_struct* cinfo) { jpeg_set_quality(cinfo, 95, TRUE); },
      [&](int, uint8_t* row) {
        for (int x = 0; x < width * 4; ++x) row[x] = cmyk[x % 4];
      });
}

// A flat mid-grey picture coded with the caller's own list of scans; an empty list selects
// libjpeg's standard progression.
Bytes WriteJpegScans(int width, int height, int components, const std::vector<JpegScan>& script,
                     bool full_chroma) {
  std::vector<jpeg_scan_info> scans(script.size());
  for (size_t i = 0; i < script.size(); ++i) {
    scans[i].comps_in_scan = script[i].components;
    for (int c = 0; c < 4; ++c) scans[i].component_index[c] = script[i].index[c];
    scans[i].Ss = script[i].ss;
    scans[i].Se = script[i].se;
    scans[i].Ah = script[i].ah;
    scans[i].Al = script[i].al;
  }
  return CompressJpeg(
      width, height, components,
      [&](jpeg_compress_struct* cinfo) {
        jpeg_set_quality(cinfo, 90, TRUE);
        if (full_chroma) FullChroma(cinfo);
        if (scans.empty()) {
          jpeg_simple_progression(cinfo);
        } else {
          // libjpeg keeps this pointer and reads it while compressing, so scans is declared
          // outside the callback and lives until CompressJpeg returns.
          cinfo->scan_info = scans.data();
          cinfo->num_scans = int(scans.size());
        }
      },
      [&](int, uint8_t* row) { std::memset(row, 128, size_t(width) * size_t(components)); });
}

// Returns the offset of the FF DA of each scan, in file order.
std::vector<size_t> JpegScanStarts(const Bytes& jpeg) {
  // Markers after the start marker: FF xx and, but for the stand-alone ones, a length. Entropy
  // data follows a scan's header up to the next marker that is neither a stuffed FF 00 nor a
  // restart marker.
  std::vector<size_t> starts;
  // Skips the start marker FF D8, which has no length.
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const uint8_t marker = jpeg[at + 1];
    if (marker == 0xD9) break;
    // The length counts its own two bytes but not the marker's two, hence the 2 + length steps: a
    // length of 12 moves on by 14.
    const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
    if (marker != 0xDA) {
      at += 2 + length;
      continue;
    }
    starts.push_back(at);
    at += 2 + length;
    // Steps over FF 00 and FF D0 to FF D7 and stops at, say, FF C4 or FF DA. With no further
    // marker it runs to the last byte, and the outer loop ends.
    while (at + 1 < jpeg.size() &&
           !(jpeg[at] == 0xFF && jpeg[at + 1] != 0 && (jpeg[at + 1] < 0xD0 || jpeg[at + 1] > 0xD7)))
      ++at;
  }
  return starts;
}

// Adds the given number of extra copies of the last scan, header included, so 0 gives back the
// same file. The input must hold at least one scan and end with FF D9.
Bytes RepeatLastJpegScan(const Bytes& jpeg, int times) {
  const size_t last = JpegScanStarts(jpeg).back(), end = jpeg.size() - 2;  // before FF D9
  Bytes out(jpeg.begin(), jpeg.begin() + long(end));
  for (int i = 0; i < times; ++i) out.insert(out.end(), jpeg.begin() + long(last), jpeg.begin() + long(end));
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// Puts one comment segment directly after the start marker. Its 16-bit length includes itself, so
// bytes may be at most 65533; 1000 is written as 1002, 03 EA.
Bytes PadJpegWithComment(const Bytes& jpeg, size_t bytes) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), {0xFF, 0xFE, uint8_t((bytes + 2) >> 8), uint8_t(bytes + 2)});
  out.resize(out.size() + bytes, ' ');
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

namespace {

// File header and a BITMAPINFOHEADER-sized start; the caller appends the rest of the header.
Bytes BmpStart(uint32_t header_size, int32_t width, int32_t height, int bits, uint32_t compression,
               uint32_t colours) {
  Bytes b;
  b.push_back('B');
  b.push_back('M');
  Put32(&b, 0);  // file size, set at the end
  Put32(&b, 0);
  Put32(&b, 0);  // data offset, set by the caller
  Put32(&b, header_size);
  // The casts keep the two's complement bits, so a negative height survives: -4 is stored as FC FF
  // FF FF.
  Put32(&b, uint32_t(width));
  Put32(&b, uint32_t(height));
  Put16(&b, 1);
  Put16(&b, uint32_t(bits));
  Put32(&b, compression);
  Put32(&b, 0);
  Put32(&b, 2835);
  Put32(&b, 2835);
  // For palette depths, 0 here means the full 2^bits entries.
  Put32(&b, colours);
  Put32(&b, 0);
  return b;
}

// Call it last: the file size is taken from the buffer as it stands, and both fields are only
// zeros until then.
void BmpFinish(Bytes* b, size_t data_offset) {
  Set32(b, 10, uint32_t(data_offset));
  Set32(b, 2, uint32_t(b->size()));
}

}  // namespace

// A positive height means the bottom row is stored first. Texels are blue, green, red, and alpha
// is dropped.
Bytes WriteBmp24(const Picture& p) {
  Bytes b = BmpStart(40, p.width, p.height, 24, 0, 0);
  const size_t offset = b.size();
  // Rows are padded to a multiple of 4 bytes: 5 texels take 15 bytes, so the stride is 16 with one
  // zero at the end.
  const size_t stride = (size_t(p.width) * 3 + 3) & ~size_t(3);
  for (int y = p.height - 1; y >= 0; --y) {
    size_t n = 0;
    for (int x = 0; x < p.width; ++x, n += 3) {
      const uint32_t t = p.at(x, y);
      b.push_back(uint8_t(t));
      b.push_back(uint8_t(t >> 8));
      b.push_back(uint8_t(t >> 16));
    }
    for (; n < stride; ++n) b.push_back(0);
  }
  BmpFinish(&b, offset);
  return b;
}

Bytes WriteBmp32Alpha(const Picture& p, bool top_down) {
  Bytes b = BmpStart(124, p.width, top_down ? -p.height : p.height, 32, 3, 0);
  // Masks for red, green, blue and alpha in that order. They match the texel layout, so Put32 can
  // write texels unchanged.
  Put32(&b, 0x00FF0000);
  Put32(&b, 0x0000FF00);
  Put32(&b, 0x000000FF);
  Put32(&b, 0xFF000000);
  // BmpStart gave 54 bytes and the masks 16 more; zeros fill 70 up to 138, so the pixels begin
  // where a 124-byte header ends.
  b.resize(14 + 124, 0);  // colour space and the rest of the version 5 header
  const size_t offset = b.size();
  for (int i = 0; i < p.height; ++i) {
    const int y = top_down ? i : p.height - 1 - i;
    for (int x = 0; x < p.width; ++x) Put32(&b, p.at(x, y));
  }
  BmpFinish(&b, offset);
  return b;
}

// The palette lists colours in order of first appearance. Forcing alpha to 255 first lets texels
// that differ only in alpha share an entry; a 257th colour throws.
Bytes WriteBmp8(const Picture& p, bool rle) {
  std::vector<uint32_t> palette;
  std::vector<uint8_t> index(p.texels.size());
  for (size_t i = 0; i < p.texels.size(); ++i) {
    const uint32_t t = p.texels[i] | 0xFF000000u;
    size_t k = 0;
    while (k < palette.size() && palette[k] != t) ++k;
    if (k == palette.size()) {
      if (palette.size() == 256) throw std::runtime_error("more than 256 colours");
      palette.push_back(t);
    }
    index[i] = uint8_t(k);
  }
  Bytes b = BmpStart(40, p.width, p.height, 8, rle ? 1 : 0, uint32_t(palette.size()));
  for (uint32_t c : palette) Put32(&b, c & 0x00FFFFFFu);
  const size_t offset = b.size();
  for (int y = p.height - 1; y >= 0; --y) {
    const uint8_t* row = index.data() + size_t(y) * p.width;
    if (!rle) {
      const size_t stride = (size_t(p.width) + 3) & ~size_t(3);
      b.insert(b.end(), row, row + p.width);
      b.resize(b.size() + stride - size_t(p.width), 0);
      continue;
    }
    // Runs of equal indices as encoded runs, each at most 255 long; end of line after each row.
    for (int x = 0; x < p.width;) {
      // A count of 0 would be read as an escape, so runs start at 1. A row of 300 equal indices
      // becomes runs of 255 and 45.
      int n = 1;
      while (x + n < p.width && n < 255 && row[x + n] == row[x]) ++n;
      b.push_back(uint8_t(n));
      b.push_back(row[x]);
      x += n;
    }
    b.push_back(0);
    b.push_back(0);
  }
  // 0 1 marks the end of the bitmap and follows the last row's own end of line.
  if (rle) {
    b.push_back(0);
    b.push_back(1);
  }
  BmpFinish(&b, offset);
  return b;
}

namespace {

// An 18-byte header with no id field and no colour map. Type 2 is raw true colour and 10 its
// run-length form; sizes keep only their low 16 bits.
Bytes TgaHeader(int type, int width, int height, int depth, int descriptor) {
  Bytes b(18, 0);
  b[2] = uint8_t(type);
  b[12] = uint8_t(width);
  b[13] = uint8_t(width >> 8);
  b[14] = uint8_t(height);
  b[15] = uint8_t(height >> 8);
  b[16] = uint8_t(depth);
  b[17] = uint8_t(descriptor);
  return b;
}

}  // namespace

// Descriptor 8 declares eight alpha bits and leaves the origin at the bottom left, so the bottom
// row goes first.
Bytes WriteTga32(const Picture& p) {
  Bytes b = TgaHeader(2, p.width, p.height, 32, 8);
  for (int y = p.height - 1; y >= 0; --y)
    for (int x = 0; x < p.width; ++x) Put32(&b, p.at(x, y));
  return b;
}

Bytes WriteTgaRle24(const Picture& p) { return WriteTgaRle24Origin(p, 0x20); }

// Descriptor bit 0x20 puts the first row at the top and 0x10 the first texel at the right. Texels
// are reordered to match, so a decoder that honours the bits gets p back.
Bytes WriteTgaRle24Origin(const Picture& p, int descriptor) {
  Bytes b = TgaHeader(10, p.width, p.height, 24, descriptor);
  // Runs may cross rows: the texels are coded as one sequence in their stored order.
  std::vector<uint32_t> stored;
  stored.reserve(p.texels.size());
  for (int r = 0; r < p.height; ++r)
    for (int c = 0; c < p.width; ++c) {
      const int y = (descriptor & 0x20) ? r : p.height - 1 - r;
      const int x = (descriptor & 0x10) ? p.width - 1 - c : c;
      stored.push_back(p.at(x, y));
    }
  const size_t n = stored.size();
  // Alpha is not stored, so it must not split a run of equal colours.
  const auto rgb = [&](size_t i) { return stored[i] & 0x00FFFFFFu; };
  for (size_t i = 0; i < n;) {
    size_t run = 1;
    while (i + run < n && run < 128 && rgb(i + run) == rgb(i)) ++run;
    if (run > 1) {
      // The high bit marks a run and the low seven hold its length less one: 3 equal texels are
      // 0x82 and one colour.
      b.push_back(uint8_t(0x80 | (run - 1)));
      const uint32_t t = rgb(i);
      b.push_back(uint8_t(t));
      b.push_back(uint8_t(t >> 8));
      b.push_back(uint8_t(t >> 16));
      i += run;
      continue;
    }
    // A literal packet stops before two equal texels so they can open a run: A B C C is a literal
    // of 2, then a run of 2. The last texel has no successor and joins the literal.
    size_t literal = 1;
    while (i + literal < n && literal < 128 &&
           (i + literal + 1 >= n || rgb(i + literal) != rgb(i + literal + 1)))
      ++literal;
    b.push_back(uint8_t(literal - 1));
    for (size_t k = 0; k < literal; ++k) {
      const uint32_t t = rgb(i + k);
      b.push_back(uint8_t(t));
      b.push_back(uint8_t(t >> 8));
      b.push_back(uint8_t(t >> 16));
    }
    i += literal;
  }
  return b;
}

// Index 3 gives 0xFF30CF09. Red and green repeat every 16 entries, but blue, index * 3 modulo 256,
// differs for all 256.
uint32_t RlePaletteColour(int index) {
  return 0xFF000000u | uint32_t((index * 16) & 255) << 16 | uint32_t((255 - index * 16) & 255) << 8 |
         uint32_t((index * 3) & 255);
}

// The codes go in verbatim and nothing is appended, so end-of-line and end-of-bitmap codes are the
// caller's to supply. 8 bits selects RLE8, any other depth RLE4 with a palette of 1 << bits.
Bytes WriteBmpRle(int bits, int width, int height, const Bytes& codes) {
  const int colours = 1 << bits;
  Bytes b = BmpStart(40, width, height, bits, bits == 8 ? 1 : 2, uint32_t(colours));
  for (int i = 0; i < colours; ++i) Put32(&b, RlePaletteColour(i) & 0x00FFFFFFu);
  const size_t offset = b.size();
  b.insert(b.end(), codes.begin(), codes.end());
  BmpFinish(&b, offset);
  return b;
}

// Seed 0 writes all-black rows, which shrink to almost nothing; any other seed writes repeatable
// noise that deflate can hardly shorten.
Bytes WritePngGrey1(int width, int height, bool interlaced, uint32_t seed) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png write failed");
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_IHDR(png, info, uint32_t(width), uint32_t(height), 1, PNG_COLOR_TYPE_GRAY,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, seed ? 1 : 9);
  png_write_info(png, info);
  const int passes = png_set_interlace_handling(png);
  // Eight pixels to a byte, rounded up: 9 pixels need 2 bytes.
  std::vector<uint8_t> row((size_t(width) + 7) / 8);
  for (int pass = 0; pass < passes; ++pass)
    for (int y = 0; y < height; ++y) {
      // Starting from y instead of carrying the state on matters for Adam7, where each pass takes
      // different pixels out of what must be the same row.
      uint32_t state = seed * 2654435761u + uint32_t(y) * 40503u;  // each row the same in every pass
      for (uint8_t& byte : row) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        byte = seed ? uint8_t(state >> 24) : 0;
      }
      png_write_row(png, row.data());
    }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {

// Always 128 bytes: the four-letter magic and a 124-byte header. No size is checked, so absurd
// ones pass straight through.
Bytes DdsHeader(uint32_t width, uint32_t height, uint32_t pf_flags, const char* four_cc,
                uint32_t bits, uint32_t r, uint32_t g, uint32_t bl, uint32_t a) {
  Bytes b;
  b.insert(b.end(), {'D', 'D', 'S', ' '});
  Put32(&b, 124);
  Put32(&b, 0x1007);  // caps, height, width, pixel format
  // Height comes before width here, the reverse of BMP and TGA.
  Put32(&b, height);
  Put32(&b, width);
  Put32(&b, 0);
  Put32(&b, 0);
  Put32(&b, 1);
  for (int i = 0; i < 11; ++i) Put32(&b, 0);
  Put32(&b, 32);
  Put32(&b, pf_flags);
  uint32_t code = 0;
  // Copies exactly four characters. On a little-endian machine Put32 then writes them back in
  // reading order.
  if (four_cc) std::memcpy(&code, four_cc, 4);
  Put32(&b, code);
  Put32(&b, bits);
  Put32(&b, r);
  Put32(&b, g);
  Put32(&b, bl);
  Put32(&b, a);
  Put32(&b, 0x1000);
  for (int i = 0; i < 4; ++i) Put32(&b, 0);
  return b;
}

}  // namespace

// Flags 0x41 mean RGB with alpha. Rows run from the top without padding, so the texels go out in
// memory order.
Bytes WriteDds32(const Picture& p) {
  Bytes b = DdsHeader(uint32_t(p.width), uint32_t(p.height), 0x41, nullptr, 32, 0x00FF0000,
                      0x0000FF00, 0x000000FF, 0xFF000000);
  for (uint32_t t : p.texels) Put32(&b, t);
  return b;
}

// The blocks are not checked against the size. A 12 x 10 picture needs 3 x 3 of them, 8 bytes each
// for DXT1 and 16 for DXT3 or DXT5.
Bytes WriteDdsBlocks(const char* four_cc, int width, int height, const Bytes& blocks) {
  Bytes b = DdsHeader(uint32_t(width), uint32_t(height), 0x4, four_cc, 0, 0, 0, 0, 0);
  b.insert(b.end(), blocks.begin(), blocks.end());
  return b;
}

namespace {

// Pass the field with its colon, as it is matched at the start of a line. stol skips the blanks
// and stops at the unit; -1 means the file or field was not found.
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

}  // namespace

// How far resident memory rose above its starting level while work ran, in kB, or -1 where it
// can't be measured. Writing 5 to clear_refs resets the kernel's peak to the current level, so
// earlier peaks don't count.
long PeakGrowthKb(const std::function<void()>& work) {
  image::TrimPixelCache();
  std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
  if (!clear) return -1;
  const bool reset = std::fputs("5", clear) >= 0;
  // fputs may only fill the buffer, and the kernel's refusal then shows up in fclose, so both
  // results count. fclose comes first so the file is closed either way.
  if (std::fclose(clear) != 0 || !reset) return -1;
  const long before = StatusKb("VmRSS:");
  work();
  const long peak = StatusKb("VmHWM:");
  image::TrimPixelCache();
  return before < 0 || peak < 0 ? -1 : peak - before;
}

// A valid 4 x 4 file with only its claimed size changed.
Bytes ClaimingPng(uint32_t width, uint32_t height) {
  Bytes b = WritePng(Pattern(4, 4, false), false);
  // IHDR is the first chunk: length at 8, type at 12, width at 16, height at 20, CRC at 29.
  SetBig32(&b, 16, width);
  SetBig32(&b, 20, height);
  // Covers the type and 13 data bytes, 12 to 28, and so must follow both size changes. With the
  // old checksum the file would be refused for that and not for its size.
  SetBig32(&b, 29, Crc32(b.data() + 12, 17));
  return b;
}

// The coded data stays that of a 16 x 16 picture; only the first frame header found is changed,
// height before width.
Bytes ClaimingJpeg(uint16_t width, uint16_t height, bool progressive) {
  Bytes b = WriteJpeg(Pattern(16, 16, false), 90, progressive);
  // The frame header (SOF0 or SOF2): FF Cx, length, precision, height, width.
  for (size_t i = 2; i + 8 < b.size(); ++i)
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
      b[i + 5] = uint8_t(height >> 8);
      b[i + 6] = uint8_t(height);
      b[i + 7] = uint8_t(width >> 8);
      b[i + 8] = uint8_t(width);
      break;
    }
  return b;
}

// Whatever size is claimed, only 64 bytes of pixel data follow. Depths up to 8 also get a full
// grey palette, so the file isn't short of one.
Bytes ClaimingBmp(int32_t width, int32_t height, int bits, uint32_t compression) {
  Bytes b = BmpStart(40, width, height, bits, compression, 0);
  if (bits <= 8)
    for (int i = 0; i < (1 << bits); ++i) Put32(&b, uint32_t(i * 0x010101));
  const size_t offset = b.size();
  for (int i = 0; i < 64; ++i) b.push_back(uint8_t(i));
  BmpFinish(&b, offset);
  return b;
}

Bytes ClaimingTga(uint16_t width, uint16_t height, int type) {
  Bytes b = TgaHeader(type, width, height, 24, 0);
  // Read as type 10, a packet is this byte and three of colour, so 30 bytes hold 7 whole packets,
  // 896 texels. Read as type 2 they are just 10 texels.
  for (int i = 0; i < 30; ++i) b.push_back(uint8_t(0x80 | 127));  // runs of 128 texels
  return b;
}

Bytes ClaimingDds(uint32_t width, uint32_t height, const char* four_cc) {
  Bytes b = four_cc ? DdsHeader(width, height, 0x4, four_cc, 0, 0, 0, 0, 0)
                    : DdsHeader(width, height, 0x41, nullptr, 32, 0x00FF0000, 0x0000FF00,
                                0x000000FF, 0xFF000000);
  // Enough for 16 plain texels, 8 DXT1 blocks or 4 DXT5 blocks.
  for (int i = 0; i < 64; ++i) b.push_back(uint8_t(i));
  return b;
}

}  // namespace fixtures
