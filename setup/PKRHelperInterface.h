#pragma once
// The binding of the product install library VXPKR: its nine entry points
// bound by name, the progress reports it hands back, and command-line mode.

#include <string>

#include "utility-services/installshared/VXProperty.h"
#include "setup/VXPKRProgress.h"
#include "utility/NativeLibrary.h"

namespace setup {

// The tool's own result codes.
constexpr int kDriverBuildFailed = 101;
constexpr int kBadCommandLine = 103;
constexpr int kLibraryMissing = 196;
// A run as root refused a payload folder its driver names (EACCES).
constexpr int kRefusedPayload = 13;

// The library copies the payload folders a driver names with this process's
// rights: run as root, each must be root's or the requester's throughout and
// writable by nobody else (platform/root/PayloadTrust.h). False, logged, when
// one is not; true for a driver that does not parse (the library refuses it).
bool payloadsAllowed(const std::string& driverXml);

class PKRHelperInterface {
 public:
  PKRHelperInterface();
  ~PKRHelperInterface();
  PKRHelperInterface(const PKRHelperInterface&) = delete;
  PKRHelperInterface& operator=(const PKRHelperInterface&) = delete;

  bool loadEngineLibrary(const std::string& path);
  void unloadEngine();
  static int getProgressAction(const std::string& text);

  void runCommandLine();
  int buildDriverXMLFromArguments(std::string& text);
  void progressCallback(VXPKRProgressRecord* record);

  // Pipe mode: one request, answered over the channel (a name not known
  // gets an empty packet, Quit none); false for text that is not XML.
  bool handleMessage(const std::string& message);
  std::string buildProgressMessage(const VXPKRProgressRecord& record);
  void analyticsCallback(const VXPKRProgressRecord& record);

  int loadError() const { return loadError_; }
  VXProperty& properties() { return properties_; }

 private:
  struct RequestData {
    std::string sessionId;
    std::string driverXml;
    std::string progressAction;
  };
  struct Reply {
    std::string request;
    int result = 0;
    std::string sessionId;
    std::string message;
  };
  bool parseRequestData(const std::string& data, RequestData& request, bool logFailure);
  void createSession(const std::string& data, std::string& reply);
  void runOperation(const std::string& name, vxpkrOperationFn operation, const std::string& data,
                    std::string& reply);
  void controlProgress(const std::string& data, std::string& reply);
  void terminateSession(const std::string& data, std::string& reply);
  void sendResponse(const Reply& answer, std::string& reply);

  bool canOpenSession() const;
  int openCommandLineSession();
  int startOperation(const std::string& driverXml);
  void writeErrorInfoFile(const std::string& path, const VXPKRProgressRecord& record);
  void rewriteRelativePaths(const std::string& driverPath, std::string& driverXml);

  KIVAUtils::NativeLibrary library_;
  const char* sessionId_ = nullptr;
  VXProperty properties_;
  std::string clientWorkingDirectory_;
  vxpkrCreateSessionFn vxpkrCreateSession_ = nullptr;
  vxpkrOperationFn vxpkrInstallProduct_ = nullptr;
  vxpkrOperationFn vxpkrDownloadProduct_ = nullptr;
  vxpkrOperationFn vxpkrUnInstallProduct_ = nullptr;
  vxpkrOperationFn vxpkrInstallUpdate_ = nullptr;
  vxpkrOperationFn vxpkrRepairProduct_ = nullptr;
  vxpkrControlProgressFn vxpkrControlProgress_ = nullptr;
  vxpkrTerminateSessionFn vxpkrTerminateSession_ = nullptr;
  vxpkrSetLoggerFn vxpkrSetLogger_ = nullptr;
  int loadError_ = 0;
};

// The progress callback handed to the library.
extern "C" int engineCallback(VXPKRProgressRecord* record);

}  // namespace setup
