// The local backend's memory over a long session: quorvelle-backend started as a process on a private
// socket and asked over it with libcurl, its resident memory (and its children's) read from /proc.
//
// QUORVELLE_BENCH_BACKEND_PROGRAM names another backend program to measure (an older build, to compare).
//
// AlternatingAccents: 100,000 lookups of one word whose accent alternates (UK, US, UK...), with the answer
// cache off so that every lookup reaches espeak-ng. Counters: the backend's RSS and its anonymous part,
// and its children's RSS, before and after, in MiB. Flat memory is the result.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace {

namespace fs = std::filesystem;

// A figure of /proc/PID/status ("VmRSS:", "RssAnon:"), in MiB.
double statusMiB(pid_t pid, const char* key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::stod(line.substr(std::string_view(key).size())) / 1024.0;
  }
  return 0;
}

std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.front() < '0' || name.front() > '9') continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// The backend this benchmark runs: the one built with it, or the program QUORVELLE_BENCH_BACKEND_PROGRAM
// names (another build, to compare).
std::string backendProgram() {
  const char* other = std::getenv("QUORVELLE_BENCH_BACKEND_PROGRAM");
  return other != nullptr && *other != '\0' ? other : QUORVELLE_BENCH_BACKEND;
}

// A backend on a socket of its own, with the environment given, ended with the object.
class Backend {
 public:
  explicit Backend(const Environment& environment) {
    static int serial = 0;
    folder_ = fs::temp_directory_path() /
              ("quorvelle-bench-memory-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    fs::create_directories(folder_ / "run");
    ::chmod((folder_ / "run").c_str(), 0700);
    socket_ = (folder_ / "run" / "backend.sock").string();
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    process_ = std::make_unique<quorvelle::test::ChildProcess>(
        std::vector<std::string>{backendProgram(), "--socket", socket_});
    for (const auto& [name, value] : environment) ::unsetenv(name.c_str());
    started_ = process_->waitForOutput("listening on");
    curl_ = curl_easy_init();
    curl_easy_setopt(curl_, CURLOPT_UNIX_SOCKET_PATH, socket_.c_str());
    curl_easy_setopt(
        curl_, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) -> size_t { return size * count; });
  }
  ~Backend() {
    curl_easy_cleanup(curl_);
    process_.reset();
    fs::remove_all(folder_);
  }
  bool started() const { return started_; }

  // The status of a GET of `path`, or 0 when there was no answer.
  long get(const std::string& path) {
    const std::string url = "http://localhost" + path;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    if (curl_easy_perform(curl_) != CURLE_OK) return 0;
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  pid_t pid() const { return process_->pid(); }
  double rssMiB() const { return statusMiB(pid(), "VmRSS:"); }
  double anonMiB() const { return statusMiB(pid(), "RssAnon:"); }
  double childrenRssMiB() const {
    double total = 0;
    for (const pid_t child : childrenOf(pid())) total += statusMiB(child, "VmRSS:");
    return total;
  }

 private:
  fs::path folder_;
  std::string socket_;
  std::unique_ptr<quorvelle::test::ChildProcess> process_;
  bool started_ = false;
  CURL* curl_ = nullptr;
};

void AlternatingAccents(benchmark::State& state) {
  constexpr int kLookups = 100'000;
  Backend backend(Environment{{"QUORVELLE_BACKEND_CACHE_ENTRIES", "0"}});
  if (!backend.started()) {
    state.SkipWithError("the backend did not start");
    return;
  }
  // Warm: WordNet, both accents, the allocator's first arenas.
  for (int i = 0; i < 1000; ++i)
    backend.get(i % 2 == 0 ? "/lookup/house?accent=uk" : "/lookup/house?accent=us");
  const double rssBefore = backend.rssMiB();
  const double anonBefore = backend.anonMiB();
  const double childrenBefore = backend.childrenRssMiB();
  int failed = 0;
  for (auto _ : state) {
    for (int i = 0; i < kLookups; ++i) {
      if (backend.get(i % 2 == 0 ? "/lookup/house?accent=uk" : "/lookup/house?accent=us") != 200) ++failed;
    }
  }
  if (failed > 0) state.SkipWithError("some lookups failed");
  state.counters["lookups"] = kLookups;
  state.counters["rss_before_MiB"] = rssBefore;
  state.counters["rss_after_MiB"] = backend.rssMiB();
  state.counters["anon_before_MiB"] = anonBefore;
  state.counters["anon_after_MiB"] = backend.anonMiB();
  state.counters["children_rss_before_MiB"] = childrenBefore;
  state.counters["children_rss_after_MiB"] = backend.childrenRssMiB();
}
BENCHMARK(AlternatingAccents)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
