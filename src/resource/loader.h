// The step-wise resource loader: groups are queued by name and loaded one small piece per
// LoaderStep call, from a pack file or from a texture-list group, into the resource registry.
// No thread: the caller polls LoaderStep until it returns 0. Unusable data ends the program.
#pragma once

#include <cstdint>

constexpr int kLoaderQueueSize = 128;  // pending requests
constexpr int kLoaderNameMax = 64;     // a request name holds at most 63 characters
constexpr int kLoaderDirMax = 256;     // a directory holds at most 255 characters

// Request flag: pack pictures get a mip chain.
constexpr uint32_t kLoaderFlagMips = 0x2;

// Request kinds: where the group comes from.
constexpr int32_t kRequestPack = 0;
constexpr int32_t kRequestList = 1;

// How unusable data ends the program: category 1, sub-category 0, the loader's code and a detail text
// (null when there is none). It does not return (a test's may throw). The application sets it before
// the engine starts; without one the loader aborts.
using LoaderFatalExit = void (*)(int16_t category, int16_t subCategory, int16_t code, const char* detail);
void SetLoaderFatalExit(LoaderFatalExit exit);

// Reads the directory keys, the pack key and the texture list, then takes the loader's mark.
void LoaderInit();
// Closes the open pack, releases the registry to the loader's mark, forgets the texture list.
void LoaderShutdown();
// Closes the open pack, frees the chunk body, empties the queue and goes idle.
void LoaderReset();
// Queues one request; false for no name, a name of 64 characters or more, or a full queue.
bool LoaderEnqueue(const char* name, uint32_t flags);
// Queues the group's "_tgh" companion first when a pack of that name exists, then the group.
bool LoadGroup(const char* group, uint32_t flags);
// One step of the loading; 0 when idle, 1 while work remains.
int LoaderStep();
// How many textures loading the group now would register, counted without registering anything:
// the pictures of its packs ("_tgh" companion included) or the files of its texture-list group.
// Reading stops at the first damaged chunk header, so a damaged pack counts what comes before it.
int LoaderGroupTextureCount(const char* group);

// What the loader holds, for tests and tools.
int LoaderPendingCount();
// The i-th pending request from the front of the queue (null out of range) and its kind.
const char* LoaderPendingName(int i);
int32_t LoaderPendingKind(int i);
// Data directory 0, 1 or the texture directory (2), as configured.
const char* LoaderDirectory(int which);
uint32_t LoaderPackKey();
// Files the loader has opened or had the registry open since LoaderInit (packs, loose
// replacements, list pictures).
int LoaderFilesOpened();
// The largest chunk body allocated since LoaderInit, in bytes.
uint32_t LoaderLargestBody();
