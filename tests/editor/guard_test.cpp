// The guard on unsaved changes: closing the window, "LOAD DATA" and a dropped document ask first
// when the document differs from the one last saved or read, with three answers: save (going on only
// when the save wrote the file), discard, cancel (everything as it was). Nothing is asked when there
// is nothing to lose, nor when the program is ended from outside.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "documents.h"
#include "editor_fixture.h"
#include "patterns.h"

namespace {

using namespace editor_test;

enum class Guarded { Close, LoadData, Drop };
enum class Reply { Save, SaveFails, Discard, Cancel };

struct GuardCase {
  Guarded action;
  Reply reply;
};

class Guard : public EditorFixture {
 protected:
  void SetUp() override {
    EditorFixture::SetUp();
    WritePattern(1, PatternPng(64, HardSquare));
    Document d;
    d.base = FlatBmp(400, 300, 0x204060);
    SampleIs(Serialize(d));
    Document other;
    other.base = FlatBmp(100, 100, 0x808080);
    WriteProgramFile("sav/other.sav", Serialize(other));
  }
  void Change() {
    ClickMenu(kCg2Disp);
    Frames(2);
    ASSERT_TRUE(document_changed());
  }
  void Undo() {
    headless::SetKey(kKeyControl, true);
    headless::SetKey('Z', true);
    Frames();
    headless::SetKey('Z', false);
    headless::SetKey(kKeyControl, false);
    Frames();
  }
  // Starts the guarded action; its box (if any) is answered from the queue.
  void Begin(Guarded action) {
    switch (action) {
      case Guarded::Close:
        headless::PostMessage(platform::kMsgClose, 0, 0);
        Frames();
        break;
      case Guarded::LoadData:  // its file was queued first (see OpenAnswer)
        ClickMenu(kLoadData);
        break;
      case Guarded::Drop:
        headless::DropFile(ProgramPath("sav/other.sav"));
        Frames(2);
        break;
    }
  }
  // The file "LOAD DATA" opens is chosen before the question is asked, so its answer comes first.
  void OpenAnswer(Guarded action) {
    if (action == Guarded::LoadData) headless::QueueFileDialogAnswer(true, ProgramPath("sav/other.sav"));
  }
  // Whether the action went through: the window closed, or the other document is open.
  bool WentThrough(Guarded action) {
    if (action == Guarded::Close) return Ended();
    return EditorState.base_size == FlatBmp(100, 100, 0).size();
  }
  std::vector<headless::DialogRecord> Questions() {
    std::vector<headless::DialogRecord> found;
    for (const auto& b : Boxes())
      if (b.boxKind == platform::MessageBoxKind::SaveDiscardCancel) found.push_back(b);
    return found;
  }
};

class GuardAnswers : public Guard, public testing::WithParamInterface<GuardCase> {};

TEST_P(GuardAnswers, EachAnswerDoesWhatItSays) {
  const GuardCase c = GetParam();
  Start();
  Change();
  const std::string target = ProgramPath("sav/kept.sav");
  OpenAnswer(c.action);
  switch (c.reply) {
    case Reply::Save:
    case Reply::SaveFails:
      headless::QueueMessageBoxAnswer(platform::kIdYes);
      headless::QueueFileDialogAnswer(true, target);
      if (c.reply == Reply::SaveFails) platform::SetSafeFileFault(platform::SafeFileStep::Create, EACCES);
      break;
    case Reply::Discard: headless::QueueMessageBoxAnswer(platform::kIdNo); break;
    case Reply::Cancel: headless::QueueMessageBoxAnswer(platform::kIdCancel); break;
  }
  Begin(c.action);
  const auto questions = Questions();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, "変更を保存しますか？");
  EXPECT_EQ(questions[0].body, "sample.sav");  // the document's file name
  EXPECT_EQ(headless::PendingDialogAnswers(), 0);

  const bool through = WentThrough(c.action);
  switch (c.reply) {
    case Reply::Save:
      EXPECT_TRUE(through);
      EXPECT_TRUE(fs::exists(target));
      break;
    case Reply::SaveFails:
      EXPECT_FALSE(through);
      EXPECT_FALSE(fs::exists(target));
      EXPECT_EQ(Boxes().back().title, "セーブできませんでした。");
      break;
    case Reply::Discard:
      EXPECT_TRUE(through);
      EXPECT_FALSE(fs::exists(target));
      break;
    case Reply::Cancel:
      EXPECT_FALSE(through);
      break;
  }
  if (!through) {
    // Everything as it was: the window open, the change still there and still unsaved.
    EXPECT_FALSE(Ended());
    EXPECT_EQ(EditorState.added_visible, 0);
    EXPECT_TRUE(document_changed());
  }
}

std::vector<GuardCase> AllCases() {
  std::vector<GuardCase> cases;
  for (Guarded a : {Guarded::Close, Guarded::LoadData, Guarded::Drop})
    for (Reply r : {Reply::Save, Reply::SaveFails, Reply::Discard, Reply::Cancel}) cases.push_back({a, r});
  return cases;
}

std::string CaseName(const testing::TestParamInfo<GuardCase>& info) {
  const char* const actions[] = {"Close", "LoadData", "Drop"};
  const char* const replies[] = {"Save", "SaveFails", "Discard", "Cancel"};
  static_assert(sizeof replies / sizeof *replies == 4);
  return std::string(actions[static_cast<int>(info.param.action)]) + "_" + replies[static_cast<int>(info.param.reply)];
}

void PrintTo(const GuardCase& c, std::ostream* out) {
  *out << "action " << static_cast<int>(c.action) << ", reply " << static_cast<int>(c.reply);
}

INSTANTIATE_TEST_SUITE_P(Actions, GuardAnswers, testing::ValuesIn(AllCases()), CaseName);

TEST_F(Guard, NothingIsAskedWithNothingToLose) {
  Start();
  // The sample read at start counts as saved.
  EXPECT_FALSE(document_changed());
  // Undoing back to the saved document counts as unchanged.
  Change();
  Undo();
  EXPECT_FALSE(document_changed());
  // A cancelled file dialog of "LOAD DATA" asks nothing, even with changes.
  Change();
  headless::QueueFileDialogAnswer(false);
  ClickMenu(kLoadData);
  EXPECT_TRUE(Questions().empty());
  // A saved document closes without a question.
  headless::QueueFileDialogAnswer(true, ProgramPath("sav/saved.sav"));
  ClickMenu(kSaveData);
  EXPECT_FALSE(document_changed());
  Change();
  Undo();  // back to the saved one
  headless::PostMessage(platform::kMsgClose, 0, 0);
  Frames();
  EXPECT_TRUE(Questions().empty());
  EXPECT_TRUE(Ended());
}

TEST_F(Guard, AnEndFromOutsideAsksNothing) {
  Start();
  Change();
  headless::RequestEnd();  // SIGTERM on the desktop
  Frames();
  EXPECT_TRUE(Questions().empty());
  EXPECT_TRUE(Ended());
}

}  // namespace
