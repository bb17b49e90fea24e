// An ingest instance over real lines and the session, posting through the
// libcurl test host to the simulator's ingest and identity services.

#include "analytics/meridot-ingest/instance/IngestInstanceImpl.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analytics/meridot-ingest/event/EventStore.h"
#include "analytics/meridot-ingest/session/Session.h"
#include "analytics/meridot-ingest/session/tests/FakeInstance.h"
#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "analytics/meridot-service/ingest/IngestAPI.h"
#include "platform/plist/Plist.h"
#include "platform/runloop/RunLoop.h"
#include "testing/services-sim/Identity.h"
#include "testing/services-sim/Ingest.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "platform/root/SystemRoot.h"
#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "testing/meridot/StreamHost.h"
#include "testing/net/TestCertificates.h"

namespace meridot {
namespace {

namespace sim = lumora::standins::sim;
using lumora::testing::waitUntil;

// Unpacks one gzip body into a string of any length, 16 KB of output at a time. Input that is cut
// off or damaged raises no error: the loop ends on the first code other than Z_OK, and the caller
// gets what was decoded up to there, so a search for text in it simply finds less.
std::string inflate(const std::string& gz) {
  z_stream z{};
  // 31 is 15 for the largest window plus 16, which makes zlib expect a gzip header and trailer. A
  // plain zlib stream would fail on the first call and give an empty string.
  inflateInit2(&z, 31);
  std::string out;
  char buf[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = ::inflate(&z, Z_NO_FLUSH);
    // avail_out is the room left over, so the difference is what this turn produced. It is
    // appended before rc is tested, which keeps the final piece that arrives together with
    // Z_STREAM_END.
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

std::vector<meridot_error> g_errors;
void onHostError(meridot_error error) { g_errors.push_back(error); }

// Declared after a logger installed in a test's body: the session, whose
// workers log, ends before that logger goes.
struct SessionEndsFirst {
  ~SessionEndsFirst() { Session::resetInstance(); }
};

// Gives each test its own sandbox, TLS simulator and session. Tests start instances, open the way
// to the network with goOnline() and then judge from outside: by the posts the simulator received,
// by the code that flush throws and by counted log lines. Work runs on other threads, so expected
// effects are polled with waitUntil, while an absence is checked only after some later effect has
// been seen.
class Instance : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulator starts first because its port goes into both the host list and the session
    // configuration below. A failed ASSERT here ends SetUp and googletest then skips the test
    // body, but TearDown still runs.
    ASSERT_TRUE(sim::startOverTls(certDir.path(), certs, server)) << server->lastError();
    ingest = std::make_unique<sim::IngestService>(*server);
    identity = std::make_unique<sim::IdentityServices>(*server, "/");
    const std::string hostPort = "127.0.0.1:" + std::to_string(server->port());
    lumora::platform::Plist hosts;
    hosts.setString("Stage", hostPort);
    ASSERT_TRUE(hosts.save(box.path(service::ingest::kIngestHostsPlist)));
    // Set before the session is created below. Identity and permission requests both go to the one
    // simulator that also takes the ingest posts.
    service::config::session::setDefaultConfigTextOverride(
        R"({"reserved":{"error":{"retryInterval":[20]},)"
        R"("identity":{"stage":{"urn":")" + hostPort + R"("}},)"
        R"("permission":{"stage":{"urn":")" + hostPort + R"("}}}})");
    host.install();
    Session::getInstance();
    // Several tests wait for or count log messages, state changes among them, so the level is
    // lowered to trace to keep them from being filtered out.
    logged.log->setLogLevel(meridot_loglevel_trace);
    // The user agent is read on the main thread, once for the process.
    lumora::platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
    // The vector is global and outlives a test, so what an earlier test collected has to go.
    g_errors.clear();
  }
  void TearDown() override {
    // Runs while the fixture's members still exist: the session's workers end before the logger,
    // the stream host and the simulator they use are destroyed. The override is dropped afterwards
    // so that it does not reach the next test.
    Session::resetInstance();
    service::config::session::setDefaultConfigTextOverride(std::nullopt);
  }

  using Tweak = std::function<void(service::config::ingest::Config&)>;
  // Stores a configuration for the GUID and then starts the instance from it, in that order. The
  // session owns the result, so the reference is dead after Session::resetInstance(). Common data
  // that is not JSON makes startIngest throw, and no reference is returned.
  IngestInstance& start(const std::string& guid, meridot_consent consent,
                        const std::string& common = "{}",
                        meridot_source_type type = meridot_source_type_component,
                        const Tweak& tweak = {}) {
    auto config = service::config::ingest::Config::getDefaultConfig();
    // Derived from the GUID so that a post can be traced to its instance: "g" posts with the
    // header x-api-key "key-g".
    config.ingest.apiKey = "key-" + guid;
    config.ingest.environment = meridot_environment_stage;
    config.ingest.consent = consent;
    config.ingest.sourceType = type;
    config.reserved.event.batchInterval = 100;
    config.reserved.event.pauseInterval = 300;
    // Applied last, so a test can override the values set above. The default is an empty function,
    // which would throw if called.
    if (tweak) tweak(config);
    Session::getInstance().setIngestConfig(guid, config);
    IngestInstance* out = nullptr;
    Session::getInstance().startIngest(guid, common, onHostError, &out);
    return *out;
  }
  // Both the session and the network monitor have to say online before lines may post. A test can
  // later close just the network half through the monitor, as the offline step of the orphan drain
  // test does.
  void goOnline() {
    Session::getInstance().setOnline();
    network.monitor->updateNetworkState(NetworkState::online);
  }
  // Inflated bodies of the posts so far.
  std::vector<std::string> bodies() const {
    // Kept in the order of arrival, with a retried batch appearing once per attempt. The whole
    // list is unpacked again on each call, so a caller that compares several bodies should take
    // one copy.
    std::vector<std::string> out;
    for (const auto& r : ingest->received()) out.push_back(inflate(r.body));
    return out;
  }
  // Counts posts, not events: a batch with the text in three events adds 1, and the same batch
  // sent twice adds 2.
  size_t postsHolding(const std::string& text) const {
    size_t n = 0;
    for (const auto& b : bodies()) n += b.find(text) != std::string::npos;
    return n;
  }
  // Turns the outcome of flush into a number: 0 when it returns, otherwise the code of the
  // system_error. That is either a meridot error, such as precondition_failed while a line is not
  // On, or an HTTP status such as 400. Other exception types pass through.
  static int flushCode(IngestInstance& instance) {
    try {
      instance.flush(nullptr, nullptr);
      return 0;
    } catch (const std::system_error& e) {
      return e.code().value();
    }
  }

  // Member order matters here: members are destroyed in reverse, so the sandbox outlasts
  // everything below it, and the two services go before the server they were built on.
  lumora::testing::Sandbox box;
  testing::InstalledLogger logged;
  lumora::testing::TempDir certDir{"lumora-certs"};
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<sim::ServicesSimulator> server;
  std::unique_ptr<sim::IngestService> ingest;
  std::unique_ptr<sim::IdentityServices> identity;
  lumora::testing::StreamHost host;
  testing::ScriptedNetwork network;
};

// The two type texts do not contain each other, so a search for one cannot match the other. The
// tests send this one with false as the third argument of submitEvent and kAuth with true.
const char* kAnon = R"({"event.workflow":"W","event.type":"anonevent","event.subtype":"x"})";
const char* kAuth = R"({"event.workflow":"W","event.type":"authevent","event.subtype":"x"})";

// Walks one instance through three stages: offline, where events are only stored; online without
// identity, where the anon line alone posts; and online with a token, where auth and meta follow.
// Flush succeeds only in the last stage, as it needs all three lines On.
TEST_F(Instance, StoresUntilOnlineThenAnonPostsAndTheRestWaitsForIdentity) {
  IngestInstance& instance = start("g", meridot_consent_default);
  instance.submitEvent(kAnon, true, false, -1, "{}");
  instance.submitEvent(kAuth, true, true, -1, "{}");
  EXPECT_EQ(flushCode(instance), meridot_error_precondition_failed);  // nothing is On
  EXPECT_TRUE(ingest->received().empty());
  EXPECT_EQ(logged.log->count("Starting health check"), 0u);

  goOnline();
  ASSERT_TRUE(waitUntil([&] { return postsHolding("anonevent") == 1; }));
  EXPECT_EQ(flushCode(instance), meridot_error_precondition_failed);  // auth and meta wait
  EXPECT_EQ(postsHolding("authevent"), 0u);
  EXPECT_EQ(ingest->received()[0].header("x-api-key"), "key-g");

  // A token and an opted-in profile: the next derivation opens auth and meta.
  Session::getInstance().getIdentityManager().setAccessToken("t");
  // Setting the token is followed by an explicit derivation, which is what moves the waiting lines
  // to On.
  Session::getInstance().updateState();
  ASSERT_TRUE(waitUntil([&] { return postsHolding("authevent") == 1; }));
  EXPECT_EQ(flushCode(instance), 0);
  EXPECT_GE(postsHolding("\"Meridot\""), 1u);  // the meta line posted its init event
  EXPECT_EQ(identity->received(sim::IdentityServices::kProfile).size(), 1u);
  // Identity blocks ride on auth events only.
  for (const auto& body : bodies()) {
    // The two checks are opposites, so they also show that anon and auth events do not share a
    // post: a body holding both would fail one of them.
    if (body.find("anonevent") != std::string::npos) {
      EXPECT_EQ(body.find("sim-user"), std::string::npos);
    }
    if (body.find("authevent") != std::string::npos) {
      EXPECT_NE(body.find("sim-user"), std::string::npos) << body;
    }
  }
}

TEST_F(Instance, ConsentFalseDropsAuthAndMetaButPostsAnon) {
  IngestInstance& instance = start("g", meridot_consent_false);
  goOnline();
  Session::getInstance().getIdentityManager().setAccessToken("t");
  ASSERT_TRUE(waitUntil([&] { return flushCode(instance) == meridot_error_precondition_failed; }));
  // The auth and meta events go in before the anon one. Once the anon post has been seen, they
  // have had at least as long to leave, which gives the check for no auth post its weight.
  instance.submitEvent(kAuth, false, true, -1, "{}");
  instance.logMetaEvent(MetaEvent::createHeartBeatMetaEvent());
  instance.submitEvent(kAnon, false, false, -1, "{}");
  ASSERT_TRUE(waitUntil([&] { return postsHolding("anonevent") == 1; }));
  instance.submitEvent(kAnon, true, false, -1, "{}");
  EXPECT_EQ(flushCode(instance), meridot_error_precondition_failed);
  EXPECT_EQ(postsHolding("authevent"), 0u);
  // A token is set, yet under refused consent the profile is not even requested.
  EXPECT_EQ(identity->received(sim::IdentityServices::kProfile).size(), 0u);
}

// Expects exactly three posts: "first" answered with 503, its retry answered with 503, and after
// the pause one batch with both events. The failed event is put back behind the one stored
// meanwhile, so the last body holds "second" before "first".
TEST_F(Instance, AServiceErrorPausesEveryLineAndTheEventsFollowLater) {
  IngestInstance& instance = start("g", meridot_consent_default);
  goOnline();
  ingest->setRetryAfter("0");
  ingest->queueStatuses({503, 503});  // the post and its one retry
  // Holding the answer keeps the first batch out long enough for the second event to be stored
  // behind it. Without it the 503 could arrive first and the order tested below would be left to
  // chance.
  ingest->hold();
  instance.submitEvent(R"({"event.workflow":"W","event.type":"first","event.subtype":"x"})",
                       true, false, -1, "{}");
  // The simulator lists a post on arrival, so it is visible here although its answer is still
  // held.
  ASSERT_TRUE(waitUntil([&] { return postsHolding("\"first\"") == 1; }));
  // Stored while the batch is out.
  instance.submitEvent(R"({"event.workflow":"W","event.type":"second","event.subtype":"x"})",
                       true, false, -1, "{}");
  ingest->release();
  ASSERT_TRUE(waitUntil([&] { return logged.log->count("Resubmitting 1 valid events") == 1; }));
  // After the pause both leave together: the one stored meanwhile first.
  ASSERT_TRUE(waitUntil([&] { return postsHolding("\"second\"") >= 1; }));
  // One copy is taken because the reference to the last body points into it and has to stay valid
  // for the checks below.
  const std::vector<std::string> all = bodies();
  const std::string& last = all.back();
  ASSERT_NE(last.find("\"first\""), std::string::npos) << last;
  EXPECT_LT(last.find("\"second\""), last.find("\"first\""));
  EXPECT_EQ(all.size(), 3u);
}

TEST_F(Instance, AnInvalidApiKeyStopsPostingUntilTheNextDerivation) {
  IngestInstance& instance = start("g", meridot_consent_default);
  goOnline();
  ingest->acceptApiKeys({"other"});
  instance.submitEvent(kAnon, true, false, -1, "{}");
  ASSERT_TRUE(waitUntil(
      [&] { return logged.log->count("Invalid API key will stop the workers") == 1; }));
  ingest->acceptApiKeys({});
  ASSERT_TRUE(waitUntil([&] { return flushCode(instance) == meridot_error_precondition_failed; }));
  // Taken after the key restriction is lifted and before the derivation, so growth beyond this
  // count can only come from a later post, not from the one that was refused.
  const size_t posts = ingest->received().size();
  Session::getInstance().updateState();
  ASSERT_TRUE(waitUntil([&] { return ingest->received().size() > posts; }));
  EXPECT_EQ(flushCode(instance), meridot_error_precondition_failed);  // auth still waits
}

TEST_F(Instance, AnInvalidApiKeyStopsAllThreeLines) {
  IngestInstance& instance = start("g", meridot_consent_true);
  Session::getInstance().getIdentityManager().setAccessToken("t");
  goOnline();
  // Flush returning 0 is the proof that all three lines are On. Without that starting point, a
  // line that had never left SaveOnly would log no change and the loop below would wait in vain.
  ASSERT_TRUE(waitUntil([&] { return flushCode(instance) == 0; }));  // all three On
  ingest->acceptApiKeys({"other"});
  // Forgets the state changes logged while starting, so that each line's count of 1 belongs to the
  // refused key.
  logged.log->clear();
  instance.submitEvent(kAnon, true, false, -1, "{}");
  ASSERT_TRUE(waitUntil(
      [&] { return logged.log->count("Invalid API key will stop the workers") == 1; }));
  for (const char* line : {"meta", "auth", "anon"}) {
    // For the anon line this gives "Change state: name=main.anon_events.0.v1.g state=SaveOnly",
    // where v1 and 0 are the parts of the work folder's path. Only an anon event is submitted, yet
    // meta and auth must log the change as well.
    const std::string change =
        std::string("Change state: name=main.") + line + "_events.0.v1.g state=SaveOnly";
    EXPECT_TRUE(waitUntil([&] { return logged.log->count(change) == 1; })) << line;
  }
  instance.submitEvent(kAuth, true, true, -1, "{}");
  EXPECT_EQ(flushCode(instance), meridot_error_precondition_failed);
}

// Compares the events left on disk after the instances are gone. Under default consent the init
// and the exit event are both stored, which makes 2. Under refused consent the init event is
// already stored before the first derivation, and the exit event is dropped, which leaves 1.
TEST_F(Instance, TheExitMetaEventIsDroppedUnderConsentFalse) {
  // Neither goes online: the meta line stores (default) or drops (false).
  struct Case {
    const char* guid;
    meridot_consent consent;
    uint64_t stored;  // the init meta event, and the exit one unless dropped
  } cases[] = {{"refused", meridot_consent_false, 1}, {"open", meridot_consent_default, 2}};
  std::vector<Path> folders;
  for (const auto& c : cases) {
    IngestInstance& instance = start(c.guid, c.consent);
    // The flush lets the first derivation run first.
    EXPECT_EQ(flushCode(instance), meridot_error_precondition_failed) << c.guid;
    // Remembered now because the instance, and with it workFolder(), is gone after the session is
    // reset.
    folders.push_back(static_cast<IngestInstanceImpl&>(instance).workFolder());
  }
  Session::resetInstance();  // destroys both instances
  for (size_t i = 0; i < folders.size(); ++i) {
    auto store = getQueue(StoragePaths::metaFilePath(folders[i], false), nullptr,
                          QueueParams{"meta", 10485760, 1ull << 30, INT64_MAX});
    EXPECT_EQ(store->count(), cases[i].stored) << cases[i].guid;
  }
}

// Mode 0 skips the rules, mode 1 applies them, and -1 leaves the choice to the configuration. Only
// -1 therefore differs between the two instances: rejected with the flag as it is by default,
// accepted with the flag off.
TEST_F(Instance, ValidationModes) {
  IngestInstance& instance = start("g", meridot_consent_default);
  // -1 validates only while reserved.validation.flag is true.
  IngestInstance& flagOff = start("off", meridot_consent_default, "{}",
                                  meridot_source_type_component,
                                  [](auto& config) { config.reserved.validation.flag = false; });
  // Well-formed JSON, so a rejection can only come from the validation rules and not from parsing.
  const char* breaksRules = R"({"event.type":"Not Lower","event.subtype":"x"})";
  struct Case {
    IngestInstance* instance;
    int mode;
    bool rejected;
  } cases[] = {{&instance, 0, false}, {&instance, -1, true},  {&instance, 1, true},
               {&flagOff, 0, false},  {&flagOff, -1, false},  {&flagOff, 1, true}};
  for (const auto& c : cases) {
    // Stays 0 when nothing is thrown, which is how an accepted event shows up in the comparison.
    int code = 0;
    try {
      c.instance->submitEvent(breaksRules, true, false, c.mode, "{}");
    } catch (const std::system_error& e) {
      code = e.code().value();
    }
    EXPECT_EQ(code, c.rejected ? meridot_error_invalid_event_format : 0)
        << c.instance->getId() << " " << c.mode;
  }
  // Mode 0 turns off the rules only; text that does not parse is still refused.
  EXPECT_THROW(instance.submitEvent("not json", true, false, 0, "{}"), std::system_error);
}

// The host instance has to start before the one that inherits from it. Its
// {"shared":"h","both":"host"} combined with the later instance's {"both":"mine"} gives
// "shared":"h" and "both":"mine": inherited keys are added, but the instance's own value wins.
TEST_F(Instance, AHostInstanceSharesItsCommonDataWithLaterInstances) {
  start("host", meridot_consent_default, R"({"shared":"h","both":"host"})", meridot_source_type_host);
  EXPECT_EQ(Session::getInstance().getHostCommonData().at("shared"), "h");
  IngestInstance& later = start("later", meridot_consent_default, R"({"both":"mine"})");
  goOnline();
  later.submitEvent(kAnon, false, false, -1, "{}");
  ASSERT_TRUE(waitUntil([&] { return postsHolding("anonevent") == 1; }));
  for (const auto& body : bodies()) {
    if (body.find("anonevent") == std::string::npos) continue;
    EXPECT_NE(body.find("\"shared\":\"h\""), std::string::npos) << body;
    EXPECT_NE(body.find("\"both\":\"mine\""), std::string::npos) << body;
  }
  int code = 0;
  try {
    // Common data is parsed during the start, so the error reaches the caller here and not with
    // the first event.
    start("bad", meridot_consent_default, "not json");
  } catch (const std::system_error& e) {
    code = e.code().value();
  }
  EXPECT_EQ(code, meridot_error_invalid_json);
}

TEST_F(Instance, FlushReportsTheAnonLinesCodeAndDestructionDuringAPause) {
  IngestInstance& instance = start("g", meridot_consent_true);
  Session::getInstance().getIdentityManager().setAccessToken("t");
  goOnline();
  ASSERT_TRUE(waitUntil([&] { return flushCode(instance) == 0; }));
  // A refused batch has to surface as the HTTP status itself, so the flush below yields 400 rather
  // than a meridot error.
  ingest->setDefaultStatus(400);
  instance.submitEvent(kAnon, true, false, -1, "{}");
  EXPECT_EQ(flushCode(instance), 400);
  ingest->setDefaultStatus(200);
  // A service error arms the pause; the session's end comes before it ends.
  ingest->setRetryAfter("0");
  ingest->queueStatuses({500, 500});  // the batch post and its one retry
  // A baseline, because the refused batch above may already have logged a message of this kind;
  // the wait needs one that is new.
  const size_t before = logged.log->count("Resubmitting");
  instance.submitEvent(kAnon, true, false, -1, "{}");
  ASSERT_TRUE(waitUntil([&] { return logged.log->count("Resubmitting") > before; }));
  // Ends the session while the pause timer is still pending. The test passes only if this returns.
  Session::resetInstance();
  EXPECT_EQ(Session::getInstanceIfExists(), nullptr);
}

}  // namespace
}  // namespace meridot

namespace meridot {
namespace {

// Covers both ways a folder becomes ready for deletion: one is drained of its event first, the
// other has no event folders and counts as empty from the start. The current instance's own folder
// has to survive.
TEST_F(Instance, TheOrphanDrainPostsALeftFolderAndDeletesItAndAnEmptyOne) {
  auto config = service::config::ingest::Config::getDefaultConfig();
  config.ingest.apiKey = "key-g";
  config.ingest.environment = meridot_environment_stage;
  config.reserved.event.batchInterval = 100;
  // Needed before the constructor call below, which bypasses start() and so finds no configuration
  // unless it is set here.
  Session::getInstance().setIngestConfig("g", config);
  // An earlier instance of the GUID holds the first work folder and leaves
  // events in it.
  auto earlier = std::make_unique<IngestInstanceImpl>("g", "{}", nullptr);
  const std::string left = earlier->workFolder().toString();
  // Started while the earlier instance still holds its folder. In the other order this instance
  // could take that same folder, and nothing would be left to drain.
  IngestInstance& current = start("g", meridot_consent_default);
  const std::string own = static_cast<IngestInstanceImpl&>(current).workFolder().toString();
  ASSERT_NE(left, own);
  earlier->submitEvent(R"({"event.workflow":"W","event.type":"leftover","event.subtype":"x"})",
                       true, false, -1, "{}");
  // Lets go of the folder but leaves its event in it, which is what makes it an orphan.
  earlier.reset();
  ASSERT_TRUE(Path(left).exists());
  // A numbered folder without any event folder.
  const Path bare = Path(left).getParentPath() / "7";
  Filesystem::makeDirectories(bare);

  Session::getInstance().getIdentityManager().setAccessToken("t");
  goOnline();
  ASSERT_TRUE(waitUntil([&] { return postsHolding("leftover") == 1; }));
  ASSERT_TRUE(waitUntil([&] { return !Path(left).exists() && !bare.exists(); }));
  EXPECT_TRUE(Path(own).exists());
  // One deletion for the drained folder and one for the bare one.
  EXPECT_EQ(logged.log->count("orphaninstance: Delete: path="), 2u);
  EXPECT_GE(logged.log->count("Starting new orphan instance"), 3u);
}

}  // namespace
}  // namespace meridot

namespace meridot {
namespace {

// Sets or clears the immutable flag (root only); false when it cannot.
bool setImmutable(const std::string& path, bool on) {
  // A read-only descriptor is enough, since the flags are changed through ioctl and not by
  // writing. The file's present flags are read first so that only the immutable bit changes, and
  // nothing is written if that read fails.
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

// An immutable file inside the folder makes its deletion fail. The drain should then try once and
// leave the folder alone until the next timed search, instead of finding and failing on it in a
// tight loop.
TEST_F(Instance, AFolderThatCannotBeDeletedIsNotTakenAgainAtOnce) {
  auto earlier = std::make_unique<IngestInstanceImpl>("g", "{}", nullptr);
  const Path left = earlier->workFolder();
  IngestInstance& current = start("g", meridot_consent_default);
  earlier.reset();
  // Recreated without event folders, so the drain has nothing to post and goes straight to the
  // deletion.
  Filesystem::removeAll(left);
  Filesystem::makeDirectories(left);
  const std::string pinned = (left / "pinned").toString();
  { std::ofstream(pinned) << "x"; }
  // Removing write permission would not stop root from deleting the file, but the immutable flag
  // does. Where it cannot be set the test has nothing to show and is skipped.
  if (!setImmutable(pinned, true)) GTEST_SKIP() << "no immutable flag here";
  goOnline();
  ASSERT_TRUE(waitUntil([&] { return logged.log->count("orphaninstance: Delete: path=") >= 1; }));
  // Time for many searches: an event posted on the batch timer.
  current.submitEvent(kAnon, true, false, -1, "{}");
  // Kept in a variable and asserted only after the flag is cleared. An ASSERT at this point could
  // leave the test with the file still immutable, and the sandbox could then not be removed.
  const bool posted = waitUntil([&] { return postsHolding("anonevent") == 1; });
  setImmutable(pinned, false);
  ASSERT_TRUE(posted);
  EXPECT_EQ(logged.log->count("orphaninstance: Delete: path="), 1u);
  EXPECT_TRUE(left.exists());
}

}  // namespace
}  // namespace meridot

namespace meridot {
namespace {

// Three events stored under "first" are read under "second". They must not be posted, must not be
// lost, and must be reported by a single meta event that carries the count 3 rather than by three
// events.
TEST_F(Instance, EventsThatNoLongerDecryptMoveToTheInvalidLineWithOneWarning) {
  // A first session stores three events under one pass phrase...
  auto config = service::config::ingest::Config::getDefaultConfig();
  config.ingest.apiKey = "key-g";
  config.ingest.environment = meridot_environment_stage;
  config.reserved.event.batchInterval = 100;
  config.reserved.security.encryptionPassphrase = "first";
  Session::getInstance().setIngestConfig("g", config);
  Path folder;
  {
    // The inner block ends this instance before the session is reset and frees its folder for the
    // next one.
    IngestInstanceImpl earlier("g", "{}", nullptr);
    folder = earlier.workFolder();
    for (int i = 0; i < 3; ++i) earlier.submitEvent(kAnon, true, false, -1, "{}");
  }
  Session::resetInstance();  // which removes the installed logger
  testing::InstalledLogger again;
  SessionEndsFirst sessionEnd;
  // ...the next reads them with another.
  config.reserved.security.encryptionPassphrase = "second";
  Session::getInstance().setIngestConfig("g", config);
  IngestInstance& current = start("g", meridot_consent_true);
  // A precondition of the test: with another folder, the orphan drain would meet the unreadable
  // events instead of this instance's own anon line.
  ASSERT_EQ(static_cast<IngestInstanceImpl&>(current).workFolder(), folder);
  Session::getInstance().getIdentityManager().setAccessToken("t");
  goOnline();
  ASSERT_TRUE(waitUntil([&] {
    return again.log->count("Resubmitting 0 valid events and 3 invalid events at the back of "
                             "anon(_invalid) queues") == 1;
  }));
  EXPECT_EQ(postsHolding("anonevent"), 0u);
  ASSERT_TRUE(waitUntil([&] {
    return postsHolding("\"event.subtype\":\"decrypt\"") == 1;
  }));
  for (const auto& body : bodies())
    if (body.find("\"decrypt\"") != std::string::npos) {
      EXPECT_NE(body.find("\"event.count\":\"3\""), std::string::npos) << body;
    }
  // Kept as stored, in the anon invalid line, which posts nothing.
  const Path invalid = StoragePaths::anonInvalidFilePath(folder, false);
  // Set by the callback below, which assigns true and returns false in one expression, as a single
  // entry is proof enough. It stays false if the folder has no entry.
  bool stored = false;
  Filesystem::listDirectory(invalid, [&](const std::string&) { return !(stored = true); });
  EXPECT_TRUE(stored);
}

}  // namespace
}  // namespace meridot

namespace meridot {
namespace {

const char* kLeftover = R"({"event.workflow":"W","event.type":"leftover","event.subtype":"x"})";

// Leaves a work folder of `guid` with one anon event that nobody holds, and
// returns it; the instance made first takes v1/0 and keeps it until the end.
Path leaveFolderWithAnEvent(const std::string& guid) {
  // Both must be alive together: the first holds 0 so that the second is given 1. After both are
  // released, the caller's next instance takes 0 again and folder 1 is left as the orphan.
  auto first = std::make_unique<IngestInstanceImpl>(guid, "{}", nullptr);
  auto second = std::make_unique<IngestInstanceImpl>(guid, "{}", nullptr);
  const Path left = second->workFolder();
  second->submitEvent(kLeftover, true, false, -1, "{}");
  second.reset();
  first.reset();
  return left;
}

// Reads the count from the folder's own store, independent of any running instance, so it shows
// what would survive a restart.
uint64_t storedAnonEvents(const Path& work) {
  return getQueue(StoragePaths::anonFilePath(work, false), nullptr,
                  QueueParams{"anon", 10485760, 1ull << 30, INT64_MAX})
      ->count();
}

TEST_F(Instance, AnOrphanFolderFoundBeforeOnIsHeldUntilTheLinesMayPost) {
  start("g", meridot_consent_default);  // sets the configuration the helpers' instances use
  Session::resetInstance();
  testing::InstalledLogger log;
  SessionEndsFirst sessionEnd;
  const Path left = leaveFolderWithAnEvent("g");
  IngestInstance& current = start("g", meridot_consent_default);
  ASSERT_NE(static_cast<IngestInstanceImpl&>(current).workFolder(), left);
  // The first search, before any state, takes the folder and opens its lines.
  ASSERT_TRUE(waitUntil([&] { return log.log->count("Open pipeline: num_events=1 name=orphan") == 1; }));
  EXPECT_EQ(flushCode(current), meridot_error_precondition_failed);  // the derivation has run
  // Asks for a free work folder and gets no lock: the current instance holds one and the drain the
  // other. Without the drain's hold the left folder would be handed out here.
  EXPECT_FALSE(StoragePaths::workPath<1>("g", false).isLocked());  // held by the orphan drain
  EXPECT_TRUE(ingest->received().empty());
  EXPECT_TRUE(left.exists());

  // Its meta events need the auth state On too.
  Session::getInstance().getIdentityManager().setAccessToken("t");
  goOnline();
  ASSERT_TRUE(waitUntil([&] { return postsHolding("leftover") == 1; }));
  ASSERT_TRUE(waitUntil([&] { return !left.exists(); }));
}

// Goes offline while the drain's post is unanswered. The drain must give up the folder without
// removing the event, because delivery was not confirmed; the event is then sent again after the
// next On.
TEST_F(Instance, LeavingOnMidDrainReleasesTheFolderWithItsEvents) {
  start("g", meridot_consent_default);
  Session::resetInstance();
  testing::InstalledLogger log;
  SessionEndsFirst sessionEnd;
  const Path left = leaveFolderWithAnEvent("g");
  start("g", meridot_consent_default);
  // Set before going online, so that the drain's post cannot be answered and its event cannot be
  // removed before the network goes away.
  ingest->hold();
  Session::getInstance().getIdentityManager().setAccessToken("t");
  goOnline();
  ASSERT_TRUE(waitUntil([&] { return postsHolding("leftover") == 1; }));  // out, held
  network.monitor->updateNetworkState(NetworkState::offline);
  // The drain lets the folder go, its event still stored.
  std::unique_ptr<LockedPath> taken;
  // Polls until the drain has released the folder. A result without a lock is dropped and tried
  // again; a locked one is moved out of the lambda so that the lock outlives it and the folder
  // stays put during the checks.
  ASSERT_TRUE(waitUntil([&] {
    LockedPath found = StoragePaths::workPath<1>("g", false);
    if (found.isLocked()) taken = std::make_unique<LockedPath>(std::move(found));
    return taken != nullptr;
  }));
  EXPECT_EQ(taken->toString(), left.toString());
  EXPECT_EQ(storedAnonEvents(left), 1u);
  ingest->release();
  // The test's own lock has to go before the network returns, or the drain could not take the
  // folder.
  taken.reset();
  // The next On finds it again and drains it.
  network.monitor->updateNetworkState(NetworkState::online);
  ASSERT_TRUE(waitUntil([&] { return !left.exists(); }));
  // The held post and the one after coming back online: an interrupted drain delivers an event
  // twice rather than not at all.
  EXPECT_EQ(postsHolding("leftover"), 2u);
}

}  // namespace
}  // namespace meridot

namespace meridot {
namespace {

// The first of two processes with one config GUID: this test program started
// again with LUMORA_ORPHAN_CHILD naming the parent's sandbox root. It works
// in the first free work folder, stores three events, names its folder in a
// file and, once the parent's file appears, ends with the events left. It
// runs as the test environment's set-up, before any test of the program.
int runOrphanChild(const std::string& root) {
  // Points this process at the parent's root, so both compete for the same work folders and locks.
  lumora::platform::setSystemRoot(root);
  lumora::testing::StreamHost host;
  host.install();
  auto config = service::config::ingest::Config::getDefaultConfig();
  config.ingest.apiKey = "key-g";
  config.ingest.environment = meridot_environment_stage;
  Session::getInstance().setIngestConfig("g", config);
  {
    // In a block of its own so that the instance ends, with its events still stored, before the
    // session is reset.
    IngestInstanceImpl mine("g", "{}", nullptr);
    for (int i = 0; i < 3; ++i)
      mine.submitEvent(R"({"event.workflow":"W","event.type":"childevent","event.subtype":"x"})",
                       true, false, -1, "{}");
    // The temporary stream closes at the end of the statement, which writes out the name. The file
    // may exist a moment before that, so the parent checks its content as well.
    std::ofstream(root + "/orphan-child-ready") << mine.workFolder().getFilename();
    if (!waitUntil([&] { return Path(root + "/orphan-child-end").exists(); },
                   std::chrono::seconds(60)))
      return 3;
  }
  Session::resetInstance();
  return 0;
}

class OrphanChild : public ::testing::Environment {
 public:
  void SetUp() override {
    // The variable is set only for the started child. In an ordinary run this returns at once and
    // the tests go on as usual.
    const char* root = getenv("LUMORA_ORPHAN_CHILD");
    if (!root) return;
    // _exit skips main's clean-up, which would remove the test root main
    // made for this process: it goes here.
    const std::string own = getenv("LUMORA_ROOT") ? getenv("LUMORA_ROOT") : "";
    const int code = runOrphanChild(root);
    std::error_code ec;
    // The comparison with the parent's root keeps the child from removing the folders under test.
    // The error_code form does not throw if the removal fails.
    if (!own.empty() && own != root) std::filesystem::remove_all(own, ec);
    // Leaves before googletest reaches a test, so the child does not start a child of its own, and
    // hands the result to the parent's wait.
    _exit(code);
  }
};
// Registered during static initialization, before the tests run. The variable exists only to make
// that call happen; googletest owns the object.
[[maybe_unused]] ::testing::Environment* const g_orphanChild =
    ::testing::AddGlobalTestEnvironment(new OrphanChild);

std::string thisProgram() {
  // readlink adds no terminating zero, so the string is built from the returned length. A failure
  // gives an empty string.
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Shows that folder locks hold between processes and that events outlive the process that stored
// them. The child works in folder 0, this process is given 1, and after the child has ended its
// three events are posted from here.
TEST_F(Instance, ASecondProcessDrainsWhatTheFirstLeftOnceOn) {
  const std::string ready = box.root() + "/orphan-child-ready";
  // The child runs this test too: the environment ends it before the test.
  const auto* self = ::testing::UnitTest::GetInstance()->current_test_info();
  // Selects just this test in the child. Googletest sets up its environments only when some test
  // is to run, so the filter has to match one.
  const std::string filter =
      std::string("--gtest_filter=") + self->test_suite_name() + "." + self->name();
  lumora::testing::ChildProcess first({thisProgram(), filter},
                                      box.root() + "/orphan-child.log",
                                      {"LUMORA_ORPHAN_CHILD=" + box.root()});
  ASSERT_TRUE(waitUntil([&] { return Path(ready).exists() && box.readFile("/orphan-child-ready") == "0"; }))
      << box.readFile("/orphan-child.log");
  IngestInstance& current = start("g", meridot_consent_default);
  const Path own = static_cast<IngestInstanceImpl&>(current).workFolder();
  EXPECT_EQ(own.getFilename(), "1");
  const Path left = own.getParentPath() / "0";
  const Path bare = own.getParentPath() / "7";  // none of the five event folders
  Filesystem::makeDirectories(bare);
  // Tells the child to end, and only now that this process has its own folder. Earlier, folder 0
  // could have become free and been taken as this instance's own.
  box.writeFile("/orphan-child-end", "");
  ASSERT_EQ(first.wait(60000), 0) << box.readFile("/orphan-child.log");
  ASSERT_EQ(storedAnonEvents(left), 3u);
  EXPECT_TRUE(ingest->received().empty());

  Session::getInstance().getIdentityManager().setAccessToken("t");
  goOnline();
  ASSERT_TRUE(waitUntil([&] { return !left.exists() && !bare.exists(); }));
  // Counts occurrences rather than posts, as the three events may share a batch or be spread over
  // several. Exactly 3 means that none was lost and none was sent twice.
  size_t drained = 0;
  for (const auto& body : bodies())
    for (size_t at = body.find("childevent"); at != std::string::npos;
         at = body.find("childevent", at + 1))
      ++drained;
  EXPECT_EQ(drained, 3u);
  EXPECT_TRUE(own.exists());
  EXPECT_EQ(logged.log->count("orphaninstance: Delete: path="), 2u);
}

}  // namespace
}  // namespace meridot
