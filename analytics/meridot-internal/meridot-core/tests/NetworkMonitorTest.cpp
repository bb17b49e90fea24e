/*
 * Checks the network monitor, its fallback poller and the factory, first against a fake and last
 * against the real system. start() probes once and tries to start the system's notices; if that
 * fails, a poller takes over, which probes at once and then again after each interval while the
 * state is offline. Once online the poller rests until a transfer error wakes it. The listener
 * hears changes only, counted from an initial state of offline. Probes may run on the test's
 * thread or on the timer's, so what both touch is atomic or locked.
 */
#include "analytics/meridot-internal/meridot-core/network/NetworkMonitor.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "analytics/tenra/tests/Polling.h"
#include "platform/reachability/Reachability.h"
#include "testing/ChildProcess.h"
#include "testing/ForkedChild.h"

namespace meridot {
namespace {

using namespace std::chrono_literals;
using tenra::testing::eventually;
using testing::InstalledLogger;
namespace reach = lumora::platform::reachability;

// A monitor whose probe answers what the test says and whose system notices
// start or fail as the test says.
class FakeMonitor : public NetworkMonitor {
 public:
  // The poller must go first, while this class is still whole: a poll calls the virtual
  // probeNetworkState(), which uses the members below. Left to the base destructor, a late poll
  // could reach members that are already gone.
  ~FakeMonitor() override {
    destroyPoller();
    stopImpl();
  }
  NetworkState probeNetworkState() const override {
    ++probes;
    return answer.load();
  }
  // Atomic because the test changes it while the timer's thread may be probing.
  std::atomic<NetworkState> answer{NetworkState::online};
  // False makes start() fall back to the poller; true leaves the monitor without one.
  std::atomic<bool> startSucceeds{false};
  // Mutable since the probe is const but has to be counted.
  mutable std::atomic<int> probes{0};
  std::atomic<int> starts{0};

 protected:
  bool startImpl() override {
    ++starts;
    return startSucceeds.load();
  }
  void stopImpl() override {}
};

// Records what the listener was told.
struct Heard {
  // Called on whichever thread found the change, hence the lock; get() returns a copy, so callers
  // can compare it without holding the lock.
  void operator()(NetworkState state) {
    std::lock_guard<std::mutex> hold(mutex);
    states.push_back(state);
  }
  std::vector<NetworkState> get() {
    std::lock_guard<std::mutex> hold(mutex);
    return states;
  }
  std::mutex mutex;
  std::vector<NetworkState> states;
};

// The fake made through the factory's hook, as the session would get it.
class NetworkMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NetworkMonitorFactory::setProvider([] { return std::make_unique<FakeMonitor>(); });
    owned = NetworkMonitorFactory::create();
    // The cast gives null if the factory did not use the hook, and the assertion then ends the
    // test before the pointer is used.
    monitor = dynamic_cast<FakeMonitor*>(owned.get());
    ASSERT_NE(monitor, nullptr);
    monitor->setOnNetworkStateChange([this](NetworkState s) { heard(s); });
  }
  void TearDown() override {
    // The monitor goes first, since its listener refers to this fixture. The hook is then cleared
    // because it is shared by the whole process and would otherwise reach later tests that want
    // the system's monitor.
    owned.reset();
    NetworkMonitorFactory::setProvider(nullptr);
  }
  size_t monitorLines() { return installed.log->count("info: netmon: network is "); }
  size_t pollerLines() { return installed.log->count("trace: netpoll: network is "); }

  // Trace level is needed, as the poller's own lines are written at trace.
  InstalledLogger installed{meridot_loglevel_trace};
  Heard heard;
  std::unique_ptr<NetworkMonitor> owned;
  // Borrowed from owned, and valid until TearDown.
  FakeMonitor* monitor = nullptr;
};

TEST(NetworkState, PrintsItsName) {
  for (auto [state, text] :
       {std::pair{NetworkState::offline, "offline"}, std::pair{NetworkState::online, "online"},
        std::pair{static_cast<NetworkState>(7), "(unknown)"}}) {
    // The third pair casts 7, which is neither of the named states, to show that the operator has
    // an answer for such values too.
    std::ostringstream out;
    out << state;
    EXPECT_EQ(out.str(), text);
  }
}

TEST(NetworkMonitorRule, ReachabilityFlagsTable) {
  struct Case {
    uint32_t flags;
    NetworkState expected;
  };
  const uint32_t R = reach::kReachable, C = reach::kConnectionRequired,
                 T = reach::kConnectionOnTraffic, I = reach::kInterventionRequired,
                 D = reach::kConnectionOnDemand;
  const Case cases[] = {
      {0, NetworkState::offline},
      {R, NetworkState::online},
      {R | reach::kIsDirect | reach::kIsLocalAddress, NetworkState::online},
      {R | C, NetworkState::offline},
      {R | C | D, NetworkState::online},
      {R | C | T, NetworkState::online},
      {R | C | D | I, NetworkState::offline},
      {R | C | T | I, NetworkState::offline},
      {R | I, NetworkState::online},
      {C, NetworkState::offline},
      {C | D, NetworkState::offline},
  };
  for (const auto& c : cases)
    EXPECT_EQ(networkStateFromFlags(c.flags), c.expected) << "flags=0x" << std::hex << c.flags;
}

// The names follow a fixed order of their own, not the order in which the flags are combined here,
// and no flags give an empty text.
TEST(NetworkMonitorRule, FlagNamesInTheirOrder) {
  EXPECT_EQ(reachabilityFlagNames(0), "");
  EXPECT_EQ(
      reachabilityFlagNames(reach::kIsDirect | reach::kReachable | reach::kTransientConnection),
      "kSCNetworkReachabilityFlagsTransientConnection|kSCNetworkReachabilityFlagsReachable|"
      "kSCNetworkReachabilityFlagsIsDirect");
}

TEST_F(NetworkMonitorTest, EqualProbesReportOnce) {
  monitor->start();  // fails: a poller probes once more
  EXPECT_EQ(heard.get(), std::vector<NetworkState>{NetworkState::online});
  EXPECT_EQ(monitorLines(), 1u);
  // One probe by start() itself and one by the poller that replaced the failed notices. The second
  // found the same state, so the listener heard nothing more.
  EXPECT_EQ(monitor->probes, 2);
  EXPECT_EQ(pollerLines(), 1u);
  monitor->onTransferError({}, "");  // idle and online: probes at once, same answer
  EXPECT_EQ(monitor->probes, 3);
  EXPECT_EQ(heard.get().size(), 1u);
  EXPECT_EQ(monitorLines(), 1u);
  EXPECT_EQ(pollerLines(), 2u);
  EXPECT_EQ(monitor->getNetworkState(), NetworkState::online);
}

TEST_F(NetworkMonitorTest, StartingAStartedMonitorDoesNothing) {
  monitor->startSucceeds = true;
  monitor->start();
  monitor->start();
  // The second start() neither tries the notices again nor probes.
  EXPECT_EQ(monitor->starts, 1);
  EXPECT_EQ(monitor->probes, 1);
  EXPECT_EQ(installed.log->count("info: netmon: Starting network monitor"), 1u);
  EXPECT_EQ(installed.log->count("Starting network poller"), 0u);
  monitor->onTransferError({}, "");  // no poller: nothing
  EXPECT_EQ(monitor->probes, 1);
}

TEST_F(NetworkMonitorTest, AStartAfterAFailedOneTriesTheNoticesAgain) {
  monitor->start();
  EXPECT_EQ(monitor->starts, 1);
  monitor->startSucceeds = true;
  monitor->start();
  // A failed start does not count as started, so the next one tries again; after a success a
  // further call is ignored.
  EXPECT_EQ(monitor->starts, 2);
  monitor->start();
  EXPECT_EQ(monitor->starts, 2);
}

TEST_F(NetworkMonitorTest, ATransferErrorWhileArmedOnlyLogs) {
  monitor->answer = NetworkState::offline;
  monitor->start();  // offline: armed for 30 s
  // Taken after start(), so it already includes the probes made there. The 30 s delay keeps the
  // timer from adding one during the test.
  const int probes = monitor->probes;
  monitor->onTransferError(std::make_error_code(std::errc::timed_out), "failed");
  EXPECT_EQ(monitor->probes, probes);
  EXPECT_EQ(installed.log->count("trace: netpoll: Network poller timer is already running"), 1u);
  EXPECT_TRUE(heard.get().empty());  // offline from the start: nothing to tell
}

TEST_F(NetworkMonitorTest, ATransferErrorWhileOnlineProbesAndResumesPolling) {
  monitor->setPollInterval(20ms);
  monitor->start();
  // Going from the initial offline to online is a change, so the listener has heard one state
  // before the error arrives.
  ASSERT_EQ(heard.get().size(), 1u);
  monitor->answer = NetworkState::offline;
  const int probes = monitor->probes;
  monitor->onTransferError({}, "");
  EXPECT_EQ(monitor->probes, probes + 1);  // at once, on this thread
  EXPECT_EQ(heard.get().back(), NetworkState::offline);
  // Finding offline armed the timer again: beyond the immediate probe, at least two more must
  // follow at 20 ms steps.
  EXPECT_TRUE(eventually([&] { return monitor->probes >= probes + 3; }));  // polling
  monitor->answer = NetworkState::online;
  // The three states are online, offline, online. The repeated offline polls in between added
  // none.
  EXPECT_TRUE(eventually([&] { return heard.get().size() == 3; }));
  EXPECT_EQ(heard.get().back(), NetworkState::online);
}

TEST_F(NetworkMonitorTest, ANewIntervalIsUsedFromTheNextArming) {
  monitor->answer = NetworkState::offline;
  monitor->setPollInterval(20ms);
  monitor->start();
  EXPECT_EQ(monitor->getPollInterval(), 20ms);
  monitor->setPollInterval(30ms);
  // The timer armed with 20 ms runs out as it was set; the 30 ms delay shows up when it is armed
  // the next time.
  EXPECT_TRUE(eventually([&] { return installed.log->count("delay=30 ms") >= 1; }));
  EXPECT_GE(installed.log->count("delay=20 ms"), 1u);
}

TEST_F(NetworkMonitorTest, APollThatFiresAtOnceStillLeavesThePollerIdleWhenOnline) {
  // With no delay the expiry can run before the arming call returns; the
  // poller must still end idle, so that the next transfer error probes.
  monitor->answer = NetworkState::offline;
  monitor->setPollInterval(0ms);
  monitor->start();
  monitor->answer = NetworkState::online;
  // The listener hears online from the poll that should leave the poller idle, so this wait marks
  // the point from which an error must probe again.
  ASSERT_TRUE(eventually([&] { return !heard.get().empty(); }));
  monitor->answer = NetworkState::offline;
  const int probes = monitor->probes;
  monitor->onTransferError({}, "");
  // At least one more, not exactly one: with no delay the poller may already have probed again on
  // its own.
  EXPECT_GE(monitor->probes, probes + 1);
  // This line is what an error leaves when the timer still counts as armed, so its absence shows
  // that the poller was idle.
  EXPECT_EQ(installed.log->count("Network poller timer is already running"), 0u);
  EXPECT_TRUE(eventually([&] { return heard.get().size() == 2; }));
  monitor->setPollInterval(60000ms);  // let the poller rest before teardown
}

TEST(NetworkMonitorLifetime, DestroyingAMonitorWhileItPollsWaitsForThePoll) {
  // Offline with no delay, the poller probes without a pause; each monitor
  // is destroyed while a probe may be running on the timer's thread.
  for (int round = 0; round < 20; ++round) {
    auto monitor = std::make_unique<FakeMonitor>();
    monitor->answer = NetworkState::offline;
    monitor->setPollInterval(0ms);
    monitor->start();
    // More than 20 probes can only come from repeated polling, so the timer's thread is busy when
    // the monitor is destroyed.
    ASSERT_TRUE(eventually([&] { return monitor->probes > 20; }));
    monitor.reset();
  }
}

// Before start() the state is offline and the interval 30000 ms, which other tests here build on.
TEST(NetworkMonitorFactory, WithoutAHookMakesTheSystemsMonitor) {
  auto monitor = NetworkMonitorFactory::create();
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->getNetworkState(), NetworkState::offline);
  EXPECT_EQ(monitor->getPollInterval(), 30000ms);
}

// Returns the first path that can be executed, or an empty text if there is none; callers check
// for that before they use ip().
std::string ipTool() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (access(path, X_OK) == 0) return path;
  return {};
}

// Runs the tool with these arguments and waits up to 20 s. Only a normal exit with status 0 counts
// as success; a wait that gives -1 or an end by signal is a failure.
bool ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ipTool()};
  argv.insert(argv.end(), args.begin(), args.end());
  lumora::testing::ChildProcess child(argv);
  const int status = child.wait(20000);
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The system's monitor in a network namespace of its own: loopback only, so
// the default route is the test's to add and delete.
TEST(NetworkMonitorLinux, FollowsTheDefaultRouteOfAFreshNamespace) {
  if (geteuid() != 0 || ipTool().empty()) GTEST_SKIP() << "needs root and ip";
  // The work runs in a forked child, so the new namespace and its routes never touch the test
  // process. Each failing step returns a number of its own, which the parent's last check then
  // shows; 77 stands for a system that refuses the namespace.
  lumora::testing::ForkedChild child([](lumora::testing::ForkedChild&) {
    // Has to come before the monitor is made: sockets and threads created afterwards, and the ip
    // processes started below, then belong to the new namespace.
    if (unshare(CLONE_NEWNET) != 0) return 77;
    // Loopback starts out down in a new namespace, and the default route added below needs its
    // device up.
    if (!ip({"link", "set", "lo", "up"})) return 2;
    auto monitor = NetworkMonitorFactory::create();
    Heard heard;
    monitor->setOnNetworkStateChange([&](NetworkState s) { heard(s); });
    monitor->start();
    if (monitor->probeNetworkState() != NetworkState::offline) return 3;
    // With no default route the state is offline, as it was at the start, so there is nothing to
    // report yet.
    if (!heard.get().empty()) return 4;
    if (!ip({"route", "add", "default", "dev", "lo"})) return 5;
    // Past one 30 s poll: under load (and ThreadSanitizer) the route's
    // notification may be late, and the poll still sees the change.
    constexpr auto kLimit = std::chrono::seconds(70);
    if (!eventually([&] { return !heard.get().empty(); }, kLimit)) return 6;
    // Exactly one report is allowed, even if both a notification and a poll saw the new route.
    if (heard.get() != std::vector<NetworkState>{NetworkState::online}) return 7;
    if (!ip({"route", "del", "default", "dev", "lo"})) return 8;
    if (!eventually([&] { return heard.get().size() == 2; }, kLimit)) return 9;
    if (heard.get().back() != NetworkState::offline) return 10;
    return 0;
  });
  const int result = child.join();
  // The skip is declared here, in the process that runs the test, from the number the child
  // returned.
  if (result == 77) GTEST_SKIP() << "no network namespaces here";
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace meridot
