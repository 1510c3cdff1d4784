// Damage tracking of the frame driver: from this frame's draw list and last drawn frame's, the screen
// rectangles whose pixels can differ, so that only those are drawn and presented. The frame driver
// decides what changes the whole frame; this keeps the records and compares them.
#pragma once

#include <cstdint>

#include "platform/raster/raster.h"
#include "sprite/sprite.h"

constexpr int kMaxDamageRects = 8;          // rectangles one frame is drawn in; more are merged
constexpr int kDamageMergeAll = 64;         // beyond this many changed objects, one rectangle around all
constexpr int kDamageFullPercent = 50;      // a damaged area this large of the screen is drawn whole

// What decides the pixels of one drawn object, compared byte for byte between frames: two objects with
// equal records, drawn over equal pixels, leave equal pixels.
struct DrawRecord {
  uint8_t kind;            // 1 sprite, 2 line
  uint8_t priority;
  uint8_t samplingFlags;   // the texture's address modes and mip flag (DeviceTexture)
  uint8_t zero;
  uint32_t zero2;
  uint64_t contents;       // the texture's contents value; 0 for none and for the composite target
  union {
    SpriteArea sprite;
    LineArea line;
  } area;
};

// The outcome for one frame.
struct DamageResult {
  bool full = false;       // draw and present everything
  int count = 0;           // otherwise these rectangles (none: nothing changed)
  raster::Rect rects[kMaxDamageRects];
};

// Written by DamageStart, DamageAdd, DamageFinish and DamageCommit.
struct DamageState {
  DrawRecord records[2][kMaxObjects];
  PixelBounds bounds[2][kMaxObjects];
  uint64_t hashes[2][kMaxObjects];
  int counts[2] = {0, 0};
  int previous = 0;        // index of last drawn frame's list; the other one is being filled
  bool havePrevious = false;
};

// Starts this frame's list.
void DamageStart(DamageState* state);
// Appends the next object in drawing order; its bounds must contain every pixel it can change.
void DamageAdd(DamageState* state, const DrawRecord& record, const PixelBounds& bounds);
// Compares with last drawn frame's list: the rectangles of a w x h screen where objects were added,
// removed or changed, or changed their order among the others (full when there is no earlier list).
DamageResult DamageFinish(DamageState* state, int width, int height);
// This frame's list was drawn (or the next frame is drawn whole anyway): it becomes the one compared.
void DamageCommit(DamageState* state);
// Forgets the list: the next frame is drawn whole.
void DamageForget(DamageState* state);
// Makes the rectangles into at most kMaxDamageRects without overlaps between any two, or the full frame
// when they cover much of it. Exposed for tests.
DamageResult DamageMerge(const raster::Rect* boxes, int count, int width, int height);
