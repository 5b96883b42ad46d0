#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/common/Config.h"
#include "backend/common/SentenceEngine.h"

namespace quorvelle::backend {

// Apertium's language pairs, each kept running as a whole pipeline of processes between requests.
//
// A pair's pipeline starts with the first request for that pair: its mode file names the stages, each is
// started in null-flush mode with its output piped into the next, and text goes in and out in Apertium's
// stream format, (de)formatted here. A request is one NUL-ended block in; its answer is the block that
// comes out before the next NUL. Requests to one pair wait for each other; pairs run side by side.
//
// A pipeline that has died (a stage killed, crashed or gone) is started again with the next request, and a
// request that finds it dead halfway is sent once more to the new one. A pipeline that gives no answer
// within the bound is ended and the request fails; the next request starts it again. A pipeline left
// without requests for the idle time is ended (a pipeline holds about 100 MiB, and starts again in under
// a second), checked by a thread of this object's own.
class Apertium final : public SentenceEngine {
 public:
  struct Options {
    // Where the installed pairs' mode files are ("eng-spa.mode").
    std::filesystem::path modes = kDefaultApertiumModes;
    // How long one request may take once its pipeline runs (longer texts get more: a second per 2000 bytes).
    std::chrono::milliseconds bound = std::chrono::seconds(kDefaultSentenceSeconds);
    // How long a pipeline runs without a request before it is ended; it ends between this and a quarter
    // more.
    std::chrono::milliseconds idle = std::chrono::seconds(kDefaultIdleSeconds);
  };
  // One pair: ISO 639-1 codes ("en", "es") and the mode's name ("eng-spa").
  struct Pair {
    std::string source;
    std::string target;
    std::string mode;
  };
  // Reads which pairs are installed (the modes folder's listing); starts nothing.
  explicit Apertium(Options options);
  // Ends every running pipeline.
  ~Apertium();
  Apertium(const Apertium&) = delete;
  Apertium& operator=(const Apertium&) = delete;

  // The installed pairs whose languages both have an ISO 639-1 code, in the modes' name order.
  const std::vector<Pair>& pairs() const { return pairs_; }
  std::string name() const override { return "Apertium"; }
  bool serves(const std::string& source, const std::string& target) const override;
  // Blocking; any thread.
  Outcome translate(const std::string& text, const std::string& source, const std::string& target) override;
  // The processes of the pair's running pipeline, first stage first; none while it is not running.
  std::vector<pid_t> processes(const std::string& source, const std::string& target);

 private:
  class Pipeline;
  Pipeline* pipeline(const Pair& pair);
  // The idle thread's life: ends the pipelines idle for options_.idle, until the object goes.
  void endIdlePipelines(std::stop_token stop);

  Options options_;
  std::vector<Pair> pairs_;
  std::mutex mutex_;  // guards pipelines_ (each pipeline has its own lock for its requests)
  std::condition_variable_any idleWake_;
  std::map<std::string, std::unique_ptr<Pipeline>> pipelines_;
  std::jthread idleThread_;  // last: it stops and is joined before the pipelines go
};

// The ISO 639-1 code of one of Apertium's language names ("eng", "spa", "en"); empty when unknown.
std::string apertiumLanguageCode(const std::string& name);

}  // namespace quorvelle::backend
