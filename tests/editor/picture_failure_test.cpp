// Which picture failed: a picture that does not decode is told of with its file, whether it is the
// base or the added picture, and the decoder's reason; a later rebuild (the other picture chosen)
// tells only of the picture just chosen. Undo takes a failed choice back.
#include <gtest/gtest.h>

#include <string>

#include "documents.h"
#include "editor_fixture.h"

namespace {

using namespace editor_test;

class PictureFailure : public EditorFixture {
 protected:
  void Choose(bool base, const std::string& relative) {
    headless::QueueFileDialogAnswer(true, ProgramPath(relative));
    ClickMenu(base ? kCg1 : kCg2);
    Frames(2);
  }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

TEST_F(PictureFailure, TheBoxNamesTheFileAndThePictureAndALaterChoiceDoesNotRepeatIt) {
  const Bytes junk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
  WriteProgramFile("pics/junk.png", junk);
  WriteProgramFile("pics/other-junk.png", junk);
  WriteProgramFile("pics/good.bmp", FlatBmp(40, 30, 0x102030));
  Start();

  Choose(true, "pics/junk.png");
  auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "画像が開けませんでした。");
  EXPECT_TRUE(Has(boxes[0].body, "ベース画像")) << boxes[0].body;
  EXPECT_TRUE(Has(boxes[0].body, "pics/junk.png")) << boxes[0].body;
  EXPECT_EQ(EditorState.base_missing, 1);

  // A good added picture rebuilds both textures and says nothing of the base picture again.
  Choose(false, "pics/good.bmp");
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(EditorState.added_missing, 0);

  Choose(false, "pics/other-junk.png");
  boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(Has(boxes[1].body, "追加画像")) << boxes[1].body;
  EXPECT_TRUE(Has(boxes[1].body, "pics/other-junk.png")) << boxes[1].body;
  EXPECT_FALSE(Has(boxes[1].body, "ベース画像")) << boxes[1].body;

  // With undo the user takes the failed choice back: the good added picture is there again.
  headless::SetKey(kKeyControl, true);
  headless::SetKey('Z', true);
  Frames();
  headless::SetKey('Z', false);
  headless::SetKey(kKeyControl, false);
  Frames();
  EXPECT_EQ(EditorState.added_missing, 0);
  EXPECT_EQ(Boxes().size(), 2u);
}

TEST_F(PictureFailure, ADocumentWithAPictureThatDoesNotDecodeNamesTheDocument) {
  Document d;
  d.added = {'j', 'u', 'n', 'k'};
  WriteProgramFile("sav/broken.sav", Serialize(d));
  Start();
  headless::QueueFileDialogAnswer(true, ProgramPath("sav/broken.sav"));
  ClickMenu(kLoadData);
  Frames();
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(Has(boxes[0].body, "追加画像")) << boxes[0].body;
  EXPECT_TRUE(Has(boxes[0].body, "broken.sav")) << boxes[0].body;
}

}  // namespace
