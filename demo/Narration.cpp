/*
 * Reports a demo's progress and tallies its checks on standard output. A caller polls through
 * followWhile, reads what a growing log gained with a FileFollower and passes the text to a
 * Narrator, which stamps it with the seconds since its own construction. Failed checks add to one
 * counter for the whole process, which the demo reads at its end to choose its exit code.
 */
#include "Narration.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "testing/ChildProcess.h"

namespace demo {

void streamLines() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

Narrator::Narrator(std::string who) : who_(std::move(who)), start_(std::chrono::steady_clock::now()) {}

void Narrator::say(const std::string& text) const {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::printf("  [%6.1f s] %s: %s\n", seconds, who_.c_str(), text.c_str());
  std::fflush(stdout);
}

// offset_ counts the bytes already read and partial_ holds an unfinished line between calls. If
// the file gains "ab\ncd", this returns "ab" and keeps "cd"; a later "e\n" completes "cde".
std::vector<std::string> FileFollower::newLines(bool flush) {
  std::ifstream in(path_, std::ios::binary);
  if (in) {
    in.seekg(0, std::ios::end);
    const long long size = static_cast<long long>(in.tellg());
    if (size < offset_) offset_ = 0;  // started anew
    if (size > offset_) {
      std::string more(static_cast<size_t>(size - offset_), '\0');
      in.seekg(offset_);
      in.read(more.data(), static_cast<std::streamsize>(more.size()));
      // The read may return less than the size promised, so offset_ advances only by the bytes
      // that arrived.
      more.resize(static_cast<size_t>(in.gcount()));
      offset_ += static_cast<long long>(more.size());
      partial_ += more;
    }
  }
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at = partial_.find_first_of("\r\n"); at != std::string::npos;
       at = partial_.find_first_of("\r\n", from)) {
    // Empty pieces are dropped, so "\r\n" ends one line, not two, and blank lines are not
    // reported.
    if (at > from) lines.push_back(partial_.substr(from, at - from));
    from = at + 1;
  }
  partial_.erase(0, from);
  if (flush && !partial_.empty()) {
    lines.push_back(partial_);
    partial_.clear();
  }
  return lines;
}

void followWhile(const std::function<bool()>& running, const std::function<void()>& poll, pid_t child) {
  while (running()) {
    poll();
    lumora::testing::sleepUntilEnded(child, 25);
  }
  // Picks up what was written between the last poll and the end.
  poll();
}

std::string freshRunFolder(const std::string& runFolder) {
  std::filesystem::remove_all(runFolder);
  std::filesystem::create_directories(runFolder);
  // canonical needs an existing path, so the folder is created first.
  const std::string folder = std::filesystem::canonical(runFolder).string();
  setenv("TMPDIR", folder.c_str(), 1);
  return folder;
}

void recordRoot(const std::string& runFolder, const std::string& root, const std::string& step) {
  const std::string file = runFolder + "/system-root" + (step.empty() ? "" : "." + step);
  std::ofstream out(file, std::ios::trunc);
  out << root << "\n";
  // Flushing here brings a write error to light; the destructor would swallow it.
  if (!out.flush()) check(false, "the root's path written to " + file);
}

int progressPercent(const std::string& line) {
  static const std::regex progress("Progress: (-?[0-9]+)%");
  std::smatch m;
  return std::regex_search(line, m, progress) ? std::stoi(m[1]) : -1;
}

namespace {
long long monotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}
}  // namespace

Span::Span(std::string step) : step_(std::move(step)), start_(monotonicNs()) {}

Span::~Span() {
  // The span ends when its scope does, so the object must live exactly as long as the step.
  if (!std::getenv("LUMORA_PAUSE_LOG")) return;
  std::printf("SPAN %s %lld %lld\n", step_.c_str(), start_, monotonicNs());
  std::fflush(stdout);
}

namespace {
int failures = 0;
}  // namespace

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::printf("  CHECK FAILED: %s\n", what.c_str());
    ++failures;
  }
}

int failedChecks() { return failures; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Empty text gives an empty vector, so test for that before taking the first element.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string firstLineWith(const std::string& text, const std::string& part) {
  for (const std::string& line : lines(text))
    if (contains(line, part)) return line;
  return "";
}

}  // namespace demo
