// The startup configuration file: any bytes as KV01.CF, then every lookup the program makes.
#include <cstdint>
#include <cstring>

#include "config/config.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartScratchFolder();
  fuzz::WriteFile("KV01.CF", data, size);
  ConfigRead("KV01.CF");
  static const char* const kKeys[] = {"CLIENTW", "CLIENTH", "MDATAP", "MDATAPJ", "TEXP",
                                      "SHPATH",  "MVDATAP", "PACKKEY", "", nullptr};
  for (const char* key : kKeys) {
    const char* value = ConfigLookup(key);
    // A value is a stored token: never empty, never longer than the field.
    if (value && (!*value || std::strlen(value) > 126)) __builtin_trap();
    if (!key) continue;
    int32_t n = 1;
    const bool found = ConfigLookupInt(key, &n);
    if (found != (value != nullptr) || (!found && n != 0)) __builtin_trap();
  }
  return 0;
}
