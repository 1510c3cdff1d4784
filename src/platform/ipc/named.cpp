// Named event and shared section on POSIX shared memory, with process-shared pthread primitives.
// Each named object is one shm object. Two open-file-description locks on it keep order between
// processes: byte 0 guards creating, attaching and closing; byte 1 is read-locked by every process that
// holds the object, so that whoever can write-lock it knows nobody else is alive in it.
#include "platform/ipc/named.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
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
// Lives in the shared block; written under its mutex.
struct EventShared {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int signalled;
};

void InitEvent(void* view) {
  EventShared* e = static_cast<EventShared*>(view);
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&e->mutex, &ma);
  pthread_mutexattr_destroy(&ma);
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&e->cond, &ca);
  pthread_condattr_destroy(&ca);
  e->signalled = 0;
}

// A holder that died with the mutex taken leaves it consistent again for the others.
bool LockEvent(EventShared* e) {
  int r = pthread_mutex_lock(&e->mutex);
  if (r == EOWNERDEAD) r = pthread_mutex_consistent(&e->mutex);
  return r == 0;
}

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
  if (!LockEvent(e)) return;
  e->signalled = 1;
  pthread_cond_signal(&e->cond);
  pthread_mutex_unlock(&e->mutex);
}

void ResetNamedEvent(NamedEvent* event) {
  if (!event) return;
  EventShared* e = static_cast<EventShared*>(event->block.view);
  if (!LockEvent(e)) return;
  e->signalled = 0;
  pthread_mutex_unlock(&e->mutex);
}

WaitResult WaitNamedEvent(NamedEvent* event, uint32_t timeoutMs) {
  if (!event) return WaitResult::Failed;
  EventShared* e = static_cast<EventShared*>(event->block.view);
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  if (!LockEvent(e)) return WaitResult::Failed;
  while (!e->signalled) {
    int r = timeoutMs == kWaitInfinite ? pthread_cond_wait(&e->cond, &e->mutex)
                                       : pthread_cond_timedwait(&e->cond, &e->mutex, &deadline);
    if (r == EOWNERDEAD) pthread_mutex_consistent(&e->mutex);
    if (r == ETIMEDOUT) break;
  }
  bool signalled = e->signalled != 0;
  e->signalled = 0;  // auto-reset: one waiter takes the signal
  pthread_mutex_unlock(&e->mutex);
  return signalled ? WaitResult::Signalled : WaitResult::TimedOut;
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
