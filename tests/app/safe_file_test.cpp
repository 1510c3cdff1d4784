// The safe file writer: a failure at any step keeps the old file byte for byte and leaves no temporary
// file beside it; only a successful commit replaces the target.
#include "platform/safe_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Drives the safe file writer through whole saves, injected failures, unusable targets and
// abandoned writes, each test in its own scratch folder. Save runs the full sequence of Create,
// three Writes and Commit, while Put and Read handle the target's bytes without the writer. Names
// lists what is in the folder, which is how a leftover temporary would show. Injected faults are
// set apart from any one writer and stay until cleared, so they are shared state between tests.
class SafeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "safe_file_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    target_ = folder_ + "/work.sav";
  }
  void TearDown() override {
    // Error number 0 clears a step's fault. Doing it for all four steps here keeps a test that
    // stopped early at an ASSERT from making the next one fail.
    for (platform::SafeFileStep step : {platform::SafeFileStep::Create, platform::SafeFileStep::Write,
                                        platform::SafeFileStep::Flush, platform::SafeFileStep::Rename})
      platform::SetSafeFileFault(step, 0);
    fs::remove_all(folder_);
  }

  static void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    // Directory iteration has no fixed order, so tests that expect more than one name sort the
    // result first.
    for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
    return names;
  }
  // Writes the bytes as a save does: in pieces, one of them larger than any write buffer.
  static bool Save(platform::SafeFile* f, const std::string& path, std::string* error) {
    const std::string head = "HSLS";
    const std::vector<char> body(200000, 'b');
    // The chain stops at the first step that fails, so error keeps that step's reason and Commit
    // is reached only after all writes succeeded.
    return f->Create(path, error) && f->Write(head.data(), head.size(), error) &&
           f->Write(body.data(), body.size(), error) && f->Write("end", 3, error) && f->Commit(error);
  }

  std::string folder_;
  std::string target_;
};

TEST_F(SafeFileTest, CommitReplacesTheFileAndLeavesNothingElse) {
  Put(target_, "old contents");
  platform::SafeFile f;
  std::string error;
  ASSERT_TRUE(Save(&f, target_, &error)) << error;
  EXPECT_FALSE(f.IsOpen());
  const std::string now = Read(target_);
  EXPECT_EQ(now.size(), 4u + 200000u + 3u);
  EXPECT_EQ(now.substr(0, 4), "HSLS");
  EXPECT_EQ(now.substr(now.size() - 3), "end");
  EXPECT_EQ(Names(), std::vector<std::string>{"work.sav"});
}

TEST_F(SafeFileTest, NewFileGetsTheUsualModeAndAppearsOnlyAtCommit) {
  // The umask belongs to the whole process, so it is fixed for the expected mode and then put
  // back: 0666 without the bits of 022 gives 0644.
  const mode_t old = umask(022);
  platform::SafeFile f;
  std::string error;
  ASSERT_TRUE(f.Create(target_, &error)) << error;
  ASSERT_TRUE(f.Write("x", 1, &error));
  EXPECT_FALSE(fs::exists(target_));
  ASSERT_TRUE(f.Commit(&error)) << error;
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(Read(target_), "x");
}

// Every step, with a plain I/O error and with a full disk: the old file stays, the temporary goes.
TEST_F(SafeFileTest, EachFailingStepKeepsTheOldFileAndRemovesTheTemporary) {
  struct Case {
    platform::SafeFileStep step;
    int errorNumber;
  };
  const Case cases[] = {
      {platform::SafeFileStep::Create, EIO},  {platform::SafeFileStep::Create, ENOSPC},
      {platform::SafeFileStep::Write, EIO},   {platform::SafeFileStep::Write, ENOSPC},
      {platform::SafeFileStep::Flush, EIO},   {platform::SafeFileStep::Flush, ENOSPC},
      {platform::SafeFileStep::Rename, EIO},  {platform::SafeFileStep::Rename, ENOSPC},
  };
  // The explicit length carries the bytes past the embedded null: 3 + 1 + 5 + 2 = 11. Without it
  // the string would end after "old".
  const std::string old("old\0bytes\r\n", 11);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    SCOPED_TRACE(c.errorNumber);
    // The target is written afresh for each case, so damage done in one cannot show up as a
    // failure in the next.
    Put(target_, old);
    // The fault is set before the writer exists, because Create is itself one of the steps that
    // must fail.
    platform::SetSafeFileFault(c.step, c.errorNumber);
    {
      platform::SafeFile f;
      std::string error;
      EXPECT_FALSE(Save(&f, target_, &error));
      EXPECT_FALSE(f.IsOpen());
      // Only the full disk has its exact message checked; for EIO any non-empty text will do.
      if (c.errorNumber == ENOSPC)
        EXPECT_EQ(error, "ディスクの空き容量が足りません。");
      else
        EXPECT_FALSE(error.empty());
      // Gone already, not only once the writer is destroyed.
      EXPECT_EQ(Names(), std::vector<std::string>{"work.sav"});
    }
    platform::SetSafeFileFault(c.step, 0);
    EXPECT_EQ(Read(target_), old);
  }
}

TEST_F(SafeFileTest, FaultLastsUntilClearedAndLaterWritesKeepTheFirstReason) {
  platform::SafeFile f;
  std::string error;
  ASSERT_TRUE(f.Create(target_, &error));
  // Set after Create has succeeded, so the temporary already exists when the write fails.
  platform::SetSafeFileFault(platform::SafeFileStep::Write, ENOSPC);
  EXPECT_FALSE(f.Write("a", 1, &error));
  platform::SetSafeFileFault(platform::SafeFileStep::Write, 0);
  // Emptied so that the text compared after Commit must have been reported again by a later call,
  // not left over from the first write.
  error.clear();
  // A caller that checks only the commit still learns why.
  EXPECT_FALSE(f.Write("b", 1, &error));
  EXPECT_FALSE(f.Commit(&error));
  // The fault is already cleared by now, so the disk-full reason can only come from what the
  // writer remembered.
  EXPECT_EQ(error, "ディスクの空き容量が足りません。");
  EXPECT_FALSE(fs::exists(target_));
  // There was no target at the start, so an empty folder shows that the temporary is gone as well.
  EXPECT_TRUE(Names().empty());
  // The next file works again.
  EXPECT_TRUE(Save(&f, target_, &error)) << error;
}

TEST_F(SafeFileTest, UnwritablePlacesFailAtCreateAndMakeNothing) {
  // Root may write anywhere it has folders; a path under a regular file or a missing folder fails for anyone.
  Put(folder_ + "/plain", "a regular file");
  // A folder already holds the target's name, which must be refused at Create rather than found
  // out at the final rename.
  fs::create_directory(folder_ + "/taken.sav");
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {folder_ + "/plain/work.sav", "保存先のパスの途中にフォルダでないファイルがあります。"},
      {folder_ + "/missing/work.sav", "保存先のフォルダが見つかりません。"},
      {folder_ + "/taken.sav", "同じ名前のフォルダがあります。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    platform::SafeFile f;
    std::string error;
    EXPECT_FALSE(f.Create(c.path, &error));
    EXPECT_EQ(error, c.reason);
    EXPECT_FALSE(f.IsOpen());
    // Commit after a failed Create also reports failure and, as the listing below confirms, makes
    // no file.
    EXPECT_FALSE(f.Commit(&error));
  }
  std::vector<std::string> names = Names();
  std::sort(names.begin(), names.end());
  // The absent folder "missing" is not created on the way either.
  EXPECT_EQ(names, (std::vector<std::string>{"plain", "taken.sav"}));
  EXPECT_EQ(Read(folder_ + "/plain"), "a regular file");
}

TEST_F(SafeFileTest, AbortAndDestructionLeaveTheOldFile) {
  Put(target_, "old");
  {
    platform::SafeFile f;
    std::string error;
    ASSERT_TRUE(f.Create(target_, &error));
    ASSERT_TRUE(f.Write("new", 3, &error));
  }
  // The block above ended without Commit or Abort, so the writer's destructor alone had to discard
  // the temporary.
  EXPECT_EQ(Read(target_), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"work.sav"});
  platform::SafeFile f;
  std::string error;
  ASSERT_TRUE(f.Create(target_, &error));
  ASSERT_TRUE(f.Write("new", 3, &error));
  f.Abort();
  EXPECT_FALSE(f.IsOpen());
  // An aborted writer has nothing left to commit, so a late Commit fails and the old contents
  // stay.
  EXPECT_FALSE(f.Commit(&error));
  EXPECT_EQ(Read(target_), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"work.sav"});
}

TEST_F(SafeFileTest, BareNameAndLongNameWriteBesideTheTarget) {
  const std::string here = fs::current_path().string();
  // A bare name has no folder part, so the working directory must be the scratch folder. The check
  // on Save is an EXPECT, so the directory is put back even when the save fails.
  fs::current_path(folder_);
  platform::SafeFile f;
  std::string error;
  EXPECT_TRUE(Save(&f, "bare.bmp", &error)) << error;
  fs::current_path(here);
  // A name near the 255-byte limit still leaves room for the temporary's suffix.
  std::string longName;
  while (longName.size() < 240) longName += "長";
  // Each character takes three bytes in UTF-8, so the loop ends at 80 characters or 240 bytes. The
  // suffix makes 244, leaving 11 bytes below the limit.
  longName += ".sav";
  EXPECT_TRUE(Save(&f, folder_ + "/" + longName, &error)) << error;
  std::vector<std::string> names = Names();
  std::sort(names.begin(), names.end());
  // Strings compare by unsigned byte value, so the ASCII name sorts before the one that starts
  // with a multibyte character.
  EXPECT_EQ(names, (std::vector<std::string>{"bare.bmp", longName}));
}

}  // namespace
