#include "backend/common/Config.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <variant>

#include "backend/common/Address.h"
#include "backend/common/MappedFile.h"

namespace quorvelle::backend {
namespace {

// The largest settings file read: a real one is a few hundred bytes.
constexpr std::uint64_t kMaxSettingsBytes = 256u << 10;

// The secrets a backend can be given in its environment.
constexpr const char* kSecretVariables[] = {"QUORVELLE_BACKEND_TOKEN", "QUORVELLE_BACKEND_LIBRETRANSLATE_KEY",
                                            "QUORVELLE_BACKEND_CHAT_KEY"};

// Those of them taken out of the environment (Config::takeSecretVariables), by name: written once at the
// start, before any other thread runs, and only read after.
std::map<std::string, std::string, std::less<>>& takenSecrets() {
  static std::map<std::string, std::string, std::less<>> taken;
  return taken;
}

const char* environment(const char* name) {
  if (const auto taken = takenSecrets().find(std::string_view(name)); taken != takenSecrets().end())
    return taken->second.c_str();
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

void checkEngines(const std::vector<std::string>& engines, const std::string& name) {
  for (const auto& engine : engines) {
    if (engine != "mueller" && engine != "freedict") {
      throw std::runtime_error(name + " names an unknown engine \"" + engine +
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

// One setting: its member, its key in the settings file, its environment variable and its help.
struct Setting {
  using Member = std::variant<std::string Config::*, std::filesystem::path Config::*,
                              std::vector<std::string> Config::*, std::size_t Config::*, bool Config::*>;
  const char* key;
  const char* variable;
  Member member;
  // What `--help` says of it; "{}" stands for its default.
  const char* help;
  // A number's range.
  std::size_t least = 0;
  std::size_t most = 1'000'000;
  // A list's check of its items, given the name to blame.
  void (*check)(const std::vector<std::string>&, const std::string&) = nullptr;
  // One of the engines on the network (the second part of the help).
  bool online = false;
};

// Every setting, in the order --help lists them.
const Setting kSettings[] = {
    {.key = "socket",
     .variable = "QUORVELLE_BACKEND_SOCKET",
     .member = &Config::socket,
     .help = "the Unix socket"},
    {.key = "listen",
     .variable = "QUORVELLE_BACKEND_LISTEN",
     .member = &Config::listen,
     .help = "HOST:PORT over TCP (with a token only)"},
    {.key = "token",
     .variable = "QUORVELLE_BACKEND_TOKEN",
     .member = &Config::token,
     .help = "the token for TCP"},
    {.key = "dictionaries",
     .variable = "QUORVELLE_BACKEND_DICTIONARIES",
     .member = &Config::dictionaries,
     .help = "dictd dictionaries ({})"},
    {.key = "wordnet",
     .variable = "QUORVELLE_BACKEND_WORDNET",
     .member = &Config::wordnet,
     .help = "WordNet's database ({})"},
    {.key = "wordEngines",
     .variable = "QUORVELLE_BACKEND_WORD_ENGINES",
     .member = &Config::wordEngines,
     .help = "word dictionaries in the order asked:\n{} (comma-separated)",
     .check = &checkEngines},
    {.key = "cacheEntries",
     .variable = "QUORVELLE_BACKEND_CACHE_ENTRIES",
     .member = &Config::cacheEntries,
     .help = "answers kept for repeated requests ({})"},
    {.key = "apertiumModes",
     .variable = "QUORVELLE_BACKEND_APERTIUM_MODES",
     .member = &Config::apertiumModes,
     .help = "Apertium's pairs, for sentences offline\n({})"},
    {.key = "sentenceSeconds",
     .variable = "QUORVELLE_BACKEND_SENTENCE_SECONDS",
     .member = &Config::sentenceSeconds,
     .help = "how long a sentence may take ({})",
     .least = 1,
     .most = 600},
    {.key = "idleSeconds",
     .variable = "QUORVELLE_BACKEND_IDLE_SECONDS",
     .member = &Config::idleSeconds,
     .help = "how long Apertium's processes run unused\nbefore they are stopped ({})",
     .least = 1,
     .most = 86400},
    {.key = "geminiAddress",
     .variable = "QUORVELLE_BACKEND_GEMINI_ADDRESS",
     .member = &Config::geminiAddress,
     .help = "Gemini's API (Google's; https, or http to this machine only)",
     .online = true},
    {.key = "geminiModel",
     .variable = "QUORVELLE_BACKEND_GEMINI_MODEL",
     .member = &Config::geminiModel,
     .help = "the Gemini model ({})",
     .online = true},
    {.key = "geminiSentences",
     .variable = "QUORVELLE_BACKEND_GEMINI_SENTENCES",
     .member = &Config::geminiSentences,
     .help = "true/false (on/off in the variable): the Gemini key stored in the desktop keyring for\n"
             "refining also translates sentences ({})",
     .online = true},
    {.key = "libreTranslateAddress",
     .variable = "QUORVELLE_BACKEND_LIBRETRANSLATE_ADDRESS",
     .member = &Config::libreTranslateAddress,
     .help = "a LibreTranslate server for sentences",
     .online = true},
    {.key = "libreTranslateKey",
     .variable = "QUORVELLE_BACKEND_LIBRETRANSLATE_KEY",
     .member = &Config::libreTranslateKey,
     .help = "its API key, if it asks for one",
     .online = true},
    {.key = "chatAddress",
     .variable = "QUORVELLE_BACKEND_CHAT_ADDRESS",
     .member = &Config::chatAddress,
     .help = "an OpenAI-compatible chat-completions endpoint (Ollama: http://localhost:11434/v1,\n"
             "llama-server: http://localhost:8080/v1): it refines, in place of Gemini and without a\n"
             "Gemini key, and translates sentences",
     .online = true},
    {.key = "chatModel",
     .variable = "QUORVELLE_BACKEND_CHAT_MODEL",
     .member = &Config::chatModel,
     .help = "the model there (needed with chatAddress)",
     .online = true},
    {.key = "chatKey",
     .variable = "QUORVELLE_BACKEND_CHAT_KEY",
     .member = &Config::chatKey,
     .help = "its key, if it asks for one",
     .online = true},
};

std::string rangeSentence(const std::string& name, const Setting& setting) {
  return name + " must be a number from " + std::to_string(setting.least) + " to " +
         std::to_string(setting.most);
}

// Sets `setting` from its member of the settings file.
void readFromFile(Config& config, const Setting& setting, const nlohmann::json& value,
                  const std::filesystem::path& file) {
  const std::string name = "\"" + std::string(setting.key) + "\"";
  const std::string where = name + " in " + file.string();
  std::visit(
      [&]<typename T>(T Config::*member) {
        T& target = config.*member;
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path>) {
          if (!value.is_string()) throw std::runtime_error(where + " must be a string.");
          target = value.get<std::string>();
        } else if constexpr (std::is_same_v<T, bool>) {
          if (!value.is_boolean()) throw std::runtime_error(where + " must be true or false.");
          target = value.get<bool>();
        } else if constexpr (std::is_same_v<T, std::size_t>) {
          if (!value.is_number_unsigned() || value.get<unsigned long long>() < setting.least ||
              value.get<unsigned long long>() > setting.most) {
            throw std::runtime_error(rangeSentence(where, setting) + ".");
          }
          target = value.get<std::size_t>();
        } else {
          if (!value.is_array()) throw std::runtime_error(where + " must be a list.");
          target.clear();
          for (const auto& item : value) {
            if (!item.is_string()) throw std::runtime_error(where + " must list strings.");
            target.push_back(item.get<std::string>());
          }
          if (setting.check != nullptr) setting.check(target, name);
        }
      },
      setting.member);
}

// Sets `setting` from its environment variable's `text`.
void readFromVariable(Config& config, const Setting& setting, const std::string& text) {
  const std::string name = setting.variable;
  std::visit(
      [&]<typename T>(T Config::*member) {
        T& target = config.*member;
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path>) {
          target = text;
        } else if constexpr (std::is_same_v<T, bool>) {
          if (text == "on" || text == "true" || text == "yes" || text == "1") {
            target = true;
          } else if (text == "off" || text == "false" || text == "no" || text == "0") {
            target = false;
          } else {
            throw std::runtime_error(name + " must be on or off, not \"" + text + "\".");
          }
        } else if constexpr (std::is_same_v<T, std::size_t>) {
          std::size_t used = 0;
          unsigned long long value = 0;
          try {
            value = std::stoull(text, &used);
          } catch (const std::exception&) {
            used = 0;
          }
          if (used != text.size() || text.empty() || text.front() == '-' || value < setting.least ||
              value > setting.most) {
            throw std::runtime_error(rangeSentence(name, setting) + ", not \"" + text + "\".");
          }
          target = static_cast<std::size_t>(value);
        } else {
          target = splitList(text);
          if (setting.check != nullptr) setting.check(target, name);
        }
      },
      setting.member);
}

// A setting's default as the help shows it.
std::string defaultText(const Setting& setting) {
  static const Config defaults;
  return std::visit(
      [&]<typename T>(T Config::*member) -> std::string {
        const T& value = defaults.*member;
        if constexpr (std::is_same_v<T, std::string>) {
          return value;
        } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
          return value.string();
        } else if constexpr (std::is_same_v<T, bool>) {
          return value ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::size_t>) {
          return std::to_string(value);
        } else {
          std::string list;
          for (const auto& item : value) list += (list.empty() ? "[\"" : ", \"") + item + "\"";
          return list + "]";
        }
      },
      setting.member);
}

std::string helpText() {
  std::string text =
      "usage: quorvelle-backend [--socket PATH] [--listen HOST:PORT --token TOKEN] [--target CODE]\n"
      "                         [--accent uk|us] [--check]\n"
      "\n"
      "Quorvelle's local backend: English definitions (WordNet), IPA and spoken words (espeak-ng), word\n"
      "translations (FreeDict dictionaries; Müller's English-Russian dictionary) and sentences between\n"
      "English and Spanish (Apertium) for the program, on this machine. It listens on a Unix socket that\n"
      "only its user can reach.\n"
      "\n"
      "  --socket PATH       the socket (default: $XDG_RUNTIME_DIR/quorvelle/backend.sock)\n"
      "  --listen HOST:PORT  also listen over TCP, for a backend shared by a team; needs a token, which\n"
      "                      every request over TCP then carries as \"Authorization: Bearer TOKEN\"\n"
      "  --token TOKEN       that token (prefer QUORVELLE_BACKEND_TOKEN: a command line is visible to\n"
      "                      other users of the machine)\n"
      "  --target CODE       a target language the first requests will name (repeatable): its\n"
      "                      dictionaries open once the backend listens, the others with their first use\n"
      "  --accent uk|us      the accent the first lookups will name: its voice opens once the backend\n"
      "                      listens, the other accent's with its first use\n"
      "  --check             say which engines are installed for each target language, and exit\n"
      "  --help              this text\n"
      "\n"
      "Settings file: $XDG_CONFIG_HOME/quorvelle/backend.json (~/.config when unset), a JSON object with\n"
      "any of the members below. Each also has an environment variable, which wins over the file:\n";
  // A setting a line: key, variable and help in columns, the help's further lines under its first. An
  // online engine's settings have longer names: key and variable on a line, the help under them.
  const auto padded = [](std::string text, std::size_t width) {
    text.resize(std::max(text.size() + 1, width), ' ');
    return text;
  };
  for (const bool online : {false, true}) {
    if (online) {
      text += "\nOnline engines, used only when named here (or, for Gemini, when a key is stored):\n";
    }
    for (const Setting& setting : kSettings) {
      if (setting.online != online) continue;
      const std::string key = "\"" + std::string(setting.key) + "\"";
      std::string help = setting.help;
      if (const auto at = help.find("{}"); at != std::string::npos) help.replace(at, 2, defaultText(setting));
      std::stringstream lines(help);
      std::string line;
      std::getline(lines, line);
      if (online) {
        text += "  " + padded(key, 25) + setting.variable + "\n      " + line + "\n";
      } else {
        text += "  " + padded(key, 18) + padded(setting.variable, 36) + line + "\n";
      }
      while (std::getline(lines, line)) text += std::string(online ? 6 : 56, ' ') + line + "\n";
    }
  }
  return text;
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

// The settings file's text; nothing when there is no such file. It is opened as the dictionaries are: a
// regular file only (or a link to one), without waiting (a FIFO put there would hold the reader for good),
// and no larger than any real settings file.
std::optional<std::string> readSettingsFile(const std::filesystem::path& file) {
  const std::string name = "The settings file " + file.string();
  std::optional<OpenFile> opened;
  try {
    opened.emplace(file);
  } catch (const FileOpenError& problem) {
    if (problem.error() == ENOENT || problem.error() == ENOTDIR) return std::nullopt;
    if (problem.error() == 0) {
      throw std::runtime_error(name +
                               " is not a regular file (a FIFO, a device or a folder): settings are read "
                               "only from a regular file.");
    }
    throw std::runtime_error(name + " cannot be read (" + std::generic_category().message(problem.error()) +
                             ").");
  }
  if (opened->size() > kMaxSettingsBytes) {
    throw std::runtime_error(name + " is too large to be settings (" + std::to_string(opened->size()) +
                             " bytes; the most read is " + std::to_string(kMaxSettingsBytes >> 10) +
                             " KiB).");
  }
  // Read up to one byte past the bound: a file that grew since it was opened is refused as well.
  std::string text(static_cast<std::size_t>(kMaxSettingsBytes) + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(opened->fd(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw std::runtime_error(name + " cannot be read (" + std::generic_category().message(errno) + ").");
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxSettingsBytes) {
    throw std::runtime_error(name + " is too large to be settings (the most read is " +
                             std::to_string(kMaxSettingsBytes >> 10) + " KiB).");
  }
  text.resize(got);
  return text;
}

}  // namespace

std::filesystem::path Config::defaultFile() {
  if (const char* config = environment("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    return std::filesystem::path(config) / "quorvelle" / "backend.json";
  }
  const char* home = environment("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / ".config" / "quorvelle" / "backend.json";
}

void Config::takeSecretVariables() {
  for (const char* name : kSecretVariables) {
    if (char* value = std::getenv(name); value != nullptr && *value != '\0') {
      takenSecrets()[name] = value;
      ::explicit_bzero(value, std::strlen(value));
      ::unsetenv(name);
    }
  }
}

Config Config::load(const std::filesystem::path& file) {
  Config config;
  config.file = file;
  if (const char* runtime = environment("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    config.socket = std::filesystem::path(runtime) / "quorvelle" / "backend.sock";
  }

  if (const auto text = readSettingsFile(file)) {
    const nlohmann::json json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
      throw std::runtime_error("The settings file " + file.string() + " is not a JSON object.");
    }
    for (const Setting& setting : kSettings) {
      const auto it = json.find(setting.key);
      if (it != json.end() && !it->is_null()) readFromFile(config, setting, *it, file);
    }
  }
  for (const Setting& setting : kSettings) {
    if (const char* value = environment(setting.variable)) readFromVariable(config, setting, value);
  }
  checkOnline(config);
  return config;
}

const char* configHelp() {
  static const std::string text = helpText();
  return text.c_str();
}

}  // namespace quorvelle::backend
