// Peephole files through the real program: what reading a file leaves in the editor, that a damaged
// file is refused with the editor exactly as it was, that writing and reading give back the document
// byte for byte, and that a save that fails at any step keeps the old file and says so.
#include <sys/fsuid.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <random>

#include "documents.h"
#include "platform/safe_file.h"
#include "platform/translate.h"
#include "sprite/sprite.h"

// ---------------------------------------------------------------------------------------------
// The largest single allocation while a watch is on, seen by standing in for malloc (operator new
// and the editor both come through it).
// ---------------------------------------------------------------------------------------------
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TL_SANITIZED 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(TL_SANITIZED) && defined(__GLIBC__)
extern "C" void* __libc_malloc(size_t size);
namespace {
std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};
}  // namespace
extern "C" void* malloc(size_t size) {
  if (g_watching.load(std::memory_order_relaxed)) {
    size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
  }
  return __libc_malloc(size);
}
#define TL_WATCH_MALLOC 1
#endif

namespace {

using namespace editor_test;

PeepholeHole Hole(int32_t pattern, float x, float y, float scale) { return PeepholeHole{pattern, x, y, scale}; }

// A small document with both pictures, a shown region and holes of different patterns, one of them
// of an index no pattern has. Positions are exact in binary, so a round trip keeps every bit.
Document Sample() {
  Document d;
  d.base = Bmp24(64, 48, [](int x, int y) { return uint32_t(x * 4) << 16 | uint32_t(y * 5) << 8 | 0x40; });
  d.added = Bmp24(32, 32, [](int x, int y) { return (x + y) % 2 ? 0xFFFFFFu : 0x102030u; });
  d.added_x = 12.5f, d.added_y = -7.25f, d.added_scale = 1.5f, d.added_angle = 0.375f;
  d.u0 = 0.125f, d.v0 = 0.25f, d.u1 = 0.75f, d.v1 = 0.875f;
  d.red = 200, d.green = 100, d.blue = 50;
  d.holes = {Hole(0, 0, 0, 0.5f), Hole(2, -100.5f, 40.25f, 1.25f), Hole(5000, 30, -60, 0.75f), Hole(1, 7, 9, 2)};
  return d;
}

class PeepholeFile : public ShippedEditorFixture {
 protected:
  std::string Sav(const std::string& name) const { return folder_ + "/sav/" + name; }
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Reading
// ---------------------------------------------------------------------------------------------
TEST_F(PeepholeFile, EmptyDocumentOf68BytesLeavesPlaceholdersAndNoMask) {
  UseSample();  // the editor opens on a document with pictures and holes, which the file replaces
  Document empty;
  const Bytes bytes = Serialize(empty);
  ASSERT_EQ(bytes.size(), 68u);
  WriteBytes(Sav("empty.sav"), bytes);
  int holesAtStart = -1;
  At(3, [&] {
    holesAtStart = HoleCount();
    EditorState.zoom = 3.0f;
    EditorState.pan_x = 40.0f;
    headless::QueueFileDialogAnswer(true, Sav("empty.sav"));
  });
  ClickMenuAt(4, kLoadData);
  ASSERT_EQ(RunFrames(8), 0);

  EXPECT_GT(holesAtStart, 0);
  const auto& dialogs = headless::Dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, headless::DialogKind::OpenFile);
  ASSERT_EQ(dialogs[0].filters.size(), 2u);
  EXPECT_EQ(dialogs[0].filters[0].name, "カルメノファイル");
  EXPECT_EQ(dialogs[0].filters[0].patterns, "*.sav;");
  EXPECT_EQ(dialogs[0].filters[1].name, "すべてのファイル");
  EXPECT_EQ(dialogs[0].filters[1].patterns, "*.*");
  EXPECT_EQ(dialogs[0].startFolder, folder_ + "\\sav\\");

  EXPECT_EQ(EditorState.base_bytes, nullptr);
  EXPECT_EQ(EditorState.added_bytes, nullptr);
  EXPECT_EQ(EditorState.base_missing, 1);
  EXPECT_EQ(EditorState.added_missing, 1);
  EXPECT_EQ(EditorState.mask_on, 0);
  EXPECT_EQ(HoleCount(), 0);
  EXPECT_EQ(EditorState.zoom, 1.0f);
  EXPECT_EQ(EditorState.pan_x, 0.0f);
  EXPECT_EQ(EditorState.pan_y, 0.0f);
  EXPECT_EQ(EditorState.mode, Idle);
}

TEST_F(PeepholeFile, HoleAtTheOriginLandsAtTheBasePictureCentreOnAnyScreen) {
  struct Case {
    int w, h;
  };
  for (const Case c : {Case{800, 600}, Case{1280, 1024}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    TearDown();
    SetUp();
    Screen(c.w, c.h);
    Document d;
    d.base = Bmp24(256, 128, [](int, int) { return 0x808080u; });
    d.holes = {Hole(0, 0, 0, 1)};
    SampleIs(Serialize(d));
    // The hole sprites live while the program runs: they are looked at from within.
    At(4, [&] {
      ASSERT_EQ(HoleCount(), 1);
      const HoleState* h = hole_state(EditorState.holes[0]);
      EXPECT_EQ(h->x, c.w / 2.0f);
      EXPECT_EQ(h->y, c.h / 2.0f);
      EXPECT_EQ(h->placed, 1);
      EXPECT_EQ(EditorState.mask_on, 1);
      EXPECT_EQ(EditorState.mode, Idle);
      // The base picture is fitted and centred, so its centre is the screen's.
      EXPECT_EQ(canvas_to_screen_x(h->x), c.w / 2.0f);
      EXPECT_EQ(canvas_to_screen_y(h->y), c.h / 2.0f);
      EXPECT_EQ(SpriteGetX(EditorState.holes[0]), c.w / 2.0f);
      EXPECT_EQ(SpriteGetY(EditorState.holes[0]), c.h / 2.0f);
    });
    ASSERT_EQ(RunFrames(4), 0);
  }
}

TEST_F(PeepholeFile, ReadingReplacesEveryHoleAndEndsTheCarrying) {
  UseSample();
  Document next;
  next.holes = {Hole(3, 10, 20, 0.5f), Hole(4, -10, -20, 0.75f)};
  WriteBytes(Sav("next.sav"), Serialize(next));
  size_t before = 0;
  At(3, [&] {
    // A hole fresh from the picker is carried in the lowest free slot.
    int slot = 0;
    while (EditorState.holes[slot]) ++slot;
    EditorState.holes[slot] = create_hole(0);
    ASSERT_EQ(EditorState.mode, CarryingHole);
    std::vector<SpriteObject*> old;
    for (SpriteObject* h : EditorState.holes)
      if (h) old.push_back(h);
    before = old.size();
    load_peephole_file(Sav("next.sav").c_str());
    // The old holes free themselves at their next update.
    for (SpriteObject* h : old) EXPECT_EQ(hole_state(h)->remove, 1);
  });
  At(4, [&] {
    ASSERT_EQ(HoleCount(), 2);
    EXPECT_EQ(hole_state(EditorState.holes[0])->pattern, 3);
    EXPECT_EQ(hole_state(EditorState.holes[1])->pattern, 4);
    EXPECT_EQ(hole_state(EditorState.holes[1])->x, 390.0f);
    EXPECT_EQ(hole_state(EditorState.holes[1])->placed, 1);
  });
  ASSERT_EQ(RunFrames(4), 0);
  EXPECT_EQ(before, 9u);
  EXPECT_EQ(EditorState.mode, Idle);
}

// Every proper prefix of the sample is refused and changes nothing: all of them through the parser,
// and through the program every length but those inside the pictures, of which a spread is taken.
TEST_F(PeepholeFile, EveryProperPrefixOfTheSampleIsRefusedAndChangesNothing) {
  UseSample();
  const Bytes sample = ReadBytes(folder_ + "/sav/sample.sav");
  ASSERT_GT(sample.size(), 68u);
  const uint32_t n1 = Get32(sample, 8);
  const uint32_t n2 = Get32(sample, 12 + n1);
  auto insidePicture = [&](size_t length) {
    return (length > 13 && length + 1 < 12 + n1) || (length > 17 + n1 && length + 1 < 16 + n1 + n2);
  };
  const std::string cut = Sav("cut.sav");
  size_t loaded = 0, wrong = 0;
  At(3, [&] {
    // A carried hole and a mode other than Idle must survive too.
    int slot = 0;
    while (EditorState.holes[slot]) ++slot;
    EditorState.holes[slot] = create_hole(1);
    const Snapshot before = Snapshot::Take();
    auto document = std::make_unique<PeepholeDocument>();
    std::string reason;
    for (size_t length = 0; length < sample.size(); ++length) {
      if (parse_peephole_bytes(sample.data(), length, document.get(), &reason)) {
        ADD_FAILURE() << "a prefix of " << length << " bytes was taken";
        continue;
      }
      if (insidePicture(length) && length % 997 != 0) continue;
      WriteBytes(cut, Bytes(sample.begin(), sample.begin() + std::ptrdiff_t(length)));
      headless::ClearDialogs();
      load_peephole_file(cut.c_str());
      ++loaded;
      const auto& d = headless::Dialogs();
      if (!(Snapshot::Take() == before) || d.size() != 1 || d[0].title != "ファイルが読み込めませんでした。" ||
          d[0].body.rfind(cut + "\n", 0) != 0) {
        if (++wrong < 5) ADD_FAILURE() << "prefix of " << length << " bytes: " << (d.empty() ? "" : d[0].body);
      }
    }
    auto whole = std::make_unique<PeepholeDocument>();
    EXPECT_TRUE(parse_peephole_bytes(sample.data(), sample.size(), whole.get(), &reason)) << reason;
  });
  ASSERT_EQ(RunFrames(3), 0);
  EXPECT_GT(loaded, 200u);
  EXPECT_EQ(wrong, 0u);
}

// Damaged files of every kind the reader knows: each refused with its reason, the editor unchanged.
TEST_F(PeepholeFile, DamagedFilesAreRefusedWithTheirReason) {
  const Document good = Sample();
  const Bytes base = Serialize(good);
  const size_t b = 16 + good.base.size() + good.added.size();
  auto with = [&](size_t at, uint32_t value) {
    Bytes bytes = base;
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
    return bytes;
  };
  auto withFloat = [&](size_t at, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return with(at, v);
  };
  struct Case {
    const char* what;
    Bytes bytes;
    const char* reason;  // a part of the message's body
  };
  const Case cases[] = {
      {"magic", with(0, 0x53534C48 ^ 0x20), "HSLS"},
      {"version", with(4, 0x30303230), "0100"},
      {"base size past the end", with(8, 0xFFFFFFFFu), "ベース画像の大きさ（4294967295 バイト）"},
      {"added size past the end", with(12 + good.base.size(), 0xFFFFFFF0u), "追加画像の大きさ"},
      {"negative hole count", with(b + 48, 0xFFFFFFFFu), "穴の数（-1）"},
      {"1025 holes", with(b + 48, 1025), "穴の数（1025）"},
      {"more holes than records", with(b + 48, 5), "穴 5 個のうち 4 個分"},
      {"mask colour", with(b + 36, 256), "マスクの色（256）"},
      {"scale not a number", withFloat(b + 12, std::numeric_limits<float>::quiet_NaN()), "数値でない"},
      {"hole position infinite", withFloat(b + 52 + 16 + 4, std::numeric_limits<float>::infinity()), "穴 2"},
      {"empty file", Bytes(), "HSLS"},
  };
  for (const Case& c : cases) WriteBytes(Sav(std::string(c.what) + ".sav"), c.bytes);
  UseSample();
  At(3, [&] {
    const Snapshot before = Snapshot::Take();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      headless::ClearDialogs();
      load_peephole_file(Sav(std::string(c.what) + ".sav").c_str());
      EXPECT_TRUE(Snapshot::Take() == before);
      ASSERT_EQ(headless::Dialogs().size(), 1u);
      EXPECT_EQ(headless::Dialogs()[0].title, "ファイルが読み込めませんでした。");
      EXPECT_NE(headless::Dialogs()[0].body.find(c.reason), std::string::npos) << headless::Dialogs()[0].body;
    }
    // A file that is not there says nothing at start; chosen in the dialog it is named.
    headless::ClearDialogs();
    load_peephole_file(Sav("absent.sav").c_str());
    EXPECT_TRUE(headless::Dialogs().empty());
    headless::QueueFileDialogAnswer(true, Sav("absent.sav"));
    command_load_data();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].body, Sav("absent.sav") + "\nファイルが見つかりません。");
    EXPECT_TRUE(Snapshot::Take() == before);
  });
  ASSERT_EQ(RunFrames(3), 0);
}

// A file claiming a 4 GiB picture is refused on the claim: nothing near that size is asked for.
TEST_F(PeepholeFile, HugeClaimIsRefusedWithoutALargeAllocation) {
  Bytes bytes = Serialize(Sample());
  bytes[8] = bytes[9] = bytes[10] = bytes[11] = 0xFF;
  WriteBytes(Sav("claim.sav"), bytes);
  size_t largest = 0;
  At(3, [&] {
#ifdef TL_WATCH_MALLOC
    g_largest = 0;
    g_watching = true;
#endif
    load_peephole_file(Sav("claim.sav").c_str());
#ifdef TL_WATCH_MALLOC
    g_watching = false;
    largest = g_largest;
#endif
  });
  ASSERT_EQ(RunFrames(3), 0);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].title, "ファイルが読み込めませんでした。");
#ifdef TL_WATCH_MALLOC
  EXPECT_GT(largest, 0u);
  EXPECT_LE(largest, bytes.size() + 64 * 1024) << "the reader asked for " << largest << " bytes at once";
#endif
}

TEST_F(PeepholeFile, ExtremeButFiniteValuesAreDrawnWithoutHarm) {
  Document d = Sample();
  d.added_x = 3e38f, d.added_y = -3e38f, d.added_scale = 1e30f, d.added_angle = 1e20f;
  d.u0 = -1e30f, d.v1 = 1e30f;
  d.holes = {Hole(0, 3e38f, -3e38f, 1e30f), Hole(-7, 1e-30f, 0, 0), Hole(99999, 0, 0, -5)};
  SampleIs(Serialize(d));
  ASSERT_EQ(RunFrames(12), 0);
  EXPECT_EQ(HoleCount(), 3);
  EXPECT_EQ(EditorState.added_x, 3e38f);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Writing
// ---------------------------------------------------------------------------------------------
// Written by "SAVE DATA" and read back: the same bytes as the file it was read from (without what
// lay after the last hole), and the same document in the editor.
TEST_F(PeepholeFile, WriteAndReadGiveBackTheDocument) {
  Document d = Sample();
  d.trailing = {1, 2, 3};
  SampleIs(Serialize(d));
  Document expected = d;
  expected.trailing.clear();
  At(3, [&] { headless::QueueFileDialogAnswer(true, Sav("copy")); });
  ClickMenuAt(4, kSaveData);
  Snapshot saved;
  At(7, [&] {
    saved = Snapshot::Take();
    // Something else in the editor, then the copy read back over it.
    Document other;
    other.red = 1;
    WriteBytes(Sav("other.sav"), Serialize(other));
    load_peephole_file(Sav("other.sav").c_str());
    ASSERT_EQ(EditorState.mask_on, 0);
    load_peephole_file(Sav("copy.sav").c_str());
  });
  std::vector<HoleState> holes;
  At(8, [&] {
    for (SpriteObject* h : EditorState.holes)
      if (h) holes.push_back(*hole_state(h));
  });
  ASSERT_EQ(RunFrames(8), 0);

  const auto& dialogs = headless::Dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].kind, headless::DialogKind::SaveFile);
  ASSERT_EQ(dialogs[0].filters.size(), 1u);
  EXPECT_EQ(dialogs[0].filters[0].name, "カルメノファイル (*.sav)");
  EXPECT_EQ(dialogs[0].filters[0].patterns, "*.sav");
  EXPECT_EQ(dialogs[0].startFolder, folder_ + "\\sav\\");
  EXPECT_EQ(dialogs[1].title, "セーブしました");
  EXPECT_EQ(dialogs[1].body, "");

  EXPECT_EQ(ReadBytes(Sav("copy.sav")), Serialize(expected));
  EXPECT_EQ(Names(folder_ + "/sav"), (std::vector<std::string>{"copy.sav", "other.sav", "sample.sav"}));
  EXPECT_EQ(Bytes(EditorState.base_bytes, EditorState.base_bytes + EditorState.base_size), d.base);
  EXPECT_EQ(Bytes(EditorState.added_bytes, EditorState.added_bytes + EditorState.added_size), d.added);
  EXPECT_EQ(EditorState.added_x, d.added_x);
  EXPECT_EQ(EditorState.added_y, d.added_y);
  EXPECT_EQ(EditorState.added_scale, d.added_scale);
  EXPECT_EQ(EditorState.added_angle, d.added_angle);
  EXPECT_EQ(EditorState.region_u0, d.u0);
  EXPECT_EQ(EditorState.region_v0, d.v0);
  EXPECT_EQ(EditorState.region_u1, d.u1);
  EXPECT_EQ(EditorState.region_v1, d.v1);
  EXPECT_EQ(EditorState.mask_red, d.red);
  EXPECT_EQ(EditorState.mask_green, d.green);
  EXPECT_EQ(EditorState.mask_blue, d.blue);
  EXPECT_EQ(EditorState.mask_on, 1);
  ASSERT_EQ(holes.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const HoleState* h = &holes[i];
    EXPECT_EQ(h->pattern, d.holes[i].pattern);
    EXPECT_EQ(h->x, 400 + d.holes[i].x);
    EXPECT_EQ(h->y, 300 + d.holes[i].y);
    EXPECT_EQ(h->scale, d.holes[i].scale);
  }
  EXPECT_EQ(saved.base, d.base);
}

TEST_F(PeepholeFile, SuffixRuleAndTheOverwriteQuestion) {
  SampleIs(Serialize(Sample()));
  const Bytes old = {'o', 'l', 'd'};
  WriteBytes(Sav("kept.sav"), old);
  struct Case {
    std::string typed;
    std::string written;
    int answer;  // to the overwrite question, 0 = none asked
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases = {
      {"plain", "plain.sav", 0, {"セーブしました"}},
      {"UPPER.SAV", "UPPER.SAV", 0, {"セーブしました"}},
      {"v", "v.sav", 0, {"セーブしました"}},
      {"name.sav.txt", "name.sav.txt.sav", 0, {"セーブしました"}},
      {"kept", "kept.sav", platform::kIdCancel, {"既存ファイルに上書きします", "セーブしませんでした"}},
      {"kept.sav", "kept.sav", platform::kIdOk, {"既存ファイルに上書きします", "セーブしました"}},
  };
  At(3, [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.typed);
      headless::ClearDialogs();
      headless::QueueFileDialogAnswer(true, Sav(c.typed));
      if (c.answer) headless::QueueMessageBoxAnswer(c.answer);
      command_save_data();
      std::vector<std::string> titles;
      for (const auto& box : Boxes()) titles.push_back(box.title);
      EXPECT_EQ(titles, c.titles);
      if (c.answer) {
        EXPECT_EQ(Boxes()[0].body, Sav(c.written));
        EXPECT_EQ(Boxes()[0].boxKind, platform::MessageBoxKind::OkCancel);
      }
      const Bytes now = ReadBytes(Sav(c.written));
      if (c.answer == platform::kIdCancel) EXPECT_EQ(now, old);
      else EXPECT_EQ(now, Serialize(Sample()));
    }
    // A cancelled dialog writes nothing and says nothing.
    headless::ClearDialogs();
    headless::QueueFileDialogAnswer(false);
    command_save_data();
    EXPECT_TRUE(Boxes().empty());
  });
  ASSERT_EQ(RunFrames(3), 0);
}

// The boxes speak the locale's language: the texts as written under a Japanese locale, English under
// every other one, the reason inside a box included.
TEST_F(PeepholeFile, TheBoxesSpeakTheLanguageOfTheLocale) {
  SampleIs(Serialize(Sample()));
  WriteBytes(Sav("kept.sav"), Bytes{'o', 'l', 'd'});
  WriteBytes(Sav("other.sav"), Bytes{'X', 'X', 'X', 'X', '0', '1', '0', '0'});
  struct Case {
    const char* locale;
    std::vector<std::string> titles;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"ja_JP.UTF-8",
       {"既存ファイルに上書きします", "セーブしませんでした", "ファイルが読み込めませんでした。"},
       "ピープホールファイルではありません（先頭が \"HSLS\" ではありません）。"},
      {"C.UTF-8",
       {"Overwrite the existing file?", "Not saved", "The file could not be read."},
       "This is not a peephole document (it does not start with \"HSLS\")."},
      {"POSIX",
       {"Overwrite the existing file?", "Not saved", "The file could not be read."},
       "This is not a peephole document (it does not start with \"HSLS\")."},
  };
  At(3, [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.locale);
      platform::SelectLanguage(c.locale);
      headless::ClearDialogs();
      headless::QueueFileDialogAnswer(true, Sav("kept.sav"));
      headless::QueueMessageBoxAnswer(platform::kIdCancel);
      command_save_data();
      load_peephole_file(Sav("other.sav").c_str());
      std::vector<std::string> titles;
      for (const auto& box : Boxes()) titles.push_back(box.title);
      EXPECT_EQ(titles, c.titles);
      if (Boxes().size() == 3) {
        EXPECT_EQ(Boxes()[2].body, Sav("other.sav") + "\n" + c.reason);
      }
    }
    platform::SelectLanguage(nullptr);
  });
  ASSERT_EQ(RunFrames(3), 0);
}

// A save failing at any step, or for lack of room, keeps the old file byte for byte, leaves no
// temporary file, and says why in place of "セーブしました".
TEST_F(PeepholeFile, FailedSaveKeepsTheOldFileAndSaysWhy) {
  SampleIs(Serialize(Sample()));
  const Bytes old = {'o', 'l', 'd', ' ', 'w', 'o', 'r', 'k'};
  struct Case {
    platform::SafeFileStep step;
    int error;
    const char* reason;
  };
  const Case cases[] = {
      {platform::SafeFileStep::Create, EIO, "ディスクの読み書きでエラーが起きました。"},
      {platform::SafeFileStep::Write, EIO, "ディスクの読み書きでエラーが起きました。"},
      {platform::SafeFileStep::Write, ENOSPC, "ディスクの空き容量が足りません。"},
      {platform::SafeFileStep::Flush, EIO, "ディスクの読み書きでエラーが起きました。"},
      {platform::SafeFileStep::Flush, ENOSPC, "ディスクの空き容量が足りません。"},
      {platform::SafeFileStep::Rename, EIO, "ディスクの読み書きでエラーが起きました。"},
  };
  const std::string target = folder_ + "/work/doc.sav";
  fs::create_directories(folder_ + "/work");
  At(3, [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(int(c.step));
      WriteBytes(target, old);
      ClearSafeFileFaults();
      platform::SetSafeFileFault(c.step, c.error);
      headless::ClearDialogs();
      headless::QueueFileDialogAnswer(true, target);
      headless::QueueMessageBoxAnswer(platform::kIdOk);  // yes, overwrite
      command_save_data();
      ClearSafeFileFaults();
      EXPECT_EQ(ReadBytes(target), old);
      EXPECT_EQ(Names(folder_ + "/work"), std::vector<std::string>{"doc.sav"});
      const auto boxes = Boxes();
      ASSERT_EQ(boxes.size(), 2u);
      EXPECT_EQ(boxes[1].title, "セーブできませんでした。");
      EXPECT_EQ(boxes[1].body, target + "\n" + c.reason);
    }
  });
  ASSERT_EQ(RunFrames(3), 0);
}

TEST_F(PeepholeFile, SaveIntoAFolderThatCannotBeWrittenKeepsTheOldFile) {
  SampleIs(Serialize(Sample()));
  const std::string locked = folder_ + "/locked";
  fs::create_directories(locked);
  const Bytes old = {'o', 'l', 'd'};
  WriteBytes(locked + "/doc.sav", old);
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);  // the user may look into the folders, not write there
  At(3, [&] {
    // The superuser writes anywhere; the file system is asked as an ordinary user instead.
    const bool root = geteuid() == 0;
    if (root) setfsuid(65534);
    headless::QueueFileDialogAnswer(true, locked + "/doc.sav");
    headless::QueueMessageBoxAnswer(platform::kIdOk);
    command_save_data();
    if (root) setfsuid(0);
  });
  ASSERT_EQ(RunFrames(3), 0);
  chmod(locked.c_str(), 0755);
  EXPECT_EQ(ReadBytes(locked + "/doc.sav"), old);
  EXPECT_EQ(Names(locked), std::vector<std::string>{"doc.sav"});
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].title, "セーブできませんでした。");
  EXPECT_EQ(boxes[1].body, locked + "/doc.sav\nこのフォルダに書き込む権限がありません。");
}

// A hole deleted while carried keeps its slot until the next hole selection, which does not run
// while the cursor is on the menu; the save must not bring it back.
TEST_F(PeepholeFile, HoleDeletedWhileCarriedIsNotSaved) {
  Document d = Sample();
  SampleIs(Serialize(d));
  At(3, [&] {
    hole_state(EditorState.holes[1])->delete_requested = 1;
    headless::QueueFileDialogAnswer(true, Sav("out.sav"));
    command_save_data();
  });
  ASSERT_EQ(RunFrames(3), 0);
  d.holes.erase(d.holes.begin() + 1);
  EXPECT_EQ(ReadBytes(Sav("out.sav")), Serialize(d));
}

}  // namespace

namespace {

using namespace editor_test;

// A hole of a pattern index no pattern has is kept as read: it opens nothing in the mask and the
// cursor never picks it up, not even at its very centre.
TEST_F(PeepholeFile, HoleOfAnUnknownPatternDrawsNothingAndIsNeverPicked) {
  Document d;
  d.red = 0x20, d.green = 0x40, d.blue = 0x60;
  d.holes = {PeepholeHole{5000, 0, 0, 1}, PeepholeHole{-3, 100, 0, 1}};
  SampleIs(Serialize(d));
  uint32_t centre = 0, right = 0;
  At(4, [&] {
    centre = headless::LastFramePixel(400, 300) & 0xFFFFFF;
    right = headless::LastFramePixel(500, 300) & 0xFFFFFF;
  });
  ClickAt(5, 400, 300);
  ClickAt(8, 500, 300);
  ASSERT_EQ(RunFrames(11), 0);
  EXPECT_EQ(centre, 0x204060u);
  EXPECT_EQ(right, 0x204060u);
  EXPECT_EQ(EditorState.mode, Idle);
}

// Bytes changed at random in the sample's fields: the parser refuses or takes them, and what it
// takes lies within the bytes it was given.
TEST(PeepholeParser, ChangedFieldsAreRefusedOrTakenWithinTheBytes) {
  const Bytes sample = ReadBytes(std::string(TL_SOURCE_DIR) + "/data/sav/sample.sav");
  ASSERT_GT(sample.size(), 68u);
  const size_t n1 = Get32(sample, 8);
  const size_t b = 16 + n1 + Get32(sample, 12 + n1);
  const size_t fields[] = {0, 4, 8, 9, 10, 11, 12 + n1, 13 + n1, 15 + n1, b + 36, b + 48, b + 49, b + 51, b + 52};
  std::mt19937 random(7);
  auto document = std::make_unique<PeepholeDocument>();
  int taken = 0;
  for (int round = 0; round < 20000; ++round) {
    Bytes bytes = sample;
    const int changes = 1 + int(random() % 3);
    for (int i = 0; i < changes; ++i) bytes[fields[random() % std::size(fields)]] = uint8_t(random());
    if (random() % 4 == 0) bytes.resize(random() % bytes.size());
    std::string reason;
    if (!parse_peephole_bytes(bytes.data(), bytes.size(), document.get(), &reason)) {
      EXPECT_FALSE(reason.empty());
      continue;
    }
    ++taken;
    const uint8_t* begin = bytes.data();
    const uint8_t* end = begin + bytes.size();
    EXPECT_TRUE(!document->base_bytes || (document->base_bytes >= begin && document->base_bytes + document->base_size <= end));
    EXPECT_TRUE(!document->added_bytes ||
                (document->added_bytes >= begin && document->added_bytes + document->added_size <= end));
    EXPECT_LE(68 + size_t(document->base_size) + document->added_size + 16 * size_t(document->hole_count), bytes.size());
  }
  EXPECT_GT(taken, 0);
}

}  // namespace

namespace {

using namespace editor_test;

// "LOAD DATA" works in every mode but the export's: an open picker stays open over the new
// document, a carried hole goes with the old one.
TEST_F(PeepholeFile, LoadDataOutsideIdleKeepsAnOpenPickerAndEndsTheCarrying) {
  struct Case {
    const char* what;
    int32_t mode;
    int32_t after;
  };
  const Case cases[] = {{"pattern picker", PickingPattern, PickingPattern},
                        {"colour picker", PickingColour, PickingColour},
                        {"carrying", CarryingHole, Idle}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Document next;
    next.red = 7;
    next.holes = {PeepholeHole{1, 5, 5, 1}};
    WriteBytes(folder_ + "/sav/next.sav", Serialize(next));
    int32_t mode = -1, red = -1;
    int holes = -1;
    At(3, [&] {
      if (c.mode == CarryingHole) EditorState.holes[0] = create_hole(0);
      else enter_mode(static_cast<EditorMode>(c.mode));
      headless::QueueFileDialogAnswer(true, folder_ + "/sav/next.sav");
    });
    // Pressed in the carried hole's first frames, which cannot drop it.
    ClickMenuAt(4, kLoadData);
    At(6, [&] {
      mode = EditorState.mode;
      red = EditorState.mask_red;
      holes = HoleCount();
    });
    ASSERT_EQ(RunFrames(6), 0);
    EXPECT_EQ(mode, c.after);
    EXPECT_EQ(red, 7);
    EXPECT_EQ(holes, 1);
  }
}

}  // namespace
