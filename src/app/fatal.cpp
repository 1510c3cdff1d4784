// The fatal data error exit. One line on standard error names the error, so that a user with a damaged
// data file learns which one; then the process ends with status 1 through the normal exit (exit handlers
// run, streams are flushed). Nothing of the engine is shut down.
#include "app/fatal.h"

#include <cstdio>
#include <cstdlib>

#include "platform/translate.h"

void FatalError(int16_t category, int16_t subCategory, int16_t code, const char* detail) {
  if (detail)
    std::fprintf(stderr, TR("tessalunde: data error %d/%d/%d: %s\n"), category, subCategory, code, detail);
  else
    std::fprintf(stderr, TR("tessalunde: data error %d/%d/%d\n"), category, subCategory, code);
  std::fflush(stderr);
  std::exit(1);
}
