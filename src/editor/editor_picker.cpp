// The mask colour picker: three bars for red, green and blue and an "O K" button over the canvas,
// drawn as one-frame sprites each frame it is open. It keeps no state of its own; the mask is forced
// on while it is open, so every change shows at once.
#include "editor/editor.h"
#include "frame/engine.h"
#include "input/input.h"
#include "sprite/sprite.h"
#include "text/text.h"

namespace {

constexpr int kBarLeft = 100;
constexpr int kBarHeight = 64;
constexpr int kBarTops[3] = {100, 180, 260};
constexpr uint32_t kBarColours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
constexpr uint32_t kOuterFrameColour = 0xC0FFFFFF;
constexpr uint32_t kInnerFrameColour = 0xC0000000;
constexpr int kButtonTop = 340;
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 64;
constexpr uint32_t kButtonColour = 0xFFC0C0C0;
constexpr uint32_t kButtonHoverColour = 0xFFFF8000;
constexpr uint32_t kButtonTextColour = 0xFF000000;
constexpr int kButtonTextSize = 16;
constexpr int kFillPriority = 13;
constexpr int kFramePriority = 14;
constexpr int kMaxComponent = 255;

void rect(uint32_t colour, int x, int y, int width, int height, int priority) {
  SpriteFrameRect(EditorState.pool, colour, static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                  static_cast<float>(height), 0.0f, 0.0f, 1.0f, 1.0f, priority);
}

bool inside(int32_t mx, int32_t my, int left, int top, int width, int height) {
  return point_in_rect(static_cast<float>(mx), static_cast<float>(my), static_cast<float>(left),
                       static_cast<float>(top), static_cast<float>(width), static_cast<float>(height));
}

}  // namespace

void update_colour_picker() {
  if (EditorState.mode != PickingColour) return;
  EditorState.mask_on = 1;
  int32_t mx = 0, my = 0;
  editor_cursor(&mx, &my);
  // The bars end where the button's right edge is: w = client width - 200.
  const int w = editor_width() - 200;
  int32_t* components[3] = {&EditorState.mask_red, &EditorState.mask_green, &EditorState.mask_blue};

  for (int i = 0; i < 3; ++i) {
    const int top = kBarTops[i];
    // Only while held over the bar: leaving its area stops the change. The cursor reaches at most
    // x = 100 + w - 1, so the largest value it can set is below 255 once w exceeds 255.
    if (w > 0 && inside(mx, my, kBarLeft, top, w, kBarHeight) && KeyHeld(kKeyLeftButton))
      *components[i] = (mx - kBarLeft) * kMaxComponent / w;
    const int filled = w * *components[i] / kMaxComponent;
    rect(kBarColours[i], kBarLeft, top, filled, kBarHeight, kFillPriority);
    rect(kOuterFrameColour, kBarLeft - 2, top - 2, w + 4, kBarHeight + 4, kFramePriority);
    rect(kInnerFrameColour, kBarLeft - 1, top - 1, w + 2, kBarHeight + 2, kFramePriority);
  }

  const bool over = inside(mx, my, w, kButtonTop, kButtonWidth, kButtonHeight);
  TextPrint(GlyphTextBuffer(), kTextAlignCentreX | kTextAlignCentreY, 0, kButtonTextSize,
            w + kButtonWidth / 2, kButtonTop + kButtonHeight / 2, kButtonTextColour, "O K");
  rect(over ? kButtonHoverColour : kButtonColour, w, kButtonTop, kButtonWidth, kButtonHeight, kFillPriority);
  rect(kInnerFrameColour, w - 1, kButtonTop - 1, kButtonWidth + 2, kButtonHeight + 2, kFramePriority);
  if (over && KeyPressed(kKeyLeftButton)) leave_mode(PickingColour);
}

void command_mask_colour() { enter_mode(PickingColour); }
