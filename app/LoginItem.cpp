#include "app/LoginItem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/Log.h"

namespace quorvelle {

namespace {

// The entry's Exec quotes the path when it holds a character that desktop entries reserve in Exec.
std::string quotedForExec(const std::string& path) {
  if (path.find_first_of(" \t\n\"'\\><~|&;$*?#()`%") == std::string::npos) return path;
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    // A literal percent sign is written twice in an Exec value.
    if (c == '%') quoted += '%';
  }
  return quoted + "\"";
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

LoginItem::LoginItem(std::filesystem::path entry, std::filesystem::path program)
    : entry_(std::move(entry)), program_(std::move(program)) {}

LoginItem LoginItem::forThisUser() {
  std::filesystem::path config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg == '/') {
    config = xdg;
  } else {
    const char* home = std::getenv("HOME");
    config = std::filesystem::path(home != nullptr ? home : "") / ".config";
  }
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) program = "quorvelle";
  return LoginItem(config / "autostart" / kEntryName, program);
}

bool LoginItem::enabled() const {
  std::ifstream file(entry_);
  if (!file) return false;
  bool inEntry = false;
  std::string line;
  while (std::getline(file, line)) {
    line = trimmed(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trimmed(line.substr(0, equals));
    const std::string value = trimmed(line.substr(equals + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

std::string LoginItem::entryText() const {
  std::ostringstream text;
  text << "[Desktop Entry]\n"
          "Type=Application\n"
          "Name=Quorvelle\n"
          "GenericName=Translator\n"
          "Comment=Translate and refine the English text you select\n"
       << "Exec=" << quotedForExec(program_.string()) << ' ' << kLoginOption << "\n"
       << "TryExec=" << quotedForExec(program_.string()) << "\n"
       << "Icon=com.quorvelle.app\n"
          "Terminal=false\n"
          "StartupNotify=false\n"
          "X-GNOME-Autostart-enabled=true\n"
          "X-KDE-autostart-after=panel\n";
  return text.str();
}

bool LoginItem::setEnabled(bool on) {
  std::error_code error;
  if (!on) {
    std::filesystem::remove(entry_, error);
    if (error) {
      platform::log(platform::LogLevel::error,
                    "Quorvelle: could not remove " + entry_.string() + ": " + error.message());
      return false;
    }
    return true;
  }
  std::filesystem::create_directories(entry_.parent_path(), error);
  if (error) {
    platform::log(platform::LogLevel::error,
                  "Quorvelle: could not make " + entry_.parent_path().string() + ": " + error.message());
    return false;
  }
  // Written beside it and renamed over it: a session that reads it at that moment sees one whole entry.
  const std::filesystem::path temporary = entry_.string() + ".new";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << entryText();
    file.flush();
    if (!file) {
      const int saved = errno;
      std::filesystem::remove(temporary, error);
      platform::log(platform::LogLevel::error,
                    "Quorvelle: could not write " + temporary.string() + ": " + std::strerror(saved));
      return false;
    }
  }
  std::filesystem::rename(temporary, entry_, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    platform::log(platform::LogLevel::error,
                  "Quorvelle: could not write " + entry_.string() + ": " + error.message());
    return false;
  }
  return true;
}

}  // namespace quorvelle
