// The headless backend as a program runs on it (the batch renderer): the platform contract in memory,
// with a window that shows nothing and a clock that moves when the program sleeps. A program starts it
// afresh, says where it lives, sees each frame come and bounds their number. The scripting a test does
// (input, dialog answers and their records, clock and device scripts) is in headless.h.
#pragma once

#include <functional>
#include <string>

namespace headless {

// Puts the backend back to its start: no window, empty queue, clock at 0, default screen 1280x1024,
// every script and record emptied, virtual clock mode.
void Reset();

// What GetModuleFileName answers ("" = failure): the program's folder follows from it.
void SetModulePath(const std::string& path);

// Called once before each frame, when PeekMessage first finds the queue empty, with the number of that
// frame (1 for the first); between two frames, never inside one. Messages queued here (a quit, or in a
// test mouse, wheel, size, close...) are handled before that frame starts.
void SetFrameHook(std::function<void(int frame)> hook);
// Posts a quit once the given number of frames have run (0 = never).
void EndAfterFrames(int frames);
int FramesStarted();

}  // namespace headless
