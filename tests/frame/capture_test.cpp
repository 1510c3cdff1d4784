// Screen capture through whole frames: the bitmap headers and row padding, tiles copied out of the
// presented frame bottom-up in blue-green-red, tiles cut at the picture's edges, the 16-bit display's
// message, and failures that leave no file and keep an old one intact.
#include "frame/capture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../sprite/engine_fixture.h"
#include "platform/safe_file.h"

namespace {

namespace fs = std::filesystem;

// Opaque colours with alpha in the top byte. The bitmap stores no alpha, so the tests compare what
// they read back with 24-bit values such as 0xFF0000.
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kYellow = 0xFFFFFF00;

// A bitmap file read back: its bytes, and the colour of a pixel given from the top as on screen.
struct Bitmap {
  // The readers below go through at(), so a file cut short throws and fails the test instead of
  // reading past the end.
  std::vector<uint8_t> bytes;
  // Puts the number together from its lowest byte upward, whatever the host's byte order: 4E 00 00
  // 00 gives 78.
  uint32_t U32(size_t at) const {
    return uint32_t(bytes.at(at)) | uint32_t(bytes.at(at + 1)) << 8 | uint32_t(bytes.at(at + 2)) << 16 |
           uint32_t(bytes.at(at + 3)) << 24;
  }
  uint16_t U16(size_t at) const { return uint16_t(bytes.at(at) | bytes.at(at + 1) << 8); }
  int Width() const { return int(U32(18)); }
  int Height() const { return int(U32(22)); }
  // Rounds three bytes a pixel up to a multiple of four: width 5 gives (15 + 3) / 4 * 4 = 16, so
  // one byte of padding.
  size_t Stride() const { return (size_t(Width()) * 3 + 3) / 4 * 4; }
  uint32_t Rgb(int x, int yFromTop) const {
    // File rows run from the bottom of the picture upward. With a height of 240, screen row 0 is
    // file row 239 and screen row 239 comes straight after the 54 header bytes.
    const size_t at = 54 + Stride() * size_t(Height() - 1 - yFromTop) + size_t(x) * 3;
    return uint32_t(bytes.at(at + 2)) << 16 | uint32_t(bytes.at(at + 1)) << 8 | bytes.at(at);
  }
};

// A missing file gives an empty Bitmap rather than an error, so callers check the size first or
// rely on at() throwing.
Bitmap ReadBitmap(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bitmap{std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
}

// A fault of 0 turns the step's failure off. The setting lives outside the fixture, so one left on
// would reach the tests that run later.
void ClearFaults() {
  for (platform::SafeFileStep step : {platform::SafeFileStep::Create, platform::SafeFileStep::Write,
                                      platform::SafeFileStep::Flush, platform::SafeFileStep::Rename})
    platform::SetSafeFileFault(step, 0);
}

// A fresh folder per test, removed afterwards.
struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "capture_XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
    // buffer.
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~Folder() { fs::remove_all(path); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorting lets the tests compare the names with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string path;
};

class CaptureTest : public EngineTest {
 protected:
  // Runs even after a failed ASSERT, so a test may leave a fault set. The folder is a member and
  // goes only with the fixture's destructor, after the engine has been torn down.
  void TearDown() override {
    ClearFaults();
    EngineTest::TearDown();
  }
  std::string Path(const char* name) const { return folder_.path + "/" + name; }
  // The rectangle lasts for one frame, so a test draws its picture again before each RunFrame
  // whose contents matter.
  void Rect(uint32_t colour, float x, float y, float w, float h, int priority = 20) {
    SpriteFrameRect(owner_, colour, x, y, w, h, 0, 0, 1, 1, priority);
  }
  Folder folder_;
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Layout
// ---------------------------------------------------------------------------------------------
TEST(CaptureLayoutTest, HeadersOfAThreeByTwoPicture) {
  // A plain TEST without the engine fixture: beginning and finishing a picture needs no running
  // engine, only a folder to write to.
  Folder folder;
  const std::string path = folder.path + "/small.bmp";
  ASSERT_TRUE(BeginScreenCapture(path.c_str(), 3, 2)) << ScreenCaptureError();
  ASSERT_TRUE(FinishScreenCapture()) << ScreenCaptureError();
  const std::vector<uint8_t> expected = {
      'B',  'M',  0x4E, 0, 0, 0,  0, 0, 0, 0,  54, 0, 0, 0,             // type, 54 + 12 x 2, reserved, offset
      40,   0,    0,    0, 3, 0,  0, 0, 2, 0,  0,  0,                     // header size, width, height
      1,    0,    24,   0, 0, 0,  0, 0, 0, 0,  0,  0,                     // planes, bits, compression, image size
      0x18, 0x2E, 0,    0, 0x18, 0x2E, 0, 0,                              // 11800 pixels per metre twice
      0,    0,    0,    0, 0, 0,  0, 0};                                  // colours used, important colours
  // Catches a miscounted table here, before it would show up as a puzzling mismatch of the whole
  // file.
  ASSERT_EQ(expected.size(), 54u);
  // No tile was requested, so the picture stays zero: two rows of nine colour bytes and three of
  // padding.
  std::vector<uint8_t> pixels(24, 0);
  std::vector<uint8_t> whole = expected;
  whole.insert(whole.end(), pixels.begin(), pixels.end());
  EXPECT_EQ(ReadBitmap(path).bytes, whole);
}

TEST(CaptureLayoutTest, RowStrideFillsEachRowToFourBytes) {
  struct Case {
    int width;
    size_t stride;
  };
  Folder folder;
  // The widths cover the possible paddings: 1 needs one byte, 2 needs two, 3 needs three and 4
  // none. Width 0 leaves only the headers, which still record the height of 2.
  for (Case c : {Case{0, 0}, Case{1, 4}, Case{2, 8}, Case{3, 12}, Case{4, 12}, Case{5, 16}}) {
    SCOPED_TRACE(c.width);
    // The expected strides are written out in the table, so this check does not lean on the same
    // formula in Bitmap::Stride.
    EXPECT_EQ(BitmapRowStride(c.width), int64_t(c.stride));
    const std::string path = folder.path + "/w" + std::to_string(c.width) + ".bmp";
    ASSERT_TRUE(BeginScreenCapture(path.c_str(), c.width, 2));
    ASSERT_TRUE(FinishScreenCapture());
    const Bitmap b = ReadBitmap(path);
    ASSERT_EQ(b.bytes.size(), 54 + 2 * c.stride);
    EXPECT_EQ(b.U32(2), 54 + 2 * c.stride);
    EXPECT_EQ(b.Width(), c.width);
    EXPECT_EQ(b.Height(), 2);
    EXPECT_EQ(b.U16(28), 24);
    // An uncompressed bitmap may leave its image size field at zero.
    EXPECT_EQ(b.U32(34), 0u);
  }
  // No picture at all: both headers and nothing after them.
  const std::string empty = folder.path + "/empty.bmp";
  ASSERT_TRUE(BeginScreenCapture(empty.c_str(), 0, 0));
  ASSERT_TRUE(FinishScreenCapture());
  const Bitmap b = ReadBitmap(empty);
  EXPECT_EQ(b.bytes.size(), 54u);
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 0);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Tiles out of presented frames
// ---------------------------------------------------------------------------------------------
TEST_F(CaptureTest, OneTileHoldsThePresentedFrameBottomUpInBlueGreenRed) {
  const std::string path = Path("frame.bmp");
  ASSERT_TRUE(BeginScreenCapture(path.c_str(), kWidth, kHeight));
  Rect(kRed, 0, 0, 40, 30);
  Rect(kGreen, 280, 210, 40, 30);
  Rect(kBlue, 100, 100, 20, 10, 5);  // straight into the back buffer
  // The request only marks the tile as wanted; the pixels are copied while RunFrame runs, which is
  // why it is pending before the frame and no longer after it.
  RequestScreenCapture(0, 0, kWidth, kHeight);
  EXPECT_TRUE(ScreenCapturePending());
  RunFrame();
  EXPECT_FALSE(ScreenCapturePending());
  ASSERT_TRUE(FinishScreenCapture()) << ScreenCaptureError();

  const Bitmap b = ReadBitmap(path);
  ASSERT_EQ(b.bytes.size(), 54u + 960u * 240u);
  // The screen's top-left red is the file's last row; its bottom-right green the first.
  const size_t lastRow = 54 + 960 * 239;
  // Compares raw bytes rather than calling Rgb, which flips rows and swaps colours itself and
  // could hide a matching mistake in the capture.
  EXPECT_EQ(std::vector<uint8_t>(b.bytes.begin() + lastRow, b.bytes.begin() + lastRow + 3),
            (std::vector<uint8_t>{0x00, 0x00, 0xFF}));
  EXPECT_EQ(b.Rgb(300, 239), 0x00FF00u);
  EXPECT_EQ(b.Rgb(105, 105), 0x0000FFu);
  // Checks the capture against the fixture's own reading of the frame. ASSERT stops at the first
  // wrong pixel instead of reporting up to 76800 of them.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      ASSERT_EQ(b.Rgb(x, y), Pixel(x, y)) << x << ", " << y;
}

TEST_F(CaptureTest, ARequestTakesOnlyTheNextFrame) {
  const std::string path = Path("once.bmp");
  ASSERT_TRUE(BeginScreenCapture(path.c_str(), kWidth, kHeight));
  Rect(kRed, 0, 0, kWidth, kHeight);
  RequestScreenCapture(0, 0, kWidth, kHeight);
  RunFrame();
  Rect(kGreen, 0, 0, kWidth, kHeight);
  // This frame has no request of its own. Were the first one still in force, green would replace
  // the red in the file.
  RunFrame();
  ASSERT_TRUE(FinishScreenCapture());
  const Bitmap b = ReadBitmap(path);
  EXPECT_EQ(b.Rgb(0, 0), 0xFF0000u);
  EXPECT_EQ(b.Rgb(319, 239), 0xFF0000u);
}

TEST_F(CaptureTest, RightTileOfAPictureOneAndAHalfWindowsWideTakesTheScreensLeftHalf) {
  const std::string path = Path("wide.bmp");
  ASSERT_TRUE(BeginScreenCapture(path.c_str(), kWidth * 3 / 2, kHeight));
  Rect(kRed, 0, 0, kWidth / 2, kHeight);
  Rect(kGreen, kWidth / 2, 0, kWidth / 2, kHeight);
  RequestScreenCapture(0, 0, kWidth, kHeight);
  RunFrame();
  Rect(kBlue, 0, 0, kWidth / 2, kHeight);
  Rect(kYellow, kWidth / 2, 0, kWidth / 2, kHeight);
  // The tile's place comes from the window's size, not from the limit passed here: tile 1 starts
  // at column 320 and fills 320 to 479. Counted in steps of 160 it would overwrite the green.
  // Yellow lies beyond the limit and must not appear.
  RequestScreenCapture(1, 0, kWidth / 2, kHeight);
  RunFrame();
  ASSERT_TRUE(FinishScreenCapture());

  const Bitmap b = ReadBitmap(path);
  ASSERT_EQ(b.bytes.size(), 54u + 1440u * 240u);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth * 3 / 2; ++x) {
      const uint32_t expected = x < 160 ? 0xFF0000u : x < 320 ? 0x00FF00u : 0x0000FFu;
      ASSERT_EQ(b.Rgb(x, y), expected) << x << ", " << y;
    }
}

// Limits larger than what is left of the picture, and tiles wholly outside it, write nothing past it.
TEST_F(CaptureTest, TilesAreCutAtThePicturesEdges) {
  const std::string path = Path("edges.bmp");
  ASSERT_TRUE(BeginScreenCapture(path.c_str(), 400, 100));
  // A tile too tall for the picture keeps the screen's bottom rows: screen rows 140 to 239 become
  // picture rows 0 to 99. Only the red part may therefore arrive, and green in the file would mean
  // the cut was made at the wrong end.
  Rect(kGreen, 0, 0, kWidth, 140);
  Rect(kRed, 0, 140, kWidth, 100);
  RequestScreenCapture(1, 0, kWidth, kHeight);  // 80 of its 320 columns and 100 of its 240 rows are in
  RunFrame();
  for (int tile : {0, 1, 2, 3}) {
    Rect(kYellow, 0, 0, kWidth, kHeight);
    // Tile 2 would start at column 640 of 400 and row tile 1 at row 240 of 100; the negative ones
    // end just before the picture. Yellow anywhere in the file would betray a write from one of
    // them.
    const int tiles[4][2] = {{2, 0}, {0, 1}, {-1, 0}, {0, -1}};
    RequestScreenCapture(tiles[tile][0], tiles[tile][1], kWidth, kHeight);
    RunFrame();
  }
  ASSERT_TRUE(FinishScreenCapture());

  const Bitmap b = ReadBitmap(path);
  ASSERT_EQ(b.bytes.size(), 54u + 1200u * 100u);
  // Columns 0 to 319 belong to tile (0, 0), which was not requested, so they keep the zeros of the
  // buffer.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 400; ++x) ASSERT_EQ(b.Rgb(x, y), x < 320 ? 0u : 0xFF0000u) << x << ", " << y;
}

// The frame uses up the request even though there is nowhere to copy to. The missing picture is
// reported only by FinishScreenCapture, through its result and the error text.
TEST_F(CaptureTest, RequestWithoutAPictureCopiesNothingAndSaysNothing) {
  Rect(kRed, 0, 0, kWidth, kHeight);
  RequestScreenCapture(0, 0, kWidth, kHeight);
  RunFrame();
  EXPECT_FALSE(ScreenCapturePending());
  EXPECT_TRUE(headless::Dialogs().empty());
  EXPECT_FALSE(FinishScreenCapture());
  EXPECT_FALSE(ScreenCaptureError().empty());
}

// ---------------------------------------------------------------------------------------------
// [SECTION] A 16-bit display
// ---------------------------------------------------------------------------------------------
class SixteenBitCaptureTest : public CaptureTest {
 protected:
  // Takes the place of the fixture's usual SetUp, because the display format has to be chosen
  // before the window and the engine are made. It also fills window_ and owner_, which the
  // inherited helpers and teardown use.
  void SetUp() override {
    headless::Reset();
    headless::SetDisplayFormat(platform::DisplayFormat::R5G6B5);
    window_ = platform::CreateMainWindow("KV", "Tessalunde", 0, 0, 0, kWidth, kHeight, Procedure);
    ASSERT_NE(window_, nullptr);
    ScreenDescription d{kWidth, kHeight, kWidth, kHeight, 0};
    ASSERT_TRUE(InitEngine(window_, kWidth, kHeight, 16, &d));
    owner_ = OwnerAllocate();
    // Proves that the back buffer really is 16-bit; otherwise the tests below would run on the
    // wrong display.
    raster::Surface* back = nullptr;
    ASSERT_TRUE(raster::Succeeded(raster::GetBackBuffer(GetDevice(), &back)));
    ASSERT_EQ(back->format, raster::kFormatR5G6B5);
  }
  // A failed ASSERT in here leaves only this helper, and the calling test goes on. The text tells
  // the user to set the screen colours to 32bit in the display properties.
  static void ExpectOneColourDepthMessage() {
    ASSERT_EQ(headless::Dialogs().size(), 1u);
    const headless::DialogRecord& box = headless::Dialogs()[0];
    EXPECT_EQ(box.kind, headless::DialogKind::MessageBox);
    EXPECT_EQ(box.title, "画面の色数設定のエラー");
    EXPECT_EQ(box.body, "画面のプロパティで、「画面の色」を32bitに設定する必要があります。");
    EXPECT_EQ(box.boxKind, platform::MessageBoxKind::Ok);
  }
};

TEST_F(SixteenBitCaptureTest, MessageOnceForTileZeroAndAFileWithCorrectHeaders) {
  const std::string path = Path("deep.bmp");
  // 641 columns need three tiles, the last a single column wide. Tiles 1 and 2 must not bring the
  // message up again.
  ASSERT_TRUE(BeginScreenCapture(path.c_str(), 2 * kWidth + 1, kHeight));
  for (int tile = 0; tile < 3; ++tile) {
    Rect(kRed, 0, 0, kWidth, kHeight);
    RequestScreenCapture(tile, 0, tile == 2 ? 1 : kWidth, kHeight);
    RunFrame();
  }
  ExpectOneColourDepthMessage();
  ASSERT_TRUE(FinishScreenCapture());
  const Bitmap b = ReadBitmap(path);
  // 1923 bytes of colour round up to 1924, so the rows here carry one byte of padding.
  const size_t stride = (641 * 3 + 3) / 4 * 4;
  ASSERT_EQ(b.bytes.size(), 54 + stride * 240);
  EXPECT_EQ(b.bytes[0], 'B');
  EXPECT_EQ(b.bytes[1], 'M');
  EXPECT_EQ(b.U32(2), 54 + stride * 240);
  EXPECT_EQ(b.U32(10), 54u);
  EXPECT_EQ(b.U32(14), 40u);
  EXPECT_EQ(b.Width(), 641);
  EXPECT_EQ(b.Height(), 240);
  EXPECT_EQ(b.U16(26), 1);
  EXPECT_EQ(b.U16(28), 24);
  // Nothing was copied: the picture is the zeroed buffer.
  EXPECT_TRUE(std::all_of(b.bytes.begin() + 54, b.bytes.end(), [](uint8_t v) { return v == 0; }));
}

// On a 32-bit display a request with no open picture is silent; here the colour depth is reported
// whether or not a picture is open.
TEST_F(SixteenBitCaptureTest, RequestWithoutAPictureStillWarns) {
  RequestScreenCapture(0, 0, kWidth, kHeight);
  RunFrame();
  ExpectOneColourDepthMessage();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Failures
// ---------------------------------------------------------------------------------------------
TEST_F(CaptureTest, FileThatCannotBeCreatedFailsAtBeginAndLeavesNothing) {
  // The temporary stream closes the file at the end of the statement. Using a regular file as a
  // folder fails for any user, which a folder without write permission would not.
  std::ofstream(Path("plain"), std::ios::binary) << "a regular file";
  const std::string path = Path("plain") + "/pic.bmp";
  EXPECT_FALSE(BeginScreenCapture(path.c_str(), kWidth, kHeight));
  EXPECT_EQ(ScreenCaptureError(), "保存先のパスの途中にフォルダでないファイルがあります。");
  Rect(kRed, 0, 0, kWidth, kHeight);
  RequestScreenCapture(0, 0, kWidth, kHeight);
  RunFrame();
  EXPECT_FALSE(FinishScreenCapture());
  // The reason given at the beginning outlives the frame and the failed finish, so a caller that
  // looks only at the end still learns it.
  EXPECT_EQ(ScreenCaptureError(), "保存先のパスの途中にフォルダでないファイルがあります。");
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"plain"});

  // Left set on purpose until TearDown clears it; nothing after it in this test needs to create a
  // file.
  platform::SetSafeFileFault(platform::SafeFileStep::Create, EIO);
  EXPECT_FALSE(BeginScreenCapture(Path("pic.bmp").c_str(), kWidth, kHeight));
  EXPECT_FALSE(ScreenCaptureError().empty());
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"plain"});
}

TEST_F(CaptureTest, PictureTooLargeForTheBufferIsRefusedAtBegin) {
  struct Case {
    int width, height;
  };
  // 65535 squared needs about 12.9 thousand million bytes, more than 32 bits can count. 20000
  // squared needs 1.2 thousand million, which fits a signed 32-bit number but is still refused.
  // Negative sizes are refused too, while zero is accepted.
  for (Case c : {Case{65535, 65535}, Case{20000, 20000}, Case{-1, 10}, Case{10, -1}}) {
    SCOPED_TRACE(c.width);
    SCOPED_TRACE(c.height);
    EXPECT_FALSE(BeginScreenCapture(Path("huge.bmp").c_str(), c.width, c.height));
    // The message must name the refused width, so that the user can tell which size was too much.
    EXPECT_NE(ScreenCaptureError().find(std::to_string(c.width)), std::string::npos) << ScreenCaptureError();
    RequestScreenCapture(0, 0, kWidth, kHeight);
    RunFrame();
    EXPECT_FALSE(FinishScreenCapture());
    EXPECT_TRUE(folder_.Names().empty());
  }
}

TEST_F(CaptureTest, WriteFailureAtFinishKeepsTheOldFileAndLeavesNoTemporary) {
  const std::string path = Path("pic.bmp");
  const std::string old = "the bitmap saved before";
  // Create is missing from the list because that step already fails in BeginScreenCapture, as
  // tested above.
  for (platform::SafeFileStep step :
       {platform::SafeFileStep::Write, platform::SafeFileStep::Flush, platform::SafeFileStep::Rename}) {
    SCOPED_TRACE(static_cast<int>(step));
    std::ofstream(path, std::ios::binary) << old;
    ASSERT_TRUE(BeginScreenCapture(path.c_str(), kWidth, kHeight));
    Rect(kRed, 0, 0, kWidth, kHeight);
    RequestScreenCapture(0, 0, kWidth, kHeight);
    RunFrame();
    // Set only after the picture has been begun and a frame captured, so the failure falls in
    // FinishScreenCapture. It is cleared straight afterwards, so the next round starts without it.
    platform::SetSafeFileFault(step, ENOSPC);
    EXPECT_FALSE(FinishScreenCapture());
    platform::SetSafeFileFault(step, 0);
    EXPECT_EQ(ScreenCaptureError(), "ディスクの空き容量が足りません。");
    // Just the old name may remain: a leftover temporary file would appear as a second entry.
    EXPECT_EQ(folder_.Names(), std::vector<std::string>{"pic.bmp"});
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), old);
  }
  // The same picture goes through once the disk has room again.
  ASSERT_TRUE(BeginScreenCapture(path.c_str(), kWidth, kHeight));
  ASSERT_TRUE(FinishScreenCapture());
  // A successful capture also clears the error text left by the failures before it.
  EXPECT_TRUE(ScreenCaptureError().empty());
  EXPECT_EQ(ReadBitmap(path).bytes.size(), 54u + 960u * 240u);
}

TEST_F(CaptureTest, StoppingTheEngineAbandonsAnOpenCapture) {
  const std::string path = Path("pic.bmp");
  std::ofstream(path, std::ios::binary) << "old";
  ASSERT_TRUE(BeginScreenCapture(path.c_str(), kWidth, kHeight));
  // Shutting down drops the open picture without saving it. The finish that follows finds nothing
  // to write, and the old file keeps its three bytes.
  ShutdownEngine();
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"pic.bmp"});
  EXPECT_FALSE(FinishScreenCapture());
  EXPECT_EQ(ReadBitmap(path).bytes.size(), 3u);
}

}  // namespace
