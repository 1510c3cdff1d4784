// Pack writer: lays chunks out the way the loader reads them ("TEX ": name then picture data;
// "CROP": count, 32-byte entries, then the scrambled names).
#include "resource/packwrite.h"

#include <cstdio>
#include <cstring>

#include "resource/pack.h"

namespace {

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  uint8_t b[4];
  PackWriteU32(b, v);
  out->insert(out->end(), b, b + 4);
}

void PutFloat(std::vector<uint8_t>* out, float f) {
  // Copying the bytes gives the float's bit pattern without the undefined behaviour of reading it
  // through a cast pointer.
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  PutU32(out, bits);
}

uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint32_t Le16(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8); }

}  // namespace

// Must come before any chunk is added: the key is applied as each chunk is appended, so changing
// it later would leave earlier chunks under the old one.
void PackWriterInit(PackWriter* writer, uint32_t key) {
  writer->key = key;
  writer->bytes.clear();
}

void PackAddChunk(PackWriter* writer, uint32_t tag, uint32_t version, const void* body, size_t size) {
  // Only the tag carries the key; version and size are stored plain.
  PutU32(&writer->bytes, tag ^ writer->key);
  PutU32(&writer->bytes, version);
  PutU32(&writer->bytes, static_cast<uint32_t>(size));
  const uint8_t* p = static_cast<const uint8_t*>(body);
  // An empty body leaves a chunk of just the 12-byte header, and body is then not read.
  if (size) writer->bytes.insert(writer->bytes.end(), p, p + size);
}

void PackAddTexture(PackWriter* writer, const std::string& name, const void* picture, size_t size) {
  std::vector<uint8_t> body;
  // Offsets count from the start of the body, whose three 4-byte fields take 12 bytes. A name "ab"
  // gives a data offset of 12 + 2 + 1 = 15.
  uint32_t nameOffset = 12;
  uint32_t dataOffset = nameOffset + static_cast<uint32_t>(name.size()) + 1;
  PutU32(&body, nameOffset);
  PutU32(&body, dataOffset);
  PutU32(&body, static_cast<uint32_t>(size));
  body.insert(body.end(), name.begin(), name.end());
  body.push_back(0);
  const uint8_t* p = static_cast<const uint8_t*>(picture);
  // Equals dataOffset. The scrambling starts here so that its byte index is 0 at the first picture
  // byte; the name before it stays plain.
  size_t start = body.size();
  if (size) body.insert(body.end(), p, p + size);
  PackScramblePicture(body.data() + start, size, writer->key);
  PackAddChunk(writer, kTagTex, 0x01000000, body.data(), body.size());
}

bool PackAddCrop(PackWriter* writer, const std::vector<PackRegionDef>& regions) {
  // A character equal to this byte would scramble to 0 and end the stored name early. With a low
  // byte of 0 the scrambling changes nothing, so no character is refused for it.
  const char forbidden = static_cast<char>(writer->key & 0xFF);
  for (const PackRegionDef& r : regions) {
    if (r.name.empty() || r.texture.empty()) return false;
    if (forbidden && (r.name.find(forbidden) != std::string::npos ||
                      r.texture.find(forbidden) != std::string::npos))
      return false;
  }
  std::vector<uint8_t> body;
  std::vector<uint8_t> names;
  // Names follow the whole entry table, so two regions put the first name at 4 + 2 * 32 = 68.
  uint32_t namesStart = 4 + static_cast<uint32_t>(regions.size()) * kCropEntrySize;
  PutU32(&body, static_cast<uint32_t>(regions.size()));
  auto addName = [&](const std::string& text) {
    // Taken before the name is appended, so it points at the name's first character.
    uint32_t offset = namesStart + static_cast<uint32_t>(names.size());
    std::string scrambled = text;
    PackScrambleName(scrambled.data(), writer->key);
    names.insert(names.end(), scrambled.begin(), scrambled.end());
    names.push_back(0);
    return offset;
  };
  for (const PackRegionDef& r : regions) {
    PutU32(&body, addName(r.name));
    PutU32(&body, addName(r.texture));
    // Two zero words keep the entry at 32 bytes: two offsets, these two and four floats.
    PutU32(&body, 0);
    PutU32(&body, 0);
    PutFloat(&body, r.u);
    PutFloat(&body, r.v);
    PutFloat(&body, r.width);
    PutFloat(&body, r.height);
  }
  body.insert(body.end(), names.begin(), names.end());
  PackAddChunk(writer, kTagCrop, 0x01000000, body.data(), body.size());
  return true;
}

bool PackWriteFile(const PackWriter& writer, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(writer.bytes.data(), 1, writer.bytes.size(), f) == writer.bytes.size();
  // The close comes first in the expression so that it runs even after a short write; it also
  // flushes buffered bytes, so its failure counts too.
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

bool PackPictureSize(const void* picture, size_t size, int* width, int* height) {
  const uint8_t* p = static_cast<const uint8_t*>(picture);
  if (size >= 24 && std::memcmp(p, "\x89PNG", 4) == 0) {
    *width = static_cast<int>(Be32(p + 16));
    *height = static_cast<int>(Be32(p + 20));
    return true;
  }
  if (size >= 20 && std::memcmp(p, "DDS ", 4) == 0) {
    *height = static_cast<int>(PackReadU32(p + 12));
    *width = static_cast<int>(PackReadU32(p + 16));
    return true;
  }
  if (size >= 26 && p[0] == 'B' && p[1] == 'M') {
    *width = static_cast<int>(PackReadU32(p + 18));
    int32_t h = static_cast<int32_t>(PackReadU32(p + 22));
    *height = h < 0 ? -h : h;
    return true;
  }
  if (size >= 4 && p[0] == 0xFF && p[1] == 0xD8) {
    // JPEG: walk the segments to the first start-of-frame marker.
    size_t i = 2;
    // The furthest byte read below is p[i + 8].
    while (i + 9 < size) {
      if (p[i] != 0xFF) return false;
      uint8_t marker = p[i + 1];
      uint32_t length = (uint32_t(p[i + 2]) << 8) | p[i + 3];
      // C4, C8 and CC lie in the range but do not start a frame.
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        *height = static_cast<int>((uint32_t(p[i + 5]) << 8) | p[i + 6]);
        *width = static_cast<int>((uint32_t(p[i + 7]) << 8) | p[i + 8]);
        return true;
      }
      // The length counts its own two bytes but not the marker's: a 16-byte segment at 2 leads to
      // 20.
      i += 2 + length;
    }
    return false;
  }
  // Tried last, since these few type values could also turn up in a file of another format.
  if (size >= 18 && (p[2] == 2 || p[2] == 3 || p[2] == 10 || p[2] == 11)) {
    // TGA has no magic; an uncompressed or run-length true-colour or grey image type is taken.
    *width = static_cast<int>(Le16(p + 12));
    *height = static_cast<int>(Le16(p + 14));
    return true;
  }
  return false;
}
