// The bitmap export: the composed picture at the base picture's size, shown and captured tile by
// tile. (To be filled.)
#include "editor/editor.h"

void start_export() {}
bool export_step() { return true; }
void finish_export() {}
void command_save_cg() {
  if (EditorState.mode != Idle) return;
  start_export();
  EditorState.export_phase = 1;
}
