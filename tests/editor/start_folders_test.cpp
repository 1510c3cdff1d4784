// Where the file dialogs start in a copy the user cannot write (installed in PREFIX/lib/tessalunde):
// pictures in the user's pictures folder and then where the last one came from, documents in the
// user's documents folder and then beside the document last saved or chosen, exports beside the open
// document, else in the pictures folder. (A copy the user can write keeps its own folders: the
// picture, document and export tests hold those.)
#include "editor_fixture.h"
#include "editor/editor_folders.h"

namespace editor_test {
namespace {

class StartFolders : public ShippedEditorFixture {
 protected:
  void SetUp() override {
    ShippedEditorFixture::SetUp();
    UseSample();
    forget_noted_folders();
    home_ = folder_ + "/home";
    for (const char* sub : {"Bilder", "Dokumente", "Fotos", "Projekte"}) fs::create_directories(home_ + "/" + sub);
    headless::SetUserFolder(platform::UserFolder::Home, home_);
    headless::SetUserFolder(platform::UserFolder::Pictures, home_ + "/Bilder");
    headless::SetUserFolder(platform::UserFolder::Documents, home_ + "/Dokumente");
    // The program's folder and its sav folder, as the program may name them, are not the user's.
    const std::string canonical = fs::canonical(folder_).string();
    headless::SetReadOnlyFolders({folder_, folder_ + "/sav", canonical, canonical + "/sav"});
  }
  void TearDown() override {
    ShippedEditorFixture::TearDown();
    forget_noted_folders();
  }
  // The start folder of the dialog the click on `row` opens (answered as queued beforehand).
  std::string StartOf(int row) {
    headless::ClearDialogs();
    ClickMenu(row);
    const auto& dialogs = headless::Dialogs();
    for (const auto& d : dialogs)
      if (d.kind != headless::DialogKind::MessageBox) return d.startFolder;
    ADD_FAILURE() << "no file dialog came up";
    return "";
  }
  std::string home_;
};

TEST_F(StartFolders, AnInstalledCopyStartsInTheUsersFoldersAndFollowsTheirWork) {
  WriteBytes(home_ + "/Fotos/wide.bmp", FlatBmp(64, 48, 0xFF2040C0u));
  Start();
  // Nothing chosen yet: the user's own folders, never the program's.
  EXPECT_EQ(StartOf(kCg1), home_ + "/Bilder/");
  EXPECT_EQ(StartOf(kLoadData), home_ + "/Dokumente/");
  EXPECT_EQ(StartOf(kSaveData), home_ + "/Dokumente/");
  EXPECT_EQ(StartOf(kSaveCg), home_ + "/Bilder/");

  // A picture from elsewhere: the next picture dialog starts there.
  headless::QueueFileDialogAnswer(true, home_ + "/Fotos/wide.bmp");
  EXPECT_EQ(StartOf(kCg1), home_ + "/Bilder/");
  EXPECT_GT(EditorState.base_size, 0u);
  EXPECT_EQ(StartOf(kCg2), home_ + "/Fotos/");

  // A document saved: documents and exports start beside it.
  headless::QueueFileDialogAnswer(true, home_ + "/Projekte/first");
  EXPECT_EQ(StartOf(kSaveData), home_ + "/Dokumente/");
  EXPECT_TRUE(fs::is_regular_file(home_ + "/Projekte/first.sav"));
  EXPECT_EQ(StartOf(kLoadData), home_ + "/Projekte/");
  EXPECT_EQ(StartOf(kSaveData), home_ + "/Projekte/");
  EXPECT_EQ(StartOf(kSaveCg), home_ + "/Projekte/");
}

// A pictures or documents folder the desktop names but the user cannot write falls back to the home
// folder; a document whose folder has gone is passed over too.
TEST_F(StartFolders, FoldersTheUserCannotWriteArePassedOver) {
  headless::SetReadOnlyFolders({folder_, folder_ + "/sav", fs::canonical(folder_).string(),
                                fs::canonical(folder_).string() + "/sav", home_ + "/Dokumente", home_ + "/Bilder"});
  Start();
  EXPECT_EQ(StartOf(kLoadData), home_ + "/");
  EXPECT_EQ(StartOf(kSaveCg), home_ + "/");
  headless::QueueFileDialogAnswer(true, home_ + "/Projekte/doc.sav");
  StartOf(kSaveData);
  ASSERT_TRUE(fs::is_regular_file(home_ + "/Projekte/doc.sav"));
  fs::remove_all(home_ + "/Projekte");
  EXPECT_EQ(StartOf(kLoadData), home_ + "/");
}

}  // namespace
}  // namespace editor_test
