// The executable's path, the current directory and the mapping of backslash paths to the host's form.
// Shared by every backend.
#include <limits.h>
#include <unistd.h>

#include <optional>

#include "platform/files.h"
#include "platform/platform.h"

namespace platform {

namespace {
// Written by OverrideModuleFileName (the headless backend's SetModulePath).
std::optional<std::string> moduleFileNameOverride;
}  // namespace

void OverrideModuleFileName(const std::string* path) {
  if (path)
    moduleFileNameOverride = *path;
  else
    moduleFileNameOverride.reset();
}

std::string GetModuleFileName() {
  if (moduleFileNameOverride) return *moduleFileNameOverride;
  char buffer[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

bool SetCurrentDirectory(const std::string& path) {
  if (path.empty()) return false;
  return chdir(HostPath(path).c_str()) == 0;
}

std::string GetCurrentDirectory() {
  char buffer[PATH_MAX + 1];
  if (!getcwd(buffer, sizeof buffer)) return std::string();
  return std::string(buffer);
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  const std::string folder = GetCurrentDirectory();
  return folder.empty() ? path : folder + "/" + path;
}

// ".\bin\m0001.png" becomes "./bin/m0001.png"; a path already in the host's form is left alone.
std::string HostPath(const std::string& path) {
  std::string out = path;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

}  // namespace platform
