// Which language a short text is in, as quick translate meets it: the script, CLD2 and the FreeDict
// dictionaries installed from Debian.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "backend/detect/LanguageDetection.h"
#include "backend/dict/DictdDictionary.h"

namespace {

using namespace quorvelle::backend;

// The dictionaries the backend asks: each language's into English, and English-German for English.
class InstalledDictionaries {
 public:
  InstalledDictionaries() {
    for (const char* code : {"es", "fr", "de", "it", "pt", "pl", "tr", "nl", "sv", "cs", "el", "ar", "ja"}) {
      languages_.push_back(code);
    }
    static const std::map<std::string, std::string> kFiles = {
        {"en", "eng-deu"}, {"es", "spa-eng"}, {"fr", "fra-eng"}, {"de", "deu-eng"}, {"it", "ita-eng"},
        {"pt", "por-eng"}, {"pl", "pol-eng"}, {"tr", "tur-eng"}, {"nl", "nld-eng"}, {"sv", "swe-eng"},
        {"cs", "ces-eng"}, {"el", "ell-eng"}, {"ar", "ara-eng"}, {"ja", "jpn-eng"}};
    for (const auto& [code, file] : kFiles) {
      const std::string base = "/usr/share/dictd/freedict-" + file;
      dictionaries_[code] = DictdDictionary::open(base + ".index", base + ".dict.dz");
    }
  }
  DetectedLanguage detect(std::string_view text, const std::vector<std::string>& preferred = {}) const {
    return detectLanguage(
        text, languages_,
        [this](std::string_view code, std::string_view word) {
          const auto it = dictionaries_.find(std::string(code));
          return it != dictionaries_.end() && it->second->contains(word);
        },
        {}, {}, preferred);
  }

 private:
  std::vector<std::string> languages_;
  std::map<std::string, std::unique_ptr<DictdDictionary>> dictionaries_;
};

TEST(LanguageDetectionTest, TellsShortTextsInSeveralScriptsAndLatinScriptLanguages) {
  const InstalledDictionaries dictionaries;
  struct Case {
    const char* text;
    const char* code;
    const char* how;
  };
  const Case cases[] = {
      // Latin script: CLD2, with the dictionaries settling short texts.
      {"The weather is nice today, so we are going to the park.", "en", "detector"},
      {"good morning", "en", "detector"},
      {"Hoy hace buen tiempo, así que vamos al parque.", "es", "detector"},
      {"buenos días", "es", "detector"},
      {"Das Wetter ist heute schön.", "de", "detector"},
      {"Guten Morgen", "de", "detector"},
      {"Il fait beau aujourd'hui.", "fr", "detector"},
      {"Hoje está um dia bonito.", "pt", "detector"},
      {"Dzień dobry", "pl", "detector"},
      {"Merhaba dünya", "tr", "detector"},
      {"Dobrý den", "cs", "detector"},
      {"Bon dia a tothom", "ca", "detector"},  // a language without a dictionary here
      {"God morgon", "sv", "dictionaries"},    // CLD2 takes it for English
      {"Oggi il tempo è bello e andiamo al parco.", "it", "detector"},
      {"Grazie mille", "it", "dictionaries"},  // CLD2 is sure it is Estonian
      {"Dank je wel", "nl", "dictionaries"},   // and unsure of this
      {"perro", "es", "dictionaries"},
      {"  Perro. ", "es", "dictionaries"},
      {"house", "en", "dictionaries"},
      // German's, Dutch's and Italian's dictionaries hold every word too; CLD2's guess breaks the tie.
      {"do not", "en", "dictionaries"},
      {"we are", "en", "dictionaries"},
      {"come in", "en", "dictionaries"},
      // Scripts only one language writes here, and Cyrillic by its letters.
      {"Привет, как дела?", "ru", "script"},
      {"Съешь ещё этих мягких булок", "ru", "script"},
      {"Привіт, як справи?", "uk", "script"},
      {"Καλημέρα κόσμε", "el", "script"},
      {"שלום עולם", "he", "script"},
      {"مرحبا بالعالم", "ar", "script"},
      {"नमस्ते दुनिया", "hi", "script"},
      {"こんにちは世界", "ja", "script"},
      {"東京タワー", "ja", "script"},
      {"你好世界", "zh-CN", "script"},
      {"안녕하세요", "ko", "script"},
      {"Xin chào thế giới", "vi", "script"},
      // Nothing to tell.
      {"12345 !?", "", ""},
      {"", "", ""},
      {"qzxvbnm", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const DetectedLanguage found = dictionaries.detect(c.text);
    EXPECT_EQ(found.code, c.code);
    EXPECT_EQ(found.how, c.how);
  }
}

// The user's own languages win where detection hesitates: a word several dictionaries hold, a short text
// CLD2 takes for a close relative or is unsure of. A text CLD2 is sure of stays its language.
TEST(LanguageDetectionTest, TheUsersOwnLanguagesWinWhereDetectionHesitates) {
  const InstalledDictionaries dictionaries;
  struct Case {
    const char* text;
    std::vector<std::string> preferred;
    const char* code;
  };
  const Case cases[] = {
      {"casa", {}, "en"},  // WordNet has it too, and ties go to English
      {"casa", {"pt"}, "pt"},
      {"casa", {"it", "es"}, "it"},
      {"casa", {"es"}, "es"},
      {"O gato", {}, "es"},  // Spanish-English knows "o" and "gato" as well
      {"O gato", {"pt"}, "pt"},
      {"Com vai?", {"pt"}, "pt"},
      {"Dobrý deň", {}, "sk"},  // Slovak to CLD2, which nothing here translates
      {"Dobrý deň", {"cs"}, "cs"},
      {"Hej", {"sv"}, "sv"},
      // Sure, or not the user's: left as they are.
      {"Ahoj, jak se máš?", {"pl"}, "cs"},
      {"Tack så mycket", {"es", "pt"}, "sv"},
      {"Muito obrigado", {"es"}, "pt"},
      {"Das Wetter ist heute schön.", {"nl"}, "de"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.preferred.empty() ? "" : " for " + c.preferred.front()));
    EXPECT_EQ(dictionaries.detect(c.text, c.preferred).code, c.code);
  }
}

// Malformed UTF-8 and a text of one long run of letters end in an answer, not a fault.
TEST(LanguageDetectionTest, MalformedAndLongTextsAreAnswered) {
  const InstalledDictionaries dictionaries;
  EXPECT_EQ(dictionaries.detect("\xff\xfe Hola, \xc3 amigo mío, \xe2\x82 ¿qué tal?").code, "es");
  const std::string english = [] {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "the weather is nice today and we walk in the park ";
    return text;
  }();
  EXPECT_EQ(dictionaries.detect(english).code, "en");
  EXPECT_EQ(dictionaries.detect(std::string(100'000, 'a')).code, "");
}

}  // namespace
