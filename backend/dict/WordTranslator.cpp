#include "backend/dict/WordTranslator.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>

#include "backend/common/ListText.h"
#include "backend/common/Text.h"
#include "backend/dict/TargetWords.h"
#include "backend/dict/WordTranslation.h"

namespace quorvelle::backend {
namespace {

// How many of an entry's translations are ranked by the reverse dictionary.
constexpr std::size_t kRankedCandidates = 8;
// How many of the German pivot's candidates its reverse dictionary is asked about.
constexpr std::size_t kPivotReverseChecked = 8;
// How many of the German words the pivot reads at most, where the first ones give nothing.
constexpr std::size_t kPivotGermanWords = 4;
// How many of the first candidates are asked whether they translate a phrase with the word in it: the
// three an answer shows, and those it may show in their place.
constexpr std::size_t kPhrasesChecked = 8;
// How many candidates the target's dictionary into German is asked about.
constexpr std::size_t kBackToGermanChecked = 8;
// Among how many of its translations into English the first German word must name the English word.
constexpr std::size_t kGermanBackNamed = 3;
// The largest dictionary into English that is read whole for its reverse index, in a fraction of a second
// (Polish-English, 2 MB compressed; Japanese-English, 9 MB, whose common headwords alone are read), not
// German-English (16 MB).
constexpr std::uintmax_t kReverseIndexedSize = 10 * 1024 * 1024;
// How many misspelled candidates the spelling dictionary is asked to correct (each asking costs a few
// milliseconds), when no candidate is spelled right.
constexpr std::size_t kCorrectionsTried = 3;
// How many of the reverse index's headwords become candidates.
constexpr std::size_t kReverseHeadwords = 8;
// The smallest index of a dictionary out of a target (about 8,000 headwords) that tells a word the target
// took over from English from a false friend.
constexpr std::uintmax_t kLoanCheckingIndexSize = 120 * 1024;
// The largest index of a dictionary into English (about 15,000 headwords) whose lacking one of the target's
// common words says nothing: French-English, Spanish-English, Swedish-English, Portuguese-English...
constexpr std::uintmax_t kSparseReverseIndexSize = 256 * 1024;
// How many cross-references in a row a word's entry is followed through.
constexpr int kReferencesFollowed = 3;

// How long after a dictionary's first opening its copy in short chunks is begun (once: the copy is kept): the
// backend's start is left to the popup's first answers, and a process that ends sooner (a test, a one-off
// command) makes none.
constexpr std::chrono::seconds kCopyDelay{20};

// The user's cache folder for this program ($XDG_CACHE_HOME/quorvelle or ~/.cache/quorvelle); empty when the
// environment names neither.
std::filesystem::path userCacheFolder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/')
    return std::filesystem::path(cache) / "quorvelle";
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
    return std::filesystem::path(home) / ".cache" / "quorvelle";
  return {};
}

bool isAsciiText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::vector<std::string> spaceSeparated(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Whether a reverse entry's headword line marks `form` a common word: JMdict's priority tags before it
// (" [ichi1]  [news2]  林檎 /../, 苹果 /../": 林檎 is common, 苹果 not).
bool marksCommon(std::string_view entry, std::string_view form) {
  const std::string_view head = entry.substr(0, entry.find('\n'));
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t end = head.find(',', start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view part = head.substr(start, end - start);
    const std::string_view before = part.substr(0, part.find('/'));
    const std::size_t at = before.find(form);
    if (at != std::string_view::npos) {
      const std::string_view tags = before.substr(0, at);
      for (const std::string_view tag : {"[ichi1]", "[news1]", "[spec1]", "[spec2]"}) {
        if (tags.find(tag) != std::string_view::npos) return true;
      }
      return false;
    }
    start = end + 1;
  }
  return false;
}

// The headword an entry that gives no translation of its own points at: Müller's "= columnar" (an ASCII
// word after "="), an inflected form's "_p. от write" or "_pl. от mouse 1" and a dialect's "см. worry" (the
// word after "от" or "см.", and the Roman number of its homonym: "_p. от can I", the verb, not "can II", a
// tin), FreeDict's "see: {forget sth.}" (the word with an object); empty when none. Not a pronoun's object
// case ("them": "_obj. от they"): the subject's translation ("они") is no translation of it.
struct Reference {
  std::string headword;
  std::string homonym;  // "I", "II"; empty when the reference names none
};
Reference crossReference(const std::vector<std::string>& entries, std::string_view word, bool mueller) {
  for (const std::string& entry : entries) {
    if (mueller) {
      for (const std::string_view marker : {std::string_view("от "), std::string_view("см. ")}) {
        const auto of = entry.find(marker);
        if (of == std::string::npos) continue;
        if (std::string_view(entry).substr(0, of).ends_with("_obj. ")) continue;
        std::string target;
        std::size_t i = of + marker.size();
        for (; i < entry.size(); ++i) {
          const char c = entry[i];
          if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) break;
          target.push_back(c);
        }
        std::string homonym;
        if (i < entry.size() && entry[i] == ' ') {
          std::size_t end = i + 1;
          while (end < entry.size() && (entry[end] == 'I' || entry[end] == 'V')) ++end;
          if (end > i + 1 &&
              (end == entry.size() || std::string_view(" \n;,)").find(entry[end]) != std::string_view::npos))
            homonym = entry.substr(i + 1, end - i - 1);
        }
        if (!target.empty() && target != word) return {target, homonym};
      }
      const auto equals = entry.find("= ");
      if (equals == std::string::npos) continue;
      std::string target;
      for (std::size_t i = equals + 2; i < entry.size(); ++i) {
        const char c = entry[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == ' ')) break;
        target.push_back(c);
      }
      while (!target.empty() && target.back() == ' ') target.pop_back();
      if (!target.empty() && target != word) return {target, {}};
      continue;
    }
    for (std::size_t open = entry.find('{'); open != std::string::npos; open = entry.find('{', open + 1)) {
      const std::size_t close = entry.find('}', open);
      if (close == std::string::npos) break;
      const std::string_view target = std::string_view(entry).substr(open + 1, close - open - 1);
      for (const std::string_view object : {" sth.", " sb.", " sb./sth.", " oneself"}) {
        if (target.size() == word.size() + object.size() && target.starts_with(word) &&
            target.ends_with(object))
          return {std::string(target), {}};
      }
    }
  }
  return {};
}

// The part of a Müller entry about one of its homonyms ("can": "_I ... _v. мочь", "_II ... _n. бидон"):
// the headword's line and the lines from the homonym's number up to the next one's; the whole entry where
// it numbers none so.
std::string muellerHomonym(const std::string& entry, const std::string& homonym) {
  const std::string wanted = "_" + homonym + " ";
  std::string kept;
  bool inside = false;
  bool found = false;
  std::size_t start = 0;
  for (std::size_t lineNumber = 0; start < entry.size(); ++lineNumber) {
    const std::size_t end = std::min(entry.find('\n', start), entry.size());
    const std::string_view line = std::string_view(entry).substr(start, end - start);
    const std::size_t text = line.find_first_not_of(' ');
    const std::string_view trimmed = text == std::string_view::npos ? std::string_view() : line.substr(text);
    if (trimmed.starts_with("_I") && trimmed.size() > 2 &&
        (trimmed[2] == ' ' || trimmed[2] == 'I' || trimmed[2] == 'V')) {
      inside = trimmed.starts_with(wanted);
      found = found || inside;
    }
    if (lineNumber == 0 || inside) {
      kept += line;
      kept += '\n';
    }
    start = end + 1;
  }
  return found ? kept : entry;
}

// The entries of an exclamation ("come!": "pojď", "eat!": "jez", the imperatives English-Czech enters apart)
// left out where the word, a verb, has entries of its own: an imperative is no translation of the verb (an
// interjection's is: "hi!": "Hallo!").
void withoutExclamations(std::vector<std::string>& entries, std::string_view word, const WordNet& english) {
  if (word.ends_with('!') || english.partOfSpeechUse(asciiLower(std::string(word)))[1] == 0) return;
  const auto exclaimed = [](const std::string& entry) {
    std::string_view head = std::string_view(entry).substr(0, entry.find('\n'));
    head = head.substr(0, head.find_first_of("/<["));
    while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
    return head.ends_with('!');
  };
  if (!std::all_of(entries.begin(), entries.end(), exclaimed)) std::erase_if(entries, exclaimed);
}

// German tells a noun from its homograph by the capital: "würde" (would) is not "Würde" (dignity), "Zahlen"
// (numbers) not "zahlen" (to pay). The entries of `german` written with the other case of its first letter
// and tagged a noun, verb, adjective or adverb are left out (an untagged one may be the word miswritten:
// German-Dutch's "potential"); not an adjective's noun, which names what the adjective says ("letzter":
// "Letzter", the last one; "lokal": "Lokal").
void withoutCapitalisedHomographs(std::vector<std::string>& entries, std::string_view german,
                                  char partOfSpeech) {
  if (german.empty()) return;
  const char first = german.front();
  const bool upper = first >= 'A' && first <= 'Z';
  if (!upper && !(first >= 'a' && first <= 'z')) return;
  if (!upper && partOfSpeech == 'a') return;
  std::erase_if(entries, [&](const std::string& entry) {
    if (entry.size() <= german.size() || entry.front() == first ||
        std::string_view(" \n/<").find(entry[german.size()]) == std::string_view::npos)
      return false;
    const std::string_view head = std::string_view(entry).substr(0, entry.find('\n'));
    const std::size_t tag = head.find('<');
    if (tag == std::string_view::npos) return false;
    const std::string_view tagged = head.substr(tag + 1);
    const bool word = tagged.starts_with("n>") || tagged.starts_with("n,") || tagged.starts_with("v>") ||
                      tagged.starts_with("v,") || tagged.starts_with("adj") || tagged.starts_with("adv");
    return word && asciiLower(entry.substr(0, german.size())) == asciiLower(std::string(german));
  });
}

// A sense's line that ends with the next sense's number ("Bar <n, fem>" in German-Swedish: "bar 2.", its
// translation, then the number of the sense explained below it): the number is cut off.
void withoutNextSenseNumber(std::string& entry) {
  std::size_t end = entry.size();
  if (end < 3 || entry[end - 1] != '.') return;
  std::size_t digits = end - 1;
  while (digits > 0 && entry[digits - 1] >= '0' && entry[digits - 1] <= '9') --digits;
  if (digits == end - 1 || digits < 2 || entry[digits - 1] != ' ' || entry[digits - 2] == '\n') return;
  entry.resize(digits - 1);
}

// Whether an item names the word's grammar rather than translating it, as Müller does for function words
// ("would": "вспомогательный глагол", an auxiliary verb; "the": "определённый артикль"): a phrase that ends
// in the word for a verb or an article.
bool describesGrammar(std::string_view code, std::string_view item) {
  if (code != "ru" || item.find(' ') == std::string_view::npos) return false;
  return item.ends_with(" глагол") || item.ends_with(" артикль");
}

// Whether `form` is a rarer written form the entry gives beside a common one ("苹果" beside "[ichi1] 林檎"):
// the common one is what a user writes.
bool rarerWrittenForm(std::string_view entry, std::string_view form) {
  const std::string_view head = entry.substr(0, entry.find('\n'));
  const bool anyCommon = head.find("[ichi1]") != std::string_view::npos ||
                         head.find("[news1]") != std::string_view::npos ||
                         head.find("[spec1]") != std::string_view::npos;
  return anyCommon && head.find(form) != std::string_view::npos && !marksCommon(entry, form);
}

// Whether `word` is a reflexive verb's infinitive in the target: Spanish "unirse", Italian "unirsi",
// Portuguese "juntar-se", French "se joindre" and "s'asseoir".
bool reflexiveInfinitive(std::string_view code, std::string_view word) {
  if (word.find(' ') != std::string_view::npos && !(code == "fr" && word.starts_with("se "))) return false;
  if (code == "es") return word.ends_with("arse") || word.ends_with("erse") || word.ends_with("irse");
  if (code == "it") return word.ends_with("arsi") || word.ends_with("ersi") || word.ends_with("irsi");
  if (code == "pt") return word.ends_with("ar-se") || word.ends_with("er-se") || word.ends_with("ir-se");
  if (code == "fr") {
    const std::size_t space = word.find(' ');
    return (word.starts_with("se ") && space == 2 && word.find(' ', 3) == std::string_view::npos) ||
           (word.starts_with("s'") && word.size() > 4);
  }
  return false;
}

// The part of speech a single word of the target shows by its ending, where its dictionary tags none: the
// infinitive's ending (Czech "jíst", "vidět"; Polish "jeść", but not the nouns in "-ość"; Turkish "yemek",
// "bakmak"), and Czech's masculine adjective ("velký"); a reflexive infinitive, which is no guess: "pool"
// into Spanish is no longer "unirse" (to join) first. 0 when it tells nothing.
char partOfSpeechByEnding(std::string_view code, std::string_view word) {
  if (word.empty()) return 0;
  if (reflexiveInfinitive(code, word)) return 'v';
  if (word.find(' ') != std::string_view::npos) return 0;
  if (code == "cs") {
    if (word.ends_with("t") || word.ends_with("ci")) return 'v';
    if (word.ends_with("ý")) return 'a';
  }
  if (code == "pl" && word.ends_with("ć") && !word.ends_with("ość")) return 'v';
  if (code == "tr" && word.size() > 4 && (word.ends_with("mak") || word.ends_with("mek"))) return 'v';
  return 0;
}

// The gender a FreeDict tag names after the first `before` in `text` ("Tag <masc>", "Tag /taːk/ <n, masc>"):
// "masc", "fem" or "neut"; empty when there is none.
std::string_view genderAfter(std::string_view text, std::string_view before) {
  const std::size_t at = text.find(before);
  if (at == std::string_view::npos) return {};
  const std::size_t end = text.find('>', at + before.size());
  if (end == std::string_view::npos) return {};
  const std::string_view tag = text.substr(at + before.size(), end - at - before.size());
  for (const std::string_view gender : {"masc", "fem", "neut"}) {
    if (tag.find(gender) != std::string_view::npos) return gender;
  }
  return {};
}

// The American spelling of a British word: "colour" -> "color", "grey" -> "gray", "centre" -> "center"; the
// word itself when it has none.
std::string americanSpelling(std::string word) {
  if (word == "grey") return "gray";
  if (word.size() > 4 && word.ends_with("our") && word != "your" && word != "hour" && word != "flour" &&
      word != "four" && word != "pour" && word != "tour" && word != "sour" && word != "scour" &&
      word != "devour" && word != "detour" && word != "contour" && word != "amour") {
    word.erase(word.size() - 2, 1);  // "colour" -> "color"
    return word;
  }
  if (word.size() > 5 && word.ends_with("tre") && word != "genre") {
    word.replace(word.size() - 2, 2, "er");  // "centre" -> "center"
  }
  return word;
}

// The British spellings an American one may have ("program" -> "programme", "jewelry" -> "jewellery",
// "center" -> "centre", "catalog" -> "catalogue", "defense" -> "defence"): each only a guess, to be
// checked against WordNet.
std::vector<std::string> britishSpellings(const std::string& word) {
  static const std::pair<std::string_view, std::string_view> kEndings[] = {
      {"am", "amme"},   {"elry", "ellery"}, {"er", "re"},   {"or", "our"},         {"og", "ogue"},
      {"ense", "ence"}, {"ize", "ise"},     {"yze", "yse"}, {"ization", "isation"}};
  std::vector<std::string> spellings;
  for (const auto& [american, british] : kEndings) {
    if (word.size() > american.size() + 2 && word.ends_with(american))
      spellings.push_back(word.substr(0, word.size() - american.size()) + std::string(british));
  }
  return spellings;
}

// The part of speech an inflected form's ending tells (0-3: noun, verb, adjective, adverb), where its base
// is used so: a verb's "-ing" and "-ed" ("powered", "shipping": the verbs, not the nouns "power" and
// "ship"), an adjective's "-er" and "-est", a noun's plural; -1 when it tells none.
int inflectedPartOfSpeech(std::string_view word, std::string_view base, const WordNet& english) {
  const auto use = english.partOfSpeechUse(base);
  if ((word.ends_with("ing") || word.ends_with("ed")) && use[1] > 0) return 1;
  if ((word.ends_with("er") || word.ends_with("est")) && use[2] > 0) return 2;
  if (word.ends_with("s") && use[0] > 0) return 0;
  return -1;
}

// The form a dictionary enters an English function word by, where WordNet (which has none of them) gives
// no base: "others" under "other", "towards" under "toward"; empty for another word. (Not an object
// pronoun under its subject: "wir" is no translation of "us"; nor a modal's past under its present: "could"
// is no tin can.)
std::string functionWordBase(std::string_view word) {
  if (word == "others") return "other";
  if (word == "towards") return "toward";
  return {};
}

// How a language may write an English word it took over, other than as it is: an accent on a letter
// ("vidéo"), an accented vowel for its final "y" ("qualità", "calidad" is another word), a vowel for its
// final "e" ("programma"), an "e" or "o" after it ("clube", "digitale"); never another word a letter away
// ("test" for "text", "tour" for "hour", "dirti" for "dirty", the plural "organi"). (Asked of the spelling
// dictionary one by one, which is far cheaper than its suggestions.)
std::vector<std::string> adaptedSpellings(std::string_view english) {
  static const std::map<char, std::u32string_view> kAccented = {
      {'a', U"àáâã"}, {'e', U"éèêë"}, {'i', U"íìîï"}, {'o', U"óòôõ"},
      {'u', U"úùûü"}, {'c', U"ç"},    {'n', U"ñ"}};
  std::vector<std::string> spellings;
  const std::string word(english);
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto accents = kAccented.find(word[i]);
    if (accents == kAccented.end()) continue;
    for (const char32_t accented : accents->second) {
      std::string spelled = word.substr(0, i);
      appendUtf8(spelled, accented);
      spelled += word.substr(i + 1);
      spellings.push_back(std::move(spelled));
    }
  }
  // (A short word's other ending is more often another word: "marina" for "marine", "prima" for "prime",
  // "techo", a roof, for "tech".)
  if (!word.empty() && (word.back() == 'y' || (word.back() == 'e' && word.size() >= 8))) {
    const std::u32string_view vowels = word.back() == 'y' ? std::u32string_view(U"àáéí") : U"ao";
    for (const char32_t vowel : vowels) {
      std::string spelled = word.substr(0, word.size() - 1);
      appendUtf8(spelled, vowel);
      spellings.push_back(std::move(spelled));
    }
  }
  spellings.push_back(word + "e");
  if (word.size() >= 5) spellings.push_back(word + "o");
  return spellings;
}

// Whether an entry's headword line tags it an adjective, adverb or verb ("bar /baːɐ̯/ <adj>").
bool otherPartOfSpeech(std::string_view head) {
  const std::size_t open = head.find('<');
  if (open == std::string_view::npos) return false;
  const std::size_t close = head.find('>', open);
  if (close == std::string_view::npos) return false;
  const std::string_view tag = head.substr(open + 1, close - open - 1);
  return tag == "adj" || tag == "adv" || tag == "v" || tag.starts_with("adj,") || tag.starts_with("v,");
}

// The part of speech an entry's headword line tags ("wollen /ˈvɔlən/ <adj>": 'a'; "<v>", "<v, trans>": 'v';
// "<adv>": 'r'; a gender or "<n>": 'n'); 0 when it tags none.
char taggedPartOfSpeech(std::string_view head) {
  const std::size_t open = head.find('<');
  if (open == std::string_view::npos) return 0;
  const std::size_t close = head.find('>', open);
  if (close == std::string_view::npos) return 0;
  std::string_view tag = head.substr(open + 1, close - open - 1);
  tag = tag.substr(0, tag.find(','));
  if (tag == "adj") return 'a';
  if (tag == "adv") return 'r';
  if (tag == "v" || tag == "vt" || tag == "vi") return 'v';
  if (tag == "n" || tag == "masc" || tag == "fem" || tag == "neut") return 'n';
  return 0;
}

// Whether an entry tagged `tagged` may translate a German word of the part of speech `german` (0 when its
// dictionary does not say): a German adjective is its adverb too.
bool samePartOfSpeech(char tagged, char german) {
  if (german != 'v' && german != 'a' && german != 'r') return true;
  if (german == 'v') return tagged == 'v';
  return tagged == 'a' || tagged == 'r';
}

// Czech gives some adjectives in the feminine ("dobrá", "velká"): the masculine is the form a dictionary
// names them by.
std::string citationForm(std::string_view code, std::string translation, char partOfSpeech) {
  if (code == "cs" && partOfSpeech == 'a' && translation.find(' ') == std::string::npos &&
      translation.size() > 3 && translation.ends_with("á")) {
    translation.replace(translation.size() - 2, 2, "ý");
  }
  return translation;
}

// English-German and German-English (FreeDict's, made from one source) enter a verb with its object under a
// headword of its own: "buy sth." ("etw. kaufen"), where "buy" holds only the noun ("Kauf"), and "etw.
// kaufen" ("buy sth."), where "kaufen" holds only "Kaufen" (buying). The entries of `word` so entered in
// the dictionary `name`; none in another dictionary, for a phrase or for a German noun.
std::vector<std::string> objectEntries(std::string_view name, const DictdDictionary& dictionary,
                                       std::string_view word) {
  std::vector<std::string> out;
  if (word.empty() || word.find(' ') != std::string_view::npos) return out;
  const auto add = [&](std::string headword) {
    for (auto& entry : dictionary.lookup(headword)) out.push_back(std::move(entry));
  };
  if (name == "freedict-eng-deu") {
    for (const std::string_view object : {" sth", " sb"}) add(std::string(word) + std::string(object));
  }
  const bool capital = (word.front() >= 'A' && word.front() <= 'Z') || word.starts_with("\u00c4") ||
                       word.starts_with("\u00d6") || word.starts_with("\u00dc");
  if (name == "freedict-deu-eng" && !capital) {
    for (const std::string_view object : {"etw ", "jdn ", "jdm ", "jdnetw ", "jdm etw "})
      add(std::string(object) + std::string(word));
  }
  return out;
}

// A word's entries in the dictionary `name` and, after them, those of the verb with its object.
std::vector<std::string> entriesWithObjects(std::string_view name, const DictdDictionary& dictionary,
                                            std::string_view word) {
  std::vector<std::string> entries = dictionary.lookup(word);
  for (auto& entry : objectEntries(name, dictionary, word)) entries.push_back(std::move(entry));
  return entries;
}

// The reverse dictionary of a target and its entries of each candidate, each looked up once (the cleaning and
// the ranking both read Japanese ones).
struct ReverseLookups {
  const DictdDictionary* dictionary = nullptr;
  std::string name;
  std::map<std::string, std::vector<std::string>, std::less<>> looked;
  const std::vector<std::string>& entries(std::string_view candidate) {
    auto found = looked.find(candidate);
    if (found == looked.end())
      found = looked.emplace(std::string(candidate), entriesWithObjects(name, *dictionary, candidate)).first;
    return found->second;
  }
};

// The prefixes that make a word's opposite in the target ("nebezpečný", "niebezpieczny", "unsicher"), each
// with the space after it where the target writes it apart ("tidak aman"); none where a suffix does it.
std::vector<std::string_view> negationPrefixes(std::string_view code) {
  if (code == "cs") return {"ne"};
  if (code == "pl") return {"nie"};
  if (code == "ru") return {"не"};
  if (code == "de") return {"un"};
  if (code == "nl") return {"on"};
  if (code == "sv") return {"o"};
  if (code == "fr" || code == "es" || code == "it" || code == "pt") return {"in", "im", "des"};
  if (code == "id") return {"tidak "};
  return {};
}

// The candidates as a user may read them: English, fragments, abbreviations, names, glued phrases and other
// scripts' letters left out, each once, with what the target's spelling dictionary and word list say of it.
std::vector<WordCandidate> cleanedCandidates(std::vector<WordCandidate> pool,
                                             const std::vector<std::string>& forms,
                                             const TargetLanguage& target, const WordNet& english,
                                             ReverseLookups& reverse, bool pivotAsked, bool shown) {
  const std::string lower = asciiLower(forms.front());
  // The targets written in the Latin alphabet (the others: Cyrillic, Greek, Arabic, Devanagari, Japanese).
  const bool latin = target.code != "ru" && target.code != "el" && target.code != "ar" &&
                     target.code != "hi" && target.code != "ja";
  // English left in a translation: a run-on phrase list goes on in English after the translation ("inmek
  // light into azarlamak"); an abbreviation's sense gives the English words it stands for ("catalogue").
  // A word English uses mostly as a verb: English-Arabic gives its imperative, named by its past tense.
  const auto use = english.partOfSpeechUse(lower);
  const bool verb = use[1] > 0 && use[1] >= std::max({use[0], use[2], use[3]});
  const std::vector<std::string_view> negations = negationPrefixes(target.code);
  std::set<std::string, std::less<>> given;  // (the pool's translations are moved from below)
  for (const auto& candidate : pool) given.insert(candidate.translation);
  const auto negatesAnother = [&](std::string_view word) {
    return std::any_of(negations.begin(), negations.end(), [&](std::string_view prefix) {
      return word.starts_with(prefix) && given.contains(word.substr(prefix.size()));
    });
  };
  std::vector<WordCandidate> cleaned;
  std::vector<WordCandidate> firstParts;  // the first parts of compounds, shown only where nothing else is
  std::vector<WordCandidate> longWords;   // long words the reverse dictionary lacks, likewise
  for (auto& candidate : pool) {
    if (target.code == "ar" && verb) {
      if (auto past = arabicPastTense(candidate.translation)) candidate.translation = std::move(*past);
    }
    // Likewise an Indonesian verb given by its root ("bawa", "ajar"), named by the form a sentence uses.
    if (target.code == "id" && verb && (candidate.partOfSpeech == 'v' || candidate.partOfSpeech == 0)) {
      if (auto active = indonesianVerb(candidate.translation)) {
        // (Given as it is too: the same verb, once.)
        if (given.contains(*active)) continue;
        candidate.translation = std::move(*active);
      }
    }
    if (latin) {
      std::vector<std::string> words = spaceSeparated(candidate.translation);
      // The word as asked or its base form ("grind up mielić" for "ground").
      const auto english = std::find_if(words.begin(), words.end(), [&](const std::string& w) {
        const std::string folded = asciiLower(w);
        return std::any_of(forms.begin(), forms.end(),
                           [&](const std::string& form) { return folded == asciiLower(form); });
      });
      if (english != words.end() && words.size() > 1) {
        if (english == words.begin()) continue;
        std::string kept;
        for (auto w = words.begin(); w != english; ++w) kept += (kept.empty() ? "" : " ") + *w;
        candidate.translation = kept;
      }
    }
    if (latin) {
      // An abbreviation after the word it shortens ("Straße Str", "Million Mio.").
      std::vector<std::string> words = spaceSeparated(candidate.translation);
      if (words.size() == 2 && words[1].size() >= 2 && words[1].size() < words[0].size() &&
          (words[0].starts_with(words[1]) ||
           (words[1].ends_with('.') && words[1].front() == words[0].front())))
        candidate.translation = words[0];
    }
    // A pronunciation between slashes ("/mˈiːəʊ/") is no translation; the first part of compounds
    // ("Umwelt…" for "environmental", "Viertel..." beside "Viertel") is one only where nothing else is
    // ("Selbst…" for "self", "Multimedia…").
    if (candidate.translation.starts_with('/') && looksLikePronunciation(candidate.translation)) continue;
    if (describesGrammar(target.code, candidate.translation)) continue;
    bool firstPart = false;
    for (const std::string_view tail : {std::string_view("\u2026"), std::string_view("...")}) {
      if (candidate.translation.size() > tail.size() && candidate.translation.ends_with(tail)) {
        candidate.translation.resize(candidate.translation.size() - tail.size());
        firstPart = true;
      }
    }
    if (firstPart) {
      if (std::none_of(firstParts.begin(), firstParts.end(),
                       [&](const WordCandidate& c) { return c.translation == candidate.translation; }))
        firstParts.push_back(std::move(candidate));
      continue;
    }
    // Nor, while another is shown, an item with a sense's letter before it ("a. rok"), a sentence's full
    // stop after it ("güzel kadın."; an abbreviation keeps its stops: "a.u.b.") or a number in it, a note
    // ("do'nın 3'üncü tekil şahsı", the third person of "do"; "3परिवार में"). (Japanese writes its months
    // with one: "12月".)
    const std::string& text = candidate.translation;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const bool note =
        (text.size() > 3 && text[0] >= 'a' && text[0] <= 'z' && text[1] == '.' && text[2] == ' ') ||
        (text.size() > 1 && text.ends_with('.') && std::count(text.begin(), text.end(), '.') == 1) ||
        (target.code != "ja" && std::none_of(lower.begin(), lower.end(), digit) &&
         std::any_of(text.begin(), text.end(), digit));
    candidate.translation =
        citationForm(target.code, std::move(candidate.translation), candidate.partOfSpeech);
    if (candidate.partOfSpeech == 0) {
      candidate.partOfSpeech = partOfSpeechByEnding(target.code, candidate.translation);
      candidate.partOfSpeechGuessed =
          candidate.partOfSpeech != 0 && !reflexiveInfinitive(target.code, candidate.translation);
    }
    // Only German writes its nouns with a capital: elsewhere a capitalised translation of a word in small
    // letters is a name, or a German word the pivot copied ("Essen", the city, for "eat" into Dutch).
    if (latin && target.code != "de" && lower == forms.front() && !candidate.translation.empty() &&
        candidate.translation.front() >= 'A' && candidate.translation.front() <= 'Z' &&
        !std::all_of(candidate.translation.begin(), candidate.translation.end(),
                     [](char c) { return c >= 'A' && c <= 'Z'; })) {
      candidate.partOfSpeech = 'p';
    }
    // Into another script, Latin letters are an English gloss ("clear liquid H₂O").
    if (!latin && std::any_of(candidate.translation.begin(), candidate.translation.end(),
                              [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); })) {
      continue;
    }
    // An abbreviation ("ABD" for "cat") is no translation of a word written in small letters.
    if (latin && candidate.translation.size() >= 2 && lower == forms.front() &&
        std::all_of(candidate.translation.begin(), candidate.translation.end(),
                    [](char c) { return c >= 'A' && c <= 'Z'; })) {
      continue;
    }
    // A phrase the dictionary glued into one word ("billetedebanco"): long, and unknown to the reverse
    // dictionary. German writes its compounds so, and they are words; so is the opposite of another
    // candidate made by the target's prefix (Czech "nebezpečný" beside "bezpečný", which Czech-English's 494
    // headwords lack).
    // One the spelling dictionary knows ("scientifique", "wetenschappelijk" where the reverse dictionary
    // lacks it) is a long word, shown where nothing else is, unless it comes through a German word of
    // another sense ("Neigung", a slope, for "pitch").
    if (latin && target.code != "de" && reverse.dictionary != nullptr &&
        candidate.translation.find(' ') == std::string::npos && candidate.translation.size() >= 12 &&
        !reverse.dictionary->contains(candidate.translation) && !negatesAnother(candidate.translation)) {
      if (!note && !candidate.otherSense &&
          spellingOf(target.code, candidate.translation) == Spelling::Word &&
          std::none_of(longWords.begin(), longWords.end(),
                       [&](const WordCandidate& c) { return c.translation == candidate.translation; }))
        longWords.push_back(std::move(candidate));
      continue;
    }
    // (A gloss writes its apostrophes typographically: "one’s female parent".)
    std::string plain = candidate.translation;
    for (std::size_t at = plain.find("\u2019"); at != std::string::npos; at = plain.find("\u2019", at))
      plain.replace(at, 3, "'");
    if (latin && isAsciiText(plain)) {
      const std::vector<std::string> words = spaceSeparated(plain);
      const bool allEnglish =
          !words.empty() && std::all_of(words.begin(), words.end(), [&](const std::string& w) {
            // The words WordNet leaves out, with which a gloss is written ("something like the").
            static constexpr std::array<std::string_view, 21> kFunctionWords{
                "the",   "a",       "an",        "of",      "to",       "in",  "on",
                "at",    "by",      "from",      "for",     "with",     "and", "or",
                "one's", "oneself", "something", "someone", "somebody", "sth", "sb"};
            if (words.size() > 1 && std::find(kFunctionWords.begin(), kFunctionWords.end(), asciiLower(w)) !=
                                        kFunctionWords.end())
              return true;
            const auto base = english.baseForm(asciiLower(w));
            if (!base) return false;
            if (words.size() > 1) return true;
            // A short word of the target that is also a rare English one (Turkish "ev", WordNet's electron
            // volt) stays: an English leftover is a word in use or a long one ("catechism").
            const auto use = english.partOfSpeechUse(*base);
            return *base == asciiLower(w) && (use[0] + use[1] + use[2] + use[3] > 0 || w.size() >= 7);
          });
      // A word the German pivot gives too is the target's, whatever English word it is spelled like
      // (Swedish "barn", a child). (The reverse dictionary, the dearer look-up, is asked last.)
      // The English word itself stays where the target's dictionaries cannot tell (Czech "hotel", which
      // Czech-English's 494 headwords lack and German does not reach); elsewhere it is a remark's leftover
      // ("(çoğ.) fish, değişik türler için fishes) balık").
      const bool itself = asciiLower(candidate.translation) == lower;
      if (allEnglish && !candidate.throughGerman && !candidate.inLexicon && (!itself || pivotAsked) &&
          (reverse.dictionary != nullptr ? !reverse.dictionary->contains(candidate.translation)
                                         : words.size() > 1))
        continue;
    }
    if (reverse.dictionary != nullptr && target.code == "ja") {
      const auto& entries = reverse.entries(candidate.translation);
      if (!entries.empty() && std::all_of(entries.begin(), entries.end(), [&](const std::string& entry) {
            return rarerWrittenForm(entry, candidate.translation);
          })) {
        continue;
      }
    }
    if (std::any_of(cleaned.begin(), cleaned.end(),
                    [&](const WordCandidate& c) { return c.translation == candidate.translation; }))
      continue;
    // The other pivots' words are not spelled out: each language's spelling dictionary costs tens of MB and a
    // few hundred milliseconds to open, and a pivot's misspelling finds nothing in its dictionary into the
    // target anyway. German's are, which an answer through German names.
    const bool spelled = shown || target.code == "de";
    candidate.spelling = note      ? Spelling::NotAWord
                         : spelled ? spellingOf(target.code, candidate.translation)
                                   : Spelling::Unchecked;
    // (Not in Russian, whose list counts each case of a noun apart, so that a noun's citation form ranks
    // below it: Müller's order of the senses says more.)
    if (target.code != "ru") candidate.frequencyRank = frequencyRank(target.code, candidate.translation);
    cleaned.push_back(std::move(candidate));
  }
  // Every one misspelled ("dificil", "variazone"): the spelling dictionary's correction, where it differs by
  // a letter, of the first few, where they are to be shown (a correction takes the spelling dictionary tens
  // of milliseconds: not for a pivot's words). (Not in Arabic, whose dictionaries write vowel marks the
  // spelling dictionary does not: its correction is another word.)
  if (shown && latin && !cleaned.empty() &&
      std::all_of(cleaned.begin(), cleaned.end(),
                  [](const WordCandidate& c) { return c.spelling == Spelling::NotAWord; })) {
    for (std::size_t i = 0; i < cleaned.size() && i < kCorrectionsTried; ++i) {
      const auto corrected = spellingCorrection(target.code, cleaned[i].translation);
      if (!corrected || std::any_of(cleaned.begin(), cleaned.end(),
                                    [&](const WordCandidate& c) { return c.translation == *corrected; }))
        continue;
      cleaned[i].translation = *corrected;
      cleaned[i].spelling = Spelling::Word;
      cleaned[i].frequencyRank = frequencyRank(target.code, *corrected);
    }
  }
  // No word of the target is shown while one is: a misspelling ("marmelata"), a pronunciation, English
  // inside a translation ("grind up mielić"), a non-word ("olda").
  if (std::any_of(cleaned.begin(), cleaned.end(),
                  [](const WordCandidate& c) { return c.spelling != Spelling::NotAWord; }))
    std::erase_if(cleaned, [](const WordCandidate& c) { return c.spelling == Spelling::NotAWord; });
  if (cleaned.empty()) {
    for (auto& candidate : longWords) {
      candidate.spelling = Spelling::Word;
      if (target.code != "ru") candidate.frequencyRank = frequencyRank(target.code, candidate.translation);
      cleaned.push_back(std::move(candidate));
    }
  }
  if (cleaned.empty()) {
    for (auto& candidate : firstParts) {
      candidate.spelling = spellingOf(target.code, candidate.translation);
      if (target.code != "ru") candidate.frequencyRank = frequencyRank(target.code, candidate.translation);
      cleaned.push_back(std::move(candidate));
    }
  }

  return cleaned;
}

// English-Czech gives an adjective in its feminine or neuter too ("vysoký", "vysoké" for "high"): for an
// English word used mostly as an adjective, a candidate in "á" or "é" beside the same word in "ý" is that
// word, shown once, by its masculine (a verb's "dělá" or a noun's "dovolená", holiday, stays).
void withoutCzechGenderForms(std::vector<WordCandidate>& cleaned, const std::array<std::uint64_t, 4>& use) {
  if (use[2] == 0 || use[2] < std::max({use[0], use[1], use[3]})) return;
  std::set<std::string, std::less<>> given;
  for (const auto& candidate : cleaned) given.insert(candidate.translation);
  std::erase_if(cleaned, [&](const WordCandidate& candidate) {
    const std::string& word = candidate.translation;
    if (word.find(' ') != std::string::npos || word.size() <= 3) return false;
    for (const std::string_view ending : {std::string_view("á"), std::string_view("é")}) {
      if (word.ends_with(ending) && given.contains(word.substr(0, word.size() - ending.size()) + "ý"))
        return true;
    }
    return false;
  });
}

// A word made from another candidate by a prefix is the rarer, derived sense: Czech "uvidět", "usnout" beside
// "vidět", "spát"; German "ansehen" beside "sehen".
void markDerived(std::vector<WordCandidate>& cleaned) {
  for (auto& candidate : cleaned) {
    const std::string& word = candidate.translation;
    candidate.derived = word.find(' ') == std::string::npos &&
                        std::any_of(cleaned.begin(), cleaned.end(), [&](const WordCandidate& other) {
                          const std::string& base = other.translation;
                          return base.size() >= 4 && base.size() < word.size() &&
                                 base.find(' ') == std::string::npos && word.ends_with(base);
                        });
  }
}

}  // namespace

WordTranslator::WordTranslator(const Config& config, std::function<WordNet&()> wordNet)
    : config_(config), wordNet_(std::move(wordNet)) {}

WordTranslator::~WordTranslator() = default;

std::string WordTranslator::packageOf(const std::string& dictionary) {
  if (dictionary == "mueller7") return "mueller7-dict";
  if (dictionary.starts_with("freedict-")) return "dict-" + dictionary;
  return dictionary;
}

const DictdDictionary& WordTranslator::dictionary(const std::string& name) {
  const std::lock_guard lock(dictionariesMutex_);
  if (const auto it = dictionaries_.find(name); it != dictionaries_.end()) {
    if (it->second) return *it->second;
  }
  const auto base = config_.dictionaries / name;
  const auto dz = base.string() + ".dict.dz";
  const auto plain = base.string() + ".dict";
  std::error_code error;
  // Large dictionaries are read from their copies in short chunks, kept in the cache folder.
  DictdCopies copies;
  if (const auto cache = userCacheFolder(); !cache.empty()) copies = {cache / "dictionaries", kCopyDelay};
  try {
    auto opened = DictdDictionary::open(base.string() + ".index",
                                        std::filesystem::exists(dz, error) ? dz : plain, copies);
    if (!copies.folder.empty()) copied_.push_back(name);
    return *(dictionaries_[name] = std::move(opened));
  } catch (const DamagedDictionary& failed) {
    throw DamagedDictionary(std::string(failed.what()) + " Reinstall the package " + packageOf(name) + ".");
  } catch (const DictionaryError& failed) {
    throw DictionaryError(std::string(failed.what()) + " Install the package " + packageOf(name) + ".");
  }
}

const DictdDictionary& WordTranslator::headwords(const std::string& name) {
  {
    const std::lock_guard lock(dictionariesMutex_);
    if (const auto it = dictionaries_.find(name); it != dictionaries_.end() && it->second) return *it->second;
    if (const auto it = headwordsOnly_.find(name); it != headwordsOnly_.end() && it->second)
      return *it->second;
  }
  const auto base = config_.dictionaries / name;
  const auto dz = base.string() + ".dict.dz";
  std::error_code error;
  try {
    auto opened = DictdDictionary::open(base.string() + ".index",
                                        std::filesystem::exists(dz, error) ? dz : base.string() + ".dict");
    const std::lock_guard lock(dictionariesMutex_);
    auto& kept = headwordsOnly_[name];
    if (!kept) kept = std::move(opened);
    return *kept;
  } catch (const DamagedDictionary& failed) {
    throw DamagedDictionary(std::string(failed.what()) + " Reinstall the package " + packageOf(name) + ".");
  } catch (const DictionaryError& failed) {
    throw DictionaryError(std::string(failed.what()) + " Install the package " + packageOf(name) + ".");
  }
}

std::vector<std::string> WordTranslator::copiedDictionaries() {
  const std::lock_guard lock(dictionariesMutex_);
  return copied_;
}

WordTranslator::WordTranslations WordTranslator::translateWord(const std::string& word,
                                                               const TargetLanguage& target) {
  // The word as selected, in lower case, then its base form ("houses" -> "house").
  std::vector<std::string> forms = {word};
  const std::string lower = asciiLower(word);
  if (lower != word) forms.push_back(lower);
  if (const auto base = wordNet().baseForm(lower); base && *base != lower) forms.push_back(*base);
  // Last, the American spelling of a British one, which some dictionaries have alone (JMdict: "color",
  // "gray").
  if (const std::string american = americanSpelling(forms.back());
      american != forms.back() && wordNet().baseForm(american))
    forms.push_back(american);

  auto ranked = rankedCandidates(forms, target, true);
  // Nothing for an inflected form: every base form WordNet gives, alone. A plural it knows as a word of its
  // own ("years": old age; "hours", "papers") is asked by its singular, a verb's form by the verb ("does"
  // is "doe" first), and the pivot by the base form's German word ("photos": "Fotos", which German into
  // the target lacks; "photo": "Foto").
  // The word itself stays last among the forms: a translation that holds it is English left in it
  // ("resources zasoby").
  if (ranked.empty()) {
    std::vector<std::string> bases = wordNet().baseForms(lower);
    std::erase_if(bases, [&](const std::string& base) { return base == lower || base == word; });
    if (!bases.empty()) {
      const int partOfSpeech = inflectedPartOfSpeech(lower, bases.front(), wordNet());
      bases.push_back(lower);
      ranked = rankedCandidates(bases, target, true, partOfSpeech);
    }
  }
  // Nothing yet: a function word by the form a dictionary enters it under.
  if (ranked.empty()) {
    if (const auto base = functionWordBase(lower); !base.empty())
      ranked = rankedCandidates({base}, target, true);
  }
  // Nothing yet: the word's British spelling, which some dictionaries have alone (English-Dutch's
  // "programme", "jewellery"), where WordNet gives it in one of the word's senses.
  if (ranked.empty()) ranked = rankedByBritishSpelling(lower, target);
  // Nothing in any dictionary: the word itself where the target took it over ("blog", "software"), also
  // before what only the other pivots agree on ("programmatuur").
  const bool onlyPivotsAgree =
      !ranked.empty() && std::all_of(ranked.begin(), ranked.end(), [](const WordCandidate& candidate) {
        return candidate.dictionaries == 0 && !candidate.throughGerman;
      });
  if (ranked.empty() || onlyPivotsAgree) {
    std::vector<std::string> loanForms = wordNet().baseForms(lower);
    if (std::find(loanForms.begin(), loanForms.end(), lower) == loanForms.end()) loanForms.push_back(lower);
    if (auto loan = loanWord(loanForms, target)) return {{std::move(*loan)}, {}};
  }
  WordTranslations result;
  // A translation only the pivot gives is shown when it comes first, and then said to come through German.
  const bool pivotFirst = !ranked.empty() && ranked.front().dictionaries == 0;
  for (const auto& candidate : ranked) {
    if (candidate.dictionaries > 0 || pivotFirst) result.translations.push_back(candidate.translation);
  }
  if (pivotFirst) {
    result.throughGerman = ranked.front().pivot;
    if (!ranked.front().pivotLanguage.empty()) result.throughLanguage = ranked.front().pivotLanguage;
  }
  return result;
}

std::vector<WordCandidate> WordTranslator::rankedByBritishSpelling(const std::string& word,
                                                                   const TargetLanguage& target) {
  // The word and each base form ("programs": "program").
  std::vector<std::string> words = wordNet().baseForms(word);
  if (std::find(words.begin(), words.end(), word) == words.end()) words.insert(words.begin(), word);
  std::vector<std::string> forms;
  for (const std::string& american : words) {
    const auto senses = wordNet().senses(american);
    for (const std::string& british : britishSpellings(american)) {
      const bool sameSense = std::any_of(senses.begin(), senses.end(), [&](const WordNet::Sense& sense) {
        return std::find(sense.words.begin(), sense.words.end(), british) != sense.words.end();
      });
      if (sameSense && std::find(forms.begin(), forms.end(), british) == forms.end())
        forms.push_back(british);
    }
  }
  if (forms.empty()) return {};
  return rankedCandidates(forms, target, true);
}

std::optional<std::string> WordTranslator::loanWord(const std::vector<std::string>& forms,
                                                    const TargetLanguage& target) {
  // English's function words (WordNet has none of them): no target takes them over, and a target's word
  // spelled alike is another word (Polish "an", Italian "or").
  static const std::set<std::string, std::less<>> kFunctionWords = {
      "about",      "above",      "across",  "after",  "against",  "along",     "although", "among",
      "another",    "around",     "because", "before", "behind",   "below",     "beneath",  "beside",
      "besides",    "between",    "beyond",  "both",   "cannot",   "could",     "despite",  "during",
      "each",       "either",     "else",    "every",  "except",   "few",       "from",     "hence",
      "herself",    "himself",    "however", "inside", "into",     "itself",    "least",    "less",
      "many",       "might",      "mine",    "more",   "most",     "much",      "must",     "myself",
      "neither",    "none",       "nothing", "ones",   "onto",     "other",     "others",   "ought",
      "ours",       "ourselves",  "over",    "rather", "same",     "several",   "shall",    "should",
      "since",      "some",       "such",    "than",   "that",     "their",     "theirs",   "them",
      "themselves", "then",       "there",   "these",  "they",     "this",      "those",    "though",
      "through",    "throughout", "thus",    "till",   "toward",   "towards",   "under",    "unless",
      "until",      "upon",       "very",    "what",   "whatever", "when",      "where",    "whereas",
      "whether",    "which",      "while",   "whom",   "whose",    "will",      "with",     "within",
      "without",    "would",      "your",    "yours",  "yourself", "yourselves"};
  // How short a word is too short to be taken for a loan ("fax", "kit": "pop" is a Dutch doll).
  constexpr std::size_t kShortestLoan = 4;
  const bool latin = target.code != "ru" && target.code != "el" && target.code != "ar" &&
                     target.code != "hi" && target.code != "ja";
  if (!latin || builtInFrequencyList(target.code).empty()) return std::nullopt;
  // A false friend is told only by a dictionary out of the target large enough to have it: Italian's and
  // Turkish's (3,400 and 1,000 headwords) lack "miss", a beauty queen, and "park".
  const auto large = [&](const std::string& name) {
    std::error_code error;
    const auto size = std::filesystem::file_size(config_.dictionaries / (name + ".index"), error);
    return !error && size >= kLoanCheckingIndexSize;
  };
  const bool checkable = (target.reverseFreedict && large("freedict-" + target.freedict + "-eng")) ||
                         large("freedict-" + target.freedict + "-deu");
  if (!checkable) return std::nullopt;
  for (const std::string& form : forms) {
    if (form.size() < kShortestLoan || !isAsciiText(form) || form.find(' ') != std::string::npos ||
        kFunctionWords.contains(form))
      continue;
    // A noun or an adjective ("software", "online"), or a word newer than WordNet ("blog"): a verb's form
    // spelled alike is the target's own verb (French "propose").
    const auto senses = wordNet().senses(form);
    if (!senses.empty() && std::none_of(senses.begin(), senses.end(), [](const WordNet::Sense& sense) {
          return sense.partOfSpeech == 'n' || sense.partOfSpeech == 'a';
        }))
      continue;
    std::string written = form;
    const Spelling spelling = spellingOf(target.code, written);
    if (spelling == Spelling::Unchecked) return std::nullopt;
    if (spelling == Spelling::NotAWord || !frequencyRank(target.code, written)) {
      written.clear();
      for (auto& adapted : adaptedSpellings(form)) {
        if (spellingOf(target.code, adapted) == Spelling::Word && frequencyRank(target.code, adapted)) {
          written = std::move(adapted);
          break;
        }
      }
      if (written.empty()) continue;
    }
    // Another sense where the target's dictionaries know the word: not the English word's.
    const auto namesBack = [&](const std::string& name, const std::vector<std::string>& accepted) {
      try {
        bool known = false;
        for (const auto& entry : dictionary(name).lookup(written)) {
          for (auto back : freedictTranslations(entry, written)) {
            known = true;
            back = asciiLower(back);
            if (back.starts_with("to ")) back.erase(0, 3);
            if (std::find(accepted.begin(), accepted.end(), back) != accepted.end()) return true;
          }
        }
        return !known;
      } catch (const DictionaryError&) {
        return true;  // not installed: nothing tells
      }
    };
    if (target.reverseFreedict && !namesBack("freedict-" + target.freedict + "-eng", {form})) continue;
    std::vector<std::string> german;
    try {
      for (const auto& entry : dictionary("freedict-eng-deu").lookup(form)) {
        for (auto& translation : freedictTranslations(entry, form)) german.push_back(asciiLower(translation));
      }
    } catch (const DictionaryError&) {
    }
    if (!german.empty() && target.code != "de" && !namesBack("freedict-" + target.freedict + "-deu", german))
      continue;
    return written;
  }
  return std::nullopt;
}

std::vector<std::string> WordTranslator::translationsIn(const std::string& name,
                                                        const std::vector<std::string>& forms,
                                                        const std::string& reverseName) {
  const DictdDictionary& found = dictionary(name);
  const bool mueller = name == "mueller7";
  for (const auto& form : forms) {
    std::vector<std::string> translations;
    std::vector<SenseCandidate> candidates;
    for (const std::string& entry : found.lookup(form)) {
      auto cleaned = mueller ? muellerTranslations(entry) : freedictTranslations(entry, form);
      const std::size_t examples = mueller ? 0 : freedictExampleCount(entry);
      for (const auto& translation : cleaned) candidates.push_back({translation, examples});
      translations.insert(translations.end(), cleaned.begin(), cleaned.end());
    }
    if (translations.empty()) continue;
    if (!reverseName.empty()) {
      // FreeDict lists an entry's senses in the order of the foreign headwords: the senses given with
      // examples, and the reverse dictionary, tell which candidates mean this word first.
      // Only the first candidates are looked up in the reverse dictionary (each look-up may inflate a chunk
      // of it): the common senses are among them, and an answer shows three.
      try {
        const DictdDictionary& reverse = dictionary(reverseName);
        std::vector<std::string> rest;
        if (candidates.size() > kRankedCandidates) {
          // The ranked ones are those given with the most examples (a common sense may come after several
          // rare ones: "Hund", a mine car, before the dog), each kept in its place.
          std::vector<std::size_t> order(candidates.size());
          for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
          std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return candidates[a].examples > candidates[b].examples;
          });
          std::vector<bool> ranked(candidates.size(), false);
          for (std::size_t i = 0; i < kRankedCandidates; ++i) ranked[order[i]] = true;
          std::vector<SenseCandidate> kept;
          for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (ranked[i]) {
              kept.push_back(std::move(candidates[i]));
            } else {
              rest.push_back(std::move(candidates[i].translation));
            }
          }
          candidates = std::move(kept);
        }
        translations = rankSenses(candidates, form, [&](std::string_view candidate) {
          std::vector<std::string> back;
          for (const auto& entry : reverse.lookup(candidate)) {
            auto cleaned = freedictTranslations(entry, candidate);
            back.insert(back.end(), cleaned.begin(), cleaned.end());
          }
          return back;
        });
        translations.insert(translations.end(), rest.begin(), rest.end());
        if (name.ends_with("-eng")) {
          // Into English: the words English speakers use (tagged in WordNet's concordances) before slang,
          // rare words and a trade's terms ("Hund": "dog" before "dawg" and "mine car").
          const auto used = [&](const std::string& english) {
            const auto use = wordNet().partOfSpeechUse(asciiLower(english));
            return use[0] + use[1] + use[2] + use[3];
          };
          std::stable_partition(translations.begin(), translations.end(),
                                [&](const std::string& english) { return used(english) > 0; });
          // A first word English hardly uses gives way to one of the next two that it uses far more
          // ("voiture": "car", 73 tagged uses, before "vehicle", 15).
          if (!translations.empty()) {
            const std::uint64_t first = used(translations.front());
            for (std::size_t i = 1; i < translations.size() && i < kCommonFirstAmong; ++i) {
              if (used(translations[i]) >= 3 * first + 10) {
                std::rotate(translations.begin(), translations.begin() + static_cast<std::ptrdiff_t>(i),
                            translations.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                break;
              }
            }
          }
        }
      } catch (const DictionaryError&) {
        // Without it the entry's own order stands.
      }
    }
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (auto& translation : translations) {
      if (!translation.empty() && seen.insert(translation).second) unique.push_back(std::move(translation));
    }
    return unique;
  }
  return {};
}

void WordTranslator::gatherCandidates(const std::string& name, const std::vector<std::string>& forms,
                                      std::vector<WordCandidate>& pool) {
  const DictdDictionary& found = dictionary(name);
  const bool mueller = name == "mueller7";
  // English-Turkish numbers its senses by use, the everyday one first ("give": "1. vermek, hediye etmek",
  // "7. açılmak, nazır olmak, bakmak"); the other FreeDict dictionaries number them in no such order.
  const bool byUse = name == "freedict-eng-tur";
  for (const auto& form : forms) {
    std::vector<std::string> entries = found.lookup(form);
    withoutExclamations(entries, form, wordNet());
    // The entries of the verb with its object ("buy sth.": "etw. kaufen", where "buy" holds only the noun),
    // after the word's own.
    std::vector<std::string> withObject = objectEntries(name, found, form);
    if (entries.empty() && withObject.empty()) continue;
    // An entry that only points at another: Müller's "columned = columnar", or FreeDict's imperative
    // ("forget!": "vergiss!") whose cross-references name the verb's own entry ("see: {forget sth.}").
    // A reference is followed a few times: "sestertii" -> "sestertius" -> "= sesterce".
    // Each entry's senses, read once (Müller's entry of a common verb runs to many kilobytes).
    const auto sensesOf = [&](const std::vector<std::string>& read, const std::string& head) {
      std::vector<std::vector<Sense>> senses;
      senses.reserve(read.size());
      for (const std::string& entry : read)
        senses.push_back(mueller ? muellerSenses(entry) : freedictSenses(entry, head));
      return senses;
    };
    const auto translates = [](const std::vector<std::vector<Sense>>& read) {
      return std::any_of(read.begin(), read.end(), [](const std::vector<Sense>& senses) {
        return std::any_of(senses.begin(), senses.end(),
                           [](const Sense& sense) { return !sense.translation.ends_with('!'); });
      });
    };
    std::string headword = form;
    std::vector<std::vector<Sense>> entrySenses = sensesOf(entries, headword);
    for (int followed = 0; followed < kReferencesFollowed && !translates(entrySenses); ++followed) {
      const auto [target, homonym] = crossReference(entries, headword, mueller);
      if (target.empty()) break;
      auto next = found.lookup(target);
      if (next.empty()) break;
      if (!homonym.empty()) {
        for (std::string& entry : next) entry = muellerHomonym(entry, homonym);
      }
      entries = std::move(next);
      headword = target;
      entrySenses = sensesOf(entries, headword);
    }
    // (Not again where the reference led to one of them: "take!" to "take sth.".)
    if (headword == form) {
      for (auto& entry : withObject) {
        entrySenses.push_back(freedictSenses(entry, form));
        entries.push_back(std::move(entry));
      }
    }
    std::set<std::string> given;  // by this dictionary: each counts once
    std::size_t order = 0;
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const std::string& entry = entries[e];
      const std::vector<Sense>& senses = entrySenses[e];
      const std::size_t examples = mueller ? 0 : freedictExampleCount(entry);
      for (const Sense& sense : senses) {
        if (!given.insert(sense.translation).second) {
          // Again in another entry of the same dictionary: a mention more for each sense giving it.
          for (auto& candidate : pool) {
            if (candidate.translation != sense.translation) continue;
            candidate.mentions += sense.senses;
            candidate.specialised = candidate.specialised && sense.specialised;
            candidate.firstSense = candidate.firstSense || (byUse && sense.firstSense);
            if (candidate.partOfSpeech == 0) candidate.partOfSpeech = sense.partOfSpeech;
            candidate.examples = std::max(candidate.examples, examples);
          }
          continue;
        }
        auto same = std::find_if(pool.begin(), pool.end(), [&](const WordCandidate& candidate) {
          return candidate.translation == sense.translation;
        });
        if (same == pool.end()) {
          WordCandidate candidate;
          candidate.translation = sense.translation;
          candidate.partOfSpeech = sense.partOfSpeech;
          candidate.examples = examples;
          candidate.order = order;
          candidate.dictionaries = 1;
          candidate.mentions = sense.senses;
          candidate.firstListed = order == 0 ? 1 : 0;
          candidate.specialised = sense.specialised;
          candidate.firstSense = byUse && sense.firstSense;
          pool.push_back(std::move(candidate));
        } else {
          ++same->dictionaries;
          same->mentions += sense.senses;
          same->order = std::min(same->order, order);
          if (order == 0) ++same->firstListed;
          same->specialised = same->specialised && sense.specialised;
          same->firstSense = same->firstSense || (byUse && sense.firstSense);
          same->examples = std::max(same->examples, examples);
          if (same->partOfSpeech == 0) same->partOfSpeech = sense.partOfSpeech;
        }
        ++order;
      }
    }
    // The first form whose entries give a translation: an inflected form's entry that only points at its
    // base ("wrote": "_p. от write", "women": "_pl. от woman") leaves the base form to be asked.
    if (order > 0) return;
  }
}

std::vector<ReverseIndex::Headword> WordTranslator::reverseHeadwords(const std::string& name,
                                                                     const std::string& english) {
  std::shared_ptr<ReverseSlot> slot;
  {
    const std::lock_guard lock(reverseIndexesMutex_);
    auto& kept = reverseIndexes_[name];
    if (!kept) kept = std::make_shared<ReverseSlot>();
    slot = kept;
  }
  std::call_once(slot->built, [&] {
    const auto base = config_.dictionaries / name;
    std::error_code error;
    std::filesystem::path data = base.string() + ".dict.dz";
    if (!std::filesystem::exists(data, error)) data = base.string() + ".dict";
    const auto size = std::filesystem::file_size(data, error);
    if (!error && size <= kReverseIndexedSize) {
      try {
        slot->index = ReverseIndex::build(base.string() + ".index", data);
      } catch (const DictionaryError&) {
        // Not to be had: the answer goes without it.
      }
    }
  });
  if (!slot->index) return {};
  return slot->index->headwordsFor(english);
}

bool WordTranslator::germanFirstSenseIs(const std::string& german, const std::string& english) {
  const DictdDictionary* germanEnglish = nullptr;
  try {
    germanEnglish = &dictionary("freedict-deu-eng");
  } catch (const DictionaryError&) {
    return true;  // without German-English the pivot is not checked
  }
  const std::string word = asciiLower(english);
  // The translations of the entries of the word as written ("vergessen", not the noun "Vergessen").
  std::vector<std::string> back;
  std::vector<std::string> entries = germanEnglish->lookup(german);
  std::erase_if(entries, [&](const std::string& entry) {
    return !entry.starts_with(german) || entry.size() <= german.size() ||
           std::string_view(" \n/<").find(entry[german.size()]) == std::string_view::npos;
  });
  for (auto& entry : objectEntries("freedict-deu-eng", *germanEnglish, german))
    entries.push_back(std::move(entry));
  for (const auto& entry : entries) {
    for (const auto& translation : freedictTranslations(entry, german)) {
      std::string english = asciiLower(translation);
      if (english.starts_with("to ")) english.erase(0, 3);
      back.push_back(std::move(english));
    }
  }
  if (back.empty()) return true;  // German-English has no entry of it: nothing tells
  // Not named at all: the verb's entry is another headword ("etw. vergessen"), and nothing tells.
  const auto named = std::find(back.begin(), back.end(), word);
  if (named == back.end()) return true;
  if (named - back.begin() < static_cast<std::ptrdiff_t>(kGermanBackNamed)) return true;
  // German-English lists a word's entries in no order of use ("Hund": "mine car" before "dog"): named later,
  // the word is the German word's everyday sense when English uses it at least half as much as the
  // commonest of its translations ("scharf": "clear" and "sharp" far more than "hot").
  const std::shared_ptr<const WordNet> now = wordNet().snapshot();
  const auto totalUse = [&](const std::string& w) {
    const auto use = now->partOfSpeechUse(w);
    return use[0] + use[1] + use[2] + use[3];
  };
  std::uint64_t most = 0;
  for (const std::string& w : back) most = std::max(most, totalUse(w));
  return 2 * totalUse(word) >= most;
}

void WordTranslator::gatherOwnCandidates(const std::vector<std::string>& forms, const TargetLanguage& target,
                                         std::vector<WordCandidate>& pool) {
  std::vector<std::string> missing;
  std::string damaged;  // the first damaged dictionary's sentence
  std::size_t damagedCount = 0;
  std::size_t engines = 0;
  for (const auto& engine : config_.wordEngines) {
    std::string name;
    if (engine == "mueller" && target.mueller) name = "mueller7";
    if (engine == "freedict" && !target.freedict.empty()) name = "freedict-eng-" + target.freedict;
    if (name.empty()) continue;
    ++engines;
    try {
      gatherCandidates(name, forms, pool);
    } catch (const DamagedDictionary& failed) {
      if (damaged.empty()) damaged = failed.what();
      ++damagedCount;
    } catch (const DictionaryError&) {
      missing.push_back(packageOf(name));
    }
  }
  // No dictionary could be read: a damaged one is named before a missing one.
  if (damagedCount > 0 && missing.size() + damagedCount == engines) throw DamagedDictionary(damaged);
  if (!missing.empty() && missing.size() == engines) {
    throw DictionaryError("The dictionary into " + target.name + " is not installed: install " +
                          joinedList(missing, " and ") + ".");
  }
}

void WordTranslator::gatherFromReverseIndex(const std::vector<std::string>& forms,
                                            const TargetLanguage& target, std::vector<WordCandidate>& pool) {
  // The target's dictionary lacks the word: the headwords of its dictionary into English that give it
  // ("piscina": "swimming pool, pool" for "pool" into Portuguese), those giving it first first.
  for (const auto& form : forms) {
    const auto headwords = reverseHeadwords("freedict-" + target.freedict + "-eng", asciiLower(form));
    for (const auto& [headword, position] : headwords) {
      if (pool.size() >= kReverseHeadwords) break;
      if (std::any_of(pool.begin(), pool.end(),
                      [&](const WordCandidate& c) { return c.translation == withoutLigatures(headword); }))
        continue;
      WordCandidate candidate;
      candidate.translation = withoutLigatures(headword);
      candidate.order = position;
      candidate.dictionaries = 1;
      candidate.mentions = 1;
      candidate.firstListed = position == 0 ? 1 : 0;
      pool.push_back(std::move(candidate));
    }
    if (!pool.empty()) break;
  }
}

WordTranslator::PivotOutcome WordTranslator::gatherThroughGerman(const std::vector<std::string>& forms,
                                                                 const TargetLanguage& target,
                                                                 std::vector<WordCandidate>& pool,
                                                                 int partOfSpeech) {
  // English-German is by far the largest dictionary, and FreeDict has German into most targets: what the
  // German translations translate into is a vote for a candidate, and the answer where the target's own
  // dictionary lacks the word (which the answer then says).
  PivotOutcome outcome;
  if (!target.freedict.empty() && target.freedict != "deu") {
    try {
      const auto german = rankedCandidates(forms, *findTarget("de"), false, partOfSpeech);
      outcome.german = german;
      // The first German word is a sense's word only when German-English names the English word for it
      // among its first translations: English-German has no "sehen" for "see", whose first is "begreifen".
      const auto namedBack = [&](const std::string& word, std::size_t among) {
        return germanNamesBack(word, forms.front(), among);
      };
      if (!german.empty() && namedBack(german.front().translation, kGermanBackNamed))
        outcome.germanFirst = german.front().translation;
      const DictdDictionary& fromGerman = dictionary("freedict-deu-" + target.freedict);
      outcome.asked = true;
      // Dutch and Swedish share most of their common words with German: a translation spelled like the
      // German word is its sense. Elsewhere a word spelled alike is a loan ("Auto", Portuguese "auto").
      const bool cognates = target.code == "nl" || target.code == "sv";
      // English-German's entries name each German noun's gender ("Tag <masc>"): German into the target has
      // a homograph of another gender for another sense ("Tag <n, neut>", a markup tag: Swedish "tag").
      std::string englishGerman;
      for (const auto& form : forms) {
        for (const auto& entry : dictionary("freedict-eng-deu").lookup(form)) englishGerman += entry;
        if (!englishGerman.empty()) break;
      }
      // What the first German word gives though it is not that word's own sense: the answer only when
      // nothing else is (an answer of another sense is better than none for a common word).
      std::vector<WordCandidate> doubtful;
      // The first two German words; while they give nothing, the next ones whose first translation
      // German-English gives is the word ("Buchseite": "page"; German into Swedish lacks "Seite" and
      // "Blatt").
      for (std::size_t i = 0; i < german.size() && i < kPivotGermanWords; ++i) {
        if (i >= 2 && (!pool.empty() || !doubtful.empty() || !namedBack(german[i].translation, 1))) continue;
        const std::string_view gender = genderAfter(englishGerman, german[i].translation + " <");
        // A reflexive verb by its base form: German into the target writes "ändern", not "sich ändern".
        std::string germanWord = german[i].translation;
        if (germanWord.starts_with("sich ") && germanWord.size() > 5) germanWord.erase(0, 5);
        // A translation only the pivot gives is the word's only when the German word's own first sense is
        // the word asked: "umsonst" is first "free", but "scharf" first "abrasive", not "hot".
        // (Asked once, when the pivot gives a translation of its own: a look-up in German-English.)
        std::optional<bool> firstSense;
        const auto firstSenseIsTheWord = [&] {
          if (!firstSense) firstSense = germanFirstSenseIs(germanWord, forms.front());
          return *firstSense;
        };
        // The entries of the word as written first ("gut" before the noun "Gut"), each by its first sense:
        // the lines after it may explain the headword in its own language.
        std::vector<std::string> entries = fromGerman.lookup(germanWord);
        withoutCapitalisedHomographs(entries, germanWord, german[i].partOfSpeech);
        std::stable_partition(entries.begin(), entries.end(), [&](const std::string& entry) {
          return entry.starts_with(germanWord) && entry.size() > germanWord.size() &&
                 std::string_view(" \n/<").find(entry[germanWord.size()]) != std::string_view::npos;
        });
        std::size_t order = 0;
        for (std::string& entry : entries) {
          const std::string_view entryGender =
              genderAfter(std::string_view(entry).substr(0, entry.find('\n')), " <");
          if (!gender.empty() && !entryGender.empty() && gender != entryGender) continue;
          // A noun's homograph tagged another part of speech: the adjective "bar" (cash) for "Bar <fem>".
          if (!gender.empty() && entryGender.empty() && otherPartOfSpeech(entry.substr(0, entry.find('\n'))))
            continue;
          // A verb's or an adjective's homograph written alike and tagged another part of speech: the
          // adjective "wollen" (woollen) for the verb "wollen" (want). (An adjective and an adverb are one
          // German word; a noun written with a capital is left to the check of homographs above.)
          if (const char tagged = taggedPartOfSpeech(entry.substr(0, entry.find('\n')));
              tagged != 0 && entry.starts_with(germanWord) &&
              !samePartOfSpeech(tagged, german[i].partOfSpeech))
            continue;
          const auto first = entry.find('\n');
          const auto second = first == std::string::npos ? first : entry.find('\n', first + 1);
          if (second != std::string::npos) entry.resize(second);
          withoutNextSenseNumber(entry);
          for (auto& translation : freedictTranslations(entry, germanWord)) {
            auto same = std::find_if(pool.begin(), pool.end(), [&](const WordCandidate& candidate) {
              return candidate.translation == translation;
            });
            if (same != pool.end()) {
              same->throughGerman = true;
              // Its dictionary tags no part of speech: the German word's it translates ("comprar" for
              // "buy" through the verb "kaufen", "compra" through the noun "Kauf").
              if (same->partOfSpeech == 0 && same->dictionaries > 0)
                same->partOfSpeech = german[i].partOfSpeech;
              if (i == 0 && cognates) same->germanFirst = germanWord;
              if (same->dictionaries == 0) ++same->mentions;  // given again by the pivot
            } else {
              WordCandidate candidate;
              candidate.translation = std::move(translation);
              candidate.partOfSpeech = german[i].partOfSpeech;
              candidate.order = order;
              candidate.mentions = 1;
              candidate.firstListed = i == 0 && order == 0 ? 1 : 0;
              candidate.throughGerman = true;
              candidate.pivot = germanWord;
              if (i == 0 && cognates) candidate.germanFirst = germanWord;
              if (firstSenseIsTheWord()) {
                pool.push_back(std::move(candidate));
              } else if (i == 0) {
                candidate.otherSense = true;
                doubtful.push_back(std::move(candidate));
              }
            }
            ++order;
          }
        }
      }
      if (pool.empty()) pool = std::move(doubtful);
    } catch (const DictionaryError&) {
      // No German pivot installed for this target.
    }
  }
  return outcome;
}

std::vector<std::string> WordTranslator::firstSenseTranslations(const DictdDictionary& dictionary,
                                                                const std::string& word, char partOfSpeech) {
  std::vector<std::string> entries = dictionary.lookup(word);
  withoutCapitalisedHomographs(entries, word, partOfSpeech);
  std::stable_partition(entries.begin(), entries.end(), [&](const std::string& entry) {
    return entry.starts_with(word) && entry.size() > word.size() &&
           std::string_view(" \n/<").find(entry[word.size()]) != std::string_view::npos;
  });
  std::vector<std::string> translations;
  for (std::string& entry : entries) {
    // The first sense's line: the lines after it may explain the headword in its own language.
    const auto first = entry.find('\n');
    const auto second = first == std::string::npos ? first : entry.find('\n', first + 1);
    if (second != std::string::npos) entry.resize(second);
    withoutNextSenseNumber(entry);
    for (auto& translation : freedictTranslations(entry, word))
      translations.push_back(std::move(translation));
  }
  return translations;
}

bool WordTranslator::hasDictionary(const std::string& name) const {
  std::error_code error;
  return std::filesystem::exists(config_.dictionaries / (name + ".index"), error);
}

bool WordTranslator::germanNamesBack(const std::string& german, const std::string& english,
                                     std::size_t among) {
  try {
    std::vector<std::string> back;
    for (const auto& entry : entriesWithObjects("freedict-deu-eng", dictionary("freedict-deu-eng"), german)) {
      for (auto& translation : freedictTranslations(entry, german)) back.push_back(asciiLower(translation));
    }
    if (back.size() > among) back.resize(among);
    return std::find(back.begin(), back.end(), asciiLower(english)) != back.end();
  } catch (const DictionaryError&) {
    return false;  // without German-English a German word is not checked
  }
}

bool WordTranslator::germanMeansTheOpposite(const std::string& german, const std::string& english,
                                            const std::vector<std::string>& opposites) {
  const DictdDictionary* germanEnglish = nullptr;
  try {
    germanEnglish = &dictionary("freedict-deu-eng");
  } catch (const DictionaryError&) {
    return false;
  }
  const std::string word = asciiLower(english);
  bool opposite = false;
  for (const auto& entry : entriesWithObjects("freedict-deu-eng", *germanEnglish, german)) {
    for (const auto& translation : freedictTranslations(entry, german)) {
      std::string back = asciiLower(translation);
      if (back.starts_with("to ")) back.erase(0, 3);
      if (back == word) return false;
      if (std::find(opposites.begin(), opposites.end(), back) != opposites.end()) opposite = true;
    }
  }
  return opposite;
}

void WordTranslator::askBackToGerman(std::vector<WordCandidate>& cleaned, const TargetLanguage& target,
                                     const std::string& germanFirst, const std::string& english,
                                     const std::vector<std::string>& opposites) {
  // The target's dictionary into German, where Debian has one, read the other way: a candidate it
  // translates by the German word ranked first is that word's sense ("paard": "Gaul, Pferd" for "horse",
  // "sleutel": "Schlüssel" for "key", not "toets": "Taste").
  {
    try {
      const DictdDictionary& toGerman = dictionary("freedict-" + target.freedict + "-deu");
      std::size_t asked = 0;
      for (auto& candidate : cleaned) {
        if (candidate.dictionaries == 0 && !candidate.throughGerman) continue;
        if (++asked > kBackToGermanChecked) break;
        std::string firstBack;
        for (const auto& entry : toGerman.lookup(candidate.translation)) {
          const auto back = freedictTranslations(entry, candidate.translation);
          if (firstBack.empty() && !back.empty()) firstBack = back.front();
          if (germanFirst.empty()) continue;
          if (std::find(back.begin(), back.end(), germanFirst) != back.end()) candidate.backToGerman = true;
          if (!back.empty()) candidate.otherGerman = true;
        }
        // Another German word than the first, which German-English names the word for: the same sense
        // ("piscina": "Schwimmbad" beside "Pool"; "biuro": "Büro" beside "Amt").
        if (candidate.otherGerman && !candidate.backToGerman &&
            germanNamesBack(firstBack, english, kGermanBackNamed))
          candidate.otherGerman = false;
        // Its German word is the opposite's: "stänga" is "schließen", close, which English-Swedish gives
        // (and Swedish-English names back) for "open".
        if (!opposites.empty() && !candidate.backToGerman && !firstBack.empty())
          candidate.opposite = germanMeansTheOpposite(firstBack, english, opposites);
      }
    } catch (const DictionaryError&) {
      // Not installed: the other evidence decides.
    }
  }
}

void WordTranslator::markGivenForTheOpposite(std::vector<WordCandidate>& cleaned,
                                             const TargetLanguage& target,
                                             const std::vector<std::string>& opposites) {
  const std::vector<std::string_view> prefixes = negationPrefixes(target.code);
  const auto negatedInTheAnswer = [&](const std::string& word) {
    return word.find(' ') == std::string::npos &&
           std::any_of(cleaned.begin(), cleaned.end(), [&](const WordCandidate& other) {
             const std::string& longer = other.translation;
             return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view prefix) {
               return longer.size() == prefix.size() + word.size() && longer.starts_with(prefix) &&
                      longer.ends_with(word);
             });
           });
  };
  // Asked only where the answer holds such a pair: the antonyms' entries are another look-up.
  std::vector<WordCandidate*> paired;
  for (auto& candidate : cleaned) {
    if (!candidate.opposite && negatedInTheAnswer(candidate.translation)) paired.push_back(&candidate);
  }
  if (paired.empty()) return;
  std::vector<WordCandidate> given;
  for (const std::string& opposite : opposites) {
    try {
      gatherOwnCandidates({opposite}, target, given);
    } catch (const DictionaryError&) {
      return;
    }
  }
  for (WordCandidate* candidate : paired) {
    candidate->opposite = std::any_of(given.begin(), given.end(), [&](const WordCandidate& other) {
      return other.translation == candidate->translation;
    });
  }
}

std::vector<WordCandidate> WordTranslator::rankedCandidates(const std::vector<std::string>& forms,
                                                            const TargetLanguage& target, bool throughGerman,
                                                            int partOfSpeech, bool otherPivots) {
  std::vector<WordCandidate> pool;
  gatherOwnCandidates(forms, target, pool);
  if (throughGerman) gatherThroughSpanish(forms, target, pool);
  if (pool.empty() && throughGerman && target.reverseFreedict) gatherFromReverseIndex(forms, target, pool);
  const PivotOutcome pivot =
      throughGerman ? gatherThroughGerman(forms, target, pool, partOfSpeech) : PivotOutcome{};
  // The other pivots: the answer where the target's own dictionaries lack the word, else a vote (below).
  std::optional<std::vector<PivotReach>> reaches;
  const bool ownAnswer = std::any_of(
      pool.begin(), pool.end(), [](const WordCandidate& candidate) { return candidate.dictionaries > 0; });
  if (throughGerman && otherPivots && !ownAnswer) {
    reaches = pivotReaches(forms, target, pivot.german, partOfSpeech);
    gatherThroughPivots(*reaches, pool);
  }
  if (pool.empty() && throughGerman) gatherFromEnglishSpanishPair(forms, target, pool);
  if (pool.empty()) return pool;

  const std::string lower = asciiLower(forms.front());
  // Asked about every candidate: WordNet's files are checked once for the word.
  const std::shared_ptr<const WordNet> wordNetNow = wordNet().snapshot();
  const WordNet& english = *wordNetNow;
  ReverseLookups reverse;
  if (target.reverseFreedict) {
    try {
      reverse.name = "freedict-" + target.freedict + "-eng";
      reverse.dictionary = &dictionary(reverse.name);
    } catch (const DictionaryError&) {
      // Without it the other evidence decides.
    }
  }
  std::vector<WordCandidate> cleaned =
      cleanedCandidates(std::move(pool), forms, target, english, reverse, pivot.asked, throughGerman);
  const std::vector<std::string> opposites = english.antonyms(lower);
  if (!pivot.germanFirst.empty() || !opposites.empty())
    askBackToGerman(cleaned, target, pivot.germanFirst, lower, opposites);
  if (!opposites.empty()) markGivenForTheOpposite(cleaned, target, opposites);
  // A translation of the opposite sense is not shown while another is.
  if (std::any_of(cleaned.begin(), cleaned.end(), [](const WordCandidate& c) { return !c.opposite; }))
    std::erase_if(cleaned, [](const WordCandidate& c) { return c.opposite; });
  if (target.code == "cs") withoutCzechGenderForms(cleaned, english.partOfSpeechUse(lower));
  markDerived(cleaned);
  // English-Czech lists its senses in no order, and Czech-English has 494 headwords: Polish's answer, by its
  // far larger dictionaries, names the sense, and a Czech candidate spelled like it is that sense's word.
  if (target.code == "cs" && throughGerman) {
    try {
      const auto polish = rankedCandidates(forms, *findTarget("pl"), true, partOfSpeech, false);
      if (!polish.empty()) {
        for (auto& candidate : cleaned) candidate.relatedFirst = polish.front().translation;
      }
    } catch (const DictionaryError&) {
      // Without English-Polish the other evidence decides.
    }
  }

  std::function<ReverseEvidence(std::string_view)> evidence;
  if (reverse.dictionary != nullptr) {
    std::error_code error;
    const auto indexSize =
        std::filesystem::file_size(config_.dictionaries / (reverse.name + ".index"), error);
    // (Not into Turkish, whose word list counts inflected forms: "al", take, among its commonest.)
    const bool sparse = !error && indexSize < kSparseReverseIndexSize && target.code != "tr";
    evidence = [&, sparse](std::string_view candidate) {
      ReverseEvidence found;
      found.sparse = sparse;
      for (const auto& entry : reverse.entries(candidate)) {
        found.known = true;
        found.common = found.common || marksCommon(entry, candidate);
        std::size_t position = 0;
        for (const Sense& sense : freedictSenses(entry, candidate)) {
          const std::string& back = sense.translation;
          if (asciiLower(back) == lower && (!found.position || position < *found.position)) {
            found.position = position;
            found.partOfSpeech = sense.partOfSpeech;
          }
          ++position;
          std::string english = asciiLower(back);
          if (english.starts_with("to ")) english.erase(0, 3);
          // FreeDict writes a compound's hyphen as U+2010 ("swimming‐pool"), where WordNet has a space.
          for (auto at = english.find("\u2010"); at != std::string::npos; at = english.find("\u2010", at))
            english.replace(at, 3, " ");
          found.english.push_back(std::move(english));
        }
      }
      // (Not Japanese-English's: JMdict glosses a sense by describing it, "musical performance" for 演奏.)
      found.onlyPhrases = target.code != "ja" && !found.position && onlyPhrasesWith(found.english, lower);
      return found;
    };
  }
  // The senses are told apart by what the reverse dictionary says of the candidates.
  std::vector<WordSense> senses;
  if (reverse.dictionary != nullptr) {
    for (auto& sense : english.senses(lower))
      senses.push_back({sense.partOfSpeech, sense.tagCount, std::move(sense.words)});
  }
  // The German pivot needs its first two words only: fewer of its candidates are looked up in German-English,
  // the largest reverse dictionary.
  std::array<std::uint64_t, 4> use = english.partOfSpeechUse(lower);
  if (partOfSpeech >= 0 && partOfSpeech < 4) {
    const std::uint64_t told = std::max<std::uint64_t>(1, use[static_cast<std::size_t>(partOfSpeech)]);
    use = {};
    use[static_cast<std::size_t>(partOfSpeech)] = told;
  }
  auto ranked = rankWordCandidates(std::move(cleaned), use, evidence, senses,
                                   throughGerman ? kReverseChecked : kPivotReverseChecked);
  // Where the first candidates are close, the other pivots' agreement votes; not into Japanese, whose
  // dictionary into English marks the common words (JMdict's "[ichi1]"), a better guide than pivots whose
  // dictionaries from English give a word's oldest sense first (Wiktionary's order: "bill", a beak).
  if (throughGerman && otherPivots && target.code != "ja" && (reaches || pivotsMayReorder(ranked))) {
    if (!reaches) reaches = pivotReaches(forms, target, pivot.german, partOfSpeech);
    reorderByPivots(ranked, *reaches);
  }
  // A first item the target hardly uses gives way to a common one, except into Russian, whose Müller
  // orders an entry's senses by use, Japanese, whose list counts the parts of compound words ("飛行" and
  // "機", not "飛行機"), and Turkish, whose list counts inflected forms, among them short stems that are
  // other words' imperatives ("al", take, before "kırmızı" for "red").
  if (target.code != "ru" && target.code != "ja" && target.code != "tr") preferCommonFirst(ranked);
  // A candidate that translates a phrase with the word in it ("svärfar", father-in-law, for "father") is
  // not shown where another is. (The answer may leave out some of the first candidates: the next few are
  // asked too.)
  if (evidence) {
    std::vector<WordCandidate> kept;
    for (std::size_t i = 0; i < ranked.size(); ++i) {
      if (i < kPhrasesChecked && evidence(ranked[i].translation).onlyPhrases) continue;
      kept.push_back(std::move(ranked[i]));
    }
    if (!kept.empty()) ranked = std::move(kept);
  }
  return ranked;
}

void WordTranslator::buildRussianIndex() {
  // Every headword of the English-Russian dictionaries, under each Russian word its entry gives (its place
  // there kept: the first translation is the headword's main sense).
  for (const std::string name : {"mueller7", "freedict-eng-rus"}) {
    const DictdDictionary* found = nullptr;
    try {
      found = &dictionary(name);
    } catch (const DictionaryError&) {
      continue;
    }
    std::ifstream index(config_.dictionaries / (name + ".index"));
    std::string line;
    std::string previous;
    while (std::getline(index, line)) {
      const std::string headword = line.substr(0, line.find('\t'));
      if (headword == previous || headword.empty() || headword.front() == '0' ||
          headword.find_first_of("0123456789") != std::string::npos)
        continue;
      previous = headword;
      std::size_t position = 0;
      for (const auto& entry : found->lookup(headword)) {
        const auto senses = name == "mueller7" ? muellerSenses(entry) : freedictSenses(entry, headword);
        for (const Sense& sense : senses) {
          if (sense.translation.find(' ') == std::string::npos) {
            auto& english = russianIndex_[sense.translation];
            if (english.size() < 64) english.push_back({headword, position});
          }
          ++position;
        }
      }
    }
  }
}

std::vector<std::string> WordTranslator::fromRussian(const std::string& word) {
  std::call_once(russianOnce_, [this] {
    // Kept between runs in the user's cache folder, marked with the dictionaries' sizes and times: reading it
    // takes a fraction of the seconds building it does.
    std::string stamp = "quorvelle russian words 2";
    for (const std::string name : {"mueller7", "freedict-eng-rus"}) {
      std::error_code error;
      const auto file = config_.dictionaries / (name + ".dict.dz");
      const auto size = std::filesystem::file_size(file, error);
      const auto time = std::filesystem::last_write_time(file, error);
      stamp += " " + name + ":" +
               (error ? "-" : std::to_string(size) + "@" + std::to_string(time.time_since_epoch().count()));
    }
    const std::filesystem::path cacheFolder = userCacheFolder();
    const auto cacheFile = cacheFolder / "russian-words.tsv";
    if (!cacheFolder.empty()) {
      std::ifstream in(cacheFile);
      std::string line;
      if (in && std::getline(in, line) && line == stamp) {
        while (std::getline(in, line)) {
          const auto tab = line.find('\t');
          const auto second = tab == std::string::npos ? tab : line.find('\t', tab + 1);
          if (second == std::string::npos) continue;
          std::size_t position = 0;
          std::from_chars(line.data() + second + 1, line.data() + line.size(), position);
          russianIndex_[line.substr(0, tab)].push_back({line.substr(tab + 1, second - tab - 1), position});
        }
        if (!russianIndex_.empty()) return;
      }
    }
    buildRussianIndex();
    if (cacheFolder.empty() || russianIndex_.empty()) return;
    std::error_code error;
    std::filesystem::create_directories(cacheFolder, error);
    const auto partial = cacheFile.string() + ".partial";
    {
      std::ofstream out(partial, std::ios::trunc);
      out << stamp << '\n';
      for (const auto& [russian, english] : russianIndex_) {
        for (const auto& [headword, position] : english)
          out << russian << '\t' << headword << '\t' << position << '\n';
      }
      if (!out.flush()) {
        std::filesystem::remove(partial, error);
        return;
      }
    }
    std::filesystem::rename(partial, cacheFile, error);
  });
  std::string key = word;
  auto found = russianIndex_.find(key);
  if (found == russianIndex_.end()) {
    // The word as a headword writes it: lower case (Cyrillic capitals are two bytes, 0xD0 0x90-0xAF).
    if (key.size() >= 2 && static_cast<unsigned char>(key[0]) == 0xD0) {
      const auto second = static_cast<unsigned char>(key[1]);
      if (second >= 0x90 && second <= 0x9F) key[1] = static_cast<char>(second + 0x20);
      if (second >= 0xA0 && second <= 0xAF) {
        key[0] = static_cast<char>(0xD1);
        key[1] = static_cast<char>(second - 0x20);
      }
    }
    found = russianIndex_.find(key);
  }
  if (found == russianIndex_.end()) return {};
  // The headwords whose entries give the word first, each dictionary's entry a vote ("house" and "home"
  // give "дом" first in both, "place" in one), then those that use the word most (WordNet's tag counts:
  // "house" before "domicile"), lower case before names.
  std::vector<std::pair<double, std::string>> ranked;
  std::map<std::string, std::size_t> seen;  // a headword's place in `ranked`
  std::set<std::string> firstListed;        // headwords an entry of which gives the word first
  for (const auto& [headword, position] : found->second) {
    const double placed = position == 0 ? 3.0 : position < 3 ? 1.0 : 0.0;
    if (position == 0) firstListed.insert(headword);
    if (const auto known = seen.find(headword); known != seen.end()) {
      ranked[known->second].first += placed;
      continue;
    }
    seen.emplace(headword, ranked.size());
    const auto use = wordNet().partOfSpeechUse(headword);
    const double total = static_cast<double>(use[0] + use[1] + use[2] + use[3]);
    double score = std::log1p(total) + placed;
    if (!headword.empty() && headword.front() >= 'A' && headword.front() <= 'Z') score -= 2.0;
    ranked.push_back({score, headword});
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  // A headword that gives the word only after another translation is another word's sense, however much
  // English uses it ("door": "дверь", then "дом" in a phrase): where two or more give it first, only those
  // are shown.
  if (firstListed.size() >= 2) {
    std::erase_if(ranked, [&](const auto& entry) { return firstListed.count(entry.second) == 0; });
  }
  std::vector<std::string> out;
  for (auto& [score, headword] : ranked) out.push_back(std::move(headword));
  return out;
}

}  // namespace quorvelle::backend
