// Shared file helpers of the platform layer: where the executable's own path comes from.
// The desktop backend reads /proc/self/exe; the headless backend answers what its test scripted.
#pragma once

#include <string>

namespace platform {

// With a path set, GetModuleFileName answers it ("" stands for failure); null goes back to the real one.
void OverrideModuleFileName(const std::string* path);

}  // namespace platform
