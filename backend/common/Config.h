#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvelle::backend {

// Defaults the engines share with the settings.
inline constexpr const char* kDefaultWordNetFolder = "/usr/share/wordnet";
inline constexpr const char* kDefaultApertiumModes = "/usr/share/apertium/modes";
inline constexpr std::size_t kDefaultSentenceSeconds = 10;
inline constexpr std::size_t kDefaultIdleSeconds = 300;
inline constexpr const char* kDefaultGeminiAddress = "https://generativelanguage.googleapis.com/v1beta";
// Fast and cheap, with a free tier: what a popup needs.
inline constexpr const char* kDefaultGeminiModel = "gemini-2.5-flash";

// How the backend runs. Read from $XDG_CONFIG_HOME/quorvelle/backend.json (each member optional), then
// from the environment (each setting has a variable, which wins), then from the command line. Each
// setting's key, variable, range and help line are written once, in Config.cpp's table.
struct Config {
  // The Unix socket the program reaches the backend on. Default: $XDG_RUNTIME_DIR/quorvelle/backend.sock.
  // Its folder is made private to the user (mode 0700) and the socket is mode 0600, so no other user of
  // the machine can send it requests or answer in its place.
  std::filesystem::path socket;
  // An address to listen on over TCP as well, "HOST:PORT", for a backend shared by a team. Only with a
  // token, which every request over TCP must carry as "Authorization: Bearer TOKEN".
  std::string listen;
  std::string token;
  // Where the dictd-format dictionaries are.
  std::filesystem::path dictionaries = "/usr/share/dictd";
  // Where WordNet's database is.
  std::filesystem::path wordnet = kDefaultWordNetFolder;
  // The order in which word dictionaries are asked, by kind: "mueller" (Müller's English-Russian, which
  // has Russian only) and "freedict".
  std::vector<std::string> wordEngines = {"mueller", "freedict"};
  // How many answers are kept for a repeated request.
  std::size_t cacheEntries = 4096;

  // Sentences offline.
  // Where Apertium's installed pairs are.
  std::filesystem::path apertiumModes = kDefaultApertiumModes;
  // How long one sentence may take, in seconds, before its engine is stopped and the request fails.
  std::size_t sentenceSeconds = kDefaultSentenceSeconds;
  // How long an engine's processes (an Apertium pipeline) run without a request before they are stopped,
  // giving their memory back; the next request starts them again.
  std::size_t idleSeconds = kDefaultIdleSeconds;
  // Online engines: only those the user names here, or the Gemini key they stored for refining.
  // Gemini's API: https, or http to this machine only (a stand-in), since the user's key travels with
  // each request. Default: Google's.
  std::string geminiAddress = kDefaultGeminiAddress;
  // The Gemini model for refining and sentences.
  std::string geminiModel = kDefaultGeminiModel;
  // Whether the Gemini key stored in the desktop keyring also translates sentences.
  bool geminiSentences = true;
  // A LibreTranslate server for sentences, and its key if it asks for one.
  std::string libreTranslateAddress;
  std::string libreTranslateKey;
  // An OpenAI-compatible chat-completions endpoint (Ollama: http://localhost:11434/v1) with the model to
  // use and a key if it asks for one: it refines (in place of Gemini, without the user's key) and
  // translates sentences.
  std::string chatAddress;
  std::string chatModel;
  std::string chatKey;

  // The settings file this was read from (load()'s), which the service reads again when it changes.
  std::filesystem::path file;

  // The file read by load(): $XDG_CONFIG_HOME/quorvelle/backend.json (~/.config when unset).
  static std::filesystem::path defaultFile();
  // Reads `file` (a missing file is no error) and then the environment. Throws std::runtime_error with a
  // plain sentence when the file is not a JSON object or a setting has the wrong type or value.
  static Config load(const std::filesystem::path& file);
  // Takes the secrets given as environment variables (the TCP token, the LibreTranslate and chat keys) out
  // of the environment, which children inherit, and wipes them where /proc/PID/environ shows the
  // environment this process started with; load() still reads them, for the process's life (also when the
  // settings file is read again). Called once at the start, before other threads run.
  static void takeSecretVariables();
};

// The text of `quorvelle-backend --help`: the options, the settings file and the environment variables.
const char* configHelp();

}  // namespace quorvelle::backend
