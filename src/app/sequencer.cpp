// The scene sequencer and its table: row 0 is the editor, row 1 is empty.
#include "app/sequencer.h"

#include "editor/editor_scene.h"

namespace {
int32_t EditorUpdateEntry() { return EditorSceneUpdate(); }

const SceneRow* activeTable = SceneTable;  // written by SetSceneTableForTest
}  // namespace

const SceneRow SceneTable[kSceneRows] = {
    {EditorSceneInit, EditorUpdateEntry, EditorSceneExit},
    {nullptr, nullptr, nullptr},
};

SceneSequencerRecord SceneSequencer;

void SetSceneTableForTest(const SceneRow* rows) { activeTable = rows ? rows : SceneTable; }

void SequencerInit() {
  SceneSequencer.state = kSeqStart;
  SceneSequencer.row = 0;
  ResMarkTake(&SceneSequencer.mark);
}

void SequencerStep() {
  const SceneRow& row = activeTable[SceneSequencer.row];
  switch (SceneSequencer.state) {
    case kSeqStart:
    case kSeqPrepare:  // the scene is always ready
      SceneSequencer.state = kSeqEnter;
      break;
    case kSeqEnter:
      if (row.init) row.init();
      SceneSequencer.state = kSeqRun;
      break;
    case kSeqRun:
      if (row.update && row.update() != 0) {
        if (row.exit) row.exit();
        SceneSequencer.row ^= 1;
        SceneSequencer.state = kSeqEnter;
      }
      break;
    default:
      break;
  }
}

void SequencerShutdown() { ResMarkRelease(&SceneSequencer.mark); }
