#pragma once
// LwtWorkflowHandler: the log-collector flow of the interactive parent. It
// downloads the log-collector tool, checks a private copy of its bundle,
// writes the tool's configuration and the user's access-token file, runs the
// copy as the console user, finds the uploaded archive and reports the
// outcome as one analytics event. The application context owns one.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "utility/NativeThread.h"

namespace KIVAUtils {
class XMLParser1;
}

namespace webinstaller {

class LwtWorkflowHandler {
 public:
  // Result codes of the steps; any other value is the tool's exit status.
  enum Result : int32_t {
    LWT_SUCCESS = 0,
    LWT_DOWNLOAD_FAILED = 1,
    LWT_EXECUTABLE_MISSING = 2,
    LWT_CHAIN_UNREADABLE = 3,
    LWT_CHAIN_MISMATCH = 4,
    LWT_TOKEN_FILE_FAILED = 5,
    LWT_CONFIG_FAILED = 6,
    LWT_LAUNCH_FAILED = 9,
    LWT_NO_ARCHIVE = 10,
    LWT_USER_LEFT = 11,
    LWT_FOLDER_FAILED = 12,
  };

  static constexpr const char* kExecutable = "Logwell tool.app/Contents/MacOS/Logwell tool";
  static constexpr const char* kBundle = "Logwell tool.app";
  static constexpr const char* kProcessName = "Logwell tool";
  static constexpr const char* kTokenFile = "ORNToken.tmp";
  static constexpr const char* kConfigFile = "lwtConfig.xml";

  LwtWorkflowHandler() = default;
  // Kills an unfinished tool and waits for the collect thread.
  ~LwtWorkflowHandler();
  LwtWorkflowHandler(const LwtWorkflowHandler&) = delete;
  LwtWorkflowHandler& operator=(const LwtWorkflowHandler&) = delete;

  // Starts the flow for an installer error code; returns at once.
  void startLwtWorkflow(const std::string& code);
  // The collect thread's body.
  void downloadLWTandCollectLogs();
  // Downloads the tool into `lwtFolder` and checks a private copy of its
  // bundle; `executable` is the copy's program. 0-4.
  int32_t downloadLWT(std::string& executable);
  // Writes the token file and the configuration into `folder`; 0, 5 or 6.
  int32_t createLWTConfigFile(const std::string& folder, std::string& configPath);
  bool getLWTConfigXml(const std::string& tokenPath, KIVAUtils::XMLParser1& document);
  // Runs the tool and waits for it; its exit status, 2, 6 or 9.
  int32_t launchLWTBinary(const std::string& executable, const std::string& configPath);
  bool getLWTProcessID();
  // `lwtProcessId`, readable while the watcher may still write it.
  std::string currentProcessId() const;
  bool getLWTLogsFolder(std::string& path);
  // 0 with the archive's name from "ZarvoLogs" on, or 10.
  int32_t getUploadedLogFileName(std::string& name);
  // The one closing event of a run.
  void performPostLWtWorkflowActions(int32_t result);

  // Whether `name` holds `pid` as a whole number: digits on neither side.
  static bool containsProcessId(const std::string& name, const std::string& pid);

  std::string errorCode;
  int64_t startTime = 0;
  std::string lwtProcessId;
  std::string lwtFolder;
  std::atomic<bool> finished{false};
  KIVAUtils::NativeThread collectThread;
  KIVAUtils::NativeThread pidWatcherThread;

 private:
  static void collectThreadProc(void* handler);
  static void watchLWTProcessID(void* handler);
  // The private folder of the checked copy; the tool's processes are
  // recognised by their program lying below it.
  std::string copyFolder_;
  // Guards copyFolder_ and the watcher's write of lwtProcessId.
  mutable std::mutex copyLock_;
  std::atomic<bool> collecting_{false};
  std::atomic<bool> stopWatching_{false};
  std::atomic<bool> stopping_{false};
};

}  // namespace webinstaller
