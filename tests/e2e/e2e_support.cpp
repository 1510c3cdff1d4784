// Process, X server and window helpers of the end-to-end tests (see e2e_support.h).
#include "e2e_support.h"

#include "../editor/bitmaps.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace e2e {

namespace {

// The other status flags are read and kept. DrainErrors relies on this mode: it reads until
// nothing is left, which on a blocking pipe would hang while the child lives.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// The steady clock never jumps when the wall clock is set, so deadlines built on it hold; the
// number itself means nothing outside such differences.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The condition is tested before the clock, so it runs at least once even with a timeout of 0. A
// slow condition is never cut short, so the call can outlast timeoutMs by one run of it.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs, int intervalMs) {
  int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    if (condition()) return true;
    if (NowMs() >= deadline) return false;
    SleepMs(intervalMs);
  }
}

// [SECTION] X server
// Whether a client can connect to the server of DISPLAY within the time.
bool XServer::Answers(int timeoutMs) {
  // Only the pauses are counted: 20000 allows up to 200 attempts, and the time xdpyinfo itself
  // takes comes on top.
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    if (std::system("xdpyinfo >/dev/null 2>&1") == 0) return true;
    SleepMs(100);
  }
  return false;
}

// Forks Xvfb in its own process group, reads the display number it reports, then points this
// program's own environment at it. Children started later inherit DISPLAY from here, so Start has
// to come before any Spawn that needs the screen. On failure the reason goes into *why and the
// result is false.
bool XServer::Start(std::string* why, int width, int height) {
  char logName[] = "/tmp/tl-e2e-xvfb-XXXXXX";
  int log = mkstemp(logName);
  if (log < 0) {
    *why = "no log file for Xvfb";
    return false;
  }
  log_ = logName;
  // The server picks the first free display itself (its lock files settle races with other test
  // programs) and writes the number into this pipe once it takes clients.
  int numberPipe[2];
  // Close-on-exec keeps both ends out of other programs started from here; the server's copy of
  // the write end is opened up again after the fork.
  if (pipe2(numberPipe, O_CLOEXEC) != 0) {
    close(log);
    *why = "no pipe for Xvfb";
    return false;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // A group of its own lets Stop signal the server and its helpers together without touching the
    // test program.
    setpgid(0, 0);
    // The kernel then kills the server when the test program dies, even by a crash that runs no
    // teardown.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);  // the test program ended before the line above
    dup2(log, 1);
    dup2(log, 2);
    // Clears close-on-exec on the write end in the child only, since the server has to inherit
    // this descriptor to report its number.
    fcntl(numberPipe[1], F_SETFD, 0);
    std::string fd = std::to_string(numberPipe[1]);
    // No reset when the last client goes: between one child's end and the next one's start the server
    // would otherwise be resetting, and refuse the newcomer.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    // Reached only when Xvfb could not be executed. _exit skips the exit handlers and buffered
    // output copied from the test program; the pipe closes with it, which the parent sees as end
    // of file.
    _exit(127);
  }
  close(log);
  // The parent's copy of the write end has to go, or the read below would never see end of file
  // when the server dies early.
  close(numberPipe[1]);
  if (pid < 0) {
    close(numberPipe[0]);
    *why = "cannot fork for Xvfb";
    return false;
  }
  server_ = pid;
  setpgid(pid, pid);  // also here, so that Stop can reach the group whichever of the two ran first

  std::string number;
  int64_t deadline = NowMs() + 20000;
  // The number may arrive in pieces and counts as complete only with its newline. The poll is cut
  // into 100 ms slices so that the deadline is looked at again.
  while (number.find('\n') == std::string::npos && NowMs() < deadline) {
    pollfd p{numberPipe[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[32];
    ssize_t n = read(numberPipe[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the server ended without a display
    number.append(buffer, static_cast<size_t>(n));
  }
  close(numberPipe[0]);
  if (number.find('\n') == std::string::npos) {
    // The log is read before Stop, because Stop deletes it.
    std::ifstream in(log_);
    std::string messages((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    *why = "Xvfb did not start: " + messages;
    Stop();
    return false;
  }
  // "7\n" from the server becomes ":7".
  display_ = ":" + number.substr(0, number.find('\n'));
  setenv("DISPLAY", display_.c_str(), 1);
  unsetenv("XAUTHORITY");       // the server takes local clients without a cookie
  unsetenv("WAYLAND_DISPLAY");  // the dialogs must come up on the same server as the window
  if (Answers(20000)) return true;
  *why = "the X server on " + display_ + " did not answer";
  Stop();
  return false;
}

// Does nothing harmful on a second call or after a failed start: the fields are reset at the end,
// and each step checks its own first.
void XServer::Stop() {
  if (server_ > 0) {
    // The server and whatever it started (keymap compilers) go together. The server is waited for
    // without reaping it, so that its group cannot be taken by another process before the last
    // SIGKILL below reaches anything left in it.
    kill(-server_, SIGTERM);
    siginfo_t info{};
    bool ended = false;
    // Up to 200 waits of 25 ms, about 5 seconds, for an orderly end.
    for (int i = 0; i < 200 && !ended; ++i) {
      // With WNOHANG, waitid also returns 0 when nothing has ended yet. Only a si_pid that has
      // changed from this zero tells a finished server from a running one.
      info.si_pid = 0;
      ended = waitid(P_PID, static_cast<id_t>(server_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
              info.si_pid == server_;
      if (!ended) SleepMs(25);
    }
    kill(-server_, SIGKILL);
    int status = 0;
    // This finally reaps the server and frees its process id, so nothing may signal the group
    // after it.
    waitpid(server_, &status, 0);
    // A server that had to be killed leaves its lock file and socket behind.
    if (!ended && display_.size() > 1) {
      // For display ":7" this is "7", giving /tmp/.X7-lock and /tmp/.X11-unix/X7.
      std::string n = display_.substr(1);
      unlink(("/tmp/.X" + n + "-lock").c_str());
      unlink(("/tmp/.X11-unix/X" + n).c_str());
    }
  }
  if (!log_.empty()) unlink(log_.c_str());
  server_ = -1;
  log_.clear();
  display_.clear();
}

// [SECTION] Child processes
Child& Child::operator=(Child&& other) noexcept {
  // The process held so far is killed first, so assigning a new Spawn result to the same variable
  // ends the earlier program. The source is left with -1 everywhere, so its destructor neither
  // kills the process nor closes the pipes that moved. Moving onto itself must not reach Kill.
  if (this != &other) {
    Kill(*this);
    pid = std::exchange(other.pid, -1);
    out = std::exchange(other.out, -1);
    err = std::exchange(other.err, -1);
    outBuffer = std::move(other.outBuffer);
    other.outBuffer.clear();
  }
  return *this;
}

Child::~Child() { Kill(*this); }

// Starts argv[0] with its output and errors on two pipes. Failures in the child show only in its
// exit code: 126 when the folder cannot be entered, 127 when the program cannot be executed. After
// a failed fork pid is -1 and the pipes read as closed. An environment entry "NAME=value" sets a
// variable, a bare "NAME" removes it.
Child Spawn(const std::vector<std::string>& argv, const std::string& folder,
            const std::vector<std::string>& environment) {
  int out[2], err[2];
  Child child;
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return child;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    // The duplicates on 1 and 2 do not carry close-on-exec, so they survive execvp while the
    // original pipe ends go.
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    // Each program keeps its state (the editor's recovery files) beside itself, so that no recovery
    // left by another test is offered to it.
    const size_t slash = argv.empty() ? std::string::npos : argv[0].rfind('/');
    // "/tmp/tl-e2e-abc/prog" gives "/tmp/tl-e2e-abc/state". A bare name such as "sh" has no slash
    // and leaves the variable as it was. The caller's entries are applied afterwards and can
    // override this one.
    if (slash != std::string::npos) setenv("XDG_STATE_HOME", (argv[0].substr(0, slash) + "/state").c_str(), 1);
    for (const std::string& entry : environment) {
      // Only the first '=' separates, so a value may contain more of them.
      size_t equals = entry.find('=');
      if (equals == std::string::npos) unsetenv(entry.c_str());
      else setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // Without closing the write ends here, ReadLine would never see end of file after the child
  // ends.
  close(out[1]);
  close(err[1]);
  SetNonBlocking(out[0]);
  SetNonBlocking(err[0]);
  child.pid = pid;
  child.out = out[0];
  child.err = err[0];
  return child;
}

// Hands out one line at a time and keeps the rest in outBuffer. If one read brings "READY\nKEYS
// -\n", the first call returns "READY" and the next returns "KEYS -" without touching the pipe. An
// unfinished last line stays in the buffer and is not returned.
bool ReadLine(Child& child, int timeoutMs, std::string* line) {
  int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    size_t end = child.outBuffer.find('\n');
    if (end != std::string::npos) {
      *line = child.outBuffer.substr(0, end);
      child.outBuffer.erase(0, end + 1);
      return true;
    }
    // Checked after the buffer, so lines already received are returned even with a timeout of 0.
    int64_t left = deadline - NowMs();
    if (left <= 0 || child.out < 0) return false;
    pollfd p{child.out, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the deadline check above decides.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(child.out, buffer, sizeof buffer);
    if (n == 0) return false;  // the child closed its output
    if (n > 0) child.outBuffer.append(buffer, static_cast<size_t>(n));
  }
}

// Lines that do not match are thrown away, so callers have to ask for lines in the order the child
// prints them; one skipped here cannot be found later. The timeout covers the whole search, not
// each line, and *rest is untouched on failure.
bool ReadLineStarting(Child& child, const std::string& prefix, int timeoutMs, std::string* rest) {
  int64_t deadline = NowMs() + timeoutMs;
  std::string line;
  while (ReadLine(child, static_cast<int>(std::max<int64_t>(0, deadline - NowMs())), &line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      *rest = line.substr(prefix.size());
      return true;
    }
  }
  return false;
}

// Returns what has been written so far without waiting. The text is taken out of the pipe, so a
// second call yields only what came since.
std::string DrainErrors(Child& child) {
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while (child.err >= 0 && (n = read(child.err, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

bool WaitExit(Child& child, int timeoutMs, int* status) {
  int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    pid_t r = waitpid(child.pid, status, WNOHANG);
    if (r == child.pid) {
      // The process is reaped and its id may be reused, so it is forgotten here; a later Kill then
      // only closes the pipes.
      child.pid = -1;
      return true;
    }
    if (r < 0 || NowMs() >= deadline) return false;
    SleepMs(10);
  }
}

// Can be called repeatedly, and the destructor calls it once more. The wait after SIGKILL leaves
// no zombie behind. Lines already in outBuffer stay there.
void Kill(Child& child) {
  if (child.pid > 0) {
    kill(child.pid, SIGKILL);
    int status = 0;
    waitpid(child.pid, &status, 0);
    child.pid = -1;
  }
  if (child.out >= 0) close(child.out);
  if (child.err >= 0) close(child.err);
  child.out = child.err = -1;
}

// [SECTION] Windows
std::string Shell(const std::string& command) {
  std::string text;
  // Only standard output is collected. The exit status is dropped, so a failed command usually
  // shows as empty text, which the callers test for.
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return text;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
  pclose(p);
  return text;
}

std::string Backtrace(pid_t pid) {
  // Takes the innermost 25 frames of the first thread; grep keeps the lines that begin a frame,
  // such as "#0 ...", and drops gdb's other messages.
  std::string trace = Shell("gdb -p " + std::to_string(pid) + " -batch -ex 'thread apply 1 bt 25' 2>/dev/null | grep '^#'");
  return trace.empty() ? "(no stack: gdb is not installed or could not attach)" : trace;
}

unsigned long WaitForWindow(pid_t pid, const std::string& criteria, int timeoutMs) {
  int64_t deadline = NowMs() + timeoutMs;
  // --all demands that every criterion holds. Without it a window matching just the name or class
  // could belong to another process.
  std::string command =
      "xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " " + criteria + " 2>/dev/null";
  while (NowMs() < deadline) {
    // Takes the first id when several windows match. Empty output parses as 0, which is never a
    // window's id.
    unsigned long id = std::strtoul(Shell(command).c_str(), nullptr, 10);
    if (id != 0) return id;
    SleepMs(100);
  }
  return 0;
}

bool WindowSize(unsigned long window, int* width, int* height) {
  std::string info = Shell("xwininfo -id " + std::to_string(window) + " 2>/dev/null");
  size_t w = info.find("Width:");
  size_t h = info.find("Height:");
  // The offsets 6 and 7 below are the lengths of "Width:" and "Height:"; atoi skips the blanks
  // that follow.
  if (w == std::string::npos || h == std::string::npos) return false;
  *width = std::atoi(info.c_str() + w + 6);
  *height = std::atoi(info.c_str() + h + 7);
  return true;
}

bool WindowPosition(unsigned long window, int* x, int* y) {
  std::string info = Shell("xwininfo -id " + std::to_string(window) + " 2>/dev/null");
  size_t ax = info.find("Absolute upper-left X:");
  size_t ay = info.find("Absolute upper-left Y:");
  // 22 is the length of "Absolute upper-left X:". The position may be negative for a window partly
  // off the screen.
  if (ax == std::string::npos || ay == std::string::npos) return false;
  *x = std::atoi(info.c_str() + ax + 22);
  *y = std::atoi(info.c_str() + ay + 22);
  return true;
}

std::vector<unsigned long> VisibleWindows(pid_t pid, const std::string& criteria) {
  std::string list =
      Shell("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " " + criteria + " 2>/dev/null");
  std::vector<unsigned long> ids;
  const char* at = list.c_str();
  char* end = nullptr;
  // strtoul skips the newlines between ids and leaves end at its start when no number is left,
  // which ends the loop: "12\n34\n" gives 12 and 34.
  for (unsigned long id = std::strtoul(at, &end, 10); end != at; id = std::strtoul(at, &end, 10)) {
    ids.push_back(id);
    at = end;
  }
  return ids;
}

std::vector<uint32_t> Capture(const std::string& window, int width, int height) {
  std::string raw = Shell("timeout 20 import -window " + window + " -depth 8 rgb:- 2>/dev/null");
  std::vector<uint32_t> pixels;
  // Three bytes a pixel: 320 by 240 must give 230400 bytes. A failed capture or a window of
  // another size yields an empty vector, so callers check for that before indexing.
  if (raw.size() != static_cast<size_t>(width) * height * 3) return pixels;
  // Bytes FF 80 00 become 0xFF8000. The cast to uint8_t comes first because a signed char would
  // spread its sign bit over the other colours.
  for (size_t i = 0; i < raw.size(); i += 3)
    pixels.push_back((uint32_t(uint8_t(raw[i])) << 16) | (uint32_t(uint8_t(raw[i + 1])) << 8) | uint8_t(raw[i + 2]));
  return pixels;
}

std::vector<uint32_t> Capture(unsigned long window, int width, int height) {
  return Capture(std::to_string(window), width, height);
}

void PointAt(unsigned long window, int x, int y) {
  Shell("xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " + std::to_string(y));
}

unsigned long OtherWindow(pid_t pid, unsigned long main) {
  // The pattern "." matches any class name with at least one character, so the process id and
  // visibility do the choosing.
  for (unsigned long id : VisibleWindows(pid, "--class ."))
    if (id != main) return id;
  return 0;
}

// A mapped dialog may still be blank, so it counts as ready only when its capture shows at least
// three colours. Each try looks the window up afresh, which also covers one that vanishes or is
// resized between the calls. It gets the focus only then; 0 means no dialog was ready in time.
unsigned long WaitForDialog(pid_t pid, unsigned long main, int timeoutMs) {
  unsigned long dialog = 0;
  const bool drawn = WaitFor(
      [&] {
        dialog = OtherWindow(pid, main);
        int w = 0, h = 0;
        if (dialog == 0 || !WindowSize(dialog, &w, &h)) return false;
        const std::vector<uint32_t> shot = Capture(dialog, w, h);
        // More than a background and a frame.
        std::vector<uint32_t> colours;
        // The list stops growing at three colours, which keeps the search short for every pixel of
        // a large capture.
        for (uint32_t p : shot)
          if (std::find(colours.begin(), colours.end(), p) == colours.end() && colours.size() < 3) colours.push_back(p);
        return colours.size() > 2;
      },
      timeoutMs, 100);
  // dialog may hold a window that was found but never drawn, so the result of the wait decides.
  if (!drawn) return 0;
  Focus(dialog);
  return dialog;
}

bool SubmitDialog(pid_t pid, unsigned long dialog, const std::string& text, int timeoutMs) {
  // Typed once, outside the retries, so that a repeated Return does not enter the text twice. It
  // stands in single quotes for the shell and so must not contain one.
  if (!text.empty()) Shell("xdotool type --delay 30 '" + text + "'");
  auto gone = [&] {
    for (unsigned long id : VisibleWindows(pid, "--class ."))
      if (id == dialog) return false;
    return true;
  };
  // A Return can be lost, so it is sent again whenever the dialog is still there 5 seconds later.
  // The last try can run past timeoutMs by that much.
  return WaitFor(
      [&] {
        // The dialog may have closed since the last try; then no further Return is sent.
        if (gone()) return true;
        Focus(dialog);
        Shell("xdotool key Return");
        return WaitFor(gone, 5000);
      },
      timeoutMs, 50);
}

void Focus(unsigned long window) {
  Shell("xdotool windowfocus --sync " + std::to_string(window) + " 2>/dev/null");
}

// The tables are virtual-key codes in ascending order: 16 is SHIFT, 160 the left SHIFT, 65 is A,
// and "-" means nothing is down. The steps build on each other, so the function returns at the
// first one that fails.
void CheckKeysThroughABox(Child& probe, unsigned long window, int timeoutMs) {
  std::vector<std::string> tables;  // from the box's end
  std::string line;
  Focus(window);
  Shell("xdotool keydown --delay 30 Shift_L a");
  // The keys go down one by one, so smaller tables such as "16 160" may come first. The empty body
  // is intended, as the reading happens in the condition.
  while (line != "16 65 160" && ReadLineStarting(probe, "KEYS ", timeoutMs, &line)) {
  }
  EXPECT_EQ(line, "16 65 160") << "SHIFT and A not seen down";
  if (line != "16 65 160") return;
  Shell("xdotool keydown b");
  const bool asked = ReadLineStarting(probe, "BOX", timeoutMs, &line);
  // WaitForDialog also gives the box the focus, so the releases below go to the box and not to the
  // main window.
  const unsigned long box = asked ? WaitForDialog(probe.pid, window, timeoutMs) : 0;
  EXPECT_NE(box, 0u) << "no box; stderr: " << DrainErrors(probe);
  if (box == 0) return;
  Shell("xdotool keyup --delay 30 Shift_L b");
  Shell("xdotool key --delay 50 Return");
  const bool answered = ReadLineStarting(probe, "RESULT ", timeoutMs, &line);
  EXPECT_TRUE(answered && line == "1") << "the box was not answered: " << line;
  if (!answered) return;
  Focus(window);
  const bool changed = ReadLineStarting(probe, "KEYS ", timeoutMs, &line);
  EXPECT_TRUE(changed) << "the key table did not change after the box";
  if (!changed) return;
  // With this entry the list is never empty, which front() and back() below need.
  tables.push_back(line);
  Shell("xdotool keyup a");
  while (line != "-" && ReadLineStarting(probe, "KEYS ", timeoutMs, &line)) tables.push_back(line);
  EXPECT_EQ(tables.front(), "65") << "the first table after the box";
  EXPECT_EQ(tables.back(), "-") << "A's release was not seen";
  // Searching for "16" also finds "160", so this catches the left SHIFT code as well.
  for (const std::string& table : tables)
    EXPECT_EQ(table.find("16"), std::string::npos) << "SHIFT read as down after the box: " << table;
}

// A window that goes away while it is watched is an error of this connection, not of the test program.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Returns how many draws were seen, which is below the number asked for when the time runs out,
// and 0 when the display cannot be opened or lacks the damage extension.
int WaitForDraws(unsigned long window, int draws, int timeoutMs) {
  // The handler applies to the whole process and stays set after the return. Xlib's default one
  // would exit the test program.
  XSetErrorHandler(IgnoreXError);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  int damageEvent = 0, damageError = 0;
  int seen = 0;
  if (XDamageQueryExtension(display, &damageEvent, &damageError)) {
    // A report each time the damage goes from none to some; taking it away after each report asks
    // for the next. Frames drawn between two reads count once, so the count never runs ahead.
    Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
    // Makes sure the server has handled the request before the waiting starts.
    XSync(display, False);
    int64_t deadline = NowMs() + timeoutMs;
    int connection = ConnectionNumber(display);
    while (seen < draws && NowMs() < deadline) {
      while (XPending(display) > 0 && seen < draws) {
        XEvent event;
        XNextEvent(display, &event);
        // The server assigns extension events their base number at run time, so the type is
        // compared relative to it.
        if (event.type == damageEvent + XDamageNotify) {
          ++seen;
          XDamageSubtract(display, damage, None, None);
        }
      }
      XFlush(display);
      // The short wait lets the outer loop check its deadline even when nothing is drawn.
      pollfd p{connection, POLLIN, 0};
      poll(&p, 1, 50);
    }
    XDamageDestroy(display, damage);
  }
  XCloseDisplay(display);
  return seen;
}

// [SECTION] Files
ProgramFolder::ProgramFolder(const std::string& config, const std::vector<std::string>& data) {
  namespace fs = std::filesystem;
  // Each instance gets its own copy of the program, and Spawn puts the state folder beside that
  // copy, so tests do not see each other's state.
  folder_ = MakeTempFolder();
  fs::copy_file(TL_PROGRAM, program());
  fs::permissions(program(), fs::perms::owner_all);
  for (const std::string& name : data) {
    const fs::path from = fs::path(TL_BINARY_DIR) / name;
    // A name that is missing or is not a folder is skipped without an error.
    if (fs::is_directory(from)) fs::copy(from, fs::path(folder_) / name, fs::copy_options::recursive);
  }
  if (!config.empty()) WriteFile(folder_ + "/KV01.CF", config);
}

ProgramFolder::~ProgramFolder() { RemoveTree(folder_); }

// ClientSize(640, 480) gives "CLIENTW 640\nCLIENTH 480\n"; the closing newline lets further lines
// be appended.
std::string ClientSize(int width, int height) {
  return "CLIENTW " + std::to_string(width) + "\nCLIENTH " + std::to_string(height) + "\n";
}

std::string MakeTempFolder() {
  char name[] = "/tmp/tl-e2e-XXXXXX";
  // mkdtemp writes the final name into the array, which is why it is not a const string. The empty
  // result on failure is one RemoveTree ignores.
  if (mkdtemp(name) == nullptr) return std::string();
  return name;
}

void RemoveTree(const std::string& folder) {
  // The overload with an error code does not throw, which matters because destructors call this.
  std::error_code ignored;
  if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

void WriteFlatBmp(const std::string& path, int width, int height, uint32_t rgb) {
  const std::vector<uint8_t> b = editor_bitmaps::FlatBmp(width, height, rgb);
  WriteFile(path, std::string(b.begin(), b.end()));
}

// Replaces an existing file. The stream is closed on return, so a child started next reads the
// whole text.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

XServer* OnDisplay::server_ = nullptr;
std::string OnDisplay::why_;

// One server serves all tests of the suite. A failed start leaves server_ null and the reason in
// why_, and SetUp then fails each test with it.
void OnDisplay::SetUpTestSuite() {
  server_ = new XServer;
  if (!server_->Start(&why_)) {
    delete server_;
    server_ = nullptr;
  }
}

void OnDisplay::TearDownTestSuite() {
  delete server_;
  server_ = nullptr;
}

void OnDisplay::SetUp() { ASSERT_NE(server_, nullptr) << why_; }

}  // namespace e2e

namespace e2e {

namespace {

// Ends a server process this suite started, and reaps it.
void EndProcess(pid_t* pid) {
  // Needed for more than tidiness: kill with -1 would signal every process it may reach, and
  // waitpid with -1 would reap any child.
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  int status = 0;
  bool ended = false;
  // At most 100 pauses of 50 ms, about 5 seconds, before SIGKILL.
  for (int i = 0; i < 100 && !ended; ++i) {
    ended = waitpid(*pid, &status, WNOHANG) == *pid;
    if (!ended) SleepMs(50);
  }
  if (!ended) {
    kill(*pid, SIGKILL);
    waitpid(*pid, &status, 0);
  }
  *pid = -1;
}

// Starts a server in the background with its output thrown away (a pipe nobody reads would fill, and
// one closed would end it); its pid, or -1.
pid_t StartQuiet(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {}) {
  // exec replaces the shell by the server, so the returned pid is the server's own and SIGTERM
  // reaches it directly. The arguments are put in single quotes and must not contain any.
  std::string command = "exec";
  for (const std::string& a : argv) command += " '" + a + "'";
  command += " >/dev/null 2>&1";
  Child c = Spawn({"sh", "-c", command}, "", environment);
  if (c.out >= 0) close(c.out);
  if (c.err >= 0) close(c.err);
  // The caller ends the server itself (StopQuiet): the record lets go of it.
  c.out = c.err = -1;
  // With pid at -1 the destructor of c leaves the server running. The parent-death signal set in
  // Spawn still ends it with the test program.
  return std::exchange(c.pid, -1);
}

// Built from this process's id, so the setup and WaylandEnvironment arrive at the same name
// without storing it.
std::string SocketName(bool withSeat) {
  return "tl-e2e-" + std::to_string(getpid()) + (withSeat ? "-seat" : "-bare");
}

bool WaitUntil(const std::string& command, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    if (std::system(command.c_str()) == 0) return true;
    SleepMs(100);
  }
  return false;
}

}  // namespace

XServer* UnderWindowManager::server_ = nullptr;
pid_t UnderWindowManager::manager_ = -1;
std::string UnderWindowManager::why_;

void UnderWindowManager::SetUpTestSuite() {
  server_ = new XServer;
  if (!server_->Start(&why_)) {
    delete server_;
    server_ = nullptr;
    return;
  }
  // The manager is up once it has named itself on the root window; one that ended on the way (a server
  // still busy with its start on a loaded machine) is started again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    manager_ = StartQuiet({"openbox", "--sm-disable"});
    for (int waited = 0; waited < 30000; waited += 100) {
      if (std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0) return;
      int status = 0;
      // This also reaps the manager, so its pid is cleared and EndProcess below does nothing. One
      // that still runs after 30 seconds is ended there, because a screen takes only one window
      // manager.
      if (waitpid(manager_, &status, WNOHANG) == manager_) {
        manager_ = -1;
        break;
      }
      SleepMs(100);
    }
    EndProcess(&manager_);
  }
  why_ = "openbox did not start on " + std::string(getenv("DISPLAY"));
  // Clears server_, which makes SetUp report why_ for every test.
  TearDownTestSuite();
}

void UnderWindowManager::TearDownTestSuite() {
  EndProcess(&manager_);
  delete server_;
  server_ = nullptr;
}

void UnderWindowManager::SetUp() { ASSERT_NE(server_, nullptr) << why_; }

XServer* OnWayland::server_ = nullptr;
pid_t OnWayland::seated_ = -1;
pid_t OnWayland::seatless_ = -1;
std::string OnWayland::runtimeDir_;
std::string OnWayland::why_;

// The bare names remove DISPLAY and SDL_VIDEODRIVER, so the program cannot fall back to the X
// server and no inherited driver choice applies. Valid only once the suite's setup has filled
// runtimeDir_.
std::vector<std::string> OnWayland::WaylandEnvironment(bool withSeat) {
  return {"XDG_RUNTIME_DIR=" + runtimeDir_, "WAYLAND_DISPLAY=" + SocketName(withSeat), "DISPLAY", "SDL_VIDEODRIVER"};
}

void OnWayland::SetUpTestSuite() {
  server_ = new XServer;
  if (!server_->Start(&why_)) {
    delete server_;
    server_ = nullptr;
    return;
  }
  runtimeDir_ = MakeTempFolder();  // mkdtemp makes it private (0700), as Wayland sockets need
  std::string seated = SocketName(true);
  std::string bare = SocketName(false);
  std::vector<std::string> runtime{"XDG_RUNTIME_DIR=" + runtimeDir_};
  // This compositor is a window on the X server started above and gets its input through it; the
  // headless one below has no input devices.
  seated_ = StartQuiet({"weston", "--backend=x11-backend.so", "--use-pixman", "--width=1200", "--height=1000",
                        "--socket=" + seated, "--no-config", "--idle-time=0"},
                       runtime);
  seatless_ = StartQuiet({"weston", "--backend=headless-backend.so", "--use-pixman", "--width=1024",
                          "--height=768", "--socket=" + bare, "--no-config", "--idle-time=0"},
                         runtime);
  // A compositor is up once a client can list its globals.
  for (const std::string& socket : {seated, bare}) {
    std::string probe = "XDG_RUNTIME_DIR=" + runtimeDir_ + " WAYLAND_DISPLAY=" + socket + " weston-info >/dev/null 2>&1";
    // A compositor that ended early is noticed only here, when the probe runs out of time.
    if (!WaitUntil(probe, 30000)) {
      why_ = "weston did not start on " + socket;
      TearDownTestSuite();
      return;
    }
  }
}

void OnWayland::TearDownTestSuite() {
  // The compositors go first: one is a client of the X server, and both keep their sockets in the
  // folder removed next.
  EndProcess(&seated_);
  EndProcess(&seatless_);
  RemoveTree(runtimeDir_);
  runtimeDir_.clear();
  delete server_;
  server_ = nullptr;
}

void OnWayland::SetUp() { ASSERT_NE(server_, nullptr) << why_; }

}  // namespace e2e
