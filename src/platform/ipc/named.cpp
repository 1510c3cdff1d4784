// Named event and shared section on POSIX shared memory; the event is a futex word in its block.
// Each named object is one shm object. Two open-file-description locks on it keep order between
// processes: byte 0 guards creating, attaching and closing; byte 1 is read-locked by every process that
// holds the object, so that whoever can write-lock it knows nobody else is alive in it.
#include "platform/ipc/named.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>

namespace platform {

namespace {

constexpr int kOpenAttempts = 100;  // retries when the name was removed while we were opening it
constexpr off_t kGuardByte = 0;
constexpr off_t kAliveByte = 1;

bool LockByte(int fd, off_t byte, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// One mapping, named or not. Written by OpenBlock and CloseBlock only.
struct Block {
  std::string name;  // "/..." for shm_open; empty when unnamed
  int fd = -1;
  void* view = nullptr;
  size_t size = 0;
};

using InitFunction = void (*)(void* view);

bool OpenUnnamed(Block& b, size_t size, InitFunction init) {
  void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (view == MAP_FAILED) return false;
  b.view = view;
  b.size = size;
  if (init) init(view);
  return true;
}

// Opens or creates the named block; *existed tells which. A block nobody holds any more is started
// afresh (zeroed, then init) as if it were new.
bool OpenBlock(Block& b, const char* name, size_t size, InitFunction init, bool* existed) {
  if (existed) *existed = false;
  if (!name) return OpenUnnamed(b, size, init);
  b.name = std::string("/") + name;
  b.size = size;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    int fd = shm_open(b.name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st {};
    // Only an object of our own that nobody else may open is ours to join.
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0 ||
        !LockByte(fd, kGuardByte, F_WRLCK, true)) {
      close(fd);
      return false;
    }
    if (fstat(fd, &st) != 0) {
      close(fd);
      return false;
    }
    if (st.st_nlink == 0) {  // the last holder removed the name while we waited for the guard
      close(fd);
      continue;
    }
    bool fresh = LockByte(fd, kAliveByte, F_WRLCK, false);
    bool ok = true;
    if (fresh)
      ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    else
      ok = st.st_size >= static_cast<off_t>(size);
    void* view = MAP_FAILED;
    if (ok) view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
      if (fresh) shm_unlink(b.name.c_str());
      close(fd);
      return false;
    }
    if (fresh) {
      std::memset(view, 0, size);
      if (init) init(view);
    }
    // From here on this process counts as holding the object (a write lock turns into a read lock).
    LockByte(fd, kAliveByte, F_RDLCK, false);
    LockByte(fd, kGuardByte, F_UNLCK, false);
    b.fd = fd;
    b.view = view;
    if (existed) *existed = !fresh;
    return true;
  }
  return false;
}

void CloseBlock(Block& b) {
  if (b.fd >= 0) {
    LockByte(b.fd, kGuardByte, F_WRLCK, true);
    LockByte(b.fd, kAliveByte, F_UNLCK, false);
    if (LockByte(b.fd, kAliveByte, F_WRLCK, false)) shm_unlink(b.name.c_str());
  }
  if (b.view) munmap(b.view, b.size);
  if (b.fd >= 0) close(b.fd);  // closing drops this description's locks
  b = Block{};
}

// ---- the event -----------------------------------------------------------------------------------
// Lives in the shared block. The signal is one word that waiters sleep on with the kernel's futex call
// (the shared, not the process-private, kind), so a waiter that is killed in its wait leaves nothing
// half done: a process-shared condition variable would have its next signal wait for ever for the dead
// waiter to leave. The mutex and condition variable are no longer used; they keep the block's size and
// the signal word's place for a copy of the program that still waits on them.
struct EventShared {
  pthread_mutex_t unusedMutex;
  pthread_cond_t unusedCond;
  int signalled;  // 1 set, 0 not; changed only atomically
};

std::atomic_ref<int> SignalWord(EventShared* e) { return std::atomic_ref<int>(e->signalled); }

void InitEvent(void* view) { SignalWord(static_cast<EventShared*>(view)).store(0); }

// Sleeps while the word still reads `expected`, for at most `timeout` (null = no limit); any wake,
// time-out or interruption returns, and the caller looks at the word again.
void FutexWait(int* word, int expected, const timespec* timeout) {
  syscall(SYS_futex, word, FUTEX_WAIT, expected, timeout, nullptr, 0);
}
void FutexWakeAll(int* word) { syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

}  // namespace

struct NamedEvent {
  Block block;
};

struct SharedSection {
  Block block;
};

NamedEvent* CreateNamedEvent(const char* name) {
  NamedEvent* event = new (std::nothrow) NamedEvent;
  if (!event) return nullptr;
  if (!OpenBlock(event->block, name, sizeof(EventShared), InitEvent, nullptr)) {
    delete event;
    return nullptr;
  }
  return event;
}

void SetNamedEvent(NamedEvent* event) {
  if (!event) return;
  EventShared* e = static_cast<EventShared*>(event->block.view);
  SignalWord(e).store(1);
  // Every sleeper wakes and one takes the signal; the others sleep again. Waking them all means a
  // woken waiter that dies before it takes the signal leaves it for the next.
  FutexWakeAll(&e->signalled);
}

void ResetNamedEvent(NamedEvent* event) {
  if (!event) return;
  SignalWord(static_cast<EventShared*>(event->block.view)).store(0);
}

WaitResult WaitNamedEvent(NamedEvent* event, uint32_t timeoutMs) {
  if (!event) return WaitResult::Failed;
  EventShared* e = static_cast<EventShared*>(event->block.view);
  const bool forever = timeoutMs == kWaitInfinite;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t deadline = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec + int64_t(timeoutMs) * 1000000;
  for (;;) {
    // Auto-reset: the waiter that changes the word from 1 to 0 has taken the signal.
    int expected = 1;
    if (SignalWord(e).compare_exchange_strong(expected, 0)) return WaitResult::Signalled;
    if (forever) {
      FutexWait(&e->signalled, 0, nullptr);
      continue;
    }
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t left = deadline - (int64_t(now.tv_sec) * 1000000000 + now.tv_nsec);
    if (left <= 0) return WaitResult::TimedOut;
    const timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    FutexWait(&e->signalled, 0, &wait);
  }
}

void CloseNamedEvent(NamedEvent* event) {
  if (!event) return;
  CloseBlock(event->block);
  delete event;
}

SharedSection* CreateSharedSection(const char* name, size_t size, bool* alreadyExisted) {
  SharedSection* section = new (std::nothrow) SharedSection;
  if (!section) return nullptr;
  if (!OpenBlock(section->block, name, size, nullptr, alreadyExisted)) {
    delete section;
    return nullptr;
  }
  return section;
}

void* SharedSectionView(SharedSection* section) { return section ? section->block.view : nullptr; }

void CloseSharedSection(SharedSection* section) {
  if (!section) return;
  CloseBlock(section->block);
  delete section;
}

}  // namespace platform
