#pragma once
// Settings of the core module: the property list kCoreSettingsPlist under the
// system root, read when the router is made. A missing key keeps the default.

#include <cstddef>
#include <cstdint>
#include <string>

namespace core {

inline constexpr const char* kCoreSettingsPlist = "/private/var/db/lumora/CoreSettings.plist";
// How long a synchronous message for another instance waits for its answer.
inline constexpr const char* kOtherInstanceWaitKey = "OtherInstanceWaitMs";
inline constexpr int64_t kDefaultOtherInstanceWaitMs = 5000;
// How many threads the operation queue may run at once. Queued handlers may
// block for seconds, so the cap is high.
inline constexpr const char* kOperationQueueThreadsKey = "OperationQueueMaxThreads";
inline constexpr size_t kDefaultOperationQueueThreads = 512;

// The largest file "GetFileContent" reads; a larger one is refused.
inline constexpr const char* kMaxFileContentBytesKey = "MaxFileContentBytes";
inline constexpr int64_t kDefaultMaxFileContentBytes = 16 * 1024 * 1024;

// The URL "IsOnline" tests when the request names none: the maker's web site.
inline constexpr const char* kDefaultOnlineURLKey = "DefaultOnlineURL";
inline constexpr const char* kDefaultOnlineURL = "http://www.zarvo.com";

struct Settings {
  int64_t otherInstanceWaitMs = kDefaultOtherInstanceWaitMs;
  size_t operationQueueThreads = kDefaultOperationQueueThreads;
  int64_t maxFileContentBytes = kDefaultMaxFileContentBytes;
  std::string defaultOnlineURL = kDefaultOnlineURL;
};

Settings readSettings();

}  // namespace core
