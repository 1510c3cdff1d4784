// The program's texts in the user's language. The texts are written in the program in their source
// language (Japanese for the editor's boxes, dialogs and help; English for the picture decoders'
// reasons, the batch renderer's messages and the program's standard error lines) and wrapped in TR("..."); Translate looks each one up in the
// catalogue of the language the locale asks for and answers the text itself when the catalogue has
// no entry. A Japanese locale (LC_ALL, else LC_MESSAGES, else LANG starting with "ja") takes the
// catalogue "ja"; every other locale, C and POSIX included, takes "en". docs/translation.md tells how
// a text is added to the catalogues in po/.
#pragma once

#include <string>

namespace platform {

// The text in the chosen language; the same pointer as text when no catalogue translates it. The
// answer lives as long as the program. format_arg keeps printf checks on a translated format.
const char* Translate(const char* text) __attribute__((format_arg(1)));

// Chooses the catalogue for a locale name as the environment would give it ("ja_JP.UTF-8", "C");
// null goes back to the environment. Tests use it to show both languages in one program.
void SelectLanguage(const char* locale);

// "ja" or "en": the catalogue in use.
std::string CurrentLanguage();

// Whether the catalogue of language ("ja", "en") has an entry for text; the completeness test asks.
bool HasTranslation(const std::string& language, const std::string& text);

}  // namespace platform

// A text in the user's language. TR_MARK marks a text that is translated where it is used
// (TR(kTitle)) so that the catalogue check finds it at its definition.
#define TR(text) ::platform::Translate(text)
#define TR_MARK(text) text
