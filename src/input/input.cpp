// Keyboard snapshots and mouse state. Keys and buttons come from the host's key table once per frame;
// moves and wheel turns arrive as messages between frames and are settled at the frame's start.
#include "input/input.h"

#include <cstring>

#include "platform/platform.h"

KeyStateTableRecord KeyStateTable;
MouseStateRecord MouseState;

void KeyboardInit() {
  std::memset(&KeyStateTable, 0, sizeof KeyStateTable);
  // The start-up snapshot serves as the first frame's previous state, so a key already held at start
  // is not reported as pressed.
  KeyboardRefresh();
}

void KeyboardRefresh() {
  std::memcpy(KeyStateTable.previous, KeyStateTable.current, kKeyStates);
  platform::GetKeyboardState(KeyStateTable.current);
}

int KeyHeld(int virtualKey) {
  if (virtualKey < 0 || virtualKey >= kKeyStates) return 0;
  return (KeyStateTable.current[virtualKey] & 0x80) ? 1 : 0;
}

int KeyPressed(int virtualKey) {
  if (virtualKey < 0 || virtualKey >= kKeyStates) return 0;
  return ((KeyStateTable.current[virtualKey] & 0x80) && !(KeyStateTable.previous[virtualKey] & 0x80)) ? 1 : 0;
}

void MouseInit(platform::WindowHandle window, int32_t layoutWidth, int32_t layoutHeight) {
  std::memset(&MouseState, 0, sizeof MouseState);
  MouseState.window = window;
  MouseState.layoutWidth = layoutWidth;
  MouseState.layoutHeight = layoutHeight;
  MouseState.idleFrames = kCursorIdleFrames;
  MouseState.cursorMode = kCursorHidden;
}

void MouseOnMove(intptr_t lParam) {
  uint32_t packed = static_cast<uint32_t>(lParam);
  MouseState.cursorX = static_cast<int32_t>(packed & 0xFFFF);
  MouseState.cursorY = static_cast<int32_t>((packed >> 16) & 0xFFFF);
  MouseState.activity = true;
}

// A second turn before the next frame replaces the first: deltas are not summed.
void MouseOnWheel(uintptr_t wParam) {
  MouseState.wheelPending = 1;
  MouseState.wheelLatched = static_cast<int16_t>(static_cast<uint16_t>((wParam >> 16) & 0xFFFF));
  MouseState.activity = true;
}

void MouseFrameUpdate() {
  if (MouseState.wheelPending) {
    MouseState.wheelFrame = MouseState.wheelLatched;
    MouseState.wheelPending = 0;
  } else {
    MouseState.wheelFrame = 0;
  }
  switch (MouseState.cursorMode) {
    case kCursorHideWhenIdle:
      if (MouseState.activity)
        MouseState.idleFrames = 0;
      else if (MouseState.idleFrames < kCursorIdleFrames)
        MouseState.idleFrames++;
      if (MouseState.idleFrames >= kCursorIdleFrames) platform::HideCursor();
      break;
    case kCursorHidden:
      // The host brings the arrow back whenever the pointer moves; hide it again every frame.
      platform::HideCursor();
      break;
    default:
      break;
  }
  MouseState.activity = false;
}

// The picture is stretched over the area the host shows it in (the whole client area, or inside the
// bars of a maximised window), so the pointer maps onto the layout by the ratio of the layout size to
// that area's, from its corner.
void GetCursorPosition(int32_t* x, int32_t* y) {
  int ax = 0, ay = 0, cw = 0, ch = 0;
  platform::GetPictureArea(MouseState.window, MouseState.layoutWidth, MouseState.layoutHeight, &ax, &ay, &cw, &ch);
  int64_t lx = MouseState.layoutWidth, ly = MouseState.layoutHeight;
  *x = cw != 0 ? static_cast<int32_t>(lx * (MouseState.cursorX - ax) / cw) : 0;
  *y = ch != 0 ? static_cast<int32_t>(ly * (MouseState.cursorY - ay) / ch) : 0;
}

int16_t GetWheelDelta() { return MouseState.wheelFrame; }

void SetCursorMode(int32_t mode) { MouseState.cursorMode = mode; }
