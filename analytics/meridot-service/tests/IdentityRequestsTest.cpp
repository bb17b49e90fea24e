// The identity and permission requests and the handlers of their answers,
// including how an answer's status decides the outcome.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics/meridot-internal/meridot-core/http/JsonResponder.h"
#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "analytics/meridot-service/orn/OrnAPI.h"
#include "analytics/meridot-service/pqip/PqipAPI.h"

namespace meridot::service {
namespace {

using orn::Profile;
using pqip::TrackingFlag;

// Runs both APIs over bases with and without a trailing slash, so the joining of URLs is checked
// through the requests themselves.
TEST(IdentityRequests, UrlMethodAndTheOneHeader) {
  struct Case {
    std::string base;
    // True builds the profile request, false the tracking-flag request.
    bool profile;
    std::string url;
    std::string header;
    std::string value;
  } cases[] = {
      {"https://ims.example", true, "https://ims.example/orn/profile", "Authorization", "Bearer tok"},
      {"https://ims.example/", true, "https://ims.example/orn/profile", "Authorization", "Bearer tok"},
      {"https://ims.example/v2/", true, "https://ims.example/v2/orn/profile", "Authorization",
       "Bearer tok"},
      {"https://perm.example", false, "https://perm.example/fetch_user_tracking_flag",
       "Access-Token", "tok"},
      {"https://perm.example/", false, "https://perm.example/fetch_user_tracking_flag",
       "Access-Token", "tok"},
  };
  for (const auto& c : cases) {
    http::Request request = c.profile ? orn::OrnAPI(c.base).profile("tok").build()
                                      : pqip::PqipAPI(c.base).fetchUserTrackingFlag("tok").build();
    EXPECT_EQ(request.url, c.url);
    EXPECT_EQ(request.method, http::Method::GET);
    // Asserted rather than expected, because the lines below dereference begin(), which an empty
    // map does not allow. The count also shows that no further header is added.
    ASSERT_EQ(request.headers.size(), 1u) << c.url;
    EXPECT_EQ(request.headers.begin()->first, c.header);
    EXPECT_EQ(request.headers.begin()->second, c.value);
    EXPECT_TRUE(request.body.empty());
  }
  // Both APIs pass paths without a leading slash, so the case where base and path each bring one
  // is checked directly.
  EXPECT_EQ(orn::joinUrl("https://h/", "/orn/profile"), "https://h/orn/profile");
}

// Covers known and unknown account types, values of the wrong type, repeated keys, mixed arrays
// and nested objects. None of these is a parse error; what does not fit is skipped.
TEST(IdentityRequests, ProfileAnswers) {
  struct Case {
    std::string body;
    Profile::AccountType type;
    // Only direct text elements count: of "de-DE", 3, "fr-FR", an object and a nested array, the
    // two texts remain, in document order.
    std::vector<std::string> languages;
    // One ident per account object. The bare "text" between two objects adds no empty account, and
    // the numeric serviceCode does not cost the second account its ident.
    std::vector<std::string> accountIdents;
    // The last of two "userId" members wins, giving "b"; one inside a nested object or list does
    // not reach the profile.
    std::string userId;
  } cases[] = {
      {R"({"account_type":"type1","userId":"u1"})", Profile::kType1, {}, {}, "u1"},
      {R"({"account_type":"type2"})", Profile::kType2, {}, {}, ""},
      {R"({"account_type":"type3"})", Profile::kType3, {}, {}, ""},
      {R"({"account_type":"Type2"})", Profile::kType1, {}, {}, ""},
      {R"({"account_type":"premium"})", Profile::kType1, {}, {}, ""},
      {R"({"account_type":2})", Profile::kNone, {}, {}, ""},
      {R"({"userId":"a","userId":"b","mrktPerm":7})", Profile::kNone, {}, {}, "b"},
      {R"({"preferred_languages":["de-DE",3,"fr-FR",{"x":"y"},["it"]]})", Profile::kNone,
       {"de-DE", "fr-FR"}, {}, ""},
      {R"({"serviceAccounts":[{"ident":"s1","serviceCode":"c1","serviceLevel":"l1",
           "serviceStatus":"st1","other":"x"},"text",{"ident":"s2","serviceCode":4}]})",
       Profile::kNone, {}, {"s1", "s2"}, ""},
      {R"({"nested":{"account_type":"type2","userId":"deep"},"list":[{"userId":"x"}]})",
       Profile::kNone, {}, {}, ""},
  };
  for (const auto& c : cases) {
    // A new profile for each case, so kNone and empty fields show that the handler left them
    // alone.
    Profile profile;
    // parse() returns an error code, which is false on success.
    ASSERT_FALSE(JsonStreamParser::parse(c.body, std::make_shared<orn::ProfileParser>(profile)))
        << c.body;
    EXPECT_EQ(profile.accountType, c.type) << c.body;
    EXPECT_EQ(profile.preferredLanguages, c.languages) << c.body;
    // Collected into a plain list so that number and order of the accounts are compared in one
    // step.
    std::vector<std::string> idents;
    for (const auto& account : profile.serviceAccounts) idents.push_back(account.ident);
    EXPECT_EQ(idents, c.accountIdents) << c.body;
    EXPECT_EQ(profile.userId, c.userId) << c.body;
  }
  // The table checks only idents and the user id, so the remaining text members are checked here
  // in one full answer.
  Profile full;
  ASSERT_FALSE(JsonStreamParser::parse(
      R"({"mrktPerm":"p","mrktPermEmail":"e","serviceAccounts":[{"ident":"i","serviceCode":"c",
          "serviceLevel":"l","serviceStatus":"s"}]})",
      std::make_shared<orn::ProfileParser>(full)));
  EXPECT_EQ(full.mrktPerm, "p");
  EXPECT_EQ(full.mrktPermEmail, "e");
  // Has to hold before element 0 is taken below.
  ASSERT_EQ(full.serviceAccounts.size(), 1u);
  const orn::ServiceAccount& account = full.serviceAccounts[0];
  // Joined in a fixed order, so two swapped members would show: code "c", level "l" and status "s"
  // give "cls".
  EXPECT_EQ(account.serviceCode + account.serviceLevel + account.serviceStatus, "cls");
}

// Separates two kinds of mismatch. An unknown text under the right key gives kPII, while a number,
// a key in other case or an empty object leaves the initial kOptOut.
TEST(IdentityRequests, TrackingFlagAnswers) {
  struct Case {
    std::string body;
    TrackingFlag::Value value;
  } cases[] = {
      {R"({"tracking_flag":"PII"})", TrackingFlag::kPII},
      {R"({"tracking_flag":"Opt-out"})", TrackingFlag::kOptOut},
      {R"({"tracking_flag":"opt-out"})", TrackingFlag::kPII},
      {R"({"tracking_flag":"ZarvoDisabled"})", TrackingFlag::kZarvoDisabled},
      {R"({"tracking_flag":"unknown"})", TrackingFlag::kPII},
      {R"({"tracking_flag":0})", TrackingFlag::kOptOut},
      {R"({"Tracking_flag":"PII"})", TrackingFlag::kOptOut},
      {R"({})", TrackingFlag::kOptOut},
  };
  for (const auto& c : cases) {
    // Starts at kOptOut for each case, which is what the last three rows rely on.
    TrackingFlag flag;
    ASSERT_FALSE(JsonStreamParser::parse(c.body, std::make_shared<pqip::TrackingFlagParser>(flag)))
        << c.body;
    EXPECT_EQ(flag.value, c.value) << c.body;
  }
}

// What the identity manager gets for an answer: success, failure or neither.
TEST(IdentityRequests, StatusDecidesTheOutcome) {
  // The empty NoContent row expects a JSON error: that status is handled like a success, and the
  // empty body then fails to parse.
  struct Case {
    http::Status status;
    std::string body;
    // Compared as a prefix, so "error:json_error" without a value accepts any code of that
    // category.
    std::string outcome;  // "success", "error:<category>:<value>" or "none"
  } cases[] = {
      {http::Status::Ok, R"({"account_type":"type2"})", "success"},
      {http::Status::NoContent, "", "error:json_error:1"},
      {http::Status::Ok, "not json", "error:json_error"},
      {http::Status::NotModified, "", "none"},
      {http::Status::Unauthorized, R"({"error":"x"})", "error:http_error:401"},
      {http::Status::ServiceUnavailable, "", "error:http_error:503"},
  };
  for (const auto& c : cases) {
    // Created inside the loop, so the count at the end covers the messages of this case alone.
    testing::InstalledLogger logger;
    // Remains "none" when neither callback runs.
    std::string outcome = "none";
    Profile parsed;
    // Both callbacks capture by reference, so outcome and parsed are declared before the
    // responder.
    http::JsonResponder<Profile, orn::ProfileParser> responder(
        [&](const Profile& profile, const http::Response&) {
          outcome = "success";
          parsed = profile;
        },
        [&](const std::error_code& error, const http::Response&) {
          outcome = std::string("error:") + error.category().name() + ":" +
                    std::to_string(error.value());
        });
    // Fed by hand in the order of a real answer: status, body, completion. The outcome is examined
    // only after completion.
    responder.onStatusCode(c.status);
    // Called for empty bodies too, with a size of 0.
    responder.onBodyChunk(0, c.body.data(), c.body.size());
    responder.onCompletion();
    // rfind with position 0 can match only at the start, so 0 means that the outcome begins with
    // the expected text.
    EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << outcome << " for " << static_cast<int>(c.status);
    if (c.outcome == "success") {
      // Shows that the success callback received the profile filled from the body and not an
      // untouched one, which would have kNone.
      EXPECT_EQ(parsed.accountType, Profile::kType2);
    }
    const bool neither = c.outcome == "none";
    // An answer that calls neither callback, here NotModified, has to leave exactly one log
    // message; the other cases must leave none.
    EXPECT_EQ(logger.log->count("was neither success nor failure"), neither ? 1u : 0u);
  }
}

}  // namespace
}  // namespace meridot::service
