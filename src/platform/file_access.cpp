// The editor's file helpers (see file_access.h), on POSIX calls.
#include "platform/file_access.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace platform {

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
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    result.status = ReadStatus::NotRegular;
    return result;
  }
  result.fileSize = static_cast<uint64_t>(info.st_size);
  if (result.fileSize > maxBytes) {
    close(fd);
    result.status = ReadStatus::TooLarge;
    return result;
  }
  const size_t capacity = static_cast<size_t>(result.fileSize);
  uint8_t* data = static_cast<uint8_t*>(std::malloc(capacity ? capacity : 1));
  if (!data) {
    close(fd);
    result.status = ReadStatus::NoMemory;
    return result;
  }
  size_t got = 0;
  while (got < capacity) {
    const ssize_t n = read(fd, data + got, capacity - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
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
  return name.size() >= n && strncasecmp(name.c_str() + name.size() - n, suffix, n) == 0;
}

}  // namespace platform
