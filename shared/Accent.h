#pragma once

// The pronunciation a user chooses, and its name: "uk" or "us" in the settings file, on the backend's and
// its speech engine's command lines, in /lookup's query and in the recordings' addresses. Standard C++
// only: the program and the backend both include it.
#include <optional>
#include <string_view>

namespace quorvelle::shared {

// British (Received Pronunciation) or American English.
enum class Accent { uk, us };

constexpr std::string_view accentName(Accent accent) {
  return accent == Accent::us ? "us" : "uk";
}

// The accent of that name; none for any other text ("" too).
constexpr std::optional<Accent> accentNamed(std::string_view name) {
  if (name == accentName(Accent::uk)) return Accent::uk;
  if (name == accentName(Accent::us)) return Accent::us;
  return std::nullopt;
}

}  // namespace quorvelle::shared
