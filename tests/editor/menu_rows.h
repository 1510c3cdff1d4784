// Where the editor's menu bar lies, as a user sees it: 13 items of 64 x 32 down the left edge, with
// 8 more pixels after "SAVE AS CG FILE", "CG2 DISP", "MASK COL", "HOLE " and "HELP". The one place
// the tests keep these coordinates.
#pragma once

#include "editor/editor.h"

namespace editor_menu {

enum Row : int {
  kLoadData,  // "LOAD DATA"
  kSaveData,  // "SAVE DATA"
  kSaveCg,    // "SAVE AS CG FILE"
  kCg1,       // "CG1  "
  kCg2,       // "CG2  "
  kCg2Disp,   // "CG2 DISP"
  kMaskMode,  // "MASK MODE"
  kMaskCol,   // "MASK COL"
  kHole,      // "HOLE "
  kRot,       // "ROT"
  kClear,     // "CLEAR"
  kHide,      // "HIDE "
  kHelp,      // "HELP"
};

constexpr int kItemWidth = 64;
constexpr int kItemHeight = 32;
// Each item's top.
constexpr int kTop[kMenuRows] = {0, 32, 64, 104, 136, 168, 208, 240, 280, 320, 352, 384, 416};

// A point inside an item, clear of its edges.
constexpr int kItemX = 20;
constexpr int ItemY(int row) { return kTop[row] + kItemHeight / 2; }

}  // namespace editor_menu
