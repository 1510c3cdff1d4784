// The resource registry: textures, image regions, depth surfaces and group names, each a stack
// table named by (group, name) and referred to by 1-based ids. Entries are released only in bulk,
// back to a ResourceMark; the device creates the objects, the loader fills the tables from packs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/device.h"

constexpr int kMaxGroupNames = 16;
constexpr int kGroupNameText = 128;
constexpr int kMaxTextures = 50;
constexpr int kTextureNameText = 1024;
constexpr int kMaxImageRegions = 100;
constexpr int kRegionNameText = 1024;
constexpr int kMaxDepthSurfaces = 16;
constexpr int kDepthNameText = 384;
// A mark covers every stack table: group names, textures, image regions, depth surfaces and the
// eight tables of the model subsystem (always empty in this program).
constexpr int kModelTables = 8;
constexpr int kMarkTables = 4 + kModelTables;

// Taken with ResMarkTake, released with ResMarkRelease; written only by those two.
struct ResourceMark {
  int32_t flag;                 // 1 after taking, 0 after releasing
  int32_t counts[kMarkTables];  // table counts at the moment it was taken
};

// A named rectangle of a texture, in texture coordinates (fractions of the texture's size).
struct ImageRegion {
  const char* group;
  const char* name;
  int32_t texture;  // texture id, 0 when the texture was absent at definition time
  float u, v;
  float width, height;
};

// One named entry of a stack table. The names point into their table's name text; the group
// points into the group-name table's text (the interned name).
struct GroupEntry {
  const char* name;
  uint32_t hash;
};
struct TextureEntry {
  const char* group;
  uint32_t groupHash;
  const char* name;
  uint32_t nameHash;
  DeviceTexture texture;
};
struct RegionEntry {
  uint32_t groupHash;
  uint32_t nameHash;
  ImageRegion region;  // its group and name are the entry's
};
struct DepthEntry {
  const char* group;
  uint32_t groupHash;
  const char* name;
  uint32_t nameHash;
  DepthSurface surface;
};

// Zero-terminated names stacked in entry order; `used` is the top.
template <int kBytes>
struct NameText {
  char text[kBytes];
  int used;
};

// Written only by the registering operations, ResMarkRelease, the device-loss steps,
// RegistryInit and RegistryShutdown.
struct ResourceRegistryRecord {
  bool ready;
  ResourceMark ownMark;  // taken before the "disp" textures
  int groupCount;
  GroupEntry groups[kMaxGroupNames];
  NameText<kGroupNameText> groupText;
  int textureCount;
  TextureEntry textures[kMaxTextures];
  NameText<kTextureNameText> textureText;
  int regionCount;
  RegionEntry regions[kMaxImageRegions];
  NameText<kRegionNameText> regionText;
  int depthCount;
  DepthEntry depths[kMaxDepthSurfaces];
  NameText<kDepthNameText> depthText;
  int modelCounts[kModelTables];  // the model subsystem's tables hold nothing in this program
};
extern ResourceRegistryRecord ResourceRegistry;

// The registry's part of start-up and shutdown: after InitGraphicsDevice and before ShutdownGraphicsDevice
// (the frame driver calls them). RegistryInit makes the registry the device's texture owner.
void RegistryInit();
void RegistryShutdown();

// Hash of a name: six low bits of each character shifted through the CRC-32 polynomial.
uint32_t NameHash(const char* text);
// The text after its last '\' or '/', cut at the first '.' after that: ".\bin\m0001.png" -> "m0001".
// Writes at most out_size - 1 characters; returns false when the base name did not fit.
bool ResourceBaseName(const char* text, char* out, size_t out_size);

// Registering: each returns the new or the existing id of (group, name), or 0 on failure
// (full table, full name text, full group table, device or decoder failure).
// Blank textures and targets keep the name as given; decoded textures take its base name.
int TexCreateBlank(const char* group, const char* name, int width, int height, int formatIndex);
int TexCreateTarget(const char* group, const char* name, int width, int height, int formatIndex);
int TexLoadMemory(const char* group, const char* name, const void* bytes, size_t size, bool mips);
int TexLoadFile(const char* group, const char* path, bool mips);
// The editor's own pictures ("xa", "xb"): as TexLoadMemory, but the texture is the picture's own size
// (no power-of-two stretch, no reduction above 8192; up to 65535 a side and 2^28 pixels, 1 GiB of
// texels) and samples with clamped edges whatever its name, so at zoom 1 a pixel is the picture's own
// and no colour comes in from the opposite side. Every other texture keeps the rules above.
int TexLoadPicture(const char* group, const char* name, const void* bytes, size_t size);
// A texture taking over pixels from image::AllocPixels (width x height, tightly packed; freed whatever the
// result), clamped and with that size as its source size: the reduced copies of the editor's pictures.
int TexAdoptPicture(const char* group, const char* name, int width, int height, uint32_t* pixels, bool alpha);

// Writes a tightly packed rectangle into the texture; false when the id names nothing or the
// device refuses the rectangle.
bool TexWritePixels(int id, int x, int y, int width, int height, const void* pixels);
// The id's record, or null for an id out of range.
DeviceTexture* TexGet(int id);
// The level-0 size in texels, and the size of the picture it was decoded from (0 x 0 when it was
// not decoded from a picture); 0 x 0 for an id that names nothing.
void TexSize(int id, int* width, int* height);
void TexSourceSize(int id, int* width, int* height);
// First id whose name and, when group is not null, whose group match; 0 when none does.
int TexFind(const char* group, const char* name);

// Both names are reduced to base names; the texture is looked up now in the same group.
int RegionDefine(const char* group, const char* name, float u, float v, float width, float height,
                 const char* textureName);
int RegionFind(const char* group, const char* name);
const ImageRegion* RegionGet(int id);

// 1-based index of the interned group name, 0 when the group is not registered.
int GroupFind(const char* group);

// Depth surfaces of the 3D engine; 2D drawing never binds one. Format index 0 = D16, 1 = D24S8.
int DepthCreate(const char* group, const char* name, int width, int height, int formatIndex);
DepthSurface* DepthGet(int id);

void ResMarkTake(ResourceMark* mark);
// Cuts every table back to the mark's counts, newest entries first, then resets the loader.
void ResMarkRelease(ResourceMark* mark);

// Device loss: render-target textures and depth surfaces are released (their records kept) and,
// after the reset, made again empty at their recorded size and format. The device calls them as its
// texture owner's hooks.
void RegistryDeviceLost();
void RegistryDeviceReset();

// Counts of the tables, for tests and the loader.
int TexCount();
int RegionCount();
int GroupCount();
// Bytes of name text in use: [0] groups, [1] textures, [2] regions, [3] depth surfaces.
int RegistryNameTextUsed(int table);
