// The headless backend: the platform contract kept in memory for tests and batch runs.
// Window, message queue, key table, clocks and modal dialogs live in one record that the test scripts
// through headless.h. The presentation functions and the graphics script live in graphics.cpp.
#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <list>
#include <utility>

#include "platform/files.h"
#include "platform/headless/headless.h"
#include "platform/realtime.h"
#include "platform/scale.h"

struct platform::Window {
  headless::WindowRecord record;
  platform::WindowProc procedure = nullptr;
};

namespace headless {

namespace {

constexpr int kKeyCount = 256;
constexpr double kDefaultYieldCost = 0.05;  // milliseconds a virtual Sleep(0) takes

struct FileAnswer {
  bool accepted;
  std::string path;
};

// The whole backend; written by Reset, the platform calls below and the test's control calls.
struct HeadlessState {
  // screen and host (written by the test)
  int screenWidth = 1280;
  int screenHeight = 1024;
  int frameWidth = 0;
  int captionHeight = 0;
  bool windowCreationFails = false;
  // the one main window (written by CreateMainWindow, DestroyWindow and the window calls)
  platform::Window window;
  bool windowExists = false;
  // messages and the loop (written by the posting calls and PeekMessage)
  std::deque<platform::Message> queue;
  bool quitPending = false;
  int quitCode = 0;
  std::function<void(int)> frameHook;
  int hookCalledFor = 0;  // the frame number whose hook has already run
  int endAfterFrames = 0;
  bool endRequested = false;  // written by RequestEnd
  int framesStarted = 0;
  // input (written by SetKey, MoveMouse, HideCursor)
  uint8_t keys[kKeyCount] = {};     // the devices: what is down now
  uint8_t pressedSinceSnapshot[kKeyCount] = {};  // went down since the last GetKeyboardState
  std::deque<std::function<void()>> dialogInput;  // what the user does inside the coming dialogs
  bool cursorHidden = false;
  // time (written by the sleeps and the clock controls)
  bool realClock = false;
  int64_t virtualNs = 0;
  uint32_t millisecondOffset = 0;  // added to the clock's own milliseconds
  double yieldCost = kDefaultYieldCost;
  bool counterAvailable = true;
  std::vector<SleepRecord> sleeps;
  int periodsRaised = 0;
  // dialogs (written by the dialog calls and the test's answers)
  std::vector<DialogRecord> dialogs;
  std::deque<int> boxAnswers;
  std::deque<FileAnswer> fileAnswers;
};

HeadlessState& State() {
  static HeadlessState state;
  return state;
}

platform::WindowHandle Live(platform::WindowHandle window) {
  HeadlessState& s = State();
  return (s.windowExists && window == &s.window) ? window : nullptr;
}

void ClientFromOuter(WindowRecord& r) {
  HeadlessState& s = State();
  r.clientWidth = std::max(0, r.outerWidth - 2 * s.frameWidth);
  r.clientHeight = std::max(0, r.outerHeight - 2 * s.frameWidth - s.captionHeight);
}

intptr_t PackSize(int width, int height) {
  return static_cast<intptr_t>((static_cast<uint32_t>(width) & 0xFFFF) |
                               ((static_cast<uint32_t>(height) & 0xFFFF) << 16));
}

// The host sends the size message straight to the procedure when the program itself resizes.
void SendSize() {
  HeadlessState& s = State();
  if (!s.windowExists || !s.window.procedure) return;
  WindowRecord& r = s.window.record;
  s.window.procedure(&s.window, platform::kMsgSize,
                     r.maximized ? platform::kSizeMaximized : platform::kSizeRestored,
                     PackSize(r.clientWidth, r.clientHeight));
}

int64_t RealOrVirtualNs() {
  HeadlessState& s = State();
  return s.realClock ? platform::realtime::CounterNow() : s.virtualNs;
}

}  // namespace

__attribute__((weak)) void ResetGraphics() {}

void Reset() {
  HeadlessState& s = State();
  s = HeadlessState{};
  platform::OverrideModuleFileName(nullptr);
  for (platform::UserFolder which :
       {platform::UserFolder::Home, platform::UserFolder::Pictures, platform::UserFolder::Documents})
    platform::OverrideUserFolder(which, nullptr);
  platform::OverrideReadOnlyFolders({});
  ResetGraphics();
}

// ---- screen, window, executable ------------------------------------------------------------------
void SetScreenSize(int width, int height) {
  State().screenWidth = width;
  State().screenHeight = height;
}

void SetFrameMetrics(int frameWidth, int captionHeight) {
  State().frameWidth = frameWidth;
  State().captionHeight = captionHeight;
}

void SetModulePath(const std::string& path) { platform::OverrideModuleFileName(&path); }

void SetUserFolder(platform::UserFolder which, const std::string& path) { platform::OverrideUserFolder(which, &path); }
void SetReadOnlyFolders(const std::vector<std::string>& folders) { platform::OverrideReadOnlyFolders(folders); }

void SetWindowCreationFails(bool fails) { State().windowCreationFails = fails; }

platform::WindowHandle MainWindow() {
  HeadlessState& s = State();
  return s.windowExists ? &s.window : nullptr;
}

const WindowRecord* WindowState() {
  HeadlessState& s = State();
  return s.windowExists ? &s.window.record : nullptr;
}

void UserResizeClient(int width, int height, bool maximized) {
  HeadlessState& s = State();
  if (!s.windowExists) return;
  WindowRecord& r = s.window.record;
  r.clientWidth = width;
  r.clientHeight = height;
  r.outerWidth = width + 2 * s.frameWidth;
  r.outerHeight = height + 2 * s.frameWidth + s.captionHeight;
  r.maximized = maximized;
  PostMessage(platform::kMsgSize, maximized ? platform::kSizeMaximized : platform::kSizeRestored,
              PackSize(width, height));
}

// ---- messages and the loop -----------------------------------------------------------------------
void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  HeadlessState& s = State();
  s.queue.push_back({s.windowExists ? &s.window : nullptr, message, wParam, lParam});
}

void SetFrameHook(std::function<void(int frame)> hook) { State().frameHook = std::move(hook); }
void EndAfterFrames(int frames) { State().endAfterFrames = frames; }
void RequestEnd() {
  State().endRequested = true;
  PostMessage(platform::kMsgClose, 0, 0);
}
int FramesStarted() { return State().framesStarted; }

// ---- input ---------------------------------------------------------------------------------------
void SetKey(int virtualKey, bool down) {
  if (virtualKey < 0 || virtualKey >= kKeyCount) return;
  HeadlessState& s = State();
  if (down && !s.keys[virtualKey]) s.pressedSinceSnapshot[virtualKey] = 0x80;
  s.keys[virtualKey] = down ? 0x80 : 0x00;
}

void DuringNextDialog(std::function<void()> input) { State().dialogInput.push_back(std::move(input)); }

void MoveMouse(int clientX, int clientY) {
  State().cursorHidden = false;  // the arrow comes back as soon as the pointer moves
  PostMessage(platform::kMsgMouseMove, 0, PackSize(clientX, clientY));
}

void TurnWheel(int delta) {
  uintptr_t high = static_cast<uintptr_t>(static_cast<uint16_t>(static_cast<int16_t>(delta))) << 16;
  PostMessage(platform::kMsgMouseWheel, high, 0);
}

bool CursorHidden() { return State().cursorHidden; }

void DropFile(const std::string& path) {
  // A list keeps each path where its message points until the backend is reset.
  static std::list<std::string> dropped;
  if (State().queue.empty()) dropped.clear();
  dropped.push_back(path);
  PostMessage(platform::kMsgDropFile, 0, reinterpret_cast<intptr_t>(dropped.back().c_str()));
}

// ---- time ----------------------------------------------------------------------------------------
void UseRealClock(bool real) { State().realClock = real; }
void AdvanceClock(double milliseconds) { State().virtualNs += std::llround(milliseconds * 1e6); }

void SetMillisecondClock(uint32_t ms) {
  uint32_t own = static_cast<uint32_t>(RealOrVirtualNs() / 1000000);
  State().millisecondOffset = ms - own;
}

void SetYieldCost(double milliseconds) { State().yieldCost = milliseconds; }
void SetPerformanceCounterAvailable(bool available) { State().counterAvailable = available; }
const std::vector<SleepRecord>& Sleeps() { return State().sleeps; }
void ClearSleeps() { State().sleeps.clear(); }
int TimerPeriodsRaised() { return State().periodsRaised; }

// ---- dialogs -------------------------------------------------------------------------------------
const std::vector<DialogRecord>& Dialogs() { return State().dialogs; }
void ClearDialogs() { State().dialogs.clear(); }
void QueueMessageBoxAnswer(int id) { State().boxAnswers.push_back(id); }
int PendingDialogAnswers() { return int(State().boxAnswers.size() + State().fileAnswers.size()); }
void QueueFileDialogAnswer(bool accepted, const std::string& path) {
  State().fileAnswers.push_back({accepted, path});
}

}  // namespace headless

// =================================================================================================
// The platform contract
// =================================================================================================
namespace platform {

using headless::State;

// ---- window --------------------------------------------------------------------------------------
int GetSystemMetric(Metric metric) {
  headless::HeadlessState& s = State();
  switch (metric) {
    case Metric::ScreenWidth: return s.screenWidth;
    case Metric::ScreenHeight: return s.screenHeight;
    case Metric::FrameWidth: return s.frameWidth;
    case Metric::CaptionHeight: return s.captionHeight;
    case Metric::FullScreenWidth: return s.screenWidth;
  }
  return 0;
}

WindowHandle CreateMainWindow(const char* className, const char* title, uint32_t style, int x, int y,
                              int outerWidth, int outerHeight, WindowProc procedure) {
  headless::HeadlessState& s = State();
  if (s.windowCreationFails || s.windowExists) return nullptr;
  s.window = Window{};
  headless::WindowRecord& r = s.window.record;
  r.className = className ? className : "";
  r.title = title ? title : "";
  r.style = style;
  r.x = x == kUseDefault ? 0 : x;
  r.y = y == kUseDefault ? 0 : y;
  r.outerWidth = outerWidth;
  r.outerHeight = outerHeight;
  r.shown = (style & kStyleVisible) != 0;
  headless::ClientFromOuter(r);
  s.window.procedure = procedure;
  s.windowExists = true;
  // A new window gets its first size message while it is being created.
  headless::SendSize();
  return &s.window;
}

void DestroyWindow(WindowHandle window) {
  headless::HeadlessState& s = State();
  if (!headless::Live(window)) return;
  WindowProc procedure = s.window.procedure;
  if (procedure) procedure(window, kMsgDestroy, 0, 0);
  s.windowExists = false;
}

void GetClientSize(WindowHandle window, int* width, int* height) {
  int w = 0, h = 0;
  if (headless::Live(window)) {
    w = State().window.record.clientWidth;
    h = State().window.record.clientHeight;
  }
  if (width) *width = w;
  if (height) *height = h;
}

void SetWindowPos(WindowHandle window, ZOrder order, int x, int y, int outerWidth, int outerHeight,
                  uint32_t flags) {
  if (!headless::Live(window)) return;
  headless::WindowRecord& r = State().window.record;
  r.setPosCalls++;
  r.lastZOrder = order;
  r.lastPosFlags = flags;
  if (!(flags & kPosNoMove)) {
    r.x = x;
    r.y = y;
  }
  int oldW = r.clientWidth, oldH = r.clientHeight;
  r.outerWidth = outerWidth;
  r.outerHeight = outerHeight;
  headless::ClientFromOuter(r);
  if (r.clientWidth != oldW || r.clientHeight != oldH) headless::SendSize();
}

// A maximised window shows the picture at its aspect with bars, as the desktop does.
void GetPictureArea(WindowHandle window, int width, int height, int* x, int* y, int* areaWidth, int* areaHeight) {
  int cw = 0, ch = 0;
  GetClientSize(window, &cw, &ch);
  PictureRect r{0, 0, cw, ch};
  if (headless::Live(window) && State().window.record.maximized) r = FitKeepingAspect(cw, ch, width, height);
  *x = r.x;
  *y = r.y;
  *areaWidth = r.width;
  *areaHeight = r.height;
}

void SetWindowStyle(WindowHandle window, uint32_t style) {
  if (headless::Live(window)) State().window.record.style = style;
}

void ShowWindowNormal(WindowHandle window) {
  if (!headless::Live(window)) return;
  State().window.record.shown = true;
  State().window.record.maximized = false;
}

void UpdateWindow(WindowHandle) {}

void EnableWindow(WindowHandle window, bool enable) {
  if (headless::Live(window)) State().window.record.enabled = enable;
}

std::string GetWindowTitle(WindowHandle window) {
  return headless::Live(window) ? State().window.record.title : std::string();
}

uint32_t GetWindowStyle(WindowHandle window) {
  return headless::Live(window) ? State().window.record.style : 0;
}

// ---- messages ------------------------------------------------------------------------------------
bool PeekMessage(Message* out) {
  headless::HeadlessState& s = State();
  for (;;) {
    if (!s.queue.empty()) {
      *out = s.queue.front();
      s.queue.pop_front();
      return true;
    }
    // The quit message comes only once nothing else waits.
    if (s.quitPending) {
      s.quitPending = false;
      *out = Message{nullptr, kMsgQuit, static_cast<uintptr_t>(s.quitCode), 0};
      return true;
    }
    // The queue is empty: a frame is about to start. The hook may script input and queue messages,
    // which are handled before that frame.
    int next = s.framesStarted + 1;
    if (s.hookCalledFor != next) {
      s.hookCalledFor = next;
      if (s.frameHook) {
        s.frameHook(next);
        if (!s.queue.empty() || s.quitPending) continue;
      }
    }
    s.framesStarted = next;
    if (s.endAfterFrames > 0 && s.framesStarted >= s.endAfterFrames) PostQuitMessage(0);
    return false;
  }
}

void TranslateMessage(const Message&) {}

intptr_t DispatchMessage(const Message& message) {
  headless::HeadlessState& s = State();
  if (message.message == kMsgQuit) return 0;
  WindowHandle target = message.window ? headless::Live(message.window) : headless::MainWindow();
  if (!target || !s.window.procedure) return 0;
  return s.window.procedure(target, message.message, message.wParam, message.lParam);
}

intptr_t DefWindowProc(WindowHandle window, uint32_t message, uintptr_t, intptr_t) {
  if (message == kMsgClose) DestroyWindow(window);
  return 0;
}

void PostQuitMessage(int exitCode) {
  State().quitPending = true;
  State().quitCode = exitCode;
}

// ---- input ---------------------------------------------------------------------------------------
// What is down now, and what went down since the last snapshot and is up again (a tap).
void GetKeyboardState(uint8_t table[256]) {
  headless::HeadlessState& s = State();
  for (int i = 0; i < headless::kKeyCount; ++i) table[i] = s.keys[i] | s.pressedSinceSnapshot[i];
  std::fill(std::begin(s.pressedSinceSnapshot), std::end(s.pressedSinceSnapshot), 0);
}

void HideCursor() { State().cursorHidden = true; }

// ---- time ----------------------------------------------------------------------------------------
bool QueryPerformanceFrequency(int64_t* frequency) {
  if (!State().counterAvailable) {
    if (frequency) *frequency = 0;
    return false;
  }
  if (frequency) *frequency = realtime::kCounterFrequency;
  return true;
}

bool QueryPerformanceCounter(int64_t* counter) {
  if (!State().counterAvailable) {
    if (counter) *counter = 0;
    return false;
  }
  if (counter) *counter = headless::RealOrVirtualNs();
  return true;
}

uint32_t TimeGetTime() {
  return static_cast<uint32_t>(headless::RealOrVirtualNs() / 1000000) + State().millisecondOffset;
}

bool TimeGetDevCaps(TimeCaps* caps) {
  if (!caps) return false;
  caps->periodMin = 1;
  caps->periodMax = 1000000;
  return true;
}

void TimeBeginPeriod(uint32_t) {
  State().periodsRaised++;
  if (State().realClock) realtime::RaiseTimerPrecision();
}

void TimeEndPeriod(uint32_t) {
  if (State().periodsRaised == 0) return;
  State().periodsRaised--;
  if (State().realClock) realtime::LowerTimerPrecision();
}

void Sleep(uint32_t ms) {
  headless::HeadlessState& s = State();
  if (s.realClock) {
    realtime::SleepMilliseconds(ms);
    return;
  }
  s.sleeps.push_back({ms});
  if (ms == 0)
    s.virtualNs += std::llround(s.yieldCost * 1e6);
  else
    s.virtualNs += static_cast<int64_t>(ms) * 1000000;
}

// ---- modal user interface ------------------------------------------------------------------------
bool EndRequested() { return State().endRequested; }

namespace {
// The user's input while a dialog is open goes to the dialog: afterwards the keys and buttons read as
// the devices are (one let go inside reads as up, one held through as held), and no press made and
// ended inside it is left over for the window.
void InputInsideDialog() {
  headless::HeadlessState& s = State();
  if (!s.dialogInput.empty()) {
    std::function<void()> input = std::move(s.dialogInput.front());
    s.dialogInput.pop_front();
    input();
  }
  std::fill(std::begin(s.pressedSinceSnapshot), std::end(s.pressedSinceSnapshot), 0);
}
}  // namespace

int MessageBox(const std::string& title, const std::string& body, MessageBoxKind kind) {
  headless::HeadlessState& s = State();
  headless::DialogRecord record{};
  record.kind = headless::DialogKind::MessageBox;
  record.title = title;
  record.body = body;
  record.boxKind = kind;
  s.dialogs.push_back(record);
  InputInsideDialog();
  // Unscripted, a box takes its first answer, except the question before changes are thrown away,
  // which discards: a test that does not expect it neither writes files nor stalls.
  if (s.boxAnswers.empty()) return kind == MessageBoxKind::SaveDiscardCancel ? kIdNo : kIdOk;
  int answer = s.boxAnswers.front();
  s.boxAnswers.pop_front();
  return answer;
}

namespace {
bool FileDialog(headless::DialogKind kind, const FileDialogRequest& request, std::string* path) {
  headless::HeadlessState& s = State();
  headless::DialogRecord record{};
  record.kind = kind;
  record.title = request.title;
  record.boxKind = MessageBoxKind::Ok;
  record.filters = request.filters;
  record.startFolder = request.startFolder;
  s.dialogs.push_back(record);
  InputInsideDialog();
  if (s.fileAnswers.empty()) return false;
  headless::FileAnswer answer = s.fileAnswers.front();
  s.fileAnswers.pop_front();
  if (answer.accepted && path) *path = answer.path;
  return answer.accepted;
}
}  // namespace

bool OpenFileDialog(const FileDialogRequest& request, std::string* path) {
  return FileDialog(headless::DialogKind::OpenFile, request, path);
}

bool SaveFileDialog(const FileDialogRequest& request, std::string* path) {
  return FileDialog(headless::DialogKind::SaveFile, request, path);
}

}  // namespace platform
