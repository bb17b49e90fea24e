// A stand-in for the elevated worker in the workflow tests: connects as the
// child of the channel named by --pipename, appends the name of every message
// it receives to the file given by --log, and answers a message named <request>
// with the messages given as "--on=<request>=<reply>[,<reply>...]" (empty
// data). Ends on "quit" with 0; 3 when it cannot connect. Without --pipename
// (started as another program, such as the update helper) it only writes its
// arguments, one a line, to "argv.txt" at the system root and ends with 0.

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "installengine/core/MessageGateway.h"
#include "platform/root/SystemRoot.h"
#include "utility/XMLParser1.h"

namespace {

MessageGateway* gateway = nullptr;
std::map<std::string, std::vector<std::string>> replies;
std::string logPath;
std::mutex mutex;
std::condition_variable ended;
bool quit = false;

void dispatch(MessageTarget target, const std::string& text) {
  if (target == MessageTarget::OtherProcess) {
    gateway->sendIPCMessage(text);
    return;
  }
  KIVAUtils::XMLParser1 message;
  std::string name;
  if (!message.initWithXMLString(text)) return;
  message.stringValueForXQuery("/BootStrapMsg/MsgName", name);
  {
    std::lock_guard<std::mutex> hold(mutex);
    std::ofstream(logPath, std::ios::app) << name << "\n";
    if (name == "quit") {
      quit = true;
      ended.notify_all();
      return;
    }
  }
  const auto rule = replies.find(name);
  if (rule == replies.end()) return;
  for (const std::string& reply : rule->second)
    gateway->sendMessage(MessageTarget::OtherProcess, reply, "");
}

}  // namespace

int main(int argc, char** argv) {
  std::string pipeName;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--pipename=", 0) == 0) pipeName = arg.substr(11);
    if (arg.rfind("--log=", 0) == 0) logPath = arg.substr(6);
    if (arg.rfind("--on=", 0) == 0) {
      const std::string rule = arg.substr(5);
      const size_t eq = rule.find('=');
      std::stringstream list(rule.substr(eq + 1));
      std::string reply;
      while (std::getline(list, reply, ',')) replies[rule.substr(0, eq)].push_back(reply);
    }
  }
  if (pipeName.empty()) {
    std::ofstream out(lumora::platform::systemRoot() + "/argv.txt");
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    return 0;
  }
  MessageGateway messageGateway;
  gateway = &messageGateway;
  messageGateway.initialize(pipeName, &dispatch);
  if (!messageGateway.connectOverIPC(false)) return 3;
  {
    std::unique_lock<std::mutex> hold(mutex);
    ended.wait(hold, [] { return quit; });
  }
  messageGateway.finalize();
  return 0;
}
