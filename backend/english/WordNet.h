#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/common/Config.h"

namespace quorvelle::backend {

// English definitions from the WordNet database files (Debian's wordnet-base, /usr/share/wordnet). The
// files are mapped, not loaded; only regular files are opened, without blocking. Before each lookup the
// files are checked for a change (size, time, or another file under the name) and mapped again when one
// changed, so that a file cut short in place gives an error, not a crash. Lookups may run on several
// threads at once.
class WordNet {
 public:
  struct Definition {
    std::string lemma;         // the base form that was found ("run" for "ran")
    std::string partOfSpeech;  // "noun", "verb", "adjective" or "adverb"
    std::string gloss;         // the first sense's definition, without its examples
  };

  static constexpr const char* kDefaultFolder = kDefaultWordNetFolder;

  // Throws std::runtime_error with a plain sentence (naming the package wordnet-base) when the database is
  // missing or unreadable.
  static std::unique_ptr<WordNet> open(const std::filesystem::path& folder = kDefaultFolder);
  virtual ~WordNet() = default;

  // The word's base form (WordNet's exception lists and detachment rules: "ran" -> "run", "houses" ->
  // "house", "mice" -> "mouse") when WordNet knows it in some part of speech; the word itself when it is
  // a base form; nothing when WordNet knows no form of it. An exception list's base wins over the word
  // itself ("better" -> "good"), which wins over the rules. The result is lowercase, its words spaced
  // (the files' underscores undone): "Ice Cream" -> "ice cream".
  virtual std::optional<std::string> baseForm(std::string_view word) const = 0;
  // Every base form of the word, baseForm()'s first: each part of speech's exception-list bases, the word
  // itself, each part of speech's first base by the rules. A plural WordNet also knows as a word of its own
  // ("years": a late time of life) has its singular too ("year"); "saw" is "saw" and "see".
  virtual std::vector<std::string> baseForms(std::string_view word) const = 0;
  // The definition of the part of speech whose first sense is the most used (by its tag count in
  // cntlist.rev). Each part of speech offers the word's exception-list bases, the word itself and the first
  // base the detachment rules find; ties go to noun, verb, adjective, adverb in that order. Nothing for an
  // unknown word or one that cannot be a word (over 128 bytes, control characters). Throws
  // std::runtime_error when the database turns out damaged at that entry.
  virtual std::optional<Definition> define(std::string_view word) const = 0;
  // How often the word (or its base form) was tagged in the semantic concordances in each part of speech,
  // all senses together: noun, verb, adjective, adverb. Zeros for an unknown word. What a word most often
  // is: "fast" an adjective or adverb (35) far more than a noun (1), "bank" a noun (48) more than a verb.
  virtual std::array<std::uint64_t, 4> partOfSpeechUse(std::string_view word) const = 0;

  // One sense of a word: its part of speech ('n', 'v', 'a', 'r'), how often it was tagged in the semantic
  // concordances, and the words of its synset (lowercase, spaced: "spring", "springtime").
  struct Sense {
    char partOfSpeech = 0;
    std::uint64_t tagCount = 0;
    std::vector<std::string> words;
  };
  // The senses of the word (or its base forms, as partOfSpeechUse), each part of speech in WordNet's sense
  // order. Empty for an unknown word. Throws std::runtime_error when the database turns out damaged.
  virtual std::vector<Sense> senses(std::string_view word) const = 0;
  // The words of the senses WordNet names as the opposite of the word's first sense in each part of speech
  // ("open": "close", "shut" and "closed"), lowercase and spaced. Empty for an unknown word or one without.
  // Throws std::runtime_error when the database turns out damaged.
  virtual std::vector<std::string> antonyms(std::string_view word) const = 0;
  // The database as it is now, for many lookups in a row (the ranking of one word's translations): its files
  // are checked for a change here, once, not before each lookup made through it.
  virtual std::shared_ptr<const WordNet> snapshot() const = 0;
};

}  // namespace quorvelle::backend
