// Helpers of the end-to-end tests: a private Xvfb server, child processes with their output read line
// by line under a deadline, window look-ups through xdotool and xwininfo, and what a window shows.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// One X server for the tests of a program; its DISPLAY is put into this process's environment, so every
// child started afterwards draws on it. The server is this process's own child, in a process group of
// its own: Stop ends the whole group and reaps it, and should this process die first, the kernel ends
// the server with it.
class XServer {
 public:
  // Starts Xvfb with a screen of width x height at 24 bits on the first free display; false (and a
  // reason) when it would not start or not answer.
  bool Start(std::string* why, int width = 1280, int height = 1024);
  void Stop();
  ~XServer() { Stop(); }

 private:
  static bool Answers(int timeoutMs);

  pid_t server_ = -1;  // Xvfb, the leader of its process group
  std::string log_;    // the server's own messages, for the reason of a failed start
  std::string display_;
};

// A test suite whose tests draw on one private X server, started before the suite's first test and
// ended after its last, whether they passed or not.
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

// A child process with its standard output (and standard error, kept apart) readable. It is ended
// (SIGKILL) when the record goes, so a failed test leaves no process behind; the kernel ends it too
// should this process die first.
struct Child {
  Child() = default;
  Child(Child&& other) noexcept { *this = std::move(other); }
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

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
// capture does not have width x height pixels. A capture can hang when its window goes away under it,
// so it is given a limit and comes back empty then.
std::vector<uint32_t> Capture(const std::string& window, int width, int height);
std::vector<uint32_t> Capture(unsigned long window, int width, int height);
// Moves the pointer to a point of the window's client area.
void PointAt(unsigned long window, int x, int y);
// A visible window of the process other than `main` (a dialog or a message box), or 0 when there is
// none. The dialogs' names are Japanese, which xdotool does not match, so any class does.
unsigned long OtherWindow(pid_t pid, unsigned long main);
// Waits until such a window is on the screen and drawn (drawn means it listens to keys), and gives it
// the keyboard focus; its id, or 0 at the deadline.
unsigned long WaitForDialog(pid_t pid, unsigned long main, int timeoutMs);
// Types `text` (if any) into the dialog and presses Return until the dialog goes: a location entry may
// still be completing when the first Return comes. False when it stays.
bool SubmitDialog(pid_t pid, unsigned long dialog, const std::string& text, int timeoutMs);
// Gives the window the keyboard focus (there is no window manager to do it) and sends keys.
void Focus(unsigned long window);
// Drives the desktop probe's "keysbox" mode on the X server, its main window given: SHIFT and A held in
// the window, B opens a message box, SHIFT and B let go inside it, Return answers it, the window given
// the keyboard again; then A is let go. Checks the key tables the probe shows from the box's end: the
// first holds A alone (still down), none holds SHIFT (let go inside), and A's release is seen.
void CheckKeysThroughABox(Child& probe, unsigned long window, int timeoutMs);
// Waits until the window's contents have been replaced `draws` times (X damage reports, one per
// presented frame or fewer when frames come faster than they are read); returns how many were seen,
// less than `draws` only at the deadline.
int WaitForDraws(unsigned long window, int draws, int timeoutMs);

// A runnable copy of the program in a fresh folder, removed with the record: the program (whose folder
// is its current directory), those of the shipped data folders named that exist (bin: icons and hole
// patterns; sav: the sample document, without which it starts empty; locale: the catalogues) and a
// configuration file when `config` is not empty.
class ProgramFolder {
 public:
  explicit ProgramFolder(const std::string& config = "", const std::vector<std::string>& data = {"bin", "sav", "locale"});
  ~ProgramFolder();
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;
  const std::string& folder() const { return folder_; }
  std::string program() const { return folder_ + "/tessalunde"; }

 private:
  std::string folder_;
};
// The configuration lines of a client area of width x height.
std::string ClientSize(int width, int height);

// A fresh empty folder under /tmp, removed by RemoveTree.
std::string MakeTempFolder();
void RemoveTree(const std::string& folder);
void WriteFile(const std::string& path, const std::string& text);
// An uncompressed 24-bit bitmap file of one colour (0xRRGGBB).
void WriteFlatBmp(const std::string& path, int width, int height, uint32_t rgb);

void SleepMs(int ms);
// A steady clock in milliseconds, for deadlines.
int64_t NowMs();
// Asks the condition every intervalMs until it holds (true) or timeoutMs have passed (false).
bool WaitFor(const std::function<bool()>& condition, int timeoutMs, int intervalMs = 50);

}  // namespace e2e
