#pragma once
// What the demo says while its programs work: one line per event they log
// or print, as it happens, with the seconds since the step began.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace demo {

// Every line a demo writes reaches its reader as it is written, also when
// standard output is a pipe (a CI log), where it would otherwise wait in a
// block buffer until the end: standard output line-buffered, standard error
// unbuffered. Each demo's main calls it first.
void streamLines();

class Narrator {
 public:
  explicit Narrator(std::string who);
  // "  [  3.4 s] who: text", flushed at once.
  void say(const std::string& text) const;

 private:
  std::string who_;
  std::chrono::steady_clock::time_point start_;
};

// A file another process appends to, read as it grows; one that appears
// later is picked up then. A line ends at "\n" or "\r" (progress printed in
// place ends at "\r").
class FileFollower {
 public:
  explicit FileFollower(std::string path) : path_(std::move(path)) {}
  // The lines completed since the last call; with `flush` also the rest.
  std::vector<std::string> newLines(bool flush = false);

 private:
  std::string path_;
  long long offset_ = 0;
  std::string partial_;
};

// Calls `poll` every 25 ms while `running` says so, and once
// more after it stopped. With the `child` that `running` watches, a turn
// ends early when the child ends.
void followWhile(const std::function<bool()>& running, const std::function<void()>& poll, pid_t child = 0);

// A demo's checks: a failed one prints "  CHECK FAILED: what" and is counted.
void check(bool ok, const std::string& what);
int failedChecks();

bool contains(const std::string& text, const std::string& part);
std::vector<std::string> lines(const std::string& text);
// The first line of `text` holding `part`, or "".
std::string firstLineWith(const std::string& text, const std::string& part);

// Empties `runFolder` (made when missing) and makes it the folder of every
// temporary file of the run (TMPDIR): sandboxes, certificates, X servers'
// folders. Its canonical path.
std::string freshRunFolder(const std::string& runFolder);

// Records a kept system root where docs/running.md finds it: the file
// "system-root" of the run folder, or "system-root.<step>" when the run
// keeps several, holding the root's path and a newline.
void recordRoot(const std::string& runFolder, const std::string& root, const std::string& step = "");

// The percent of a "Progress: 15%" line, or -1.
int progressPercent(const std::string& line);

// The span of one step for the main roads' benchmark, which reads it beside
// the pauses the programs record (LUMORA_PAUSE_LOG): "SPAN <step> <start_ns>
// <end_ns>" on the monotonic clock. Prints nothing without that setting.
class Span {
 public:
  explicit Span(std::string step);
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  std::string step_;
  long long start_;
};

}  // namespace demo
