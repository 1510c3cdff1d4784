// The bitmap export through the real program: "SAVE AS CG FILE" clicked, the dialog answered, the
// tiles shown and captured, and the file read back: its size and headers, where each tile's pixels
// landed, that odd sizes lose no column or row, the composite of pictures, holes and mask, and the
// messages of a 16-bit display and of a file that cannot be written.
#include <cerrno>
#include <cmath>
#include <filesystem>

#include "documents.h"
#include "patterns.h"
#include "frame/capture.h"
#include "device/device.h"
#include "platform/safe_file.h"
#include "platform/image/image.h"
#include "resource/registry.h"

namespace {

using namespace editor_test;

struct Bitmap {
  Bytes bytes;
  int Width() const { return int(Get32(bytes, 18)); }
  int Height() const { return int(Get32(bytes, 22)); }
  size_t Stride() const { return (size_t(Width()) * 3 + 3) / 4 * 4; }
  // 0xRRGGBB of the pixel at x, y counted from the top.
  uint32_t At(int x, int y) const {
    const size_t at = 54 + Stride() * size_t(Height() - 1 - y) + size_t(x) * 3;
    return uint32_t(bytes.at(at + 2)) << 16 | uint32_t(bytes.at(at + 1)) << 8 | bytes.at(at);
  }
};
int Red(uint32_t c) { return int(c >> 16 & 0xFF); }
int Green(uint32_t c) { return int(c >> 8 & 0xFF); }
int Blue(uint32_t c) { return int(c & 0xFF); }
bool Near(uint32_t a, uint32_t b, int tolerance) {
  return std::abs(Red(a) - Red(b)) <= tolerance && std::abs(Green(a) - Green(b)) <= tolerance &&
         std::abs(Blue(a) - Blue(b)) <= tolerance;
}
std::string Hex(uint32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", c);
  return text;
}

// A pattern opaque all over: one hole of it at scale 20 opens the whole canvas.
Bytes SolidPattern() {
  return Tga32(256, 256, [](int, int) { return 0xFFFFFFFFu; });
}

class BitmapExport : public ShippedEditorFixture {
 protected:
  // A document of the given base picture with the whole canvas opened by one hole, so that the export
  // shows the picture itself (the export always switches the mask on).
  void OpenDocument(const Bytes& base) {
    Patterns({SolidPattern()});
    Document d;
    d.base = base;
    if (!base.empty()) d.holes = {PeepholeHole{0, 0, 0, 20}};
    SampleIs(Serialize(d));
  }
  // Clicks "SAVE AS CG FILE" in frame 4 with the given answer and plays until the export has ended;
  // the frame in whose update the last box appeared is kept.
  void Export(const std::string& typed, int frames) {
    At(3, [typed] { headless::QueueFileDialogAnswer(true, typed); });
    ClickMenuAt(4, kSaveCg);
    for (int f = 5; f <= frames; ++f)
      At(f, [this, f] {
        if (Boxes().size() != boxes_) {
          boxes_ = Boxes().size();
          lastBoxFrame_ = f - 1;
        }
      });
    ASSERT_EQ(RunFrames(frames), 0);
  }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  size_t boxes_ = 0;
  int lastBoxFrame_ = 0;
};

// An added picture of fine detail drawn at a quarter of its size comes out of its reduced copies, an
// even grey, also when the export begins while the copies' worker is held: the export waits for them.
TEST_F(BitmapExport, AnExportWaitsForTheReducedCopiesItDrawsWith) {
  Patterns({SolidPattern()});
  Document d;
  d.base = Bmp24(800, 600, [](int, int) { return 0x204060u; });
  d.added = Bmp24(2401, 1999, [](int x, int) { return x % 2 ? 0xFFFFFFu : 0u; });  // copies on the worker
  d.added_scale = 0.25f;
  d.holes = {PeepholeHole{0, 0, 0, 20}};
  SampleIs(Serialize(d));
  At(1, [] { hold_reduced_copies_for_tests(0); });
  Export(Path("grey.bmp"), 4 + 4 + 3);
  hold_reduced_copies_for_tests(-1);
  const Bitmap bmp{ReadBytes(Path("grey.bmp"))};
  ASSERT_EQ(bmp.Width(), 800);
  // The added picture covers 600 x 500 in the middle; two pixels clear of its edges.
  int lowest = 255, highest = 0;
  for (int y = 52; y < 548; ++y)
    for (int x = 102; x < 698; ++x) {
      lowest = std::min(lowest, Green(bmp.At(x, y)));
      highest = std::max(highest, Green(bmp.At(x, y)));
    }
  EXPECT_GE(lowest, 0x80 - 8);
  EXPECT_LE(highest, 0x80 + 8);
}

// Tiles of the client area, as many a frame as make 4 MiB pixels: the finishing box comes in the frame
// after the last capture.
TEST_F(BitmapExport, TileGeometryAndFileSize) {
  struct Case {
    int w, h;  // 0 x 0 = no base picture
    int tiles;
    size_t bytes;
  };
  const Case cases[] = {
      {800, 600, 1, 54 + 2400 * 600}, {801, 600, 2, 54 + 2404 * 600}, {1000, 1300, 6, 54 + 3000 * 1300},
      {0, 0, 1, 54},                  {1, 3, 1, 54 + 4 * 3},          {2, 3, 1, 54 + 8 * 3},
      {3, 3, 1, 54 + 12 * 3},         {4, 3, 1, 54 + 12 * 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    TearDown();
    SetUp();
    boxes_ = 0;
    // Red follows x and green y across the whole picture, so a misplaced tile shows.
    auto gradient = [&](int x, int y) {
      return uint32_t(c.w > 1 ? x * 255 / (c.w - 1) : 0) << 16 | uint32_t(c.h > 1 ? y * 255 / (c.h - 1) : 0) << 8 | 0x80;
    };
    OpenDocument(c.w ? Bmp24(c.w, c.h, gradient) : Bytes());
    Export(Path("pic.bmp"), 4 + 4 * c.tiles + 3);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].title, "画像を保存しました");
    // Eight 800 x 600 tiles a frame from frame 5 on; the box comes in the frame after the last.
    EXPECT_EQ(lastBoxFrame_, 5 + (c.tiles + 7) / 8);
    EXPECT_EQ(EditorState.mode, Idle);
    EXPECT_EQ(EditorState.export_phase, 0);
    const Bitmap bmp{ReadBytes(Path("pic.bmp"))};
    ASSERT_EQ(bmp.bytes.size(), c.bytes);
    EXPECT_EQ(Get32(bmp.bytes, 2), c.bytes);
    EXPECT_EQ(bmp.Width(), c.w);
    EXPECT_EQ(bmp.Height(), c.h);
    EXPECT_EQ(bmp.bytes[28], 24);
    if (c.w == 0) continue;
    // Row padding is zero.
    for (int y = 0; y < c.h; ++y)
      for (size_t p = size_t(c.w) * 3; p < bmp.Stride(); ++p) EXPECT_EQ(bmp.bytes[54 + bmp.Stride() * y + p], 0);
    // A picture of a few pixels is stretched over a larger texture, which changes its own texels.
    if (c.w < 16) continue;
    // Points at the tiles' corners and on both sides of their seams.
    const int xs[] = {0, 1, c.w / 2, 799, 800, c.w - 2, c.w - 1};
    const int ys[] = {0, 1, 99, 100, c.h / 2, 699, 700, c.h - 2, c.h - 1};
    for (int x : xs)
      for (int y : ys) {
        if (x < 0 || x >= c.w || y < 0 || y >= c.h) continue;
        EXPECT_TRUE(Near(bmp.At(x, y), gradient(x, y), 4))
            << "at " << x << ", " << y << ": " << Hex(bmp.At(x, y)) << " for " << Hex(gradient(x, y));
      }
  }
}

// The first and last columns and rows of pictures of odd and even sizes, one tile or several: each
// edge of the picture must be in the file, not the border and not its neighbour.
TEST_F(BitmapExport, OddAndEvenSizesKeepEveryEdgeColumnAndRow) {
  struct Case {
    int w, h;
  };
  const Case cases[] = {{800, 600}, {801, 600}, {799, 600}, {1601, 600}, {1599, 600},
                        {800, 601}, {800, 599}, {800, 1201}, {801, 601}, {333, 777}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    TearDown();
    SetUp();
    boxes_ = 0;
    // Red marks the first column, blue the last, green the first and the last row.
    auto edges = [&](int x, int y) {
      return (x == 0 ? 0xFF0000u : 0) | (x == c.w - 1 ? 0x0000FFu : 0) | (y == 0 || y == c.h - 1 ? 0x00FF00u : 0);
    };
    OpenDocument(Bmp24(c.w, c.h, edges));
    const int tiles = ((c.w - 1) / 800 + 1) * ((c.h - 1) / 600 + 1);
    Export(Path("edges.bmp"), 4 + 4 * tiles + 3);
    const Bitmap bmp{ReadBytes(Path("edges.bmp"))};
    ASSERT_EQ(bmp.bytes.size(), 54 + bmp.Stride() * c.h);
    const int my = c.h / 2, mx = c.w / 2;
    EXPECT_GE(Red(bmp.At(0, my)), 128) << Hex(bmp.At(0, my));
    EXPECT_LT(Red(bmp.At(1, my)), 128) << Hex(bmp.At(1, my));
    EXPECT_GE(Blue(bmp.At(c.w - 1, my)), 128) << Hex(bmp.At(c.w - 1, my));
    EXPECT_LT(Blue(bmp.At(c.w - 2, my)), 128) << Hex(bmp.At(c.w - 2, my));
    EXPECT_GE(Green(bmp.At(mx, 0)), 128) << Hex(bmp.At(mx, 0));
    EXPECT_LT(Green(bmp.At(mx, 1)), 128) << Hex(bmp.At(mx, 1));
    EXPECT_GE(Green(bmp.At(mx, c.h - 1)), 128) << Hex(bmp.At(mx, c.h - 1));
    EXPECT_LT(Green(bmp.At(mx, c.h - 2)), 128) << Hex(bmp.At(mx, c.h - 2));
  }
}

// Where the mask is open over the whole base picture, the export is the picture byte for byte,
// whatever its size: one pixel, odd sides, a tile and a column, a picture wider than eight tiles and
// as wide as no power-of-two texture holds unstretched.
TEST_F(BitmapExport, AnOpenedMaskExportsThePictureByteForByte) {
  struct Case {
    int w, h;
  };
  const Case cases[] = {{1, 1}, {3, 5}, {801, 600}, {4097, 3}};
  auto noise = [](int x, int y) {
    uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    return (h ^ (h >> 12)) & 0xFFFFFFu;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    TearDown();
    SetUp();
    boxes_ = 0;
    const Bytes picture = Bmp24(c.w, c.h, noise);
    OpenDocument(picture);
    const int tiles = ((c.w - 1) / 800 + 1) * ((c.h - 1) / 600 + 1);
    Export(Path("exact.bmp"), 4 + 4 * tiles + 3);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].title, "画像を保存しました");
    // The picture was written as a bottom-up 24-bit bitmap, as the export writes: the files are equal.
    const Bytes written = ReadBytes(Path("exact.bmp"));
    ASSERT_EQ(written.size(), picture.size());
    size_t differing = 0, first = 0;
    for (size_t i = 54; i < written.size(); ++i)
      if (written[i] != picture[i] && differing++ == 0) first = i;
    EXPECT_EQ(differing, 0u) << "first at byte " << first;
  }
}

// Real photos (the desktop backgrounds of plasma-workspace-wallpapers, which scripts/setup installs),
// JPEG and PNG, no side a power of two: the opened-mask export equals the decoded photo exactly.
TEST_F(BitmapExport, RealPhotosExportExactly) {
  const char* const photos[] = {"/usr/share/wallpapers/Autumn/contents/images/2560x1600.jpg",
                                "/usr/share/wallpapers/Path/contents/images/1638x1024.jpg",
                                "/usr/share/wallpapers/Altai/contents/images/1080x1920.png"};
  for (const char* photo : photos)
    if (!std::filesystem::exists(photo)) GTEST_SKIP() << photo << " is missing: run scripts/setup";
  for (const char* photo : photos) {
    SCOPED_TRACE(photo);
    TearDown();
    SetUp();
    boxes_ = 0;
    const Bytes bytes = ReadBytes(photo);
    image::DecodedTexture decoded{};
    image::DecodeError error{};
    ASSERT_TRUE(image::DecodeTextureMemory(bytes.data(), bytes.size(), &decoded, &error, true)) << error.text;
    const int w = decoded.info.width, h = decoded.info.height;
    OpenDocument(bytes);
    Export(Path("photo.bmp"), 4 + 4 * (((w - 1) / 800 + 1) * ((h - 1) / 600 + 1)) + 3);
    const Bitmap bmp{ReadBytes(Path("photo.bmp"))};
    ASSERT_EQ(bmp.bytes.size(), 54 + bmp.Stride() * size_t(h));
    int64_t differing = 0;
    int largest = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t want = decoded.pixels[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF, got = bmp.At(x, y);
        if (want == got) continue;
        ++differing;
        for (int shift : {0, 8, 16})
          largest = std::max(largest, std::abs(int(want >> shift & 0xFF) - int(got >> shift & 0xFF)));
      }
    image::FreeTexture(&decoded);
    EXPECT_EQ(differing, 0) << "pixels differ, by up to " << largest;
  }
}

// The composite rule: where a hole's pattern has alpha a, the layer's alpha is a squared and the
// picture shows by that share over the mask colour; the added picture lies over the base picture.
TEST_F(BitmapExport, ExportedPixelsFollowTheCompositeOfPicturesHolesAndMask) {
  // A hole pattern whose alpha rises from left to right, one step a texel, drawn at scale 1.
  Patterns({Tga32(256, 256, [](int x, int) { return uint32_t(x) << 24 | 0xFFFFFF; })});
  Document d;
  auto base = [](int x, int y) { return uint32_t(x / 2) << 16 | uint32_t(y / 2) << 8 | 0x40; };
  d.base = Bmp24(512, 512, base);
  d.added = Bmp24(64, 64, [](int, int) { return 0x20E0A0u; });
  d.added_x = 128, d.added_y = 0, d.added_scale = 1;  // centred at picture (384, 256)
  d.red = 0x10, d.green = 0x90, d.blue = 0xF0;
  d.holes = {PeepholeHole{0, -128, 0, 1}, PeepholeHole{0, 128, 0, 1}};  // centred at (128, 256) and (384, 256)
  SampleIs(Serialize(d));
  Export(Path("composite.bmp"), 4 + 4 + 3);
  ASSERT_EQ(Boxes().size(), 1u);
  const Bitmap bmp{ReadBytes(Path("composite.bmp"))};
  ASSERT_EQ(bmp.Width(), 512);
  const uint32_t mask = 0x1090F0;
  auto mix = [&](uint32_t picture, int alpha) {
    const int a = alpha * alpha / 255;  // the hole adds alpha times alpha
    auto channel = [&](int shift) {
      const int p = int(picture >> shift & 0xFF), m = int(mask >> shift & 0xFF);
      return uint32_t((m * (255 - a) + p * a + 127) / 255) << shift;
    };
    return channel(16) | channel(8) | channel(0);
  };
  struct Point {
    int x, y;
    uint32_t expected;
  };
  // The first hole covers columns 0..255; its texel column is the picture column.
  const Point points[] = {
      {300, 40, mask},                     // between nothing: mask
      {255, 256, mix(base(255, 256), 255)},  // the hole's most opaque column
      {200, 200, mix(base(200, 200), 200)},
      {128, 300, mix(base(128, 300), 128)},
      {40, 256, mix(base(40, 256), 40)},
      {0, 256, mix(base(0, 256), 0)},
      {384, 256, mix(0x20E0A0, 128)},  // the added picture under the second hole's middle
      {370, 250, mix(0x20E0A0, 370 - 256)},
      {500, 256, mix(base(500, 256), 500 - 256)},  // right of the added picture, under the second hole
  };
  for (const Point& p : points)
    EXPECT_TRUE(Near(bmp.At(p.x, p.y), p.expected, 3))
        << "at " << p.x << ", " << p.y << ": " << Hex(bmp.At(p.x, p.y)) << " for " << Hex(p.expected);
}

TEST_F(BitmapExport, SuffixRuleAndTheOverwriteQuestion) {
  OpenDocument(Bmp24(8, 8, [](int, int) { return 0x334455u; }));
  const Bytes old = {'o', 'l', 'd'};
  WriteBytes(Path("kept.bmp"), old);
  At(3, [&] {
    struct Case {
      std::string typed, written;
    };
    for (const Case& c : {Case{"pic", "pic.bmp"}, Case{"SHOT.BMP", "SHOT.BMP"}, Case{"a.b", "a.b.bmp"},
                          Case{"shot.png", "shot.png"}, Case{"SHOT2.PNG", "SHOT2.PNG"}}) {
      headless::QueueFileDialogAnswer(true, Path(c.typed));
      start_export();
      EXPECT_EQ(EditorState.mode, Exporting) << c.typed;
      // Ended at once: the names are what is looked at here.
      ASSERT_TRUE(FinishScreenCapture()) << ScreenCaptureError();
      leave_mode(Exporting);
      EXPECT_TRUE(fs::exists(Path(c.written))) << c.written;
    }
    headless::ClearDialogs();
    headless::QueueFileDialogAnswer(true, Path("kept"));
    headless::QueueMessageBoxAnswer(platform::kIdCancel);
    start_export();
    EXPECT_EQ(EditorState.mode, Idle);
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[0].title, "既存ファイルに上書きします");
    EXPECT_EQ(Boxes()[0].body, Path("kept.bmp"));
    EXPECT_EQ(Boxes()[0].boxKind, platform::MessageBoxKind::OkCancel);
    EXPECT_EQ(Boxes()[1].title, "セーブしませんでした");
    EXPECT_EQ(ReadBytes(Path("kept.bmp")), old);
    EXPECT_EQ(headless::Dialogs()[0].filters.at(0).name, "BITMAPファイル (*.bmp)");
    EXPECT_EQ(headless::Dialogs()[0].filters.at(0).patterns, "*.bmp");
    EXPECT_EQ(headless::Dialogs()[0].filters.at(1).patterns, "*.png");
    EXPECT_EQ(headless::Dialogs()[0].startFolder, folder_ + "\\");
  });
  ASSERT_EQ(RunFrames(3), 0);
  EXPECT_FALSE(fs::exists(Path("shot.png.bmp")));
}

// A name ending in ".png" gets a PNG of the very pixels the bitmap of the same run holds, composed
// pictures, holes and mask alike; a PNG of no base picture is refused with a reason and no file.
TEST_F(BitmapExport, PngNamesGetThePixelsOfTheBitmapAsPng) {
  Bytes files[2];
  for (int run = 0; run < 2; ++run) {
    TearDown();
    SetUp();
    boxes_ = 0;
    Patterns({Tga32(256, 256, [](int x, int) { return uint32_t(x) << 24 | 0xFFFFFF; })});
    Document d;
    d.base = Bmp24(901, 333, [](int x, int y) { return uint32_t(x % 256) << 16 | uint32_t(y % 256) << 8 | 0x40; });
    d.holes = {PeepholeHole{0, -100, 0, 1.5f}};
    SampleIs(Serialize(d));
    const std::string name = run == 0 ? "same.bmp" : "same.png";
    Export(Path(name), 4 + 4 * 2 + 3);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].title, "画像を保存しました");
    files[run] = ReadBytes(Path(name));
    EXPECT_FALSE(fs::exists(Path("same.png.bmp")));
  }
  const Bitmap bmp{files[0]};
  const Bytes& png = files[1];
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(image::DetectKind(png.data(), png.size()), image::FileKind::kPng);
  image::DecodedTexture decoded{};
  image::DecodeError error{};
  ASSERT_TRUE(image::DecodeTextureMemory(png.data(), png.size(), &decoded, &error, true)) << error.text;
  ASSERT_EQ(decoded.info.width, 901);
  ASSERT_EQ(decoded.info.height, 333);
  EXPECT_FALSE(decoded.info.has_alpha);
  int differing = 0;
  for (int y = 0; y < 333; ++y)
    for (int x = 0; x < 901; ++x) differing += (decoded.pixels[size_t(y) * 901 + size_t(x)] & 0xFFFFFF) != bmp.At(x, y);
  image::FreeTexture(&decoded);
  EXPECT_EQ(differing, 0);

  // No base picture: nothing to put in a PNG.
  EXPECT_FALSE(BeginScreenCapture(Path("empty.png").c_str(), 0, 0, CaptureFormat::Png));
  EXPECT_FALSE(ScreenCaptureError().empty());
  EXPECT_FALSE(fs::exists(Path("empty.png")));
}

// The view, the menu and the modes come back after the run; the mask stays on, the turning off.
TEST_F(BitmapExport, ViewComesBackAfterTheRun) {
  OpenDocument(Bmp24(900, 700, [](int, int) { return 0x102030u; }));
  float zoom = 0, panX = 0, panY = 0;
  At(3, [&] {
    EditorState.turning_holes = 1;
    EditorState.mask_on = 0;
    zoom = EditorState.zoom *= 1.5f;
    panX = EditorState.pan_x = 17;
    panY = EditorState.pan_y = -9;
  });
  bool menuHidden = false;
  At(6, [&] { menuHidden = EditorState.menu_hidden && EditorState.mode == Exporting; });
  Export(Path("view.bmp"), 4 + 16 + 3);
  EXPECT_TRUE(menuHidden);
  EXPECT_EQ(EditorState.zoom, zoom);
  EXPECT_EQ(EditorState.pan_x, panX);
  EXPECT_EQ(EditorState.pan_y, panY);
  EXPECT_EQ(EditorState.menu_hidden, 0);
  EXPECT_EQ(EditorState.mask_on, 1);
  EXPECT_EQ(EditorState.turning_holes, 0);
  EXPECT_EQ(Boxes().back().title, "画像を保存しました");
}

TEST_F(BitmapExport, SixteenBitDisplaySaysSoOnceAndWritesTheHeaders) {
  headless::SetDisplayFormat(platform::DisplayFormat::R5G6B5);
  OpenDocument(Bmp24(1000, 1300, [](int, int) { return 0xFFFFFFu; }));
  Export(Path("deep.bmp"), 4 + 24 + 3);
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].title, "画面の色数設定のエラー");
  EXPECT_EQ(boxes[0].body, "画面のプロパティで、「画面の色」を32bitに設定する必要があります。");
  EXPECT_EQ(boxes[1].title, "画像を保存しました");
  const Bitmap bmp{ReadBytes(Path("deep.bmp"))};
  ASSERT_EQ(bmp.bytes.size(), 54u + 3000 * 1300);
  EXPECT_EQ(bmp.bytes[0], 'B');
  EXPECT_EQ(bmp.bytes[1], 'M');
  EXPECT_EQ(Get32(bmp.bytes, 2), 54u + 3000 * 1300);
  EXPECT_EQ(Get32(bmp.bytes, 10), 54u);
  EXPECT_EQ(Get32(bmp.bytes, 14), 40u);
  EXPECT_EQ(bmp.Width(), 1000);
  EXPECT_EQ(bmp.Height(), 1300);
  EXPECT_EQ(bmp.bytes[28], 24);
  EXPECT_EQ(Get32(bmp.bytes, 38), 11800u);
  // Nothing was copied: the buffer was zeroed.
  EXPECT_EQ(bmp.At(500, 650), 0u);
}

// A file that cannot be made, or written at the end, and a picture too large for the pixel buffer:
// the failure is said with the path and the reason, and no file (nor a temporary one) is left.
TEST_F(BitmapExport, FailuresSayWhyAndLeaveNoFile) {
  struct Case {
    const char* what;
    platform::SafeFileStep step;
    int error;
    bool huge;
    bool atStart;  // said before any tile is shown
    const char* reason;
  };
  const Case cases[] = {
      {"create", platform::SafeFileStep::Create, EACCES, false, true, "このフォルダに書き込む権限がありません。"},
      {"write", platform::SafeFileStep::Write, ENOSPC, false, false, "ディスクの空き容量が足りません。"},
      {"rename", platform::SafeFileStep::Rename, EIO, false, false, "ディスクの読み書きでエラーが起きました。"},
      {"huge", platform::SafeFileStep::Create, 0, true, true, "画像が大きすぎて保存できません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    boxes_ = 0;
    fs::create_directories(Path("out"));
    OpenDocument(Bmp24(16, 16, [](int, int) { return 0x808080u; }));
    // A fault on creation is there from the start; the others come while the tiles are shown.
    At(c.atStart ? 3 : 5, [&] {
      if (c.error) platform::SetSafeFileFault(c.step, c.error);
      if (c.huge) {
        DeviceTexture* t = TexGet(EditorState.base_texture);
        t->sourceWidth = 65535;
        t->sourceHeight = 65535;
      }
    });
    Export(Path("out/fail.bmp"), 4 + 4 + 3);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "画像を保存できませんでした。");
    EXPECT_EQ(boxes[0].body.rfind(Path("out/fail.bmp") + "\n", 0), 0u) << boxes[0].body;
    EXPECT_NE(boxes[0].body.find(c.reason), std::string::npos) << boxes[0].body;
    EXPECT_EQ(lastBoxFrame_, c.atStart ? 4 : 6);
    EXPECT_TRUE(Names(Path("out")).empty());
    EXPECT_EQ(EditorState.mode, Idle);
    EXPECT_EQ(EditorState.menu_hidden, 0);
    ClearSafeFileFaults();
  }
}

// export_document runs the same set-up and tiles without any dialog or box: a run that ends well is
// Written, one that cannot end well is Failed with what the box would have said, and a document,
// picture or bitmap that cannot be had ends it before any tile.
TEST_F(BitmapExport, ExportDocumentEndsWithAValueAndShowsNoBox) {
  Patterns({SolidPattern()});
  const Bytes good = [] {
    Document d;
    d.base = Bmp24(1000, 600, [](int x, int y) { return uint32_t(x & 0xFF) << 16 | uint32_t(y & 0xFF); });
    d.holes = {PeepholeHole{0, 0, 0, 20}};
    return Serialize(d);
  }();
  const Bytes undecodable = [] {
    Document d;
    d.base = Bytes(600, 'x');
    return Serialize(d);
  }();
  struct Case {
    const char* what;
    Bytes document;  // empty: none written
    const char* bitmap;  // in the program's folder
    platform::SafeFileStep fault;
    int error;  // 0: none; the fault comes while the tiles are shown
    ExportResult::Status begun, ended;
    const char* title;
    const char* inBody;
  };
  const char* const out = "out/doc.bmp";
  const Case cases[] = {
      {"written", good, out, platform::SafeFileStep::Write, 0, ExportResult::Running, ExportResult::Written, "", ""},
      {"no document", {}, out, platform::SafeFileStep::Write, 0, ExportResult::Failed, ExportResult::Failed,
       "ファイルが読み込めませんでした。", "doc.sav"},
      {"damaged", Bytes(good.begin(), good.begin() + 100), out, platform::SafeFileStep::Write, 0,
       ExportResult::Failed, ExportResult::Failed, "ファイルが読み込めませんでした。", "ファイルの残り"},
      {"undecodable", undecodable, out, platform::SafeFileStep::Write, 0, ExportResult::Failed, ExportResult::Failed,
       "画像が開けませんでした。", ""},
      {"no folder", good, "none/doc.bmp", platform::SafeFileStep::Write, 0, ExportResult::Failed,
       ExportResult::Failed, "画像を保存できませんでした。", "none/doc.bmp"},
      {"disk full", good, out, platform::SafeFileStep::Write, ENOSPC, ExportResult::Running, ExportResult::Failed,
       "画像を保存できませんでした。", "ディスクの空き容量が足りません。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Patterns({SolidPattern()});
    fs::create_directories(Path("out"));
    if (!c.document.empty()) WriteBytes(Path("doc.sav"), c.document);
    ExportResult begun, ended;
    int endedAt = 0;
    At(3, [&] { begun = export_document(Path("doc.sav"), Path(c.bitmap)); });
    At(4, [&] {
      if (c.error) platform::SetSafeFileFault(c.fault, c.error);
    });
    for (int f = 4; f <= 4 + 8 + 3; ++f)
      At(f, [&, f] {
        if (endedAt == 0 && export_result().status != ExportResult::Running) {
          ended = export_result();
          endedAt = f;
        }
      });
    ASSERT_EQ(RunFrames(4 + 8 + 3), 0);
    EXPECT_TRUE(headless::Dialogs().empty()) << headless::Dialogs().front().title;
    EXPECT_EQ(begun.status, c.begun);
    EXPECT_EQ(ended.status, c.ended);
    // Two tiles: asked for before frame 3, both tiles drawn in frame 3, the end in 4.
    EXPECT_EQ(endedAt, c.begun == ExportResult::Running ? 5 : 4);
    EXPECT_EQ(ended.failure.title, c.title);
    EXPECT_NE(ended.failure.body.find(c.inBody), std::string::npos) << ended.failure.body;
    EXPECT_EQ(EditorState.mode, Idle);
    EXPECT_EQ(EditorState.export_phase, 0);
    if (c.ended == ExportResult::Written)
      EXPECT_EQ(ReadBytes(Path(out)).size(), 54u + 3000 * 600);
    else
      EXPECT_TRUE(Names(Path("out")).empty());
    ClearSafeFileFaults();
  }
}

// While a run is under way a second one is refused at once, and the first goes on to its end.
TEST_F(BitmapExport, ASecondRunIsRefusedWhileOneIsUnderWay) {
  OpenDocument(Bmp24(16, 16, [](int, int) { return 0x808080u; }));
  ExportResult second;
  At(6, [&] { second = export_document(folder_ + "/sav/sample.sav", Path("second.bmp")); });
  Export(Path("first.bmp"), 4 + 4 + 3);
  EXPECT_EQ(second.status, ExportResult::Failed);
  EXPECT_EQ(export_result().status, ExportResult::Written);
  EXPECT_TRUE(fs::exists(Path("first.bmp")));
  EXPECT_FALSE(fs::exists(Path("second.bmp")));
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].title, "画像を保存しました");
}

// During the run the menu answers nothing: "LOAD DATA" and "SAVE DATA" open no dialog.
TEST_F(BitmapExport, FileCommandsWaitForTheEndOfTheRun) {
  OpenDocument(Bmp24(1000, 1300, [](int, int) { return 0x808080u; }));
  // One tile a frame: the six tiles are drawn in frames 5 to 10.
  At(3, [] { EditorExport.tile_pixels_per_frame = 1; });
  ClickMenuAt(6, kLoadData);
  ClickMenuAt(8, kSaveData);
  At(10, [] {
    command_load_data();
    command_save_data();
  });
  Export(Path("busy.bmp"), 4 + 24 + 3);
  size_t fileDialogs = 0;
  for (const auto& d : headless::Dialogs()) fileDialogs += d.kind != headless::DialogKind::MessageBox;
  EXPECT_EQ(fileDialogs, 1u);  // the export's own
  EXPECT_EQ(Boxes().back().title, "画像を保存しました");
}

}  // namespace

namespace {

using namespace editor_test;

// The run draws its tiles off screen: the window shows the progress bar over the canvas while the
// tiles are drawn, and the bitmap holds the picture alone (here one opened-mask picture of one
// colour: not a pixel of the bar or its text).
TEST_F(BitmapExport, TheProgressShowsInTheWindowAndNotInTheBitmap) {
  OpenDocument(FlatBmp(1000, 1300, 0x3366CC));
  At(3, [] { EditorExport.tile_pixels_per_frame = 1; });  // one tile a frame: frames 5 to 10
  uint32_t filled = 0, empty = 0;
  At(8, [&] {  // after frame 7: three of the six tiles drawn
    filled = Pixel(210, 300);
    empty = Pixel(590, 300);
  });
  Export(Path("progress.bmp"), 4 + 6 + 3);
  EXPECT_EQ(filled, 0xFFFFFFu);
  EXPECT_EQ(empty, 0x202020u);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].title, "画像を保存しました");
  const Bitmap bmp{ReadBytes(Path("progress.bmp"))};
  ASSERT_EQ(bmp.Width(), 1000);
  int other = 0;
  for (int y = 0; y < 1300; ++y)
    for (int x = 0; x < 1000; ++x) other += bmp.At(x, y) != 0x3366CCu;
  EXPECT_EQ(other, 0);
}

// Escape during the run ends it: nothing written, no temporary file left, the menu and the view back.
TEST_F(BitmapExport, EscapeEndsTheRunWritingNothing) {
  OpenDocument(FlatBmp(1000, 1300, 0x3366CC));
  fs::create_directories(Path("out"));
  float zoom = 0;
  At(3, [&] {
    EditorExport.tile_pixels_per_frame = 1;
    zoom = EditorState.zoom;
  });
  At(7, [] { headless::SetKey(27, true); });
  At(8, [] { headless::SetKey(27, false); });
  Export(Path("out/cancelled.bmp"), 4 + 6 + 3);
  EXPECT_TRUE(Names(Path("out")).empty());
  EXPECT_EQ(EditorState.mode, Idle);
  EXPECT_EQ(EditorState.export_phase, 0);
  EXPECT_EQ(EditorState.menu_hidden, 0);
  EXPECT_EQ(EditorState.zoom, zoom);
  EXPECT_EQ(export_result().status, ExportResult::Failed);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_NE(Boxes()[0].body.find("書き出しを中止しました。"), std::string::npos) << Boxes()[0].body;
}

}  // namespace
