// The backend's own cost on an online call: refine through the program's LookupClient and the running
// quorvelle-backend, whose Gemini address is a loopback stand-in answering at once with a fixed reply,
// beside the same request sent straight to the stand-in. The difference (counter overhead_ms) is what the
// backend adds: the program's request to it on its socket, reading and checking the request, building
// Gemini's, and reading Gemini's answer into the program's.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/GeminiKeyManager.h"
#include "app/Keychain.h"
#include "app/LookupClient.h"
#include "platform/HttpClient.h"
#include "platform/fake/InlineSerialQueue.h"
#include "platform/fake/MemorySecretStore.h"
#include "platform/linux/CurlHttpClient.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LookupClientParts.h"
#include "tests/support/WaitingExecutor.h"
#include "tests/support/http/LoopbackHttpServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr const char* kDraft = "i has wrote the report yesterday, can you checking it before the meeting";

std::string fixedReply() {
  return Json{{"candidates", Json::array({{{"content",
                                            {{"parts", Json::array({{{"text",
                                                                      "i wrote the report yesterday, can you "
                                                                      "check it before the meeting?\n---\n"
                                                                      "report's done - mind checking it "
                                                                      "before the meeting?"}}})},
                                             {"role", "model"}}},
                                           {"finishReason", "STOP"}}})},
              {"modelVersion", "gemini-2.5-flash"}}
      .dump();
}

struct Setup : quorvelle::test::LookupClientParts {
  Setup()
      : standIn([](const quorvelle::test::RecordedRequest&) {
          return quorvelle::test::ScriptedReply::json(fixedReply());
        }) {
    folder = fs::temp_directory_path() / ("quorvelle-bench-online-" + std::to_string(::getpid()));
    fs::create_directories(folder / "run");
    fs::create_directories(folder / "config");
    ::chmod((folder / "run").c_str(), 0700);
    socket = (folder / "run" / "backend.sock").string();
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("QUORVELLE_BACKEND_GEMINI_ADDRESS", (standIn.baseURL() + "/v1beta").c_str(), 1);
    process = std::make_unique<quorvelle::test::ChildProcess>(
        std::vector<std::string>{QUORVELLE_BENCH_BACKEND, "--socket", socket});
    process->waitForOutput("listening on");
    secrets.write(quorvelle::GeminiKeyManager::kService, quorvelle::GeminiKeyManager::kAccount,
                  "AIzaSyBenchStandInKey");
    client = std::make_unique<quorvelle::LookupClient>(http, executor, geminiKey,
                                                       platform::unixSocketURL(socket), "Rewrite the draft.");
  }
  ~Setup() {
    client.reset();
    process.reset();
    fs::remove_all(folder);
  }
  static Setup& shared() {
    static Setup setup;
    return setup;
  }

  // One refine through the backend; true when it gave variants.
  bool refine() {
    std::optional<quorvelle::LookupResult<quorvelle::RefineResult>> result;
    client->refine(kDraft, "", "de", {}, [&](auto r) { result.emplace(std::move(r)); });
    executor.runUntil([&] { return result.has_value(); });
    return result && result->ok();
  }
  // The same call straight to the stand-in, over the same transport.
  bool direct() {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = standIn.baseURL() + "/v1beta/models/gemini-2.5-flash:generateContent";
    request.headers.set("Content-Type", "application/json");
    request.headers.set("x-goog-api-key", "AIzaSyBenchStandInKey");
    request.body =
        Json{{"contents", Json::array({{{"role", "user"}, {"parts", Json::array({{{"text", kDraft}}})}}})}}
            .dump();
    std::optional<platform::HttpResult> result;
    http.send(std::move(request), executor, [&](platform::HttpResult r) { result = std::move(r); });
    executor.runUntil([&] { return result.has_value(); });
    return result && result->ok() && result->status == 200;
  }

  quorvelle::test::LoopbackHttpServer standIn;
  fs::path folder;
  std::string socket;
  std::unique_ptr<quorvelle::test::ChildProcess> process;
  std::unique_ptr<quorvelle::LookupClient> client;
};

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Each iteration: the stand-in alone, then refine through the backend (the time measured); the counters
// give the medians of both and their difference.
void RefineThroughBackend(benchmark::State& state) {
  Setup& setup = Setup::shared();
  if (!setup.refine() || !setup.direct()) {
    state.SkipWithError("the backend or its stand-in did not answer");
    return;
  }
  std::vector<double> direct;
  std::vector<double> through;
  for (auto _ : state) {
    auto start = Clock::now();
    const bool standInOk = setup.direct();
    direct.push_back(msSince(start));
    start = Clock::now();
    const bool refined = setup.refine();
    const double ms = msSince(start);
    through.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
    if (!standInOk || !refined) state.SkipWithError("a request failed");
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
  };
  state.counters["stand_in_ms"] = median(direct);
  state.counters["through_backend_ms"] = median(through);
  state.counters["overhead_ms"] = median(through) - median(direct);
}
BENCHMARK(RefineThroughBackend)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
