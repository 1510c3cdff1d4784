// The object table: 4096 fixed records for everything a scene shows or runs frame by frame, with
// owners, update and release callbacks, one-frame objects, priorities 0-63 and the sorted draw list.
// What an object looks like and how it draws belongs to its registered type (sprite.h for 2D).
#pragma once

#include <cstdint>

constexpr int kMaxObjects = 4096;
constexpr int kPriorityCount = 64;        // priorities 0..63; 63 is drawn first, 0 in front
constexpr int kMaxTypes = 16;             // slot 0 is never used, so 15 types
constexpr int kObjAreaSize = 256;         // bytes of the type area and of the user area each
constexpr int kMaxOwners = 8192;          // ids 1..8191; 0 = no owner
constexpr int kSortStackSize = 64;        // pending ranges of the draw-list sort; log2 of the table is 12

// Object flags.
constexpr uint32_t kObjInUse = 0x01;
constexpr uint32_t kObjOneFrame = 0x04;   // released by the end-of-frame sweep
constexpr uint32_t kObjDrawable = 0x08;   // entered into the draw list
constexpr uint32_t kObjOnUpdate = 0x80;   // linked on the update chain

using OwnerId = int32_t;

struct SpriteObject;
using ObjUpdateFn = int (*)(SpriteObject* object);   // nonzero result: release the object
using ObjReleaseFn = void (*)(SpriteObject* object);
using TypeDrawFn = void (*)(SpriteObject* const* objects, int count);
using TypeAttachFn = void (*)(SpriteObject* object);
using TypeReleaseFn = void (*)(SpriteObject* object);
using TypeKeyFn = uint16_t (*)(SpriteObject* object);

// One record of the table. The header is written by the table's operations only; the type area by
// the object's type (through its setters), the user area by whoever created the object.
struct SpriteObject {
  uint32_t flags;
  uint8_t type;        // 1..15; 0 = no type, draws nothing
  uint8_t priority;    // 0..63
  uint32_t sortKey;    // priority << 24 | type << 16 | type key; rebuilt by DrawListBuild
  OwnerId owner;
  ObjUpdateFn update;
  ObjReleaseFn release;
  SpriteObject* tablePrev;     // free chain or in-use chain
  SpriteObject* tableNext;
  SpriteObject* updatePrev;
  SpriteObject* updateNext;
  SpriteObject* priorityPrev;
  SpriteObject* priorityNext;
  alignas(8) uint8_t typeArea[kObjAreaSize];
  alignas(8) uint8_t userArea[kObjAreaSize];
};

// A registered object type; its index is its slot, given in registration order.
struct SpriteType {
  bool inUse;
  TypeDrawFn draw;
  TypeAttachFn attach;
  TypeReleaseFn release;
  TypeKeyFn key;  // null: key 0
};

// The one table. Written only by the functions below.
struct ObjectTable {
  SpriteObject objects[kMaxObjects];
  SpriteObject* freeHead;
  SpriteObject* inUseHead;
  SpriteObject* updateHead;
  SpriteObject* priorityHeads[kPriorityCount];
  uint32_t frameCounter;   // incremented by each update pass
  int inUseCount;
  int load;                // released in the last update pass + in use after it
  int drawCount;
  SpriteObject* drawList[kMaxObjects];
  SpriteObject* sortScratch[kMaxObjects];
  SpriteType types[kMaxTypes];
  uint8_t ownerState[kMaxOwners];  // 1 = in use
  int ownersInUse;
};
extern ObjectTable g_objects;

void ObjectsInit();
void ObjectsReset();
// Returns the type index, or 0 when the work size exceeds the area or all 15 slots are taken.
int TypeRegister(TypeDrawFn draw, TypeAttachFn attach, TypeReleaseFn release, TypeKeyFn key, int workSize);

SpriteObject* ObjAllocate(OwnerId owner);
void ObjRelease(SpriteObject* object);
void ObjAttachType(SpriteObject* object, int typeIndex);
void ObjSetPriority(SpriteObject* object, int priority);
SpriteObject* ObjSetDrawable(SpriteObject* object, bool on);
void ObjSetUpdate(SpriteObject* object, ObjUpdateFn callback);
void ObjSetRelease(SpriteObject* object, ObjReleaseFn callback);
void ObjSetOneFrame(SpriteObject* object);
void* ObjUserArea(SpriteObject* object, int size);

OwnerId OwnerAllocate();
void OwnerFree(OwnerId owner);
void OwnerReleaseAll(OwnerId owner);
void OwnerResetAll();

void ObjectsUpdatePass();
void ObjectsEndFrame();
void DrawListBuild();
void DrawPriorityRange(int lowest, int highest);
// The same for the entries of the draw list from index `begin` up to `end` alone.
void DrawListRange(int begin, int end, int lowest, int highest);
int ObjectLoad();

// Read-only views for the frame driver and tests.
int ObjectsInUse();
uint32_t ObjectsFrameCounter();
int DrawListCount();
SpriteObject* DrawListEntry(int index);
