// Process, X server and window helpers of the end-to-end tests (see e2e_support.h).
#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace e2e {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// [SECTION] X server
// Whether a client can connect to the server of DISPLAY within the time.
bool XServer::Answers(int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    if (std::system("xdpyinfo >/dev/null 2>&1") == 0) return true;
    SleepMs(100);
  }
  return false;
}

bool XServer::Start(std::string* why) {
  // xvfb-run -a takes the first free display from its start number; starting each test program at
  // its own number keeps parallel test programs from racing for the same one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int first = 100 + static_cast<int>((getpid() * 7 + attempt * 131) % 800);
    // -noreset: a server left without clients (between two test programs) would otherwise reset, and
    // refuse the next client for that moment.
    Child c = Spawn({"xvfb-run", "-a", "-n", std::to_string(first), "-s", "-screen 0 1280x1024x24 -nolisten tcp -noreset",
                     "sh", "-c", "echo \"$$ $DISPLAY $XAUTHORITY\"; exec sleep 3600"});
    std::string line;
    if (ReadLine(c, 20000, &line)) {
      char display[64] = {}, auth[512] = {};
      int holder = 0;
      if (std::sscanf(line.c_str(), "%d %63s %511s", &holder, display, auth) >= 2) {
        runner_ = c.pid;
        holder_ = holder;
        runnerOut_ = c.out;
        runnerErr_ = c.err;
        display_ = display;
        setenv("DISPLAY", display, 1);
        if (auth[0] != 0) setenv("XAUTHORITY", auth, 1);
        unsetenv("WAYLAND_DISPLAY");  // the dialogs must come up on the same server as the window
        // On a loaded machine a server can be announced before it takes clients, or lose a race for
        // its number to another test program's: only a server that answers a client counts.
        if (Answers(20000)) {
          std::ifstream lock("/tmp/.X" + display_.substr(1) + "-lock");
          long server = 0;
          if (lock >> server && server > 0) server_ = static_cast<pid_t>(server);
          return true;
        }
        *why = "the X server on " + display_ + " did not answer";
        Stop();
        continue;
      }
    }
    *why = "xvfb-run did not start: " + DrainErrors(c);
    Kill(c);
  }
  return false;
}

void XServer::Stop() {
  if (holder_ > 0) kill(holder_, SIGTERM);  // xvfb-run then stops the server and removes its files
  if (runner_ > 0) {
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = waitpid(runner_, &status, WNOHANG) == runner_;
      if (!ended) SleepMs(50);
    }
    if (!ended) {
      kill(runner_, SIGKILL);
      waitpid(runner_, &status, 0);
    }
    // Should xvfb-run have died before its clean-up, the server it started is ended here. Only that
    // one: once xvfb-run has cleaned up, the display's number (and lock file) may already belong to
    // another test program's server.
    if (server_ > 0) {
      std::ifstream comm("/proc/" + std::to_string(server_) + "/comm");
      std::string name;
      if (comm >> name && name == "Xvfb") kill(server_, SIGTERM);
    }
  }
  for (int fd : {runnerOut_, runnerErr_})
    if (fd >= 0) close(fd);
  holder_ = runner_ = runnerOut_ = runnerErr_ = server_ = -1;
  display_.clear();
}

// [SECTION] Child processes
Child Spawn(const std::vector<std::string>& argv, const std::string& folder,
            const std::vector<std::string>& environment) {
  int out[2], err[2];
  Child child;
  if (pipe(out) != 0 || pipe(err) != 0) return child;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    for (const std::string& entry : environment) {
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
  close(out[1]);
  close(err[1]);
  SetNonBlocking(out[0]);
  SetNonBlocking(err[0]);
  child.pid = pid;
  child.out = out[0];
  child.err = err[0];
  return child;
}

bool ReadLine(Child& child, int timeoutMs, std::string* line) {
  int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    size_t end = child.outBuffer.find('\n');
    if (end != std::string::npos) {
      *line = child.outBuffer.substr(0, end);
      child.outBuffer.erase(0, end + 1);
      return true;
    }
    int64_t left = deadline - NowMs();
    if (left <= 0 || child.out < 0) return false;
    pollfd p{child.out, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(child.out, buffer, sizeof buffer);
    if (n == 0) return false;  // the child closed its output
    if (n > 0) child.outBuffer.append(buffer, static_cast<size_t>(n));
  }
}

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
      child.pid = -1;
      return true;
    }
    if (r < 0 || NowMs() >= deadline) return false;
    SleepMs(10);
  }
}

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
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return text;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
  pclose(p);
  return text;
}

std::string Backtrace(pid_t pid) {
  std::string trace = Shell("gdb -p " + std::to_string(pid) + " -batch -ex 'thread apply 1 bt 25' 2>/dev/null | grep '^#'");
  return trace.empty() ? "(no stack: gdb is not installed or could not attach)" : trace;
}

unsigned long WaitForWindow(pid_t pid, const std::string& criteria, int timeoutMs) {
  int64_t deadline = NowMs() + timeoutMs;
  std::string command =
      "xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " " + criteria + " 2>/dev/null";
  while (NowMs() < deadline) {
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
  if (w == std::string::npos || h == std::string::npos) return false;
  *width = std::atoi(info.c_str() + w + 6);
  *height = std::atoi(info.c_str() + h + 7);
  return true;
}

bool WindowPosition(unsigned long window, int* x, int* y) {
  std::string info = Shell("xwininfo -id " + std::to_string(window) + " 2>/dev/null");
  size_t ax = info.find("Absolute upper-left X:");
  size_t ay = info.find("Absolute upper-left Y:");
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
  for (unsigned long id = std::strtoul(at, &end, 10); end != at; id = std::strtoul(at, &end, 10)) {
    ids.push_back(id);
    at = end;
  }
  return ids;
}

std::vector<uint32_t> Capture(const std::string& window, int width, int height) {
  std::string raw = Shell("import -window " + window + " -depth 8 rgb:- 2>/dev/null");
  std::vector<uint32_t> pixels;
  if (raw.size() != static_cast<size_t>(width) * height * 3) return pixels;
  for (size_t i = 0; i < raw.size(); i += 3)
    pixels.push_back((uint32_t(uint8_t(raw[i])) << 16) | (uint32_t(uint8_t(raw[i + 1])) << 8) | uint8_t(raw[i + 2]));
  return pixels;
}

void Focus(unsigned long window) {
  Shell("xdotool windowfocus --sync " + std::to_string(window) + " 2>/dev/null");
}

// [SECTION] Files
std::string MakeTempFolder() {
  char name[] = "/tmp/tl-e2e-XXXXXX";
  if (mkdtemp(name) == nullptr) return std::string();
  return name;
}

void RemoveTree(const std::string& folder) {
  std::error_code ignored;
  if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

XServer* OnDisplay::server_ = nullptr;
std::string OnDisplay::why_;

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
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  int status = 0;
  bool ended = false;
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
  std::string command = "exec";
  for (const std::string& a : argv) command += " '" + a + "'";
  command += " >/dev/null 2>&1";
  Child c = Spawn({"sh", "-c", command}, "", environment);
  if (c.out >= 0) close(c.out);
  if (c.err >= 0) close(c.err);
  return c.pid;
}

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
      if (waitpid(manager_, &status, WNOHANG) == manager_) {
        manager_ = -1;
        break;
      }
      SleepMs(100);
    }
    EndProcess(&manager_);
  }
  why_ = "openbox did not start on " + std::string(getenv("DISPLAY"));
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
  seated_ = StartQuiet({"weston", "--backend=x11-backend.so", "--use-pixman", "--width=1200", "--height=1000",
                        "--socket=" + seated, "--no-config", "--idle-time=0"},
                       runtime);
  seatless_ = StartQuiet({"weston", "--backend=headless-backend.so", "--use-pixman", "--width=1024",
                          "--height=768", "--socket=" + bare, "--no-config", "--idle-time=0"},
                         runtime);
  // A compositor is up once a client can list its globals.
  for (const std::string& socket : {seated, bare}) {
    std::string probe = "XDG_RUNTIME_DIR=" + runtimeDir_ + " WAYLAND_DISPLAY=" + socket + " weston-info >/dev/null 2>&1";
    if (!WaitUntil(probe, 30000)) {
      why_ = "weston did not start on " + socket;
      TearDownTestSuite();
      return;
    }
  }
}

void OnWayland::TearDownTestSuite() {
  EndProcess(&seated_);
  EndProcess(&seatless_);
  RemoveTree(runtimeDir_);
  runtimeDir_.clear();
  delete server_;
  server_ = nullptr;
}

void OnWayland::SetUp() { ASSERT_NE(server_, nullptr) << why_; }

}  // namespace e2e
