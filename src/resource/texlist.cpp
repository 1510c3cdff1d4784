// Texture list reader. Every token's first character is a free marker and the rest its keyword, so
// "-c icon" and "*c icon" both start the group "icon" while a lone "c" is skipped. Lines that come
// before the first "-c" have no group and are skipped with their operands.
#include "resource/texlist.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Token {
  char text[kListTokenMax + 1];
  bool tooLong;  // the run had more characters than a token holds; its text is cut
};

struct Reader {
  const char* p;
  const char* end;
};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0 ||
         c == 0x1A;
}
bool EndsLine(char c) { return c == '\n' || c == '\r' || c == 0 || c == 0x1A; }

// The next token, with comments consumed wherever they stand; false at the end of the text.
bool NextToken(Reader* r, Token* t) {
  for (;;) {
    while (r->p < r->end && IsSpace(*r->p)) ++r->p;
    if (r->p >= r->end) return false;
    if (*r->p != '#') break;
    while (r->p < r->end && !EndsLine(*r->p)) ++r->p;
  }
  size_t n = 0;
  t->tooLong = false;
  while (r->p < r->end && !IsSpace(*r->p)) {
    if (n < static_cast<size_t>(kListTokenMax))
      t->text[n++] = *r->p;
    else
      t->tooLong = true;
    ++r->p;
  }
  t->text[n] = 0;
  return true;
}

// A decimal integer with an optional sign and nothing else.
bool ParseInt(const Token& t, int32_t* out) {
  if (t.tooLong || !t.text[0]) return false;
  char* stop = nullptr;
  long v = std::strtol(t.text, &stop, 10);
  if (*stop != 0 || v < -1000000000L || v > 1000000000L) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

void TexListParse(const char* text, size_t size, TexList* list) {
  list->groupCount = list->fileCount = list->regionCount = 0;
  Reader r{text, text + size};
  Token t;
  Token operand;
  TexListGroup* group = nullptr;  // the current group; null before the first "c" line
  const char* lastFile = nullptr; // the current group's most recent picture file
  int32_t refWidth = 0, refHeight = 0;

  while (NextToken(&r, &t)) {
    const char* keyword = t.text[0] ? t.text + 1 : t.text;
    if (t.tooLong) continue;
    if (std::strcmp(keyword, "c") == 0) {
      if (!NextToken(&r, &operand)) break;
      if (operand.tooLong || list->groupCount >= kListMaxGroups) {
        group = nullptr;
        continue;
      }
      group = &list->groups[list->groupCount++];
      std::memcpy(group->name, operand.text, sizeof group->name);
      group->firstFile = list->fileCount;
      group->fileCount = 0;
      group->firstRegion = list->regionCount;
      group->regionCount = 0;
      lastFile = nullptr;
      refWidth = refHeight = 0;
    } else if (std::strcmp(keyword, "t") == 0) {
      if (!NextToken(&r, &operand)) break;
      if (!group || operand.tooLong || list->fileCount >= kListMaxFiles) continue;
      TexListFile* file = &list->files[list->fileCount++];
      std::memcpy(file->name, operand.text, sizeof file->name);
      ++group->fileCount;
      lastFile = file->name;
      refWidth = refHeight = 0;
    } else if (std::strcmp(keyword, "s") == 0) {
      Token h;
      if (!NextToken(&r, &operand) || !NextToken(&r, &h)) break;
      int32_t w = 0, hh = 0;
      if (!group || !ParseInt(operand, &w) || !ParseInt(h, &hh) || w <= 0 || hh <= 0) continue;
      refWidth = w;
      refHeight = hh;
    } else if (std::strcmp(keyword, "r") == 0) {
      Token n[4];
      bool complete = true;
      for (Token& k : n) complete = complete && NextToken(&r, &k);
      if (!complete || !NextToken(&r, &operand)) break;
      int32_t v[4];
      bool numbers = true;
      for (int i = 0; i < 4; ++i) numbers = numbers && ParseInt(n[i], &v[i]);
      if (!group || !lastFile || !numbers || operand.tooLong || list->regionCount >= kListMaxRegions)
        continue;
      TexListRegion* region = &list->regions[list->regionCount++];
      std::memcpy(region->name, operand.text, sizeof region->name);
      std::memcpy(region->file, lastFile, sizeof region->file);
      region->x = v[0];
      region->y = v[1];
      region->width = v[2];
      region->height = v[3];
      region->referenceWidth = refWidth;
      region->referenceHeight = refHeight;
      ++group->regionCount;
    }
  }
}

bool TexListRead(const char* path, TexList* list) {
  list->groupCount = list->fileCount = list->regionCount = 0;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::vector<char> text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.insert(text.end(), chunk, chunk + n);
  std::fclose(f);
  TexListParse(text.data(), text.size(), list);
  return true;
}

const TexListGroup* TexListFindGroup(const TexList* list, const char* name) {
  for (int i = 0; i < list->groupCount; ++i)
    if (std::strcmp(list->groups[i].name, name) == 0) return &list->groups[i];
  return nullptr;
}
