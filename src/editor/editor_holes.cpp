// The mask and the holes: the hole patterns, the hole sprites with their per-frame callback and
// their selection, the pattern picker and the mask rectangle. Holes reveal the pictures through the
// composite layer's alpha: each adds (pattern alpha)^2 there, and the mask covers what stays at 0.
#include <cmath>
#include <cstdio>

#include "editor/editor.h"
#include "input/input.h"
#include "platform/file_access.h"
#include "resource/loader.h"
#include "sprite/sprite.h"

namespace {

// The holes draw before the mask (a larger number is drawn earlier): they raise the layer's alpha
// first, and the mask then covers only where it stayed 0.
constexpr int kHolePriority = 23;
constexpr int kMaskPriority = 21;
constexpr int kHighlightPriority = 21;
constexpr int kGlowPriority = 15;
constexpr int kBackingPriority = 14;
constexpr int kTilePriority = 13;
constexpr int kHoleBlend = 5;     // destination + source x source colour: the alpha adds alpha^2
constexpr int kMaskBlend = 12;    // the mask colour where the layer's alpha is 0, the picture where 1
constexpr int kOverlayBlend = 2;  // additive by source alpha
constexpr uint32_t kHoleColour = 0xFF000000;
constexpr uint32_t kHighlightColour = 0x2000FF00;
constexpr uint32_t kTileColour = 0xFF000000;
constexpr uint32_t kTileHoverColour = 0xFFFF8000;
constexpr uint32_t kBackingColour = 0xC0FFFFFF;

constexpr float kStartScale = 0.5f;
constexpr int kStartGlow = 120;
constexpr int kGlowAlpha = 128;      // the glow's alpha at its first frame
constexpr int kDropAfterFrames = 6;  // a carried hole drops only on a click after more frames than this
constexpr float kTurnStep = 0.006283186f;  // a full turn in 1000 frames
constexpr float kFullTurn = 6.2831855f;
// The distance of a point outside every hole. It must exceed the search's start, so that a cursor over
// no hole finds none rather than the first hole tried.
constexpr float kNoHole = 9999999.0f;
constexpr float kSearchStart = 999999.0f;
static_assert(kNoHole > kSearchStart);

// The picker's grid: 100-pixel tiles every 128 pixels from (80, 80), wrapping at the screen's edge.
constexpr int kPickerOrigin = 80;
constexpr int kPickerTile = 100;
constexpr int kPickerStep = 128;

// Textures the editor takes after the patterns besides the icon group: the base and the added
// picture ("xa" and "xb", a blank placeholder each when there is no picture).
constexpr int kPictureTextures = 2;

int hole_update(SpriteObject* hole);
void hole_release(SpriteObject*) {}

void pattern_path(int n, char* out, size_t size) { std::snprintf(out, size, ".\\bin\\m%04d.png", n); }

int pattern_width(int32_t pattern) {
  if (pattern < 0 || pattern >= EditorState.pattern_count) return 0;
  int width = 0, height = 0;
  TexSize(EditorState.pattern_textures[pattern], &width, &height);
  return width;
}

int32_t pattern_texture(int32_t pattern) {
  if (pattern < 0 || pattern >= EditorState.pattern_count) return 0;
  return EditorState.pattern_textures[pattern];
}

// Places the sprite where its hole is on screen and turns it; the overlays read this back.
void show_hole(SpriteObject* hole, const HoleState* h) {
  SpriteSetPosition(hole, canvas_to_screen_x(h->x), canvas_to_screen_y(h->y));
  const float s = EditorState.zoom * h->scale;
  SpriteSetScale(hole, s, s);
  SpriteSetRotation(hole, -h->angle);
}

int hole_update(SpriteObject* hole) {
  HoleState* h = hole_state(hole);
  if (h->remove) return 1;

  if (EditorState.turning_holes) {
    h->angle += kTurnStep;
    if (h->angle >= kFullTurn) h->angle -= kFullTurn;
  } else {
    h->angle = 0.0f;
  }

  if (!h->placed) {
    int32_t mx = 0, my = 0;
    editor_cursor(&mx, &my);
    h->scale = scale_by_wheel(h->scale);
    h->x = screen_to_canvas_x(static_cast<float>(mx));
    h->y = screen_to_canvas_y(static_cast<float>(my));
    h->carried_frames += 1;
    // The press that created or picked up the hole lies within its first frames, so it cannot drop it.
    if (KeyPressed(kKeyLeftButton) && h->carried_frames > kDropAfterFrames) {
      leave_mode(CarryingHole);
      h->placed = 1;
    } else if (KeyPressed(kKeyDelete)) {
      // Placed but flagged: the hole selection of the next idle frame removes it.
      leave_mode(CarryingHole);
      h->delete_requested = 1;
      h->placed = 1;
    }
  }

  show_hole(hole, h);

  if (!h->placed && h->glow > 0) {
    const uint32_t alpha = static_cast<uint32_t>(h->glow * kGlowAlpha / kStartGlow);
    draw_hole_overlay(hole, alpha << 24 | 0x000000FFu, kGlowPriority);
    h->glow -= 1;
  }
  return 0;
}

}  // namespace

HoleState* hole_state(SpriteObject* hole) { return static_cast<HoleState*>(ObjUserArea(hole, sizeof(HoleState))); }

// ---------------------------------------------------------------------------------------------
// [SECTION] Patterns
// ---------------------------------------------------------------------------------------------
void load_patterns() {
  // Patterns come first into the 50-texture table; the icon group and the two pictures follow and
  // must still find room, or the loader would end the program at start. Patterns beyond that room
  // are left out, and said so once.
  const int reserved = LoaderGroupTextureCount("icon") + kPictureTextures;
  int skipped = 0;
  EditorState.pattern_count = 0;
  char path[32];
  for (int n = 1; n <= kMaxPatterns; ++n) {
    pattern_path(n, path, sizeof path);
    if (!platform::FileExists(path)) break;
    if (skipped > 0 || TexCount() + reserved >= kMaxTextures) {
      ++skipped;
      continue;
    }
    // A file that does not decode keeps id 0, an invisible pattern, and still counts.
    EditorState.pattern_textures[EditorState.pattern_count++] = TexLoadFile("pattern", path, false);
  }
  if (skipped > 0)
    std::fprintf(stderr,
                 "Tessalunde: %d hole pattern%s skipped (m%04d.png on): the texture table holds %d, "
                 "and the menu icons and the pictures need %d of them\n",
                 skipped, skipped == 1 ? "" : "s", EditorState.pattern_count + 1, kMaxTextures, reserved);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Holes
// ---------------------------------------------------------------------------------------------
SpriteObject* create_hole(int32_t pattern) {
  int32_t mx = 0, my = 0;
  editor_cursor(&mx, &my);
  const float fx = static_cast<float>(mx), fy = static_cast<float>(my);
  SpriteObject* hole = SpriteNewTex(EditorState.pool, pattern_texture(pattern), kHoleColour, fx, fy, 0.5f, 0.5f,
                                    kStartScale, kStartScale, kHolePriority);
  if (!hole) return nullptr;
  SpriteSetBlend(hole, kHoleBlend);
  ObjSetUpdate(hole, hole_update);
  ObjSetRelease(hole, hole_release);
  HoleState* h = hole_state(hole);
  *h = HoleState{};
  h->scale = kStartScale;
  h->pattern = pattern;
  h->x = fx;
  h->y = fy;
  h->glow = kStartGlow;
  enter_mode(CarryingHole);
  return hole;
}

void place_hole(SpriteObject* hole, float x, float y, float scale) {
  if (!hole) return;
  HoleState* h = hole_state(hole);
  h->x = x;
  h->y = y;
  h->scale = scale;
  h->glow = 0;
  h->placed = 1;
  leave_mode(CarryingHole);
}

void pick_up_hole(SpriteObject* hole) {
  if (!hole) return;
  HoleState* h = hole_state(hole);
  h->placed = 0;
  h->carried_frames = 0;
  h->glow = kStartGlow;
  enter_mode(CarryingHole);
}

void remove_hole(SpriteObject* hole) {
  if (hole) hole_state(hole)->remove = 1;
}

void clear_holes() {
  for (SpriteObject*& slot : EditorState.holes) {
    if (!slot) continue;
    remove_hole(slot);
    slot = nullptr;
  }
  if (EditorState.mode == CarryingHole) leave_mode(CarryingHole);
}

float distance_to_hole(SpriteObject* hole, float mx, float my) {
  const HoleState* h = hole_state(hole);
  const float dx = canvas_to_screen_x(h->x) - mx;
  const float dy = canvas_to_screen_y(h->y) - my;
  const float r = std::sqrt(dx * dx + dy * dy);
  const float radius = EditorState.zoom * (static_cast<float>(pattern_width(h->pattern)) * 0.5f * h->scale);
  // A hole that shows no pattern (an index read from a file that no pattern has) has no area to be
  // found in, not even at its very centre.
  if (!(radius > 0.0f)) return kNoHole;
  return r > radius ? kNoHole : r;
}

void draw_hole_overlay(SpriteObject* hole, uint32_t colour, int priority) {
  const HoleState* h = hole_state(hole);
  const float s = EditorState.zoom * h->scale;
  SpriteObject* overlay = SpriteFrameTex(EditorState.pool, pattern_texture(h->pattern), colour, SpriteGetX(hole),
                                         SpriteGetY(hole), 0.5f, 0.5f, s, s, priority);
  if (!overlay) return;
  SpriteSetBlend(overlay, kOverlayBlend);
  SpriteSetRotation(overlay, -h->angle);
}

void select_holes() {
  for (SpriteObject*& slot : EditorState.holes) {
    if (slot && hole_state(slot)->delete_requested) {
      remove_hole(slot);
      slot = nullptr;
    }
  }
  int32_t mx = 0, my = 0;
  editor_cursor(&mx, &my);
  int best = -1;
  float best_distance = kSearchStart;
  for (int i = 0; i < kMaxHoles; ++i) {
    SpriteObject* hole = EditorState.holes[i];
    if (!hole) continue;
    const float d = distance_to_hole(hole, static_cast<float>(mx), static_cast<float>(my));
    // Strictly nearer only: among equal distances the lowest slot wins.
    if (best_distance > d) {
      best_distance = d;
      best = i;
    }
  }
  if (best < 0 || EditorState.menu_hidden != 0) return;
  // The hole sprite's position is still the one its callback set in the previous frame.
  draw_hole_overlay(EditorState.holes[best], kHighlightColour, kHighlightPriority);
  if (KeyPressed(kKeyLeftButton)) pick_up_hole(EditorState.holes[best]);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Pattern picker and mask
// ---------------------------------------------------------------------------------------------
void update_pattern_picker() {
  if (EditorState.mode != PickingPattern) return;
  int32_t mx = 0, my = 0;
  editor_cursor(&mx, &my);
  const int width = editor_width();
  int x = kPickerOrigin, y = kPickerOrigin;
  int hovered = -1;
  for (int i = 0; i < EditorState.pattern_count; ++i) {
    const bool over = point_in_rect(static_cast<float>(mx), static_cast<float>(my), static_cast<float>(x),
                                    static_cast<float>(y), kPickerTile, kPickerTile);
    if (over) hovered = i;
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    SpriteObject* tile = SpriteFrameTex(EditorState.pool, EditorState.pattern_textures[i],
                                        over ? kTileHoverColour : kTileColour, fx, fy, 0.0f, 0.0f, 1.0f, 1.0f,
                                        kTilePriority);
    if (tile) SpriteSetSize(tile, kPickerTile, kPickerTile);
    SpriteFrameRect(EditorState.pool, kBackingColour, fx, fy, kPickerTile, kPickerTile, 0.0f, 0.0f, 1.0f, 1.0f,
                    kBackingPriority);
    x += kPickerStep;
    if (width < x + kPickerTile) {
      x = kPickerOrigin;
      y += kPickerStep;
    }
  }
  if (hovered < 0 || !KeyPressed(kKeyLeftButton)) return;
  // With every slot taken the choice does nothing and the picker stays open.
  for (SpriteObject*& slot : EditorState.holes) {
    if (slot) continue;
    leave_mode(PickingPattern);
    slot = create_hole(hovered);
    return;
  }
}

void draw_mask() {
  if (!EditorState.mask_on) return;
  const uint32_t colour = 0xFF000000u + static_cast<uint32_t>(EditorState.mask_red) * 65536u +
                          static_cast<uint32_t>(EditorState.mask_green) * 256u +
                          static_cast<uint32_t>(EditorState.mask_blue);
  SpriteObject* mask = SpriteFrameRect(EditorState.pool, colour, 0.0f, 0.0f, static_cast<float>(editor_width()),
                                       static_cast<float>(editor_height()), 0.0f, 0.0f, 1.0f, 1.0f, kMaskPriority);
  if (mask) SpriteSetBlend(mask, kMaskBlend);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Commands
// ---------------------------------------------------------------------------------------------
void command_toggle_mask() { EditorState.mask_on = EditorState.mask_on ? 0 : 1; }
void command_hole() { enter_mode(PickingPattern); }
void command_toggle_turning() { EditorState.turning_holes = EditorState.turning_holes ? 0 : 1; }
void command_clear() { clear_holes(); }
