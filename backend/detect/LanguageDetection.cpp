#include "backend/detect/LanguageDetection.h"

#include <cstdio>  // the detector's header needs FILE
// The detector's header comes after the C library's.
#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <algorithm>
#include <array>
#include <map>

#include "backend/common/Text.h"

namespace quorvelle::backend {
namespace {

enum class Script { latin, cyrillic, greek, hebrew, arabic, devanagari, thai, hangul, kana, han, other };
constexpr std::size_t kScripts = 11;

Script scriptOf(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
      (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x1E00 && c <= 0x1EFF)) {
    return Script::latin;
  }
  if (c >= 0x400 && c <= 0x52F) return Script::cyrillic;
  if ((c >= 0x370 && c <= 0x3FF) || (c >= 0x1F00 && c <= 0x1FFF)) return Script::greek;
  if (c >= 0x5D0 && c <= 0x5FF) return Script::hebrew;
  if ((c >= 0x620 && c <= 0x64A) || (c >= 0x66E && c <= 0x6FF) || (c >= 0x750 && c <= 0x77F) ||
      (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF)) {
    return Script::arabic;
  }
  if (c >= 0x900 && c <= 0x97F) return Script::devanagari;
  if (c >= 0xE00 && c <= 0xE7F) return Script::thai;
  if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F)) {
    return Script::hangul;
  }
  if ((c >= 0x3041 && c <= 0x30FF && c != 0x30FB) || (c >= 0x31F0 && c <= 0x31FF) ||
      (c >= 0xFF66 && c <= 0xFF9F)) {
    return Script::kana;
  }
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
      (c >= 0x20000 && c <= 0x2FFFF)) {
    return Script::han;
  }
  return Script::other;
}

// Lower case for the Latin letters the dictionaries' languages write.
char32_t lower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && (c % 2) == 0 && !(c >= 0x138 && c <= 0x148)) {
    return c + 1;
  }
  return c;
}

bool isLetter(char32_t c) {
  return scriptOf(c) != Script::other || c == '\'' || c == 0x2019 || c == '-';
}

// The text's words, in lower case, without the punctuation around them.
std::vector<std::string> wordsOf(const std::u32string& text) {
  std::vector<std::string> words;
  std::string word;
  const auto flush = [&] {
    while (!word.empty() && (word.back() == '\'' || word.back() == '-')) word.pop_back();
    while (!word.empty() && (word.front() == '\'' || word.front() == '-')) word.erase(0, 1);
    if (!word.empty()) words.push_back(word);
    word.clear();
  };
  for (const char32_t c : text) {
    if (isLetter(c)) {
      appendUtf8(word, c == 0x2019 ? U'\'' : lower(c));
    } else {
      flush();
    }
  }
  flush();
  return words;
}

// CLD2's code as the program writes it.
std::string programCode(const char* code) {
  const std::string_view c(code == nullptr ? "" : code);
  if (c.empty() || c == "un" || c == "xx" || c == "xxx") return {};
  if (c.starts_with("zh")) return "zh-CN";
  if (c == "iw") return "he";
  if (c == "ms" || c == "in") return "id";  // Malay and Indonesian are one written language to it
  if (c == "nb" || c == "nn") return "no";
  return std::string(c);
}

// CLD2's guess for a text too short for it to be sure of (its best-effort mode), or "" when it has none.
std::string bestGuess(const std::string& valid) {
  bool reliable = false;
  CLD2::Language languages[3];
  int percents[3];
  double scores[3];
  int textBytes = 0;
  const CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
  return programCode(CLD2::LanguageCode(CLD2::ExtDetectLanguageSummary(
      valid.data(), static_cast<int>(valid.size()), true, &hints, CLD2::kCLDFlagBestEffort, languages,
      percents, scores, nullptr, &textBytes, &reliable)));
}

constexpr std::size_t kShortText = 6;
constexpr std::size_t kWordsChecked = 8;

}  // namespace

DetectedLanguage detectLanguage(std::string_view text, const std::vector<std::string>& dictionaryLanguages,
                                const KnowsWord& knows,
                                const std::function<bool(std::string_view code)>& served,
                                std::string_view unlikely, const std::vector<std::string>& preferred) {
  const std::u32string points = decodeValidUtf8(text);
  std::array<std::size_t, kScripts> counts{};
  bool ukrainian = false;
  bool russian = false;
  bool vietnamese = false;
  for (const char32_t c : points) {
    const Script script = scriptOf(c);
    if (script == Script::other) continue;
    ++counts[static_cast<std::size_t>(script)];
    ukrainian = ukrainian || c == U'і' || c == U'ї' || c == U'є' || c == U'ґ' || c == U'І' || c == U'Ї' ||
                c == U'Є' || c == U'Ґ';
    russian = russian || c == U'ы' || c == U'э' || c == U'ъ' || c == U'ё' || c == U'Ы' || c == U'Э' ||
              c == U'Ъ' || c == U'Ё';
    vietnamese =
        vietnamese || (c >= 0x1EA0 && c <= 0x1EF9) || c == 0x1A0 || c == 0x1A1 || c == 0x1AF || c == 0x1B0;
  }
  const auto count = [&](Script s) { return counts[static_cast<std::size_t>(s)]; };
  std::size_t letters = 0;
  for (const auto n : counts) letters += n;
  if (letters == 0) return {};

  std::size_t dominant = 0;
  for (std::size_t s = 1; s < kScripts; ++s) {
    if (counts[s] > counts[dominant]) dominant = s;
  }
  // Kana with kanji is Japanese; kanji alone Chinese.
  if (count(Script::kana) > 0 && count(Script::kana) + count(Script::han) >= letters / 2)
    return {"ja", "script"};
  switch (static_cast<Script>(dominant)) {
    case Script::greek:
      return {"el", "script"};
    case Script::hebrew:
      return {"he", "script"};
    case Script::hangul:
      return {"ko", "script"};
    case Script::han:
      return {"zh-CN", "script"};
    case Script::thai:
      return {"th", "script"};
    default:
      break;
  }

  // CLD2 takes valid UTF-8 only: the text as decoded, malformed bytes left out.
  std::string valid;
  valid.reserve(text.size());
  for (const char32_t c : points) appendUtf8(valid, c);
  bool reliable = false;
  CLD2::Language languages[3];
  int percents[3];
  double scores[3];
  int textBytes = 0;
  const CLD2::Language found =
      CLD2::ExtDetectLanguageSummary(valid.data(), static_cast<int>(valid.size()), true, nullptr, 0,
                                     languages, percents, scores, nullptr, &textBytes, &reliable);
  const std::string detected = programCode(CLD2::LanguageCode(found));

  switch (static_cast<Script>(dominant)) {
    case Script::cyrillic:
      if (ukrainian && !russian) return {"uk", "script"};
      if (russian && !ukrainian) return {"ru", "script"};
      if (reliable && !detected.empty()) return {detected, "detector"};
      return {"ru", "script"};
    case Script::arabic:
      return reliable && (detected == "fa" || detected == "ur") ? DetectedLanguage{detected, "detector"}
                                                                : DetectedLanguage{"ar", "script"};
    case Script::devanagari:
      return reliable && (detected == "mr" || detected == "ne") ? DetectedLanguage{detected, "detector"}
                                                                : DetectedLanguage{"hi", "script"};
    case Script::latin:
      if (vietnamese) return {"vi", "script"};
      break;
    default:
      return reliable && !detected.empty() ? DetectedLanguage{detected, "detector"} : DetectedLanguage{};
  }

  // Latin script.
  std::vector<std::string> words = wordsOf(points);
  const bool detectedServed = !served || served(detected);
  if (reliable && !detected.empty() && words.size() > kShortText && detectedServed)
    return {detected, "detector"};
  if (words.size() > kWordsChecked) words.resize(kWordsChecked);

  // Ties go to the first candidate: CLD2's choice, the user's own languages (a word several dictionaries
  // hold, "casa", is theirs), then for a single word English, for several the other languages first
  // (English's headword list is by far the largest, so it shares more words by chance).
  const auto isPreferred = [&](std::string_view code) {
    return code != unlikely && std::find(preferred.begin(), preferred.end(), code) != preferred.end();
  };
  std::vector<std::string> candidates;
  if (reliable && !detected.empty()) candidates.push_back(detected);
  for (const auto& code : preferred) {
    if (isPreferred(code) &&
        (code == "en" || std::find(dictionaryLanguages.begin(), dictionaryLanguages.end(), code) !=
                             dictionaryLanguages.end()))
      candidates.push_back(code);
  }
  // Several words CLD2 is unsure of: its best guess breaks ties between dictionaries. Every word of "do not"
  // or "we are" is a headword of English and of German's or Dutch's dictionary; CLD2 guesses English.
  if (!reliable && words.size() > 1) {
    if (const std::string guess = bestGuess(valid); !guess.empty()) candidates.push_back(guess);
  }
  if (words.size() <= 1) candidates.push_back("en");
  for (const auto& code : dictionaryLanguages) candidates.push_back(code);
  if (words.size() > 1) candidates.push_back("en");
  std::map<std::string, std::size_t> hits;
  std::string best;
  std::size_t bestHits = 0;
  for (const auto& code : candidates) {
    if (hits.contains(code)) continue;
    if (words.size() > 1 && !unlikely.empty() && code == unlikely && !(reliable && detected == code))
      continue;
    std::size_t n = 0;
    for (const auto& word : words) n += knows(code, word) ? 1 : 0;
    hits[code] = n;
    if (n > bestHits) {
      best = code;
      bestHits = n;
    }
  }
  const bool detectorHasDictionary =
      detected == "en" || std::find(dictionaryLanguages.begin(), dictionaryLanguages.end(), detected) !=
                              dictionaryLanguages.end();
  // Where CLD2 hesitates, the user's own language it names among its likely ones, or whose dictionary holds
  // as many of the words as its choice's: "Obrigado" is Portuguese to a Portuguese user, Galician to CLD2.
  const auto userLanguage = [&]() -> DetectedLanguage {
    for (const auto& code : preferred) {
      if (!isPreferred(code) || code == detected || (served && !served(code))) continue;
      const auto known = hits.find(code);
      if (known != hits.end() && known->second > 0 && known->second >= hits[detected])
        return {code, "dictionaries"};
      for (std::size_t i = 1; i < 3; ++i) {
        if (languages[i] != CLD2::UNKNOWN_LANGUAGE && percents[i] > 0 &&
            programCode(CLD2::LanguageCode(languages[i])) == code)
          return {code, "detector"};
      }
    }
    return {};
  };
  if (reliable && !detected.empty()) {
    // A text of three words or more CLD2 is sure of is overruled only by a dictionary holding every word
    // ("Kde je nádraží": Czech, though French knows "je").
    const bool sure = words.size() >= 3 && percents[0] >= 90 && bestHits < words.size();
    if (!sure && !isPreferred(detected)) {
      if (DetectedLanguage own = userLanguage(); !own.code.empty()) return own;
    }
    if (detectorHasDictionary) {
      return bestHits > hits[detected] && !sure ? DetectedLanguage{best, "dictionaries"}
                                                : DetectedLanguage{detected, "detector"};
    }
    // A language without a dictionary here: only a dictionary that holds every word overrules it (German's
    // holds three of the four words of "Bon dia a tothom", Catalan).
    if (words.size() >= 2 && bestHits == words.size()) return {best, "dictionaries"};
    // Nothing here translates it: the close relative it is taken for in short texts, where one is served and
    // its dictionary knows a word; else a language something translates, if its dictionary holds half the
    // words.
    if (!detectedServed) {
      static const std::map<std::string, std::vector<std::string>, std::less<>> kRelatives = {
          {"gl", {"es", "pt"}}, {"ca", {"es", "fr"}}, {"oc", {"fr", "es"}},
          {"ast", {"es"}},      {"no", {"sv"}},       {"da", {"sv"}}};
      if (const auto relatives = kRelatives.find(detected); relatives != kRelatives.end()) {
        std::string relative;
        for (const auto& code : relatives->second) {
          if (served(code) && (relative.empty() || hits[code] > hits[relative])) relative = code;
        }
        if (!relative.empty() && (hits[relative] > 0 || detected == "gl")) return {relative, "detector"};
      }
    }
    if (!detectedServed && bestHits > 0 && bestHits * 2 >= words.size() && served(best))
      return {best, "dictionaries"};
    return {detected, "detector"};
  }
  if (bestHits > 0) return {best, "dictionaries"};
  if (!detected.empty()) return {detected, "detector"};
  return {};
}

bool hasLetters(std::string_view text) {
  const auto points = decodeValidUtf8(text);
  return std::any_of(points.begin(), points.end(), [](char32_t c) { return scriptOf(c) != Script::other; });
}

}  // namespace quorvelle::backend
