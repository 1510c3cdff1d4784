// The editor scene: the state record, the modes, and the scene's init, per-frame update and exit in
// their fixed orders. What each step does lives in the file of the concern it belongs to.
#include "editor/editor_scene.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "editor/editor.h"
#include "app/app.h"
#include "frame/engine.h"
#include "frame/views.h"
#include "input/input.h"
#include "platform/platform.h"
#include "resource/loader.h"

EditorStateRecord EditorState;

namespace {
std::string StartupFile;  // written by EditorSetStartupFile
// A file dropped onto the window waits here for the next update, so that it is opened inside a frame
// like any menu command; a newer drop replaces one not yet taken.
std::string DroppedFile;

void take_dropped_file(const char* path) { DroppedFile = path; }
}  // namespace

void EditorSetStartupFile(const std::string& path) { StartupFile = path; }

namespace {
constexpr float kZoomMin = 0.01f;
constexpr float kZoomMax = 100.0f;
constexpr float kViewFieldOfView = 0.17453294f;  // 10 degrees; the editor draws only 2D
constexpr uint32_t kStartMaskRed = 255, kStartMaskGreen = 128, kStartMaskBlue = 192;
}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Modes and shared helpers
// ---------------------------------------------------------------------------------------------
void enter_mode(int32_t m) {
  if (EditorState.mode == Idle) EditorState.mode = m;
}

void leave_mode(int32_t m) {
  if (EditorState.mode == m) EditorState.mode = Idle;
}

int32_t editor_width() { return EngineLayoutWidth(); }
int32_t editor_height() { return EngineLayoutHeight(); }

void editor_cursor(int32_t* x, int32_t* y) { GetCursorPosition(x, y); }

float canvas_to_screen_x(float x) {
  const float w = static_cast<float>(editor_width());
  return w / 2 + EditorState.zoom * (x - w / 2 + EditorState.pan_x);
}
float canvas_to_screen_y(float y) {
  const float h = static_cast<float>(editor_height());
  return h / 2 + EditorState.zoom * (y - h / 2 + EditorState.pan_y);
}
float screen_to_canvas_x(float x) {
  const float w = static_cast<float>(editor_width());
  return w / 2 + (x - w / 2) / EditorState.zoom - EditorState.pan_x;
}
float screen_to_canvas_y(float y) {
  const float h = static_cast<float>(editor_height());
  return h / 2 + (y - h / 2) / EditorState.zoom - EditorState.pan_y;
}

bool hold_picture_bytes(uint8_t** bytes, uint32_t* size, const uint8_t* data, size_t count) {
  if (count > UINT32_MAX) return false;
  uint8_t* copy = nullptr;
  if (count > 0) {
    copy = static_cast<uint8_t*>(std::malloc(count));
    if (!copy) return false;
    std::memcpy(copy, data, count);
  }
  std::free(*bytes);
  *bytes = copy;
  *size = static_cast<uint32_t>(count);
  return true;
}

void open_outside_file(const std::string& path, bool added) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    platform::MessageBox("ファイルが読み込めませんでした。", path + "\n" + std::strerror(errno),
                         platform::MessageBoxKind::Ok);
    return;
  }
  char magic[4] = {};
  const size_t got = std::fread(magic, 1, sizeof magic, file);
  std::fclose(file);
  const bool document = (got == 4 && std::memcmp(magic, "HSLS", 4) == 0) ||
                        (path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".sav") == 0);
  if (document)
    load_peephole_file(path.c_str());
  else
    load_picture_file(path, added);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The scene's entries
// ---------------------------------------------------------------------------------------------
void EditorSceneInit() {
  // A second start in one process (tests) must not lose the bytes of the first to the zeroing.
  std::free(EditorState.base_bytes);
  std::free(EditorState.added_bytes);
  std::memset(&EditorState, 0, sizeof(EditorState));
  ResMarkTake(&EditorState.texture_mark_all);
  EditorState.pool = OwnerAllocate();
  SetCursorMode(kCursorShown);

  SetCameraMode(0, 0);
  const Vec3 origin{0.0f, 0.0f, 0.0f};
  SetCameraLookAt(0, origin, origin, nullptr);
  SetFogEnabled(0, false);
  SetFieldOfView(0, kViewFieldOfView);

  load_patterns();
  SetRenderingEnabled(true);
  LoadGroup("icon", 0);
  while (LoaderStep() != 0) {
  }
  ResMarkTake(&EditorState.texture_mark_pictures);

  EditorState.mask_red = kStartMaskRed;
  EditorState.mask_green = kStartMaskGreen;
  EditorState.mask_blue = kStartMaskBlue;
  EditorState.base_missing = 1;
  EditorState.added_missing = 1;
  DroppedFile.clear();
  SetFileDropHandler(take_dropped_file);
  EditorState.canvas_object = create_canvas_object();
  build_menu();
  fit_view();
  if (StartupFile.empty())
    load_peephole_file(".\\sav\\sample.sav");
  else
    open_outside_file(StartupFile, false);
}

int32_t EditorSceneUpdate() {
  SetRenderingEnabled(true);
  int32_t mx = 0, my = 0;
  editor_cursor(&mx, &my);
  if (!DroppedFile.empty()) {
    // Nothing is taken while an export runs: it would change the document half-way through its tiles.
    std::string path;
    path.swap(DroppedFile);
    if (EditorState.export_phase == 0 && EditorState.mode != Exporting) open_outside_file(path, KeyHeld(kKeyShift));
  }

  if (EditorState.export_phase == 0) {
    const bool hovered = update_menu(EditorState.menu_hidden == 0);
    if (EditorState.mode == Idle && !hovered) select_holes();
    if (EditorState.menu_hidden && KeyPressed(kKeyLeftButton)) EditorState.menu_hidden = 0;
    update_pattern_picker();
    update_colour_picker();

    if (KeyHeld(kKeyPlus) || KeyHeld(kKeyPadPlus)) EditorState.zoom *= 1.01f;
    if (KeyHeld(kKeyMinus) || KeyHeld(kKeyPadMinus)) EditorState.zoom *= 0.99f;
    // The pan steps by the zoom after this frame's zoom keys: a step is one screen pixel at zoom 1.
    if (KeyHeld(kKeyRight)) EditorState.pan_x += EditorState.zoom;
    if (KeyHeld(kKeyLeft)) EditorState.pan_x -= EditorState.zoom;
    if (KeyHeld(kKeyDown)) EditorState.pan_y += EditorState.zoom;
    if (KeyHeld(kKeyUp)) EditorState.pan_y -= EditorState.zoom;
    if (kZoomMin > EditorState.zoom) EditorState.zoom = kZoomMin;
    else if (EditorState.zoom > kZoomMax) EditorState.zoom = kZoomMax;
  }

  if (EditorState.export_phase == 1) EditorState.export_phase = 2;
  if (EditorState.export_phase == 2) {
    hide_menu_items();
    if (export_step()) {
      finish_export();
      EditorState.export_phase = 0;
    }
  }

  draw_canvas();
  EditorState.frame_count += 1;
  return 0;
}

void EditorSceneExit() {
  SetFileDropHandler(nullptr);
  release_menu();
  OwnerReleaseAll(EditorState.pool);
  OwnerFree(EditorState.pool);
  ResMarkRelease(&EditorState.texture_mark_all);
  SetRenderingEnabled(true);
}

const SceneRow kEditorScenes[kSceneRows] = {
    {EditorSceneInit, EditorSceneUpdate, EditorSceneExit},
    {nullptr, nullptr, nullptr},
};
