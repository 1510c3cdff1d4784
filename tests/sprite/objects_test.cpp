// The object table seen by a caller: allocation limits, owners, the update pass, the one-frame sweep
// and the order in which the draw list hands runs to the type draw callbacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sprite/objects.h"

namespace {

// What the draw callbacks and the object callbacks saw, in order.
std::vector<std::string> g_log;
// One inner list for each call of a draw callback, so both the grouping into runs and the order
// inside a run can be checked.
std::vector<std::vector<SpriteObject*>> g_runs;

// The name lies at the start of the user area as a terminated string. It has to stay readable in
// release callbacks, which log it.
std::string Name(SpriteObject* o) { return reinterpret_cast<const char*>(o->userArea); }
// Names take the first 16 bytes, so anything beyond 15 characters is cut off.
void SetName(SpriteObject* o, const std::string& name) {
  std::snprintf(static_cast<char*>(ObjUserArea(o, 16)), 16, "%s", name.c_str());
}

// Copies the pointers, because the array belongs to the caller. The objects themselves are not
// copied, so their fields are read as they stand at the time of the check.
void RecordRun(SpriteObject* const* objects, int count) { g_runs.emplace_back(objects, objects + count); }
// The key sits in bytes 32 and 33, low byte first, clear of the 16 name bytes. Bytes 5 and 1 give
// 0x0105, which is 261.
uint16_t KeyFromUser(SpriteObject* o) { return static_cast<uint16_t>(o->userArea[32] | o->userArea[33] << 8); }
void AttachDrawable(SpriteObject* o) {
  ObjSetDrawable(o, true);
  ObjSetPriority(o, 20);
}

void LogRelease(SpriteObject* o) { g_log.push_back("release " + Name(o)); }
// Returns 0 to keep the object, since a nonzero result makes the update pass release it.
int LogUpdate(SpriteObject* o) {
  g_log.push_back("update " + Name(o));
  return 0;
}

class ObjectTableTest : public ::testing::Test {
 protected:
  // The table must be set up before the types are registered. Doing it for each test makes the two
  // types 1 and 2 every time.
  void SetUp() override {
    ObjectsInit();
    g_log.clear();
    g_runs.clear();
    typeA = TypeRegister(RecordRun, AttachDrawable, nullptr, nullptr, 64);
    typeB = TypeRegister(RecordRun, AttachDrawable, nullptr, KeyFromUser, 64);
  }

  // Doesn't check for a full table, so callers must stay within kMaxObjects.
  SpriteObject* Make(const std::string& name, int type, int priority, OwnerId owner = 0) {
    SpriteObject* o = ObjAllocate(owner);
    SetName(o, name);
    ObjAttachType(o, type);
    // Must follow the attach, whose callback sets priority 20 and would overwrite the wanted
    // value.
    ObjSetPriority(o, priority);
    return o;
  }

  std::vector<std::string> RunNames(int run) {
    std::vector<std::string> out;
    for (SpriteObject* o : g_runs.at(run)) out.push_back(Name(o));
    return out;
  }

  int typeA = 0;
  int typeB = 0;
};

TEST_F(ObjectTableTest, DrawListRunsFromBackPriorityThenHigherTypeThenNewestFirst) {
  EXPECT_EQ(typeA, 1);
  EXPECT_EQ(typeB, 2);
  // The "b20" object is made between two of typeA, yet those two must still end up in a single
  // run.
  Make("a20", typeA, 20);
  Make("b20", typeB, 20);
  Make("c20", typeA, 20);
  Make("d30", typeA, 30);
  Make("e10", typeB, 10);
  DrawListBuild();
  DrawPriorityRange(0, 63);
  ASSERT_EQ(g_runs.size(), 4u);
  EXPECT_EQ(RunNames(0), (std::vector<std::string>{"d30"}));
  // Same priority: the higher type index is drawn first, so the lower one ends in front.
  EXPECT_EQ(RunNames(1), (std::vector<std::string>{"b20"}));
  // Same key: the object given the priority last comes first and is covered by the older one.
  EXPECT_EQ(RunNames(2), (std::vector<std::string>{"c20", "a20"}));
  EXPECT_EQ(RunNames(3), (std::vector<std::string>{"e10"}));
}

TEST_F(ObjectTableTest, DrawPriorityRangeDrawsOnlyRunsInsideTheRange) {
  Make("p5", typeA, 5);
  Make("p9", typeA, 9);
  Make("p10", typeA, 10);
  Make("p20", typeA, 20);
  SpriteObject* hidden = Make("hidden", typeA, 6);
  // Has to come after Make, because attaching the type switches drawing on.
  ObjSetDrawable(hidden, false);
  SpriteObject* plain = ObjAllocate(0);  // no type: never drawn
  ObjSetDrawable(plain, true);
  ObjSetPriority(plain, 7);
  DrawListBuild();
  // The untyped object counts as a list entry although nothing draws it, so the four visible ones
  // and this make 5. The hidden one is left out.
  EXPECT_EQ(DrawListCount(), 5);
  // Both ends belong to the range: 5 and 9 are drawn, 10 is not. The untyped object at 7 lies
  // inside it but has no callback to call.
  DrawPriorityRange(5, 9);
  ASSERT_EQ(g_runs.size(), 2u);
  EXPECT_EQ(RunNames(0), (std::vector<std::string>{"p9"}));
  EXPECT_EQ(RunNames(1), (std::vector<std::string>{"p5"}));
}

TEST_F(ObjectTableTest, SettingThePriorityAgainMovesTheObjectToTheBackOfItsEqualKeys) {
  SpriteObject* a = Make("a", typeA, 20);
  Make("b", typeA, 20);
  // The value doesn't change, but setting it still counts as the latest. Without this call the
  // order would be "b", "a".
  ObjSetPriority(a, 20);
  DrawListBuild();
  DrawPriorityRange(0, 63);
  ASSERT_EQ(g_runs.size(), 1u);
  EXPECT_EQ(RunNames(0), (std::vector<std::string>{"a", "b"}));
}

// Type keys inside one run order the objects (larger key first); equal keys keep chain order when
// the chain holds 11 objects or fewer; longer chains are sorted correctly but not stably.
TEST_F(ObjectTableTest, TypeKeysSortDescendingAndShortChainsStayStable) {
  struct Case {
    int count;
    bool stable;
  };
  for (Case c : {Case{11, true}, Case{3, true}, Case{12, false}, Case{500, false}, Case{4096, false}}) {
    SCOPED_TRACE(c.count);
    // Empties the table for the next count but keeps the types, so typeB remains valid.
    ObjectsReset();
    g_runs.clear();
    for (int i = 0; i < c.count; ++i) {
      SpriteObject* o = Make(std::to_string(i), typeB, 20);
      // Keys 0..6 repeat, in a scrambled order.
      const int key = (i * 5 + 3) % 7;
      // Objects 0 to 3 get keys 3, 1, 6 and 4, and object 7 gets 3 again. Only the low byte is
      // written, so the high byte must start at zero.
      o->userArea[32] = static_cast<uint8_t>(key);
    }
    DrawListBuild();
    DrawPriorityRange(0, 63);
    // Different sort keys order the objects inside a run but don't split it.
    ASSERT_EQ(g_runs.size(), 1u);
    const std::vector<SpriteObject*>& run = g_runs[0];
    ASSERT_EQ(static_cast<int>(run.size()), c.count);
    for (size_t k = 1; k < run.size(); ++k) {
      ASSERT_GE(run[k - 1]->sortKey, run[k]->sortKey) << "at " << k;
      // Chain order is newest first, that is decreasing names.
      if (c.stable && run[k - 1]->sortKey == run[k]->sortKey) {
        // With 11 objects, 0 and 7 share key 3, and 7 must come first as the newer one.
        EXPECT_GT(std::stoi(Name(run[k - 1])), std::stoi(Name(run[k])));
      }
    }
  }
}

TEST_F(ObjectTableTest, TheTableHoldsExactly4096ObjectsAndReusesTheLastReleased) {
  std::vector<SpriteObject*> all;
  for (int i = 0; i < kMaxObjects; ++i) {
    SpriteObject* o = ObjAllocate(1);
    ASSERT_NE(o, nullptr) << i;
    all.push_back(o);
  }
  EXPECT_EQ(ObjAllocate(1), nullptr);
  EXPECT_EQ(ObjectsInUse(), kMaxObjects);
  ObjRelease(all[1234]);
  // Were this not ignored, the slot would enter the free chain twice and later be handed to two
  // users.
  ObjRelease(all[1234]);  // a second release changes nothing
  ObjRelease(nullptr);
  EXPECT_EQ(ObjectsInUse(), kMaxObjects - 1);
  SpriteObject* again = ObjAllocate(2);
  EXPECT_EQ(again, all[1234]);
  EXPECT_EQ(again->owner, 2);
  // The reused slot must carry nothing over from its previous use but the in-use mark.
  EXPECT_EQ(again->flags, kObjInUse);
  EXPECT_EQ(ObjAllocate(1), nullptr);
}

TEST_F(ObjectTableTest, UpdatePassVisitsNewestFirstAndReleasesOnNonzero) {
  static SpriteObject* s_victim;
  static SpriteObject* s_spawned;
  // Statics, because a lambda with captures can't serve as a plain callback. They are cleared here
  // since they would outlive a repeated run.
  s_victim = nullptr;
  s_spawned = nullptr;
  auto spawner = [](SpriteObject* o) -> int {
    g_log.push_back("update " + Name(o));
    if (!s_spawned) {
      // A new object joins the front of the chain, which this pass has already gone by, so its
      // first update comes in the next pass.
      s_spawned = ObjAllocate(0);
      SetName(s_spawned, "new");
      ObjSetUpdate(s_spawned, LogUpdate);
    }
    return 0;
  };
  auto killer = [](SpriteObject* o) -> int {
    g_log.push_back("update " + Name(o));
    // The victim is the very next object in the chain, so the pass must read its next link only
    // after this callback returns.
    ObjRelease(s_victim);
    return 0;
  };
  auto quitter = [](SpriteObject* o) -> int {
    g_log.push_back("update " + Name(o));
    return 1;
  };
  SpriteObject* first = ObjAllocate(0);
  SetName(first, "first");
  ObjSetUpdate(first, LogUpdate);
  s_victim = ObjAllocate(0);
  SetName(s_victim, "victim");
  ObjSetUpdate(s_victim, LogUpdate);
  ObjSetRelease(s_victim, LogRelease);
  SpriteObject* k = ObjAllocate(0);
  SetName(k, "killer");
  ObjSetUpdate(k, killer);
  SpriteObject* q = ObjAllocate(0);
  SetName(q, "quitter");
  ObjSetUpdate(q, quitter);
  ObjSetRelease(q, LogRelease);
  SpriteObject* sp = ObjAllocate(0);
  SetName(sp, "spawner");
  ObjSetUpdate(sp, spawner);
  ObjSetUpdate(sp, spawner);  // already on the chain: stays where it is

  ObjectsUpdatePass();
  EXPECT_EQ(g_log, (std::vector<std::string>{"update spawner", "update quitter", "release quitter", "update killer",
                                             "release victim", "update first"}));
  // Only the object released by its own result counts beside those still in use.
  EXPECT_EQ(ObjectLoad(), 1 + ObjectsInUse());
  EXPECT_EQ(ObjectsFrameCounter(), 1u);

  g_log.clear();
  // The killer releases the victim again here. That has no effect because its slot is still free;
  // a newer object in that slot would be released instead.
  ObjectsUpdatePass();
  EXPECT_EQ(g_log, (std::vector<std::string>{"update new", "update spawner", "update killer", "update first"}));
}

TEST_F(ObjectTableTest, OneFrameObjectsAreDrawnOnceAndReleasedAtTheEndOfTheFrame) {
  SpriteObject* once = Make("once", typeA, 20);
  ObjSetOneFrame(once);
  ObjSetRelease(once, LogRelease);
  SpriteObject* stays = Make("stays", typeA, 20);
  ObjSetRelease(stays, LogRelease);

  ObjectsUpdatePass();
  DrawListBuild();
  DrawPriorityRange(0, 63);
  // Drawing must not release the object yet, as the draw list still points to it until the frame
  // ends.
  EXPECT_TRUE(g_log.empty());
  ObjectsEndFrame();
  EXPECT_EQ(g_log, (std::vector<std::string>{"release once"}));
  ASSERT_EQ(g_runs.size(), 1u);
  // "once" is already released here, so its name is read from a free slot. This works only while
  // releasing leaves the user area as it was.
  EXPECT_EQ(RunNames(0), (std::vector<std::string>{"stays", "once"}));

  g_runs.clear();
  ObjectsUpdatePass();
  DrawListBuild();
  DrawPriorityRange(0, 63);
  ASSERT_EQ(g_runs.size(), 1u);
  EXPECT_EQ(RunNames(0), (std::vector<std::string>{"stays"}));
}

TEST_F(ObjectTableTest, OwnerReleaseAllReleasesOnlyItsObjectsNewestFirst) {
  const OwnerId mine = OwnerAllocate();
  const OwnerId other = OwnerAllocate();
  EXPECT_EQ(mine, 1);
  EXPECT_EQ(other, 2);
  for (const char* n : {"m1", "o1", "m2", "m3"}) {
    SpriteObject* o = Make(n, typeA, 20, n[0] == 'm' ? mine : other);
    ObjSetRelease(o, LogRelease);
  }
  // Owner 0 stands for "no owner", so releasing or freeing it must not touch anything.
  OwnerReleaseAll(0);
  OwnerFree(0);
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(ObjectsInUse(), 4);

  OwnerReleaseAll(mine);
  EXPECT_EQ(g_log, (std::vector<std::string>{"release m3", "release m2", "release m1"}));
  EXPECT_EQ(ObjectsInUse(), 1);
  OwnerFree(mine);
  // A freed id is handed out again, so an owner's objects should be released before its id is
  // freed, as is done here.
  EXPECT_EQ(OwnerAllocate(), mine);
}

TEST_F(ObjectTableTest, ReleaseCallbackReleasingTheNextObjectOfTheSweep) {
  static SpriteObject* s_next;
  auto chain = [](SpriteObject* o) {
    g_log.push_back("release " + Name(o));
    ObjRelease(s_next);
  };
  SpriteObject* older = Make("older", typeA, 20);
  ObjSetOneFrame(older);
  ObjSetRelease(older, LogRelease);
  SpriteObject* newer = Make("newer", typeA, 20);
  ObjSetOneFrame(newer);
  ObjSetRelease(newer, chain);
  // "newer" is swept first and releases "older", which the sweep would have reached next. The log
  // must show that release once, not twice.
  s_next = older;
  ObjectsEndFrame();
  EXPECT_EQ(g_log, (std::vector<std::string>{"release newer", "release older"}));
  EXPECT_EQ(ObjectsInUse(), 0);
}

TEST_F(ObjectTableTest, ResetDropsEverythingWithoutCallbacks) {
  for (int i = 0; i < 5; ++i) {
    SpriteObject* o = Make("x", typeA, 20, 3);
    ObjSetRelease(o, LogRelease);
    ObjSetUpdate(o, LogUpdate);
  }
  // Moves the owner ids on, so that getting 1 after the reset shows they really started again.
  OwnerAllocate();
  ObjectsReset();
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(ObjectsInUse(), 0);
  ObjectsUpdatePass();
  EXPECT_TRUE(g_log.empty());
  DrawListBuild();
  EXPECT_EQ(DrawListCount(), 0);
  EXPECT_EQ(OwnerAllocate(), 1);
  // Types survive a reset and the free chain is back in table order.
  EXPECT_EQ(ObjAllocate(0), &g_objects.objects[0]);
  EXPECT_EQ(TypeRegister(nullptr, nullptr, nullptr, nullptr, 0), 3);
}

TEST_F(ObjectTableTest, TypeRegistryLimits) {
  EXPECT_EQ(TypeRegister(nullptr, nullptr, nullptr, nullptr, 257), 0);
  // Gets 3, which shows that the refused size of 257 used up no index.
  EXPECT_EQ(TypeRegister(nullptr, nullptr, nullptr, nullptr, 256), 3);
  for (int i = 4; i < kMaxTypes; ++i) EXPECT_EQ(TypeRegister(nullptr, nullptr, nullptr, nullptr, 0), i);
  EXPECT_EQ(TypeRegister(nullptr, nullptr, nullptr, nullptr, 0), 0);
  // Attaching twice keeps the first type; a type index outside the registry is refused.
  SpriteObject* o = ObjAllocate(0);
  ObjAttachType(o, 99);
  // Type 0 means no type, so the refused attach leaves the object free to take one later.
  EXPECT_EQ(o->type, 0);
  ObjAttachType(o, typeB);
  ObjAttachType(o, typeA);
  EXPECT_EQ(o->type, typeB);
  // Comes from the attach callback of typeB, as nothing else here sets a priority.
  EXPECT_EQ(o->priority, 20);
}

TEST_F(ObjectTableTest, OwnerIdsRunOutAt8191) {
  // Ids start at 1 because 0 means both "no owner" and "none left", so one less than kMaxOwners
  // can be handed out.
  for (int i = 1; i < kMaxOwners; ++i) ASSERT_EQ(OwnerAllocate(), i);
  EXPECT_EQ(OwnerAllocate(), 0);
  OwnerFree(4000);
  // With the rest in use, the freed id is the only one that can be returned.
  EXPECT_EQ(OwnerAllocate(), 4000);
  OwnerResetAll();
  EXPECT_EQ(OwnerAllocate(), 1);
}

}  // namespace
