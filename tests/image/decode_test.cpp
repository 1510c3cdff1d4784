// Picture decoding as the device sees it: every format from files the test writes itself, the
// power-of-two texture with the picture's own size beside it, the linear stretch, and damaged
// files (truncated, or claiming sizes their data cannot hold) failing cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "fixtures.h"
#include "platform/image/image.h"

using fixtures::Bytes;
using fixtures::Picture;
using fixtures::Decoded;
using fixtures::DecodeBytes;

namespace {


int Channel(uint32_t t, int c) { return int((t >> (8 * c)) & 255); }

// The largest per-channel difference between two texels.
int Distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(Channel(a, c) - Channel(b, c)));
  return d;
}

std::string Hex(uint32_t v) {
  char s[16];
  std::snprintf(s, sizeof s, "%08X", v);
  return s;
}

// A lossless format writes the picture; an 8 x 4 picture needs no stretch, so the texture
// must hold exactly the picture's texels.
struct LosslessCase {
  const char* name;
  image::FileKind kind;
  bool alpha;  // the file keeps alpha (otherwise every texel reads 0xFF alpha)
  std::function<Bytes(const Picture&)> write;
};

std::vector<LosslessCase> LosslessCases() {
  using image::FileKind;
  return {
      {"png rgba", FileKind::kPng, true, [](const Picture& p) { return fixtures::WritePng(p, true); }},
      {"png rgb", FileKind::kPng, false, [](const Picture& p) { return fixtures::WritePng(p, false); }},
      {"png interlaced", FileKind::kPng, true,
       [](const Picture& p) { return fixtures::WritePng(p, true, true); }},
      {"bmp 24", FileKind::kBmp, false, fixtures::WriteBmp24},
      {"bmp 32 bit fields", FileKind::kBmp, true,
       [](const Picture& p) { return fixtures::WriteBmp32Alpha(p, false); }},
      {"bmp 32 top-down", FileKind::kBmp, true,
       [](const Picture& p) { return fixtures::WriteBmp32Alpha(p, true); }},
      {"bmp 8 palette", FileKind::kBmp, false,
       [](const Picture& p) { return fixtures::WriteBmp8(p, false); }},
      {"bmp 8 rle", FileKind::kBmp, false, [](const Picture& p) { return fixtures::WriteBmp8(p, true); }},
      {"tga 32", FileKind::kTga, true, fixtures::WriteTga32},
      {"tga rle 24", FileKind::kTga, false, fixtures::WriteTgaRle24},
      {"dds 32", FileKind::kDds, true, fixtures::WriteDds32},
  };
}

}  // namespace

TEST(ImageDecode, LosslessFormatsGiveThePictureExactly) {
  const Picture picture = fixtures::Pattern(8, 4, true);
  for (const LosslessCase& c : LosslessCases()) {
    SCOPED_TRACE(c.name);
    Decoded d;
    DecodeBytes(c.write(picture), &d);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.texture.info.kind, c.kind);
    EXPECT_EQ(d.texture.info.has_alpha, c.alpha);
    ASSERT_EQ(d.texture.info.width, 8);
    ASSERT_EQ(d.texture.info.height, 4);
    EXPECT_EQ(d.texture.info.source_width, 8);
    EXPECT_EQ(d.texture.info.source_height, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) {
        const uint32_t want = c.alpha ? picture.at(x, y) : picture.at(x, y) | 0xFF000000u;
        ASSERT_EQ(Hex(d.at(x, y)), Hex(want)) << "texel " << x << "," << y;
      }
  }
}

TEST(ImageDecode, JpegIsCloseToThePictureAndOpaque) {
  const Picture picture = fixtures::Pattern(16, 8, false);
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    Decoded d;
    DecodeBytes(fixtures::WriteJpeg(picture, 100, progressive), &d);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.texture.info.kind, image::FileKind::kJpeg);
    EXPECT_FALSE(d.texture.info.has_alpha);
    ASSERT_EQ(d.texture.info.width, 16);
    ASSERT_EQ(d.texture.info.height, 8);
    int worst = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(d.at(x, y) >> 24, 0xFFu);
        worst = std::max(worst, Distance(d.at(x, y), picture.at(x, y)));
      }
    EXPECT_LE(worst, 24);  // the pattern's blue channel is busy; quality 100 stays near it
  }
}

TEST(ImageDecode, GreyAndCmykJpegsBecomeColour) {
  const Picture picture = fixtures::Pattern(16, 8, false);
  Decoded grey;
  DecodeBytes(fixtures::WriteJpegGrey(picture), &grey);
  ASSERT_TRUE(grey.ok) << grey.error;
  for (int x = 0; x < 16; x += 5) {
    const uint32_t t = grey.at(x, 6);
    EXPECT_EQ(Channel(t, 0), Channel(t, 1));
    EXPECT_EQ(Channel(t, 1), Channel(t, 2));
    EXPECT_NEAR(Channel(t, 1), Channel(picture.at(x, 6), 1), 3);
    EXPECT_EQ(t >> 24, 0xFFu);
  }
  // Stored inverted (Adobe): red = C x K / 255 and so on.
  const uint8_t cmyk[4] = {200, 50, 120, 180};
  Decoded colour;
  DecodeBytes(fixtures::WriteJpegCmyk(8, 8, cmyk), &colour);
  ASSERT_TRUE(colour.ok) << colour.error;
  EXPECT_LE(Distance(colour.at(3, 3), 0xFF000000u | 141u << 16 | 35u << 8 | 85u), 3)
      << Hex(colour.at(3, 3));
}

TEST(ImageDecode, DxtBlocksDecodeToTheirColoursAndAlpha) {
  // Red (0xF800) and blue (0x001F) end points; the 2-bit indices 0, 1, 2, 3 fill the rows in turn.
  const uint8_t four_colour[8] = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0xAA, 0xFF};
  // End points in the other order select DXT1's three-colour mode: index 3 is transparent.
  const uint8_t three_colour[8] = {0x1F, 0x00, 0x00, 0xF8, 0x00, 0x55, 0xAA, 0xFF};
  const uint32_t red = 0xFFFF0000u, blue = 0xFF0000FFu;
  const uint32_t two_thirds_red = 0xFFAA0055u, one_third_red = 0xFF5500AAu;
  const uint32_t half = 0xFF800080u;

  Bytes dxt1(four_colour, four_colour + 8);
  dxt1.insert(dxt1.end(), three_colour, three_colour + 8);
  Decoded d1;
  DecodeBytes(fixtures::WriteDdsBlocks("DXT1", 8, 4, dxt1), &d1);
  ASSERT_TRUE(d1.ok) << d1.error;
  ASSERT_EQ(d1.texture.info.width, 8);
  const uint32_t rows_four[4] = {red, blue, two_thirds_red, one_third_red};
  const uint32_t rows_three[4] = {blue, red, half, 0x00000000u};
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(Hex(d1.at(1, y)), Hex(rows_four[y])) << "row " << y;
    EXPECT_EQ(Hex(d1.at(6, y)), Hex(rows_three[y])) << "row " << y;
  }

  // DXT3: explicit 4-bit alpha, texel i of a row has alpha i * 5 (times 17 when widened).
  Bytes dxt3;
  for (int row = 0; row < 4; ++row) {
    dxt3.push_back(0x50);  // texels 0 and 1: 0, 5
    dxt3.push_back(0xFA);  // texels 2 and 3: 10, 15
  }
  dxt3.insert(dxt3.end(), four_colour, four_colour + 8);
  Decoded d3;
  DecodeBytes(fixtures::WriteDdsBlocks("DXT3", 4, 4, dxt3), &d3);
  ASSERT_TRUE(d3.ok) << d3.error;
  for (int x = 0; x < 4; ++x) EXPECT_EQ(d3.at(x, 0) >> 24, uint32_t(x * 5 * 17)) << "texel " << x;
  EXPECT_EQ(d3.at(0, 1) & 0xFFFFFFu, blue & 0xFFFFFFu);

  // DXT5: alpha end points 255 and 0, eight steps; indices 0..7 then 0 repeated.
  Bytes dxt5 = {255, 0};
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= uint64_t(i) << (3 * i);
  for (int i = 0; i < 6; ++i) dxt5.push_back(uint8_t(bits >> (8 * i)));
  dxt5.insert(dxt5.end(), four_colour, four_colour + 8);
  Decoded d5;
  DecodeBytes(fixtures::WriteDdsBlocks("DXT5", 4, 4, dxt5), &d5);
  ASSERT_TRUE(d5.ok) << d5.error;
  const uint32_t alphas[8] = {255, 0, 219, 182, 146, 109, 73, 36};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d5.at(i % 4, i / 4) >> 24, alphas[i]) << "texel " << i;
  EXPECT_EQ(d5.at(0, 2) >> 24, 255u);
}

TEST(ImageDecode, TextureIsThePowerOfTwoAboveThePictureInEveryFormat) {
  const Picture picture = fixtures::Pattern(300, 200, false);
  Bytes dxt1;
  for (int i = 0; i < (300 / 4) * (200 / 4); ++i)
    dxt1.insert(dxt1.end(), {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0});
  const std::vector<std::pair<const char*, Bytes>> files = {
      {"png", fixtures::WritePng(picture, false)},
      {"jpeg", fixtures::WriteJpeg(picture, 90)},
      {"bmp", fixtures::WriteBmp24(picture)},
      {"tga", fixtures::WriteTga32(picture)},
      {"dds", fixtures::WriteDds32(picture)},
      {"dds dxt1", fixtures::WriteDdsBlocks("DXT1", 300, 200, dxt1)},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    Decoded d;
    DecodeBytes(bytes, &d);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.texture.info.width, 512);
    EXPECT_EQ(d.texture.info.height, 256);
    EXPECT_EQ(d.texture.info.source_width, 300);
    EXPECT_EQ(d.texture.info.source_height, 200);
  }
}

// The stretch against a plain floating-point bilinear filter: texel centres aligned, clamped at
// the edges, all four channels.
TEST(ImageDecode, StretchIsLinearOverTheWholeTexture) {
  const Picture picture = fixtures::Pattern(5, 3, true);
  Decoded d;
  DecodeBytes(fixtures::WritePng(picture, true), &d);
  ASSERT_TRUE(d.ok) << d.error;
  ASSERT_EQ(d.texture.info.width, 8);
  ASSERT_EQ(d.texture.info.height, 4);
  const auto sample = [&](double sx, double sy, int c) {
    sx = std::clamp(sx, 0.0, 4.0);
    sy = std::clamp(sy, 0.0, 2.0);
    const int x0 = std::min(int(sx), 3), y0 = std::min(int(sy), 1);
    const double fx = sx - x0, fy = sy - y0;
    const auto t = [&](int x, int y) { return double(Channel(picture.at(x, y), c)); };
    return (t(x0, y0) * (1 - fx) + t(x0 + 1, y0) * fx) * (1 - fy) +
           (t(x0, y0 + 1) * (1 - fx) + t(x0 + 1, y0 + 1) * fx) * fy;
  };
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      for (int c = 0; c < 4; ++c) {
        const double want = sample((x + 0.5) * 5 / 8 - 0.5, (y + 0.5) * 3 / 4 - 0.5, c);
        EXPECT_NEAR(Channel(d.at(x, y), c), want, 1.5) << "texel " << x << "," << y << " channel " << c;
      }
  // The corners repeat the picture's corners: nothing is blended in from outside.
  EXPECT_EQ(Hex(d.at(0, 0)), Hex(picture.at(0, 0)));
  EXPECT_EQ(Hex(d.at(7, 3)), Hex(picture.at(4, 2)));
}

TEST(ImageDecode, PictureWiderThanTheLargestTextureIsReducedAndKeepsItsSize) {
  // 20000 x 2: three times the widest texture; a smooth left-to-right ramp of red.
  Picture wide;
  wide.width = 20000;
  wide.height = 2;
  wide.texels.resize(40000);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 20000; ++x)
      wide.texels[size_t(y) * 20000 + x] = 0xFF000000u | uint32_t(x * 255 / 19999) << 16 | 0x40;
  Decoded d;
  DecodeBytes(fixtures::WriteBmp24(wide), &d);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.texture.info.width, image::kMaxTextureSide);
  EXPECT_EQ(d.texture.info.height, 2);
  EXPECT_EQ(d.texture.info.source_width, 20000);
  EXPECT_EQ(d.texture.info.source_height, 2);
  for (int x = 0; x < image::kMaxTextureSide; x += 97) {
    const double want = ((x + 0.5) * 20000 / 8192 - 0.5) * 255 / 19999;
    EXPECT_NEAR(Channel(d.at(x, 1), 2), want, 1.5) << "texel " << x;
    EXPECT_EQ(Channel(d.at(x, 1), 0), 0x40);
  }
}

TEST(ImageDecode, FileIsReadFromItsPathAndAMissingFileFails) {
  const std::string path = std::string(TL_BINARY_DIR) + "/tests/image_decode_fixture.tga";
  const Bytes bytes = fixtures::WriteTga32(fixtures::Pattern(4, 2, true));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);

  image::DecodedTexture t{};
  image::DecodeError error{};
  ASSERT_TRUE(image::DecodeTextureFile(path.c_str(), &t, &error)) << error.text;
  EXPECT_EQ(t.info.width, 4);
  EXPECT_EQ(t.info.source_height, 2);
  image::FreeTexture(&t);
  std::remove(path.c_str());

  EXPECT_FALSE(image::DecodeTextureFile(path.c_str(), &t, &error));
  EXPECT_NE(std::string(error.text).find("cannot open"), std::string::npos) << error.text;
  EXPECT_EQ(t.pixels, nullptr);
}

// Every prefix of a file that stops inside its picture data fails with a reason; the last few
// bytes (a row's padding, an end marker) may be missing from a file that still decodes.
TEST(ImageDecode, TruncatedFilesFailCleanly) {
  const Picture picture = fixtures::Pattern(12, 10, true);
  Bytes dxt5(3 * 3 * 16, 0x5A);
  const std::vector<std::tuple<const char*, Bytes, size_t>> files = {
      {"png", fixtures::WritePng(picture, true), 20},
      {"png interlaced", fixtures::WritePng(picture, true, true), 20},
      {"jpeg", fixtures::WriteJpeg(picture, 90), 2},
      {"jpeg progressive", fixtures::WriteJpeg(picture, 90, true), 2},
      {"bmp 24", fixtures::WriteBmp24(picture), 0},
      {"bmp 32", fixtures::WriteBmp32Alpha(picture, false), 0},
      {"bmp rle8", fixtures::WriteBmp8(fixtures::Pattern(12, 10, false), true), 2},
      {"tga", fixtures::WriteTga32(picture), 0},
      {"tga rle", fixtures::WriteTgaRle24(picture), 0},
      {"dds", fixtures::WriteDds32(picture), 0},
      {"dds dxt5", fixtures::WriteDdsBlocks("DXT5", 12, 10, dxt5), 0},
  };
  for (const auto& [name, bytes, trailer] : files) {
    SCOPED_TRACE(name);
    Decoded whole;
    DecodeBytes(bytes, &whole);
    ASSERT_TRUE(whole.ok) << whole.error;
    for (size_t length = 0; length + trailer < bytes.size(); ++length) {
      Bytes cut(bytes.begin(), bytes.begin() + long(length));
      Decoded d;
      DecodeBytes(cut, &d);
      EXPECT_FALSE(d.ok) << "prefix of " << length << " of " << bytes.size() << " bytes decoded";
      EXPECT_FALSE(d.error.empty()) << "prefix of " << length;
      EXPECT_EQ(d.texture.pixels, nullptr);
      if (d.ok) break;
    }
  }
}

TEST(ImageDecode, CorruptDataFailsCleanly) {
  // Flipped bytes in the middle of the compressed data; the decoders must return, whatever
  // they make of it, and a damaged PNG must be caught by its checksums.
  const Picture picture = fixtures::Pattern(32, 16, true);
  Bytes png = fixtures::WritePng(picture, true);
  for (size_t i = png.size() / 2; i < png.size() / 2 + 8; ++i) png[i] ^= 0xA5;
  Decoded d;
  DecodeBytes(png, &d);
  EXPECT_FALSE(d.ok);
  EXPECT_NE(d.error.find("PNG"), std::string::npos) << d.error;

  Bytes jpeg = fixtures::WriteJpeg(picture, 90);
  for (size_t i = jpeg.size() / 2; i < jpeg.size(); i += 7) jpeg[i] = 0xFF;
  Decoded j;
  DecodeBytes(jpeg, &j);  // either a damaged picture or a failure; no crash either way
  if (!j.ok) {
    EXPECT_FALSE(j.error.empty());
  }

  const Bytes nonsense = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
  Decoded n;
  DecodeBytes(nonsense, &n);
  EXPECT_FALSE(n.ok);
  EXPECT_FALSE(n.error.empty());
}

// A header that claims a size its data cannot hold is refused before any texture (or picture
// buffer) is asked for.
TEST(ImageDecode, AbsurdDimensionsFailWithoutAllocating) {
  const std::vector<std::pair<const char*, Bytes>> files = {
      {"png", fixtures::ClaimingPng(60000, 60000)},
      {"png 16 wide", fixtures::ClaimingPng(1000000, 16)},
      {"jpeg", fixtures::ClaimingJpeg(60000, 60000, false)},
      {"jpeg progressive", fixtures::ClaimingJpeg(65000, 65000, true)},
      {"bmp", fixtures::ClaimingBmp(60000, 60000, 24, 0)},
      {"bmp negative", fixtures::ClaimingBmp(60000, -60000, 32, 0)},
      {"bmp huge", fixtures::ClaimingBmp(2000000000, 2000000000, 24, 0)},
      {"bmp rle8", fixtures::ClaimingBmp(60000, 60000, 8, 1)},
      {"tga", fixtures::ClaimingTga(65535, 65535, 2)},
      {"tga rle", fixtures::ClaimingTga(65535, 65535, 10)},
      {"dds", fixtures::ClaimingDds(60000, 60000, nullptr)},
      {"dds dxt1", fixtures::ClaimingDds(60000, 60000, "DXT1")},
      {"dds huge", fixtures::ClaimingDds(0xFFFFFFFFu, 0xFFFFFFFFu, "DXT5")},
  };
  struct Count {
    int asked = 0;
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    Count count;
    const image::PixelSink sink{[](void* user, int, int, size_t*) -> uint32_t* {
                                  ++static_cast<Count*>(user)->asked;
                                  return nullptr;
                                },
                                &count};
    image::TextureInfo info{};
    image::DecodeError error{};
    EXPECT_FALSE(image::DecodeTextureInto(bytes.data(), bytes.size(), sink, &info, &error));
    EXPECT_EQ(count.asked, 0);
    const std::string text = error.text;
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("out of memory"), std::string::npos) << text;
  }
}

TEST(ImageDecode, SinkReceivesTheTextureSizeAndItsRowsInPlace) {
  // A sink with a wider stride than the texture: texels land in the rows it gave, the margin
  // stays untouched.
  const Picture picture = fixtures::Pattern(4, 4, true);
  const Bytes bytes = fixtures::WriteTga32(picture);
  std::vector<uint32_t> memory(4 * 7, 0xDEADBEEFu);
  struct Target {
    std::vector<uint32_t>* memory;
    int width = 0, height = 0;
  } target{&memory};
  const image::PixelSink sink{[](void* user, int w, int h, size_t* stride) -> uint32_t* {
                                auto* t = static_cast<Target*>(user);
                                t->width = w;
                                t->height = h;
                                *stride = 7;
                                return t->memory->data();
                              },
                              &target};
  image::TextureInfo info{};
  image::DecodeError error{};
  ASSERT_TRUE(image::DecodeTextureInto(bytes.data(), bytes.size(), sink, &info, &error)) << error.text;
  EXPECT_EQ(target.width, 4);
  EXPECT_EQ(target.height, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Hex(memory[size_t(y) * 7 + x]), Hex(picture.at(x, y)));
    for (int x = 4; x < 7; ++x) EXPECT_EQ(memory[size_t(y) * 7 + x], 0xDEADBEEFu);
  }
}
