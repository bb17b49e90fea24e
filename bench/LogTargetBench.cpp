// Lines per second of one file log target: four threads of one process, and
// two processes on one file; each against the same lines appended with
// write(2) and nothing else (no lock, no formatting, no filter).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "testing/Sandbox.h"
#include "utility-services/Logger.h"
#include "utility-services/LoggingCore.h"
#include "utility/LogTargetDefault.h"

namespace {

const std::string kFiller(80, 'x');

// A line as long as the target writes for the same record.
std::string plainLine(int i) {
  return "12/14/26 21:45:16:093 | [INFO] | 4711 | ZQZ | QBT | Bench |  |  | 258101 | 0 | line " +
         std::to_string(i) + " " + kFiller + "\n";
}

struct LogSetup {
  lumora::testing::Sandbox sandbox;
  std::string folder = sandbox.makeDir("/logs");
  std::string path = folder + "/ZQZ.log";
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

LogSetup* shared = nullptr;
int sharedFd = -1;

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

void BM_TargetFourThreads(benchmark::State& state) {
  if (state.thread_index() == 0) {
    shared = new LogSetup;
    shared->registerTarget("ZQZ");
  }
  kiva::Logger logger("ZQZ", "4711", "ZQZ", "QBT", "Bench");
  int i = 0;
  for (auto _ : state) logger.info("line %d %s", i++, kFiller.c_str());
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    shared->unregisterTarget();
    delete shared;
  }
}
BENCHMARK(BM_TargetFourThreads)->Threads(4)->UseRealTime();

void BM_WriteFourThreads(benchmark::State& state) {
  if (state.thread_index() == 0) {
    shared = new LogSetup;
    sharedFd = open(shared->path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }
  int i = 0;
  for (auto _ : state) {
    const std::string line = plainLine(i++);
    benchmark::DoNotOptimize(write(sharedFd, line.data(), line.size()));
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    close(sharedFd);
    delete shared;
  }
}
BENCHMARK(BM_WriteFourThreads)->Threads(4)->UseRealTime();

// Each iteration: a child and the parent each write `lines` lines to one
// file at the same time; the time is from the start signal to both ending.
// `prepare` runs in the child before the start.
template <typename Prepare, typename Write>
void twoProcesses(benchmark::State& state, Prepare prepare, Write body) {
  const int lines = static_cast<int>(state.range(0));
  for (auto _ : state) {
    int go[2], ready[2];
    if (pipe(go) != 0 || pipe(ready) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(go[1]);
      close(ready[0]);
      auto finish = prepare();
      char c = 'r';
      if (write(ready[1], &c, 1) == 1 && read(go[0], &c, 1) == 1) body(lines, true);
      finish();
      _exit(0);
    }
    close(go[0]);
    close(ready[1]);
    char c;
    if (read(ready[0], &c, 1) != 1) state.SkipWithError("child");
    const auto start = std::chrono::steady_clock::now();
    if (write(go[1], "g", 1) != 1) state.SkipWithError("start");
    body(lines, false);
    int status = 0;
    waitpid(child, &status, 0);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
    close(go[1]);
    close(ready[0]);
  }
  state.SetItemsProcessed(state.iterations() * 2 * lines);
}

void BM_TargetTwoProcesses(benchmark::State& state) {
  LogSetup setup;
  setup.registerTarget("ZQZ");
  kiva::LogTargetDefault* childTarget = nullptr;
  twoProcesses(
      state,
      [&] {
        // The child writes through a target of its own, as another program
        // would; the parent's target it inherited stays untouched.
        childTarget = new kiva::LogTargetDefault("ZQZChild");
        childTarget->setLogFile("ZQZ.log", setup.folder.c_str());
        childTarget->setLogLevel(kiva::INFO);
        kiva::LoggingCore::getInstance()->registerTarget(childTarget);
        return [&] { kiva::LoggingCore::getInstance()->unregisterTarget(childTarget); };
      },
      [](int lines, bool inChild) { writeWithLogger(inChild ? "ZQZChild" : "ZQZ", lines); });
  setup.unregisterTarget();
}
BENCHMARK(BM_TargetTwoProcesses)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WriteTwoProcesses(benchmark::State& state) {
  LogSetup setup;
  const std::string path = setup.path;
  twoProcesses(
      state, [] { return [] {}; },
      [&](int lines, bool) {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        writePlain(fd, lines);
        close(fd);
      });
}
BENCHMARK(BM_WriteTwoProcesses)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
