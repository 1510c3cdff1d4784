// The resource registry's tables and their stack discipline. The graphics device creates the
// objects; this file decides names, ids, marks and what a device reset makes again.
// Every table is a count, its entries and a stack of names; only ResMarkRelease shrinks them.
#include "resource/registry.h"

#include <cstring>

#include "platform/image/image.h"
#include "resource/loader.h"

ResourceRegistryRecord ResourceRegistry;

namespace {

ResourceRegistryRecord& R = ResourceRegistry;

// Base names longer than this cannot fit any table's name text anyway.
constexpr int kBaseNameMax = 1024;
constexpr char kClampMarker[] = "_clp";

bool GroupMatches(uint32_t hash, const char* text, uint32_t want_hash, const char* want) {
  if (hash != want_hash) return false;
  // Groups whose hash is 0 (the empty name among them) are taken as equal unread.
  return hash == 0 || std::strcmp(text, want) == 0;
}

bool NameMatches(uint32_t hash, const char* text, uint32_t want_hash, const char* want) {
  return hash == want_hash && std::strcmp(text, want) == 0;
}

// Pushes a name onto a name text; null when it does not fit.
template <int kBytes>
const char* PushName(NameText<kBytes>* t, const char* name) {
  const size_t length = std::strlen(name) + 1;
  if (length > size_t(kBytes - t->used)) return nullptr;
  char* at = t->text + t->used;
  std::memcpy(at, name, length);
  t->used += int(length);
  return at;
}

template <int kBytes>
bool NameFits(const NameText<kBytes>& t, const char* name) {
  return std::strlen(name) + 1 <= size_t(kBytes - t.used);
}

// Gives a released entry's name back: the text's top moves down to it.
template <int kBytes>
void PopName(NameText<kBytes>* t, const char* name) {
  if (name >= t->text && name < t->text + kBytes) t->used = int(name - t->text);
}

// 1-based index of the interned group, 0 when absent.
int FindGroup(const char* group, uint32_t hash) {
  for (int i = 0; i < R.groupCount; ++i)
    if (GroupMatches(R.groups[i].hash, R.groups[i].name, hash, group)) return i + 1;
  return 0;
}

// The interned copy of group, interning it when new; null when the table or its text is full.
const GroupEntry* InternGroup(const char* group) {
  const uint32_t hash = NameHash(group);
  if (const int found = FindGroup(group, hash)) return &R.groups[found - 1];
  if (R.groupCount >= kMaxGroupNames) return nullptr;
  const char* text = PushName(&R.groupText, group);
  if (!text) return nullptr;
  GroupEntry& e = R.groups[R.groupCount++];
  e.name = text;
  e.hash = hash;
  return &e;
}

// Names a new entry of the texture or the depth table: its interned group, and its name pushed onto
// that table's text (the caller has checked that it fits).
template <typename Entry, int kBytes>
void NameEntry(Entry* e, const GroupEntry* group, NameText<kBytes>* text, const char* name, uint32_t name_hash) {
  e->group = group->name;
  e->groupHash = group->hash;
  e->name = PushName(text, name);
  e->nameHash = name_hash;
}

int FindTexture(const char* group, uint32_t group_hash, const char* name, uint32_t name_hash,
                bool any_group) {
  for (int i = 0; i < R.textureCount; ++i) {
    const TextureEntry& e = R.textures[i];
    if (!NameMatches(e.nameHash, e.name, name_hash, name)) continue;
    if (any_group || GroupMatches(e.groupHash, e.group, group_hash, group)) return i + 1;
  }
  return 0;
}

int FindRegion(const char* group, uint32_t group_hash, const char* name, uint32_t name_hash,
               bool any_group) {
  for (int i = 0; i < R.regionCount; ++i) {
    const RegionEntry& e = R.regions[i];
    if (!NameMatches(e.nameHash, e.region.name, name_hash, name)) continue;
    if (any_group || GroupMatches(e.groupHash, e.region.group, group_hash, group)) return i + 1;
  }
  return 0;
}

enum class Make { kBlank, kTarget, kMemory, kFile, kPicture, kAdopt };

struct TextureRequest {
  Make make;
  int width, height, formatIndex;
  const void* bytes;
  size_t size;
  const char* path;
  bool mips;
  uint32_t* pixels = nullptr;  // kAdopt: taken over by the texture (or freed) once creation is tried
  bool alpha = false;
  bool* tried = nullptr;       // kAdopt: set when the pixels were handed to the device
};

bool CreateObject(const TextureRequest& q, DeviceTexture* record) {
  switch (q.make) {
    case Make::kBlank:
      return CreateManagedTexture(record, FormatFromIndex(q.formatIndex), q.width, q.height);
    case Make::kTarget:
      return CreateRenderTargetTexture(record, FormatFromIndex(q.formatIndex), q.width, q.height);
    case Make::kMemory: return CreateTextureFromMemory(record, q.bytes, q.size, q.mips);
    case Make::kFile: return CreateTextureFromFile(record, q.path, q.mips);
    case Make::kPicture: return CreatePictureTextureFromMemory(record, q.bytes, q.size);
    case Make::kAdopt:
      *q.tried = true;
      return CreatePictureTextureFromPixels(record, q.width, q.height, q.pixels, q.alpha);
  }
  return false;
}

// The registering rules shared by every kind of texture: group interned first, an existing
// (group, name) returned unchanged, a full table or name text refused, a failed creation
// leaving the table as it was.
int RegisterTexture(const char* group, const char* name, const TextureRequest& q) {
  if (!R.ready || !name) return 0;
  if (!group) group = "";
  const GroupEntry* interned = InternGroup(group);
  if (!interned) return 0;
  const uint32_t name_hash = NameHash(name);
  if (const int id = FindTexture(group, interned->hash, name, name_hash, false)) return id;
  if (R.textureCount >= kMaxTextures || !NameFits(R.textureText, name)) return 0;
  DeviceTexture record{};
  if (!CreateObject(q, &record)) {
    ReleaseDeviceTexture(&record);
    return 0;
  }
  if (q.make == Make::kPicture || q.make == Make::kAdopt || std::strstr(name, kClampMarker)) {
    const uint8_t address = uint8_t(kSampleAddressMask << kSampleAddressUShift |
                                    kSampleAddressMask << kSampleAddressVShift);
    record.samplingFlags = uint8_t((record.samplingFlags & ~address) | 1 << kSampleAddressUShift |
                                   1 << kSampleAddressVShift);
  }
  TextureEntry& e = R.textures[R.textureCount];
  NameEntry(&e, interned, &R.textureText, name, name_hash);
  e.texture = record;
  return ++R.textureCount;
}

struct DisplayTexture {
  const char* name;
  uint32_t colour;
};
// The "disp" textures: plain colours any sprite can draw with, and a flat normal.
constexpr DisplayTexture kDisplayTextures[] = {
    {"wh", 0xFFFFFFFFu}, {"bl", 0xFF000000u},  {"gr", 0xFF00FF00u},
    {"cy", 0xFF00FFFFu}, {"mag", 0xFFFF00FFu}, {"nrm", 0xFF8080FFu},
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Names

uint32_t NameHash(const char* text) {
  if (!text) return 0;
  uint32_t hash = 0;
  for (; *text; ++text) {
    const int8_t ch = static_cast<int8_t>(*text);
    for (int i = 0; i < 6; ++i) {
      const bool top = (hash & 0x80000000u) != 0;
      hash = (hash << 1) | ((static_cast<uint32_t>(ch) >> i) & 1u);
      if (top) hash ^= 0x04C11DB7u;
    }
  }
  return hash;
}

bool ResourceBaseName(const char* text, char* out, size_t out_size) {
  if (out_size == 0) return false;
  out[0] = '\0';
  if (!text) return true;
  const char* start = text;
  for (const char* p = text; *p; ++p)
    if (*p == '\\' || *p == '/') start = p + 1;
  size_t n = 0;
  while (start[n] && start[n] != '.') ++n;
  if (n >= out_size) return false;
  std::memcpy(out, start, n);
  out[n] = '\0';
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Life cycle

void RegistryInit() {
  std::memset(&R, 0, sizeof R);
  R.ready = true;
  SetDeviceTextureOwner({TexGet, RegistryDeviceLost, RegistryDeviceReset});
  ResMarkTake(&R.ownMark);
  for (const DisplayTexture& d : kDisplayTextures) {
    const int id = TexCreateBlank("disp", d.name, 1, 1, 0);
    TexWritePixels(id, 0, 0, 1, 1, &d.colour);
  }
}

void RegistryShutdown() {
  if (!R.ready) return;
  ResMarkRelease(&R.ownMark);
  // Entries registered before the registry's own mark (none in this program) go too.
  for (int i = R.depthCount - 1; i >= 0; --i) ReleaseDepthSurface(&R.depths[i].surface);
  for (int i = R.textureCount - 1; i >= 0; --i) ReleaseDeviceTexture(&R.textures[i].texture);
  std::memset(&R, 0, sizeof R);
  SetDeviceTextureOwner({});
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Textures

int TexCreateBlank(const char* group, const char* name, int width, int height, int formatIndex) {
  if (width < 0 || height < 0) return 0;
  return RegisterTexture(group, name,
                         {Make::kBlank, width, height, formatIndex, nullptr, 0, nullptr, false});
}

int TexCreateTarget(const char* group, const char* name, int width, int height, int formatIndex) {
  if (width < 0 || height < 0) return 0;
  return RegisterTexture(group, name,
                         {Make::kTarget, width, height, formatIndex, nullptr, 0, nullptr, false});
}

int TexLoadMemory(const char* group, const char* name, const void* bytes, size_t size, bool mips) {
  char base[kBaseNameMax];
  if (!bytes || !ResourceBaseName(name, base, sizeof base)) return 0;
  return RegisterTexture(group, base, {Make::kMemory, 0, 0, 0, bytes, size, nullptr, mips});
}

int TexLoadPicture(const char* group, const char* name, const void* bytes, size_t size) {
  char base[kBaseNameMax];
  if (!bytes || !ResourceBaseName(name, base, sizeof base)) return 0;
  return RegisterTexture(group, base, {Make::kPicture, 0, 0, 0, bytes, size, nullptr, false});
}

int TexAdoptPicture(const char* group, const char* name, int width, int height, uint32_t* pixels, bool alpha) {
  const size_t texels = size_t(width > 0 ? width : 0) * size_t(height > 0 ? height : 0);
  if (!pixels) return 0;
  bool tried = false;
  TextureRequest q{Make::kAdopt, width, height, 0, nullptr, 0, nullptr, false};
  q.pixels = pixels;
  q.alpha = alpha;
  q.tried = &tried;
  const int id = RegisterTexture(group, name, q);
  // Pixels that never reached the device (a name already there, a full table) are freed here.
  if (!tried) image::FreePixels(pixels, texels);
  return id;
}

int TexLoadFile(const char* group, const char* path, bool mips) {
  char base[kBaseNameMax];
  if (!path || !ResourceBaseName(path, base, sizeof base)) return 0;
  return RegisterTexture(group, base, {Make::kFile, 0, 0, 0, nullptr, 0, path, mips});
}

bool TexWritePixels(int id, int x, int y, int width, int height, const void* pixels) {
  DeviceTexture* t = TexGet(id);
  return t && WriteTexturePixels(t, x, y, width, height, pixels);
}

DeviceTexture* TexGet(int id) {
  if (id < 1 || id > R.textureCount) return nullptr;
  return &R.textures[id - 1].texture;
}

void TexSize(int id, int* width, int* height) {
  const DeviceTexture* t = id ? TexGet(id) : nullptr;
  *width = t ? t->width : 0;
  *height = t ? t->height : 0;
}

void TexSourceSize(int id, int* width, int* height) {
  const DeviceTexture* t = id ? TexGet(id) : nullptr;
  *width = t ? t->sourceWidth : 0;
  *height = t ? t->sourceHeight : 0;
}

int TexFind(const char* group, const char* name) {
  if (!name) return 0;
  return FindTexture(group, NameHash(group), name, NameHash(name), group == nullptr);
}

int TexCount() { return R.textureCount; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Image regions

int RegionDefine(const char* group, const char* name, float u, float v, float width, float height,
                 const char* textureName) {
  if (!R.ready || !name) return 0;
  char base[kBaseNameMax], texture_base[kBaseNameMax];
  if (!ResourceBaseName(name, base, sizeof base) ||
      !ResourceBaseName(textureName, texture_base, sizeof texture_base))
    return 0;
  if (!group) group = "";
  const GroupEntry* interned = InternGroup(group);
  if (!interned) return 0;
  const uint32_t name_hash = NameHash(base);
  if (const int id = FindRegion(group, interned->hash, base, name_hash, false)) return id;
  if (R.regionCount >= kMaxImageRegions || !NameFits(R.regionText, base)) return 0;
  RegionEntry& e = R.regions[R.regionCount];
  e.groupHash = interned->hash;
  e.nameHash = name_hash;
  e.region.group = interned->name;
  e.region.name = PushName(&R.regionText, base);
  e.region.texture = textureName ? TexFind(group, texture_base) : 0;
  e.region.u = u;
  e.region.v = v;
  e.region.width = width;
  e.region.height = height;
  return ++R.regionCount;
}

int RegionFind(const char* group, const char* name) {
  if (!name) return 0;
  return FindRegion(group, NameHash(group), name, NameHash(name), group == nullptr);
}

const ImageRegion* RegionGet(int id) {
  if (id < 1 || id > R.regionCount) return nullptr;
  return &R.regions[id - 1].region;
}

int RegionCount() { return R.regionCount; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Groups and depth surfaces

int GroupFind(const char* group) {
  if (!group) return 0;
  return FindGroup(group, NameHash(group));
}

int GroupCount() { return R.groupCount; }

int DepthCreate(const char* group, const char* name, int width, int height, int formatIndex) {
  if (!R.ready || !name || width < 0 || height < 0) return 0;
  if (!group) group = "";
  const GroupEntry* interned = InternGroup(group);
  if (!interned) return 0;
  const uint32_t name_hash = NameHash(name);
  for (int i = 0; i < R.depthCount; ++i) {
    const DepthEntry& e = R.depths[i];
    if (NameMatches(e.nameHash, e.name, name_hash, name) &&
        GroupMatches(e.groupHash, e.group, interned->hash, group))
      return i + 1;
  }
  if (R.depthCount >= kMaxDepthSurfaces || !NameFits(R.depthText, name)) return 0;
  DepthSurface surface{};
  if (!CreateDepthSurface(&surface, width, height, DepthFormatFromIndex(formatIndex))) {
    ReleaseDepthSurface(&surface);
    return 0;
  }
  DepthEntry& e = R.depths[R.depthCount];
  NameEntry(&e, interned, &R.depthText, name, name_hash);
  e.surface = surface;
  return ++R.depthCount;
}

DepthSurface* DepthGet(int id) {
  if (id < 1 || id > R.depthCount) return nullptr;
  return &R.depths[id - 1].surface;
}

int RegistryNameTextUsed(int table) {
  switch (table) {
    case 0: return R.groupText.used;
    case 1: return R.textureText.used;
    case 2: return R.regionText.used;
    case 3: return R.depthText.used;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Marks

void ResMarkTake(ResourceMark* mark) {
  if (!mark) return;
  mark->flag = 1;
  mark->counts[0] = R.groupCount;
  mark->counts[1] = R.textureCount;
  mark->counts[2] = R.regionCount;
  mark->counts[3] = R.depthCount;
  for (int i = 0; i < kModelTables; ++i) mark->counts[4 + i] = R.modelCounts[i];
}

void ResMarkRelease(ResourceMark* mark) {
  if (!mark) return;
  mark->flag = 0;
  // Cut in the order groups, textures, regions, depth surfaces, models; each newest first.
  while (R.groupCount > mark->counts[0] && R.groupCount > 0) {
    GroupEntry& e = R.groups[--R.groupCount];
    PopName(&R.groupText, e.name);
    e = GroupEntry{};
  }
  while (R.textureCount > mark->counts[1] && R.textureCount > 0) {
    TextureEntry& e = R.textures[--R.textureCount];
    ReleaseDeviceTexture(&e.texture);
    PopName(&R.textureText, e.name);
    e = TextureEntry{};
  }
  while (R.regionCount > mark->counts[2] && R.regionCount > 0) {
    RegionEntry& e = R.regions[--R.regionCount];
    PopName(&R.regionText, e.region.name);
    e = RegionEntry{};
  }
  while (R.depthCount > mark->counts[3] && R.depthCount > 0) {
    DepthEntry& e = R.depths[--R.depthCount];
    ReleaseDepthSurface(&e.surface);
    PopName(&R.depthText, e.name);
    e = DepthEntry{};
  }
  for (int i = 0; i < kModelTables; ++i)
    if (R.modelCounts[i] > mark->counts[4 + i]) R.modelCounts[i] = mark->counts[4 + i];
  LoaderReset();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Device loss

void RegistryDeviceLost() {
  for (int i = 0; i < R.textureCount; ++i) {
    DeviceTexture& t = R.textures[i].texture;
    if (!t.renderTarget) continue;
    // Only the device objects go; size, format and flags stay for the reset.
    const DeviceTexture kept = t;
    ReleaseDeviceTexture(&t);
    t = kept;
    t.texture = nullptr;
    t.surface = nullptr;
  }
  for (int i = 0; i < R.depthCount; ++i) ReleaseDepthSurface(&R.depths[i].surface);
}

void RegistryDeviceReset() {
  for (int i = 0; i < R.textureCount; ++i) {
    DeviceTexture& t = R.textures[i].texture;
    if (!t.renderTarget || t.width == 0 || t.height == 0 || t.texture) continue;
    const DeviceTexture kept = t;
    if (!CreateRenderTargetTexture(&t, kept.format, kept.width, kept.height)) {
      // Keep the record as it was, empty, so the next reset tries again.
      t = kept;
      continue;
    }
    t.width = kept.width;
    t.height = kept.height;
    t.sourceWidth = kept.sourceWidth;
    t.sourceHeight = kept.sourceHeight;
    t.bitsPerPixel = kept.bitsPerPixel;
    t.samplingFlags = kept.samplingFlags;
  }
  for (int i = 0; i < R.depthCount; ++i) {
    DepthSurface& d = R.depths[i].surface;
    if (d.width && d.height && !d.surface) RecreateDepthSurface(&d);
  }
}
