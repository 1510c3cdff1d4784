// The texture list: any bytes as "tlst", parsed, then every group it names loaded through the
// loader, whose pictures are two small files beside the list (or none, for other names).
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "config/config.h"
#include "fuzz_support.h"
#include "platform/image/image.h"
#include "resource/loader.h"
#include "resource/texlist.h"

namespace {

// A 2 x 2 24-bit bitmap, bottom row first.
std::vector<uint8_t> SmallBmp() {
  // 54 bytes of headers (14 for the file, 40 for the picture), then two rows of 2 x 3 = 6 bytes,
  // each padded to 8 because bitmap rows end on a 4-byte boundary.
  std::vector<uint8_t> b(54 + 16, 0);
  // Stores the low byte first, as the format requires, whatever the host's byte order.
  const auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, uint32_t(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, 2);
  put32(22, 2);
  b[26] = 1;
  b[28] = 24;
  // Wraps modulo 256, so neighbouring bytes differ: 206, 243, 24 and so on.
  for (size_t i = 54; i < b.size(); ++i) b[i] = uint8_t(i * 37);
  return b;
}

TexList list;  // large: kept out of the stack

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    started = true;
    fuzz::StartDevice();
    const char config[] = "MDATAP .\\d0\\\nTEXP .\\tex\\\n";
    // The length leaves out the string's closing zero byte.
    fuzz::WriteFile("KV01.CF", reinterpret_cast<const uint8_t*>(config), sizeof config - 1);
    std::filesystem::create_directories("d0");
    std::filesystem::create_directories("tex");
    const std::vector<uint8_t> bmp = SmallBmp();
    fuzz::WriteFile("tex/a.bmp", bmp.data(), bmp.size());
    fuzz::WriteFile("tex/b.bmp", bmp.data(), bmp.size());
    ConfigRead("KV01.CF");
  }
  TexListParse(reinterpret_cast<const char*>(data), size, &list);
  if (list.groupCount < 0 || list.groupCount > kListMaxGroups || list.fileCount < 0 ||
      list.fileCount > kListMaxFiles || list.regionCount < 0 || list.regionCount > kListMaxRegions)
    __builtin_trap();
  // Each group is a slice of the shared file and region arrays, so its start plus its count must
  // stay within the totals checked above.
  for (int g = 0; g < list.groupCount; ++g) {
    const TexListGroup& group = list.groups[g];
    if (group.firstFile < 0 || group.fileCount < 0 || group.firstFile + group.fileCount > list.fileCount ||
        group.firstRegion < 0 || group.regionCount < 0 ||
        group.firstRegion + group.regionCount > list.regionCount)
      __builtin_trap();
  }

  fuzz::WriteFile("tex/tlst", data, size);
  LoaderInit();
  try {
    // At most eight groups are queued, which bounds the work one input can cause.
    for (int g = 0; g < list.groupCount && g < 8; ++g) LoaderEnqueue(list.groups[g].name, 0);
    for (int steps = 0; steps < 100000 && LoaderStep() != 0; ++steps) {
    }
    // Traps both when the step cap ran out with work left and when a loader that had reported 0
    // starts again.
    if (LoaderStep() != 0) __builtin_trap();
  } catch (const fuzz::FatalStop&) {
  }
  // Also reached after a FatalStop, so a load broken off midway is shut down before the next input
  // calls LoaderInit.
  LoaderShutdown();
  image::TrimPixelCache();
  return 0;
}
