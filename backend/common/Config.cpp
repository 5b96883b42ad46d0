#include "backend/common/Config.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "backend/common/Address.h"

namespace quorvelle::backend {
namespace {

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, ',')) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

std::size_t parseCount(const std::string& text, const char* name) {
  std::size_t used = 0;
  unsigned long long value = 0;
  try {
    value = std::stoull(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || text.empty() || text.front() == '-' || value > 1'000'000) {
    throw std::runtime_error(std::string(name) + " must be a number from 0 to 1000000, not \"" + text +
                             "\".");
  }
  return static_cast<std::size_t>(value);
}

void checkEngines(const std::vector<std::string>& engines, const char* name) {
  for (const auto& engine : engines) {
    if (engine != "mueller" && engine != "freedict") {
      throw std::runtime_error(std::string(name) + " names an unknown engine \"" + engine +
                               "\"; the word engines are mueller and freedict.");
    }
  }
}

// An http(s) address with a host and no query or blanks.
void checkAddress(const std::string& address, const char* name) {
  const bool scheme = address.starts_with("http://") || address.starts_with("https://");
  const auto host = address.find("://") + 3;
  const bool bad = !scheme || address.size() <= host || address[host] == '/' ||
                   address.find_first_of("?# \t\r\n") != std::string::npos;
  if (bad) {
    throw std::runtime_error(std::string(name) + " must be an http:// or https:// address, not \"" + address +
                             "\".");
  }
}

bool parseSwitch(const std::string& text, const char* name) {
  if (text == "on" || text == "true" || text == "yes" || text == "1") return true;
  if (text == "off" || text == "false" || text == "no" || text == "0") return false;
  throw std::runtime_error(std::string(name) + " must be on or off, not \"" + text + "\".");
}

// Checks the online engines' settings together, once the file and the environment are read.
void checkOnline(const Config& config) {
  checkAddress(config.geminiAddress, "The Gemini address (geminiAddress)");
  // The user's key goes with every request: over plain http only to a stand-in on this machine.
  if (!config.geminiAddress.starts_with("https://") && !isLoopbackAddress(config.geminiAddress)) {
    throw std::runtime_error(
        "The Gemini address (geminiAddress) must be https:// (plain http only to this "
        "machine), since the Gemini key travels with each request.");
  }
  if (config.geminiModel.empty() ||
      config.geminiModel.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") != std::string::npos) {
    throw std::runtime_error(
        "The Gemini model (geminiModel) must be a model's name such as gemini-2.5-flash, "
        "not \"" +
        config.geminiModel + "\".");
  }
  if (!config.libreTranslateAddress.empty())
    checkAddress(config.libreTranslateAddress, "The LibreTranslate address (libreTranslateAddress)");
  if (!config.chatAddress.empty()) {
    checkAddress(config.chatAddress, "The chat-completions address (chatAddress)");
    if (config.chatModel.empty()) {
      throw std::runtime_error(
          "A chat-completions address (chatAddress) needs the model to use (chatModel).");
    }
  }
}

}  // namespace

std::filesystem::path Config::defaultFile() {
  if (const char* config = environment("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    return std::filesystem::path(config) / "quorvelle" / "backend.json";
  }
  const char* home = environment("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / ".config" / "quorvelle" / "backend.json";
}

Config Config::load(const std::filesystem::path& file) {
  Config config;
  config.file = file;
  if (const char* runtime = environment("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    config.socket = std::filesystem::path(runtime) / "quorvelle" / "backend.sock";
  }

  std::ifstream in(file);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
      throw std::runtime_error("The settings file " + file.string() + " is not a JSON object.");
    }
    const auto string = [&](const char* key) -> std::optional<std::string> {
      const auto it = json.find(key);
      if (it == json.end() || it->is_null()) return std::nullopt;
      if (!it->is_string()) {
        throw std::runtime_error("\"" + std::string(key) + "\" in " + file.string() + " must be a string.");
      }
      return it->get<std::string>();
    };
    if (auto v = string("socket")) config.socket = *v;
    if (auto v = string("listen")) config.listen = *v;
    if (auto v = string("token")) config.token = *v;
    if (auto v = string("dictionaries")) config.dictionaries = *v;
    if (auto v = string("wordnet")) config.wordnet = *v;
    if (auto v = string("geminiAddress")) config.geminiAddress = *v;
    if (auto v = string("geminiModel")) config.geminiModel = *v;
    if (const auto it = json.find("geminiSentences"); it != json.end() && !it->is_null()) {
      if (!it->is_boolean())
        throw std::runtime_error("\"geminiSentences\" in " + file.string() + " must be true or false.");
      config.geminiSentences = it->get<bool>();
    }
    if (auto v = string("libreTranslateAddress")) config.libreTranslateAddress = *v;
    if (auto v = string("libreTranslateKey")) config.libreTranslateKey = *v;
    if (auto v = string("chatAddress")) config.chatAddress = *v;
    if (auto v = string("chatModel")) config.chatModel = *v;
    if (auto v = string("chatKey")) config.chatKey = *v;
    if (const auto it = json.find("wordEngines"); it != json.end() && !it->is_null()) {
      if (!it->is_array())
        throw std::runtime_error("\"wordEngines\" in " + file.string() + " must be a list.");
      config.wordEngines.clear();
      for (const auto& engine : *it) {
        if (!engine.is_string()) {
          throw std::runtime_error("\"wordEngines\" in " + file.string() + " must list strings.");
        }
        config.wordEngines.push_back(engine.get<std::string>());
      }
      checkEngines(config.wordEngines, "\"wordEngines\"");
    }
    if (const auto it = json.find("cacheEntries"); it != json.end() && !it->is_null()) {
      if (!it->is_number_unsigned() || it->get<unsigned long long>() > 1'000'000) {
        throw std::runtime_error("\"cacheEntries\" in " + file.string() +
                                 " must be a number from 0 to 1000000.");
      }
      config.cacheEntries = it->get<std::size_t>();
    }
    // Sentences offline.
    if (auto v = string("apertiumModes")) config.apertiumModes = *v;
    if (const auto it = json.find("sentenceSeconds"); it != json.end() && !it->is_null()) {
      if (!it->is_number_unsigned() || it->get<unsigned long long>() < 1 ||
          it->get<unsigned long long>() > 600) {
        throw std::runtime_error("\"sentenceSeconds\" in " + file.string() +
                                 " must be a number from 1 to 600.");
      }
      config.sentenceSeconds = it->get<std::size_t>();
    }
    if (const auto it = json.find("idleSeconds"); it != json.end() && !it->is_null()) {
      if (!it->is_number_unsigned() || it->get<unsigned long long>() < 1 ||
          it->get<unsigned long long>() > 86400) {
        throw std::runtime_error("\"idleSeconds\" in " + file.string() +
                                 " must be a number from 1 to 86400.");
      }
      config.idleSeconds = it->get<std::size_t>();
    }
  }

  if (const char* v = environment("QUORVELLE_BACKEND_SOCKET")) config.socket = v;
  if (const char* v = environment("QUORVELLE_BACKEND_LISTEN")) config.listen = v;
  if (const char* v = environment("QUORVELLE_BACKEND_TOKEN")) config.token = v;
  if (const char* v = environment("QUORVELLE_BACKEND_DICTIONARIES")) config.dictionaries = v;
  if (const char* v = environment("QUORVELLE_BACKEND_WORDNET")) config.wordnet = v;
  if (const char* v = environment("QUORVELLE_BACKEND_WORD_ENGINES")) {
    config.wordEngines = splitList(v);
    checkEngines(config.wordEngines, "QUORVELLE_BACKEND_WORD_ENGINES");
  }
  if (const char* v = environment("QUORVELLE_BACKEND_CACHE_ENTRIES")) {
    config.cacheEntries = parseCount(v, "QUORVELLE_BACKEND_CACHE_ENTRIES");
  }
  // Sentences offline.
  if (const char* v = environment("QUORVELLE_BACKEND_APERTIUM_MODES")) config.apertiumModes = v;
  if (const char* v = environment("QUORVELLE_BACKEND_SENTENCE_SECONDS")) {
    config.sentenceSeconds = parseCount(v, "QUORVELLE_BACKEND_SENTENCE_SECONDS");
    if (config.sentenceSeconds < 1 || config.sentenceSeconds > 600) {
      throw std::runtime_error("QUORVELLE_BACKEND_SENTENCE_SECONDS must be a number from 1 to 600.");
    }
  }
  if (const char* v = environment("QUORVELLE_BACKEND_IDLE_SECONDS")) {
    config.idleSeconds = parseCount(v, "QUORVELLE_BACKEND_IDLE_SECONDS");
    if (config.idleSeconds < 1 || config.idleSeconds > 86400) {
      throw std::runtime_error("QUORVELLE_BACKEND_IDLE_SECONDS must be a number from 1 to 86400.");
    }
  }
  if (const char* v = environment("QUORVELLE_BACKEND_GEMINI_ADDRESS")) config.geminiAddress = v;
  if (const char* v = environment("QUORVELLE_BACKEND_GEMINI_MODEL")) config.geminiModel = v;
  if (const char* v = environment("QUORVELLE_BACKEND_GEMINI_SENTENCES")) {
    config.geminiSentences = parseSwitch(v, "QUORVELLE_BACKEND_GEMINI_SENTENCES");
  }
  if (const char* v = environment("QUORVELLE_BACKEND_LIBRETRANSLATE_ADDRESS"))
    config.libreTranslateAddress = v;
  if (const char* v = environment("QUORVELLE_BACKEND_LIBRETRANSLATE_KEY")) config.libreTranslateKey = v;
  if (const char* v = environment("QUORVELLE_BACKEND_CHAT_ADDRESS")) config.chatAddress = v;
  if (const char* v = environment("QUORVELLE_BACKEND_CHAT_MODEL")) config.chatModel = v;
  if (const char* v = environment("QUORVELLE_BACKEND_CHAT_KEY")) config.chatKey = v;
  checkOnline(config);
  return config;
}

const char* configHelp() {
  return "usage: quorvelle-backend [--socket PATH] [--listen HOST:PORT --token TOKEN] [--check]\n"
         "\n"
         "Quorvelle's local backend: English definitions (WordNet), IPA and spoken words (espeak-ng), "
         "word\n"
         "translations (FreeDict dictionaries; Müller's English-Russian dictionary) and sentences between\n"
         "English and Spanish (Apertium) for the program, on this machine. It listens on a Unix socket that\n"
         "only its user can reach.\n"
         "\n"
         "  --socket PATH       the socket (default: $XDG_RUNTIME_DIR/quorvelle/backend.sock)\n"
         "  --listen HOST:PORT  also listen over TCP, for a backend shared by a team; needs a token, which\n"
         "                      every request over TCP then carries as \"Authorization: Bearer TOKEN\"\n"
         "  --token TOKEN       that token (prefer QUORVELLE_BACKEND_TOKEN: a command line is visible to\n"
         "                      other users of the machine)\n"
         "  --check             say which engines are installed for each target language, and exit\n"
         "  --help              this text\n"
         "\n"
         "Settings file: $XDG_CONFIG_HOME/quorvelle/backend.json (~/.config when unset), a JSON object with\n"
         "any of the members below. Each also has an environment variable, which wins over the file:\n"
         "  \"socket\"        QUORVELLE_BACKEND_SOCKET         the Unix socket\n"
         "  \"listen\"        QUORVELLE_BACKEND_LISTEN         HOST:PORT over TCP (with a token only)\n"
         "  \"token\"         QUORVELLE_BACKEND_TOKEN          the token for TCP\n"
         "  \"dictionaries\"  QUORVELLE_BACKEND_DICTIONARIES   dictd dictionaries (/usr/share/dictd)\n"
         "  \"wordnet\"       QUORVELLE_BACKEND_WORDNET        WordNet's database (/usr/share/wordnet)\n"
         "  \"wordEngines\"   QUORVELLE_BACKEND_WORD_ENGINES   word dictionaries in the order asked:\n"
         "                                                 [\"mueller\", \"freedict\"] (comma-separated)\n"
         "  \"cacheEntries\"  QUORVELLE_BACKEND_CACHE_ENTRIES  answers kept for repeated requests (4096)\n"
         "  \"apertiumModes\" QUORVELLE_BACKEND_APERTIUM_MODES  Apertium's pairs, for sentences offline\n"
         "                                                 (/usr/share/apertium/modes)\n"
         "  \"sentenceSeconds\" QUORVELLE_BACKEND_SENTENCE_SECONDS  how long a sentence may take (10)\n"
         "  \"idleSeconds\"   QUORVELLE_BACKEND_IDLE_SECONDS    how long Apertium's processes run unused\n"
         "                                                 before they are stopped (300)\n"
         "\n"
         "Online engines, used only when named here (or, for Gemini, when a key is stored):\n"
         "  \"geminiAddress\"          QUORVELLE_BACKEND_GEMINI_ADDRESS\n"
         "      Gemini's API (Google's; https, or http to this machine only)\n"
         "  \"geminiModel\"            QUORVELLE_BACKEND_GEMINI_MODEL\n"
         "      the Gemini model (gemini-2.5-flash)\n"
         "  \"geminiSentences\"        QUORVELLE_BACKEND_GEMINI_SENTENCES\n"
         "      true/false (on/off in the variable): the Gemini key stored in the desktop keyring for\n"
         "      refining also translates sentences (true)\n"
         "  \"libreTranslateAddress\"  QUORVELLE_BACKEND_LIBRETRANSLATE_ADDRESS\n"
         "      a LibreTranslate server for sentences\n"
         "  \"libreTranslateKey\"      QUORVELLE_BACKEND_LIBRETRANSLATE_KEY\n"
         "      its API key, if it asks for one\n"
         "  \"chatAddress\"            QUORVELLE_BACKEND_CHAT_ADDRESS\n"
         "      an OpenAI-compatible chat-completions endpoint (Ollama: http://localhost:11434/v1,\n"
         "      llama-server: http://localhost:8080/v1): it refines, in place of Gemini and without a\n"
         "      Gemini key, and translates sentences\n"
         "  \"chatModel\"              QUORVELLE_BACKEND_CHAT_MODEL\n"
         "      the model there (needed with chatAddress)\n"
         "  \"chatKey\"                QUORVELLE_BACKEND_CHAT_KEY\n"
         "      its key, if it asks for one\n";
}

}  // namespace quorvelle::backend
