// The object table: allocation and release on fixed chains, owners, the type registry, the update
// pass, the one-frame sweep and the per-frame draw list. Nothing here allocates memory.
#include "sprite/objects.h"

#include <algorithm>
#include <cstring>

ObjectTable g_objects;

namespace {

// A walk over a chain remembers the next object before each call. A callback may release exactly
// that object, so ObjRelease moves every active walk's remembered object past the one it unlinks.
// Walks nest when a callback starts another walk (OwnerReleaseAll from a release callback).
constexpr int kMaxWalks = 16;
struct ChainWalks {
  SpriteObject** tableCursors[kMaxWalks];   // walks of the in-use chain
  int tableDepth;
  SpriteObject** updateCursors[kMaxWalks];  // walks of the update chain
  int updateDepth;
};
ChainWalks g_walks;

bool IsTableRecord(const SpriteObject* object) {
  return object >= g_objects.objects && object < g_objects.objects + kMaxObjects;
}

// Chains may only hold objects in use: a free record linked into one would be cleared by its next
// allocation while still linked.
bool InUse(const SpriteObject* object) { return object && (object->flags & kObjInUse); }

void PushWalk(SpriteObject*** cursors, int* depth, SpriteObject** cursor) {
  // Deeper nesting than this would need a callback chain of 16 releases; such a walk simply runs
  // without protection rather than fail.
  if (*depth < kMaxWalks) cursors[*depth] = cursor;
  ++*depth;
}

void PopWalk(int* depth) { --*depth; }

void StepWalksPast(SpriteObject*** cursors, int depth, SpriteObject* object, SpriteObject* next) {
  if (depth > kMaxWalks) depth = kMaxWalks;
  for (int i = 0; i < depth; ++i) {
    if (*cursors[i] == object) *cursors[i] = next;
  }
}

void UnlinkPriority(SpriteObject* o) {
  if (o->priorityPrev) o->priorityPrev->priorityNext = o->priorityNext;
  else if (g_objects.priorityHeads[o->priority] == o) g_objects.priorityHeads[o->priority] = o->priorityNext;
  if (o->priorityNext) o->priorityNext->priorityPrev = o->priorityPrev;
  o->priorityPrev = o->priorityNext = nullptr;
}

void LinkPriority(SpriteObject* o, int priority) {
  o->priority = static_cast<uint8_t>(priority);
  o->priorityPrev = nullptr;
  o->priorityNext = g_objects.priorityHeads[priority];
  if (o->priorityNext) o->priorityNext->priorityPrev = o;
  g_objects.priorityHeads[priority] = o;
}

void UnlinkUpdate(SpriteObject* o) {
  if (!(o->flags & kObjOnUpdate)) return;
  StepWalksPast(g_walks.updateCursors, g_walks.updateDepth, o, o->updateNext);
  if (o->updatePrev) o->updatePrev->updateNext = o->updateNext;
  else g_objects.updateHead = o->updateNext;
  if (o->updateNext) o->updateNext->updatePrev = o->updatePrev;
  o->updatePrev = o->updateNext = nullptr;
  o->flags &= ~kObjOnUpdate;
}

void LinkUpdate(SpriteObject* o) {
  if (o->flags & kObjOnUpdate) return;
  o->updatePrev = nullptr;
  o->updateNext = g_objects.updateHead;
  if (o->updateNext) o->updateNext->updatePrev = o;
  g_objects.updateHead = o;
  o->flags |= kObjOnUpdate;
}

void UnlinkTable(SpriteObject* o, SpriteObject** head) {
  if (o->tablePrev) o->tablePrev->tableNext = o->tableNext;
  else *head = o->tableNext;
  if (o->tableNext) o->tableNext->tablePrev = o->tablePrev;
  o->tablePrev = o->tableNext = nullptr;
}

void LinkTable(SpriteObject* o, SpriteObject** head) {
  o->tablePrev = nullptr;
  o->tableNext = *head;
  if (o->tableNext) o->tableNext->tablePrev = o;
  *head = o;
}

// Descending by unsigned key. Ranges of 11 or fewer are left to the final insertion pass, which
// moves an element left only past strictly smaller keys, so short lists keep their chain order.
void SortByKeyDescending(SpriteObject** list, int count) {
  if (count < 2) return;
  int stackLow[kSortStackSize];
  int stackHigh[kSortStackSize];
  int depth = 0;
  int low = 0;
  int high = count - 1;
  for (;;) {
    if (high - low <= 10) {
      if (depth == 0) break;
      --depth;
      low = stackLow[depth];
      high = stackHigh[depth];
      continue;
    }
    const uint32_t pivot = list[(low + high) >> 1]->sortKey;
    int i = low;
    int j = high;
    for (;;) {
      while (list[i]->sortKey > pivot) ++i;
      while (pivot > list[j]->sortKey) --j;
      if (i >= j) break;
      SpriteObject* t = list[i];
      list[i] = list[j];
      list[j] = t;
      ++i;
      --j;
    }
    // The larger part waits on the stack and the smaller is worked on, which bounds the stack by
    // the logarithm of the count.
    const int leftCount = i - low;
    const int rightCount = high - j;
    if (leftCount > rightCount) {
      if (leftCount > 11 && depth < kSortStackSize) {
        stackLow[depth] = low;
        stackHigh[depth] = i - 1;
        ++depth;
      }
      low = j + 1;
    } else {
      if (rightCount > 11 && depth < kSortStackSize) {
        stackLow[depth] = j + 1;
        stackHigh[depth] = high;
        ++depth;
      }
      high = i - 1;
    }
  }
  for (int k = 1; k < count; ++k) {
    SpriteObject* o = list[k];
    const uint32_t key = o->sortKey;
    int m = k;
    while (m > 0 && list[m - 1]->sortKey < key) {
      list[m] = list[m - 1];
      --m;
    }
    list[m] = o;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Start, reset and types
// ---------------------------------------------------------------------------------------------
void ObjectsInit() {
  std::memset(g_objects.types, 0, sizeof(g_objects.types));
  ObjectsReset();
}

void ObjectsReset() {
  std::memset(g_objects.objects, 0, sizeof(g_objects.objects));
  g_objects.freeHead = nullptr;
  g_objects.inUseHead = nullptr;
  g_objects.updateHead = nullptr;
  for (SpriteObject*& head : g_objects.priorityHeads) head = nullptr;
  // Built from the end so that the chain runs in table order from its head.
  for (int i = kMaxObjects - 1; i >= 0; --i) LinkTable(&g_objects.objects[i], &g_objects.freeHead);
  g_objects.frameCounter = 0;
  g_objects.inUseCount = 0;
  g_objects.load = 0;
  g_objects.drawCount = 0;
  std::memset(g_objects.ownerState, 0, sizeof(g_objects.ownerState));
  g_objects.ownersInUse = 0;
  // A walk in progress has nothing left to visit.
  for (int i = 0; i < g_walks.tableDepth && i < kMaxWalks; ++i) *g_walks.tableCursors[i] = nullptr;
  for (int i = 0; i < g_walks.updateDepth && i < kMaxWalks; ++i) *g_walks.updateCursors[i] = nullptr;
  // The engine's other owner-tagged lists (offscreen targets, 3D objects, movies, timers) hold
  // nothing in this program, so there is nothing else to empty here.
}

int TypeRegister(TypeDrawFn draw, TypeAttachFn attach, TypeReleaseFn release, TypeKeyFn key, int workSize) {
  if (workSize > kObjAreaSize) return 0;
  for (int i = 1; i < kMaxTypes; ++i) {
    SpriteType& t = g_objects.types[i];
    if (t.inUse) continue;
    t.inUse = true;
    t.draw = draw;
    t.attach = attach;
    t.release = release;
    t.key = key;
    return i;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Objects
// ---------------------------------------------------------------------------------------------
SpriteObject* ObjAllocate(OwnerId owner) {
  SpriteObject* o = g_objects.freeHead;
  if (!o) return nullptr;
  UnlinkTable(o, &g_objects.freeHead);
  std::memset(o, 0, sizeof(*o));
  LinkTable(o, &g_objects.inUseHead);
  LinkPriority(o, 0);
  o->flags = kObjInUse;
  o->owner = owner;
  ++g_objects.inUseCount;
  return o;
}

void ObjRelease(SpriteObject* object) {
  if (!object || !IsTableRecord(object) || !(object->flags & kObjInUse)) return;
  // The own callback is taken out of the record before it runs, so that a callback releasing its
  // own object (directly or through its owner) ends instead of recursing.
  if (ObjReleaseFn own = object->release) {
    object->release = nullptr;
    own(object);
    if (!(object->flags & kObjInUse)) return;
  }
  if (object->type < kMaxTypes) {
    const SpriteType& t = g_objects.types[object->type];
    if (t.inUse && t.release) t.release(object);
    if (!(object->flags & kObjInUse)) return;
  }
  UnlinkPriority(object);
  UnlinkUpdate(object);
  object->flags &= ~kObjInUse;
  StepWalksPast(g_walks.tableCursors, g_walks.tableDepth, object, object->tableNext);
  UnlinkTable(object, &g_objects.inUseHead);
  LinkTable(object, &g_objects.freeHead);
  --g_objects.inUseCount;
}

void ObjAttachType(SpriteObject* object, int typeIndex) {
  if (!object || object->type != 0) return;
  // An index outside the registry would reach past its 16 slots.
  if (typeIndex <= 0 || typeIndex >= kMaxTypes) return;
  object->type = static_cast<uint8_t>(typeIndex);
  const SpriteType& t = g_objects.types[typeIndex];
  if (t.inUse && t.attach) t.attach(object);
  object->sortKey = (object->sortKey & ~0x000F0000u) | (static_cast<uint32_t>(typeIndex) << 16);
}

void ObjSetPriority(SpriteObject* object, int priority) {
  // Only 64 chains exist; a priority outside them is refused rather than stored.
  if (!InUse(object) || priority < 0 || priority >= kPriorityCount) return;
  UnlinkPriority(object);
  LinkPriority(object, priority);
}

SpriteObject* ObjSetDrawable(SpriteObject* object, bool on) {
  if (!object) return object;
  if (on) object->flags |= kObjDrawable;
  else object->flags &= ~kObjDrawable;
  return object;
}

void ObjSetUpdate(SpriteObject* object, ObjUpdateFn callback) {
  if (!InUse(object) || !callback) return;
  object->update = callback;
  LinkUpdate(object);
}

void ObjSetRelease(SpriteObject* object, ObjReleaseFn callback) {
  if (object) object->release = callback;
}

void ObjSetOneFrame(SpriteObject* object) {
  if (!InUse(object)) return;
  object->flags |= kObjOneFrame;
  LinkUpdate(object);
}

void* ObjUserArea(SpriteObject* object, int /*size*/) { return object ? object->userArea : nullptr; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Owners
// ---------------------------------------------------------------------------------------------
OwnerId OwnerAllocate() {
  for (int id = 1; id < kMaxOwners; ++id) {
    if (g_objects.ownerState[id]) continue;
    g_objects.ownerState[id] = 1;
    ++g_objects.ownersInUse;
    return id;
  }
  return 0;
}

void OwnerFree(OwnerId owner) {
  if (owner <= 0 || owner >= kMaxOwners || !g_objects.ownerState[owner]) return;
  g_objects.ownerState[owner] = 0;
  --g_objects.ownersInUse;
}

void OwnerReleaseAll(OwnerId owner) {
  if (owner == 0) return;
  SpriteObject* next = nullptr;
  PushWalk(g_walks.tableCursors, &g_walks.tableDepth, &next);
  for (SpriteObject* o = g_objects.inUseHead; o; o = next) {
    next = o->tableNext;
    if (o->owner == owner) ObjRelease(o);
  }
  PopWalk(&g_walks.tableDepth);
  // The other owner-aware lists of the engine hold nothing in this program.
}

void OwnerResetAll() {
  std::memset(g_objects.ownerState, 0, sizeof(g_objects.ownerState));
  g_objects.ownersInUse = 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Frame passes
// ---------------------------------------------------------------------------------------------
void ObjectsUpdatePass() {
  int released = 0;
  SpriteObject* next = nullptr;
  PushWalk(g_walks.updateCursors, &g_walks.updateDepth, &next);
  for (SpriteObject* o = g_objects.updateHead; o; o = next) {
    next = o->updateNext;
    if (o->update && o->update(o) != 0) {
      // The callback may have released its own object already; it is counted once either way.
      ObjRelease(o);
      ++released;
    }
  }
  PopWalk(&g_walks.updateDepth);
  g_objects.load = released + g_objects.inUseCount;
  ++g_objects.frameCounter;
}

void ObjectsEndFrame() {
  SpriteObject* next = nullptr;
  PushWalk(g_walks.tableCursors, &g_walks.tableDepth, &next);
  for (SpriteObject* o = g_objects.inUseHead; o; o = next) {
    next = o->tableNext;
    if (o->flags & kObjOneFrame) ObjRelease(o);
  }
  PopWalk(&g_walks.tableDepth);
}

void DrawListBuild() {
  int count = 0;
  for (int p = kPriorityCount - 1; p >= 0; --p) {
    const int first = count;
    for (SpriteObject* o = g_objects.priorityHeads[p]; o; o = o->priorityNext) {
      if (!(o->flags & kObjDrawable)) continue;
      uint32_t key = 0;
      if (o->type < kMaxTypes) {
        const SpriteType& t = g_objects.types[o->type];
        if (t.inUse && t.key) key = t.key(o);
      }
      o->sortKey = static_cast<uint32_t>(p) << 24 | static_cast<uint32_t>(o->type & 0x0F) << 16 | key;
      g_objects.sortScratch[count++] = o;
    }
    SortByKeyDescending(g_objects.sortScratch + first, count - first);
  }
  std::memcpy(g_objects.drawList, g_objects.sortScratch, sizeof(SpriteObject*) * count);
  g_objects.drawCount = count;
}

void DrawPriorityRange(int lowest, int highest) { DrawListRange(0, g_objects.drawCount, lowest, highest); }

void DrawListRange(int begin, int end, int lowest, int highest) {
  const int count = std::min(end, g_objects.drawCount);
  int start = std::max(begin, 0);
  while (start < count) {
    const uint32_t runKey = g_objects.drawList[start]->sortKey & 0xFFFF0000u;
    int end = start + 1;
    while (end < count && (g_objects.drawList[end]->sortKey & 0xFFFF0000u) == runKey) ++end;
    const int priority = static_cast<int>(runKey >> 24);
    const int type = static_cast<int>((runKey >> 16) & 0x0F);
    if (priority >= lowest && priority <= highest) {
      const SpriteType& t = g_objects.types[type];
      if (t.inUse && t.draw) t.draw(g_objects.drawList + start, end - start);
    }
    start = end;
  }
}

int ObjectLoad() { return g_objects.load; }
int ObjectsInUse() { return g_objects.inUseCount; }
uint32_t ObjectsFrameCounter() { return g_objects.frameCounter; }
int DrawListCount() { return g_objects.drawCount; }
SpriteObject* DrawListEntry(int index) {
  return index >= 0 && index < g_objects.drawCount ? g_objects.drawList[index] : nullptr;
}
