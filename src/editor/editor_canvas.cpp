// The canvas: the base picture at the back with black borders around it, the added picture over it
// with its shown region, and the two interactions on the added picture (SHIFT moves, scales and
// turns it; CTRL chooses the shown region). The pan and zoom keys belong to the scene update.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "editor/editor.h"
#include "device/device.h"
#include "input/input.h"
#include "platform/platform.h"
#include "sprite/sprite.h"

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
constexpr float kAddedScaleMin = 0.01f;
constexpr float kAddedScaleMax = 20.0f;
// A picture file larger than this is refused before it is read: the decoder takes no larger file.
constexpr long long kMaxPictureFileBytes = 1LL << 30;

const char* const kPictureFilterName = "画像ファイル";
const char* const kPictureFilterPatterns = "*.jpg;*.bmp;*.png;*.tga;";
const char* const kAllFilesName = "すべてのファイル";
const char* const kErrorTitle = "エラー";

// The folder the last picture came from; the program's folder until a picture is chosen.
std::string LastPictureFolder;

int32_t* switch_of(SpriteObject* object) { return static_cast<int32_t*>(ObjUserArea(object, sizeof(int32_t))); }

int canvas_update(SpriteObject* object) {
  if (*switch_of(object) == 1) update_added_picture();
  return 0;
}
void canvas_release(SpriteObject*) {}

float clamp(float x, float lo, float hi) {
  if (lo > x) return lo;
  if (x > hi) return hi;
  return x;
}

// Builds one picture texture from its held bytes; a picture that does not decode says why and
// becomes a blank placeholder (which has no picture size, so nothing of it is drawn).
void rebuild_one(const uint8_t* bytes, uint32_t size, const char* name, int32_t* texture, int32_t* missing) {
  if (bytes) {
    const int id = TexLoadMemory("load", name, bytes, size, false);
    if (id != 0) {
      *texture = id;
      *missing = 0;
      return;
    }
    const char* reason = LastTextureError();
    platform::MessageBox("画像が開けませんでした。", reason ? reason : "", platform::MessageBoxKind::Ok);
  }
  *texture = TexCreateBlank("load", name, kPlaceholderSide, kPlaceholderSide, 0);
  *missing = 1;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Reads a whole file into newly allocated memory; on failure says what failed, naming the file, and
// leaves the held picture as it was.
bool read_picture_file(const std::string& path, uint8_t** bytes, uint32_t* size) {
  const std::string host = platform::HostPath(path);
  auto fail = [&](const std::string& what) {
    platform::MessageBox(kErrorTitle, what + "\n" + path, platform::MessageBoxKind::Ok);
    return false;
  };
  std::FILE* file = std::fopen(host.c_str(), "rb");
  if (!file) return fail(std::string("ファイルを開けませんでした: ") + std::strerror(errno));
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fclose(file);
    return fail("通常のファイルではありません。");
  }
  if (info.st_size > kMaxPictureFileBytes) {
    std::fclose(file);
    return fail("ファイルが大きすぎます (1 GiB まで)。");
  }
  const size_t count = static_cast<size_t>(info.st_size);
  uint8_t* data = count ? static_cast<uint8_t*>(std::malloc(count)) : nullptr;
  if (count && !data) {
    std::fclose(file);
    return fail("メモリが足りません。");
  }
  const size_t got = count ? std::fread(data, 1, count, file) : 0;
  const bool error = std::ferror(file) != 0;
  std::fclose(file);
  if (got != count || error) {
    std::free(data);
    return fail("ファイルを読み込めませんでした。");
  }
  if (count == 0) return fail("ファイルが空です。");
  std::free(*bytes);
  *bytes = data;
  *size = static_cast<uint32_t>(count);
  return true;
}

// Asks for a picture file; false when the user cancelled.
bool choose_picture(const char* title, std::string* path) {
  if (LastPictureFolder.empty()) LastPictureFolder = platform::GetCurrentDirectory() + "/";
  platform::FileDialogRequest request;
  request.title = title;
  request.filters = {{kPictureFilterName, kPictureFilterPatterns}, {kAllFilesName, "*.*"}};
  request.startFolder = LastPictureFolder;
  if (!platform::OpenFileDialog(request, path)) return false;
  const std::string folder = folder_of(platform::HostPath(*path));
  if (!folder.empty()) LastPictureFolder = folder;
  return true;
}

}  // namespace

void picture_size(int32_t texture, int32_t* width, int32_t* height) {
  const DeviceTexture* t = texture ? TexGet(texture) : nullptr;
  *width = t ? t->sourceWidth : 0;
  *height = t ? t->sourceHeight : 0;
}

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

void rebuild_pictures() {
  ResMarkRelease(&EditorState.texture_mark_pictures);
  ResMarkTake(&EditorState.texture_mark_pictures);
  rebuild_one(EditorState.base_bytes, EditorState.base_size, "xa", &EditorState.base_texture,
              &EditorState.base_missing);
  rebuild_one(EditorState.added_bytes, EditorState.added_size, "xb", &EditorState.added_texture,
              &EditorState.added_missing);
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
  const float cx = w / 2 + EditorState.pan_x * zoom;
  const float cy = h / 2 + EditorState.pan_y * zoom;
  int32_t iw = 0, ih = 0;
  picture_size(EditorState.base_texture, &iw, &ih);

  SpriteObject* base = SpriteFrameTex(EditorState.pool, EditorState.base_texture, kPictureColour, cx, cy, 0.5f,
                                      0.5f, zoom, zoom, kBasePriority);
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

void update_added_picture() {
  EditorStateRecord& e = EditorState;
  int32_t iwi = 0, ihi = 0;
  picture_size(e.added_texture, &iwi, &ihi);
  const float iw = static_cast<float>(iwi), ih = static_cast<float>(ihi);
  float s = e.zoom * e.added_scale;
  if (s < 0.001f) s = 0.001f;
  const float w = static_cast<float>(editor_width());
  const float h = static_cast<float>(editor_height());
  const float ax = w / 2 + e.pan_x * e.zoom + e.zoom * e.added_x;
  const float ay = h / 2 + e.pan_y * e.zoom + e.zoom * e.added_y;
  const bool whole = KeyHeld(kKeyControl) || e.region_dragging;

  if (e.added_visible) {
    SpriteObject* added = SpriteFrameTex(e.pool, e.added_texture, kPictureColour, ax, ay, 0.5f, 0.5f, s, s,
                                         kAddedPriority);
    if (added) {
      SpriteSetBlend(added, 0);
      if (whole) {
        SpriteSetSize(added, iw, ih);
      } else {
        SpriteSetSize(added, iw * (e.region_u1 - e.region_u0), ih * (e.region_v1 - e.region_v0));
        SpriteSetUv(added, e.region_u0, e.region_v0, e.region_u1, e.region_v1);
        SpriteSetAnchor(added, 0.5f, 0.5f);
        SpriteSetRotation(added, e.added_angle);
      }
    }
  }

  const float left = ax - iw * s / 2;
  const float top = ay - ih * s / 2;
  float dw = iw * s, dh = ih * s;
  if (dw < 1) dw = 1;
  if (dh < 1) dh = 1;

  if (KeyHeld(kKeyShift)) enter_mode(AdjustingAdded);
  if (e.mode == AdjustingAdded) {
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
      e.added_x = static_cast<float>(mx - e.move_press_x) / s + e.move_start_x;
      e.added_y = static_cast<float>(my - e.move_press_y) / s + e.move_start_y;
    }
    // Right or up turns one way, left or down the other; 100 pixels give 0.3 pi.
    if (KeyHeld(kKeyRightButton))
      e.added_angle = static_cast<float>((mx - e.rotate_press_x) - (my - e.rotate_press_y)) * 3.1415927f * 0.003f +
                      e.rotate_start_angle;
    const int16_t wheel = GetWheelDelta();
    if (wheel > 0) e.added_scale *= 1.05f;
    if (wheel < 0) e.added_scale *= 0.97f;
    e.added_scale = clamp(e.added_scale, kAddedScaleMin, kAddedScaleMax);
  }

  if (KeyHeld(kKeyControl)) enter_mode(SelectingRegion);
  else if (!e.region_dragging && e.mode == SelectingRegion) leave_mode(SelectingRegion);

  if (KeyHeld(kKeyControl) || e.region_dragging) {
    int32_t mx = 0, my = 0;
    editor_cursor(&mx, &my);
    const float fx = static_cast<float>(mx), fy = static_cast<float>(my);
    if (KeyPressed(kKeyLeftButton)) {
      e.region_u0 = (fx - left) / dw;
      e.region_v0 = (fy - top) / dh;
      e.region_dragging = 1;
    }
    if (e.region_dragging) {
      e.region_u1 = (fx - left) / dw;
      e.region_v1 = (fy - top) / dh;
      if (!KeyHeld(kKeyLeftButton)) e.region_dragging = 0;
    }
    // A region dragged up or to the left collapses to zero width or height.
    e.region_u0 = clamp(e.region_u0, 0, 1);
    e.region_v0 = clamp(e.region_v0, 0, 1);
    e.region_u1 = clamp(e.region_u1, e.region_u0, 1);
    e.region_v1 = clamp(e.region_v1, e.region_v0, 1);

    // The outline pulses between red and orange every 20 frames.
    const float t = (std::sin(static_cast<float>(e.frame_count) * 0.31415927f) + 1.0f) * 0.5f;
    uint32_t colour = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      const float a = static_cast<float>((kOutlineFrom >> shift) & 0xFF) / 255.0f;
      const float b = static_cast<float>((kOutlineTo >> shift) & 0xFF) / 255.0f;
      const uint32_t c = static_cast<uint32_t>((a + (b - a) * t) * 255.0f);
      colour |= (c & 0xFF) << shift;
    }
    auto px = [&](float u) { return left + dw * u; };
    auto py = [&](float v) { return top + dh * v; };
    LineFrame(e.pool, px(e.region_u0), py(e.region_v0), colour, px(e.region_u1), py(e.region_v0), colour,
              kOutlinePriority);
    LineFrame(e.pool, px(e.region_u0), py(e.region_v1), colour, px(e.region_u1), py(e.region_v1), colour,
              kOutlinePriority);
    LineFrame(e.pool, px(e.region_u0), py(e.region_v0), colour, px(e.region_u0), py(e.region_v1), colour,
              kOutlinePriority);
    LineFrame(e.pool, px(e.region_u1), py(e.region_v0), colour, px(e.region_u1), py(e.region_v1), colour,
              kOutlinePriority);
  }
}

bool load_picture_file(const std::string& path, bool added) {
  EditorStateRecord& e = EditorState;
  if (!added) {
    if (!read_picture_file(path, &e.base_bytes, &e.base_size)) return false;
    rebuild_pictures();
    fit_view();
    return true;
  }
  if (!read_picture_file(path, &e.added_bytes, &e.added_size)) return false;
  rebuild_pictures();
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
  if (EditorState.mode == Exporting) return;
  std::string path;
  if (choose_picture("ベース画像 (CG1) を開く", &path)) load_picture_file(path, false);
}

void command_load_added() {
  if (EditorState.mode == Exporting) return;
  std::string path;
  if (choose_picture("追加画像 (CG2) を開く", &path)) load_picture_file(path, true);
}

void command_toggle_added() { EditorState.added_visible = EditorState.added_visible ? 0 : 1; }
