// The shared part of the harnesses; see fuzz_support.h. The loader's fatal exit here is FatalStop, thrown
// in place of the program's own exit (src/app/fatal.cpp), which the harnesses never set.
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "device/device.h"
#include "platform/headless/headless.h"
#include "platform/image/image.h"
#include "platform/platform.h"
#include "resource/loader.h"
#include "resource/registry.h"

namespace fuzz {
namespace {

// Four times the largest texture (8192 x 8192 x 4 bytes) is more than any one input may hold.
constexpr size_t kPixelBudget = size_t(1024) << 20;
int fatal_stops = 0;

// The loader's fatal exit in the harnesses: a data error is an answer, not a crash.
void ThrowFatalStop(int16_t, int16_t, int16_t code, const char*) {
  ++fatal_stops;
  throw FatalStop{code};
}
std::filesystem::path home, scratch;

intptr_t Procedure(platform::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  return platform::DefWindowProc(w, m, wp, lp);
}

}  // namespace

void StartScratchFolder() {
  static bool started = false;
  if (started) return;
  started = true;
  // In memory where the system offers it: every input is written to a file and read back.
  char shm_pattern[] = "/dev/shm/tl_fuzz_XXXXXX";
  char tmp_pattern[] = "/tmp/tl_fuzz_XXXXXX";
  char* pattern = mkdtemp(shm_pattern);
  if (!pattern) pattern = mkdtemp(tmp_pattern);
  if (!pattern) std::abort();
  home = std::filesystem::current_path();
  scratch = pattern;
  std::filesystem::current_path(scratch);
  // A fuzzer that ends by its time limit leaves through exit; one that found a fault leaves the
  // folder behind with the last input in it.
  std::atexit(RemoveScratchFolder);
  image::SetPixelBudgetForTests(kPixelBudget);
}

void StartDevice() {
  static bool started = false;
  if (started) return;
  started = true;
  StartScratchFolder();
  headless::Reset();
  platform::WindowHandle window =
      platform::CreateMainWindow("KV", "Tessalunde", platform::kStyleVisible, 0, 0, 640, 480, Procedure);
  if (!window || !InitGraphicsDevice(window, 640, 480, 640, 480, nullptr, nullptr)) {
    std::fprintf(stderr, "fuzz: the headless graphics device did not start\n");
    std::abort();
  }
  RegistryInit();
  SetLoaderFatalExit(ThrowFatalStop);
}

void RemoveScratchFolder() {
  if (scratch.empty()) return;
  std::error_code ignored;
  std::filesystem::current_path(home, ignored);
  std::filesystem::remove_all(scratch, ignored);
  scratch.clear();
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

int FatalStops() { return fatal_stops; }

}  // namespace fuzz


