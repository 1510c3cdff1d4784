// Turns a 24-bit bitmap written by the export into a PNG of the same pixels.
#pragma once

#include <string>

// Reads the uncompressed 24-bit bitmap at `bitmap` and writes its pixels as an 8-bit RGB PNG at
// `png` (through a temporary file renamed at the end); false with a reason on any failure.
bool ConvertBitmapToPng(const std::string& bitmap, const std::string& png, std::string* reason);
