// Text command buffers as a caller sees them: the bytes of the records TextPrint appends, the drop
// rule near capacity, the 2047-byte cut of a long format result and the 16-slot table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "text/text.h"

namespace {

// The buffer table is global, so a slot left taken would carry over into the next test. Alloc
// therefore notes each id it gets, and TearDown frees them even when an ASSERT ended the test
// early.
class TextBufferTest : public ::testing::Test {
 protected:
  int32_t Alloc(int32_t capacity) {
    const int32_t id = TextBufferAlloc(capacity);
    if (id >= 0) ids_.push_back(id);
    return id;
  }
  void TearDown() override {
    for (int32_t id : ids_) TextBufferFree(id);
  }
  static const uint8_t* Start(int32_t id) { return TextBufferTable.slots[id].start; }
  // The write position stands on the 'E' end mark, so the mark is not counted: one record with a
  // 4-byte text area gives 44.
  static ptrdiff_t Used(int32_t id) { return TextBufferTable.slots[id].write - TextBufferTable.slots[id].start; }
  static int Records(int32_t id) {
    int n = 0;
    for (auto* r = TextRecordFirst(id); r; r = TextRecordNext(id, r)) ++n;
    return n;
  }
  std::vector<int32_t> ids_;
};

TEST_F(TextBufferTest, RecordBytesFollowTheLayout) {
  const int32_t id = Alloc(256);
  ASSERT_GE(id, 0);
  EXPECT_EQ(Start(id)[0], 'E');
  TextPrint(id, 10, 2, 16, 400, -300, 0xFF102030u, "O %c", 'K');

  const uint8_t* b = Start(id);
  // Copying the bytes reads an integer at any offset without depending on alignment or on the
  // header's declared type.
  auto i32 = [&](int offset) {
    int32_t v;
    std::memcpy(&v, b + offset, 4);
    return v;
  };
  EXPECT_EQ(b[0], 'H');
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[2], 40);
  EXPECT_EQ(b[3], 0);
  // From here the stored order differs from the argument order: font, colour and then flags, with
  // x and y at 24 and 28. The text length 3 and its area 4 come last, before the text at 40.
  EXPECT_EQ(i32(4), 2);
  EXPECT_EQ(static_cast<uint32_t>(i32(8)), 0xFF102030u);
  EXPECT_EQ(i32(12), 10);
  EXPECT_EQ(i32(16), 16);
  EXPECT_EQ(i32(20), 16);
  EXPECT_EQ(i32(24), 400);
  EXPECT_EQ(i32(28), -300);
  EXPECT_EQ(i32(32), 3);
  EXPECT_EQ(i32(36), 4);
  EXPECT_EQ(std::memcmp(b + 40, "O K\0", 4), 0);
  EXPECT_EQ(b[44], 'E');
  EXPECT_EQ(Used(id), 44);
}

TEST_F(TextBufferTest, TextAreaIsLengthRoundedDownPlusFourAndZeroPadded) {
  struct Case {
    const char* text;
    int32_t area;
  };
  // The lengths sit on both sides of each multiple of four. 3 gives 0 + 4 = 4 and 4 gives 4 + 4 =
  // 8, so at least one zero byte always follows the text.
  const Case cases[] = {{"", 4}, {"A", 4}, {"ABC", 4}, {"ABCD", 8}, {"ABCDEFG", 8}, {"ABCDEFGH", 12}};
  const int32_t id = Alloc(1024);
  ASSERT_GE(id, 0);
  for (const Case& c : cases) TextPrint(id, 0, 0, 16, 0, 0, 0, "%s", c.text);

  int n = 0;
  ptrdiff_t offset = 0;
  for (auto* r = TextRecordFirst(id); r; r = TextRecordNext(id, r), ++n) {
    const Case& c = cases[n];
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(r) - Start(id), offset) << c.text;
    EXPECT_EQ(r->length, static_cast<int32_t>(std::strlen(c.text))) << c.text;
    EXPECT_EQ(r->areaSize, c.area) << c.text;
    for (int k = r->length; k < r->areaSize; ++k) EXPECT_EQ(TextRecordText(r)[k], 0) << c.text;
    offset += 40 + c.area;
  }
  EXPECT_EQ(n, 6);
  // Six headers of 40 and areas of 4 + 4 + 4 + 8 + 8 + 12 put the end mark at 280.
  EXPECT_EQ(Start(id)[offset], 'E');
}

TEST_F(TextBufferTest, EmptyFormatStoresALengthZeroRecord) {
  const int32_t id = Alloc(128);
  ASSERT_GE(id, 0);
  const char* empty = "";
  TextPrint(id, 0, 0, 16, 5, 5, 0xFFFFFFFFu, empty);
  const TextRecordHeader* r = TextRecordFirst(id);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->length, 0);
  EXPECT_EQ(r->areaSize, 4);
  EXPECT_EQ(Used(id), 44);
}

TEST_F(TextBufferTest, LongFormatResultIsCutTo2047Bytes) {
  // The buffer is far larger than the record, so the cut comes from the format limit and not from
  // the drop rule.
  const int32_t id = Alloc(65536);
  ASSERT_GE(id, 0);
  const std::string text(3000, 'X');
  TextPrint(id, 0, 0, 16, 0, 0, 0, "%s", text.c_str());
  const TextRecordHeader* r = TextRecordFirst(id);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->length, 2047);
  // 2047 rounds down to 2044, plus 4 makes 2048, which leaves exactly one byte for the closing
  // zero.
  EXPECT_EQ(r->areaSize, 2048);
  EXPECT_EQ(TextRecordText(r)[2046], 'X');
  EXPECT_EQ(TextRecordText(r)[2047], 0);
  EXPECT_EQ(Start(id)[40 + 2048], 'E');
}

// A record is dropped when used + 40 + length reaches capacity - 8; one byte shorter fits.
TEST_F(TextBufferTest, DropRuleAtCapacityMinusEight) {
  const int32_t capacity = 200;
  const int32_t id = Alloc(capacity);
  ASSERT_GE(id, 0);
  TextPrint(id, 0, 0, 16, 0, 0, 0, "%s", std::string(20, 'a').c_str());  // 40 + 24 bytes
  // The limit below is worked out from these 64 bytes, so the test stops here if they are wrong.
  ASSERT_EQ(Used(id), 64);

  const int32_t limit = capacity - 8 - 64 - 40;  // 88: the first length that is dropped
  TextPrint(id, 0, 0, 16, 0, 0, 0, "%s", std::string(limit, 'b').c_str());
  EXPECT_EQ(Records(id), 1);
  EXPECT_EQ(Used(id), 64);
  EXPECT_EQ(Start(id)[64], 'E');

  // A length of 87 gives 64 + 40 + 87 = 191, just under 192. Its area is 84 + 4 = 88, so 192 bytes
  // are used and the end mark still fits inside 200.
  TextPrint(id, 0, 0, 16, 0, 0, 0, "%s", std::string(limit - 1, 'c').c_str());
  EXPECT_EQ(Records(id), 2);
  EXPECT_LT(Used(id), capacity);
  EXPECT_EQ(Start(id)[Used(id)], 'E');

  // Full now for anything, even an empty text; the buffer is never written past its end.
  TextPrint(id, 0, 0, 16, 0, 0, 0, "%s", "");
  EXPECT_EQ(Records(id), 2);
}

TEST_F(TextBufferTest, ResetEmptiesAndPrintingGoesOnFromTheStart) {
  const int32_t id = Alloc(256);
  ASSERT_GE(id, 0);
  TextPrint(id, 0, 0, 16, 0, 0, 0, "one");
  TextPrint(id, 0, 0, 16, 0, 0, 0, "two");
  EXPECT_EQ(Records(id), 2);
  TextBufferReset(id);
  EXPECT_EQ(Records(id), 0);
  EXPECT_EQ(Start(id)[0], 'E');
  TextPrint(id, 0, 0, 16, 0, 0, 0, "three");
  // This must stop the test on failure, because the next line reads the text of the first record
  // without checking for null.
  ASSERT_EQ(Records(id), 1);
  EXPECT_STREQ(TextRecordText(TextRecordFirst(id)), "three");
}

TEST_F(TextBufferTest, SixteenSlotsThenMinusOneAndFreedSlotsComeBackFirst) {
  int32_t got = 0;
  while (Alloc(64) >= 0) ++got;
  int32_t inUse = 0;
  // The slots in use are counted in the table itself, since some may have been taken before this
  // test began; got only has to be at least 1.
  for (const TextBufferSlot& s : TextBufferTable.slots) inUse += s.active ? 1 : 0;
  EXPECT_EQ(inUse, kMaxTextBuffers);
  EXPECT_GE(got, 1);
  EXPECT_EQ(TextBufferAlloc(64), -1);

  const int32_t freed = ids_[ids_.size() / 2];
  TextBufferFree(freed);
  // The id leaves the list before Alloc adds it again; otherwise it would be listed twice. The
  // freed slot is the only free one, so it must be the one returned.
  ids_.erase(ids_.begin() + static_cast<ptrdiff_t>(ids_.size() / 2));
  EXPECT_EQ(Alloc(32), freed);
}

TEST_F(TextBufferTest, InactiveOrUnknownBuffersIgnoreEveryCall) {
  const int32_t id = Alloc(128);
  ASSERT_GE(id, 0);
  TextBufferFree(id);
  ids_.clear();
  TextPrint(id, 0, 0, 16, 0, 0, 0, "lost");
  TextBufferReset(id);
  TextBufferFree(id);
  EXPECT_EQ(TextRecordFirst(id), nullptr);
  // The ids are one below the range, the first one past it, and one so large that using it as an
  // index would reach far outside the table.
  for (int32_t bad : {-1, kMaxTextBuffers, 1 << 30}) {
    TextPrint(bad, 0, 0, 16, 0, 0, 0, "lost");
    TextBufferReset(bad);
    TextBufferFree(bad);
    EXPECT_EQ(TextRecordFirst(bad), nullptr);
  }
  // A capacity of zero or less gives the same -1 as a full table.
  EXPECT_EQ(TextBufferAlloc(0), -1);
  EXPECT_EQ(TextBufferAlloc(-5), -1);
}

}  // namespace
