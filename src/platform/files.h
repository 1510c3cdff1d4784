// Shared file helpers of the platform layer: where the executable's own path comes from, the user's
// folders and whether a folder can be written. The desktop backend asks the host; the headless backend
// answers what its test scripted.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

// With a path set, GetModuleFileName answers it ("" stands for failure); null goes back to the real one.
void OverrideModuleFileName(const std::string* path);
// With a path set, GetUserFolder(which) answers it; null goes back to the real one.
void OverrideUserFolder(UserFolder which, const std::string* path);
// Folders CanWriteFolder takes as not writable whatever the host says (a test running as root can write
// everywhere); empty = none.
void OverrideReadOnlyFolders(const std::vector<std::string>& folders);

}  // namespace platform
