// The mask colour picker: three bars and an "O K" button over the canvas. (To be filled.)
#include "editor/editor.h"

void update_colour_picker() {}
void command_mask_colour() {}
