// The sprite and line types: their registration, attach defaults, setters and the one-call creators.
// Drawing is in sprite_draw.cpp; textures and regions are looked up in the resource registry.
#include "sprite/sprite.h"

#include <cmath>

#include "device/device.h"
#include "resource/registry.h"

namespace {

// Written once by SpriteTypesRegister.
struct SpriteTypeIds {
  // Each id stays 0 until registration, and ObjAttachType refuses 0, so an object created before
  // then has no type and draws nothing.
  int line = 0;
  int triangle = 0;
  int text = 0;
  int sprite = 0;
};
SpriteTypeIds g_typeIds;

// Runs inside ObjAttachType. Position and size are not set here, so on a fresh object they keep
// the zeros from ObjAllocate, and the sprite has no extent until a size, texture or region is set.
void SpriteAttach(SpriteObject* o) {
  SpriteArea* s = SpriteAreaOf(o);
  s->uv[0][0] = 0, s->uv[0][1] = 0;
  s->uv[1][0] = 1, s->uv[1][1] = 0;
  s->uv[2][0] = 0, s->uv[2][1] = 1;
  s->uv[3][0] = 1, s->uv[3][1] = 1;
  s->anchorX = s->anchorY = 0;
  s->scaleX = s->scaleY = 1;
  s->rotation = 0;
  s->colour = 0xFFFFFFFF;
  s->texture = 0;
  s->blend = kDefaultBlendMode;
  // ObjAllocate links every object at priority 0; this moves it to the default chain.
  ObjSetPriority(o, kDefaultPriority);
  ObjSetDrawable(o, true);
}

// Unlike the sprite, a line attached by hand stays out of the draw list until made drawable.
void LineAttach(SpriteObject* o) {
  LineArea* l = LineAreaOf(o);
  l->startColour = l->endColour = 0xFFFFFFFF;
  l->blend = kDefaultBlendMode;
  ObjSetPriority(o, kDefaultPriority);
}

// Returns null when the object table is full. The size is left at 0 because each Make function
// takes it from a different source.
SpriteObject* NewSprite(OwnerId owner, uint32_t colour, float x, float y, float ax, float ay, float sx, float sy) {
  SpriteObject* o = ObjAllocate(owner);
  if (!o) return nullptr;
  // The type must be attached before the setters run: SpriteAttach writes default colour, anchor
  // and scale, and would overwrite the caller's values.
  ObjAttachType(o, g_typeIds.sprite);
  SpriteSetColor(o, colour);
  SpriteSetPosition(o, x, y);
  SpriteSetAnchor(o, ax, ay);
  SpriteSetScale(o, sx, sy);
  return o;
}

// Accepts null, so the Make functions can pass on a failed allocation without a branch of their
// own.
SpriteObject* Finish(SpriteObject* o, int priority, bool oneFrame) {
  if (!o) return nullptr;
  ObjSetDrawable(o, true);
  // A priority outside 0..63 is refused and the sprite keeps kDefaultPriority. Linking puts the
  // object at the head of its chain, so among up to 11 drawables of one priority, sprites created
  // later come earlier in the draw list.
  ObjSetPriority(o, priority);
  if (oneFrame) ObjSetOneFrame(o);
  return o;
}

// An id that TexGet does not find still yields an object, with texture 0 and size 0 by 0.
SpriteObject* MakeTex(OwnerId owner, int textureId, uint32_t colour, float x, float y, float ax, float ay, float sx,
                      float sy, int priority, bool oneFrame) {
  SpriteObject* o = NewSprite(owner, colour, x, y, ax, ay, sx, sy);
  if (o) SpriteSetTexture(o, textureId);
  return Finish(o, priority, oneFrame);
}

SpriteObject* MakeRect(OwnerId owner, uint32_t colour, float x, float y, float width, float height, float ax, float ay,
                       float sx, float sy, int priority, bool oneFrame) {
  SpriteObject* o = NewSprite(owner, colour, x, y, ax, ay, sx, sy);
  if (o) SpriteSetSize(o, width, height);
  return Finish(o, priority, oneFrame);
}

SpriteObject* MakeRegion(OwnerId owner, int regionId, uint32_t colour, float x, float y, float ax, float ay, float sx,
                         float sy, int priority, bool oneFrame) {
  SpriteObject* o = NewSprite(owner, colour, x, y, ax, ay, sx, sy);
  if (o) SpriteSetRegion(o, regionId);
  return Finish(o, priority, oneFrame);
}

}  // namespace

void SpriteTypesRegister() {
  g_typeIds.line = TypeRegister(LineDrawRun, LineAttach, nullptr, nullptr, kLineWorkSize);
  // Types without a draw function hold their slot, and DrawListRange passes over their objects.
  g_typeIds.triangle = TypeRegister(nullptr, nullptr, nullptr, nullptr, 0);
  g_typeIds.text = TypeRegister(nullptr, nullptr, nullptr, nullptr, 0);
  // With no key function the low 16 bits of the sort key are 0: a sprite at priority 5 gets
  // 0x05040000.
  g_typeIds.sprite = TypeRegister(SpriteDrawRun, SpriteAttach, nullptr, nullptr, kSpriteWorkSize);
}

int SpriteTypeId() { return g_typeIds.sprite; }
int LineTypeId() { return g_typeIds.line; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Setters
// ---------------------------------------------------------------------------------------------
void SpriteSetPosition(SpriteObject* o, float x, float y) {
  SpriteAreaOf(o)->x = x;
  SpriteAreaOf(o)->y = y;
}
float SpriteGetX(SpriteObject* o) { return SpriteAreaOf(o)->x; }
float SpriteGetY(SpriteObject* o) { return SpriteAreaOf(o)->y; }
void SpriteSetSize(SpriteObject* o, float width, float height) {
  SpriteAreaOf(o)->width = width;
  SpriteAreaOf(o)->height = height;
}
void SpriteSetAnchor(SpriteObject* o, float ax, float ay) {
  SpriteAreaOf(o)->anchorX = ax;
  SpriteAreaOf(o)->anchorY = ay;
}
void SpriteSetScale(SpriteObject* o, float sx, float sy) {
  SpriteAreaOf(o)->scaleX = sx;
  SpriteAreaOf(o)->scaleY = sy;
}
void SpriteSetRotation(SpriteObject* o, float radians) { SpriteAreaOf(o)->rotation = radians; }
void SpriteSetColor(SpriteObject* o, uint32_t colour) { SpriteAreaOf(o)->colour = colour; }
void SpriteSetBlend(SpriteObject* o, int mode) { SpriteAreaOf(o)->blend = static_cast<int16_t>(mode); }

// Corners are stored left top, right top, left bottom, right bottom. Passing uLeft greater than
// uRight mirrors the picture.
void SpriteSetUv(SpriteObject* o, float uLeft, float vTop, float uRight, float vBottom) {
  SpriteArea* s = SpriteAreaOf(o);
  s->uv[0][0] = uLeft, s->uv[0][1] = vTop;
  s->uv[1][0] = uRight, s->uv[1][1] = vTop;
  s->uv[2][0] = uLeft, s->uv[2][1] = vBottom;
  s->uv[3][0] = uRight, s->uv[3][1] = vBottom;
}

// Replaces the size and the UVs as well, so a custom size or cut-out has to be set afterwards. An
// unknown id leaves the sprite as it was.
void SpriteSetTexture(SpriteObject* o, int textureId) {
  const DeviceTexture* t = TexGet(textureId);
  if (!t) return;
  SpriteSetSize(o, t->width, t->height);
  SpriteSetUv(o, 0, 0, 1, 1);
  SpriteAreaOf(o)->texture = textureId;
}

void SpriteSetRegion(SpriteObject* o, int regionId) {
  const ImageRegion* r = RegionGet(regionId);
  if (!r) return;
  // Both lookups come before the first write, so a failure never leaves a half-changed sprite.
  const DeviceTexture* t = TexGet(r->texture);
  if (!t) return;
  // Region extents are fractions of the texture and may be negative for a mirrored cut. With u
  // 0.75, width -0.25 and a 256-pixel texture, the size is 64 while u runs from 0.75 to 0.5.
  SpriteSetSize(o, std::fabs(r->width) * t->width, std::fabs(r->height) * t->height);
  SpriteSetUv(o, r->u, r->v, r->u + r->width, r->v + r->height);
  SpriteAreaOf(o)->texture = r->texture;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Creators
// ---------------------------------------------------------------------------------------------
SpriteObject* SpriteFrameTex(OwnerId owner, int textureId, uint32_t colour, float x, float y, float ax, float ay,
                             float sx, float sy, int priority) {
  // The object is released by ObjectsEndFrame, so the caller creates it anew each frame and must
  // not keep the pointer.
  return MakeTex(owner, textureId, colour, x, y, ax, ay, sx, sy, priority, true);
}
SpriteObject* SpriteFrameRect(OwnerId owner, uint32_t colour, float x, float y, float width, float height, float ax,
                              float ay, float sx, float sy, int priority) {
  return MakeRect(owner, colour, x, y, width, height, ax, ay, sx, sy, priority, true);
}
SpriteObject* SpriteFrameRegion(OwnerId owner, int regionId, uint32_t colour, float x, float y, float ax, float ay,
                                float sx, float sy, int priority) {
  return MakeRegion(owner, regionId, colour, x, y, ax, ay, sx, sy, priority, true);
}
SpriteObject* SpriteNewTex(OwnerId owner, int textureId, uint32_t colour, float x, float y, float ax, float ay,
                           float sx, float sy, int priority) {
  // Lives until it is released, singly or through its owner. OwnerReleaseAll ignores owner 0, so
  // such a sprite needs its own release.
  return MakeTex(owner, textureId, colour, x, y, ax, ay, sx, sy, priority, false);
}
SpriteObject* SpriteNewRect(OwnerId owner, uint32_t colour, float x, float y, float width, float height, float ax,
                            float ay, float sx, float sy, int priority) {
  return MakeRect(owner, colour, x, y, width, height, ax, ay, sx, sy, priority, false);
}
SpriteObject* SpriteNewRegion(OwnerId owner, int regionId, uint32_t colour, float x, float y, float ax, float ay,
                              float sx, float sy, int priority) {
  return MakeRegion(owner, regionId, colour, x, y, ax, ay, sx, sy, priority, false);
}

SpriteObject* LineFrame(OwnerId owner, float x0, float y0, uint32_t startColour, float x1, float y1,
                        uint32_t endColour, int priority) {
  SpriteObject* o = ObjAllocate(owner);
  if (!o) return nullptr;
  ObjAttachType(o, g_typeIds.line);
  LineArea* l = LineAreaOf(o);
  l->start[0] = x0, l->start[1] = y0, l->start[2] = 0;
  l->end[0] = x1, l->end[1] = y1, l->end[2] = 0;
  l->startColour = startColour;
  l->endColour = endColour;
  // LineAttach does not make the line drawable, so it is done here.
  ObjSetDrawable(o, true);
  ObjSetOneFrame(o);
  ObjSetPriority(o, priority);
  return o;
}
