// The main roads a user waits through, each step's time split into the
// pauses the design fixes and the rest:
//   1. 16 small packages, one after another, through the package download
//      manager (workflow 0, https from the services simulator), polled every
//      millisecond so that the caller adds nothing;
//   2. the package demo's two workflows, the install engine's silent run from
//      media, the launcher's main road and the web installer's road
//      (headless), each demo run as a child program.
// Every process records its pauses into one log (LUMORA_PAUSE_LOG, the
// monotonic clock); a step's pause time is the union of the recorded pauses
// inside its span, so a pause that overlaps other work of the step counts as
// pause. Stand-ins of the outside world record their own waits apart
// ("in stand-ins"): not the product's time. The rest is the step's wall time
// outside both.
//   main_roads_bench [--runs=N]   (default 3 runs of each demo)

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/packages/AssetDownloadHandle.h"
#include "platform/pauses/Pauses.h"
#include "testing/services-sim/PackageService.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/ZipWriter.h"
#include "testing/net/TestCertificates.h"

namespace pdm = zarvo::PackageDownloadManager;
namespace sim = lumora::standins::sim;

namespace {

constexpr int kFiles = 16;
constexpr double kRestPerFileMs = 20;
constexpr double kRestPerRunMs = 500;

long long nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

struct Interval {
  long long start, end;
};

// The package manager's wakes after a step that found its download or
// extraction still running are that work's time rounded up to the wake: the
// rest, not the workflow's own pace.
using lumora::platform::pauses::kPackageTickWaiting;
// Time a stand-in of the outside world takes is neither a fixed pause nor the
// product's rest.
using lumora::platform::pauses::kInStandIn;

struct Split {
  double wallMs = 0;
  std::map<std::string, double> pauseMs;  // union per kind
  double allPausesMs = 0;                 // union of every fixed pause
  double standInMs = 0;                   // outside the fixed pauses: inside stand-ins
  double waitingMs = 0;                   // of the rest: wakes waiting on a running download
  double restMs() const { return wallMs - allPausesMs - standInMs; }
};

double unionMs(std::vector<Interval> v, long long from, long long to) {
  for (Interval& i : v) {
    i.start = std::max(i.start, from);
    i.end = std::min(i.end, to);
  }
  v.erase(std::remove_if(v.begin(), v.end(), [](const Interval& i) { return i.end <= i.start; }), v.end());
  std::sort(v.begin(), v.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
  long long total = 0, start = 0, end = -1;
  for (const Interval& i : v) {
    if (i.start > end) {
      if (end > start) total += end - start;
      start = i.start;
      end = i.end;
    } else {
      end = std::max(end, i.end);
    }
  }
  if (end > start) total += end - start;
  return total / 1e6;
}

std::map<std::string, std::vector<Interval>> readPauses(const std::string& log) {
  std::map<std::string, std::vector<Interval>> pauses;
  std::ifstream in(log);
  std::string name;
  long long pid, start, end;
  while (in >> name >> pid >> start >> end) pauses[name].push_back({start, end});
  return pauses;
}

Split split(const std::map<std::string, std::vector<Interval>>& pauses, long long from, long long to) {
  Split s;
  s.wallMs = (to - from) / 1e6;
  std::vector<Interval> fixed;
  for (const auto& [name, intervals] : pauses) {
    if (name == kPackageTickWaiting || name == kInStandIn) continue;
    const double ms = unionMs(intervals, from, to);
    if (ms > 0) s.pauseMs[name] = ms;
    fixed.insert(fixed.end(), intervals.begin(), intervals.end());
  }
  s.allPausesMs = unionMs(fixed, from, to);
  std::vector<Interval> notRest = fixed;
  if (auto standIn = pauses.find(kInStandIn); standIn != pauses.end()) {
    notRest.insert(notRest.end(), standIn->second.begin(), standIn->second.end());
    s.standInMs = unionMs(notRest, from, to) - s.allPausesMs;
  }
  if (auto waiting = pauses.find(kPackageTickWaiting); waiting != pauses.end()) {
    std::vector<Interval> all = notRest;
    all.insert(all.end(), waiting->second.begin(), waiting->second.end());
    s.waitingMs = unionMs(all, from, to) - unionMs(notRest, from, to);
  }
  return s;
}

std::string pausesInWords(const Split& s) {
  std::string words;
  char part[96];
  for (const auto& [name, ms] : s.pauseMs) {
    std::snprintf(part, sizeof part, "%s%s %.0f ms", words.empty() ? "" : ", ", name.c_str(), ms);
    words += part;
  }
  return words.empty() ? "none" : words;
}

void printStep(const std::string& step, const Split& s, double goalMs) {
  std::printf("STEP %-22s wall %8.1f ms  pauses %8.1f ms (%s)  in stand-ins %7.1f ms  rest %7.1f ms"
              " (%.0f ms of it in wakes waiting on a running download)  goal <= %.0f ms: %s\n",
              step.c_str(), s.wallMs, s.allPausesMs, pausesInWords(s).c_str(), s.standInMs, s.restMs(),
              s.waitingMs, goalMs, s.restMs() <= goalMs ? "met" : "not met");
  std::fflush(stdout);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

void printRoad(const std::string& road, const std::vector<Split>& steps, double goalMs,
               const std::string& loadAtStart) {
  std::vector<double> walls, rests, pauses, standIns, waiting;
  double worst = 0;
  for (const Split& s : steps) {
    walls.push_back(s.wallMs);
    rests.push_back(s.restMs());
    pauses.push_back(s.allPausesMs);
    standIns.push_back(s.standInMs);
    waiting.push_back(s.waitingMs);
    worst = std::max(worst, s.restMs());
  }
  std::printf("ROAD %-22s %zu steps  median wall %.1f ms = pauses %.1f ms + in stand-ins %.1f ms + rest"
              " %.1f ms (max %.1f; wakes waiting on a running download %.1f)  goal rest <= %.0f ms: %s"
              "  load %s -> %s\n",
              road.c_str(), steps.size(), median(walls), median(pauses), median(standIns), median(rests), worst,
              median(waiting), goalMs, median(rests) <= goalMs ? "met" : "not met", loadAtStart.c_str(),
              load().c_str());
  std::fflush(stdout);
}

std::string smallFile(int i) {
  std::string text;
  for (int line = 0; text.size() < 4096; ++line)
    text += "file " + std::to_string(i) + " line " + std::to_string(line) + "\n";
  return text;
}

// Road 1: the 16 small packages in this process. False when one failed.
bool smallPackages(const std::string& pauseLog) {
  lumora::testing::Sandbox box;
  setenv("LUMORA_ROOT", box.root().c_str(), 1);
  const std::string fixtures = box.makeDir("/Library/WebServer/Documents");
  sim::ServicesSimulator::Options options;
  options.fixturesDir = fixtures;
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<sim::ServicesSimulator> server;
  if (!sim::startOverTls(box.makeDir("/private/var/db/lumora/bench-ca"), certs, server, options)) {
    std::fprintf(stderr, "the services simulator did not start: %s\n", server->lastError().c_str());
    return false;
  }
  sim::PackageService packages(*server, fixtures);
  for (int i = 0; i < kFiles; ++i) {
    lumora::testing::ZipWriter zip;
    zip.addFile("file.txt", smallFile(i), lumora::testing::ZipWriter::kDeflated);
    sim::PackageFixture fixture;
    fixture.name = "small-" + std::to_string(i);
    fixture.fileName = fixture.name + ".zip";
    fixture.content = zip.bytes();
    if (!packages.addPackage(fixture)) {
      std::fprintf(stderr, "could not publish %s\n", fixture.name.c_str());
      return false;
    }
  }

  const std::string startLoad = load();
  std::vector<std::pair<long long, long long>> spans;
  bool ok = true;
  for (int i = 0; i < kFiles && ok; ++i) {
    const std::string operation = box.makeDir("/Applications/Small-" + std::to_string(i));
    pdm::PDMInputStruct input;
    input.assetInfo.workflowType = pdm::PDM_WORKFLOW_MANIFEST_DOWNLOAD;
    input.assetInfo.initiatorURL = packages.manifestURL("small-" + std::to_string(i));
    input.assetInfo.operationURL = operation;
    const long long start = nowNs();
    pdm::PDMProgressStruct progress;
    {
      pdm::AssetDownloadHandle handle;
      if (handle.initialize(input) != 0 || handle.startWorkflow() != 0) {
        ok = false;
        break;
      }
      const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      for (;;) {
        handle.getCurrentProgress(progress);
        const int s = progress.status;
        if (s == pdm::PDM_STATUS_FINISHED || s == pdm::PDM_STATUS_FATAL_ERROR ||
            s == pdm::PDM_STATUS_PAUSED_BY_ERROR || std::chrono::steady_clock::now() > limit)
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      handle.closeWorkflow();
    }
    spans.emplace_back(start, nowNs());
    const std::string file = operation + "/file.txt";
    struct stat st {};
    if (progress.status != pdm::PDM_STATUS_FINISHED || stat(file.c_str(), &st) != 0 ||
        lumora::testing::readWholeFile(file) != smallFile(i)) {
      std::fprintf(stderr, "small package %d: status %d, the file %s\n", i, progress.status,
                   stat(file.c_str(), &st) == 0 ? "differs" : "is missing");
      ok = false;
    }
  }
  const auto pauses = readPauses(pauseLog);
  std::vector<Split> steps;
  for (size_t i = 0; i < spans.size(); ++i) {
    steps.push_back(split(pauses, spans[i].first, spans[i].second));
    printStep("small-package-" + std::to_string(i + 1), steps.back(), kRestPerFileMs);
  }
  printRoad("16 small packages", steps, kRestPerFileMs, startLoad);
  return ok;
}

// Road 2: one demo program, `runs` times; its SPAN lines are its steps.
bool demo(const std::string& program, int runs, const std::string& work,
          const std::vector<std::string>& extra = {}) {
  const std::string name = program.substr(program.rfind('/') + 1);
  std::map<std::string, std::vector<Split>> steps;
  const std::string startLoad = load();
  bool ok = true;
  for (int run = 1; run <= runs; ++run) {
    const std::string log = work + "/" + name + "-" + std::to_string(run) + ".pauses";
    const std::string output = work + "/" + name + "-" + std::to_string(run) + ".out";
    std::ofstream{log};
    chmod(log.c_str(), 0666);  // the launcher's first copy runs as the console user
    int status = -1;
    {
      std::vector<std::string> args = {program, work + "/" + name + "-" + std::to_string(run)};
      args.insert(args.end(), extra.begin(), extra.end());
      lumora::testing::ChildProcess child(args, output, {"LUMORA_PAUSE_LOG=" + log});
      status = child.wait(10 * 60 * 1000);
    }
    if (status != 0) {
      std::fprintf(stderr, "%s: run %d failed (status %d), its output: %s\n", name.c_str(), run, status,
                   output.c_str());
      ok = false;
      continue;
    }
    const auto pauses = readPauses(log);
    std::istringstream lines(lumora::testing::readWholeFile(output));
    bool any = false;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string tag, step;
      long long from = 0, to = 0;
      if (!(words >> tag >> step >> from >> to) || tag != "SPAN") continue;
      steps[step].push_back(split(pauses, from, to));
      printStep(step + " (run " + std::to_string(run) + ")", steps[step].back(), kRestPerRunMs);
      any = true;
    }
    if (!any) std::printf("%s: no steps (skipped: %s)\n", name.c_str(), output.c_str());
  }
  for (const auto& [step, splits] : steps) printRoad(step, splits, kRestPerRunMs, startLoad);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--runs=", 0) == 0 && std::atoi(arg.c_str() + 7) > 0) {
      runs = std::atoi(arg.c_str() + 7);
    } else {
      std::fprintf(stderr, "usage: main_roads_bench [--runs=N]\n");
      return 2;
    }
  }
  lumora::testing::TempDir work("main-roads");
  chmod(work.path().c_str(), 0755);  // the launcher demo runs a step as another user
  setenv("TMPDIR", work.path().c_str(), 1);
  const std::string ownLog = work.file("bench.pauses");
  std::ofstream{ownLog};
  // Before the first pause of this process: the log is chosen then.
  setenv("LUMORA_PAUSE_LOG", ownLog.c_str(), 1);

  bool ok = smallPackages(ownLog);
  unsetenv("LUMORA_PAUSE_LOG");
  unsetenv("LUMORA_ROOT");
  for (const char* program : {LUMORA_PACKAGE_DEMO, LUMORA_ENGINE_DEMO, LUMORA_LAUNCHER_DEMO})
    ok = demo(program, runs, work.path()) && ok;
  // The web installer's road, headless with the scripted page (no X server).
  ok = demo(LUMORA_WEBINSTALLER_DEMO, runs, work.path(), {"headless"}) && ok;
  return ok ? 0 : 1;
}
