#pragma once
// Runs the built agent in a sandbox root: its bundle four folders below the
// plug-in installer library's stand-in, as the library path wants it, the
// stand-in's call record open to every user, and packages made by the test.
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/Sandbox.h"
#include "testing/ZipWriter.h"

namespace pluginagent::testing {

constexpr const char* kTskFolder = "/Library/Application Support/Zarvo/Zarvo Desktop Common/TSK";
constexpr const char* kCalls = "/private/var/db/lumora/TSK/Calls";

struct AgentResult {
  int status = -1;     // the exit status
  std::string output;  // standard output and error
};

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class AgentRun {
 public:
  // `withLibrary`: whether TSK.dylib lies where the agent looks for it.
  explicit AgentRun(bool withLibrary = true, const std::string& consoleUser = "nobody")
      : sandbox_(options(consoleUser)) {
    program_ = sandbox_.installProgram(
        std::string(kTskFolder) + "/Tools/pluginagent.app/Contents/MacOS/pluginagent",
        std::string(PLUGINAGENT_BUNDLE) + "/Contents/MacOS/pluginagent");
    for (const char* library : {"FerroxMessage5.dylib", "FerroxControl.dylib"})
      sandbox_.installProgram(std::string(kTskFolder) + "/Tools/pluginagent.app/Contents/Frameworks/" + library,
                              std::string(PLUGINAGENT_BUNDLE) + "/Contents/Frameworks/" + library);
    if (withLibrary) sandbox_.installProgram(std::string(kTskFolder) + "/TSK.dylib", TSK_STANDIN);
    // A user who is not root runs here too: the root traversable, the call
    // record's folder open to all, the console user's home its own.
    chmod(sandbox_.root().c_str(), 0755);
    chmod(sandbox_.makeDir("/private/var/db/lumora/TSK").c_str(), 01777);
    if (!consoleUser.empty()) handTo("/Users/" + consoleUser, consoleUser);
    setScenario("");
  }

  lumora::testing::Sandbox& sandbox() { return sandbox_; }
  const std::string& program() const { return program_; }

  // The scenario's top-level entries (plist XML inside <dict>).
  void setScenario(const std::string& entries) {
    scenario_ = sandbox_.writeFile(
        "/tmp/tsk-scenario.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
            "</dict></plist>\n");
    chmod(scenario_.c_str(), 0644);
  }

  // Runs the agent with `arguments`, as `user` (empty: this process's user).
  AgentResult run(const std::vector<std::string>& arguments, const std::string& user = "") {
    std::vector<std::string> argv;
    if (!user.empty()) {
      const passwd* entry = getpwnam(user.c_str());
      if (!entry) return {};
      argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(entry->pw_uid),
              "--regid=" + std::to_string(entry->pw_gid), "--init-groups", "--"};
    }
    argv.push_back(program_);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string output = sandbox_.path("/tmp/agent-output.txt");
    std::remove(output.c_str());
    // The test program's own root is in the environment: the child's replaces it.
    setenv("LUMORA_ROOT", sandbox_.root().c_str(), 1);
    setenv("LUMORA_TSK_SCENARIO", scenario_.c_str(), 1);
    AgentResult result;
    {
      lumora::testing::ChildProcess child(argv, output);
      const int status = child.wait(60000);
      result.status = status < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.output = lumora::testing::readWholeFile(output);
    return result;
  }

  // The library's call record, one line a call.
  std::vector<std::string> calls() const {
    return linesOf(lumora::testing::readWholeFile(sandbox_.path(kCalls)));
  }

  // A package with a manifest and one payload file, at a macOS location
  // readable by every user; returns its path.
  std::string makePackage(const std::string& macPath, const std::string& name,
                          const std::string& version, const std::string& product) {
    lumora::testing::ZipWriter zip;
    zip.addFile("manifest.txt", "name=" + name + "\nversion=" + version + "\nproduct=" + product + "\n");
    zip.addDirectory("payload/");
    zip.addFile("payload/main.js", "// " + name + "\n");
    const std::string path = sandbox_.path(macPath);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    zip.write(path);
    chmod(path.c_str(), 0644);
    return path;
  }

  // A user's store record ("name\tversion\tproduct" lines).
  std::vector<std::string> storeOf(const std::string& user) const {
    return linesOf(lumora::testing::readWholeFile(sandbox_.path(
        "/Users/" + user + "/Library/Application Support/Zarvo/TSK/Plugins.list")));
  }

  void handTo(const std::string& macPath, const std::string& user) {
    const passwd* entry = getpwnam(user.c_str());
    if (!entry) return;
    const std::string path = sandbox_.makeDir(macPath);
    if (::chown(path.c_str(), entry->pw_uid, entry->pw_gid) != 0) return;
    for (const auto& item : std::filesystem::recursive_directory_iterator(path))
      (void)::lchown(item.path().c_str(), entry->pw_uid, entry->pw_gid);
  }

 private:
  static lumora::testing::Sandbox::Options options(const std::string& consoleUser) {
    lumora::testing::Sandbox::Options options;
    options.consoleUser = consoleUser;
    return options;
  }

  lumora::testing::Sandbox sandbox_;
  std::string program_;
  std::string scenario_;
};

}  // namespace pluginagent::testing
