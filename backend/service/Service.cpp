#include "backend/service/Service.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "backend/dict/SenseRanking.h"
#include "backend/dict/WordTranslation.h"
#include "backend/online/OnlineSentenceEngines.h"
#include "backend/online/Refiner.h"
#include "backend/service/Text.h"

namespace quorvelle::backend {
namespace {

using Json = nlohmann::json;

// Longer than any English word a dictionary holds; a selection past it is not a word.
constexpr std::size_t kMaxWordBytes = 64;
// The most translations an answer lists ("дом; жилище; здание").
constexpr std::size_t kMaxTranslations = 3;
// How many of an entry's translations are ranked by the reverse dictionary.
constexpr std::size_t kRankedCandidates = 8;
// Recordings are the bulk of what the cache holds.
constexpr std::size_t kMaxCachedBytes = 32u << 20;
constexpr const char* kCambridge = "https://dictionary.cambridge.org/dictionary/english/";

std::string dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Answer success(Json data) {
  Answer answer;
  answer.body = dump(Json{{"success", true}, {"data", std::move(data)}});
  return answer;
}

Answer failure(int status, const std::string& message) {
  Answer answer;
  answer.status = status;
  answer.body = dump(Json{{"success", false}, {"error", message}});
  return answer;
}

// The languages single words translate into ("into Russian, ... and Japanese"), for the answers that say
// what works.
std::string wordTargets() {
  std::string names;
  std::vector<std::string> covered;
  for (const auto& language : targetLanguages()) {
    if (!language.freedict.empty() || language.mueller) covered.push_back(language.name);
  }
  for (std::size_t i = 0; i < covered.size(); ++i) {
    if (i > 0) names += i + 1 == covered.size() ? " and " : ", ";
    names += covered[i];
  }
  return "into " + names;
}

// The word of a lookup or a recording: one word of valid UTF-8, no path separators or blanks.
std::optional<std::string> checkedWord(std::string_view text, std::string& problem) {
  if (!isValidUtf8(text)) {
    problem = "The word is not valid UTF-8 text.";
    return std::nullopt;
  }
  std::string word = trimmedWord(text);
  if (word.empty()) {
    problem = "There is no word to look up.";
    return std::nullopt;
  }
  if (word.size() > kMaxWordBytes) {
    problem = "That is too long to be a word (" + std::to_string(word.size()) + " bytes).";
    return std::nullopt;
  }
  for (const char c : word) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ' ') {
      problem = "Only a single word can be looked up.";
      return std::nullopt;
    }
  }
  if (word.find("..") != std::string::npos) {
    problem = "That is not a word.";
    return std::nullopt;
  }
  return word;
}

std::string sentenceCase(std::string text) {
  if (!text.empty() && text.front() >= 'a' && text.front() <= 'z')
    text.front() = static_cast<char>(text.front() - 32);
  if (!text.empty() && std::string_view(".!?").find(text.back()) == std::string_view::npos) text += '.';
  return text;
}

std::string packageOf(const std::string& dictionary) {
  if (dictionary == "mueller7") return "mueller7-dict";
  if (dictionary.starts_with("freedict-")) return "dict-" + dictionary;
  return dictionary;
}

bool hasWhitespace(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
}

// The longest text translated at once: several pages.
constexpr std::size_t kMaxTextBytes = 20'000;
// Where the settings take the key that enables sentences online.
constexpr const char* kKeyField = "enter your Gemini API key in Settings, under Refining";

// Apertium's pairs as a sentence engine.
class ApertiumSentences final : public SentenceEngine {
 public:
  explicit ApertiumSentences(Apertium::Options options) : apertium_(std::move(options)) {}
  Apertium& apertium() { return apertium_; }
  std::string name() const override { return "Apertium"; }
  bool serves(const std::string& source, const std::string& target) const override {
    return apertium_.serves(source, target);
  }
  SentenceOutcome translate(const std::string& text, const std::string& source,
                            const std::string& target) override {
    auto outcome = apertium_.translate(text, source, target);
    return {outcome.ok, std::move(outcome.text), std::move(outcome.failure)};
  }

 private:
  Apertium apertium_;
};

std::string joinNames(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace

Service::Service(Config config, std::string publicBase)
    : config_(std::move(config)),
      publicBase_(std::move(publicBase)),
      cache_(config_.cacheEntries, kMaxCachedBytes),
      refiner_(std::make_unique<Refiner>(config_)) {
  auto apertium = std::make_unique<ApertiumSentences>(
      Apertium::Options{config_.apertiumModes, std::chrono::seconds(config_.sentenceSeconds)});
  apertium_ = &apertium->apertium();
  sentenceEngines_.push_back(std::move(apertium));
  // Online engines only where the user named one or stored a Gemini key; offline ones are asked first.
  for (auto& engine : makeOnlineSentenceEngines(config_)) addSentenceEngine(std::move(engine));
}

void Service::addSentenceEngine(std::unique_ptr<SentenceEngine> engine) {
  if (engine) sentenceEngines_.push_back(std::move(engine));
}

Service::~Service() = default;

Answer Service::handle(const Request& request) {
  try {
    const auto query = [&](const char* name) {
      const auto it = request.query.find(name);
      return it == request.query.end() ? std::string() : it->second;
    };
    if (request.path.starts_with("/lookup/")) {
      if (request.method != "GET") return failure(405, "Use GET for /lookup.");
      return lookup(request.path.substr(8), query("accent"));
    }
    if (request.path == "/audio") {
      if (request.method != "GET") return failure(405, "Use GET for /audio.");
      return audio(query("src"));
    }
    if (request.path.starts_with("/recordings/")) {
      if (request.method != "GET") return failure(405, "Use GET for recordings.");
      return recording(std::string_view(request.path).substr(12));
    }
    if (request.path == "/translate") {
      if (request.method != "POST") return failure(405, "Use POST for /translate.");
      return translate(request);
    }
    if (request.path == "/refine") {
      if (request.method != "POST") return failure(405, "Use POST for /refine.");
      return refine(request);
    }
    if (request.path == "/status/refine") {
      if (request.method != "GET") return failure(405, "Use GET for /status/refine.");
      return refineStatus();
    }
    if (request.path == "/status") {
      if (query("format") != "text") return status(query("target"));
      Answer answer;
      answer.contentType = "text/plain; charset=utf-8";
      answer.body = describeEngines(query("target"));
      return answer;
    }
    return failure(404, "There is no " + request.path + " here.");
  } catch (const std::exception& error) {
    // Engines say what went wrong in a sentence of their own (a missing file, the package to install).
    return failure(500, error.what());
  }
}

Answer Service::lookup(const std::string& rawWord, const std::string& accentName) {
  if (!accentName.empty() && accentName != "uk" && accentName != "us") {
    return failure(400, "The accent must be uk or us.");
  }
  const Accent accent = accentName == "us" ? Accent::us : Accent::uk;
  std::string problem;
  const auto checked = checkedWord(rawWord, problem);
  if (!checked) return failure(400, problem);
  const std::string word = asciiLower(*checked);
  const std::string key = "lookup\n" + std::string(accent == Accent::us ? "us" : "uk") + "\n" + word;
  if (auto cached = cache_.get(key)) return *cached;

  const auto definition = wordNet().define(word);
  if (!definition) {
    Answer answer = failure(404, "No dictionary entry for \"" + *checked + "\".");
    cache_.put(key, answer);
    return answer;
  }
  // espeak-ng's transcription, rewritten as dictionaries write it. The one dictionary with its own
  // transcription of English here (Müller's) holds it in a damaged encoding ("dɘg", "ˈwɘ:tɜ"), and
  // FreeDict's transcriptions are espeak-ng's own, unrewritten.
  const std::string ipa = speech().ipa(word, accent);

  Json data = {{"definition", sentenceCase(definition->gloss)},
               {"audioUrl", publicBase_ + "/recordings/" + (accent == Accent::us ? "us/" : "uk/") +
                                percentEncode(word) + ".wav"},
               {"pageUrl", kCambridge + percentEncode(definition->lemma)}};
  if (!ipa.empty()) data["ipa"] = "/" + ipa + "/";
  Answer answer = success(std::move(data));
  answer.headers.emplace_back("Cache-Control", "max-age=86400");
  cache_.put(key, answer);
  return answer;
}

Answer Service::audio(const std::string& address) {
  const std::string prefix = publicBase_ + "/recordings/";
  if (!address.starts_with(prefix)) {
    return failure(403, "Only this backend's own recordings can be played through it.");
  }
  return recording(std::string_view(address).substr(prefix.size()));
}

Answer Service::recording(std::string_view accentAndFile) {
  Accent accent;
  if (accentAndFile.starts_with("uk/")) {
    accent = Accent::uk;
  } else if (accentAndFile.starts_with("us/")) {
    accent = Accent::us;
  } else {
    return failure(404, "There is no such recording.");
  }
  std::string_view file = accentAndFile.substr(3);
  if (!file.ends_with(".wav")) return failure(404, "There is no such recording.");
  file.remove_suffix(4);
  const auto decoded = percentDecode(file);
  if (!decoded) return failure(400, "The recording's address is malformed.");
  std::string problem;
  const auto checked = checkedWord(*decoded, problem);
  if (!checked || *checked != *decoded) return failure(400, checked ? "That is not a word." : problem);
  const std::string word = asciiLower(*checked);
  const std::string key = "audio\n" + std::string(accent == Accent::us ? "us" : "uk") + "\n" + word;
  if (auto cached = cache_.get(key)) return *cached;

  Answer answer;
  answer.contentType = "audio/wav";
  answer.body = speech().wav(word, accent);
  if (answer.body.empty()) return failure(500, "espeak-ng produced no sound for \"" + word + "\".");
  answer.headers.emplace_back("Cache-Control", "public, max-age=604800");
  cache_.put(key, answer);
  return answer;
}

Answer Service::translate(const Request& request) {
  const Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return failure(400, "The request is not a JSON object.");
  const auto text = body.find("text");
  const auto targetCode = body.find("target");
  if (text == body.end() || !text->is_string() || targetCode == body.end() || !targetCode->is_string()) {
    return failure(400, "A translation needs \"text\" and \"target\" as strings.");
  }
  const std::string code = targetCode->get<std::string>();
  const std::string original = text->get<std::string>();
  const TargetLanguage* target = code == "en" ? nullptr : findTarget(code);
  if (code != "en" && target == nullptr) {
    return failure(400, "\"" + code + "\" is not a target language this backend knows.");
  }
  const std::string word = trimmedWord(original);
  if (word.empty()) return failure(400, "There is no text to translate.");
  if (!isValidUtf8(original)) return failure(400, "The text is not valid UTF-8.");
  if (code == "en" || hasWhitespace(word) || word.size() > kMaxWordBytes) {
    // Trimmed of blanks only: a sentence keeps its punctuation.
    const auto first = original.find_first_not_of(" \t\r\n\v\f");
    const auto last = original.find_last_not_of(" \t\r\n\v\f");
    return translateText(original.substr(first, last - first + 1), code);
  }
  Answer answer = translateEnglishWord(word, *target);
  if (answer.status == 404) {
    // Not an English word the dictionaries know: a word of another language, if the text tells one.
    const DetectedLanguage language = detect(word);
    if (!language.code.empty() && language.code != "en" && language.how != "detector") {
      return translateText(word, code);
    }
  }
  return answer;
}

Answer Service::translateEnglishWord(const std::string& word, const TargetLanguage& target) {
  if (target.freedict.empty() && !target.mueller) {
    return failure(422, "There is no dictionary into " + target.name +
                            " on this system; single English words can be translated " + wordTargets() + ".");
  }
  const std::string key = "translate\n" + target.code + "\n" + word;
  if (auto cached = cache_.get(key)) return *cached;
  const auto [translations, throughGerman] = translateWord(word, target);
  Answer answer;
  if (translations.empty()) {
    answer = failure(404, "No translation of \"" + word + "\" into " + target.name +
                              " was found in the installed dictionaries.");
  } else {
    std::string joined;
    for (std::size_t i = 0; i < translations.size() && i < kMaxTranslations; ++i) {
      joined += (i > 0 ? "; " : "") + translations[i];
    }
    if (!throughGerman.empty()) joined += " (through German: " + throughGerman + ")";
    answer = success(Json{{"translated", joined}});
  }
  cache_.put(key, answer);
  return answer;
}

Answer Service::translateText(const std::string& text, const std::string& code) {
  if (text.size() > kMaxTextBytes) {
    return failure(413, "That text is too long to translate at once (" + std::to_string(text.size()) +
                            " bytes; the most is " + std::to_string(kMaxTextBytes) + ").");
  }
  const std::string key = "text\n" + code + "\n" + text;
  if (auto cached = cache_.get(key)) return *cached;
  const auto done = [&](Answer answer) {
    cache_.put(key, answer);
    return answer;
  };
  const std::string targetName = languageNameOf(code);
  // Numbers, symbols: the same in every language.
  if (!hasLetters(text)) return done(success(Json{{"translated", text}}));
  const DetectedLanguage language = detect(text);
  const std::string& source = language.code;  // "" when nothing told: only engines that take any language
  if (source == code) return done(success(Json{{"translated", text}}));

  // A single word into English: the dictionary from its language.
  const TargetLanguage* from = findTarget(source);
  if (code == "en" && !hasWhitespace(text) && text.size() <= kMaxWordBytes && from != nullptr &&
      from->reverseFreedict) {
    const std::string word = trimmedWord(text);
    std::vector<std::string> forms = {word};
    if (const std::string lower = asciiLower(word); lower != word) forms.push_back(lower);
    try {
      const auto translations =
          translationsIn("freedict-" + from->freedict + "-eng", forms, "freedict-eng-" + from->freedict);
      if (!translations.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < translations.size() && i < kMaxTranslations; ++i) {
          joined += (i > 0 ? "; " : "") + translations[i];
        }
        return done(success(Json{{"translated", joined}}));
      }
    } catch (const DictionaryError&) {
      // Not installed: the sentence engines may still know the word.
    }
  }

  std::string firstFailure;
  for (const auto& engine : sentenceEngines_) {
    if (!engine->serves(source, code)) continue;
    SentenceOutcome outcome = engine->translate(text, source, code);
    if (outcome.ok && !outcome.text.empty()) return done(success(Json{{"translated", outcome.text}}));
    if (firstFailure.empty()) {
      firstFailure = outcome.ok ? engine->name() + " gave an empty translation." : outcome.failure;
    }
  }
  // Failures are not kept: the engine may answer the next time.
  if (!firstFailure.empty()) return failure(502, firstFailure);
  if (source.empty()) {
    return failure(422, "The language of this text could not be told, so it cannot be translated into " +
                            targetName + ".");
  }
  if (code == "en" && !hasWhitespace(text) && from != nullptr && from->reverseFreedict) {
    return done(failure(404, "No translation of \"" + trimmedWord(text) + "\" from " + from->name +
                                 " into English was found in the installed dictionaries."));
  }
  return failure(422, "Sentences from " + languageNameOf(source) + " into " + targetName +
                          " need an online engine: " + kKeyField + "; offline, sentences translate " +
                          offlineSentences() + ".");
}

DetectedLanguage Service::detect(const std::string& text) {
  static const std::vector<std::string> kDictionaryLanguages = [] {
    std::vector<std::string> codes;
    for (const auto& language : targetLanguages()) {
      if (language.reverseFreedict) codes.push_back(language.code);
    }
    return codes;
  }();
  return detectLanguage(text, kDictionaryLanguages, [this](std::string_view code, std::string_view word) {
    return dictionaryKnows(code, word);
  });
}

bool Service::dictionaryKnows(std::string_view code, std::string_view word) {
  std::string name;
  if (code == "en") {
    // WordNet's words and their forms; else a word two English headword lists agree on ("the", "of"):
    // the largest alone holds foreign words ("Fenster").
    try {
      if (wordNet().baseForm(asciiLower(word))) return true;
      return dictionary("freedict-eng-deu").contains(word) && dictionary("freedict-eng-fra").contains(word);
    } catch (const std::exception&) {
      return false;
    }
  } else {
    const TargetLanguage* language = findTarget(code);
    if (language == nullptr || !language->reverseFreedict) return false;
    name = "freedict-" + language->freedict + "-eng";
  }
  try {
    return dictionary(name).contains(word);
  } catch (const DictionaryError&) {
    return false;
  }
}

std::string Service::offlineSentences() const {
  std::vector<std::string> parts;
  const auto& pairs = apertium_->pairs();
  for (const auto& pair : pairs) {
    const bool reverse = apertium_->serves(pair.target, pair.source);
    if (reverse && pair.source > pair.target) continue;  // said once, as "between"
    parts.push_back(reverse ? "between " + languageNameOf(pair.source) + " and " + languageNameOf(pair.target)
                            : "from " + languageNameOf(pair.source) + " into " + languageNameOf(pair.target));
  }
  if (parts.empty()) return "in no language here (install apertium-eng-spa for English and Spanish)";
  return "only " + joinNames(parts);
}

std::vector<std::string> Service::translationsIn(const std::string& name,
                                                 const std::vector<std::string>& forms,
                                                 const std::string& reverseName, bool firstLineOnly) {
  const DictdDictionary& found = dictionary(name);
  const bool mueller = name == "mueller7";
  for (const auto& form : forms) {
    std::vector<std::string> translations;
    std::vector<SenseCandidate> candidates;
    for (std::string entry : found.lookup(form)) {
      if (firstLineOnly) {
        // The headword's line and the first sense's: the lines after it may explain the headword in its
        // own language.
        const auto first = entry.find('\n');
        const auto second = first == std::string::npos ? first : entry.find('\n', first + 1);
        if (second != std::string::npos) entry.resize(second);
      }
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

Service::WordTranslations Service::translateWord(const std::string& word, const TargetLanguage& target) {
  // The word as selected, in lower case, then its base form ("houses" -> "house").
  std::vector<std::string> forms = {word};
  const std::string lower = asciiLower(word);
  if (lower != word) forms.push_back(lower);
  if (const auto base = wordNet().baseForm(lower); base && *base != lower) forms.push_back(*base);

  std::vector<std::string> missing;
  std::size_t engines = 0;
  for (const auto& engine : config_.wordEngines) {
    std::string name;
    if (engine == "mueller" && target.mueller) name = "mueller7";
    if (engine == "freedict" && !target.freedict.empty()) name = "freedict-eng-" + target.freedict;
    if (name.empty()) continue;
    ++engines;
    try {
      auto found = translationsIn(name, forms,
                                  name == "mueller7" || !target.reverseFreedict
                                      ? std::string()
                                      : "freedict-" + target.freedict + "-eng");
      if (!found.empty()) return {std::move(found), {}};
    } catch (const DictionaryError&) {
      missing.push_back(packageOf(name));
    }
  }
  if (!missing.empty() && missing.size() == engines) {
    std::string packages;
    for (const auto& package : missing) packages += (packages.empty() ? "" : " and ") + package;
    throw DictionaryError("The dictionary into " + target.name + " is not installed: install " + packages +
                          ".");
  }
  // A word the dictionary into the target lacks, through German: English-German is by far the largest
  // dictionary, and FreeDict has German into most targets. The answer says so.
  if (target.freedict.empty() || target.freedict == "deu") return {};
  try {
    const auto german = translationsIn("freedict-eng-deu", forms, "freedict-deu-eng");
    std::vector<std::string> through;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < german.size() && i < 2 && through.size() < kMaxTranslations; ++i) {
      for (auto& translation : translationsIn("freedict-deu-" + target.freedict, {german[i]}, "", true)) {
        if (seen.insert(translation).second) through.push_back(std::move(translation));
      }
    }
    if (!through.empty()) return {std::move(through), german.front()};
  } catch (const DictionaryError&) {
    // No German pivot installed for this target.
  }
  return {};
}

Answer Service::refine(const Request& request) {
  const Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return failure(400, "The request is not a JSON object.");
  // "prompt", "language" and "apiKey" may be absent; what is there must be text.
  const auto member = [&](const char* name, std::string& out) {
    const auto it = body.find(name);
    if (it == body.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  std::string text, language, prompt, key;
  if (!body.contains("text") || !member("text", text) || !member("language", language) ||
      !member("prompt", prompt) || !member("apiKey", key)) {
    return failure(400,
                   "A refine request needs \"text\", and \"language\", \"prompt\" and \"apiKey\" when "
                   "given, as strings.");
  }
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    return failure(400, "There is no draft to refine.");
  if (!isValidUtf8(text) || !isValidUtf8(prompt)) return failure(400, "The draft is not valid UTF-8 text.");
  // Not cached: the answer depends on a key that must not be kept, and a new request is how the user asks
  // for other variants.
  const OnlineAnswer refined = refiner_->refine(text, prompt, language, key);
  if (!refined.ok) return failure(refined.status, refined.failure);
  return success(Json{{"refined", refined.text}});
}

Answer Service::refineStatus() {
  return success(Json{{"withoutKey", refiner_->worksWithoutKey()}, {"engine", refiner_->engine()}});
}

Answer Service::status(const std::string& target) {
  Json sentences = Json::array();
  for (const auto& engine : sentenceEngines_) {
    bool serves = engine->serves("", target) || engine->serves("en", target);
    for (const auto& language : targetLanguages()) serves = serves || engine->serves(language.code, target);
    if (serves) sentences.push_back(engine->name());
  }
  return success(Json{{"engines", describeEngines(target)}, {"sentenceEngines", std::move(sentences)}});
}

std::string Service::describeEngines(std::string_view code) {
  return describeWordEngines(code) + describeSentenceEngines(code) + describeOtherEngines();
}

std::string Service::describeSentenceEngines(std::string_view code) {
  const std::string target(code);
  std::vector<std::string> sources = {"en"};
  for (const auto& language : targetLanguages()) sources.push_back(language.code);
  for (const auto& pair : apertium_->pairs()) {
    if (std::find(sources.begin(), sources.end(), pair.source) == sources.end())
      sources.push_back(pair.source);
  }
  std::vector<std::string> engines;
  for (const auto& engine : sentenceEngines_) {
    if (engine->serves("", target)) {
      engines.push_back(engine->name() + " from any language");
      continue;
    }
    std::vector<std::string> from;
    for (const auto& source : sources) {
      if (source != target && engine->serves(source, target)) from.push_back(languageNameOf(source));
    }
    if (!from.empty()) engines.push_back(engine->name() + " from " + joinNames(from));
  }
  std::string text = "Sentences into " + languageNameOf(code) + ": ";
  if (engines.empty()) {
    text += std::string("none; to translate them, ") + kKeyField + ".\n";
  } else {
    for (std::size_t i = 0; i < engines.size(); ++i) text += (i ? ", then " : "") + engines[i];
    text += ".\n";
  }
  return text;
}

std::string Service::describeWordEngines(std::string_view code) {
  namespace fs = std::filesystem;
  const auto installed = [&](const std::string& name) {
    std::error_code error;
    return fs::exists(config_.dictionaries / (name + ".index"), error) &&
           (fs::exists(config_.dictionaries / (name + ".dict.dz"), error) ||
            fs::exists(config_.dictionaries / (name + ".dict"), error));
  };
  std::string text;
  const TargetLanguage* target = findTarget(code);
  if (code == "en") {
    std::vector<std::string> from;
    std::vector<std::string> missing;
    for (const auto& language : targetLanguages()) {
      if (!language.reverseFreedict) continue;
      const std::string name = "freedict-" + language.freedict + "-eng";
      (installed(name) ? from : missing).push_back(installed(name) ? language.name : "dict-" + name);
    }
    text += "Words into English: " +
            (from.empty() ? std::string("none installed") : "FreeDict from " + joinNames(from));
    if (!missing.empty()) text += "; not installed: " + joinNames(missing);
    text += ".\n";
  } else if (target == nullptr) {
    text += "Words: \"" + std::string(code) + "\" is not a target language of the program.\n";
  } else {
    std::vector<std::string> engines;
    std::vector<std::string> missing;
    for (const auto& engine : config_.wordEngines) {
      if (engine == "mueller" && target->mueller) {
        (installed("mueller7") ? engines : missing)
            .push_back("Müller's English-Russian dictionary (mueller7-dict)");
      }
      if (engine == "freedict" && !target->freedict.empty()) {
        const std::string name = "freedict-eng-" + target->freedict;
        (installed(name) ? engines : missing)
            .push_back("FreeDict English-" + target->name + " (dict-" + name + ")");
      }
    }
    text += "Words into " + target->name + ": ";
    if (engines.empty() && missing.empty()) {
      text += "no dictionary in Debian's archive covers " + target->name + ".\n";
    } else {
      for (std::size_t i = 0; i < engines.size(); ++i) text += (i ? ", then " : "") + engines[i];
      if (engines.empty()) text += "none installed";
      for (const auto& entry : missing) text += "; not installed: " + entry;
      text += ".\n";
    }
  }
  return text;
}

std::string Service::describeOtherEngines() {
  namespace fs = std::filesystem;
  std::string text;
  std::error_code error;
  const bool wordnet = fs::exists(config_.wordnet / "index.noun", error);
  text += std::string("Definitions: ") + (wordnet ? "WordNet (wordnet-base)" : "none: install wordnet-base") +
          "; IPA and spoken words: espeak-ng (espeak-ng-data).\n";
  const std::string offline = offlineSentences();
  text += apertium_->pairs().empty()
              ? "Sentences offline: none; install apertium-eng-spa for English and Spanish.\n"
              : "Sentences offline: Apertium, " + offline.substr(5) + ".\n";
  text += refiner_->worksWithoutKey()
              ? "Refining: the language model " + refiner_->engine() + ", without a Gemini key.\n"
              : "Refining: Gemini (" + config_.geminiModel + ") with the key entered in the settings.\n";
  return text;
}

const DictdDictionary& Service::dictionary(const std::string& name) {
  const std::lock_guard lock(enginesMutex_);
  if (const auto it = dictionaries_.find(name); it != dictionaries_.end()) {
    if (it->second) return *it->second;
  }
  const auto base = config_.dictionaries / name;
  const auto dz = base.string() + ".dict.dz";
  const auto plain = base.string() + ".dict";
  std::error_code error;
  try {
    auto opened =
        DictdDictionary::open(base.string() + ".index", std::filesystem::exists(dz, error) ? dz : plain);
    return *(dictionaries_[name] = std::move(opened));
  } catch (const DictionaryError& failed) {
    throw DictionaryError(std::string(failed.what()) + " Install the package " + packageOf(name) + ".");
  }
}

void Service::openEngines() {
  try {
    (void)wordNet();
    for (const Accent accent : {Accent::us, Accent::uk}) (void)speech().ipa("word", accent);
  } catch (const std::exception&) {
    // Said by the first request that needs it, in its answer.
  }
}

WordNet& Service::wordNet() {
  const std::lock_guard lock(enginesMutex_);
  if (!wordNet_) wordNet_ = WordNet::open(config_.wordnet);
  return *wordNet_;
}

Speech& Service::speech() {
  const std::lock_guard lock(enginesMutex_);
  if (!speech_) speech_ = Speech::open();
  return *speech_;
}

}  // namespace quorvelle::backend
