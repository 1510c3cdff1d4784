// The step-wise resource loader. Each LoaderStep does one piece of work: pick the next request,
// read one chunk of a pack, note a pack's end, or register one picture or region of a list group.
// Reading is bounded by the pack's size: a body is allocated only once it is known to be in the file.
#include "resource/loader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config.h"
#include "device/device.h"
#include "platform/platform.h"
#include "resource/pack.h"
#include "resource/registry.h"
#include "resource/texlist.h"

namespace {

// Loader states; each LoaderStep runs from one of these until it returns.
enum : int32_t {
  kIdle = 0,
  kNextRequest = 1,
  kOpenPack = 2,
  kChunkHeader = 3,
  kChunkBody = 4,
  kChunk = 5,
  kListGroup = 6,
  kListChoose = 7,
  kListPicture = 8,
  kListRegion = 9,
  kEndRequest = 10,
};

// Fatal codes that belong to no chunk kind.
constexpr int16_t kFatalBadKind = 0;
constexpr int16_t kFatalNoPack = 1;
constexpr int16_t kFatalPartialHeader = 2;
constexpr int16_t kFatalShortBody = 3;
constexpr int16_t kFatalUnknownTag = 20;
constexpr int16_t kFatalNoListGroup = 21;
constexpr int16_t kFatalBadState = 22;

struct LoaderRequest {
  char name[kLoaderNameMax];
  int32_t kind;
  uint32_t flags;
};

// The one loader; written only by the functions of this file.
struct Loader {
  int32_t state = kIdle;
  LoaderRequest queue[kLoaderQueueSize];
  uint32_t readIndex = 0, writeIndex = 0;  // slot = index % kLoaderQueueSize; equal = empty

  char group[kLoaderNameMax];  // base name of the request being loaded
  int32_t kind = 0;
  uint32_t flags = 0;

  FILE* pack = nullptr;
  uint64_t packSize = 0;  // bytes of the open pack
  uint64_t packRead = 0;  // bytes consumed so far
  uint8_t header[kPackChunkHeaderSize];
  uint8_t* body = nullptr;
  uint32_t bodySize = 0;

  const TexListGroup* listGroup = nullptr;
  int32_t nextFile = 0, nextRegion = 0;  // cursors, relative to the list group's runs

  char dirs[3][kLoaderDirMax];  // data directory 0, data directory 1, texture directory
  TexList* list = nullptr;
  uint32_t key = 0;
  ResourceMark mark{};
  int filesOpened = 0;
  uint32_t largestBody = 0;
};

Loader g_loader;

LoaderFatalExit g_fatalExit = nullptr;  // written by SetLoaderFatalExit; kept across LoaderInit

[[noreturn]] void Fatal(int16_t code, const char* detail) {
  if (g_fatalExit) g_fatalExit(1, 0, code, detail);
  // No exit was given, or it came back: the loader cannot go on past a damaged pack.
  std::fprintf(stderr, "tessalunde: data error 1/0/%d with no fatal exit set\n", code);
  std::abort();
}

void SetDirectory(int which, const char* key) {
  const char* value = ConfigLookup(key);
  if (!value) value = ".\\bin\\";
  // A value too long for the directory leaves it empty: names then resolve against the current one.
  if (std::strlen(value) >= static_cast<size_t>(kLoaderDirMax)) value = "";
  std::snprintf(g_loader.dirs[which], kLoaderDirMax, "%s", value);
}

FILE* OpenForReading(const std::string& path) {
  ++g_loader.filesOpened;
  return std::fopen(platform::HostPath(path).c_str(), "rb");
}

bool CanOpen(const std::string& path) {
  FILE* f = std::fopen(platform::HostPath(path).c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// The first data directory, 0 then 1, that holds the pack; empty when none does.
std::string FindPack(const char* name) {
  for (int d = 0; d < 2; ++d) {
    std::string path = std::string(g_loader.dirs[d]) + name + ".bin";
    if (CanOpen(path)) return path;
  }
  return std::string();
}

void FreeBody() {
  std::free(g_loader.body);
  g_loader.body = nullptr;
  g_loader.bodySize = 0;
}

void ClosePack() {
  if (g_loader.pack) std::fclose(g_loader.pack);
  g_loader.pack = nullptr;
  g_loader.packSize = g_loader.packRead = 0;
}

bool QueueEmpty() { return g_loader.readIndex == g_loader.writeIndex; }
LoaderRequest& Front() { return g_loader.queue[g_loader.readIndex % kLoaderQueueSize]; }

bool GroupRegistered(const char* name) {
  char base[kLoaderNameMax];
  return ResourceBaseName(name, base, sizeof base) && GroupFind(base) != 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Chunks
// ---------------------------------------------------------------------------------------------

bool HandleTex() {
  PackTexView view;
  if (!PackParseTex(g_loader.body, g_loader.bodySize, &view)) return false;
  char base[kTextureNameText];
  if (!ResourceBaseName(view.name, base, sizeof base) || !base[0]) return false;
  const bool mips = (g_loader.flags & kLoaderFlagMips) != 0;
  // A loose DDS of the same base name in data directory 0 stands in for the packed picture.
  std::string loose = std::string(g_loader.dirs[0]) + base + ".dds";
  ++g_loader.filesOpened;
  if (CanOpen(loose)) return TexLoadFile(g_loader.group, loose.c_str(), mips) != 0;
  PackScramblePicture(view.data, view.dataSize, g_loader.key);
  return TexLoadMemory(g_loader.group, base, view.data, view.dataSize, mips) != 0;
}

// Regions that the registry refuses are skipped; only a damaged entry fails the chunk.
bool HandleCrop() {
  int64_t count = PackCropCount(g_loader.body, g_loader.bodySize);
  if (count < 0) return false;
  PackCropEntry entry;
  for (int64_t i = 0; i < count; ++i) {
    if (!PackCropEntryAt(g_loader.body, g_loader.bodySize, static_cast<uint32_t>(i), g_loader.key,
                         &entry))
      return false;
    RegionDefine(g_loader.group, entry.name.c_str(), entry.u, entry.v, entry.width, entry.height,
                 entry.texture.c_str());
  }
  return true;
}

// The model subsystem's part: its six chunk kinds and its post-load step. It holds nothing in this
// program, so every such chunk counts as handled.
bool ModelHandleChunk(const char* group, uint32_t tag, const uint8_t* body, uint32_t size,
                      uint32_t flags) {
  (void)group, (void)tag, (void)body, (void)size, (void)flags;
  return true;
}
void ModelPostLoad() {}

void PrintableTag(uint32_t tag, char out[5]) {
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>(tag >> (8 * i));
    out[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  out[4] = 0;
}

void HandleChunk() {
  uint32_t tag = PackReadU32(g_loader.header) ^ g_loader.key;
  uint32_t version = PackReadU32(g_loader.header + 4);
  char detail[160];
  const PackChunkKind* kind = PackFindChunkKind(tag);
  if (!kind) {
    ClosePack();
    char chars[5];
    PrintableTag(tag, chars);
    std::snprintf(detail, sizeof detail, "%s/%s/%08x", g_loader.group, chars, tag);
    Fatal(kFatalUnknownTag, detail);
  }
  if (version != kind->version) {
    std::snprintf(detail, sizeof detail, "%s/%08x/%08x", g_loader.group, version, kind->version);
    Fatal(kind->wrongVersionCode, detail);
  }
  bool handled;
  if (tag == kTagTex)
    handled = HandleTex();
  else if (tag == kTagCrop)
    handled = HandleCrop();
  else
    handled = ModelHandleChunk(g_loader.group, tag, g_loader.body, g_loader.bodySize, g_loader.flags);
  if (!handled) Fatal(kind->failedCode, g_loader.group);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] List groups
// ---------------------------------------------------------------------------------------------

void RegisterListPicture(const TexListFile& file) {
  std::string path = std::string(g_loader.dirs[2]) + file.name;
  ++g_loader.filesOpened;
  TexLoadFile(g_loader.group, path.c_str(), false);
}

// A region without a reference size is measured against its picture's own size; a region whose
// size cannot be had registers nothing.
void RegisterListRegion(const TexListRegion& region) {
  double w = region.referenceWidth, h = region.referenceHeight;
  if (w <= 0 || h <= 0) {
    char base[kTextureNameText];
    if (!ResourceBaseName(region.file, base, sizeof base)) return;
    const DeviceTexture* texture = TexGet(TexFind(g_loader.group, base));
    if (!texture || texture->sourceWidth == 0 || texture->sourceHeight == 0) return;
    w = texture->sourceWidth;
    h = texture->sourceHeight;
  }
  RegionDefine(g_loader.group, region.name, static_cast<float>(region.x / w),
               static_cast<float>(region.y / h), static_cast<float>(region.width / w),
               static_cast<float>(region.height / h), region.file);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The state machine
// ---------------------------------------------------------------------------------------------

// No request left: the model subsystem gets its post-load step, then the loader rests.
int Finish() {
  ModelPostLoad();
  g_loader.state = kIdle;
  return 0;
}

int StepNextRequest() {
  while (!QueueEmpty() && GroupRegistered(Front().name)) ++g_loader.readIndex;
  if (QueueEmpty()) return Finish();
  const LoaderRequest& request = Front();
  if (!ResourceBaseName(request.name, g_loader.group, sizeof g_loader.group))
    g_loader.group[0] = 0;
  g_loader.kind = request.kind;
  g_loader.flags = request.flags;
  g_loader.listGroup = nullptr;
  g_loader.nextFile = g_loader.nextRegion = 0;
  if (request.kind == kRequestPack)
    g_loader.state = kOpenPack;
  else if (request.kind == kRequestList)
    g_loader.state = kListGroup;
  else
    Fatal(kFatalBadKind, request.name);
  return 1;
}

void OpenPack() {
  const char* name = Front().name;
  std::string path = FindPack(name);
  if (!path.empty()) g_loader.pack = OpenForReading(path);
  if (!g_loader.pack) Fatal(kFatalNoPack, name);
  long size = -1;
  if (std::fseek(g_loader.pack, 0, SEEK_END) == 0) size = std::ftell(g_loader.pack);
  if (size < 0 || std::fseek(g_loader.pack, 0, SEEK_SET) != 0) Fatal(kFatalNoPack, name);
  g_loader.packSize = static_cast<uint64_t>(size);
  g_loader.packRead = 0;
}

// Header, body and handling of one chunk; false when the pack has no byte left.
bool ReadChunk() {
  const char* name = Front().name;
  size_t got = std::fread(g_loader.header, 1, kPackChunkHeaderSize, g_loader.pack);
  g_loader.packRead += got;
  if (got == 0) return false;
  if (got < static_cast<size_t>(kPackChunkHeaderSize)) Fatal(kFatalPartialHeader, name);

  FreeBody();
  uint32_t size = PackReadU32(g_loader.header + 8);
  if (size > g_loader.packSize - g_loader.packRead) Fatal(kFatalShortBody, name);
  if (size) {
    g_loader.body = static_cast<uint8_t*>(std::malloc(size));
    if (!g_loader.body) Fatal(kFatalShortBody, name);
    g_loader.bodySize = size;
    if (size > g_loader.largestBody) g_loader.largestBody = size;
    got = std::fread(g_loader.body, 1, size, g_loader.pack);
    g_loader.packRead += got;
    if (got < size) Fatal(kFatalShortBody, name);
  }
  HandleChunk();
  FreeBody();
  return true;
}

}  // namespace

void SetLoaderFatalExit(LoaderFatalExit exit) { g_fatalExit = exit; }

void LoaderInit() {
  LoaderReset();
  SetDirectory(0, "MDATAP");
  SetDirectory(1, "MDATAPJ");
  SetDirectory(2, "TEXP");
  if (!PackKeyFromText(ConfigLookup("PACKKEY"), &g_loader.key))
    PackKeyFromText(kPackKeyDefaultText, &g_loader.key);
  if (!g_loader.list) g_loader.list = new TexList;
  std::string listPath = std::string(g_loader.dirs[2]) + "tlst";
  TexListRead(platform::HostPath(listPath).c_str(), g_loader.list);
  g_loader.filesOpened = 0;
  g_loader.largestBody = 0;
  ResMarkTake(&g_loader.mark);
}

void LoaderShutdown() {
  ClosePack();
  FreeBody();
  ResMarkRelease(&g_loader.mark);
  delete g_loader.list;
  g_loader.list = nullptr;
}

void LoaderReset() {
  ClosePack();
  FreeBody();
  g_loader.readIndex = g_loader.writeIndex = 0;
  g_loader.listGroup = nullptr;
  g_loader.state = kIdle;
}

bool LoaderEnqueue(const char* name, uint32_t flags) {
  if (!name || !name[0] || std::strlen(name) >= static_cast<size_t>(kLoaderNameMax)) return false;
  if (QueueEmpty()) g_loader.readIndex = g_loader.writeIndex = 0;
  uint32_t pending = g_loader.writeIndex - g_loader.readIndex;
  // A name already pending is reported queued even when the queue is full: it will be loaded.
  for (uint32_t i = 0; i < pending && i < static_cast<uint32_t>(kLoaderQueueSize); ++i)
    if (std::strcmp(g_loader.queue[(g_loader.readIndex + i) % kLoaderQueueSize].name, name) == 0)
      return true;
  if (pending >= static_cast<uint32_t>(kLoaderQueueSize)) return false;
  LoaderRequest& slot = g_loader.queue[g_loader.writeIndex % kLoaderQueueSize];
  std::snprintf(slot.name, sizeof slot.name, "%s", name);
  slot.flags = flags;
  slot.kind = (g_loader.list && TexListFindGroup(g_loader.list, name)) ? kRequestList : kRequestPack;
  ++g_loader.writeIndex;
  if (g_loader.state == kIdle) g_loader.state = kNextRequest;
  return true;
}

bool LoadGroup(const char* group, uint32_t flags) {
  if (!group) return false;
  bool ok = true;
  std::string companion = std::string(group) + "_tgh";
  if (!FindPack(companion.c_str()).empty()) ok = LoaderEnqueue(companion.c_str(), flags);
  return LoaderEnqueue(group, flags) && ok;
}

int LoaderStep() {
  switch (g_loader.state) {
    case kIdle:
      return 0;
    case kNextRequest:
      return StepNextRequest();
    case kOpenPack:
    case kChunkHeader:
    case kChunkBody:
    case kChunk:
      // Opening, header, body and handling run in one call; only the end of the pack takes its own.
      if (g_loader.state == kOpenPack) OpenPack();
      g_loader.state = ReadChunk() ? kChunkHeader : kEndRequest;
      return 1;
    case kListGroup: {
      // Looked up by the request's own name, the one that chose the list when it was queued.
      g_loader.listGroup = g_loader.list ? TexListFindGroup(g_loader.list, Front().name) : nullptr;
      if (!g_loader.listGroup) Fatal(kFatalNoListGroup, g_loader.group);
      g_loader.nextFile = g_loader.nextRegion = 0;
      [[fallthrough]];
    }
    case kListChoose: {
      const TexListGroup* g = g_loader.listGroup;
      if (g && g_loader.nextFile < g->fileCount)
        g_loader.state = kListPicture;
      else if (g && g_loader.nextRegion < g->regionCount)
        g_loader.state = kListRegion;
      else
        g_loader.state = kEndRequest;
      return 1;
    }
    case kListPicture:
      RegisterListPicture(g_loader.list->files[g_loader.listGroup->firstFile + g_loader.nextFile++]);
      g_loader.state = kListChoose;
      return 1;
    case kListRegion:
      RegisterListRegion(
          g_loader.list->regions[g_loader.listGroup->firstRegion + g_loader.nextRegion++]);
      g_loader.state = kListChoose;
      return 1;
    case kEndRequest:
      FreeBody();
      ClosePack();
      ++g_loader.readIndex;
      g_loader.state = kNextRequest;
      return 1;
    default: {
      char detail[16];
      std::snprintf(detail, sizeof detail, "%08x", static_cast<uint32_t>(g_loader.state));
      Fatal(kFatalBadState, detail);
    }
  }
}

namespace {

// "TEX " chunks of one pack, read header by header; bodies are skipped, never allocated.
int CountPackTextures(const std::string& path) {
  FILE* pack = std::fopen(platform::HostPath(path).c_str(), "rb");
  if (!pack) return 0;
  int count = 0;
  long size = -1;
  if (std::fseek(pack, 0, SEEK_END) == 0) size = std::ftell(pack);
  if (size >= 0 && std::fseek(pack, 0, SEEK_SET) == 0) {
    uint64_t at = 0;
    uint8_t header[kPackChunkHeaderSize];
    while (std::fread(header, 1, kPackChunkHeaderSize, pack) == static_cast<size_t>(kPackChunkHeaderSize)) {
      at += kPackChunkHeaderSize;
      const uint32_t body = PackReadU32(header + 8);
      if (body > static_cast<uint64_t>(size) - at) break;
      if ((PackReadU32(header) ^ g_loader.key) == kTagTex) ++count;
      at += body;
      if (std::fseek(pack, static_cast<long>(at), SEEK_SET) != 0) break;
    }
  }
  std::fclose(pack);
  return count;
}

}  // namespace

int LoaderGroupTextureCount(const char* group) {
  if (!group) return 0;
  // The same choices LoadGroup and LoaderEnqueue make: the companion only as a pack, the group from
  // the texture list when the list names it, else from its pack.
  const std::string companion = FindPack((std::string(group) + "_tgh").c_str());
  int count = companion.empty() ? 0 : CountPackTextures(companion);
  if (const TexListGroup* listed = g_loader.list ? TexListFindGroup(g_loader.list, group) : nullptr) {
    count += listed->fileCount;
  } else {
    const std::string pack = FindPack(group);
    if (!pack.empty()) count += CountPackTextures(pack);
  }
  return count;
}

int LoaderPendingCount() { return static_cast<int>(g_loader.writeIndex - g_loader.readIndex); }

const char* LoaderPendingName(int i) {
  if (i < 0 || i >= LoaderPendingCount()) return nullptr;
  return g_loader.queue[(g_loader.readIndex + i) % kLoaderQueueSize].name;
}

int32_t LoaderPendingKind(int i) {
  if (i < 0 || i >= LoaderPendingCount()) return -1;
  return g_loader.queue[(g_loader.readIndex + i) % kLoaderQueueSize].kind;
}

const char* LoaderDirectory(int which) {
  return (which >= 0 && which < 3) ? g_loader.dirs[which] : "";
}

uint32_t LoaderPackKey() { return g_loader.key; }
int LoaderFilesOpened() { return g_loader.filesOpened; }
uint32_t LoaderLargestBody() { return g_loader.largestBody; }
