#pragma once
// Processes: starting programs (also as the console user), starting
// applications through the `open` tool, process lists, the processes that
// hold a file, counting, quitting and killing by executable name, and the
// process's own user and memory. Nothing here goes through a shell.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KIVAUtils {

class ProcessUtils {
 public:
  struct ProcessInfo {
    int32_t pid = 0;
    std::string processName;     // executable name
    std::string displayName;     // bundle name of an application, else the executable name
    std::string executablePath;  // empty when it could not be read
  };

  // `uid` arguments: null means any user, else only processes whose
  // effective user id is the value.
  using UserIdFilter = const unsigned int* const&;

  // errorCode (on failure only): 1 empty path, 2 nothing at the path, 3 the
  // program could not be started, 5 starting or waiting failed otherwise.
  // exitStatus: 0 without waiting, else the exit code (or ending signal).
  static bool LaunchProcess(const std::string& path, const std::vector<std::string>& args,
                            unsigned long& errorCode, bool waitForExit, unsigned long& exitStatus,
                            bool bringToFront = false, const int& unused = 0,
                            void* logger = nullptr);
  // The program runs as the console user: its groups and its real, effective
  // and saved ids are the user's from the start. Nothing starts when there is
  // no console user or the drop fails. With quietErrors the program's
  // standard error goes to /dev/null.
  static bool LaunchProcessDeElevated(const std::string& path,
                                      const std::vector<std::string>& args,
                                      unsigned long& errorCode, bool waitForExit,
                                      unsigned long& exitStatus, bool bringToFront = false,
                                      void* logger = nullptr, bool quietErrors = false);
  // Runs "/usr/bin/open -a appPath args..."; true when the tool started the
  // application.
  static bool LaunchAppViaOpen(const std::string& appPath, const std::vector<std::string>& args,
                               void* logger = nullptr);
  static bool LaunchAppViaOpenDeElevated(const std::string& appPath,
                                         const std::vector<std::string>& args,
                                         void* logger = nullptr);
  // Hands the address to "/usr/bin/open" (the user's browser for a web
  // address); with addParameters "mv=product" and "mv2=zqzk" go into its query
  // first. False only for an empty address: whether anything opened is not
  // known. Built with the utility services, which make the query.
  static bool OpenURL(const std::string& url, bool addParameters);
  // Always false here: there is no second architecture to start.
  static bool LaunchUniversalAppInPlatform(const std::string& appPath,
                                           const std::vector<std::string>& args,
                                           const std::string& platform, void* logger = nullptr);

  static bool GetRunningProcesses(std::vector<ProcessInfo>& out);
  static bool GetPathsOfProcessesUsingFileAtPath(const std::string& path,
                                                 std::vector<std::string>& out);
  static bool GetPathOfProcessesUsingFilesAtPath(const std::string& path,
                                                 std::multimap<std::string, std::string>& out,
                                                 bool stopAtFirst);
  static bool GetListOfProcessesUsingFilesAtPath(const std::string& path,
                                                 std::multimap<std::string, std::string>& out,
                                                 bool stopAtFirst);

  static int GetProcessInstancesCount(const std::string& name, bool useRegex,
                                      UserIdFilter uid = nullptr, void* logger = nullptr);
  static int GetProcessInstancesCountForGivenPath(const std::string& name,
                                                  const std::string& pathPrefix, bool useRegex,
                                                  UserIdFilter uid = nullptr,
                                                  void* logger = nullptr);
  static int GetUserProcessInstancesCount(const std::string& name, bool useRegex,
                                          void* logger = nullptr);

  // Kills with signal 9; the number of processes it tried to kill, -1 when
  // a kill failed or the process list could not be read.
  static int KillAllProcessInstancesEx(const std::string& name, std::string& failedName,
                                       const std::string& pathPrefix = "",
                                       bool prefixOnly = false, UserIdFilter uid = nullptr,
                                       void* logger = nullptr);
  static int KillAllProcessInstancesEx(const std::vector<std::string>& names,
                                       std::vector<std::string>& failedNames,
                                       UserIdFilter uid = nullptr, void* logger = nullptr);
  static int KillAllProcessInstances(const std::string& name, const std::string& pathPrefix = "",
                                     bool prefixOnly = false, UserIdFilter uid = nullptr,
                                     void* logger = nullptr);
  static int KillAllProcessInstances(const std::vector<std::string>& names,
                                     UserIdFilter uid = nullptr, void* logger = nullptr);
  static int KillAllUserProcessInstances(const std::string& name,
                                         const std::string& pathPrefix = "",
                                         bool prefixOnly = false, void* logger = nullptr);
  // Asks the matching processes to end (signal 15).
  static void QuitAllProcessInstances(const std::string& name, const std::string& pathPrefix = "",
                                      bool prefixOnly = false, UserIdFilter uid = nullptr,
                                      void* logger = nullptr);

  static bool GetProcessUserId(unsigned int& out);
  static bool GetProcessUserName(std::string& out);
  // Whole MiB.
  static bool GetProcessPhysicalMemoryFootprint(uint64_t& out);
  // Bytes.
  static bool GetProcessRunningMemory(uint64_t& out);
  static bool isCurrentProcess64bit();
};

// Makes the console user the effective user of the whole process for the
// guard's lifetime, when the process runs as root and the user differs. Guards of all
// threads share one recursive lock held for each guard's lifetime, so they
// nest on one thread and exclude each other across threads.
class SwitchToLoginUser {
 public:
  SwitchToLoginUser();
  ~SwitchToLoginUser();
  SwitchToLoginUser(const SwitchToLoginUser&) = delete;
  SwitchToLoginUser& operator=(const SwitchToLoginUser&) = delete;

 private:
  uid_t savedUid;
};

}  // namespace KIVAUtils
