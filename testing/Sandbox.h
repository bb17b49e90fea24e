#pragma once
// A fresh system root for one test: a temporary folder laid out as the macOS
// locations the system expects, made the process's root for the sandbox's
// lifetime and removed afterwards, with the semaphore sets that the programs'
// locks keyed on its files. Nothing a test does should reach outside it.

#include <ctime>
#include <string>
#include <vector>

namespace lumora::testing {

class Sandbox {
 public:
  struct Options {
    // Console user; empty means the user running the test.
    std::string consoleUser;
    std::string osVersion = "12.6";
    std::string osBuild = "21G115";
    // Keep the folder after the test (for debugging).
    bool keep = false;
    // The root lies this many bytes deep at least (folders nested in the
    // temporary one), for paths beyond the limits of socket addresses.
    size_t minimumRootLength = 0;
  };

  Sandbox();
  explicit Sandbox(const Options& options);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // The root, and a macOS location resolved under it.
  const std::string& root() const { return root_; }
  std::string path(const std::string& macPath) const;

  const std::string& consoleUser() const { return consoleUser_; }
  // The console user's home under the root ("/Users/<name>" resolved).
  std::string home() const;

  // Sets (empty: removes) the console-user setting of the machine.
  void setConsoleUser(const std::string& name);
  void setOSVersion(const std::string& version, const std::string& build);
  // The user's preferred languages and current locale identifier.
  void setPreferredLanguages(const std::vector<std::string>& languages,
                             const std::string& locale = "");

  // Makes the machine's proxy settings send plain http through a proxy on
  // 127.0.0.1:<port>; false when the settings cannot be written.
  bool useHttpProxy(int port);

  // Writes a file at a macOS location, creating its parents; returns its path.
  std::string writeFile(const std::string& macPath, const std::string& content);
  std::string readFile(const std::string& macPath) const;
  bool exists(const std::string& macPath) const;
  // Creates a folder (and parents); returns its path.
  std::string makeDir(const std::string& macPath);
  // Copies a built program to a macOS location (mode 0755), for the tools
  // the system starts there ("/usr/bin/open"); returns its path.
  std::string installProgram(const std::string& macPath, const std::string& builtFile);
  // Writes the privileged helper tool's allow-list (the programs it may start
  // and the folders whose programs it may start), mode 0644 so that the tool
  // trusts it; returns its path.
  std::string allowHelperToolPrograms(const std::vector<std::string>& programs,
                                      const std::vector<std::string>& folders = {});

 private:
  std::string top_;  // the temporary folder the root lies in, or is
  std::string root_;
  std::string consoleUser_;
  bool keep_ = false;
  std::time_t created_ = 0;
};

// The short name of the user running the process.
std::string currentUserName();

}  // namespace lumora::testing
