#pragma once

#include <string>

#include "backend/common/Outcome.h"

namespace quorvelle::backend {

// An engine that translates free text (sentences) from one language into another.
class SentenceEngine {
 public:
  virtual ~SentenceEngine() = default;
  // Its name as a sentence names it, for status answers, the log and the engine a translation came from
  // ("Apertium", "Gemini", "the language model qwen2.5:7b at http://localhost:11434/v1").
  virtual std::string name() const = 0;
  // Which engine a translation came from, as the program shows it under the translation: name(), with the
  // server where the user chose it ("LibreTranslate at https://translate.example.org").
  virtual std::string credit() const { return name(); }
  // Whether it can take text in `source` (an ISO 639-1 code, or "" when unknown) into `target`.
  virtual bool serves(const std::string& source, const std::string& target) const = 0;
  // Blocking; called from the server's worker threads, possibly several at once.
  virtual Outcome translate(const std::string& text, const std::string& source,
                            const std::string& target) = 0;
};

}  // namespace quorvelle::backend
