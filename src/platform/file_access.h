// What the editor asks of files, in one place: whether a file is there, a whole file read into memory
// within a size limit, the folder of a path and a suffix test. Paths may be written with backslashes;
// each call maps them to the host's form. Writing a file whole (a temporary file renamed into place) is
// platform::SafeFile's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/safe_file.h"

namespace platform {

// Whether a file can be opened for reading.
bool FileExists(const std::string& path);

enum class ReadStatus {
  Ok,
  Missing,     // no such file
  OpenFailed,  // there, but could not be opened (error holds errno)
  NotRegular,  // a folder, a device, a pipe
  TooLarge,    // larger than the caller's limit (fileSize holds its size)
  NoMemory,
  ReadFailed,  // a read failed part-way (error holds errno)
};
struct ReadResult {
  ReadStatus status = ReadStatus::Ok;
  int error = 0;          // errno, for OpenFailed and ReadFailed
  uint64_t fileSize = 0;  // the size the file had when it was opened
};
// Reads a regular file of at most maxBytes into newly allocated memory (std::malloc; the caller frees
// it, also when the file is empty). A file that shrinks while it is read is taken as far as it goes:
// *size is what was read, which the caller may hold against fileSize. Nothing is allocated unless the
// status is Ok.
ReadResult ReadWholeFile(const std::string& path, uint64_t maxBytes, uint8_t** bytes, size_t* size);

// Reads the first bytes of a file: *got says how many, fewer when the file is shorter or a read fails
// (a folder reads as empty). False, with errno, only when it cannot be opened.
bool ReadFileStart(const std::string& path, void* bytes, size_t count, size_t* got, int* error);

// The folder of a path in the host's form, with its trailing slash; "" for a bare file name.
std::string FolderOf(const std::string& path);

// Whether name ends in suffix, letters compared without case (".sav" matches "DOC.SAV").
bool HasSuffix(const std::string& name, const char* suffix);

// ---- The user's state folder and the recovery files kept there ----
// The program's folder for state that outlives a run: $XDG_STATE_HOME/tessalunde/ (an absolute
// $XDG_STATE_HOME only), else $HOME/.local/state/tessalunde/; with its trailing slash, made (mode
// 0700) when missing. "" when there is no home or it cannot be made.
std::string StateFolder();
// The names (not paths) of the regular files in a folder, sorted; none when it cannot be read.
std::vector<std::string> FolderFiles(const std::string& folder);
// Renames a file over another (atomically); false with errno.
bool RenameFile(const std::string& from, const std::string& to, int* error);
// Removes a file; true also when there was none.
bool RemoveFile(const std::string& path);
// When the file was last written, as local date and time ("2026-12-21 13:05"); "" when unknown.
std::string FileTimeText(const std::string& path);
// This process's id, and whether a process of that id runs (on this machine, as any user).
int CurrentProcessId();
bool ProcessRunning(int pid);

}  // namespace platform
