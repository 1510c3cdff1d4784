// Pack file format shared by the loader and the pack writer: chunk tags and versions, the pack key,
// the scrambling of pictures and names, and bounded parsing of the "TEX " and "CROP" bodies.
// Nothing here touches files or the registry; every parse checks its offsets against the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kPackChunkHeaderSize = 12;  // tag, version, body size
constexpr int kCropEntrySize = 32;
// The built-in text of the pack key; the setting "PACKKEY" overrides it with the same rule.
constexpr const char* kPackKeyDefaultText = "TL*1";

// Chunk tags as numbers, once the key is removed (the four characters little-endian).
constexpr uint32_t kTagTex = 0x20584554;   // "TEX "
constexpr uint32_t kTagCrop = 0x504F5243;  // "CROP"
constexpr uint32_t kTagModel = 0x204C444D; // "MDL "
constexpr uint32_t kTagBone = 0x454E4F42;  // "BONE"
constexpr uint32_t kTagAnim = 0x4D494E41;  // "ANIM"
constexpr uint32_t kTagColl = 0x4C4C4F43;  // "COLL"
constexpr uint32_t kTagShit = 0x54494853;  // "SHIT"
constexpr uint32_t kTagCamr = 0x524D4143;  // "CAMR"

// One known chunk kind: its tag, the only version accepted, and the fatal codes of a wrong version
// and of a failed handling.
struct PackChunkKind {
  uint32_t tag;
  uint32_t version;
  int16_t wrongVersionCode;
  int16_t failedCode;
};
// Null for a tag of no known kind.
const PackChunkKind* PackFindChunkKind(uint32_t tag);

// Builds the key from exactly four characters: the first into bits 8-15, the second 24-31, the third
// 0-7, the fourth 16-23, each sign-extended first. False (key untouched) for any other length.
bool PackKeyFromText(const char* text, uint32_t* key);

uint32_t PackReadU32(const uint8_t* p);
void PackWriteU32(uint8_t* p, uint32_t v);

// Picture bytes: byte i is exclusive-or'ed with the low 8 bits of key + i + 1 (its own inverse).
void PackScramblePicture(uint8_t* data, size_t size, uint32_t key);
// Region names: every character but the terminator is exclusive-or'ed with the key's low byte.
void PackScrambleName(char* name, uint32_t key);

// A view of a "TEX " body: name points into the body, data too (still scrambled).
struct PackTexView {
  const char* name;
  uint8_t* data;
  uint32_t dataSize;
};
// False when an offset or size leaves the body or the name has no terminator inside it.
bool PackParseTex(uint8_t* body, uint32_t bodySize, PackTexView* out);

// One "CROP" entry with its names unscrambled (copies: entries may share a stored name).
struct PackCropEntry {
  std::string name;
  std::string texture;
  float u, v, width, height;
};
// Count of entries, or -1 when the entry table does not fit into the body.
int64_t PackCropCount(const uint8_t* body, uint32_t bodySize);
// index must be below the count. False when a name offset leaves the body or the name has no
// terminator inside it.
bool PackCropEntryAt(const uint8_t* body, uint32_t bodySize, uint32_t index, uint32_t key,
                     PackCropEntry* out);
