// Whole downloads from Debian's nginx on 127.0.0.1: the engine (dle_fetch,
// the engine's exported functions in a program of their own) against
// `aria2c -x N -s N -k 2M` and `curl -o`, on the same file in the same run.
// - Download/*: a 1 GiB file, nothing limited, 1, 4 and 12 connections.
// - Limited/*: a 64 MiB file behind nginx's per-connection limit_rate of
//   1 MB/s, where splitting the file over connections must pay off.
// - Pair/*: the engine and its peer in every iteration, on the same file:
//   fast read mode at 1, 4 and 12 connections against curl (ratio = ours_s /
//   peer_s; goals 1.10 at 1 connection, 0.50 at 4 and 12), the peak memory
//   at 12 connections against aria2c's (goal: at most 64 MiB), and the
//   default read mode at 1 connection against its floor, one 10 ms pause
//   per 2 MiB segment (goal: ratio at most 1.05).
// Every tool runs as a child process; a case reports its wall time (the
// benchmark's time), cpu_s (user and system time of the child) and
// peak_MiB (the child's peak resident memory), and MiB_per_s. Every file
// fetched is compared with the original. The inputs are made once and kept in
// LUMORA_BENCH_DATA (default: a folder beside this program).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testing/net/TestServers.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kBigSize = 1ull << 30;
constexpr uint64_t kLimitedSize = 64ull << 20;
constexpr int64_t kLimitRate = 1000000;

enum class Tool { Engine, EngineRedfinch, Aria2c, Curl };

std::string dataDir() {
  const char* env = std::getenv("LUMORA_BENCH_DATA");
  std::string dir = env && *env ? env : (fs::canonical("/proc/self/exe").parent_path() / "bench-data").string();
  fs::create_directories(dir + "/www");
  fs::create_directories(dir + "/out");
  fs::create_directories(dir + "/root");
  return dir;
}

// Random bytes that no transfer can compress.
void makeFile(const std::string& path, uint64_t size) {
  if (fs::exists(path) && fs::file_size(path) == size) return;
  std::ofstream out(path + ".part", std::ios::binary);
  std::vector<uint64_t> block(1 << 17);
  uint64_t x = 0x2545F4914F6CDD1Dull ^ size;
  for (uint64_t written = 0; written < size; written += block.size() * 8) {
    for (auto& v : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = x;
    }
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min<uint64_t>(block.size() * 8, size - written)));
  }
  out.close();
  fs::rename(path + ".part", path);
}

bool sameContent(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb || fs::file_size(a) != fs::file_size(b)) return false;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() ||
        std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0)
      return false;
  }
  return true;
}

struct Servers {
  std::string dir = dataDir();
  std::unique_ptr<lumora::testing::NginxServer> plain;
  std::unique_ptr<lumora::testing::NginxServer> limited;
  Servers() {
    makeFile(dir + "/www/big.bin", kBigSize);
    makeFile(dir + "/www/limited.bin", kLimitedSize);
    lumora::testing::NginxServer::Options options;
    options.docRoot = dir + "/www";
    // One worker process serves every connection on one core, about 2.2 GB/s
    // here, and would measure that core rather than the downloaders.
    options.workers = 4;
    plain = std::make_unique<lumora::testing::NginxServer>(options);
    options.limitRate = kLimitRate;
    limited = std::make_unique<lumora::testing::NginxServer>(options);
  }
};

Servers& servers() {
  static Servers s;
  return s;
}

struct Measured {
  double wallSeconds = 0;
  double cpuSeconds = 0;
  double peakMiB = 0;
  bool ok = false;
  int status = -1;
};

// Runs argv[0] with its arguments and measures it; its error output goes to
// `log` (kept for a failing case).
Measured runTool(const std::vector<std::string>& args, const std::string& root,
                 const std::string& log) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LUMORA_ROOT=", 12) != 0) env.emplace_back(*e);
  env.push_back("LUMORA_ROOT=" + root);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Measured m;
  pid_t pid = -1;
  const auto begin = std::chrono::steady_clock::now();
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return m;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return m;
  m.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  m.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  m.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  m.status = status;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

std::vector<std::string> toolArgs(Tool tool, const std::string& url, const std::string& out,
                                  const std::string& name, int connections) {
  const std::string n = std::to_string(connections);
  switch (tool) {
    case Tool::Engine:
    case Tool::EngineRedfinch: {
      std::vector<std::string> args = {DLE_FETCH_PROGRAM, url, out, name, n};
      if (tool == Tool::EngineRedfinch) args.push_back("redfinch");
      return args;
    }
    case Tool::Aria2c:
      return {"/usr/bin/aria2c", "-x", n, "-s", n, "-k", "2M", "-d", out, "-o", name, "-q",
              "--allow-overwrite=true", "--auto-file-renaming=false", url};
    case Tool::Curl: return {"/usr/bin/curl", "-s", "-o", out + "/" + name, url};
  }
  return {};
}

// One download of the big file into a clean output folder, checked.
bool fetchBig(Tool tool, int connections, Measured& m, std::string& error) {
  Servers& s = servers();
  const std::string out = s.dir + "/out";
  const std::string target = out + "/big.bin";
  std::error_code ignored;
  for (const char* suffix : {"", ".aria2", ".zordownload", ".zordownload.zord"})
    fs::remove(target + suffix, ignored);
  m = runTool(toolArgs(tool, s.plain->baseURL() + "/big.bin", out, "big.bin", connections),
              s.dir + "/root", s.dir + "/last-tool.log");
  if (!m.ok) {
    error = "the download failed, wait status " + std::to_string(m.status);
    return false;
  }
  if (!sameContent(s.dir + "/www/big.bin", target)) {
    error = "the downloaded file differs from the original";
    return false;
  }
  return true;
}

// The engine and a peer tool in every iteration. With a floor instead of a
// peer, the ratio is to that fixed time.
void BM_Pair(benchmark::State& state, Tool ours, Tool peer, int connections, double floorSeconds) {
  double oursSeconds = 0, peerSeconds = 0, oursPeak = 0, peerPeak = 0;
  for (auto _ : state) {
    Measured o, p;
    std::string error;
    if ((floorSeconds == 0 && !fetchBig(peer, connections == 0 ? 1 : connections, p, error)) ||
        !fetchBig(ours, connections, o, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(o.wallSeconds);
    oursSeconds += o.wallSeconds;
    peerSeconds += floorSeconds > 0 ? floorSeconds : p.wallSeconds;
    oursPeak = std::max(oursPeak, o.peakMiB);
    peerPeak = std::max(peerPeak, p.peakMiB);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["ours_s"] = oursSeconds / runs;
  state.counters[floorSeconds > 0 ? "floor_s" : "peer_s"] = peerSeconds / runs;
  state.counters["ratio"] = oursSeconds / peerSeconds;
  state.counters["ours_peak_MiB"] = oursPeak;
  if (floorSeconds == 0) state.counters["peer_peak_MiB"] = peerPeak;
  state.counters["ours_MiB_per_s"] = static_cast<double>(kBigSize) / (1 << 20) / (oursSeconds / runs);
}

constexpr double kDefaultModeFloor = static_cast<double>(kBigSize / (2u << 20)) * 0.010;

#define PAIR(label, ours, peer, n, floor)                     \
  BENCHMARK_CAPTURE(BM_Pair, label, ours, peer, n, floor)   \
      ->UseManualTime()                                       \
      ->Unit(benchmark::kMillisecond)                         \
      ->Iterations(3)

PAIR(redfinch_1_vs_curl, Tool::EngineRedfinch, Tool::Curl, 1, 0);
PAIR(redfinch_4_vs_curl, Tool::EngineRedfinch, Tool::Curl, 4, 0);
PAIR(redfinch_12_vs_curl, Tool::EngineRedfinch, Tool::Curl, 12, 0);
PAIR(redfinch_12_vs_aria2c_12, Tool::EngineRedfinch, Tool::Aria2c, 12, 0);
PAIR(default_1_vs_its_floor, Tool::Engine, Tool::Engine, 1, kDefaultModeFloor);

void BM_Fetch(benchmark::State& state, Tool tool, int connections, bool limited) {
  Servers& s = servers();
  const std::string name = limited ? "limited.bin" : "big.bin";
  const std::string source = s.dir + "/www/" + name;
  const std::string url = (limited ? s.limited : s.plain)->baseURL() + "/" + name;
  const std::string out = s.dir + "/out";
  const std::string target = out + "/" + name;
  const std::vector<std::string> args = toolArgs(tool, url, out, name, connections);
  double cpu = 0, peak = 0, wall = 0;
  for (auto _ : state) {
    std::error_code ignored;
    fs::remove(target, ignored);
    fs::remove(target + ".aria2", ignored);
    fs::remove(target + ".zordownload", ignored);
    fs::remove(target + ".zordownload.zord", ignored);
    const Measured m = runTool(args, s.dir + "/root", s.dir + "/last-tool.log");
    if (!m.ok) {
      state.SkipWithError(("the download failed, wait status " + std::to_string(m.status)).c_str());
      break;
    }
    if (!sameContent(source, target)) {
      state.SkipWithError("the downloaded file differs from the original");
      break;
    }
    state.SetIterationTime(m.wallSeconds);
    cpu += m.cpuSeconds;
    wall += m.wallSeconds;
    peak = std::max(peak, m.peakMiB);
  }
  const double runs = static_cast<double>(state.iterations());
  if (runs > 0) {
    state.counters["cpu_s"] = cpu / runs;
    state.counters["peak_MiB"] = peak;
    state.counters["MiB_per_s"] =
        static_cast<double>(limited ? kLimitedSize : kBigSize) / (1 << 20) / (wall / runs);
  }
}

#define FETCH(label, tool, n, limited, runs)                              \
  BENCHMARK_CAPTURE(BM_Fetch, label, tool, n, limited)                    \
      ->UseManualTime()                                                   \
      ->Unit(benchmark::kMillisecond)                                     \
      ->Iterations(runs)

// The rest of the tools side by side per connection count.
FETCH(Download_aria2c_1, Tool::Aria2c, 1, false, 3);
FETCH(Download_engine_4, Tool::Engine, 4, false, 3);
FETCH(Download_aria2c_4, Tool::Aria2c, 4, false, 3);
FETCH(Download_engine_12, Tool::Engine, 12, false, 3);

FETCH(Limited_curl_1, Tool::Curl, 1, true, 1);
FETCH(Limited_engine_1, Tool::Engine, 1, true, 1);
FETCH(Limited_aria2c_1, Tool::Aria2c, 1, true, 1);
FETCH(Limited_engine_4, Tool::Engine, 4, true, 1);
FETCH(Limited_aria2c_4, Tool::Aria2c, 4, true, 1);
FETCH(Limited_engine_12, Tool::Engine, 12, true, 1);
FETCH(Limited_aria2c_12, Tool::Aria2c, 12, true, 1);

}  // namespace

BENCHMARK_MAIN();
