// The peephole-file reader: any bytes as a ".sav" file. A file taken as sound must describe itself
// within its own bytes: pictures inside the file, the hole count within the table, every number the
// drawing gets finite, and the same answer from the bytes it used alone (bytes after the last hole
// are ignored); a refused file must say why. The pictures of a sound file are then decoded into
// textures of the registry as the editor does when it opens the document.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include "editor/editor.h"
#include "fuzz_support.h"
#include "device/device.h"
#include "resource/registry.h"

namespace {

bool Inside(const uint8_t* data, size_t size, const uint8_t* p, uint32_t n) {
  if (n == 0) return true;
  return p >= data && p <= data + size && n <= size_t(data + size - p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<PeepholeDocument> document(new PeepholeDocument);
  static std::unique_ptr<PeepholeDocument> again(new PeepholeDocument);
  std::string reason;
  if (!parse_peephole_bytes(data, size, document.get(), &reason)) {
    if (reason.empty()) __builtin_trap();
    return 0;
  }
  const PeepholeDocument& d = *document;
  if (!Inside(data, size, d.base_bytes, d.base_size) || !Inside(data, size, d.added_bytes, d.added_size))
    __builtin_trap();
  if (d.hole_count < 0 || d.hole_count > kMaxHoles) __builtin_trap();
  for (float f : {d.added_x, d.added_y, d.added_scale, d.added_angle, d.region_u0, d.region_v0, d.region_u1,
                  d.region_v1})
    if (!std::isfinite(f)) __builtin_trap();
  for (int32_t c : {d.mask_red, d.mask_green, d.mask_blue})
    if (c < 0 || c > 255) __builtin_trap();
  for (int i = 0; i < d.hole_count; ++i)
    if (!std::isfinite(d.holes[i].x) || !std::isfinite(d.holes[i].y) || !std::isfinite(d.holes[i].scale))
      __builtin_trap();
  const size_t used = kPeepholeFixedBytes + d.base_size + d.added_size + kPeepholeHoleBytes * size_t(d.hole_count);
  if (used > size) __builtin_trap();
  std::string again_reason;
  if (!parse_peephole_bytes(data, used, again.get(), &again_reason)) __builtin_trap();
  if (again->hole_count != d.hole_count || again->base_size != d.base_size || again->added_size != d.added_size)
    __builtin_trap();
  // A picture that does not decode says why, as the editor's message box would show it.
  fuzz::StartDevice();
  ResourceMark mark{};
  ResMarkTake(&mark);
  for (const auto& [bytes, size, name] : {std::tuple{d.base_bytes, d.base_size, "xa"},
                                          std::tuple{d.added_bytes, d.added_size, "xb"}}) {
    if (!bytes || size == 0) continue;
    if (TexLoadMemory("load", name, bytes, size, false) == 0) {
      const char* why = LastTextureError();
      if (!why || !*why) __builtin_trap();
    }
  }
  ResMarkRelease(&mark);
  return 0;
}
