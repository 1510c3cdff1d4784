// The startup configuration file: white-space separated name-value tokens read once into a fixed table.
// A name token that starts with '#' comments out the rest of its line. Reading stops quietly at the
// first token over a limit or when the table is full; what was stored before stays.
#include "config/config.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr int kMaxConfigEntries = 64;
constexpr int kConfigFieldBytes = 128;  // a name or value of at most 126 characters and its zero
constexpr int kMaxStoredLength = 127;   // this many characters or more ends the reading
constexpr int kTokenBufferBytes = 1024; // a token of this many characters or more ends the reading
constexpr int kTextEnd = 0x1A;          // ends a text-mode file, as on the host the format comes from

struct ConfigEntry {
  char name[kConfigFieldBytes];
  char value[kConfigFieldBytes];
};

// Written by ConfigRead only.
struct StartupConfigTable {
  ConfigEntry entries[kMaxConfigEntries];
};
StartupConfigTable StartupConfig;

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int ReadChar(FILE* f) {
  int c = std::fgetc(f);
  return c == kTextEnd ? EOF : c;
}

// Reads the next token; false at the end of the file. *length counts every character of the token,
// even those past the buffer. The white space after the token stays unread.
bool ReadToken(FILE* f, char* buffer, int* length) {
  int c;
  do c = ReadChar(f);
  while (c != EOF && IsSpace(c));
  if (c == EOF) return false;
  int n = 0;
  while (c != EOF && !IsSpace(c)) {
    if (n < kTokenBufferBytes - 1) buffer[n] = static_cast<char>(c);
    ++n;
    c = ReadChar(f);
  }
  if (c != EOF) std::ungetc(c, f);
  buffer[n < kTokenBufferBytes - 1 ? n : kTokenBufferBytes - 1] = '\0';
  *length = n;
  return true;
}

void SkipComment(FILE* f) {
  int c;
  do c = ReadChar(f);
  while (c != EOF && c != '\r' && c != '\n' && c != '\0');
}

}  // namespace

void ConfigRead(const std::string& path) {
  std::memset(&StartupConfig, 0, sizeof StartupConfig);
  FILE* f = std::fopen(platform::HostPath(path).c_str(), "r");
  if (!f) return;
  static char name[kTokenBufferBytes];
  static char value[kTokenBufferBytes];
  int count = 0;
  for (;;) {
    int length = 0;
    if (!ReadToken(f, name, &length) || length >= kTokenBufferBytes) break;
    if (name[0] == '#') {
      SkipComment(f);
      continue;
    }
    if (length >= kMaxStoredLength) break;
    if (!ReadToken(f, value, &length) || length >= kMaxStoredLength) break;
    std::memcpy(StartupConfig.entries[count].name, name, std::strlen(name) + 1);
    std::memcpy(StartupConfig.entries[count].value, value, std::strlen(value) + 1);
    if (++count == kMaxConfigEntries) break;
  }
  std::fclose(f);
}

const char* ConfigLookup(const char* name) {
  if (!name) return nullptr;
  for (const ConfigEntry& e : StartupConfig.entries) {
    if (e.name[0] == '\0' || e.value[0] == '\0') continue;
    if (std::strcmp(e.name, name) == 0) return e.value;
  }
  return nullptr;
}

// Every character but '-' counts as a digit of its code less 48, so only digits and a leading '-'
// give meaningful numbers; the sum wraps as a 32-bit integer.
bool ConfigLookupInt(const char* name, int32_t* out) {
  *out = 0;
  const char* value = ConfigLookup(name);
  if (!value) return false;
  uint32_t n = 0;
  bool negative = false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p) {
    if (*p == '-')
      negative = true;
    else
      n = n * 10 + (static_cast<uint32_t>(*p) - 48);
  }
  *out = static_cast<int32_t>(negative ? 0u - n : n);
  return true;
}
