#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorvelle::backend {

// One request as the HTTP server hands it over: the path with its escapes decoded, the query's values
// decoded, the body as it came.
struct Request {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;
  std::string body;
  // Whether it came on the owner's private socket, from the user this backend runs as: only then may it
  // be served with what is the owner's own (the Gemini key in the owner's keyring). Not over TCP, where
  // others ask.
  bool owner = false;
};

// What goes back. JSON answers are the program's envelope: {"success": true, "data": {...}} or
// {"success": false, "error": "one plain sentence"}.
struct Answer {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A request read once, as the server is to answer it: apart from the quick ones when `slow` (a sentence
// through an engine, an online call, the keyring), so that lookups, single words and recordings never
// wait behind it; `answer` gives the answer, on whichever thread answers it.
struct Work {
  bool slow = false;
  std::function<Answer()> answer;
};

}  // namespace quorvelle::backend
