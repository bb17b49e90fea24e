// A plain child for the gateway tests and benchmark: connects as the child of
// the channel named by --pipename, records its arguments in "argv.txt" at the
// system root, answers every message "<name>" with "echo" carrying the name
// and data, sends "Terminate channel" and leaves on "terminate", and ends on
// "quit", answering nothing once told to leave. Exit codes: 0 after "quit"
// or "terminate", 3 when it cannot connect.

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

#include "installengine/core/MessageGateway.h"
#include "platform/root/SystemRoot.h"
#include "utility/XMLParser1.h"

namespace {

MessageGateway* gateway = nullptr;
std::mutex mutex;
std::condition_variable ended;
bool quit = false;

void dispatch(MessageTarget target, const std::string& text) {
  if (target == MessageTarget::OtherProcess) {
    gateway->sendIPCMessage(text);
    return;
  }
  {
    // Told to leave: what still arrives before the channel closes (a
    // sender polling for the close) gets no answer.
    std::lock_guard<std::mutex> hold(mutex);
    if (quit) return;
  }
  KIVAUtils::XMLParser1 message;
  std::string name, data;
  if (!message.initWithXMLString(text)) return;
  message.stringValueForXQuery("/BootStrapMsg/MsgName", name);
  message.stringValueForXQuery("/BootStrapMsg/MsgData", data);
  if (name == "terminate") gateway->sendIPCMessage("Terminate channel");
  if (name == "quit" || name == "terminate") {
    std::lock_guard<std::mutex> hold(mutex);
    quit = true;
    ended.notify_all();
    return;
  }
  gateway->sendMessage(MessageTarget::OtherProcess, "echo", name + "|" + data);
}

}  // namespace

int main(int argc, char** argv) {
  std::string pipeName;
  {
    std::ofstream out(lumora::platform::systemRoot() + "/argv.txt");
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      out << arg << "\n";
      if (arg.rfind("--pipename=", 0) == 0) pipeName = arg.substr(11);
    }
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
