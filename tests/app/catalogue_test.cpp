// Every text the program shows through TR("...") has an entry in the catalogue of the other language:
// a Japanese text in po/en.po, an English one (the decoders' and the renderer's reasons) in po/ja.po.
// The texts are gathered from src/ by xgettext, as a translator's template would be.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/translate.h"

namespace {

namespace fs = std::filesystem;

struct Text {
  std::string where;  // "src/editor/editor_file.cpp:29"
  std::string text;
};

// The msgid of a quoted .po line, its escapes undone.
std::string Unquote(const std::string& line) {
  std::string out;
  const size_t open = line.find('"'), close = line.rfind('"');
  for (size_t i = open + 1; i < close; ++i) {
    if (line[i] != '\\' || i + 1 >= close) {
      out += line[i];
      continue;
    }
    const char c = line[++i];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Every TR and TR_MARK text of the C++ files under root, with the first place it is written.
std::vector<Text> WrappedTexts(const fs::path& root, const fs::path& shownFrom) {
  std::string list;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (entry.path().filename().string().rfind("translate.", 0) == 0) continue;  // the macros themselves
    if (ext == ".cpp" || ext == ".h" || ext == ".inc")
      list += " '" + fs::relative(entry.path(), shownFrom).string() + "'";
  }
  const fs::path pot = fs::temp_directory_path() / ("tl_texts_" + std::to_string(getpid()) + ".pot");
  const std::string command = "cd '" + shownFrom.string() + "' && LC_ALL=C.UTF-8 xgettext --from-code=UTF-8 -k -kTR " +
                              "-kTR_MARK -C --no-wrap -o '" + pot.string() + "'" + list + " 2>&1";
  std::string output;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    EXPECT_EQ(pclose(pipe), 0) << "xgettext (Debian's gettext, see scripts/setup) failed: " << output;
  }
  std::vector<Text> texts;
  std::ifstream in(pot);
  std::string line, where;
  bool inId = false;
  while (std::getline(in, line)) {
    if (line.rfind("#: ", 0) == 0) {
      where = line.substr(3, line.find(' ', 3) == std::string::npos ? std::string::npos : line.find(' ', 3) - 3);
      inId = false;
    } else if (line.rfind("msgid ", 0) == 0) {
      texts.push_back({where, Unquote(line)});
      inId = true;
    } else if (inId && !line.empty() && line[0] == '"') {
      texts.back().text += Unquote(line);
    } else {
      inId = false;
    }
  }
  fs::remove(pot);
  std::vector<Text> shown;
  for (const Text& t : texts)
    if (!t.text.empty()) shown.push_back(t);  // the template's header
  return shown;
}

bool IsAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// One line for each text without an entry: where it is, which catalogue lacks it, how to add it.
std::string MissingEntries(const std::vector<Text>& texts) {
  std::string missing;
  for (const Text& t : texts) {
    const std::string language = IsAscii(t.text) ? "ja" : "en";
    if (platform::HasTranslation(language, t.text)) continue;
    std::string shown;
    for (char c : t.text) shown += c == '\n' ? std::string("\\n") : c == '"' ? std::string("\\\"") : std::string(1, c);
    missing += t.where + ": \"" + shown + "\" has no entry in po/" + language + ".po; add\n  msgid \"" + shown +
               "\"\n  msgstr \"...\"\nthere (docs/translation.md)\n";
  }
  return missing;
}

TEST(Catalogues, EveryTextTheProgramShowsHasAnEntryInTheOtherLanguage) {
  const std::vector<Text> texts = WrappedTexts(fs::path(TL_SOURCE_DIR) / "src", TL_SOURCE_DIR);
  // The gathering itself works: the overwrite question and the help are among the texts.
  bool question = false, help = false;
  for (const Text& t : texts) {
    question = question || t.text == "既存ファイルに上書きします";
    help = help || t.text.rfind("バージョン1.00\n", 0) == 0;
  }
  EXPECT_TRUE(question && help) << texts.size() << " texts gathered";
  EXPECT_EQ(MissingEntries(texts), "");
}

// A text without an entry is named with its place and the catalogue to add it to, in either language.
TEST(Catalogues, ATextWithoutAnEntryIsNamedWithItsPlace) {
  const fs::path root = fs::temp_directory_path() / ("tl_catalogue_" + std::to_string(getpid()));
  fs::create_directories(root / "src");
  std::ofstream(root / "src" / "new.cpp") << "void f() {\n  Box(TR(\"まだ誰も訳していない文です。\"));\n"
                                             "  Box(TR(\"PNG: a reason nobody wrote yet\"), TR(\"セーブしました\"));\n}\n";
  const std::string missing = MissingEntries(WrappedTexts(root / "src", root));
  fs::remove_all(root);
  EXPECT_EQ(missing,
            "src/new.cpp:2: \"まだ誰も訳していない文です。\" has no entry in po/en.po; add\n"
            "  msgid \"まだ誰も訳していない文です。\"\n  msgstr \"...\"\nthere (docs/translation.md)\n"
            "src/new.cpp:3: \"PNG: a reason nobody wrote yet\" has no entry in po/ja.po; add\n"
            "  msgid \"PNG: a reason nobody wrote yet\"\n  msgstr \"...\"\nthere (docs/translation.md)\n");
}

// The catalogue follows the locale: Japanese ones keep the texts as written, every other one,
// C and POSIX included, takes English.
TEST(Catalogues, TheLocaleChoosesTheLanguage) {
  struct Case {
    const char* locale;
    const char* language;
    const char* shown;
  };
  const Case cases[] = {{"ja_JP.UTF-8", "ja", "セーブしました"}, {"ja", "ja", "セーブしました"},
                        {"ja_JP.eucJP", "ja", "セーブしました"}, {"C", "en", "Saved"},
                        {"C.UTF-8", "en", "Saved"},            {"POSIX", "en", "Saved"},
                        {"en_US.UTF-8", "en", "Saved"},        {"de_DE.UTF-8", "en", "Saved"},
                        {"jav_ID", "en", "Saved"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    platform::SelectLanguage(c.locale);
    EXPECT_EQ(platform::CurrentLanguage(), c.language);
    EXPECT_STREQ(TR("セーブしました"), c.shown);
    EXPECT_STREQ(TR("a text no catalogue has"), "a text no catalogue has");
  }
  // From the environment: LC_ALL before LC_MESSAGES before LANG (this program runs under LC_ALL=ja_JP).
  setenv("LC_MESSAGES", "C", 1);
  platform::SelectLanguage(nullptr);
  EXPECT_EQ(platform::CurrentLanguage(), "ja");
  unsetenv("LC_MESSAGES");
}

}  // namespace
