/*
 * Runs the launcher as a child process and plays the other end of its pipe. A background thread in
 * talk() opens the channel, answers packets and records them, while test threads query the record
 * and send messages of their own. mutex_ guards the record and changed_ signals its growth;
 * writeMutex_ separately keeps sends from both sides apart.
 */
#include "testing/desktopapp/DesktopAppPeer.h"

#include <pwd.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>

#include "utility/XMLParser2.h"

namespace lumora::testing {

namespace {

// Used in both directions: send() stamps it on packets, and talk() ignores packets with another
// id.
constexpr int32_t kMessagePacket = 10;
constexpr int32_t kMessageSubId = 0xFFFF;
constexpr uint32_t kConnectTimeoutMs = 120000;

std::string element(const std::string& name, const std::string& value) {
  return "<" + name + ">" + value + "</" + name + ">";
}

}  // namespace

// Text that does not parse as XML gives an empty string, so plain-text messages simply match no
// name.
std::string DesktopAppPeer::valueOf(const std::string& message, const std::string& name) {
  KIVAUtils::XMLParser2 xml;
  std::string value;
  if (xml.initWithXMLString(message)) xml.stringValueForXQuery("/message/" + name, value);
  return value;
}

DesktopAppPeer::DesktopAppPeer(const Options& options) : options_(options) {
  std::vector<std::string> argv = {options_.launcher, "--mode=update",
                                   "--zqzPipeName=" + options_.pipeName};
  argv.insert(argv.end(), options_.arguments.begin(), options_.arguments.end());
  if (!options_.user.empty()) {
    const passwd* entry = getpwnam(options_.user.c_str());
    if (!entry) throw std::runtime_error("unknown user " + options_.user);
    // The prefix goes in front of the launcher's own arguments. setpriv replaces itself with the
    // launcher, so child_ still refers to the launcher's process.
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(entry->pw_uid),
                               "--regid=" + std::to_string(entry->pw_gid), "--init-groups", "--"});
  }
  child_ = std::make_unique<ChildProcess>(argv, options_.outputFile);
  // Started in the body, when members declared after thread_, such as stop_ and mutex_, already
  // exist. Without the thread, connected() stays false and no message is recorded.
  if (options_.makeChannel) thread_ = std::thread([this] { talk(); });
}

DesktopAppPeer::~DesktopAppPeer() {
  // The order matters: the flag lets talk() leave its loop, and the join makes sure it no longer
  // uses bridge_ when that is closed. talk() looks at the flag only between packets, so the join
  // also waits for a running hook.
  stop_ = true;
  if (child_) child_->stop(15, 10000);
  if (thread_.joinable()) thread_.join();
  bridge_.closeBridge();
}

void DesktopAppPeer::talk() {
  // The creating side waits for the launcher to open the channel.
  if (bridge_.initCommBridge(CommunicationBridge::kPipeContextParent, options_.pipeName, true,
                             kConnectTimeoutMs, nullptr, nullptr) != 0)
    return;
  connected_ = true;
  while (!stop_) {
    CommunicationBridge::CBPacket packet;
    const int result = bridge_.CBReadPacket(packet);
    // A negative result ends the thread for good, while a positive one means a pause of 5 ms and
    // another try.
    if (result < 0) break;
    if (result > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (packet.packetId != kMessagePacket) continue;
    // Answered before it is recorded: a test that saw a message may write
    // after the answer.
    const std::string name = valueOf(packet.data, "name");
    if (name == "QBT_STARTED") {
      if (!options_.firstAnswer.empty()) {
        send(options_.firstAnswer);
      } else {
        std::string start = "<message>" + element("name", "START_ZQZ_UPDATE");
        if (!options_.applicationXmlPath.empty())
          start += element("applicationXmlPath", options_.applicationXmlPath);
        start += element("proxyUserName", options_.proxyUserName) +
                 element("proxyUserPassword", options_.proxyPassword) + "</message>";
        send(start);
      }
    } else if (name == "ERROR" && options_.onError) {
      // The hook runs on this thread without mutex_ held, so it may call messages(), but the error
      // it is handling is not in there yet. No further packet is read until it returns.
      const std::string action = options_.onError(packet.data);
      if (!action.empty()) sendUserAction(action);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(packet.data);
    }
    changed_.notify_all();
  }
}

std::vector<std::string> DesktopAppPeer::messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

std::vector<std::string> DesktopAppPeer::names() const {
  std::vector<std::string> out;
  // messages() returns a copy, so the parsing here does not hold up talk().
  for (const auto& m : messages()) out.push_back(valueOf(m, "name"));
  return out;
}

bool DesktopAppPeer::waitForMessage(const std::string& name, int timeoutMs, size_t count) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts everything since the start, including messages that came before the call. After one
  // ERROR has been seen, waiting for the next needs a count of 2.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    size_t seen = 0;
    for (const auto& m : messages_) seen += valueOf(m, "name") == name;
    return seen >= count;
  });
}

bool DesktopAppPeer::send(const std::string& text) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  CommunicationBridge::CBPacket packet;
  packet.packetId = kMessagePacket;
  packet.subId = kMessageSubId;
  packet.data = text;
  // The length includes the terminating null: a text of 17 characters is sent as 18.
  packet.dataLength = static_cast<uint32_t>(text.size() + 1);
  return bridge_.CBWritePacket(packet) == 0;
}

bool DesktopAppPeer::sendUserAction(const std::string& action) {
  return send("<message>" + element("name", "USER_ACTION") + element("action_type", action) +
              "</message>");
}

bool DesktopAppPeer::sendReinit(const std::string& pipeName) {
  return send("<message>" + element("name", "REINIT") + element("pipeName", pipeName) +
              "</message>");
}

bool DesktopAppPeer::sendTerminate() { return send("Terminate channel"); }

int DesktopAppPeer::wait(int timeoutMs) { return child_->wait(timeoutMs); }

int DesktopAppPeer::exitCode(int timeoutMs) {
  const int status = wait(timeoutMs);
  // The time-out value is ruled out before the status is decoded. An exit with 3 gives status 768
  // and returns 3; an end by signal 15 returns -1.
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace lumora::testing
