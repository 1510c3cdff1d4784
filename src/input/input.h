// Keyboard and mouse, polled once per frame: a snapshot of the 256-entry key state table (mouse buttons
// included, 1 left and 2 right), the wheel movement of the frame, the cursor in layout coordinates and
// whether the cursor shows. The main window procedure hands mouse moves and wheel turns in.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr int kKeyStates = 256;
constexpr uint32_t kCursorIdleFrames = 300;  // 5 s at 60 frames per second without movement hides it

// Written by KeyboardInit and KeyboardRefresh.
struct KeyStateTableRecord {
  uint8_t current[kKeyStates];   // this frame's snapshot, bit 7 = down
  uint8_t previous[kKeyStates];  // the previous frame's
};
extern KeyStateTableRecord KeyStateTable;

enum CursorMode : int32_t { kCursorHideWhenIdle = 0, kCursorShown = 1, kCursorHidden = 2 };

// Written by MouseInit, the two message handlers, MouseFrameUpdate and SetCursorMode.
struct MouseStateRecord {
  int16_t wheelLatched;  // delta of the last wheel message
  int16_t wheelFrame;    // wheel movement reported for this frame
  int16_t wheelPending;  // a wheel message came since the last frame update
  int32_t cursorX, cursorY;  // client pixels of the last mouse move
  int32_t cursorMode;
  uint32_t idleFrames;   // frames without movement or wheel, counted up to kCursorIdleFrames
  bool activity;         // a move or wheel message came since the last frame update
  platform::WindowHandle window;      // the window whose client area the cursor moves in
  int32_t layoutWidth, layoutHeight;  // the scenes' coordinate space the cursor is mapped onto
};
extern MouseStateRecord MouseState;

void KeyboardInit();
void KeyboardRefresh();
int KeyHeld(int virtualKey);
int KeyPressed(int virtualKey);

// window and the layout size come from the application at start (the window's owner, and the size the
// engine was started with).
void MouseInit(platform::WindowHandle window, int32_t layoutWidth, int32_t layoutHeight);
void MouseOnMove(intptr_t lParam);
void MouseOnWheel(uintptr_t wParam);
void MouseFrameUpdate();
void GetCursorPosition(int32_t* x, int32_t* y);
// Signed, 120 a notch, positive away from the user; 0 when the wheel did not turn in this frame.
int16_t GetWheelDelta();
void SetCursorMode(int32_t mode);
