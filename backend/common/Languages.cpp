#include "backend/common/Languages.h"

namespace quorvelle::backend {

const std::vector<Language>& languages() {
  // clang-format off
  static const std::vector<Language> kAll = {
      // code    ISO 639-3  name                program target freedict reverse mueller
      {"en",     "eng", "English",              true,  false, false, false, false},
      // The program's target languages, in its order.
      {"ru",     "rus", "Russian",              true,  true,  true,  false, true},
      {"uk",     "ukr", "Ukrainian",            true,  true,  false, false, false},
      {"es",     "spa", "Spanish",              true,  true,  true,  true,  false},
      {"fr",     "fra", "French",               true,  true,  true,  true,  false},
      {"de",     "deu", "German",               true,  true,  true,  true,  false},
      {"it",     "ita", "Italian",              true,  true,  true,  true,  false},
      {"pt",     "por", "Portuguese",           true,  true,  true,  true,  false},
      {"pl",     "pol", "Polish",               true,  true,  true,  true,  false},
      {"tr",     "tur", "Turkish",              true,  true,  true,  true,  false},
      {"nl",     "nld", "Dutch",                true,  true,  true,  true,  false},
      {"sv",     "swe", "Swedish",              true,  true,  true,  true,  false},
      {"cs",     "ces", "Czech",                true,  true,  true,  true,  false},
      {"el",     "ell", "Greek",                true,  true,  true,  true,  false},
      {"he",     "heb", "Hebrew",               true,  true,  false, false, false},
      {"ar",     "ara", "Arabic",               true,  true,  true,  true,  false},
      {"hi",     "hin", "Hindi",                true,  true,  true,  false, false},
      {"vi",     "vie", "Vietnamese",           true,  true,  false, false, false},
      {"id",     "ind", "Indonesian",           true,  true,  true,  false, false},
      {"ja",     "jpn", "Japanese",             true,  true,  true,  true,  false},
      {"ko",     "kor", "Korean",               true,  true,  false, false, false},
      {"zh-CN",  "",    "Chinese (Simplified)", true,  true,  false, false, false},
      {"zh",     "zho", "Chinese",              true,  false, false, false, false},
      // Languages the detector or Apertium's pairs name.
      {"ca", "cat", "Catalan"},   {"gl", "glg", "Galician"},  {"eo", "epo", "Esperanto"},
      {"eu", "eus", "Basque"},    {"is", "isl", "Icelandic"}, {"mk", "mkd", "Macedonian"},
      {"oc", "oci", "Occitan"},   {"bg", "bul", "Bulgarian"}, {"sr", "srp", "Serbian"},
      {"hr", "hrv", "Croatian"},  {"ro", "ron", "Romanian"},  {"da", "dan", "Danish"},
      {"no", "nor", "Norwegian"}, {"fi", "fin", "Finnish"},   {"hu", "hun", "Hungarian"},
      {"sk", "slk", "Slovak"},    {"sl", "slv", "Slovenian"}, {"th", "tha", "Thai"},
      {"fa", "fas", "Persian"},   {"ur", "urd", "Urdu"},      {"mr", "mar", "Marathi"},
      {"ne", "nep", "Nepali"},    {"la", "lat", "Latin"},     {"af", "afr", "Afrikaans"},
      {"et", "est", "Estonian"},  {"lv", "lav", "Latvian"},   {"lt", "lit", "Lithuanian"},
  };
  // clang-format on
  return kAll;
}

const Language* findLanguage(std::string_view code) {
  if (code.empty()) return nullptr;
  for (const auto& language : languages()) {
    if (language.code == code || language.iso3 == code) return &language;
  }
  return nullptr;
}

std::string languageNameOf(std::string_view code) {
  const Language* language = findLanguage(code);
  return std::string(language != nullptr ? language->name : code);
}

const std::vector<TargetLanguage>& targetLanguages() {
  static const std::vector<TargetLanguage> kTargets = [] {
    std::vector<TargetLanguage> targets;
    for (const auto& language : languages()) {
      if (!language.target) continue;
      targets.push_back({std::string(language.code), std::string(language.name),
                         language.freedict ? std::string(language.iso3) : std::string(),
                         language.reverseFreedict, language.mueller});
    }
    return targets;
  }();
  return kTargets;
}

const TargetLanguage* findTarget(std::string_view code) {
  for (const auto& language : targetLanguages()) {
    if (language.code == code) return &language;
  }
  return nullptr;
}

}  // namespace quorvelle::backend
