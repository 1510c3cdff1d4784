// The write-flush-rename file writer shared by every save of the program, and the texts of file errors.
// A reader of the target sees the old file or the whole new one, never a part: the new bytes become the
// target only by the rename, after they are on disk.
#include "platform/safe_file.h"
#include "platform/translate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

constexpr size_t kBufferBytes = 64 * 1024;
constexpr size_t kMaxWriteCall = size_t(1) << 30;  // the kernel moves at most about 2 GiB a call
constexpr size_t kMaxTemporaryBaseBytes = 200;     // leaves room for the suffix within a 255-byte name
constexpr int kNameAttempts = 100;

std::atomic<int> g_faults[4];

int FaultOf(SafeFileStep step) { return g_faults[static_cast<int>(step)].load(std::memory_order_relaxed); }

// The folder part ("." for a bare name, "/" for a file in the root) and the name part of a path.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *folder = ".";
    *name = path;
  } else {
    *folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

// A hidden name beside the target; a long name is cut at a character boundary so the suffix still fits.
std::string TemporaryName(const std::string& folder, const std::string& name, int attempt) {
  static std::atomic<unsigned> counter{0};
  size_t keep = name.size();
  if (keep > kMaxTemporaryBaseBytes) {
    keep = kMaxTemporaryBaseBytes;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  }
  std::string out = folder == "/" ? std::string("/") : folder + "/";
  out += ".";
  out.append(name, 0, keep);
  out += ".tmp" + std::to_string(static_cast<long>(getpid())) + "-" +
         std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + "-" + std::to_string(attempt);
  return out;
}

}  // namespace

void SetSafeFileFault(SafeFileStep step, int errno_value) {
  g_faults[static_cast<int>(step)].store(errno_value, std::memory_order_relaxed);
}

std::string FileErrorText(int errorNumber) {
  switch (errorNumber) {
    case ENOSPC: return TR("ディスクの空き容量が足りません。");
    case EDQUOT: return TR("ディスクの使用量が上限に達しました。");
    case EACCES:
    case EPERM: return TR("このフォルダに書き込む権限がありません。");
    case EROFS: return TR("読み取り専用の場所には書き込めません。");
    case ENOENT: return TR("保存先のフォルダが見つかりません。");
    case ENOTDIR: return TR("保存先のパスの途中にフォルダでないファイルがあります。");
    case EISDIR: return TR("同じ名前のフォルダがあります。");
    case ENAMETOOLONG: return TR("ファイル名が長すぎます。");
    case EIO: return TR("ディスクの読み書きでエラーが起きました。");
    case EMFILE:
    case ENFILE: return TR("開いているファイルが多すぎます。");
    case EFBIG: return TR("ファイルが大きすぎます。");
    case ENOMEM: return TR("メモリが足りません。");
    case EBADF: return TR("ファイルが開かれていません。");
    case EEXIST: return TR("一時ファイルを作れませんでした。");
    default: break;
  }
  const char* text = std::strerror(errorNumber);
  return std::string(text ? text : "Unknown error") + ".";
}

SafeFile::~SafeFile() { Abort(); }

bool SafeFile::IsOpen() const { return fd_ >= 0; }

void SafeFile::Abort() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  target_.clear();
  buffer_.clear();
}

bool SafeFile::Fail(int errorNumber, std::string* error) {
  if (failure_ == 0) failure_ = errorNumber ? errorNumber : EIO;
  Abort();
  if (error) *error = FileErrorText(failure_);
  return false;
}

bool SafeFile::Create(const std::string& path, std::string* error) {
  Abort();
  failure_ = 0;
  if (const int fault = FaultOf(SafeFileStep::Create)) return Fail(fault, error);
  std::string folder, name;
  SplitPath(path, &folder, &name);
  if (name.empty() || name == "." || name == "..") return Fail(path.empty() ? ENOENT : EISDIR, error);
  struct stat existing;
  if (stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return Fail(EISDIR, error);

  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate = TemporaryName(folder, name, attempt);
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      temporary_ = candidate;
      target_ = path;
      buffer_.reserve(kBufferBytes);
      return true;
    }
    if (errno != EEXIST) return Fail(errno, error);
  }
  return Fail(EEXIST, error);
}

bool SafeFile::WriteOut(const void* bytes, size_t size) {
  if (const int fault = FaultOf(SafeFileStep::Write)) {
    errno = fault;
    return false;
  }
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  while (size > 0) {
    const ssize_t n = write(fd_, p, size < kMaxWriteCall ? size : kMaxWriteCall);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {  // a regular file that takes nothing is full
      errno = ENOSPC;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SafeFile::FlushBuffer() {
  if (buffer_.empty()) return true;
  const bool ok = WriteOut(buffer_.data(), buffer_.size());
  buffer_.clear();
  return ok;
}

bool SafeFile::Write(const void* bytes, size_t size, std::string* error) {
  if (fd_ < 0) return Fail(failure_ ? failure_ : EBADF, error);
  if (const int fault = FaultOf(SafeFileStep::Write)) return Fail(fault, error);
  if (size == 0) return true;
  if (buffer_.size() + size > kBufferBytes && !FlushBuffer()) return Fail(errno, error);
  if (size >= kBufferBytes) {
    if (!WriteOut(bytes, size)) return Fail(errno, error);
    return true;
  }
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  buffer_.insert(buffer_.end(), p, p + size);
  return true;
}

bool SafeFile::Commit(std::string* error) {
  if (fd_ < 0) return Fail(failure_ ? failure_ : EBADF, error);
  if (!FlushBuffer()) return Fail(errno, error);
  if (const int fault = FaultOf(SafeFileStep::Flush)) return Fail(fault, error);
  if (fsync(fd_) != 0) return Fail(errno, error);
  const int fd = fd_;
  fd_ = -1;
  // A failed close can be the first word of a lost write (network file systems report them here).
  if (close(fd) != 0) return Fail(errno, error);
  if (const int fault = FaultOf(SafeFileStep::Rename)) return Fail(fault, error);
  if (rename(temporary_.c_str(), target_.c_str()) != 0) return Fail(errno, error);
  temporary_.clear();

  // The rename itself lives in the folder; without this a power cut can bring the old name back. The new
  // bytes are in place either way, so a folder that refuses the flush does not fail the save.
  std::string folder, name;
  SplitPath(target_, &folder, &name);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  target_.clear();
  buffer_.clear();
  return true;
}

}  // namespace platform
