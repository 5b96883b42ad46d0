// Refining as the program asks for it: the real backend process, its language model a loopback stand-in
// (Gemini given as the model's address, or an OpenAI-compatible server named in the configuration), and
// the program's own LookupClient with its key in its keyring.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/AppSettings.h"
#include "app/GeminiKeyManager.h"
#include "app/PopupModel.h"
#include "tests/backend/RunningBackend.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/http/LoopbackHttpServer.h"

namespace {

using quorvelle::AppSettings;
using quorvelle::GeminiKeyManager;
using quorvelle::PopupModel;
using quorvelle::test::LoopbackHttpServer;
using quorvelle::test::ProgramSide;
using quorvelle::test::RecordedRequest;
using quorvelle::test::RunningBackend;
using quorvelle::test::ScopedEnvironment;
using quorvelle::test::ScriptedReply;
using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kGoodKey = "AIzaSyGood-StandIn-Key-4f9c2a7e";
constexpr const char* kBadKey = "AIzaSyRefused-StandIn-Key-81d3";
constexpr const char* kDraft = "i has wrote the report yesterday, can you checking it";

std::string geminiAnswer(const std::string& text) {
  return Json{
      {"candidates",
       Json::array(
           {{{"content",
              {{"parts", Json::array({{{"text", "Weighing tone."}, {"thought", true}}, {{"text", text}}})},
               {"role", "model"}}},
             {"finishReason", "STOP"}}})},
      {"modelVersion", "gemini-2.5-flash"}}
      .dump();
}

// Folders of the user's own that the backend could write to (settings, caches, its runtime folder),
// private to the test.
struct UserFolders {
  UserFolders() {
    fs::create_directories(config / "quorvelle");
    fs::create_directories(cache);
  }
  ~UserFolders() { fs::remove_all(root); }
  fs::path root = fs::temp_directory_path() / ("quorvelle-refine-test-" + std::to_string(::getpid()));
  fs::path config = root / "config";
  fs::path cache = root / "cache";
};

// Whether `secret` is anywhere under `folder`, file names included.
bool foundUnder(const fs::path& folder, const std::string& secret) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().string().find(secret) != std::string::npos) return true;
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.find(secret) != std::string::npos) return true;
  }
  return false;
}

// With the Gemini stand-in given as the model's address: the user's key from the keyring refines a draft
// into variants, the default prompt (never sent by the program) names the user's language, a refused key
// and a missing key are said plainly, and the key is found nowhere but in the header that carried it.
TEST(BackendRefineTest, RefinesWithTheUsersGeminiKeyAndKeepsItSecret) {
  UserFolders folders;
  LoopbackHttpServer gemini([](const RecordedRequest& request) {
    if (request.header("x-goog-api-key") == kGoodKey) {
      return ScriptedReply::json(
          geminiAnswer("i wrote the report yesterday, can you check it?\n---\n"
                       "wrote the report yesterday - mind checking it?"));
    }
    return ScriptedReply::json(
        R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT",
            "details":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","reason":"API_KEY_INVALID","domain":"googleapis.com"}]}})",
        400);
  });
  const ScopedEnvironment environment{{"XDG_CONFIG_HOME", folders.config.string()},
                                      {"XDG_CACHE_HOME", folders.cache.string()},
                                      {"QUORVELLE_BACKEND_GEMINI_ADDRESS", gemini.baseURL() + "/v1beta"},
                                      {"QUORVELLE_BACKEND_GEMINI_MODEL", "gemini-stand-in"},
                                      {"QUORVELLE_BACKEND_CHAT_ADDRESS", std::nullopt}};
  RunningBackend backend;
  ASSERT_TRUE(backend.started()) << backend.process().output();
  ProgramSide program;
  const auto client = program.client(backend.base());

  std::optional<bool> withoutKey;
  client.refineWorksWithoutKey({}, [&](bool works) { withoutKey = works; });
  ASSERT_TRUE(program.executor.runUntil([&] { return withoutKey.has_value(); }));
  EXPECT_FALSE(*withoutKey) << "Gemini needs the user's key";

  program.secrets.write(GeminiKeyManager::kService, GeminiKeyManager::kAccount, kGoodKey);
  const auto refined = program.refine(client, kDraft, AppSettings::defaultRefinePrompt(), "de");
  ASSERT_TRUE(refined.ok()) << refined.error().errorDescription();
  EXPECT_EQ(PopupModel::variants(refined.value().refined),
            (std::vector<std::string>{"i wrote the report yesterday, can you check it?",
                                      "wrote the report yesterday - mind checking it?"}));
  ASSERT_EQ(gemini.requests().size(), 1u);
  const RecordedRequest sent = gemini.requests().front();
  EXPECT_EQ(sent.target, "/v1beta/models/gemini-stand-in:generateContent");
  EXPECT_EQ(sent.header("x-goog-api-key"), kGoodKey);
  const Json body = Json::parse(sent.body);
  EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"],
            AppSettings::defaultRefinePrompt() + "\n\nMy own language is German.");
  EXPECT_EQ(body["contents"][0]["parts"][0]["text"], kDraft);

  // A prompt of the user's own replaces the default.
  ASSERT_TRUE(program.refine(client, kDraft, "Make it formal.", "de").ok());
  EXPECT_EQ(Json::parse(gemini.requests().back().body)["systemInstruction"]["parts"][0]["text"],
            "Make it formal.\n\nMy own language is German.");

  program.secrets.write(GeminiKeyManager::kService, GeminiKeyManager::kAccount, kBadKey);
  const auto refused = program.refine(client, kDraft, "", "de");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().errorDescription(),
            "Gemini refused your API key: check the key in Quorvelle's settings (the Gemini key field).");

  program.secrets.remove(GeminiKeyManager::kService, GeminiKeyManager::kAccount);
  const std::size_t asked = gemini.requests().size();
  const auto keyless = program.refine(client, kDraft, "", "de");
  ASSERT_FALSE(keyless.ok());
  EXPECT_TRUE(keyless.error().errorDescription().starts_with("Refining needs your Gemini API key"))
      << keyless.error().errorDescription();
  EXPECT_EQ(gemini.requests().size(), asked) << "nothing is sent without a key";

  for (const auto& request : gemini.requests()) {
    EXPECT_EQ(request.target.find("AIza"), std::string::npos) << "the key goes in the header only";
    EXPECT_EQ(request.body.find("AIza"), std::string::npos);
  }
  // After the run (and its log line of the refused key), the key is in none of the backend's output and
  // in no file of its folders.
  backend.process().signal(SIGTERM);
  backend.process().wait();
  const std::string& output = backend.process().output();
  EXPECT_NE(output.find("Gemini refine failed: HTTP 400 INVALID_ARGUMENT API_KEY_INVALID"), std::string::npos)
      << output;
  for (const char* key : {kGoodKey, kBadKey}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(output.find(key), std::string::npos) << output;
    EXPECT_FALSE(foundUnder(folders.root, key));
    EXPECT_FALSE(foundUnder(backend.folder(), key));
  }
}

// With an OpenAI-compatible server named in the configuration, refine works without a Gemini key (the
// program learns so before it would send the user to the key field), answers with the variants only, and
// says plainly what is wrong with the server. A Gemini key the program sends along goes nowhere.
TEST(BackendRefineTest, RefinesThroughAnOpenAiCompatibleModelNamedInTheConfiguration) {
  UserFolders folders;
  std::string content =
      "Here is the corrected version:\n\ni wrote the report yesterday, can you check it?\n---\n"
      "report's done - can you check it?";
  std::mutex mutex;
  int status = 200;
  LoopbackHttpServer model([&](const RecordedRequest&) {
    const std::lock_guard lock(mutex);
    if (status == 404) {
      return ScriptedReply::json(
          R"({"error":{"message":"model \"qwen2.5:7b\" not found, try pulling it first","type":"api_error","param":null,"code":null}})",
          404);
    }
    return ScriptedReply::json(
        Json{{"id", "chatcmpl-7"},
             {"object", "chat.completion"},
             {"model", "qwen2.5:7b"},
             {"choices", Json::array({{{"index", 0},
                                       {"message", {{"role", "assistant"}, {"content", content}}},
                                       {"finish_reason", "stop"}}})}}
            .dump());
  });
  std::ofstream(folders.config / "quorvelle" / "backend.json")
      << Json{{"chatAddress", model.baseURL() + "/v1"}, {"chatModel", "qwen2.5:7b"}}.dump();
  const ScopedEnvironment environment{{"XDG_CONFIG_HOME", folders.config.string()},
                                      {"XDG_CACHE_HOME", folders.cache.string()},
                                      {"QUORVELLE_BACKEND_CHAT_ADDRESS", std::nullopt},
                                      {"QUORVELLE_BACKEND_CHAT_MODEL", std::nullopt}};
  RunningBackend backend;
  ASSERT_TRUE(backend.started()) << backend.process().output();
  ProgramSide program;
  const auto client = program.client(backend.base());

  std::optional<bool> withoutKey;
  client.refineWorksWithoutKey({}, [&](bool works) { withoutKey = works; });
  ASSERT_TRUE(program.executor.runUntil([&] { return withoutKey.has_value(); }));
  EXPECT_TRUE(*withoutKey);

  const auto refined = program.refine(client, kDraft, "", "de");
  ASSERT_TRUE(refined.ok()) << refined.error().errorDescription();
  EXPECT_EQ(refined.value().refined,
            "i wrote the report yesterday, can you check it?\n---\nreport's done - can you check it?");
  ASSERT_EQ(model.requests().size(), 1u);
  const RecordedRequest sent = model.requests().front();
  EXPECT_EQ(sent.target, "/v1/chat/completions");
  const Json body = Json::parse(sent.body);
  EXPECT_EQ(body["model"], "qwen2.5:7b");
  EXPECT_EQ(body["messages"][0]["content"],
            AppSettings::defaultRefinePrompt() + "\n\nMy own language is German.");
  EXPECT_EQ(body["messages"][1]["content"], kDraft);

  // The model named wins over a stored Gemini key, which is sent nowhere.
  program.secrets.write(GeminiKeyManager::kService, GeminiKeyManager::kAccount, kGoodKey);
  ASSERT_TRUE(program.refine(client, kDraft, "", "de").ok());
  EXPECT_EQ(model.requests().back().body.find(kGoodKey), std::string::npos);
  EXPECT_FALSE(model.requests().back().header("Authorization").has_value());

  {
    const std::lock_guard lock(mutex);
    status = 404;
  }
  const auto notPulled = program.refine(client, kDraft, "", "de");
  ASSERT_FALSE(notPulled.ok());
  EXPECT_EQ(notPulled.error().errorDescription(),
            "The model \"qwen2.5:7b\" is not on the language model server at " + model.baseURL() +
                "/v1: pull it first (Ollama: ollama pull qwen2.5:7b), or name another in chatModel in the "
                "backend's "
                "settings.");
}

// A refine request the backend cannot use is refused with a sentence, before any model is asked.
TEST(BackendRefineTest, RefusesRequestsItCannotUse) {
  LoopbackHttpServer gemini;
  const ScopedEnvironment environment{{"QUORVELLE_BACKEND_GEMINI_ADDRESS", gemini.baseURL()},
                                      {"QUORVELLE_BACKEND_CHAT_ADDRESS", std::nullopt}};
  RunningBackend backend;
  ASSERT_TRUE(backend.started()) << backend.process().output();
  ProgramSide program;
  struct Case {
    const char* method;
    std::string body;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"POST", R"({"text": 5, "apiKey": "k"})", 400, "A refine request needs \"text\""},
      {"POST", R"({"language": "de", "apiKey": "k"})", 400, "A refine request needs \"text\""},
      {"POST", R"({"text": "draft", "apiKey": ["k"]})", 400, "A refine request needs \"text\""},
      {"POST", R"({"text": " \n ", "apiKey": "k"})", 400, "There is no draft to refine."},
      {"POST", "[1]", 400, "The request is not a JSON object."},
      {"GET", "", 405, "Use POST for /refine."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    platform::HttpRequest request;
    request.method = c.method;
    request.url = backend.base() + "/refine";
    request.headers.set("Content-Type", "application/json");
    request.body = c.body;
    std::optional<platform::HttpResult> reply;
    program.http.send(request, program.executor, [&](platform::HttpResult r) { reply = std::move(r); });
    ASSERT_TRUE(program.executor.runUntil([&] { return reply.has_value(); }));
    EXPECT_EQ(reply->status, c.status);
    const Json json = Json::parse(reply->body, nullptr, false);
    ASSERT_TRUE(json.is_object()) << reply->body;
    EXPECT_TRUE(json.value("error", "").starts_with(c.says)) << reply->body;
  }
  EXPECT_TRUE(gemini.requests().empty());
}

// Settings the online engines cannot work with stop the backend with a sentence that names them.
TEST(BackendRefineTest, RefusesOnlineSettingsThatCannotWork) {
  struct Case {
    std::vector<std::pair<std::string, std::optional<std::string>>> variables;
    const char* says;
  };
  const Case cases[] = {
      {{{"QUORVELLE_BACKEND_GEMINI_ADDRESS", "http://gemini.example.org/v1beta"}},
       "The Gemini address (geminiAddress) must be https://"},
      {{{"QUORVELLE_BACKEND_GEMINI_MODEL", "gemini?key=x"}},
       "The Gemini model (geminiModel) must be a model's name"},
      {{{"QUORVELLE_BACKEND_CHAT_ADDRESS", "http://localhost:11434/v1"}},
       "needs the model to use (chatModel)"},
      {{{"QUORVELLE_BACKEND_CHAT_ADDRESS", "localhost:11434"}, {"QUORVELLE_BACKEND_CHAT_MODEL", "m"}},
       "must be an http:// or https:// address"},
      {{{"QUORVELLE_BACKEND_GEMINI_SENTENCES", "maybe"}},
       "QUORVELLE_BACKEND_GEMINI_SENTENCES must be on or off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::unique_ptr<ScopedEnvironment>> set;
    for (const auto& [name, value] : c.variables)
      set.push_back(std::make_unique<ScopedEnvironment>(
          std::initializer_list<std::pair<std::string, std::optional<std::string>>>{{name, value}}));
    quorvelle::test::ChildProcess backend({QUORVELLE_BACKEND_EXE, "--socket", "/nonexistent/b.sock"});
    EXPECT_EQ(backend.wait(), 1);
    EXPECT_NE(backend.output().find(c.says), std::string::npos) << backend.output();
  }
}

}  // namespace

namespace {

// A model of the user's own named in the configuration translates sentences too, in both directions,
// the offline pair first: English into Spanish still comes from Apertium, and the model is not asked.
TEST(BackendRefineTest, TranslatesSentencesThroughAnOpenAiCompatibleModelNamedInTheConfiguration) {
  UserFolders folders;
  LoopbackHttpServer model;
  const auto answer = [](const std::string& text) {
    return ScriptedReply::json(
        Json{{"object", "chat.completion"},
             {"choices", Json::array({{{"index", 0},
                                       {"message", {{"role", "assistant"}, {"content", text}}},
                                       {"finish_reason", "stop"}}})}}
            .dump());
  };
  model.enqueue(answer("Das Wetter ist heute schön, also gehen wir in den Park."));
  model.enqueue(answer("The weather is nice today, so we are going to the park."));
  std::ofstream(folders.config / "quorvelle" / "backend.json") << Json{
      {"chatAddress", model.baseURL() + "/v1"},
      {"chatModel", "qwen2.5:7b"},
      {"geminiSentences", false}}.dump();
  const ScopedEnvironment environment{{"XDG_CONFIG_HOME", folders.config.string()},
                                      {"XDG_CACHE_HOME", folders.cache.string()},
                                      {"QUORVELLE_BACKEND_CHAT_ADDRESS", std::nullopt},
                                      {"QUORVELLE_BACKEND_CHAT_MODEL", std::nullopt}};
  RunningBackend backend;
  ASSERT_TRUE(backend.started()) << backend.process().output();
  ProgramSide program;
  const auto client = program.client(backend.base());

  const auto german =
      program.translate(client, "The weather is nice today, so we are going to the park.", "de");
  ASSERT_TRUE(german.ok()) << german.error().errorDescription();
  EXPECT_EQ(german.value().translated, "Das Wetter ist heute schön, also gehen wir in den Park.");
  const auto english =
      program.translate(client, "Das Wetter ist heute schön, also gehen wir in den Park.", "en");
  ASSERT_TRUE(english.ok()) << english.error().errorDescription();
  EXPECT_EQ(english.value().translated, "The weather is nice today, so we are going to the park.");
  ASSERT_EQ(model.requests().size(), 2u);
  EXPECT_EQ(model.requests()[0].target, "/v1/chat/completions");
  EXPECT_EQ(Json::parse(model.requests()[0].body)["messages"][1]["content"],
            "The weather is nice today, so we are going to the park.");

  const auto spanish = program.translate(client, "The weather is nice today.", "es");
  ASSERT_TRUE(spanish.ok()) << spanish.error().errorDescription();
  EXPECT_NE(spanish.value().translated.find("tiempo"), std::string::npos) << spanish.value().translated;
  EXPECT_EQ(model.requests().size(), 2u);
}

}  // namespace
