// The program's spine: start-up, the main window and its procedure, the main loop, shutdown.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

// Runs the whole program (start-up, main loop, shutdown) and returns its exit status.
int AppMain();

int32_t ClientWidth();
int32_t ClientHeight();
platform::WindowHandle MainWindowHandle();
const std::string& GetStartupDirectory();

intptr_t MainWindowProc(platform::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
void KeepClientAspect(int32_t layoutWidth, int32_t layoutHeight, bool maximized);
void RestoreMainWindow();
