#include "backend/service/Service.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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
// How many of the German pivot's candidates its reverse dictionary is asked about.
constexpr std::size_t kPivotReverseChecked = 8;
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
constexpr const char* kKeyField =
    "enter your Gemini API key in Settings, under Refining, or name a local model (chatAddress) in "
    "backend.json";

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
      Apertium::Options{config_.apertiumModes, std::chrono::seconds(config_.sentenceSeconds),
                        std::chrono::seconds(config_.idleSeconds)});
  apertium_ = &apertium->apertium();
  sentenceEngines_.push_back(std::move(apertium));
  // Online engines only where the user named one or stored a Gemini key; offline ones are asked first.
  for (auto& engine : makeOnlineSentenceEngines(config_)) {
    onlineEngines_.push_back(engine.get());
    addSentenceEngine(std::move(engine));
  }
  if (!config_.file.empty()) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(config_.file, error);
    if (!error) settingsTime_ = time;
  }
}

void Service::reloadSettingsIfChanged() {
  if (config_.file.empty()) return;
  std::error_code error;
  const auto time = std::filesystem::last_write_time(config_.file, error);
  std::optional<std::filesystem::file_time_type> now;
  if (!error) now = time;
  {
    const std::lock_guard check(settingsCheckMutex_);
    if (now == settingsTime_) return;
    settingsTime_ = now;
  }
  Config fresh;
  try {
    fresh = Config::load(config_.file);
  } catch (const std::exception& problem) {
    std::fprintf(stderr, "quorvelle-backend: the changed settings are not applied: %s\n", problem.what());
    return;
  }
  const std::unique_lock lock(settingsMutex_);
  // Where the backend listens stays as it started.
  fresh.socket = config_.socket;
  fresh.listen = config_.listen;
  fresh.token = config_.token;
  config_ = std::move(fresh);
  refiner_ = std::make_unique<Refiner>(config_);
  std::erase_if(sentenceEngines_, [&](const std::unique_ptr<SentenceEngine>& engine) {
    return std::find(onlineEngines_.begin(), onlineEngines_.end(), engine.get()) != onlineEngines_.end();
  });
  onlineEngines_.clear();
  auto position = sentenceEngines_.begin() + (sentenceEngines_.empty() ? 0 : 1);  // after Apertium
  for (auto& engine : makeOnlineSentenceEngines(config_)) {
    onlineEngines_.push_back(engine.get());
    position = sentenceEngines_.insert(position, std::move(engine)) + 1;
  }
}

void Service::addSentenceEngine(std::unique_ptr<SentenceEngine> engine) {
  if (engine) sentenceEngines_.push_back(std::move(engine));
}

Service::~Service() = default;

bool Service::takesLong(const Request& request) {
  if (request.path == "/refine" || request.path == "/status/refine") return true;
  if (request.path != "/translate") return false;
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object()) return false;
  const auto text = body.find("text");
  const auto target = body.find("target");
  if (text == body.end() || !text->is_string() || target == body.end() || !target->is_string()) return false;
  const std::string word = trimmedWord(text->get<std::string>());
  return *target == "en" || hasWhitespace(word) || word.size() > kMaxWordBytes;
}

Answer Service::handle(const Request& request) {
  reloadSettingsIfChanged();
  const std::shared_lock settings(settingsMutex_);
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

std::optional<Answer> Service::wordFromEngines(const std::string& word, const TargetLanguage& target) {
  for (const auto& engine : sentenceEngines_) {
    if (!engine->serves("en", target.code)) continue;
    SentenceOutcome outcome = engine->translate(word, "en", target.code);
    if (outcome.ok && !outcome.text.empty()) {
      // Which engine answered, as the pivot's answers say theirs.
      return success(
          Json{{"translated", outcome.text + " (" + engine->name() + ")"}, {"engine", engine->name()}});
    }
  }
  return std::nullopt;
}

Answer Service::translateEnglishWord(const std::string& word, const TargetLanguage& target) {
  const std::string key = "translate\n" + target.code + "\n" + word;
  if (auto cached = cache_.get(key)) return *cached;
  if (target.freedict.empty() && !target.mueller) {
    // No dictionary into the target: the engine the user configured, if any.
    if (auto answer = wordFromEngines(word, target)) {
      cache_.put(key, *answer);
      return *answer;
    }
    return failure(
        422, "There is no dictionary into " + target.name + " here: for words into it, " + kKeyField + ".");
  }
  const auto [translations, throughGerman] = translateWord(word, target);
  Answer answer;
  if (translations.empty()) {
    if (auto fromEngine = wordFromEngines(word, target)) {
      answer = *fromEngine;
    } else {
      answer = failure(404, "No translation of \"" + word + "\" into " + target.name +
                                " was found in the installed dictionaries.");
    }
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
  const DetectedLanguage language = detect(text, code);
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

  // A single Russian word: no Russian-English dictionary is in Debian, but the English-Russian ones read in
  // reverse name the English words it translates.
  if (code == "en" && !hasWhitespace(text) && text.size() <= kMaxWordBytes && source == "ru") {
    const auto translations = fromRussian(trimmedWord(text));
    if (!translations.empty()) {
      std::string joined;
      for (std::size_t i = 0; i < translations.size() && i < kMaxTranslations; ++i) {
        joined += (i > 0 ? "; " : "") + translations[i];
      }
      return done(success(Json{{"translated", joined}}));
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
                          " need an online engine or a local model: " + kKeyField +
                          "; offline, sentences translate " + offlineSentences() + ".");
}

DetectedLanguage Service::detect(const std::string& text, const std::string& unlikely) {
  static const std::vector<std::string> kDictionaryLanguages = [] {
    std::vector<std::string> codes;
    for (const auto& language : targetLanguages()) {
      if (language.reverseFreedict) codes.push_back(language.code);
    }
    return codes;
  }();
  // What an engine here translates into English: a dictionary's language (a single word), or a sentence
  // engine's.
  const auto served = [this](std::string_view code) {
    if (code == "en") return true;
    if (const TargetLanguage* language = findTarget(code); language != nullptr && language->reverseFreedict)
      return true;
    return std::any_of(sentenceEngines_.begin(), sentenceEngines_.end(),
                       [&](const auto& engine) { return engine->serves(std::string(code), "en"); });
  };
  return detectLanguage(
      text, kDictionaryLanguages,
      [this](std::string_view code, std::string_view word) { return dictionaryKnows(code, word); }, served,
      unlikely);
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
        if (name.ends_with("-eng")) {
          // Into English: the words English speakers use (tagged in WordNet's concordances) before slang,
          // rare words and a trade's terms ("Hund": "dog" before "dawg" and "mine car").
          std::stable_partition(translations.begin(), translations.end(), [&](const std::string& english) {
            const auto use = wordNet().partOfSpeechUse(asciiLower(english));
            return use[0] + use[1] + use[2] + use[3] > 0;
          });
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

namespace {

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
// word after "="), FreeDict's "see: {forget sth.}" (the word with an object); empty when none.
std::string crossReference(const std::vector<std::string>& entries, std::string_view word, bool mueller) {
  for (const std::string& entry : entries) {
    if (mueller) {
      const auto equals = entry.find("= ");
      if (equals == std::string::npos) continue;
      std::string target;
      for (std::size_t i = equals + 2; i < entry.size(); ++i) {
        const char c = entry[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == ' ')) break;
        target.push_back(c);
      }
      while (!target.empty() && target.back() == ' ') target.pop_back();
      if (!target.empty() && target != word) return target;
      continue;
    }
    for (std::size_t open = entry.find('{'); open != std::string::npos; open = entry.find('{', open + 1)) {
      const std::size_t close = entry.find('}', open);
      if (close == std::string::npos) break;
      const std::string_view target = std::string_view(entry).substr(open + 1, close - open - 1);
      for (const std::string_view object : {" sth.", " sb.", " sb./sth.", " oneself"}) {
        if (target.size() == word.size() + object.size() && target.starts_with(word) &&
            target.ends_with(object))
          return std::string(target);
      }
    }
  }
  return {};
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

}  // namespace

void Service::gatherCandidates(const std::string& name, const std::vector<std::string>& forms,
                               std::vector<WordCandidate>& pool) {
  const DictdDictionary& found = dictionary(name);
  const bool mueller = name == "mueller7";
  for (const auto& form : forms) {
    std::vector<std::string> entries = found.lookup(form);
    if (entries.empty()) continue;
    // An entry that only points at another: Müller's "columned = columnar", or FreeDict's imperative
    // ("forget!": "vergiss!") whose cross-references name the verb's own entry ("see: {forget sth.}").
    bool translated = false;
    std::string headword = form;
    for (const std::string& entry : entries) {
      const auto senses = mueller ? muellerSenses(entry) : freedictSenses(entry, form);
      translated = translated || std::any_of(senses.begin(), senses.end(), [](const Sense& sense) {
                     return !sense.translation.ends_with('!');
                   });
    }
    if (!translated) {
      if (const std::string target = crossReference(entries, form, mueller); !target.empty()) {
        if (auto followed = found.lookup(target); !followed.empty()) {
          entries = std::move(followed);
          headword = target;
        }
      }
    }
    std::set<std::string> given;  // by this dictionary: each counts once
    std::size_t order = 0;
    for (const std::string& entry : entries) {
      const auto senses = mueller ? muellerSenses(entry) : freedictSenses(entry, headword);
      const std::size_t examples = mueller ? 0 : freedictExampleCount(entry);
      for (const Sense& sense : senses) {
        if (!given.insert(sense.translation).second) {
          // Again in another entry of the same dictionary: a mention more for each sense giving it.
          for (auto& candidate : pool) {
            if (candidate.translation != sense.translation) continue;
            candidate.mentions += sense.senses;
            candidate.specialised = candidate.specialised && sense.specialised;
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
          pool.push_back(std::move(candidate));
        } else {
          ++same->dictionaries;
          same->mentions += sense.senses;
          same->order = std::min(same->order, order);
          if (order == 0) ++same->firstListed;
          same->specialised = same->specialised && sense.specialised;
          same->examples = std::max(same->examples, examples);
          if (same->partOfSpeech == 0) same->partOfSpeech = sense.partOfSpeech;
        }
        ++order;
      }
    }
    return;  // the first form the dictionary has
  }
}

std::vector<WordCandidate> Service::rankedCandidates(const std::vector<std::string>& forms,
                                                     const TargetLanguage& target, bool throughGerman) {
  std::vector<WordCandidate> pool;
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
    std::string packages;
    for (const auto& package : missing) packages += (packages.empty() ? "" : " and ") + package;
    throw DictionaryError("The dictionary into " + target.name + " is not installed: install " + packages +
                          ".");
  }
  // English-German is by far the largest dictionary, and FreeDict has German into most targets: what the
  // German translations translate into is a vote for a candidate, and the answer where the target's own
  // dictionary lacks the word (which the answer then says).
  if (throughGerman && !target.freedict.empty() && target.freedict != "deu") {
    try {
      const auto german = rankedCandidates(forms, *findTarget("de"), false);
      const DictdDictionary& fromGerman = dictionary("freedict-deu-" + target.freedict);
      // Dutch and Swedish share most of their common words with German: a translation spelled like the
      // German word is its sense. Elsewhere a word spelled alike is a loan ("Auto", Portuguese "auto").
      const bool cognates = target.code == "nl" || target.code == "sv";
      for (std::size_t i = 0; i < german.size() && i < 2; ++i) {
        const std::string& germanWord = german[i].translation;
        // The entries of the word as written first ("gut" before the noun "Gut"), each by its first sense:
        // the lines after it may explain the headword in its own language.
        std::vector<std::string> entries = fromGerman.lookup(germanWord);
        std::stable_partition(entries.begin(), entries.end(), [&](const std::string& entry) {
          return entry.starts_with(germanWord) && entry.size() > germanWord.size() &&
                 std::string_view(" \n/<").find(entry[germanWord.size()]) != std::string_view::npos;
        });
        std::size_t order = 0;
        for (std::string& entry : entries) {
          const auto first = entry.find('\n');
          const auto second = first == std::string::npos ? first : entry.find('\n', first + 1);
          if (second != std::string::npos) entry.resize(second);
          for (auto& translation : freedictTranslations(entry, germanWord)) {
            auto same = std::find_if(pool.begin(), pool.end(), [&](const WordCandidate& candidate) {
              return candidate.translation == translation;
            });
            if (same != pool.end()) {
              same->throughGerman = true;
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
              pool.push_back(std::move(candidate));
            }
            ++order;
          }
        }
      }
    } catch (const DictionaryError&) {
      // No German pivot installed for this target.
    }
  }
  if (pool.empty()) return pool;

  const std::string lower = asciiLower(forms.front());
  WordNet& english = wordNet();
  const DictdDictionary* reverse = nullptr;
  if (target.reverseFreedict) {
    try {
      reverse = &dictionary("freedict-" + target.freedict + "-eng");
    } catch (const DictionaryError&) {
      // Without it the other evidence decides.
    }
  }
  // The reverse dictionary's entries of a candidate, each looked up once (the cleaning and the ranking both
  // read Japanese ones).
  std::map<std::string, std::vector<std::string>, std::less<>> looked;
  const auto reverseEntries = [&](std::string_view candidate) -> const std::vector<std::string>& {
    auto found = looked.find(candidate);
    if (found == looked.end())
      found = looked.emplace(std::string(candidate), reverse->lookup(candidate)).first;
    return found->second;
  };
  // The targets written in the Latin alphabet (the others: Cyrillic, Greek, Arabic, Devanagari, Japanese).
  const bool latin = target.code != "ru" && target.code != "el" && target.code != "ar" &&
                     target.code != "hi" && target.code != "ja";
  // English left in a translation: a run-on phrase list goes on in English after the translation ("inmek
  // light into azarlamak"); an abbreviation's sense gives the English words it stands for ("catalogue").
  std::vector<WordCandidate> cleaned;
  for (auto& candidate : pool) {
    if (latin) {
      std::vector<std::string> words = spaceSeparated(candidate.translation);
      const auto english = std::find_if(words.begin(), words.end(),
                                        [&](const std::string& w) { return asciiLower(w) == lower; });
      if (english != words.end() && words.size() > 1) {
        if (english == words.begin()) continue;
        std::string kept;
        for (auto w = words.begin(); w != english; ++w) kept += (kept.empty() ? "" : " ") + *w;
        candidate.translation = kept;
      }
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
    // dictionary. German writes its compounds so, and they are words.
    if (latin && target.code != "de" && reverse != nullptr &&
        candidate.translation.find(' ') == std::string::npos && candidate.translation.size() >= 12 &&
        !reverse->contains(candidate.translation)) {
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
      if (allEnglish && !candidate.throughGerman && asciiLower(candidate.translation) != lower &&
          (reverse != nullptr ? !reverse->contains(candidate.translation) : words.size() > 1))
        continue;
    }
    if (reverse != nullptr && target.code == "ja") {
      const auto& entries = reverseEntries(candidate.translation);
      if (!entries.empty() && std::all_of(entries.begin(), entries.end(), [&](const std::string& entry) {
            return rarerWrittenForm(entry, candidate.translation);
          })) {
        continue;
      }
    }
    if (std::any_of(cleaned.begin(), cleaned.end(),
                    [&](const WordCandidate& c) { return c.translation == candidate.translation; }))
      continue;
    cleaned.push_back(std::move(candidate));
  }

  std::function<ReverseEvidence(std::string_view)> evidence;
  if (reverse != nullptr) {
    evidence = [&](std::string_view candidate) {
      ReverseEvidence found;
      for (const auto& entry : reverseEntries(candidate)) {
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
          found.english.push_back(std::move(english));
        }
      }
      return found;
    };
  }
  // The senses are told apart by what the reverse dictionary says of the candidates.
  std::vector<WordSense> senses;
  if (reverse != nullptr) {
    for (auto& sense : english.senses(lower))
      senses.push_back({sense.partOfSpeech, sense.tagCount, std::move(sense.words)});
  }
  // The German pivot needs its first two words only: fewer of its candidates are looked up in German-English,
  // the largest reverse dictionary.
  return rankWordCandidates(std::move(cleaned), english.partOfSpeechUse(lower), evidence, senses,
                            throughGerman ? kReverseChecked : kPivotReverseChecked);
}

void Service::buildRussianIndex() {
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

std::vector<std::string> Service::fromRussian(const std::string& word) {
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
    std::filesystem::path cacheFolder;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/') {
      cacheFolder = std::filesystem::path(cache) / "quorvelle";
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
      cacheFolder = std::filesystem::path(home) / ".cache" / "quorvelle";
    }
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
  for (const auto& [headword, position] : found->second) {
    const double placed = position == 0 ? 3.0 : position < 3 ? 1.0 : 0.0;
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
  std::vector<std::string> out;
  for (auto& [score, headword] : ranked) out.push_back(std::move(headword));
  return out;
}

Service::WordTranslations Service::translateWord(const std::string& word, const TargetLanguage& target) {
  // The word as selected, in lower case, then its base form ("houses" -> "house").
  std::vector<std::string> forms = {word};
  const std::string lower = asciiLower(word);
  if (lower != word) forms.push_back(lower);
  if (const auto base = wordNet().baseForm(lower); base && *base != lower) forms.push_back(*base);

  const auto ranked = rankedCandidates(forms, target, true);
  WordTranslations result;
  // A translation only the pivot gives is shown when it comes first, and then said to come through German.
  const bool pivotFirst = !ranked.empty() && ranked.front().dictionaries == 0;
  for (const auto& candidate : ranked) {
    if (candidate.dictionaries > 0 || pivotFirst) result.translations.push_back(candidate.translation);
  }
  if (!ranked.empty() && ranked.front().dictionaries == 0) result.throughGerman = ranked.front().pivot;
  return result;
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
  // A dictionary whose files are there but damaged is neither listed nor "not installed": it is named on a
  // line of its own.
  enum class State { missing, installed, damaged };
  std::string damaged;
  const auto stateOf = [&](const std::string& name) {
    std::error_code error;
    if (!fs::exists(config_.dictionaries / (name + ".index"), error) ||
        !(fs::exists(config_.dictionaries / (name + ".dict.dz"), error) ||
          fs::exists(config_.dictionaries / (name + ".dict"), error))) {
      return State::missing;
    }
    try {
      dictionary(name);
    } catch (const DamagedDictionary& failed) {
      if (damaged.find(failed.what()) == std::string::npos)
        damaged += "  " + std::string(failed.what()) + "\n";
      return State::damaged;
    } catch (const DictionaryError&) {
      return State::missing;
    }
    return State::installed;
  };
  std::string text;
  const TargetLanguage* target = findTarget(code);
  if (code == "en") {
    std::vector<std::string> from;
    std::vector<std::string> missing;
    for (const auto& language : targetLanguages()) {
      if (!language.reverseFreedict) continue;
      const std::string name = "freedict-" + language.freedict + "-eng";
      const State state = stateOf(name);
      if (state == State::installed) from.push_back(language.name);
      if (state == State::missing) missing.push_back("dict-" + name);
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
        const State state = stateOf("mueller7");
        if (state != State::damaged) {
          (state == State::installed ? engines : missing)
              .push_back("Müller's English-Russian dictionary (mueller7-dict)");
        }
      }
      if (engine == "freedict" && !target->freedict.empty()) {
        const std::string name = "freedict-eng-" + target->freedict;
        const State state = stateOf(name);
        if (state != State::damaged) {
          (state == State::installed ? engines : missing)
              .push_back("FreeDict English-" + target->name + " (dict-" + name + ")");
        }
      }
    }
    text += "Words into " + target->name + ": ";
    if (engines.empty() && missing.empty() && damaged.empty()) {
      text += "no dictionary in Debian's archive covers " + target->name + ".\n";
    } else {
      for (std::size_t i = 0; i < engines.size(); ++i) text += (i ? ", then " : "") + engines[i];
      if (engines.empty()) text += "none installed";
      for (const auto& entry : missing) text += "; not installed: " + entry;
      text += ".\n";
    }
  }
  return text + damaged;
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
  } catch (const DamagedDictionary& failed) {
    throw DamagedDictionary(std::string(failed.what()) + " Reinstall the package " + packageOf(name) + ".");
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
