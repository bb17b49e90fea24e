/*
 * Plays one of two programs, chosen by the base name of argv[0], as directed by a plist whose path
 * comes from the environment. One role announces a loaded panel once after a delay; the other
 * takes a bus end point, may run a setup tool while broadcasting its progress, and then answers
 * packets until a deadline. The bus callback records and queues each packet, and the serving loop
 * takes them off one at a time, with a mutex guarding the queue between them. Received packets and
 * finished setup runs are appended to a common log.
 */
#include "standins/programs/desktopapp/AppsLogic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pauses/Pauses.h"
#include "platform/plist/Plist.h"
#include "platform/processes/Processes.h"
#include "platform/root/SystemRoot.h"
#include "standins/libraries/ferrox/FerroxBus.h"

namespace lumora::standins::desktopapp {
namespace {

namespace bus = lumora::standins::ferrox;
using Clock = std::chrono::steady_clock;

constexpr const char* kVersion = "1.0";
constexpr const char* kAppsUILoaded = "ferrox.SuiteMessage.any.zqzk.app.AppsUILoaded";
constexpr const char* kDeploymentEvent = "ferrox.SuiteMessage.any.zqzk.app.ProductDeploymentEvent";
constexpr const char* kRegister = "ferrox.SuiteMessage.zqzk.apps.registerForStatusMessages";
constexpr const char* kAck = "ferrox.SuiteMessage.zqzk.apps.registrationAck";
constexpr const char* kStatus = "ferrox.SuiteMessage.zqzk.apps.status";
constexpr const char* kPerform = "ferrox.SuiteMessage.zqzk.apps.performAppAction";
constexpr const char* kConfirm = "ferrox.SuiteMessage.zqzk.apps.confirmAppAction";

// An unset and an empty variable both give no scenario, which runAppsLogic turns into -1.
std::optional<platform::Plist> scenario() {
  const char* file = std::getenv("LUMORA_DESKTOPAPP_SCENARIO");
  if (!file || !*file) return std::nullopt;
  return platform::Plist::load(file);
}

// Keeps a payload with line breaks on a single line of the record, writing each break as a
// backslash and an "n".
std::string oneLine(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// <type>|<stamped source>|<payload> in <root>/private/var/db/lumora/DesktopApp/AppsLogic.
void record(const std::string& line) {
  const std::string folder = platform::sysPath("/private/var/db/lumora/DesktopApp");
  std::error_code ec;
  // The mode given at creation is cut by the umask, so the chmod that follows sets it outright:
  // every user may add files, and the sticky bit keeps users from removing each other's.
  std::filesystem::create_directories(folder, ec);
  ::chmod(folder.c_str(), 01777);
  // O_APPEND puts each write at the current end of the file, even with several processes writing.
  // O_NOFOLLOW makes the open fail when AppsLogic is a symbolic link, and a failed open drops the
  // line silently.
  const int fd = ::open((folder + "/AppsLogic").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

// Recorded as the outside world's time, so that a road's benchmark keeps it
// out of the product's.
void pause(int64_t milliseconds) {
  if (milliseconds > 0)
    platform::pauses::pause(platform::pauses::kInStandIn, std::chrono::milliseconds(milliseconds));
}

// Every reachable end point but the sender's own.
void broadcast(const std::string& type, const std::string& payload, const bus::Address& self) {
  for (const bus::Address& address : bus::reachableEndPoints()) {
    // Compares the id alone, so an end point with the sender's id but another version is passed
    // over too.
    if (address.appId == self.appId) continue;
    bus::sendPacket({type, self, address, payload});
  }
}

std::string deploymentEvent(const std::string& type, int progress) {
  return "<message><productCode>ASYNC</productCode><eventType>" + type + "</eventType><progress>" +
         std::to_string(progress) + "</progress></message>";
}

// The real setup tool on the scenario's driver file; its exit status, -1
// when it could not start.
int runSetup(const platform::Plist& entry) {
  // The fallback lies under the system root, whereas a "Setup" value from the scenario is used
  // exactly as written.
  const std::string setup = entry.getString("Setup").value_or(
      platform::sysPath("/Library/Application Support/Zarvo/Zarvo Desktop Common/VXBox/Setup"));
  const std::string driver = entry.getString("DriverXML").value_or("");
  pid_t pid = 0;
  int error = 0, status = -1;
  // A tool that does not start leaves no "setup" line in the record; one that started gets its
  // line once the wait is over, with -1 if the wait failed.
  if (!platform::processes::spawn(setup, {"--install=1", "--driverXML=" + driver}, {}, pid, error))
    return -1;
  if (!platform::processes::waitForExit(pid, status)) status = -1;
  record("setup|" + driver + "|" + std::to_string(status));
  return status;
}

// The desktop app: announces its loaded apps panel after the scenario's delay.
int runDesktopApp(const platform::Plist& plist) {
  // The delay also acts as the switch for this role: without the key nothing is registered or
  // sent.
  const auto delay = plist.getInt("AppsUILoadedAfterMilliseconds");
  if (!delay) return -1;
  int32_t error = 0;
  // Held in a local so that the registration lasts through the pause and the broadcast. Incoming
  // packets are ignored.
  auto self = bus::Registration::take({"KQZK", kVersion}, [](const bus::Packet&) {}, error);
  pause(*delay);
  broadcast(kAppsUILoaded, "", {"KQZK", kVersion});
  return 0;
}

// The desktop service with the apps logic: the scenario's dictionary
// "AppsLogic" (APPS-LOGIC.md).
class DesktopService {
 public:
  explicit DesktopService(platform::Plist logic) : logic_(std::move(logic)) {}

  int run() {
    int32_t error = 0;
    endPoint_ = bus::Registration::take({"ZDCS", kVersion}, [this](const bus::Packet& p) { enqueue(p); }, error);
    if (!endPoint_) return 1;
    // The clock starts before the asynchronous product, whose time therefore counts against
    // serving: with the default 10000 ms and an install of 4000 ms, about 6000 ms remain for the
    // queue.
    const auto deadline = Clock::now() + std::chrono::milliseconds(logic_.getInt("ServeMilliseconds").value_or(10000));
    // Runs to its end before the loop starts. Packets that arrive meanwhile are recorded at once
    // but answered only afterwards.
    if (const auto asyncProduct = logic_.getDict("AsyncProduct")) installAsync(*asyncProduct);
    std::unique_lock<std::mutex> lock(mutex_);
    // Checked between packets, so a packet in hand is finished even past the deadline, while those
    // still queued then go unanswered.
    while (Clock::now() < deadline && endPoint_->live()) {
      if (queue_.empty()) {
        // The 50 ms limit lets the loop notice the deadline or a dead end point when no packet
        // comes. A wake-up without a packet does no harm, as the queue is tested again.
        wake_.wait_for(lock, std::chrono::milliseconds(50));
        continue;
      }
      // Copied out because the lock is released while handling, which may pause or run the setup
      // tool; holding it would block enqueue on the end point's thread. It is taken again before
      // the queue is next read.
      const bus::Packet packet = queue_.front();
      queue_.pop_front();
      lock.unlock();
      handle(packet);
      lock.lock();
    }
    return 0;
  }

 private:
  // Work is done off the end point's thread, so that answers never wait on it.
  void enqueue(const bus::Packet& packet) {
    // Recorded on arrival, so the log also shows packets that are never handled.
    record(packet.type + "|" + packet.source.name() + "|" + oneLine(packet.payload));
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(packet);
    wake_.notify_one();
  }

  void send(const bus::Address& to, const std::string& type, const std::string& payload) {
    if (!to.appId.empty()) bus::sendPacket({type, endPoint_->address(), to, payload});
  }

  void statuses(const bus::Address& to, const std::vector<std::string>& documents) {
    // The pause precedes every document, the first included: with 200 ms, three documents leave at
    // about 200, 400 and 600 ms.
    const int64_t spacing = logic_.getInt("StatusDelayMilliseconds").value_or(0);
    for (const std::string& document : documents) {
      pause(spacing);
      send(to, kStatus, document);
    }
  }

  void handle(const bus::Packet& packet) {
    if (packet.type == kRegister) {
      // Acknowledges unless the scenario says false, which lets it play a service that stays
      // silent.
      if (logic_.getBool("AcknowledgeRegistration").value_or(true)) send(packet.source, kAck, "");
    } else if (packet.type == kPerform && packet.payload.find("<command>install</command>") != std::string::npos) {
      // The tool's exit status does not affect the answer: the statuses sent next come from the
      // scenario alone, after the tool has ended.
      if (const auto product = logic_.getDict("InstallProduct")) runSetup(*product);
      statuses(packet.source, logic_.getStringArray("InstallStatuses"));
    } else if (packet.type == kConfirm) {
      statuses(packet.source, logic_.getStringArray("ConfirmStatuses"));
    }
  }

  void installAsync(const platform::Plist& entry) {
    const bus::Address self = endPoint_->address();
    // A real service takes a while to come up; the installer only listens
    // for these events once its workflow waits for them.
    pause(logic_.getInt("AsyncProductAfterMilliseconds").value_or(0));
    const int64_t installing = logic_.getInt("AsyncProgressMilliseconds").value_or(0);
    broadcast(kDeploymentEvent, deploymentEvent("Start", 0), self);
    // A service reports its product under way while it installs, not only once done.
    broadcast(kDeploymentEvent, deploymentEvent("Progress", 25), self);
    // Applied twice, before the setup and after the 50 percent event: 500 ms adds about a second
    // to the setup's own time.
    pause(installing);
    const int status = runSetup(entry);
    broadcast(kDeploymentEvent, deploymentEvent("Progress", 50), self);
    pause(installing);
    // Only this last event depends on the setup's result; any nonzero status, including -1 for a
    // tool that did not start, is reported as "Error" with progress 0.
    broadcast(kDeploymentEvent, status == 0 ? deploymentEvent("End", 100) : deploymentEvent("Error", 0), self);
  }

  platform::Plist logic_;
  std::unique_ptr<bus::Registration> endPoint_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<bus::Packet> queue_;
};

}  // namespace

// Returns -1 when there is no scenario, no role for this program name or no entry for the role.
// The service otherwise gives 0 after serving, or 1 when it gets no end point.
int runAppsLogic(int argc, char** argv) {
  const auto plist = scenario();
  if (!plist || argc < 1) return -1;
  const std::string program = std::filesystem::path(argv[0]).filename().string();
  if (program == "Zarvo Desktop Service") {
    if (const auto logic = plist->getDict("AppsLogic")) return DesktopService(*logic).run();
    return -1;
  }
  if (program == "Lumora") return runDesktopApp(*plist);
  return -1;
}

}  // namespace lumora::standins::desktopapp
