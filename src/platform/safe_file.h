// Writing a file so that a failure at any step leaves the old file byte for byte and no temporary file:
// the bytes go to a new file beside the target, which is flushed to disk and then renamed over it.
// The path is a host path; mapping a path written with backslashes is the caller's (HostPath).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// One file being written. After any failed call the temporary file is already gone, IsOpen is false,
// and every later Write or Commit fails with the same reason, so a caller may check only the Commit.
class SafeFile {
 public:
  SafeFile() = default;
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;
  ~SafeFile();  // an uncommitted file is removed

  // Makes the temporary file in the target's folder (created exclusively, mode 0666 less the umask).
  // A file already open in this writer is abandoned first.
  bool Create(const std::string& path, std::string* error);
  bool Write(const void* bytes, size_t size, std::string* error);
  // Flushes to disk, closes, renames over the target and flushes the folder; only after this returns
  // true does the target hold the new bytes.
  bool Commit(std::string* error);
  // Closes and removes the temporary file; the target is left as it was.
  void Abort();
  bool IsOpen() const;

 private:
  bool Fail(int errorNumber, std::string* error);
  bool WriteOut(const void* bytes, size_t size);
  bool FlushBuffer();

  int fd_ = -1;
  std::string target_;
  std::string temporary_;
  std::vector<unsigned char> buffer_;  // small writes gather here; large ones go straight to the file
  int failure_ = 0;                    // errno of the first failure since Create, 0 = none
};

enum class SafeFileStep { Create, Write, Flush, Rename };
// Test seam: the given step fails with errno_value (e.g. EIO, ENOSPC) until cleared with errno_value 0.
void SetSafeFileFault(SafeFileStep step, int errno_value);

// A short sentence naming why a file operation failed with this errno ("ディスクの空き容量が足りません。").
std::string FileErrorText(int errorNumber);

}  // namespace platform
