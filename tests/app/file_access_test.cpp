// The editor's file helpers: what a whole-file read reports for each kind of file, the first bytes of
// a file, folders and suffixes as the editor's commands use them.
#include "platform/file_access.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Checks the platform's file helpers against real files in a scratch folder that each fixture test
// gets before it runs and loses afterwards. Put writes the input and returns its path, which then
// goes to ReadWholeFile, ReadFileStart or FileExists. The tests of FolderOf and HasSuffix work on
// the path text alone, so they use no fixture.
class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters in place, so the pattern must be a
    // writable string.
    std::string pattern = (fs::temp_directory_path() / "file_access_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string Put(const std::string& name, const std::string& bytes) {
    const std::string path = folder_ + "/" + name;
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string folder_;
};

TEST_F(FileAccessTest, AWholeReadSaysWhatKindOfFileItMet) {
  const std::string five = Put("five.bin", "HSLS0");
  const std::string empty = Put("empty.bin", "");
  struct Case {
    std::string path;
    uint64_t limit;
    platform::ReadStatus status;
    size_t size;
  } cases[] = {
      {five, 5, platform::ReadStatus::Ok, 5},
      {empty, 5, platform::ReadStatus::Ok, 0},
      {five, 4, platform::ReadStatus::TooLarge, 0},
      {folder_ + "/none.bin", 5, platform::ReadStatus::Missing, 0},
      {folder_, 5, platform::ReadStatus::NotRegular, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " within " + std::to_string(c.limit));
    // Both outputs start with values no case expects, so a call that leaves them untouched fails
    // the checks below.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(1);
    size_t size = 99;
    const platform::ReadResult result = platform::ReadWholeFile(c.path, c.limit, &bytes, &size);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(size, c.size);
    if (c.status == platform::ReadStatus::Ok) {
      // This holds for the empty file too: size 0 still comes with a non-null buffer.
      ASSERT_NE(bytes, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), c.size ? "HSLS0" : "");
    } else {
      EXPECT_EQ(bytes, nullptr) << "nothing is handed out unless the read succeeded";
    }
    if (c.status == platform::ReadStatus::TooLarge) {
      // The limit is inclusive: five bytes pass at 5 and fail at 4, where the result still tells
      // the real length.
      EXPECT_EQ(result.fileSize, 5u);
    }
    // The caller owns the buffer; after a failed read this frees null, which does nothing.
    std::free(bytes);
  }
}

TEST_F(FileAccessTest, TheFirstBytesOfAFileAreAsManyAsItHas) {
  const std::string path = Put("short.bin", "HS");
  uint8_t start[4] = {};
  size_t got = 9;
  int error = 0;
  ASSERT_TRUE(platform::ReadFileStart(path, start, sizeof start, &got, &error));
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(start[0], 'H');
  ASSERT_TRUE(platform::ReadFileStart(folder_, start, sizeof start, &got, &error)) << "a folder reads as empty";
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(platform::ReadFileStart(folder_ + "/none", start, sizeof start, &got, &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_TRUE(platform::FileExists(path));
  EXPECT_FALSE(platform::FileExists(folder_ + "/none"));
}

TEST(FileNames, FoldersAndSuffixesAsTheCommandsUseThem) {
  EXPECT_EQ(platform::FolderOf("/home/u/pictures/lake.jpg"), "/home/u/pictures/");
  // Backslashes come back as slashes, and the closing slash stays so that a name can be appended
  // directly.
  EXPECT_EQ(platform::FolderOf(".\\sav\\sample.sav"), "./sav/");
  EXPECT_EQ(platform::FolderOf("lake.jpg"), "");
  EXPECT_TRUE(platform::HasSuffix("work.sav", ".sav"));
  EXPECT_TRUE(platform::HasSuffix("WORK.SAV", ".sav"));
  EXPECT_TRUE(platform::HasSuffix("out.Bmp", ".bmp"));
  EXPECT_FALSE(platform::HasSuffix("work.sav.txt", ".sav"));
  EXPECT_FALSE(platform::HasSuffix("sav", ".sav"));
  // The dot is part of the suffix, so matching letters alone are not enough.
  EXPECT_FALSE(platform::HasSuffix("worksav", ".sav"));
}

}  // namespace
