// The pack loader: any bytes as the pack file of one group, loaded step by step into the registry
// of the headless device. A data error ends the program by design; here it ends the input.
// Even lengths load plainly, odd ones with mip chains.
#include <cstdint>
#include <filesystem>

#include "config/config.h"
#include "fuzz_support.h"
#include "platform/image/image.h"
#include "resource/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    started = true;
    fuzz::StartDevice();
    const char config[] = "MDATAP .\\d0\\\nMDATAPJ .\\d1\\\nTEXP .\\tex\\\n";
    fuzz::WriteFile("KV01.CF", reinterpret_cast<const uint8_t*>(config), sizeof config - 1);
    std::filesystem::create_directories("d0");
    std::filesystem::create_directories("d1");
    std::filesystem::create_directories("tex");
    ConfigRead("KV01.CF");
  }
  fuzz::WriteFile("d0/fz.bin", data, size);
  LoaderInit();
  try {
    LoadGroup("fz", (size & 1) ? kLoaderFlagMips : 0);
    // A chunk takes 12 bytes or more and a few steps (header, body, handling).
    const size_t most_steps = 16 * (size / 12 + 8);
    for (size_t steps = 0; steps < most_steps && LoaderStep() != 0; ++steps) {
    }
    if (LoaderStep() != 0) __builtin_trap();  // the loader must come to rest
  } catch (const fuzz::FatalStop&) {
  }
  LoaderShutdown();
  image::TrimPixelCache();
  return 0;
}
