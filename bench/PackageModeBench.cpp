// Package-download mode: the workflow's download state fetching a 1 GiB
// package from nginx over https on loopback, against `curl -o` of the same
// file. Each contender runs in a process of its own; wall time and that
// process's CPU time (user + system) are reported. The package is made once
// and kept in LUMORA_BENCH_DATA (default: a folder beside this program).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "installengine/core/ConfigXml.h"
#include "installengine/core/MessageGateway.h"
#include "installengine/core/WorkflowManager.h"
#include "installengine/ui/ESDMetaData.h"
#include "installengine/ui/SingleProductData.h"
#include "testing/Sandbox.h"
#include "testing/net/TestCertificates.h"
#include "testing/net/TestServers.h"

using installengine::WorkflowManager;

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kSize = 1ull << 30;

std::string dataDir() {
  const char* env = std::getenv("LUMORA_BENCH_DATA");
  return env && *env ? env : (fs::canonical("/proc/self/exe").parent_path() / "package-mode-data").string();
}

// Incompressible bytes, written once.
std::string package() {
  const std::string path = dataDir() + "/package.bin";
  if (fs::exists(path) && fs::file_size(path) == kSize) return path;
  fs::create_directories(dataDir());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> block(1 << 17);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (uint64_t written = 0; written < kSize; written += block.size() * 8) {
    for (auto& v : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = x;
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
  return path;
}

class DownloadState : public WorkflowManager {
 public:
  using WorkflowManager::WorkflowManager;
  using WorkflowManager::downloadPackage;
  ~DownloadState() override { stopAndJoin(); }
};

void dropMessage(MessageTarget, const std::string&) {}

struct Environment {
  Environment() {
    certs = std::make_unique<lumora::testing::TestCertificates>(box.makeDir("/private/var/db/lumora/test-ca"));
    certs->trustUnderSystemRoot();
    const std::string root = box.makeDir("/srv");
    fs::create_symlink(package(), root + "/package.bin");
    lumora::testing::NginxServer::Options o;
    o.docRoot = root;
    o.tls = true;
    o.certFile = certs->serverCert();
    o.keyFile = certs->serverKey();
    nginx = std::make_unique<lumora::testing::NginxServer>(o);
    url = nginx->baseURL() + "/package.bin";
    target = box.makeDir("/Users/Shared/Downloads");
  }
  lumora::testing::Sandbox box;
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<lumora::testing::NginxServer> nginx;
  std::string url, target;
};

// Made on first use and ended by main after the runs (its server and sandbox
// go with it); the forked measured processes leave through _exit and never
// end it.
std::unique_ptr<Environment> g_env;

Environment& env() {
  if (!g_env) g_env = std::make_unique<Environment>();
  return *g_env;
}

// Runs `body` in a child; its wall and CPU seconds.
template <typename Body>
bool inChild(Body body, double& wall, double& cpu) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void clearTarget() {
  for (const auto& entry : fs::directory_iterator(env().target)) fs::remove_all(entry.path());
}

// Per iteration: wall time as the benchmark's time; CPU seconds and MiB/s summed
// here and averaged over the iterations when reported.
void report(benchmark::State& state, double wall, double cpu) {
  state.SetIterationTime(wall);
  state.counters["cpu_s"].value += cpu;
  state.counters["cpu_s"].flags = benchmark::Counter::kAvgIterations;
  state.counters["MiB_per_s"].value += static_cast<double>(kSize) / (1 << 20) / wall;
  state.counters["MiB_per_s"].flags = benchmark::Counter::kAvgIterations;
}

void BM_DownloadPackageState(benchmark::State& state) {
  Environment& e = env();
  for (auto _ : state) {
    clearTarget();
    double wall = 0, cpu = 0;
    const bool ok = inChild(
        [&] {
          ConfigXml config;
          config.setPackageDownloadLocation(e.target);
          ESDMetaData metaData(&config);
          metaData.packageData = std::make_unique<SinglePackageData>(&config);
          metaData.packageData->downloadUrl = e.url;
          metaData.packageData->headUrl = e.url;
          metaData.packageData->downloadFileName = "package.bin";
          metaData.packageData->downloadFileSize = std::to_string(kSize);
          MessageGateway gateway;
          gateway.initialize("", &dropMessage);
          DownloadState manager(&config, ApplicationMode::KelpPackageDownload, &gateway, nullptr, &metaData);
          manager.downloadPackage();
          gateway.finalize();
          return fs::exists(e.target + "/package.bin") && fs::file_size(e.target + "/package.bin") == kSize;
        },
        wall, cpu);
    if (!ok) state.SkipWithError("the download state did not fetch the package");
    report(state, wall, cpu);
  }
}

void BM_CurlOutput(benchmark::State& state) {
  Environment& e = env();
  const std::string ca = e.certs->caFile();
  for (auto _ : state) {
    clearTarget();
    double wall = 0, cpu = 0;
    const std::string out = e.target + "/package.bin";
    const bool ok = inChild(
        [&] {
          execlp("curl", "curl", "-s", "-f", "--cacert", ca.c_str(), "-o", out.c_str(), e.url.c_str(),
                 static_cast<char*>(nullptr));
          return false;
        },
        wall, cpu);
    if (!ok || fs::file_size(out) != kSize) state.SkipWithError("curl did not fetch the package");
    report(state, wall, cpu);
  }
}

BENCHMARK(BM_DownloadPackageState)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_CurlOutput)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_env.reset();
  return 0;
}
