// The platform contract: everything the engine asks of the host, and nothing more.
// Two backends implement it (sdl/ for the desktop, headless/ for tests); a program links one.
// Message numbers, key codes and packing follow the window system the engine was written for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------------------------
// [SECTION] Window
// ---------------------------------------------------------------------------------------------
struct Window;  // opaque; one main window per program
using WindowHandle = Window*;

// Window style bits (the values of the original window system).
constexpr uint32_t kStyleVisible = 0x10000000;
constexpr uint32_t kStyleCaption = 0x00C00000;
constexpr uint32_t kStyleSysMenu = 0x00080000;
constexpr uint32_t kStyleThickFrame = 0x00040000;  // sizing frame
constexpr uint32_t kStyleMinimizeBox = 0x00020000;
constexpr uint32_t kStyleMaximizeBox = 0x00010000;

// Positioning flags and z-order for SetWindowPos.
constexpr uint32_t kPosNoMove = 0x0002;
constexpr uint32_t kPosNoOwnerZOrder = 0x0200;
enum class ZOrder { Top, NoTopMost };

constexpr int kUseDefault = static_cast<int>(0x80000000);  // let the host place the window

// System metrics the engine reads.
enum class Metric {
  ScreenWidth,      // width of the primary screen
  ScreenHeight,     // height of the primary screen
  FrameWidth,       // width of a sizing frame (0 where the host does not tell)
  CaptionHeight,    // height of a caption bar (0 where the host does not tell)
  FullScreenWidth,  // width of a maximised window's client area
};
int GetSystemMetric(Metric metric);

using WindowProc = intptr_t (*)(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Registers the class (its procedure receives every message of windows of that class) and creates the
// window at the given outer size. Returns null when no window can be made (for example: no display).
WindowHandle CreateMainWindow(const char* className, const char* title, uint32_t style, int x, int y,
                              int outerWidth, int outerHeight, WindowProc procedure);
void DestroyWindow(WindowHandle window);  // sends the destroy message to the procedure
void GetClientSize(WindowHandle window, int* width, int* height);
void SetWindowPos(WindowHandle window, ZOrder order, int x, int y, int outerWidth, int outerHeight,
                  uint32_t flags);
void SetWindowStyle(WindowHandle window, uint32_t style);
void ShowWindowNormal(WindowHandle window);
void UpdateWindow(WindowHandle window);
void EnableWindow(WindowHandle window, bool enable);
std::string GetWindowTitle(WindowHandle window);
// Where a picture of the given size is shown in the client area (x, y, width, height in client pixels):
// all of it, except in a maximised or fullscreen window, where the picture keeps its aspect, centred,
// with black bars in the rest.
void GetPictureArea(WindowHandle window, int width, int height, int* x, int* y, int* areaWidth, int* areaHeight);
uint32_t GetWindowStyle(WindowHandle window);

// ---------------------------------------------------------------------------------------------
// [SECTION] Messages
// ---------------------------------------------------------------------------------------------
constexpr uint32_t kMsgDestroy = 0x0002;
constexpr uint32_t kMsgSize = 0x0005;  // wParam: kSizeRestored / kSizeMinimized / kSizeMaximized; lParam: w | h << 16
constexpr uint32_t kMsgClose = 0x0010;
constexpr uint32_t kMsgQuit = 0x0012;        // wParam: exit code
constexpr uint32_t kMsgEndSession = 0x0016;  // wParam: TRUE when the session really ends
constexpr uint32_t kMsgMouseMove = 0x0200;   // lParam: x | y << 16, client pixels, each unsigned 16-bit
constexpr uint32_t kMsgMouseWheel = 0x020A;  // high word of wParam: signed delta, 120 a notch, + away from user
// A file dropped onto the window; lParam: its path (const char*, UTF-8), valid while the message is handled.
constexpr uint32_t kMsgDropFile = 0x0233;

constexpr uintptr_t kSizeRestored = 0;
constexpr uintptr_t kSizeMinimized = 1;
constexpr uintptr_t kSizeMaximized = 2;

struct Message {
  WindowHandle window = nullptr;
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

// Takes the oldest waiting message without blocking; false when the queue is empty.
bool PeekMessage(Message* out);
void TranslateMessage(const Message& message);
intptr_t DispatchMessage(const Message& message);  // calls the window's procedure
// The default processing: close destroys the window (which sends destroy); the rest does nothing.
intptr_t DefWindowProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
void PostQuitMessage(int exitCode);
// The program is being ended from outside (SIGTERM, SIGINT, the end of the desktop session): no
// question can be asked any more. A close of the window by the user is not such an end.
bool EndRequested();

// ---------------------------------------------------------------------------------------------
// [SECTION] Input
// ---------------------------------------------------------------------------------------------
// 256 bytes indexed by virtual-key code, bit 7 = down. Mouse buttons: 1 left, 2 right, 4 middle.
// Shift 16, control 17, arrows 37-40, delete 46, keypad + and - 107 and 109, main + and - 187 and 189,
// letters 'A'-'Z' and digits '0'-'9' by their upper-case codes.
void GetKeyboardState(uint8_t table[256]);
// Hides the pointer over the client area until it next moves (as an arrow class cursor comes back).
void HideCursor();

// ---------------------------------------------------------------------------------------------
// [SECTION] Time
// ---------------------------------------------------------------------------------------------
bool QueryPerformanceFrequency(int64_t* frequency);
bool QueryPerformanceCounter(int64_t* counter);
uint32_t TimeGetTime();  // milliseconds, wraps at 2^32
struct TimeCaps {
  uint32_t periodMin = 0;
  uint32_t periodMax = 0;
};
bool TimeGetDevCaps(TimeCaps* caps);
void TimeBeginPeriod(uint32_t ms);
void TimeEndPeriod(uint32_t ms);
void Sleep(uint32_t ms);  // 0 = give up the rest of the time slice

// ---------------------------------------------------------------------------------------------
// [SECTION] Files
// ---------------------------------------------------------------------------------------------
// Full path of the running program; empty when it cannot be had.
std::string GetModuleFileName();
bool SetCurrentDirectory(const std::string& path);
std::string GetCurrentDirectory();
// Maps a path written with backslashes (".\bin\", ".\sav\sample.sav") to the host's form.
std::string HostPath(const std::string& path);
// The path as the caller meant it: a relative one is taken from the current directory, now.
std::string AbsolutePath(const std::string& path);
// The user's own folders, as the desktop names them (the XDG user folders of user-dirs.dirs, which
// `xdg-user-dir` reads): the home folder where one is not named or does not exist, "" when not even the
// home folder is known. No trailing slash.
enum class UserFolder { Home, Pictures, Documents };
std::string GetUserFolder(UserFolder which);
// Whether the folder exists and the user may make files in it (may use backslashes).
bool CanWriteFolder(const std::string& path);

// ---------------------------------------------------------------------------------------------
// [SECTION] Modal user interface
// ---------------------------------------------------------------------------------------------
// Texts are UTF-8. Each call blocks the frame loop; window messages (size, mouse movement) still
// reach the window procedure while the box or dialog is open.
// SaveDiscardCancel asks before changes are thrown away: its buttons save (kIdYes), discard (kIdNo)
// or cancel (kIdCancel, also when the box is closed), in the user's language.
enum class MessageBoxKind { Ok, OkCancel, SaveDiscardCancel };
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;
int MessageBox(const std::string& title, const std::string& body, MessageBoxKind kind);

struct FileFilter {
  std::string name;      // shown to the user, e.g. "picture"
  std::string patterns;  // e.g. "*.jpg;*.bmp;*.png;*.tga;"
};
struct FileDialogRequest {
  std::string title;
  std::vector<FileFilter> filters;
  std::string startFolder;  // may use backslashes
  std::string defaultExtension;
};
// Returns true and the chosen path; false when the user cancelled. The save dialog asks nothing
// about overwriting an existing file.
bool OpenFileDialog(const FileDialogRequest& request, std::string* path);
bool SaveFileDialog(const FileDialogRequest& request, std::string* path);

// ---------------------------------------------------------------------------------------------
// [SECTION] Presentation (used by the rasteriser device)
// ---------------------------------------------------------------------------------------------
// What the host's display looks like to a device.
enum class DisplayFormat { X8R8G8B8, R5G6B5 };
DisplayFormat GetDisplayFormat();
// Whether the host can make a device of the given kind (0 hardware, 1 software vertex processing,
// 2 reference); the headless backend can refuse kinds so that the fall-back order is testable.
bool CanCreateDevice(int kind);
// The answer of one presentation: shown, or the device is lost.
enum class PresentResult { Ok, DeviceLost };
// Work split by rows: run(owner, rows, part, context) calls part(context, top, bottom) once for every
// row range of 0..rows-1, perhaps on several threads at once, and returns when all have run. A device
// whose frame was drawn on several threads hands one to the presentation for its copy of the frame.
// A backend that reads the frame's pixels in any other way first calls settle(owner), when given: the
// device may finish drawing the frame's rows in run, just before each part.
struct RowSplitter {
  void* owner = nullptr;
  void (*run)(void* owner, int rows, void (*part)(void* context, int top, int bottom), void* context) = nullptr;
  void (*settle)(void* owner) = nullptr;
};
// Shows a frame of 32-bit pixels (0xAARRGGBB, alpha ignored) stretched over the window's current
// client area. pitch is in bytes. Called once per frame. A backend may copy the frame's rows through
// `split` (when given) instead of on the calling thread; the pixels shown are the same.
PresentResult PresentPixels(WindowHandle window, const uint32_t* pixels, int width, int height, int pitch,
                            const RowSplitter* split = nullptr);
// A part of a frame in its own pixels: columns left..right-1, rows top..bottom-1.
struct DirtyRect {
  int32_t left, top, right, bottom;
};
constexpr int kMaxDirtyRects = 16;
// The same frame, of which only the rectangles (within the frame, at most kMaxDirtyRects) differ from
// the one presented before; none = nothing new. A backend that cannot show a part shows all of it,
// and so does every backend when the window's image was lost since (a resize).
PresentResult PresentPixelsRects(WindowHandle window, const uint32_t* pixels, int width, int height, int pitch,
                                 const DirtyRect* rects, int count);
// The cooperative level of a lost device, asked after a lost presentation.
enum class CooperativeLevel { Ok, DeviceLost, DeviceNotReset };
CooperativeLevel TestCooperativeLevel();
// Whether a device reset succeeds.
bool ResetDevice();

}  // namespace platform
