// The catalogues are GNU message catalogues (.mo) made by msgfmt from po/*.po at build time, found in
// the locale folder beside the program (build/locale), in PREFIX/share/locale for an installed copy
// (the program lives in PREFIX/lib/tessalunde), else in the build's own locale folder (the test
// programs). They are read here rather than through gettext's own lookup: gettext answers the
// untranslated text under the C and POSIX locales and finds a catalogue only for a locale that is
// installed on the host, and the English catalogue must serve both.
#include "platform/translate.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"

#ifndef TL_BUILD_LOCALEDIR
#define TL_BUILD_LOCALEDIR ""
#endif

namespace platform {

namespace {

constexpr const char* kDomain = "tessalunde";

struct Catalogue {
  std::string language;
  std::unordered_map<std::string, std::string> entries;
};

std::mutex mutex;
// Every catalogue ever loaded stays, so that a text answered before SelectLanguage stays valid.
std::vector<std::unique_ptr<Catalogue>> loaded;
const Catalogue* current = nullptr;

uint32_t Word(const std::string& bytes, size_t at, bool swapped) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return swapped ? __builtin_bswap32(v) : v;
}

// The entries of one .mo file; an unreadable or damaged file gives none (the texts stay as written).
void ReadCatalogue(const std::string& path, Catalogue* into) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  if (length < 28 || length > (64 << 20)) return;
  in.seekg(0);
  std::string bytes(static_cast<size_t>(length), '\0');
  if (!in.read(bytes.data(), length)) return;
  const uint32_t magic = Word(bytes, 0, false);
  const bool swapped = magic == 0xde120495u;
  if (!swapped && magic != 0x950412deu) return;
  const uint64_t count = Word(bytes, 8, swapped);
  const uint64_t originals = Word(bytes, 12, swapped), translations = Word(bytes, 16, swapped);
  if (originals + count * 8 > bytes.size() || translations + count * 8 > bytes.size()) return;
  const auto text = [&](uint64_t table, uint64_t i, std::string* out) {
    const uint64_t size = Word(bytes, table + i * 8, swapped), at = Word(bytes, table + i * 8 + 4, swapped);
    if (at + size > bytes.size()) return false;
    out->assign(bytes, at, size);
    return true;
  };
  for (uint64_t i = 0; i < count; ++i) {
    std::string original, translation;
    if (!text(originals, i, &original) || !text(translations, i, &translation)) return;
    if (original.empty() || translation.empty()) continue;  // the header, or an entry not yet written
    into->entries.emplace(std::move(original), std::move(translation));
  }
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

const Catalogue* Load(const std::string& language) {
  for (const auto& c : loaded)
    if (c->language == language) return c.get();
  auto catalogue = std::make_unique<Catalogue>();
  catalogue->language = language;
  const std::string here = FolderOf(GetModuleFileName());
  const std::string tail = "/" + language + "/LC_MESSAGES/" + kDomain + ".mo";
  for (const std::string& folder : {here + "/locale", here + "/../../share/locale", std::string(TL_BUILD_LOCALEDIR)}) {
    if (folder.empty()) continue;
    ReadCatalogue(folder + tail, catalogue.get());
    if (!catalogue->entries.empty()) break;
  }
  loaded.push_back(std::move(catalogue));
  return loaded.back().get();
}

std::string LanguageOf(const char* locale) {
  return locale != nullptr && locale[0] == 'j' && locale[1] == 'a' &&
                 (locale[2] == '\0' || locale[2] == '_' || locale[2] == '.' || locale[2] == '@')
             ? "ja"
             : "en";
}

// POSIX's order: LC_ALL, then LC_MESSAGES, then LANG; unset or empty ones are passed over.
const char* EnvironmentLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "C";
}

const Catalogue* Current() {
  if (current == nullptr) current = Load(LanguageOf(EnvironmentLocale()));
  return current;
}

}  // namespace

const char* Translate(const char* text) {
  if (text == nullptr || text[0] == '\0') return text;
  std::lock_guard<std::mutex> lock(mutex);
  const Catalogue* catalogue = Current();
  const auto found = catalogue->entries.find(text);
  return found == catalogue->entries.end() ? text : found->second.c_str();
}

void SelectLanguage(const char* locale) {
  std::lock_guard<std::mutex> lock(mutex);
  current = Load(LanguageOf(locale != nullptr ? locale : EnvironmentLocale()));
}

std::string CurrentLanguage() {
  std::lock_guard<std::mutex> lock(mutex);
  return Current()->language;
}

bool HasTranslation(const std::string& language, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex);
  return Load(language)->entries.count(text) != 0;
}

}  // namespace platform
