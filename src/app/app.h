// The program's spine: start-up, the main window and its procedure, the main loop, shutdown.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

struct SceneRow;  // app/sequencer.h

// Runs the whole program (start-up, main loop, shutdown) on the given scene table (kSceneRows rows, the
// program's scenes; null runs none) and returns its exit status: 0 after a normal end, 1 when the main
// window or the engine could not be started (one line on standard error says which).
// Every module's state is set afresh at the start, so it may run several times in one process.
int AppMain(const SceneRow* scenes);

// Registers the class "KV" and creates the main window at the configured client size plus the frame;
// true when a window was made.
bool CreateMainWindow(platform::WindowProc procedure);

int32_t ClientWidth();
int32_t ClientHeight();
platform::WindowHandle MainWindowHandle();
const std::string& GetStartupDirectory();

intptr_t MainWindowProc(platform::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Who takes files dropped onto the main window (the scene); null = nobody.
void SetFileDropHandler(void (*handler)(const char* path));
// Who is asked before the main window closes (the scene): false keeps the window open; null = nobody.
// `ending` is true when the program is ended from outside (SIGTERM, the end of the desktop session):
// the window closes whatever the answer, and the handler must not ask the user anything.
void SetCloseHandler(bool (*handler)(bool ending));
// Who is told that the main loop has ended, before the scenes' resources are released (the scene:
// work of its own that still reads them stops); null = nobody.
void SetEndHandler(void (*handler)());
void KeepClientAspect(int32_t layoutWidth, int32_t layoutHeight, bool maximized);
void RestoreMainWindow();
