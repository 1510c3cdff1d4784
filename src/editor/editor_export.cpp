// The bitmap export: the composed picture at the base picture's full size, drawn tile by tile at zoom 1
// and copied out by the screen capture (frame/capture.h), which writes the file through a temporary
// file renamed into place at the end. The tiles and their order are those of a run that showed each
// tile for four presented frames, but they are drawn off screen, several in one frame, while the
// window shows the user's view with the run's progress over it (never part of the picture); Escape
// ends the run writing nothing.
#include <string>

#include "app/app.h"
#include "editor/editor.h"
#include "editor/editor_folders.h"
#include "frame/capture.h"
#include "frame/engine.h"
#include "input/input.h"
#include "sprite/sprite.h"
#include "text/text.h"
#include "platform/file_access.h"
#include "platform/platform.h"
#include "platform/translate.h"

ExportRecord EditorExport;

namespace {

constexpr int kKeyEscape = 27;

const char* const kSavedTitle = TR_MARK("画像を保存しました");
const char* const kFailedTitle = TR_MARK("画像を保存できませんでした。");
const char* const kCancelledTitle = TR_MARK("書き出しを中止しました。");

// The run has ended without a picture: it is the result, and a run of the menu says so in a box.
void fail_export(const std::string& path, const std::string& reason) {
  ExportRecord& x = EditorExport;
  x.result = ExportResult{ExportResult::Failed, FailureNotice{TR(kFailedTitle), path + "\n" + reason}};
  if (x.tell_user) platform::MessageBox(x.result.failure.title, x.result.failure.body, platform::MessageBoxKind::Ok);
}

// The set-up of a run once the bitmap's path is known, the same for the menu and for export_document:
// the bitmap begun at the base picture's size, the view saved, the menu hidden, the mask on and the
// holes still. false when the bitmap cannot be begun (the failure is then told or kept).
bool begin_export(const std::string& path, bool tell_user) {
  EditorStateRecord& e = EditorState;
  ExportRecord& x = EditorExport;
  x.tell_user = tell_user;
  x.path = path;
  x.result = ExportResult{};
  int32_t iw = 0, ih = 0;
  if (e.base_missing == 0) picture_size(e.base_texture, &iw, &ih);
  // A file that cannot be made, or a picture too large for the pixel buffer, is said at once: showing
  // every tile of it first would only keep the user waiting for the same message.
  // A name ending in ".png" gets the same pixels as a PNG.
  const CaptureFormat format = platform::HasSuffix(path, ".png") ? CaptureFormat::Png : CaptureFormat::Bitmap;
  if (!BeginScreenCapture(platform::HostPath(path).c_str(), iw, ih, format)) {
    fail_export(path, ScreenCaptureError());
    return false;
  }
  // An added picture drawn at less than half its size samples its reduced copies: the export waits for
  // them, so its pixels do not depend on how far their worker has got.
  finish_reduced_copies();
  x.iw = iw;
  x.ih = ih;
  e.export_done = 0;
  e.export_tile = 0;
  x.saved_pan_x = e.pan_x;
  x.saved_zoom = e.zoom;
  x.saved_pan_y = e.pan_y;
  enter_mode(Exporting);
  x.frames = 0;
  e.menu_hidden = 1;
  e.mask_on = 1;
  e.turning_holes = 0;
  x.result.status = ExportResult::Running;
  return true;
}

// The run's progress over the canvas, drawn straight into the back buffer (priorities 5 and 6, in front
// of the composite copy): a bar and "書き出し中 37 / 122". Only presented frames show it.
void draw_progress(int32_t done, int32_t total) {
  const OwnerId pool = EditorState.pool;
  const float w = static_cast<float>(editor_width()), h = static_cast<float>(editor_height());
  const float bar_w = w * 0.5f, bar_h = 12, left = (w - bar_w) / 2, top = h / 2 - bar_h / 2;
  const float filled = total > 0 ? (bar_w - 2) * static_cast<float>(done) / static_cast<float>(total) : 0;
  if (filled > 0) SpriteFrameRect(pool, 0xFFFFFFFFu, left + 1, top + 1, filled, bar_h - 2, 0, 0, 1, 1, 5);
  SpriteFrameRect(pool, 0xFF202020u, left, top, bar_w, bar_h, 0, 0, 1, 1, 6);
  TextPrint(FontTextBuffer(), kTextAlignCentreX, 1, 0, static_cast<int32_t>(w / 2),
            static_cast<int32_t>(top + bar_h + 8), 0xFFFFFFFFu, TR("書き出し中 %d / %d  (Esc で中止)"), done, total);
}

}  // namespace

bool editor_busy() { return EditorState.export_phase != 0 || EditorState.mode == Exporting; }

void start_export() {
  if (EditorState.mode != Idle) return;
  platform::FileDialogRequest request;
  request.title = TR("画像ファイルとして保存");
  request.filters = {{TR("BITMAPファイル (*.bmp)"), "*.bmp"}, {TR("PNGファイル (*.png)"), "*.png"}};
  request.startFolder = export_start_folder();
  std::string path;
  if (!platform::SaveFileDialog(request, &path)) return;
  // A name ending in ".png" is written as a PNG under that name; any other gets ".bmp" if it lacks it.
  if (!platform::HasSuffix(path, ".bmp") && !platform::HasSuffix(path, ".png")) path += ".bmp";
  if (!confirm_overwrite(path)) return;
  begin_export(path, true);
}

bool export_step() {
  EditorStateRecord& e = EditorState;
  ExportRecord& x = EditorExport;
  if (e.mode != Exporting) return true;
  const int32_t cw = editor_width();
  const int32_t ch = editor_height();
  const int32_t iw = x.iw, ih = x.ih;
  e.export_tiles_x = (iw - 1) / cw + 1;
  e.export_tiles_y = (ih - 1) / ch + 1;
  if (e.export_done == 1) return true;
  const int32_t total = e.export_tiles_x * e.export_tiles_y;

  // Escape ends the run: nothing is written and the temporary file goes.
  if (KeyPressed(kKeyEscape)) {
    AbandonScreenCapture();
    e.menu_hidden = 0;
    e.zoom = x.saved_zoom;
    e.pan_x = x.saved_pan_x;
    e.pan_y = x.saved_pan_y;
    leave_mode(Exporting);
    fail_export(x.path, TR(kCancelledTitle));
    return true;
  }

  // Several tiles a frame (ExportRecord::tile_pixels_per_frame), so that a frame of the window keeps to
  // about its time while the picture is drawn as fast as the device draws.
  const int64_t tile_pixels = int64_t(cw) * int64_t(ch), budget = x.tile_pixels_per_frame;
  const int64_t per_frame = tile_pixels >= budget ? 1 : budget / tile_pixels;
  for (int64_t n = 0; n < per_frame && e.export_tile < total; ++n) {
    const int32_t col = e.export_tile % e.export_tiles_x;
    const int32_t row = e.export_tile / e.export_tiles_x;
    // The tile's left edge is the picture's column cw x col and its bottom edge the picture's row
    // ch x row counted from the bottom, both exactly on pixel edges. Halving in integers would put a
    // picture of odd width or height half a pixel off: its screen pixels would sample the seams between
    // texels, losing the first column to its neighbour and writing border in place of the last.
    e.pan_x = static_cast<float>(iw) / 2 - static_cast<float>(cw) / 2 - static_cast<float>(cw * col);
    e.pan_y = static_cast<float>(ch) / 2 - static_cast<float>(ih) / 2 + static_cast<float>(ch * row);
    e.zoom = 1.0f;
    const int32_t w = col == e.export_tiles_x - 1 ? (iw - 1) % cw + 1 : cw;
    const int32_t h = row == e.export_tiles_y - 1 ? (ih - 1) % ch + 1 : ch;
    // The tile as a frame of the canvas draws it, into the back buffer, captured from there.
    draw_canvas();
    RequestScreenCapture(col, row, w, h);
    DrawFrameForCapture();
    e.export_tile += 1;
  }
  if (e.export_tile >= total) e.export_done = 1;
  // The window goes on showing the user's view, with the progress over it.
  e.zoom = x.saved_zoom;
  e.pan_x = x.saved_pan_x;
  e.pan_y = x.saved_pan_y;
  draw_progress(e.export_tile, total);
  return false;
}

void finish_export() {
  EditorStateRecord& e = EditorState;
  ExportRecord& x = EditorExport;
  if (e.mode != Exporting) return;
  e.menu_hidden = 0;
  e.zoom = x.saved_zoom;
  e.pan_x = x.saved_pan_x;
  e.pan_y = x.saved_pan_y;
  leave_mode(Exporting);
  if (!FinishScreenCapture()) {
    fail_export(x.path, ScreenCaptureError());
    return;
  }
  x.result.status = ExportResult::Written;
  if (x.tell_user) platform::MessageBox(TR(kSavedTitle), "", platform::MessageBoxKind::Ok);
}

void command_save_cg() {
  if (EditorState.mode != Idle) return;
  start_export();
  // Asked for also when the dialog was cancelled: the scene update then ends the run in its next
  // frame, and the menu is hidden for that one frame.
  EditorState.export_phase = 1;
}

ExportResult export_document(const std::string& document, const std::string& bitmap) {
  ExportRecord& x = EditorExport;
  if (EditorState.mode != Idle || editor_busy()) {
    ExportResult busy;
    busy.status = ExportResult::Failed;
    busy.failure = FailureNotice{TR("the export did not start: the editor is busy"), ""};
    return busy;
  }
  FailureNotice failure;
  open_outside_file(document, false, &failure);
  if (!failure.title.empty()) {
    x.result = ExportResult{ExportResult::Failed, failure};
    return x.result;
  }
  if (!begin_export(bitmap, false)) return x.result;
  EditorState.export_phase = 1;
  return x.result;
}

const ExportResult& export_result() { return EditorExport.result; }
