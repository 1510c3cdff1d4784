// The texture list "tlst": groups of loose picture files (and the image regions cut from them),
// read once by the loader at start. Tokens are separated by white space; "#" starts a comment up
// to the end of its line. Lines: "-c group", "-t file", "-s width height", "-r x y width height name".
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kListTokenMax = 267;   // characters of one token
constexpr int kListMaxGroups = 64;
constexpr int kListMaxFiles = 512;
constexpr int kListMaxRegions = 1024;

// A picture file of a group, named as written in the list.
struct TexListFile {
  char name[kListTokenMax + 1];
};

// A region of a group, measured in pixels against its reference size; a reference size of 0 means
// the picture's own size, looked up when the region is registered.
struct TexListRegion {
  char name[kListTokenMax + 1];
  char file[kListTokenMax + 1];  // the group's most recent picture file before the region line
  int32_t x, y, width, height;
  int32_t referenceWidth, referenceHeight;
};

// A group's files and regions are contiguous runs of the list's tables, in file order.
struct TexListGroup {
  char name[kListTokenMax + 1];
  int32_t firstFile, fileCount;
  int32_t firstRegion, regionCount;
};

// Written only by TexListParse; the loader reads it.
struct TexList {
  int32_t groupCount = 0;
  int32_t fileCount = 0;
  int32_t regionCount = 0;
  TexListGroup groups[kListMaxGroups];
  TexListFile files[kListMaxFiles];
  TexListRegion regions[kListMaxRegions];
};

// Fills the list from the text (not zero-terminated); what does not fit the tables is dropped.
void TexListParse(const char* text, size_t size, TexList* list);
// Reads the file; a file that does not open leaves the list empty. False when it did not open.
bool TexListRead(const char* path, TexList* list);
// The first group of exactly this name, or null.
const TexListGroup* TexListFindGroup(const TexList* list, const char* name);
