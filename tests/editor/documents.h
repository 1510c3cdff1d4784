// Peephole documents the editor tests put together field by field, as the file holds them, and a
// snapshot of everything of the editor a failed read must leave alone.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "editor_fixture.h"

namespace editor_test {

inline void Put32(Bytes* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}
inline void PutFloat(Bytes* out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  Put32(out, v);
}
inline uint32_t Get32(const Bytes& b, size_t at) {
  return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
         uint32_t(b.at(at + 3)) << 24;
}

// A peephole document as the file holds it.
struct Document {
  Bytes base, added;
  int32_t added_visible = 1;
  float added_x = 0, added_y = 0, added_scale = 1, added_angle = 0;
  float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
  int32_t red = 10, green = 20, blue = 30;
  std::vector<PeepholeHole> holes;
  Bytes trailing;  // bytes after the last hole record
};

inline Bytes Serialize(const Document& d) {
  Bytes b = {'H', 'S', 'L', 'S', '0', '1', '0', '0'};
  Put32(&b, uint32_t(d.base.size()));
  b.insert(b.end(), d.base.begin(), d.base.end());
  Put32(&b, uint32_t(d.added.size()));
  b.insert(b.end(), d.added.begin(), d.added.end());
  Put32(&b, uint32_t(d.added_visible));
  for (float f : {d.added_x, d.added_y, d.added_scale, d.added_angle, d.u0, d.v0, d.u1, d.v1}) PutFloat(&b, f);
  for (int32_t c : {d.red, d.green, d.blue}) Put32(&b, uint32_t(c));
  Put32(&b, uint32_t(d.holes.size()));
  for (const PeepholeHole& h : d.holes) {
    Put32(&b, uint32_t(h.pattern));
    PutFloat(&b, h.x);
    PutFloat(&b, h.y);
    PutFloat(&b, h.scale);
  }
  b.insert(b.end(), d.trailing.begin(), d.trailing.end());
  return b;
}

// Everything of the editor a failed read must leave alone: the record itself byte for byte, the
// held pictures' bytes, and each hole's own record.
struct Snapshot {
  Bytes record;
  Bytes base, added;
  std::vector<HoleState> holes;
  static Snapshot Take() {
    Snapshot s;
    const uint8_t* r = reinterpret_cast<const uint8_t*>(&EditorState);
    s.record.assign(r, r + sizeof(EditorState));
    if (EditorState.base_bytes) s.base.assign(EditorState.base_bytes, EditorState.base_bytes + EditorState.base_size);
    if (EditorState.added_bytes)
      s.added.assign(EditorState.added_bytes, EditorState.added_bytes + EditorState.added_size);
    for (SpriteObject* h : EditorState.holes)
      if (h) s.holes.push_back(*hole_state(h));
    return s;
  }
  bool operator==(const Snapshot& o) const {
    if (record != o.record || base != o.base || added != o.added || holes.size() != o.holes.size()) return false;
    for (size_t i = 0; i < holes.size(); ++i)
      if (std::memcmp(&holes[i], &o.holes[i], sizeof(HoleState)) != 0) return false;
    return true;
  }
};

}  // namespace editor_test
