// The canvas: the base picture at the back with black borders around it, the added picture over it
// with its shown region, and the two interactions on the added picture (SHIFT moves, scales and
// turns it; CTRL chooses the shown region). The pan and zoom keys belong to the scene update.
#include <cstdio>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "editor/editor.h"
#include "editor/editor_folders.h"
#include "input/input.h"
#include "platform/image/image.h"
#include "platform/file_access.h"
#include "platform/platform.h"
#include "sprite/sprite.h"
#include "platform/translate.h"

namespace {

constexpr int kBasePriority = 39;
constexpr int kAddedPriority = 38;
constexpr int kOutlinePriority = 37;
constexpr int kBorderPriority = 16;
// Pictures keep their colours and write alpha 0 into the layer; the holes and the mask build on that.
constexpr uint32_t kPictureColour = 0x00FFFFFF;
constexpr uint32_t kBorderColour = 0xFF000000;
constexpr uint32_t kOutlineFrom = 0xFFFF0000;
constexpr uint32_t kOutlineTo = 0xFFFF8000;
constexpr int kPlaceholderSide = 16;
// A picture file larger than this is refused before it is read: the decoder takes no larger file.
constexpr uint64_t kMaxPictureFileBytes = uint64_t(1) << 30;

const char* const kPictureFilterName = TR_MARK("画像ファイル");
const char* const kPictureFilterPatterns = "*.jpg;*.bmp;*.png;*.tga;";
const char* const kAllFilesName = TR_MARK("すべてのファイル");
const char* const kErrorTitle = TR_MARK("エラー");

// The folder the last picture came from; the program's folder until a picture is chosen.
std::string LastPictureFolder;

int32_t* switch_of(SpriteObject* object) { return static_cast<int32_t*>(ObjUserArea(object, sizeof(int32_t))); }

int canvas_update(SpriteObject* object) {
  if (*switch_of(object) == 1) update_added_picture();
  return 0;
}
void canvas_release(SpriteObject*) {}

// Builds one picture texture from its held bytes; a picture that does not decode becomes a blank
// placeholder (which has no picture size, so nothing of it is drawn) and, when `report`, says which
// picture it is, from which file, and why.
void rebuild_one(const uint8_t* bytes, uint32_t size, const char* name, const char* which, bool report,
                 const std::string& source, int32_t* texture, int32_t* missing, FailureNotice* kept) {
  if (bytes) {
    // At its own size and with clamped edges: an untouched picture comes out of the export unchanged.
    const int id = TexLoadPicture("load", name, bytes, size);
    if (id != 0) {
      *texture = id;
      *missing = 0;
      return;
    }
    const char* reason = LastTextureError();
    if (report) {
      std::string body = TR(which);
      if (!source.empty()) body += ": " + source;
      if (reason && *reason) body += std::string("\n") + reason;
      tell_failure(TR("画像が開けませんでした。"), body, kept);
    }
  }
  *texture = TexCreateBlank("load", name, kPlaceholderSide, kPlaceholderSide, 0);
  *missing = 1;
}

// Reads a whole file into newly allocated memory; on failure says what failed, naming the file, and
// leaves the held picture as it was.
bool read_picture_file(const std::string& path, bool added, FailureNotice* kept) {
  auto fail = [&](const std::string& what) {
    tell_failure(TR(kErrorTitle), what + "\n" + path, kept);
    return false;
  };
  uint8_t* data = nullptr;
  size_t count = 0;
  const platform::ReadResult read = platform::ReadWholeFile(path, kMaxPictureFileBytes, &data, &count);
  switch (read.status) {
    case platform::ReadStatus::Ok:
      break;
    case platform::ReadStatus::Missing:
    case platform::ReadStatus::OpenFailed:
    {
      char text[512];
      std::snprintf(text, sizeof text, TR("ファイルを開けませんでした: %s"), std::strerror(read.error));
      return fail(text);
    }
    case platform::ReadStatus::NotRegular:
      return fail(TR("通常のファイルではありません。"));
    case platform::ReadStatus::TooLarge:
      return fail(TR("ファイルが大きすぎます (1 GiB まで)。"));
    case platform::ReadStatus::NoMemory:
      return fail(TR("メモリが足りません。"));
    case platform::ReadStatus::ReadFailed:
      return fail(TR("ファイルを読み込めませんでした。"));
  }
  // A picture is taken whole or not at all: one that shrank while it was read is not the one chosen.
  if (count != read.fileSize) {
    std::free(data);
    return fail(TR("ファイルを読み込めませんでした。"));
  }
  if (count == 0) {
    std::free(data);
    return fail(TR("ファイルが空です。"));
  }
  set_held_picture(added, adopt_picture_bytes(data), static_cast<uint32_t>(count));
  return true;
}

// Asks for a picture file; false when the user cancelled.
bool choose_picture(const char* title, std::string* path) {
  if (LastPictureFolder.empty()) LastPictureFolder = picture_start_folder();
  platform::FileDialogRequest request;
  request.title = title;
  request.filters = {{TR(kPictureFilterName), kPictureFilterPatterns}, {TR(kAllFilesName), "*.*"}};
  request.startFolder = LastPictureFolder;
  if (!platform::OpenFileDialog(request, path)) return false;
  note_picture_path(*path);
  const std::string folder = platform::FolderOf(*path);
  if (!folder.empty()) LastPictureFolder = folder;
  return true;
}

}  // namespace

void picture_size(int32_t texture, int32_t* width, int32_t* height) { TexSourceSize(texture, width, height); }

SpriteObject* create_canvas_object() {
  // A new scene asks for its first picture in the program's folder, not where an earlier one left off.
  LastPictureFolder.clear();
  SpriteObject* object = ObjAllocate(EditorState.pool);
  if (!object) return nullptr;
  *switch_of(object) = 0;
  ObjSetUpdate(object, canvas_update);
  ObjSetRelease(object, canvas_release);
  return object;
}

void set_added_switch(int32_t on) {
  if (EditorState.canvas_object) *switch_of(EditorState.canvas_object) = on;
}

int32_t added_switch() { return EditorState.canvas_object ? *switch_of(EditorState.canvas_object) : 0; }

void rebuild_pictures(FailureNotice* kept, PictureReport report, const std::string& source) {
  // The worker reads the pictures about to be released.
  stop_reduced_copies();
  ResMarkRelease(&EditorState.texture_mark_pictures);
  ResMarkTake(&EditorState.texture_mark_pictures);
  const bool base = report == PictureReport::Both || report == PictureReport::Base;
  const bool added = report == PictureReport::Both || report == PictureReport::Added;
  rebuild_one(EditorState.base_bytes, EditorState.base_size, "xa", TR_MARK("ベース画像 (CG1)"), base, source,
              &EditorState.base_texture, &EditorState.base_missing, kept);
  rebuild_one(EditorState.added_bytes, EditorState.added_size, "xb", TR_MARK("追加画像 (CG2)"), added, source,
              &EditorState.added_texture, &EditorState.added_missing, kept);
  start_reduced_copies();
}

void fit_view() {
  EditorState.pan_x = 0.0f;
  EditorState.pan_y = 0.0f;
  EditorState.zoom = 1.0f;
  if (EditorState.base_texture == 0 || EditorState.base_missing != 0) return;
  int32_t iw = 0, ih = 0;
  picture_size(EditorState.base_texture, &iw, &ih);
  if (iw <= 0 || ih <= 0) return;
  const float zx = static_cast<float>(editor_width()) / static_cast<float>(iw);
  const float zy = static_cast<float>(editor_height()) / static_cast<float>(ih);
  EditorState.zoom = zx < zy ? zx : zy;
}

void draw_canvas() {
  const float w = static_cast<float>(editor_width());
  const float h = static_cast<float>(editor_height());
  const float zoom = EditorState.zoom;
  const float cx = canvas_centre_screen_x();
  const float cy = canvas_centre_screen_y();
  int32_t iw = 0, ih = 0;
  picture_size(EditorState.base_texture, &iw, &ih);

  adopt_reduced_copies();
  const int32_t shown = texture_for_scale(EditorState.base_texture, zoom);
  SpriteObject* base =
      SpriteFrameTex(EditorState.pool, shown, kPictureColour, cx, cy, 0.5f, 0.5f, zoom, zoom, kBasePriority);
  if (base) {
    SpriteSetSize(base, static_cast<float>(iw), static_cast<float>(ih));
    SpriteSetBlend(base, 0);
  }

  if (EditorState.base_texture != 0 && EditorState.base_missing == 0) {
    const float left = cx - static_cast<float>(iw) * zoom / 2;
    const float right = cx + static_cast<float>(iw) * zoom / 2;
    const float top = cy - static_cast<float>(ih) * zoom / 2;
    const float bottom = cy + static_cast<float>(ih) * zoom / 2;
    const OwnerId pool = EditorState.pool;
    if (left > 0) SpriteFrameRect(pool, kBorderColour, 0, 0, left, h, 0, 0, 1, 1, kBorderPriority);
    if (right < w) SpriteFrameRect(pool, kBorderColour, right, 0, w - right, h, 0, 0, 1, 1, kBorderPriority);
    if (top > 0) SpriteFrameRect(pool, kBorderColour, 0, 0, w, top, 0, 0, 1, 1, kBorderPriority);
    if (bottom < h) SpriteFrameRect(pool, kBorderColour, 0, bottom, w, h - bottom, 0, 0, 1, 1, kBorderPriority);
  }

  draw_mask();
}

namespace {

// Where the added picture is on screen this frame, as the frame began: its centre, its drawn scale,
// and the rectangle of the whole picture (at least a pixel each way) that the region is chosen in.
struct AddedPlacement {
  float iw, ih;  // picture size
  float s;       // drawn scale: the view's zoom times the picture's own
  float ax, ay;  // centre
  float left, top, dw, dh;
};

AddedPlacement added_placement() {
  const EditorStateRecord& e = EditorState;
  AddedPlacement p{};
  int32_t iwi = 0, ihi = 0;
  picture_size(e.added_texture, &iwi, &ihi);
  p.iw = static_cast<float>(iwi);
  p.ih = static_cast<float>(ihi);
  p.s = e.zoom * e.added_scale;
  if (p.s < 0.001f) p.s = 0.001f;
  p.ax = canvas_centre_screen_x() + e.zoom * e.added_x;
  p.ay = canvas_centre_screen_y() + e.zoom * e.added_y;
  p.left = p.ax - p.iw * p.s / 2;
  p.top = p.ay - p.ih * p.s / 2;
  p.dw = p.iw * p.s;
  p.dh = p.ih * p.s;
  if (p.dw < 1) p.dw = 1;
  if (p.dh < 1) p.dh = 1;
  return p;
}

// The shown region, turned and scaled; with CTRL held (or a region being dragged) the whole picture
// upright, so that the new region can be chosen on it.
void draw_added_picture(const AddedPlacement& p) {
  const EditorStateRecord& e = EditorState;
  if (!e.added_visible) return;
  const int32_t shown = texture_for_scale(e.added_texture, p.s);
  SpriteObject* added =
      SpriteFrameTex(e.pool, shown, kPictureColour, p.ax, p.ay, 0.5f, 0.5f, p.s, p.s, kAddedPriority);
  if (!added) return;
  SpriteSetBlend(added, 0);
  if (KeyHeld(kKeyControl) || e.region_dragging) {
    SpriteSetSize(added, p.iw, p.ih);
    return;
  }
  SpriteSetSize(added, p.iw * (e.region_u1 - e.region_u0), p.ih * (e.region_v1 - e.region_v0));
  SpriteSetUv(added, e.region_u0, e.region_v0, e.region_u1, e.region_v1);
  SpriteSetAnchor(added, 0.5f, 0.5f);
  SpriteSetRotation(added, e.added_angle);
}

// SHIFT held: the left button drags the picture, the right button turns it, the wheel scales it.
void adjust_added_picture(const AddedPlacement& p) {
  EditorStateRecord& e = EditorState;
  if (KeyHeld(kKeyShift)) enter_mode(AdjustingAdded);
  if (e.mode != AdjustingAdded) return;
  if (!KeyHeld(kKeyShift)) leave_mode(AdjustingAdded);
  int32_t mx = 0, my = 0;
  editor_cursor(&mx, &my);
  if (KeyPressed(kKeyLeftButton)) {
    e.move_start_x = e.added_x;
    e.move_start_y = e.added_y;
    e.move_press_x = mx;
    e.move_press_y = my;
  }
  if (KeyPressed(kKeyRightButton)) {
    e.rotate_press_x = mx;
    e.rotate_press_y = my;
    e.rotate_start_angle = e.added_angle;
  }
  // The divisor is the drawn scale, so the picture follows the cursor exactly only at scale 1.
  if (KeyHeld(kKeyLeftButton)) {
    e.added_x = static_cast<float>(mx - e.move_press_x) / p.s + e.move_start_x;
    e.added_y = static_cast<float>(my - e.move_press_y) / p.s + e.move_start_y;
  }
  // Right or up turns one way, left or down the other; 100 pixels give 0.3 pi.
  if (KeyHeld(kKeyRightButton))
    e.added_angle = static_cast<float>((mx - e.rotate_press_x) - (my - e.rotate_press_y)) * 3.1415927f * 0.003f +
                    e.rotate_start_angle;
  e.added_scale = scale_by_wheel(e.added_scale);
}

// The chosen region's outline, pulsing between red and orange every 20 frames.
void draw_region_outline(const AddedPlacement& p) {
  const EditorStateRecord& e = EditorState;
  const float t = (std::sin(static_cast<float>(e.frame_count) * 0.31415927f) + 1.0f) * 0.5f;
  uint32_t colour = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const float a = static_cast<float>((kOutlineFrom >> shift) & 0xFF) / 255.0f;
    const float b = static_cast<float>((kOutlineTo >> shift) & 0xFF) / 255.0f;
    const uint32_t c = static_cast<uint32_t>((a + (b - a) * t) * 255.0f);
    colour |= (c & 0xFF) << shift;
  }
  auto px = [&](float u) { return p.left + p.dw * u; };
  auto py = [&](float v) { return p.top + p.dh * v; };
  LineFrame(e.pool, px(e.region_u0), py(e.region_v0), colour, px(e.region_u1), py(e.region_v0), colour,
            kOutlinePriority);
  LineFrame(e.pool, px(e.region_u0), py(e.region_v1), colour, px(e.region_u1), py(e.region_v1), colour,
            kOutlinePriority);
  LineFrame(e.pool, px(e.region_u0), py(e.region_v0), colour, px(e.region_u0), py(e.region_v1), colour,
            kOutlinePriority);
  LineFrame(e.pool, px(e.region_u1), py(e.region_v0), colour, px(e.region_u1), py(e.region_v1), colour,
            kOutlinePriority);
}

// CTRL held: a left-button drag over the whole picture chooses the region shown, in 0..1 of the picture.
void select_added_region(const AddedPlacement& p) {
  EditorStateRecord& e = EditorState;
  if (KeyHeld(kKeyControl)) enter_mode(SelectingRegion);
  else if (!e.region_dragging && e.mode == SelectingRegion) leave_mode(SelectingRegion);
  if (!KeyHeld(kKeyControl) && !e.region_dragging) return;

  int32_t mx = 0, my = 0;
  editor_cursor(&mx, &my);
  const float fx = static_cast<float>(mx), fy = static_cast<float>(my);
  if (KeyPressed(kKeyLeftButton)) {
    e.region_u0 = (fx - p.left) / p.dw;
    e.region_v0 = (fy - p.top) / p.dh;
    e.region_dragging = 1;
  }
  if (e.region_dragging) {
    e.region_u1 = (fx - p.left) / p.dw;
    e.region_v1 = (fy - p.top) / p.dh;
    if (!KeyHeld(kKeyLeftButton)) e.region_dragging = 0;
  }
  // A region dragged up or to the left collapses to zero width or height.
  e.region_u0 = clamp_float(e.region_u0, 0, 1);
  e.region_v0 = clamp_float(e.region_v0, 0, 1);
  e.region_u1 = clamp_float(e.region_u1, e.region_u0, 1);
  e.region_v1 = clamp_float(e.region_v1, e.region_v0, 1);
  draw_region_outline(p);
}

}  // namespace

// Each step works from where the picture was when the frame began.
void update_added_picture() {
  const AddedPlacement p = added_placement();
  draw_added_picture(p);
  adjust_added_picture(p);
  select_added_region(p);
}

bool load_picture_file(const std::string& path, bool added, FailureNotice* kept) {
  EditorStateRecord& e = EditorState;
  if (!added) {
    if (!read_picture_file(path, false, kept)) return false;
    // Only the picture just chosen is told of: the other one's failure was told when it came.
    rebuild_pictures(kept, PictureReport::Base, path);
    fit_view();
    return true;
  }
  if (!read_picture_file(path, true, kept)) return false;
  rebuild_pictures(kept, PictureReport::Added, path);
  // A new added picture shows at once: whole, centred on the base picture, unscaled and upright.
  e.region_u0 = 0.0f;
  e.region_v0 = 0.0f;
  e.region_u1 = 1.0f;
  e.region_v1 = 1.0f;
  e.added_x = 0.0f;
  e.added_y = 0.0f;
  e.added_scale = 1.0f;
  e.added_angle = 0.0f;
  e.added_visible = 1;
  set_added_switch(1);
  return true;
}

void command_load_base() {
  if (editor_busy()) return;
  std::string path;
  if (choose_picture(TR("ベース画像 (CG1) を開く"), &path)) load_picture_file(path, false);
}

void command_load_added() {
  if (editor_busy()) return;
  std::string path;
  if (choose_picture(TR("追加画像 (CG2) を開く"), &path)) load_picture_file(path, true);
}

void command_toggle_added() { EditorState.added_visible = EditorState.added_visible ? 0 : 1; }
