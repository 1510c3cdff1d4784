// The loader against real files: queueing, the step count of a pack, where packs and lists are
// found, what a damaged pack does (fatal codes, checked in a child process), loose replacements,
// regions, the pack key setting and the shipped icon pack.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/fatal.h"
#include "config/config.h"
#include "device/device.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "resource/loader.h"
#include "resource/pack.h"
#include "resource/packwrite.h"
#include "resource/registry.h"

namespace fs = std::filesystem;

namespace {

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// An uncompressed 24-bit bottom-up BMP of one colour.
std::vector<uint8_t> MakeBmp(int w, int h, uint32_t rgb) {
  int pitch = (w * 3 + 3) & ~3;
  std::vector<uint8_t> b(54 + pitch * h, 0);
  auto put32 = [&](int at, uint32_t v) { PackWriteU32(&b[at], v); };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  b[26] = 1;
  b[28] = 24;
  put32(34, pitch * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &b[54 + y * pitch + x * 3];
      p[0] = rgb & 0xFF;
      p[1] = (rgb >> 8) & 0xFF;
      p[2] = (rgb >> 16) & 0xFF;
    }
  return b;
}

// An uncompressed 32-bit DDS of one colour.
std::vector<uint8_t> MakeDds(int w, int h, uint32_t argb) {
  std::vector<uint8_t> b(128 + w * h * 4, 0);
  auto put32 = [&](int at, uint32_t v) { PackWriteU32(&b[at], v); };
  std::memcpy(b.data(), "DDS ", 4);
  put32(4, 124);
  put32(8, 0x100F);  // caps, height, width, pitch, pixel format
  put32(12, h);
  put32(16, w);
  put32(20, w * 4);
  put32(76, 32);
  put32(80, 0x41);  // RGB with alpha
  put32(88, 32);
  put32(92, 0x00FF0000);
  put32(96, 0x0000FF00);
  put32(100, 0x000000FF);
  put32(104, 0xFF000000);
  put32(108, 0x1000);
  for (int i = 0; i < w * h; ++i) put32(128 + i * 4, argb);
  return b;
}

uint32_t DefaultKey() {
  uint32_t key = 0;
  PackKeyFromText(kPackKeyDefaultText, &key);
  return key;
}

// A pack of one "CROP" chunk with the given region names (the texture need not exist).
std::vector<uint8_t> RegionPack(std::initializer_list<const char*> names, uint32_t key = DefaultKey()) {
  PackWriter w;
  PackWriterInit(&w, key);
  std::vector<PackRegionDef> regions;
  for (const char* n : names) regions.push_back({n, "sheet", 0, 0, 0.5f, 0.5f});
  PackAddCrop(&w, regions);
  return w.bytes;
}

int StepsUntilIdle() {
  int steps = 0;
  while (steps < 100000) {
    ++steps;
    if (LoaderStep() == 0) break;
  }
  return steps;
}

void RunAll() { StepsUntilIdle(); }

void PrintLargestBody() { std::fprintf(stderr, "largest body %u\n", LoaderLargestBody()); }

intptr_t Procedure(platform::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
  return platform::DefWindowProc(w, m, wp, lp);
}

const std::string kConfig = "MDATAP .\\d0\\\nMDATAPJ .\\d1\\\nTEXP .\\tex\\\n";

// Each test runs in a fresh folder holding data directory 0 ("d0"), 1 ("d1") and the texture
// directory ("tex"), named by the configuration file as an installation would.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tl_loader_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    home_ = fs::current_path();
    fs::current_path(dir_);
    for (const char* d : {"d0", "d1", "tex"}) fs::create_directory(d);
  }

  void TearDown() override {
    if (started_) {
      LoaderShutdown();
      RegistryShutdown();
      ShutdownGraphicsDevice();
      platform::DestroyWindow(window_);
    }
    fs::current_path(home_);
    fs::remove_all(dir_);
  }

  // Reads the configuration, starts the device, the registry and the loader.
  void Start(const std::string& config = kConfig) {
    WriteText("KV01.CF", config);
    ConfigRead("KV01.CF");
    headless::Reset();
    window_ = platform::CreateMainWindow("KV", "Tessalunde", platform::kStyleVisible, 0, 0, 640, 480,
                                         Procedure);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(InitGraphicsDevice(window_, 640, 480, 640, 480, nullptr, nullptr));
    RegistryInit();
    SetLoaderFatalExit(FatalError);  // the program's exit, as the application sets it
    LoaderInit();
    started_ = true;
  }

  fs::path dir_, home_;
  platform::WindowHandle window_ = nullptr;
  bool started_ = false;
};

// ---------------------------------------------------------------------------------------------
// Queueing
// ---------------------------------------------------------------------------------------------

TEST_F(LoaderTest, LoadGroupQueuesTheTghCompanionFirstWhenItsPackExists) {
  WriteBytes("d0/icon.bin", RegionPack({"iloaddata"}));
  Start();
  ASSERT_TRUE(LoadGroup("icon", 0));
  ASSERT_EQ(LoaderPendingCount(), 1);
  EXPECT_STREQ(LoaderPendingName(0), "icon");
  RunAll();

  // The companion may stand in either data directory.
  WriteBytes("d1/other_tgh.bin", RegionPack({"shared"}));
  WriteBytes("d0/other.bin", RegionPack({"own"}));
  ASSERT_TRUE(LoadGroup("other", 0));
  ASSERT_EQ(LoaderPendingCount(), 2);
  EXPECT_STREQ(LoaderPendingName(0), "other_tgh");
  EXPECT_STREQ(LoaderPendingName(1), "other");
  RunAll();
  EXPECT_NE(RegionFind("other_tgh", "shared"), 0);
  EXPECT_NE(RegionFind("other", "own"), 0);
  EXPECT_EQ(RegionFind("other", "shared"), 0);
  EXPECT_NE(GroupFind("other_tgh"), 0);
}

TEST_F(LoaderTest, EnqueueRefusesBadNamesAndAFullQueueAndKeepsOneOfEachName) {
  Start();
  EXPECT_FALSE(LoaderEnqueue(nullptr, 0));
  EXPECT_FALSE(LoaderEnqueue("", 0));
  EXPECT_FALSE(LoaderEnqueue(std::string(64, 'n').c_str(), 0));
  EXPECT_TRUE(LoaderEnqueue(std::string(63, 'n').c_str(), 0));
  EXPECT_TRUE(LoaderEnqueue(std::string(63, 'n').c_str(), 0));
  EXPECT_EQ(LoaderPendingCount(), 1);
  for (int i = 1; i < kLoaderQueueSize; ++i)
    ASSERT_TRUE(LoaderEnqueue(("g" + std::to_string(i)).c_str(), 0)) << i;
  EXPECT_EQ(LoaderPendingCount(), kLoaderQueueSize);
  EXPECT_FALSE(LoaderEnqueue("one_too_many", 0));
  EXPECT_TRUE(LoaderEnqueue("g5", 0));  // already pending
  EXPECT_EQ(LoaderPendingCount(), kLoaderQueueSize);
  LoaderReset();
  EXPECT_EQ(LoaderPendingCount(), 0);
  EXPECT_EQ(LoaderStep(), 0);
}

TEST_F(LoaderTest, AThreeChunkPackTakesSevenSteps) {
  PackWriter w;
  PackWriterInit(&w, DefaultKey());
  PackAddCrop(&w, {{"a", "sheet", 0, 0, 1, 1}});
  PackAddChunk(&w, kTagModel, 0x02000000, "model", 5);  // the model kinds are accepted and ignored
  PackAddCrop(&w, {{"b", "sheet", 0, 0, 1, 1}});
  WriteBytes("d0/three.bin", w.bytes);
  Start();
  ASSERT_TRUE(LoaderEnqueue("three", 0));
  EXPECT_EQ(StepsUntilIdle(), 7);
  EXPECT_NE(RegionFind("three", "a"), 0);
  EXPECT_NE(RegionFind("three", "b"), 0);
  EXPECT_EQ(LoaderStep(), 0);
}

TEST_F(LoaderTest, ALoadedGroupQueuedAgainCostsOneStepAndReadsNoFile) {
  WriteBytes("d0/once.bin", RegionPack({"r"}));
  Start();
  ASSERT_TRUE(LoaderEnqueue("once", 0));
  RunAll();
  ASSERT_NE(GroupFind("once"), 0);
  fs::remove("d0/once.bin");  // a read now would end the program with "pack not found"
  int opened = LoaderFilesOpened();
  ASSERT_TRUE(LoaderEnqueue("once", 0));
  EXPECT_EQ(LoaderStep(), 0);
  EXPECT_EQ(LoaderFilesOpened(), opened);
}

TEST_F(LoaderTest, DataDirectoryZeroWinsOverOne) {
  WriteBytes("d0/both.bin", RegionPack({"from0"}));
  WriteBytes("d1/both.bin", RegionPack({"from1"}));
  WriteBytes("d1/only1.bin", RegionPack({"late"}));
  Start();
  LoaderEnqueue("both", 0);
  LoaderEnqueue("only1", 0);
  RunAll();
  EXPECT_NE(RegionFind("both", "from0"), 0);
  EXPECT_EQ(RegionFind("both", "from1"), 0);
  EXPECT_NE(RegionFind("only1", "late"), 0);
}

TEST_F(LoaderTest, ReleasingBelowAGroupMakesItLoadableAgain) {
  WriteBytes("d0/again.bin", RegionPack({"r"}));
  Start();
  ResourceMark mark;
  ResMarkTake(&mark);
  LoaderEnqueue("again", 0);
  LoaderEnqueue("never", 0);  // still pending when the release empties the queue
  EXPECT_EQ(LoaderStep(), 1);
  ResMarkRelease(&mark);
  EXPECT_EQ(LoaderPendingCount(), 0);
  EXPECT_EQ(LoaderStep(), 0);
  LoaderEnqueue("again", 0);
  RunAll();
  EXPECT_NE(RegionFind("again", "r"), 0);
}

// What a group would take of the texture table, told before it is loaded: the pictures of its
// companion and its own pack, or of its list group, and nothing that follows a damaged header.
TEST_F(LoaderTest, GroupTextureCountMatchesWhatLoadingRegisters) {
  const std::vector<uint8_t> bmp = MakeBmp(4, 4, 0xFFFFFF);
  auto pack = [&](std::initializer_list<const char*> textures) {
    PackWriter w;
    PackWriterInit(&w, DefaultKey());
    PackAddCrop(&w, {{"r", "t0", 0, 0, 1, 1}});
    for (const char* t : textures) PackAddTexture(&w, t, bmp.data(), bmp.size());
    return w.bytes;
  };
  WriteBytes("d0/two.bin", pack({"t0", "t1"}));
  WriteBytes("d1/two_tgh.bin", pack({"c0"}));
  WriteBytes("d0/none.bin", pack({}));
  std::vector<uint8_t> cut = pack({"t0", "t1", "t2"});
  cut.resize(cut.size() - 3);  // the last body runs past the end
  WriteBytes("d0/cut.bin", cut);
  WriteBytes("tex/a.bmp", bmp);
  WriteBytes("tex/b.bmp", bmp);
  WriteBytes("d0/listed.bin", pack({"p0", "p1", "p2"}));  // the list wins over this pack
  WriteText("tex/tlst", "-c listed\n-t a.bmp\n-t b.bmp\n");
  Start();
  EXPECT_EQ(LoaderGroupTextureCount("two"), 3);
  EXPECT_EQ(LoaderGroupTextureCount("none"), 0);
  EXPECT_EQ(LoaderGroupTextureCount("cut"), 2);
  EXPECT_EQ(LoaderGroupTextureCount("listed"), 2);
  EXPECT_EQ(LoaderGroupTextureCount("absent"), 0);
  EXPECT_EQ(LoaderGroupTextureCount(nullptr), 0);
  for (const char* group : {"two", "none", "listed"}) {
    SCOPED_TRACE(group);
    const int before = TexCount();
    const int told = LoaderGroupTextureCount(group);
    LoadGroup(group, 0);
    RunAll();
    EXPECT_EQ(TexCount() - before, told);
  }
}

// ---------------------------------------------------------------------------------------------
// The texture list
// ---------------------------------------------------------------------------------------------

TEST_F(LoaderTest, AListGroupLoadsFromTheListAlthoughAPackOfItsNameExists) {
  WriteBytes("d0/grp.bin", RegionPack({"packonly"}));
  WriteBytes("tex/a.bmp", MakeBmp(16, 8, 0x00FF00));
  WriteText("tex/tlst",
            "# pictures of the group grp\n"
            "-c grp\n-t a.bmp\n-s 16 8\n-r 4 2 8 4 part   # a quarter of the width\n");
  Start();
  ASSERT_TRUE(LoadGroup("grp", 0));
  EXPECT_EQ(LoaderPendingKind(0), kRequestList);
  // Pick the request; find the list group and choose; the picture; choose; the region; choose;
  // end of request; queue found empty.
  EXPECT_EQ(StepsUntilIdle(), 8);
  EXPECT_EQ(RegionFind("grp", "packonly"), 0);
  int region = RegionFind("grp", "part");
  ASSERT_NE(region, 0);
  const ImageRegion* r = RegionGet(region);
  EXPECT_FLOAT_EQ(r->u, 0.25f);
  EXPECT_FLOAT_EQ(r->v, 0.25f);
  EXPECT_FLOAT_EQ(r->width, 0.5f);
  EXPECT_FLOAT_EQ(r->height, 0.5f);
  int texture = TexFind("grp", "a");
  ASSERT_NE(texture, 0);
  EXPECT_EQ(r->texture, texture);
  EXPECT_EQ(TexGet(texture)->sourceWidth, 16);
}

TEST_F(LoaderTest, ListLinesMakeGroupIconWithTextureOk) {
  WriteBytes("tex/ok.png", MakeBmp(4, 4, 0xFFFFFF));  // the decoder goes by content, not by name
  WriteBytes("tex/skip.bmp", MakeBmp(4, 4, 0xFFFFFF));
  WriteText("tex/tlst", "-c icon\n-t ok.png\nt skip.bmp\n-t skip.bmp # comment to the end\n");
  Start();
  LoadGroup("icon", 0);
  RunAll();
  EXPECT_NE(TexFind("icon", "ok"), 0);
  EXPECT_NE(TexFind("icon", "skip"), 0);  // the "-t" on the last line before its comment
  // A region without a reference size is measured against its picture's own size.
  WriteText("tex/tlst", "-c g2 -t ok.png -r 1 1 2 2 mid\n");
  LoaderShutdown();
  LoaderInit();
  LoadGroup("g2", 0);
  RunAll();
  int region = RegionFind("g2", "mid");
  ASSERT_NE(region, 0);
  EXPECT_FLOAT_EQ(RegionGet(region)->u, 0.25f);
  EXPECT_FLOAT_EQ(RegionGet(region)->width, 0.5f);
}

// ---------------------------------------------------------------------------------------------
// Pictures and regions from packs
// ---------------------------------------------------------------------------------------------

TEST_F(LoaderTest, CropBeforeItsTexGivesRegionsWithoutTexture) {
  std::vector<uint8_t> bmp = MakeBmp(8, 8, 0xFF0000);
  PackWriter w;
  PackWriterInit(&w, DefaultKey());
  PackAddCrop(&w, {{"early", "sheet", 0, 0, 0.5f, 0.5f}});
  PackAddTexture(&w, "pictures\\sheet.bmp", bmp.data(), bmp.size());
  PackAddCrop(&w, {{"late", "sheet", 0.5f, 0, 0.5f, 0.5f}});
  WriteBytes("d0/cut.bin", w.bytes);
  Start();
  LoadGroup("cut", 0);
  RunAll();
  int texture = TexFind("cut", "sheet");
  ASSERT_NE(texture, 0);
  EXPECT_EQ(TexGet(texture)->sourceWidth, 8);
  ASSERT_NE(RegionFind("cut", "early"), 0);
  EXPECT_EQ(RegionGet(RegionFind("cut", "early"))->texture, 0);
  EXPECT_EQ(RegionGet(RegionFind("cut", "late"))->texture, texture);
}

TEST_F(LoaderTest, ALooseDdsInDataDirectoryZeroReplacesThePackedPicture) {
  std::vector<uint8_t> bmp = MakeBmp(8, 8, 0xFF0000);
  PackWriter w;
  PackWriterInit(&w, DefaultKey());
  PackAddTexture(&w, "swap.bmp", bmp.data(), bmp.size());
  PackAddTexture(&w, "keep.bmp", bmp.data(), bmp.size());
  WriteBytes("d0/pics.bin", w.bytes);
  WriteBytes("d0/swap.dds", MakeDds(2, 2, 0xFF0000FF));
  WriteBytes("d1/keep.dds", MakeDds(2, 2, 0xFF0000FF));  // only directory 0 is looked at
  Start();
  LoadGroup("pics", 0);
  RunAll();
  ASSERT_NE(TexFind("pics", "swap"), 0);
  EXPECT_EQ(TexGet(TexFind("pics", "swap"))->width, 2);
  ASSERT_NE(TexFind("pics", "keep"), 0);
  EXPECT_EQ(TexGet(TexFind("pics", "keep"))->width, 8);
}

TEST_F(LoaderTest, ThePackKeyComesFromThePackkeySetting) {
  WriteBytes("d0/keyed.bin", RegionPack({"r"}, 0x42444143));  // the key of "ABCD"
  Start(kConfig + "PACKKEY ABCD\n");
  EXPECT_EQ(LoaderPackKey(), 0x42444143u);
  LoadGroup("keyed", 0);
  RunAll();
  EXPECT_NE(RegionFind("keyed", "r"), 0);
  // A value of another length than four characters leaves the built-in key.
  LoaderShutdown();
  WriteText("KV01.CF", "PACKKEY ABC\n");
  ConfigRead("KV01.CF");
  LoaderInit();
  EXPECT_EQ(LoaderPackKey(), DefaultKey());
}

TEST_F(LoaderTest, WithoutSettingsEveryDirectoryIsBinBesideTheProgram) {
  fs::create_directory("bin");
  WriteBytes("bin/here.bin", RegionPack({"r"}));
  WriteText("bin/tlst", "-c listed -t a.bmp\n");
  WriteBytes("bin/a.bmp", MakeBmp(2, 2, 0));
  Start("");
  for (int d = 0; d < 3; ++d) EXPECT_STREQ(LoaderDirectory(d), ".\\bin\\") << d;
  LoadGroup("here", 0);
  LoadGroup("listed", 0);
  RunAll();
  EXPECT_NE(RegionFind("here", "r"), 0);
  EXPECT_NE(TexFind("listed", "a"), 0);
}

TEST_F(LoaderTest, TheShippedIconPackHoldsAll18IconsAt64By32) {
  fs::copy_file(fs::path(TL_SOURCE_DIR) / "data/bin/icon.bin", "d0/icon.bin");
  Start();
  ASSERT_TRUE(LoadGroup("icon", 0));
  RunAll();
  const char* names[] = {"iloaddata", "isavedata", "isavecg",  "iloadbase",   "iloadadd", "iaddon",
                         "iaddoff",   "imaskcol",  "imaskcg",  "imaskoff",    "imaskcolset",
                         "ihole",     "irotoff",   "iroton",   "iclear",      "imenuon",  "imenuoff",
                         "ihelp"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    int id = RegionFind("icon", name);
    ASSERT_NE(id, 0);
    const ImageRegion* r = RegionGet(id);
    const DeviceTexture* t = TexGet(r->texture);
    ASSERT_NE(t, nullptr);
    EXPECT_FLOAT_EQ(r->width * t->width, 64.0f);
    EXPECT_FLOAT_EQ(r->height * t->height, 32.0f);
  }
}

// ---------------------------------------------------------------------------------------------
// Damaged data ends the program with status 1 and one line naming the error
// ---------------------------------------------------------------------------------------------

TEST_F(LoaderTest, APackEndingExactlyAtItsLastChunkLoadsAndOneByteMoreIsFatal2) {
  std::vector<uint8_t> pack = RegionPack({"r"});
  WriteBytes("d0/exact.bin", pack);
  pack.push_back(0);
  WriteBytes("d0/extra.bin", pack);
  Start();
  LoadGroup("exact", 0);
  RunAll();
  EXPECT_NE(RegionFind("exact", "r"), 0);
  LoadGroup("extra", 0);
  EXPECT_EXIT(RunAll(), ::testing::ExitedWithCode(1), "data error 1/0/2: extra");
}

TEST_F(LoaderTest, ABodyLongerThanTheRestOfTheFileIsFatal3BeforeAnyAllocation) {
  PackWriter w;
  PackWriterInit(&w, DefaultKey());
  PackAddChunk(&w, kTagTex, 0x01000000, "abcd", 4);
  PackWriteU32(&w.bytes[8], 0xFFFFFFF0u);  // a body of 4 GB claimed in a file of 16 bytes
  WriteBytes("d0/big.bin", w.bytes);
  std::vector<uint8_t> oneShort = RegionPack({"r"});
  oneShort.pop_back();
  WriteBytes("d0/short.bin", oneShort);
  Start();
  LoadGroup("big", 0);
  EXPECT_EXIT({ std::atexit(PrintLargestBody); RunAll(); }, ::testing::ExitedWithCode(1),
              "data error 1/0/3: big\nlargest body 0");
  LoaderReset();
  LoadGroup("short", 0);
  EXPECT_EXIT(RunAll(), ::testing::ExitedWithCode(1), "data error 1/0/3: short");
}

// The bound is what is left of the file after the chunk's header, not the file's size: a body that would
// fit in the file but not in the rest of it is refused as well, and nothing is allocated for it. The
// largest body allocated stays that of the last whole chunk.
TEST_F(LoaderTest, ABodyThatFitsTheFileButNotTheRestAfterItsHeaderIsFatal3BeforeAnyAllocation) {
  const std::vector<uint8_t> first = RegionPack({"r"}), second = RegionPack({"s"});
  const uint32_t firstBody = static_cast<uint32_t>(first.size() - kPackChunkHeaderSize);
  // The pack with the body size of the chunk at `header` replaced.
  auto claiming = [](std::vector<uint8_t> pack, size_t header, uint32_t size) {
    PackWriteU32(&pack[header + 8], size);
    return pack;
  };
  std::vector<uint8_t> both = first;
  both.insert(both.end(), second.begin(), second.end());
  struct Case {
    const char* group;
    std::vector<uint8_t> pack;
    uint32_t largest;  // what LoaderLargestBody says at the end
  };
  const Case cases[] = {
      {"onemore", claiming(first, 0, firstBody + 1), 0},                  // one byte past the end
      {"wholefile", claiming(first, 0, uint32_t(first.size())), 0},       // as long as the file
      {"second", claiming(both, first.size(), uint32_t(both.size())), firstBody},  // after a whole chunk
  };
  for (const Case& c : cases) WriteBytes(fs::path("d0") / (std::string(c.group) + ".bin"), c.pack);
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    LoaderReset();
    ASSERT_TRUE(LoadGroup(c.group, 0));
    const std::string expected =
        "data error 1/0/3: " + std::string(c.group) + "\nlargest body " + std::to_string(c.largest) + "\n";
    EXPECT_EXIT({ std::atexit(PrintLargestBody); RunAll(); }, ::testing::ExitedWithCode(1), expected);
  }
}

TEST_F(LoaderTest, FatalCodesAndTheirDetailTexts) {
  struct Case {
    const char* group;
    std::vector<uint8_t> pack;  // empty: no pack at all
    const char* expected;
  };
  auto chunk = [](uint32_t tag, uint32_t version, std::vector<uint8_t> body) {
    PackWriter w;
    PackWriterInit(&w, DefaultKey());
    PackAddChunk(&w, tag, version, body.data(), body.size());
    return w.bytes;
  };
  std::vector<uint8_t> unterminatedName = {12, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};
  std::vector<uint8_t> cropPastEnd = {1, 0, 0, 0, 200, 0, 0, 0, 200, 0, 0, 0};
  cropPastEnd.resize(36);
  std::vector<uint8_t> badPicture = {12, 0, 0, 0, 14, 0, 0, 0, 3, 0, 0, 0, 'p', 0, 1, 2, 3};
  const Case cases[] = {
      {"none", {}, "data error 1/0/1: none"},
      {"half", std::vector<uint8_t>(7, 0), "data error 1/0/2: half"},
      {"tag", chunk(0x5A595857, 1, {}), "data error 1/0/20: tag/WXYZ/5a595857"},
      {"texv", chunk(kTagTex, 0x01000001, {}), "data error 1/0/12: texv/01000001/01000000"},
      {"cropv", chunk(kTagCrop, 0x02000000, {}), "data error 1/0/14: cropv/02000000/01000000"},
      {"mdlv", chunk(kTagModel, 0x01000000, {}), "data error 1/0/4: mdlv/01000000/02000000"},
      {"camv", chunk(kTagCamr, 0, {}), "data error 1/0/18: camv/00000000/01000000"},
      {"texname", chunk(kTagTex, 0x01000000, unterminatedName), "data error 1/0/13: texname"},
      {"texbad", chunk(kTagTex, 0x01000000, badPicture), "data error 1/0/13: texbad"},
      {"cropname", chunk(kTagCrop, 0x01000000, cropPastEnd), "data error 1/0/15: cropname"},
      {"cropcount", chunk(kTagCrop, 0x01000000, {9, 0, 0, 0}), "data error 1/0/15: cropcount"},
  };
  for (const Case& c : cases)
    if (!c.pack.empty()) WriteBytes(fs::path("d0") / (std::string(c.group) + ".bin"), c.pack);
  WriteText("tex/tlst", "-c listed\n");
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    LoaderReset();
    ASSERT_TRUE(LoadGroup(c.group, 0));
    EXPECT_EXIT(RunAll(), ::testing::ExitedWithCode(1), c.expected);
  }
}

// However a pack is damaged, loading it either succeeds or ends with status 1; it never crashes.
TEST_F(LoaderTest, DamagedCopiesOfTheIconPackNeverCrash) {
  std::ifstream in(fs::path(TL_SOURCE_DIR) / "data/bin/icon.bin", std::ios::binary);
  std::vector<uint8_t> pack((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(pack.size(), 100u);
  uint32_t firstBody = PackReadU32(&pack[8]);
  std::vector<std::vector<uint8_t>> damaged;
  for (size_t length : {size_t{1}, size_t{11}, size_t{13}, size_t{24}, size_t{100},
                        size_t{12} + firstBody, size_t{12} + firstBody + 5, pack.size() - 1})
    damaged.emplace_back(pack.begin(), pack.begin() + length);
  // Offsets and sizes inside the "TEX " body and the "CROP" chunk's count set to large values.
  size_t crop = 12 + firstBody;
  for (size_t at : {size_t{12}, size_t{16}, size_t{20}, crop + 12, crop + 16, crop + 20}) {
    damaged.push_back(pack);
    for (size_t i = at; i < at + 4; ++i) damaged.back()[i] = 0xFF;
  }
  for (size_t i = 0; i < damaged.size(); ++i)
    WriteBytes(fs::path("d0") / ("d" + std::to_string(i) + ".bin"), damaged[i]);
  Start();
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    LoaderReset();
    LoadGroup(("d" + std::to_string(i)).c_str(), 0);
    EXPECT_EXIT({ RunAll(); std::exit(1); }, ::testing::ExitedWithCode(1), "");
  }
}

}  // namespace
