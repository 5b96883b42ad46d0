// What the backend says of its engines: which serve a target language, what is missing and which package
// installs it, in plain sentences (GET /status, quorvelle-backend --check).
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "backend/common/ListText.h"
#include "backend/online/Refiner.h"
#include "backend/online/StoredGeminiKey.h"
#include "backend/service/Service.h"

namespace quorvelle::backend {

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
  return "only " + joinedList(parts, ", ", " and ");
}

std::string Service::describeEngines(std::string_view code, bool owner) {
  return describeWordEngines(code) + describeSentenceEngines(code, owner) + describeOtherEngines();
}

std::string Service::describeSentenceEngines(std::string_view code, bool owner) {
  const std::string target(code);
  std::vector<std::string> sources = {"en"};
  for (const auto& language : targetLanguages()) sources.push_back(language.code);
  for (const auto& pair : apertium_->pairs()) {
    if (std::find(sources.begin(), sources.end(), pair.source) == sources.end())
      sources.push_back(pair.source);
  }
  std::vector<std::string> engines;
  for (const auto& engine : sentenceEngines_) {
    if (!servesCaller(*engine, owner)) continue;
    if (engine->serves("", target)) {
      engines.push_back(engine->name() + " from any language");
      continue;
    }
    std::vector<std::string> from;
    for (const auto& source : sources) {
      if (source != target && engine->serves(source, target)) from.push_back(languageNameOf(source));
    }
    if (!from.empty()) engines.push_back(engine->name() + " from " + joinedList(from, ", ", " and "));
  }
  std::string text = "Sentences into " + languageNameOf(code) + ": ";
  if (engines.empty()) {
    text += std::string("none; to translate them, ") + kKeyField + ".\n";
  } else {
    text += joinedList(engines, ", then ") + ".\n";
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
      // Asked for a word, the dictionary is opened again when its files changed since it was opened (cut
      // short or written over in place), which tells whether they still read; no copy is made for that.
      (void)words_.headwords(name).contains("00databaseshort");
    } catch (const DamagedDictionary& failed) {
      std::string sentence = failed.what();
      if (sentence.find(" Reinstall ") == std::string::npos)
        sentence += " Reinstall the package " + WordTranslator::packageOf(name) + ".";
      if (damaged.find(sentence) == std::string::npos) damaged += "  " + sentence + "\n";
      return State::damaged;
    } catch (const DictionaryError&) {
      return State::missing;
    }
    return State::installed;
  };
  // The dictionaries that answers into `code` read besides its own: the German pivot and the ranking by
  // reverse dictionaries; for English, those that tell an English word. Only their damage is said.
  const auto dependencies = [&] {
    std::vector<std::string> names;
    if (code == "en") {
      names = {"freedict-eng-deu", "freedict-eng-fra"};
    } else if (const TargetLanguage* language = findTarget(code);
               language != nullptr && !language->freedict.empty()) {
      names = {"freedict-eng-deu", "freedict-deu-eng"};
      if (language->freedict != "deu") names.push_back("freedict-deu-" + language->freedict);
      if (language->reverseFreedict) names.push_back("freedict-" + language->freedict + "-eng");
    }
    for (const auto& name : names) (void)stateOf(name);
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
    text += "Words into English: " + (from.empty() ? std::string("none installed")
                                                   : "FreeDict from " + joinedList(from, ", ", " and "));
    if (!missing.empty()) text += "; not installed: " + joinedList(missing, ", ", " and ");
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
      text += engines.empty() ? std::string("none installed") : joinedList(engines, ", then ");
      for (const auto& entry : missing) text += "; not installed: " + entry;
      text += ".\n";
    }
  }
  dependencies();
  return text + damaged;
}

std::string Service::describeOtherEngines() {
  namespace fs = std::filesystem;
  std::string text;
  std::error_code error;
  const bool wordnet = fs::exists(config_.wordnet / "index.noun", error);
  // espeak-ng runs in an engine program beside the backend, which the package installs with it.
  const fs::path engine = Speech::engineBesideThisProgram();
  const bool speaks = ::access(engine.c_str(), X_OK) == 0;
  text += std::string("Definitions: ") + (wordnet ? "WordNet (wordnet-base)" : "none: install wordnet-base") +
          "; IPA and spoken words: " +
          (speaks ? std::string("espeak-ng (espeak-ng-data)")
                  : "none: " + engine.string() + " is missing; reinstall quorvelle") +
          ".\n";
  const std::string offline = offlineSentences();
  text += apertium_->pairs().empty()
              ? "Sentences offline: none; install apertium-eng-spa for English and Spanish.\n"
              : "Sentences offline: Apertium, " + offline.substr(5) + ".\n";
  const bool withoutKey = refiner_->worksWithoutKey();
  text += refiningLine(withoutKey ? refiner_->engine() : std::string(), config_.geminiModel,
                       withoutKey || StoredGeminiKey::libraryOpens(StoredGeminiKey::kLibrary));
  const std::lock_guard check(settingsCheckMutex_);
  if (!settingsProblem_.empty())
    text +=
        "Settings: the changed settings are not applied, the earlier ones stay: " + settingsProblem_ + "\n";
  return text;
}

std::string Service::refiningLine(const std::string& modelWithoutKey, const std::string& geminiModel,
                                  bool keyringLibrary) {
  if (!modelWithoutKey.empty())
    return "Refining: the language model " + modelWithoutKey + ", without a Gemini key.\n";
  const std::string ownModel =
      "a language model of your own named in ~/.config/quorvelle/backend.json (chatAddress)";
  if (!keyringLibrary) {
    return "Refining: none; Gemini's key is read from the desktop keyring, which needs the libsecret-1-0 "
           "package "
           "(not installed), or " +
           ownModel + ".\n";
  }
  return "Refining: Gemini (" + geminiModel +
         ") once your Gemini API key is entered in Settings, under Refining, or " + ownModel + ".\n";
}

}  // namespace quorvelle::backend
