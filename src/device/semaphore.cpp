// The named shared-memory semaphore over the platform's named event and shared section.
#include "device/semaphore.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/realtime.h"

namespace {

thread_local uint32_t lastError = 0;

std::atomic_ref<int32_t> Atomic(int32_t& field) { return std::atomic_ref<int32_t>(field); }

// A process that is gone; kill(pid, 0) answers EPERM for a live process of another user.
bool ProcessGone(int32_t pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }

// Waiting on another process is real time, not work of this program: the pause goes to the machine's
// clock, not through platform::Sleep, whose yields are steps of a virtual clock on the headless backend
// (and there a spin against a preempted holder would run that clock on by seconds).
void PauseForAnotherProcess() { platform::realtime::SleepMicroseconds(platform::realtime::kYieldMicroseconds); }

// The lock is held for a few instructions only; a holder that died within them would hold it for ever,
// so a long spin takes it over from a process that is gone. The lock word itself names its holder (its
// process id), written in the same exchange that takes it: a holder killed at any instruction is known.
// An older copy of the program writes 1, which names no process that can end, and takes over by the
// last taker written down beside the state; that record is still kept for it.
void TakeSpinLock(SharedSemaphore* sem) {
  SharedSemaphoreSection* s = sem->state;
  const int32_t self = static_cast<int32_t>(getpid());
  for (int spins = 0;; ++spins) {
    int32_t seen = 0;
    if (Atomic(s->spinLock).compare_exchange_strong(seen, self)) break;
    if (spins >= 1000 && spins % 1000 == 0) {
      const int32_t recorded = sem->holders ? Atomic(sem->holders->lockOwner).load() : 0;
      const int32_t holder = seen != 1 ? seen : recorded;
      if (ProcessGone(holder) && Atomic(s->spinLock).compare_exchange_strong(seen, self)) break;
    }
    PauseForAnotherProcess();
  }
  if (sem->holders) Atomic(sem->holders->lockOwner).store(self);
}

void GiveSpinLock(SharedSemaphore* sem) { Atomic(sem->state->spinLock).exchange(0); }

// Under the spin lock: a unit taken (or given back) by this process.
void NoteTaken(SharedSemaphore* sem) {
  if (!sem->holders) return;
  for (int32_t& pid : sem->holders->pids)
    if (pid == 0) {
      pid = static_cast<int32_t>(getpid());
      return;
    }
}
void NoteGiven(SharedSemaphore* sem) {
  if (!sem->holders) return;
  const int32_t self = static_cast<int32_t>(getpid());
  for (int32_t& pid : sem->holders->pids)
    if (pid == self) {
      pid = 0;
      return;
    }
}

// Under the spin lock: the units of processes that are gone go back to the count, waking waiters.
void ReclaimFromTheGone(SharedSemaphore* sem) {
  if (!sem->holders) return;
  SharedSemaphoreSection* s = sem->state;
  for (int32_t& pid : sem->holders->pids) {
    if (pid == 0 || !ProcessGone(pid)) continue;
    pid = 0;
    if (s->count < s->maximum) s->count++;
    if (s->waiters > 0) {
      s->waiters--;
      platform::SetNamedEvent(sem->event);
    }
  }
}

void CloseParts(SharedSemaphore* sem) {
  if (sem->holderMapping) platform::CloseSharedSection(sem->holderMapping);
  if (sem->mapping) platform::CloseSharedSection(sem->mapping);
  if (sem->event) platform::CloseNamedEvent(sem->event);
  delete sem;
}

}  // namespace

uint32_t SemLastError() { return lastError; }

SharedSemaphore* SemCreate(int32_t initialCount, int32_t maximumCount, const char* name) {
  if (maximumCount <= 0 || maximumCount < initialCount || initialCount < 0 ||
      (name && std::strlen(name) > kSemMaxNameLength)) {
    lastError = kErrorInvalidParameter;
    return nullptr;
  }
  SharedSemaphore* sem = new (std::nothrow) SharedSemaphore;
  if (!sem) return nullptr;
  char eventName[64];
  char mappingName[64];
  if (name) {
    std::snprintf(eventName, sizeof eventName, "VRK_MSECT_EVT_%s", name);
    std::snprintf(mappingName, sizeof mappingName, "VRK_MSECT_MMF_%s", name);
  }
  sem->event = platform::CreateNamedEvent(name ? eventName : nullptr);
  if (!sem->event) {
    CloseParts(sem);
    return nullptr;
  }
  bool existed = false;
  sem->mapping = platform::CreateSharedSection(name ? mappingName : nullptr, sizeof(SharedSemaphoreSection),
                                               &existed);
  if (!sem->mapping) {
    CloseParts(sem);
    return nullptr;
  }
  sem->state = static_cast<SharedSemaphoreSection*>(platform::SharedSectionView(sem->mapping));
  if (name) {
    // A fresh companion section starts zeroed: no holders.
    char holdersName[64];
    std::snprintf(holdersName, sizeof holdersName, "VRK_MSECT_OWN_%s", name);
    sem->holderMapping = platform::CreateSharedSection(holdersName, sizeof(SharedSemaphoreHolders), nullptr);
    if (sem->holderMapping)
      sem->holders = static_cast<SharedSemaphoreHolders*>(platform::SharedSectionView(sem->holderMapping));
  }
  SharedSemaphoreSection* s = sem->state;
  if (existed) {
    // The creator may still be filling the fields in.
    while (Atomic(s->initialised).load() == 0) PauseForAnotherProcess();
  } else {
    s->spinLock = 0;
    s->waiters = 0;
    s->count = initialCount;
    s->maximum = maximumCount;
    Atomic(s->initialised).exchange(1);
  }
  return sem;
}

uint32_t SemWait(SharedSemaphore* sem, uint32_t timeoutMs) {
  SharedSemaphoreSection* s = sem->state;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // A waiter wakes at least this often to take back the units of holders that died.
  constexpr uint32_t kReclaimSliceMs = 100;
  for (;;) {
    TakeSpinLock(sem);
    if (s->count > 0) {
      // The holder is written down before the count goes down: a process killed between the two
      // then leaves a record that gives the unit back, where the other order would lose it for ever.
      NoteTaken(sem);
      s->count--;
      GiveSpinLock(sem);
      return 0;
    }
    s->waiters++;
    platform::ResetNamedEvent(sem->event);
    GiveSpinLock(sem);
    // A woken waiter tests the count again with what is left of its time.
    uint32_t left = timeoutMs;
    if (timeoutMs != kSemInfinite) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      left = ms > 0 ? static_cast<uint32_t>(ms) : 0;
    }
    const bool sliced = sem->holders && left > kReclaimSliceMs;
    if (platform::WaitNamedEvent(sem->event, sliced ? kReclaimSliceMs : left) == platform::WaitResult::Signalled)
      continue;
    // A waiter that gives up is no longer counted, so no later release spends its wake-up on it; but
    // a release that counted it as woken just as it gave up has left the event set for it.
    TakeSpinLock(sem);
    if (platform::WaitNamedEvent(sem->event, 0) == platform::WaitResult::Signalled) {
      GiveSpinLock(sem);
      continue;  // with no time left, the next pass takes the unit or gives up uncounted
    }
    if (s->waiters > 0) s->waiters--;
    if (sliced) {
      ReclaimFromTheGone(sem);
      GiveSpinLock(sem);
      continue;  // time is left: wait again
    }
    GiveSpinLock(sem);
    return kSemWaitTimeout;
  }
}

bool SemRelease(SharedSemaphore* sem, int32_t units, int32_t* previousCount) {
  SharedSemaphoreSection* s = sem->state;
  TakeSpinLock(sem);
  if (previousCount) *previousCount = s->count;
  if (units >= 0 && static_cast<int64_t>(s->count) + units <= s->maximum) {
    s->count += units;
    for (int32_t i = 0; i < units; ++i) NoteGiven(sem);
    int32_t wake = units < s->waiters ? units : s->waiters;
    for (int32_t i = 0; i < wake; ++i) {
      s->waiters--;
      platform::SetNamedEvent(sem->event);
    }
    GiveSpinLock(sem);
    return true;
  }
  GiveSpinLock(sem);
  lastError = kErrorInvalidParameter;
  return false;
}

void SemClose(SharedSemaphore* sem) {
  if (!sem) return;
  CloseParts(sem);
}
