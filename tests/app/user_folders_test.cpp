// The user's folders as the desktop names them in user-dirs.dirs (what `xdg-user-dir` answers), with
// the home folder wherever one is not named or is not there; and which folders the user can write.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// HOME and XDG_CONFIG_HOME pointed into a scratch folder for the test, put back after it.
class UserFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tl_userdirs_XXXXXX";
    root_ = mkdtemp(pattern);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* value = getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    home_ = root_ + "/home";
    fs::create_directories(home_ + "/.config");
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    fs::remove_all(root_);
  }
  void UserDirs(const std::string& text, const std::string& configFolder = "") {
    const std::string folder = configFolder.empty() ? home_ + "/.config" : configFolder;
    fs::create_directories(folder);
    std::ofstream(folder + "/user-dirs.dirs") << text;
  }
  std::string root_, home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(UserFolders, NamedFoldersThatExistElseTheHomeFolder) {
  fs::create_directories(home_ + "/Bilder");
  fs::create_directories(root_ + "/elsewhere/docs");
  struct Case {
    const char* file;          // user-dirs.dirs, null for none
    std::string pictures, documents;
  };
  const Case cases[] = {
      {nullptr, home_, home_},
      {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", home_ + "/Bilder", home_},
      {"# written by xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/Bilder/\"\nXDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n",
       home_ + "/Bilder", home_},  // a named folder that is not there
      {"XDG_PICTURES_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=\"/tmp/x/../..\"\n", home_, "/"},  // "$HOME/": switched off
      {"XDG_DOCUMENTS_DIR=\"relative/docs\"\nXDG_PICTURES_DIR=broken\n", home_, home_},  // forms the file may not use
  };
  for (const Case& c : cases) {
    fs::remove(home_ + "/.config/user-dirs.dirs");
    if (c.file) UserDirs(c.file);
    EXPECT_EQ(platform::GetUserFolder(platform::UserFolder::Pictures), c.pictures) << (c.file ? c.file : "no file");
    EXPECT_EQ(platform::GetUserFolder(platform::UserFolder::Documents), c.documents) << (c.file ? c.file : "no file");
  }
  EXPECT_EQ(platform::GetUserFolder(platform::UserFolder::Home), home_);
  // XDG_CONFIG_HOME moves the file.
  UserDirs("XDG_DOCUMENTS_DIR=\"" + root_ + "/elsewhere/docs\"\n", root_ + "/config");
  setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
  EXPECT_EQ(platform::GetUserFolder(platform::UserFolder::Documents), root_ + "/elsewhere/docs");
  setenv("HOME", (home_ + "/").c_str(), 1);
  EXPECT_EQ(platform::GetUserFolder(platform::UserFolder::Home), home_);
}

TEST_F(UserFolders, OnlyAnExistingFolderCanBeWritten) {
  std::ofstream(root_ + "/file") << "x";
  EXPECT_TRUE(platform::CanWriteFolder(root_));
  EXPECT_TRUE(platform::CanWriteFolder(root_ + "/home/"));
  EXPECT_TRUE(platform::CanWriteFolder(root_ + "\\home\\"));
  EXPECT_FALSE(platform::CanWriteFolder(root_ + "/missing"));
  EXPECT_FALSE(platform::CanWriteFolder(root_ + "/file"));
  EXPECT_FALSE(platform::CanWriteFolder(""));
  if (geteuid() != 0) {  // root may write anywhere
    fs::create_directories(root_ + "/locked");
    fs::permissions(root_ + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(platform::CanWriteFolder(root_ + "/locked"));
    fs::permissions(root_ + "/locked", fs::perms::owner_all);
  }
}

}  // namespace
