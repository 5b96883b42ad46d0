#include "backend/online/ChatCompletionsModel.h"

#include "backend/common/Address.h"
#include "backend/common/Text.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace quorvelle::backend {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;

constexpr const char* kService = "The language model server";
constexpr const char* kStart = "start it (Ollama: ollama serve; llama.cpp: llama-server)";

std::string seconds(milliseconds duration) {
  const auto whole = static_cast<long long>(std::ceil(static_cast<double>(duration.count()) / 1000.0));
  return std::to_string(whole) + (whole == 1 ? " second" : " seconds");
}

bool looksLikeHtml(const WebReply& reply) {
  if (reply.contentType.starts_with("text/html")) return true;
  const auto first = reply.body.find_first_not_of(" \t\r\n");
  return first != std::string::npos && reply.body[first] == '<';
}

// The message and code of an error answer: {"error": {"message", "code", "type"}} (OpenAI, Ollama,
// llama-server), {"error": "..."} or {"message": "..."} (others).
struct ApiError {
  std::string message;
  std::string code;
};

ApiError readError(const std::string& body) {
  ApiError error;
  const Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return error;
  const auto read = [&](const Json& object) {
    if (const auto m = object.find("message"); m != object.end() && m->is_string())
      error.message = m->get<std::string>();
    if (const auto c = object.find("code"); c != object.end()) {
      error.code = c->is_string()   ? c->get<std::string>()
                   : c->is_number() ? std::to_string(c->get<long long>())
                                    : "";
    }
  };
  if (const auto e = json.find("error"); e != json.end()) {
    if (e->is_object()) read(*e);
    if (e->is_string()) error.message = e->get<std::string>();
  } else {
    read(json);
  }
  return error;
}

// The opening words of a line a model puts before what was asked for.
constexpr const char* kPreambleOpeners[] = {
    "here is",       "here's",        "here are",    "sure",       "certainly",
    "of course",     "okay",          "ok,",         "ok!",        "below",
    "the corrected", "corrected",     "the refined", "refined",    "the translation",
    "translation",   "the rewritten", "rewritten",   "absolutely", "alright",
};
constexpr const char* kClosingOpeners[] = {"let me know", "i hope", "feel free", "hope this"};

bool opensWith(const std::string& line, const char* const* openers, std::size_t count) {
  std::string text = asciiLower(line);
  // Markdown emphasis some models put around it.
  while (!text.empty() &&
         (text.front() == '*' || text.front() == '_' || text.front() == '#' || text.front() == ' '))
    text.erase(0, 1);
  for (std::size_t i = 0; i < count; ++i) {
    if (text.starts_with(openers[i])) return true;
  }
  return false;
}

}  // namespace

Outcome unanswered(const WebReply& reply, const std::string& service, const std::string& address,
                   const std::string& setting, const std::string& start, milliseconds budget) {
  using F = WebReply::Failure;
  const bool local = isLoopbackAddress(address);
  switch (reply.failure) {
    case F::refused:
      if (local) return Outcome::refusal(503, service + " at " + address + " is not running: " + start + ".");
      return Outcome::refusal(503, address + " refused the connection: check " + setting +
                                       " in the backend's settings, and that the server there is running.");
    case F::noNetwork:
      return Outcome::refusal(503, service + " at " + address + " cannot be reached: check " + setting +
                                       " in the backend's settings, and the network.");
    case F::timedOut:
      return Outcome::refusal(504, service + " at " + address + " did not answer within " + seconds(budget) +
                                       ": it may be busy or too slow on this computer; try again.");
    case F::reset:
      return Outcome::refusal(503, "The connection to " + address + " broke off: try again in a moment.");
    case F::tls:
      return Outcome::refusal(503, "No secure connection to " + address + " could be made: check " + setting +
                                       " in the backend's settings.");
    case F::tooLarge:
    case F::other:
    case F::none:
      break;
  }
  return Outcome::refusal(503, service + " at " + address + " could not be reached: check " + setting +
                                   " in the backend's settings.");
}

std::string ChatCompletionsModel::answerTextOnly(std::string text) {
  // Reasoning models write their thinking between <think> tags; a chat template that opens the tag
  // itself leaves only the closing one.
  for (;;) {
    const auto open = text.find("<think>");
    const auto close = text.find("</think>");
    if (close == std::string::npos) {
      if (open != std::string::npos) text.erase(open);  // thinking that ran out of tokens
      break;
    }
    const auto from = open != std::string::npos && open < close ? open : 0;
    text.erase(from, close + 8 - from);
  }
  text = trimmedBlanks(text);
  // A first line such as "Here is the corrected version:" or "Sure! Here are three variants." followed by
  // a blank line.
  const auto end = text.find('\n');
  if (end != std::string::npos) {
    const std::string first = trimmedBlanks(text.substr(0, end));
    const bool blankAfter = text.compare(end, 2, "\n\n") == 0 || text.compare(end, 3, "\n\r\n") == 0;
    if (opensWith(first, kPreambleOpeners, std::size(kPreambleOpeners)) &&
        (first.ends_with(":") || first.ends_with(":**") || blankAfter) && first.size() < 160) {
      text = trimmedBlanks(text.substr(end + 1));
    }
  }
  // A last paragraph offering more help.
  if (const auto last = text.rfind("\n\n"); last != std::string::npos) {
    if (opensWith(trimmedBlanks(text.substr(last)), kClosingOpeners, std::size(kClosingOpeners))) {
      text = trimmedBlanks(text.substr(0, last));
    }
  }
  return text;
}

std::string ChatCompletionsModel::describe() const {
  return settings_.model + " at " + withoutCredentials(settings_.address);
}

Outcome ChatCompletionsModel::complete(const std::string& system, const std::string& user,
                                       const char* purpose) const {
  std::string address = settings_.address;
  while (!address.empty() && address.back() == '/') address.pop_back();
  WebRequest request;
  request.url = address + "/chat/completions";
  request.headers = {{"Content-Type", "application/json"}};
  if (!settings_.key.empty()) request.headers.emplace_back("Authorization", "Bearer " + settings_.key);
  Json messages = Json::array();
  if (!system.empty()) messages.push_back({{"role", "system"}, {"content", system}});
  messages.push_back({{"role", "user"}, {"content", user}});
  request.body = Json{{"model", settings_.model},
                      {"messages", std::move(messages)},
                      {"stream", false},
                      {"max_tokens", settings_.maxTokens}}
                     .dump(-1, ' ', false, Json::error_handler_t::replace);
  request.connectTimeout = settings_.limits.connect;
  const std::string& model = settings_.model;

  std::string logLine;
  int busyAnswers = 0;
  Outcome answer = withRetries(settings_.limits, [&](milliseconds timeLeft) -> OnlineAttempt {
    request.timeout = timeLeft;
    const WebReply reply = sendWebRequest(request);
    if (!reply.answered()) {
      logLine = "no answer (" + reply.detail + ")";
      return noAnswer(reply,
                      unanswered(reply, kService, address, "chatAddress", kStart, settings_.limits.budget));
    }
    logLine = "HTTP " + std::to_string(reply.status);
    if (reply.status == 200) {
      const Json json = Json::parse(reply.body, nullptr, false);
      const Json* choice = nullptr;
      if (!json.is_discarded() && json.is_object()) {
        if (const auto choices = json.find("choices");
            choices != json.end() && choices->is_array() && !choices->empty() && choices->front().is_object())
          choice = &choices->front();
      }
      if (choice == nullptr) {
        logLine += " without choices";
        return {Outcome::refusal(502, "The answer of the language model at " + address +
                                          " could not be read: is it an OpenAI-compatible server?"),
                {}};
      }
      const std::string finish = choice->value("finish_reason", "");
      std::string text;
      if (const auto message = choice->find("message"); message != choice->end() && message->is_object()) {
        if (const auto content = message->find("content"); content != message->end() && content->is_string())
          text = content->get<std::string>();
      }
      if (finish == "length") {
        logLine += " cut off (length)";
        return {Outcome::refusal(502,
                                 "The language model's answer was cut off at its length limit: try a "
                                 "shorter text."),
                {}};
      }
      if (finish == "content_filter") {
        logLine += " withheld (content_filter)";
        return {Outcome::refusal(422,
                                 "The language model withheld its answer (content filter); rephrase "
                                 "the text and try again."),
                {}};
      }
      text = answerTextOnly(std::move(text));
      if (text.empty()) {
        logLine += " an empty answer";
        return {Outcome::refusal(502, "The language model gave an empty answer: try again."), {}};
      }
      return {Outcome::success(std::move(text)), {}};
    }
    const ApiError error = readError(reply.body);
    if (!error.code.empty()) logLine += " " + error.code;
    const std::string message = asciiLower(error.message);
    if (reply.status == 404 || error.code == "model_not_found") {
      if (error.code == "model_not_found" || message.find("model") != std::string::npos) {
        return {Outcome::refusal(502, "The model \"" + model + "\" is not on the language model server at " +
                                          address + ": pull it first (Ollama: ollama pull " + model +
                                          "), or name another in chatModel in the backend's settings."),
                {}};
      }
      return {Outcome::refusal(502, address + " has no chat-completions endpoint (HTTP 404): check "
                                              "chatAddress in the backend's settings (Ollama: "
                                              "http://localhost:11434/v1)."),
              {}};
    }
    if (reply.status == 401 || reply.status == 403) {
      return {Outcome::refusal(502, std::string(kService) + " at " + address + " refused " +
                                        (settings_.key.empty() ? "to answer without a key: set chatKey"
                                                               : "the key: check chatKey") +
                                        " in the backend's settings."),
              {}};
    }
    if (reply.status == 429) {
      const std::string when =
          reply.retryAfter ? "in " + std::to_string(reply.retryAfter->count()) + " seconds" : "in a minute";
      return {Outcome::refusal(429, std::string(kService) + " at " + address +
                                        " is limiting requests: try again " + when + "."),
              {}};
    }
    if (looksLikeHtml(reply) && error.message.empty()) {
      logLine += " (an HTML page)";
      // A proxy's page: the server behind it is down, which a retry within the popup does not mend.
      return {Outcome::refusal(502, address + " answered with an error page (HTTP " +
                                        std::to_string(reply.status) +
                                        "): check that the language model server behind it is running."),
              {}};
    }
    if (reply.status == 503) {
      // llama-server answers 503 while it loads its model: one retry, after the Retry-After it gives (when
      // that is short enough to wait for), not a popup's worth of them.
      ++busyAnswers;
      const std::string when =
          reply.retryAfter ? "in " + std::to_string(reply.retryAfter->count()) + " seconds" : "in a moment";
      return {Outcome::refusal(503, "The language model at " + address +
                                        " is busy or still loading: try again " + when + "."),
              busyAnswers > 1 ? std::nullopt
              : reply.retryAfter
                  ? std::optional<milliseconds>(std::max(milliseconds(1), milliseconds(*reply.retryAfter)))
                  : std::optional<milliseconds>(milliseconds(0))};
    }
    return {Outcome::refusal(502, std::string(kService) + " at " + address + " failed (HTTP " +
                                      std::to_string(reply.status) + "): its own log says why."),
            {}};
  });
  if (!answer.ok) logOnlineFailure("language model " + std::string(purpose) + " failed: " + logLine);
  return answer;
}

}  // namespace quorvelle::backend
