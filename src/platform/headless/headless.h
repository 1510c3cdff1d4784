// Control of the headless backend: what a test scripts and what it reads back.
// The backend keeps the platform contract in memory: a window with a client area and no pixels on any
// screen, a virtual clock moved by sleeps, scripted input and dialog answers, a record of every dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace headless {

// Puts the backend back to its start: no window, empty queue, clock at 0, default screen 1280x1024,
// every script and record emptied, virtual clock mode.
void Reset();

// ---- screen, window, executable ------------------------------------------------------------------
void SetScreenSize(int width, int height);
void SetFrameMetrics(int frameWidth, int captionHeight);
void SetModulePath(const std::string& path);  // what GetModuleFileName answers ("" = failure)
void SetWindowCreationFails(bool fails);
platform::WindowHandle MainWindow();
// Moves the client area as a user dragging the border would: the new size message is queued.
void UserResizeClient(int width, int height, bool maximized = false);

// ---- messages and the loop -----------------------------------------------------------------------
// Queues a message for the window as if the host had sent it.
void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
// Called each time PeekMessage finds the queue empty, that is just before each frame, with the
// number of that frame (1 for the first). A test scripts input and dialog answers here.
void SetFrameHook(std::function<void(int frame)> hook);
// Posts a quit once the given number of frames have run (0 = never).
void EndAfterFrames(int frames);
int FramesStarted();

// ---- input ---------------------------------------------------------------------------------------
void SetKey(int virtualKey, bool down);
void MoveMouse(int clientX, int clientY);     // queues a mouse move message
void TurnWheel(int delta);                    // queues a wheel message (120 a notch, + away from user)
bool CursorHidden();                          // after HideCursor, until the next mouse move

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
const std::vector<SleepRecord>& Sleeps();
void ClearSleeps();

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

// ---- graphics ------------------------------------------------------------------------------------
void SetDisplayFormat(platform::DisplayFormat format);
void SetDeviceKindFails(int kind, bool fails);
// Device loss script: the next presentations report loss; the cooperative level then answers
// `level` `lostAttempts` times ... see the implementation for the order it follows.
void MakeDeviceLost(platform::CooperativeLevel levelAfterLoss, bool resetSucceeds = true);
int PresentCount();
// The last presented frame, as presented (0xAARRGGBB rows, tightly packed).
const std::vector<uint32_t>& LastFrame();
int LastFrameWidth();
int LastFrameHeight();

}  // namespace headless
