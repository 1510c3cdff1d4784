// The bitmap export: the composed picture at the base picture's full size, shown on screen tile by
// tile at zoom 1 and copied out of each presented frame by the screen capture (frame/capture.h), which
// writes the file through a temporary file renamed into place at the end.
#include <cstdio>
#include <string>

#include "app/app.h"
#include "editor/editor.h"
#include "frame/capture.h"
#include "platform/platform.h"

namespace {

constexpr int32_t kFramesPerTile = 4;  // each tile is captured at the end of its 4th frame

const char* const kSavedTitle = "画像を保存しました";
const char* const kFailedTitle = "画像を保存できませんでした。";
const char* const kNotSavedTitle = "セーブしませんでした";
const char* const kOverwriteTitle = "既存ファイルに上書きします";

// Beside EditorState: what the export puts back at the end, and where it is within a tile.
struct ExportRecord {
  float saved_pan_x = 0, saved_zoom = 1, saved_pan_y = 0;
  int32_t frames = 0;  // frames shown of the current tile
  int32_t iw = 0, ih = 0;
  std::string path;
};
ExportRecord Export;

bool ends_with_bmp(const std::string& name) {
  if (name.size() < 4) return false;
  const std::string tail = name.substr(name.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 'b' && (tail[2] | 0x20) == 'm' && (tail[3] | 0x20) == 'p';
}

bool file_exists_for_reading(const std::string& path) {
  std::FILE* file = std::fopen(platform::HostPath(path).c_str(), "rb");
  if (!file) return false;
  std::fclose(file);
  return true;
}

void report_failure(const std::string& path, const std::string& reason) {
  platform::MessageBox(kFailedTitle, path + "\n" + reason, platform::MessageBoxKind::Ok);
}

}  // namespace

void start_export() {
  EditorStateRecord& e = EditorState;
  if (e.mode != Idle) return;
  platform::FileDialogRequest request;
  request.title = "画像ファイルとして保存";
  request.filters = {{"BITMAPファイル (*.bmp)", "*.bmp"}};
  request.startFolder = GetStartupDirectory() + "\\";
  std::string path;
  if (!platform::SaveFileDialog(request, &path)) return;
  if (!ends_with_bmp(path)) path += ".bmp";
  if (file_exists_for_reading(path) &&
      platform::MessageBox(kOverwriteTitle, path, platform::MessageBoxKind::OkCancel) != platform::kIdOk) {
    platform::MessageBox(kNotSavedTitle, "", platform::MessageBoxKind::Ok);
    return;
  }

  int32_t iw = 0, ih = 0;
  if (e.base_missing == 0) picture_size(e.base_texture, &iw, &ih);
  // A file that cannot be made, or a picture too large for the pixel buffer, is said at once: showing
  // every tile of it first would only keep the user waiting for the same message.
  if (!BeginScreenCapture(platform::HostPath(path).c_str(), iw, ih)) {
    report_failure(path, ScreenCaptureError());
    return;
  }
  Export.path = path;
  Export.iw = iw;
  Export.ih = ih;
  e.export_done = 0;
  e.export_tile = 0;
  Export.saved_pan_x = e.pan_x;
  Export.saved_zoom = e.zoom;
  Export.saved_pan_y = e.pan_y;
  enter_mode(Exporting);
  Export.frames = 0;
  e.menu_hidden = 1;
  e.mask_on = 1;
  e.turning_holes = 0;
}

bool export_step() {
  EditorStateRecord& e = EditorState;
  if (e.mode != Exporting) return true;
  const int32_t cw = editor_width();
  const int32_t ch = editor_height();
  const int32_t iw = Export.iw, ih = Export.ih;
  e.export_tiles_x = (iw - 1) / cw + 1;
  e.export_tiles_y = (ih - 1) / ch + 1;
  if (e.export_done == 1) return true;

  const int32_t col = e.export_tile % e.export_tiles_x;
  const int32_t row = e.export_tile / e.export_tiles_x;
  // The tile's left edge is the picture's column cw x col and its bottom edge the picture's row
  // ch x row counted from the bottom, both exactly on pixel edges. Halving in integers would put a
  // picture of odd width or height half a pixel off: its screen pixels would sample the seams between
  // texels, losing the first column to its neighbour and writing border in place of the last.
  e.pan_x = static_cast<float>(iw) / 2 - static_cast<float>(cw) / 2 - static_cast<float>(cw * col);
  e.pan_y = static_cast<float>(ch) / 2 - static_cast<float>(ih) / 2 + static_cast<float>(ch * row);
  e.zoom = 1.0f;

  Export.frames += 1;
  if (Export.frames == kFramesPerTile) {
    const int32_t w = col == e.export_tiles_x - 1 ? (iw - 1) % cw + 1 : cw;
    const int32_t h = row == e.export_tiles_y - 1 ? (ih - 1) % ch + 1 : ch;
    RequestScreenCapture(col, row, w, h);
    Export.frames = 0;
    e.export_tile += 1;
  }
  if (e.export_tile >= e.export_tiles_x * e.export_tiles_y) e.export_done = 1;
  return false;
}

void finish_export() {
  EditorStateRecord& e = EditorState;
  if (e.mode != Exporting) return;
  e.menu_hidden = 0;
  e.zoom = Export.saved_zoom;
  e.pan_x = Export.saved_pan_x;
  e.pan_y = Export.saved_pan_y;
  leave_mode(Exporting);
  if (FinishScreenCapture())
    platform::MessageBox(kSavedTitle, "", platform::MessageBoxKind::Ok);
  else
    report_failure(Export.path, ScreenCaptureError());
}

void command_save_cg() {
  if (EditorState.mode != Idle) return;
  start_export();
  EditorState.export_phase = 1;
}
