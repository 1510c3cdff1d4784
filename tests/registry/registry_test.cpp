// The resource registry on a started headless device: the "disp" textures, registering by
// (group, base name), lookups, marks cutting the stack tables back, full tables, clamp
// addressing by name, image regions and what a device reset makes again.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device/device.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "resource/loader.h"
#include "resource/registry.h"

namespace {

// A 24-bit bottom-up bitmap of one colour, written by hand.
std::vector<uint8_t> Bitmap(int width, int height, uint32_t colour) {
  // Each row is padded up to a multiple of four bytes, as the bitmap format demands: width 3 gives
  // 9 bytes and a stride of 12, while width 300 gives 900 and needs no padding.
  const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
  // Pixel data starts at byte 54, after a 14-byte file header and a 40-byte info header. The same
  // 54 goes into the offset field below and into every pixel address, so they must change
  // together.
  const uint32_t size = uint32_t(54 + stride * height);
  std::vector<uint8_t> b(size, 0);
  // Header fields are little-endian, so the low byte goes first whatever the byte order of the
  // host.
  const auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(width));
  // A positive height means the bottom row is stored first. With a single colour the row order
  // can't show, so these bitmaps cannot catch a flipped picture.
  put32(22, uint32_t(height));
  b[26] = 1;
  b[28] = 24;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Pixels are stored blue, green, red. Colour 0x336699 becomes the bytes 99 66 33, and the
      // alpha seen later through Texel comes from decoding, as the file has none.
      uint8_t* p = b.data() + 54 + size_t(y) * stride + size_t(x) * 3;
      p[0] = uint8_t(colour);
      p[1] = uint8_t(colour >> 8);
      p[2] = uint8_t(colour >> 16);
    }
  return b;
}

// Reads one texel of the top level. A missing entry or an entry without a texture yields
// 0xDEADDEAD, so a comparison fails instead of crashing. The coordinates are not checked and must
// lie inside the texture.
uint32_t Texel(int id, int x = 0, int y = 0) {
  const DeviceTexture* t = TexGet(id);
  if (!t || !t->texture) return 0xDEADDEADu;
  const raster::Surface& s = t->texture->levels[0];
  // The pitch is in bytes and a texel takes four, so the division turns it into a row length in
  // texels.
  return s.argb[size_t(y) * (size_t(s.pitch) / 4) + x];
}

// The addressing mode is packed into the sampling flags. The tests below expect 1 for clamp and 0
// for wrap, separately for U and V.
int AddressU(const DeviceTexture* t) { return (t->samplingFlags >> kSampleAddressUShift) & kSampleAddressMask; }
int AddressV(const DeviceTexture* t) { return (t->samplingFlags >> kSampleAddressVShift) & kSampleAddressMask; }

class RegistryTest : public ::testing::Test {
 protected:
  // Order matters: the window needs the fresh headless state, the device needs the window, and the
  // registry makes its "disp" textures on the device. A failed assertion skips the test body, but
  // TearDown still runs.
  void SetUp() override {
    headless::Reset();
    window_ = platform::CreateMainWindow("KV", "registry test", platform::kStyleVisible, 0, 0, 320, 240,
                                         &RegistryTest::Procedure);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(InitGraphicsDevice(window_, 320, 240, 320, 240, nullptr, nullptr));
    RegistryInit();
    dir_ = std::string(TL_BINARY_DIR) + "/tests";
  }
  // Undoes SetUp in reverse, so textures go while the device still exists. The window may be null
  // here when SetUp failed early.
  void TearDown() override {
    RegistryShutdown();
    ShutdownGraphicsDevice();
    if (window_) platform::DestroyWindow(window_);
  }
  static intptr_t Procedure(platform::WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
    return platform::DefWindowProc(w, m, wp, lp);
  }
  // Writes a picture file under the test folder and returns its path.
  std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A fatal assertion can't be used in a function that returns a value, so a failed open is
    // recorded and the path is still returned.
    EXPECT_TRUE(f) << path;
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    // The path is noted even when opening failed. Removing a file that isn't there merely returns
    // an error, which the destructor ignores.
    files_.push_back(path);
    return path;
  }
  // Runs after TearDown, so the files stay on disk for as long as the registry and device are
  // alive.
  ~RegistryTest() override {
    for (const std::string& f : files_) std::remove(f.c_str());
  }

  platform::WindowHandle window_ = nullptr;
  std::string dir_;
  std::vector<std::string> files_;
};

}  // namespace

TEST(RegistryNames, BaseNameIsTheFileNameWithoutDirectoryAndExtension) {
  // Both slash kinds end a directory, and the name stops at the first dot after the last slash.
  // "dir/sub.d/pic.tar.gz" therefore gives "pic": the dot in "sub.d" doesn't count and both
  // extensions go.
  const std::pair<const char*, const char*> cases[] = {
      {".\\bin\\m0001.png", "m0001"}, {"dir/sub.d/pic.tar.gz", "pic"}, {"plain", "plain"},
      {"folder\\", ""},               {"mixed/a\\b.c", "b"},           {"", ""},
  };
  for (const auto& [text, want] : cases) {
    char out[64];
    ASSERT_TRUE(ResourceBaseName(text, out, sizeof out)) << text;
    EXPECT_STREQ(out, want) << text;
  }
  char small[4];
  // "toolong" needs eight bytes with its terminator and the buffer has four, so the call must
  // report failure rather than hand back a shortened name that could match another resource.
  EXPECT_FALSE(ResourceBaseName("toolong.png", small, sizeof small));
}

TEST(RegistryNames, HashTakesSixLowBitsOfEachCharacter) {
  EXPECT_EQ(NameHash(nullptr), 0u);
  EXPECT_EQ(NameHash(""), 0u);
  EXPECT_EQ(NameHash("A"), 0x20u);  // 0x41: bit 0 enters first and ends up sixth
  // FindWithoutGroupMatchesAnyGroup uses this same pair to force a hash collision, so a change to
  // the hash must keep the two names equal or that test loses its point.
  EXPECT_EQ(NameHash("a"), NameHash("!"));  // 0x61 and 0x21 share their six low bits
  EXPECT_NE(NameHash("iloaddata"), NameHash("isavedata"));
}

TEST_F(RegistryTest, StartRegistersTheSixDisplayColours) {
  const std::pair<const char*, uint32_t> colours[] = {
      {"wh", 0xFFFFFFFFu}, {"bl", 0xFF000000u},  {"gr", 0xFF00FF00u},
      {"cy", 0xFF00FFFFu}, {"mag", 0xFFFF00FFu}, {"nrm", 0xFF8080FFu},
  };
  EXPECT_EQ(TexCount(), 6);
  for (int i = 0; i < 6; ++i) {
    const int id = TexFind("disp", colours[i].first);
    // Ids count from 1 in order of registration, which leaves 0 free to mean "not found".
    EXPECT_EQ(id, i + 1) << colours[i].first;
    EXPECT_EQ(Texel(id), colours[i].second) << colours[i].first;
    EXPECT_EQ(TexGet(id)->width, 1);
    // The source size stays 0 for these colours, whereas a loaded picture carries the size of its
    // file.
    EXPECT_EQ(TexGet(id)->sourceWidth, 0);
  }
}

TEST_F(RegistryTest, SameFileTwiceGivesOneTexture) {
  const std::string path = WriteFile("m0001.bmp", Bitmap(300, 200, 0x336699));
  std::string windows_path = path;
  for (char& c : windows_path)
    if (c == '/') c = '\\';
  const int before = TexCount();
  const int id = TexLoadFile("pattern", path.c_str(), false);
  ASSERT_NE(id, 0);
  // The path differs only in its slashes, so it reduces to the same base name "m0001" and finds
  // the existing entry.
  EXPECT_EQ(TexLoadFile("pattern", windows_path.c_str(), false), id);
  const std::vector<uint8_t> bytes = Bitmap(8, 8, 0xFF0000);
  // Different bytes, folder and extension still give the old id, because only the group and base
  // name form the key. The size and colour checks below prove that the new picture did not replace
  // the first.
  EXPECT_EQ(TexLoadMemory("pattern", "elsewhere\\m0001.png", bytes.data(), bytes.size(), false), id);
  EXPECT_EQ(TexCount(), before + 1);
  const DeviceTexture* t = TexGet(id);
  // Each side is raised to a power of two on its own: 300 becomes 512 and 200 becomes 256. The
  // source fields keep the size before stretching.
  EXPECT_EQ(t->width, 512);
  EXPECT_EQ(t->height, 256);
  EXPECT_EQ(t->sourceWidth, 300);
  EXPECT_EQ(t->sourceHeight, 200);
  EXPECT_EQ(Texel(id, 100, 100), 0xFF336699u);
}

TEST_F(RegistryTest, FindWithoutGroupMatchesAnyGroup) {
  const std::vector<uint8_t> bytes = Bitmap(4, 4, 0x00FF00);
  const int id = TexLoadMemory("pattern", ".\\bin\\m0002.bmp", bytes.data(), bytes.size(), false);
  ASSERT_NE(id, 0);
  EXPECT_EQ(TexFind(nullptr, "m0002"), id);
  EXPECT_EQ(TexFind("pattern", "m0002"), id);
  EXPECT_EQ(TexFind("icon", "m0002"), 0);
  EXPECT_EQ(TexFind(nullptr, "m0002.bmp"), 0);  // lookups take the name as given

  // Names whose hashes agree are still told apart by their text, and the first in id order wins.
  const int a = TexCreateBlank("g1", "a", 1, 1, 0);
  // "!" and "a" have equal hashes, so this must get its own id, which a lookup by hash alone would
  // not give it.
  const int bang = TexCreateBlank("g1", "!", 1, 1, 0);
  const int a2 = TexCreateBlank("g2", "a", 1, 1, 0);
  EXPECT_NE(a, bang);
  EXPECT_NE(a, a2);
  EXPECT_EQ(TexFind(nullptr, "!"), bang);
  EXPECT_EQ(TexFind(nullptr, "a"), a);
  EXPECT_EQ(TexFind("g2", "a"), a2);
}

TEST_F(RegistryTest, ReleaseToMarkHandsTheSameIdsOutAgain) {
  ResourceMark mark{};
  // The mark records how full the tables are now. Everything registered after this point goes when
  // it is released, and everything before it stays.
  ResMarkTake(&mark);
  EXPECT_EQ(mark.flag, 1);
  const int text_before = RegistryNameTextUsed(1);
  const int groups_before = GroupCount();
  const std::vector<uint8_t> bytes = Bitmap(16, 16, 0x123456);
  const int first = TexLoadMemory("load", "xa", bytes.data(), bytes.size(), false);
  const int second = TexCreateBlank("load", "xb", 16, 16, 0);
  // A new group name as well as a texture, so the release has to cut back the group table too.
  const int third = TexCreateTarget("newgroup", "rt", 32, 32, 0);
  ASSERT_NE(first, 0);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(third, first + 2);
  ResMarkRelease(&mark);
  EXPECT_EQ(mark.flag, 0);
  // Ids are one above the table index, so with six "disp" textures the first new id is 7 and the
  // count falls back to 6.
  EXPECT_EQ(TexCount(), first - 1);
  EXPECT_EQ(GroupCount(), groups_before);
  EXPECT_EQ(RegistryNameTextUsed(1), text_before);
  EXPECT_EQ(TexGet(first), nullptr);
  EXPECT_EQ(TexFind("load", "xa"), 0);
  EXPECT_EQ(GroupFind("newgroup"), 0);
  // A different group and name still receive the old id. An id kept from before the release may
  // therefore silently refer to another texture afterwards.
  EXPECT_EQ(TexCreateBlank("other", "next", 2, 2, 0), first);
  // The "disp" textures below the mark are untouched.
  EXPECT_EQ(Texel(TexFind("disp", "gr")), 0xFF00FF00u);
}

TEST_F(RegistryTest, FullTablesRefuseAndChangeNothing) {
  char name[16];
  // Starts at the present count so that the id is always i + 1. The lookup of "t10" below relies
  // on this to expect 11.
  for (int i = TexCount(); i < kMaxTextures; ++i) {
    std::snprintf(name, sizeof name, "t%02d", i);
    ASSERT_EQ(TexCreateBlank("fill", name, 1, 1, 0), i + 1);
  }
  // The group "fill" already exists here, so the refused calls can only disturb the texture count
  // or the name text, and both are compared.
  const int text = RegistryNameTextUsed(1);
  EXPECT_EQ(TexCreateBlank("fill", "one_more", 1, 1, 0), 0);
  const std::vector<uint8_t> bytes = Bitmap(2, 2, 0);
  EXPECT_EQ(TexLoadMemory("fill", "loaded", bytes.data(), bytes.size(), false), 0);
  EXPECT_EQ(TexCount(), kMaxTextures);
  EXPECT_EQ(RegistryNameTextUsed(1), text);
  EXPECT_EQ(TexFind("fill", "t10"), 11);  // an existing name is still found in a full table
  // Creating an existing name returns its id even when the table is full, so the lookup must come
  // before the check for space.
  EXPECT_EQ(TexCreateBlank("fill", "t10", 1, 1, 0), 11);

  // Sixteen groups at most: a seventeenth new group refuses even a region.
  char group[16];
  // Regions are used because the texture table is already full. The texture "none" doesn't exist,
  // which is allowed, so only the group table can cause a refusal.
  for (int g = GroupCount(); g < kMaxGroupNames; ++g) {
    std::snprintf(group, sizeof group, "g%d", g);
    ASSERT_NE(RegionDefine(group, "r", 0, 0, 1, 1, "none"), 0) << group;
  }
  EXPECT_EQ(RegionDefine("seventeen", "r", 0, 0, 1, 1, "none"), 0);
  EXPECT_EQ(GroupFind("seventeen"), 0);
}

TEST_F(RegistryTest, NameTextFullRefusesLongNames) {
  ResourceMark mark{};
  // Taken before the text store is filled, so that the release at the end can give the space back.
  ResMarkTake(&mark);
  // One byte is left for the terminator, so the name fills the store exactly. A limit that is off
  // by one would refuse this name or leave a byte over.
  const std::string long_name(kTextureNameText - RegistryNameTextUsed(1) - 1, 'n');
  ASSERT_NE(TexCreateBlank("text", long_name.c_str(), 1, 1, 0), 0);
  EXPECT_EQ(RegistryNameTextUsed(1), kTextureNameText);
  const int count = TexCount();
  // Even a one-letter name needs two bytes with its terminator and none are left. The texture
  // count must not move, although that table still has room.
  EXPECT_EQ(TexCreateBlank("text", "x", 1, 1, 0), 0);
  EXPECT_EQ(TexCount(), count);
  ResMarkRelease(&mark);
  EXPECT_NE(TexCreateBlank("text", "x", 1, 1, 0), 0);
}

TEST_F(RegistryTest, ClpInTheNameClampsBothAxes) {
  const std::vector<uint8_t> bytes = Bitmap(8, 8, 0x808080);
  // The bytes are the same for both loaded pictures, so any difference in addressing comes from
  // the name alone.
  const int clamped = TexLoadMemory("icon", "frame_clp.bmp", bytes.data(), bytes.size(), false);
  const int wrapped = TexLoadMemory("icon", "frame.bmp", bytes.data(), bytes.size(), false);
  // The naming rule also covers textures made without a picture.
  const int blank = TexCreateBlank("icon", "edge_clp", 4, 4, 0);
  ASSERT_NE(clamped, 0);
  ASSERT_NE(wrapped, 0);
  ASSERT_NE(clamped, wrapped);
  EXPECT_EQ(AddressU(TexGet(clamped)), 1);
  EXPECT_EQ(AddressV(TexGet(clamped)), 1);
  EXPECT_EQ(AddressU(TexGet(wrapped)), 0);
  EXPECT_EQ(AddressV(TexGet(wrapped)), 0);
  EXPECT_EQ(AddressU(TexGet(blank)), 1);
  EXPECT_EQ(AddressV(TexGet(blank)), 1);
}

// The editor's pictures keep their own size and clamp their edges; the same bytes under the ordinary
// call keep the power-of-two stretch and wrap addressing, and a picture wider than 8192 stays whole.
TEST_F(RegistryTest, PicturesAtTheirOwnSizeKeepEveryPixelAndClamp) {
  struct Case {
    int w, h;
    int pow_w, pow_h;  // what TexLoadMemory makes of the same bytes
  };
  // The stretched sizes round up to a power of two and stop at 8192: 3 becomes 4, 5 becomes 8, 600
  // becomes 1024, and 9000 is cut to 8192.
  const Case cases[] = {{1, 1, 1, 1}, {3, 5, 4, 8}, {801, 600, 1024, 1024}, {9000, 3, 8192, 4}, {65535, 2, 8192, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const int mark_count = TexCount();
    // Each case needs its own mark, because "xa" and "other" are reused. Without the release the
    // second case would get the first case's textures back.
    ResourceMark mark{};
    ResMarkTake(&mark);
    const std::vector<uint8_t> bytes = Bitmap(c.w, c.h, 0x336699);
    const int own = TexLoadPicture("load", "xa", bytes.data(), bytes.size());
    const int stretched = TexLoadMemory("load", "other", bytes.data(), bytes.size(), false);
    ASSERT_NE(own, 0) << LastTextureError();
    ASSERT_NE(stretched, 0) << LastTextureError();
    const DeviceTexture* t = TexGet(own);
    EXPECT_EQ(t->width, c.w);
    EXPECT_EQ(t->height, c.h);
    EXPECT_EQ(t->sourceWidth, c.w);
    EXPECT_EQ(t->sourceHeight, c.h);
    EXPECT_EQ(AddressU(t), 1);
    EXPECT_EQ(AddressV(t), 1);
    // The far corner is the texel that would be missing if the picture had been cut short. For
    // 9000 by 3 it is column 8999 of row 2.
    EXPECT_EQ(Texel(own, c.w - 1, c.h - 1), 0xFF336699u);
    const DeviceTexture* p = TexGet(stretched);
    EXPECT_EQ(p->width, c.pow_w);
    EXPECT_EQ(p->height, c.pow_h);
    EXPECT_EQ(AddressU(p), 0);
    EXPECT_EQ(AddressV(p), 0);
    ResMarkRelease(&mark);
    EXPECT_EQ(TexCount(), mark_count);
  }
}

TEST_F(RegistryTest, BlankTexturesAndWritingPixels) {
  // A zero width still registers an entry with a valid id, but without a texture. Callers must not
  // take a nonzero id as proof that there is something to draw.
  const int empty = TexCreateBlank("load", "xa", 0, 16, 0);
  ASSERT_NE(empty, 0);
  EXPECT_EQ(TexGet(empty)->texture, nullptr);
  EXPECT_FALSE(TexWritePixels(empty, 0, 0, 1, 1, "\0\0\0\0"));

  const int one = TexCreateBlank("load", "dot", 1, 1, 0);
  ASSERT_NE(one, 0);
  const uint32_t green = 0xFF00FF00u;
  EXPECT_TRUE(TexWritePixels(one, 0, 0, 1, 1, &green));
  EXPECT_EQ(Texel(one), green);
  // The source holds one pixel and the rectangle asks for two, so the call must refuse before it
  // reads the data.
  EXPECT_FALSE(TexWritePixels(one, 0, 0, 2, 1, &green));  // leaves the texture
  EXPECT_FALSE(TexWritePixels(0, 0, 0, 1, 1, &green));
  EXPECT_FALSE(TexWritePixels(kMaxTextures + 1, 0, 0, 1, 1, &green));
  EXPECT_EQ(TexGet(0), nullptr);
  EXPECT_EQ(TexGet(-3), nullptr);
}

TEST_F(RegistryTest, FailedDecodeReturnsZeroButKeepsTheGroup) {
  const int count = TexCount();
  // Begins with the bitmap signature but ends inside the header, so it gets past a check of the
  // first two bytes.
  const uint8_t junk[] = {'B', 'M', 1, 2, 3};
  EXPECT_EQ(TexLoadMemory("broken", "bad", junk, sizeof junk, false), 0);
  EXPECT_EQ(TexLoadFile("broken", (dir_ + "/does_not_exist.png").c_str(), false), 0);
  EXPECT_EQ(TexCount(), count);
  // The group name is entered before decoding is tried and is not taken back on failure, so a bad
  // picture still uses one of the limited group places.
  EXPECT_NE(GroupFind("broken"), 0);
  EXPECT_EQ(TexFind("broken", "bad"), 0);
}

TEST_F(RegistryTest, RegionsFollowTheirGroupAndGoWithTheMark) {
  ResourceMark mark{};
  ResMarkTake(&mark);
  const std::vector<uint8_t> bytes = Bitmap(64, 64, 0xFFFFFF);
  const int sheet = TexLoadMemory("icon", ".\\bin\\sheet.png", bytes.data(), bytes.size(), false);
  ASSERT_NE(sheet, 0);
  // Region and texture names are both reduced to base names, so "dir\\sheet.png" finds the sheet
  // that was loaded from another folder.
  const int region = RegionDefine("icon", "iloaddata.png", 0.25f, 0.5f, 0.125f, 0.0625f, "dir\\sheet.png");
  // An unknown texture doesn't refuse the region. It is stored with texture id 0, which users of a
  // region have to expect.
  const int orphan = RegionDefine("icon", "imaskcol", 0, 0, 1, 1, "missing");
  ASSERT_NE(region, 0);
  EXPECT_EQ(RegionFind("icon", "iloaddata"), region);
  EXPECT_EQ(RegionFind(nullptr, "iloaddata"), region);
  EXPECT_EQ(RegionFind("load", "iloaddata"), 0);
  const ImageRegion* r = RegionGet(region);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->group, "icon");
  EXPECT_STREQ(r->name, "iloaddata");
  EXPECT_EQ(r->texture, sheet);
  EXPECT_FLOAT_EQ(r->u, 0.25f);
  EXPECT_FLOAT_EQ(r->v, 0.5f);
  EXPECT_FLOAT_EQ(r->width, 0.125f);
  EXPECT_FLOAT_EQ(r->height, 0.0625f);
  EXPECT_EQ(RegionGet(orphan)->texture, 0);
  // Defining the same name again returns the existing region and adds none.
  EXPECT_EQ(RegionDefine("icon", "iloaddata", 0, 0, 1, 1, "sheet"), region);

  ResMarkRelease(&mark);
  EXPECT_EQ(RegionFind("icon", "iloaddata"), 0);
  EXPECT_EQ(RegionGet(region), nullptr);
  EXPECT_EQ(GroupFind("icon"), 0);
  // Region names have their own text store, separate from the texture names. It was empty when the
  // mark was taken, so it must be empty again.
  EXPECT_EQ(RegistryNameTextUsed(2), 0);
}

TEST_F(RegistryTest, ReleaseEmptiesTheLoaderQueue) {
  ResourceMark mark{};
  ResMarkTake(&mark);
  // The queued request names a group that may not outlive the release, so releasing a mark must
  // drop waiting requests too. The step then finds nothing to do and returns 0.
  ASSERT_TRUE(LoaderEnqueue("icon", 0));
  ResMarkRelease(&mark);
  EXPECT_EQ(LoaderStep(), 0);
}

TEST_F(RegistryTest, RenderTargetsAndDepthSurfacesAreMadeAgainAfterAReset) {
  const int target = TexCreateTarget("tgt", "1", 320, 240, 0);
  ASSERT_NE(target, 0);
  const std::vector<uint8_t> bytes = Bitmap(4, 4, 0x00FF00);
  const int picture = TexLoadMemory("load", "xa", bytes.data(), bytes.size(), false);
  const int depth = DepthCreate("3d", "shadow", 128, 64, 1);
  ASSERT_NE(depth, 0);
  // Copied by value, since the losing and resetting calls change the entry in place and a pointer
  // would show only the new state.
  const DeviceTexture before = *TexGet(target);
  raster::Texture* const picture_texture = TexGet(picture)->texture;

  RegistryDeviceLost();
  EXPECT_EQ(TexGet(target)->texture, nullptr);
  EXPECT_EQ(TexGet(target)->surface, nullptr);
  // The size must survive the loss, because the reset call takes no arguments and has only the
  // table to make the target from.
  EXPECT_EQ(TexGet(target)->width, 320);
  EXPECT_EQ(DepthGet(depth)->surface, nullptr);
  EXPECT_EQ(TexGet(picture)->texture, picture_texture);  // managed textures stay

  RegistryDeviceReset();
  const DeviceTexture* after = TexGet(target);
  ASSERT_NE(after->texture, nullptr);
  EXPECT_NE(after->surface, nullptr);
  EXPECT_EQ(after->width, before.width);
  EXPECT_EQ(after->height, before.height);
  EXPECT_EQ(after->samplingFlags, before.samplingFlags);
  EXPECT_EQ(after->renderTarget, 1);
  EXPECT_EQ(after->format, before.format);
  ASSERT_NE(DepthGet(depth)->surface, nullptr);
  EXPECT_EQ(DepthGet(depth)->width, 128);
}

TEST_F(RegistryTest, ShutdownReleasesEverything) {
  ASSERT_NE(TexCreateBlank("load", "xa", 8, 8, 0), 0);
  // TearDown calls this a second time, so shutting down an empty registry must do no harm.
  RegistryShutdown();
  EXPECT_EQ(TexCount(), 0);
  EXPECT_EQ(GroupCount(), 0);
  EXPECT_EQ(TexFind("disp", "wh"), 0);
}
