// The peephole file: reading and writing ".sav" documents, and the commands "LOAD DATA" and
// "SAVE DATA". A file is taken apart whole into a PeepholeDocument before anything in the editor
// changes, so a damaged file costs nothing; a file is written through platform::SafeFile, so a failed
// save leaves the old file as it was.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "editor/editor.h"
#include "editor/editor_folders.h"
#include "platform/platform.h"
#include "platform/file_access.h"
#include "platform/translate.h"

namespace {

const uint8_t kMagic[4] = {'H', 'S', 'L', 'S'};
const uint8_t kVersion[4] = {'0', '1', '0', '0'};
// Each picture is a file the canvas would read, and the canvas reads none above 1 GiB; a peephole
// file that cannot be two such pictures and a full hole table is refused before it is read.
constexpr uint64_t kMaxPictureBytes = uint64_t(1) << 30;
constexpr uint64_t kMaxFileBytes = 2 * kMaxPictureBytes + kPeepholeFixedBytes + kMaxHoles * kPeepholeHoleBytes;

const char* const kLoadFailedTitle = TR_MARK("ファイルが読み込めませんでした。");
const char* const kSaveFailedTitle = TR_MARK("セーブできませんでした。");
const char* const kSavedTitle = TR_MARK("セーブしました");
const char* const kFilterName = TR_MARK("カルメノファイル");
const char* const kSaveFilterName = TR_MARK("カルメノファイル (*.sav)");
const char* const kAllFilesName = TR_MARK("すべてのファイル");
const char* const kAskSaveTitle = TR_MARK("変更を保存しますか？");
const char* const kUntitledName = TR_MARK("無題のデータ");

// The file the document was last read from or saved to ("" before either).
std::string DocumentPath;

// ---------------------------------------------------------------------------------------------
// [SECTION] Taking a file apart
// ---------------------------------------------------------------------------------------------
// Reads little-endian fields in order; a field past the end makes every later read fail too.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t left() const { return size_ - at_; }
  bool bytes(size_t count, const uint8_t** out) {
    if (count > left()) return false;
    *out = data_ + at_;
    at_ += count;
    return true;
  }
  bool u32(uint32_t* out) {
    const uint8_t* p = nullptr;
    if (!bytes(4, &p)) return false;
    *out = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return true;
  }
  bool i32(int32_t* out) {
    uint32_t v = 0;
    if (!u32(&v)) return false;
    std::memcpy(out, &v, sizeof v);
    return true;
  }
  bool f32(float* out) {
    uint32_t v = 0;
    if (!u32(&v)) return false;
    std::memcpy(out, &v, sizeof v);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

std::string format(const char* pattern, long long a, long long b = 0) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

bool refuse(std::string* reason, const std::string& text) {
  if (reason) *reason = text;
  return false;
}

// A picture: its size field, then as many bytes as it claims, which must all be in the file.
bool read_picture(Reader& in, bool added, const uint8_t** bytes, uint32_t* size, std::string* reason) {
  if (!in.u32(size))
    return refuse(reason, added ? TR("ファイルが途中で終わっています（追加画像の大きさ）。")
                                : TR("ファイルが途中で終わっています（ベース画像の大きさ）。"));
  if (*size > in.left())
    return refuse(reason, format(added ? TR("追加画像の大きさ（%lld バイト）がファイルの残り（%lld バイト）を超えています。")
                                       : TR("ベース画像の大きさ（%lld バイト）がファイルの残り（%lld バイト）を超えています。"),
                                 static_cast<long long>(*size), static_cast<long long>(in.left())));
  *bytes = nullptr;
  if (*size > 0) in.bytes(*size, bytes);
  return true;
}

}  // namespace

bool parse_peephole_bytes(const uint8_t* data, size_t size, PeepholeDocument* document, std::string* reason) {
  PeepholeDocument& d = *document;
  std::memset(&d, 0, sizeof d);
  Reader in(data, data ? size : 0);
  const uint8_t* magic = nullptr;
  const uint8_t* version = nullptr;
  if (!in.bytes(4, &magic) || std::memcmp(magic, kMagic, 4) != 0)
    return refuse(reason, TR("ピープホールファイルではありません（先頭が \"HSLS\" ではありません）。"));
  if (!in.bytes(4, &version) || std::memcmp(version, kVersion, 4) != 0)
    return refuse(reason, TR("このファイルの版には対応していません（\"0100\" ではありません）。"));
  if (!read_picture(in, false, &d.base_bytes, &d.base_size, reason)) return false;
  if (!read_picture(in, true, &d.added_bytes, &d.added_size, reason)) return false;

  float* const floats[] = {&d.added_x,   &d.added_y,   &d.added_scale, &d.added_angle, &d.region_u0,
                           &d.region_v0, &d.region_u1, &d.region_v1};
  bool whole = in.i32(&d.added_visible);
  for (float* f : floats) whole = whole && in.f32(f);
  whole = whole && in.i32(&d.mask_red) && in.i32(&d.mask_green) && in.i32(&d.mask_blue);
  if (!whole) return refuse(reason, TR("ファイルが途中で終わっています（追加画像の配置とマスクの色）。"));
  if (!in.i32(&d.hole_count)) return refuse(reason, TR("ファイルが途中で終わっています（穴の数）。"));

  // The editor never writes these; a number that is not finite would reach the drawing as it is.
  for (float* f : floats)
    if (!std::isfinite(*f)) return refuse(reason, TR("追加画像の配置に数値でない値があります。"));
  const int32_t colour[3] = {d.mask_red, d.mask_green, d.mask_blue};
  for (int32_t c : colour)
    if (c < 0 || c > 255) return refuse(reason, format(TR("マスクの色（%lld）が 0 から 255 の範囲にありません。"), c));
  if (d.hole_count < 0 || d.hole_count > kMaxHoles)
    return refuse(reason, format(TR("穴の数（%lld）が 0 から 1024 の範囲にありません。"), d.hole_count));
  if (static_cast<uint64_t>(d.hole_count) * kPeepholeHoleBytes > in.left())
    return refuse(reason, format(TR("ファイルが途中で終わっています（穴 %lld 個のうち %lld 個分しかありません）。"),
                                 d.hole_count, static_cast<long long>(in.left() / kPeepholeHoleBytes)));
  for (int32_t i = 0; i < d.hole_count; ++i) {
    PeepholeHole& h = d.holes[i];
    in.i32(&h.pattern);
    in.f32(&h.x);
    in.f32(&h.y);
    in.f32(&h.scale);
    if (!std::isfinite(h.x) || !std::isfinite(h.y) || !std::isfinite(h.scale))
      return refuse(reason, format(TR("穴 %lld の位置か大きさに数値でない値があります。"), i + 1));
  }
  return true;
}

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Reading into the editor
// ---------------------------------------------------------------------------------------------
void report_load_failure(const std::string& path, const std::string& reason, FailureNotice* kept) {
  tell_failure(TR(kLoadFailedTitle), path + "\n" + reason, kept);
}

// The whole file in newly allocated memory (at most its size); false and a reason when it cannot be had.
// A file that shrinks while it is read is taken as far as it goes; the parse then finds it short.
bool read_whole_file(const std::string& path, bool quiet_when_missing, uint8_t** data, size_t* size,
                     std::string* reason, bool* missing) {
  *missing = false;
  const platform::ReadResult read = platform::ReadWholeFile(path, kMaxFileBytes, data, size);
  switch (read.status) {
    case platform::ReadStatus::Ok:
      return true;
    case platform::ReadStatus::Missing:
      *missing = quiet_when_missing;
      *reason = TR("ファイルが見つかりません。");
      return false;
    case platform::ReadStatus::OpenFailed:
    case platform::ReadStatus::ReadFailed:
      *reason = platform::FileErrorText(read.error);
      return false;
    case platform::ReadStatus::NotRegular:
      *reason = TR("通常のファイルではありません。");
      return false;
    case platform::ReadStatus::TooLarge:
      *reason = format(TR("ファイルが大きすぎます（%lld バイト）。"), static_cast<long long>(read.fileSize));
      return false;
    case platform::ReadStatus::NoMemory:
      *reason = TR("メモリが足りません。");
      return false;
  }
  return false;
}

// Everything is checked and every allocation made before the first field of EditorState changes.
void load_file(const std::string& path, bool quiet_when_missing, FailureNotice* kept) {
  uint8_t* data = nullptr;
  size_t size = 0;
  std::string reason;
  bool missing = false;
  if (!read_whole_file(path, quiet_when_missing, &data, &size, &reason, &missing)) {
    if (!missing) report_load_failure(path, reason, kept);
    return;
  }
  std::unique_ptr<PeepholeDocument> document(new (std::nothrow) PeepholeDocument);
  if (!document) {
    std::free(data);
    report_load_failure(path, TR("メモリが足りません。"), kept);
    return;
  }
  if (!parse_peephole_bytes(data, size, document.get(), &reason)) {
    std::free(data);
    report_load_failure(path, reason, kept);
    return;
  }
  const PeepholeDocument& d = *document;
  uint8_t* base = nullptr;
  uint8_t* added = nullptr;
  uint32_t base_size = 0, added_size = 0;
  std::shared_ptr<std::vector<DocumentHole>> holes(new (std::nothrow) std::vector<DocumentHole>);
  if (!holes || !hold_picture_bytes(&base, &base_size, d.base_bytes, d.base_size) ||
      !hold_picture_bytes(&added, &added_size, d.added_bytes, d.added_size)) {
    std::free(base);
    std::free(data);
    report_load_failure(path, TR("メモリが足りません。"), kept);
    return;
  }
  std::free(data);

  // Positions are kept from the base picture's centre, so a file reads the same on any screen size.
  const float half_w = static_cast<float>(editor_width()) / 2;
  const float half_h = static_cast<float>(editor_height()) / 2;
  holes->reserve(static_cast<size_t>(d.hole_count));
  for (int32_t i = 0; i < d.hole_count; ++i)
    holes->push_back({d.holes[i].pattern, half_w + d.holes[i].x, half_h + d.holes[i].y, d.holes[i].scale});
  EditorDocument doc;
  doc.base = adopt_picture_bytes(base);
  doc.base_size = base_size;
  doc.added = adopt_picture_bytes(added);
  doc.added_size = added_size;
  doc.added_visible = d.added_visible;
  doc.added_x = d.added_x;
  doc.added_y = d.added_y;
  doc.added_scale = d.added_scale;
  doc.added_angle = d.added_angle;
  doc.region_u0 = d.region_u0;
  doc.region_v0 = d.region_v0;
  doc.region_u1 = d.region_u1;
  doc.region_v1 = d.region_v1;
  doc.mask_red = d.mask_red;
  doc.mask_green = d.mask_green;
  doc.mask_blue = d.mask_blue;
  doc.holes = std::move(holes);
  put_document(doc, true, kept, path);
  EditorState.mask_on = d.hole_count > 0 ? 1 : 0;
  fit_view();
  // A document read is a step of its own (undo brings the one before back) and counts as saved.
  history_commit();
  history_mark_saved();
  recovery_discard();
  DocumentPath = path;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Writing
// ---------------------------------------------------------------------------------------------
void put_u32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_i32(std::string* out, int32_t v) {
  uint32_t u = 0;
  std::memcpy(&u, &v, sizeof u);
  put_u32(out, u);
}
void put_f32(std::string* out, float v) {
  uint32_t u = 0;
  std::memcpy(&u, &v, sizeof u);
  put_u32(out, u);
}

std::string sav_folder() { return document_start_folder(); }

}  // namespace

bool DocumentHole::operator==(const DocumentHole& o) const {
  // Bit for bit: equal holes write equal records.
  return pattern == o.pattern && std::memcmp(&x, &o.x, sizeof x) == 0 && std::memcmp(&y, &o.y, sizeof y) == 0 &&
         std::memcmp(&scale, &o.scale, sizeof scale) == 0;
}

EditorDocument take_document(const EditorDocument* share) {
  const EditorStateRecord& e = EditorState;
  EditorDocument d;
  d.base = held_picture(false);
  d.base_size = d.base ? e.base_size : 0;
  d.added = held_picture(true);
  d.added_size = d.added ? e.added_size : 0;
  d.added_visible = e.added_visible;
  d.added_x = e.added_x;
  d.added_y = e.added_y;
  d.added_scale = e.added_scale;
  d.added_angle = e.added_angle;
  d.region_u0 = e.region_u0;
  d.region_v0 = e.region_v0;
  d.region_u1 = e.region_u1;
  d.region_v1 = e.region_v1;
  d.mask_red = e.mask_red;
  d.mask_green = e.mask_green;
  d.mask_blue = e.mask_blue;
  // A hole deleted with DELETE keeps its slot until the next hole selection; it is gone for the user.
  auto holes = std::make_shared<std::vector<DocumentHole>>();
  for (SpriteObject* hole : e.holes) {
    if (!hole) continue;
    const HoleState* h = hole_state(hole);
    if (h->delete_requested || h->remove) continue;
    holes->push_back({h->pattern, h->x, h->y, h->scale});
  }
  if (share && share->holes && *share->holes == *holes)
    d.holes = share->holes;
  else
    d.holes = std::move(holes);
  return d;
}

bool same_document(const EditorDocument& a, const EditorDocument& b) {
  auto same_bits = [](const void* x, const void* y, size_t n) { return std::memcmp(x, y, n) == 0; };
  const float fa[] = {a.added_x, a.added_y, a.added_scale, a.added_angle, a.region_u0, a.region_v0, a.region_u1,
                      a.region_v1};
  const float fb[] = {b.added_x, b.added_y, b.added_scale, b.added_angle, b.region_u0, b.region_v0, b.region_u1,
                      b.region_v1};
  const bool holes_same = a.holes == b.holes || (a.holes && b.holes && *a.holes == *b.holes) ||
                          (!a.holes && b.holes && b.holes->empty()) || (!b.holes && a.holes && a.holes->empty());
  return a.base == b.base && a.base_size == b.base_size && a.added == b.added && a.added_size == b.added_size &&
         a.added_visible == b.added_visible && same_bits(fa, fb, sizeof fa) && a.mask_red == b.mask_red &&
         a.mask_green == b.mask_green && a.mask_blue == b.mask_blue && holes_same;
}

void put_document(const EditorDocument& d, bool from_file, FailureNotice* kept, const std::string& source) {
  EditorStateRecord& e = EditorState;
  const bool base_changed = d.base != held_picture(false) || d.base_size != e.base_size;
  const bool added_changed = d.added != held_picture(true) || d.added_size != e.added_size;
  set_held_picture(false, d.base, d.base_size);
  set_held_picture(true, d.added, d.added_size);
  if (d.added_size > 0) set_added_switch(1);
  e.added_visible = d.added_visible;
  e.added_x = d.added_x;
  e.added_y = d.added_y;
  e.added_scale = d.added_scale;
  e.added_angle = d.added_angle;
  e.region_u0 = d.region_u0;
  e.region_v0 = d.region_v0;
  e.region_u1 = d.region_u1;
  e.region_v1 = d.region_v1;
  e.mask_red = d.mask_red;
  e.mask_green = d.mask_green;
  e.mask_blue = d.mask_blue;

  const DocumentHoles now = take_document(&d).holes;
  if (from_file || now != d.holes) {
    clear_holes();
    if (d.holes) {
      int slot = 0;
      for (const DocumentHole& h : *d.holes) {
        if (slot >= kMaxHoles) break;
        SpriteObject* hole = create_hole(h.pattern);
        e.holes[slot++] = hole;
        if (hole) place_hole(hole, h.x, h.y, h.scale);
      }
    }
  }
  if (from_file) {
    rebuild_pictures(kept, PictureReport::Both, source);
  } else if (base_changed || added_changed) {
    // A step taken back or again says nothing of a picture: its failure was told when it was chosen.
    FailureNotice quiet;
    rebuild_pictures(&quiet, PictureReport::None);
  }
}

int32_t load_peephole_file(const char* path, FailureNotice* kept) {
  if (path) note_open_document(path);
  if (path) load_file(path, true, kept);
  return 0;
}

bool write_document(const EditorDocument& d, const std::string& path, int32_t width, int32_t height,
                    std::string* error) {
  std::string ignored;
  std::string& reason = error ? *error : ignored;
  std::string head;
  head.append(reinterpret_cast<const char*>(kMagic), 4);
  head.append(reinterpret_cast<const char*>(kVersion), 4);
  put_u32(&head, d.base ? d.base_size : 0);

  std::string middle;
  put_u32(&middle, d.added ? d.added_size : 0);

  std::string tail;
  put_i32(&tail, d.added_visible);
  for (float f : {d.added_x, d.added_y, d.added_scale, d.added_angle, d.region_u0, d.region_v0, d.region_u1,
                  d.region_v1})
    put_f32(&tail, f);
  put_i32(&tail, d.mask_red);
  put_i32(&tail, d.mask_green);
  put_i32(&tail, d.mask_blue);
  std::string records;
  int32_t count = 0;
  const float half_w = static_cast<float>(width) / 2;
  const float half_h = static_cast<float>(height) / 2;
  if (d.holes) {
    for (const DocumentHole& h : *d.holes) {
      put_i32(&records, h.pattern);
      put_f32(&records, h.x - half_w);
      put_f32(&records, h.y - half_h);
      put_f32(&records, h.scale);
      ++count;
    }
  }
  put_i32(&tail, count);

  platform::SafeFile file;
  if (!file.Create(platform::HostPath(path), &reason)) return false;
  file.Write(head.data(), head.size(), &reason);
  if (d.base && d.base_size) file.Write(d.base.get(), d.base_size, &reason);
  file.Write(middle.data(), middle.size(), &reason);
  if (d.added && d.added_size) file.Write(d.added.get(), d.added_size, &reason);
  file.Write(tail.data(), tail.size(), &reason);
  file.Write(records.data(), records.size(), &reason);
  // A failed write has already removed the temporary file; Commit then repeats its reason.
  return file.Commit(&reason);
}

bool save_peephole_file(const char* path, std::string* error) {
  return write_document(take_document(), path ? path : "", editor_width(), editor_height(), error);
}

void command_load_data() {
  // The export shows its tiles from the document; it must not change under it.
  if (editor_busy()) return;
  platform::FileDialogRequest request;
  request.title = TR("データを開く");
  request.filters = {{TR(kFilterName), "*.sav;"}, {TR(kAllFilesName), "*.*"}};
  request.startFolder = sav_folder();
  std::string path;
  if (!platform::OpenFileDialog(request, &path)) return;
  // Asked after the file was chosen, so that a cancelled dialog changes nothing.
  if (!ask_before_discarding()) return;
  note_chosen_document(path);
  load_file(path, false, nullptr);
}

namespace {
// "SAVE DATA" from its dialog on; true when the document was written.
bool save_with_dialog() {
  platform::FileDialogRequest request;
  request.title = TR("データを保存");
  request.filters = {{TR(kSaveFilterName), "*.sav"}};
  request.startFolder = sav_folder();
  std::string path;
  if (!platform::SaveFileDialog(request, &path)) return false;
  if (!platform::HasSuffix(path, ".sav")) path += ".sav";
  if (!confirm_overwrite(path)) return false;
  std::string reason;
  // What is written is a step of its own: an undo goes back from the saved document.
  history_commit();
  if (!save_peephole_file(path.c_str(), &reason)) {
    platform::MessageBox(TR(kSaveFailedTitle), path + "\n" + reason, platform::MessageBoxKind::Ok);
    return false;
  }
  note_chosen_document(path);
  history_mark_saved();
  recovery_discard();
  DocumentPath = path;
  platform::MessageBox(TR(kSavedTitle), "", platform::MessageBoxKind::Ok);
  return true;
}

std::string file_name_of(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}
}  // namespace

const std::string& document_path() { return DocumentPath; }
void set_document_path(const std::string& path) { DocumentPath = path; }

bool ask_before_discarding() {
  if (!document_changed()) return true;
  const std::string name = DocumentPath.empty() ? std::string(TR(kUntitledName)) : file_name_of(DocumentPath);
  switch (platform::MessageBox(TR(kAskSaveTitle), name, platform::MessageBoxKind::SaveDiscardCancel)) {
    case platform::kIdYes:
      return save_with_dialog();
    case platform::kIdNo:
      return true;
    default:
      return false;
  }
}

void command_save_data() {
  if (editor_busy()) return;
  save_with_dialog();
}
