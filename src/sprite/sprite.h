// The 2D object types: the sprite (a rectangle showing a texture, part of one or a plain colour,
// placed by a reference point with anchor, scale and rotation) and the line (two points, a colour
// at each end), their setters, the one-call creators and their batched draw callbacks.
#pragma once

#include <cmath>
#include <cstdint>

#include "sprite/objects.h"

struct DeviceTexture;

constexpr int kSpriteWorkSize = 172;   // type area size the sprite type registers
constexpr int kLineWorkSize = 36;
constexpr int kDefaultPriority = 20;
constexpr int kDefaultBlendMode = 1;   // ordinary alpha blending

// The sprite type area, written by the sprite attach callback and the setters below.
struct SpriteArea {
  float x, y;            // reference point, pixels of the target
  float width, height;   // unscaled size
  float uv[4][2];        // top-left, top-right, bottom-left, bottom-right
  float anchorX, anchorY;
  float scaleX, scaleY;
  float rotation;        // radians; positive turns counter-clockwise on screen
  uint32_t colour;       // multiplies every texel, alpha included
  int32_t texture;       // texture id; 0 = opaque white
  int16_t blend;         // blend-mode index; outside 0..12 draws as 0
};
static_assert(sizeof(SpriteArea) <= kSpriteWorkSize);

// The line type area (36 bytes), written by the line attach callback and LineFrame.
struct LineArea {
  float start[3];  // the third value is 0 and unused
  float end[3];
  uint32_t startColour;
  uint32_t endColour;
  uint32_t blend;  // low 5 bits: blend-mode index
};
static_assert(sizeof(LineArea) == kLineWorkSize);

inline SpriteArea* SpriteAreaOf(SpriteObject* object) { return reinterpret_cast<SpriteArea*>(object->typeArea); }
inline LineArea* LineAreaOf(SpriteObject* object) { return reinterpret_cast<LineArea*>(object->typeArea); }

// The four corners a sprite is drawn with: top-left, top-right, bottom-left, bottom-right, in pixels of the
// target. The half-pixel shift puts a sprite of integral position and size exactly on the pixels it names.
inline void SpriteCorners(const SpriteArea& s, float px[4], float py[4]) {
  const float cx = s.x - 0.5f;
  const float cy = s.y - 0.5f;
  const float left = s.width * s.anchorX * s.scaleX;
  const float right = s.width * (1.0f - s.anchorX) * s.scaleX;
  const float top = s.height * s.anchorY * s.scaleY;
  const float bottom = s.height * (1.0f - s.anchorY) * s.scaleY;
  if (s.rotation == 0.0f) {
    px[0] = cx - left, py[0] = cy - top;
    px[1] = cx + right, py[1] = cy - top;
    px[2] = cx - left, py[2] = cy + bottom;
    px[3] = cx + right, py[3] = cy + bottom;
    return;
  }
  // y grows downwards, so a positive angle turns counter-clockwise on screen.
  const float sn = std::sin(s.rotation);
  const float cs = std::cos(s.rotation);
  const float dx[4] = {-left, right, -left, right};
  const float dy[4] = {-top, -top, bottom, bottom};
  for (int k = 0; k < 4; ++k) {
    px[k] = cx + dx[k] * cs + dy[k] * sn;
    py[k] = cy - dx[k] * sn + dy[k] * cs;
  }
}

// Pixels [left, right) x [top, bottom) of the target that drawing an object may change: every pixel whose
// centre its shape contains, with a pixel to spare on each side. False when a coordinate is not a number.
struct PixelBounds {
  int32_t left, top, right, bottom;
};
bool SpriteBounds(const SpriteArea& sprite, PixelBounds* bounds);
bool LineBounds(const LineArea& line, PixelBounds* bounds);

// Registers the 2D types in their fixed order: line 1, triangle 2, text 3, sprite 4 (on a fresh
// registry). The triangle and text types draw nothing: this program queues its text in buffers.
void SpriteTypesRegister();
int SpriteTypeId();
int LineTypeId();

// Setters and getters; they touch only their own fields and do not check the object's type.
void SpriteSetPosition(SpriteObject* object, float x, float y);
float SpriteGetX(SpriteObject* object);
float SpriteGetY(SpriteObject* object);
void SpriteSetSize(SpriteObject* object, float width, float height);
void SpriteSetAnchor(SpriteObject* object, float ax, float ay);
void SpriteSetScale(SpriteObject* object, float sx, float sy);
void SpriteSetRotation(SpriteObject* object, float radians);
void SpriteSetColor(SpriteObject* object, uint32_t colour);
void SpriteSetBlend(SpriteObject* object, int mode);
void SpriteSetUv(SpriteObject* object, float uLeft, float vTop, float uRight, float vBottom);
// Size and corners from the texture's level-0 size; nothing changes when the id names no texture.
void SpriteSetTexture(SpriteObject* object, int textureId);
// Size and corners from the region; a negative extent mirrors. Nothing changes for an unknown region.
void SpriteSetRegion(SpriteObject* object, int regionId);

// One-call creators; each returns none when the table is full. The Frame ones live one frame.
SpriteObject* SpriteFrameTex(OwnerId owner, int textureId, uint32_t colour, float x, float y, float ax, float ay,
                             float sx, float sy, int priority);
SpriteObject* SpriteFrameRect(OwnerId owner, uint32_t colour, float x, float y, float width, float height, float ax,
                              float ay, float sx, float sy, int priority);
SpriteObject* SpriteFrameRegion(OwnerId owner, int regionId, uint32_t colour, float x, float y, float ax, float ay,
                                float sx, float sy, int priority);
SpriteObject* SpriteNewTex(OwnerId owner, int textureId, uint32_t colour, float x, float y, float ax, float ay,
                           float sx, float sy, int priority);
SpriteObject* SpriteNewRect(OwnerId owner, uint32_t colour, float x, float y, float width, float height, float ax,
                            float ay, float sx, float sy, int priority);
SpriteObject* SpriteNewRegion(OwnerId owner, int regionId, uint32_t colour, float x, float y, float ax, float ay,
                              float sx, float sy, int priority);
// The only way lines are made: one frame, drawable.
SpriteObject* LineFrame(OwnerId owner, float x0, float y0, uint32_t startColour, float x1, float y1,
                        uint32_t endColour, int priority);

// The draw callbacks (one run of the draw list each).
void SpriteDrawRun(SpriteObject* const* objects, int count);
// One sprite drawn as SpriteDrawRun draws it, from its area alone (no object holds it), in `texture`
// (which the registry need not hold) instead of the area's.
void SpriteDrawArea(const SpriteArea& area, const DeviceTexture* texture);
void LineDrawRun(SpriteObject* const* objects, int count);
