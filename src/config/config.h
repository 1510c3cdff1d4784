// The startup configuration file "KV01.CF": name-value pairs read once at start-up, looked up by name.
#pragma once

#include <cstdint>
#include <string>

// Empties the table and reads the file; a missing file leaves the table empty.
void ConfigRead(const std::string& path);
// The value of the first entry with exactly this name, or null.
const char* ConfigLookup(const char* name);
// Sets *out to 0; true and the parsed value when the name is found.
bool ConfigLookupInt(const char* name, int32_t* out);
