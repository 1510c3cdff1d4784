// The editor scene's three entries, as the scene sequencer calls them (row 0 of the scene table).
#pragma once

#include <cstdint>
#include <string>

#include "app/sequencer.h"

void EditorSceneInit();
// Returns 0 to stay in the scene.
int32_t EditorSceneUpdate();
void EditorSceneExit();

// The program's scene table: row 0 is the editor, row 1 is empty. The programs' entries hand it to AppMain.
extern const SceneRow kEditorScenes[kSceneRows];

// A document or picture to open at start instead of the sample document ("" = the sample). The path
// is taken as it stands, so it must already be absolute.
void EditorSetStartupFile(const std::string& path);
// Opens nothing at start, not even the sample document, until EditorSetStartupFile is called: for a
// caller that hands the editor its document itself (export_document).
void EditorStartEmpty();
