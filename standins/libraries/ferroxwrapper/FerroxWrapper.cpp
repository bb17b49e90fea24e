// The maker's message-bus wrapper library FerroxWrapper.dylib, as far as its
// clients bind it: "initializeFerrox", "closeFerrox" and "sendMessage". Every
// call is appended to a record under the root, one a line
// ("initializeFerrox|<client id>", "sendMessage|<type>|<target>|<data>",
// "closeFerrox"; line feeds of a text written as "\n"). The property list
// named by LUMORA_FERROX_SCENARIO may give "InitializeFerroxResult" (an
// integer, 0 by default), which initializeFerrox returns.
//
// A successful initializeFerrox takes the bus end point "<client id>@1.0"
// (standins/libraries/ferrox/FerroxBus.h) and hands every suite message sent to it to
// the receive function, on the end point's own thread. sendMessage sends to
// "<target>@1.0", or to every other reachable end point when the target is
// empty. closeFerrox gives the end point back.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "standins/libraries/ferrox/FerroxBus.h"
#include "standins/libraries/ferroxwrapper/FerroxWrapperRecord.h"

__attribute__((section("__info_plist"), used)) static const char kInfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict>"
    "<key>CFBundleIdentifier</key><string>com.zarvo.FerroxWrapper</string>"
    "<key>CFBundleVersion</key><string>3.1.0.20</string>"
    "</dict></plist>\n";

namespace {

// The record that crosses the library's boundary, laid out as its clients
// lay it out.
struct FerroxWrapperMsg {
  const char* messageType;
  const char* messageData;
  const char* target;
  const char* fourth;
  uint8_t flag;
};

std::string escaped(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '\n')
      out += "\\n";
    else
      out += *p;
  }
  return out;
}

void append(const std::string& line) {
  const std::string path = lumora::platform::sysPath(lumora::ferroxstandin::kRecordFile);
  const std::string folder = path.substr(0, path.rfind('/'));
  for (size_t at = 1; (at = folder.find('/', at)) != std::string::npos; ++at)
    mkdir(folder.substr(0, at).c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) < 0) {
    // Only the tests read the record.
  }
  close(fd);
}

[[maybe_unused]] int initializeResult() {
  const char* scenario = std::getenv("LUMORA_FERROX_SCENARIO");
  if (!scenario || !*scenario) return 0;
  auto plist = lumora::platform::Plist::load(scenario);
  if (!plist) return 0;
  return static_cast<int>(plist->getInt("InitializeFerroxResult").value_or(0));
}

namespace bus = lumora::standins::ferrox;

constexpr const char* kVersion = "1.0";

typedef FerroxWrapperMsg* (*ReceiveFn)(FerroxWrapperMsg*);
typedef void (*LogFn)(int32_t, const char*, const char*, const char*, const char*, const char*, ...);

// The client's end point; replaced by each successful initializeFerrox.
std::mutex endPointLock;
std::unique_ptr<bus::Registration> endPoint;

[[maybe_unused]] void deliver(ReceiveFn receive, const bus::Packet& packet) {
  FerroxWrapperMsg message{packet.type.c_str(), packet.payload.c_str(), "", "", 0};
  receive(&message);
}

[[maybe_unused]] void joinBus(const char* clientId, LogFn log, ReceiveFn receive) {
  int32_t error = 0;
  auto taken = bus::Registration::take(
      {clientId ? clientId : "", kVersion},
      [receive](const bus::Packet& packet) {
        if (receive) deliver(receive, packet);
      },
      error);
  if (!taken && log)
    log(40, "FERX", "FerroxWrapper", "", "", "Could not join the bus as %s (%d)", clientId ? clientId : "",
        static_cast<int>(error));
  std::lock_guard<std::mutex> lock(endPointLock);
  endPoint = std::move(taken);
}

[[maybe_unused]] std::string ownAppId() {
  std::lock_guard<std::mutex> lock(endPointLock);
  return endPoint ? endPoint->address().appId : std::string();
}

}  // namespace

#define FERROX_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef FERROX_WITHOUT_INITIALIZE
FERROX_EXPORT int initializeFerrox(LogFn logFunction, const char* clientId, ReceiveFn receive) {
  append("initializeFerrox|" + escaped(clientId));
  const int result = initializeResult();
  if (result == 0) joinBus(clientId, logFunction, receive);
  return result;
}
#endif

#ifndef FERROX_WITHOUT_CLOSE
FERROX_EXPORT void closeFerrox() {
  append("closeFerrox");
  std::unique_ptr<bus::Registration> closing;
  {
    std::lock_guard<std::mutex> lock(endPointLock);
    closing = std::move(endPoint);
  }
  // Joins the delivery thread outside the lock a delivery may need.
  closing.reset();
}
#endif

#ifndef FERROX_WITHOUT_SEND_MESSAGE
FERROX_EXPORT int sendMessage(FerroxWrapperMsg* message) {
  if (!message) return -1;
  append("sendMessage|" + escaped(message->messageType) + "|" + escaped(message->target) + "|" +
         escaped(message->messageData));
  const std::string own = ownAppId();
  bus::Packet packet{message->messageType ? message->messageType : "", {own, kVersion}, {}, message->messageData ? message->messageData : ""};
  const std::string target = message->target ? message->target : "";
  if (!target.empty()) {
    packet.destination = {target, kVersion};
    bus::sendPacket(packet);
    return 0;
  }
  for (const bus::Address& address : bus::reachableEndPoints()) {
    if (address.appId == own) continue;
    packet.destination = address;
    bus::sendPacket(packet);
  }
  return 0;
}
#endif
