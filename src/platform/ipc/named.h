// Named kernel objects on POSIX: an auto-reset event and a shared memory section, found by name by every
// process of the same user. Both live in POSIX shared memory created owner-only (mode 0600); an object
// owned by another user, or open to others, is refused rather than joined.
// An object lives while a process holds it open; the last close removes its name, and an object left
// behind by a process that died is started afresh by the next one to open it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

constexpr uint32_t kWaitInfinite = 0xFFFFFFFF;

struct NamedEvent;
struct SharedSection;

// An auto-reset event, initially not signalled. name null = unnamed (usable inside this process only).
// Null on failure.
NamedEvent* CreateNamedEvent(const char* name);
void SetNamedEvent(NamedEvent* event);
void ResetNamedEvent(NamedEvent* event);
enum class WaitResult { Signalled, TimedOut, Failed };
// Waits until the event is signalled (and resets it) or the time-out in milliseconds passes.
WaitResult WaitNamedEvent(NamedEvent* event, uint32_t timeoutMs);
void CloseNamedEvent(NamedEvent* event);

// A zero-filled section of `size` bytes, or the existing one of that name (then *alreadyExisted is set).
// name null = unnamed. Null on failure.
SharedSection* CreateSharedSection(const char* name, size_t size, bool* alreadyExisted);
void* SharedSectionView(SharedSection* section);
void CloseSharedSection(SharedSection* section);

}  // namespace platform
