// Helpers of the end-to-end tests: a private X server started with xvfb-run, child processes with
// their output read line by line under a deadline, and window look-ups through xdotool and xwininfo.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// One X server for the tests of a program; its DISPLAY and XAUTHORITY are put into this process's
// environment, so every child started afterwards draws on it.
class XServer {
 public:
  // Starts `xvfb-run -a` with a 1280x1024x24 screen; false (and a reason) when it would not start.
  bool Start(std::string* why);
  void Stop();
  ~XServer() { Stop(); }

 private:
  static bool Answers(int timeoutMs);

  pid_t runner_ = -1;   // xvfb-run
  pid_t holder_ = -1;   // the command xvfb-run keeps the server up for
  int runnerOut_ = -1;  // xvfb-run's output stays open: a write into a closed pipe would kill it
  int runnerErr_ = -1;  // before it stops the server
  std::string display_;
  pid_t server_ = -1;  // the X server itself, as its lock file named it once it answered
};

// A test suite whose tests draw on one private X server, started before the suite's first test.
class OnDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

 private:
  static XServer* server_;
  static std::string why_;
};

// A suite whose tests draw on a private X server with a window manager (openbox) on it, both started
// before the suite's first test and ended after its last.
class UnderWindowManager : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

 private:
  static XServer* server_;
  static pid_t manager_;
  static std::string why_;
};

// A suite whose tests run on Wayland: a weston with an input seat, drawn into a private X server
// (its X11 backend, so the screen can be read back with `import`), and a headless weston without any
// seat. The X server stays this process's DISPLAY; children meant for Wayland are started with
// WaylandEnvironment().
class OnWayland : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  // The environment entries that put a child on the compositor with a seat, or on the one without.
  static std::vector<std::string> WaylandEnvironment(bool withSeat);

 private:
  static XServer* server_;
  static pid_t seated_;
  static pid_t seatless_;
  static std::string runtimeDir_;
  static std::string why_;
};

// A child process with its standard output (and standard error, kept apart) readable.
struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  std::string outBuffer;
};

// Starts argv[0] with the given arguments in the given folder ("" = this one), with the environment
// entries given ("NAME=value" sets, "NAME" alone removes) on top of this process's.
Child Spawn(const std::vector<std::string>& argv, const std::string& folder = "",
            const std::vector<std::string>& environment = {});
// Next whole line of the child's standard output, waiting at most timeoutMs; false at the deadline or
// when the output ended.
bool ReadLine(Child& child, int timeoutMs, std::string* line);
// Reads lines until one starts with `prefix`; the rest of that line goes to *rest.
bool ReadLineStarting(Child& child, const std::string& prefix, int timeoutMs, std::string* rest);
// Everything the child wrote to standard error so far (without waiting).
std::string DrainErrors(Child& child);
// Waits for the child's end at most timeoutMs; true with its wait status when it ended.
bool WaitExit(Child& child, int timeoutMs, int* status);
// Ends a child that is still running (SIGKILL) and reaps it.
void Kill(Child& child);

// Where a process that stopped answering is, for a failure message: its main thread's stack as gdb
// shows it, or a note that there is no gdb.
std::string Backtrace(pid_t pid);
// Runs a shell command and returns its standard output.
std::string Shell(const std::string& command);
// Waits until a visible window of the process that meets xdotool's search criteria exists (for example
// "--name '^Tessalunde$'" or "--class desktop_probe"); returns its id, or 0 at the deadline.
unsigned long WaitForWindow(pid_t pid, const std::string& criteria, int timeoutMs);
// Client size of a window as xwininfo reports it.
bool WindowSize(unsigned long window, int* width, int* height);
// Position of a window's client area on the screen, as xwininfo reports it.
bool WindowPosition(unsigned long window, int* x, int* y);
// Every visible window of the process that meets xdotool's criteria.
std::vector<unsigned long> VisibleWindows(pid_t pid, const std::string& criteria);
// What the screen shows in a window ("root" for the whole screen), as rows of 0xRRGGBB; empty when the
// capture does not have width x height pixels.
std::vector<uint32_t> Capture(const std::string& window, int width, int height);
// Gives the window the keyboard focus (there is no window manager to do it) and sends keys.
void Focus(unsigned long window);

// A fresh empty folder under /tmp, removed by RemoveTree.
std::string MakeTempFolder();
void RemoveTree(const std::string& folder);
void WriteFile(const std::string& path, const std::string& text);

void SleepMs(int ms);

}  // namespace e2e
