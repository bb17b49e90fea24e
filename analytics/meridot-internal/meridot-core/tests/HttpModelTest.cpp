/*
 * Checks the HTTP value types and the two classes built on them, without any network. Statuses,
 * errors and headers come first, since the later tests rest on their rules: a response gets its
 * error from setStatus, and RetryHandler decides by that error and the Retry-After header. Waiting
 * is replaced by a recorder, so the retry tests finish at once and can compare exact delays. The
 * last test feeds a BasicResponder by hand and looks at what it passes on.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "analytics/meridot-internal/meridot-core/http/Http.h"
#include "analytics/meridot-internal/meridot-core/http/Responder.h"
#include "analytics/meridot-internal/meridot-core/http/RetryHandler.h"
#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"

namespace meridot::http {
namespace {

using std::chrono::milliseconds;

template <typename T>
std::string printed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

std::error_code httpError(int status) { return {status, HttpErrorCategory()}; }

// A code without a name still prints its number, followed by "unknown", so no status is lost from
// a log line.
TEST(HttpModel, StatusesPrintTheirCodeAndName) {
  struct Case {
    uint32_t code;
    const char* printed;
  } cases[] = {
      {0, "0 None"},
      {101, "101 SwitchingProtocls"},
      {200, "200 Ok"},
      {302, "302 Found"},
      {404, "404 NotFound"},
      {425, "425 unknown"},
      {522, "522 CloudFlareConnectionTimedOut"},
      {999, "999 unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(printed(static_cast<Status>(c.code)), c.printed);
  EXPECT_EQ(printed(Method::GET), "GET");
  EXPECT_EQ(printed(Method::POST), "POST");
  // A value outside the enum prints as nothing.
  EXPECT_EQ(printed(static_cast<Method>(7)), "");
  Request request;
  request.method = Method::POST;
  request.url = "https://h/ingest";
  EXPECT_EQ(printed(request), "POST https://h/ingest");
}

TEST(HttpModel, HttpErrorMessages) {
  const std::error_category& category = HttpErrorCategory();
  EXPECT_STREQ(category.name(), "http_error");
  // std::error_code compares categories by address, so equal values match only if each call
  // returns the same object.
  EXPECT_EQ(&category, &HttpErrorCategory());
  // The category names 0 and error statuses. 200 and 302 are known as statuses, yet unrecognized
  // as errors; 425 lies in the error range but has no name.
  struct Case {
    int value;
    const char* message;
  } cases[] = {
      {0, "None"},
      {400, "BadRequest"},
      {503, "ServiceUnavailable"},
      {522, "CloudFlareConnectionTimedOut"},
      {200, "Unrecognized HTTP status code 200"},
      {302, "Unrecognized HTTP status code 302"},
      {425, "Unrecognized HTTP status code 425"},
      {-1, "Unrecognized HTTP status code -1"},
  };
  for (const auto& c : cases) EXPECT_EQ(category.message(c.value), c.message) << c.value;
}

TEST(HttpModel, ErrorClassifications) {
  EXPECT_TRUE(isServiceError(httpError(500)));
  EXPECT_TRUE(isServiceError(httpError(522)));
  EXPECT_FALSE(isServiceError(httpError(499)));
  // The category counts as well as the number: 500 from another category is no service error, just
  // as 403 from the transfer category below is no invalid key.
  EXPECT_FALSE(isServiceError({500, MeridotErrorCategory()}));
  EXPECT_TRUE(isInvalidApiKey(httpError(403)));
  EXPECT_FALSE(isInvalidApiKey(httpError(401)));
  EXPECT_FALSE(isInvalidApiKey({403, MeridotHttpErrorCategory()}));
}

TEST(HttpModel, HeaderNamesIgnoreCaseAndKeepTheFirstSpelling) {
  Response response;
  response.addHeaders({{"Retry-After", "2"}, {"X-B", "b"}});
  // A name that is already present, in whatever case, keeps its first value and spelling, so the
  // "9" is dropped and retryAfter gives 2.
  response.addHeaders({{"retry-after", "9"}, {"x-a", "a"}});
  EXPECT_EQ(response.header("RETRY-AFTER"), "2");
  EXPECT_EQ(response.retryAfter(), 2);
  EXPECT_EQ(response.headers.begin()->first, "Retry-After");
  EXPECT_EQ(response.header("missing"), "");
  std::vector<std::string> order;
  for (const auto& entry : response.headers) order.push_back(entry.first);
  // Order ignores case too. By plain byte order "X-B" would come before "x-a", since 'X' is 88 and
  // 'x' is 120.
  EXPECT_EQ(order, (std::vector<std::string>{"Retry-After", "x-a", "X-B"}));
  // A prefix sorts first.
  HeaderMap map{{"x-long", "1"}, {"X", "2"}};
  EXPECT_EQ(map.begin()->first, "X");
}

TEST(HttpModel, SetStatusSetsAnErrorOnlyFor400To599AndNeverClearsIt) {
  Response fresh(Status::InternalServerError);
  EXPECT_EQ(fresh.error.value(), 0);  // made from a status: no error
  Response response;
  response.setStatus(Status::ServiceUnavailable);
  EXPECT_EQ(response.error, httpError(503));
  // A good status doesn't wipe an earlier error, so the response now says Ok and still carries
  // 503. Whoever reuses a response has to look at both.
  response.setStatus(Status::Ok);
  EXPECT_EQ(response.status, Status::Ok);
  EXPECT_EQ(response.error, httpError(503));
  // A transfer error survives statuses outside 400 to 599; 600 is the first value past the upper
  // end.
  Response transferFailed;
  transferFailed.setError({5, MeridotHttpErrorCategory()});
  transferFailed.setStatus(Status::Found);
  EXPECT_EQ(transferFailed.error, std::error_code(5, MeridotHttpErrorCategory()));
  transferFailed.setStatus(static_cast<Status>(600));
  EXPECT_EQ(transferFailed.error.value(), 5);
}

TEST(HttpModel, BodyChunksAppendInsertOrAreDropped) {
  testing::InstalledLogger logged;
  Response response;
  // The offset is compared with the current body length. Equal appends (offset 2 after "ab"),
  // greater leaves a gap and drops the chunk (10 against 4), and smaller inserts without
  // overwriting, so "xy" at 0 turns "abcd" into "xyabcd".
  response.addBodyChunk(0, "ab", 2);
  response.addBodyChunk(2, "cd", 2);
  EXPECT_EQ(response.body, "abcd");
  response.addBodyChunk(10, "SECRET", 6);
  EXPECT_EQ(response.body, "abcd");
  ASSERT_EQ(logged.log->count("Missing chunk of the response body."), 1u);
  EXPECT_EQ(logged.log->count("at offset 10, but our body only has length 4"), 1u);
  EXPECT_EQ(logged.log->count("SECRET"), 0u);  // the bytes never reach the log
  response.addBodyChunk(0, "xy", 2);
  EXPECT_EQ(response.body, "xyabcd");
}

TEST(HttpModel, RetryAfterReadsLeadingSeconds) {
  testing::InstalledLogger logged;
  // Reading works as std::stoi does: leading blanks are skipped and digits are taken up to the
  // first other character, so " 120xyz" gives 120. Text without leading digits, or a number too
  // big for int, gives -1.
  struct Case {
    const char* value;
    int seconds;
  } cases[] = {{"2", 2}, {" 120xyz", 120}, {"Wed, 21 Oct 2015 07:28:00 GMT", -1}, {"", -1},
               {"99999999999", -1}};
  for (const auto& c : cases) {
    Response response;
    response.addHeaders({{"Retry-After", c.value}});
    EXPECT_EQ(response.retryAfter(), c.seconds) << c.value;
  }
  // No header at all gives 0, which keeps it apart from the -1 of an unreadable one.
  EXPECT_EQ(Response().retryAfter(), 0);
  EXPECT_EQ(logged.log->count("stoi failed: invalid str=Wed, 21 Oct 2015 07:28:00 GMT"), 1u);
}

// Takes the place of the real wait: it records the delay in milliseconds and the attempt number,
// then returns grant, where false acts as a cancelled wait.
struct Waits {
  std::vector<std::pair<int64_t, uint32_t>> calls;
  bool grant = true;
  // The function holds a pointer to this object, so the Waits must outlive the handler and stay
  // where it is.
  RetryHandler::WaitFunction function() {
    return [this](milliseconds delay, uint32_t attempt) {
      calls.emplace_back(delay.count(), attempt);
      return grant;
    };
  }
};

// Goes through setStatus and not the constructor, because only setStatus also sets the error that
// RetryHandler looks at.
Response failed(int status, const char* retryAfter = nullptr) {
  Response response;
  response.setStatus(static_cast<Status>(status));
  if (retryAfter) response.addHeaders({{"retry-after", retryAfter}});
  return response;
}

TEST(RetryHandler, GrantsUpToTheMaximumWithTheServersDelay) {
  Waits waits;
  // The server's "3" wins over the default of 5000 ms and gives 3000. Attempts are numbered 0 to
  // 3; the fifth call is refused without asking for a wait, so four calls are recorded.
  RetryHandler handler(4, milliseconds(5000), waits.function());
  const Response tooMany = failed(429, "3");
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(handler.shouldRetry(tooMany));
  EXPECT_FALSE(handler.shouldRetry(tooMany));
  EXPECT_EQ(waits.calls, (std::vector<std::pair<int64_t, uint32_t>>{
                             {3000, 0}, {3000, 1}, {3000, 2}, {3000, 3}}));
  EXPECT_EQ(handler.attempts(), 4u);
}

TEST(RetryHandler, OnlyTheSixStatusesAreRetried) {
  testing::InstalledLogger logged;
  for (int status : {408, 429, 500, 502, 503, 504}) {
    Waits waits;
    RetryHandler handler(1, milliseconds(5000), waits.function());
    EXPECT_TRUE(handler.shouldRetry(failed(status))) << status;
    // With no Retry-After header the default delay applies.
    EXPECT_EQ(waits.calls.front().first, 5000);
  }
  // Neither of these is retried: a transfer error belongs to another category, and a status given
  // to the constructor sets no error, even though 500 is in the list above.
  Response transfer;
  transfer.setError({5, MeridotHttpErrorCategory()});
  Response statusOnly(Status::InternalServerError);  // no error set
  for (const Response& response : {failed(404), failed(501), transfer, statusOnly}) {
    Waits waits;
    RetryHandler handler(3, milliseconds(5000), waits.function());
    EXPECT_FALSE(handler.shouldRetry(response));
    // The refusal comes before the wait, so a caller isn't held up for a response that won't be
    // retried.
    EXPECT_TRUE(waits.calls.empty());
  }
}

TEST(RetryHandler, DelaysFromUnusableOrHugeRetryAfter) {
  testing::InstalledLogger logged;
  Waits waits;
  RetryHandler handler(5, milliseconds(5000), waits.function());
  EXPECT_TRUE(handler.shouldRetry(failed(503, "Wed, 21 Oct 2015 07:28:00 GMT")));
  // Zero falls back to the default just as an unreadable date does, so a server can't ask for an
  // immediate retry.
  EXPECT_TRUE(handler.shouldRetry(failed(503, "0")));
  EXPECT_TRUE(handler.shouldRetry(failed(503, "2147483647")));
  ASSERT_EQ(waits.calls.size(), 3u);
  EXPECT_EQ(waits.calls[0].first, 5000);
  EXPECT_EQ(waits.calls[1].first, 5000);
  // 2147483647 s times 1000 doesn't fit in 32 bits, so the product needs 64-bit arithmetic. The
  // delay is passed on without a cap.
  EXPECT_EQ(waits.calls[2].first, 2147483647000LL);
}

TEST(RetryHandler, ACancelledWaitCountsNothing) {
  testing::InstalledLogger logged;
  Waits waits;
  waits.grant = false;
  RetryHandler handler(2, milliseconds(10), waits.function());
  EXPECT_FALSE(handler.shouldRetry(failed(500)));
  // The attempt is counted after the wait is granted, so a cancelled one uses up nothing of the
  // maximum.
  EXPECT_EQ(handler.attempts(), 0u);
  EXPECT_EQ(logged.log->count("Cancelled during wait before retry, erroring out"), 1u);
  EXPECT_FALSE(handler.shouldRetry(Response()));  // nothing failed
  EXPECT_EQ(waits.calls.size(), 1u);
}

TEST(BasicResponder, GathersTheResponseAndCallsOneFunction) {
  std::vector<Response> responses;
  std::vector<std::error_code> errors;
  // Completion passes on the whole gathered response, while an error passes on just its code.
  BasicResponder responder([&](const Response& r) { responses.push_back(r); },
                           [&](const std::error_code& e) { errors.push_back(e); });
  responder.onStatusCode(Status::Created);
  responder.onHeaders({{"A", "1"}});
  responder.onBodyChunk(0, "hi", 2);
  EXPECT_TRUE(responder.onProgress(1, 2));
  responder.onCompletion();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status, Status::Created);
  EXPECT_EQ(responses[0].header("a"), "1");
  EXPECT_EQ(responses[0].body, "hi");
  responder.onError({4, MeridotHttpErrorCategory()});
  EXPECT_EQ(errors, (std::vector<std::error_code>{{4, MeridotHttpErrorCategory()}}));
  // Empty functions are accepted by the constructor and fail only when called, with
  // std::bad_function_call.
  BasicResponder empty(nullptr, nullptr);
  EXPECT_THROW(empty.onCompletion(), std::bad_function_call);
}

}  // namespace
}  // namespace meridot::http
