// The named shared-memory semaphore over the platform's named event and shared section.
#include "app/semaphore.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace {

thread_local uint32_t lastError = 0;

std::atomic_ref<int32_t> Atomic(int32_t& field) { return std::atomic_ref<int32_t>(field); }

void TakeSpinLock(SharedSemaphoreSection* s) {
  while (Atomic(s->spinLock).exchange(1) != 0) platform::Sleep(0);
}

void GiveSpinLock(SharedSemaphoreSection* s) { Atomic(s->spinLock).exchange(0); }

void CloseParts(SharedSemaphore* sem) {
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
  SharedSemaphoreSection* s = sem->state;
  if (existed) {
    // The creator may still be filling the fields in.
    while (Atomic(s->initialised).load() == 0) platform::Sleep(0);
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
  for (;;) {
    TakeSpinLock(s);
    if (s->count > 0) {
      s->count--;
      GiveSpinLock(s);
      return 0;
    }
    s->waiters++;
    platform::ResetNamedEvent(sem->event);
    GiveSpinLock(s);
    // A woken waiter tests the count again with what is left of its time.
    uint32_t left = timeoutMs;
    if (timeoutMs != kSemInfinite) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      left = ms > 0 ? static_cast<uint32_t>(ms) : 0;
    }
    if (platform::WaitNamedEvent(sem->event, left) == platform::WaitResult::Signalled) continue;
    // A waiter that gives up is no longer counted, so no later release spends its wake-up on it; but
    // a release that counted it as woken just as it gave up has left the event set for it.
    TakeSpinLock(s);
    if (platform::WaitNamedEvent(sem->event, 0) == platform::WaitResult::Signalled) {
      GiveSpinLock(s);
      continue;  // with no time left, the next pass takes the unit or gives up uncounted
    }
    if (s->waiters > 0) s->waiters--;
    GiveSpinLock(s);
    return kSemWaitTimeout;
  }
}

bool SemRelease(SharedSemaphore* sem, int32_t units, int32_t* previousCount) {
  SharedSemaphoreSection* s = sem->state;
  TakeSpinLock(s);
  if (previousCount) *previousCount = s->count;
  if (units >= 0 && static_cast<int64_t>(s->count) + units <= s->maximum) {
    s->count += units;
    int32_t wake = units < s->waiters ? units : s->waiters;
    for (int32_t i = 0; i < wake; ++i) {
      s->waiters--;
      platform::SetNamedEvent(sem->event);
    }
    GiveSpinLock(s);
    return true;
  }
  GiveSpinLock(s);
  lastError = kErrorInvalidParameter;
  return false;
}

void SemClose(SharedSemaphore* sem) {
  if (!sem) return;
  CloseParts(sem);
}
