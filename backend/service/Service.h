#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/apertium/Apertium.h"
#include "backend/common/Config.h"
#include "backend/common/Languages.h"
#include "backend/common/SentenceEngine.h"
#include "backend/detect/LanguageDetection.h"
#include "backend/dict/WordTranslator.h"
#include "backend/english/Speech.h"
#include "backend/english/WordNet.h"
#include "backend/service/AnswerCache.h"
#include "backend/service/Messages.h"

namespace quorvelle::backend {

class Refiner;

// The endpoints the program calls, over the engines installed on this machine:
//   GET  /lookup/WORD?accent=uk|us  a dictionary entry: IPA, definition, recording, online page
//   GET  /audio?src=URL             one of this backend's recordings (audioUrl of an entry), as WAV
//   GET  /recordings/uk|us/WORD.wav the same recording at its own address
//   POST /translate {"text", "target"}  a single English word from the dictionaries; other text (target
//                                   "en" or the user's language) from the engine that serves its language
//                                   pair, the language found from the text; ?languages=es,pt names the
//                                   user's own languages, which the finding prefers where it hesitates;
//                                   text an engine translated (a sentence, or a word no dictionary here
//                                   has) has "engine": that engine's name, outside the "translated" text
//                                   ("Apertium", "LibreTranslate at https://…"); a word translated through
//                                   German has "through": {"language": "German", "word": the German word}
//   POST /refine    {"text", "language", "prompt"?, "apiKey"?}: variants of the draft from a language
//                   model (Refiner: the chat-completions endpoint configured, or Gemini with the key)
//   GET  /status/refine  {"withoutKey": whether refine works without the user's Gemini key, "engine"}
//   GET  /status?target=CODE        the engines that serve that target, in plain sentences (as plain text
//                                   with &format=text)
// Engines and dictionaries open with their first use and stay open; answers are cached. handle() may run
// on several threads at once.
class Service {
 public:
  // `publicBase`: this backend's own address as the program reaches it (scheme and host, no path); the
  // recordings' addresses begin with it.
  Service(Config config, std::string publicBase);
  ~Service();

  // The request read once (a translation's body too): which thread it takes, and its answer.
  Work route(Request request);
  // route(request)'s answer, at once.
  Answer handle(const Request& request);
  // Reads the settings file again when it changed since it was last read (its online engines, local
  // model and word dictionaries take effect for the next requests); a file that no longer reads keeps
  // the running settings, and says why on the error stream. handle() calls it. It never waits for the
  // requests under way: while one is (a refine waiting for its model), the change is left for a later
  // request.
  void reloadSettingsIfChanged();

  // What the program that started the backend will ask for first: its target languages and its accent.
  struct Expected {
    std::vector<std::string> targets;  // program's codes; one this backend does not know opens nothing
    std::optional<Accent> accent;      // none: the UK voice, the program's default
  };
  // Opens what the first requests of `expected` need (WordNet, espeak-ng's engine for the accent, the
  // dictionaries into each target), which requests otherwise open on first use: the backend does it on a
  // thread of its own once it listens, so that the first popup does not wait for them. The other accent's
  // engine and other targets' dictionaries stay closed until a request needs them. What cannot be opened is
  // left for the request to report.
  void openEngines(const Expected& expected = {});

  // Another engine for sentences, asked after those added before it (Apertium, which the service adds
  // itself, comes first). Only before the service answers its first request.
  void addSentenceEngine(std::unique_ptr<SentenceEngine> engine);

  // Which engines serve `target` (a program's language code), in one plain sentence each for words,
  // definitions and pronunciation, and sentences; says what is missing and which package installs it.
  // `owner`: for the user whose backend this is (on the private socket), whose own keyring may be read.
  std::string describeEngines(std::string_view target, bool owner = true);
  // The first line of that: words into `target`.
  std::string describeWordEngines(std::string_view target);
  // The rest: definitions, pronunciation, sentences.
  std::string describeOtherEngines();
  // The line that says what refines: a language model of the user's (`modelWithoutKey`, empty when none),
  // else Gemini with the key the user enters, which needs libsecret to be read (`keyringLibrary`).
  static std::string refiningLine(const std::string& modelWithoutKey, const std::string& geminiModel,
                                  bool keyringLibrary);
  // The engines that translate sentences into `target`, and from which languages, in one plain sentence.
  std::string describeSentenceEngines(std::string_view target, bool owner = true);

  // What the answer cache counts its entries at (bytes), and how many it holds.
  std::size_t cachedBytes() const { return cache_.bytes(); }
  std::size_t cachedEntries() const { return cache_.size(); }
  // The dictionaries that have (or will have) a copy in the cache folder: those translated with.
  std::vector<std::string> copiedDictionaries() { return words_.copiedDictionaries(); }

 private:
  struct Dictionary;
  // A /translate request read once (readTranslation): what chooses its thread and what the translation
  // takes.
  struct Translation {
    std::optional<Answer> refusal;           // why it cannot be translated (a 400 answer); none when it can
    std::string original;                    // "text" as sent
    std::string code;                        // "target" as sent: a program's code, "en" for English
    const TargetLanguage* target = nullptr;  // that target's row; none for English
    std::string word;                        // the text trimmed as a single word
    // Text for the engines (a sentence, or anything into English) rather than a single English word for
    // the dictionaries: the engines may take long.
    bool text = false;
    std::vector<std::string> preferred;  // the user's own languages (?languages=es,pt)
  };
  static Translation readTranslation(const Request& request);
  // The answer to a request that route() read; `translation` is there for /translate.
  Answer answer(const Request& request, const std::optional<Translation>& translation);
  Answer lookup(const std::string& word, Accent accent);
  Answer audio(const std::string& address);
  // `accentAndFile` ("uk/house.wav") with its escapes decoded.
  Answer recording(std::string_view accentAndFile);
  Answer translate(const Translation& request, bool owner);
  // `answer` naming every damaged dictionary file met on the way to it (DictdDictionary::takeDamageSeen),
  // and the package to reinstall: in its note and its translation, or in its error.
  Answer withDamageNamed(Answer answer);
  // A single English word into `target` from the dictionaries.
  // `owner` here and below: the request is the owner's (Request::owner), so engines that read the owner's
  // keyring may serve it.
  Answer translateEnglishWord(const std::string& word, const TargetLanguage& target, bool owner);
  // A single English word from the sentence engines that serve English into the target (an online engine
  // or local model the user configured), the answer naming the engine; nothing when none answers.
  std::optional<Answer> wordFromEngines(const std::string& word, const TargetLanguage& target, bool owner);
  // Text in a language the text tells (a sentence, or a foreign word) into `code`.
  Answer translateText(const std::string& text, const std::string& code, bool owner,
                       const std::vector<std::string>& preferred = {});
  // The language of `text`: its script, CLD2, the dictionaries' words; `unlikely` (the language it is
  // translated into) only where CLD2 is sure.
  DetectedLanguage detect(const std::string& text, const std::string& unlikely, bool owner,
                          const std::vector<std::string>& preferred = {});
  // Whether the dictionary from the language `code` into English has `word`; for "en", whether WordNet or
  // two of the dictionaries from English have it.
  bool dictionaryKnows(std::string_view code, std::string_view word);
  // What translates sentences offline ("between English and Spanish"), for the answers that say so.
  std::string offlineSentences() const;
  Answer refine(const Request& request);
  Answer refineStatus();
  Answer status(const std::string& target, bool owner);
  // Whether `engine` may serve a request of the owner's (`owner`) or of another's: one that reads the
  // owner's keyring serves the owner only.
  static bool servesCaller(const SentenceEngine& engine, bool owner);

  // Where the settings take the key that enables sentences online, for the answers that say so.
  static constexpr const char* kKeyField =
      "enter your Gemini API key in Settings, under Refining, or name a local model (chatAddress) in "
      "~/.config/quorvelle/backend.json";

  WordNet& wordNet();
  // Opens espeak-ng with the engine of `accent` when it is not open yet.
  Speech& speech(Accent accent);

  Config config_;
  std::string publicBase_;
  Apertium* apertium_ = nullptr;  // the first of sentenceEngines_, which owns it
  std::vector<std::unique_ptr<SentenceEngine>> sentenceEngines_;
  std::mutex enginesMutex_;  // guards wordNet_ and speech_ while they open
  std::unique_ptr<WordNet> wordNet_;
  std::unique_ptr<Speech> speech_;
  WordTranslator words_;  // single words through the dictionaries
  AnswerCache cache_;
  std::unique_ptr<Refiner> refiner_;
  // The settings: requests read them shared, a reload replaces them alone.
  std::shared_mutex settingsMutex_;
  std::mutex settingsCheckMutex_;
  std::optional<std::filesystem::file_time_type> settingsTime_;  // of the file last read; none when absent
  bool settingsDeferred_ = false;  // read while requests were under way: applied by a later request
  std::string settingsProblem_;    // why the settings file last read is not applied; empty when it is
  std::vector<const SentenceEngine*> onlineEngines_;  // those the settings made, among sentenceEngines_
};

}  // namespace quorvelle::backend
