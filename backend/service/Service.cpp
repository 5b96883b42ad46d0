#include "backend/service/Service.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "backend/common/ListText.h"
#include "backend/common/Text.h"
#include "backend/dict/TargetWords.h"
#include "backend/online/OnlineSentenceEngines.h"
#include "backend/online/Refiner.h"

namespace quorvelle::backend {
namespace {

using Json = nlohmann::json;

// An English contraction spelled out ("don't": "do not", "can't": "cannot", "they're": "they are"), which
// WordNet has no entry for; nothing for any other word. Not "'s", which is as often a possessive ("dog's").
std::optional<std::string> spelledOut(std::string word) {
  for (std::size_t at; (at = word.find("\u2019")) != std::string::npos;) word.replace(at, 3, "'");
  const std::size_t apostrophe = word.find('\'');
  if (apostrophe == 0 || apostrophe == std::string::npos) return std::nullopt;
  const std::string stem = word.substr(0, apostrophe);
  const std::string tail = word.substr(apostrophe);
  if (!std::all_of(stem.begin(), stem.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    return std::nullopt;
  if (tail == "'t" && stem.size() >= 3 && stem.ends_with("n")) {
    const std::string base = stem.substr(0, stem.size() - 1);
    static const std::map<std::string, std::string, std::less<>> kIrregular = {
        {"ca", "cannot"}, {"wo", "will not"}, {"sha", "shall not"}, {"ai", "am not"}};
    if (const auto found = kIrregular.find(base); found != kIrregular.end()) return found->second;
    return base + " not";
  }
  static const std::map<std::string, std::string, std::less<>> kTails = {
      {"'re", " are"}, {"'ve", " have"}, {"'ll", " will"}, {"'m", " am"}, {"'d", " would"}};
  // "i'm" as the program asks for it, lower-cased: "I am".
  if (const auto found = kTails.find(tail); found != kTails.end())
    return (stem == "i" ? "I" : stem) + found->second;
  return std::nullopt;
}

// Longer than any English word a dictionary holds; a selection past it is not a word.
constexpr std::size_t kMaxWordBytes = 64;
// The most translations an answer lists ("дом; жилище; здание").
constexpr std::size_t kMaxTranslations = 3;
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

// The first translations of a word, most common first, as an answer lists them: "дом; жилище; здание".
std::string mostCommon(const std::vector<std::string>& translations) {
  const auto end =
      translations.begin() + static_cast<std::ptrdiff_t>(std::min(translations.size(), kMaxTranslations));
  return joinedList({translations.begin(), end}, "; ");
}

// An answer cached for one caller: the owner's and the others' are kept apart (their engines differ).
std::string cacheKey(bool owner, std::string_view kind, std::string_view code, std::string_view text) {
  return std::string(owner ? "" : "shared ") + std::string(kind) + "\n" + std::string(code) + "\n" +
         std::string(text);
}

// The user's own languages as ?languages= names them ("es,pt"), which language detection prefers where it
// hesitates: the targets this backend knows, eight at the most.
std::vector<std::string> preferredLanguages(std::string_view list) {
  std::vector<std::string> preferred;
  for (std::size_t start = 0; start <= list.size() && preferred.size() < 8;) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    if (std::string language(list.substr(start, end - start)); findTarget(language) != nullptr)
      preferred.push_back(std::move(language));
    start = end + 1;
  }
  return preferred;
}

bool hasWhitespace(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
}

// The longest text translated at once: several pages.
constexpr std::size_t kMaxTextBytes = 20'000;

}  // namespace

bool Service::servesCaller(const SentenceEngine& engine, bool owner) {
  // Gemini reads the owner's key from the owner's keyring: it serves the owner alone.
  return owner || dynamic_cast<const GeminiSentenceEngine*>(&engine) == nullptr;
}

Service::Service(Config config, std::string publicBase)
    : config_(std::move(config)),
      publicBase_(std::move(publicBase)),
      words_(config_, [this]() -> WordNet& { return wordNet(); }),
      cache_(config_.cacheEntries, kMaxCachedBytes),
      refiner_(std::make_unique<Refiner>(config_)) {
  auto apertium = std::make_unique<Apertium>(Apertium::Options{config_.apertiumModes,
                                                               std::chrono::seconds(config_.sentenceSeconds),
                                                               std::chrono::seconds(config_.idleSeconds)});
  apertium_ = apertium.get();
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
    if (now == settingsTime_ && !settingsDeferred_) return;
    settingsTime_ = now;
    settingsDeferred_ = false;
  }
  Config fresh;
  try {
    fresh = Config::load(config_.file);
  } catch (const std::exception& problem) {
    std::fprintf(stderr, "quorvelle-backend: the changed settings are not applied: %s\n", problem.what());
    const std::lock_guard check(settingsCheckMutex_);
    settingsProblem_ = problem.what();
    return;
  }
  {
    const std::lock_guard check(settingsCheckMutex_);
    settingsProblem_.clear();
  }
  // A request under way holds the running settings, and a refine may hold them while its model takes up to
  // its whole time: this request does not wait for it, and a later one applies the change.
  const std::unique_lock lock(settingsMutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    const std::lock_guard check(settingsCheckMutex_);
    settingsDeferred_ = true;
    return;
  }
  // Where the backend listens stays as it started.
  fresh.socket = config_.socket;
  fresh.listen = config_.listen;
  fresh.token = config_.token;
  config_ = std::move(fresh);
  // Answers made under the old settings (another word engine, a model named or gone) are not given again.
  cache_.clear();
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

Work Service::route(Request request) {
  std::optional<Translation> translation;
  if (request.path == "/translate") translation = readTranslation(request);
  const bool slow =
      request.path == "/refine" || request.path == "/status/refine" || (translation && translation->text);
  return {slow, [this, request = std::move(request), translation = std::move(translation)] {
            return answer(request, translation);
          }};
}

Answer Service::handle(const Request& request) {
  return route(request).answer();
}

Answer Service::answer(const Request& request, const std::optional<Translation>& translation) {
  reloadSettingsIfChanged();
  const std::shared_lock settings(settingsMutex_);
  try {
    const auto query = [&](const char* name) {
      const auto it = request.query.find(name);
      return it == request.query.end() ? std::string() : it->second;
    };
    if (request.path.starts_with("/lookup/")) {
      if (request.method != "GET") return failure(405, "Use GET for /lookup.");
      const std::string accent = query("accent");
      const auto named = accent.empty() ? std::optional(Accent::uk) : shared::accentNamed(accent);
      if (!named) return failure(400, "The accent must be uk or us.");
      return lookup(request.path.substr(8), *named);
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
      (void)DictdDictionary::takeDamageSeen();
      return withDamageNamed(translate(*translation, request.owner));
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
      if (query("format") != "text") return status(query("target"), request.owner);
      Answer answer;
      answer.contentType = "text/plain; charset=utf-8";
      answer.body = describeEngines(query("target"), request.owner);
      return answer;
    }
    return failure(404, "There is no " + request.path + " here.");
  } catch (const std::exception& error) {
    // Engines say what went wrong in a sentence of their own (a missing file, the package to install).
    if (request.path == "/translate") return withDamageNamed(failure(500, error.what()));
    return failure(500, error.what());
  }
}

Answer Service::withDamageNamed(Answer answer) {
  const std::vector<std::string> damage = DictdDictionary::takeDamageSeen();
  if (damage.empty()) return answer;
  // Each damaged file the answer met, and the package that installs it.
  std::vector<std::pair<std::string, std::string>> named;
  for (const std::string& sentence : damage) {
    constexpr std::string_view kFile = "The dictionary file ";
    const auto end = sentence.find(" is damaged");
    std::string reinstall;
    if (sentence.starts_with(kFile) && end != std::string::npos) {
      std::string name = std::filesystem::path(sentence.substr(kFile.size(), end - kFile.size())).filename();
      for (const char* ending : {".index", ".dict.dz", ".dict"}) {
        if (name.ends_with(ending)) {
          name.resize(name.size() - std::string_view(ending).size());
          break;
        }
      }
      reinstall = "Reinstall the package " + WordTranslator::packageOf(name) + ".";
    }
    named.emplace_back(sentence, reinstall);
  }
  // Answers made while a dictionary was damaged are not given again once it is mended.
  cache_.clear();
  Json body = Json::parse(answer.body, nullptr, false);
  if (!body.is_object()) return answer;
  if (body.value("success", false) && body.contains("data") && body["data"].contains("translated")) {
    std::string note;
    for (const auto& [sentence, reinstall] : named)
      note += (note.empty() ? "" : " ") + sentence + (reinstall.empty() ? "" : " " + reinstall);
    body["data"]["translated"] = body["data"]["translated"].get<std::string>() + " (" + note + ")";
    body["data"]["note"] = note;
  } else if (body.contains("error") && body["error"].is_string()) {
    std::string error = body["error"].get<std::string>();
    for (const auto& [sentence, reinstall] : named) {
      if (error.find(sentence) == std::string::npos) error += " " + sentence;
      if (!reinstall.empty() && error.find(reinstall) == std::string::npos) error += " " + reinstall;
    }
    body["error"] = error;
  }
  answer.body = dump(body);
  return answer;
}

Answer Service::lookup(const std::string& rawWord, Accent accent) {
  std::string problem;
  const auto checked = checkedWord(rawWord, problem);
  if (!checked) return failure(400, problem);
  const std::string word = asciiLower(*checked);
  const std::string key = "lookup\n" + std::string(shared::accentName(accent)) + "\n" + word;
  if (auto cached = cache_.get(key)) return *cached;

  auto definition = wordNet().define(word);
  // A contraction is told as what it stands for, its page the first word's ("cannot", "do").
  if (!definition) {
    if (const auto spelled = spelledOut(word)) {
      definition.emplace();
      definition->lemma = spelled->substr(0, spelled->find(' '));
      definition->gloss =
          "short for \"" + *spelled + "\"" +
          (word.ends_with("'d") ? " or \"" + spelled->substr(0, spelled->size() - 5) + "had\"" : "");
    }
  }
  if (!definition) {
    Answer answer = failure(404, "No dictionary entry for \"" + *checked + "\".");
    cache_.put(key, answer);
    return answer;
  }
  // espeak-ng's transcription, rewritten as dictionaries write it. The one dictionary with its own
  // transcription of English here (Müller's) holds it in a damaged encoding ("dɘg", "ˈwɘ:tɜ"), and
  // FreeDict's transcriptions are espeak-ng's own, unrewritten.
  // Without a voice (espeak-ng or its engine program missing) the entry still has its definition: the
  // sound button then plays the recording's address, whose answer names what is missing. Such an entry
  // is not kept, so that the IPA shows once the voice is installed.
  std::string ipa;
  bool voiceFailed = false;
  try {
    ipa = speech(accent).ipa(word, accent);
  } catch (const std::exception&) {
    voiceFailed = true;
  }

  Json data = {{"definition", sentenceCase(definition->gloss)},
               {"audioUrl", publicBase_ + "/recordings/" + std::string(shared::accentName(accent)) + "/" +
                                percentEncode(word) + ".wav"},
               {"pageUrl", kCambridge + percentEncode(definition->lemma)}};
  if (!ipa.empty()) data["ipa"] = "/" + ipa + "/";
  Answer answer = success(std::move(data));
  if (voiceFailed) return answer;
  answer.headers.emplace_back("Cache-Control", "max-age=86400");
  cache_.put(key, answer);
  return answer;
}

Answer Service::audio(const std::string& address) {
  const std::string prefix = publicBase_ + "/recordings/";
  if (!address.starts_with(prefix)) {
    return failure(403, "Only this backend's own recordings can be played through it.");
  }
  // The address as the entry gave it, its escapes still in it: decoded here, once, as the server decodes
  // a recording's own path.
  const auto decoded = percentDecode(std::string_view(address).substr(prefix.size()));
  if (!decoded) return failure(400, "The recording's address is malformed.");
  return recording(*decoded);
}

Answer Service::recording(std::string_view accentAndFile) {
  const std::size_t slash = accentAndFile.find('/');
  const auto named =
      slash == std::string_view::npos ? std::nullopt : shared::accentNamed(accentAndFile.substr(0, slash));
  if (!named) return failure(404, "There is no such recording.");
  const Accent accent = *named;
  std::string_view file = accentAndFile.substr(slash + 1);
  if (!file.ends_with(".wav")) return failure(404, "There is no such recording.");
  file.remove_suffix(4);
  std::string problem;
  const auto checked = checkedWord(file, problem);
  if (!checked || *checked != file) return failure(400, checked ? "That is not a word." : problem);
  const std::string word = asciiLower(*checked);
  const std::string key = "audio\n" + std::string(shared::accentName(accent)) + "\n" + word;
  if (auto cached = cache_.get(key)) return *cached;

  Answer answer;
  answer.contentType = "audio/wav";
  answer.body = speech(accent).wav(word, accent);
  if (answer.body.empty()) return failure(500, "espeak-ng produced no sound for \"" + word + "\".");
  answer.headers.emplace_back("Cache-Control", "public, max-age=604800");
  cache_.put(key, answer);
  return answer;
}

Service::Translation Service::readTranslation(const Request& request) {
  Translation read;
  const Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    read.refusal = failure(400, "The request is not a JSON object.");
    return read;
  }
  const auto text = body.find("text");
  const auto targetCode = body.find("target");
  if (text == body.end() || !text->is_string() || targetCode == body.end() || !targetCode->is_string()) {
    read.refusal = failure(400, "A translation needs \"text\" and \"target\" as strings.");
    return read;
  }
  read.code = targetCode->get<std::string>();
  read.original = text->get<std::string>();
  read.word = trimmedWord(read.original);
  read.text = read.code == "en" || hasWhitespace(read.word) || read.word.size() > kMaxWordBytes;
  read.target = read.code == "en" ? nullptr : findTarget(read.code);
  if (const auto languages = request.query.find("languages"); languages != request.query.end()) {
    read.preferred = preferredLanguages(languages->second);
  }
  if (read.code != "en" && read.target == nullptr) {
    read.refusal = failure(400, "\"" + read.code + "\" is not a target language this backend knows.");
  } else if (read.word.empty()) {
    read.refusal = failure(400, "There is no text to translate.");
  } else if (!isValidUtf8(read.original)) {
    read.refusal = failure(400, "The text is not valid UTF-8.");
  }
  return read;
}

Answer Service::translate(const Translation& request, bool owner) {
  if (request.refusal) return *request.refusal;
  const std::string& code = request.code;
  const std::string& word = request.word;
  const std::vector<std::string>& preferred = request.preferred;
  if (request.text) {
    // Trimmed of blanks only: a sentence keeps its punctuation.
    const std::string& original = request.original;
    const auto first = original.find_first_not_of(" \t\r\n\v\f");
    const auto last = original.find_last_not_of(" \t\r\n\v\f");
    return translateText(original.substr(first, last - first + 1), code, owner, preferred);
  }
  Answer answer = translateEnglishWord(word, *request.target, owner);
  if (answer.status == 404) {
    // Not an English word the dictionaries know: a word of another language, if the text tells one.
    const DetectedLanguage language = detect(word, {}, owner, preferred);
    if (!language.code.empty() && language.code != "en" && language.how != "detector") {
      return translateText(word, code, owner, preferred);
    }
  }
  return answer;
}

std::optional<Answer> Service::wordFromEngines(const std::string& word, const TargetLanguage& target,
                                               bool owner) {
  for (const auto& engine : sentenceEngines_) {
    if (!servesCaller(*engine, owner) || !engine->serves("en", target.code)) continue;
    Outcome outcome = engine->translate(word, "en", target.code);
    if (outcome.ok && !outcome.text.empty()) {
      // The translation alone; which engine gave it is the program's to show beside it.
      return success(Json{{"translated", outcome.text}, {"engine", engine->credit()}});
    }
  }
  return std::nullopt;
}

Answer Service::translateEnglishWord(const std::string& word, const TargetLanguage& target, bool owner) {
  const std::string key = cacheKey(owner, "translate", target.code, word);
  if (auto cached = cache_.get(key)) return *cached;
  if (target.freedict.empty() && !target.mueller) {
    // No dictionary into the target: the engine the user configured, if any.
    if (auto answer = wordFromEngines(word, target, owner)) {
      cache_.put(key, *answer);
      return *answer;
    }
    return failure(
        422, "There is no dictionary into " + target.name + " here: for words into it, " + kKeyField + ".");
  }
  // A contraction is looked up with a plain apostrophe, as the dictionaries spell it ("don't"), and where
  // none holds it, as the one word it stands for ("can't": "cannot").
  std::string asked = word;
  for (std::size_t at; (at = asked.find("\u2019")) != std::string::npos;) asked.replace(at, 3, "'");
  WordTranslator::WordTranslations found = words_.translateWord(asked, target);
  if (const auto spelled = spelledOut(asciiLower(asked));
      found.translations.empty() && spelled && spelled->find(' ') == std::string::npos) {
    found = words_.translateWord(*spelled, target);
  }
  const auto& [translations, throughGerman, throughLanguage] = found;
  Answer answer;
  if (translations.empty()) {
    if (auto fromEngine = wordFromEngines(word, target, owner)) {
      answer = *fromEngine;
    } else {
      answer = failure(404, "No translation of \"" + word + "\" into " + target.name +
                                " was found in the installed dictionaries.");
    }
  } else {
    Json data{{"translated", mostCommon(translations)}};
    // The pivot is named beside the translation, as an engine is: the word it went through and its language.
    if (!throughGerman.empty())
      data["through"] = Json{{"language", throughLanguage}, {"word", throughGerman}};
    answer = success(std::move(data));
  }
  cache_.put(key, answer);
  return answer;
}

Answer Service::translateText(const std::string& text, const std::string& code, bool owner,
                              const std::vector<std::string>& preferred) {
  if (text.size() > kMaxTextBytes) {
    return failure(413, "That text is too long to translate at once (" + std::to_string(text.size()) +
                            " bytes; the most is " + std::to_string(kMaxTextBytes) + ").");
  }
  std::string languages = code;  // the answer depends on the languages preferred too
  for (const auto& language : preferred) languages += "," + language;
  const std::string key = cacheKey(owner, "text", languages, text);
  if (auto cached = cache_.get(key)) return *cached;
  const auto done = [&](Answer answer) {
    cache_.put(key, answer);
    return answer;
  };
  const std::string targetName = languageNameOf(code);
  // Numbers, symbols: the same in every language.
  if (!hasLetters(text)) return done(success(Json{{"translated", text}}));
  const DetectedLanguage language = detect(text, code, owner, preferred);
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
      const auto translations = words_.translationsIn("freedict-" + from->freedict + "-eng", forms,
                                                      "freedict-eng-" + from->freedict);
      if (!translations.empty()) {
        return done(success(Json{{"translated", mostCommon(translations)}}));
      }
    } catch (const DictionaryError&) {
      // Not installed: the sentence engines may still know the word.
    }
  }

  // A single Russian word: no Russian-English dictionary is in Debian, but the English-Russian ones read in
  // reverse name the English words it translates.
  if (code == "en" && !hasWhitespace(text) && text.size() <= kMaxWordBytes && source == "ru") {
    const auto translations = words_.fromRussian(trimmedWord(text));
    if (!translations.empty()) {
      return done(success(Json{{"translated", mostCommon(translations)}}));
    }
  }

  // Spanish typed without its accents ("donde esta la estacion") gets them back where only the accented
  // spelling is a word, so that the engines know the words.
  const std::string sent = source == "es" ? accentsRestored(source, text) : text;
  std::string firstFailure;
  for (const auto& engine : sentenceEngines_) {
    if (!servesCaller(*engine, owner) || !engine->serves(source, code)) continue;
    Outcome outcome = engine->translate(sent, source, code);
    if (outcome.ok && !outcome.text.empty())
      return done(success(Json{{"translated", outcome.text}, {"engine", engine->credit()}}));
    if (firstFailure.empty()) {
      if (outcome.ok) {
        firstFailure = engine->name() + " gave an empty translation.";
        if (firstFailure.front() >= 'a' && firstFailure.front() <= 'z')
          firstFailure.front() = static_cast<char>(firstFailure.front() - 'a' + 'A');
      } else {
        firstFailure = outcome.failure;
      }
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

DetectedLanguage Service::detect(const std::string& text, const std::string& unlikely, bool owner,
                                 const std::vector<std::string>& preferred) {
  static const std::vector<std::string> kDictionaryLanguages = [] {
    std::vector<std::string> codes;
    for (const auto& language : targetLanguages()) {
      if (language.reverseFreedict) codes.push_back(language.code);
    }
    return codes;
  }();
  // What an engine here translates into English: a dictionary's language (a single word), or a sentence
  // engine's.
  const auto served = [this, owner](std::string_view code) {
    if (code == "en") return true;
    if (const TargetLanguage* language = findTarget(code); language != nullptr && language->reverseFreedict)
      return true;
    return std::any_of(sentenceEngines_.begin(), sentenceEngines_.end(), [&](const auto& engine) {
      return servesCaller(*engine, owner) && engine->serves(std::string(code), "en");
    });
  };
  return detectLanguage(
      text, kDictionaryLanguages,
      [this](std::string_view code, std::string_view word) { return dictionaryKnows(code, word); }, served,
      unlikely, preferred);
}

bool Service::dictionaryKnows(std::string_view code, std::string_view word) {
  std::string name;
  if (code == "en") {
    // WordNet's words and their forms; else a word two English headword lists agree on ("the", "of"):
    // the largest alone holds foreign words ("Fenster").
    try {
      if (wordNet().baseForm(asciiLower(word))) return true;
      return words_.headwords("freedict-eng-deu").contains(word) &&
             words_.headwords("freedict-eng-fra").contains(word);
    } catch (const std::exception&) {
      return false;
    }
  } else {
    const TargetLanguage* language = findTarget(code);
    if (language == nullptr || !language->reverseFreedict) return false;
    name = "freedict-" + language->freedict + "-eng";
  }
  try {
    // Asked of every dictionary into English: none gets a copy of its own for that
    // (WordTranslator::headwords).
    return words_.headwords(name).contains(word);
  } catch (const DictionaryError&) {
    return false;
  }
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
  const Outcome refined = refiner_->refine(text, prompt, language, key);
  if (!refined.ok) return failure(refined.status, refined.failure);
  return success(Json{{"refined", refined.text}});
}

Answer Service::refineStatus() {
  return success(Json{{"withoutKey", refiner_->worksWithoutKey()}, {"engine", refiner_->engine()}});
}

Answer Service::status(const std::string& target, bool owner) {
  Json sentences = Json::array();
  for (const auto& engine : sentenceEngines_) {
    if (!servesCaller(*engine, owner)) continue;
    bool serves = engine->serves("", target) || engine->serves("en", target);
    for (const auto& language : targetLanguages()) serves = serves || engine->serves(language.code, target);
    if (serves) sentences.push_back(engine->name());
  }
  return success(
      Json{{"engines", describeEngines(target, owner)}, {"sentenceEngines", std::move(sentences)}});
}

void Service::openEngines(const Expected& expected) {
  // A word every dictionary holds: its lookup reads the index pages, the data chunks and WordNet's use counts
  // that the first word's translation would.
  constexpr const char* kCommonWord = "house";
  const Accent accent = expected.accent.value_or(Accent::uk);
  try {
    (void)wordNet();
    (void)speech(accent).ipa(kCommonWord, accent);
  } catch (const std::exception&) {
    // Said by the first request that needs it, in its answer.
  }
  for (const std::string& code : expected.targets) {
    const TargetLanguage* target = findTarget(code);
    if (target == nullptr || (target->freedict.empty() && !target->mueller)) continue;
    try {
      const std::shared_lock settings(settingsMutex_);
      (void)words_.translateWord(kCommonWord, *target);
    } catch (const std::exception&) {
      // Likewise.
    }
  }
  // Then what the pivots into those targets read, which a word the target's dictionaries are unsure of asks.
  for (const std::string& code : expected.targets) {
    const TargetLanguage* target = findTarget(code);
    if (target == nullptr) continue;
    try {
      const std::shared_lock settings(settingsMutex_);
      words_.openPivots(kCommonWord, *target);
    } catch (const std::exception&) {
      // Likewise.
    }
  }
}

WordNet& Service::wordNet() {
  const std::lock_guard lock(enginesMutex_);
  if (!wordNet_) wordNet_ = WordNet::open(config_.wordnet);
  return *wordNet_;
}

Speech& Service::speech(Accent accent) {
  const std::lock_guard lock(enginesMutex_);
  if (!speech_) speech_ = Speech::open(Speech::engineBesideThisProgram(), accent);
  return *speech_;
}

}  // namespace quorvelle::backend
