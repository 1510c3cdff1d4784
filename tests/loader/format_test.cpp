// The pack format and the texture list as bytes and text: the key, bounded body parsing of damaged
// "TEX " and "CROP" bodies, and how the list reader groups its lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "resource/pack.h"
#include "resource/packwrite.h"
#include "resource/texlist.h"

namespace {

std::vector<uint8_t> U32s(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values) {
    uint8_t b[4];
    PackWriteU32(b, v);
    out.insert(out.end(), b, b + 4);
  }
  return out;
}

// The single chunk body the writer made, with its header checked.
std::vector<uint8_t> OnlyBody(const PackWriter& w, uint32_t tag) {
  EXPECT_GE(w.bytes.size(), 12u);
  EXPECT_EQ(PackReadU32(w.bytes.data()) ^ w.key, tag);
  uint32_t size = PackReadU32(w.bytes.data() + 8);
  EXPECT_EQ(w.bytes.size(), 12u + size);
  return std::vector<uint8_t>(w.bytes.begin() + 12, w.bytes.end());
}

TEST(PackKey, CharactersGoToTheirBytesSignExtended) {
  uint32_t key = 0;
  ASSERT_TRUE(PackKeyFromText("ABCD", &key));
  EXPECT_EQ(key, 0x42444143u);  // A in bits 8-15, B 24-31, C 0-7, D 16-23
  ASSERT_TRUE(PackKeyFromText("\x80" "AAA", &key));
  EXPECT_EQ(key, 0xFFFF8041u | 0x41410041u);  // 0x80 sign-extended fills bits 8-31
  uint32_t untouched = 7;
  for (const char* bad : {"", "ABC", "ABCDE"}) EXPECT_FALSE(PackKeyFromText(bad, &untouched)) << bad;
  EXPECT_FALSE(PackKeyFromText(nullptr, &untouched));
  EXPECT_EQ(untouched, 7u);
}

TEST(PackScramble, PictureBytesUseKeyPlusIndexPlusOne) {
  uint8_t data[3] = {0, 0, 0};
  PackScramblePicture(data, 3, 0x000000FE);
  EXPECT_EQ(data[0], 0xFF);  // 0xFE + 0 + 1
  EXPECT_EQ(data[1], 0x00);  // 0xFE + 1 + 1 wraps
  EXPECT_EQ(data[2], 0x01);
  uint8_t plain[2] = {5, 6};
  PackScramblePicture(plain, 2, 0);
  EXPECT_EQ(plain[0], 5);
  EXPECT_EQ(plain[1], 6);
}

TEST(PackWriter, TextureAndCropRoundTripThroughTheParsers) {
  uint32_t key;
  ASSERT_TRUE(PackKeyFromText(kPackKeyDefaultText, &key));
  PackWriter w;
  PackWriterInit(&w, key);
  const uint8_t picture[5] = {1, 2, 3, 4, 5};
  PackAddTexture(&w, "sheet.png", picture, sizeof picture);
  std::vector<uint8_t> body = OnlyBody(w, kTagTex);
  EXPECT_EQ(PackReadU32(w.bytes.data() + 4), 0x01000000u);
  PackTexView view;
  ASSERT_TRUE(PackParseTex(body.data(), static_cast<uint32_t>(body.size()), &view));
  EXPECT_STREQ(view.name, "sheet.png");
  ASSERT_EQ(view.dataSize, 5u);
  EXPECT_NE(std::memcmp(view.data, picture, 5), 0);  // stored scrambled
  PackScramblePicture(view.data, view.dataSize, key);
  EXPECT_EQ(std::memcmp(view.data, picture, 5), 0);

  PackWriterInit(&w, key);
  ASSERT_TRUE(PackAddCrop(&w, {{"ia", "sheet", 0.25f, 0.5f, 0.125f, 0.0625f}, {"ib", "sheet", 0, 0, 1, 1}}));
  body = OnlyBody(w, kTagCrop);
  ASSERT_EQ(PackCropCount(body.data(), static_cast<uint32_t>(body.size())), 2);
  PackCropEntry e;
  ASSERT_TRUE(PackCropEntryAt(body.data(), static_cast<uint32_t>(body.size()), 0, key, &e));
  EXPECT_EQ(e.name, "ia");
  EXPECT_EQ(e.texture, "sheet");
  EXPECT_FLOAT_EQ(e.u, 0.25f);
  EXPECT_FLOAT_EQ(e.height, 0.0625f);
  // Names are stored scrambled, so the plain text is not in the body.
  EXPECT_EQ(std::string(body.begin(), body.end()).find("sheet"), std::string::npos);
}

TEST(PackWriter, RefusesNamesHoldingTheKeysLowByte) {
  PackWriter w;
  PackWriterInit(&w, 0x0000002A);  // '*'
  EXPECT_FALSE(PackAddCrop(&w, {{"a*b", "t", 0, 0, 1, 1}}));
  EXPECT_FALSE(PackAddCrop(&w, {{"", "t", 0, 0, 1, 1}}));
  EXPECT_TRUE(w.bytes.empty());
}

TEST(PackParse, DamagedTexBodiesAreRefusedWithoutReadingPastThem) {
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
  };
  std::vector<uint8_t> unterminated = U32s({12, 15, 0});
  unterminated.insert(unterminated.end(), {'a', 'b', 'c'});
  std::vector<uint8_t> dataPastEnd = U32s({12, 14, 10});
  dataPastEnd.insert(dataPastEnd.end(), {'a', 0, 1, 2});
  std::vector<uint8_t> wrappingSize = U32s({12, 14, 0xFFFFFFFF});
  wrappingSize.insert(wrappingSize.end(), {'a', 0, 1, 2});
  const Case cases[] = {
      {"shorter than its offsets", {1, 2, 3}},
      {"name offset past the end", U32s({400, 12, 0})},
      {"name without terminator", unterminated},
      {"data past the end", dataPastEnd},
      {"data size wrapping 32 bits", wrappingSize},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> body = c.body;
    PackTexView view;
    EXPECT_FALSE(PackParseTex(body.data(), static_cast<uint32_t>(body.size()), &view)) << c.what;
  }
}

TEST(PackParse, DamagedCropBodiesAreRefused) {
  // A count whose table would not fit into the body, including one that overflows 32 bits.
  for (uint32_t count : {1u, 0x08000000u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> body = U32s({count});
    body.resize(20);
    EXPECT_EQ(PackCropCount(body.data(), static_cast<uint32_t>(body.size())), -1) << count;
  }
  // One entry: its texture name runs to the end of the body unterminated, or lies past it.
  for (uint32_t textureOffset : {39u, 41u, 5000u}) {
    std::vector<uint8_t> body = U32s({1, 36, textureOffset, 0, 0, 0, 0, 0, 0});
    body.insert(body.end(), {'x', 'y', 0, 't', 't'});
    ASSERT_EQ(PackCropCount(body.data(), static_cast<uint32_t>(body.size())), 1);
    PackCropEntry e;
    EXPECT_FALSE(PackCropEntryAt(body.data(), static_cast<uint32_t>(body.size()), 0, 0, &e))
        << textureOffset;
  }
}

// ---------------------------------------------------------------------------------------------
// The texture list
// ---------------------------------------------------------------------------------------------

TexList* Parse(const std::string& text) {
  static TexList list;
  TexListParse(text.data(), text.size(), &list);
  return &list;
}

std::vector<std::string> FilesOf(const TexList* list, const char* group) {
  std::vector<std::string> out;
  const TexListGroup* g = TexListFindGroup(list, group);
  if (!g) return out;
  for (int i = 0; i < g->fileCount; ++i) out.push_back(list->files[g->firstFile + i].name);
  return out;
}

TEST(TexList, MarkerIsFreeAndALoneKeywordLetterIsSkipped) {
  TexList* list = Parse("-c icon\n-t ok.png\nc other\nt lone.png\n*t star.png\n");
  ASSERT_EQ(list->groupCount, 1);
  EXPECT_STREQ(list->groups[0].name, "icon");
  EXPECT_EQ(FilesOf(list, "icon"), (std::vector<std::string>{"ok.png", "star.png"}));
  // "c" and "t" without a marker were skipped as keywords; their operands then are skipped too.
  EXPECT_EQ(TexListFindGroup(list, "other"), nullptr);
}

TEST(TexList, HashCommentsOutTheRestOfItsLineOnly) {
  TexList* list = Parse("-c g -t a.png # -t b.png\r-t c.png\n#-t d.png\n-t e.png #x\n-t f.png");
  EXPECT_EQ(FilesOf(list, "g"), (std::vector<std::string>{"a.png", "c.png", "e.png", "f.png"}));
  // A zero byte and 0x1A also end a comment.
  std::string text("-c g #x");
  text += '\0';
  text += "-t z.png #y\x1a-t w.png";
  list = Parse(text);
  EXPECT_EQ(FilesOf(list, "g"), (std::vector<std::string>{"z.png", "w.png"}));
}

TEST(TexList, LinesBeforeTheFirstGroupBelongToNothing) {
  TexList* list = Parse("-t early.png -s 4 4 -r 0 0 1 1 early\n-c g -t a.png\n");
  EXPECT_EQ(list->fileCount, 1);
  EXPECT_EQ(list->regionCount, 0);
  EXPECT_EQ(FilesOf(list, "g"), (std::vector<std::string>{"a.png"}));
}

TEST(TexList, RegionLinesTakeTheLatestFileAndReferenceSize) {
  TexList* list = Parse(
      "-c g -r 0 0 1 1 nofile\n"       // no picture yet in this group: skipped
      "-t a.png -s 256 128 -r 64 32 64 32 first\n"
      "-t b.png -r 1 2 3 4 second\n"   // "t" cleared the reference size
      "-s 10 x -r 1 1 1 1 third\n"     // not a number: the size line is skipped
      "-r 1 1 q 1 bad\n");             // not a number: the region line is skipped
  const TexListGroup* g = TexListFindGroup(list, "g");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->regionCount, 3);
  const TexListRegion& first = list->regions[g->firstRegion];
  EXPECT_STREQ(first.name, "first");
  EXPECT_STREQ(first.file, "a.png");
  EXPECT_EQ(first.x, 64);
  EXPECT_EQ(first.referenceWidth, 256);
  EXPECT_EQ(first.referenceHeight, 128);
  const TexListRegion& second = list->regions[g->firstRegion + 1];
  EXPECT_STREQ(second.file, "b.png");
  EXPECT_EQ(second.referenceWidth, 0);
  EXPECT_STREQ(list->regions[g->firstRegion + 2].name, "third");
  EXPECT_EQ(list->regions[g->firstRegion + 2].referenceWidth, 0);
}

TEST(TexList, OverlongTokensAndFullTablesAreDropped) {
  std::string longName(kListTokenMax + 1, 'x');
  TexList* list = Parse("-c g -t " + longName + " -t ok.png");
  EXPECT_EQ(FilesOf(list, "g"), (std::vector<std::string>{"ok.png"}));
  std::string many;
  for (int i = 0; i < kListMaxGroups + 5; ++i) many += "-c g" + std::to_string(i) + "\n";
  list = Parse(many);
  EXPECT_EQ(list->groupCount, kListMaxGroups);
}

}  // namespace
