// Lines per second of one file log target against the same lines appended
// with write(2) and nothing else (no lock, no formatting, no filter), each
// pair measured in the same iteration on the same kind of file:
// - Log_Threads/1 and /4: one target, written by 1 or 4 threads;
// - Log_TwoProcesses: a child and the parent, each with a target of its own
//   on one file, as two programs would.
// Counters: ours_per_s and peer_per_s (lines per second), ratio = ours_per_s
// / peer_per_s (the goal: at least 0.5 for threads, 0.25 for processes).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/Sandbox.h"
#include "utility-services/logging/Logger.h"
#include "utility-services/logging/LoggingCore.h"
#include "utility/LogTargetDefault.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kFiller(80, 'x');
constexpr int kLinesPerWriter = 50000;

// A line as long as the target writes for the same record.
std::string plainLine(int i) {
  return "12/14/26 21:45:16:093 | [INFO] | 4711 | ZQZ | QBT | Bench |  |  | 258101 | 0 | line " +
         std::to_string(i) + " " + kFiller + "\n";
}

struct LogSetup {
  lumora::testing::Sandbox sandbox;
  std::string folder = sandbox.makeDir("/logs");
  std::string path = folder + "/ZQZ.log";
  std::string plainPath = folder + "/plain.log";
  std::unique_ptr<kiva::LogTargetDefault> target;

  void registerTarget(const char* identifier) {
    target = std::make_unique<kiva::LogTargetDefault>(identifier);
    target->setLogFile("ZQZ.log", folder.c_str());
    target->setLogLevel(kiva::INFO);
    kiva::LoggingCore::getInstance()->registerTarget(target.get());
  }
  void unregisterTarget() {
    kiva::LoggingCore::getInstance()->unregisterTarget(target.get());
    target.reset();
  }
};

void writeWithLogger(const char* identifier, int count) {
  kiva::Logger logger(identifier, "4711", "ZQZ", "QBT", "Bench");
  for (int i = 0; i < count; ++i) logger.info("line %d %s", i, kFiller.c_str());
}

void writePlain(int fd, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string line = plainLine(i);
    if (write(fd, line.data(), line.size()) < 0) return;
  }
}

int openPlain(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// Seconds for `threads` threads running `body` at once.
double timeThreads(int threads, const std::function<void()>& body) {
  std::vector<std::thread> running;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) running.emplace_back(body);
  for (auto& thread : running) thread.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A child and the parent run `body(inChild)` at once; seconds from the start
// signal until both ended. `prepare` runs in the child before the start and
// returns what it runs after its body.
double timeTwoProcesses(const std::function<std::function<void()>()>& prepare,
                        const std::function<void(bool)>& body) {
  int go[2], ready[2];
  if (pipe(go) != 0 || pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(go[1]);
    close(ready[0]);
    auto finish = prepare();
    char c = 'r';
    if (write(ready[1], &c, 1) == 1 && read(go[0], &c, 1) == 1) body(true);
    finish();
    _exit(0);
  }
  close(go[0]);
  close(ready[1]);
  char c;
  double seconds = -1;
  if (read(ready[0], &c, 1) == 1) {
    const auto start = Clock::now();
    if (write(go[1], "g", 1) == 1) {
      body(false);
      int status = 0;
      waitpid(child, &status, 0);
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
  }
  close(go[1]);
  close(ready[0]);
  return seconds;
}

void report(benchmark::State& state, double lines, double ours, double peer) {
  state.counters["ours_per_s"] = lines / ours;
  state.counters["peer_per_s"] = lines / peer;
  state.counters["ratio"] = peer / ours;
}

void BM_Log_Threads(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  double ours = 0, peer = 0;
  for (auto _ : state) {
    LogSetup setup;
    setup.registerTarget("ZQZ");
    const double o = timeThreads(threads, [] { writeWithLogger("ZQZ", kLinesPerWriter); });
    setup.unregisterTarget();
    const int fd = openPlain(setup.plainPath);
    const double p = timeThreads(threads, [fd] { writePlain(fd, kLinesPerWriter); });
    close(fd);
    state.SetIterationTime(o);
    ours += o;
    peer += p;
  }
  report(state, static_cast<double>(state.iterations()) * threads * kLinesPerWriter, ours, peer);
}
BENCHMARK(BM_Log_Threads)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Log_TwoProcesses(benchmark::State& state) {
  double ours = 0, peer = 0;
  for (auto _ : state) {
    LogSetup setup;
    setup.registerTarget("ZQZ");
    kiva::LogTargetDefault* childTarget = nullptr;
    const double o = timeTwoProcesses(
        [&] {
          // The child writes through a target of its own, as another program
          // would; the parent's target it inherited stays untouched.
          childTarget = new kiva::LogTargetDefault("ZQZChild");
          childTarget->setLogFile("ZQZ.log", setup.folder.c_str());
          childTarget->setLogLevel(kiva::INFO);
          kiva::LoggingCore::getInstance()->registerTarget(childTarget);
          return [&] { kiva::LoggingCore::getInstance()->unregisterTarget(childTarget); };
        },
        [](bool inChild) { writeWithLogger(inChild ? "ZQZChild" : "ZQZ", kLinesPerWriter); });
    setup.unregisterTarget();
    const std::string plain = setup.plainPath;
    const double p = timeTwoProcesses([] { return [] {}; },
                                      [&](bool) {
                                        const int fd = openPlain(plain);
                                        writePlain(fd, kLinesPerWriter);
                                        close(fd);
                                      });
    if (o < 0 || p < 0) {
      state.SkipWithError("fork or pipe failed");
      return;
    }
    state.SetIterationTime(o);
    ours += o;
    peer += p;
  }
  report(state, static_cast<double>(state.iterations()) * 2 * kLinesPerWriter, ours, peer);
}
BENCHMARK(BM_Log_TwoProcesses)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
