#include "backend/online/LibreTranslateClient.h"

#include <nlohmann/json.hpp>

#include "backend/online/ChatCompletionsModel.h"
#include "backend/online/WebRequest.h"

namespace quorvelle::backend {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;

constexpr const char* kService = "The LibreTranslate server";
constexpr const char* kStart = "start it (libretranslate)";
constexpr auto kAskAgainAfter = std::chrono::minutes(1);

std::string trimmedAddress(std::string address) {
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

}  // namespace

std::string LibreTranslateClient::serverCode(const std::string& code) const {
  if (code != "zh-CN") return code;
  const std::lock_guard lock(mutex_);
  return languages_ && languages_->count("zh-Hans") != 0 ? "zh-Hans" : "zh";
}

std::optional<std::set<std::string>> LibreTranslateClient::languages() const {
  {
    const std::lock_guard lock(mutex_);
    if (asked_ && (languages_ || std::chrono::steady_clock::now() - askedAt_ < kAskAgainAfter)) {
      if (!languages_) return std::nullopt;
      std::set<std::string> codes;
      for (const auto& code : *languages_) codes.insert(code == "zh" || code == "zh-Hans" ? "zh-CN" : code);
      return codes;
    }
  }
  WebRequest request;
  request.method = "GET";
  request.url = trimmedAddress(settings_.address) + "/languages";
  request.connectTimeout = settings_.limits.connect;
  request.timeout = std::min<milliseconds>(settings_.limits.budget, milliseconds(5'000));
  const WebReply reply = sendWebRequest(request);
  std::optional<std::set<std::string>> found;
  if (reply.answered() && reply.status == 200) {
    const Json json = Json::parse(reply.body, nullptr, false);
    if (!json.is_discarded() && json.is_array()) {
      found.emplace();
      for (const auto& language : json) {
        if (!language.is_object()) continue;
        if (const auto code = language.find("code"); code != language.end() && code->is_string())
          found->insert(code->get<std::string>());
      }
    }
  }
  {
    const std::lock_guard lock(mutex_);
    asked_ = true;
    askedAt_ = std::chrono::steady_clock::now();
    languages_ = std::move(found);
  }
  return languages();
}

Outcome LibreTranslateClient::translate(const std::string& text, const std::string& source,
                                        const std::string& target) const {
  const std::string address = trimmedAddress(settings_.address);
  WebRequest request;
  request.url = address + "/translate";
  request.headers = {{"Content-Type", "application/json"}};
  Json body = {{"q", text},
               {"source", source.empty() ? std::string("auto") : serverCode(source)},
               {"target", serverCode(target)},
               {"format", "text"}};
  if (!settings_.key.empty()) body["api_key"] = settings_.key;
  request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  request.connectTimeout = settings_.limits.connect;

  std::string logLine;
  Outcome answer = withRetries(settings_.limits, [&](milliseconds timeLeft) -> OnlineAttempt {
    request.timeout = timeLeft;
    const WebReply reply = sendWebRequest(request);
    if (!reply.answered()) {
      logLine = "no answer (" + reply.detail + ")";
      return noAnswer(reply, unanswered(reply, kService, address, "libreTranslateAddress", kStart,
                                        settings_.limits.budget));
    }
    logLine = "HTTP " + std::to_string(reply.status);
    const Json json = Json::parse(reply.body, nullptr, false);
    const bool object = !json.is_discarded() && json.is_object();
    if (reply.status == 200) {
      if (object) {
        if (const auto t = json.find("translatedText");
            t != json.end() && t->is_string() && !t->get<std::string>().empty())
          return {Outcome::success(t->get<std::string>()), {}};
      }
      logLine += " without a translation";
      return {Outcome::refusal(502, std::string(kService) + " at " + address +
                                        " gave no translation: is it a LibreTranslate server?"),
              {}};
    }
    std::string error;
    if (object) {
      if (const auto e = json.find("error"); e != json.end() && e->is_string()) error = e->get<std::string>();
    }
    if (reply.status == 400 && error.find("not supported") != std::string::npos) {
      return {Outcome::refusal(
                  422, std::string(kService) + " at " + address + " does not have this language pair."),
              {}};
    }
    if (reply.status == 400 || reply.status == 403) {
      if (reply.status == 403 || error.find("API key") != std::string::npos ||
          error.find("api_key") != std::string::npos) {
        return {Outcome::refusal(
                    502, std::string(kService) + " at " + address + " refused " +
                             (settings_.key.empty() ? "to translate without a key: set libreTranslateKey"
                                                    : "the key: check libreTranslateKey") +
                             " in the backend's settings."),
                {}};
      }
      return {Outcome::refusal(502,
                               std::string(kService) + " at " + address + " refused the request (HTTP 400)."),
              {}};
    }
    if (reply.status == 429) {
      const std::string when =
          reply.retryAfter ? "in " + std::to_string(reply.retryAfter->count()) + " seconds" : "in a minute";
      return {Outcome::refusal(429, std::string(kService) + " at " + address +
                                        " is limiting requests: try again " + when + "."),
              {}};
    }
    if (!object) {
      logLine += " (not JSON)";
      return {Outcome::refusal(502, address + " answered with an error page (HTTP " +
                                        std::to_string(reply.status) +
                                        "): check that the LibreTranslate server behind it is running."),
              std::nullopt};  // a proxy's page: the server behind it is down
    }
    return {Outcome::refusal(502, std::string(kService) + " at " + address + " failed (HTTP " +
                                      std::to_string(reply.status) + "): try again later."),
            {}};
  });
  if (!answer.ok) logOnlineFailure("LibreTranslate translation failed: " + logLine);
  return answer;
}

}  // namespace quorvelle::backend
