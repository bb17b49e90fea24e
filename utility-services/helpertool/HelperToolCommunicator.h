#pragma once
// The client of the privileged helper tool: blesses (installs) the tool,
// obtains the administrator right that blessing needs, and asks the tool to
// start programs as root with `<action>` requests, one at a time per process.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/auth/Authorization.h"

namespace KIVAUtils {
class NativeCriticalSection;
}
namespace lumora::platform::xpc {
class Connection;
}

struct FileInfoStruct {
  std::string source;
  std::string destination;
};

struct FolderInfoStruct {
  std::string source;
  std::string destination;
};

class HelperToolCommunicator {
 public:
  // Status codes of a request.
  enum : int32_t {
    eQZ_HELPER_CONNECTION_FAILED = 0,
    eQZ_HELPER_REMOTE_OBJECT_PROXY_CREATION_FAILED = 1,
    eQZ_HELPER_ACTION_FAILED = 2,
    eQZ_HELPER_ACTION_TIMED_OUT = 3,
    eQZ_HELPER_ACTION_SUCCEEDED = 4,
  };

  static HelperToolCommunicator* getInstance();

  int32_t launchElevatedProcessViaHelperTool(const std::string& path,
                                             const std::vector<std::string>& args,
                                             bool waitForFinish, std::string& replyXml,
                                             const std::vector<FileInfoStruct>& files = {},
                                             const std::vector<FolderInfoStruct>& folders = {});
  int32_t sendMessageToHelperTool(const std::string& actionXml, std::string& replyXml,
                                  const std::string& serviceName);
  void connectToHelperTool(const std::string& serviceName);
  bool blessHelper(AuthorizationRef authorization);
  int32_t getAuthorizationRef(AuthorizationRef& authorization);
  bool isXPCSupported();
  static std::string getErrorString(int32_t status);
  int32_t reBlessHelperToolUsingQBT();

  ~HelperToolCommunicator();

 private:
  HelperToolCommunicator();
  HelperToolCommunicator(const HelperToolCommunicator&) = delete;
  HelperToolCommunicator& operator=(const HelperToolCommunicator&) = delete;

  // The connection is also emptied from the connection's own queue, so it
  // has a small lock of its own besides the request lock.
  std::shared_ptr<lumora::platform::xpc::Connection> connection;
  std::mutex connectionMutex_;
  std::unique_ptr<KIVAUtils::NativeCriticalSection> requestLock;
};
