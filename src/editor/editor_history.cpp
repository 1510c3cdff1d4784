// The document history: undo and redo of every change to the document. The history does not follow
// each command; it looks at the document at the start of every update and, when the editor has come
// to rest after an action (no button held, no hole carried, no picker open, no export, no wheel burst
// going on) and the document differs from the last step, keeps it as a new step. So one drag, one
// carried hole from pick-up to drop, one picker session, one burst of wheel turns is one step.
// Steps share the pictures (one PictureBytes each) and, while the holes do not change, one hole list.
#include <deque>

#include "editor/editor.h"
#include "input/input.h"

namespace {

constexpr int kKeyY = 'Y';
constexpr int kKeyZ = 'Z';
// A burst of wheel turns with at most this many frames between them is one step.
constexpr int kWheelBurstFrames = 30;
// A held undo or redo key repeats after this many frames, then every kRepeatFrames frames.
constexpr int kRepeatDelayFrames = 30;
constexpr int kRepeatFrames = 4;

struct Step {
  EditorDocument document;
  uint64_t serial;  // unique within the run: what "saved" points at
};

struct HistoryRecord {
  std::deque<Step> steps;  // oldest first; `at` is the document the editor shows when at rest
  size_t at = 0;
  uint64_t next_serial = 1;
  uint64_t saved_serial = 0;  // 0: no step is the saved document any more
  int wheel_quiet = kWheelBurstFrames + 1;  // frames since the last wheel turn
  int key_held_frames = 0;                  // frames the undo or redo key has been held
};
HistoryRecord History;  // written by this file alone

bool busy_with_mouse() { return KeyHeld(kKeyLeftButton) || KeyHeld(kKeyRightButton); }

// Whether the editor may take a step or go back and forth: no action is half done.
bool at_rest() {
  if (editor_busy() || EditorState.export_phase != 0 || busy_with_mouse()) return false;
  switch (EditorState.mode) {
    case Idle:
      return true;
    case SelectingRegion:
      return !EditorState.region_dragging;
    case AdjustingAdded:
      // SHIFT held: the wheel scales the picture; a burst of turns is one step.
      return History.wheel_quiet > kWheelBurstFrames;
    default:
      return false;
  }
}

void push(EditorDocument document) {
  HistoryRecord& h = History;
  // A new change after an undo drops the steps that could have been redone.
  if (!h.steps.empty()) h.steps.erase(h.steps.begin() + static_cast<std::ptrdiff_t>(h.at) + 1, h.steps.end());
  h.steps.push_back(Step{std::move(document), h.next_serial++});
  while (h.steps.size() > static_cast<size_t>(kHistorySteps) + 1) h.steps.pop_front();
  h.at = h.steps.size() - 1;
}

void go_to(size_t index) {
  History.at = index;
  put_document(History.steps[index].document, false);
}

}  // namespace

void history_reset() {
  History = HistoryRecord{};
  push(take_document());
  History.saved_serial = History.steps.back().serial;
}

void history_commit() {
  if (History.steps.empty()) {
    history_reset();
    return;
  }
  const EditorDocument& top = History.steps[History.at].document;
  EditorDocument now = take_document(&top);
  if (!same_document(now, top)) push(std::move(now));
}

bool history_undo() {
  history_commit();
  if (History.at == 0) return false;
  go_to(History.at - 1);
  return true;
}

bool history_redo() {
  history_commit();
  if (History.at + 1 >= History.steps.size()) return false;
  go_to(History.at + 1);
  return true;
}

void history_mark_saved() {
  if (History.steps.empty()) history_reset();
  History.saved_serial = History.steps[History.at].serial;
}

void history_forget_saved() { History.saved_serial = 0; }

bool document_changed() {
  if (History.steps.empty()) return false;
  const Step& step = History.steps[History.at];
  if (step.serial != History.saved_serial) return true;
  return !same_document(take_document(&step.document), step.document);
}

int history_undo_count() { return static_cast<int>(History.at); }
int history_redo_count() {
  return History.steps.empty() ? 0 : static_cast<int>(History.steps.size() - 1 - History.at);
}

size_t history_bytes() {
  // The pictures are not counted (the editor holds them anyway); a hole list shared by neighbouring
  // steps is counted once.
  size_t bytes = sizeof(History) + History.steps.size() * sizeof(Step);
  const std::vector<DocumentHole>* last = nullptr;
  for (const Step& s : History.steps) {
    const std::vector<DocumentHole>* holes = s.document.holes.get();
    if (holes && holes != last) bytes += sizeof(*holes) + holes->capacity() * sizeof(DocumentHole) + 16;
    last = holes;
  }
  return bytes;
}

void history_frame() {
  HistoryRecord& h = History;
  if (h.steps.empty()) history_reset();
  if (GetWheelDelta() != 0) h.wheel_quiet = 0;
  else if (h.wheel_quiet <= kWheelBurstFrames) h.wheel_quiet += 1;
  // Wheel turns in a mode other than AdjustingAdded (a carried hole) end with their mode.
  if (EditorState.mode != AdjustingAdded) h.wheel_quiet = kWheelBurstFrames + 1;

  const bool rest = at_rest();
  if (rest) history_commit();

  const bool control = KeyHeld(kKeyControl) != 0;
  const bool shift = KeyHeld(kKeyShift) != 0;
  const bool undo_key = control && KeyHeld(kKeyZ) && !shift;
  const bool redo_key = control && (KeyHeld(kKeyY) || (KeyHeld(kKeyZ) && shift));
  if (!undo_key && !redo_key) {
    h.key_held_frames = 0;
    return;
  }
  const bool pressed = KeyPressed(kKeyZ) || KeyPressed(kKeyY);
  if (pressed) h.key_held_frames = 0;
  const int held = h.key_held_frames++;
  const bool fire = pressed || (held >= kRepeatDelayFrames && (held - kRepeatDelayFrames) % kRepeatFrames == 0);
  if (!fire || !rest) return;
  if (undo_key)
    history_undo();
  else
    history_redo();
}
