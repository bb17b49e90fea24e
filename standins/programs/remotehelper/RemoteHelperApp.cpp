// The remote helper app "Lumora Helper" (README.md beside this file): takes
// the bus end point named by --remoteHelper=, reports its start to the
// service instance, answers "Ping" and requests, ends on "Quit", and records
// what it did; its scenario decides which of these it leaves out.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "moduleinterface/MessageObject.h"
#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "standins/libraries/ferrox/FerroxBus.h"
#include "standins/programs/remotehelper/RemoteHelperRecord.h"

namespace bus = lumora::standins::ferrox;
namespace rh = lumora::standins::remotehelper;
namespace lp = lumora::platform;

namespace {

constexpr const char* kTransport = "zqzk.core.AppletMessage";

struct Scenario {
  bool report = true;
  std::optional<std::string> status;
  int64_t answerPings = -1;  // how many pings get a pong; -1 all
  bool endOnQuit = true;
  std::optional<lp::Plist> replies;
  int64_t lifetimeSeconds = 600;
};

// The helper's own dictionary of the scenario when it has one, else the top level.
Scenario readScenario(const std::string& helperID) {
  Scenario out;
  const char* file = std::getenv(rh::kScenarioVariable);
  if (!file || !*file) return out;
  std::optional<lp::Plist> plist = lp::Plist::load(file);
  if (!plist) return out;
  // A helper's own dictionary replaces the top level instead of being merged with it, so a key set
  // only at the top level falls back to its default here.
  if (std::optional<lp::Plist> own = plist->getDict(helperID)) plist = own;
  if (auto report = plist->getBool("Report")) out.report = *report;
  if (auto status = plist->getString("Status")) out.status = *status;
  if (auto pings = plist->getInt("AnswerPings")) out.answerPings = *pings;
  if (auto quit = plist->getBool("EndOnQuit")) out.endOnQuit = *quit;
  // Zero and negative values are ignored and leave 600 in place, so the wait in run has a positive
  // limit.
  if (auto lifetime = plist->getInt("LifetimeSeconds"); lifetime && *lifetime > 0) out.lifetimeSeconds = *lifetime;
  out.replies = plist->getDict("Replies");
  return out;
}

// Each event opens, writes and closes the file, so finished lines survive if the process dies
// later. If the file cannot be opened, the line is dropped and the helper carries on.
void append(const std::string& helperID, const std::string& line) {
  const std::string folder = lp::sysPath(rh::kRecordFolder);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const int fd = ::open(rh::recordFile(helperID).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

// Line breaks separate events and bars separate fields in the record, so free text has both
// blanked: "a|b" becomes "a b".
std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '|') c = ' ';
  return text;
}

class Helper {
 public:
  Helper(std::string id, Scenario scenario) : id_(std::move(id)), scenario_(std::move(scenario)) {}

  int run(const std::vector<std::string>& arguments) {
    std::string line = "start|" + std::to_string(getpid());
    for (const std::string& argument : arguments) line += "|" + argument;
    append(id_, line);
    int32_t error = 0;
    // toService and answer take their source address from endPoint_, so registration has to
    // succeed before the start can be reported.
    endPoint_ = bus::Registration::take({id_, "1.0"}, [this](const bus::Packet& p) { arrive(p); }, error);
    if (!endPoint_) {
      append(id_, "endpoint-failed|" + std::to_string(error));
      return 3;
    }
    if (scenario_.report) {
      std::string data = "<data><remoteHelperID>" + id_ + "</remoteHelperID>";
      if (scenario_.status) data += "<status>" + *scenario_.status + "</status>";
      toService("zqzk.core.remotehelper.initialized", data + "</data>");
      append(id_, "initialized|" + scenario_.status.value_or(""));
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked under the lock before sleeping, so a Quit that arrived earlier is
    // not missed. A false result means the lifetime ran out first.
    const bool quit = ended_.wait_for(lock, std::chrono::seconds(scenario_.lifetimeSeconds), [this] { return quit_; });
    // arrive needs mutex_ to handle a Quit, so the lock is given up before the end point is torn
    // down.
    lock.unlock();
    endPoint_.reset();
    append(id_, quit ? "exit|quit" : "exit|lifetime");
    return 0;
  }

 private:
  void toService(const std::string& type, const std::string& payload) {
    bus::sendPacket({type, endPoint_->address(), {"ZDCS", "1.0"}, payload});
  }

  void arrive(const bus::Packet& packet) {
    if (packet.type != kTransport) {
      append(id_, "ignored|" + packet.type);
      return;
    }
    MessageObject message(packet.payload);
    // Recorded before any scenario choice, so a ping left without a pong or a disregarded Quit
    // still shows in the record.
    append(id_, "message|" + message.message + "|" + message.requestID + "|" + packet.source.name() + "|" +
                    oneLine(message.xmlData));
    if (message.message == "Ping") {
      // A negative limit means no limit. With AnswerPings at 2, pongs_ is 0 and 1 for the first
      // two pings and 2 for the third, which gets no pong.
      if (scenario_.answerPings < 0 || pongs_ < scenario_.answerPings) {
        ++pongs_;
        toService("zqzk.core.remotehelper.pong", "<data><remoteHelperID>" + id_ + "</remoteHelperID></data>");
        append(id_, "pong");
      }
      return;
    }
    if (message.message == "Quit") {
      if (!scenario_.endOnQuit) return;
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
      ended_.notify_all();
      return;
    }
    if (!message.requestID.empty()) answer(message, packet.source);
  }

  // The answer travels as core's own answers do: a transport whose
  // <command> carries the request's ID and, as its data, the answer's <command>.
  void answer(const MessageObject& request, const bus::Address& to) {
    std::string text = "<helperReply><remoteHelperID>" + id_ + "</remoteHelperID><message>" + request.message +
                       "</message></helperReply>";
    // A string configured under the message's name replaces the whole default text, including its
    // helperReply element.
    if (scenario_.replies)
      if (auto configured = scenario_.replies->getString(request.message)) text = *configured;
    MessageObject reply;
    reply.targetType = "Applet";
    // Source and target are swapped from the request, so the reply is addressed to the instance
    // that asked.
    reply.targetID = request.sourceID;
    reply.targetVersion = request.sourceVersion;
    reply.targetInstanceID = request.sourceInstanceID;
    reply.sourceID = request.targetID;
    reply.sourceVersion = request.targetVersion;
    reply.sourceInstanceID = request.targetInstanceID;
    reply.requestID = request.requestID;
    reply.message = kTransport;
    reply.isAsync = true;
    reply.xmlData = text;
    // Two conversions nest the message: the first wraps the text, its result becomes the data of
    // the same object, and the second, in the packet, wraps that again. The other fields must be
    // set before this line to appear in both layers.
    reply.xmlData = reply.ConvertToXMLString(true);
    bus::sendPacket({kTransport, endPoint_->address(), to, reply.ConvertToXMLString(true)});
    append(id_, "answered|" + request.requestID);
  }

  std::string id_;
  Scenario scenario_;
  int64_t pongs_ = 0;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool quit_ = false;
  // Being declared last, it is destroyed first, while the mutex, condition variable and scenario
  // that its callback uses still exist.
  std::unique_ptr<bus::Registration> endPoint_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::string option = "--remoteHelper=";
  std::string id;
  for (const std::string& argument : arguments)
    if (argument.rfind(option, 0) == 0) id = argument.substr(option.size());
  // Status 2 means a missing or unacceptable ID and is returned before anything is recorded. run
  // returns 3 when registration fails and 0 after either a Quit or the end of the lifetime.
  if (id.empty() || !bus::validAddress({id, "1.0"})) return 2;
  return Helper(id, readScenario(id)).run(arguments);
}
