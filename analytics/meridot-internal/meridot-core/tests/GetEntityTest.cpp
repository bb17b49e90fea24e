/*
 * Runs getEntity against a fake host and checks the three places where an outcome shows: the
 * caller's entity, the stored response and the log. A table covers success, bad JSON, an HTTP
 * error, a redirect and a failed transfer; a second test drops the handle before the answer
 * arrives. The entity is changed only in the row with status 200 and valid JSON.
 */
#include "analytics/meridot-internal/meridot-core/transfer/GetEntity.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "testing/meridot/FakeHost.h"

namespace meridot::transfer {
namespace {

using lumora::testing::FakeHost;

struct Thing {
  std::string name;
};
class ThingParser : public JsonDefaultParser {
 public:
  // Keeps a reference and writes straight into the caller's Thing, which must therefore outlive
  // the parsing. Keys other than "name" are ignored.
  explicit ThingParser(Thing& thing) : thing_(thing) {}
  void onString(const std::string& key, const std::string& value) override {
    if (key == "name") thing_.name = value;
  }

 private:
  Thing& thing_;
};

// Joins category and value, as in "http_error:404", because the number alone doesn't tell which
// kind of error it is.
std::string errorOf(const http::Response& response) {
  return std::string(response.error.category().name()) + ":" +
         std::to_string(response.error.value());
}

TEST(GetEntity, OutcomesByStatusBodyAndTransfer) {
  // In the invalid row the text breaks off before the value, so the entity keeps "old" and the
  // response keeps status Ok but carries a JSON error. The 302 row ends with status None and no
  // error, so a caller who checks just the error would miss it.
  struct Case {
    const char* label;
    int status;
    const char* body;
    int result;  // the host's completion
    const char* name;    // in the caller's entity afterwards
    const char* error;   // of the stored response
    http::Status stored; // status of the stored response
  } cases[] = {
      {"200 valid", 200, "{\"name\":\"ada\"}", 0, "ada", "system:0", http::Status::Ok},
      {"200 invalid", 200, "{\"name\":", 0, "old", "json_error:", http::Status::Ok},
      {"404", 404, "{\"name\":\"no\"}", 0, "old", "http_error:404", http::Status::NotFound},
      {"302", 302, "", 0, "old", "system:0", http::Status::None},
      {"transfer error", 200, "", 1, "old", "meridot_http_error:1", http::Status::Ok},
  };
  for (const auto& c : cases) {
    testing::InstalledLogger logged;
    FakeHost host(FakeHost::Mode::kAsynchronous);
    host.install();
    FakeHost::Answer answer;
    answer.status = c.status;
    answer.chunks = FakeHost::inOrder(c.body, 3);
    answer.result = c.result;
    answer.message = "reset";
    if (c.result != 0) answer.chunks.clear();
    host.setAnswer(answer);
    ExecutorImpl executor(std::make_shared<TransferEngineImpl>(host.session()));
    Thing thing{"old"};
    http::Request request;
    request.url = "https://h/profile";
    auto handle = getEntity<Thing, ThingParser>(executor, request, thing);
    // The host answers asynchronously, so the entity may be read only after this wait returns.
    const http::Response response = handle->waitForResponse();
    EXPECT_EQ(thing.name, c.name) << c.label;
    // rfind from position 0 is a prefix test, so "json_error:" accepts whatever code the parser
    // gave.
    EXPECT_EQ(errorOf(response).rfind(c.error, 0), 0u) << c.label << " " << errorOf(response);
    EXPECT_EQ(response.status, c.stored) << c.label;
    // The body of an error reply stays readable in the response though it is not parsed into the
    // entity.
    if (c.status == 404) {
      EXPECT_EQ(response.body, c.body);
    }
    EXPECT_EQ(logged.log->count("HTTP status 302 was neither success nor failure. We expect "
                                "redirection to be handled transparently by the HTTP library"),
              c.status == 302 ? 1u : 0u)
        << c.label;
  }
}

TEST(GetEntity, AHandleDroppedBeforeTheEndGetsNothing) {
  testing::InstalledLogger logged;
  // In manual mode the answer comes when the test sends it, which leaves room to drop the handle
  // in between.
  FakeHost host(FakeHost::Mode::kManual);
  host.install();
  ExecutorImpl executor(std::make_shared<TransferEngineImpl>(host.session()));
  Thing thing{"old"};
  http::Request request;
  request.url = "https://h/profile";
  auto handle = getEntity<Thing, ThingParser>(executor, request, thing);
  const uint64_t id = host.requests().at(0).id;
  // From here on the answer has no taker. If the late body were still parsed, thing.name would
  // become "late".
  handle.reset();
  FakeHost::Answer answer;
  answer.chunks = FakeHost::inOrder("{\"name\":\"late\"}");
  host.respond(id, answer);
  host.complete(id, 0);
  EXPECT_EQ(thing.name, "old");
}

}  // namespace
}  // namespace meridot::transfer
