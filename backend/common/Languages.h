#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvelle::backend {

// A language the backend meets: in the program's requests, in what the detector finds, in Apertium's and
// FreeDict's names.
struct Language {
  std::string_view code;  // as the program and the detector write it: ISO 639-1 ("ru"), or "zh-CN"
  std::string_view iso3;  // ISO 639-3 ("rus"), as Apertium and FreeDict name it; empty when none applies
  std::string_view name;  // its English name ("Russian")
  // One the program names: English, its target languages, Chinese as a whole ("zh"). The online engines
  // translate into these and tell a model their names.
  bool program = false;
  bool target = false;           // one of the program's target languages
  bool freedict = false;         // FreeDict has a dictionary from English into it (named by `iso3`)
  bool reverseFreedict = false;  // FreeDict also has one from it into English
  bool mueller = false;          // Müller's English-Russian dictionary covers it
};

// Every language the backend knows, one entry each.
const std::vector<Language>& languages();
// The language of an ISO 639-1 code as the program writes it, or of an ISO 639-3 code; nothing for
// another.
const Language* findLanguage(std::string_view code);
// The English name of `code` ("es": "Spanish", "cat": "Catalan"); the code itself when it names none.
std::string languageNameOf(std::string_view code);

// A target language of the program's settings and the dictionaries of the archive that cover it.
struct TargetLanguage {
  std::string code;  // as the program sends it ("ru", "zh-CN")
  std::string name;  // "Russian"
  // FreeDict's three-letter code ("rus"), empty where the archive has no FreeDict from English.
  std::string freedict;
  bool reverseFreedict = false;  // FreeDict also has a dictionary from this language into English
  bool mueller = false;          // Müller's English-Russian dictionary covers it
};

// The target languages of languages(), in the program's order.
const std::vector<TargetLanguage>& targetLanguages();
// Nothing when `code` is not one of the program's targets.
const TargetLanguage* findTarget(std::string_view code);

}  // namespace quorvelle::backend
