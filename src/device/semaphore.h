// A counting semaphore shared between processes by name: its count lives in a 20-byte shared section
// guarded by a spin lock in that section, and an auto-reset event wakes the waiters.
// The graphics device makes "disp" with count 1 and maximum 1; a second copy of the program joins it.
#pragma once

#include <cstdint>

#include "platform/ipc/named.h"

constexpr int kSemMaxNameLength = 16;
constexpr uint32_t kSemInfinite = 0xFFFFFFFF;
constexpr uint32_t kSemWaitTimeout = 258;
constexpr uint32_t kErrorInvalidParameter = 87;

// The shared section, laid out the same in every process that attaches.
struct SharedSemaphoreSection {
  int32_t initialised;  // set to 1 by the creator once the fields below hold their start values
  int32_t spinLock;     // 0 free, else the holder's process id (1 from an older copy); changed atomically
  int32_t waiters;      // threads asleep on the event and not yet signalled
  int32_t count;
  int32_t maximum;
};
static_assert(sizeof(SharedSemaphoreSection) == 20);

// Beside the 20-byte state, in a companion section of its own ("VRK_MSECT_OWN_%s", so that the state
// keeps its layout): which processes hold units, so that the units of a process that died holding them
// (killed mid-frame) go back to the count instead of blocking every other copy for ever.
constexpr int kSemMaxHolders = 64;
struct SharedSemaphoreHolders {
  int32_t lockOwner;              // the process that took the spin lock last
  int32_t pids[kSemMaxHolders];   // one entry per unit taken; 0 = free
};

// Owned by whoever created it; SemClose frees it.
struct SharedSemaphore {
  platform::NamedEvent* event = nullptr;
  platform::SharedSection* mapping = nullptr;
  SharedSemaphoreSection* state = nullptr;
  platform::SharedSection* holderMapping = nullptr;  // none for an unnamed semaphore
  SharedSemaphoreHolders* holders = nullptr;
};

SharedSemaphore* SemCreate(int32_t initialCount, int32_t maximumCount, const char* name);
// 0 when a unit was taken, kSemWaitTimeout (258) when the time-out passed first.
uint32_t SemWait(SharedSemaphore* semaphore, uint32_t timeoutMs);
bool SemRelease(SharedSemaphore* semaphore, int32_t units, int32_t* previousCount);
void SemClose(SharedSemaphore* semaphore);
// The calling thread's last error: kErrorInvalidParameter after a refused SemCreate or SemRelease.
uint32_t SemLastError();
