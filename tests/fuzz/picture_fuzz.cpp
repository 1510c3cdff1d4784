// One picture format through CreateTextureFromMemory on the headless device, as the editor and
// the registry load pictures. TL_FUZZ_KIND names the format; inputs of another kind are left to
// that format's harness. A failure must say why; a texture must have the sizes the rule gives.
#include <cstdint>

#include "fuzz_support.h"
#include "device/device.h"
#include "platform/image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartDevice();
  if (image::DetectKind(data, size) != image::FileKind::TL_FUZZ_KIND) return -1;
  DeviceTexture texture{};
  if (CreateTextureFromMemory(&texture, data, size, (size & 1) != 0)) {
    const auto power_of_two = [](int side) { return side > 0 && side <= image::kMaxTextureSide && !(side & (side - 1)); };
    if (!power_of_two(texture.width) || !power_of_two(texture.height) ||
        texture.width != image::TextureSide(texture.sourceWidth) ||
        texture.height != image::TextureSide(texture.sourceHeight))
      __builtin_trap();
    ReleaseDeviceTexture(&texture);
  } else if (!*LastTextureError()) {
    __builtin_trap();
  }
  image::TrimPixelCache();
  return 0;
}
