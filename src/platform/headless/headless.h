// Control of the headless backend: what a test scripts and what it reads back.
// The backend keeps the platform contract in memory: a window with a client area and no pixels on any
// screen, a virtual clock moved by sleeps, scripted input and dialog answers, a record of every dialog.
// What a program itself may use of it (start, module path, frame hook) is in backend.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/headless/backend.h"
#include "platform/platform.h"

namespace headless {

// ---- screen, window, executable ------------------------------------------------------------------
void SetScreenSize(int width, int height);
void SetFrameMetrics(int frameWidth, int captionHeight);
void SetWindowCreationFails(bool fails);
platform::WindowHandle MainWindow();
// Moves the client area as a user dragging the border would: the new size message is queued.
void UserResizeClient(int width, int height, bool maximized = false);
// What the host knows of the main window; null when there is none.
struct WindowRecord {
  std::string className;
  std::string title;
  uint32_t style = 0;
  int x = 0, y = 0;                       // outer position on the screen
  int outerWidth = 0, outerHeight = 0;
  int clientWidth = 0, clientHeight = 0;  // outer size less the frame metrics
  bool maximized = false;
  bool shown = false;                     // ShowWindowNormal was called
  bool enabled = true;
  int setPosCalls = 0;                    // SetWindowPos calls, with the last one's z-order and flags
  platform::ZOrder lastZOrder = platform::ZOrder::Top;
  uint32_t lastPosFlags = 0;
};
const WindowRecord* WindowState();

// ---- the user's folders -------------------------------------------------------------------------
// What GetUserFolder answers for one folder (the real answer until set), and folders CanWriteFolder
// answers false for although the host would let this process write them.
void SetUserFolder(platform::UserFolder which, const std::string& path);
void SetReadOnlyFolders(const std::vector<std::string>& folders);

// ---- messages and the loop -----------------------------------------------------------------------
// Queues a message for the window as if the host had sent it.
void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
// The program is ended from outside, as SIGTERM ends it on the desktop: EndRequested() becomes true
// and the window gets a close.
void RequestEnd();
// The frame hook (backend.h) is where a test scripts input and dialog answers.

// ---- input ---------------------------------------------------------------------------------------
// A key or button goes down or up on the device. The snapshot (GetKeyboardState) reads what is down,
// and also what went down since the last snapshot and is up again: a tap is seen once.
void SetKey(int virtualKey, bool down);
// Runs `input` (SetKey, MoveMouse...) inside the next dialog or message box, as the user's doing while
// it is open, one function a dialog. However that ends, the keys read as the devices are.
void DuringNextDialog(std::function<void()> input);
void MoveMouse(int clientX, int clientY);     // queues a mouse move message
void TurnWheel(int delta);                    // queues a wheel message (120 a notch, + away from user)
bool CursorHidden();                          // after HideCursor, until the next mouse move
void DropFile(const std::string& path);       // queues a file drop onto the window

// ---- time ----------------------------------------------------------------------------------------
// Virtual mode (default): the clock moves only through Sleep and AdvanceClock, Sleep(0) moves it by
// the yield cost (default 0.05 ms). Real mode reads the machine's clocks and really sleeps (benchmarks).
void UseRealClock(bool real);
void AdvanceClock(double milliseconds);
void SetMillisecondClock(uint32_t ms);  // next TimeGetTime answers; the counter keeps running
void SetYieldCost(double milliseconds);
void SetPerformanceCounterAvailable(bool available);
struct SleepRecord {
  uint32_t ms;
};
// Every Sleep asked for in virtual mode, in order (real mode keeps none).
const std::vector<SleepRecord>& Sleeps();
void ClearSleeps();
// TimeBeginPeriod calls not yet matched by TimeEndPeriod.
int TimerPeriodsRaised();

// ---- dialogs -------------------------------------------------------------------------------------
enum class DialogKind { MessageBox, OpenFile, SaveFile };
struct DialogRecord {
  DialogKind kind;
  std::string title;
  std::string body;                         // message boxes
  platform::MessageBoxKind boxKind;         // message boxes
  std::vector<platform::FileFilter> filters;  // file dialogs
  std::string startFolder;                  // file dialogs
};
const std::vector<DialogRecord>& Dialogs();
void ClearDialogs();
// Answers for the next dialogs, used in order; with none queued a message box answers OK and a file
// dialog answers cancel.
void QueueMessageBoxAnswer(int id);
void QueueFileDialogAnswer(bool accepted, const std::string& path = "");
// Answers queued and not yet used (message boxes and file dialogs together).
int PendingDialogAnswers();

// ---- graphics ------------------------------------------------------------------------------------
// Puts the graphics script back to its start; Reset calls it. Defined beside the presentation functions
// (a no-op stands in until they exist).
void ResetGraphics();
// What GetDisplayFormat answers (X8R8G8B8 by default; R5G6B5 stands for a 16-bit desktop).
void SetDisplayFormat(platform::DisplayFormat format);
// Presentations copy the frame themselves, as a window that stretches the frame does, instead of
// through the device's row splitter (off by default).
void SetPresentCopiesDirectly(bool directly);
// CanCreateDevice(kind) answers false for a failing kind (0 hardware, 1 software vertex processing,
// 2 reference); every kind works by default.
void SetDeviceKindFails(int kind, bool fails);
// Device loss script. The next presentation reports loss and shows nothing; then the cooperative level:
// - Ok: answers Ok once; the device works again without a reset.
// - DeviceNotReset: answers DeviceNotReset; ResetDevice then succeeds, or, with resetSucceeds false,
//   fails once (the next presentation reports loss again and the second reset succeeds).
// - DeviceLost: answers DeviceLost `lostAttempts` times, each followed by a presentation that reports
//   loss again, then DeviceNotReset and a reset as above.
void MakeDeviceLost(platform::CooperativeLevel levelAfterLoss, bool resetSucceeds = true, int lostAttempts = 1);
// Whether a loss script is still running (the device has not come back yet).
bool DeviceLossPending();
int PresentCount();       // presentations asked for, lost ones included
int PartialPresentCount();       // presentations of some rectangles of the frame only (none included)
int64_t PresentedPixelCount();   // pixels copied into the kept frame by all presentations
int ShownFrameCount();    // presentations that showed a frame
int ResetDeviceCount();   // ResetDevice calls, failed ones included
// The last shown frame, as presented (0xAARRGGBB rows, tightly packed).
const std::vector<uint32_t>& LastFrame();
int LastFrameWidth();
int LastFrameHeight();
// The pixel at (x, y) of the last shown frame; 0 outside it.
uint32_t LastFramePixel(int x, int y);

}  // namespace headless
