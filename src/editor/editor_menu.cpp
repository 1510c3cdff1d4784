// The menu bar: a column of 13 icons at the left edge, one sprite each, whose per-frame callback
// places and tints the icon, runs its command on a left click and shows the command's state.
// The commands live with what they change; this file holds the table, the flag-only commands and help.
#include <cstring>

#include "editor/editor.h"
#include "input/input.h"
#include "platform/platform.h"
#include "sprite/sprite.h"
#include "platform/translate.h"

namespace {

constexpr float kItemWidth = 64.0f;
constexpr float kItemHeight = 32.0f;
constexpr int kMenuPriority = 14;
constexpr uint32_t kItemColour = 0xFFFFFFFF;
constexpr uint32_t kHoverColour = 0xFFFF0000;  // multiplies the icon: the hovered icon turns red

void command_hide() {
  if (EditorState.menu_hidden == 0) EditorState.menu_hidden = 1;
}

void command_help() { platform::MessageBox("Tessalunde", help_text(), platform::MessageBoxKind::Ok); }

// The state getters give the index of the icon to show. The added picture's is inverted: icon 0
// ("iaddon") while the picture is shown, icon 1 ("iaddoff") while it is hidden.
int32_t state_added() { return EditorState.added_visible ? 0 : 1; }
// Icon 1 ("imaskcg") is never chosen.
int32_t state_mask() { return 2 * (EditorState.mask_on ? 0 : 1); }
int32_t state_turning() { return EditorState.turning_holes ? 1 : 0; }

struct MenuRow {
  const char* label;
  int32_t spacing;
  const char* icons[3];
  void (*command)();
  int32_t (*state)();
};

const MenuRow kRows[kMenuRows] = {
    {"LOAD DATA", 0, {"iloaddata", nullptr, nullptr}, command_load_data, nullptr},
    {"SAVE DATA", 0, {"isavedata", nullptr, nullptr}, command_save_data, nullptr},
    {"SAVE AS CG FILE", 8, {"isavecg", nullptr, nullptr}, command_save_cg, nullptr},
    {"CG1  ", 0, {"iloadbase", nullptr, nullptr}, command_load_base, nullptr},
    {"CG2  ", 0, {"iloadadd", nullptr, nullptr}, command_load_added, nullptr},
    {"CG2 DISP", 8, {"iaddon", "iaddoff", nullptr}, command_toggle_added, state_added},
    {"MASK MODE", 0, {"imaskcol", "imaskcg", "imaskoff"}, command_toggle_mask, state_mask},
    {"MASK COL", 8, {"imaskcolset", nullptr, nullptr}, command_mask_colour, nullptr},
    {"HOLE ", 8, {"ihole", nullptr, nullptr}, command_hole, nullptr},
    {"ROT", 0, {"irotoff", "iroton", nullptr}, command_toggle_turning, state_turning},
    {"CLEAR", 0, {"iclear", nullptr, nullptr}, command_clear, nullptr},
    {"HIDE ", 0, {"imenuon", "imenuoff", nullptr}, command_hide, nullptr},
    {"HELP", 8, {"ihelp", nullptr, nullptr}, command_help, nullptr},
};

// What each item sprite carries in its user area.
struct MenuItem {
  float x, y;
  float width, height;
  int32_t row;
  char label[16];
  uint8_t visible;
};

struct MenuRecord {
  SpriteObject* items[kMenuRows];
  OwnerId owner;
};
MenuRecord Menu;  // written by build_menu and release_menu

MenuItem* item_of(SpriteObject* object) {
  return static_cast<MenuItem*>(ObjUserArea(object, sizeof(MenuItem)));
}

bool cursor_over(const MenuItem* item, int32_t mx, int32_t my) {
  return point_in_rect(static_cast<float>(mx), static_cast<float>(my), item->x, item->y, item->width, item->height);
}

int item_update(SpriteObject* object) {
  MenuItem* item = item_of(object);
  const MenuRow& row = kRows[item->row];
  ObjSetDrawable(object, item->visible != 0);
  int32_t mx = 0, my = 0;
  editor_cursor(&mx, &my);
  const bool hovered = cursor_over(item, mx, my);
  SpriteSetPosition(object, item->x, item->y);
  SpriteSetColor(object, hovered ? kHoverColour : kItemColour);
  // During an export the items are invisible; a click on them must not change the document half-way
  // through its tiles, so they answer none until it ends.
  if (hovered && KeyPressed(kKeyLeftButton) && row.command && !editor_busy()) row.command();
  const int32_t index = row.state ? row.state() : 0;
  const char* icon = (index >= 0 && index < 3 && row.icons[index]) ? row.icons[index] : row.icons[0];
  SpriteSetRegion(object, RegionFind("icon", icon));
  return 0;
}

void item_release(SpriteObject*) {}

}  // namespace

const char* help_text() {
  return TR("バージョン1.00\n"
         "\n"
         "[ キャンバスの移動 ]\n"
         "  カーソルキーの上下左右でキャンバスの移動\n"
         "\n"
         "[ キャンバスの拡大・縮小 ]\n"
         "  ＋と－キーででキャンバスの拡大と縮小\n"
         "\n"
         "[ 追加画像の表示領域を変更 ]\n"
         " CTRLを押しっぱなしにすると、追加画像全体が表示されます\n"
         " 表示したい領域の左上にマウスカーソルを合わせます\n"
         " マウスの左ボタンを押すと領域指定開始します\n"
         " そのまま左ボタンを押したまま、マウスを動かして領域を指定\n"
         " 左ボタンを離すと指定が完了\n"
         "\n"
         "[ 追加画像の位置・大きさ・回転の変更 ]\n"
         " SHIFTを押しながら、\n"
         "   マウスホイールを動かすと大きさの変更\n"
         "   マウスの左クリックを押しながらマウスを上下左右に動かすと位置移動\n"
         "   マウスの右クリックを押しながらマウスを上下左右に動かすと回転変更\n");
}

void build_menu() {
  std::memset(&Menu, 0, sizeof(Menu));
  Menu.owner = OwnerAllocate();
  float y = 0.0f;
  for (int r = 0; r < kMenuRows; ++r) {
    SpriteObject* object = SpriteNewRegion(Menu.owner, RegionFind("icon", kRows[r].icons[0]), kItemColour, 0.0f,
                                           0.0f, 0.0f, 0.0f, 1.0f, 1.0f, kMenuPriority);
    if (object) {
      ObjSetUpdate(object, item_update);
      ObjSetRelease(object, item_release);
      MenuItem* item = item_of(object);
      std::memset(item, 0, sizeof(*item));
      item->row = r;
      std::strncpy(item->label, kRows[r].label, sizeof(item->label) - 1);
      item->x = 0.0f;
      item->y = y;
      item->width = kItemWidth;
      item->height = kItemHeight;
      item->visible = 1;
    }
    Menu.items[r] = object;
    y += kItemHeight + static_cast<float>(kRows[r].spacing);
  }
}

bool update_menu(bool visible) {
  int32_t mx = 0, my = 0;
  editor_cursor(&mx, &my);
  bool hovered = false;
  for (SpriteObject* object : Menu.items) {
    if (!object) continue;
    MenuItem* item = item_of(object);
    item->visible = visible ? 1 : 0;
    if (cursor_over(item, mx, my)) hovered = true;
  }
  return hovered;
}

void hide_menu_items() {
  for (SpriteObject* object : Menu.items)
    if (object) item_of(object)->visible = 0;
}

void release_menu() {
  OwnerReleaseAll(Menu.owner);
  OwnerFree(Menu.owner);
  std::memset(&Menu, 0, sizeof(Menu));
}

SpriteObject* menu_item(int row) { return row >= 0 && row < kMenuRows ? Menu.items[row] : nullptr; }
OwnerId menu_owner() { return Menu.owner; }
