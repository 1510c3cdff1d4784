// The editor scene: the state record, the modes, and the scene's init, per-frame update and exit in
// their fixed orders. What each step does lives in the file of the concern it belongs to.
#include "editor/editor_scene.h"

#include <cstdlib>
#include <cstring>

#include "editor/editor.h"
#include "app/app.h"
#include "frame/engine.h"
#include "frame/views.h"
#include "input/input.h"
#include "platform/file_access.h"
#include "platform/platform.h"
#include "resource/loader.h"
#include "platform/translate.h"

EditorStateRecord EditorState;

namespace {
std::string StartupFile;  // written by EditorSetStartupFile
bool StartEmpty = false;  // written by EditorStartEmpty and EditorSetStartupFile
// A file dropped onto the window waits here for the next update, so that it is opened inside a frame
// like any menu command; a newer drop replaces one not yet taken.
std::string DroppedFile;

void take_dropped_file(const char* path) { DroppedFile = path; }
}  // namespace

void EditorSetStartupFile(const std::string& path) {
  StartupFile = path;
  StartEmpty = false;
}

void EditorStartEmpty() {
  StartupFile.clear();
  StartEmpty = true;
}

namespace {
constexpr float kZoomMin = 0.01f;
constexpr float kZoomMax = 100.0f;
constexpr float kViewFieldOfView = 0.17453294f;  // 10 degrees; the editor draws only 2D
constexpr uint32_t kStartMaskRed = 255, kStartMaskGreen = 128, kStartMaskBlue = 192;
}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Modes and shared helpers
// ---------------------------------------------------------------------------------------------
void enter_mode(EditorMode m) {
  if (EditorState.mode == Idle) EditorState.mode = m;
}

void leave_mode(EditorMode m) {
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

void tell_failure(const std::string& title, const std::string& body, FailureNotice* kept) {
  if (!kept) {
    platform::MessageBox(title, body, platform::MessageBoxKind::Ok);
    return;
  }
  if (kept->title.empty()) *kept = FailureNotice{title, body};
}

float canvas_centre_screen_x() { return static_cast<float>(editor_width()) / 2 + EditorState.pan_x * EditorState.zoom; }
float canvas_centre_screen_y() {
  return static_cast<float>(editor_height()) / 2 + EditorState.pan_y * EditorState.zoom;
}

float clamp_float(float x, float lo, float hi) {
  if (lo > x) return lo;
  if (x > hi) return hi;
  return x;
}

float scale_by_wheel(float scale) {
  const int16_t wheel = GetWheelDelta();
  if (wheel > 0) scale *= 1.05f;
  if (wheel < 0) scale *= 0.97f;
  return clamp_float(scale, kScaleMin, kScaleMax);
}

bool point_in_rect(float x, float y, float left, float top, float width, float height) {
  return x >= left && x < left + width && y >= top && y < top + height;
}

bool confirm_overwrite(const std::string& path) {
  if (!platform::FileExists(path)) return true;
  if (platform::MessageBox(TR("既存ファイルに上書きします"), path, platform::MessageBoxKind::OkCancel) == platform::kIdOk)
    return true;
  platform::MessageBox(TR("セーブしませんでした"), "", platform::MessageBoxKind::Ok);
  return false;
}

namespace {
PictureBytes HeldBase, HeldAdded;  // written by set_held_picture
}  // namespace

PictureBytes adopt_picture_bytes(uint8_t* data) {
  return data ? PictureBytes(data, [](uint8_t* p) { std::free(p); }) : PictureBytes();
}

const PictureBytes& held_picture(bool added) { return added ? HeldAdded : HeldBase; }

void set_held_picture(bool added, PictureBytes bytes, uint32_t size) {
  PictureBytes& held = added ? HeldAdded : HeldBase;
  held = std::move(bytes);
  (added ? EditorState.added_bytes : EditorState.base_bytes) = held.get();
  (added ? EditorState.added_size : EditorState.base_size) = held ? size : 0;
}

bool hold_picture_bytes(uint8_t** bytes, uint32_t* size, const uint8_t* data, size_t count) {
  if (count > UINT32_MAX) return false;
  uint8_t* copy = nullptr;
  if (count > 0) {
    copy = static_cast<uint8_t*>(std::malloc(count));
    if (!copy) return false;
    std::memcpy(copy, data, count);
  }
  if (bytes == &EditorState.base_bytes || bytes == &EditorState.added_bytes) {
    set_held_picture(bytes == &EditorState.added_bytes, adopt_picture_bytes(copy), static_cast<uint32_t>(count));
    return true;
  }
  std::free(*bytes);
  *bytes = copy;
  *size = static_cast<uint32_t>(count);
  return true;
}

bool is_document_file(const std::string& path) {
  uint8_t magic[4] = {};
  size_t got = 0;
  int error = 0;
  if (!platform::ReadFileStart(path, magic, sizeof magic, &got, &error)) return platform::HasSuffix(path, ".sav");
  return (got == 4 && std::memcmp(magic, "HSLS", 4) == 0) || platform::HasSuffix(path, ".sav");
}

void open_outside_file(const std::string& path, bool added, FailureNotice* kept) {
  uint8_t magic[4] = {};
  size_t got = 0;
  int error = 0;
  if (!platform::ReadFileStart(path, magic, sizeof magic, &got, &error)) {
    tell_failure(TR("ファイルが読み込めませんでした。"), path + "\n" + std::strerror(error), kept);
    return;
  }
  if (is_document_file(path))
    load_peephole_file(path.c_str(), kept);
  else
    load_picture_file(path, added, kept);
}

namespace {
// The window closes only when the changes are saved or given up, or when the program is ended from
// outside (no question can be asked then).
bool may_close(bool ending) {
  if (ending) {
    autosave_stop(true);
    return true;
  }
  if (!ask_before_discarding()) return false;
  autosave_stop(false);
  return true;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] The scene's entries
// ---------------------------------------------------------------------------------------------
void EditorSceneInit() {
  // A worker left by an earlier start in this process (tests) reads that start's pictures.
  stop_reduced_copies();
  // A second start in one process (tests) lets go of the first one's pictures before the zeroing.
  set_held_picture(false, nullptr, 0);
  set_held_picture(true, nullptr, 0);
  std::memset(&EditorState, 0, sizeof(EditorState));
  EditorExport = ExportRecord{};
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
  set_document_path("");
  SetFileDropHandler(take_dropped_file);
  SetCloseHandler(may_close);
  // The program can end without the scene's exit: the worker making reduced copies stops first.
  SetEndHandler(stop_reduced_copies);
  EditorState.canvas_object = create_canvas_object();
  build_menu();
  fit_view();
  if (!StartupFile.empty())
    open_outside_file(StartupFile, false);
  else if (!StartEmpty)
    load_peephole_file(".\\sav\\sample.sav");
  // What was opened at start counts as saved.
  history_reset();
  // A caller that hands the editor its document itself (the batch renderer) neither autosaves nor
  // is offered a recovery.
  if (!StartEmpty) {
    autosave_start();
    offer_recovery();
  }
}

int32_t EditorSceneUpdate() {
  SetRenderingEnabled(true);
  int32_t mx = 0, my = 0;
  editor_cursor(&mx, &my);
  // Last frame's finished action becomes a step before anything of this frame changes the document.
  history_frame();
  if (!DroppedFile.empty()) {
    // Nothing is taken while an export runs: it would change the document half-way through its tiles.
    std::string path;
    path.swap(DroppedFile);
    // A dropped document replaces this one: unsaved changes are asked about first.
    if (!editor_busy() && (!is_document_file(path) || ask_before_discarding()))
      open_outside_file(path, KeyHeld(kKeyShift));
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
    // "SAVE AS CG FILE" asks for the run before its dialog is answered, so a cancelled dialog comes
    // here too, once: the mode never became Exporting, the step reports the end at once and
    // finish_export has nothing to put back. The menu is still hidden for this one frame, as in every
    // frame of a run: the user sees the bar blink once after cancelling.
    hide_menu_items();
    if (export_step()) {
      finish_export();
      EditorState.export_phase = 0;
    }
  }

  draw_canvas();
  autosave_frame();
  EditorState.frame_count += 1;
  return 0;
}

void EditorSceneExit() {
  SetFileDropHandler(nullptr);
  SetCloseHandler(nullptr);
  SetEndHandler(nullptr);
  release_menu();
  OwnerReleaseAll(EditorState.pool);
  OwnerFree(EditorState.pool);
  stop_reduced_copies();
  ResMarkRelease(&EditorState.texture_mark_all);
  SetRenderingEnabled(true);
}

const SceneRow kEditorScenes[kSceneRows] = {
    {EditorSceneInit, EditorSceneUpdate, EditorSceneExit},
    {nullptr, nullptr, nullptr},
};
