// The editor's file helpers (see file_access.h), on POSIX calls.
#include "platform/file_access.h"

#include <fcntl.h>
#include <strings.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace platform {

// Tests by opening, not by looking up the name, so a file this user may not read counts as absent,
// while a folder that opens read-only counts as present.
bool FileExists(const std::string& path) {
  const int fd = open(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

ReadResult ReadWholeFile(const std::string& path, uint64_t maxBytes, uint8_t** bytes, size_t* size) {
  ReadResult result;
  *bytes = nullptr;
  *size = 0;
  const int fd = open(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.error = errno;
    result.status = result.error == ENOENT ? ReadStatus::Missing : ReadStatus::OpenFailed;
    return result;
  }
  struct stat info {};
  // Asking the open descriptor, not the path, ties the type and size to the very file read below,
  // even if the name is replaced meanwhile.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    result.status = ReadStatus::NotRegular;
    return result;
  }
  result.fileSize = static_cast<uint64_t>(info.st_size);
  // Checked before any memory is requested, so the limit also bounds the allocation.
  if (result.fileSize > maxBytes) {
    close(fd);
    result.status = ReadStatus::TooLarge;
    return result;
  }
  const size_t capacity = static_cast<size_t>(result.fileSize);
  // malloc(0) may return null, which would pass for NoMemory; an empty file therefore gets one
  // byte.
  uint8_t* data = static_cast<uint8_t*>(std::malloc(capacity ? capacity : 1));
  if (!data) {
    close(fd);
    result.status = ReadStatus::NoMemory;
    return result;
  }
  size_t got = 0;
  // One read may deliver less than asked: for 10000 bytes, a first read of 4096 makes the next ask
  // for 5904 at data + 4096. Bytes appended after the size was taken are not read.
  while (got < capacity) {
    const ssize_t n = read(fd, data + got, capacity - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close and free may change errno.
      result.error = errno;
      close(fd);
      std::free(data);
      result.status = ReadStatus::ReadFailed;
      return result;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  *bytes = data;
  *size = got;
  return result;
}

bool ReadFileStart(const std::string& path, void* bytes, size_t count, size_t* got, int* error) {
  *got = 0;
  const int fd = open(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  while (*got < count) {
    const ssize_t n = read(fd, static_cast<char*>(bytes) + *got, count - *got);
    if (n < 0 && errno == EINTR) continue;
    // An error ends the loop just like the end of the file; the caller sees only a smaller count.
    if (n <= 0) break;
    *got += static_cast<size_t>(n);
  }
  close(fd);
  return true;
}

std::string FolderOf(const std::string& path) {
  const std::string host = HostPath(path);
  const size_t slash = host.find_last_of('/');
  return slash == std::string::npos ? std::string() : host.substr(0, slash + 1);
}

bool HasSuffix(const std::string& name, const char* suffix) {
  const size_t n = std::strlen(suffix);
  // The length test must come first: with a shorter name the pointer would land before the
  // string's start.
  return name.size() >= n && strncasecmp(name.c_str() + name.size() - n, suffix, n) == 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The state folder
// ---------------------------------------------------------------------------------------------
namespace {
bool MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  struct stat info {};
  // errno has to be compared before stat runs, since stat can overwrite it. A plain file of that
  // name fails the folder test.
  return errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
}  // namespace

std::string StateFolder() {
  std::string base;
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return "";
    base = std::string(home) + "/.local/state";
  }
  // Each missing folder on the way is made, as the folders of the user's own files are.
  for (size_t at = 1; at <= base.size(); ++at) {
    // Stops at each slash and at the end, parents first: "/home/u/.local" makes "/home",
    // "/home/u", then "/home/u/.local". Starting at 1 skips the root.
    if (at != base.size() && base[at] != '/') continue;
    if (!MakeFolder(base.substr(0, at))) return "";
  }
  const std::string folder = base + "/tessalunde";
  if (!MakeFolder(folder)) return "";
  return folder + "/";
}

std::vector<std::string> FolderFiles(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(HostPath(folder).c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file is listed and a dangling one is
    // left out.
    if (::stat((HostPath(folder) + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(name);
  }
  ::closedir(dir);
  // readdir promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

bool RenameFile(const std::string& from, const std::string& to, int* error) {
  if (::rename(HostPath(from).c_str(), HostPath(to).c_str()) == 0) return true;
  if (error) *error = errno;
  return false;
}

bool RemoveFile(const std::string& path) { return ::unlink(HostPath(path).c_str()) == 0 || errno == ENOENT; }

std::string FileTimeText(const std::string& path) {
  struct stat info {};
  if (::stat(HostPath(path).c_str(), &info) != 0) return "";
  struct tm local {};
  if (!::localtime_r(&info.st_mtime, &local)) return "";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

int CurrentProcessId() { return static_cast<int>(::getpid()); }

bool ProcessRunning(int pid) {
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only checks that the process exists; EPERM means it does but
  // belongs to another user. Zero and negative ids would address process groups, hence the test
  // above.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace platform
