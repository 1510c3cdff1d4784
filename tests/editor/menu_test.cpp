// The menu bar of the running editor: where its 13 items answer the cursor, the icon a click
// changes, the hidden bar, the commands that need Idle, the help box, and no clicks during an export.
#include <cstring>

#include "platform/translate.h"
#include "editor_fixture.h"
#include "sprite/sprite.h"

namespace {

using namespace editor_test;

// What an item looks like in the presented frame, read on its dark backing near its left edge:
// red tint (the hover) leaves only the red channel, a hidden item leaves the black screen.
enum class Look { Plain, Red, Absent };
Look ItemLook(int row) {
  const uint32_t p = Pixel(2, ItemY(row));
  if (p == 0) return Look::Absent;
  return (p & 0x00FFFF) == 0 ? Look::Red : Look::Plain;
}
const char* Name(Look l) { return l == Look::Plain ? "plain" : l == Look::Red ? "red" : "absent"; }

// The icon an item shows: the region whose texture corner its sprite carries.
std::string ShownIcon(int row) {
  static const char* const kIcons[] = {"iloaddata", "isavedata", "isavecg", "iloadbase", "iloadadd", "iaddon",
                                       "iaddoff", "imaskcol", "imaskcg", "imaskoff", "imaskcolset", "ihole",
                                       "irotoff", "iroton", "iclear", "imenuon", "imenuoff", "ihelp"};
  const SpriteArea* area = SpriteAreaOf(menu_item(row));
  for (const char* name : kIcons) {
    const ImageRegion* region = RegionGet(RegionFind("icon", name));
    if (region && region->texture == area->texture && region->u == area->uv[0][0] && region->v == area->uv[0][1])
      return name;
  }
  return "?";
}

// ---------------------------------------------------------------------------------------------
// Hover areas
// ---------------------------------------------------------------------------------------------
struct HoverCase {
  int x, y;
  int row;  // the item under the cursor, -1 for none
};
void PrintTo(const HoverCase& c, std::ostream* os) { *os << "(" << c.x << ", " << c.y << ")"; }

class MenuHover : public EditorFixture, public ::testing::WithParamInterface<HoverCase> {};

TEST_P(MenuHover, OnlyTheItemUnderTheCursorTurnsRed) {
  const HoverCase& c = GetParam();
  RunFrames(kFirstUpdate + 1, [&](int frame) {
    if (frame == kFirstUpdate) headless::MoveMouse(c.x, c.y);
  });
  for (int row = 0; row < kMenuRows; ++row) {
    const Look expected = row == c.row ? Look::Red : Look::Plain;
    EXPECT_EQ(ItemLook(row), expected) << "row " << row << " is " << Name(ItemLook(row));
  }
}

// Both lower bounds belong to an item, both upper bounds to the next thing.
INSTANTIATE_TEST_SUITE_P(Cases, MenuHover,
                         ::testing::Values(HoverCase{63, 31, kLoadData}, HoverCase{64, 31, -1},
                                           HoverCase{10, 96, -1}, HoverCase{0, 0, kLoadData},
                                           HoverCase{0, 32, kSaveData}, HoverCase{10, 103, -1},
                                           HoverCase{10, 104, kCg1}, HoverCase{10, 239, kMaskMode},
                                           HoverCase{10, 240, kMaskCol}, HoverCase{63, 447, kHelp},
                                           HoverCase{10, 448, -1}, HoverCase{400, 300, -1}));

// ---------------------------------------------------------------------------------------------
// The icon follows the command's state in the frame of the click
// ---------------------------------------------------------------------------------------------
std::vector<uint32_t> ItemPixels(int row) {
  std::vector<uint32_t> pixels;
  for (int y = kTop[row]; y < kTop[row] + kItemHeight; ++y)
    for (int x = 0; x < kItemWidth; ++x) pixels.push_back(Pixel(x, y));
  return pixels;
}

TEST_F(EditorFixture, MaskModeShowsItsNewIconInTheFrameOfTheClick) {
  // Frames: a = hover only, b = click (mask on), c = hover only, d = click (mask off), e = hover only.
  // The mask itself follows a frame later (it is drawn before the items' callbacks run) and shows
  // through the icons' backing, so each icon is compared with the frame before it under the same mask.
  const int a = kFirstUpdate + 1, b = a + 1, c = b + 1, d = c + 1, e = d + 1;
  std::vector<uint32_t> seen[5];
  std::string icon[5];
  int mask[5] = {};
  RunFrames(e + 1, [&](int frame) {
    if (frame > a) {
      seen[frame - a - 1] = ItemPixels(kMaskMode);
      icon[frame - a - 1] = ShownIcon(kMaskMode);
      mask[frame - a - 1] = EditorState.mask_on;
    }
    if (frame == a) headless::MoveMouse(kItemX, ItemY(kMaskMode));
    if (frame == b || frame == d) headless::SetKey(kKeyLeftButton, true);
    if (frame == c || frame == e) headless::SetKey(kKeyLeftButton, false);
  });
  const char* const expected_icon[5] = {"imaskoff", "imaskcol", "imaskcol", "imaskoff", "imaskoff"};
  const int expected_mask[5] = {0, 1, 1, 0, 0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(icon[i], expected_icon[i]) << "frame " << a + i;
    EXPECT_EQ(mask[i], expected_mask[i]) << "frame " << a + i;
  }
  // Each click's own frame already shows the other icon.
  EXPECT_NE(seen[1], seen[0]);
  EXPECT_NE(seen[3], seen[2]);
  EXPECT_EQ(seen[4], seen[0]);
}

TEST_F(EditorFixture, ToggleItemsShowTheirStateIcon) {
  struct Case {
    int row;
    const char* before;
    const char* after;
  };
  const Case cases[] = {{kCg2Disp, "iaddoff", "iaddon"}, {kRot, "irotoff", "iroton"}, {kHide, "imenuon", "imenuon"}};
  const int first = kFirstUpdate + 1;
  std::string before[3], after[3];
  RunFrames(first + 6, [&](int frame) {
    const int i = (frame - first) / 2;
    if (frame < first || i > 3) return;
    if ((frame - first) % 2 == 0) {
      if (i > 0) after[i - 1] = ShownIcon(cases[i - 1].row);
      if (i < 3) {
        before[i] = ShownIcon(cases[i].row);
        ButtonDown(kItemX, ItemY(cases[i].row));
      }
    } else {
      ButtonUp();
    }
  });
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("row " + std::to_string(cases[i].row));
    EXPECT_EQ(before[i], cases[i].before);
    EXPECT_EQ(after[i], cases[i].after);
  }
}

// ---------------------------------------------------------------------------------------------
// The hidden menu
// ---------------------------------------------------------------------------------------------
struct HiddenCase {
  const char* name;
  int x, y;           // the click while the menu is hidden
  bool stays_hidden;  // "HIDE " hides it again at once
  int dialogs;        // what the command showed
  int mask_on;
};
void PrintTo(const HiddenCase& c, std::ostream* os) { *os << c.name; }

class HiddenMenu : public EditorFixture, public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(HiddenMenu, AClickShowsTheMenuAndRunsTheItemUnderIt) {
  const HiddenCase& c = GetParam();
  const int hide = kFirstUpdate + 1, up = hide + 1, click = up + 2, after = click + 2;
  bool hidden_looks_absent = true;
  int hidden_flag = -1;
  RunFrames(after, [&](int frame) {
    if (frame == hide) ButtonDown(kItemX, ItemY(kHide));
    if (frame == up) ButtonUp();
    if (frame == click) {
      hidden_flag = EditorState.menu_hidden;
      for (int row = 0; row < kMenuRows; ++row) hidden_looks_absent &= ItemLook(row) == Look::Absent;
      headless::ClearDialogs();
      ButtonDown(c.x, c.y);
    }
    if (frame == click + 1) ButtonUp();
  });
  EXPECT_EQ(hidden_flag, 1);
  EXPECT_TRUE(hidden_looks_absent) << "an item was drawn while the menu was hidden";
  EXPECT_EQ(EditorState.menu_hidden, c.stays_hidden ? 1 : 0);
  EXPECT_EQ(static_cast<int>(headless::Dialogs().size()), c.dialogs);
  EXPECT_EQ(EditorState.mask_on, c.mask_on);
  const Look shown = ItemLook(kClear);
  EXPECT_EQ(shown, c.stays_hidden ? Look::Absent : Look::Plain) << Name(shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HiddenMenu,
    ::testing::Values(HiddenCase{"Help", kItemX, ItemY(kHelp), false, 1, 0},
                      HiddenCase{"MaskMode", kItemX, ItemY(kMaskMode), false, 0, 1},
                      HiddenCase{"Hide", kItemX, ItemY(kHide), true, 0, 0},
                      HiddenCase{"Canvas", 400, 300, false, 0, 0}),
    [](const ::testing::TestParamInfo<HiddenCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Commands that need Idle, and no clicks at all during an export
// ---------------------------------------------------------------------------------------------
// What a click can change: the commands' flags, the holes "CLEAR" removes, and the dialogs shown (by
// kind and title).
struct Observed {
  int32_t mode, export_phase, mask_on, added_visible, turning_holes, menu_hidden;
  int holes;
  std::vector<std::string> dialogs;
  bool operator==(const Observed&) const = default;
};
void PrintTo(const Observed& o, std::ostream* os) {
  *os << "mode " << o.mode << " export_phase " << o.export_phase << " mask_on " << o.mask_on << " added_visible "
      << o.added_visible << " turning_holes " << o.turning_holes << " menu_hidden " << o.menu_hidden << " holes "
      << o.holes << " dialogs [";
  for (const std::string& d : o.dialogs) *os << " \"" << d << "\"";
  *os << " ]";
}
Observed Observe() {
  const EditorStateRecord& e = EditorState;
  Observed o{e.mode, e.export_phase, e.mask_on, e.added_visible, e.turning_holes, e.menu_hidden, HoleCount(), {}};
  for (const headless::DialogRecord& d : headless::Dialogs()) {
    const char* kind = d.kind == headless::DialogKind::MessageBox ? "box"
                       : d.kind == headless::DialogKind::OpenFile ? "open"
                                                                  : "save";
    o.dialogs.push_back(std::string(kind) + " " + d.title);
  }
  return o;
}

// Clicks an item in the given mode (set directly, as the mode's own owner would) with two holes
// placed on the canvas, and returns what was there before and after the click's frame.
class ClickInMode : public EditorFixture {
 protected:
  void ClickItem(int row, int32_t mode, Observed* before, Observed* after) {
    const int click = kFirstUpdate + 1;
    RunFrames(click + 1, [&](int frame) {
      if (frame == click) {
        for (int slot : {0, 1}) {
          EditorState.holes[slot] = create_hole(0);
          place_hole(EditorState.holes[slot], 400.0f + 200.0f * slot, 300.0f, 0.5f);
        }
        EditorState.mode = static_cast<EditorMode>(mode);
        EditorState.mask_on = 1;  // as the colour picker forces it while it is open
        *before = Observe();
        ButtonDown(kItemX, ItemY(row));
      }
      if (frame == click + 1) *after = Observe();
    });
    ASSERT_EQ(before->holes, 2);
  }
};

struct ModeClick {
  int row;
  int32_t mode;
};
void PrintTo(const ModeClick& c, std::ostream* os) { *os << "row " << c.row << " in mode " << c.mode; }

// "MASK COL", "HOLE " and "SAVE AS CG FILE" need Idle. While an export runs no item answers at all:
// left to themselves the items would answer as at any other time ("CLEAR" would empty the holes, the
// toggles would switch, "HELP" would show its box), and the document would change half-way through
// its tiles. Turning every click away until the export ends is our own mend in the menu.
class ClickChangesNothing : public ClickInMode, public ::testing::WithParamInterface<ModeClick> {};

TEST_P(ClickChangesNothing, InThisMode) {
  Observed before{}, after{};
  ClickItem(GetParam().row, GetParam().mode, &before, &after);
  EXPECT_EQ(after, before);
}

std::vector<ModeClick> NeedIdleCases() {
  std::vector<ModeClick> cases;
  for (int row : {kMaskCol, kHole, kSaveCg})
    for (int32_t mode : {CarryingHole, AdjustingAdded, SelectingRegion, PickingColour, PickingPattern})
      cases.push_back({row, mode});
  for (int row = 0; row < kMenuRows; ++row) cases.push_back({row, Exporting});
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Cases, ClickChangesNothing, ::testing::ValuesIn(NeedIdleCases()));

// The same clicks act while Idle, each on what its command owns and on nothing else. The file dialogs
// go unanswered (cancelled), so they show and change nothing.
struct IdleClick {
  const char* name;
  int row;
  void (*change)(Observed*);  // what the click makes of the state before it
};
void PrintTo(const IdleClick& c, std::ostream* os) { *os << c.name; }

class ClickActsWhileIdle : public ClickInMode, public ::testing::WithParamInterface<IdleClick> {};

TEST_P(ClickActsWhileIdle, AndChangesWhatItsCommandOwns) {
  Observed before{}, after{};
  ClickItem(GetParam().row, Idle, &before, &after);
  Observed expected = before;
  GetParam().change(&expected);
  ASSERT_NE(expected, before) << "the case must expect a change";
  EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClickActsWhileIdle,
    ::testing::Values(
        IdleClick{"LoadData", kLoadData, [](Observed* o) { o->dialogs.push_back("open データを開く"); }},
        IdleClick{"SaveData", kSaveData, [](Observed* o) { o->dialogs.push_back("save データを保存"); }},
        // The export is requested; with its dialog cancelled it never starts.
        IdleClick{"SaveCg", kSaveCg,
                  [](Observed* o) {
                    o->dialogs.push_back("save 画像ファイルとして保存");
                    o->export_phase = 1;
                  }},
        IdleClick{"Cg1", kCg1, [](Observed* o) { o->dialogs.push_back("open ベース画像 (CG1) を開く"); }},
        IdleClick{"Cg2", kCg2, [](Observed* o) { o->dialogs.push_back("open 追加画像 (CG2) を開く"); }},
        IdleClick{"Cg2Disp", kCg2Disp, [](Observed* o) { o->added_visible = o->added_visible ? 0 : 1; }},
        IdleClick{"MaskMode", kMaskMode, [](Observed* o) { o->mask_on = 0; }},
        IdleClick{"MaskCol", kMaskCol, [](Observed* o) { o->mode = PickingColour; }},
        IdleClick{"Hole", kHole, [](Observed* o) { o->mode = PickingPattern; }},
        IdleClick{"Rot", kRot, [](Observed* o) { o->turning_holes = 1; }},
        IdleClick{"Clear", kClear, [](Observed* o) { o->holes = 0; }},
        IdleClick{"Hide", kHide, [](Observed* o) { o->menu_hidden = 1; }},
        IdleClick{"Help", kHelp, [](Observed* o) { o->dialogs.push_back("box Tessalunde"); }}),
    [](const ::testing::TestParamInfo<IdleClick>& info) { return std::string(info.param.name); });

TEST_F(EditorFixture, MaskColourAndHoleOpenTheirModeAndSaveAsCgRequestsTheExportFromIdle) {
  struct Case {
    int row;
    int32_t mode;
    int export_phase;
  };
  const Case cases[] = {{kMaskCol, PickingColour, 0}, {kHole, PickingPattern, 0}, {kSaveCg, Idle, 1}};
  int32_t modes[3] = {-1, -1, -1}, phases[3] = {-1, -1, -1};
  const int first = kFirstUpdate + 1;
  // One click every other frame, the mode put back to Idle before each; looked at right after it.
  RunFrames(first + 5, [&](int frame) {
    const int i = (frame - first) / 2;
    if (frame < first || i > 2) return;
    if ((frame - first) % 2 == 0) {
      EditorState.mode = Idle;
      ButtonDown(kItemX, ItemY(cases[i].row));
    } else {
      modes[i] = EditorState.mode;
      phases[i] = EditorState.export_phase;
      ButtonUp();
    }
  });
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("row " + std::to_string(cases[i].row));
    EXPECT_EQ(modes[i], cases[i].mode);
    EXPECT_EQ(phases[i], cases[i].export_phase);
  }
}

// A cancelled "SAVE AS CG FILE" still asks for the run: the next frame ends it at once, and the bar is
// hidden for that frame only.
TEST_F(EditorFixture, ACancelledSaveAsCgFileHidesTheBarForOneFrame) {
  const int click = kFirstUpdate + 1;
  int absent[3] = {-1, -1, -1};  // 1: every item absent in the frame of the click, and the two after it
  RunFrames(click + 3, [&](int frame) {
    if (frame == click) ButtonDown(kItemX, ItemY(kSaveCg));
    if (frame == click + 1) ButtonUp();
    if (frame > click) {
      int& all = absent[frame - click - 1];
      all = 1;
      for (int row = 0; row < kMenuRows; ++row) all &= ItemLook(row) == Look::Absent ? 1 : 0;
    }
  });
  EXPECT_EQ(absent[0], 0);
  EXPECT_EQ(absent[1], 1);
  EXPECT_EQ(absent[2], 0);
  EXPECT_EQ(EditorState.mode, Idle);
  EXPECT_EQ(EditorState.export_phase, 0);
  EXPECT_EQ(EditorState.menu_hidden, 0);
  EXPECT_EQ(DialogsOf(headless::DialogKind::MessageBox).size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// The help box
// ---------------------------------------------------------------------------------------------
TEST_F(EditorFixture, HelpShowsItsBoxWithTheWholeText) {
  const char* const lines[] = {
      "バージョン1.00",
      "",
      "[ キャンバスの移動 ]",
      "  カーソルキーの上下左右でキャンバスの移動",
      "",
      "[ キャンバスの拡大・縮小 ]",
      "  ＋と－キーででキャンバスの拡大と縮小",
      "",
      "[ 追加画像の表示領域を変更 ]",
      " CTRLを押しっぱなしにすると、追加画像全体が表示されます",
      " 表示したい領域の左上にマウスカーソルを合わせます",
      " マウスの左ボタンを押すと領域指定開始します",
      " そのまま左ボタンを押したまま、マウスを動かして領域を指定",
      " 左ボタンを離すと指定が完了",
      "",
      "[ 追加画像の位置・大きさ・回転の変更 ]",
      " SHIFTを押しながら、",
      "   マウスホイールを動かすと大きさの変更",
      "   マウスの左クリックを押しながらマウスを上下左右に動かすと位置移動",
      "   マウスの右クリックを押しながらマウスを上下左右に動かすと回転変更",
      "",
  };
  std::string expected;
  for (size_t i = 0; i < std::size(lines); ++i) expected += (i ? "\n" : "") + std::string(lines[i]);
  ASSERT_EQ(std::size(lines), 21u);

  const int click = kFirstUpdate + 1;
  RunFrames(click + 2, [&](int frame) {
    if (frame == click) ButtonDown(kItemX, ItemY(kHelp));
    if (frame == click + 1) ButtonUp();
  });
  ASSERT_EQ(headless::Dialogs().size(), 1u);
  const headless::DialogRecord& box = headless::Dialogs()[0];
  EXPECT_EQ(box.kind, headless::DialogKind::MessageBox);
  EXPECT_EQ(box.boxKind, platform::MessageBoxKind::Ok);
  EXPECT_EQ(box.title, "Tessalunde");
  EXPECT_EQ(box.body, expected);
  EXPECT_EQ(box.body.back(), '\n');
}

// Under every locale that is not Japanese the same box carries the English help, line for line.
TEST_F(EditorFixture, HelpSpeaksEnglishUnderOtherLocales) {
  const char* const lines[] = {
      "Version 1.00",
      "",
      "[ Moving the canvas ]",
      "  The arrow keys move the canvas up, down, left and right",
      "",
      "[ Zooming the canvas ]",
      "  The + and - keys zoom the canvas in and out",
      "",
      "[ Choosing the shown part of the added picture ]",
      " Hold CTRL down to show the whole added picture",
      " Put the mouse pointer on the top left of the part to show",
      " Press the left mouse button to start choosing the part",
      " Keep the left button down and move the mouse to mark the part",
      " Release the left button to finish",
      "",
      "[ Moving, sizing and turning the added picture ]",
      " While holding SHIFT,",
      "   turn the mouse wheel to change the size",
      "   drag with the left button held to move it",
      "   drag with the right button held to turn it",
      "",
  };
  std::string expected;
  for (size_t i = 0; i < std::size(lines); ++i) expected += (i ? "\n" : "") + std::string(lines[i]);
  for (const char* locale : {"C", "C.UTF-8", "POSIX", "de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    platform::SelectLanguage(locale);
    EXPECT_EQ(help_text(), expected);
  }
  platform::SelectLanguage("C.UTF-8");
  const int click = kFirstUpdate + 1;
  RunFrames(click + 2, [&](int frame) {
    if (frame == click) ButtonDown(kItemX, ItemY(kHelp));
    if (frame == click + 1) ButtonUp();
  });
  platform::SelectLanguage(nullptr);
  ASSERT_EQ(headless::Dialogs().size(), 1u);
  EXPECT_EQ(headless::Dialogs()[0].title, "Tessalunde");
  EXPECT_EQ(headless::Dialogs()[0].body, expected);
}

}  // namespace
