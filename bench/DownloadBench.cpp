// Whole downloads from Debian's nginx on 127.0.0.1: the engine (dle_fetch,
// the engine's exported functions in a program of their own) against
// `aria2c -x N -s N -k 2M` and `curl -o`, on the same file in the same run.
// - Download/*: a 1 GiB file, nothing limited, 1, 4 and 12 connections.
// - Limited/*: a 64 MiB file behind nginx's per-connection limit_rate of
//   1 MB/s, where splitting the file over connections must pay off.
// - PAIR lines, first: the engine and its peer alternately, on the same file:
//   fast read mode at 1, 4 and 12 connections against curl -o FILE (goals
//   1.10 at 1 connection, 0.50 at 4 and 12); against the network floor, curl
//   -o /dev/null (1 connection, goal 1.25) and the disk floor, dd bs=64k of
//   the same file (12 connections, goal 1.25); the peak memory at 12
//   connections against aria2c's (goal: at most 32 MiB); and the default read
//   mode at 1 connection against its floor, one 10 ms pause per 2 MiB
//   segment (goal: ratio at most 1.05); at 12 connections the transfer alone
//   and the whole run outside the engine's fixed pauses (recorded through
//   LUMORA_PAUSE_LOG) against dd. `--pairs=N` (default 7).
// - With LUMORA_DLE_FETCH_BEFORE=<another dle_fetch> (an earlier build, say),
//   PAIR lines of this engine against that one at 1 and 12 connections and
//   in peak memory, so that a change is measured side by side in one run.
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

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/Pairs.h"
#include "testing/net/TestServers.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kBigSize = 1ull << 30;
constexpr uint64_t kLimitedSize = 64ull << 20;
constexpr int64_t kLimitRate = 1000000;

enum class Tool { Engine, EngineRedfinch, EngineBefore, Aria2c, Curl, CurlToNull, Dd };

std::string engineBefore() {
  const char* env = std::getenv("LUMORA_DLE_FETCH_BEFORE");
  return env ? env : "";
}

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
  // dle_fetch's own "TRANSFER" figure: the wall time without the process's
  // start and the download's (size request, range probe, the connection
  // threads' start); the wall time for the other tools.
  double transferSeconds = 0;
  // The engine's fixed pauses (platform/pauses: the 10 ms before each
  // connection thread, the manager's last turn), their union; 0 for the
  // other tools.
  double pausedSeconds = 0;
  double cpuSeconds = 0;
  double peakMiB = 0;
  bool ok = false;
  int status = -1;
};

// Runs argv[0] with its arguments and measures it; its error output goes to
// `log` (kept for a failing case), its output to `log` + ".out".
Measured runTool(const std::vector<std::string>& args, const std::string& root,
                 const std::string& log) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LUMORA_ROOT=", 12) != 0 && std::strncmp(*e, "LUMORA_PAUSE_LOG=", 17) != 0)
      env.emplace_back(*e);
  env.push_back("LUMORA_ROOT=" + root);
  const std::string pauses = log + ".pauses";
  std::ofstream(pauses, std::ios::trunc).flush();
  env.push_back("LUMORA_PAUSE_LOG=" + pauses);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = log + ".out";
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
  m.transferSeconds = m.wallSeconds;
  std::ifstream printed(out);
  std::string word;
  double seconds = 0;
  while (printed >> word)
    if (word == "TRANSFER" && printed >> seconds) m.transferSeconds = seconds;
  std::ifstream paused(pauses);
  std::string name;
  long long child = 0, start = 0, end = 0;
  std::vector<std::pair<long long, long long>> spans;
  while (paused >> name >> child >> start >> end)
    if (child == pid) spans.emplace_back(start, end);
  std::sort(spans.begin(), spans.end());
  long long covered = 0, reach = 0;
  for (const auto& [from, to] : spans) {
    if (to <= reach) continue;
    covered += to - std::max(from, reach);
    reach = to;
  }
  m.pausedSeconds = static_cast<double>(covered) / 1e9;
  return m;
}

std::vector<std::string> toolArgs(Tool tool, const std::string& url, const std::string& out,
                                  const std::string& name, int connections) {
  const std::string n = std::to_string(connections);
  switch (tool) {
    case Tool::Engine:
    case Tool::EngineRedfinch:
    case Tool::EngineBefore: {
      std::vector<std::string> args = {tool == Tool::EngineBefore ? engineBefore() : DLE_FETCH_PROGRAM,
                                       url, out, name, n};
      if (tool != Tool::Engine) args.push_back("redfinch");
      return args;
    }
    case Tool::Aria2c:
      return {"/usr/bin/aria2c", "-x", n, "-s", n, "-k", "2M", "-d", out, "-o", name, "-q",
              "--allow-overwrite=true", "--auto-file-renaming=false", url};
    case Tool::Curl: return {"/usr/bin/curl", "-s", "-o", out + "/" + name, url};
    case Tool::CurlToNull: return {"/usr/bin/curl", "-s", "-o", "/dev/null", url};
    case Tool::Dd:
      return {"/usr/bin/dd", "if=" + servers().dir + "/www/" + name, "of=" + out + "/" + name,
              "bs=64k", "status=none"};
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
  if (tool != Tool::CurlToNull && !sameContent(s.dir + "/www/big.bin", target)) {
    error = "the downloaded file differs from the original";
    return false;
  }
  return true;
}

// Pairs (bench/Pairs.h): the engine and its peer alternately on the big
// file; each side's output is "same" when its file matched the original
// (curl to /dev/null has none to compare and counts as matching).
enum class Figure { Wall, Peak, Transfer, OutsidePauses };
lumora::bench::Side fetchSide(Tool tool, int connections, Figure figure) {
  Measured m;
  std::string error;
  lumora::bench::Side side;
  side.ok = fetchBig(tool, connections, m, error);
  if (!side.ok) std::fprintf(stderr, "%s\n", error.c_str());
  side.seconds = figure == Figure::Peak            ? m.peakMiB
                 : figure == Figure::Transfer      ? m.transferSeconds
                 : figure == Figure::OutsidePauses ? m.wallSeconds - m.pausedSeconds
                                                   : m.wallSeconds;
  side.output = side.ok ? "same" : error;
  return side;
}

void downloadPairs(int pairs) {
  using lumora::bench::runPairs;
  const Tool fast = Tool::EngineRedfinch;
  auto ours = [&](int n, Figure f = Figure::Wall) { return [=] { return fetchSide(fast, n, f); }; };
  auto peer = [&](Tool t, int n, Figure f = Figure::Wall) {
    return [=] { return fetchSide(t, n, f); };
  };
  const Figure peak = Figure::Peak, transfer = Figure::Transfer, outside = Figure::OutsidePauses;
  runPairs("1 GiB, 1 connection (goal <= 1.10)", "curl -o FILE", pairs, ours(1),
           peer(Tool::Curl, 1), 1, "s");
  runPairs("1 GiB, 4 connections (goal <= 0.50)", "curl -o FILE", pairs, ours(4),
           peer(Tool::Curl, 1), 1, "s");
  runPairs("1 GiB, 12 connections (goal <= 0.50)", "curl -o FILE", pairs, ours(12),
           peer(Tool::Curl, 1), 1, "s");
  runPairs("1 GiB, 1 connection (goal <= 1.25)", "curl -o /dev/null", pairs, ours(1),
           peer(Tool::CurlToNull, 1), 1, "s");
  runPairs("1 GiB, 12 connections (goal <= 1.25)", "dd bs=64k", pairs, ours(12),
           peer(Tool::Dd, 1), 1, "s");
  // The transfer alone: the engine's time from its connection threads' start
  // to the end, against the peers' whole run (their start is a few ms).
  runPairs("1 GiB, 4 connections, transfer", "dd bs=64k", pairs, ours(4, transfer),
           peer(Tool::Dd, 1), 1, "s");
  runPairs("1 GiB, 12 connections, transfer (goal <= 1.25)", "dd bs=64k", pairs,
           ours(12, transfer), peer(Tool::Dd, 1), 1, "s");
  // The whole run without the pauses the design fixes (12 x 10 ms before
  // the connection threads, the manager's last 10 ms turn): the process's
  // start, the size request and range probe, the transfer and the end.
  runPairs("1 GiB, 12 connections, outside the fixed pauses (goal <= 1.25)", "dd bs=64k", pairs,
           ours(12, outside), peer(Tool::Dd, 1), 1, "s");
  runPairs("1 GiB, 4 connections, transfer", "curl -o FILE", pairs, ours(4, transfer),
           peer(Tool::Curl, 1), 1, "s");
  runPairs("1 GiB, 12 connections, transfer", "curl -o FILE", pairs, ours(12, transfer),
           peer(Tool::Curl, 1), 1, "s");
  runPairs("peak memory, 12 connections (goal <= 32 MiB)", "aria2c -x12", pairs, ours(12, peak),
           peer(Tool::Aria2c, 12, peak), 1, "MiB");
  // The default read mode against its floor, one 10 ms pause per 2 MiB
  // segment: a fixed time, so the "peer" only returns it.
  const double floor = static_cast<double>(kBigSize / (2u << 20)) * 0.010;
  runPairs("default mode, 1 connection (goal <= 1.05)", "its floor", pairs,
           [] { return fetchSide(Tool::Engine, 1, Figure::Wall); },
           [floor] { return lumora::bench::Side{floor, "same", true}; }, 1, "s");
  if (engineBefore().empty()) return;
  runPairs("1 GiB, 1 connection, against the earlier engine", "engine before", pairs, ours(1),
           peer(Tool::EngineBefore, 1), 1, "s");
  runPairs("1 GiB, 12 connections, against the earlier engine", "engine before", pairs, ours(12),
           peer(Tool::EngineBefore, 12), 1, "s");
  runPairs("1 GiB, 4 connections, against the earlier engine", "engine before", pairs, ours(4),
           peer(Tool::EngineBefore, 4), 1, "s");
  runPairs("peak memory, 12 connections, against the earlier engine", "engine before", pairs,
           ours(12, peak), peer(Tool::EngineBefore, 12, peak), 1, "MiB");
}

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

int main(int argc, char** argv) {
  const int pairs = lumora::bench::takePairsFlag(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  downloadPairs(pairs);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return lumora::bench::pairsExitCode();
}
