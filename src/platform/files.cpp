// The executable's path, the current directory, the user's folders and the mapping of backslash paths
// to the host's form. Shared by every backend.
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/files.h"
#include "platform/platform.h"

namespace platform {

namespace {
// Written by OverrideModuleFileName (the headless backend's SetModulePath).
std::optional<std::string> moduleFileNameOverride;
// Written by OverrideUserFolder and OverrideReadOnlyFolders (the headless backend's scripts).
std::optional<std::string> userFolderOverride[3];
// Kept in the form WithoutTrailingSlash gives, because CanWriteFolder compares whole strings.
std::vector<std::string> readOnlyFolders;

// "/a/./b/" and "/a/b" are one folder.
std::string WithoutTrailingSlash(std::string path) {
  // Works on the text alone: "/a/../b" becomes "/b" without a look at the disk, and symbolic links
  // are not resolved. The loop below stops at one character so that the root "/" survives.
  if (!path.empty()) path = std::filesystem::path(path).lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool IsFolder(const std::string& path) {
  // stat follows symbolic links, so a link to a folder counts as one.
  struct stat info{};
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // A relative HOME is ignored like an unset one; the password database then decides, and "" means
  // neither gave a folder.
  if (home != nullptr && home[0] == '/') return WithoutTrailingSlash(home);
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? WithoutTrailingSlash(entry->pw_dir) : std::string();
}

// The folder user-dirs.dirs names under key (XDG_PICTURES_DIR="$HOME/Pictures"), "" when it names none.
std::string NamedUserFolder(const char* key, const std::string& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string file =
      (config != nullptr && config[0] == '/' ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
  std::ifstream in(file);
  std::string line, found;
  // The match starts at column 0 and includes the opening quote, so a line commented out with "#"
  // is passed over.
  const std::string prefix = std::string(key) + "=\"";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    const size_t end = line.find('"', prefix.size());
    if (end == std::string::npos) continue;
    std::string value = line.substr(prefix.size(), end - prefix.size());
    // With home "/home/u", "$HOME/Pictures" keeps "/Pictures" from position 5 on and becomes
    // "/home/u/Pictures".
    if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
    else if (value.empty() || value[0] != '/') continue;  // the only two forms the file may use
    // No break here: when the key appears more than once, the last usable line wins.
    found = WithoutTrailingSlash(value);
  }
  return found;
}

}  // namespace

void OverrideUserFolder(UserFolder which, const std::string* path) {
  auto& slot = userFolderOverride[static_cast<int>(which)];
  if (path)
    slot = *path;
  else
    slot.reset();
}

void OverrideReadOnlyFolders(const std::vector<std::string>& folders) {
  readOnlyFolders.clear();
  // HostPath must run first, since normalising treats only "/" as a separator: "\data\" becomes
  // "/data/", then "/data".
  for (const std::string& folder : folders) readOnlyFolders.push_back(WithoutTrailingSlash(HostPath(folder)));
}

std::string GetUserFolder(UserFolder which) {
  // A scripted answer goes out unchecked, even when it is empty or names no existing folder.
  if (const auto& scripted = userFolderOverride[static_cast<int>(which)]) return *scripted;
  const std::string home = HomeFolder();
  if (home.empty() || which == UserFolder::Home) return home;
  const std::string named = NamedUserFolder(which == UserFolder::Pictures ? "XDG_PICTURES_DIR" : "XDG_DOCUMENTS_DIR", home);
  // IsFolder is false for "", so a missing entry and a folder that is gone both fall back to home.
  return IsFolder(named) ? named : home;
}

bool CanWriteFolder(const std::string& path) {
  const std::string folder = WithoutTrailingSlash(HostPath(path));
  // Only an exact match counts; a subfolder of a listed folder is still put to the host.
  if (std::find(readOnlyFolders.begin(), readOnlyFolders.end(), folder) != readOnlyFolders.end()) return false;
  // Creating a file in a folder takes search permission (X_OK) as well as write permission.
  return IsFolder(folder) && access(folder.c_str(), W_OK | X_OK) == 0;
}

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
  // readlink writes no terminating zero, so the string is built from the returned length.
  return std::string(buffer, static_cast<size_t>(n));
}

bool SetCurrentDirectory(const std::string& path) {
  if (path.empty()) return false;
  // The current directory belongs to the whole process, so this also changes what AbsolutePath
  // puts before relative paths.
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
  // Joined without normalising: "./bin" under "/game" gives "/game/./bin". With no current
  // directory the path comes back still relative.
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
