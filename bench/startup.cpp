// How long the program takes from exec to its first presented frame that shows the sample document,
// with the shipped data (icons, hole patterns, sav/sample.sav) of the build folder: the real program on
// the headless backend with the machine's clock, started afresh 10 times; held against the exec and
// exit of a trivial program in the same run. Also the first presented frame of all (before the editor
// scene's start, which reads the sample, runs in the second frame).
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "editor/editor_scene.h"
#include "frame/engine.h"
#include "measure.h"
#include "platform/headless/headless.h"

extern char** environ;

namespace {

constexpr int kRuns = 10;

int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::string SelfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  path[n] = 0;
  return path;
}

// The build folder: the program, bin/ and sav/ lie there, and this benchmark in its bench/.
std::string BuildFolder() {
  std::string self = SelfPath();
  for (int i = 0; i < 2; ++i) {
    const size_t slash = self.rfind('/');
    if (slash == std::string::npos) return std::string();
    self.resize(slash);
  }
  return self;
}

// ---- the measured child: the real program until its second presentation -------------------------
int64_t g_presented[2];
int g_presentations = 0;

void AfterPresent() {
  if (g_presentations < 2) g_presented[g_presentations] = MonotonicNs();
  ++g_presentations;
}

int Child(const std::string& folder) {
  headless::Reset();
  headless::UseRealClock(true);
  headless::SetModulePath(folder + "/tessalunde");
  setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);  // recovery files stay in the run's folder
  // The engine is up before the first frame's hook; each presentation is then seen as it happens.
  headless::SetFrameHook([](int frame) {
    if (frame == 1) SetFrameCaptureStep(AfterPresent);
  });
  headless::EndAfterFrames(2);
  const int status = AppMain(kEditorScenes);
  if (status != 0 || g_presentations < 2) return 1;
  std::printf("%lld %lld\n", static_cast<long long>(g_presented[0]), static_cast<long long>(g_presented[1]));
  return 0;
}

// ---- the parent -----------------------------------------------------------------------------------
// Starts argv and returns the child's standard output once it has ended; false when it failed.
bool RunChild(const std::vector<std::string>& args, int64_t* started, std::string* output) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  *started = MonotonicNs();
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return false;
  }
  char buffer[256];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) output->append(buffer, size_t(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = BuildFolder();
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return Child(folder);
  bench::PrintCpus("startup", false);

  std::vector<double> first, document, exec;
  for (int run = 0; run < kRuns; ++run) {
    int64_t started = 0;
    std::string output;
    if (!RunChild({SelfPath(), "--child"}, &started, &output)) {
      std::fprintf(stderr, "startup: the program did not reach its second frame (data in %s?)\n", folder.c_str());
      return 1;
    }
    long long presented[2] = {0, 0};
    if (std::sscanf(output.c_str(), "%lld %lld", &presented[0], &presented[1]) != 2) return 1;
    first.push_back(double(presented[0] - started) / 1e6);
    document.push_back(double(presented[1] - started) / 1e6);

    int64_t trivialStart = 0;
    std::string none;
    if (!RunChild({"/bin/true"}, &trivialStart, &none)) return 1;
    exec.push_back(double(MonotonicNs() - trivialStart) / 1e6);
  }
  std::printf("startup.first_frame_ms: %.2f ms\n", Median(document));
  std::printf("startup.blank_frame_ms: %.2f ms\n", Median(first));
  std::printf("startup.exec_ms: %.2f ms\n", Median(exec));
  return 0;
}
