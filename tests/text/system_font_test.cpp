// The platform's system fonts: a face found through fontconfig (with the Japanese gothic fall-back),
// CP932 texts converted and drawn in a colour into 32-bit pixels, clipped only by the target's edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/font/font.h"

namespace {

// "テスト" and "ＭＳ　Ｐゴシック" in CP932.
const char kTestCp932[] = "\x83\x65\x83\x58\x83\x67";
const char kDefaultFaceCp932[] = "\x82\x6C\x82\x72\x81\x40\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";

struct Canvas {
  int width, height;
  std::vector<uint32_t> pixels;
  Canvas(int w, int h, uint32_t fill) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
  platform::PixelTarget Target() { return {pixels.data(), width, height, width * 4}; }
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

platform::SystemFont* MakeFont(const char* face, int height) {
  platform::SystemFontRequest request;
  request.faceName = face;
  request.height = height;
  request.width = height / 2;
  return platform::CreateSystemFont(request);
}

TEST(SystemFont, MissingFacesFallBackToAnInstalledJapaneseGothic) {
  for (const char* face : {kDefaultFaceCp932, "NoSuchFaceAnywhere", ""}) {
    platform::SystemFont* font = MakeFont(face, 16);
    ASSERT_NE(font, nullptr) << face;
    const std::string family = platform::SystemFontFamily(font);
    EXPECT_NE(family.find("IPA"), std::string::npos) << face << " gave " << family;
    EXPECT_NE(family.find("Gothic"), std::string::npos) << face << " gave " << family;
    platform::ReleaseSystemFont(font);
  }
}

TEST(SystemFont, NamedInstalledFaceIsTaken) {
  platform::SystemFont* font = MakeFont("IPAGothic", 16);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(platform::SystemFontFamily(font), "IPAGothic");
  platform::ReleaseSystemFont(font);
}

TEST(SystemFont, DrawsJapaneseTextInItsColourInsideItsCells) {
  platform::SystemFont* font = MakeFont(kDefaultFaceCp932, 16);
  ASSERT_NE(font, nullptr);
  Canvas canvas(96, 48, 0xFFFFFFFFu);
  const int height = platform::DrawSystemFontText(font, kTestCp932, -1, 10, 12, 0xFF0000FFu, canvas.Target());
  EXPECT_EQ(height, 16);

  int touched = 0;
  int solid = 0;
  for (int y = 0; y < canvas.height; ++y) {
    for (int x = 0; x < canvas.width; ++x) {
      const uint32_t p = canvas.At(x, y);
      if (p == 0xFFFFFFFFu) continue;
      ++touched;
      // Three full-width characters of a 16-pixel cell: 48 pixels wide at most, 16 high.
      EXPECT_TRUE(x >= 10 && x < 10 + 48 && y >= 12 && y < 12 + 16) << x << "," << y;
      // Blue over white: blue stays full, red and green fall with coverage, never the other way.
      EXPECT_EQ(p & 0xFF, 0xFFu);
      EXPECT_EQ((p >> 16) & 0xFF, (p >> 8) & 0xFF);
      if (p == 0xFF0000FFu) ++solid;
    }
  }
  EXPECT_GT(touched, 40);
  EXPECT_GT(solid, 10);
  // Each of the three characters leaves ink in its own third.
  for (int c = 0; c < 3; ++c) {
    int ink = 0;
    for (int y = 12; y < 28; ++y)
      for (int x = 10 + c * 16; x < 26 + c * 16; ++x) ink += canvas.At(x, y) != 0xFFFFFFFFu;
    EXPECT_GT(ink, 10) << "character " << c;
  }
  platform::ReleaseSystemFont(font);
}

TEST(SystemFont, OnlyTheTargetsEdgesClip) {
  platform::SystemFont* font = MakeFont(kDefaultFaceCp932, 32);
  ASSERT_NE(font, nullptr);
  // The target is the middle 20x20 of a 40x40 canvas; the frame around it must stay untouched.
  Canvas canvas(40, 40, 0xFF000000u);
  platform::PixelTarget target{canvas.pixels.data() + 10 * 40 + 10, 20, 20, 40 * 4};
  for (int left : {-20, -5, 5, 15}) {
    for (int top : {-20, -8, 6, 18}) {
      platform::DrawSystemFontText(font, "W\x83\x65\n\x83\x58", -1, left, top, 0xFFFFFFFFu, target);
    }
  }
  int inside = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      const bool inTarget = x >= 10 && x < 30 && y >= 10 && y < 30;
      if (!inTarget) {
        EXPECT_EQ(canvas.At(x, y), 0xFF000000u) << x << "," << y;
      }
      if (inTarget && canvas.At(x, y) != 0xFF000000u) ++inside;
    }
  }
  EXPECT_GT(inside, 0);
  platform::ReleaseSystemFont(font);
}

TEST(SystemFont, ColourAlphaScalesTheCoverage) {
  platform::SystemFont* font = MakeFont(kDefaultFaceCp932, 16);
  ASSERT_NE(font, nullptr);
  Canvas clear(32, 32, 0xFF000000u);
  Canvas half(32, 32, 0xFF000000u);
  platform::DrawSystemFontText(font, "\x81\xA1", -1, 4, 4, 0x00FFFFFFu, clear.Target());  // "■", alpha 0
  platform::DrawSystemFontText(font, "\x81\xA1", -1, 4, 4, 0x80FFFFFFu, half.Target());
  uint32_t brightest = 0;
  for (int i = 0; i < 32 * 32; ++i) {
    EXPECT_EQ(clear.pixels[i] & 0xFFFFFF, 0u);
    brightest = std::max(brightest, half.pixels[i] & 0xFF);
  }
  EXPECT_EQ(brightest, 0x80u);
  platform::ReleaseSystemFont(font);
}

TEST(SystemFont, NoFontOrNoTextDrawsNothing) {
  EXPECT_EQ(MakeFont(kDefaultFaceCp932, 0), nullptr);
  Canvas canvas(8, 8, 0xFF000000u);
  EXPECT_EQ(platform::DrawSystemFontText(nullptr, kTestCp932, -1, 0, 0, 0xFFFFFFFFu, canvas.Target()), 0);
  platform::SystemFont* font = MakeFont(kDefaultFaceCp932, 16);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(platform::DrawSystemFontText(font, "", -1, 0, 0, 0xFFFFFFFFu, canvas.Target()), 0);
  for (uint32_t p : canvas.pixels) EXPECT_EQ(p, 0xFF000000u);
  platform::ReleaseSystemFont(font);
}

TEST(SystemFont, Cp932ConvertsAndMarksWhatIsNotCp932) {
  struct Case {
    const char* cp932;
    const char* utf8;
  };
  const Case cases[] = {
      {"O K", "O K"},
      {kTestCp932, "テスト"},
      {"\x5C", "\x5C"},
      {"\xB1", "ｱ"},                 // half-width katakana is one byte
      {"A\x80Z", "A\xEF\xBF\xBDZ"},  // 0x80 is no character
      {"\x83", "\xEF\xBF\xBD"},      // a lead byte with its trail cut off
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(platform::Cp932ToUtf8(c.cp932, -1, &out));
    EXPECT_EQ(out, c.utf8) << c.cp932;
  }
}

}  // namespace
