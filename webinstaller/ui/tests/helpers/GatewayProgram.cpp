// The web installer's two processes as the gateway tests need them: started
// with --pipename= it is the elevated child (the application context
// initialised as the child, then the channel waited for); otherwise it is
// the parent that runs the commands of its --script= file, one a line, and
// prints what happened as "key=value" lines:
//
//   init                     initialize the gateway (launches the child)
//   link <state>             wait up to 60 s for that link state
//   send <id> <payload>      sendIPCMessage
//   initmessage              sendInitMessage
//   version <text>           sendZqzVersion
//   proxy <user> <password>  store and send the proxy credentials
//   page <name> <data>       a page message for the child (packet 2)
//   expect <name>            wait up to 60 s for that message from the child
//   end                      wait up to 60 s for the channel's end
//   record <screen>          set the record's screen, sync it twice
//   progress <percent>       set the progress record, sync it twice
//   quit                     end the reader thread
//
// The child answers the page message "probeState" with "probeState" and its
// values (its arguments, user id and what the packets set) as JSON, through
// its silent mediator and packet 3.
//
// --asUser=<name> first drops to that user (groups, group and user ids).

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/MessageGateway.h"
#include "webinstaller/core/WorkflowManager.h"
#include "webinstaller/ui/EVQWrapper.h"
#include "webinstaller/ui/FeaturesData.h"
#include "webinstaller/ui/InterfaceParts.h"
#include "webinstaller/ui/QBTIngestWrapper.h"
#include "webinstaller/ui/ViewMediatorBase.h"

namespace {

using webinstaller::ApplicationContext;

std::mutex mutex;
std::condition_variable arrived;
std::vector<std::pair<std::string, std::string>> received;
std::vector<std::string> arguments;

// JSON string content; the values here are plain texts.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The parent's mediator: what reaches the page is kept and printed.
class RecordingMediator : public webinstaller::ViewMediatorBase {
 public:
  void sendMessageToView(const std::string& name, const std::string& data) override {
    std::lock_guard<std::mutex> hold(mutex);
    received.emplace_back(name, data);
    arrived.notify_all();
  }
  void handlePageEvent(const std::string& name, const std::string& data) override {
    handleMessageFromView(name, data);
  }
};

// The child's mediator: the silent one, answering "probeState" itself and
// ending the child's channel on "probeQuit".
class ProbeMediator : public webinstaller::ViewMediatorSilent {
 public:
  void setProxyCredentials(const std::string& user, const std::string&) override {
    std::lock_guard<std::mutex> hold(mutex);
    proxyUser_ = user;
  }
  void handlePageEvent(const std::string& name, const std::string& data) override {
    if (name == "probeQuit") {
      ApplicationContext::getInstance()->quitRequested = true;
      return;
    }
    if (name != "probeState") {
      ViewMediatorSilent::handlePageEvent(name, data);
      return;
    }
    ApplicationContext& c = *ApplicationContext::getInstance();
    std::string user, password;
    c.getProxyCredentials(user, password);
    std::ostringstream json;
    json << "{\"uid\":" << getuid() << ",\"pid\":" << getpid()
         << ",\"screen\":" << c.workflowManager->copyWorkflowData().screen
         << ",\"progress\":" << c.workflowManager->copyProgressData().progress << ",\"args\":[";
    for (size_t i = 0; i < arguments.size(); ++i) json << (i ? "," : "") << quoted(arguments[i]);
    json << "],\"zqzVersion\":" << quoted(c.getZqzVersion())
         << ",\"sessionId\":" << quoted(c.getSessionId())
         << ",\"installHelperPipeName\":" << quoted(c.getInstallHelperPipeName())
         << ",\"eqtWorkflow\":" << quoted(c.getEqtWorkflow())
         << ",\"stubMode\":" << (c.stubMode ? "true" : "false")
         << ",\"contextGuid\":" << quoted(c.configXml.getContextGuidValue())
         << ",\"proxyUser\":" << quoted(user) << ",\"proxyPassword\":" << quoted(password)
         << ",\"mediatorProxyUser\":" << quoted(mediatorProxyUser())
         << ",\"remember\":" << (c.getRememberProxyCredentials() ? "true" : "false")
         << ",\"trackingUserGuid\":" << quoted(webinstaller::EVQWrapper::getInstance()->userGuid)
         << ",\"trackingCountry\":" << quoted(webinstaller::EVQWrapper::getInstance()->countryCode);
    {
      std::lock_guard<std::mutex> hold(c.valuesLock);
      if (c.featuresData)
        json << ",\"enableLwt\":" << (c.featuresData->enableLwt ? "true" : "false")
             << ",\"lwtErrorCodeList\":" << quoted(c.featuresData->lwtErrorCodeList);
    }
    json << "}";
    sendMessageToView("probeState", json.str());
  }

 private:
  std::string mediatorProxyUser() {
    std::lock_guard<std::mutex> hold(mutex);
    return proxyUser_;
  }
  std::string proxyUser_;
};

void print(const std::string& key, const std::string& value) {
  std::printf("%s=%s\n", key.c_str(), value.c_str());
  std::fflush(stdout);
}

template <typename Done>
bool waitFor(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int runChild(ApplicationContext& context, int argc, char** argv) {
  context.childProcess = true;
  // In place before the channel opens: the context keeps a mediator it finds.
  context.viewMediator = webinstaller::makeOwned<webinstaller::ViewMediatorBase>(new ProbeMediator());
  if (!context.initialize(argc, argv)) return 1;
  context.messageGateway->waitForIPCChannelToTerminate();
  return 0;
}

int runParent(ApplicationContext& context, int argc, char** argv, const std::string& script) {
  context.initialize(argc, argv);
  context.viewMediator =
      webinstaller::makeOwned<webinstaller::ViewMediatorBase>(new RecordingMediator());
  webinstaller::MessageGateway& gateway = *context.messageGateway;
  std::ifstream in(script);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::string rest;
    std::getline(words >> std::ws, rest);
    if (command == "init") {
      print("initialize", gateway.initialize(context.commandLineParser) ? "1" : "0");
      print("pipeName", gateway.getPipeName());
      print("lastError", gateway.getLastError());
    } else if (command == "link") {
      const int state = std::stoi(rest);
      print("link" + rest, waitFor([&] { return gateway.linkState == state; }) ? "1" : "0");
    } else if (command == "send") {
      const size_t space = rest.find(' ');
      const int id = std::stoi(rest.substr(0, space));
      const std::string payload = space == std::string::npos ? "" : rest.substr(space + 1);
      print("send" + std::to_string(id), std::to_string(gateway.sendIPCMessage(id, payload)));
    } else if (command == "initmessage") {
      gateway.sendInitMessage();
    } else if (command == "version") {
      print("version", std::to_string(gateway.sendZqzVersion(rest)));
    } else if (command == "proxy") {
      const size_t space = rest.find(' ');
      context.setProxyCredentials(rest.substr(0, space), rest.substr(space + 1), true);
      gateway.sendProxyData();
    } else if (command == "page") {
      const size_t space = rest.find(' ');
      gateway.sendMessageToOtherViewMediator(
          rest.substr(0, space), space == std::string::npos ? "" : rest.substr(space + 1), true);
    } else if (command == "expect") {
      std::unique_lock<std::mutex> hold(mutex);
      std::string data;
      const bool got = arrived.wait_for(hold, std::chrono::seconds(60), [&] {
        for (auto it = received.begin(); it != received.end(); ++it)
          if (it->first == rest) {
            data = it->second;
            received.erase(it);
            return true;
          }
        return false;
      });
      print(rest, got ? data : "(none)");
    } else if (command == "end") {
      print("ended", waitFor([&] { return gateway.linkState == 0; }) ? "1" : "0");
      print("lastError", gateway.getLastError());
    } else if (command == "record") {
      context.workflowManager->setCurrentScreen(std::stoi(rest));
      context.workflowManager->syncWorkflowData();
      context.workflowManager->syncWorkflowData();
    } else if (command == "progress") {
      webinstaller::WorkflowManager::ProgressData progress;
      progress.progress = std::stoi(rest);
      context.workflowManager->setProgressData(progress);
      context.workflowManager->syncProgressData();
      context.workflowManager->syncProgressData();
    } else if (command == "quit") {
      context.quitRequested = true;
      gateway.waitForIPCChannelToTerminate();
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    arguments.push_back(arg);
    if (arg.rfind("--script=", 0) == 0) script = arg.substr(9);
    if (arg.rfind("--asUser=", 0) == 0) {
      const passwd* user = getpwnam(arg.substr(9).c_str());
      if (!user || initgroups(user->pw_name, user->pw_gid) != 0 || setgid(user->pw_gid) != 0 ||
          setuid(user->pw_uid) != 0)
        return 2;
    }
  }
  webinstaller::installInterfaceLayer();
  ApplicationContext& context = *ApplicationContext::getInstance();
  context.commandLineParser.parseCommandLineArguments(argc, argv);
  std::string value;
  if (context.commandLineParser.getValueForArgument("installMode", value))
    context.installMode = std::stoi(value);
  if (context.commandLineParser.getValueForArgument("locale", value)) context.locale = value;
  int status = 0;
  if (context.commandLineParser.hasArgument("pipename"))
    status = runChild(context, argc, argv);
  else
    status = runParent(context, argc, argv, script);
  ApplicationContext::deleteInstance();
  return status;
}
