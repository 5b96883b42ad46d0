// The backend's engines on the network against loopback stand-ins that answer as Gemini, an
// OpenAI-compatible server (Ollama, llama-server) and LibreTranslate do: the request each sends, the
// answer it takes, and the one sentence each failure becomes.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/online/ChatCompletionsModel.h"
#include "backend/online/GeminiModel.h"
#include "backend/online/OnlineSentenceEngines.h"
#include "tests/support/http/LoopbackHttpServer.h"

namespace {

using namespace quorvelle::backend;
using quorvelle::test::LoopbackHttpServer;
using quorvelle::test::RecordedRequest;
using quorvelle::test::RefusingPort;
using quorvelle::test::ScriptedReply;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kKey = "AIzaSyStandInKey-0123456789abcdef";

// Short limits, so that a hang or a series of retries ends quickly.
OnlineLimits quickLimits() {
  return {.budget = 2500ms, .connect = 1000ms, .retries = 2, .firstWait = 20ms, .longestWait = 500ms};
}

std::string geminiAnswer(const Json& parts, const char* finish = "STOP") {
  return Json{
      {"candidates",
       Json::array(
           {{{"content", {{"parts", parts}, {"role", "model"}}}, {"finishReason", finish}, {"index", 0}}})},
      {"usageMetadata", {{"promptTokenCount", 310}, {"candidatesTokenCount", 24}, {"totalTokenCount", 334}}},
      {"modelVersion", "gemini-2.5-flash"}}
      .dump();
}

std::string geminiError(int code, const char* status, const char* message, Json details = Json::array()) {
  return Json{{"error", {{"code", code}, {"message", message}, {"status", status}, {"details", details}}}}
      .dump();
}

Json quotaDetails(const char* quotaId, const char* retryDelay) {
  return Json::array(
      {{{"@type", "type.googleapis.com/google.rpc.QuotaFailure"},
        {"violations",
         Json::array(
             {{{"quotaMetric", "generativelanguage.googleapis.com/generate_content_free_tier_requests"},
               {"quotaId", quotaId},
               {"quotaDimensions", {{"location", "global"}, {"model", "gemini-2.5-flash"}}},
               {"quotaValue", "10"}}})}},
       {{"@type", "type.googleapis.com/google.rpc.Help"},
        {"links", Json::array({{{"description", "Learn more"},
                                {"url", "https://ai.google.dev/gemini-api/docs/rate-limits"}}})}},
       {{"@type", "type.googleapis.com/google.rpc.RetryInfo"}, {"retryDelay", retryDelay}}});
}

ScriptedReply hang() {
  ScriptedReply reply;
  reply.action = ScriptedReply::Action::hang;
  return reply;
}

ScriptedReply html(int status) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "text/html; charset=UTF-8"}};
  reply.body =
      "<!DOCTYPE html>\n<html lang=en><title>Error 502 (Server Error)!!1</title><p>That's an error.</html>";
  return reply;
}

ScriptedReply withRetryAfter(ScriptedReply reply, const char* seconds) {
  reply.headers.emplace_back("Retry-After", seconds);
  return reply;
}

struct GeminiCase {
  const char* name;
  std::vector<ScriptedReply> replies;
  std::optional<std::string> text = std::nullopt;  // the answer, or
  std::string failure = {};                        // the sentence (its start)
  std::size_t requests = 1;
};

TEST(GeminiModelTest, AnswersAndFailuresInPlainWords) {
  const GeminiCase cases[] = {
      {.name = "two variants",
       .replies = {ScriptedReply::json(
           geminiAnswer(Json::array({{{"text", "first variant\n---\n"}}, {{"text", "second variant"}}})))},
       .text = "first variant\n---\nsecond variant"},
      {.name = "a part marked as thought",
       .replies = {ScriptedReply::json(geminiAnswer(
           Json::array({{{"text", "**Weighing the draft** I should keep it casual."}, {"thought", true}},
                        {{"text", "the answer"}}})))},
       .text = "the answer"},
      {.name = "key refused",
       .replies = {ScriptedReply::json(
           geminiError(400, "INVALID_ARGUMENT", "API key not valid. Please pass a valid API key.",
                       Json::array({{{"@type", "type.googleapis.com/google.rpc.ErrorInfo"},
                                     {"reason", "API_KEY_INVALID"},
                                     {"domain", "googleapis.com"},
                                     {"metadata", {{"service", "generativelanguage.googleapis.com"}}}}})),
           400)},
       .failure =
           "Gemini refused your API key: check the key in Quorvelle's settings (the Gemini key field)."},
      {.name = "permission denied",
       .replies = {ScriptedReply::json(
           geminiError(403, "PERMISSION_DENIED", "Method doesn't allow unregistered callers."), 403)},
       .failure = "Gemini refused your API key for this model (permission denied)"},
      {.name = "quota with a long retry delay",
       .replies = {ScriptedReply::json(
           geminiError(429, "RESOURCE_EXHAUSTED", "You exceeded your current quota.",
                       quotaDetails("GenerateRequestsPerMinutePerProjectPerModel-FreeTier", "37s")),
           429)},
       .failure = "Your Gemini quota is used up for now: try again in 37 seconds."},
      {.name = "quota with a short retry delay, then an answer",
       .replies = {ScriptedReply::json(
                       geminiError(429, "RESOURCE_EXHAUSTED", "You exceeded your current quota.",
                                   quotaDetails("GenerateRequestsPerMinutePerProjectPerModel-FreeTier",
                                                "0.05s")),
                       429),
                   ScriptedReply::json(geminiAnswer(Json::array({{{"text", "after the wait"}}})))},
       .text = "after the wait",
       .requests = 2},
      {.name = "the day's quota",
       .replies = {ScriptedReply::json(
           geminiError(429, "RESOURCE_EXHAUSTED", "You exceeded your current quota.",
                       quotaDetails("GenerateRequestsPerDayPerProjectPerModel-FreeTier", "3s")),
           429)},
       .failure = "Your Gemini quota for today is used up: try again tomorrow."},
      {.name = "overloaded, every try",
       .replies =
           {ScriptedReply::json(
                geminiError(503, "UNAVAILABLE", "The model is overloaded. Please try again later."), 503),
            ScriptedReply::json(
                geminiError(503, "UNAVAILABLE", "The model is overloaded. Please try again later."), 503),
            ScriptedReply::json(
                geminiError(503, "UNAVAILABLE", "The model is overloaded. Please try again later."), 503)},
       .failure = "The Gemini model is overloaded right now: try again in a minute.",
       .requests = 3},
      {.name = "overloaded once",
       .replies = {ScriptedReply::json(geminiError(503, "UNAVAILABLE", "The model is overloaded."), 503),
                   ScriptedReply::json(geminiAnswer(Json::array({{{"text", "second try"}}})))},
       .text = "second try",
       .requests = 2},
      {.name = "the text blocked",
       .replies = {ScriptedReply::json(Json{
           {"promptFeedback", {{"blockReason", "SAFETY"}, {"safetyRatings", Json::array()}}},
           {"usageMetadata",
            {{"promptTokenCount", 12}}}}.dump())},
       .failure = "Gemini refused to answer this text (blocked: SAFETY); rephrase it and try again."},
      {.name = "the answer withheld",
       .replies = {ScriptedReply::json(geminiAnswer(Json::array({{{"text", ""}}}), "SAFETY"))},
       .failure = "Gemini withheld its answer (SAFETY); rephrase the text and try again."},
      {.name = "the answer cut off",
       .replies = {ScriptedReply::json(
           geminiAnswer(Json::array({{{"text", "first variant\n---\nsec"}}}), "MAX_TOKENS"))},
       .failure = "Gemini's answer was cut off at its length limit: try a shorter text."},
      {.name = "an HTML error page",
       .replies = {html(502), html(502), html(502)},
       .failure = "Gemini's server answered with an error page (HTTP 502): try again in a moment."},
      {.name = "no such model",
       .replies = {ScriptedReply::json(
           geminiError(404, "NOT_FOUND", "models/gemini-test is not found for API version v1beta"), 404)},
       .failure = "Gemini has no model \"gemini-test\": check geminiModel in the backend's settings."},
      {.name = "a hang",
       .replies = {hang()},
       .failure = "Gemini did not answer within 3 seconds: try again later."},
  };
  for (const GeminiCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server;
    for (const auto& reply : c.replies) server.enqueue(reply);
    const GeminiModel model(
        {.address = server.baseURL() + "/v1beta", .model = "gemini-test", .limits = quickLimits()});
    const auto started = std::chrono::steady_clock::now();
    const Outcome answer = model.generate("Rewrite the draft.", "i has wrote it", kKey, "refine");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "within the limit the popup can wait for";
    if (c.text) {
      ASSERT_TRUE(answer.ok) << answer.failure;
      EXPECT_EQ(answer.text, *c.text);
    } else {
      ASSERT_FALSE(answer.ok);
      EXPECT_TRUE(answer.failure.starts_with(c.failure)) << answer.failure;
      EXPECT_EQ(answer.failure.find('{'), std::string::npos) << "never the raw body";
    }
    EXPECT_EQ(server.requests().size(), c.requests);

    // Every request: the model's address, the key in its header and nowhere else, the prompt as the
    // system instruction and the draft as the user's text.
    for (const RecordedRequest& request : server.requests()) {
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.target, "/v1beta/models/gemini-test:generateContent");
      EXPECT_EQ(request.header("x-goog-api-key"), kKey);
      EXPECT_EQ(request.header("Content-Type"), "application/json");
      EXPECT_EQ(request.body.find(kKey), std::string::npos);
      const Json body = Json::parse(request.body);
      EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"], "Rewrite the draft.");
      EXPECT_EQ(body["contents"][0]["role"], "user");
      EXPECT_EQ(body["contents"][0]["parts"][0]["text"], "i has wrote it");
    }
  }
}

TEST(GeminiModelTest, SendsNothingWithoutAUsableKeyAndSaysWhenNothingAnswers) {
  LoopbackHttpServer server;
  const GeminiModel model({.address = server.baseURL(), .model = "gemini-test", .limits = quickLimits()});
  EXPECT_EQ(model.generate("", "draft", "", "refine").failure,
            "This needs your Gemini API key: enter it in Quorvelle's settings (the Gemini key field).");
  EXPECT_TRUE(model.generate("", "draft", "AIza\r\nX-Other: 1", "refine")
                  .failure.starts_with("The stored Gemini key has"));
  EXPECT_TRUE(server.requests().empty());

  RefusingPort refusing;
  const GeminiModel nowhere({.address = refusing.baseURL(), .model = "gemini-test", .limits = quickLimits()});
  EXPECT_EQ(nowhere.generate("", "draft", kKey, "refine").failure,
            "Nothing answers at " + refusing.baseURL() + ": check geminiAddress in the backend's settings.");
}

// Calls that hang hold server threads: past a few at once, another is refused at once rather than queued
// behind them, so that words and definitions stay served.
TEST(GeminiModelTest, CallsPastTheLimitAreRefusedAtOnceWhileOthersHang) {
  LoopbackHttpServer server([](const RecordedRequest&) { return hang(); });
  const GeminiModel model({.address = server.baseURL(), .model = "gemini-test", .limits = quickLimits()});
  std::vector<std::thread> hanging;
  for (int i = 0; i < kMaxOnlineCalls; ++i) {
    hanging.emplace_back([&] { EXPECT_FALSE(model.generate("", "draft", kKey, "refine").ok); });
  }
  ASSERT_TRUE(server.waitForRequests(kMaxOnlineCalls));
  const auto started = std::chrono::steady_clock::now();
  const Outcome refused = model.generate("", "draft", kKey, "refine");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
  EXPECT_EQ(
      refused.failure,
      "Earlier requests are still waiting for the language model or translation service: try again in a "
      "moment.");
  for (auto& thread : hanging) thread.join();
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kMaxOnlineCalls));
  server.enqueue(ScriptedReply::json(geminiAnswer(Json::array({{{"text", "free again"}}}))));
  EXPECT_TRUE(model.generate("", "draft", kKey, "refine").ok) << "the slots are free once the calls end";
}

struct ChatCase {
  const char* name;
  std::vector<ScriptedReply> replies;
  std::optional<std::string> text = std::nullopt;
  std::string failure = {};
  std::size_t requests = 1;
};

std::string chatAnswer(const std::string& content, const char* finish = "stop") {
  return Json{{"id", "chatcmpl-358"},
              {"object", "chat.completion"},
              {"created", 1765540000},
              {"model", "qwen2.5:7b"},
              {"system_fingerprint", "fp_ollama"},
              {"choices", Json::array({{{"index", 0},
                                        {"message", {{"role", "assistant"}, {"content", content}}},
                                        {"finish_reason", finish}}})},
              {"usage", {{"prompt_tokens", 330}, {"completion_tokens", 40}, {"total_tokens", 370}}}}
      .dump();
}

TEST(ChatCompletionsModelTest, AnswersAndFailuresInPlainWords) {
  const ChatCase cases[] = {
      {.name = "two variants",
       .replies = {ScriptedReply::json(chatAnswer("one\n---\ntwo"))},
       .text = "one\n---\ntwo"},
      {.name = "a preamble",
       .replies = {ScriptedReply::json(
           chatAnswer("Here is the corrected version:\n\none\n---\ntwo\n\nLet me know if you want more."))},
       .text = "one\n---\ntwo"},
      {.name = "a greeting line before a blank",
       .replies = {ScriptedReply::json(chatAnswer("Sure! Here are three variants.\n\none\n---\ntwo"))},
       .text = "one\n---\ntwo"},
      {.name = "a draft that opens with a colon stays whole",
       .replies = {ScriptedReply::json(
           chatAnswer("steps to reproduce:\nopen it\n---\nto reproduce:\nopen it"))},
       .text = "steps to reproduce:\nopen it\n---\nto reproduce:\nopen it"},
      {.name = "reasoning between think tags",
       .replies = {ScriptedReply::json(
           chatAnswer("<think>\nThe user wants variants.\n</think>\n\none\n---\ntwo"))},
       .text = "one\n---\ntwo"},
      {.name = "model not pulled (Ollama)",
       .replies = {ScriptedReply::json(
           R"({"error":{"message":"model \"qwen9:7b\" not found, try pulling it first","type":"api_error","param":null,"code":null}})",
           404)},
       .failure = "The model \"qwen9:7b\" is not on the language model server at "},
      {.name = "no endpoint at that address",
       .replies = {ScriptedReply{.status = 404,
                                 .headers = {{"Content-Type", "text/plain"}},
                                 .body = "404 page not found",
                                 .delay = {},
                                 .action = ScriptedReply::Action::respond}},
       .failure = "has no chat-completions endpoint (HTTP 404)"},
      {.name = "still loading, then an answer (llama-server)",
       .replies = {ScriptedReply::json(
                       R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})", 503),
                   ScriptedReply::json(chatAnswer("loaded"))},
       .text = "loaded",
       .requests = 2},
      {.name = "still loading: one retry, not a popup's worth",
       .replies = {ScriptedReply::json(R"({"error":{"code":503,"message":"Loading model"}})", 503),
                   ScriptedReply::json(R"({"error":{"code":503,"message":"Loading model"}})", 503),
                   ScriptedReply::json(R"({"error":{"code":503,"message":"Loading model"}})", 503)},
       .failure = "The language model at ",
       .requests = 2},
      {.name = "loading for longer than a popup waits (Retry-After)",
       .replies = {withRetryAfter(
           ScriptedReply::json(R"({"error":{"code":503,"message":"Loading model"}})", 503), "30")},
       .failure = "The language model at ",
       .requests = 1},
      {.name = "key refused",
       .replies = {ScriptedReply::json(
           R"({"error":{"message":"Incorrect API key provided.","type":"invalid_request_error","param":null,"code":"invalid_api_key"}})",
           401)},
       .failure = "The language model server at "},
      {.name = "the answer cut off",
       .replies = {ScriptedReply::json(chatAnswer("one\n---\ntw", "length"))},
       .failure = "The language model's answer was cut off at its length limit: try a shorter text."},
      {.name = "an HTML error page from a proxy",
       .replies = {html(502), html(502), html(502)},
       .failure = "answered with an error page (HTTP 502)"},
      {.name = "a hang", .replies = {hang()}, .failure = "did not answer within 3 seconds"},
  };
  for (const ChatCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server;
    for (const auto& reply : c.replies) server.enqueue(reply);
    ChatCompletionsModel::Settings settings{
        .address = server.baseURL() + "/v1", .model = "qwen9:7b", .key = "sk-local"};
    settings.limits = quickLimits();
    const ChatCompletionsModel model(settings);
    const Outcome answer = model.complete("Rewrite the draft.", "i has wrote it", "refine");
    if (c.text) {
      ASSERT_TRUE(answer.ok) << answer.failure;
      EXPECT_EQ(answer.text, *c.text);
    } else {
      ASSERT_FALSE(answer.ok);
      EXPECT_NE(answer.failure.find(c.failure), std::string::npos) << answer.failure;
      EXPECT_EQ(answer.failure.find('{'), std::string::npos) << "never the raw body";
    }
    EXPECT_EQ(server.requests().size(), c.requests);
    for (const RecordedRequest& request : server.requests()) {
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.target, "/v1/chat/completions");
      EXPECT_EQ(request.header("Authorization"), "Bearer sk-local");
      const Json body = Json::parse(request.body);
      EXPECT_EQ(body["model"], "qwen9:7b");
      EXPECT_EQ(body["stream"], false);
      EXPECT_EQ(body["messages"], (Json::array({{{"role", "system"}, {"content", "Rewrite the draft."}},
                                                {{"role", "user"}, {"content", "i has wrote it"}}})));
    }
  }
}

TEST(ChatCompletionsModelTest, NamesAServerThatIsNotRunningAndAnAddressThatRefuses) {
  RefusingPort refusing;
  ChatCompletionsModel::Settings local{
      .address = refusing.baseURL() + "/v1", .model = "qwen2.5:7b", .key = ""};
  local.limits = quickLimits();
  EXPECT_EQ(ChatCompletionsModel(local).complete("", "draft", "refine").failure,
            "The language model server at " + refusing.baseURL() +
                "/v1 is not running: start it (Ollama: ollama serve; llama.cpp: llama-server).");
  // Another machine on the network: nothing in this process can refuse for it, so the sentence for a
  // refused connection elsewhere is checked on its own.
  WebReply refused;
  refused.failure = WebReply::Failure::refused;
  EXPECT_EQ(
      unanswered(refused, "The language model server", "http://192.0.2.7:11434/v1", "chatAddress", "start it",
                 55s)
          .failure,
      "http://192.0.2.7:11434/v1 refused the connection: check chatAddress in the backend's settings, and "
      "that the server there is running.");
}

TEST(LibreTranslateEngineTest, TranslatesWithTheServersLanguagesAndSaysWhyItCannot) {
  LoopbackHttpServer server([](const RecordedRequest& request) {
    if (request.path == "/languages") {
      return ScriptedReply::json(R"([{"code":"en","name":"English","targets":["de","es","zh-Hans"]},
                                     {"code":"de","name":"German","targets":["en"]},
                                     {"code":"es","name":"Spanish","targets":["en"]},
                                     {"code":"zh-Hans","name":"Chinese","targets":["en"]}])");
    }
    const Json body = Json::parse(request.body);
    const std::string q = body["q"];
    if (q == "refuse the key") return ScriptedReply::json(R"({"error":"Invalid API key"})", 403);
    if (q == "too many") return ScriptedReply::json(R"({"error":"Too many request limits violations"})", 429);
    if (q == "crash") return ScriptedReply::json(R"({"error":"Internal error"})", 500);
    return ScriptedReply::json(R"({"translatedText":" Das Wetter ist heute schön. "})");
  });
  LibreTranslateEngine engine({.address = server.baseURL() + "/", .key = "libre-key"});
  EXPECT_EQ(engine.name(), "LibreTranslate");
  EXPECT_TRUE(engine.serves("", "de"));
  EXPECT_TRUE(engine.serves("en", "zh-CN"));
  EXPECT_FALSE(engine.serves("", "ko"));

  const Outcome outcome = engine.translate("The weather is nice today.", "en", "de");
  ASSERT_TRUE(outcome.ok) << outcome.failure;
  EXPECT_EQ(outcome.text, "Das Wetter ist heute schön.");
  const RecordedRequest request = server.requests().back();
  EXPECT_EQ(request.target, "/translate");
  EXPECT_EQ(Json::parse(request.body), (Json{{"q", "The weather is nice today."},
                                             {"source", "en"},
                                             {"target", "de"},
                                             {"format", "text"},
                                             {"api_key", "libre-key"}}));
  ASSERT_TRUE(engine.translate("good morning", "", "zh-CN").ok);
  EXPECT_EQ(Json::parse(server.requests().back().body)["target"], "zh-Hans");
  EXPECT_EQ(Json::parse(server.requests().back().body)["source"], "auto");

  const std::string at = "The LibreTranslate server at " + server.baseURL();
  EXPECT_EQ(engine.translate("refuse the key", "en", "de").failure,
            at + " refused the key: check libreTranslateKey in the backend's settings.");
  EXPECT_EQ(engine.translate("too many", "en", "de").failure,
            at + " is limiting requests: try again in a minute.");
  EXPECT_EQ(engine.translate("crash", "en", "de").failure, at + " failed (HTTP 500): try again later.");

  RefusingPort refusing;
  LibreTranslateEngine stopped({.address = refusing.baseURL(), .key = ""});
  EXPECT_TRUE(stopped.serves("", "de")) << "a server that cannot be asked still says why it fails";
  EXPECT_EQ(
      stopped.translate("text", "", "de").failure,
      "The LibreTranslate server at " + refusing.baseURL() + " is not running: start it (libretranslate).");
}

TEST(ChatSentenceEngineTest, TranslatesIntoTheProgramsLanguagesWithTheAnswerOnly) {
  LoopbackHttpServer server;
  server.enqueue(
      ScriptedReply::json(chatAnswer("Here is the translation:\n\n\"Das Wetter ist heute schön.\"")));
  ChatCompletionsModel::Settings settings{
      .address = server.baseURL() + "/v1", .model = "qwen2.5:7b", .key = ""};
  settings.limits = quickLimits();
  ChatSentenceEngine engine(settings);
  EXPECT_TRUE(engine.serves("", "de"));
  EXPECT_TRUE(engine.serves("es", "en"));
  EXPECT_FALSE(engine.serves("", "xx"));
  const Outcome outcome = engine.translate("The weather is nice today.", "en", "de");
  ASSERT_TRUE(outcome.ok) << outcome.failure;
  EXPECT_EQ(outcome.text, "Das Wetter ist heute schön.");
  const Json body = Json::parse(server.requests().back().body);
  EXPECT_EQ(body["messages"][0]["content"], translationInstruction("en", "de"));
  EXPECT_NE(translationInstruction("en", "de").find("from English into German"), std::string::npos);
  EXPECT_EQ(body["messages"][1]["content"], "The weather is nice today.");
  EXPECT_FALSE(server.requests().back().header("Authorization").has_value()) << "no key configured";
}

// What the configuration enables, in the order the engines are asked.
TEST(OnlineSentenceEnginesTest, OnlyWhatTheUserEnabledInTheirOrder) {
  Config config;
  config.geminiSentences = false;
  EXPECT_TRUE(makeOnlineSentenceEngines(config).empty());
  config.geminiSentences = true;
  config.libreTranslateAddress = "http://127.0.0.1:5000";
  config.chatAddress = "http://localhost:11434/v1";
  config.chatModel = "qwen2.5:7b";
  const auto engines = makeOnlineSentenceEngines(config);
  ASSERT_EQ(engines.size(), 3u);
  EXPECT_EQ(engines[0]->name(), "the language model qwen2.5:7b at http://localhost:11434/v1");
  EXPECT_EQ(engines[1]->name(), "LibreTranslate");
  EXPECT_EQ(engines[2]->name(), "Gemini");
  // What a translation is credited to: the server the user chose, never a password in its address.
  EXPECT_EQ(engines[0]->credit(), engines[0]->name());
  EXPECT_EQ(engines[1]->credit(), "LibreTranslate at http://127.0.0.1:5000");
  EXPECT_EQ(engines[2]->credit(), "Gemini");
  config.libreTranslateAddress = "https://me:secret@lt.example.org/";
  config.chatAddress = "https://key@models.example.org/v1";
  const auto named = makeOnlineSentenceEngines(config);
  ASSERT_EQ(named.size(), 3u);
  EXPECT_EQ(named[0]->credit(), "the language model qwen2.5:7b at https://models.example.org/v1");
  EXPECT_EQ(named[1]->credit(), "LibreTranslate at https://lt.example.org/");
}

}  // namespace
