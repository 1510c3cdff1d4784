// The editor scene's three entries, as the scene sequencer calls them (row 0 of the scene table).
#pragma once

#include <cstdint>

void EditorSceneInit();
// Returns 0 to stay in the scene.
int32_t EditorSceneUpdate();
void EditorSceneExit();
