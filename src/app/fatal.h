// The fatal data error exit: an unusable data file ends the program with exit status 1.
#pragma once

#include <cstdint>

[[noreturn]] void FatalError(int16_t category, int16_t subCategory, int16_t code, const char* detail);
