/*
 * Drives the process-wide session against fakes: a fake host, a scripted network and instances
 * that record what reaches them. Every case but the first opens with a SessionScope, starts its
 * instances through it, acts on the session and compares what the fakes recorded. Results that
 * arrive through the session's queue are awaited with waitUntil, while the effects of network
 * reports are checked at once. The two cases that override the default configuration text do so
 * before the session is made and clear it at the end.
 */
#include "analytics/meridot-ingest/session/Session.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <cerrno>
#include <filesystem>

#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "analytics/meridot-internal/meridot-core/tests/MeridotErrorOf.h"
#include "testing/Sandbox.h"
#include "testing/meridot/FakeHost.h"

namespace meridot {
namespace {

using lumora::testing::FakeHost;

// One process per case (ctest): the session lives until the process ends.
TEST(Session, TheTransferEngineIsMadeOnceOnTheHostsSession) {
  lumora::testing::Sandbox box;  // the session's log folder
  testing::InstalledLogger logged;
  FakeHost::uninstall();
  // With no host installed the attempt fails with error 7. The failure must not be remembered,
  // because the same session has to succeed below.
  EXPECT_EQ(testing::meridotErrorOf([] { Session::getInstance().getTransferEngine(); }), 7);
  FakeHost host;
  host.install();  // a callback set later lets the next attempt make the engine
  auto engine = Session::getInstance().getTransferEngine();
  EXPECT_EQ(Session::getInstance().getTransferEngine(), engine);
  EXPECT_EQ(&Session::getInstance(), &Session::getInstance());
  // One host session although the engine was asked for three times: the first attempt came before
  // the host existed, and the later two share one engine.
  EXPECT_EQ(host.sessionsCreated(), 1);
  // A refused request reaches the session's handler, which takes it quietly.
  FakeHost::Answer refuse;
  refuse.sendResult = meridot_http_error_invalid_input;
  host.setAnswer(refuse);
  uint64_t id = 0;
  // The host's refusal comes back from sendRequest itself, as an error whose value is 2.
  EXPECT_EQ(engine->sendRequest(http::Method::GET, "u", nullptr, &id).value(), 2);
  // This case has no SessionScope, so it resets the session itself, while the host, the logger and
  // the sandbox are still alive.
  Session::resetInstance();
}

}  // namespace
}  // namespace meridot

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <utime.h>
#include <vector>

#include "analytics/meridot-ingest/session/tests/FakeInstance.h"
#include "analytics/meridot-internal/meridot-core/fs/Filesystem.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"

namespace meridot {
namespace {

using lumora::testing::waitUntil;
using testing::FakeInstance;
using testing::FakeInstances;

// A sandbox for the session's log folder, a scripted network, and a session
// destroyed at the end.
struct SessionScope {
  // A destructor's body runs before the members are destroyed, so the session goes while the
  // instances, the network and the sandbox still exist.
  ~SessionScope() { Session::resetInstance(); }
  lumora::testing::Sandbox box;
  testing::ScriptedNetwork network;
  FakeInstances instances;
};

// The session's queue has run what was queued before.
void drainSessionQueue(FakeInstance& first) {
  // The heartbeat is a marker behind the work already queued. The count is read before it is
  // logged, so its arrival cannot be missed. `first` must be the instance that receives meta
  // events; with another one the count never grows and the wait fails.
  const size_t before = first.metaEvents().size();
  Session::getInstance().logMetaEvent(MetaEvent::createHeartBeatMetaEvent());
  ASSERT_TRUE(waitUntil([&] { return first.metaEvents().size() > before; }));
}

TEST(Session, OneSessionForManyThreadsAndANewOneAfterAReset) {
  SessionScope scope;
  testing::InstalledLogger logged;
  // Asking this way must not create a session, so the check has to come before the first
  // getInstance().
  EXPECT_EQ(Session::getInstanceIfExists(), nullptr);
  std::vector<std::thread> threads;
  std::vector<Session*> got(16, nullptr);
  // Holds the 16 threads in a spin until all are started, so that their first calls to
  // getInstance() overlap as much as possible.
  std::atomic<bool> go{false};
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      // Each thread writes its own slot of a vector that is already at full size, so the writes
      // need no lock; the joins below make them readable.
      got[i] = &Session::getInstance();
    });
  go = true;
  for (auto& t : threads) t.join();
  for (Session* s : got) EXPECT_EQ(s, got[0]);
  EXPECT_EQ(Session::getInstanceIfExists(), got[0]);
  // Equal pointers alone would not show a second session made and dropped in the race; a single
  // initialisation line does.
  EXPECT_EQ(logged.log->count("initialize session: sdk-version=1.0.0"), 1u);
  // Installed at trace, lowered to the configured level by the first refresh.
  EXPECT_EQ(logged.log->getLogLevel(), meridot_loglevel_info);

  // Kept as a copy, because the session that gave it is destroyed before the comparison.
  const std::string firstGuid = Session::getInstance().getSessionGuid();
  IngestInstance* instance = &scope.instances.start("g1");
  EXPECT_TRUE(Session::getInstance().hasIngestInstance(instance));
  Session::resetInstance();
  EXPECT_EQ(Session::getInstanceIfExists(), nullptr);
  EXPECT_NE(Session::getInstance().getSessionGuid(), firstGuid);
  // Registrations belong to one session: the pointer that was known before the reset is unknown to
  // the new one.
  EXPECT_FALSE(Session::getInstance().hasIngestInstance(instance));
  EXPECT_TRUE(Session::getInstance().getHostCommonData().empty());
  EXPECT_TRUE(Session::getInstance().getVrtProfile().empty());
}

TEST(Session, RegistrationsAndInstancesKeepTheFirst) {
  SessionScope scope;
  Session& session = Session::getInstance();
  auto first = service::config::ingest::Config::getDefaultConfig();
  first.ingest.project = "first";
  auto second = first;
  second.ingest.project = "second";
  session.setIngestConfig("g", first);
  // The second registration under the same key is dropped without an error, so "first" stays.
  session.setIngestConfig("g", second);
  EXPECT_EQ(session.getIngestConfig("g").ingest.project, "first");
  // A key that was never registered answers with the default configuration.
  EXPECT_EQ(session.getIngestConfig("other").ingest.project,
            service::config::ingest::Config::getDefaultConfig().ingest.project);

  FakeInstance& a = scope.instances.start("g", "{\"a\":\"1\"}");
  // Starting "g" again returns the running instance, and the new common data is ignored: `a` keeps
  // {"a":"1"} and only one instance is made.
  FakeInstance& again = scope.instances.start("g", "{\"b\":\"2\"}");
  EXPECT_EQ(&a, &again);
  EXPECT_EQ(a.commonData(), "{\"a\":\"1\"}");
  EXPECT_EQ(scope.instances.made(), 1u);
  // Built directly instead of through scope.instances, so the session must not know it.
  FakeInstance b(" not", "{}");
  EXPECT_FALSE(session.hasIngestInstance(&b));
}

TEST(Session, StateAnswersBeforeAndAfterGoingOnline) {
  SessionScope scope;
  Session& session = Session::getInstance();
  FakeInstance& instance = scope.instances.start("g");
  // The offline rows must stay first: the session goes online once, at the fourth row, and nothing
  // in the loop takes it back.
  struct Case {
    bool online;
    meridot_consent consent;
    State client, net, identity;
  } cases[] = {
      {false, meridot_consent_default, State::SaveOnly, State::SaveOnly, State::SaveOnly},
      {false, meridot_consent_true, State::SaveOnly, State::SaveOnly, State::SaveOnly},
      {false, meridot_consent_false, State::SaveOnly, State::SaveOnly, State::Off},
      {true, meridot_consent_default, State::On, State::On, State::SaveOnly},
      {true, meridot_consent_true, State::On, State::On, State::SaveOnly},
      {true, meridot_consent_false, State::On, State::On, State::Off},
  };
  for (const auto& c : cases) {
    // True only at the fourth row. For the fifth and sixth the client state is already On, so
    // setOnline() is not repeated.
    if (c.online && session.getClientPreferredState() != State::On) {
      session.setOnline();
      EXPECT_EQ(instance.onlines.load(), 1);
      EXPECT_GE(instance.derivations.load(), 1);
      // Reported after the counts are checked, so the derivation seen above comes from setOnline()
      // and not from the monitor.
      scope.network.monitor->updateNetworkState(NetworkState::online);
    }
    EXPECT_EQ(session.getClientPreferredState(), c.client);
    EXPECT_EQ(session.getNetState(), c.net);
    // Refused consent gives Off both offline and online; the other two consents stay at SaveOnly
    // even online for the stage environment.
    EXPECT_EQ(session.getIdentityState(c.consent, meridot_environment_stage), c.identity);
  }
}

TEST(Session, NetworkReportsDriveEveryInstance) {
  SessionScope scope;
  Session& session = Session::getInstance();
  FakeInstance& a = scope.instances.start("a");
  FakeInstance& b = scope.instances.start("b");
  session.setOnline();
  // A token would make a derivation ask the identity service; an offline
  // report must not.
  session.getIdentityManager().setAccessToken("never-sent");
  // setOnline() may already have caused derivations, so the checks below compare differences and
  // not totals.
  const int derivedA = a.derivations, derivedB = b.derivations;
  scope.network.monitor->updateNetworkState(NetworkState::online);
  // Checked without waiting: a report must have driven the instances by the time
  // updateNetworkState returns.
  EXPECT_EQ(a.derivations, derivedA + 1);
  EXPECT_EQ(b.derivations, derivedB + 1);
  scope.network.monitor->updateNetworkState(NetworkState::offline);
  // Exactly one entry is expected. An offline report applies the SaveOnly pair directly, while
  // going online and the online report go through a derivation and add nothing here.
  const std::vector<std::pair<State, State>> saveOnly = {{State::SaveOnly, State::SaveOnly}};
  EXPECT_EQ(a.applied(), saveOnly);
  EXPECT_EQ(b.applied(), saveOnly);
  EXPECT_EQ(a.derivations, derivedA + 1);
  EXPECT_EQ(session.getNetState(), State::SaveOnly);
  scope.network.monitor->updateNetworkState(NetworkState::online);
  EXPECT_EQ(a.derivations, derivedA + 2);
  EXPECT_EQ(b.derivations, derivedB + 2);
  EXPECT_EQ(session.getNetState(), State::On);
  EXPECT_TRUE(session.getIdentityManager().error() == std::error_code());
}

TEST(Session, AnErrorAndAMetaEventReachExactlyOneInstance) {
  SessionScope scope;
  Session& session = Session::getInstance();
  FakeInstance& a = scope.instances.start("a");
  FakeInstance& b = scope.instances.start("b");
  session.reportError(meridot_error_orn_error);
  // Either instance may be chosen, so the wait is on the sum and the receiver is found afterwards.
  ASSERT_TRUE(waitUntil([&] { return a.errors().size() + b.errors().size() == 1; }));
  FakeInstance& receiver = a.errors().empty() ? b : a;
  // Gives a wrongly repeated delivery time to arrive before the second count. It also requires
  // meta events to go to the instance that got the error.
  drainSessionQueue(receiver);
  EXPECT_EQ(a.errors().size() + b.errors().size(), 1u);
  EXPECT_EQ(receiver.errors()[0], meridot_error_orn_error);
  FakeInstance& other = &receiver == &a ? b : a;
  EXPECT_TRUE(other.metaEvents().empty());
}

TEST(Session, ALogPurgeOfTwoExpiredFilesIsOneMetaEvent) {
  service::config::session::setDefaultConfigTextOverride(
      R"({"reserved":{"config":{"ttl":100},"log":{"prefix":"meridot","level":"info"}}})");
  SessionScope scope;
  Session& session = Session::getInstance();
  FakeInstance& instance = scope.instances.start("g");
  const std::string folder = Filesystem::getLogPath(true).toString();
  // Made expired in a folder beside it, which then trades places with it in
  // one step, so a purge sees both or neither. The logger keeps writing to
  // its open file, which leaves with the old folder's entries.
  const std::string staging = scope.box.path("/tmp/log-staging");
  std::filesystem::create_directories(staging);
  // 200 days back, or 17,280,000 seconds.
  const time_t old = time(nullptr) - 200LL * 24 * 3600;
  for (const char* name : {"old-1.log", "old-2.log"}) {
    const std::string path = staging + "/" + name;
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fputs("x\n", f);
    fclose(f);
    // Set after fclose, because writing the file would move its modification time back to now.
    struct utimbuf times{old, old};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  }
  // The exchange needs both folders to exist, which getLogPath(true) and create_directories have
  // ensured.
  if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) != 0) {
    // A file system without the exchange: one after the other.
    ASSERT_TRUE(errno == EINVAL || errno == ENOSYS) << strerror(errno);
    for (const char* name : {"old-1.log", "old-2.log"})
      std::filesystem::rename(staging + "/" + name, folder + "/" + name);
  }
  // Keeps only the log events, since the instance may receive other meta events as well.
  auto purges = [&] {
    std::vector<std::string> found;
    for (const auto& e : instance.metaEvents())
      if (e.find("\"event.error_type\":\"log\"") != std::string::npos) found.push_back(e);
    return found;
  };
  ASSERT_TRUE(waitUntil([&] { return !purges().empty(); }));
  const std::vector<std::string> got = purges();
  // Two files must give one event with a count of 2, not two events with a count of 1.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("\"event.error_code\":\"Expire\""), std::string::npos) << got[0];
  EXPECT_NE(got[0].find("\"event.count\":\"2\""), std::string::npos) << got[0];
  (void)session;
  service::config::session::setDefaultConfigTextOverride(std::nullopt);
}

TEST(Session, BaseUrlsAndRetryIntervals) {
  service::config::session::setDefaultConfigTextOverride(R"({"reserved":{
    "identity":{"prod":{"urn":"ims.example"},"stage":{"urn":"http://127.0.0.1:9/ims/"}},
    "permission":{"prod":{"urn":"https://perm.example"}},
    "error":{"retryInterval":[30000,60000,300000,900000]}}})");
  SessionScope scope;
  SessionConfigProvider& provider = Session::getInstance().getConfigProvider();
  EXPECT_EQ(provider.getIdentityBaseUrl(meridot_environment_prod), "https://ims.example");
  EXPECT_EQ(provider.getIdentityBaseUrl(meridot_environment_stage), "http://127.0.0.1:9/ims/");
  EXPECT_EQ(provider.getPermissionBaseUrl(meridot_environment_prod), "https://perm.example");
  // The override gives no stage entry for permission, and that throws instead of answering with an
  // empty address.
  EXPECT_THROW(provider.getPermissionBaseUrl(meridot_environment_stage), std::out_of_range);
  EXPECT_EQ(provider.getRetryInterval(0), 30000u);
  EXPECT_EQ(provider.getRetryInterval(3), 900000u);
  // Four intervals have the indexes 0 to 3; an index past the end gives 0 and does not throw.
  EXPECT_EQ(provider.getRetryInterval(4), 0u);
  EXPECT_EQ(provider.getRetryIntervalCount(), 4u);
  service::config::session::setDefaultConfigTextOverride(std::nullopt);
}

}  // namespace
}  // namespace meridot
