#pragma once
// Ours against a peer, alternately: one warm-up of each, then `pairs` pairs
// whose order alternates (ours first, then the peer first), so a change in the
// machine's load falls on both sides alike. Each side returns what it measured
// (seconds, lower is better) and the output it produced; a pair whose outputs
// differ marks the comparison failed, and a failed comparison makes the
// program exit non-zero (pairsExitCode()).
//
// Printed per comparison: each side's median, the median and min-max of the
// per-pair ratio ours / peer, whether every output matched, and the load
// average at the start and the end.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace lumora::bench {

struct Side {
  double seconds = 0;
  std::string output;  // what the run produced, compared with the other side's
  bool ok = true;      // the run itself succeeded
};

struct PairsResult {
  double ours = 0, peer = 0;              // medians, seconds
  double median = 0, min = 0, max = 0;    // of the ratio ours / peer
  bool same = true;
};

inline double loadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

inline bool& pairsFailed() {
  static bool failed = false;
  return failed;
}
inline int pairsExitCode() { return pairsFailed() ? 1 : 0; }

inline double medianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// `--pairs=N` taken out of argv (at least 5); other arguments stay.
inline int takePairsFlag(int& argc, char** argv, int fallback = 7) {
  int pairs = fallback;
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    if (!std::strncmp(argv[i], "--pairs=", 8))
      pairs = std::max(5, std::atoi(argv[i] + 8));
    else
      argv[out++] = argv[i];
  }
  argc = out;
  argv[argc] = nullptr;
  return pairs;
}

// `per` scales the printed medians (e.g. 1e3 for ms) with `unit` their name.
inline PairsResult runPairs(const std::string& name, const std::string& peerName, int pairs,
                            const std::function<Side()>& ours, const std::function<Side()>& peer,
                            double per = 1e3, const char* unit = "ms") {
  const double loadStart = loadAverage();
  PairsResult r;
  auto check = [&](const Side& a, const Side& b) {
    if (!a.ok || !b.ok || a.output != b.output) r.same = false;
  };
  check(ours(), peer());  // warm-up, not counted
  std::vector<double> mine, theirs, ratios;
  for (int i = 0; i < pairs; ++i) {
    Side a, b;
    if (i % 2 == 0) {
      a = ours();
      b = peer();
    } else {
      b = peer();
      a = ours();
    }
    check(a, b);
    mine.push_back(a.seconds);
    theirs.push_back(b.seconds);
    ratios.push_back(b.seconds > 0 ? a.seconds / b.seconds : 0);
  }
  r.ours = medianOf(mine);
  r.peer = medianOf(theirs);
  r.median = medianOf(ratios);
  r.min = *std::min_element(ratios.begin(), ratios.end());
  r.max = *std::max_element(ratios.begin(), ratios.end());
  std::printf(
      "PAIR %-40s ours %9.3f %s  %s %9.3f %s  ratio %.3fx (%.3f-%.3f) over %d pairs  "
      "output %s  load %.2f -> %.2f\n",
      name.c_str(), r.ours * per, unit, peerName.c_str(), r.peer * per, unit, r.median, r.min,
      r.max, pairs, r.same ? "same" : "DIFFERS", loadStart, loadAverage());
  std::fflush(stdout);
  if (!r.same) pairsFailed() = true;
  return r;
}

}  // namespace lumora::bench
