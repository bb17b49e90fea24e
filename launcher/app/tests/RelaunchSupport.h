#pragma once
// Running the launcher (or the relaunch probe in its bundle) as a given user
// in a sandbox, and a helper tool that answers with scripted texts.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/processes/Processes.h"
#include "platform/xpc/XPCConnection.h"
#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/LauncherBundle.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"

namespace relaunch {

constexpr const char* kHelperLabel = "com.zarvo.zqz.installer.v2";
constexpr const char* kElevatedRuns = "/private/var/db/lumora/ElevatedRuns";
constexpr const char* kElevatedExit = "/private/var/db/lumora/ElevatedExit";
constexpr const char* kRootLog = "/Library/Logs/Lumora/ZQZ/ZQZ.log";

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

inline std::vector<std::string> split(const std::string& line, char separator = '|') {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = line.find(separator, start)) != std::string::npos; start = at + 1)
    parts.push_back(line.substr(start, at - start));
  parts.push_back(line.substr(start));
  return parts;
}

struct Run {
  int exitCode = -1;
  std::string output;
};

// A started program: as `user` (empty: this process's user), with the
// sandbox's root, its output in a file of the sandbox.
class Started {
 public:
  // `environment`: more variables ("NAME=value").
  Started(lumora::testing::Sandbox& box, const std::vector<std::string>& argv,
          const std::string& user = "", const std::string& root = "",
          const std::vector<std::string>& environment = {})
      : output_(box.root() + "/output-" + std::to_string(counter()++) + ".txt") {
    const int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const passwd* entry = user.empty() ? nullptr : getpwnam(user.c_str());
    std::vector<std::string> env = {"LUMORA_ROOT=" + (root.empty() ? box.root() : root),
                                    "PATH=/usr/bin:/bin", "HOME=/nonexistent"};
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> envp, args;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> copy = argv;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      lumora::testing::closeDescriptorsAtExec();
      setpgid(0, 0);
      if (entry && (initgroups(entry->pw_name, entry->pw_gid) != 0 ||
                    setgid(entry->pw_gid) != 0 || setuid(entry->pw_uid) != 0))
        _exit(120);
      const std::string cwd = (root.empty() ? box.root() : root);
      if (chdir(cwd.c_str()) != 0) _exit(121);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    ::close(out);
  }
  ~Started() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // Waits up to `timeout` for the end; the exit code, or -1.
  Run wait(std::chrono::seconds timeout = std::chrono::seconds(180)) {
    Run run;
    int status = 0;
    const auto ended = [&] { return waitpid(pid_, &status, WNOHANG) == pid_; };
    if (!reaped_ && lumora::testing::waitUntil(ended, timeout)) {
      reaped_ = true;
      if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    }
    run.output = output();
    return run;
  }
  std::string output() const { return lumora::testing::readWholeFile(output_); }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::string output_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

inline Run runAs(lumora::testing::Sandbox& box, const std::vector<std::string>& argv,
                 const std::string& user = "") {
  Started started(box, argv, user);
  return started.wait();
}

// The launcher's bundle laid into the sandbox with the probe as its
// executable; the executable's path.
inline std::string layProbe(lumora::testing::Sandbox& box,
                            const lumora::testing::LauncherBundle& layout) {
  const std::string program = lumora::testing::layLauncherBundle(box, LAUNCHER_BUNDLE, layout);
  std::filesystem::copy_file(RELAUNCH_PROBE, program,
                             std::filesystem::copy_options::overwrite_existing);
  chmod(program.c_str(), 0755);
  return program;
}

// Hands a folder tree of the sandbox to a user (for a run as that user).
inline void handTo(const std::string& path, const std::string& user) {
  const passwd* entry = getpwnam(user.c_str());
  if (!entry) return;
  namespace fs = std::filesystem;
  if (::chown(path.c_str(), entry->pw_uid, entry->pw_gid) != 0) return;
  if (!fs::is_directory(path)) return;
  for (const auto& item : fs::recursive_directory_iterator(path))
    (void)::lchown(item.path().c_str(), entry->pw_uid, entry->pw_gid);
}

inline pid_t toolPid(const lumora::testing::Sandbox& box) {
  std::ifstream in(box.path(std::string("/private/var/run/") + kHelperLabel + ".pid"));
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// Stops a helper tool that a blessing started (by its recorded pid).
inline void stopTool(const lumora::testing::Sandbox& box) {
  const pid_t pid = toolPid(box);
  if (pid <= 1 || pid == getpid()) return;
  kill(pid, SIGTERM);
  lumora::testing::waitUntil([&] { return !lumora::platform::processes::isAlive(pid); },
                             std::chrono::seconds(5));
}

// A helper tool that answers each request with the next scripted text and
// records what it was sent; "<close>" closes without an answer. It stands
// for a tool installed by root that serves: the installed file is the
// stand-in's and the pid file names this process, so a user who cannot
// install is blessed by it.
class ScriptedTool {
 public:
  ScriptedTool(lumora::testing::Sandbox& box, std::vector<std::string> answers)
      : answers_(std::move(answers)) {
    box.installProgram(std::string("/Library/PrivilegedHelperTools/") + kHelperLabel,
                       HELPERTOOL_PROGRAM);
    chmod(box.path(std::string("/Library/PrivilegedHelperTools/") + kHelperLabel).c_str(), 0544);
    box.writeFile(std::string("/private/var/run/") + kHelperLabel + ".pid",
                  std::to_string(getpid()) + "\n");
    listener_ = lumora::platform::xpc::listenAt(lumora::platform::xpc::servicePath(kHelperLabel));
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedTool() {
    shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }

 private:
  void serve() {
    size_t next = 0;
    while (next < answers_.size()) {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      while (next < answers_.size() && lumora::platform::xpc::readFrame(client, request)) {
        {
          std::lock_guard<std::mutex> hold(mutex_);
          requests_.push_back(request);
        }
        const std::string answer = answers_[next++];
        if (answer == "<close>") break;
        lumora::platform::xpc::writeFrame(client, answer);
      }
      ::close(client);
    }
  }
  std::vector<std::string> answers_;
  int listener_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace relaunch
