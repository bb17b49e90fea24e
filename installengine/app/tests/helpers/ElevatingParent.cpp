// A parent for the program tests, built into the engine's bundle beside
// installengine: it elevates its bundle's installengine as the workflow does
// (optionally with --sourceFolder=), connects as the parent, asks
// "cancelVXProduct", sends "quit" and prints what happened, one "key=value"
// line each, and the engine's log lines as "log: <text>".
//
// --asUser=<name> first drops to that user (groups, group and user ids).
//
// When the helper tool started the child, "childUid=" is the real user of the
// pid the tool logged it started, read while the child still runs.

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

#include "installengine/log/EngineLog.h"
#include "installengine/core/MessageGateway.h"
#include "platform/root/SystemRoot.h"
#include "utility/XMLParser1.h"

namespace {

MessageGateway* gateway = nullptr;
std::mutex mutex;
std::condition_variable arrived;
std::string answer;

void printLog(int32_t, const char*, const char*, const char*, const char*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::printf("log: ");
  std::vprintf(format, args);
  std::printf("\n");
  std::fflush(stdout);
  va_end(args);
}

void dispatch(MessageTarget target, const std::string& text) {
  if (target == MessageTarget::OtherProcess) {
    gateway->sendIPCMessage(text);
    return;
  }
  KIVAUtils::XMLParser1 message;
  std::string name;
  if (!message.initWithXMLString(text)) return;
  message.stringValueForXQuery("/BootStrapMsg/MsgName", name);
  std::lock_guard<std::mutex> hold(mutex);
  if (answer.empty()) answer = name;
  arrived.notify_all();
}

// The real user id of the last process the helper tool logged it started.
std::string startedChildUid() {
  std::ifstream log(lumora::platform::sysPath("/Library/Logs/com.zarvo.zqz.installer.v2.log"));
  std::string pid;
  for (std::string line; std::getline(log, line);) {
    const size_t at = line.find(" as pid ");
    if (line.find("] started ") != std::string::npos && at != std::string::npos)
      pid = line.substr(at + 8);
  }
  if (pid.empty()) return "";
  std::ifstream status("/proc/" + pid + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Uid:", 0) == 0) return std::to_string(std::stoul(line.substr(4)));
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::string sourceFolder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--sourceFolder=", 0) == 0) sourceFolder = arg.substr(15);
    if (arg.rfind("--asUser=", 0) == 0) {
      const passwd* user = getpwnam(arg.substr(9).c_str());
      if (!user || initgroups(user->pw_name, user->pw_gid) != 0 || setgid(user->pw_gid) != 0 ||
          setuid(user->pw_uid) != 0)
        return 2;
    }
  }
  kLogMessageFnPtr = &printLog;
  MessageGateway messageGateway;
  gateway = &messageGateway;
  messageGateway.initialize("", &dispatch);
  const bool launched = messageGateway.elevateAndLaunchSelf(false, sourceFolder);
  std::printf("launched=%d\n", launched ? 1 : 0);
  std::fflush(stdout);
  if (!launched) return 1;
  const bool connected = messageGateway.connectOverIPC(true);
  std::printf("connected=%d\n", connected ? 1 : 0);
  if (!connected) return 1;
  std::printf("childUid=%s\n", startedChildUid().c_str());
  messageGateway.sendMessage(MessageTarget::OtherProcess, "cancelVXProduct", "");
  {
    std::unique_lock<std::mutex> hold(mutex);
    arrived.wait_for(hold, std::chrono::seconds(60), [] { return !answer.empty(); });
    std::printf("answer=%s\n", answer.c_str());
  }
  messageGateway.sendMessage(MessageTarget::OtherProcess, "quit", "");
  messageGateway.finalize();
  std::fflush(stdout);
  return 0;
}
