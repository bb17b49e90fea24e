#pragma once
// The channel between the browser-process stand-in and a renderer running on
// the framework stand-in: one JSON object a line over an inherited stream
// socket, whose descriptor the browser names in the switch below.

#include <json/json.h>

#include <mutex>
#include <string>

namespace lumora::cefwire {

// "--lumora-ipc-fd=<descriptor>" on the sub-process's command line.
inline constexpr const char* kIpcSwitch = "lumora-ipc-fd";

class Channel {
 public:
  explicit Channel(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  // Any thread may send; false once the peer is gone.
  bool send(const Json::Value& message);
  // One message within `timeoutMs` (negative: no limit): 1 received, 0 none
  // in time, -1 the peer closed the channel or sent a line that is no object.
  int receive(Json::Value& message, int timeoutMs);

 private:
  bool takeLine(Json::Value& message, bool& bad);

  int fd_;
  std::string buffer_;
  std::mutex sendMutex_;
};

std::string toLine(const Json::Value& value);

}  // namespace lumora::cefwire
