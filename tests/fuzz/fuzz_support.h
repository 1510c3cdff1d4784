// What the harnesses share: a scratch folder made current, the headless graphics device, a file
// written from the input, and the fatal exit turned into an exception the harness catches, so a
// data error (the loader's answer to an unusable file, by design) is not counted as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Thrown by the loader's fatal exit in place of ending the process.
struct FatalStop {
  int code;
};

// Once per process: a fresh folder (in /dev/shm, else /tmp) becomes the current directory, and the texel
// storage gets a budget (texture blocks bypass malloc, so a malloc limit alone would not see
// them): a request beyond it ends the process with a message, which the fuzzer counts.
void StartScratchFolder();
// Once per process: a headless window with the graphics device and the registry started on it, and the
// loader's fatal exit made a FatalStop.
void StartDevice();
// Goes back to where the process started and removes the scratch folder (the replay test's end).
void RemoveScratchFolder();
void WriteFile(const std::string& path, const uint8_t* data, size_t size);
// How many data errors the harness caught (for the replay test's report).
int FatalStops();

}  // namespace fuzz
