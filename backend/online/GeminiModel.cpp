#include "backend/online/GeminiModel.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "backend/online/WebRequest.h"

namespace quorvelle::backend {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;

constexpr const char* kCheckKey = "check the key in Quorvelle's settings (the Gemini key field)";

std::string dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string seconds(milliseconds duration) {
  const auto whole = static_cast<long long>(std::ceil(static_cast<double>(duration.count()) / 1000.0));
  return std::to_string(whole) + (whole == 1 ? " second" : " seconds");
}

// "37s", "0.5s" (a protobuf Duration in JSON); nothing when it is not one.
std::optional<milliseconds> parseDelay(const std::string& text) {
  if (text.size() < 2 || text.back() != 's') return std::nullopt;
  try {
    std::size_t used = 0;
    const double value = std::stod(text.substr(0, text.size() - 1), &used);
    if (used != text.size() - 1 || !(value >= 0) || value > 1e7) return std::nullopt;
    return milliseconds(static_cast<long long>(std::ceil(value * 1000.0)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// What a Gemini error body says, from {"error": {"code", "message", "status", "details": [...]}}.
struct ApiError {
  std::string status;  // "RESOURCE_EXHAUSTED"
  std::string reason;  // ErrorInfo's "API_KEY_INVALID"
  std::optional<milliseconds> retryDelay;
  bool daily = false;  // a QuotaFailure names a quota per day
  bool keyMessage = false;
};

ApiError readError(const std::string& body) {
  ApiError error;
  const Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return error;
  const auto it = json.find("error");
  if (it == json.end() || !it->is_object()) return error;
  const Json& e = *it;
  if (const auto s = e.find("status"); s != e.end() && s->is_string()) error.status = s->get<std::string>();
  if (const auto m = e.find("message"); m != e.end() && m->is_string()) {
    error.keyMessage = m->get<std::string>().find("API key") != std::string::npos;
  }
  const auto details = e.find("details");
  if (details == e.end() || !details->is_array()) return error;
  for (const auto& detail : *details) {
    if (!detail.is_object()) continue;
    const std::string type = detail.value("@type", "");
    if (type.ends_with("ErrorInfo") && detail.contains("reason") && detail["reason"].is_string()) {
      error.reason = detail["reason"].get<std::string>();
    } else if (type.ends_with("RetryInfo") && detail.contains("retryDelay") &&
               detail["retryDelay"].is_string()) {
      error.retryDelay = parseDelay(detail["retryDelay"].get<std::string>());
    } else if (type.ends_with("QuotaFailure") && detail.contains("violations") &&
               detail["violations"].is_array()) {
      for (const auto& violation : detail["violations"]) {
        if (violation.is_object() && violation.value("quotaId", "").find("PerDay") != std::string::npos)
          error.daily = true;
      }
    }
  }
  return error;
}

bool looksLikeHtml(const WebReply& reply) {
  if (reply.contentType.starts_with("text/html")) return true;
  const auto first = reply.body.find_first_not_of(" \t\r\n");
  return first != std::string::npos && reply.body[first] == '<';
}

// The answer of a 200 reply, or the sentence saying why there is none.
Outcome readAnswer(const std::string& body, std::string& logLine) {
  const Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    logLine = "an answer that is not JSON";
    return Outcome::refusal(502, "Gemini's answer could not be read: try again in a moment.");
  }
  const auto candidates = json.find("candidates");
  if (candidates == json.end() || !candidates->is_array() || candidates->empty() ||
      !candidates->front().is_object()) {
    const auto feedback = json.find("promptFeedback");
    if (feedback != json.end() && feedback->is_object() && feedback->contains("blockReason")) {
      const std::string reason =
          (*feedback)["blockReason"].is_string() ? (*feedback)["blockReason"].get<std::string>() : "";
      logLine = "the text was blocked (" + reason + ")";
      return Outcome::refusal(
          422, "Gemini refused to answer this text (blocked: " + reason + "); rephrase it and try again.");
    }
    logLine = "an answer without candidates";
    return Outcome::refusal(502, "Gemini gave no answer: try again in a moment.");
  }
  const Json& candidate = candidates->front();
  const std::string finish = candidate.value("finishReason", "");
  std::string text;
  if (const auto content = candidate.find("content"); content != candidate.end() && content->is_object()) {
    if (const auto parts = content->find("parts"); parts != content->end() && parts->is_array()) {
      for (const auto& part : *parts) {
        if (!part.is_object()) continue;
        // The model's thinking is not part of its answer.
        if (const auto thought = part.find("thought");
            thought != part.end() && thought->is_boolean() && thought->get<bool>())
          continue;
        if (const auto t = part.find("text"); t != part.end() && t->is_string())
          text += t->get<std::string>();
      }
    }
  }
  if (finish == "MAX_TOKENS") {
    logLine = "the answer was cut off (MAX_TOKENS)";
    return Outcome::refusal(502, "Gemini's answer was cut off at its length limit: try a shorter text.");
  }
  if (!finish.empty() && finish != "STOP" && finish != "FINISH_REASON_UNSPECIFIED") {
    logLine = "the answer was withheld (" + finish + ")";
    return Outcome::refusal(422,
                            "Gemini withheld its answer (" + finish + "); rephrase the text and try again.");
  }
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    logLine = "an empty answer";
    return Outcome::refusal(502, "Gemini gave an empty answer: try again in a moment.");
  }
  return Outcome::success(std::move(text));
}

// The answer for a call to Gemini that got none (`reply` not answered), and the log's line for it.
Outcome unanswered(const WebReply& reply, const std::string& address, const std::string& budget,
                   std::string& logLine) {
  using F = WebReply::Failure;
  switch (reply.failure) {
    case F::noNetwork:
      logLine = "no network (" + reply.detail + ")";
      return Outcome::refusal(503, "Gemini cannot be reached: this computer seems to be offline.");
    case F::refused:
      logLine = "connection refused";
      return Outcome::refusal(
          503, "Nothing answers at " + address + ": check geminiAddress in the backend's settings.");
    case F::timedOut:
      logLine = "no answer in time";
      return Outcome::refusal(504, "Gemini did not answer within " + budget + ": try again later.");
    case F::reset:
      logLine = "the connection broke (" + reply.detail + ")";
      return Outcome::refusal(503, "The connection to Gemini broke off: try again in a moment.");
    case F::tls:
      logLine = "no secure connection (" + reply.detail + ")";
      return Outcome::refusal(503,
                              "No secure connection to Gemini could be made: check the computer's "
                              "date and time, and any proxy between it and the internet.");
    case F::none:
    case F::tooLarge:
    case F::other:
      break;
  }
  logLine = "no answer (" + reply.detail + ")";
  return Outcome::refusal(503, "Gemini could not be reached: try again in a moment.");
}

}  // namespace

Outcome GeminiModel::generate(const std::string& system, const std::string& user, const std::string& key,
                              const char* purpose) const {
  if (key.empty()) {
    return Outcome::refusal(
        422, "This needs your Gemini API key: enter it in Quorvelle's settings (the Gemini key field).");
  }
  // A key goes into a header line: one with a line break or other control characters would add headers
  // of its own.
  for (const char c : key) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u == 0x7F) {
      return Outcome::refusal(
          422,
          "The stored Gemini key has blanks or control characters, which no API key has: enter it "
          "again in Quorvelle's settings (the Gemini key field).");
    }
  }
  std::string address = settings_.address;
  while (!address.empty() && address.back() == '/') address.pop_back();
  WebRequest request;
  request.url = address + "/models/" + settings_.model + ":generateContent";
  request.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", key}};
  Json body = {{"contents", Json::array({{{"role", "user"}, {"parts", Json::array({{{"text", user}}})}}})},
               {"generationConfig", {{"candidateCount", 1}}}};
  if (!system.empty()) body["systemInstruction"] = {{"parts", Json::array({{{"text", system}}})}};
  request.body = dump(body);
  request.connectTimeout = settings_.limits.connect;
  const std::string budget = seconds(settings_.limits.budget);

  std::string logLine;
  Outcome answer = withRetries(settings_.limits, [&](milliseconds timeLeft) -> OnlineAttempt {
    request.timeout = timeLeft;
    const WebReply reply = sendWebRequest(request);
    if (!reply.answered()) return noAnswer(reply, unanswered(reply, address, budget, logLine));
    logLine = "HTTP " + std::to_string(reply.status);
    if (reply.status == 200) return {readAnswer(reply.body, logLine), {}};
    const ApiError error = readError(reply.body);
    if (!error.status.empty()) logLine += " " + error.status;
    if (!error.reason.empty()) logLine += " " + error.reason;
    if (error.reason == "API_KEY_INVALID" ||
        ((reply.status == 400 || reply.status == 401) && error.keyMessage) || reply.status == 401) {
      return {Outcome::refusal(502, std::string("Gemini refused your API key: ") + kCheckKey + "."), {}};
    }
    if (reply.status == 403) {
      return {Outcome::refusal(502, std::string("Gemini refused your API key for this model (permission "
                                                "denied): ") +
                                        kCheckKey + "."),
              {}};
    }
    if (reply.status == 429) {
      if (error.daily) {
        return {Outcome::refusal(429, "Your Gemini quota for today is used up: try again tomorrow."), {}};
      }
      const std::string when = error.retryDelay ? "in " + seconds(*error.retryDelay) : "in a minute";
      return {Outcome::refusal(429, "Your Gemini quota is used up for now: try again " + when + "."),
              error.retryDelay ? error.retryDelay : std::optional<milliseconds>(milliseconds(0))};
    }
    if (reply.status == 404) {
      return {Outcome::refusal(502, "Gemini has no model \"" + settings_.model +
                                        "\": check geminiModel in the backend's settings."),
              {}};
    }
    if (looksLikeHtml(reply) && error.status.empty()) {
      logLine += " (an HTML page)";
      return {Outcome::refusal(502, "Gemini's server answered with an error page (HTTP " +
                                        std::to_string(reply.status) + "): try again in a moment."),
              std::nullopt};  // an error page is not mended by retries within one popup
    }
    // Retry-After, where the answer gives one, is the wait before the retry (a longer one than the popup
    // can wait for ends the call with the answer).
    const milliseconds after =
        reply.retryAfter ? std::max(milliseconds(1), milliseconds(*reply.retryAfter)) : milliseconds(0);
    if (reply.status == 503) {
      return {Outcome::refusal(503, "The Gemini model is overloaded right now: try again in a minute."),
              after};
    }
    if (reply.status == 500 || reply.status == 504) {
      return {Outcome::refusal(502, "Gemini failed to answer (HTTP " + std::to_string(reply.status) +
                                        "): try again in a moment."),
              after};
    }
    if (error.status == "FAILED_PRECONDITION") {
      return {Outcome::refusal(502,
                               "Gemini cannot serve your key from here (failed precondition): check "
                               "in Google AI Studio that the key may be used in your country."),
              {}};
    }
    if (reply.status == 400) {
      return {Outcome::refusal(502, "Gemini refused the request as invalid; the text may be too long."), {}};
    }
    return {Outcome::refusal(
                502, "Gemini failed to answer (HTTP " + std::to_string(reply.status) + "): try again later."),
            {}};
  });
  if (!answer.ok) logOnlineFailure(std::string("Gemini ") + purpose + " failed: " + logLine);
  return answer;
}

}  // namespace quorvelle::backend
