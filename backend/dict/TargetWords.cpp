#include "backend/dict/TargetWords.h"

#include "backend/common/Text.h"

#include <iconv.h>
#include <hunspell.hxx>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvelle::backend {
namespace {

// The code point at `i` (advancing past it); U+FFFD for a malformed byte.
char32_t nextCharacter(std::string_view text, std::size_t& i) {
  const auto point = codePointAt(text, i);
  i += point ? point->length : 1;
  return point ? point->value : U'\uFFFD';
}

std::vector<std::string_view> wordsOf(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

constexpr std::size_t kShortestFrequencyList = 5000;

// One target's list as a map from the word (in lower case) to its place.
using Ranks = std::unordered_map<std::string, std::size_t>;

const Ranks& ranksOf(std::string_view code) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<Ranks>, std::less<>> built;
  const std::lock_guard lock(mutex);
  if (const auto found = built.find(code); found != built.end()) return *found->second;
  auto ranks = std::make_unique<Ranks>();
  const std::string_view list = builtInFrequencyList(code);
  std::size_t start = 0;
  std::size_t place = 0;
  while (start < list.size()) {
    std::size_t end = list.find('\n', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view line = list.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    ++place;
    ranks->emplace(lowerCaseLetters(line), place);  // the first (most common) spelling wins
  }
  return *(built[std::string(code)] = std::move(ranks));
}

// A target's spelling dictionaries, the first of each set of names that is installed: a word is the
// target's when one of them has it (Portuguese as written in Portugal or in Brazil).
const std::vector<std::vector<std::string_view>>& spellingNames(std::string_view code) {
  static const std::map<std::string_view, std::vector<std::vector<std::string_view>>> names{
      {"ru", {{"ru_RU"}}},       {"es", {{"es_ES"}}}, {"fr", {{"fr_FR", "fr"}}},
      {"de", {{"de_DE"}}},       {"it", {{"it_IT"}}}, {"pt", {{"pt_PT"}, {"pt_BR"}}},
      {"pl", {{"pl_PL"}}},       {"tr", {{"tr_TR"}}}, {"nl", {{"nl_NL", "nl"}}},
      {"sv", {{"sv_SE"}}},       {"cs", {{"cs_CZ"}}}, {"el", {{"el_GR"}}},
      {"ar", {{"ar", "ar_SA"}}}, {"id", {{"id_ID"}}}};
  // Hindi's (hunspell-hi) is too small to tell a word from a non-word: it lacks most of the dictionary's.
  static const std::vector<std::vector<std::string_view>> none;
  const auto found = names.find(code);
  return found == names.end() ? none : found->second;
}

// One spelling dictionary, and the conversion of UTF-8 into its encoding when it has another.
class Speller {
 public:
  Speller(const std::filesystem::path& aff, const std::filesystem::path& dic)
      : hunspell_(aff.c_str(), dic.c_str()) {
    std::string encoding = hunspell_.get_dict_encoding();
    if (encoding.empty()) encoding = "ISO8859-1";  // hunspell's default
    if (encoding != "UTF-8" && encoding != "utf-8") {
      converter_ = iconv_open(encoding.c_str(), "UTF-8");
      if (converter_ == reinterpret_cast<iconv_t>(-1)) converter_ = nullptr;
    }
  }
  ~Speller() {
    if (converter_ != nullptr) iconv_close(converter_);
  }
  Speller(const Speller&) = delete;
  Speller& operator=(const Speller&) = delete;

  bool spells(std::string_view word) {
    const std::lock_guard lock(mutex_);  // hunspell keeps state between calls
    if (converter_ == nullptr) return hunspell_.spell(std::string(word));
    std::string in(word);
    std::string out(in.size() * 4 + 4, '\0');
    char* from = in.data();
    std::size_t fromLeft = in.size();
    char* to = out.data();
    std::size_t toLeft = out.size();
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    // A letter the dictionary's encoding cannot write is no letter of its language.
    if (iconv(converter_, &from, &fromLeft, &to, &toLeft) == static_cast<std::size_t>(-1)) return false;
    out.resize(out.size() - toLeft);
    return hunspell_.spell(out);
  }

  // The dictionary's suggestions for a misspelled word (UTF-8 dictionaries only).
  std::vector<std::string> suggestions(std::string_view word) {
    const std::lock_guard lock(mutex_);
    if (converter_ != nullptr) return {};
    return hunspell_.suggest(std::string(word));
  }

 private:
  std::mutex mutex_;
  Hunspell hunspell_;
  iconv_t converter_ = nullptr;
};

std::vector<Speller*> spellersOf(std::string_view code, const std::string& folder) {
  static std::mutex mutex;
  static std::map<std::string, std::vector<std::unique_ptr<Speller>>> opened;
  const std::lock_guard lock(mutex);
  const std::string key = folder + "\n" + std::string(code);
  auto found = opened.find(key);
  if (found == opened.end()) {
    std::vector<std::unique_ptr<Speller>> spellers;
    for (const auto& alternatives : spellingNames(code)) {
      for (const std::string_view name : alternatives) {
        const std::filesystem::path aff = std::filesystem::path(folder) / (std::string(name) + ".aff");
        const std::filesystem::path dic = std::filesystem::path(folder) / (std::string(name) + ".dic");
        std::error_code error;
        if (!std::filesystem::is_regular_file(aff, error) || !std::filesystem::is_regular_file(dic, error))
          continue;
        spellers.push_back(std::make_unique<Speller>(aff, dic));
        break;
      }
    }
    found = opened.emplace(key, std::move(spellers)).first;
  }
  std::vector<Speller*> out;
  for (const auto& speller : found->second) out.push_back(speller.get());
  return out;
}

std::u32string characters(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) out.push_back(nextCharacter(text, i));
  return out;
}

std::size_t editDistance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::optional<std::string> spellingCorrection(std::string_view code, std::string_view word,
                                              const std::string& folder) {
  if (word.empty() || word.find(' ') != std::string_view::npos || looksLikePronunciation(word))
    return std::nullopt;
  const std::u32string letters = characters(word);
  for (Speller* speller : spellersOf(code, folder)) {
    for (const std::string& suggestion : speller->suggestions(word)) {
      if (suggestion.find(' ') == std::string::npos && editDistance(letters, characters(suggestion)) == 1)
        return suggestion;
    }
  }
  return std::nullopt;
}

std::string accentsRestored(std::string_view code, std::string_view text, const std::string& folder) {
  static constexpr std::u32string_view kAccented = U"áéíóúüñÁÉÍÓÚÜÑ";
  static constexpr std::u32string_view kPlain = U"aeiouunAEIOUUN";
  // Only the accents differ: the same letters, an accented one where the word has its plain one.
  const auto onlyAccentsAdded = [](const std::u32string& word, const std::u32string& suggestion) {
    if (word.size() != suggestion.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (word[i] == suggestion[i]) continue;
      const auto at = kAccented.find(suggestion[i]);
      if (at == std::u32string_view::npos || kPlain[at] != word[i]) return false;
    }
    return true;
  };
  std::string out;
  out.reserve(text.size() + 8);
  const auto isAsciiLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (std::size_t i = 0; i < text.size();) {
    if (!isAsciiLetter(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && isAsciiLetter(text[end])) ++end;
    const std::string_view word = text.substr(i, end - i);
    // A word in plain letters only: one that has an accented letter already is as its writer wanted it.
    const bool whole = end == text.size() || static_cast<unsigned char>(text[end]) < 0x80;
    std::optional<std::string> corrected;
    if (whole && spellingOf(code, word, folder) == Spelling::NotAWord) {
      corrected = spellingCorrection(code, word, folder);
      if (corrected && !onlyAccentsAdded(characters(word), characters(*corrected))) corrected.reset();
    }
    out += corrected ? *corrected : std::string(word);
    i = end;
  }
  return out;
}

bool looksLikePronunciation(std::string_view text) {
  if (text.find('/') != std::string_view::npos || text.find('[') != std::string_view::npos) return true;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = nextCharacter(text, i);
    // IPA Extensions, spacing modifier letters (ˈ ˌ ː) and combining marks used in transcriptions.
    if ((c >= 0x250 && c <= 0x2AF) || (c >= 0x2B0 && c <= 0x2FF)) return true;
  }
  return false;
}

namespace {

// The stems by which Japanese's list, split into words as a tokeniser splits a sentence, counts an inflecting
// word written with kanji: a verb's "買う" by "買い" and "買っ" (the forms before "ます" and "て"), "食べる"
// by "食べ", an adjective's "大きい" by "大き" and "大きく", but not by a lone kanji, which the list counts
// in the compounds it stands in as well ("易" of "容易"). None for a word whose stem holds no kanji (a
// particle's or an auxiliary's kana are counted alone) or that ends in no kana of such an ending.
std::vector<std::string> japaneseStems(std::string_view word) {
  std::u32string letters = decodeValidUtf8(word);
  if (letters.size() < 2) return {};
  const char32_t last = letters.back();
  const std::u32string stem = letters.substr(0, letters.size() - 1);
  if (std::none_of(stem.begin(), stem.end(), [](char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }))
    return {};
  // A godan verb's last kana: its "-i" form's kana and the one before "て".
  static constexpr std::u32string_view kEndings = U"うくぐすつぬぶむる";
  static constexpr std::u32string_view kContinuative = U"いきぎしちにびみり";
  static constexpr std::u32string_view kBeforeTe = U"っいいしっんんんっ";
  std::vector<std::string> stems;
  if (const auto at = kEndings.find(last); at != std::u32string_view::npos) {
    stems.push_back(encodeUtf8(stem + kContinuative[at]));
    stems.push_back(encodeUtf8(stem + kBeforeTe[at]));
    // An ichidan verb's stem ("食べ"); the list splits a verb's kanji from its kana too ("送" of "送って").
    if (last == U'る') stems.push_back(encodeUtf8(stem));
  }
  if (last == U'い') {
    stems.push_back(encodeUtf8(stem + U'く'));
    if (stem.size() > 1) stems.push_back(encodeUtf8(stem));
  }
  return stems;
}

}  // namespace

std::optional<std::size_t> frequencyRank(std::string_view code, std::string_view text) {
  const Ranks& ranks = ranksOf(code);
  // A short list (Hindi's 2,968 words) leaves out common words: it cannot tell a rare word.
  if (ranks.size() < kShortestFrequencyList) return std::nullopt;
  std::optional<std::size_t> rarest;
  for (const std::string_view word : wordsOf(text)) {
    const auto found = ranks.find(lowerCaseLetters(word));
    if (found == ranks.end()) {
      std::optional<std::size_t> byStem;
      if (code == "ja") {
        for (const std::string& stem : japaneseStems(word)) {
          if (const auto stemmed = ranks.find(stem); stemmed != ranks.end())
            byStem = std::min(byStem.value_or(stemmed->second), stemmed->second);
        }
      }
      if (!byStem) return std::nullopt;
      rarest = std::max(rarest.value_or(0), *byStem);
      continue;
    }
    rarest = std::max(rarest.value_or(0), found->second);
  }
  return rarest;
}

Spelling spellingOf(std::string_view code, std::string_view text, const std::string& folder) {
  if (looksLikePronunciation(text)) return Spelling::NotAWord;
  const std::vector<Speller*> spellers = spellersOf(code, folder);
  if (spellers.empty()) return Spelling::Unchecked;
  const std::vector<std::string_view> words = wordsOf(text);
  if (words.empty()) return Spelling::NotAWord;
  for (std::string_view word : words) {
    // An exclamation's mark and a phrase's comma are no part of the word.
    while (!word.empty() && (word.back() == '!' || word.back() == ',' || word.back() == '?'))
      word.remove_suffix(1);
    if (word.empty()) continue;
    if (std::none_of(spellers.begin(), spellers.end(),
                     [&](Speller* speller) { return speller->spells(word); }))
      return Spelling::NotAWord;
  }
  return Spelling::Word;
}

std::optional<std::string> arabicPastTense(std::string_view imperative, const std::string& folder) {
  std::u32string letters;
  bool doubled = false;  // a shadda: "اتّفق", agreed, is the eighth form's past tense already
  for (const char32_t code : decodeValidUtf8(imperative)) {
    if (code == U'\u0651') doubled = true;
    // The vowel marks (fathatan to sukun, the dagger alif), which the past tense is written without.
    if ((code >= U'\u064B' && code <= U'\u0652') || code == U'\u0670') continue;
    // One word of Arabic letters only.
    if (code < U'\u0621' || code > U'\u064A') return std::nullopt;
    letters.push_back(code);
  }
  if (letters.size() < 4 || (letters[0] != U'\u0627' && letters[0] != U'\u0625')) return std::nullopt;
  if (letters[1] == U'\u0644') return std::nullopt;  // the article "ال"
  std::u32string past;
  if (letters.size() == 4) {
    if (doubled) return std::nullopt;
    past = letters.substr(1);
  } else {
    // A hamza written right ("إرسال", a sending) is a word: only the needless one is mended.
    if (spellingOf("ar", imperative, folder) == Spelling::Word) return std::nullopt;
    past = letters;
    past[0] = U'\u0627';
  }
  std::string written = encodeUtf8(past);
  if (written == imperative) return std::nullopt;
  if (spellingOf("ar", written, folder) != Spelling::Word) return std::nullopt;
  return written;
}

std::optional<std::string> indonesianVerb(std::string_view root) {
  if (root.size() < 3 || !std::all_of(root.begin(), root.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    return std::nullopt;
  const auto vowel = [](char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; };
  const std::string word(root);
  const char first = word.front();
  // A consonant before another (a loan: "kritik", "protes") stays after the prefix.
  const bool cluster = !vowel(first) && !vowel(word[1]);
  const std::string rest = word.substr(1);
  std::vector<std::string> active;
  const auto syllables = std::count_if(word.begin(), word.end(), vowel);
  if (syllables == 1) active.push_back("menge" + word);  // "cat": "mengecat"
  if (vowel(first) || first == 'g' || first == 'h') active.push_back("meng" + word);
  if (first == 'k') active.push_back(cluster ? "meng" + word : "meng" + rest);
  if (first == 'b' || first == 'f' || first == 'v') active.push_back("mem" + word);
  if (first == 'p') active.push_back(cluster ? "mem" + word : "mem" + rest);
  if (first == 'c' || first == 'd' || first == 'j' || first == 'z') active.push_back("men" + word);
  if (first == 't') active.push_back(cluster ? "men" + word : "men" + rest);
  if (first == 's') active.push_back(cluster || word.starts_with("sy") ? "men" + word : "meny" + rest);
  if (first == 'l' || first == 'm' || first == 'n' || first == 'r' || first == 'w' || first == 'y')
    active.push_back("me" + word);
  // An intransitive verb by "ber-" ("tanya": "bertanya"), "be-" before an "r" or a first syllable in "er"
  // ("renang": "berenang"; "kerja": "bekerja").
  std::optional<std::size_t> rank;
  std::string form;
  for (const std::string& prefixed : active) {
    if ((rank = frequencyRank("id", prefixed))) {
      form = prefixed;
      break;
    }
  }
  if (!rank) {
    for (const std::string& prefixed : {"ber" + word, "be" + word}) {
      if ((rank = frequencyRank("id", prefixed))) {
        form = prefixed;
        break;
      }
    }
  }
  // A root the language uses more than its prefixed form is a word of its own: "datang" (to come) is no
  // "mendatang" (coming), "tinggal" (to stay) no "meninggal" (to die).
  if (!rank) return std::nullopt;
  if (const auto own = frequencyRank("id", word); own && *own < *rank) return std::nullopt;
  return form;
}

}  // namespace quorvelle::backend
