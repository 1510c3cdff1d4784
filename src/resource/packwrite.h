// Writing pack files: the pack tool builds data/bin/icon.bin with it and the loader's tests build
// their fixtures with it. Chunks are appended in call order into one byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PackWriter {
  uint32_t key = 0;            // set by PackWriterInit
  std::vector<uint8_t> bytes;  // the pack so far, written by the PackAdd functions
};

// One image region in fractions of its texture.
struct PackRegionDef {
  std::string name;
  std::string texture;
  float u = 0, v = 0, width = 0, height = 0;
};

void PackWriterInit(PackWriter* writer, uint32_t key);
// Any chunk as it stands: the tag is given plainly and stored with the key applied.
void PackAddChunk(PackWriter* writer, uint32_t tag, uint32_t version, const void* body, size_t size);
// A "TEX " chunk holding a complete image file, scrambled.
void PackAddTexture(PackWriter* writer, const std::string& name, const void* picture, size_t size);
// A "CROP" chunk; false (nothing added) when a name is empty or holds the key's low byte, which
// the scrambling cannot store.
bool PackAddCrop(PackWriter* writer, const std::vector<PackRegionDef>& regions);
bool PackWriteFile(const PackWriter& writer, const std::string& path);

// Width and height of a PNG, DDS, BMP, TGA or JPEG file, read from its header.
bool PackPictureSize(const void* picture, size_t size, int* width, int* height);
