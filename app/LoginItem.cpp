#include "app/LoginItem.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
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

namespace {

// The keys of the entry's [Desktop Entry] group, as written (later lines win).
std::map<std::string, std::string> entryKeys(const std::filesystem::path& entry, bool& exists) {
  std::map<std::string, std::string> keys;
  std::ifstream file(entry);
  exists = bool(file);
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
    keys[trimmed(line.substr(0, equals))] = trimmed(line.substr(equals + 1));
  }
  return keys;
}

// The first word of an Exec value, its quoting undone as quotedForExec() writes it.
std::string firstExecWord(const std::string& exec) {
  std::string word;
  if (!exec.empty() && exec.front() == '"') {
    for (std::size_t i = 1; i < exec.size(); ++i) {
      const char c = exec[i];
      if (c == '"') break;
      if (c == '\\' && i + 1 < exec.size()) {
        word += exec[++i];
      } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
        word += exec[++i];
      } else {
        word += c;
      }
    }
    return word;
  }
  return exec.substr(0, exec.find_first_of(" \t"));
}

// A bare program name as the desktop finds it: the first executable of that name in PATH.
std::filesystem::path lookedUp(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;
}

}  // namespace

std::optional<std::filesystem::path> LoginItem::startedProgram() const {
  bool exists = false;
  const auto keys = entryKeys(entry_, exists);
  const auto exec = keys.find("Exec");
  if (exec == keys.end()) return std::nullopt;
  const std::string word = firstExecWord(exec->second);
  if (word.empty()) return std::nullopt;
  if (word.find('/') == std::string::npos) return lookedUp(word);
  return std::filesystem::path(word);
}

bool LoginItem::enabled() const {
  bool exists = false;
  const auto keys = entryKeys(entry_, exists);
  if (!exists) return false;
  const auto is = [&](const char* key, const char* value) {
    const auto found = keys.find(key);
    return found != keys.end() && found->second == value;
  };
  if (is("Hidden", "true") || is("X-GNOME-Autostart-enabled", "false")) return false;
  // An entry that starts another executable, or one that is gone, does not start this program.
  const auto started = startedProgram();
  if (!started) return false;
  if (*started == program_) return true;
  std::error_code error;
  return std::filesystem::equivalent(*started, program_, error) && !error;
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
