// Undo and redo in the running editor, driven as a user drives it: each kind of action is one step,
// an undo gives back exactly the document saved at that point (byte for byte), never moves the view
// nor switches the mask, a new change drops the redo steps, and nothing is undone half-way through
// an action. The history's memory is measured with large pictures and a full hole table.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "documents.h"
#include "editor_fixture.h"
#include "patterns.h"

namespace {

using namespace editor_test;

constexpr int kKeyZ = 'Z';
constexpr int kKeyY = 'Y';

class UndoSession : public EditorFixture {
 protected:
  void SetUp() override {
    EditorFixture::SetUp();
    WritePattern(1, PatternPng(64, HardSquare));
    Document d;
    d.base = FlatBmp(400, 300, 0x204060);  // fitted at zoom 2 on the 800 x 600 screen
    d.added = FlatBmp(200, 100, 0x60A020);
    SampleIs(Serialize(d));
    Document other;
    other.base = FlatBmp(100, 100, 0x808080);
    other.holes = {{0, 10.0f, 20.0f, 0.75f}};
    WriteProgramFile("sav/other.sav", Serialize(other));
    WriteProgramFile("pics/base2.bmp", FlatBmp(160, 120, 0xA02020));
  }

  void Key(int key, bool down) { headless::SetKey(key, down); }
  // CTRL and the key (with SHIFT when asked) pressed in one frame and let go in the next.
  void Chord(int key, bool shift = false) {
    Key(kKeyControl, true);
    if (shift) Key(kKeyShift, true);
    Key(key, true);
    Frames();
    Key(key, false);
    Key(kKeyShift, false);
    Key(kKeyControl, false);
    Frames();
  }
  void Undo() { Chord(kKeyZ); }
  void Redo(bool shiftZ = false) { shiftZ ? Chord(kKeyZ, true) : Chord(kKeyY); }

  // What "SAVE DATA" would write now.
  Bytes Saved() {
    const std::string path = ProgramPath("probe.sav");
    std::string error;
    EXPECT_TRUE(save_peephole_file(path.c_str(), &error)) << error;
    return ReadBytes(path);
  }

  // ---- The user's actions, each one step ----
  void NewHole(int x, int y) {
    ClickMenu(kHole);
    Click(130, 130);  // the first pattern's tile
    MoveTo(x, y);
    Frames(8);
    Click(x, y);
  }
  void MoveHole(int fromX, int fromY, int toX, int toY, int wheel = 0) {
    Click(fromX, fromY);  // picked up
    MoveTo(toX, toY);
    Frames(8);
    for (int i = 0; i < wheel; ++i) {
      headless::TurnWheel(120);
      Frames(2);
    }
    Click(toX, toY);
  }
  void DeleteCarried(int x, int y) {
    Click(x, y);
    Frames(8);
    Key(kKeyDelete, true);
    Frames();
    Key(kKeyDelete, false);
    Frames(2);
  }
  void ShiftDrag(int dx, int dy) {
    Key(kKeyShift, true);
    Frames();
    ButtonDown(400, 300);
    Frames(2);
    MoveTo(400 + dx, 300 + dy);
    Frames(2);
    ButtonUp();
    Frames();
    Key(kKeyShift, false);
    Frames();
  }
  // Turns of the wheel a few frames apart: one burst.
  void ShiftWheel(int turns) {
    Key(kKeyShift, true);
    Frames();
    for (int i = 0; i < turns; ++i) {
      headless::TurnWheel(120);
      Frames(10);
    }
    Frames(40);
    Key(kKeyShift, false);
    Frames();
  }
  void Region() {
    Key(kKeyControl, true);
    Frames();
    ButtonDown(350, 260);
    Frames(2);
    MoveTo(430, 330);
    Frames(2);
    ButtonUp();
    Frames();
    Key(kKeyControl, false);
    Frames();
  }
  void MaskColour() {
    ClickMenu(kMaskCol);
    ButtonDown(300, 130);  // the red bar
    Frames(2);
    MoveTo(420, 210);  // the green bar, button still held
    Frames(2);
    ButtonUp();
    Frames();
    Click(650, 372);  // "O K"
  }
  void ChooseBase() {
    headless::QueueFileDialogAnswer(true, ProgramPath("pics/base2.bmp"));
    ClickMenu(kCg1);
  }
  void LoadOther() {
    headless::QueueFileDialogAnswer(true, ProgramPath("sav/other.sav"));
    ClickMenu(kLoadData);
    headless::ClearDialogs();
  }
  void Act(char action) {
    switch (action) {
      case 'h': return NewHole(500, 300);
      case 'H': return NewHole(300, 400);
      case 'm': return MoveHole(500, 300, 600, 200);
      case 'w': return MoveHole(600, 200, 560, 240, 3);
      case 'd': return DeleteCarried(300, 400);
      case 'c': return ClickMenu(kClear);
      case 's': return ShiftDrag(60, -30);
      case 'z': return ShiftWheel(3);
      case 'r': return Region();
      case 'k': return MaskColour();
      case 'v': return ClickMenu(kCg2Disp);
      case 'b': return ChooseBase();
      case 'l': return LoadOther();
    }
    ADD_FAILURE() << "no action " << action;
  }
};

struct Sequence {
  const char* name;
  // Actions by letter (see Act), 'U' undo, 'R' redo (CTRL+Y), 'S' redo (CTRL+SHIFT+Z).
  const char* steps;
};

void PrintTo(const Sequence& s, std::ostream* out) { *out << s.name << ": " << s.steps; }

const Sequence kSequences[] = {
    {"holes placed, moved, scaled, deleted and cleared", "hHmwUURRdcUUUU"},
    {"the added picture moved, scaled, cropped and hidden", "szrvUUUURRSR"},
    {"mask colour and a new base picture", "kbUURS"},
    {"a document loaded over changes", "hslUUURRR"},
    {"a new change after undos drops the redo steps", "hHmUUkRUhUR"},
    {"everything mixed", "hsrUkmURzvcUUbURlUUUUUUUU"},
};

class UndoSequence : public UndoSession, public testing::WithParamInterface<Sequence> {};

TEST_P(UndoSequence, EveryUndoGivesBackTheBytesSavedAtThatPoint) {
  {
    const Sequence& sequence = GetParam();
    Start();
    std::vector<Bytes> states = {Saved()};  // what each step saved
    size_t at = 0;
    for (const char* p = sequence.steps; *p; ++p) {
      SCOPED_TRACE(std::string("at step ") + *p + " (" + std::to_string(p - sequence.steps) + ")");
      const float pan_x = EditorState.pan_x, pan_y = EditorState.pan_y, zoom = EditorState.zoom;
      const int32_t mask_on = EditorState.mask_on;
      if (*p == 'U' || *p == 'R' || *p == 'S') {
        const bool back = *p == 'U';
        const bool possible = back ? at > 0 : at + 1 < states.size();
        if (back)
          Undo();
        else
          Redo(*p == 'S');
        if (possible) at = back ? at - 1 : at + 1;
        EXPECT_EQ(Saved(), states[at]);
        // The view and the mask switch are not part of the document.
        EXPECT_EQ(EditorState.pan_x, pan_x);
        EXPECT_EQ(EditorState.pan_y, pan_y);
        EXPECT_EQ(EditorState.zoom, zoom);
        EXPECT_EQ(EditorState.mask_on, mask_on);
      } else {
        Act(*p);
        Frames(2);
        const Bytes now = Saved();
        EXPECT_NE(now, states[at]) << "the action changed nothing";
        states.resize(at + 1);
        states.push_back(now);
        ++at;
        EXPECT_EQ(history_redo_count(), 0);
      }
      EXPECT_EQ(history_undo_count(), static_cast<int>(at)) << "one action, one step";
      EXPECT_EQ(EditorState.mode, Idle);
    }
    EXPECT_TRUE(Boxes().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, UndoSequence, testing::ValuesIn(kSequences),
                         [](const testing::TestParamInfo<Sequence>& info) {
                           std::string name;
                           for (const char* p = info.param.steps; *p; ++p)
                             name += std::isupper(static_cast<unsigned char>(*p)) ? std::string("_") + *p : std::string(1, *p);
                           return "seq" + std::to_string(info.index) + "_" + name;
                         });

TEST_F(UndoSession, HeldKeysRepeatAtASteadyRate) {
  Start();
  for (int i = 0; i < 6; ++i) {
    ClickMenu(kCg2Disp);
    Frames(2);
  }
  ASSERT_EQ(history_undo_count(), 6);
  Key(kKeyControl, true);
  Key(kKeyZ, true);
  Frames();
  EXPECT_EQ(history_undo_count(), 5);  // the press
  Frames(29);
  EXPECT_EQ(history_undo_count(), 5);  // not yet repeating
  Frames(8);
  EXPECT_EQ(history_undo_count(), 3);  // then every 4 frames
  Key(kKeyZ, false);
  Frames(20);
  EXPECT_EQ(history_undo_count(), 3);
  Key(kKeyY, true);
  Frames();
  EXPECT_EQ(history_undo_count(), 4);
  Key(kKeyY, false);
  Key(kKeyControl, false);
  Frames();
}

TEST_F(UndoSession, CtrlZNeverStartsNorBreaksARegionSelection) {
  Start();
  ClickMenu(kCg2Disp);
  Frames(2);
  ASSERT_EQ(history_undo_count(), 1);
  const float u0 = EditorState.region_u0, u1 = EditorState.region_u1;
  // CTRL alone held: the editor selects a region with no drag; Z undoes and starts nothing.
  Key(kKeyControl, true);
  Frames();
  ASSERT_EQ(EditorState.mode, SelectingRegion);
  MoveTo(380, 290);
  Key(kKeyZ, true);
  Frames();
  Key(kKeyZ, false);
  Frames();
  EXPECT_EQ(history_undo_count(), 0);
  EXPECT_EQ(EditorState.region_dragging, 0);
  EXPECT_EQ(EditorState.region_u0, u0);
  EXPECT_EQ(EditorState.region_u1, u1);
  EXPECT_EQ(EditorState.added_visible, 1);
  // A drag under way is not interrupted, and nothing is undone meanwhile.
  Key(kKeyY, true);
  Frames();
  Key(kKeyY, false);
  EXPECT_EQ(history_undo_count(), 1);
  ButtonDown(350, 260);
  Frames(2);
  ASSERT_EQ(EditorState.region_dragging, 1);
  Key(kKeyZ, true);
  Frames();
  Key(kKeyZ, false);
  MoveTo(430, 330);
  Frames();
  EXPECT_EQ(EditorState.region_dragging, 1);
  EXPECT_EQ(history_undo_count(), 1);
  ButtonUp();
  Frames();
  Key(kKeyControl, false);
  Frames();
  EXPECT_EQ(history_undo_count(), 2);  // the region is a step of its own
}

// An action half done: how the editor gets there and how the action ends.
enum class HalfDone { CarriedHole, PatternPicker, ColourPicker, ButtonHeld };

std::string HalfDoneName(HalfDone h) {
  const char* const names[] = {"CarriedHole", "PatternPicker", "ColourPicker", "ButtonHeld"};
  return names[static_cast<int>(h)];
}

class UndoBlocked : public UndoSession, public testing::WithParamInterface<HalfDone> {};

TEST_P(UndoBlocked, NothingIsUndoneHalfWayThroughAnAction) {
  Start();
  ClickMenu(kCg2Disp);
  Frames(2);
  switch (GetParam()) {
    case HalfDone::CarriedHole: ClickMenu(kHole), Click(130, 130), Frames(8); break;
    case HalfDone::PatternPicker: ClickMenu(kHole); break;
    case HalfDone::ColourPicker: ClickMenu(kMaskCol); break;
    case HalfDone::ButtonHeld: ButtonDown(500, 500), Frames(); break;
  }
  const int before = history_undo_count();
  Undo();
  Redo();
  EXPECT_EQ(history_undo_count(), before);
  EXPECT_EQ(EditorState.added_visible, 0);
  switch (GetParam()) {
    case HalfDone::CarriedHole: Click(500, 300); break;
    case HalfDone::PatternPicker: Click(130, 130), Frames(8), Click(500, 300); break;
    case HalfDone::ColourPicker: Click(650, 372); break;
    case HalfDone::ButtonHeld: ButtonUp(), Frames(); break;
  }
  Frames(2);
  // Once over, the action takes one step back at most: "CG2 DISP" stays undone.
  const int after = history_undo_count();
  EXPECT_LE(after, before + 1);
  Undo();
  EXPECT_EQ(history_undo_count(), after - 1);
  if (after == before) {
    EXPECT_EQ(EditorState.added_visible, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(States, UndoBlocked,
                         testing::Values(HalfDone::CarriedHole, HalfDone::PatternPicker, HalfDone::ColourPicker,
                                         HalfDone::ButtonHeld),
                         [](const testing::TestParamInfo<HalfDone>& info) { return HalfDoneName(info.param); });

TEST_F(UndoSession, HistoryStaysSmallWithLargePicturesAndAFullHoleTable) {
  Start();
  // Two large pictures: a copy per step would show at once.
  const Bytes big = FlatBmp(2000, 1500, 0x336699);
  HoldBase(big);
  HoldAdded(big);
  for (int i = 0; i < 500; ++i) {
    EditorState.holes[i] = create_hole(0);
    place_hole(EditorState.holes[i], 100.0f + i, 200.0f, 0.5f);
  }
  history_commit();
  malloc_trim(0);
  const size_t heap_before = mallinfo2().uordblks;
  for (int i = 0; i < kHistorySteps; ++i) {
    // Half the steps move a hole (a new hole list), half nudge the added picture (the list shared).
    if (i % 2) hole_state(EditorState.holes[i % 500])->x += 1.0f;
    else EditorState.added_x += 1.0f;
    history_commit();
  }
  const size_t heap_after = mallinfo2().uordblks;
  EXPECT_EQ(history_undo_count(), kHistorySteps);
  const size_t grown = heap_after > heap_before ? heap_after - heap_before : 0;
  EXPECT_LE(grown, size_t(12) << 20) << "the heap grew by " << grown << " bytes";
  EXPECT_LE(history_bytes(), size_t(12) << 20);
  // Every step holds the one copy of each picture.
  EXPECT_GE(held_picture(false).use_count(), kHistorySteps);
  // And the oldest steps go: at most kHistorySteps can be undone.
  EditorState.added_x += 1.0f;
  history_commit();
  EXPECT_EQ(history_undo_count(), kHistorySteps);
}

}  // namespace
