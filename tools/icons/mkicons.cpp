// mkicons: draws the editor's 18 menu icons, 64 x 32 each, on one 256 x 256 sheet and writes the
// sheet as PNG together with the region file that mkpack turns into data/bin/icon.bin.
//   mkicons sheet.png regions.txt [--preview preview.png] [--pictures DIR]
// --pictures writes each icon as DIR/NAME.png over the README's dark ground (the guide's table).
// Every icon is a light pictogram and a short label on a dark, slightly transparent backing; the
// light colours keep the menu's red hover tint (it multiplies the icon) plainly visible. A label says
// the menu item's own name, and a toggle's states say ON, OFF or CG, so that no label reads as the name
// of another item ("MASK COL" is the colour picker, never a state of "MASK MODE").
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kSheet = 256;
constexpr int kIconW = 64;
constexpr int kIconH = 32;
constexpr int kColumns = kSheet / kIconW;
constexpr int kSub = 4;  // samples per pixel along each axis

struct Rgba {
  float r, g, b, a;
};

std::vector<Rgba> g_sheet(kSheet * kSheet, Rgba{0, 0, 0, 0});
int g_ox = 0, g_oy = 0;  // top-left corner of the icon being drawn

// Palette, in 0..1. Light tones only, so that a red multiply still shows the shapes.
constexpr Rgba kInk{0.95f, 0.95f, 0.97f, 1};
constexpr Rgba kDim{0.62f, 0.64f, 0.70f, 1};
constexpr Rgba kCyan{0.60f, 0.88f, 1.00f, 1};
constexpr Rgba kGold{1.00f, 0.88f, 0.55f, 1};
constexpr Rgba kGreen{0.60f, 1.00f, 0.65f, 1};
constexpr Rgba kRose{1.00f, 0.62f, 0.62f, 1};
constexpr Rgba kBacking{0.09f, 0.10f, 0.15f, 0.84f};
constexpr Rgba kRim{0.42f, 0.46f, 0.58f, 0.95f};

using Shape = std::function<bool(float, float)>;  // icon-local coordinates, pixel units

// Paints the shape over the icon with its coverage as alpha, sample by sample.
void Fill(const Shape& inside, Rgba c) {
  for (int y = 0; y < kIconH; ++y)
    for (int x = 0; x < kIconW; ++x) {
      int hits = 0;
      for (int sy = 0; sy < kSub; ++sy)
        for (int sx = 0; sx < kSub; ++sx)
          if (inside(x + (sx + 0.5f) / kSub, y + (sy + 0.5f) / kSub)) ++hits;
      if (!hits) continue;
      float a = c.a * hits / (kSub * kSub);
      Rgba& d = g_sheet[(g_oy + y) * kSheet + g_ox + x];
      float outA = a + d.a * (1 - a);
      d.r = (c.r * a + d.r * d.a * (1 - a)) / outA;
      d.g = (c.g * a + d.g * d.a * (1 - a)) / outA;
      d.b = (c.b * a + d.b * d.a * (1 - a)) / outA;
      d.a = outA;
    }
}

Shape Rect(float x0, float y0, float x1, float y1) {
  return [=](float x, float y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}
Shape RoundRect(float x0, float y0, float x1, float y1, float r) {
  return [=](float x, float y) {
    if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
    float cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  };
}
Shape Disc(float cx, float cy, float r) {
  return [=](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}
Shape Ring(float cx, float cy, float r, float w) {
  return [=](float x, float y) {
    float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
    return d <= r && d >= r - w;
  };
}
// A thick segment with round ends.
Shape Line(float x0, float y0, float x1, float y1, float w) {
  return [=](float x, float y) {
    float dx = x1 - x0, dy = y1 - y0;
    float t = std::clamp(((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy), 0.f, 1.f);
    float px = x0 + t * dx - x, py = y0 + t * dy - y;
    return px * px + py * py <= w * w / 4;
  };
}
Shape Triangle(float ax, float ay, float bx, float by, float cx, float cy) {
  return [=](float x, float y) {
    auto side = [&](float x0, float y0, float x1, float y1) {
      return (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0);
    };
    float s0 = side(ax, ay, bx, by), s1 = side(bx, by, cx, cy), s2 = side(cx, cy, ax, ay);
    return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
  };
}
Shape Outline(Shape outer, Shape inner) {
  return [=](float x, float y) { return outer(x, y) && !inner(x, y); };
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Lettering: a 5 x 7 capital font of our own
// ---------------------------------------------------------------------------------------------

struct Glyph {
  char c;
  const char* rows[7];
};
const Glyph kGlyphs[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".###."}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
};

const Glyph* FindGlyph(char c) {
  for (const Glyph& g : kGlyphs)
    if (g.c == c) return &g;
  return nullptr;
}

// Draws the text with its top-left corner at (x, y), each font dot scale pixels wide.
void Text(float x, float y, const char* text, Rgba c, float scale = 1) {
  for (; *text; ++text, x += 6 * scale) {
    const Glyph* g = FindGlyph(*text);
    if (!g) continue;
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (g->rows[row][col] == '#')
          Fill(Rect(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale), c);
  }
}

float Centred(const char* s) { return std::floor(29 + (34 - (6.f * std::strlen(s) - 1)) / 2); }

// Two label lines in the right part of the icon, centred in its 34-pixel column.
void Label(const char* top, const char* bottom, Rgba c = kInk) {
  auto centred = [](const char* s) { return Centred(s); };
  if (bottom) {
    Text(std::floor(centred(top)), 7, top, c);
    Text(std::floor(centred(bottom)), 18, bottom, c);
  } else {
    Text(std::floor(centred(top)), 12, top, c);
  }
}

// Three label lines (a name of five characters at most a line), for the longest item name.
void Label3(const char* top, const char* middle, const char* bottom, Rgba c = kInk) {
  Text(Centred(top), 3, top, c);
  Text(Centred(middle), 12, middle, c);
  Text(Centred(bottom), 21, bottom, c);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Pictograms, drawn in the left 30 x 32 of an icon
// ---------------------------------------------------------------------------------------------

void Backing() {
  Fill(RoundRect(0.5f, 0.5f, 63.5f, 31.5f, 4), kRim);
  Fill(RoundRect(1.5f, 1.5f, 62.5f, 30.5f, 3), kBacking);
}

// "Off" mark across the pictogram.
void Slash() { Fill(Line(5, 26, 25, 6, 2.6f), kRose); }

void Folder(Rgba c) {
  Fill(RoundRect(4, 9, 13, 13, 1.2f), c);
  Fill(RoundRect(4, 11, 26, 25, 1.5f), c);
}

void Floppy(Rgba c) {
  Fill(Outline(RoundRect(5, 5, 25, 27, 1.5f), Rect(7, 7, 23, 25)), c);
  Fill(Rect(10, 7, 20, 12), c);
  Fill(Rect(17, 8, 19, 11), kBacking);
  Fill(Rect(9, 16, 21, 25), c);
}

// A framed picture: a sun and a hill.
void Picture(float x0, float y0, float x1, float y1, Rgba frame) {
  Fill(Outline(Rect(x0, y0, x1, y1), Rect(x0 + 1.6f, y0 + 1.6f, x1 - 1.6f, y1 - 1.6f)), frame);
  Fill(Disc(x1 - 5, y0 + 5, 2.2f), kGold);
  Fill(Triangle(x0 + 2, y1 - 2, x0 + 8, y0 + 6, x1 - 6, y1 - 2), kCyan);
  Fill(Triangle(x0 + 8, y1 - 2, x1 - 6, y0 + 9, x1 - 2, y1 - 2), kGreen);
}

// An arrow with a dark edge, so that it stays apart from what it overlaps under any tint.
void ArrowDown(float cx, float y0, float y1, Rgba c) {
  Fill(Line(cx, y0, cx, y1 - 3, 5.2f), kBacking);
  Fill(Triangle(cx - 6.5f, y1 - 5.5f, cx + 6.5f, y1 - 5.5f, cx, y1 + 1.5f), kBacking);
  Fill(Line(cx, y0, cx, y1 - 3, 2.4f), c);
  Fill(Triangle(cx - 4, y1 - 4, cx + 4, y1 - 4, cx, y1), c);
}

void Eye(bool open) {
  auto almond = [](float x, float y) {
    float dx = (x - 15) / 11, dy = (y - 16) / 7;
    return std::fabs(dy) <= (1 - dx * dx) && std::fabs(dx) <= 1;
  };
  auto inner = [](float x, float y) {
    float dx = (x - 15) / 9.2f, dy = (y - 16) / 5.4f;
    return std::fabs(dy) <= (1 - dx * dx) && std::fabs(dx) <= 1;
  };
  Fill(Outline(almond, inner), open ? kInk : kDim);
  if (open) {
    Fill(Disc(15, 16, 4), kCyan);
    Fill(Disc(15, 16, 1.6f), kBacking);
  }
}

// The mask: a sheet with a round hole; what shows through the hole tells the mode.
void Mask(int mode) {
  Shape hole = Disc(15, 16, 5.5f);
  if (mode == 2) {
    // Off: only a dashed outline is left of the sheet.
    for (int i = 0; i < 5; ++i) {
      Fill(Rect(5 + i * 4.2f, 6, 7.5f + i * 4.2f, 7.6f), kDim);
      Fill(Rect(5 + i * 4.2f, 24.4f, 7.5f + i * 4.2f, 26), kDim);
    }
    for (int i = 0; i < 4; ++i) {
      Fill(Rect(4.4f, 8 + i * 4.2f, 6, 10.5f + i * 4.2f), kDim);
      Fill(Rect(24, 8 + i * 4.2f, 25.6f, 10.5f + i * 4.2f), kDim);
    }
    Slash();
    return;
  }
  Fill(Outline(RoundRect(4, 6, 26, 26, 1.5f), hole), mode == 0 ? kGold : kDim);
  if (mode == 1) {
    // The picture shows through the hole: a sun over two hills.
    auto clip = [hole](Shape s) { return [hole, s](float x, float y) { return hole(x, y) && s(x, y); }; };
    Fill(clip(Disc(17.5f, 13, 1.8f)), kGold);
    Fill(clip(Triangle(7, 23, 12.5f, 14, 19, 23)), kCyan);
    Fill(clip(Triangle(12, 23, 18, 16, 24, 23)), kGreen);
  }
}

void Sliders() {
  const Rgba knobs[3] = {kRose, kGreen, kCyan};
  const float at[3] = {18, 10, 21};
  for (int i = 0; i < 3; ++i) {
    float y = 9 + i * 7;
    Fill(Line(5, y, 25, y, 1.6f), kDim);
    Fill(Disc(at[i], y, 3), knobs[i]);
  }
}

void Hole() {
  Fill(Ring(15, 16, 10, 2.2f), kInk);
  Fill(Disc(15, 16, 5), kCyan);
}

void TurnArrow(bool on) {
  Rgba c = on ? kGreen : kDim;
  auto arc = [](float x, float y) {
    float dx = x - 15, dy = y - 16;
    float d = std::sqrt(dx * dx + dy * dy);
    // A circle open at the top right, where the arrow head sits.
    return d <= 9.5f && d >= 7 && !(dx > 0 && dy < 0 && -dy > dx * 0.2f);
  };
  Fill(arc, c);
  Fill(Triangle(15, 3.5f, 15, 12.5f, 21, 8), c);
  if (!on) Slash();
}

void Cross() {
  Fill(Line(8, 9, 22, 23, 3.4f), kInk);
  Fill(Line(22, 9, 8, 23, 3.4f), kInk);
}

void Bars(bool on) {
  Rgba c = on ? kInk : kDim;
  for (int i = 0; i < 3; ++i) Fill(RoundRect(6, 8.5f + i * 6, 24, 11.5f + i * 6, 1.2f), c);
  if (!on) Slash();
}

void Help() {
  Fill(Ring(15, 16, 11, 2), kCyan);
  Text(10, 9, "?", kInk, 2);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The sheet
// ---------------------------------------------------------------------------------------------

struct Icon {
  const char* name;
  std::function<void()> draw;
};

const std::vector<Icon>& Icons() {
  static const std::vector<Icon> icons = {
      {"iloaddata", [] { Folder(kGold); ArrowDown(15, 4, 21, kInk); Label("LOAD", "DATA"); }},
      {"isavedata", [] { Floppy(kCyan); Label("SAVE", "DATA"); }},
      {"isavecg", [] { Picture(3, 3, 27, 20, kInk); ArrowDown(15, 15, 28, kGold); Label3("SAVE", "AS CG", "FILE"); }},
      {"iloadbase", [] { Picture(3, 6, 27, 26, kInk); Label("CG1", "LOAD"); }},
      {"iloadadd", [] { Picture(3, 6, 27, 26, kGold); Label("CG2", "LOAD"); }},
      {"iaddon", [] { Eye(true); Label("CG2", "ON"); }},
      {"iaddoff", [] { Eye(false); Slash(); Label("CG2", "OFF", kDim); }},
      {"imaskcol", [] { Mask(0); Label("MASK", "ON"); }},
      {"imaskcg", [] { Mask(1); Label("MASK", "CG"); }},
      {"imaskoff", [] { Mask(2); Label("MASK", "OFF", kDim); }},
      {"imaskcolset", [] { Sliders(); Label("MASK", "COL"); }},
      {"ihole", [] { Hole(); Label("HOLE", nullptr); }},
      {"irotoff", [] { TurnArrow(false); Label("ROT", "OFF", kDim); }},
      {"iroton", [] { TurnArrow(true); Label("ROT", "ON"); }},
      {"iclear", [] { Cross(); Label("CLEAR", nullptr); }},
      {"imenuon", [] { Bars(true); Label("HIDE", nullptr); }},
      {"imenuoff", [] { Bars(false); Label("MENU", "OFF", kDim); }},
      {"ihelp", [] { Help(); Label("HELP", nullptr); }},
  };
  return icons;
}

// Writes width x height pixels of 0..1 RGBA.
bool WritePng(const char* path, const std::vector<Rgba>& pixels, int width, int height) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(width * 4);
  auto byte = [](float v) { return static_cast<png_byte>(std::lround(std::clamp(v, 0.f, 1.f) * 255)); };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgba& p = pixels[y * width + x];
      row[x * 4 + 0] = byte(p.r);
      row[x * 4 + 1] = byte(p.g);
      row[x * 4 + 2] = byte(p.b);
      row[x * 4 + 3] = byte(p.a);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

// A check picture: the used rows of the sheet enlarged four times over a mid grey, once as drawn
// and once multiplied by the menu's red hover colour.
bool WritePreview(const char* path, int rows) {
  constexpr int kZoom = 4;
  const int w = kSheet * kZoom, h = rows * kIconH * kZoom;
  std::vector<Rgba> out(static_cast<size_t>(w) * h * 2);
  for (int y = 0; y < 2 * h; ++y)
    for (int x = 0; x < w; ++x) {
      bool red = y >= h;
      Rgba p = g_sheet[((y % h) / kZoom) * kSheet + x / kZoom];
      if (red) p.g = p.b = 0;
      float grey = 0.35f;
      out[static_cast<size_t>(y) * w + x] = {p.r * p.a + grey * (1 - p.a), p.g * p.a + grey * (1 - p.a),
                                             p.b * p.a + grey * (1 - p.a), 1};
    }
  return WritePng(path, out, w, 2 * h);
}

// The icon at sheet position (ox, oy) over the README's ground, as an opaque picture of its own.
bool WriteIconPicture(const std::string& path, int ox, int oy) {
  constexpr Rgba kGround{27 / 255.f, 29 / 255.f, 36 / 255.f, 1};
  std::vector<Rgba> out(static_cast<size_t>(kIconW) * kIconH);
  for (int y = 0; y < kIconH; ++y)
    for (int x = 0; x < kIconW; ++x) {
      const Rgba& p = g_sheet[(oy + y) * kSheet + ox + x];
      out[static_cast<size_t>(y) * kIconW + x] = {p.r * p.a + kGround.r * (1 - p.a), p.g * p.a + kGround.g * (1 - p.a),
                                                  p.b * p.a + kGround.b * (1 - p.a), 1};
    }
  return WritePng(path.c_str(), out, kIconW, kIconH);
}

}  // namespace

int main(int argc, char** argv) {
  const char* preview = nullptr;
  const char* pictures = nullptr;
  bool usage = argc < 3;
  for (int i = 3; i < argc && !usage; i += 2) {
    if (i + 1 >= argc) usage = true;
    else if (std::strcmp(argv[i], "--preview") == 0) preview = argv[i + 1];
    else if (std::strcmp(argv[i], "--pictures") == 0) pictures = argv[i + 1];
    else usage = true;
  }
  if (usage) {
    std::fprintf(stderr, "usage: mkicons sheet.png regions.txt [--preview preview.png] [--pictures DIR]\n");
    return 2;
  }
  std::string sheetName = argv[1];
  size_t slash = sheetName.find_last_of("/\\");
  if (slash != std::string::npos) sheetName = sheetName.substr(slash + 1);
  sheetName = sheetName.substr(0, sheetName.find('.'));

  FILE* regions = std::fopen(argv[2], "w");
  if (!regions) {
    std::fprintf(stderr, "mkicons: cannot write %s\n", argv[2]);
    return 1;
  }
  std::fprintf(regions, "# menu icons on %s: px NAME TEXTURE X Y WIDTH HEIGHT (written by mkicons)\n",
               sheetName.c_str());
  const std::vector<Icon>& icons = Icons();
  for (size_t i = 0; i < icons.size(); ++i) {
    g_ox = static_cast<int>(i % kColumns) * kIconW;
    g_oy = static_cast<int>(i / kColumns) * kIconH;
    Backing();
    icons[i].draw();
    std::fprintf(regions, "px %s %s %d %d %d %d\n", icons[i].name, sheetName.c_str(), g_ox, g_oy,
                 kIconW, kIconH);
  }
  bool ok = std::fclose(regions) == 0;
  if (!ok || !WritePng(argv[1], g_sheet, kSheet, kSheet) ||
      (preview && !WritePreview(preview, static_cast<int>((icons.size() + kColumns - 1) / kColumns)))) {
    std::fprintf(stderr, "mkicons: cannot write the sheet\n");
    return 1;
  }
  for (size_t i = 0; pictures && i < icons.size(); ++i) {
    const std::string path = std::string(pictures) + "/" + icons[i].name + ".png";
    if (!WriteIconPicture(path, static_cast<int>(i % kColumns) * kIconW, static_cast<int>(i / kColumns) * kIconH)) {
      std::fprintf(stderr, "mkicons: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
