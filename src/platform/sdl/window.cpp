// The desktop main window on SDL2: creation with class, title and style, its geometry, the message
// queue fed from SDL's events, the virtual-key table and the cursor.
// Presentation lives in present.cpp, the modal dialogs in dialogs.cpp.
#include <SDL_syswm.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/image/image.h"
#include "platform/scale.h"
#include "platform/sdl/sdl_backend.h"
#include "platform/translate.h"

namespace platform {

namespace {

// [SECTION] State
constexpr int kMaxQueuedMessages = 1024;

// The queue of translated messages. Written by Post and PeekMessage only.
struct MessageQueue {
  Message ring[kMaxQueuedMessages];
  int head = 0;   // oldest message
  int count = 0;
  bool quitPosted = false;  // a quit waits behind every other message, as on the original system
  int quitCode = 0;
};

// Video start-up. Written by EnsureVideo only.
struct VideoState {
  bool tried = false;
  bool ok = false;
  pthread_t mainThread{};
};

// The keys the X server held when the open dialog started, a bit a keycode as XQueryKeymap gives them.
// Written by NoteKeysBeforeDialog and MatchInputToDevices.
struct KeysBeforeDialog {
  char keys[32] = {};
  bool noted = false;
};

// Scancode to virtual-key table. Written by BuildKeyMap (at start and when the layout changes).
struct KeyMap {
  uint8_t vk[SDL_NUM_SCANCODES] = {};
  bool built = false;
};

Window mainWindow;  // the one window of the program
MessageQueue queue;
VideoState video;
KeyMap keyMap;
KeysBeforeDialog keysBeforeDialog;
bool cursorHidden = false;  // written by HideCursor and the mouse-move translation
bool endRequested = false;  // written by Translate on a close, a quit or the end of the session
bool repaintPending = false;  // written by Translate and PumpEvents: one repaint answers a burst of events
// Keys and buttons that went down since the last GetKeyboardState, by virtual-key code: a press and its
// release between two snapshots (a touchpad's tap) still reads as down in the one snapshot after it.
// Written by Translate, GetKeyboardState and MatchInputToDevices.
uint8_t pressedSinceSnapshot[256] = {};
// The client size last seen maximised or fullscreen; written by SendSize.
struct {
  int w = 0, h = 0;
} fullSize;

bool Alive(WindowHandle window) { return window != nullptr && window->sdl != nullptr; }

// [SECTION] Queue
void Post(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Mouse moves and sizes are states, not events: a newer one replaces one still waiting at the end.
  if (queue.count > 0 && (message == kMsgMouseMove || message == kMsgSize)) {
    Message& last = queue.ring[(queue.head + queue.count - 1) % kMaxQueuedMessages];
    if (last.message == message && last.window == window) {
      last.wParam = wParam;
      last.lParam = lParam;
      return;
    }
  }
  if (queue.count == kMaxQueuedMessages) return;  // a flooded queue loses the newest message
  Message& slot = queue.ring[(queue.head + queue.count) % kMaxQueuedMessages];
  slot = Message{window, message, wParam, lParam};
  queue.count++;
}

intptr_t PackPoint(int x, int y) {
  return static_cast<intptr_t>((static_cast<uint32_t>(x) & 0xFFFF) | ((static_cast<uint32_t>(y) & 0xFFFF) << 16));
}

// libX11 is already in the process through SDL; the few calls SDL does not offer are looked up in it,
// not linked, so that the backend keeps SDL as its only window-system dependency.
template <typename Fn>
Fn X11Function(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

bool X11Handles(SDL_Window* window, Display** display, ::Window* xwindow) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  *display = info.info.x11.display;
  *xwindow = info.info.x11.window;
  return true;
}

// X11 reads a window's class (WM_CLASS) when the window is mapped; SDL would name it after the executable.
void SetWindowClass(SDL_Window* window, const char* className) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  struct ClassHint {
    char* name;
    char* className;
  };
  auto setClassHint = X11Function<int (*)(Display*, ::Window, ClassHint*)>("XSetClassHint");
  if (setClassHint == nullptr || !X11Handles(window, &display, &xwindow)) return;
  std::string name = className;
  ClassHint hint{name.data(), name.data()};
  setClassHint(display, xwindow, &hint);
}

// The window manager keeps the client area at the aspect it was created with and no smaller than a
// quarter of it across and down, while the user drags an edge; the snap-back of the size handler stays
// for window managers that ignore the hints. SDL keeps the aspect when it rewrites the hints later.
void SetSizeHints(SDL_Window* window, int width, int height) {
  SDL_SetWindowMinimumSize(window, width / 4 > 0 ? width / 4 : 1, height / 4 > 0 ? height / 4 : 1);
  Display* display = nullptr;
  ::Window xwindow = 0;
  auto getHints = X11Function<int (*)(Display*, ::Window, XSizeHints*, long*)>("XGetWMNormalHints");
  auto setHints = X11Function<void (*)(Display*, ::Window, XSizeHints*)>("XSetWMNormalHints");
  if (getHints == nullptr || setHints == nullptr || !X11Handles(window, &display, &xwindow)) return;
  XSizeHints hints{};
  long supplied = 0;
  if (!getHints(display, xwindow, &hints, &supplied)) hints = XSizeHints{};
  hints.flags |= PAspect;
  hints.min_aspect.x = hints.max_aspect.x = width;
  hints.min_aspect.y = hints.max_aspect.y = height;
  setHints(display, xwindow, &hints);
}

// Wayland names the application by the toplevel's app id; it is the window's class, as on X11, so
// that the desktop groups the window with its dialogs and finds its entry. (xdg_toplevel.set_app_id is
// request 3 of the interface SDL bound.)
void SetAppId(SDL_Window* window, const char* className) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND || info.info.wl.xdg_toplevel == nullptr)
    return;
  auto* toplevel = reinterpret_cast<wl_proxy*>(info.info.wl.xdg_toplevel);
  constexpr uint32_t kSetAppId = 3;
  wl_proxy_marshal_flags(toplevel, kSetAppId, nullptr, wl_proxy_get_version(toplevel), 0, className);
  wl_display_flush(info.info.wl.display);
}

// The window manager offers sizing, minimising and maximising as the style allows (Motif hints: the
// functions field only, the decorations stay the manager's own).
void SetWindowFunctions(SDL_Window* window, uint32_t style) {
  constexpr long kHintsFunctions = 1;
  constexpr long kFuncResize = 2, kFuncMove = 4, kFuncMinimize = 8, kFuncMaximize = 16, kFuncClose = 32;
  Display* display = nullptr;
  ::Window xwindow = 0;
  auto internAtom = X11Function<unsigned long (*)(Display*, const char*, int)>("XInternAtom");
  auto changeProperty = X11Function<int (*)(Display*, ::Window, unsigned long, unsigned long, int, int,
                                            const unsigned char*, int)>("XChangeProperty");
  if (internAtom == nullptr || changeProperty == nullptr || !X11Handles(window, &display, &xwindow)) return;
  long functions = kFuncMove | kFuncClose;
  if (style & kStyleThickFrame) functions |= kFuncResize;
  if (style & kStyleMinimizeBox) functions |= kFuncMinimize;
  if (style & kStyleMaximizeBox) functions |= kFuncMaximize;
  long hints[5] = {kHintsFunctions, functions, 0, 0, 0};
  unsigned long atom = internAtom(display, "_MOTIF_WM_HINTS", 0);
  constexpr int kPropModeReplace = 0;
  changeProperty(display, xwindow, atom, atom, 32, kPropModeReplace, reinterpret_cast<const unsigned char*>(hints), 5);
}

// [SECTION] Frame metrics
// The decoration sizes the window manager reported for the main window (_NET_FRAME_EXTENTS), folded
// into the original system's terms: outer = client + 2 * frame across, client + 2 * frame + caption down.
void FrameMetrics(int* frame, int* caption) {
  *frame = 0;
  *caption = 0;
  if (!Alive(&mainWindow)) return;
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(mainWindow.sdl, &top, &left, &bottom, &right) != 0) return;
  *frame = (left + right) / 2;
  *caption = top + bottom - 2 * *frame;
  if (*caption < 0) *caption = 0;
}

void ClientFromOuter(int outerWidth, int outerHeight, int* width, int* height) {
  int frame = 0, caption = 0;
  FrameMetrics(&frame, &caption);
  *width = outerWidth - 2 * frame;
  *height = outerHeight - 2 * frame - caption;
  if (*width < 1) *width = 1;
  if (*height < 1) *height = 1;
}

// [SECTION] Key map
uint8_t VkFromScancode(SDL_Scancode sc) {
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return static_cast<uint8_t>('A' + (sc - SDL_SCANCODE_A));
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return static_cast<uint8_t>('1' + (sc - SDL_SCANCODE_1));
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return static_cast<uint8_t>(112 + (sc - SDL_SCANCODE_F1));
  if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) return static_cast<uint8_t>(124 + (sc - SDL_SCANCODE_F13));
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return static_cast<uint8_t>(97 + (sc - SDL_SCANCODE_KP_1));
  switch (sc) {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_RETURN: return 13;
    case SDL_SCANCODE_ESCAPE: return 27;
    case SDL_SCANCODE_BACKSPACE: return 8;
    case SDL_SCANCODE_TAB: return 9;
    case SDL_SCANCODE_SPACE: return 32;
    case SDL_SCANCODE_MINUS: return 189;
    case SDL_SCANCODE_EQUALS: return 187;
    case SDL_SCANCODE_LEFTBRACKET: return 219;
    case SDL_SCANCODE_RIGHTBRACKET: return 221;
    case SDL_SCANCODE_BACKSLASH: return 220;
    case SDL_SCANCODE_NONUSHASH: return 220;
    case SDL_SCANCODE_SEMICOLON: return 186;
    case SDL_SCANCODE_APOSTROPHE: return 222;
    case SDL_SCANCODE_GRAVE: return 192;
    case SDL_SCANCODE_COMMA: return 188;
    case SDL_SCANCODE_PERIOD: return 190;
    case SDL_SCANCODE_SLASH: return 191;
    case SDL_SCANCODE_NONUSBACKSLASH: return 226;
    case SDL_SCANCODE_INTERNATIONAL1: return 226;  // the Japanese "ro" key
    case SDL_SCANCODE_INTERNATIONAL3: return 220;  // the Japanese yen key
    case SDL_SCANCODE_CAPSLOCK: return 20;
    case SDL_SCANCODE_PRINTSCREEN: return 44;
    case SDL_SCANCODE_SCROLLLOCK: return 145;
    case SDL_SCANCODE_PAUSE: return 19;
    case SDL_SCANCODE_INSERT: return 45;
    case SDL_SCANCODE_HOME: return 36;
    case SDL_SCANCODE_PAGEUP: return 33;
    case SDL_SCANCODE_DELETE: return 46;
    case SDL_SCANCODE_END: return 35;
    case SDL_SCANCODE_PAGEDOWN: return 34;
    case SDL_SCANCODE_RIGHT: return 39;
    case SDL_SCANCODE_LEFT: return 37;
    case SDL_SCANCODE_DOWN: return 40;
    case SDL_SCANCODE_UP: return 38;
    case SDL_SCANCODE_NUMLOCKCLEAR: return 144;
    case SDL_SCANCODE_KP_DIVIDE: return 111;
    case SDL_SCANCODE_KP_MULTIPLY: return 106;
    case SDL_SCANCODE_KP_MINUS: return 109;
    case SDL_SCANCODE_KP_PLUS: return 107;
    case SDL_SCANCODE_KP_ENTER: return 13;
    case SDL_SCANCODE_KP_0: return 96;
    case SDL_SCANCODE_KP_PERIOD: return 110;
    case SDL_SCANCODE_APPLICATION: return 93;
    case SDL_SCANCODE_LCTRL: return 162;
    case SDL_SCANCODE_LSHIFT: return 160;
    case SDL_SCANCODE_LALT: return 164;
    case SDL_SCANCODE_LGUI: return 91;
    case SDL_SCANCODE_RCTRL: return 163;
    case SDL_SCANCODE_RSHIFT: return 161;
    case SDL_SCANCODE_RALT: return 165;
    case SDL_SCANCODE_RGUI: return 92;
    default: return 0;
  }
}

// The key's code follows what it types in the current layout where that decides (letters, digits and
// the punctuation keys), and its position otherwise (keypad, arrows, function keys).
// The main keyboard's plus key is the one that types "=" or "+"; a layout with neither unshifted
// (Japanese) types "+" with shift on ";", so there ";" is the plus key.
void BuildKeyMap() {
  bool layoutHasPlusKey = false;
  for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc) {
    SDL_Keycode key = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(sc));
    if (key == SDLK_EQUALS || key == SDLK_PLUS) layoutHasPlusKey = true;
  }
  // A key whose character has no code of its own (a German "ß") keeps the code of its position, unless
  // another key of the layout types that code's character: two keys must not both read as minus.
  bool byPosition[SDL_NUM_SCANCODES] = {};
  bool claimed[256] = {};
  for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc) {
    SDL_Scancode code = static_cast<SDL_Scancode>(sc);
    uint8_t vk = VkFromScancode(code);
    bool positional = (code >= SDL_SCANCODE_CAPSLOCK && code <= SDL_SCANCODE_KP_PERIOD) ||
                      code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_ESCAPE ||
                      code == SDL_SCANCODE_BACKSPACE || code == SDL_SCANCODE_TAB || code == SDL_SCANCODE_SPACE ||
                      code == SDL_SCANCODE_INTERNATIONAL1 || code == SDL_SCANCODE_INTERNATIONAL3 ||
                      code >= SDL_SCANCODE_LCTRL;
    if (!positional && vk != 0) {
      SDL_Keycode key = SDL_GetKeyFromScancode(code);
      uint8_t typed = 0;
      if (key >= SDLK_a && key <= SDLK_z) typed = static_cast<uint8_t>('A' + (key - SDLK_a));
      else if (key >= SDLK_0 && key <= SDLK_9) typed = static_cast<uint8_t>(key);
      else if (key == SDLK_EQUALS || key == SDLK_PLUS) typed = 187;
      else if (key == SDLK_MINUS) typed = 189;
      else if (key == SDLK_SEMICOLON) typed = layoutHasPlusKey ? 186 : 187;
      else if (key == SDLK_COLON) typed = 186;
      else if (key == SDLK_COMMA) typed = 188;
      else if (key == SDLK_PERIOD) typed = 190;
      else if (key == SDLK_SLASH) typed = 191;
      else if (key == SDLK_BACKQUOTE || key == SDLK_AT) typed = 192;
      else if (key == SDLK_LEFTBRACKET) typed = 219;
      else if (key == SDLK_BACKSLASH) typed = 220;
      else if (key == SDLK_RIGHTBRACKET) typed = 221;
      else if (key == SDLK_QUOTE || key == SDLK_CARET) typed = 222;
      if (typed != 0) {
        vk = typed;
        claimed[typed] = true;
      } else {
        byPosition[sc] = true;
      }
    }
    keyMap.vk[sc] = vk;
  }
  for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc)
    if (byPosition[sc] && claimed[keyMap.vk[sc]]) keyMap.vk[sc] = 0;
  keyMap.built = true;
}

// [SECTION] Window icon and dropped files
// The application icon, built in (our own drawing, from tools/appicon).
const unsigned char kAppIconPng[] = {
#include "platform/sdl/app_icon.inc"
};

void SetAppIcon(SDL_Window* window) {
  image::DecodedTexture icon{};
  image::DecodeError error{};
  if (!image::DecodeTextureMemory(kAppIconPng, sizeof kAppIconPng, &icon, &error)) return;
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceFrom(icon.pixels, icon.info.width, icon.info.height, 32, icon.info.width * 4, 0x00FF0000,
                               0x0000FF00, 0x000000FF, 0xFF000000);
  if (surface) {
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
  }
  image::FreeTexture(&icon);
}

// A dropped file's path lives here until its message has been handled; a ring, since several drops
// can wait in the queue at once.
constexpr int kDropSlots = 16;
std::string droppedPaths[kDropSlots];
int nextDropSlot = 0;

// [SECTION] Event translation
void DeliverOrQueue(sdl::PumpMode mode, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  bool direct = mode == sdl::PumpMode::DuringModal && (message == kMsgSize || message == kMsgMouseMove);
  if (direct && mainWindow.procedure != nullptr) {
    mainWindow.procedure(&mainWindow, message, wParam, lParam);
    return;
  }
  Post(&mainWindow, message, wParam, lParam);
}

void SendSize(sdl::PumpMode mode) {
  if (!Alive(&mainWindow)) return;
  uint32_t flags = SDL_GetWindowFlags(mainWindow.sdl);
  if (flags & SDL_WINDOW_MINIMIZED) {
    DeliverOrQueue(mode, kMsgSize, kSizeMinimized, 0);
    return;
  }
  int w = 0, h = 0;
  SDL_GetWindowSize(mainWindow.sdl, &w, &h);
  // A fullscreen window is sized by the host as a maximised one is: the program leaves its size alone.
  // Leaving either state, SDL drops the flag before the window manager has given the earlier size
  // back; a size message in between, still at the full size, counts as maximised too, so that the
  // program does not fit the full size to its aspect over the restore.
  uintptr_t kind = kSizeRestored;
  if (flags & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN)) {
    kind = kSizeMaximized;
    fullSize = {w, h};
  } else if (w == fullSize.w && h == fullSize.h) {
    kind = kSizeMaximized;
  } else {
    fullSize = {};
  }
  DeliverOrQueue(mode, kMsgSize, kind, PackPoint(w, h));
}

bool IsMainWindowEvent(uint32_t windowId) {
  return Alive(&mainWindow) && windowId == SDL_GetWindowID(mainWindow.sdl);
}

void Translate(const SDL_Event& event, sdl::PumpMode mode) {
  switch (event.type) {
    case SDL_QUIT:  // the process got SIGINT / SIGTERM (a closed window does not quit, see EnsureVideo)
      endRequested = true;
      if (Alive(&mainWindow)) Post(&mainWindow, kMsgClose, 0, 0);
      break;
    case SDL_APP_TERMINATING:
      endRequested = true;
      if (Alive(&mainWindow)) Post(&mainWindow, kMsgEndSession, 1, 0);
      break;
    case SDL_WINDOWEVENT:
      if (!IsMainWindowEvent(event.window.windowID)) break;
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          // The user's close: the program may still ask about unsaved changes, so it does not end a
          // dialog that is open; the close waits for the loop.
          Post(&mainWindow, kMsgClose, 0, 0);
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          // The area just grown shows the last frame stretched at once, not the bare window until
          // the next frame (or, while a dialog holds the loop, until the dialog ends).
          repaintPending = true;
          SendSize(mode);
          break;
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED: SendSize(mode); break;
        // Frames that change nothing present nothing, so an exposure is answered from the last frame
        // in the frame loop too, not only while a dialog holds it.
        case SDL_WINDOWEVENT_EXPOSED: repaintPending = true; break;
        default: break;
      }
      break;
    case SDL_MOUSEMOTION:
      if (!IsMainWindowEvent(event.motion.windowID)) break;
      if (cursorHidden) {
        SDL_ShowCursor(SDL_ENABLE);
        cursorHidden = false;
      }
      DeliverOrQueue(mode, kMsgMouseMove, 0, PackPoint(event.motion.x, event.motion.y));
      break;
    case SDL_MOUSEBUTTONDOWN:
      // A press on the main window while a dialog holds the loop is the dialog's business.
      if (mode == sdl::PumpMode::DuringModal || !IsMainWindowEvent(event.button.windowID)) break;
      switch (event.button.button) {
        case SDL_BUTTON_LEFT: pressedSinceSnapshot[1] = 0x80; break;
        case SDL_BUTTON_RIGHT: pressedSinceSnapshot[2] = 0x80; break;
        case SDL_BUTTON_MIDDLE: pressedSinceSnapshot[4] = 0x80; break;
        case SDL_BUTTON_X1: pressedSinceSnapshot[5] = 0x80; break;
        case SDL_BUTTON_X2: pressedSinceSnapshot[6] = 0x80; break;
        default: break;
      }
      break;
    case SDL_KEYDOWN:
      if (mode == sdl::PumpMode::DuringModal || event.key.repeat || !IsMainWindowEvent(event.key.windowID)) break;
      if (event.key.keysym.scancode == SDL_SCANCODE_F11) {
        // F11 puts the window on the whole screen and back, as the window manager's fullscreen does.
        const bool full = SDL_GetWindowFlags(mainWindow.sdl) & SDL_WINDOW_FULLSCREEN;
        SDL_SetWindowFullscreen(mainWindow.sdl, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
      }
      if (event.key.keysym.scancode < SDL_NUM_SCANCODES) {
        if (!keyMap.built) BuildKeyMap();
        const uint8_t vk = keyMap.vk[event.key.keysym.scancode];
        if (vk != 0) pressedSinceSnapshot[vk] = 0x80;
      }
      break;
    case SDL_MOUSEWHEEL: {
      if (!IsMainWindowEvent(event.wheel.windowID)) break;
      float notches = event.wheel.preciseY;
      if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      int delta = static_cast<int>(notches * 120.0f + (notches < 0 ? -0.5f : 0.5f));
      if (delta > 32767) delta = 32767;
      if (delta < -32768) delta = -32768;
      if (delta == 0) break;
      int mx = 0, my = 0;
      SDL_GetGlobalMouseState(&mx, &my);
      uintptr_t wParam = static_cast<uintptr_t>((static_cast<uint32_t>(delta) & 0xFFFF) << 16);
      Post(&mainWindow, kMsgMouseWheel, wParam, PackPoint(mx, my));
      break;
    }
    case SDL_DROPFILE:
      // A drop while a dialog holds the loop is not taken: the dialog's answer comes first.
      if (event.drop.file && mode != sdl::PumpMode::DuringModal && Alive(&mainWindow) &&
          (event.drop.windowID == 0 || IsMainWindowEvent(event.drop.windowID))) {
        std::string& slot = droppedPaths[nextDropSlot];
        nextDropSlot = (nextDropSlot + 1) % kDropSlots;
        slot = event.drop.file;
        Post(&mainWindow, kMsgDropFile, 0, reinterpret_cast<intptr_t>(slot.c_str()));
      }
      SDL_free(event.drop.file);
      break;
    case SDL_KEYMAPCHANGED: BuildKeyMap(); break;
    case SDL_RENDER_DEVICE_RESET: sdl::MarkDeviceLost(); break;
    default: break;
  }
}

// Where the pointer is over the main window, for the events sent to it in the server's name.
struct Pointer {
  Display* display = nullptr;
  ::Window window = 0, root = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
};

// The fields a key event and a button event share, as the server fills them for the window.
template <typename Event>
void At(const Pointer& pointer, int type, unsigned int state, Event* event) {
  event->type = type;
  event->display = pointer.display;
  event->window = pointer.window;
  event->root = pointer.root;
  event->x = pointer.x, event->y = pointer.y;
  event->x_root = pointer.rootX, event->y_root = pointer.rootY;
  event->state = state;
  event->same_screen = True;
}

// SDL's keyboard with no key down (its key-up events follow).
void LetGoOfEveryKey() {
  int count = 0;
  const uint8_t* table = SDL_GetKeyboardState(&count);
  bool held = false;
  for (int sc = 0; sc < count && !held; ++sc) held = table[sc] != 0;
  if (held) SDL_ResetKeyboard();
}

// [SECTION] Wayland seat
// Whether SDL's video would come up on Wayland: SDL tries the drivers named (a comma-separated list)
// in order, or else X11 before Wayland, and X11 only where there is an X server.
bool VideoWouldUseWayland() {
  const char* display = getenv("DISPLAY");
  bool haveX = display != nullptr && *display != 0;
  const char* chosen = getenv("SDL_VIDEODRIVER");
  std::string drivers = chosen != nullptr && *chosen ? chosen : "x11,wayland";
  size_t start = 0;
  while (start < drivers.size()) {
    size_t end = drivers.find(',', start);
    if (end == std::string::npos) end = drivers.size();
    std::string driver = drivers.substr(start, end - start);
    if (driver == "wayland") return true;
    if (driver == "x11" && haveX) return false;
    bool known = false;  // SDL passes over a name it does not have
    for (int i = 0; i < SDL_GetNumVideoDrivers() && !known; ++i) known = driver == SDL_GetVideoDriver(i);
    if (known && driver != "x11") return false;  // another driver, which SDL may well start
    start = end + 1;
  }
  return false;
}

void OnSeatGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  if (strcmp(interface, "wl_seat") == 0) *static_cast<bool*>(data) = true;
}
void OnSeatGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kSeatListener = {OnSeatGlobal, OnSeatGlobalRemove};

// Whether the compositor offers an input seat; one that cannot be reached counts as having one (SDL
// then fails on its own, with its own reason).
bool CompositorHasSeat() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return true;
  bool seat = false;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kSeatListener, &seat);
  wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return seat;
}

// While SDL tries its video drivers, the libraries beneath them say on standard error why they cannot
// start (libwayland: "XDG_RUNTIME_DIR is invalid or not set", Xlib: an authorisation refusal). Without
// a display the program says so itself in one line, so their words go nowhere meanwhile.
class QuietStandardError {
 public:
  QuietStandardError() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStandardError() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace

// [SECTION] Backend internals shared with present.cpp and dialogs.cpp
namespace sdl {

bool EnsureVideo() {
  if (video.tried) return video.ok;
  video.tried = true;
  video.mainThread = pthread_self();
  // A windowed editor: keep the desktop's compositor, and never capture the mouse on a button press
  // (a position outside the client area is never reported).
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
  // Closing the window is a close message only; SDL_QUIT then means a signal.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // Where both an X server and a Wayland compositor are there, SDL's own order stays: X11 first. Native
  // Wayland costs less per frame, but there a dialog cannot be made to belong to the main window (it
  // may open behind the inert window) and the window cannot be placed, so X11 serves the user better.
  // Without a display SDL would fall back to an off-screen driver and the program would run with no
  // window anyone can see; only a real windowing driver counts (unless the user named a driver).
  const char* chosen = getenv("SDL_VIDEODRIVER");
  bool named = chosen && *chosen;
  if (!named && !getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) return false;
  // This SDL crashes in its video start on a compositor without an input seat (a headless or kiosk
  // compositor with no keyboard or pointer): the program cannot be used there anyway.
  bool seat = true;
  if (VideoWouldUseWayland()) {
    QuietStandardError quiet;  // libwayland's own complaints about a missing runtime folder
    seat = CompositorHasSeat();
  }
  if (!seat) {
    fprintf(stderr, "%s", TR("tessalunde: the Wayland compositor offers no input seat (keyboard or pointer); cannot run there\n"));
    exit(1);
  }
  {
    QuietStandardError quiet;
    video.ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  }
  if (video.ok && !named) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || (strcmp(driver, "x11") != 0 && strcmp(driver, "wayland") != 0)) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      video.ok = false;
    }
  }
  return video.ok;
}

bool OnMainThread() {
  EnsureVideo();  // the first thread to use the backend is the main thread
  return pthread_equal(video.mainThread, pthread_self());
}

bool EndRequested() { return endRequested; }


void NoteKeysBeforeDialog() {
  keysBeforeDialog.noted = false;
  Display* display = nullptr;
  ::Window xwindow = 0;
  auto queryKeymap = X11Function<int (*)(Display*, char[32])>("XQueryKeymap");
  if (!Alive(&mainWindow) || queryKeymap == nullptr || !X11Handles(mainWindow.sdl, &display, &xwindow)) return;
  queryKeymap(display, keysBeforeDialog.keys);
  keysBeforeDialog.noted = true;
}

void MatchInputToDevices() {
  if (!Alive(&mainWindow)) return;
  // Presses that came and went while the dialog held the loop are not the window's.
  std::memset(pressedSinceSnapshot, 0, sizeof pressedSinceSnapshot);
  Display* display = nullptr;
  ::Window xwindow = 0;
  auto queryPointer = X11Function<int (*)(Display*, ::Window, ::Window*, ::Window*, int*, int*, int*, int*,
                                          unsigned int*)>("XQueryPointer");
  auto sendEvent = X11Function<int (*)(Display*, ::Window, int, long, XEvent*)>("XSendEvent");
  auto sync = X11Function<int (*)(Display*, int)>("XSync");
  auto queryKeymap = X11Function<int (*)(Display*, char[32])>("XQueryKeymap");
  if (queryPointer == nullptr || sendEvent == nullptr || sync == nullptr || queryKeymap == nullptr ||
      !X11Handles(mainWindow.sdl, &display, &xwindow)) {
    // Wayland: the compositor gives a button's release to the surface that had its press, so SDL sees
    // it even when the dialog has the pointer; but this SDL keeps the keys it saw go down when the
    // dialog takes the keyboard and does not ask again when the window gets it back. There is no
    // server to ask which keys are still down, so every key is let go; one still held reads as up until
    // it is pressed again.
    LetGoOfEveryKey();
    return;
  }
  Pointer pointer{display, xwindow};
  ::Window child = 0;
  unsigned int mask = 0;
  if (!queryPointer(display, xwindow, &pointer.root, &child, &pointer.rootX, &pointer.rootY, &pointer.x, &pointer.y,
                    &mask))
    return;
  // Keys: SDL forgets them when the window loses the keyboard to the dialog, but a dialog that never
  // took the keyboard's focus (no window manager) leaves the keys SDL saw go down and not up. SDL's
  // codes are its own and it offers no way to let go of one key, so every key is let go, and each key
  // held on the server both when the dialog started and now is pressed again through the server's
  // keycode, which SDL maps as it maps the server's own presses. (A press of a key SDL still holds
  // would be a repeat, which the window does not take as a press.)
  char keys[32] = {};
  queryKeymap(display, keys);
  bool sent = false;
  LetGoOfEveryKey();
  for (int keycode = 8; keycode < 256 && keysBeforeDialog.noted; ++keycode) {
    const int bit = 1 << (keycode % 8);
    if (!(keys[keycode / 8] & bit) || !(keysBeforeDialog.keys[keycode / 8] & bit)) continue;
    XEvent press{};
    At(pointer, KeyPress, mask, &press.xkey);
    press.xkey.keycode = static_cast<unsigned int>(keycode);
    sendEvent(display, xwindow, False, KeyPressMask, &press);
    sent = true;
  }
  keysBeforeDialog.noted = false;
  const uint32_t held = SDL_GetMouseState(nullptr, nullptr);
  struct Pair {
    uint32_t sdl;
    unsigned int xButton;
    unsigned int xMask;
  };
  // The X state has no bits for the side buttons (8 and 9): SDL keeps what it has for them.
  const Pair pairs[] = {{SDL_BUTTON_LMASK, Button1, Button1Mask},
                        {SDL_BUTTON_MMASK, Button2, Button2Mask},
                        {SDL_BUTTON_RMASK, Button3, Button3Mask}};
  for (const Pair& p : pairs) {
    if (!(held & p.sdl) || (mask & p.xMask)) continue;
    XEvent release{};
    At(pointer, ButtonRelease, mask | p.xMask, &release.xbutton);  // the state before the release, as X reports it
    release.xbutton.button = p.xButton;
    sendEvent(display, xwindow, False, ButtonReleaseMask, &release);
    sent = true;
  }
  // Back from the server before the next events are taken, so that the next snapshot sees them.
  if (sent) sync(display, False);
}

SDL_Window* MainSdlWindow() { return Alive(&mainWindow) ? mainWindow.sdl : nullptr; }

const std::string& MainWindowClass() { return mainWindow.className; }

void PumpEvents(PumpMode mode) {
  if (!video.ok) return;
  SDL_PumpEvents();
  SDL_Event events[64];
  int n = 0;
  while ((n = SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)) > 0) {
    for (int i = 0; i < n; ++i) Translate(events[i], mode);
  }
  if (repaintPending) {
    repaintPending = false;
    RepaintLastFrame();
  }
}

}  // namespace sdl

// [SECTION] Window
int GetSystemMetric(Metric metric) {
  if (!sdl::EnsureVideo()) return 0;
  SDL_Rect bounds{};
  switch (metric) {
    case Metric::ScreenWidth:
      return SDL_GetDisplayBounds(0, &bounds) == 0 ? bounds.w : 0;
    case Metric::ScreenHeight:
      return SDL_GetDisplayBounds(0, &bounds) == 0 ? bounds.h : 0;
    case Metric::FullScreenWidth:
      return SDL_GetDisplayUsableBounds(0, &bounds) == 0 ? bounds.w : 0;
    case Metric::FrameWidth: {
      int frame = 0, caption = 0;
      FrameMetrics(&frame, &caption);
      return frame;
    }
    case Metric::CaptionHeight: {
      int frame = 0, caption = 0;
      FrameMetrics(&frame, &caption);
      return caption;
    }
  }
  return 0;
}

WindowHandle CreateMainWindow(const char* className, const char* title, uint32_t style, int x, int y,
                              int outerWidth, int outerHeight, WindowProc procedure) {
  if (Alive(&mainWindow)) return nullptr;  // one main window per program
  if (!sdl::EnsureVideo()) return nullptr;
  int width = 0, height = 0;
  ClientFromOuter(outerWidth, outerHeight, &width, &height);
  uint32_t flags = 0;
  flags |= SDL_WINDOW_HIDDEN;  // shown below, once it carries its class
  if (style & kStyleThickFrame) flags |= SDL_WINDOW_RESIZABLE;
  int px = x == kUseDefault ? static_cast<int>(SDL_WINDOWPOS_UNDEFINED) : x;
  int py = y == kUseDefault ? static_cast<int>(SDL_WINDOWPOS_UNDEFINED) : y;
  SDL_Window* window = SDL_CreateWindow(title, px, py, width, height, flags);
  if (window == nullptr) return nullptr;
  SetWindowClass(window, className);
  SetAppIcon(window);
  SetWindowFunctions(window, style);
  SetSizeHints(window, width, height);
  if (style & kStyleVisible) SDL_ShowWindow(window);
  SetAppId(window, className);
  mainWindow = Window{};
  mainWindow.sdl = window;
  mainWindow.procedure = procedure;
  mainWindow.className = className;
  mainWindow.style = style;
  if (!keyMap.built) BuildKeyMap();
  return &mainWindow;
}

void DestroyWindow(WindowHandle window) {
  if (!Alive(window)) return;
  if (window->procedure != nullptr) window->procedure(window, kMsgDestroy, 0, 0);
  sdl::ReleasePresenter();
  SDL_DestroyWindow(window->sdl);
  window->sdl = nullptr;
  if (cursorHidden) {
    SDL_ShowCursor(SDL_ENABLE);
    cursorHidden = false;
  }
}

void GetClientSize(WindowHandle window, int* width, int* height) {
  *width = 0;
  *height = 0;
  if (!Alive(window)) return;
  // A minimised window has an empty client area, which is how size handlers recognise it.
  if (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_MINIMIZED) return;
  SDL_GetWindowSize(window->sdl, width, height);
}

void SetWindowPos(WindowHandle window, ZOrder order, int x, int y, int outerWidth, int outerHeight,
                  uint32_t flags) {
  if (!Alive(window)) return;
  if (order == ZOrder::NoTopMost) SDL_SetWindowAlwaysOnTop(window->sdl, SDL_FALSE);
  int width = 0, height = 0;
  ClientFromOuter(outerWidth, outerHeight, &width, &height);
  int curW = 0, curH = 0;
  SDL_GetWindowSize(window->sdl, &curW, &curH);
  // A window manager keeps a maximised window at the size of the work area; a maximised window given
  // another size (the full height at the layout's aspect, at the top, centred) leaves the maximised
  // state to take it.
  bool resize = curW != width || curH != height;
  if (resize && (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_MAXIMIZED)) SDL_RestoreWindow(window->sdl);
  if (resize) SDL_SetWindowSize(window->sdl, width, height);
  if (!(flags & kPosNoMove)) {
    // SDL places the client area; the caller gave the outer corner.
    int top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowBordersSize(window->sdl, &top, &left, &bottom, &right);
    SDL_SetWindowPosition(window->sdl, x + left, y + top);
  }
}

void SetWindowStyle(WindowHandle window, uint32_t style) {
  if (!Alive(window)) return;
  window->style = style;
  SDL_SetWindowResizable(window->sdl, (style & kStyleThickFrame) ? SDL_TRUE : SDL_FALSE);
  SetWindowFunctions(window->sdl, style);
  if (style & kStyleVisible) {
    SDL_ShowWindow(window->sdl);
    SetAppId(window->sdl, window->className.c_str());  // a toplevel shown again is a new one on Wayland
  } else {
    SDL_HideWindow(window->sdl);
  }
}

void ShowWindowNormal(WindowHandle window) {
  if (!Alive(window)) return;
  bool hidden = SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_HIDDEN;
  SDL_ShowWindow(window->sdl);
  if (hidden) SetAppId(window->sdl, window->className.c_str());
  if (SDL_GetWindowFlags(window->sdl) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) SDL_RestoreWindow(window->sdl);
  window->style |= kStyleVisible;
}

void UpdateWindow(WindowHandle window) {
  if (Alive(window)) sdl::RepaintLastFrame();
}

void EnableWindow(WindowHandle window, bool enable) {
  if (Alive(window)) window->enabled = enable;
}

std::string GetWindowTitle(WindowHandle window) {
  if (!Alive(window)) return std::string();
  return SDL_GetWindowTitle(window->sdl);
}

uint32_t GetWindowStyle(WindowHandle window) { return Alive(window) ? window->style : 0; }

void GetPictureArea(WindowHandle window, int width, int height, int* x, int* y, int* areaWidth, int* areaHeight) {
  int cw = 0, ch = 0;
  GetClientSize(window, &cw, &ch);
  PictureRect r{0, 0, cw, ch};
  if (Alive(window) && (SDL_GetWindowFlags(window->sdl) & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN)))
    r = FitKeepingAspect(cw, ch, width, height);
  *x = r.x;
  *y = r.y;
  *areaWidth = r.width;
  *areaHeight = r.height;
}

// [SECTION] Messages
bool PeekMessage(Message* out) {
  // Messages for a window that has been destroyed since they were queued are dropped.
  for (;;) {
    if (queue.count == 0) sdl::PumpEvents(sdl::PumpMode::Queue);
    if (queue.count == 0) {
      if (!queue.quitPosted) return false;
      queue.quitPosted = false;
      *out = Message{nullptr, kMsgQuit, static_cast<uintptr_t>(queue.quitCode), 0};
      return true;
    }
    Message m = queue.ring[queue.head];
    queue.head = (queue.head + 1) % kMaxQueuedMessages;
    queue.count--;
    if (!Alive(m.window)) continue;
    *out = m;
    return true;
  }
}

void TranslateMessage(const Message&) {}

intptr_t DispatchMessage(const Message& message) {
  if (!Alive(message.window) || message.window->procedure == nullptr) return 0;
  return message.window->procedure(message.window, message.message, message.wParam, message.lParam);
}

intptr_t DefWindowProc(WindowHandle window, uint32_t message, uintptr_t, intptr_t) {
  if (message == kMsgClose) DestroyWindow(window);
  return 0;
}

void PostQuitMessage(int exitCode) {
  queue.quitPosted = true;
  queue.quitCode = exitCode;
}

// [SECTION] Input
void GetKeyboardState(uint8_t table[256]) {
  for (int i = 0; i < 256; ++i) table[i] = 0;
  if (!video.ok) return;
  if (!keyMap.built) BuildKeyMap();
  int count = 0;
  const uint8_t* keys = SDL_GetKeyboardState(&count);
  for (int sc = 0; sc < count && sc < SDL_NUM_SCANCODES; ++sc) {
    if (keys[sc] && keyMap.vk[sc] != 0) table[keyMap.vk[sc]] = 0x80;
  }
  uint32_t buttons = SDL_GetMouseState(nullptr, nullptr);
  if (buttons & SDL_BUTTON_LMASK) table[1] = 0x80;
  if (buttons & SDL_BUTTON_RMASK) table[2] = 0x80;
  if (buttons & SDL_BUTTON_MMASK) table[4] = 0x80;
  if (buttons & SDL_BUTTON_X1MASK) table[5] = 0x80;
  if (buttons & SDL_BUTTON_X2MASK) table[6] = 0x80;
  for (int vk = 0; vk < 256; ++vk) table[vk] |= pressedSinceSnapshot[vk];
  // The generic modifier codes stand for either side.
  if (table[160] || table[161]) table[16] = 0x80;
  if (table[162] || table[163]) table[17] = 0x80;
  if (table[164] || table[165]) table[18] = 0x80;
  std::memset(pressedSinceSnapshot, 0, sizeof pressedSinceSnapshot);
}

void HideCursor() {
  if (!video.ok || cursorHidden) return;
  SDL_ShowCursor(SDL_DISABLE);
  cursorHidden = true;
}

bool EndRequested() { return sdl::EndRequested(); }

}  // namespace platform
