#pragma once
// The launcher's shared services: the string dictionary of the system
// locale, placeholder substitution, the screen resolution, opening an
// address, and the log callback of the utility code compiled into it.

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utility-services/helpertool/HelperToolCommunicator.h"  // FileInfoStruct
#include "utility-services/strings/KString.h"
#include "utility-services/logging/Logger.h"

class QBTUtils {
 public:
  QBTUtils();
  ~QBTUtils();
  QBTUtils(const QBTUtils&) = delete;
  QBTUtils& operator=(const QBTUtils&) = delete;

  // Loads the dictionary of the system locale from the running bundle,
  // falling back to en_US; false when neither file exists or reading fails.
  // The arguments are not read.
  bool initKStringDict(const std::string& unused1 = "", const std::string& unused2 = "");
  // The same for the dictionaries of the bundle at `bundlePath`.
  bool initKStringDictOfBundle(const std::string& bundlePath);

  // The text of a key literal "$$$/QBT/<Name>=<default text>" as UTF-8.
  void getKstring(const std::string& key, std::string& output) const;

  // Replaces the span from "@#" + name to the next "@#" by `value`; the text
  // comes back unchanged when there is no such span.
  static std::string updateString(const std::string& text, const std::string& value,
                                  const std::string& name);

  // Dots per inch of the main screen; always true.
  bool utilGetScreenDPI(int& horizontal, int& vertical) const;
  // Hands the address to the system's default handler (the `open` tool).
  void openURL(const std::string& url) const;
  static bool isProcessRunningIn32EmulationOnWinARM64() { return false; }

  // Elevation and relaunch, defined with the launcher's application
  // (launcher/app/QBTUtilsRelaunch.cpp): they reach its session record.
  static bool getArgumentsToLaunchQBTInAdminMode(int argc, const char* const* argv,
                                                 std::vector<std::string>& list, bool reuse);
  static int elevateAndLaunchQBT(int count, const char* const* arguments);
  static bool launchZQZKInQZMMode(int count, const char* const* arguments);
  static bool launchZQZWithQBTAsZQZLauncher(int argc, const char* const* argv);
  static int waitForTheEventFromQBTToLaunchZQZ();
  static void executeLaunchdPlistLoadCommand();
  static bool IsESDMode();
  static bool GetESDPKRPath(std::string& path);
  static bool GetProductInfoXml(std::string& path);
  // The named semaphore that releases a waiting `--mode=zqzLauncher` copy.
  static constexpr const char* kLaunchEventName = "/B05A1045";

  // Shared by every thread: log through logLocked, which holds loggerMutex
  // so that logMessage's component change cannot land between another
  // caller's component and its line.
  static kiva::Logger logger;
  static std::mutex loggerMutex;

 private:
  std::unique_ptr<tekvane::Dictionary> dictionary_;
};

// The log callback of the utility code (level, module, component, two texts,
// printf format and arguments): the line goes to QBTUtils::logger under the
// given component. Always 0.
int logMessage(int32_t level, const char* module, const char* component, const char* text4,
               const char* text5, const char* format, ...) KIVA_PRINTF(6, 7);

// Starts `path` as root with the arguments (no shell) once the administrator
// right was granted; true when it started. Not waited for.
bool createElevatedProcess(const std::string& path, const std::vector<std::string>& arguments);

namespace launcher {
// Makes the utility library log through logMessage (kivaUtilsLogMessageFnPtr).
bool installLogMessage();
// UTF-16 units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(const uint16_t* units, size_t count);
}  // namespace launcher
