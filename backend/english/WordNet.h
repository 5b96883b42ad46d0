#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvelle::backend {

// English definitions from the WordNet database files (Debian's wordnet-base, /usr/share/wordnet). The
// files are mapped, not loaded. Lookups may run on several threads at once.
class WordNet {
 public:
  struct Definition {
    std::string lemma;         // the base form that was found ("run" for "ran")
    std::string partOfSpeech;  // "noun", "verb", "adjective" or "adverb"
    std::string gloss;         // the first sense's definition, without its examples
  };

  static constexpr const char* kDefaultFolder = "/usr/share/wordnet";

  // Throws std::runtime_error with a plain sentence (naming the package wordnet-base) when the database is
  // missing or unreadable.
  static std::unique_ptr<WordNet> open(const std::filesystem::path& folder = kDefaultFolder);
  virtual ~WordNet() = default;

  // The word's base form (WordNet's exception lists and detachment rules: "ran" -> "run", "houses" ->
  // "house", "mice" -> "mouse") when WordNet knows it in some part of speech; the word itself when it is
  // a base form; nothing when WordNet knows no form of it.
  virtual std::optional<std::string> baseForm(std::string_view word) const = 0;
  // The definition of the part of speech whose first sense is the most used (by its tag count).
  virtual std::optional<Definition> define(std::string_view word) const = 0;
};

}  // namespace quorvelle::backend
