// Latency (p50, p99) and messages per second through the core module, hosted
// in this process as the desktop app hosts it, with 10 and with 500
// registered applets: a synchronous host-to-applet message, a host-to-"Core"
// message, a queued asynchronous message (sent one at a time, timed until the
// applet has it) and a main-thread hop (sent from a worker while this thread
// runs the main loop); the peer is the applet's own processMessage called
// directly. Then the resident memory before and after a million synchronous
// messages. The peer and the two synchronous rows are measured in turns.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/AppletManager.h"
#include "core/CoreExternal.h"
#include "moduleinterface/MessageObject.h"
#include "platform/root/SystemRoot.h"
#include "platform/runloop/RunLoop.h"
#include "testing/Sandbox.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lumora::platform::RunLoop;

namespace {

const char* hostMessage(MessageStruct*, MessageReleaseFn* release) {
  if (release) *release = nullptr;
  return nullptr;
}
void hostLog(int32_t, const char*, const char*, const char*, const char*, const char*, ...) {}

std::string send(const MessageObject& message) {
  MessageReleaseFn release = nullptr;
  const char* reply = CoreExternal::processMessage(message.convertToMessageStruct(), &release);
  std::string copy = reply ? reply : "";
  if (release) release(reply);
  return copy;
}

long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Figures {
  double p50us, p99us, perSecond;
};

Figures measure(int count, const std::function<void()>& one) {
  std::vector<double> us;
  us.reserve(count);
  const auto begin = Clock::now();
  for (int i = 0; i < count; ++i) {
    const auto t = Clock::now();
    one();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100], count / seconds};
}

// The ways in turns of a thousand messages each, so that a change of the
// machine's speed during the run falls on all of them alike.
std::vector<Figures> measureSideBySide(int count, const std::vector<std::function<void()>>& ways) {
  constexpr int kTurn = 1000;
  std::vector<std::vector<double>> us(ways.size());
  std::vector<double> seconds(ways.size(), 0);
  for (auto& samples : us) samples.reserve(count);
  for (int done = 0; done < count; done += kTurn) {
    for (size_t w = 0; w < ways.size(); ++w) {
      const auto begin = Clock::now();
      for (int i = done; i < std::min(count, done + kTurn); ++i) {
        const auto t = Clock::now();
        ways[w]();
        us[w].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
      }
      seconds[w] += std::chrono::duration<double>(Clock::now() - begin).count();
    }
  }
  std::vector<Figures> figures;
  for (size_t w = 0; w < ways.size(); ++w) {
    std::sort(us[w].begin(), us[w].end());
    figures.push_back({us[w][us[w].size() / 2], us[w][us[w].size() * 99 / 100], count / seconds[w]});
  }
  return figures;
}

void print(int applets, const char* what, const Figures& f, const Figures& direct) {
  std::printf("%4d applets  %-28s p50 %8.2f us  p99 %8.2f us  %10.0f msg/s  ratio(p50) %6.1fx\n", applets, what,
              f.p50us, f.p99us, f.perSecond, f.p50us / direct.p50us);
}

void runWith(int applets, bool memory) {
  lumora::testing::Sandbox box;
  setenv("LUMORA_ROOT", box.root().c_str(), 1);
  const std::string inventory = box.path("/Inventory");
  fs::create_directories(inventory + "/Applets");
  fs::create_directories(box.path("/Core"));
  fs::copy_file(ZARVOPKR_STANDIN, box.path("/Core/ZarvoPKR.dylib"));
  fs::copy_file(TEST_APPLET_QUIET, inventory + "/Target.dylib");
  std::string elements;
  for (int i = 0; i < applets; ++i) {
    const std::string name = i == applets - 1 ? "Target" : "Filler" + std::to_string(i);
    elements += "<applet_registration_element><name>" + name + "</name><type>BL</type><version>1.0</version>"
                "<module_path>" + name + ".dylib</module_path></applet_registration_element>";
  }
  std::ofstream(inventory + "/Applets/Bench.xml") << "<applet_package>" << elements << "</applet_package>";
  const std::string initXml = "<Application ApplicationID=\"lumora.bench\"><CorePath>" + box.path("/Core/Core.dylib") +
                              "</CorePath><PkrPaths><PkrPath>" + inventory + "</PkrPath></PkrPaths></Application>";
  InitializationStructure init{nullptr, &hostMessage, &hostLog, nullptr, nullptr};
  if (CoreExternal::initialize(initXml.c_str(), &init) != 1) {
    std::fprintf(stderr, "initialize failed\n");
    std::exit(1);
  }
  Applet* target = nullptr;
  AppletManager::GetInstance()->getAppletByIDandVersion("Target_BL", "1.0", &target);
  if (!target || !target->load("A", "lumora.bench", "1")) {
    std::fprintf(stderr, "no target applet\n");
    std::exit(1);
  }
  auto direct = reinterpret_cast<HostMessageFn>(target->getAppletMethodHandle("processMessage"));
  auto processed = reinterpret_cast<long (*)()>(target->getAppletMethodHandle("testapplet_messages"));

  MessageObject toApplet;
  toApplet.targetType = "Applet";
  toApplet.targetID = "Target_BL";
  toApplet.targetVersion = "1.0";
  toApplet.targetInstanceID = "A";
  toApplet.message = "Ping";
  toApplet.xmlData = "<ping/>";
  MessageObject toCore;
  toCore.targetType = "Core";
  toCore.message = "NoSuchCommand";
  MessageObject queued(toApplet);
  queued.isAsync = true;
  MessageObject hop(toApplet);
  hop.mainThread = true;

  const int n = 100000;
  // The peer keeps the reply as send() does, so both do the host's part alike.
  const std::vector<Figures> sideBySide = measureSideBySide(
      n, {[&] {
            MessageReleaseFn release = nullptr;
            const char* reply = direct(toApplet.convertToMessageStruct(), &release);
            std::string copy = reply ? reply : "";
            if (release) release(reply);
          },
          [&] { send(toApplet); }, [&] { send(toCore); }});
  const Figures& peer = sideBySide[0];
  print(applets, "direct processMessage (peer)", peer, peer);
  print(applets, "host to applet, sync", sideBySide[1], peer);
  print(applets, "host to Core", sideBySide[2], peer);
  print(applets, "queued async to applet", measure(n / 5, [&] {
          const long before = processed();
          send(queued);
          while (processed() == before) std::this_thread::yield();
        }), peer);
  Figures hopped{};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    hopped = measure(n / 5, [&] { send(hop); });
    done = true;
  });
  RunLoop::main().runUntil([&] { return done.load(); }, std::chrono::minutes(10));
  worker.join();
  print(applets, "main-thread hop to applet", hopped, peer);

  if (memory) {
    for (int i = 0; i < 50000; ++i) send(toApplet);  // warm up
    const long before = residentKiB();
    for (int i = 0; i < 1000000; ++i) send(toApplet);
    const long after = residentKiB();
    std::printf("%4d applets  resident memory over 1,000,000 sync messages: %ld KiB -> %ld KiB (%+ld KiB)\n",
                applets, before, after, after - before);
  }
  CoreExternal::finalize();
}

}  // namespace

int main() {
  RunLoop::main().runOnce(std::chrono::milliseconds(0));  // this thread is the main thread
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0) std::printf("load average %.2f\n", load[0]);
  runWith(10, true);
  runWith(500, true);
  if (getloadavg(load, 3) > 0) std::printf("load average %.2f\n", load[0]);
  return 0;
}
