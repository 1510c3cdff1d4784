// The shipped artwork as the editor meets it: the hole patterns decode as square textures whose
// alpha is the shape, and the sample peephole file holds exactly its layout with pictures that
// decode and holes that name shipped patterns.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/image/image.h"

namespace {

const std::string kData = std::string(TL_SOURCE_DIR) + "/data";

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

struct Texture {
  image::DecodedTexture t{};
  bool ok = false;
  std::string error;
  explicit Texture(const std::vector<uint8_t>& bytes) {
    image::DecodeError e{};
    ok = image::DecodeTextureMemory(bytes.data(), bytes.size(), &t, &e);
    error = e.text;
  }
  ~Texture() { image::FreeTexture(&t); }
  int alpha(int x, int y) const { return int(t.pixels[size_t(y) * t.info.width + x] >> 24); }
};

std::string PatternPath(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "/bin/m%04d.png", n);
  return kData + name;
}

int CountPatterns() {
  int n = 0;
  while (FILE* f = std::fopen(PatternPath(n + 1).c_str(), "rb")) {
    std::fclose(f);
    ++n;
  }
  return n;
}

TEST(ShippedPatterns, AreWhiteSquaresWhoseAlphaIsTheShape) {
  const int count = CountPatterns();
  ASSERT_GE(count, 12);
  int soft = 0;
  for (int n = 1; n <= count; ++n) {
    SCOPED_TRACE(PatternPath(n));
    Texture tex(ReadAll(PatternPath(n)));
    ASSERT_TRUE(tex.ok) << tex.error;
    EXPECT_EQ(tex.t.info.source_width, 256);
    EXPECT_EQ(tex.t.info.source_height, 256);
    ASSERT_EQ(tex.t.info.width, 256);
    ASSERT_EQ(tex.t.info.height, 256);
    EXPECT_TRUE(tex.t.info.has_alpha);
    // Nothing of the shape may reach the corners, or a hole would show a square's edge.
    for (int corner = 0; corner < 4; ++corner) EXPECT_EQ(tex.alpha(corner % 2 * 255, corner / 2 * 255), 0);
    int partial = 0;
    for (int i = 0; i < 256 * 256; ++i) {
      uint32_t texel = tex.t.pixels[i];
      ASSERT_EQ(texel & 0xFFFFFF, 0xFFFFFFu) << "texel " << i << " is not white";
      int a = int(texel >> 24);
      if (a > 8 && a < 247) ++partial;
    }
    // A soft edge spreads partial alpha over many more texels than an antialiased outline does.
    if (partial > 6000) ++soft;
  }
  EXPECT_GE(soft, 4) << "too few soft-edged patterns for the mask's proportional mixing to show";
}

TEST(ShippedPatterns, FirstIsTheHardCircleAndSecondTheSoftOne) {
  Texture hard(ReadAll(PatternPath(1))), soft(ReadAll(PatternPath(2)));
  ASSERT_TRUE(hard.ok && soft.ok);
  // The hard circle fills the square: opaque at the centre and close to the edges' midpoints.
  EXPECT_EQ(hard.alpha(128, 128), 255);
  EXPECT_EQ(hard.alpha(128, 12), 255);
  EXPECT_EQ(hard.alpha(12, 128), 255);
  EXPECT_EQ(hard.alpha(128, 2), 0);
  EXPECT_EQ(soft.alpha(128, 128), 255);
  // The soft circle falls off steadily from its core to nothing before the edge.
  int last = 256, steps = 0;
  for (int x = 128; x < 256; x += 8) {
    int a = soft.alpha(x, 128);
    EXPECT_LE(a, last) << "at x = " << x;
    if (a > 0 && a < 255) ++steps;
    last = a;
  }
  EXPECT_GE(steps, 6);
  EXPECT_EQ(soft.alpha(254, 128), 0);
}

// Little-endian fields in the peephole file's order.
struct Reader {
  const std::vector<uint8_t>& f;
  size_t at = 0;
  uint32_t u32() {
    uint32_t v = f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24;
    at += 4;
    return v;
  }
  float f32() {
    uint32_t v = u32();
    float r;
    std::memcpy(&r, &v, 4);
    return r;
  }
};

TEST(SampleDocument, HoldsThePeepholeLayoutWithDecodablePicturesAndShippedPatterns) {
  const std::vector<uint8_t> file = ReadAll(kData + "/sav/sample.sav");
  ASSERT_GE(file.size(), 68u);
  ASSERT_EQ(std::memcmp(file.data(), "HSLS0100", 8), 0);
  Reader r{file, 8};
  const uint32_t n1 = r.u32();
  ASSERT_LE(n1, file.size() - r.at);
  const std::vector<uint8_t> base(file.begin() + r.at, file.begin() + r.at + n1);
  r.at += n1;
  ASSERT_GE(file.size() - r.at, 4u);
  const uint32_t n2 = r.u32();
  ASSERT_LE(n2, file.size() - r.at);
  const std::vector<uint8_t> added(file.begin() + r.at, file.begin() + r.at + n2);
  r.at += n2;
  const size_t b = 16 + size_t(n1) + n2;
  ASSERT_EQ(r.at, b);
  ASSERT_GE(file.size(), b + 52);
  EXPECT_EQ(int32_t(r.u32()), 1) << "added_visible";
  r.f32(), r.f32();  // added_x, added_y
  const float scale = r.f32();
  r.f32();  // added_angle
  const float u0 = r.f32(), v0 = r.f32(), u1 = r.f32(), v1 = r.f32();
  EXPECT_GT(scale, 0.01f);
  EXPECT_TRUE(0 <= u0 && u0 < u1 && u1 <= 1 && 0 <= v0 && v0 < v1 && v1 <= 1);
  EXPECT_LT((u1 - u0) * (v1 - v0), 1.f) << "the added picture is shown cropped";
  for (int c = 0; c < 3; ++c) {
    int32_t v = int32_t(r.u32());
    EXPECT_TRUE(v >= 0 && v <= 255) << "mask component " << c;
  }
  const int32_t k = int32_t(r.u32());
  ASSERT_TRUE(k > 0 && k <= 1024);
  EXPECT_EQ(file.size(), b + 52 + 16 * size_t(k)) << "the file ends after the last hole record";

  const int patterns = CountPatterns();
  for (int i = 0; i < k && r.at + 16 <= file.size(); ++i) {
    const int32_t pattern = int32_t(r.u32());
    const float x = r.f32(), y = r.f32(), s = r.f32();
    EXPECT_TRUE(pattern >= 0 && pattern < patterns) << "hole " << i;
    // Within the base picture (1024 x 768 about its centre) and of a sensible size.
    EXPECT_TRUE(x > -512 && x < 512 && y > -384 && y < 384) << "hole " << i;
    EXPECT_TRUE(s > 0.1f && s < 4) << "hole " << i;
  }

  Texture basePicture(base), addedPicture(added);
  ASSERT_TRUE(basePicture.ok) << basePicture.error;
  ASSERT_TRUE(addedPicture.ok) << addedPicture.error;
  EXPECT_EQ(basePicture.t.info.source_width, 1024);
  EXPECT_EQ(basePicture.t.info.source_height, 768);
  EXPECT_EQ(addedPicture.t.info.source_width, 512);
  EXPECT_EQ(addedPicture.t.info.source_height, 512);
}

}  // namespace
