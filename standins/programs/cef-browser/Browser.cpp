// The desktop app's browser process, as far as its helper processes see it:
// starts the helper for each process a scenario names, drives its renderer
// over an inherited socket and records, in order, everything the renderer
// reports.
//
//   standin_cef_browser --helper=<program> --scenario=<file> --record=<file>
//
// The scenario is a JSON object {"processes": [{"args": [...], "steps":
// [...]}, ...]}. Steps are renderer commands ("createBrowser" with "browser"
// and optional "extra", "createContext" and "releaseContext" with
// "context", "runScript" with "context" and "script", "processMessage" with
// "browser", "name" and "args") or {"op": "waitFor", "kind": K, "count": N,
// "timeoutMs": T}, which waits until the process's record holds N lines of
// kind K. The record holds one JSON object a line, each with "process" (its
// index) and "kind": "start", "extension", "record" (a page's record(value),
// its JSON as "value", "<undefined>" when it has none), "message" (a process
// message a page sent), "exception", "handled", "error", "exit" ("code") or
// "signal" ("signal"). Exit status 0 once every process was run.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "standins/libraries/cef/Wire.h"
#include "utility/JsonReading.h"

extern char** environ;

namespace {

using lumora::cefwire::Channel;
using Clock = std::chrono::steady_clock;

constexpr int kCommandTimeoutMs = 30000;
constexpr int kExitTimeoutMs = 30000;

class Record {
 public:
  explicit Record(const std::string& path) : out_(path, std::ios::trunc) {}
  bool ok() const { return out_.good(); }
  void add(int process, const std::string& kind, Json::Value fields) {
    fields["process"] = process;
    fields["kind"] = kind;
    out_ << lumora::cefwire::toLine(fields) << "\n";
    out_.flush();
    ++counts_[kind];
  }
  int count(const std::string& kind) const {
    auto it = counts_.find(kind);
    return it == counts_.end() ? 0 : it->second;
  }
  void resetCounts() { counts_.clear(); }

 private:
  std::ofstream out_;
  std::map<std::string, int> counts_;
};

// One note of the renderer into the record; true for the end of a command.
bool note(Record& record, int process, Json::Value message) {
  const std::string op = message.get("op", "").asString();
  message.removeMember("op");
  if (op == "done") {
    if (message.isMember("error")) {
      Json::Value e;
      e["text"] = message["error"];
      record.add(process, "error", e);
    }
    return true;
  }
  if (op == "record") {
    Json::Value value("<undefined>");
    if (message.isMember("json")) {
      const std::string text = message["json"].asString();
      Json::Value parsed;
      if (KIVAUtils::parseJsonText(text, parsed)) value = parsed;
      message.removeMember("json");
    }
    message["value"] = value;
  }
  record.add(process, op, message);
  return false;
}

void error(Record& record, int process, const std::string& text) {
  Json::Value e;
  e["text"] = text;
  record.add(process, "error", e);
}

pid_t spawnHelper(const std::string& helper, const std::vector<std::string>& args, int childFd) {
  std::vector<std::string> argv{helper};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(std::string("--") + lumora::cefwire::kIpcSwitch + "=3");
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, childFd, 3);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, helper.c_str(), &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

void waitForExit(Record& record, int process, pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kExitTimeoutMs);
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) return error(record, process, "wait failed");
    if (Clock::now() > deadline) {
      error(record, process, "no exit in time");
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Json::Value e;
  if (WIFEXITED(status)) {
    e["code"] = WEXITSTATUS(status);
    record.add(process, "exit", e);
  } else {
    e["signal"] = WTERMSIG(status);
    record.add(process, "signal", e);
  }
}

int remainingMs(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

void runProcess(Record& record, int index, const std::string& helper,
                const Json::Value& process) {
  record.resetCounts();
  std::vector<std::string> args;
  for (const auto& a : process["args"]) args.push_back(a.asString());
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return error(record, index, "socketpair failed");
  // The child's end must not already be descriptor 3, which dup2 would leave
  // close-on-exec.
  const int childFd = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
  close(fds[1]);
  Json::Value start;
  start["args"] = Json::Value(Json::arrayValue);
  for (const auto& a : args) start["args"].append(a);
  record.add(index, "start", start);
  const pid_t pid = spawnHelper(helper, args, childFd);
  close(childFd);
  if (pid < 0) {
    close(fds[0]);
    return error(record, index, "cannot start " + helper);
  }
  Channel channel(fds[0]);
  bool open = true;
  for (const auto& step : process["steps"]) {
    if (!open) break;
    const std::string op = step.get("op", "").asString();
    Json::Value message;
    if (op == "waitFor") {
      const std::string kind = step.get("kind", "record").asString();
      const int count = step.get("count", 1).asInt();
      const auto deadline = Clock::now() + std::chrono::milliseconds(
                                               step.get("timeoutMs", kCommandTimeoutMs).asInt());
      while (record.count(kind) < count) {
        const int got = channel.receive(message, remainingMs(deadline));
        if (got < 0) open = false;
        if (got <= 0) {
          error(record, index, "waitFor " + kind + ": " + (got < 0 ? "closed" : "timed out"));
          break;
        }
        note(record, index, message);
      }
      continue;
    }
    if (!channel.send(step)) {
      error(record, index, "renderer gone before " + op);
      open = false;
      break;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kCommandTimeoutMs);
    for (;;) {
      const int got = channel.receive(message, remainingMs(deadline));
      if (got <= 0) {
        error(record, index, op + ": " + (got < 0 ? "renderer gone" : "no answer in time"));
        open = got == 0;
        break;
      }
      if (note(record, index, message)) break;
    }
  }
  Json::Value quit;
  quit["op"] = "quit";
  if (open) channel.send(quit);
  // What the renderer still reports before it ends.
  Json::Value message;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kExitTimeoutMs);
  while (channel.receive(message, remainingMs(deadline)) == 1) note(record, index, message);
  close(fds[0]);
  waitForExit(record, index, pid);
}

std::string option(int argc, char** argv, const std::string& name) {
  const std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind(prefix, 0) == 0) return argv[i] + prefix.size();
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const std::string helper = option(argc, argv, "helper");
  const std::string scenarioPath = option(argc, argv, "scenario");
  const std::string recordPath = option(argc, argv, "record");
  if (helper.empty() || scenarioPath.empty() || recordPath.empty()) {
    std::cerr << "usage: " << argv[0] << " --helper=<program> --scenario=<file> --record=<file>\n";
    return 2;
  }
  std::ifstream in(scenarioPath);
  Json::Value scenario;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!in || !Json::parseFromStream(builder, in, &scenario, &errors) || !scenario.isObject() ||
      !scenario["processes"].isArray()) {
    std::cerr << "bad scenario " << scenarioPath << ": " << errors << "\n";
    return 2;
  }
  Record record(recordPath);
  if (!record.ok()) {
    std::cerr << "cannot write " << recordPath << "\n";
    return 2;
  }
  int index = 0;
  for (const auto& process : scenario["processes"]) runProcess(record, index++, helper, process);
  return 0;
}
