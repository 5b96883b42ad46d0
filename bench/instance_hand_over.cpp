// What a desktop's shortcut running `quorvelle --translate` costs until the running copy has the request:
// the hand-over through the single-instance channel alone, and the whole command (the process's start,
// its dynamic loading, the hand-over, its end) against a copy that listens in this process.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/desktop/system/SocketSingleInstance.h"

extern char** environ;

namespace {

using platform::InstanceRequest;
using platform::SocketSingleInstance;

// A running copy: the channel served by an event loop of its own thread.
class RunningCopy {
 public:
  explicit RunningCopy(const SocketSingleInstance::Place& place) {
    thread_ = QThread::create([this, place] {
      SocketSingleInstance instance(place);
      instance.listen([this](InstanceRequest) { ++requests; });
      listening = instance.isFirst();
      QEventLoop loop;
      QObject::connect(QThread::currentThread(), &QThread::finished, &loop, &QEventLoop::quit);
      stop_ = &loop;
      loop.exec();
    });
    thread_->start();
    while (!listening || stop_ == nullptr) QThread::msleep(1);
  }
  ~RunningCopy() {
    QMetaObject::invokeMethod(stop_.load(), &QEventLoop::quit);
    thread_->wait();
    delete thread_;
  }
  std::atomic<int> requests{0};
  std::atomic<bool> listening{false};
  // Set by the thread before its loop runs; quit from here through the loop's own thread.

 private:
  QThread* thread_;
  std::atomic<QEventLoop*> stop_{nullptr};
};

std::filesystem::path runtimeFolder() {
  char pattern[] = "/tmp/quorvelle-bench-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

void BM_HandOverToTheRunningCopy(benchmark::State& state) {
  const auto runtime = runtimeFolder();
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("DISPLAY", ":4711", 1);
  std::string error;
  const auto place = SocketSingleInstance::place(&error);
  if (!place) return state.SkipWithError(error.c_str());
  RunningCopy copy(*place);
  for (auto _ : state) {
    if (SocketSingleInstance::handOver(*place, InstanceRequest::translate, std::chrono::seconds(5)) !=
        SocketSingleInstance::HandOver::delivered)
      state.SkipWithError("not delivered");
  }
  state.counters["requests"] = copy.requests.load();
  std::filesystem::remove_all(runtime);
}
BENCHMARK(BM_HandOverToTheRunningCopy)->Unit(benchmark::kMicrosecond);

void BM_TranslateCommand(benchmark::State& state) {
  const auto runtime = runtimeFolder();
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("DISPLAY", ":4712", 1);
  std::string error;
  const auto place = SocketSingleInstance::place(&error);
  if (!place) return state.SkipWithError(error.c_str());
  RunningCopy copy(*place);
  const std::string program = QUORVELLE_BENCH_BINARY_DIR "/program/quorvelle";
  for (auto _ : state) {
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("--translate"), nullptr};
    pid_t pid = 0;
    int status = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("quorvelle --translate failed");
      break;
    }
  }
  state.counters["requests"] = copy.requests.load();
  std::filesystem::remove_all(runtime);
}
BENCHMARK(BM_TranslateCommand)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
