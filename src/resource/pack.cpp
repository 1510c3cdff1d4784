// Pack file format: chunk kinds, the pack key, scrambling and bounded body parsing.
// Every offset read from a body is checked in 64-bit arithmetic before it is used.
#include "resource/pack.h"

#include <cstring>

namespace {

// Each row gives a tag, the one version accepted for it and the two fatal codes HandleChunk raises
// for a wrong version or failed handling. Codes 4 to 19 sit between the loader's own 0 to 3 and 20
// to 22, so a new row must not reuse those.
constexpr PackChunkKind kChunkKinds[] = {
    {kTagModel, 0x02000000, 4, 5},  {kTagBone, 0x01000000, 6, 7},
    {kTagAnim, 0x02000000, 8, 9},   {kTagColl, 0x01000000, 10, 11},
    {kTagTex, 0x01000000, 12, 13},  {kTagCrop, 0x01000000, 14, 15},
    {kTagShit, 0x01000000, 16, 17}, {kTagCamr, 0x01000000, 18, 19},
};

// The terminated string starting at offset inside the body, or null when it runs off the end.
const char* TerminatedAt(const uint8_t* body, uint32_t bodySize, uint32_t offset) {
  if (offset >= bodySize) return nullptr;
  const void* end = std::memchr(body + offset, 0, bodySize - offset);
  return end ? reinterpret_cast<const char*>(body + offset) : nullptr;
}

// The terminator is looked for in the still scrambled bytes, and only the copy is unscrambled, so
// the body stays unchanged and entries can share a name.
bool CopyName(const uint8_t* body, uint32_t bodySize, uint32_t offset, uint32_t key,
              std::string* out) {
  const char* name = TerminatedAt(body, bodySize, offset);
  if (!name) return false;
  out->assign(name);
  PackScrambleName(out->data(), key);
  return true;
}

float ReadFloat(const uint8_t* p) {
  uint32_t bits = PackReadU32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

const PackChunkKind* PackFindChunkKind(uint32_t tag) {
  for (const PackChunkKind& kind : kChunkKinds)
    if (kind.tag == tag) return &kind;
  return nullptr;
}

bool PackKeyFromText(const char* text, uint32_t* key) {
  if (!text || std::strlen(text) != 4) return false;
  // Each character is sign-extended, so one of 0x80 or above also sets every bit above its own
  // place. Plain "ABCD" gives 0x42444143.
  auto ext = [&](int i) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(text[i]))); };
  *key = (ext(0) << 8) | (ext(1) << 24) | ext(2) | (ext(3) << 16);
  return true;
}

uint32_t PackReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PackWriteU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// XOR with a running byte is its own inverse, so a second call on the same data scrambles it
// again. With key 0x10 the first bytes are XORed with 0x11, 0x12 and so on, wrapping after 256.
void PackScramblePicture(uint8_t* data, size_t size, uint32_t key) {
  if (key == 0) return;
  for (size_t i = 0; i < size; ++i) data[i] ^= static_cast<uint8_t>(key + i + 1);
}

void PackScrambleName(char* name, uint32_t key) {
  const char k = static_cast<char>(key & 0xFF);
  for (; *name; ++name) *name ^= k;
}

// The view points into the body and is valid only until that is freed.
bool PackParseTex(uint8_t* body, uint32_t bodySize, PackTexView* out) {
  if (bodySize < 12) return false;
  uint32_t nameOffset = PackReadU32(body);
  uint32_t dataOffset = PackReadU32(body + 4);
  uint32_t dataSize = PackReadU32(body + 8);
  const char* name = TerminatedAt(body, bodySize, nameOffset);
  if (!name) return false;
  // The sum is widened because offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in 32 bits and
  // pass.
  if (static_cast<uint64_t>(dataOffset) + dataSize > bodySize) return false;
  out->name = name;
  out->data = body + dataOffset;
  out->dataSize = dataSize;
  return true;
}

// Returns -1 for a damaged body, while 0 is a valid empty list.
int64_t PackCropCount(const uint8_t* body, uint32_t bodySize) {
  if (bodySize < 4) return -1;
  uint64_t count = PackReadU32(body);
  if (4 + count * kCropEntrySize > bodySize) return -1;
  return static_cast<int64_t>(count);
}

// The index must be below what PackCropCount returned for this same body, since the entry's own
// position is not checked here.
bool PackCropEntryAt(const uint8_t* body, uint32_t bodySize, uint32_t index, uint32_t key,
                     PackCropEntry* out) {
  const uint8_t* entry = body + 4 + static_cast<size_t>(index) * kCropEntrySize;
  if (!CopyName(body, bodySize, PackReadU32(entry), key, &out->name)) return false;
  if (!CopyName(body, bodySize, PackReadU32(entry + 4), key, &out->texture)) return false;
  out->u = ReadFloat(entry + 16);
  out->v = ReadFloat(entry + 20);
  out->width = ReadFloat(entry + 24);
  out->height = ReadFloat(entry + 28);
  return true;
}
