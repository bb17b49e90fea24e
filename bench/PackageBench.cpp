// A 1 GiB package served by nginx over https on loopback, made of deflated
// and stored entries, downloaded and unpacked three ways in the same run:
// - the overlapped workflow (type 3): entries are extracted while the
//   download engine is still writing the archive;
// - the manifest workflow (type 0): the download, then the manifest's
//   extract action;
// - `aria2c` (12 connections, 2 MiB pieces) followed by `bsdtar -xf`.
// A second 1 GiB package of raw LZMA2 entries compares the
// overlapped workflow with a download followed by the extractor in LZMA2 mode
// (no public tool reads these entries).
// Each contender runs in a process of its own: wall time and that process's
// peak resident memory (for aria2c + bsdtar the larger of the two; the
// workflows run in a fork of this program, whose own share ForkedBaseline
// shows). A workflow stopped by a recoverable error is resumed, as callers do.
// The packages are made once and kept in LUMORA_BENCH_DATA (default: a
// folder beside this program).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "download/packages/AssetDownloadHandle.h"
#include "testing/services-sim/PackageService.h"
#include "testing/Sandbox.h"
#include "testing/net/TestCertificates.h"
#include "testing/net/TestServers.h"
#include "testing/ZipWriter.h"
#include "utility-services/archives/UnzipHandler.h"
#include "utility-services/validators/ValidatorBase.h"

extern char** environ;

namespace fs = std::filesystem;
namespace pdm = zarvo::PackageDownloadManager;
namespace sim = lumora::standins::sim;
using lumora::testing::ZipWriter;

namespace {

constexpr uint64_t kTarget = 1ull << 30;  // archive size
constexpr size_t kEntrySize = 8u << 20;
constexpr uint32_t kSegment = 2u << 20;

std::string dataDir() {
  const char* env = std::getenv("LUMORA_BENCH_DATA");
  std::string dir = env && *env ? env
                                : (fs::canonical("/proc/self/exe").parent_path() / "bench-data").string();
  fs::create_directories(dir);
  return dir;
}

// Half incompressible, half text-like: a package of binaries and resources.
std::string entryData(size_t index, size_t size) {
  static const char* words[] = {"install", "package", "segment", "volume", "archive",
                                "bundle",  "library", "version", "manifest", "digest",
                                "0x7f3a",  "size=",   "{",       "}",        "\n", "  "};
  std::string out;
  out.reserve(size);
  uint64_t x = 0x9e3779b97f4a7c15ull * (index + 1);
  while (out.size() < size) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    if ((out.size() / 65536) % 2) {
      for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(x >> (i * 8)));
    } else {
      out += words[x % 16];
    }
  }
  out.resize(size);
  return out;
}

struct Package {
  std::string name;
  std::string folder;  // under the document root
  std::string zip;
  uint64_t size = 0;
  std::string manifestWithAction;
  std::string manifestWithoutAction;
};

// Writes <root>/packages/<name>/<name>.zip with its validation file.
Package makePackage(const std::string& root, const std::string& name, bool lzma2) {
  Package p;
  p.name = name;
  p.folder = root + "/packages/" + name;
  p.zip = p.folder + "/" + name + ".zip";
  fs::create_directories(p.folder);
  if (!fs::exists(p.zip) || !fs::exists(p.folder + "/validation.xml")) {
    ZipWriter zip;
    uint64_t written = 0;
    for (size_t i = 0; written < kTarget - kEntrySize; ++i) {
      const std::string entry = "Pkg.app/Contents/" + std::string(i % 3 ? "Resources" : "MacOS") +
                                "/part" + std::to_string(i);
      const std::string data = entryData(i, kEntrySize - (i % 7) * 65536);
      if (lzma2)
        zip.addLzma2(entry, data, ZipWriter::kStored, 1);
      else
        zip.addFile(entry, data, i % 4 ? ZipWriter::kDeflated : ZipWriter::kStored);
      written += i % 4 || lzma2 ? data.size() * 3 / 5 : data.size();
    }
    zip.write(p.zip + ".part");
    fs::rename(p.zip + ".part", p.zip);
    SHA256Validator validator;
    validator.createSignatureFile(p.zip, p.folder + "/validation.xml", kSegment);
  }
  p.size = fs::file_size(p.zip);
  return p;
}

std::string manifest(const Package& p, const std::string& baseURL, bool action) {
  sim::PackageFixture f;
  f.name = p.name;
  f.fileName = p.name + ".zip";
  f.statedSize = p.size;
  f.extractAction = action;
  return sim::PackageService::makeManifestXML(f, baseURL);
}

struct Environment {
  std::unique_ptr<lumora::testing::Sandbox> box;
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<lumora::testing::NginxServer> nginx;
  Package deflated, lzma2;
  std::string ca;
};

// Made on first use and ended by main after the runs (its server and folders
// go with it); the forked measured processes never end it.
Environment* g_env = nullptr;

Environment& env() {
  static Environment* e = [] {
    auto* e = g_env = new Environment();
    const std::string root = dataDir() + "/www";
    // Made in a child: the archives are built in memory, and every measured
    // process is forked from this one, so it must stay small.
    const pid_t maker = fork();
    if (maker == 0) {
      makePackage(root, "deflated", false);
      makePackage(root, "lzma2", true);
      _exit(0);
    }
    int status = 0;
    waitpid(maker, &status, 0);
    e->deflated = makePackage(root, "deflated", false);
    e->lzma2 = makePackage(root, "lzma2", true);
    e->box = std::make_unique<lumora::testing::Sandbox>();
    e->certs = std::make_unique<lumora::testing::TestCertificates>(e->box->makeDir("/certs"));
    e->certs->trustUnderSystemRoot();
    e->ca = e->certs->caFile();
    lumora::testing::NginxServer::Options o;
    o.docRoot = root;
    o.tls = true;
    o.certFile = e->certs->serverCert();
    o.keyFile = e->certs->serverKey();
    e->nginx = std::make_unique<lumora::testing::NginxServer>(o);
    for (Package* p : {&e->deflated, &e->lzma2}) {
      p->manifestWithAction = manifest(*p, e->nginx->baseURL(), true);
      p->manifestWithoutAction = manifest(*p, e->nginx->baseURL(), false);
      std::ofstream(p->folder + "/manifest.xml") << p->manifestWithAction;
    }
    return e;
  }();
  return *e;
}

struct Measure {
  double seconds = 0;
  double peakMiB = 0;
  bool ok = false;
};

// Runs `body` in a child process of its own.
Measure inChild(const std::function<bool()>& body) {
  Measure m;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peakMiB = usage.ru_maxrss / 1024.0;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

Measure spawnAndWait(const std::vector<std::string>& argv) {
  Measure m;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return m;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peakMiB = usage.ru_maxrss / 1024.0;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

// As the callers poll: every 100 ms, resuming after a recoverable stop.
bool runWorkflow(pdm::PDMInputStruct input) {
  pdm::AssetDownloadHandle handle;
  if (handle.initialize(input) != 0 || handle.startWorkflow() != 0) return false;
  for (int resumes = 0;;) {
    pdm::PDMProgressStruct progress;
    handle.getCurrentProgress(progress);
    if (progress.status == 32 || progress.status == 128) return true;
    if (progress.status == 2 && resumes++ < 5) {
      pdm::PDMErrorStruct error;
      handle.getCurrentError(error);
      fprintf(stderr, "resuming after %s\n", error.message.c_str());
      handle.resumeWorkflow();
    } else if (progress.status == 2 || progress.status == 4 || progress.status == 64) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string freshFolder(const std::string& name) {
  const std::string dir = env().box->path("/Users/Shared/" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void report(benchmark::State& state, const Measure& m, uint64_t bytes) {
  if (!m.ok) state.SkipWithError("the run failed");
  state.SetIterationTime(m.seconds);
  state.counters["peak_MiB"] = m.peakMiB;
  if (bytes) state.counters["MiB/s"] = bytes / 1048576.0 / m.seconds;
}

void Overlapped(benchmark::State& state, Package Environment::*which, int32_t encoding) {
  Environment& e = env();
  const Package& p = e.*which;
  for (auto _ : state) {
    const std::string op = freshFolder("type3");
    pdm::PDMInputStruct input;
    input.assetInfo.workflowType = 3;
    input.assetInfo.initiatorData = p.manifestWithoutAction;
    input.assetInfo.operationURL = op;
    input.assetInfo.extractionFolder = op + "/out";
    input.assetInfo.entryEncoding = encoding;
    report(state, inChild([&] { return runWorkflow(input); }), p.size);
  }
}

void DownloadThenExtract(benchmark::State& state, Package Environment::*which) {
  Environment& e = env();
  const Package& p = e.*which;
  const bool lzma2 = which == &Environment::lzma2;
  for (auto _ : state) {
    const std::string op = freshFolder("type0");
    report(state, inChild([&] {
             pdm::PDMInputStruct input;
             input.assetInfo.operationURL = op;
             if (!lzma2) {
               // The manifest's own extract action (ordinary entries).
               input.assetInfo.workflowType = 0;
               input.assetInfo.initiatorURL =
                   e.nginx->baseURL() + "/packages/" + p.name + "/manifest.xml";
               return runWorkflow(input);
             }
             // LZMA2 entries: the download, then the extractor in LZMA2 mode.
             input.assetInfo.workflowType = 2;
             input.assetInfo.initiatorData = p.manifestWithoutAction;
             if (!runWorkflow(input)) return false;
             UnzipHandler unzip;
             unzip.setEntryEncoding(1);
             return unzip.unzip((op + "/" + p.name + ".zip").c_str(), (op + "/out").c_str(), false,
                                UnzipHandler::kEntryMode);
           }),
           p.size);
  }
}

void Aria2ThenBsdtar(benchmark::State& state) {
  Environment& e = env();
  const Package& p = e.deflated;
  for (auto _ : state) {
    const std::string op = freshFolder("aria2");
    const Measure get = spawnAndWait(
        {"/usr/bin/aria2c", "-q", "-x", "12", "-s", "12", "-k", "2M", "--file-allocation=none",
         "--ca-certificate=" + e.ca, "-d", op, "-o", p.name + ".zip",
         e.nginx->baseURL() + "/packages/" + p.name + "/" + p.name + ".zip"});
    fs::create_directories(op + "/out");
    const Measure unpack = spawnAndWait({"/usr/bin/bsdtar", "-xf", op + "/" + p.name + ".zip",
                                         "-C", op + "/out"});
    Measure both;
    both.ok = get.ok && unpack.ok;
    both.seconds = get.seconds + unpack.seconds;
    both.peakMiB = std::max(get.peakMiB, unpack.peakMiB);
    report(state, both, p.size);
    state.counters["aria2c_s"] = get.seconds;
    state.counters["aria2c_MiB"] = get.peakMiB;
    state.counters["bsdtar_MiB"] = unpack.peakMiB;
  }
}

// What a forked process that does nothing shows as its peak: the part of the
// workflows' figures that is this program itself.
void ForkedBaseline(benchmark::State& state) {
  env();
  for (auto _ : state) report(state, inChild([] { return true; }), 0);
}

}  // namespace

BENCHMARK(ForkedBaseline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

#define PACKAGE_RUN(...) \
  BENCHMARK_CAPTURE(__VA_ARGS__)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)

PACKAGE_RUN(Overlapped, deflated_type3, &Environment::deflated, -1);
PACKAGE_RUN(DownloadThenExtract, deflated_type0, &Environment::deflated);
BENCHMARK(Aria2ThenBsdtar)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
PACKAGE_RUN(Overlapped, lzma2_type3, &Environment::lzma2, 1);
PACKAGE_RUN(DownloadThenExtract, lzma2_type2_then_unzip, &Environment::lzma2);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete g_env;
  return 0;
}
