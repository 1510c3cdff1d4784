// The scene sequencer: steps the current scene of a two-row table once per frame (init once, then update
// every frame until it asks to leave, then exit) and moves on to the other row. The table is the
// program's: its entry hands it to AppMain, which hands it on here.
#pragma once

#include <cstdint>

#include "resource/registry.h"

struct SceneRow {
  void (*init)();       // called once when the scene is entered; may be null
  int32_t (*update)();  // one frame of the scene; non-zero asks to leave; may be null
  void (*exit)();       // called in the frame whose update asked to leave; may be null
};

constexpr int kSceneRows = 2;

enum SequencerStateValue : int32_t { kSeqStart = 0, kSeqPrepare = 1, kSeqEnter = 2, kSeqRun = 3 };

// Written by SequencerInit, SequencerStep and SequencerShutdown.
struct SceneSequencerRecord {
  int32_t state = kSeqStart;
  int32_t row = 0;
  ResourceMark mark{};  // every resource registered after start-up lies above it
};
extern SceneSequencerRecord SceneSequencer;

// rows: kSceneRows rows, kept until the next SequencerInit; null runs two empty rows.
void SequencerInit(const SceneRow* rows);
void SequencerStep();
void SequencerShutdown();
