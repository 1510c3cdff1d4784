// The guide's table shows each menu icon as the program draws it: every picture in docs/images/icons is
// its icon's region of the committed sheet (data/bin/iconsheet.png, packed into icon.bin) over the
// guide's dark ground, and every icon of the sheet has its picture. tools/icons/mkicons writes both.
#include <png.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// RGBA rows of a PNG, top first; empty when it cannot be read.
std::vector<uint8_t> ReadRgba(const std::string& path, int* width, int* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<uint8_t> out;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  image.format = PNG_FORMAT_RGBA;
  out.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return out;
}

TEST(IconPictures, TheGuidesPicturesAreTheIconsOfThePack) {
  int sheetW = 0, sheetH = 0;
  const std::vector<uint8_t> sheet = ReadRgba(TL_SOURCE_DIR "/data/bin/iconsheet.png", &sheetW, &sheetH);
  ASSERT_FALSE(sheet.empty());
  std::ifstream regions(TL_SOURCE_DIR "/tools/icons/icon_regions.txt");
  std::string line;
  int icons = 0;
  const int ground[3] = {27, 29, 36};
  while (std::getline(regions, line)) {
    std::istringstream fields(line);
    std::string px, name, texture;
    int x0 = 0, y0 = 0, w = 0, h = 0;
    if (!(fields >> px >> name >> texture >> x0 >> y0 >> w >> h) || px != "px") continue;
    ++icons;
    SCOPED_TRACE(name);
    int pw = 0, ph = 0;
    const std::vector<uint8_t> picture = ReadRgba(TL_SOURCE_DIR "/docs/images/icons/" + name + ".png", &pw, &ph);
    ASSERT_FALSE(picture.empty()) << "the guide has no picture of " << name;
    ASSERT_EQ(pw, w);
    ASSERT_EQ(ph, h);
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* s = &sheet[(static_cast<size_t>(y0 + y) * sheetW + x0 + x) * 4];
        const uint8_t* p = &picture[(static_cast<size_t>(y) * w + x) * 4];
        for (int c = 0; c < 3; ++c) {
          const double want = (s[c] * s[3] + ground[c] * (255.0 - s[3])) / 255.0;
          worst = std::max(worst, static_cast<int>(std::abs(want - p[c]) + 0.5));
        }
      }
    EXPECT_LE(worst, 2) << name << ".png differs from the icon the program shows";
  }
  EXPECT_EQ(icons, 18);
}

}  // namespace
