// The identity manager against the simulator's identity and permission
// services, through the libcurl test host over https.

#include "analytics/meridot-ingest/session/IdentityManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "analytics/meridot-ingest/session/tests/FakeInstance.h"
#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "testing/services-sim/Identity.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "testing/meridot/StreamHost.h"
#include "testing/net/TestCertificates.h"

namespace meridot {
namespace {

namespace sim = lumora::standins::sim;
using lumora::testing::waitUntil;
using testing::FakeInstance;

// TearDown looks for this text in the captured log lines, so it must not occur there by chance.
constexpr const char* kToken = "tok-5ecret-Z";

// Builds a session over fakes for each test, with a simulator answering the identity and
// permission requests. The session is created at the end of SetUp and reset in TearDown, before
// the members it uses are destroyed. instances also keeps the FakeInstance, so the instance
// pointer outlasts the session.
class Identity : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failure here ends SetUp and skips the test body, but TearDown still runs; it does not
    // touch instance.
    ASSERT_TRUE(sim::startOverTls(certDir.path(), certs, server)) << server->lastError();
    services = std::make_unique<sim::IdentityServices>(*server, "/");
    services->acceptToken(kToken);
    host.install();
    // prod: the simulator (identity with its trailing "/", permission
    // without); stage: nobody listens.
    const std::string base = "https://127.0.0.1:" + std::to_string(server->port());
    // Must come before the session is built, since its configuration provider reads the default
    // configuration in its constructor. Four intervals of 20 ms allow a request to be followed by
    // four retries.
    service::config::session::setDefaultConfigTextOverride(
        R"({"reserved":{"error":{"retryInterval":[20,20,20,20]},)"
        R"("identity":{"prod":{"urn":")" + base + R"(/"},"stage":{"urn":"127.0.0.1:1"}},)"
        R"("permission":{"prod":{"urn":")" + base + R"("},"stage":{"urn":"127.0.0.1:1"}}}})");
    // The first use of the session, so its constructor runs here, after the hooks and the
    // configuration are in place.
    instance = &instances.start("g");
  }
  void TearDown() override {
    // Before the reset: the session's end removes the installed logger.
    for (const auto& line : logged.log->lines())
      EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    Session::resetInstance();
    service::config::session::setDefaultConfigTextOverride(std::nullopt);
  }

  size_t profileRequests() const { return services->received(sim::IdentityServices::kProfile).size(); }
  size_t flagRequests() const {
    return services->received(sim::IdentityServices::kTrackingFlag).size();
  }
  size_t metaEvents(const std::string& name) const {
    size_t n = 0;
    // Each match adds 1, as the bool converts to an integer; the search relies on the serialised
    // form having no space after the colon.
    for (const auto& e : instance->metaEvents())
      n += e.find("\"event.subcategory\":\"" + name + "\"") != std::string::npos;
    return n;
  }
  // What the session has queued has reached the instance.
  void drain() {
    const size_t before = instance->metaEvents().size();
    Session::getInstance().logMetaEvent(MetaEvent::createHeartBeatMetaEvent());
    ASSERT_TRUE(waitUntil([&] { return instance->metaEvents().size() > before; }));
  }
  // Supplies the token, without which fetchInfo sends no request.
  IdentityManager& manager() {
    IdentityManager& m = Session::getInstance().getIdentityManager();
    m.setAccessToken(kToken);
    return m;
  }

  lumora::testing::Sandbox box;
  testing::InstalledLogger logged;
  lumora::testing::TempDir certDir{"lumora-certs"};
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<sim::ServicesSimulator> server;
  std::unique_ptr<sim::IdentityServices> services;
  lumora::testing::StreamHost host;
  testing::ScriptedNetwork network;
  testing::FakeInstances instances;
  FakeInstance* instance = nullptr;
};

TEST_F(Identity, WithoutATokenNothingIsAsked) {
  IdentityManager& m = Session::getInstance().getIdentityManager();
  EXPECT_FALSE(m.hasAccessToken());
  m.fetchInfo(false, meridot_environment_prod);
  EXPECT_EQ(profileRequests() + flagRequests(), 0u);
  EXPECT_FALSE(m.error());
  // Going online first leaves the missing token as the only reason for SaveOnly.
  Session::getInstance().setOnline();
  EXPECT_EQ(Session::getInstance().getIdentityState(meridot_consent_default,
                                                    meridot_environment_prod),
            State::SaveOnly);
}

TEST_F(Identity, ProfileThenFlagThenNothingMore) {
  manager();
  Session& session = Session::getInstance();
  session.setOnline();
  EXPECT_EQ(session.getIdentityState(meridot_consent_default, meridot_environment_prod), State::On);
  // No waiting is needed: getIdentityState returns after both requests have been answered.
  ASSERT_EQ(profileRequests(), 1u);
  ASSERT_EQ(flagRequests(), 1u);
  const auto profile = services->received(sim::IdentityServices::kProfile)[0];
  EXPECT_EQ(profile.header("Authorization"), std::string("Bearer ") + kToken);
  const auto flag = services->received(sim::IdentityServices::kTrackingFlag)[0];
  EXPECT_EQ(flag.path, "/fetch_user_tracking_flag");
  EXPECT_EQ(flag.header("Access-Token"), kToken);
  // Later answers need no request, whatever environment is asked for.
  EXPECT_EQ(session.getIdentityState(meridot_consent_default, meridot_environment_stage),
            State::On);
  // Nobody listens at the stage address, so On with the count still at 2 shows that the first
  // answers were reused.
  EXPECT_EQ(profileRequests() + flagRequests(), 2u);
  drain();
  EXPECT_EQ(metaEvents("ORN"), 1u);
  EXPECT_EQ(metaEvents("PQIP"), 1u);
  ASSERT_EQ(instance->profiles().size(), 1u);
  ASSERT_TRUE(instance->profiles()[0]);
  EXPECT_EQ(instance->profiles()[0]->userId, "sim-user");
  EXPECT_TRUE(instance->errors().empty());
}

TEST_F(Identity, ConsentTrueSkipsTheTrackingFlag) {
  manager();
  Session& session = Session::getInstance();
  session.setOnline();
  EXPECT_EQ(session.getIdentityState(meridot_consent_true, meridot_environment_prod), State::On);
  EXPECT_EQ(profileRequests(), 1u);
  EXPECT_EQ(flagRequests(), 0u);
  // The flag was not fetched, so optedIn is false, yet the state is On because granted consent
  // does not consult it.
  EXPECT_FALSE(session.getIdentityManager().optedIn());
}

TEST_F(Identity, OptedInNeedsType1AndPII) {
  // Of these cases, just type1 together with PII counts as opted in. The last one has neither
  // field, which is not an error either.
  struct Case {
    const char* profile;
    const char* flag;
    bool optedIn;
  } cases[] = {
      {R"({"account_type":"type1"})", R"({"tracking_flag":"PII"})", true},
      {R"({"account_type":"type2"})", R"({"tracking_flag":"PII"})", false},
      {R"({"account_type":"type1"})", R"({"tracking_flag":"Opt-out"})", false},
      {R"({"userId":"u"})", R"({"other":"PII"})", false},
  };
  for (const auto& c : cases) {
    services->setProfile(c.profile);
    services->setTrackingFlag(c.flag);
    // A manager keeps its first answers, so each case needs a new one; the session's own would
    // stop asking after the first.
    IdentityManager m;
    m.setAccessToken(kToken);
    m.fetchInfo(false, meridot_environment_prod);
    EXPECT_FALSE(m.error()) << c.profile;
    EXPECT_EQ(m.optedIn(), c.optedIn) << c.profile << " " << c.flag;
  }
}

TEST_F(Identity, RetryAfterIsWaitedWhenLongerThanTheInterval) {
  // The third value is the wait in seconds: 120 becomes 120000 ms and wins over the 20 ms
  // interval.
  services->queue(sim::IdentityServices::kProfile, {503, "busy", "120"});
  IdentityManager& m = manager();
  m.fetchInfo(false, meridot_environment_prod);
  EXPECT_EQ(m.error().value(), 503);
  EXPECT_EQ(logged.log->count("will retry request after 120000 milliseconds"), 1u);
  // While the retry is pending, a further call sends neither request and just logs that a retry is
  // scheduled.
  m.fetchInfo(false, meridot_environment_prod);
  EXPECT_EQ(logged.log->count("retry request has been scheduled"), 1u);
  EXPECT_EQ(profileRequests(), 1u);
  EXPECT_EQ(flagRequests(), 0u);
  drain();
  EXPECT_TRUE(instance->errors().empty());  // a retry is armed
  EXPECT_EQ(metaEvents("ORN"), 1u);
}

// One request and four retries, one per 20 ms interval, use up the five queued failures. Each of
// the five gives a meta event, the first four log a retry, and just the fifth is reported as an
// SDK error.
TEST_F(Identity, FiveServerErrorsAreFourRetriesThenAnError) {
  for (int i = 0; i < 5; ++i) services->queue(sim::IdentityServices::kProfile, {500, "{}", ""});
  IdentityManager& m = manager();
  m.fetchInfo(false, meridot_environment_prod);
  ASSERT_TRUE(waitUntil([&] { return !instance->errors().empty(); }));
  drain();
  EXPECT_EQ(profileRequests(), 5u);
  EXPECT_EQ(instance->errors(), std::vector<meridot_error>{meridot_error_orn_error});
  EXPECT_EQ(metaEvents("ORN"), 5u);
  EXPECT_EQ(logged.log->count("will retry request after 20 milliseconds"), 4u);
  EXPECT_EQ(logged.log->count("will not retry request error=http_error:500"), 1u);
  EXPECT_EQ(m.error().value(), 500);
  // A new series starts with the next request, which now succeeds.
  m.fetchInfo(true, meridot_environment_prod);
  EXPECT_FALSE(m.error());
  // Five failures plus this success; passing true above keeps the flag request out.
  EXPECT_EQ(profileRequests(), 6u);
}

TEST_F(Identity, ARetryThatSucceedsAsksForTheStatesAgain) {
  services->queue(sim::IdentityServices::kProfile, {502, "", ""});
  IdentityManager& m = manager();
  // Read before the fetch, because the retry can succeed at any moment after it.
  const int before = instance->derivations;
  m.fetchInfo(false, meridot_environment_prod);
  // The successful retry calls the state-change callback, which leads through Session::updateState
  // to this counter.
  ASSERT_TRUE(waitUntil([&] { return instance->derivations > before; }));
  EXPECT_FALSE(m.error());
  EXPECT_EQ(profileRequests(), 2u);
  EXPECT_EQ(flagRequests(), 0u);  // asked by the next derivation
  m.fetchInfo(false, meridot_environment_prod);
  EXPECT_EQ(flagRequests(), 1u);
}

// Each case uses its own manager to catch the profile callback, while the SDK error is awaited on
// the session's instance, which it reaches without these callbacks. In the flag cases the profile
// request succeeds first, so the callback gets a profile; a failed profile request passes null.
TEST_F(Identity, FailuresThatAreNotRetried) {
  struct Case {
    sim::IdentityServices::Service service;
    int status;  // 0: a transport failure (stage: nobody listens)
    meridot_error reported;
    bool profileCallbackWithNull;
  } cases[] = {
      {sim::IdentityServices::kProfile, 401, meridot_error_orn_unauthorized, true},
      {sim::IdentityServices::kTrackingFlag, 400, meridot_error_pqip_bad_request, false},
      {sim::IdentityServices::kTrackingFlag, 403, meridot_error_pqip_error, false},
      {sim::IdentityServices::kProfile, 0, meridot_error_orn_error, true},
  };
  for (const auto& c : cases) {
    if (c.status) services->queue(c.service, {c.status, "{\"error\":1}", ""});
    IdentityManager m;
    std::vector<std::shared_ptr<service::orn::Profile>> profiles;
    m.setCallbacks([] {}, [&](std::shared_ptr<service::orn::Profile> p) { profiles.push_back(p); },
                   [](MetaEvent) {});
    m.setAccessToken(kToken);
    // The instance gathers errors over all cases, so the wait below compares with this count, and
    // back() is then the new one.
    const size_t errorsBefore = instance->errors().size();
    logged.log->clear();
    m.fetchInfo(false, c.status ? meridot_environment_prod : meridot_environment_stage);
    EXPECT_TRUE(m.error()) << c.status;
    // A transport failure has no HTTP status to compare, so just the presence of an error is
    // checked.
    if (c.status) {
      EXPECT_EQ(m.error().value(), c.status);
    }
    EXPECT_EQ(logged.log->count("will not retry request"), c.status ? 1u : 0u) << c.status;
    EXPECT_EQ(logged.log->count("will retry request after"), 0u) << c.status;
    ASSERT_TRUE(waitUntil([&] { return instance->errors().size() > errorsBefore; }));
    EXPECT_EQ(instance->errors().back(), c.reported) << c.status;
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0] == nullptr, c.profileCallbackWithNull) << c.status;
    EXPECT_FALSE(m.optedIn());
  }
}

}  // namespace
}  // namespace meridot
