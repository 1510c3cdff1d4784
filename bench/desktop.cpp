// The real program's share of one core on the desktop: tessalunde as built beside this benchmark, on an
// X server of its own (Xvfb, no window manager), on the sample document it opens at its start. Its own
// CPU time (user and system, all its threads, from /proc/PID/stat) over a few seconds with nothing
// moving, then over about 10 s with "ROT" on (the holes turn every frame), pressed on the menu as a user
// does; in a 1024 x 768 window, then "ROT" again in a 1280 x 1024 one. The X server's work is not counted.
// Without Xvfb or the X tools it drives the program with, it says so in one `#` line and measures nothing.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "measure.h"
#include "menu_rows.h"

namespace {

constexpr int kStartMs = 60000;  // the first GTK start on a machine builds the font cache
constexpr int kStateMs = 20000;  // any later change on the screen
constexpr int kIdleMs = 5000;
constexpr int kSettleMs = 2000;  // after "ROT" went on, before its figure is taken
constexpr int kTurningMs = 10000;
// The screen leaves room around the largest window, as a desktop does.
constexpr int kScreenWidth = 1280 + 64, kScreenHeight = 1024 + 64;
// The "ROT" item, clear of its edges, and the pixel near the left edge that shows its tint.
constexpr int kRotX = editor_menu::kItemX, kRotY = editor_menu::ItemY(editor_menu::kRot);
constexpr int kTintX = 2;

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':'))
    if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

// The process's CPU time so far, user and system over all its threads, in seconds; < 0 when unreadable.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces; the fields are counted from the last ')'. utime and
  // stime are the 14th and 15th, the state after the name the 3rd.
  const size_t name = stat.rfind(')');
  if (name == std::string::npos) return -1;
  std::istringstream fields(stat.substr(name + 1));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;
  unsigned long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return -1;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

struct Share {
  bool ok = false;
  double percent = 0;       // of one core
  double framesPerS = 0;    // contents replaced per second, as the X server reported them
};

// The program's CPU share over about `ms`, while the window's presented frames are counted.
Share MeasureShare(pid_t pid, unsigned long window, int ms) {
  Share share;
  const double cpu0 = CpuSeconds(pid);
  const auto t0 = std::chrono::steady_clock::now();
  const int draws = e2e::WaitForDraws(window, INT_MAX, ms);
  const double cpu1 = CpuSeconds(pid);
  const double seconds = bench::MsBetween(t0, std::chrono::steady_clock::now()) / 1000.0;
  if (cpu0 < 0 || cpu1 < 0 || seconds <= 0) return share;
  share.ok = true;
  share.percent = 100.0 * (cpu1 - cpu0) / seconds;
  share.framesPerS = draws / seconds;
  return share;
}

// One run of the program in a window of a configured client size, on the server of DISPLAY.
class Run {
 public:
  Run(int width, int height) : width_(width), height_(height), copy_(e2e::ClientSize(width, height)) {}
  ~Run() { End(); }

  // Starts the program and waits for its window and its first frames; false (and why) when they do not
  // come. The window's size is then known, whatever it is.
  bool Start(std::string* why) {
    program_ = e2e::Spawn({copy_.program()}, copy_.folder());
    window_ = e2e::WaitForWindow(program_.pid, "--name '^Tessalunde$'", kStartMs);
    if (window_ == 0) {
      *why = "no window of the program came up; its messages: " + e2e::DrainErrors(program_);
      return false;
    }
    if (!e2e::WindowSize(window_, &shownWidth_, &shownHeight_)) {
      *why = "xwininfo did not tell the window's size";
      return false;
    }
    // A still window presents nothing new, so the first frames are seen in what it shows: the menu.
    const bool drawn = e2e::WaitFor(
        [&] {
          return RotPixel(Shot()) != 0;
        },
        kStartMs, 100);
    if (!drawn) {
      *why = "the window showed no menu; the program's messages: " + e2e::DrainErrors(program_);
      return false;
    }
    return true;
  }

  int shownWidth() const { return shownWidth_; }
  int shownHeight() const { return shownHeight_; }
  bool SizeAsAsked() const { return shownWidth_ == width_ && shownHeight_ == height_; }

  // The pointer rests on "ROT" (tinted red), and the window comes to rest: nothing turns yet.
  bool PointAtRot(std::string* why) {
    e2e::PointAt(window_, kRotX, kRotY);
    const bool tinted = e2e::WaitFor(
        [&] {
          // Red, its green and blue gone but for what the item's edge lets through of the backdrop.
          const uint32_t p = RotPixel(Shot());
          return (p >> 16) > 16 && ((p >> 8) & 255) <= 8 && (p & 255) <= 8;
        },
        kStateMs);
    if (!tinted) {
      *why = "the \"ROT\" item did not turn red under the pointer";
      return false;
    }
    if (!Still()) {
      *why = "the window did not come to rest before \"ROT\" was pressed (was it on already?)";
      return false;
    }
    return true;
  }

  Share Measure(int ms) { return MeasureShare(program_.pid, window_, ms); }

  // Presses "ROT" under the pointer; holds the button until the window changes, so that a frame sees the
  // press. True once the holes turn: captures still differ after the item's own change is drawn.
  bool TurnOn(std::string* why) {
    e2e::Shell("xdotool mousedown 1");
    const bool changed = e2e::WaitFor([&] { return Moving(); }, kStateMs);
    e2e::Shell("xdotool mouseup 1");
    if (!changed) {
      *why = "the window did not change after \"ROT\" was pressed";
      return false;
    }
    e2e::SleepMs(kSettleMs);
    return Turning(why);
  }

  // Whether the holes still turn: two captures in a row differ.
  bool Turning(std::string* why) {
    if (Moving()) return true;
    *why = "two captures of the window were the same: \"ROT\" is not turning the holes";
    return false;
  }

  void End() {
    if (program_.pid > 0) {
      kill(program_.pid, SIGTERM);
      int status = 0;
      if (!e2e::WaitExit(program_, 10000, &status)) e2e::Kill(program_);
    }
    e2e::Kill(program_);
  }

 private:
  std::vector<uint32_t> Shot() const { return e2e::Capture(window_, shownWidth_, shownHeight_); }
  // Black where the item is not drawn, red while it is hovered.
  uint32_t RotPixel(const std::vector<uint32_t>& shot) const {
    const size_t at = size_t(kRotY) * size_t(shownWidth_) + kTintX;
    return at < shot.size() ? shot[at] : 0;
  }
  bool Moving() const {
    const std::vector<uint32_t> a = Shot(), b = Shot();
    return !a.empty() && !b.empty() && a != b;
  }
  // Two captures in a row agree.
  bool Still() const {
    std::vector<uint32_t> last;
    return e2e::WaitFor(
        [&] {
          std::vector<uint32_t> now = Shot();
          const bool same = !now.empty() && now == last;
          last = std::move(now);
          return same;
        },
        kStateMs, 100);
  }

  int width_, height_;
  e2e::ProgramFolder copy_;
  e2e::Child program_;
  unsigned long window_ = 0;
  int shownWidth_ = 0, shownHeight_ = 0;
};

// One window size: its size line, then the idle figure (when asked) and the "ROT" one, each only when
// what it measures was seen on the screen. `suffix` names the figures of a size other than the first.
// False when the program did not start at all.
bool MeasureSize(int width, int height, const std::string& suffix, bool idle) {
  Run run(width, height);
  std::string why;
  const bool started = run.Start(&why);
  if (run.shownWidth() > 0)
    std::printf("desktop.window%s: %dx%d size\n", suffix.c_str(), run.shownWidth(), run.shownHeight());
  if (!started) {
    std::fprintf(stderr, "desktop: at %dx%d: %s\n", width, height, why.c_str());
    return false;
  }
  if (!run.SizeAsAsked()) {
    std::fprintf(stderr, "desktop: the window's client area is %dx%d, not the %dx%d configured; no figure for it\n",
                 run.shownWidth(), run.shownHeight(), width, height);
    return true;
  }
  if (!run.PointAtRot(&why)) {
    std::fprintf(stderr, "desktop: at %dx%d: %s; no figure for it\n", width, height, why.c_str());
    return true;
  }
  if (idle) {
    const Share share = run.Measure(kIdleMs);
    if (share.ok) {
      std::printf("desktop.idle%s_cpu_percent: %.2f %%\n", suffix.c_str(), share.percent);
      std::printf("desktop.idle%s_frames_per_s: %.1f frames/s\n", suffix.c_str(), share.framesPerS);
    }
  }
  if (!run.TurnOn(&why)) {
    std::fprintf(stderr, "desktop: at %dx%d: %s; no \"ROT\" figure\n", width, height, why.c_str());
    return true;
  }
  const Share share = run.Measure(kTurningMs);
  // The figure stands only if the holes were still turning at its end.
  if (!run.Turning(&why)) {
    std::fprintf(stderr, "desktop: at %dx%d, after the measurement: %s; no \"ROT\" figure\n", width, height,
                 why.c_str());
    return true;
  }
  if (share.ok) {
    std::printf("desktop.rot%s_cpu_percent: %.2f %%\n", suffix.c_str(), share.percent);
    std::printf("desktop.rot%s_frames_per_s: %.1f frames/s\n", suffix.c_str(), share.framesPerS);
  }
  return true;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the figures and the reasons on standard error in their order
  for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "xdpyinfo", "import"}) {
    if (!OnPath(tool)) {
      std::printf("# desktop: %s is not installed (scripts/setup installs it); nothing measured\n", tool);
      return 0;
    }
  }
  bench::PrintCpus("desktop", false);
  e2e::XServer server;
  std::string why;
  if (!server.Start(&why, kScreenWidth, kScreenHeight)) {
    std::fprintf(stderr, "desktop: %s\n", why.c_str());
    return 1;
  }
  std::printf("desktop.screen: %dx%d size\n", kScreenWidth, kScreenHeight);
  if (!MeasureSize(1024, 768, "", true)) return 1;
  if (!MeasureSize(1280, 1024, "_1280x1024", false)) return 1;
  return 0;
}
