// The Gemini key the program stores in the desktop keyring, read by the backend for sentences: a real
// gnome-keyring on the test's own session bus (scripts/with-keyring.sh), written through the program's own
// keyring code, and a Gemini stand-in that checks the key it is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/GeminiKeyManager.h"
#include "backend/online/OnlineSentenceEngines.h"
#include "backend/online/StoredGeminiKey.h"
#include "platform/linux/LibsecretSecretStore.h"
#include "tests/backend/RunningBackend.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/SilentKeyring.h"
#include "tests/support/http/LoopbackHttpServer.h"

namespace {

using namespace quorvelle::backend;
using quorvelle::GeminiKeyManager;
using quorvelle::test::LoopbackHttpServer;
using quorvelle::test::ScriptedReply;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kKey = "AIzaSyKeyringStandIn-5b1e0c";

// The Gemini stand-in's answer with `text` as the model's.
ScriptedReply geminiAnswer(const std::string& text) {
  return ScriptedReply::json(
      Json{{"candidates",
            Json::array({{{"content", {{"parts", Json::array({{{"text", text}}})}, {"role", "model"}}},
                          {"finishReason", "STOP"}}})}}
          .dump());
}

TEST(StoredGeminiKeyKeyring, ASavedKeyTranslatesSentencesThroughGeminiAndARemovedOneStops) {
  platform::LibsecretSecretStore program;
  ASSERT_EQ(program.write(GeminiKeyManager::kService, GeminiKeyManager::kAccount, kKey),
            platform::SecretStatus::ok);

  LoopbackHttpServer gemini;
  gemini.enqueue(geminiAnswer("\"Das Wetter ist heute schön.\"\n"));
  // Read afresh at every call, as a key saved or removed in the settings counts at once.
  auto key = std::make_shared<StoredGeminiKey>(3s, 0ms);
  const StoredGeminiKey::Read read = key->read();
  ASSERT_EQ(read.state, StoredGeminiKey::State::stored);
  EXPECT_EQ(read.key, kKey);

  GeminiSentenceEngine engine(
      GeminiModel({.address = gemini.baseURL(), .model = "gemini-stand-in", .limits = {}}), key);
  EXPECT_TRUE(engine.serves("", "de"));
  EXPECT_TRUE(engine.serves("es", "en"));
  EXPECT_FALSE(engine.serves("", "xx"));
  const Outcome outcome = engine.translate("The weather is nice today.", "en", "de");
  ASSERT_TRUE(outcome.ok) << outcome.failure;
  EXPECT_EQ(outcome.text, "Das Wetter ist heute schön.");
  ASSERT_EQ(gemini.requests().size(), 1u);
  EXPECT_EQ(gemini.requests()[0].header("x-goog-api-key"), kKey);
  EXPECT_EQ(gemini.requests()[0].target.find(kKey), std::string::npos);
  const Json body = Json::parse(gemini.requests()[0].body);
  EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"], translationInstruction("en", "de"));
  EXPECT_EQ(body["contents"][0]["parts"][0]["text"], "The weather is nice today.");

  ASSERT_EQ(program.remove(GeminiKeyManager::kService, GeminiKeyManager::kAccount),
            platform::SecretStatus::ok);
  EXPECT_EQ(key->read().state, StoredGeminiKey::State::none);
  EXPECT_FALSE(engine.serves("", "de"));
  EXPECT_TRUE(engine.translate("The weather is nice today.", "en", "de")
                  .failure.starts_with("Sentences through Gemini need your Gemini key"));
  EXPECT_EQ(gemini.requests().size(), 1u);
}

// A keyring that takes calls and never answers holds up a request for the time limit only, and the
// requests after it not at all while that call still hangs; it never reads as "no key".
TEST(StoredGeminiKeyKeyring, AKeyringThatNeverAnswersHoldsUpOneRequestForItsLimitOnly) {
  quorvelle::test::SilentKeyring silent;
  ASSERT_EQ(silent.failure(), "");
  StoredGeminiKey key(500ms, 10s);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(key.read().state, StoredGeminiKey::State::failed);
  const auto first = std::chrono::steady_clock::now() - start;
  EXPECT_GE(first, 500ms);
  EXPECT_LT(first, 3s);
  const auto again = std::chrono::steady_clock::now();
  EXPECT_EQ(key.read().state, StoredGeminiKey::State::failed);
  EXPECT_LT(std::chrono::steady_clock::now() - again, 400ms)
      << "a second read does not wait behind the first";
}

// Without libsecret the backend runs on, and says what to install.
TEST(StoredGeminiKeyKeyring, WithoutLibsecretTheKeyIsUnavailable) {
  StoredGeminiKey key(1s, 0ms, "libsecret-missing.so.0");
  EXPECT_EQ(key.read().state, StoredGeminiKey::State::unavailable);
  GeminiSentenceEngine engine(GeminiModel({}),
                              std::shared_ptr<StoredGeminiKey>(&key, [](StoredGeminiKey*) {}));
  EXPECT_FALSE(engine.serves("", "de"));
  EXPECT_TRUE(engine.translate("text", "", "de").failure.find("libsecret-1-0") != std::string::npos);
}

}  // namespace

namespace {

// The running backend, as the program reaches it: with the key the program stored and the Gemini stand-in
// given as the model's address, a sentence into German and a German sentence into English (quick
// translate) come from Gemini; the key travels in the header only.
TEST(StoredGeminiKeyKeyring, TheRunningBackendTranslatesSentencesWithTheStoredKey) {
  platform::LibsecretSecretStore program;
  ASSERT_EQ(program.write(GeminiKeyManager::kService, GeminiKeyManager::kAccount, kKey),
            platform::SecretStatus::ok);
  LoopbackHttpServer gemini;
  gemini.enqueue(geminiAnswer("Das Wetter ist heute schön, also gehen wir in den Park."));
  gemini.enqueue(geminiAnswer("The weather is nice today, so we are going to the park."));
  const quorvelle::test::ScopedEnvironment environment{
      {"QUORVELLE_BACKEND_GEMINI_ADDRESS", gemini.baseURL()},
      {"QUORVELLE_BACKEND_GEMINI_SENTENCES", std::nullopt},
      {"QUORVELLE_BACKEND_CHAT_ADDRESS", std::nullopt},
      {"QUORVELLE_BACKEND_LIBRETRANSLATE_ADDRESS", std::nullopt}};
  quorvelle::test::RunningBackend backend;
  ASSERT_TRUE(backend.started()) << backend.process().output();
  quorvelle::test::ProgramSide side;
  const auto client = side.client(backend.base());

  const auto german = side.translate(client, "The weather is nice today, so we are going to the park.", "de");
  ASSERT_TRUE(german.ok()) << german.error().errorDescription();
  EXPECT_EQ(german.value().translated, "Das Wetter ist heute schön, also gehen wir in den Park.");
  const auto english =
      side.translate(client, "Das Wetter ist heute schön, also gehen wir in den Park.", "en");
  ASSERT_TRUE(english.ok()) << english.error().errorDescription();
  EXPECT_EQ(english.value().translated, "The weather is nice today, so we are going to the park.");

  ASSERT_EQ(gemini.requests().size(), 2u);
  for (const auto& sent : gemini.requests()) {
    EXPECT_EQ(sent.header("x-goog-api-key"), kKey);
    EXPECT_EQ(sent.target.find(kKey), std::string::npos);
    EXPECT_EQ(sent.body.find(kKey), std::string::npos);
  }
  EXPECT_EQ(backend.process().output().find(kKey), std::string::npos);
  program.remove(GeminiKeyManager::kService, GeminiKeyManager::kAccount);
}

// A backend shared over TCP answers others with its own engines only: the owner's stored key serves the
// owner on the private socket, never a caller over TCP (not for sentences, nor for the engines it lists).
TEST(StoredGeminiKeyKeyring, OverTcpTheOwnersKeyIsNeverUsed) {
  platform::LibsecretSecretStore program;
  ASSERT_EQ(program.write(GeminiKeyManager::kService, GeminiKeyManager::kAccount, kKey),
            platform::SecretStatus::ok);
  LoopbackHttpServer gemini;
  gemini.enqueue(geminiAnswer("Die Katze ist schwarz."));
  const std::string token = "a-team-token-of-some-length";
  const quorvelle::test::ScopedEnvironment environment{
      {"QUORVELLE_BACKEND_GEMINI_ADDRESS", gemini.baseURL()},
      {"QUORVELLE_BACKEND_GEMINI_SENTENCES", std::nullopt},
      {"QUORVELLE_BACKEND_CHAT_ADDRESS", std::nullopt},
      {"QUORVELLE_BACKEND_LIBRETRANSLATE_ADDRESS", std::nullopt}};
  quorvelle::test::RunningBackend backend({"--listen", "127.0.0.1:0", "--token", token});
  ASSERT_TRUE(backend.started()) << backend.process().output();
  ASSERT_TRUE(backend.process().waitForOutput(" too (TCP")) << backend.process().output();
  const std::string& said = backend.process().output();
  const auto at = said.find("listening on 127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << said;
  const std::string tcp = "http://" + said.substr(at + 13, said.find(' ', at + 13) - (at + 13));
  quorvelle::test::ProgramSide side;

  const auto shared = side.translate(side.client(tcp, token), "The cat is black.", "de");
  ASSERT_FALSE(shared.ok());
  EXPECT_TRUE(shared.error().errorDescription().starts_with("Sentences from English into German need"))
      << shared.error().errorDescription();
  EXPECT_EQ(gemini.requests().size(), 0u);
  platform::HttpRequest status;
  status.url = tcp + "/status?target=de&format=text";
  status.headers.set("Authorization", "Bearer " + token);
  std::optional<platform::HttpResult> listed;
  side.http.send(status, side.executor, [&](platform::HttpResult r) { listed = std::move(r); });
  ASSERT_TRUE(side.executor.runUntil([&] { return listed.has_value(); }));
  const auto line = listed->body.find("Sentences into German:");
  ASSERT_NE(line, std::string::npos) << listed->body;
  const std::string sentences = listed->body.substr(line);
  EXPECT_TRUE(sentences.starts_with("Sentences into German: none;")) << listed->body;

  const auto own = side.translate(side.client(backend.base()), "The cat is black.", "de");
  ASSERT_TRUE(own.ok()) << own.error().errorDescription();
  EXPECT_EQ(own.value().translated, "Die Katze ist schwarz.");
  ASSERT_EQ(gemini.requests().size(), 1u);
  // Asked again over TCP, the owner's answer is not handed out from the cache either.
  EXPECT_FALSE(side.translate(side.client(tcp, token), "The cat is black.", "de").ok());
  EXPECT_EQ(gemini.requests().size(), 1u);
  program.remove(GeminiKeyManager::kService, GeminiKeyManager::kAccount);
}

}  // namespace
