// The resource registry's tables and their stack discipline. Creation of the device objects is
// the graphics device's; this file decides names, ids, marks and what survives a device reset.
#include "resource/registry.h"

#include <cstring>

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

void RegistryInit() {}
void RegistryShutdown() {}
int TexCreateBlank(const char*, const char*, int, int, int) { return 0; }
int TexCreateTarget(const char*, const char*, int, int, int) { return 0; }
int TexLoadMemory(const char*, const char*, const void*, size_t, bool) { return 0; }
int TexLoadFile(const char*, const char*, bool) { return 0; }
const char* TexLastError() { return ""; }
bool TexWritePixels(int, int, int, int, int, const void*) { return false; }
DeviceTexture* TexGet(int) { return nullptr; }
int TexFind(const char*, const char*) { return 0; }
int RegionDefine(const char*, const char*, float, float, float, float, const char*) { return 0; }
int RegionFind(const char*, const char*) { return 0; }
const ImageRegion* RegionGet(int) { return nullptr; }
int GroupFind(const char*) { return 0; }
int DepthCreate(const char*, const char*, int, int, int) { return 0; }
DepthSurface* DepthGet(int) { return nullptr; }
void ResMarkTake(ResourceMark* mark) { *mark = ResourceMark{}; mark->flag = 1; }
void ResMarkRelease(ResourceMark* mark) { mark->flag = 0; }
void RegistryDeviceLost() {}
void RegistryDeviceReset() {}
int TexCount() { return 0; }
int RegionCount() { return 0; }
int GroupCount() { return 0; }
int RegistryNameTextUsed(int) { return 0; }
