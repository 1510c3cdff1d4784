// The built-in glyph image as the texture loader sees it: 512x16, white, crisp coverage, one cell
// per code from 0x20 to 0x5F, and the same bytes as the PNG kept beside its generator.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/image/image.h"
#include "text/text.h"

namespace {

TEST(GlyphImage, DecodesToSixtyFourCrispWhiteCells) {
  image::DecodedTexture decoded{};
  image::DecodeError error{};
  ASSERT_TRUE(image::DecodeTextureMemory(kGlyphImagePng, kGlyphImagePngSize, &decoded, &error)) << error.text;
  ASSERT_EQ(decoded.info.width, 512);
  ASSERT_EQ(decoded.info.height, 16);
  EXPECT_TRUE(decoded.info.has_alpha);

  std::vector<int> covered(64, 0);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 512; ++x) {
      const uint32_t texel = decoded.pixels[y * 512 + x];
      EXPECT_EQ(texel & 0xFFFFFF, 0xFFFFFFu) << x << "," << y;
      const uint32_t alpha = texel >> 24;
      EXPECT_TRUE(alpha == 0 || alpha == 255) << x << "," << y;
      if (alpha) ++covered[x / 8];
    }
  }
  EXPECT_EQ(covered[0], 0) << "space";
  for (int cell = 1; cell < 64; ++cell) EXPECT_GT(covered[cell], 0) << "code " << 0x20 + cell;
  image::FreeTexture(&decoded);
}

TEST(GlyphImage, BuiltInBytesMatchTheCommittedPng) {
  std::ifstream file(TL_SOURCE_DIR "/tools/glyphs/glyphs.png", std::ios::binary);
  ASSERT_TRUE(file.good());
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), kGlyphImagePngSize);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), kGlyphImagePng));
}

}  // namespace
