// The real editor on the headless backend with documents the tests write themselves: small 24-bit
// bitmaps and 32-bit hole patterns drawn byte by byte, peephole files put together field by field,
// and a frame script that clicks the menu and answers the dialogs.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "../app/harness.h"
#include "bitmaps.h"
#include "editor/editor.h"
#include "editor/editor_scene.h"
#include "input/input.h"

namespace doc {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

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

using editor_bitmaps::Bmp24;  // texel(x, y) = 0xRRGGBB, y counted from the top

// An uncompressed 32-bit top-down TGA of texel(x, y) = 0xAARRGGBB (hole patterns are found by their
// content, whatever their file name says).
inline Bytes Tga32(int w, int h, const std::function<uint32_t(int, int)>& texel) {
  Bytes b(18, 0);
  b[2] = 2;
  b[12] = uint8_t(w), b[13] = uint8_t(w >> 8), b[14] = uint8_t(h), b[15] = uint8_t(h >> 8);
  b[16] = 32;
  b[17] = 0x28;  // 8 alpha bits, rows from the top
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = texel(x, y);
      b.push_back(uint8_t(c)), b.push_back(uint8_t(c >> 8)), b.push_back(uint8_t(c >> 16)), b.push_back(uint8_t(c >> 24));
    }
  return b;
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

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
inline std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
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

inline int HoleCount() {
  int n = 0;
  for (SpriteObject* h : EditorState.holes) n += h != nullptr;
  return n;
}

// Where the menu's items are: 64 x 32 each at the left edge, 8 more pixels after some rows.
constexpr int kLoadDataY = 16, kSaveDataY = 48, kSaveCgY = 80;

class EditorApp : public harness::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    actions_.clear();
    scenes_ = kEditorScenes;
    fs::copy(fs::path(TL_BINARY_DIR) / "bin", fs::path(folder_) / "bin", fs::copy_options::recursive);
    fs::create_directories(folder_ + "/sav");
    Screen(800, 600);
  }
  void Screen(int w, int h) {
    WriteConfig("CLIENTW " + std::to_string(w) + "\nCLIENTH " + std::to_string(h) + "\n");
  }
  void UseSample() {
    fs::copy_file(fs::path(TL_SOURCE_DIR) / "data/sav/sample.sav", folder_ + "/sav/sample.sav",
                  fs::copy_options::overwrite_existing);
  }
  void SampleIs(const Document& d) { WriteBytes(folder_ + "/sav/sample.sav", Serialize(d)); }
  // Hole patterns of the test's own, in place of the shipped ones.
  void Patterns(const std::vector<Bytes>& files) {
    for (const auto& e : fs::directory_iterator(folder_ + "/bin"))
      if (e.path().filename().string().rfind("m0", 0) == 0) fs::remove(e.path());
    char name[32];
    for (size_t i = 0; i < files.size(); ++i) {
      std::snprintf(name, sizeof name, "/bin/m%04zu.png", i + 1);
      WriteBytes(folder_ + name, files[i]);
    }
  }

  // The frame script: actions run before the frame of their number (the editor starts in frame 2).
  void At(int frame, std::function<void()> action) { actions_.emplace(frame, std::move(action)); }
  void Click(int frame, int x, int y) {
    At(frame, [x, y] {
      headless::MoveMouse(x, y);
      headless::SetKey(kKeyLeftButton, true);
    });
    At(frame + 1, [] { headless::SetKey(kKeyLeftButton, false); });
  }
  int Play(int frames) {
    headless::SetFrameHook([this](int frame) {
      auto range = actions_.equal_range(frame);
      for (auto it = range.first; it != range.second; ++it) it->second();
    });
    return Run(frames);
  }
  std::vector<headless::DialogRecord> Boxes() const {
    std::vector<headless::DialogRecord> boxes;
    for (const auto& d : headless::Dialogs())
      if (d.kind == headless::DialogKind::MessageBox) boxes.push_back(d);
    return boxes;
  }

  std::multimap<int, std::function<void()>> actions_;
};

}  // namespace doc
