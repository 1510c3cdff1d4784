// The commands that README.md and docs/ mark as runnable (fenced blocks opened with "```sh runnable")
// work as written, from the repository's top folder after the build into build/. HOME is a scratch
// folder, so a command that installs into ~ leaves the machine's own home alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Command {
  std::string file;
  int line;
  std::string text;
};

std::vector<Command> RunnableCommands() {
  std::vector<fs::path> files = {fs::path(TL_SOURCE_DIR) / "README.md"};
  for (const auto& e : fs::directory_iterator(fs::path(TL_SOURCE_DIR) / "docs"))
    if (e.path().extension() == ".md") files.push_back(e.path());
  std::vector<Command> commands;
  for (const fs::path& file : files) {
    std::ifstream in(file);
    std::string line;
    bool inside = false, runnable = false;
    for (int number = 1; std::getline(in, line); ++number) {
      if (line.rfind("```", 0) == 0) {
        runnable = !inside && line == "```sh runnable";
        inside = !inside;
        continue;
      }
      if (inside && runnable && !line.empty() && line[0] != '#')
        commands.push_back({file.filename().string(), number, line});
    }
  }
  return commands;
}

TEST(Documentation, EveryRunnableCommandWorksAsWritten) {
  if (fs::weakly_canonical(TL_BINARY_DIR) != fs::weakly_canonical(fs::path(TL_SOURCE_DIR) / "build"))
    GTEST_SKIP() << "the documented commands name build/, and this build is " << TL_BINARY_DIR;
  const std::vector<Command> commands = RunnableCommands();
  ASSERT_GE(commands.size(), 5u) << "the documents mark their runnable commands";
  char pattern[] = "/tmp/tl_home_XXXXXX";
  const std::string home = mkdtemp(pattern);
  for (const Command& c : commands) {
    // The command goes through a file, so that its own quotes stay as written.
    std::ofstream(home + "/command.sh") << c.text << "\n";
    const std::string shell = "cd '" TL_SOURCE_DIR "' && HOME='" + home + "' bash '" + home + "/command.sh' >/dev/null 2>&1";
    const int status = std::system(shell.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.file << ":" << c.line << ": " << c.text;
  }
  fs::remove_all(home);
  std::remove("/tmp/tessalunde-sample.png");
}

}  // namespace
