// An installation into a scratch prefix runs from its launcher and carries the desktop files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  *status = pclose(pipe);
  return out;
}

TEST(Install, TheLauncherOfAScratchPrefixStartsTheProgram) {
  char pattern[] = "/tmp/tl_install_XXXXXX";
  const fs::path prefix = mkdtemp(pattern);
  int status = -1;
  const std::string log =
      RunCommand("cmake --install '" TL_BINARY_DIR "' --prefix '" + prefix.string() + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << log;

  const std::string version = RunCommand("'" + (prefix / "bin/tessalunde").string() + "' --version", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(version, "Tessalunde 1.00\n");
  for (const char* file : {"lib/tessalunde/tessalunde", "lib/tessalunde/tessalunde-render",
                           "lib/tessalunde/bin/icon.bin", "share/applications/tessalunde.desktop",
                           "share/mime/packages/tessalunde.xml", "share/icons/hicolor/64x64/apps/tessalunde.png",
                           "share/icons/hicolor/256x256/apps/tessalunde.png",
                           "share/locale/en/LC_MESSAGES/tessalunde.mo", "share/locale/ja/LC_MESSAGES/tessalunde.mo"})
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  EXPECT_FALSE(fs::exists(prefix / "lib/tessalunde/bin/.gitkeep"));
  // The desktop's caches know the document type and the icon right after the install, where the tools
  // that make them are on the machine (scripts/setup installs both).
  if (RunCommand("command -v update-mime-database >/dev/null", &status), status == 0) {
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/mime/mime.cache")) << log;
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/mime/application/x-tessalunde-peephole.xml")) << log;
  }
  if (RunCommand("command -v gtk-update-icon-cache >/dev/null", &status), status == 0) {
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor/icon-theme.cache")) << log;
  }
  fs::remove_all(prefix);
}

// A package being made (DESTDIR) gets the files only: its own scripts update the caches where it is
// installed.
TEST(Install, UnderDestdirLeavesTheCachesToThePackage) {
  char pattern[] = "/tmp/tl_destdir_XXXXXX";
  const fs::path root = mkdtemp(pattern);
  int status = -1;
  const std::string log = RunCommand("DESTDIR='" + root.string() + "' cmake --install '" TL_BINARY_DIR
                                     "' --prefix /usr 2>&1",
                                     &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_TRUE(fs::is_regular_file(root / "usr/share/mime/packages/tessalunde.xml"));
  EXPECT_FALSE(fs::exists(root / "usr/share/mime/mime.cache"));
  EXPECT_FALSE(fs::exists(root / "usr/share/icons/hicolor/icon-theme.cache"));
  fs::remove_all(root);
}

}  // namespace
