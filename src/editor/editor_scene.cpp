// The editor scene's entries. The editor fills them in; until then the scene holds nothing and the
// window shows the engine's empty frame.
#include "editor/editor_scene.h"

void EditorSceneInit() {}
int32_t EditorSceneUpdate() { return 0; }
void EditorSceneExit() {}
