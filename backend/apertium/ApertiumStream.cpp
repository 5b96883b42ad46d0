#include "backend/apertium/ApertiumStream.h"

namespace quorvelle::backend {
namespace {

constexpr std::string_view kReserved = "[]^$@/<>{}\\";

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The shell words of one stage: blanks separate them, single and double quotes group them, a backslash
// escapes the next character outside single quotes. Nothing when a quote is left open or the stage uses
// what a plain command line does not (redirections, subshells, variables other than $1 and $2).
std::optional<ApertiumStage> words(std::string_view stage) {
  ApertiumStage out;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < stage.size(); ++i) {
    const char c = stage[i];
    if (c == '\'') {
      const auto end = stage.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.append(stage.substr(i + 1, end - i - 1));
      inWord = true;
      i = end;
    } else if (c == '"') {
      std::size_t j = i + 1;
      for (; j < stage.size() && stage[j] != '"'; ++j) {
        if (stage[j] == '\\' && j + 1 < stage.size()) ++j;
        if (stage[j] == '$' || stage[j] == '`') return std::nullopt;
        word.push_back(stage[j]);
      }
      if (j >= stage.size()) return std::nullopt;
      inWord = true;
      i = j;
    } else if (c == '\\' && i + 1 < stage.size()) {
      word.push_back(stage[++i]);
      inWord = true;
    } else if (isBlank(c)) {
      if (inWord) out.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else if (std::string_view("<>;&()`").find(c) != std::string_view::npos) {
      return std::nullopt;
    } else if (c == '$') {
      if (i + 1 >= stage.size() || (stage[i + 1] != '1' && stage[i + 1] != '2')) return std::nullopt;
      word += stage.substr(i, 2);
      inWord = true;
      ++i;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (inWord) out.push_back(std::move(word));
  return out;
}

}  // namespace

std::string apertiumDeformat(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n' || c == '\r') {
      // A run of blanks with a line break in it is kept whole in a superblank; a blank line (a paragraph's
      // end) also ends the sentence before it, as apertium-destxt does.
      std::size_t end = i;
      while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
      std::size_t start = out.size() - (i - end);
      std::string run(text.substr(end, i - end));
      out.resize(start);
      std::size_t j = i;
      int breaks = 0;
      while (j < text.size() && isBlank(text[j])) {
        if (text[j] == '\n') ++breaks;
        run.push_back(text[j++]);
      }
      if (breaks > 1) out += ".[]";
      out += '[' + run + ']';
      i = j;
      continue;
    }
    if (u < 0x20 && c != '\t') {
      ++i;
      continue;
    }
    if (kReserved.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
    ++i;
  }
  out += ".[]";
  return out;
}

std::string apertiumReformat(std::string_view stream) {
  std::string out;
  out.reserve(stream.size());
  std::size_t i = 0;
  while (i < stream.size()) {
    const char c = stream[i];
    if (c == '\\' && i + 1 < stream.size()) {
      out.push_back(stream[i + 1]);
      i += 2;
    } else if (c == '[') {
      std::string blank;
      std::size_t j = i + 1;
      for (; j < stream.size() && stream[j] != ']'; ++j) {
        if (stream[j] == '\\' && j + 1 < stream.size()) ++j;
        blank.push_back(stream[j]);
      }
      if (blank.empty() && !out.empty() && out.back() == '.') {
        out.pop_back();  // the full stop the deformatting added
      } else {
        // Blanks the superblank holds replace the stages' own single space before it.
        if (!blank.empty() && !out.empty() && out.back() == ' ') out.pop_back();
        out += blank;
      }
      i = j + 1;
    } else if (c == '\0') {
      ++i;
    } else if (c == ' ' && (out.empty() || out.back() == ' ' || out.back() == '\n')) {
      ++i;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  const auto first = out.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of(" \t\r\n");
  return out.substr(first, last - first + 1);
}

std::optional<std::vector<ApertiumStage>> parseApertiumMode(std::string_view mode) {
  std::vector<ApertiumStage> stages;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i <= mode.size(); ++i) {
    const char c = i < mode.size() ? mode[i] : '|';
    if (quote != 0) {
      if (c == quote) quote = 0;
      if (i == mode.size()) return std::nullopt;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    if (c != '|') continue;
    auto stage = words(mode.substr(start, i - start));
    if (!stage || stage->empty()) return std::nullopt;
    start = i + 1;
    ApertiumStage filled;
    for (auto& word : *stage) {
      if (word == "$2") continue;  // the tagger's option, none for plain text
      if (word == "$1") word = "-n";
      if (word.find('$') != std::string::npos) return std::nullopt;
      filled.push_back(std::move(word));
    }
    // Every stage flushes its output at each NUL and passes it on: one request, one answer.
    bool nullFlush = false;
    for (const auto& word : filled) nullFlush = nullFlush || word == "-z" || word == "--null-flush";
    if (!nullFlush) filled.insert(filled.begin() + 1, "-z");
    stages.push_back(std::move(filled));
  }
  if (stages.empty()) return std::nullopt;
  return stages;
}

}  // namespace quorvelle::backend
