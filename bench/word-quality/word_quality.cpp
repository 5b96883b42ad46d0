// The quality of single-word translations as a user judges them: the backend's own /translate over a table
// of common English words (words.tsv: target, word, the accepted first translations), with the dictionaries
// installed on this machine. Prints per target:
//   first     the first translation is one of the accepted ones (the word's most common sense)
//   anywhere  one of the translations shown is
//   clean     every translation shown is a clean word or phrase: no fragment with "(", ")" or ":", no
//             English left in it, no Chinese in Japanese, no phrase glued into one word, Unicode without
//             ligature letters or decomposed accents
//
//   word-quality [--misses | --answers] [table.tsv]
//   word-quality --empties [--answers] words.txt [target...]
// --answers prints every row's whole answer (status and body) before the figures: a change meant to keep
// every answer (a faster ranking) shows the same output before and after.
// --empties asks every word of a list (one a line, as common-2000.txt) into each target with a dictionary
// (or those named) and counts, per target, the words the dictionaries give nothing for: no answer at all,
// or one only a sentence engine gave; each is listed.
#include <algorithm>
#include <array>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "backend/common/Config.h"
#include "backend/common/Languages.h"
#include "backend/common/Text.h"
#include "backend/dict/DictdDictionary.h"
#include "backend/dict/WordTranslation.h"
#include "backend/english/WordNet.h"
#include "backend/service/Messages.h"
#include "backend/service/Service.h"

#ifndef QUORVELLE_WORD_QUALITY_TABLE
#define QUORVELLE_WORD_QUALITY_TABLE "words.tsv"
#endif

namespace {

using namespace quorvelle::backend;

std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + separator.size();
  }
}

// For comparing with the accepted forms: lower case, "ё" as "е", without Arabic vowel marks, Hindi's nukta
// or a leading article (Arabic's "al-" among them: eng-ara gives its nouns with it).
std::string fold(const std::string& text, const std::string& target) {
  std::u32string folded;
  for (char32_t c : decodeValidUtf8(text)) {
    if (c >= 0x064B && c <= 0x0652) continue;  // Arabic harakat
    if (c == 0x093C) continue;                 // Devanagari nukta
    if (c >= 0x0958 && c <= 0x095F) {          // precomposed nukta letters
      static constexpr char32_t kBase[] = {0x0915, 0x0916, 0x0917, 0x091C, 0x0921, 0x0922, 0x092B, 0x092F};
      c = kBase[c - 0x0958];
    }
    if (c == U'ё' || c == U'Ё') c = U'е';
    folded.push_back(static_cast<char32_t>(std::towlower(static_cast<wint_t>(c))));
  }
  std::string out = encodeUtf8(folded);
  static const std::map<std::string, std::vector<std::string>> kArticles = {
      {"de", {"der ", "die ", "das "}},
      {"fr", {"le ", "la ", "les ", "l'", "un ", "une "}},
      {"es", {"el ", "la ", "los ", "las "}},
      {"it", {"il ", "lo ", "la ", "l'"}},
      {"pt", {"o ", "a "}},
      {"nl", {"de ", "het ", "een "}},
      {"sv", {"en ", "ett ", "att "}},
      {"ar", {"\u0627\u0644"}}};
  if (const auto articles = kArticles.find(target); articles != kArticles.end()) {
    for (const auto& article : articles->second) {
      if (out.size() > article.size() && out.starts_with(article)) {
        out.erase(0, article.size());
        break;
      }
    }
  }
  return out;
}

bool isHan(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF);
}
bool isKana(char32_t c) {
  return c >= 0x3040 && c <= 0x30FF;
}

struct Tally {
  int rows = 0, first = 0, anywhere = 0, clean = 0;
};

class Judge {
 public:
  explicit Judge(const Config& config)
      : wordNet_(WordNet::open(config.wordnet)), folder_(config.dictionaries) {}

  // Why `item`, a translation of `word` into `target`, is not clean; empty when it is.
  std::string fault(const std::string& item, const std::string& word, const std::string& target,
                    const std::set<std::string>& accepted) {
    if (item.find_first_of("():") != std::string::npos) return "a fragment";
    // Arabic's and the ideographic comma: two translations glued into one
    if (item.find("\u060C") != std::string::npos || item.find("\u3001") != std::string::npos) return "glued";
    const std::u32string codes = decodeValidUtf8(item);
    for (const char32_t c : codes) {
      if (c == 0x0132 || c == 0x0133 || (c >= 0xFB00 && c <= 0xFB06) || (c >= 0xFEF5 && c <= 0xFEFC))
        return "a ligature letter";
      if (c >= 0x0300 && c <= 0x036F) return "a decomposed accent";
    }
    if (accepted.contains(fold(item, target))) return {};
    static const std::set<std::string> kOtherScripts = {"ru", "el", "ar", "hi", "ja"};
    bool ascii = true, kana = false, han = false;
    for (const char32_t c : codes) {
      ascii = ascii && c < 0x80;
      kana = kana || isKana(c);
      han = han || isHan(c);
      if (kOtherScripts.contains(target) && c < 0x80 && std::iswalpha(static_cast<wint_t>(c)))
        return "Latin letters";
    }
    if (target == "ja" && han && !kana && !knows("jpn", item)) return "Chinese";
    const std::string reverse = reverseOf(target);
    if (!kOtherScripts.contains(target)) {
      // English: the word itself in a phrase, or an English word the target's own dictionary does not know.
      for (const auto& token : split(item, " ")) {
        if (fold(token, "en") == word && split(item, " ").size() > 1) return "English";
      }
      // An English gloss of several words ("something like the", "one's female parent").
      std::string plain;
      for (std::size_t from = 0;;) {
        const std::size_t at = item.find("\u2019", from);
        plain.append(item, from, at == std::string::npos ? std::string::npos : at - from);
        if (at == std::string::npos) break;
        plain += '\'';
        from = at + std::string_view("\u2019").size();
      }
      const auto tokens = split(plain, " ");
      static const std::set<std::string> kFunctionWords = {
          "the",  "a",   "an", "of",    "to",      "in",        "on",      "at",       "by",  "from", "for",
          "with", "and", "or", "one's", "oneself", "something", "someone", "somebody", "sth", "sb"};
      const bool englishGloss =
          tokens.size() > 1 && std::all_of(tokens.begin(), tokens.end(), [&](const std::string& token) {
            if (kFunctionWords.contains(fold(token, "en"))) return true;
            const auto base = wordNet_->baseForm(token);
            return base && std::all_of(token.begin(), token.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
          });
      if (englishGloss && !(reverse.empty() ? false : knows(reverse, item))) return "English";
      // (A short word the target shares with a rare English one is the target's: Turkish "it", "al".)
      const auto base = wordNet_->baseForm(item);
      const auto use = base ? wordNet_->partOfSpeechUse(*base) : std::array<std::uint64_t, 4>{};
      const bool inUse = use[0] + use[1] + use[2] + use[3] > 0 || item.size() >= 7;
      if (base && *base == fold(item, "en") && inUse && item.find(' ') == std::string::npos &&
          !reverse.empty() && !knows(reverse, item) && !givenThroughGerman(word, item, target)) {
        return "English";
      }
      if (item.size() >= 2 &&
          std::all_of(item.begin(), item.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        return "an abbreviation";
      // A phrase glued into one word: long, and not a word of the target's dictionary.
      if (ascii && item.find(' ') == std::string::npos && item.size() >= 12 && !reverse.empty() &&
          !knows(reverse, item)) {
        return "glued";
      }
    }
    return {};
  }

 private:
  static std::string reverseOf(const std::string& target) {
    static const std::map<std::string, std::string> kReverse = {
        {"es", "spa"}, {"fr", "fra"}, {"de", "deu"}, {"it", "ita"}, {"pt", "por"}, {"pl", "pol"},
        {"tr", "tur"}, {"nl", "nld"}, {"sv", "swe"}, {"cs", "ces"}, {"el", "ell"}, {"ar", "ara"}};
    const auto it = kReverse.find(target);
    return it == kReverse.end() ? std::string() : it->second;
  }

  // The gender a FreeDict tag after `before` in `text` names ("masc", "fem", "neut"); empty when none.
  static std::string genderAfter(const std::string& text, const std::string& before) {
    const std::size_t at = text.find(before);
    if (at == std::string::npos) return {};
    const std::size_t end = text.find('>', at + before.size());
    const std::string tag =
        text.substr(at + before.size(), end == std::string::npos ? 0 : end - at - before.size());
    for (const char* gender : {"masc", "fem", "neut"}) {
      if (tag.find(gender) != std::string::npos) return gender;
    }
    return {};
  }

  // The dictionary `name` ("freedict-spa-eng"); none when it is not installed.
  const DictdDictionary* open(const std::string& name) {
    if (const auto found = dictionaries_.find(name); found != dictionaries_.end()) return found->second.get();
    auto& dictionary = dictionaries_[name];
    const auto path = folder_ / name;
    try {
      dictionary = DictdDictionary::open(path.string() + ".index", path.string() + ".dict.dz");
    } catch (const DictionaryError&) {
      dictionary.reset();
    }
    return dictionary.get();
  }

  bool knows(const std::string& language, const std::string& word) {
    const DictdDictionary* dictionary = open("freedict-" + language + "-eng");
    if (dictionary == nullptr) return true;  // not installed: no judgement
    return dictionary->contains(word) || dictionary->contains(fold(word, ""));
  }

  // Whether German into the target gives `item` for one of English-German's translations of `word`: then
  // it is a word of the target, whatever English word it is spelled like (Spanish "can", a dog; Swedish
  // "tangent", a key), though the target's dictionary into English lacks it.
  bool givenThroughGerman(const std::string& word, const std::string& item, const std::string& target) {
    const TargetLanguage* language = findTarget(target);
    if (language == nullptr || language->freedict.empty() || language->freedict == "deu") return false;
    const DictdDictionary* englishGerman = open("freedict-eng-deu");
    const DictdDictionary* germanTarget = open("freedict-deu-" + language->freedict);
    if (englishGerman == nullptr || germanTarget == nullptr) return false;
    // Each German word with its gender where English-German gives one ("Tag <masc>"): German into the
    // target has a homograph of another gender for another sense ("Tag <n, neut>", a markup tag: "tag").
    std::map<std::string, std::string> german;
    for (const auto& entry : englishGerman->lookup(word)) {
      for (auto& translation : freedictTranslations(entry, word)) {
        const std::string gender = genderAfter(entry, translation + " <");
        german.emplace(std::move(translation), gender);
      }
    }
    const std::string folded = fold(item, target);
    for (const auto& [germanWord, gender] : german) {
      for (const auto& entry : germanTarget->lookup(germanWord)) {
        const std::string header = entry.substr(0, entry.find('\n'));
        const std::string entryGender = genderAfter(header, " <");
        if (!gender.empty() && !entryGender.empty() && gender != entryGender) continue;
        for (const auto& translation : freedictTranslations(entry, germanWord)) {
          if (fold(translation, target) == folded) return true;
        }
      }
    }
    return false;
  }

  std::unique_ptr<WordNet> wordNet_;
  std::filesystem::path folder_;
  std::map<std::string, std::unique_ptr<DictdDictionary>> dictionaries_;
};

// The words of `list` (one a line; "#" starts a comment line) the dictionaries into each target give nothing
// for. Returns the exit status.
int countEmpties(Service& service, const std::string& list, std::vector<std::string> targets, bool answers) {
  std::ifstream in(list);
  if (!in) {
    std::cerr << "word-quality: cannot read " << list << "\n";
    return 2;
  }
  std::vector<std::string> words;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.front() != '#') words.push_back(line);
  }
  if (targets.empty()) {
    for (const auto& target : targetLanguages()) {
      if (!target.freedict.empty() || target.mueller) targets.push_back(target.code);
    }
  }
  std::printf("%-6s %5s %6s %7s\n", "target", "words", "empty", "engine");
  int allEmpty = 0, allEngine = 0;
  std::string listed;
  for (const auto& target : targets) {
    int empty = 0, engine = 0;
    for (const auto& word : words) {
      Request request{"POST", "/translate", {}, nlohmann::json{{"text", word}, {"target", target}}.dump()};
      const Answer answer = service.handle(request);
      if (answers)
        std::cout << target << "\t" << word << "\t" << answer.status << "\t" << answer.body << "\n";
      const auto body = nlohmann::json::parse(answer.body, nullptr, false);
      const bool translated = !body.is_discarded() && body.value("success", false) &&
                              !body["data"].value("translated", "").empty();
      if (!translated) {
        ++empty;
        listed += target + "\t" + word + "\tempty\n";
      } else if (body["data"].contains("engine")) {
        ++engine;  // a sentence engine's guess: the dictionaries had nothing
        listed += target + "\t" + word + "\tengine: " + body["data"].value("translated", "") + "\n";
      }
    }
    std::printf("%-6s %5zu %6d %7d\n", target.c_str(), words.size(), empty, engine);
    allEmpty += empty;
    allEngine += engine;
  }
  std::printf("%-6s %5zu %6d %7d\n", "all", words.size() * targets.size(), allEmpty, allEngine);
  std::cout << listed;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  bool misses = false;
  bool answers = false;
  bool empties = false;
  std::string table = QUORVELLE_WORD_QUALITY_TABLE;
  std::vector<std::string> targets;  // --empties: the targets named after the list
  bool tableGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--empties") {
      empties = true;
    } else if (argument == "--misses") {
      misses = true;
    } else if (argument == "--answers") {
      answers = true;
    } else if (argument == "--help" || argument == "-h") {
      std::cout << "word-quality [--misses | --answers] [table.tsv]: per target, how often the backend's "
                   "first word "
                   "translation is an accepted one, one of those shown is, and all of them are clean.\n"
                   "word-quality --empties [--answers] words.txt [target...]: per target, the words of the "
                   "list the dictionaries give nothing for.\n";
      return 0;
    } else if (empties && tableGiven) {
      targets.push_back(argument);
    } else {
      table = argument;
      tableGiven = true;
    }
  }
  if (empties && !tableGiven) {
    std::cerr << "word-quality: --empties needs a word list\n";
    return 2;
  }
  std::ifstream in(table);
  if (!in) {
    std::cerr << "word-quality: cannot read " << table << "\n";
    return 2;
  }
  Config config = Config::load("/nonexistent");  // the defaults and the environment only
  config.geminiSentences = false;                // dictionaries only: nothing leaves the machine
  Service service(config, "http://localhost");
  if (empties) return countEmpties(service, table, targets, answers);
  Judge judge(config);
  std::vector<std::string> order;
  std::map<std::string, Tally> tallies;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    const auto cells = split(line, "\t");
    if (cells.size() != 3) {
      std::cerr << "word-quality: a row without three cells: " << line << "\n";
      return 2;
    }
    const std::string& target = cells[0];
    const std::string& word = cells[1];
    std::set<std::string> accepted;
    for (const auto& form : split(cells[2], "|")) accepted.insert(fold(form, target));
    Request request{"POST", "/translate", {}, nlohmann::json{{"text", word}, {"target", target}}.dump()};
    const Answer answer = service.handle(request);
    if (answers) std::cout << target << "\t" << word << "\t" << answer.status << "\t" << answer.body << "\n";
    const auto body = nlohmann::json::parse(answer.body, nullptr, false);
    std::string translated;
    if (!body.is_discarded() && body.value("success", false)) {
      translated = body["data"].value("translated", "");
    }
    const std::string& shown = translated;
    std::vector<std::string> items;
    if (!shown.empty()) items = split(shown, "; ");
    if (!tallies.contains(target)) order.push_back(target);
    Tally& tally = tallies[target];
    ++tally.rows;
    bool first = false, anywhere = false;
    std::string fault;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const bool good = accepted.contains(fold(items[i], target));
      first = first || (i == 0 && good);
      anywhere = anywhere || good;
      if (fault.empty()) {
        if (const auto why = judge.fault(items[i], word, target, accepted); !why.empty())
          fault = why + ": \"" + items[i] + "\"";
      }
    }
    tally.first += first ? 1 : 0;
    tally.anywhere += anywhere ? 1 : 0;
    tally.clean += fault.empty() ? 1 : 0;
    if (misses && (!first || !fault.empty())) {
      std::cout << target << "\t" << word << "\t"
                << (translated.empty()
                        ? "(" + (body.is_discarded() ? answer.body : body.value("error", "")) + ")"
                        : translated)
                << (fault.empty() ? "" : "\t[" + fault + "]") << "\n";
    }
  }
  const auto percent = [](int part, int whole) { return whole == 0 ? 0.0 : 100.0 * part / whole; };
  std::printf("%-6s %5s %8s %9s %8s\n", "target", "rows", "first%", "anywhere%", "clean%");
  Tally all;
  for (const auto& target : order) {
    const Tally& t = tallies[target];
    std::printf("%-6s %5d %8.1f %9.1f %8.1f\n", target.c_str(), t.rows, percent(t.first, t.rows),
                percent(t.anywhere, t.rows), percent(t.clean, t.rows));
    all.rows += t.rows;
    all.first += t.first;
    all.anywhere += t.anywhere;
    all.clean += t.clean;
  }
  std::printf("%-6s %5d %8.1f %9.1f %8.1f\n", "all", all.rows, percent(all.first, all.rows),
              percent(all.anywhere, all.rows), percent(all.clean, all.rows));
  return 0;
}
