#include "backend/english/WordNet.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "backend/common/MappedFile.h"

namespace quorvelle::backend {
namespace {

// A WordNet file mapped whole (see MappedFile); a plain sentence naming the package where it cannot be.
std::unique_ptr<MappedFile> mapped(const std::filesystem::path& file) {
  try {
    return std::make_unique<MappedFile>(file);
  } catch (const FileOpenError& e) {
    if (e.error() == 0) {
      throw std::runtime_error("The WordNet database is damaged: " + file.string() +
                               " is not a regular file. Reinstall the package wordnet-base.");
    }
    throw std::runtime_error("The WordNet database cannot be read: " + file.string() + " (" +
                             std::generic_category().message(e.error()) +
                             "). Install the package wordnet-base.");
  }
}

// Lines sorted by their key (the text before the first space), compared byte by byte as unsigned chars,
// which is the order of the WordNet files. Lines before `begin` (a license header) are left out.
class SortedLines {
 public:
  SortedLines(std::string_view text, std::size_t begin) : text_(text), begin_(begin) {}

  // The first line whose key is not less than `key`, as an offset into the text.
  std::size_t lowerBound(std::string_view key) const {
    std::size_t lo = begin_;
    std::size_t hi = text_.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      // The start of the line that holds `mid` (or `lo`, where that line starts before it).
      const void* newline = mid > lo ? ::memrchr(text_.data() + lo, '\n', mid - lo) : nullptr;
      const std::size_t start =
          newline == nullptr ? lo
                             : static_cast<std::size_t>(static_cast<const char*>(newline) - text_.data()) + 1;
      if (keyAt(start) < key) {
        lo = nextLine(start);
      } else {
        hi = start;
      }
    }
    return lo;
  }

  // The line whose key is `key`, without its newline.
  std::optional<std::string_view> find(std::string_view key) const {
    const std::size_t at = lowerBound(key);
    if (at >= text_.size() || keyAt(at) != key) {
      return std::nullopt;
    }
    return lineAt(at);
  }

  std::string_view lineAt(std::size_t at) const {
    const std::size_t end = text_.find('\n', at);
    return text_.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  }
  std::size_t nextLine(std::size_t at) const {
    const std::size_t end = text_.find('\n', at);
    return end == std::string_view::npos ? text_.size() : end + 1;
  }
  std::size_t size() const { return text_.size(); }

 private:
  // The line's text up to its first space (the whole line where it has none), without reading the rest of a
  // long line.
  std::string_view keyAt(std::size_t at) const {
    std::size_t end = at;
    while (end < text_.size() && text_[end] != ' ' && text_[end] != '\n') {
      ++end;
    }
    return text_.substr(at, end - at);
  }

  std::string_view text_;
  std::size_t begin_;
};

// The offset just past the license header that opens the index files (its lines start with spaces).
std::size_t pastHeader(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') {
    const std::size_t end = text.find('\n', at);
    at = end == std::string_view::npos ? text.size() : end + 1;
  }
  return at;
}

std::vector<std::string_view> splitSpaces(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') {
      ++at;
    }
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) {
      fields.push_back(line.substr(at, end - at));
    }
    at = end;
  }
  return fields;
}

std::optional<std::uint64_t> number(std::string_view field) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) {
    return std::nullopt;
  }
  return value;
}

struct Suffix {
  std::string_view ending;
  std::string_view replacement;
};

// WordNet's detachment rules (morphy), per part of speech, tried in this order.
constexpr std::array kNounRules = {Suffix{"s", ""},      Suffix{"ses", "s"},   Suffix{"xes", "x"},
                                   Suffix{"zes", "z"},   Suffix{"ches", "ch"}, Suffix{"shes", "sh"},
                                   Suffix{"men", "man"}, Suffix{"ies", "y"}};
constexpr std::array kVerbRules = {Suffix{"s", ""},    Suffix{"ies", "y"}, Suffix{"es", "e"},
                                   Suffix{"es", ""},   Suffix{"ed", "e"},  Suffix{"ed", ""},
                                   Suffix{"ing", "e"}, Suffix{"ing", ""}};
constexpr std::array kAdjRules = {Suffix{"er", ""}, Suffix{"est", ""}, Suffix{"er", "e"}, Suffix{"est", "e"}};

enum Pos { kNoun, kVerb, kAdj, kAdv, kPosCount };

constexpr std::array<const char*, kPosCount> kFileNames = {"noun", "verb", "adj", "adv"};
constexpr std::array<const char*, kPosCount> kPosNames = {"noun", "verb", "adjective", "adverb"};

// The longest word looked up; longer input is no English word.
constexpr std::size_t kMaxWordBytes = 128;

// The form the files use: lowercase, words joined by underscores. Nothing for input that cannot be a word.
std::optional<std::string> normalise(std::string_view word) {
  while (!word.empty() && (word.front() == ' ' || word.front() == '\t')) {
    word.remove_prefix(1);
  }
  while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) {
    word.remove_suffix(1);
  }
  if (word.empty() || word.size() > kMaxWordBytes) {
    return std::nullopt;
  }
  std::string key;
  key.reserve(word.size());
  for (const char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ' || c == '\t' || c == '_') {
      if (!key.empty() && key.back() != '_') {
        key.push_back('_');
      }
    } else if (byte < 0x20 || byte == 0x7f || c == '%') {
      return std::nullopt;
    } else if (c >= 'A' && c <= 'Z') {
      key.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      key.push_back(c);
    }
  }
  return key;
}

std::string spaced(std::string_view lemma) {
  std::string out(lemma);
  for (char& c : out) {
    if (c == '_') {
      c = ' ';
    }
  }
  return out;
}

// The definition part of a synset's gloss: the examples (quoted, after the definition) are left out.
std::string withoutExamples(std::string_view gloss) {
  std::string out;
  std::size_t at = 0;
  while (at < gloss.size()) {
    std::size_t end = gloss.find(';', at);
    if (end == std::string_view::npos) {
      end = gloss.size();
    }
    std::string_view part = gloss.substr(at, end - at);
    while (!part.empty() && part.front() == ' ') {
      part.remove_prefix(1);
    }
    if (!part.empty() && part.front() == '"') {
      break;
    }
    // A lexicographer's note before the definition ("temporal sense; intermediate between past and
    // future", "primarily spatial sense; ...") is no part of it.
    std::string_view note = part;
    if (note.starts_with("primarily ")) {
      note.remove_prefix(10);
    }
    if (out.empty() && end < gloss.size() && note.ends_with(" sense") &&
        std::count(note.begin(), note.end(), ' ') == 1) {
      at = end + 1;
      continue;
    }
    if (!out.empty()) {
      out += ";";
      if (!part.empty()) {
        out += ' ';
      }
    }
    out += part;
    at = end + 1;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ';')) {
    out.pop_back();
  }
  return out;
}

// WordNet's quotation marks (`word') as a reader expects them ("word").
std::string withQuotes(std::string text) {
  for (std::size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open + 1)) {
    const std::size_t close = text.find('\'', open + 1);
    if (close == std::string::npos) break;
    text[open] = '"';
    text[close] = '"';
  }
  return text;
}

std::size_t wordCount(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + (text.empty() ? 0 : 1);
}

// The definition up to its first "; " (the rest adds detail), when that part says something on its own.
std::string firstClause(std::string_view gloss) {
  const std::size_t cut = gloss.find("; ");
  if (cut != std::string_view::npos && wordCount(gloss.substr(0, cut)) >= 4) {
    return std::string(gloss.substr(0, cut));
  }
  return std::string(gloss);
}

// The definition without an aside in parentheses at its end ("a vessel containing liquid in which something
// is immersed (as to process it or ...)"), when what it says before that stands on its own.
std::string withoutAside(std::string gloss) {
  if (!gloss.ends_with(')')) return gloss;
  const std::size_t open = gloss.rfind(" (");
  if (open == std::string::npos || wordCount(std::string_view(gloss).substr(0, open)) < 4) return gloss;
  gloss.resize(open);
  return gloss;
}

// A definition short enough for the popup: a long one (over 20 words: water's is 36) keeps its first
// clause.
constexpr std::size_t kLongGloss = 20;
std::string shortened(const std::string& gloss) {
  return withQuotes(wordCount(gloss) > kLongGloss ? firstClause(gloss) : gloss);
}

// Whether `first` tags against `second` tell the first sense apart as the more used: were both used alike,
// a lead as large would come by chance less than once in twenty times (a one-sided binomial test). A
// second sense never tagged tells nothing against the first.
bool clearLead(std::uint64_t first, std::uint64_t second) {
  if (second == 0 || first <= second) return second == 0;
  // The chance of `first` or more of n = first + second tags, each sense as likely: the sum of C(n, k) / 2^n
  // for k from `first` to n, in logarithms (n may be in the thousands). No lgamma: it sets a global.
  const std::uint64_t n = first + second;
  double logTerm = -static_cast<double>(n) * std::log(2.0);
  for (std::uint64_t i = 1; i <= second; ++i) {
    logTerm +=
        std::log(static_cast<double>(first + i) / static_cast<double>(i));  // C(n, first) = C(n, second)
  }
  double chance = 0;
  for (std::uint64_t k = first; k <= n; ++k) {
    chance += std::exp(logTerm);
    logTerm += std::log(static_cast<double>(n - k) / static_cast<double>(k + 1));
  }
  return chance < 0.05;
}

class WordNetFiles final : public WordNet, public std::enable_shared_from_this<WordNetFiles> {
 public:
  explicit WordNetFiles(const std::filesystem::path& folder) : folder_(folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
      throw std::runtime_error("The WordNet database is missing: " + folder.string() +
                               " is not a folder. Install the package wordnet-base.");
    }
    for (int pos = 0; pos < kPosCount; ++pos) {
      const std::string name = kFileNames[static_cast<std::size_t>(pos)];
      index_[pos] = mapped(folder / ("index." + name));
      data_[pos] = mapped(folder / ("data." + name));
      exceptions_[pos] = mapped(folder / (name + ".exc"));
      if (index_[pos]->text().empty() || data_[pos]->text().empty()) {
        throw std::runtime_error("The WordNet database in " + folder.string() + " is damaged: its " + name +
                                 " file is empty. Reinstall the package wordnet-base.");
      }
    }
    counts_ = mapped(folder / "cntlist.rev");
  }

  std::optional<std::string> baseForm(std::string_view word) const override {
    const std::optional<std::string> key = normalise(word);
    if (!key) {
      return std::nullopt;
    }
    for (int pos = 0; pos < kPosCount; ++pos) {
      const std::vector<std::string> bases = exceptionBases(*key, static_cast<Pos>(pos));
      if (!bases.empty()) {
        return spaced(bases.front());
      }
    }
    for (int pos = 0; pos < kPosCount; ++pos) {
      if (indexLine(*key, static_cast<Pos>(pos))) {
        return spaced(*key);
      }
    }
    for (int pos = 0; pos < kPosCount; ++pos) {
      if (std::optional<std::string> base = detached(*key, static_cast<Pos>(pos))) {
        return spaced(*base);
      }
    }
    return std::nullopt;
  }

  std::vector<std::string> baseForms(std::string_view word) const override {
    std::vector<std::string> bases;
    const std::optional<std::string> key = normalise(word);
    if (!key) {
      return bases;
    }
    const auto add = [&](std::string_view lemma) {
      std::string base = spaced(lemma);
      if (std::find(bases.begin(), bases.end(), base) == bases.end()) {
        bases.push_back(std::move(base));
      }
    };
    for (int pos = 0; pos < kPosCount; ++pos) {
      for (const std::string& base : exceptionBases(*key, static_cast<Pos>(pos))) {
        add(base);
      }
    }
    for (int pos = 0; pos < kPosCount; ++pos) {
      if (indexLine(*key, static_cast<Pos>(pos))) {
        add(*key);
        break;
      }
    }
    for (int pos = 0; pos < kPosCount; ++pos) {
      if (std::optional<std::string> base = detached(*key, static_cast<Pos>(pos))) {
        add(*base);
      }
    }
    return bases;
  }

  std::optional<Definition> define(std::string_view word) const override {
    const std::optional<std::string> key = normalise(word);
    if (!key) {
      return std::nullopt;
    }
    // Every lemma the word can be in each part of speech: its exception-list bases, the word itself and the
    // first base the detachment rules find. The winner is the (part of speech, lemma) whose first sense was
    // tagged most often; ties go to the earlier part of speech, then to the earlier lemma.
    struct Candidate {
      Pos pos;
      std::string lemma;
      std::string_view indexEntry;
      std::uint64_t count;
    };
    // The word's own entries against its bases' ("better" has its own, besides being good's comparative):
    // a base wins only where it is used far more ("saw": see, not the tool).
    std::optional<Candidate> best;
    std::optional<Candidate> own;
    for (int p = 0; p < kPosCount; ++p) {
      const auto pos = static_cast<Pos>(p);
      std::vector<std::string> lemmas = exceptionBases(*key, pos);
      lemmas.push_back(*key);
      if (std::optional<std::string> base = detached(*key, pos)) {
        lemmas.push_back(std::move(*base));
      }
      for (std::string& lemma : lemmas) {
        const std::optional<std::string_view> entry = indexLine(lemma, pos);
        if (!entry) {
          continue;
        }
        const std::uint64_t count = senseCount(lemma, pos, 1);
        if (lemma == *key && (!own || count > own->count)) {
          own = Candidate{pos, lemma, *entry, count};
        }
        if (!best || count > best->count) {
          best = Candidate{pos, std::move(lemma), *entry, count};
        }
      }
    }
    if (!best) {
      return std::nullopt;
    }
    if (own && own->count > 0 && best->count <= 4 * own->count) {
      best = own;
    }
    const std::string first = senseGloss(best->indexEntry, best->pos, 0);
    // A second sense tagged nearly as often as the first is as likely what the user looks up ("bank": the
    // river's, and the one with money), and so is one whose few tags cannot tell it from the first ("bath":
    // 5 for a vessel in a laboratory, 2 for a soak in the tub): both, each shortened to what it says first.
    const std::uint64_t second = senseCount(best->lemma, best->pos, 2);
    if (best->count > 0 && senseTotal(best->indexEntry) > 1 &&
        (second * 4 >= best->count * 3 || !clearLead(best->count, second))) {
      return Definition{spaced(best->lemma), kPosNames[best->pos],
                        withQuotes(withoutAside(firstClause(first))) +
                            "; also: " + withQuotes(firstClause(senseGloss(best->indexEntry, best->pos, 1)))};
    }
    return Definition{spaced(best->lemma), kPosNames[best->pos], shortened(first)};
  }

  // The headwords a normalised word stands for as `pos`: the bases its exceptions name, and itself or the
  // base its detachment rules give.
  std::vector<std::string> lemmasOf(const std::string& key, Pos pos) const {
    std::vector<std::string> lemmas = exceptionBases(key, pos);
    if (indexLine(key, pos)) {
      lemmas.push_back(key);
    } else if (std::optional<std::string> base = detached(key, pos)) {
      lemmas.push_back(std::move(*base));
    }
    return lemmas;
  }

  std::array<std::uint64_t, 4> partOfSpeechUse(std::string_view word) const override {
    std::array<std::uint64_t, 4> use{};
    const std::optional<std::string> key = normalise(word);
    if (!key) {
      return use;
    }
    for (int p = 0; p < kPosCount; ++p) {
      const auto pos = static_cast<Pos>(p);
      const std::vector<std::string> lemmas = lemmasOf(*key, pos);
      for (const std::string& lemma : lemmas) {
        use[static_cast<std::size_t>(p)] += senseCount(lemma, pos, 0);
      }
    }
    return use;
  }

  std::shared_ptr<const WordNet> snapshot() const override { return shared_from_this(); }

  std::vector<Sense> senses(std::string_view word) const override {
    std::vector<Sense> out;
    const std::optional<std::string> key = normalise(word);
    if (!key) {
      return out;
    }
    for (int p = 0; p < kPosCount; ++p) {
      const auto pos = static_cast<Pos>(p);
      const std::vector<std::string> lemmas = lemmasOf(*key, pos);
      for (const std::string& lemma : lemmas) {
        const std::optional<std::string_view> entry = indexLine(lemma, pos);
        if (!entry) {
          continue;
        }
        const std::size_t total = senseTotal(*entry);
        const std::vector<std::string_view> entryFields = splitSpaces(*entry);
        const std::vector<std::pair<std::string_view, std::uint64_t>> counts = senseCounts(lemma, pos);
        for (std::size_t i = 0; i < total; ++i) {
          Sense sense;
          sense.partOfSpeech = "nvar"[p];
          sense.tagCount = countOf(counts, i + 1);
          // offset lex_filenum ss_type w_cnt (two hex digits), then each word and its lex_id
          const std::string_view line = synsetLine(entryFields, pos, i);
          sense.words = synsetWords(splitSpaces(line.substr(0, line.find(" | "))));
          out.push_back(std::move(sense));
        }
      }
    }
    return out;
  }

  std::vector<std::string> antonyms(std::string_view word) const override {
    std::vector<std::string> out;
    const std::optional<std::string> key = normalise(word);
    if (!key) {
      return out;
    }
    for (int p = 0; p < kPosCount; ++p) {
      const auto pos = static_cast<Pos>(p);
      for (const std::string& lemma : lemmasOf(*key, pos)) {
        const std::optional<std::string_view> entry = indexLine(lemma, pos);
        if (!entry || senseTotal(*entry) == 0) {
          continue;
        }
        // offset lex_filenum ss_type w_cnt, the words and their lex_ids, then p_cnt and each pointer:
        // its symbol ("!" the opposite), the synset's offset, its part of speech and source/target.
        const std::string_view line = synsetLine(*entry, pos, 0);
        const std::vector<std::string_view> fields = splitSpaces(line.substr(0, line.find(" | ")));
        const std::vector<std::string> words = synsetWords(fields);
        const std::size_t at = 4 + 2 * words.size();
        const std::optional<std::uint64_t> pointers = at < fields.size() ? number(fields[at]) : std::nullopt;
        for (std::size_t k = 0; pointers && k < *pointers && at + 4 + 4 * k < fields.size(); ++k) {
          const std::string_view symbol = fields[at + 1 + 4 * k];
          const std::string_view partOfSpeech = fields[at + 3 + 4 * k];
          const std::optional<std::uint64_t> offset = number(fields[at + 2 + 4 * k]);
          // A lexical opposite is the lemma's own (its source the lemma's place in the synset).
          const std::string_view ends = fields[at + 4 + 4 * k];
          const std::size_t source =
              ends.size() == 4 ? std::strtoul(std::string(ends.substr(0, 2)).c_str(), nullptr, 16) : 0;
          if (symbol != "!" || !offset || partOfSpeech.empty()) {
            continue;
          }
          if (source != 0 && (source > words.size() || words[source - 1] != lemma)) {
            continue;
          }
          const std::string_view posNames = "nvar";
          const char target = partOfSpeech.front() == 's' ? 'a' : partOfSpeech.front();
          const std::size_t targetPos = posNames.find(target);
          if (targetPos == std::string_view::npos) {
            continue;
          }
          const std::string_view data = data_[targetPos]->text();
          if (*offset >= data.size()) {
            throw std::runtime_error("The WordNet database in " + folder_.string() + " is damaged: a " +
                                     kFileNames[pos] + " synset points outside a data file.");
          }
          std::string_view opposite = data.substr(*offset);
          opposite = opposite.substr(0, std::min(opposite.find('\n'), opposite.find(" | ")));
          for (std::string& name : synsetWords(splitSpaces(opposite))) {
            if (std::find(out.begin(), out.end(), name) == out.end()) {
              out.push_back(std::move(name));
            }
          }
        }
      }
    }
    return out;
  }

 private:
  // The words of a data file's synset line, from its fields: lowercase, spaced, without an adjective's
  // syntactic marker ("big(a)", "galore(ip)").
  static std::vector<std::string> synsetWords(const std::vector<std::string_view>& fields) {
    std::vector<std::string> words;
    const std::size_t count =
        fields.size() > 3 ? std::strtoul(std::string(fields[3]).c_str(), nullptr, 16) : 0;
    for (std::size_t w = 0; w < count && 4 + 2 * w < fields.size(); ++w) {
      std::string_view name = fields[4 + 2 * w];
      if (const std::size_t marker = name.find('('); marker != std::string_view::npos) {
        name = name.substr(0, marker);
      }
      std::string spelled = spaced(name);
      for (char& c : spelled) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      words.push_back(std::move(spelled));
    }
    return words;
  }

  std::optional<std::string_view> indexLine(std::string_view lemma, Pos pos) const {
    const std::string_view text = index_[pos]->text();
    return SortedLines(text, pastHeader(text)).find(lemma);
  }

  // The bases an exception list gives the word in that part of speech, those the index knows.
  std::vector<std::string> exceptionBases(std::string_view word, Pos pos) const {
    std::vector<std::string> bases;
    const std::optional<std::string_view> line = SortedLines(exceptions_[pos]->text(), 0).find(word);
    if (!line) {
      return bases;
    }
    const std::vector<std::string_view> fields = splitSpaces(*line);
    for (std::size_t i = 1; i < fields.size(); ++i) {
      if (fields[i] != word && indexLine(fields[i], pos)) {
        bases.emplace_back(fields[i]);
      }
    }
    return bases;
  }

  // The first base the detachment rules make of the word that the index knows (morphy's rules).
  std::optional<std::string> detached(std::string_view word, Pos pos) const {
    std::string_view stem = word;
    std::string_view tail;
    if (pos == kAdv) {
      return std::nullopt;
    }
    if (pos == kNoun) {
      // "boxesful" is the plural's "-ful" form: the base of "boxes" and then "-ful".
      if (word.size() > 3 && word.ends_with("ful")) {
        stem = word.substr(0, word.size() - 3);
        tail = "ful";
      } else if (word.ends_with("ss") || word.size() <= 2) {
        return std::nullopt;
      }
    }
    auto attempt = [&](const auto& rules) -> std::optional<std::string> {
      for (const Suffix& rule : rules) {
        if (stem.size() <= rule.ending.size() || !stem.ends_with(rule.ending)) {
          continue;
        }
        std::string base(stem.substr(0, stem.size() - rule.ending.size()));
        base += rule.replacement;
        base += tail;
        if (base != word && indexLine(base, pos)) {
          return base;
        }
      }
      return std::nullopt;
    };
    switch (pos) {
      case kNoun:
        return attempt(kNounRules);
      case kVerb:
        return attempt(kVerbRules);
      case kAdj:
        return attempt(kAdjRules);
      default:
        return std::nullopt;
    }
  }

  // How often the lemma's sense numbered `sense` (from 1) in that part of speech was tagged in the semantic
  // concordances, or with 0 all its senses added up: cntlist.rev lines are
  // "lemma%ss_type:lex_filenum:lex_id:head_word:head_id sense_number tag_count", sorted by sense key, so
  // the lemma's lines sit together.
  std::uint64_t senseCount(std::string_view lemma, Pos pos, std::size_t sense) const {
    return countOf(senseCounts(lemma, pos), sense);
  }

  // Of the counts senseCounts() reads: the first line's that numbers the sense so, or with 0 all added up.
  static std::uint64_t countOf(const std::vector<std::pair<std::string_view, std::uint64_t>>& counts,
                               std::size_t sense) {
    std::uint64_t total = 0;
    const std::string numbered = std::to_string(sense);
    for (const auto& [number_, count] : counts) {
      if (sense == 0) {
        total += count;
      } else if (number_ == numbered) {
        return count;
      }
    }
    return total;
  }

  // The lemma's lines of cntlist.rev in that part of speech, in their order: each one's sense number (as
  // written) and tag count. One pass for all of a word's senses (a word like "break" has 75).
  std::vector<std::pair<std::string_view, std::uint64_t>> senseCounts(std::string_view lemma, Pos pos) const {
    std::vector<std::pair<std::string_view, std::uint64_t>> counts;
    const std::string prefix = std::string(lemma) + '%';
    const SortedLines lines(counts_->text(), 0);
    for (std::size_t at = lines.lowerBound(prefix); at < lines.size(); at = lines.nextLine(at)) {
      const std::string_view line = lines.lineAt(at);
      if (!line.starts_with(prefix)) {
        break;
      }
      const std::vector<std::string_view> fields = splitSpaces(line);
      if (fields.size() < 3 || fields[0].size() <= prefix.size() ||
          !partOfSpeechType(fields[0][prefix.size()], pos)) {
        continue;
      }
      counts.emplace_back(fields[1], number(fields[2]).value_or(0));
    }
    return counts;
  }

  // Whether a sense key's synset type (its digit after '%') is of that part of speech (adjective satellites
  // are adjectives).
  static bool partOfSpeechType(char type, Pos pos) {
    return (pos == kNoun && type == '1') || (pos == kVerb && type == '2') ||
           (pos == kAdj && (type == '3' || type == '5')) || (pos == kAdv && type == '4');
  }

  // How many senses the index entry lists.
  static std::size_t senseTotal(std::string_view indexEntry) {
    const std::vector<std::string_view> fields = splitSpaces(indexEntry);
    std::optional<std::uint64_t> pointers = fields.size() > 3 ? number(fields[3]) : std::nullopt;
    const std::size_t first = pointers ? 4 + *pointers + 2 : fields.size();
    return first < fields.size() ? fields.size() - first : 0;
  }

  // The gloss of the index entry's sense `index` (from 0; its synset offset), without examples.
  std::string senseGloss(std::string_view indexEntry, Pos pos, std::size_t index) const {
    const std::string_view line = synsetLine(indexEntry, pos, index);
    std::string_view gloss = line.substr(line.find(" | ") + 3);
    while (!gloss.empty() && (gloss.back() == ' ' || gloss.back() == '\r')) {
      gloss.remove_suffix(1);
    }
    return withoutExamples(gloss);
  }

  // The data file's line of the index entry's sense `index` (from 0), which has a gloss after " | ".
  std::string_view synsetLine(std::string_view indexEntry, Pos pos, std::size_t index) const {
    return synsetLine(splitSpaces(indexEntry), pos, index);
  }
  // The same, from the index entry's fields.
  std::string_view synsetLine(const std::vector<std::string_view>& fields, Pos pos, std::size_t index) const {
    // lemma pos synset_cnt p_cnt [ptr_symbol...] sense_cnt tagsense_cnt synset_offset...
    std::optional<std::uint64_t> pointers = fields.size() > 3 ? number(fields[3]) : std::nullopt;
    const std::size_t first = pointers ? 4 + *pointers + 2 + index : fields.size();
    std::optional<std::uint64_t> offset = first < fields.size() ? number(fields[first]) : std::nullopt;
    const std::string_view data = data_[pos]->text();
    if (!offset || *offset >= data.size()) {
      throw std::runtime_error("The WordNet database in " + folder_.string() + " is damaged: the " +
                               kFileNames[pos] + " index points outside its data file.");
    }
    std::string_view line = data.substr(*offset);
    line = line.substr(0, line.find('\n'));
    const std::size_t bar = line.find(" | ");
    if (!line.starts_with(fields[first]) || bar == std::string_view::npos) {
      throw std::runtime_error("The WordNet database in " + folder_.string() + " is damaged: the " +
                               kFileNames[pos] + " data file has no synset at offset " +
                               std::string(fields[first]) + ".");
    }
    return line;
  }

 public:
  // Whether any of the files changed since they were mapped.
  bool changed() const {
    for (int pos = 0; pos < kPosCount; ++pos) {
      if (index_[pos]->changed() || data_[pos]->changed() || exceptions_[pos]->changed()) {
        return true;
      }
    }
    return counts_->changed();
  }

 private:
  std::filesystem::path folder_;
  std::array<std::unique_ptr<MappedFile>, kPosCount> index_;
  std::array<std::unique_ptr<MappedFile>, kPosCount> data_;
  std::array<std::unique_ptr<MappedFile>, kPosCount> exceptions_;
  std::unique_ptr<MappedFile> counts_;
};

// The database as it is now: its files are checked before each lookup, and mapped again when one changed
// (an upgrade renamed new files over them, or one was changed in place), so that no lookup reads past the
// end of a file that shrank. A lookup under way keeps the mapping it started with.
class CheckedWordNet final : public WordNet {
 public:
  explicit CheckedWordNet(std::filesystem::path folder)
      : folder_(std::move(folder)), files_(std::make_shared<const WordNetFiles>(folder_)) {}

  std::optional<std::string> baseForm(std::string_view word) const override {
    return current()->baseForm(word);
  }
  std::vector<std::string> baseForms(std::string_view word) const override {
    return current()->baseForms(word);
  }
  std::optional<Definition> define(std::string_view word) const override { return current()->define(word); }
  std::array<std::uint64_t, 4> partOfSpeechUse(std::string_view word) const override {
    return current()->partOfSpeechUse(word);
  }
  std::vector<Sense> senses(std::string_view word) const override { return current()->senses(word); }
  std::vector<std::string> antonyms(std::string_view word) const override {
    return current()->antonyms(word);
  }
  std::shared_ptr<const WordNet> snapshot() const override { return current(); }

 private:
  std::shared_ptr<const WordNetFiles> current() const {
    const std::lock_guard lock(mutex_);
    if (!files_ || files_->changed()) {
      files_.reset();
      files_ = std::make_shared<const WordNetFiles>(folder_);
    }
    return files_;
  }

  const std::filesystem::path folder_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const WordNetFiles> files_;
};

}  // namespace

std::unique_ptr<WordNet> WordNet::open(const std::filesystem::path& folder) {
  return std::make_unique<CheckedWordNet>(folder);
}

}  // namespace quorvelle::backend
