// The helper process of the desktop common folder's elevation component (and
// of the older application manager): started as root with "--pipename=NAME",
// it opens that channel as the started side, sends SYNC, checks AUTH's
// tokens (this minute or the one before, from the shared handshake settings)
// and that AUTH's pid is its parent, answers AUTH_RESP and records REINIT's
// pipe name. See README.md for the record and the scenario file.
//
// It lives no longer than the process it works for: while it waits for a
// channel's other side it watches that channel's owner (its starter first;
// for the pipe a REINIT named, the process its starter serves) and ends the
// moment the owner is gone, instead of sitting out the channel's time-out.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "utility-services/settings/HelperHandshakeSettings.h"
#include "platform/plist/Plist.h"
#include "platform/processes/Processes.h"
#include "platform/root/SystemRoot.h"
#include "utility-services/bridge/CBPacketFormat.h"
#include "utility-services/bridge/CommBridgeImpl.h"
#include "utility-services/validators/ValidatorBase.h"
#include "utility/XMLParser2.h"

namespace lp = lumora::platform;
using CommunicationBridge::CBPacket;

namespace {

constexpr int kChannelTimeoutMs = 30000;
constexpr int kAuthTimeoutMs = 120000;
// How long a held answer or the wait for REINIT lasts at most.
constexpr int kHoldTimeoutMs = 600000;
// Channels served in one run at most.
constexpr int kMaxChannels = 4;

struct Scenario {
  std::string syncMsgId = "SYNC";
  std::optional<std::string> eStatus;
  std::optional<std::string> signStatus;
  std::vector<std::string> omit;
  bool holdAuthResp = false;
  bool stranger = false;
  // A helper of another build: its own first word instead of the setting.
  std::optional<std::string> firstWord;
  // After the channel ends, serve the pipe of its last REINIT for the next
  // client (a caller that holds the channel's FIFOs).
  bool serveReinit = false;
  // How many REINIT pipes are served in turn.
  int reinitChannels = kMaxChannels - 1;
};

Scenario loadScenario() {
  Scenario s;
  const char* file = std::getenv("LUMORA_ZORHELPER_SCENARIO");
  if (!file || !*file) return s;
  auto plist = lp::Plist::load(file);
  if (!plist) return s;
  if (auto v = plist->getString("SyncMsgId")) s.syncMsgId = *v;
  s.eStatus = plist->getString("EStatus");
  s.signStatus = plist->getString("SignStatus");
  s.omit = plist->getStringArray("Omit");
  s.holdAuthResp = plist->getBool("HoldAuthResp").value_or(false);
  s.stranger = plist->getBool("Stranger").value_or(false);
  s.firstWord = plist->getString("FirstWord");
  s.serveReinit = plist->getBool("ServeReinit").value_or(false);
  if (auto v = plist->getInt("ReinitChannels"))
    s.reinitChannels = static_cast<int>(std::clamp<int64_t>(*v, 0, kMaxChannels - 1));
  return s;
}

void record(const std::string& line) {
  const std::string folder = lp::sysPath("/private/var/db/lumora/ZORHelper");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::ofstream(folder + "/Record", std::ios::app) << line << "\n";
}

std::string msgText(const std::vector<std::pair<std::string, std::string>>& children) {
  KIVAUtils::XMLParser2 xml;
  KIVAUtils::ZDNode root = nullptr;
  if (!xml.initWithXMLString("<msg/>") || !xml.getRootNode(root)) return "";
  for (const auto& c : children) xml.addChildToNode(c.first, c.second, root);
  std::string text;
  xml.getXMLString(text);
  return text;
}

CBPacket message(const std::string& text) {
  CBPacket p;
  p.packetId = 10;
  p.subId = 0xFFFF;
  p.data = text;
  p.dataLength = static_cast<uint32_t>(text.size() + 1);
  return p;
}

// Counts what the bridge queued (its packets and its own error packet), so
// that a reader sleeps until the next one instead of polling.
struct Arrivals {
  std::mutex lock;
  std::condition_variable wake;
  unsigned long count = 0;

  static void queued(void* self) {
    auto* arrivals = static_cast<Arrivals*>(self);
    {
      std::lock_guard<std::mutex> hold(arrivals->lock);
      ++arrivals->count;
    }
    arrivals->wake.notify_all();
  }
  unsigned long seen() {
    std::lock_guard<std::mutex> hold(lock);
    return count;
  }
  // False when nothing more arrived after `before` until the deadline.
  bool waitPast(unsigned long before, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(lock);
    return wake.wait_until(hold, deadline, [&] { return count != before; });
  }
};

// The next packet within the time; the bridge's own error packet (the peer
// closed) counts as none.
std::optional<std::string> nextText(CommBridgeImpl& bridge, Arrivals& arrivals, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Taken before the read: a packet queued after it wakes the wait below.
    const unsigned long before = arrivals.seen();
    CBPacket packet;
    const int result = bridge.CBReadPacket(packet);
    if (result < 0) return std::nullopt;
    if (result == 0) {
      if (packet.packetId == 4) return std::nullopt;
      return packet.data;
    }
    if (!arrivals.waitPast(before, deadline)) return std::nullopt;
  }
}

std::string tokenText(std::time_t when, const Scenario& scenario) {
  helperprocess::HelperHandshakeWords words = helperprocess::helperHandshakeWords();
  if (scenario.firstWord) words.first = *scenario.firstWord;
  std::tm utc{};
  gmtime_r(&when, &utc);
  char buffer[256] = "";
  const size_t n = std::strftime(buffer, sizeof buffer, words.timeLayout.c_str(), &utc);
  return words.first + std::string(buffer, n) + words.second;
}

bool digestMatches(ValidatorBase&& validator, const std::string& text, const std::string& digest) {
  std::string mine;
  return validator.getSignatureStringOfData(reinterpret_cast<const unsigned char*>(text.data()),
                                            static_cast<uint32_t>(text.size()), mine) &&
         mine == digest;
}

// token (and token2 when given) of this minute or the one before.
bool tokensMatch(const std::string& token, const std::string& token2, bool haveToken2,
                 const Scenario& scenario) {
  const std::time_t now = std::time(nullptr);
  for (std::time_t when : {now, now - 60}) {
    const std::string text = tokenText(when, scenario);
    if (digestMatches(MD5Validator(), text, token) &&
        (!haveToken2 || digestMatches(SHA256Validator(), text, token2)))
      return true;
  }
  return false;
}

// Plays a process that learnt the channel's name but not its key: it writes a
// SYNC straight into the FIFOs.
int actAsStranger(const std::string& name) {
  const std::string folder = lp::sysPath("/tmp/" + name);
  int reader = -1, writer = -1;
  for (int waited = 0; waited < kChannelTimeoutMs && writer < 0; waited += 10) {
    if (reader < 0) reader = open((folder + "/" + name + "_OUT").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader >= 0) writer = open((folder + "/" + name + "_IN").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (writer < 0) {
    record("end|no channel");
    return 3;
  }
  const std::string bytes = CommunicationBridge::encodePacket(message(msgText({{"msgId", "SYNC"}})));
  const bool sent = write(writer, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  record(std::string("stranger|") + (sent ? "sent" : "not sent"));
  // Stay until the launcher drops the channel (its write end closes).
  fcntl(reader, F_SETFL, 0);
  char buffer[4096];
  while (read(reader, buffer, sizeof buffer) > 0) {
  }
  close(writer);
  close(reader);
  record("end|dropped");
  return 0;
}

// The bridge's answer when the watched process ended before it opened its
// end of the channel.
constexpr int kPeerEnded = 7;

// One channel: SYNC, AUTH checked, AUTH_RESP, then REINITs until the other
// side closes. AUTH's pid must be the parent for the first channel, a holder
// of the channel's FIFOs for a later one. The wait for the other side lasts
// only while `owner` runs (0: the whole time-out). Returns the exit status;
// `next` receives the last REINIT's pipe name and `caller` AUTH's checked pid.
int serve(const std::string& name, const Scenario& scenario, bool first, pid_t owner, std::string& next,
          pid_t& caller) {
  Arrivals arrivals;
  CommBridgeImpl bridge;
  bridge.watchPeerProcess(owner);
  const int opened = bridge.initCommBridge(CommunicationBridge::kPipeContextChild, name, true, kChannelTimeoutMs,
                                           &Arrivals::queued, &arrivals);
  if (opened != 0) {
    record(opened == kPeerEnded ? "end|owner gone" : "end|no channel");
    return 3;
  }
  bridge.CBWritePacket(message(msgText({{"msgId", scenario.syncMsgId}})));

  const std::optional<std::string> auth = nextText(bridge, arrivals, kAuthTimeoutMs);
  KIVAUtils::XMLParser2 xml;
  std::string id, token, token2, pid;
  if (!auth || !xml.initWithXMLString(*auth) || !xml.stringValueForXQuery("/msg/msgId", id) ||
      id != "AUTH") {
    record("end|no AUTH");
    bridge.closeBridge();
    return 4;
  }
  xml.stringValueForXQuery("/msg/token", token);
  const bool haveToken2 = xml.stringValueForXQuery("/msg/token2", token2);
  xml.stringValueForXQuery("/msg/pid", pid);
  const bool tokensOk = tokensMatch(token, token2, haveToken2, scenario);
  bool pidOk = pid == std::to_string(getppid());
  if (pidOk) caller = getppid();
  if (!first) {
    char* end = nullptr;
    const long named = std::strtol(pid.c_str(), &end, 10);
    pidOk = !pid.empty() && end && *end == '\0' && named > 0 && named != getpid() &&
            bridge.isHeldByProcess(static_cast<pid_t>(named));
    caller = pidOk ? static_cast<pid_t>(named) : 0;
  }
  record(std::string("auth|tokens=") + (tokensOk ? "match" : "mismatch") +
         "|pid=" + (pidOk ? "match" : "mismatch") + "|token2=" + (haveToken2 ? "yes" : "no"));

  if (scenario.holdAuthResp) {
    nextText(bridge, arrivals, kHoldTimeoutMs);
    record("end|held");
    bridge.closeBridge();
    return 0;
  }
  std::vector<std::pair<std::string, std::string>> answer = {{"msgId", "AUTH_RESP"}};
  auto omitted = [&](const std::string& field) {
    for (const auto& o : scenario.omit)
      if (o == field) return true;
    return false;
  };
  if (!omitted("eStatus"))
    answer.emplace_back("eStatus", scenario.eStatus.value_or(tokensOk && pidOk ? "true" : "false"));
  if (!omitted("signStatus")) answer.emplace_back("signStatus", scenario.signStatus.value_or("true"));
  bridge.CBWritePacket(message(msgText(answer)));

  // A successful caller sends REINIT (a staying one may send more) and
  // closes; a failed one only closes.
  while (const auto reinit = nextText(bridge, arrivals, kHoldTimeoutMs)) {
    KIVAUtils::XMLParser2 r;
    std::string pipeName;
    if (r.initWithXMLString(*reinit) &&
        r.stringValueForXQuery("/msg/msgId", id) && id == "REINIT" &&
        r.stringValueForXQuery("/msg/pipeName", pipeName)) {
      record("reinit|" + pipeName);
      next = pipeName;
    } else {
      record("unexpected|" + *reinit);
    }
  }
  record("end|closed");
  bridge.closeBridge();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name;
  std::string line = "start|" + std::to_string(geteuid()) + "|" + std::to_string(getpid());
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    line += "|" + arg;
    if (arg.rfind("--pipename=", 0) == 0) name = arg.substr(11);
  }
  record(line);
  if (name.empty()) {
    record("end|no pipe name");
    return 2;
  }
  const Scenario scenario = loadScenario();
  if (scenario.stranger) return actAsStranger(name);

  // Taken first: once the starter is gone, the parent is another process.
  const pid_t starter = getppid();
  // The process the starter works for (an elevated copy's console user's
  // copy), whom the starter's REINIT hands this helper to.
  lp::processes::Requester served;
  const pid_t handedTo = lp::processes::requesterOf(served) ? served.pid : 0;

  std::string next;
  pid_t caller = 0;
  int status = serve(name, scenario, true, starter, next, caller);
  // The pipe a REINIT named is served for the next client, when asked to.
  for (int channel = 1; scenario.serveReinit && !next.empty() && channel <= scenario.reinitChannels; ++channel) {
    const std::string current = next;
    next.clear();
    record("serve|" + current);
    // The first hand-over goes from the starter to the one it serves; a
    // later REINIT names a pipe for the one who sent it.
    const pid_t owner = channel == 1 ? handedTo : caller;
    caller = 0;
    status = serve(current, scenario, false, owner, next, caller);
  }
  return status;
}
