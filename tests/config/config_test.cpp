// The startup configuration file: what the table answers after reading a file of each shape.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "config/config.h"

namespace {

// Each case is written to a temporary file, read into the table that ConfigLookup searches without
// a handle, and checked by one lookup.
struct TextCase {
  const char* name;
  std::string file;
  const char* key;
  const char* value;  // null: the key is not found
};

// Found by googletest through the argument's namespace; without it a failing case would be shown
// as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// The process id keeps test processes running side by side off each other's file.
std::string ConfigPath() { return "/tmp/tl_config_" + std::to_string(getpid()) + ".cf"; }

void ReadText(const std::string& text) {
  std::string path = ConfigPath();
  // The temporary stream closes at the semicolon, so the text is written out before ConfigRead
  // opens the path.
  std::ofstream(path, std::ios::binary) << text;
  ConfigRead(path);
  std::remove(path.c_str());
}

// Numbering starts at 0: Pairs(65) ends with K64, so K63 is the 64th entry and K64 the 65th.
std::string Pairs(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "K" + std::to_string(i) + " " + std::to_string(i) + "\n";
  return out;
}

class ConfigTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ConfigTextTest, Lookup) {
  const TextCase& c = GetParam();
  ReadText(c.file);
  const char* found = ConfigLookup(c.key);
  if (c.value) {
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found, c.value);
  } else {
    // The message is streamed only when the check fails, so a null pointer is never printed.
    EXPECT_EQ(found, nullptr) << found;
  }
}

// Cases hold bare pointers into these strings, which therefore have to outlive the test run.
const std::string k126(126, 'n');
const std::string k127(127, 'n');

// A hash opens a comment only where a name is expected; as a value it is kept. Names and values
// may have 126 characters, and a longer one ends reading but leaves earlier entries. The literal
// after \x1A is split because B would otherwise be taken as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigTextTest,
    ::testing::Values(
        TextCase{"FirstEntryWins", "CLIENTW 800\nCLIENTW 1024\n", "CLIENTW", "800"},
        TextCase{"CommentLineSkipped", "# CLIENTW 1024\nCLIENTH 600\n", "CLIENTW", nullptr},
        TextCase{"LineAfterCommentRead", "# CLIENTW 1024\nCLIENTH 600\n", "CLIENTH", "600"},
        TextCase{"CommentGluedToText", "#window size\nCLIENTW 1024\n", "CLIENTW", "1024"},
        TextCase{"LoneHashOnItsLine", "#\nCLIENTW 1024\n", "CLIENTW", "1024"},
        TextCase{"HashStartsAValue", "CLIENTW #5\nCLIENTH 600\n", "CLIENTW", "#5"},
        TextCase{"HashValueThenNextPair", "CLIENTW #5\nCLIENTH 600\n", "CLIENTH", "600"},
        TextCase{"PairAcrossLines", "TEXP\n\n  .\\data\\tex\\ \t", "TEXP", ".\\data\\tex\\"},
        TextCase{"CarriageReturns", "CLIENTW\r\n800\r\n", "CLIENTW", "800"},
        TextCase{"LoneLastName", "CLIENTW 800 CLIENTH", "CLIENTH", nullptr},
        TextCase{"BeforeLoneLastName", "CLIENTW 800 CLIENTH", "CLIENTW", "800"},
        TextCase{"SixtyFourthStored", Pairs(65), "K63", "63"},
        TextCase{"SixtyFifthNotStored", Pairs(65), "K64", nullptr},
        TextCase{"CaseSensitive", "clientw 800\n", "CLIENTW", nullptr},
        TextCase{"Name126Kept", k126 + " v\n", k126.c_str(), "v"},
        TextCase{"Name127EndsReading", "A 1\n" + k127 + " v\nB 2\n", "B", nullptr},
        TextCase{"EntriesBeforeLimitStay", "A 1\n" + k127 + " v\nB 2\n", "A", "1"},
        TextCase{"Value127EndsReading", "A " + k127 + "\nB 2\n", "A", nullptr},
        TextCase{"Token1024EndsReading", "A 1\n#" + std::string(1023, 'x') + " B 2\n", "B", nullptr},
        TextCase{"TextEndByte", "A 1\n\x1A" "B 2\n", "B", nullptr},
        TextCase{"Empty", "", "A", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigIntTest, ParsesEveryCharacterAsADigit) {
  struct Case {
    const char* value;
    int32_t expect;
  };
  // For "12a", 'a' - '0' is 49, so 12 * 10 + 49 = 169. A minus anywhere negates the result, and
  // 4294967297, which is 2^32 + 1, wraps to 1.
  const Case cases[] = {{"1024", 1024}, {"12a", 169}, {"-640", -640}, {"6-40", -640},
                        {"0", 0},       {"4294967297", 1}};
  for (const Case& c : cases) {
    ReadText(std::string("CLIENTW ") + c.value + "\n");
    int32_t out = 99;
    EXPECT_TRUE(ConfigLookupInt("CLIENTW", &out)) << c.value;
    EXPECT_EQ(out, c.expect) << c.value;
  }
  // The table still holds only CLIENTW from the last case; the 99 shows that a failed lookup
  // writes 0.
  int32_t out = 99;
  EXPECT_FALSE(ConfigLookupInt("CLIENTH", &out));
  EXPECT_EQ(out, 0);
}

TEST(ConfigReadTest, MissingFileEmptiesTheTable) {
  // An entry has to be there first, or the final check would pass even if a failed read left the
  // table alone.
  ReadText("CLIENTW 800\n");
  ASSERT_NE(ConfigLookup("CLIENTW"), nullptr);
  ConfigRead("/nonexistent/KV01.CF");
  EXPECT_EQ(ConfigLookup("CLIENTW"), nullptr);
}

TEST(ConfigReadTest, BackslashPathOpens) {
  std::string dir = "/tmp/tl_cfgdir_" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::ofstream(dir + "/KV01.CF") << "MDATAP .\\bin\\\n";
  // On POSIX a backslash is an ordinary file name character, so this opens only if ConfigRead
  // converts it; backslashes inside values stay.
  ConfigRead(dir + "\\KV01.CF");
  EXPECT_STREQ(ConfigLookup("MDATAP"), ".\\bin\\");
  // The file goes first, since rmdir removes only an empty directory.
  std::remove((dir + "/KV01.CF").c_str());
  rmdir(dir.c_str());
}

}  // namespace
