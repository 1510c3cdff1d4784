// Files dropped onto the window: a document opens as after "LOAD DATA", a picture becomes the base
// picture, or the added one with SHIFT held, and nothing is taken while an export runs.
#include "documents.h"

namespace {

using namespace editor_test;

class FileDrop : public ShippedEditorFixture {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = folder_ + "/" + name;
    WriteBytes(path, bytes);
    return path;
  }
};

TEST_F(FileDrop, ADocumentOpensAndAPictureBecomesTheBaseOrWithShiftTheAddedPicture) {
  Document d;
  d.base = Bmp24(40, 30, [](int, int) { return 0x336699u; });
  d.holes.push_back({0, 0.0f, 0.0f, 0.5f});
  const std::string document = Write("dropped.sav", Serialize(d));
  const Bytes picture = Bmp24(20, 10, [](int, int) { return 0xFF0000u; });
  const std::string base = Write("base.bmp", picture);
  const std::string added = Write("added.bmp", picture);

  At(4, [&] { headless::DropFile(document); });
  At(6, [&] { EXPECT_EQ(EditorState.base_size, d.base.size()) << "the document opens in the next frame"; });
  At(7, [&] { headless::DropFile(base); });
  At(9, [&] {
    EXPECT_EQ(Bytes(EditorState.base_bytes, EditorState.base_bytes + EditorState.base_size), picture);
    EXPECT_FLOAT_EQ(EditorState.zoom, 40.0f) << "the view fits the new base picture";
    headless::SetKey(kKeyShift, true);
    headless::DropFile(added);
  });
  At(11, [&] {
    headless::SetKey(kKeyShift, false);
    EXPECT_EQ(Bytes(EditorState.added_bytes, EditorState.added_bytes + EditorState.added_size), picture);
    EXPECT_EQ(EditorState.added_visible, 1);
  });
  ASSERT_EQ(RunFrames(12), 0);
  EXPECT_TRUE(Boxes().empty());
}

// A document is known by its first bytes as well as by its name: dropped under a name without
// ".sav", SHIFT held or not, it opens as a document, not as a picture that does not decode.
TEST_F(FileDrop, ADocumentUnderAnyNameIsKnownByItsFirstBytes) {
  struct Case {
    const char* name;
    bool shift;
  };
  const Case cases[] = {{"doc.dat", false}, {"document", false}, {"doc.dat", true}};
  Document d;
  d.base = Bmp24(40, 30, [](int, int) { return 0x336699u; });
  d.red = 77;
  d.holes.push_back({0, 0.0f, 0.0f, 0.5f});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.shift ? " with SHIFT" : ""));
    TearDown();
    SetUp();
    const std::string document = Write(c.name, Serialize(d));
    At(4, [&] {
      headless::SetKey(kKeyShift, c.shift);
      headless::DropFile(document);
    });
    ASSERT_EQ(RunFrames(6), 0);
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].title << "\n" << Boxes()[0].body;
    EXPECT_EQ(Bytes(EditorState.base_bytes, EditorState.base_bytes + EditorState.base_size), d.base);
    EXPECT_EQ(EditorState.added_bytes, nullptr);
    EXPECT_EQ(EditorState.mask_red, 77);
    EXPECT_EQ(HoleCount(), 1);
  }
}

TEST_F(FileDrop, NothingIsTakenWhileAnExportRuns) {
  UseSample();
  const Bytes sampleBase = [] {
    const Bytes sample = ReadBytes(TL_SOURCE_DIR "/data/sav/sample.sav");
    return Bytes(sample.begin() + 12, sample.begin() + 12 + Get32(sample, 8));
  }();
  const std::string picture = Write("other.bmp", Bmp24(8, 8, [](int, int) { return 0x00FF00u; }));
  At(4, [&] {
    EditorExport.tile_pixels_per_frame = 1;  // one tile a frame: the run lasts several frames
    headless::QueueFileDialogAnswer(true, folder_ + "/out.bmp");
    command_save_cg();
  });
  At(6, [&] {
    ASSERT_EQ(EditorState.mode, Exporting);
    headless::DropFile(picture);
  });
  At(30, [&] {
    EXPECT_NE(EditorState.mode, Exporting);
    headless::DropFile(folder_ + "/missing.bmp");
  });
  ASSERT_EQ(RunFrames(32), 0);
  // The drop during the run is dropped for good, not kept for later.
  EXPECT_EQ(Bytes(EditorState.base_bytes, EditorState.base_bytes + EditorState.base_size), sampleBase);
  EXPECT_TRUE(fs::exists(folder_ + "/out.bmp"));
  // A drop after the run is taken: a file that is not there says so.
  ASSERT_FALSE(Boxes().empty());
  EXPECT_EQ(Boxes().back().title, "ファイルが読み込めませんでした。");
}

}  // namespace
