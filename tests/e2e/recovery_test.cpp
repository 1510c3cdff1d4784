// A program killed while it works: the real editor on the headless backend in a child process,
// changing its document every frame and autosaving, is killed with SIGKILL at random moments, again
// and again in one state folder. After every kill the recovery file is whole and holds a document
// the program handed to its writer; the next start offers it, and the document it brings back is that
// file byte for byte.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "e2e_support.h"
#include "editor/editor.h"
#include "editor/editor_scene.h"
#include "platform/headless/headless.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Say(int out, const std::string& line) {
  const std::string text = line + "\n";
  if (write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
}

// The child: starts the editor in the folder (a recovery offered is taken: the headless box answers
// OK), says what it brought back, then changes the added picture's place every frame and hands the
// document to the writer every 20 frames (the editor's own 1800, shortened), saying each hand-over
// and each finished write.
[[noreturn]] void EditForever(const std::string& folder, int out) {
  headless::Reset();
  headless::SetModulePath(folder + "/tessalunde");
  setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
  uint64_t writes = 0;
  int handed = 0;
  headless::SetFrameHook([&](int frame) {
    if (frame < 3) return;
    if (frame == 3) {
      bool offered = false;
      for (const headless::DialogRecord& d : headless::Dialogs()) offered |= d.title == "前回の作業を復元しますか？";
      const std::string restored = folder + "/restored-" + std::to_string(getpid()) + ".sav";
      if (offered && !save_peephole_file(restored.c_str(), nullptr)) _exit(4);
      Say(out, std::string("START ") + (offered ? restored : "-"));
    }
    if (autosave_writes() > writes) {
      writes = autosave_writes();
      Say(out, "WROTE " + std::to_string(handed));
    }
    EditorState.added_x = static_cast<float>(frame);
    if (frame % 20 == 0) {
      handed = frame;
      Say(out, "HANDED " + std::to_string(frame));
      autosave_now();
    }
  });
  AppMain(kEditorScenes);
  _exit(0);
}

// The added picture's place in a whole document file; false when the file is not one whole document.
bool WholeDocument(const Bytes& file, float* added_x) {
  auto document = std::make_unique<PeepholeDocument>();
  std::string reason;
  if (!parse_peephole_bytes(file.data(), file.size(), document.get(), &reason)) return false;
  const size_t length = kPeepholeFixedBytes + document->base_size + document->added_size +
                        kPeepholeHoleBytes * static_cast<size_t>(document->hole_count);
  *added_x = document->added_x;
  return file.size() == length;
}

TEST(RecoveryKilled, EveryKillLeavesAWholeRecoveryFileAndTheNextStartBringsItBack) {
  const std::string folder = e2e::MakeTempFolder();
  for (const char* data : {"bin", "sav"})
    fs::copy(fs::path(TL_BINARY_DIR) / data, fs::path(folder) / data, fs::copy_options::recursive);
  e2e::WriteFile(folder + "/KV01.CF", "CLIENTW 800\nCLIENTH 600\n");
  const std::string state = folder + "/state/tessalunde/";

  std::mt19937 random(20261221);
  std::uniform_int_distribution<int> delay(20, 400);
  constexpr int kKills = 20;
  Bytes left;  // the recovery file the last kill left ("" before the first)
  int restored = 0;
  for (int run = 0; run < kKills; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      EditForever(folder, fds[1]);
    }
    close(fds[1]);
    std::FILE* lines = fdopen(fds[0], "r");
    char line[512];
    ASSERT_NE(std::fgets(line, sizeof line, lines), nullptr) << "the program did not start";
    std::string start(line);
    start.pop_back();
    if (left.empty()) {
      EXPECT_EQ(start, "START -");
    } else {
      // The file the killed copy left is offered and comes back byte for byte.
      ASSERT_NE(start, "START -") << "no recovery was offered";
      EXPECT_EQ(ReadAll(start.substr(6)), left);
      ++restored;
    }
    usleep(useconds_t(delay(random)) * 1000);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    std::set<int> handed;
    int lastWritten = -1;
    while (std::fgets(line, sizeof line, lines)) {
      int frame = 0;
      if (std::sscanf(line, "HANDED %d", &frame) == 1) handed.insert(frame);
      if (std::sscanf(line, "WROTE %d", &frame) == 1) lastWritten = frame;
    }
    std::fclose(lines);

    const std::string mine = state + "recovery-" + std::to_string(pid) + ".sav";
    if (lastWritten < 0 && !fs::exists(mine)) {
      // Killed before its first write finished: the file it took over (if any) is still there.
      continue;
    }
    ASSERT_TRUE(fs::exists(mine)) << "a finished write left no file";
    left = ReadAll(mine);
    float x = -1;
    ASSERT_TRUE(WholeDocument(left, &x)) << "a torn recovery file of " << left.size() << " bytes";
    // Once a write has finished, the file holds one of the documents this copy handed over.
    if (lastWritten >= 0) {
      EXPECT_TRUE(handed.count(static_cast<int>(x))) << x;
    }
    // No other recovery file is left: the one taken over became this copy's own.
    for (const auto& e : fs::directory_iterator(state)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("recovery-", 0) == 0) {
        EXPECT_EQ(e.path().string(), mine);
      }
    }
  }
  EXPECT_GE(restored, kKills / 2);
  RecordProperty("restored", restored);
  e2e::RemoveTree(folder);
}

}  // namespace
