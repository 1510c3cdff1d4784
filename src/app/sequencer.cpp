// The scene sequencer: it runs whichever table it is given and knows no scene of its own.
#include "app/sequencer.h"

namespace {
constexpr SceneRow kNoScenes[kSceneRows] = {{nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr}};

const SceneRow* activeTable = kNoScenes;  // written by SequencerInit
}  // namespace

SceneSequencerRecord SceneSequencer;

void SequencerInit(const SceneRow* rows) {
  activeTable = rows ? rows : kNoScenes;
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
