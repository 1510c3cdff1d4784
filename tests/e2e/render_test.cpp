// The batch renderer as a user runs it: with no display at all, one document to a BMP and to a PNG of
// the same pixels, a batch in which one damaged document is named and the others still render, and
// the very bytes "SAVE AS CG FILE" writes in the program for the sample and documents of several tiles.
#include <png.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "../editor/bitmaps.h"
#include "app/app.h"
#include "app/sequencer.h"
#include "e2e_support.h"
#include "editor/editor.h"
#include "editor/editor_scene.h"
#include "input/input.h"
#include "platform/headless/headless.h"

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
int Render(const std::string& arguments, std::string* errors, const std::string& locale = "C.UTF-8") {
  const std::string err = e2e::MakeTempFolder() + "/err";
  const int status = std::system(("env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=" + locale + " '" TL_RENDER "' " + arguments +
                                  " 2>'" + err + "'").c_str());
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

// ---------------------------------------------------------------------------------------------
// The same bytes as the menu's export
// ---------------------------------------------------------------------------------------------
// A peephole document put together field by field: the two picture files, the added picture's
// placing, the mask colour and the holes (pattern, x, y, scale).
struct Hole {
  int32_t pattern;
  float x, y, scale;
};
Bytes Document(const Bytes& base, const Bytes& added, int32_t addedVisible, const std::vector<float>& placing,
               const std::vector<int32_t>& mask, const std::vector<Hole>& holes) {
  Bytes b = {'H', 'S', 'L', 'S', '0', '1', '0', '0'};
  auto word = [&](uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) b.push_back(uint8_t(v >> shift));
  };
  auto real = [&](float f) {
    uint32_t v = 0;
    std::memcpy(&v, &f, 4);
    word(v);
  };
  for (const Bytes* picture : {&base, &added}) {
    word(uint32_t(picture->size()));
    b.insert(b.end(), picture->begin(), picture->end());
  }
  word(uint32_t(addedVisible));
  for (float f : placing) real(f);  // x, y, scale, angle, then the shown region u0, v0, u1, v1
  for (int32_t c : mask) word(uint32_t(c));
  word(uint32_t(holes.size()));
  for (const Hole& h : holes) {
    word(uint32_t(h.pattern));
    real(h.x), real(h.y), real(h.scale);
  }
  return b;
}

// "SAVE AS CG FILE" clicked in the program on the headless backend, started on the document, with the
// dialog answered by the bitmap's path; the bitmap's bytes once the program has said it is saved.
Bytes MenuExport(const std::string& data, const std::string& document, const std::string& bitmap) {
  const fs::path saved = fs::current_path();
  headless::Reset();
  headless::SetModulePath(data + "/tessalunde");
  setenv("XDG_STATE_HOME", (data + "/state").c_str(), 1);
  EditorSetStartupFile(document);
  int clicked = 0;
  headless::SetFrameHook([&](int frame) {
    if (SceneSequencer.state != kSeqRun) return;
    if (clicked == 0) {
      headless::QueueFileDialogAnswer(true, bitmap);
      headless::MoveMouse(32, 80);
      headless::SetKey(kKeyLeftButton, true);
      clicked = frame;
      return;
    }
    headless::SetKey(kKeyLeftButton, false);
    for (const headless::DialogRecord& d : headless::Dialogs())
      if (d.kind == headless::DialogKind::MessageBox) platform::PostQuitMessage(0);
  });
  headless::EndAfterFrames(20000);
  EXPECT_EQ(AppMain(kEditorScenes), 0);
  std::vector<std::string> boxes;
  for (const headless::DialogRecord& d : headless::Dialogs())
    if (d.kind == headless::DialogKind::MessageBox) boxes.push_back(d.title);
  EXPECT_EQ(boxes, std::vector<std::string>{"画像を保存しました"}) << document;
  headless::Reset();
  EditorSetStartupFile("");
  fs::current_path(saved);
  return ReadBytes(bitmap);
}

// Documents of one tile and of several with narrow last ones, at a 640 x 480 client: the sample
// (1024 x 768), a picture of 3 x 3 tiles under holes of three patterns, an added picture moved,
// scaled, turned and cut to a region, and one a pixel wider and higher than two tiles with its added
// picture switched off.
TEST_F(Renderer, WritesTheBytesTheMenusExportWrites) {
  for (const char* folder : {"bin", "sav"})
    fs::copy(fs::path(TL_BINARY_DIR) / folder, fs::path(folder_) / folder, fs::copy_options::recursive);
  e2e::WriteFile(folder_ + "/KV01.CF", "CLIENTW 640\nCLIENTH 480\n");
  auto gradient = [](int w, int h) {
    return editor_bitmaps::Bmp24(w, h, [w, h](int x, int y) {
      return uint32_t(x * 255 / (w - 1)) << 16 | uint32_t(y * 255 / (h - 1)) << 8 | uint32_t((x ^ y) & 0xFF);
    });
  };
  const Bytes checks = editor_bitmaps::Bmp24(300, 200, [](int x, int y) { return (x / 10 + y / 10) % 2 ? 0xE0A020u : 0x2040C0u; });
  const std::vector<float> plain = {0, 0, 1, 0, 0, 0, 1, 1};
  struct Case {
    const char* name;
    Bytes document;
  };
  const Case cases[] = {
      {"sample", ReadBytes(folder_ + "/sav/sample.sav")},
      {"tiles", Document(gradient(1500, 1000), {}, 1, plain, {40, 90, 200},
                         {{0, -300, -200, 3.0f}, {3, 250, 150, 5.5f}, {7, 600, -400, 1.2f}})},
      {"added", Document(gradient(700, 500), checks, 1, {80, -40, 1.3f, 0.7f, 0.1f, 0.2f, 0.8f, 0.9f}, {255, 255, 255},
                         {{1, 0, 0, 8.0f}, {2, -200, 100, 2.0f}})},
      {"odd", Document(gradient(1281, 961), checks, 0, plain, {0, 0, 0}, {{4, 0, 0, 20.0f}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string document = folder_ + "/" + c.name + ".sav";
    WriteBytes(document, c.document);
    const Bytes menu = MenuExport(folder_, document, folder_ + "/" + c.name + "-menu.bmp");
    ASSERT_GT(menu.size(), 54u);
    std::string errors;
    const std::string rendered = folder_ + "/" + c.name + "-rendered.bmp";
    ASSERT_EQ(Render("--data '" + folder_ + "' '" + document + "' '" + rendered + "'", &errors), 0) << errors;
    EXPECT_TRUE(ReadBytes(rendered) == menu) << "tessalunde-render and the menu's export differ";
  }
}

// A name of a format the renderer does not write is refused with one line before anything is rendered
// (it used to write OUT.jpg.bmp and end with 0); -o makes its folder, or says why it cannot.
TEST_F(Renderer, RefusesANameItCannotWriteAndMakesTheOutputFolder) {
  for (const char* name : {"out.jpg", "out.JPEG", "out", "out.bmp.txt"}) {
    std::string errors;
    EXPECT_EQ(Render("'" + sample_ + "' '" + folder_ + "/" + name + "'", &errors), 2) << name;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find(".bmp or .png"), std::string::npos) << errors;
    EXPECT_TRUE(fs::is_empty(folder_)) << name << " left something behind";
  }
  std::string errors;
  ASSERT_EQ(Render("--png -o '" + folder_ + "/new/deeper' '" + sample_ + "'", &errors), 0) << errors;
  EXPECT_TRUE(fs::is_regular_file(folder_ + "/new/deeper/sample.png"));
  WriteBytes(folder_ + "/file", Bytes{1});
  EXPECT_EQ(Render("-o '" + folder_ + "/file' '" + sample_ + "'", &errors), 1);
  EXPECT_NE(errors.find("cannot make the folder"), std::string::npos) << errors;
  // Under a Japanese locale the same refusal is in Japanese.
  EXPECT_EQ(Render("'" + sample_ + "' '" + folder_ + "/out.jpg'", &errors, "ja_JP.UTF-8"), 2);
  EXPECT_EQ(errors, "tessalunde-render: " + folder_ + "/out.jpg: 画像の名前は .bmp か .png で終わる必要があります\n");
}

TEST_F(Renderer, UnknownOptionsAndMissingArgumentsEndWithStatusTwo) {
  std::string errors;
  EXPECT_EQ(Render("--bogus", &errors), 2);
  EXPECT_EQ(Render("'" + sample_ + "'", &errors), 2);
  EXPECT_EQ(Render("-j 0 -o '" + folder_ + "' '" + sample_ + "'", &errors), 2);
}

}  // namespace
