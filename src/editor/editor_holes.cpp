// The mask and the holes: the hole patterns, the hole sprites and their selection, the pattern
// picker and the mask rectangle. (To be filled.)
#include "editor/editor.h"

void load_patterns() {}
SpriteObject* create_hole(int32_t) { return nullptr; }
void place_hole(SpriteObject*, float, float, float) {}
void pick_up_hole(SpriteObject*) {}
void remove_hole(SpriteObject*) {}
void clear_holes() {}
float distance_to_hole(SpriteObject*, float, float) { return 9999999.0f; }
void draw_hole_overlay(SpriteObject*, uint32_t, int) {}
void select_holes() {}
void update_pattern_picker() {}
void draw_mask() {}
void command_toggle_mask() { EditorState.mask_on = EditorState.mask_on ? 0 : 1; }
void command_hole() {}
void command_toggle_turning() { EditorState.turning_holes = EditorState.turning_holes ? 0 : 1; }
void command_clear() {}
HoleState* hole_state(SpriteObject* hole) { return static_cast<HoleState*>(ObjUserArea(hole, sizeof(HoleState))); }
