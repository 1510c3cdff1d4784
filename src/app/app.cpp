// The program's spine: start-up in its fixed order, the main window and its procedure, the main loop
// (one message per pass, a frame only when the queue is empty) and shutdown in its fixed order.
// The engine's own start and stop orders live in InitEngine and ShutdownEngine.
#include "app/app.h"

#include <cstdio>

#include "app/fatal.h"
#include "app/frame_timer.h"
#include "app/sequencer.h"
#include "config/config.h"
#include "device/device.h"
#include "frame/engine.h"
#include "input/input.h"
#include "resource/loader.h"
#include "platform/translate.h"

namespace {

constexpr uint32_t kMainWindowStyle = platform::kStyleVisible | platform::kStyleSysMenu |
                                      platform::kStyleThickFrame | platform::kStyleMinimizeBox |
                                      platform::kStyleMaximizeBox;  // 0x100F0000
// After a device reset the window keeps a caption but loses its sizing frame and maximise box.
constexpr uint32_t kRestoredStyle = platform::kStyleVisible | platform::kStyleCaption |
                                    platform::kStyleSysMenu | platform::kStyleMinimizeBox;  // 0x10CA0000
constexpr int kFrameRate = 60;
constexpr uint32_t kTimerPeriodMs = 1;
constexpr int kColourDepth = 32;
// Aspect corrections within this many pixels of the target width are not worth a resize.
constexpr int kAspectTolerance = 5;
// The client size limit when the adapter cannot be asked (the engine will not start then either).
constexpr int32_t kLargestSideUnasked = 8192;

// Written by AppMain (start-up and the main loop).
struct AppStateRecord {
  platform::Message message;  // the message most recently taken from the queue
  int32_t clientWidth = 0;    // configured client size, chosen at start-up and never changed
  int32_t clientHeight = 0;
};
AppStateRecord AppState;

// Written by CreateMainWindow, and by the procedure when the window goes away.
struct MainWindowRecord {
  platform::WindowHandle window = nullptr;
  uint32_t style = 0;
  int32_t windowWidth = 0;  // outer size at creation, also what RestoreMainWindow goes back to
  int32_t windowHeight = 0;
  bool destroyed = false;     // the destroy message came; the handle is no longer used
  bool shuttingDown = false;  // destroying at shutdown posts no further quit
};
MainWindowRecord MainWindow;

std::string StartupDirectory;  // written by start-up step 2

// The folder of a path: everything up to and including its last separator; "" when it has none.
std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// The first size that the screen is strictly larger than in both directions.
void ChooseClientSize(int screenWidth, int screenHeight) {
  struct Choice {
    int width, height;
  };
  static constexpr Choice kChoices[] = {{1280, 1024}, {1024, 768}, {800, 600}};
  AppState.clientWidth = 640;
  AppState.clientHeight = 480;
  for (const Choice& c : kChoices) {
    if (screenWidth > c.width && screenHeight > c.height) {
      AppState.clientWidth = c.width;
      AppState.clientHeight = c.height;
      break;
    }
  }
}

// A configured client side replaces the one chosen from the screen only when the device can make it:
// written as a plain number, at least 1 and at most the largest render target, as written (the
// configuration's own parsing turns any text into some number, "abc" into 5451, and wraps long ones:
// "4294967896" reads as 600). Anything else is named on one line of standard error and the screen's
// choice stays.
void ApplyConfiguredSide(const char* key, const char* what, int32_t largest, int32_t* side) {
  int32_t configured = 0;
  if (!ConfigLookupInt(key, &configured)) return;
  const char* text = ConfigLookup(key);
  bool digits = text && *text;
  int64_t written = 0;  // stops growing once past the limit
  for (const char* p = text; digits && *p; ++p) {
    digits = *p >= '0' && *p <= '9';
    if (written <= largest) written = written * 10 + (*p - '0');
  }
  if (digits && written >= 1 && written <= largest && written == configured) {
    *side = configured;
    return;
  }
  std::fprintf(stderr, std::string(what) == "width" ? TR("tessalunde: %s %s is not a client width this program can use (1 to %d); using %d\n")
                                                 : TR("tessalunde: %s %s is not a client height this program can use (1 to %d); using %d\n"),
               key,
               text ? text : "", largest, *side);
}

platform::WindowHandle LiveWindow() { return MainWindow.destroyed ? nullptr : MainWindow.window; }

void RunOneFrame() {
  KeyboardRefresh();
  MouseFrameUpdate();
  SequencerStep();
  RunFrame();
  WaitForNextFrame();
}

}  // namespace

int32_t ClientWidth() { return AppState.clientWidth; }
int32_t ClientHeight() { return AppState.clientHeight; }
platform::WindowHandle MainWindowHandle() { return LiveWindow(); }
const std::string& GetStartupDirectory() { return StartupDirectory; }

bool CreateMainWindow(platform::WindowProc procedure) {
  MainWindow = MainWindowRecord{};
  int frame = platform::GetSystemMetric(platform::Metric::FrameWidth);
  int caption = platform::GetSystemMetric(platform::Metric::CaptionHeight);
  // The sizing frame's width serves for both directions.
  MainWindow.windowWidth = AppState.clientWidth + 2 * frame;
  MainWindow.windowHeight = AppState.clientHeight + 2 * frame + caption;
  MainWindow.style = kMainWindowStyle;
  MainWindow.window = platform::CreateMainWindow("KV", "Tessalunde", MainWindow.style, platform::kUseDefault,
                                                 platform::kUseDefault, MainWindow.windowWidth,
                                                 MainWindow.windowHeight, procedure);
  return MainWindow.window != nullptr;
}

namespace {
void (*FileDropHandler)(const char* path) = nullptr;  // written by SetFileDropHandler
}  // namespace

void SetFileDropHandler(void (*handler)(const char* path)) { FileDropHandler = handler; }

namespace {
bool (*CloseHandler)(bool ending) = nullptr;  // written by SetCloseHandler
}  // namespace

void SetCloseHandler(bool (*handler)(bool ending)) { CloseHandler = handler; }

namespace {
void (*EndHandler)() = nullptr;  // written by SetEndHandler
}  // namespace

void SetEndHandler(void (*handler)()) { EndHandler = handler; }

intptr_t MainWindowProc(platform::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case platform::kMsgDestroy:
      if (window == MainWindow.window) MainWindow.destroyed = true;
      if (!MainWindow.shuttingDown) platform::PostQuitMessage(0);
      break;
    case platform::kMsgEndSession:  // the session ends whatever wParam says
      if (CloseHandler) CloseHandler(true);
      platform::PostQuitMessage(0);
      break;
    case platform::kMsgSize:
      KeepClientAspect(EngineLayoutWidth(), EngineLayoutHeight(), wParam == platform::kSizeMaximized);
      break;
    case platform::kMsgMouseMove:
      MouseOnMove(lParam);
      break;
    case platform::kMsgMouseWheel:
      MouseOnWheel(wParam);
      break;
    case platform::kMsgClose:
      if (window == MainWindow.window && CloseHandler && !CloseHandler(platform::EndRequested())) return 0;
      break;
    case platform::kMsgDropFile:
      if (FileDropHandler && lParam) FileDropHandler(reinterpret_cast<const char*>(lParam));
      break;
    default:
      break;
  }
  return platform::DefWindowProc(window, message, wParam, lParam);
}

// The client height stays and the width follows the layout's aspect ratio. Size messages that come
// while the window is being made (no layout yet) or while it is minimised (no height) change nothing.
// A maximised (or fullscreen) window keeps the size the host gave it, the work area, where the rule
// could not fit; the host shows the picture there at its aspect with bars, and restores the earlier size.
void KeepClientAspect(int32_t layoutWidth, int32_t layoutHeight, bool maximized) {
  platform::WindowHandle window = LiveWindow();
  int w = 0, h = 0;
  platform::GetClientSize(window, &w, &h);
  if (maximized || w == 0 || h == 0 || layoutHeight == 0) return;
  int32_t target = static_cast<int32_t>(static_cast<int64_t>(layoutWidth) * h / layoutHeight);
  int32_t off = w - target;
  if (off <= kAspectTolerance && off >= -kAspectTolerance) return;
  int frame = platform::GetSystemMetric(platform::Metric::FrameWidth);
  int caption = platform::GetSystemMetric(platform::Metric::CaptionHeight);
  int outerWidth = target + 2 * frame;
  int outerHeight = h + 2 * frame + caption;
  // The window keeps its place.
  platform::SetWindowPos(window, platform::ZOrder::Top, 0, 0, outerWidth, outerHeight,
                         platform::kPosNoOwnerZOrder | platform::kPosNoMove);
}

void RestoreMainWindow() {
  platform::WindowHandle window = LiveWindow();
  if (!window) return;
  platform::SetWindowPos(window, platform::ZOrder::NoTopMost, 0, 0, MainWindow.windowWidth,
                         MainWindow.windowHeight, 0);
  platform::SetWindowStyle(window, kRestoredStyle);
  platform::ShowWindowNormal(window);
  platform::UpdateWindow(window);
}

int AppMain(const SceneRow* scenes) {
  AppState = AppStateRecord{};
  MainWindow = MainWindowRecord{};
  FileDropHandler = nullptr;
  CloseHandler = nullptr;
  EndHandler = nullptr;
  // What the layers below cannot know: how the main window is put back after a device reset, and how
  // an unusable data file ends the program.
  SetWindowRestoreHook(RestoreMainWindow);
  SetLoaderFatalExit(FatalError);

  // The program's folder becomes the current directory, so every relative path is the program's own.
  std::string module = platform::GetModuleFileName();
  std::string folder = module.empty() ? std::string() : FolderOf(module);
  platform::SetCurrentDirectory(folder);
  StartupDirectory = platform::GetCurrentDirectory();

  ConfigRead("KV01.CF");

  ChooseClientSize(platform::GetSystemMetric(platform::Metric::ScreenWidth),
                   platform::GetSystemMetric(platform::Metric::ScreenHeight));
  int largestWidth = 0, largestHeight = 0;
  if (!LargestRenderTarget(&largestWidth, &largestHeight)) largestWidth = largestHeight = kLargestSideUnasked;
  ApplyConfiguredSide("CLIENTW", "width", largestWidth, &AppState.clientWidth);
  ApplyConfiguredSide("CLIENTH", "height", largestHeight, &AppState.clientHeight);

  if (!CreateMainWindow(MainWindowProc)) {
    std::fprintf(stderr, "%s", TR("tessalunde: cannot create the main window (is a display available?)\n"));
    return 1;
  }

  PerfCounterInit();
  FrameTimerInit(kFrameRate);

  // The back buffer gets the measured client size; the layout keeps the configured one.
  ScreenDescription description{};
  description.screenWidth = AppState.clientWidth;
  description.screenHeight = AppState.clientHeight;
  description.layoutWidth = AppState.clientWidth;
  description.layoutHeight = AppState.clientHeight;
  description.reserved = 0;
  int measuredWidth = 0, measuredHeight = 0;
  platform::GetClientSize(MainWindow.window, &measuredWidth, &measuredHeight);
  if (!InitEngine(MainWindow.window, measuredWidth, measuredHeight, kColourDepth, &description)) {
    std::fprintf(stderr, "%s", TR("tessalunde: cannot start the engine (no graphics device)\n"));
    MainWindow.shuttingDown = true;
    platform::DestroyWindow(LiveWindow());
    return 1;
  }

  KeyboardInit();
  MouseInit(LiveWindow(), EngineLayoutWidth(), EngineLayoutHeight());
  SequencerInit(scenes);
  platform::TimeBeginPeriod(kTimerPeriodMs);

  for (;;) {
    if (platform::PeekMessage(&AppState.message)) {
      if (AppState.message.message == platform::kMsgQuit) break;
      platform::TranslateMessage(AppState.message);
      platform::DispatchMessage(AppState.message);
    } else {
      RunOneFrame();
    }
    platform::EnableWindow(LiveWindow(), true);
  }

  platform::TimeEndPeriod(kTimerPeriodMs);
  if (EndHandler) EndHandler();
  SequencerShutdown();
  ShutdownEngine();
  // An end of session leaves the window standing; it goes now, without asking for another quit.
  MainWindow.shuttingDown = true;
  if (LiveWindow()) platform::DestroyWindow(LiveWindow());
  return 0;
}
