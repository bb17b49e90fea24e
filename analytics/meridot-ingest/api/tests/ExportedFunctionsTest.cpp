// The exported lifecycle and ingest functions over a session whose instances
// record what reaches them.

#include "analytics/meridot-ingest/api/Meridot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analytics/meridot-ingest/api/Boundary.h"
#include "analytics/meridot-ingest/session/Session.h"
#include "analytics/meridot-ingest/session/tests/FakeInstance.h"
#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"

namespace meridot {
namespace {

using lumora::testing::waitUntil;

// Keeps what the functions hand on; a flush without callback throws `flushCode`.
class RecordingInstance : public testing::FakeInstance {
 public:
  using FakeInstance::FakeInstance;
  void addCommonAttribute(const char* key, const char* value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    attributes.emplace_back(key, value);
  }
  void submitEvent(const char* json, bool batch, bool auth, int validate,
                   const char* override) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flags print as digits, so {"a":1} with batch true, auth false, validate 7 and override
    // "{}" becomes {"a":1}|10|7|{}.
    submitted.push_back(std::string(json) + "|" + std::to_string(batch) +
                        std::to_string(auth) + "|" + std::to_string(validate) + "|" + override);
  }
  void flush(FlushCallback callback, void* context) override {
    if (!callback) {
      if (flushCode) throw std::system_error(make_error_code(flushCode));
      return;
    }
    // Assigning to a std::thread that is still joinable ends the process, so a test must join
    // flushThread before it flushes with a callback a second time.
    flushThread = std::thread([this, callback, context] {
      callbackThread = std::this_thread::get_id();
      callback(this, meridot_error_none, context);
    });
  }
  ~RecordingInstance() override {
    // Destroying a joinable thread would also end the process, and the lambda still uses this
    // object.
    if (flushThread.joinable()) flushThread.join();
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::string> submitted;
  meridot_error flushCode = meridot_error_none;
  std::thread flushThread;
  std::thread::id callbackThread;
};

// Makes the session build RecordingInstance objects for the length of one test, with its own
// sandbox, network and logger. The members exist before the constructor body sets the factory and
// are destroyed after the destructor body has ended the session.
struct ApiScope {
  ApiScope() {
    Session::setInstanceFactory([this](const std::string& guid, const std::string& data,
                                       Session::ErrorCallback) {
      auto made = std::make_shared<RecordingInstance>(guid, data);
      // One entry per instance built, so the size also tells whether a start reused an existing
      // instance.
      commonData.push_back(data);
      return made;
    });
  }
  ~ApiScope() {
    // The session ends while the members are still alive; clearing the factory afterwards drops
    // its captured this before that pointer dangles.
    meridot_exit();
    Session::setInstanceFactory({});
  }
  lumora::testing::Sandbox box;
  testing::ScriptedNetwork network;
  testing::InstalledLogger logged;
  std::vector<std::string> commonData;
};

// A nonzero code fails the test but does not stop it; the handle then stays null, because
// meridot_ingest_start writes it on success alone.
void* start(const char* guid, const char* data = nullptr) {
  void* handle = nullptr;
  EXPECT_EQ(meridot_ingest_start(guid, data, nullptr, &handle), 0);
  return handle;
}

TEST(ExportedFunctions, ChecksAndResultsWithTheirRecords) {
  ApiScope scope;
  void* h = start("g1");
  ASSERT_NE(h, nullptr);
  // Its address is a non-null pointer the session never handed out, so it passes the null check
  // and must be refused by validateInstance.
  int foreign = 0;
  struct Case {
    const char* what;
    std::function<int()> call;
    int result;
    std::vector<std::string> records;  // each appears in some line
  };
  // Builds the boundary's record: bad("invalid_json", 2) gives "utils: exception invalid_json
  // meridot_error:2 (exceptionToMeridotError.". It stops at the dot, so the rest of the line is
  // not compared.
  const auto bad = [](const std::string& name, int code) {
    return "utils: exception " + name + " meridot_error:" + std::to_string(code) +
           " (exceptionToMeridotError.";
  };
  // Where two arguments are wrong, the expected code shows which check runs first: a null
  // out-pointer with "[" as common data gives 4, not 2.
  const std::vector<Case> cases = {
      {"empty project", [] { return meridot_setIngestConfig("gx", meridot_environment_prod, "", "K1", meridot_source_type_host, meridot_source_category_desktop, meridot_consent_true); },
       4, {"setIngestConfig: project=", bad("invalid_argument", 4)}},
      {"null guid", [] { return meridot_setIngestConfig(nullptr, meridot_environment_prod, "p", "K1", meridot_source_type_host, meridot_source_category_desktop, meridot_consent_true); },
       4, {"setIngestConfig: configGuid=(nullptr)"}},
      {"null key", [] { return meridot_setIngestConfig("gx", meridot_environment_prod, "p", nullptr, meridot_source_type_host, meridot_source_category_desktop, meridot_consent_true); },
       4, {"setIngestConfig: apiKey=(nullptr)"}},
      {"enumerations out of range", [] { return meridot_setIngestConfig("g2", static_cast<meridot_environment>(9), "p", "SECRETKEY", static_cast<meridot_source_type>(7), static_cast<meridot_source_category>(-1), static_cast<meridot_consent>(5)); },
       0, {"setIngestConfig: configGuid=g2 project=p"}},
      {"null out-pointer before bad common data", [] { return meridot_ingest_start("g1", "[", nullptr, nullptr); },
       4, {"ingest start for pInstance=nullptr"}},
      {"common data not JSON", [] { void* o = nullptr; return meridot_ingest_start("g3", "[", nullptr, &o); },
       2, {"ingest start for commonData=[", bad("invalid_json", 2)}},
      {"empty guid", [] { void* o = nullptr; return meridot_ingest_start("", nullptr, nullptr, &o); },
       4, {"ingest start for config="}},
      {"empty event text", [h] { return meridot_ingest_submitEvent(h, "", 1, 0, 0); },
       2, {"submitEvent with json="}},
      {"null event", [h] { return meridot_ingest_submitEvent(h, nullptr, 1, 0, 0); },
       4, {"submitEvent with json=(nullptr)"}},
      {"null instance", [] { return meridot_ingest_submitEvent(nullptr, "{}", 1, 0, 0); },
       4, {"submitEvent for instance=(nullptr)"}},
      {"foreign handle", [&foreign] { return meridot_ingest_submitEvent(&foreign, "{}", 1, 0, 0); },
       14, {bad("ingest_instance_not_found", 14)}},
      {"empty attribute value", [h] { return meridot_ingest_addCommonAttribute(h, "k", ""); },
       4, {"add common attribute for value="}},
      {"null attribute key", [h] { return meridot_ingest_addCommonAttribute(h, nullptr, "v"); },
       4, {"add common attribute for key=(nullptr)"}},
      {"attribute", [h] { return meridot_ingest_addCommonAttribute(h, "k", "v"); },
       0, {" key=k val=v"}},
      {"validate 7", [h] { return meridot_ingest_submitEvent(h, "{\"a\":1}", 5, 0, 7); },
       0, {" batch=5 auth=0 validate=7"}},
      {"flush of null", [] { return meridot_ingest_flush(nullptr, nullptr, nullptr); },
       4, {"flush for instance="}},
      {"online", [] { return meridot_online(); }, 0, {"Begin online", "End online"}},
  };
  for (const auto& c : cases) {
    // Without this, a record left by an earlier row could satisfy this row's search.
    scope.logged.log->clear();
    EXPECT_EQ(c.call(), c.result) << c.what;
    for (const auto& r : c.records)
      EXPECT_EQ(scope.logged.log->count(r) > 0, true) << c.what << ": " << r;
  }
  for (const auto& line : scope.logged.log->lines())
    EXPECT_EQ(line.find("SECRETKEY"), std::string::npos) << line;
  auto& instance = *static_cast<RecordingInstance*>(h);
  // Of the submitEvent rows just one passes the checks; its batch=5 has become 1, followed by auth
  // 0, validate 7 and the fixed "{}".
  EXPECT_EQ(instance.submitted, std::vector<std::string>{"{\"a\":1}|10|7|{}"});
  EXPECT_EQ(instance.attributes.size(), 1u);
  EXPECT_EQ(scope.commonData, std::vector<std::string>{"{}"});  // null common data is "{}"
  // Each row for "gx" was refused before it reached the session, so the lookup yields the built-in
  // configuration.
  auto config = Session::getInstance().getIngestConfig("gx");
  EXPECT_EQ(config.ingest.apiKey, service::config::ingest::Config::getDefaultConfig().ingest.apiKey);
}

TEST(ExportedFunctions, RepeatedAndOutOfOrderCalls) {
  ApiScope scope;
  // Address 8 passes the null check, so the 14 comes from validateInstance, which must not create
  // a session as a side effect.
  EXPECT_EQ(meridot_ingest_flush(reinterpret_cast<void*>(8), nullptr, nullptr), 14);  // no session
  EXPECT_EQ(Session::getInstanceIfExists(), nullptr);
  EXPECT_EQ(meridot_setIngestConfig("g", meridot_environment_prod, "first", "K", meridot_source_type_host, meridot_source_category_desktop, meridot_consent_true), 0);
  // A second configuration for the same GUID returns 0 but does not replace the first, as the
  // project read next shows.
  EXPECT_EQ(meridot_setIngestConfig("g", meridot_environment_stage, "second", "K", meridot_source_type_host, meridot_source_category_desktop, meridot_consent_true), 0);
  EXPECT_EQ(Session::getInstance().getIngestConfig("g").ingest.project, "first");
  void* first = start("g", "{\"x\":1}");
  // Starting the same GUID again yields the same handle; {"y":2} never reaches the factory, so
  // commonData stays at one entry.
  EXPECT_EQ(start("g", "{\"y\":2}"), first);
  EXPECT_EQ(scope.commonData.size(), 1u);
  EXPECT_EQ(meridot_exit(), 0);
  EXPECT_EQ(meridot_exit(), 0);  // the session's end removes the installed logger
  testing::InstalledLogger after;
  // The handle outlived its session. The valid "{}" gets past the JSON check, so the call reaches
  // the handle lookup, which finds no session and gives 14.
  EXPECT_EQ(meridot_ingest_submitEvent(first, "{}", 0, 0, 0), 14);
  EXPECT_EQ(after.log->count("utils: exception ingest_instance_not_found meridot_error:14"), 1u);
  EXPECT_EQ(Session::getInstanceIfExists(), nullptr);
  EXPECT_NE(start("g"), nullptr);  // a fresh session with the built-in configuration
  EXPECT_EQ(Session::getInstance().getIngestConfig("g").ingest.project,
            service::config::ingest::Config::getDefaultConfig().ingest.project);
}

// Atomic because the flush thread writes them while the test thread polls.
std::atomic<void*> g_flushedInstance{nullptr};
std::atomic<void*> g_flushedContext{nullptr};
void onFlushed(void* instance, meridot_error, void* context) {
  // The context is stored first because the test waits on g_flushedInstance: once that is
  // non-null, the context is already visible.
  g_flushedContext = context;
  g_flushedInstance = instance;
}

TEST(ExportedFunctions, FlushBlocksWithoutCallbackAndCallsBackOnAnotherThread) {
  ApiScope scope;
  void* h = start("g");
  auto& instance = *static_cast<RecordingInstance*>(h);
  instance.flushCode = meridot_error_timeout;
  // With no callback the instance throws flushCode on the calling thread, and guarded turns the
  // timeout into 17.
  EXPECT_EQ(meridot_ingest_flush(h, nullptr, nullptr), 17);
  int context = 0;
  // flushCode is still set, yet the call returns 0: with a callback the result travels through the
  // callback instead.
  EXPECT_EQ(meridot_ingest_flush(h, onFlushed, &context), 0);
  ASSERT_TRUE(waitUntil([] { return g_flushedInstance.load() != nullptr; }));
  EXPECT_EQ(g_flushedInstance.load(), h);
  EXPECT_EQ(g_flushedContext.load(), &context);
  // Joining orders the write of callbackThread before the read below and leaves the destructor
  // nothing to join.
  instance.flushThread.join();
  EXPECT_NE(instance.callbackThread, std::this_thread::get_id());
}

// Runs the boundary alone, without a session. A code from the standard generic category is not
// passed through: io_error is logged as generic:5, but the result is 1, the same as for a
// runtime_error or a thrown int.
TEST(ExportedFunctions, OtherExceptionsBecomeUnknown) {
  testing::InstalledLogger logged;
  EXPECT_EQ(api::guarded([] { throw std::runtime_error("boom"); }), 1);
  EXPECT_EQ(api::guarded([] { throw std::system_error(std::make_error_code(std::errc::io_error)); }), 1);
  EXPECT_EQ(api::guarded([] { throw 5; }), 1);
  EXPECT_EQ(logged.log->count("utils: exception boom (exceptionToMeridotError."), 1u);
  EXPECT_EQ(logged.log->count(" generic:5"), 1u);
  EXPECT_EQ(logged.log->count("unknown exception"), 1u);
}

}  // namespace
}  // namespace meridot
