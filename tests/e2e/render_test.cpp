// The batch renderer as a user runs it: with no display at all, one document to a BMP and to a PNG of
// the same pixels, and a batch in which one damaged document is named and the others still render.
#include <png.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs the renderer with no display and no compositor named; its status, and its standard error.
int Render(const std::string& arguments, std::string* errors) {
  const std::string err = e2e::MakeTempFolder() + "/err";
  const int status = std::system(("env -u DISPLAY -u WAYLAND_DISPLAY '" TL_RENDER "' " + arguments + " 2>'" + err + "'").c_str());
  const Bytes text = ReadBytes(err);
  errors->assign(text.begin(), text.end());
  e2e::RemoveTree(fs::path(err).parent_path());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Rows of 0xRRGGBB, top first, of a 24-bit bitmap and of an 8-bit RGB PNG.
std::vector<uint32_t> BitmapPixels(const Bytes& b, int* w, int* h) {
  *w = int(b[18] | b[19] << 8), *h = int(b[22] | b[23] << 8);
  const size_t stride = (size_t(*w) * 3 + 3) / 4 * 4;
  std::vector<uint32_t> out;
  for (int y = 0; y < *h; ++y)
    for (int x = 0; x < *w; ++x) {
      const uint8_t* p = &b[54 + stride * size_t(*h - 1 - y) + size_t(x) * 3];
      out.push_back(uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    }
  return out;
}
std::vector<uint32_t> PngPixels(const std::string& path, int* w, int* h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<uint32_t> out;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  image.format = PNG_FORMAT_RGB;
  Bytes rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return out;
  *w = int(image.width), *h = int(image.height);
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) out.push_back(uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
  return out;
}

class Renderer : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = e2e::MakeTempFolder(); }
  void TearDown() override { e2e::RemoveTree(folder_); }
  std::string sample_ = std::string(TL_BINARY_DIR) + "/sav/sample.sav";
  std::string folder_;
};

TEST_F(Renderer, WithoutADisplayWritesTheBitmapAndAPngOfTheSamePixels) {
  std::string errors;
  ASSERT_EQ(Render("'" + sample_ + "' '" + folder_ + "/out.bmp'", &errors), 0) << errors;
  ASSERT_EQ(Render("'" + sample_ + "' '" + folder_ + "/out.png'", &errors), 0) << errors;
  EXPECT_EQ(errors, "") << "nothing is said on success, and no progress off a terminal";
  const Bytes bmp = ReadBytes(folder_ + "/out.bmp");
  ASSERT_EQ(bmp.size(), 54u + 1024u * 3 * 768);  // the sample's base picture is 1024 x 768
  int bw = 0, bh = 0, pw = 0, ph = 0;
  const std::vector<uint32_t> fromBitmap = BitmapPixels(bmp, &bw, &bh);
  const std::vector<uint32_t> fromPng = PngPixels(folder_ + "/out.png", &pw, &ph);
  EXPECT_EQ(pw, bw);
  EXPECT_EQ(ph, bh);
  EXPECT_TRUE(fromPng == fromBitmap) << "the PNG holds other pixels than the bitmap";
  // Only the two pictures are left: the PNG's intermediate bitmap is gone.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(folder_)) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);
}

TEST_F(Renderer, ABatchNamesTheDamagedDocumentAndRendersTheOthers) {
  const Bytes sample = ReadBytes(sample_);
  ASSERT_GT(sample.size(), 1000u);
  WriteBytes(folder_ + "/first.sav", sample);
  WriteBytes(folder_ + "/cut.sav", Bytes(sample.begin(), sample.begin() + sample.size() / 2));
  WriteBytes(folder_ + "/third.sav", sample);
  fs::create_directories(folder_ + "/out");
  std::string errors;
  const int status = Render("-j 2 -o '" + folder_ + "/out' '" + folder_ + "/first.sav' '" + folder_ + "/cut.sav' '" +
                                folder_ + "/third.sav'",
                            &errors);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_NE(errors.find("cut.sav"), std::string::npos) << errors;
  EXPECT_EQ(ReadBytes(folder_ + "/out/first.bmp"), ReadBytes(folder_ + "/out/third.bmp"));
  EXPECT_EQ(ReadBytes(folder_ + "/out/first.bmp").size(), 54u + 1024u * 3 * 768);
  EXPECT_FALSE(fs::exists(folder_ + "/out/cut.bmp"));
}

TEST_F(Renderer, UnknownOptionsAndMissingArgumentsEndWithStatusTwo) {
  std::string errors;
  EXPECT_EQ(Render("--bogus", &errors), 2);
  EXPECT_EQ(Render("'" + sample_ + "'", &errors), 2);
  EXPECT_EQ(Render("-j 0 -o '" + folder_ + "' '" + sample_ + "'", &errors), 2);
}

}  // namespace
