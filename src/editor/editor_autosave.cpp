// Autosave and recovery. While the document has unsaved changes it is written, at most every
// kAutosaveFrames frames and within kAutosaveFrames frames of the first change after a quiet spell,
// to a recovery file of this copy of the program in the user's state folder, through the same
// atomic writer as "SAVE DATA". The frame only takes the document (the pictures shared, not copied);
// a writer thread of its own writes it, so no frame waits for the disk. (Everything else of the
// editor runs on the main thread; the writer touches no editor state, only the document it is handed.)
// A clean save, a discard and a normal end remove the file; an end from outside writes it first and
// keeps it. At start a recovery file left by a copy that no longer runs is offered back.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "editor/editor.h"
#include "platform/translate.h"
#include "platform/file_access.h"
#include "platform/platform.h"
#include "platform/realtime.h"

namespace {

constexpr const char* kRecoveryPrefix = "recovery-";
constexpr const char* kRecoverySuffix = ".sav";
constexpr const char* kPreviousName = "recovery-previous.sav";  // a recovery the user declined
const char* const kRestoreTitle = TR_MARK("前回の作業を復元しますか？");
constexpr int kPollMilliseconds = 50;

struct WriterRecord {
  std::mutex mutex;
  std::condition_variable wake;
  std::thread thread;
  std::optional<EditorDocument> job;  // the next document to write
  bool writing = false;
  bool stop = false;
  std::string path;         // this copy's recovery file
  int32_t width = 0, height = 0;
  uint64_t finished = 0;    // writes done (or failed) so far
};

struct AutosaveRecord {
  bool on = false;
  int frames_waiting = 0;  // frames since the document first differed from the one last written
  EditorDocument written;  // what the recovery file holds (or the saved document)
  bool have_written = false;
};

WriterRecord& Writer() {
  static WriterRecord* writer = new WriterRecord;  // lives to the process's end: the thread uses it
  return *writer;
}
AutosaveRecord Autosave;  // written by this file alone

void writer_loop() {
  platform::realtime::LowerCurrentThreadPriority();
  WriterRecord& w = Writer();
  std::unique_lock<std::mutex> lock(w.mutex);
  for (;;) {
    // The writer looks for work every kPollMilliseconds instead of being woken from the frame: a
    // wake-up from the frame lets the scheduler run the writer on the frame's core at once.
    while (!w.stop && !w.job) w.wake.wait_for(lock, std::chrono::milliseconds(kPollMilliseconds));
    if (!w.job) return;  // stopping with nothing left to write
    EditorDocument document = std::move(*w.job);
    w.job.reset();
    w.writing = true;
    const std::string path = w.path;
    const int32_t width = w.width, height = w.height;
    lock.unlock();
    std::string error;
    if (!write_document(document, path, width, height, &error))
      std::fprintf(stderr, "tessalunde: the recovery file %s could not be written: %s\n", path.c_str(),
                   error.c_str());
    document = EditorDocument{};  // the pictures' last holder may be this thread: freed here
    lock.lock();
    w.writing = false;
    ++w.finished;
    w.wake.notify_all();
  }
}

// Waits until the writer has nothing to do; a job not begun is dropped when `drop`.
void wait_idle(bool drop) {
  WriterRecord& w = Writer();
  std::unique_lock<std::mutex> lock(w.mutex);
  if (drop) w.job.reset();
  w.wake.wait(lock, [&] { return !w.writing && !w.job; });
}

// The writer finds the job at its next look (see writer_loop); the frame wakes no thread.
void hand_over(EditorDocument document) {
  WriterRecord& w = Writer();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.job = std::move(document);
}

bool parse_recovery_pid(const std::string& name, int* pid) {
  const std::string prefix = kRecoveryPrefix, suffix = kRecoverySuffix;
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) return false;
  *pid = std::atoi(digits.c_str());
  return *pid > 0;
}

// A half-written recovery file: the hidden temporary ".recovery-N.sav.tmpP-C-A" that a copy killed in
// the middle of a write leaves beside the real one. Gives the process P that was writing it.
bool parse_temporary_pid(const std::string& name, int* pid) {
  const std::string marker = std::string(kRecoverySuffix) + ".tmp";
  const size_t end = name.find(marker);
  int owner = 0;
  if (name.empty() || name[0] != '.' || end == std::string::npos ||
      !parse_recovery_pid(name.substr(1, end - 1 + std::strlen(kRecoverySuffix)), &owner))
    return false;
  const size_t at = end + marker.size();
  const size_t dash = name.find('-', at);
  if (dash == std::string::npos || dash == at || dash - at > 9) return false;
  const std::string digits = name.substr(at, dash - at);
  const std::string rest = name.substr(dash + 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos || rest.empty() ||
      rest.find_first_not_of("0123456789-") != std::string::npos)
    return false;
  *pid = std::atoi(digits.c_str());
  return *pid > 0;
}

}  // namespace

std::string recovery_path() { return Writer().path; }

uint64_t autosave_writes() {
  std::lock_guard<std::mutex> lock(Writer().mutex);
  return Writer().finished;
}

void autosave_start() {
  Autosave = AutosaveRecord{};
  const std::string folder = platform::StateFolder();
  if (folder.empty()) return;  // no state folder: no autosave, and the editor says nothing of it
  WriterRecord& w = Writer();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.path = folder + kRecoveryPrefix + std::to_string(platform::CurrentProcessId()) + kRecoverySuffix;
    w.width = editor_width();
    w.height = editor_height();
    w.stop = false;
    w.job.reset();
  }
  if (!w.thread.joinable()) w.thread = std::thread(writer_loop);
  Autosave.on = true;
  Autosave.written = take_document();
  Autosave.have_written = true;
}

void offer_recovery() {
  if (!Autosave.on) return;
  const std::string folder = platform::FolderOf(Writer().path);
  const int self = platform::CurrentProcessId();
  std::string newest;
  std::string newest_time;
  for (const std::string& name : platform::FolderFiles(folder)) {
    int pid = 0;
    // A write that a killed copy never finished holds nothing the finished file does not: it goes.
    if (parse_temporary_pid(name, &pid)) {
      if (pid != self && !platform::ProcessRunning(pid)) platform::RemoveFile(folder + name);
      continue;
    }
    if (!parse_recovery_pid(name, &pid) || pid == self || platform::ProcessRunning(pid)) continue;
    const std::string time = platform::FileTimeText(folder + name);
    if (newest.empty() || time > newest_time) {
      newest = name;
      newest_time = time;
    }
  }
  if (newest.empty()) return;
  const std::string path = folder + newest;
  const std::string body = newest_time.empty() ? path : newest_time + "\n" + path;
  if (platform::MessageBox(TR(kRestoreTitle), body, platform::MessageBoxKind::OkCancel) != platform::kIdOk) {
    // Kept, not deleted, until the next declined recovery takes its place.
    platform::RenameFile(path, folder + kPreviousName, nullptr);
    return;
  }
  FailureNotice failure;
  load_peephole_file(path.c_str(), &failure);
  if (!failure.title.empty()) {
    platform::MessageBox(failure.title, failure.body, platform::MessageBoxKind::Ok);
    platform::RenameFile(path, folder + kPreviousName, nullptr);
    return;
  }
  // The document is back, unsaved and named by no file; the recovery file is now this copy's own.
  history_forget_saved();
  set_document_path("");
  platform::RenameFile(path, Writer().path, nullptr);
  Autosave.written = take_document();
}

void autosave_frame() {
  if (!Autosave.on) return;
  if (!document_changed()) {
    Autosave.frames_waiting = 0;
    return;
  }
  if (Autosave.have_written && same_document(take_document(&Autosave.written), Autosave.written)) {
    Autosave.frames_waiting = 0;
    return;
  }
  if (++Autosave.frames_waiting < kAutosaveFrames) return;
  autosave_now();
}

void autosave_now() {
  if (!Autosave.on) return;
  Autosave.frames_waiting = 0;
  Autosave.written = take_document(&Autosave.written);
  Autosave.have_written = true;
  hand_over(Autosave.written);
}

void recovery_discard() {
  if (!Autosave.on) return;
  wait_idle(true);
  platform::RemoveFile(Writer().path);
  Autosave.written = take_document();
  Autosave.have_written = true;
  Autosave.frames_waiting = 0;
}

void autosave_stop(bool keep) {
  if (!Autosave.on) return;
  if (keep && document_changed()) {
    autosave_now();
    wait_idle(false);
  } else {
    recovery_discard();
  }
  WriterRecord& w = Writer();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.stop = true;
  }
  w.wake.notify_all();
  if (w.thread.joinable()) w.thread.join();
  Autosave = AutosaveRecord{};
}
