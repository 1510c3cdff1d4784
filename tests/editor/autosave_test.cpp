// Autosave and recovery in the running editor: unsaved changes reach this copy's recovery file in
// the state folder within kAutosaveFrames frames and no more often; the file holds exactly what a
// save would have written then; a clean save, a discard and a normal end remove it, an end from
// outside keeps it; a recovery file left by a copy that no longer runs is offered at the next start.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "documents.h"
#include "editor_fixture.h"

namespace {

using namespace editor_test;

class Autosave : public EditorFixture {
 protected:
  void SetUp() override {
    EditorFixture::SetUp();
    Document d;
    d.base = FlatBmp(400, 300, 0x204060);
    SampleIs(Serialize(d));
    state_ = folder_ + "/state/tessalunde/";
  }
  Bytes Saved() {
    const std::string path = ProgramPath("probe.sav");
    std::string error;
    EXPECT_TRUE(save_peephole_file(path.c_str(), &error)) << error;
    return ReadBytes(path);
  }
  // Waits (for the writer thread, not for a time) until it has finished `writes` writes.
  bool WaitWrites(uint64_t writes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (autosave_writes() < writes) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // A process id that surely runs no program: a child that has ended and been reaped.
  static int DeadPid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return int(child);
  }
  std::string state_;
};

TEST_F(Autosave, ChangesReachTheRecoveryFileWithinTheIntervalAndNoMoreOften) {
  Start();
  const std::string path = recovery_path();
  ASSERT_EQ(path, state_ + "recovery-" + std::to_string(getpid()) + ".sav");
  const uint64_t before = autosave_writes();
  Frames(2 * kAutosaveFrames);
  EXPECT_EQ(autosave_writes(), before) << "nothing changed, nothing written";
  EXPECT_FALSE(fs::exists(path));

  ClickMenu(kCg2Disp);
  const Bytes changed = Saved();
  Frames(kAutosaveFrames - 10);
  EXPECT_EQ(autosave_writes(), before);
  Frames(10);
  ASSERT_TRUE(WaitWrites(before + 1));
  EXPECT_EQ(ReadBytes(path), changed);

  // Changing every frame: one write per interval, not before its end.
  int x = 0;
  for (uint64_t k = 1; k <= 3; ++k) {
    for (int i = 0; i < kAutosaveFrames - 1; ++i) {
      EditorState.added_x = static_cast<float>(++x);  // never back to what was written
      Frames();
    }
    EXPECT_EQ(autosave_writes(), before + k);
    EditorState.added_x = static_cast<float>(++x);
    Frames();
    ASSERT_TRUE(WaitWrites(before + k + 1)) << autosave_writes() - before;
    EXPECT_EQ(autosave_writes(), before + k + 1);
  }

  // A clean save removes the file.
  headless::QueueFileDialogAnswer(true, ProgramPath("sav/clean.sav"));
  ClickMenu(kSaveData);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(Autosave, AnEndFromOutsideWritesAndKeepsTheFileAndANormalEndRemovesIt) {
  for (bool outside : {true, false}) {
    SCOPED_TRACE(outside ? "ended from outside" : "window closed, changes discarded");
    Start();
    ClickMenu(kCg2Disp);
    Frames();
    const Bytes changed = Saved();
    const std::string path = recovery_path();
    if (outside) {
      headless::RequestEnd();
    } else {
      headless::QueueMessageBoxAnswer(platform::kIdNo);
      headless::PostMessage(platform::kMsgClose, 0, 0);
    }
    Frames();
    ASSERT_TRUE(Ended());
    Stop();
    if (outside)
      EXPECT_EQ(ReadBytes(path), changed);
    else
      EXPECT_FALSE(fs::exists(path));
    TearDown();
    SetUp();
  }
}

TEST_F(Autosave, ALeftRecoveryFileIsOfferedAndRestoredAsUnsaved) {
  Document left;
  left.base = FlatBmp(120, 90, 0x33CC99);
  left.holes = {{0, 5.0f, 6.0f, 0.5f}};
  const Bytes file = Serialize(left);
  fs::create_directories(state_);
  const std::string leftPath = state_ + "recovery-" + std::to_string(DeadPid()) + ".sav";
  WriteBytes(leftPath, file);
  // A copy that still runs keeps its own file: this process is one.
  const std::string runningPath = state_ + "recovery-" + std::to_string(getppid()) + ".sav";
  WriteBytes(runningPath, file);
  headless::QueueMessageBoxAnswer(platform::kIdOk);
  Start();
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "前回の作業を復元しますか？");
  EXPECT_NE(boxes[0].body.find(leftPath), std::string::npos) << boxes[0].body;
  EXPECT_EQ(Saved(), file);
  EXPECT_TRUE(document_changed());
  EXPECT_EQ(EditorState.mask_on, 1);
  // The file is this copy's own now; the running copy's is untouched.
  EXPECT_FALSE(fs::exists(leftPath));
  EXPECT_EQ(ReadBytes(recovery_path()), file);
  EXPECT_EQ(ReadBytes(runningPath), file);
}

TEST_F(Autosave, ADeclinedRecoveryIsMovedAsideNotDeleted) {
  Document left;
  left.base = FlatBmp(120, 90, 0x33CC99);
  const Bytes file = Serialize(left);
  fs::create_directories(state_);
  const std::string leftPath = state_ + "recovery-" + std::to_string(DeadPid()) + ".sav";
  WriteBytes(leftPath, file);
  headless::QueueMessageBoxAnswer(platform::kIdCancel);
  Start();
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_FALSE(document_changed());
  EXPECT_EQ(EditorState.base_size, FlatBmp(400, 300, 0).size());  // the sample
  EXPECT_FALSE(fs::exists(leftPath));
  EXPECT_EQ(ReadBytes(state_ + "recovery-previous.sav"), file);
  Stop();
  // The next start offers nothing.
  TearDown();
  SetUp();
  fs::create_directories(state_);
  WriteBytes(state_ + "recovery-previous.sav", file);
  Start();
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(Autosave, HalfWrittenRecoveryFilesOfCopiesNoLongerRunningAreSweptAtStart) {
  fs::create_directories(state_);
  const std::string dead = std::to_string(DeadPid()), running = std::to_string(getppid());
  const Bytes junk(300, 7);
  // name -> kept after the start
  const std::vector<std::pair<std::string, bool>> cases = {
      {".recovery-" + dead + ".sav.tmp" + dead + "-0-0", false},
      {".recovery-" + dead + ".sav.tmp" + dead + "-12-3", false},
      {".recovery-" + running + ".sav.tmp" + running + "-0-0", true},  // still being written
      {".recovery-" + dead + ".sav.tmp", true},                         // not a temporary of ours
      {".recovery-" + dead + ".sav.tmp" + dead + "-x-0", true},
      {".notes-" + dead + ".sav.tmp" + dead + "-0-0", true},
      {"recovery-previous.sav", true},
  };
  for (const auto& [name, kept] : cases) WriteBytes(state_ + name, junk);
  Start();
  EXPECT_TRUE(Boxes().empty());
  for (const auto& [name, kept] : cases) EXPECT_EQ(fs::exists(state_ + name), kept) << name;
}

}  // namespace
