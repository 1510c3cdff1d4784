// Pictures from anywhere: every decode costs memory in proportion to the texture it makes, and
// what cannot be decoded within bounds is refused with a reason. Run-length pictures of any
// claimed size are expanded row by row, a picture over the pixel limit is refused naming its size
// and the limit, and a PNG chunk longer than its file is refused before anything is allocated.
#include <gtest/gtest.h>

#include <algorithm>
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
using fixtures::PeakGrowthKb;

namespace {


std::string Hex(uint32_t v) {
  char s[16];
  std::snprintf(s, sizeof s, "%08X", v);
  return s;
}

Bytes FromHex(const char* hex) {
  Bytes b;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) b.push_back(uint8_t(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return b;
}


constexpr long kWorkAreaKb = 64 * 1024;

// ---- run-length bitmaps: where each code puts its texels -------------------------------------

struct RleCase {
  const char* name;
  int bits, width, height;
  Bytes codes;
  std::vector<int> expected;  // palette indices, top row first; -1 = opaque black
};

TEST(ImageBounds, RunLengthBitmapCodesLandWhereTheyPoint) {
  const std::vector<RleCase> cases = {
      {"rle8 run, delta into the next row, literal with padding, end of picture", 8, 4, 3,
       {2, 1, 0, 2, 1, 1, 1, 2, 0, 0, 0, 3, 3, 4, 5, 0, 0, 1},
       {3, 4, 5, -1, /**/ -1, -1, -1, 2, /**/ 1, 1, -1, -1}},
      {"rle4 nibbles, a delta along the row", 4, 5, 2,
       {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 2, 1, 0, 1, 0x60, 0, 1},
       {3, 4, 5, -1, 6, /**/ 1, 2, 1, 2, 1}},
      {"rle8 run to the edge, a delta over a whole row", 8, 3, 3,
       {3, 7, 0, 0, 0, 2, 0, 1, 1, 8, 0, 1},
       {8, -1, -1, /**/ -1, -1, -1, /**/ 7, 7, 7}},
  };
  for (const RleCase& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d;
    DecodeBytes(fixtures::WriteBmpRle(c.bits, c.width, c.height, c.codes), &d);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.texture.info.source_width, c.width);
    // Pictures narrower than their texture are stretched; the cases keep to one texel per texel
    // where the sides are powers of two, and compare the picture through its own rows otherwise.
    if (d.texture.info.width != c.width || d.texture.info.height != c.height) {
      Decoded reference;
      Picture p;
      p.width = c.width;
      p.height = c.height;
      for (int v : c.expected) p.texels.push_back(v < 0 ? 0xFF000000u : fixtures::RlePaletteColour(v));
      DecodeBytes(fixtures::WriteTga32(p), &reference);
      ASSERT_TRUE(reference.ok) << reference.error;
      for (int y = 0; y < d.texture.info.height; ++y)
        for (int x = 0; x < d.texture.info.width; ++x)
          ASSERT_EQ(Hex(d.at(x, y)), Hex(reference.at(x, y))) << "texel " << x << "," << y;
      continue;
    }
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const int v = c.expected[size_t(y) * c.width + x];
        const uint32_t want = v < 0 ? 0xFF000000u : fixtures::RlePaletteColour(v);
        EXPECT_EQ(Hex(d.at(x, y)), Hex(want)) << "texel " << x << "," << y;
      }
  }
}

// Damage found in the first pass over the codes: data cut short, runs or deltas that go past the
// end of a row or below the picture, a top-down run-length bitmap (the format has none).
TEST(ImageBounds, DamagedRunLengthBitmapsFailBeforeTheTexture) {
  struct Case {
    const char* name;
    int bits;
    int32_t height;
    Bytes codes;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"literal cut short", 8, 4, {0, 4, 1, 2}, "truncated"},
      {"delta cut short", 8, 4, {0, 2, 1}, "truncated"},
      {"no end and rows missing", 8, 4, {2, 1, 0, 0}, "truncated"},
      {"rle8 run past the row", 8, 4, {3, 1, 0, 0, 0, 1}, "past the end of stored row 0"},
      {"rle8 runs that add up past the row", 8, 4, {2, 1, 0, 0, 1, 1, 2, 1, 0, 1}, "past the end of stored row 1"},
      {"rle8 literal past the row", 8, 4, {0, 3, 1, 2, 3, 0, 0, 1}, "past the end of stored row 0"},
      {"rle4 run past the row", 4, 4, {4, 0x12, 0, 1}, "past the end of stored row 0"},
      {"rle4 literal past the row", 4, 4, {1, 0x11, 0, 3, 0x12, 0x30, 0, 1}, "past the end of stored row 0"},
      {"delta past the row", 8, 4, {0, 2, 3, 0, 0, 1}, "past the end of stored row 0"},
      {"delta below the picture", 8, 4, {0, 2, 0, 5, 0, 1}, "below the picture"},
      {"top-down", 8, -4, {2, 1, 0, 0, 0, 1}, "top-down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = fixtures::WriteBmpRle(c.bits, 2, c.height, c.codes);
    int asked = 0;
    const image::PixelSink sink{[](void* user, int, int, size_t*) -> uint32_t* {
                                  ++*static_cast<int*>(user);
                                  return nullptr;
                                },
                                &asked};
    image::DecodeError error{};
    EXPECT_FALSE(image::DecodeTextureInto(file.data(), file.size(), sink, nullptr, &error));
    EXPECT_EQ(asked, 0);
    EXPECT_NE(std::string(error.text).find(c.reason), std::string::npos) << error.text;
  }
}

// An 8-bit index past the palette the file gives reads as opaque black.
TEST(ImageBounds, BitmapIndexPastThePaletteIsBlack) {
  fixtures::Picture two;
  two.width = 4;
  two.height = 1;
  two.texels = {0xFF102030u, 0xFF405060u, 0xFF102030u, 0xFF405060u};
  Bytes file = fixtures::WriteBmp8(two, false);
  file[file.size() - 4 + 1] = 2;  // the second texel: one past the palette of two
  file[file.size() - 4 + 3] = 255;
  Decoded d;
  DecodeBytes(file, &d);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(Hex(d.at(0, 0)), "FF102030");
  EXPECT_EQ(Hex(d.at(1, 0)), "FF000000");
  EXPECT_EQ(Hex(d.at(2, 0)), "FF102030");
  EXPECT_EQ(Hex(d.at(3, 0)), "FF000000");
}

// A chunk cut short says what is missing: its data, or only its checksum.
TEST(ImageBounds, PngChunkCutShortSaysWhatIsMissing) {
  const Bytes whole = fixtures::WritePng(fixtures::Pattern(8, 4, false), false);
  const std::vector<std::tuple<const char*, size_t, const char*>> cases = {
      {"end chunk's checksum cut off", 4, "chunk \"IEND\" is cut short: 4 of the 4 bytes of its checksum are missing"},
      {"one byte of it", 1, "chunk \"IEND\" is cut short: 1 of the 4 bytes of its checksum are missing"},
  };
  for (const auto& [name, cut, reason] : cases) {
    SCOPED_TRACE(name);
    Decoded d;
    DecodeBytes(Bytes(whole.begin(), whole.end() - long(cut)), &d);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, std::string("PNG: ") + reason);
  }
}

// Packets run on across rows in every order of storage.
TEST(ImageBounds, RunLengthTargaGivesThePictureFromEveryCorner) {
  Picture runs;  // runs of four equal texels that cross the row ends
  runs.width = 7;
  runs.height = 4;
  for (int i = 0; i < 28; ++i) runs.texels.push_back(0xFF000000u | uint32_t(i / 4) * 0x1F0D07u);
  const Picture pattern = fixtures::Pattern(7, 4, false);
  for (const Picture* picture : {static_cast<const Picture*>(&runs), &pattern})
    for (int descriptor : {0x00, 0x10, 0x20, 0x30}) {
      SCOPED_TRACE("descriptor " + std::to_string(descriptor));
      Decoded d;
      DecodeBytes(fixtures::WriteTgaRle24Origin(*picture, descriptor), &d);
      ASSERT_TRUE(d.ok) << d.error;
      Decoded reference;
      DecodeBytes(fixtures::WriteTga32(*picture), &reference);
      ASSERT_TRUE(reference.ok) << reference.error;
      for (int y = 0; y < d.texture.info.height; ++y)
        for (int x = 0; x < d.texture.info.width; ++x)
          ASSERT_EQ(Hex(d.at(x, y)), Hex(reference.at(x, y) | 0xFF000000u)) << "texel " << x << "," << y;
    }
}

// ---- memory: the texture and a bounded work area, whatever the file claims ------------------

// 8192 x 8192 in eight bands of one colour each, coded bottom row first.
Bytes BandedRle8(int side) {
  Bytes codes;
  for (int stored = 0; stored < side; ++stored) {
    const uint8_t index = uint8_t((side - 1 - stored) * 8 / side);
    for (int x = 0; x < side; x += 255) {
      codes.push_back(uint8_t(std::min(255, side - x)));
      codes.push_back(index);
    }
    codes.push_back(0);
    codes.push_back(0);
  }
  codes.push_back(0);
  codes.push_back(1);
  return fixtures::WriteBmpRle(8, side, side, codes);
}

Bytes BandedTgaRle(int side) {
  Bytes b(18, 0);
  b[2] = 10;
  b[12] = uint8_t(side);
  b[13] = uint8_t(side >> 8);
  b[14] = uint8_t(side);
  b[15] = uint8_t(side >> 8);
  b[16] = 24;
  for (int stored = 0; stored < side; ++stored) {
    const uint8_t level = uint8_t(((side - 1 - stored) * 8 / side) * 32);
    for (int x = 0; x < side; x += 128) b.insert(b.end(), {0xFF, level, level, level});
  }
  return b;
}

TEST(ImageBounds, LargeRunLengthPicturesTakeTheTextureAndNoMoreThanTheWorkArea) {
  constexpr int kSide = 8192;
  const std::vector<std::pair<const char*, Bytes>> files = {
      {"bmp rle8", BandedRle8(kSide)},
      {"tga rle", BandedTgaRle(kSide)},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    Decoded d;
    const long growth = PeakGrowthKb([&] { DecodeBytes(bytes, &d); });
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.texture.info.width, kSide);
    const long texture_kb = long(kSide) * kSide * 4 / 1024;
    if (growth >= 0) {
      EXPECT_LE(growth, texture_kb + kWorkAreaKb) << "KiB above the start";
    }
    // The bands come out top first: band 0 at the top, band 7 at the bottom.
    for (int band = 0; band < 8; ++band) {
      const int y = band * kSide / 8 + kSide / 16;
      const uint32_t bmp = fixtures::RlePaletteColour(band);
      const uint32_t tga = 0xFF000000u | uint32_t(band * 32) * 0x010101u;
      EXPECT_EQ(Hex(d.at(kSide / 2, y)), Hex(name[0] == 'b' ? bmp : tga)) << "band " << band;
    }
  }
}

// The picture's pixels, not the file's bytes, decide: over 2^28 the decode is refused at once
// and the reason names the size and the limit.
TEST(ImageBounds, PicturesOverThePixelLimitAreRefusedNamingSizeAndLimit) {
  struct Case {
    const char* name;
    Bytes file;
    const char* size;
  };
  const std::vector<Case> cases = {
      {"png", fixtures::ClaimingPng(65535, 65535), "65535 x 65535"},
      {"png just over", fixtures::ClaimingPng(16385, 16384), "16385 x 16384"},
      // libjpeg itself stops at 65500 a side
      {"jpeg", fixtures::ClaimingJpeg(60000, 60000, false), "60000 x 60000"},
      {"bmp", fixtures::ClaimingBmp(65535, 65535, 24, 0), "65535 x 65535"},
      {"bmp rle8", fixtures::ClaimingBmp(65535, 65535, 8, 1), "65535 x 65535"},
      {"bmp rle4", fixtures::ClaimingBmp(65535, -65535, 4, 2), "65535 x 65535"},
      {"tga rle", fixtures::ClaimingTga(65535, 65535, 10), "65535 x 65535"},
      {"tga", fixtures::ClaimingTga(65535, 65535, 2), "65535 x 65535"},
      {"dds", fixtures::ClaimingDds(65535, 65535, "DXT1"), "65535 x 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    const image::PixelSink sink{[](void* user, int, int, size_t*) -> uint32_t* {
                                  ++*static_cast<int*>(user);
                                  return nullptr;
                                },
                                &asked};
    image::DecodeError error{};
    EXPECT_FALSE(image::DecodeTextureInto(c.file.data(), c.file.size(), sink, nullptr, &error));
    EXPECT_EQ(asked, 0);
    const std::string text = error.text;
    EXPECT_NE(text.find(c.size), std::string::npos) << text;
    EXPECT_NE(text.find("268435456"), std::string::npos) << text;
  }
  // At the limit itself the size is no reason to refuse; the missing data is.
  image::DecodeError error{};
  const Bytes at_limit = fixtures::ClaimingBmp(16384, 16384, 24, 0);
  image::DecodedTexture t{};
  EXPECT_FALSE(image::DecodeTextureMemory(at_limit.data(), at_limit.size(), &t, &error));
  EXPECT_EQ(std::string(error.text).find("268435456"), std::string::npos) << error.text;
}

// ---- PNG: chunks are held against the file before libpng reads them --------------------------

TEST(ImageBounds, PngChunkLongerThanTheFileIsRefusedAtOnce) {
  // A valid header of a 9 x 3 1-bit grey picture, then a text chunk claiming 0x7FFFFFF0 bytes.
  const Bytes file = FromHex(
      "89504e470d0a1a0a0000000d4948445200000009000000030100000000697118db7ffffff074455874");
  ASSERT_EQ(file.size(), 41u);
  Decoded d;
  const long growth = PeakGrowthKb([&] { DecodeBytes(file, &d); });
  EXPECT_FALSE(d.ok);
  EXPECT_NE(d.error.find("tEXt"), std::string::npos) << d.error;
  EXPECT_NE(d.error.find("2147483632"), std::string::npos) << d.error;
  if (growth >= 0) {
    EXPECT_LT(growth, 4 * 1024) << "KiB above the start";
  }
}

// Text chunks are skipped, not kept; a chunk cut short anywhere is refused.
TEST(ImageBounds, PngTextChunksAreSkippedAndCutChunksRefused) {
  const Picture picture = fixtures::Pattern(8, 4, true);
  const Bytes plain = fixtures::WritePng(picture, true);
  // A text chunk of 64 KiB after the header chunk; a wrong checksum only drops an ancillary chunk.
  Bytes with_text(plain.begin(), plain.begin() + 33);
  const uint32_t length = 65536;
  for (int i = 3; i >= 0; --i) with_text.push_back(uint8_t(length >> (8 * i)));
  with_text.insert(with_text.end(), {'t', 'E', 'X', 't'});
  with_text.resize(with_text.size() + length + 4, 'x');
  with_text.insert(with_text.end(), plain.begin() + 33, plain.end());
  Decoded d;
  DecodeBytes(with_text, &d);
  ASSERT_TRUE(d.ok) << d.error;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(Hex(d.at(x, y)), Hex(picture.at(x, y)));

  // The same file cut inside the text chunk: refused with the chunk's name, nothing decoded.
  Bytes cut(with_text.begin(), with_text.begin() + 33 + 8 + 1000);
  Decoded c;
  DecodeBytes(cut, &c);
  EXPECT_FALSE(c.ok);
  EXPECT_NE(c.error.find("tEXt"), std::string::npos) << c.error;
}

// An interlaced picture arrives in passes over the whole, so for a stretched texture it must fit
// the work area held whole; a larger one is refused with the figures, the same picture not
// interlaced decodes.
TEST(ImageBounds, InterlacedPngBeyondTheWorkAreaIsRefusedUnlessKeptAtItsOwnSize) {
  const Bytes interlaced = fixtures::WritePngGrey1(4200, 4000, true, 7);
  Decoded d;
  DecodeBytes(interlaced, &d);
  EXPECT_FALSE(d.ok);
  EXPECT_NE(d.error.find("4200 x 4000"), std::string::npos) << d.error;
  EXPECT_NE(d.error.find("64 MiB"), std::string::npos) << d.error;

  const Bytes small = fixtures::WritePngGrey1(1000, 900, true, 7);
  const Bytes plain = fixtures::WritePngGrey1(1000, 900, false, 7);
  Decoded a, b;
  DecodeBytes(small, &a);
  DecodeBytes(plain, &b);
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(std::memcmp(a.texture.pixels, b.texture.pixels, size_t(1024) * 1024 * 4), 0);

  // A texture of the picture's own size holds the passes itself: the large one decodes, exactly
  // as the same picture not interlaced.
  const Bytes plain_large = fixtures::WritePngGrey1(4200, 4000, false, 7);
  image::DecodedTexture own_interlaced{}, own_plain{};
  image::DecodeError error{};
  ASSERT_TRUE(image::DecodeTextureMemory(interlaced.data(), interlaced.size(), &own_interlaced, &error, true))
      << error.text;
  ASSERT_TRUE(image::DecodeTextureMemory(plain_large.data(), plain_large.size(), &own_plain, &error, true))
      << error.text;
  ASSERT_EQ(own_interlaced.info.width, 4200);
  ASSERT_EQ(own_interlaced.info.height, 4000);
  EXPECT_EQ(std::memcmp(own_interlaced.pixels, own_plain.pixels, size_t(4200) * 4000 * 4), 0);
  image::FreeTexture(&own_interlaced);
  image::FreeTexture(&own_plain);
}

}  // namespace

namespace {

// Large texel blocks come from the system, not from malloc; with a budget set (the fuzz harnesses
// set one) a request past it ends the process naming the figures, as a malloc limit would.
TEST(ImageBoundsDeathTest, TexelStorageOverItsBudgetEndsTheProcess) {
  EXPECT_DEATH(
      {
        image::SetPixelBudgetForTests(size_t(15) << 20);
        uint32_t* within = image::AllocPixels(size_t(3) << 20);  // 12 MiB
        if (!within) std::abort();
        image::AllocPixels(size_t(1) << 20);  // 4 MiB more: 16 MiB in use would be past it
      },
      "texel storage over budget: 4194304 bytes asked for, 12582912 in use, budget 15728640");
  // Without a budget the same requests are simply met.
  uint32_t* a = image::AllocPixels(size_t(3) << 20);
  uint32_t* b = image::AllocPixels(size_t(1) << 20);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  image::FreePixels(a, size_t(3) << 20);
  image::FreePixels(b, size_t(1) << 20);
}

}  // namespace

namespace {

// A picture twice the texture's side or more is first averaged in blocks of 2^k x 2^k texels, so
// the cost per picture texel stays small; the means are rounded, per channel, and blocks cut by the
// picture's edge average only the texels they hold.
TEST(ImageBounds, ReductionAveragesBlocksPerChannel) {
  const Picture picture = fixtures::Pattern(13, 9, true);
  const auto mean = [&](int x0, int y0, int w, int h) {
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
      uint32_t sum = 0;
      for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) sum += (picture.at(x, y) >> (8 * c)) & 255;
      const uint32_t n = uint32_t(w * h);
      out |= ((sum + n / 2) / n) << (8 * c);
    }
    return out;
  };
  // 12 x 8 onto 3 x 2: blocks of 4 x 4, each texture texel one block's mean.
  std::vector<uint32_t> whole(3 * 2);
  image::StretchLinear(picture.texels.data(), 12, 8, 13, whole.data(), 3, 2, 3);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Hex(whole[size_t(y) * 3 + x]), Hex(mean(x * 4, y * 4, 4, 4))) << x << "," << y;
  // 13 x 9 onto 4 x 3: blocks of 2 x 2 (7 x 5 of them, the last column and row one texel wide),
  // then the linear step from the block means.
  std::vector<uint32_t> cut(4 * 3);
  image::StretchLinear(picture.texels.data(), 13, 9, 13, cut.data(), 4, 3, 4);
  const auto block = [&](int bx, int by, int c) {
    const int x0 = std::min(bx, 6) * 2, y0 = std::min(by, 4) * 2;
    return double((mean(x0, y0, std::min(2, 13 - x0), std::min(2, 9 - y0)) >> (8 * c)) & 255);
  };
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 4; ++c) {
        const double sx = std::clamp((x + 0.5) * 7 / 4 - 0.5, 0.0, 6.0);
        const double sy = std::clamp((y + 0.5) * 5 / 3 - 0.5, 0.0, 4.0);
        const int bx = int(sx), by = int(sy);
        const double fx = sx - bx, fy = sy - by;
        const double want = (block(bx, by, c) * (1 - fx) + block(bx + 1, by, c) * fx) * (1 - fy) +
                            (block(bx, by + 1, c) * (1 - fx) + block(bx + 1, by + 1, c) * fx) * fy;
        EXPECT_NEAR(double((cut[size_t(y) * 4 + x] >> (8 * c)) & 255), want, 1.5)
            << "texel " << x << "," << y << " channel " << c;
      }
}

}  // namespace
