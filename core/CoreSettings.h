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

// The largest message taken from outside (its texts together): a file's
// content of the size above, encoded, and its envelope fit. A larger one is
// refused like an invalid record.
inline constexpr const char* kMaxMessageBytesKey = "MaxMessageBytes";
inline constexpr int64_t kDefaultMaxMessageBytes = 32 * 1024 * 1024;
// Messages the operation queue holds (queued or running) and their bytes; a
// message past either bound is dropped with a log line.
inline constexpr const char* kMaxQueuedMessagesKey = "MaxQueuedMessages";
inline constexpr size_t kDefaultMaxQueuedMessages = 4096;
inline constexpr const char* kMaxQueuedBytesKey = "MaxQueuedBytes";
inline constexpr int64_t kDefaultMaxQueuedBytes = 256 * 1024 * 1024;

// The URL "IsOnline" tests when the request names none: the maker's web site.
inline constexpr const char* kDefaultOnlineURLKey = "DefaultOnlineURL";
inline constexpr const char* kDefaultOnlineURL = "http://www.zarvo.com";

// How long a launch waits for a remote helper's start report.
inline constexpr const char* kHelperInitWaitKey = "RemoteHelperInitWaitMs";
inline constexpr int64_t kDefaultHelperInitWaitMs = 30000;
// How often the remote helpers' manager thread wakes by itself.
inline constexpr const char* kHelperManagerWakeKey = "RemoteHelperManagerWakeMs";
inline constexpr int64_t kDefaultHelperManagerWakeMs = 10000;

struct Settings {
  int64_t otherInstanceWaitMs = kDefaultOtherInstanceWaitMs;
  size_t operationQueueThreads = kDefaultOperationQueueThreads;
  int64_t maxFileContentBytes = kDefaultMaxFileContentBytes;
  int64_t maxMessageBytes = kDefaultMaxMessageBytes;
  size_t maxQueuedMessages = kDefaultMaxQueuedMessages;
  int64_t maxQueuedBytes = kDefaultMaxQueuedBytes;
  std::string defaultOnlineURL = kDefaultOnlineURL;
  int64_t helperInitWaitMs = kDefaultHelperInitWaitMs;
  int64_t helperManagerWakeMs = kDefaultHelperManagerWakeMs;
};

Settings readSettings();

}  // namespace core
