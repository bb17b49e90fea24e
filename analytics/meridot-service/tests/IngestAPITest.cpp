/*
 * Follows an ingest request from its settings to the finished HTTP message. getEndpoint turns an
 * environment into a base address, MeridotAPI::ingest adds the path, IngestAPI::post takes the
 * body and the compression flag, and build puts in the API key. The endpoint comes from a plist
 * under the current Sandbox, or from the build where the plist has none, so a Sandbox has to exist
 * before the first getEndpoint of a test and outlive the last. The URL and header tests pass
 * literal addresses and need no files.
 */
#include "analytics/meridot-service/ingest/IngestAPI.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/plist/Plist.h"
#include "testing/Sandbox.h"

namespace meridot::service::ingest {
namespace {

TEST(IngestAPI, EndpointsComeFromTheSettingsOrTheBuild) {
  lumora::testing::Sandbox box;
  // No hosts file exists yet, so the built-in host answers. Adjacent literals are joined here,
  // which works only while the macro is itself a string literal.
  EXPECT_EQ(MeridotAPI::getEndpoint(meridot_environment_stage),
            "https://" LUMORA_TEST_STAGE_HOST);
  lumora::platform::Plist hosts;
  hosts.setString("Stage", "127.0.0.1:4431");
  hosts.setString("Production", "prod.example:443");
  ASSERT_TRUE(hosts.save(box.path(kIngestHostsPlist)));
  EXPECT_EQ(MeridotAPI::getEndpoint(meridot_environment_stage), "https://127.0.0.1:4431");
  EXPECT_EQ(MeridotAPI::getEndpoint(meridot_environment_prod), "https://prod.example:443");
  // A value outside the two environments tested gets the production host, not the stage one.
  EXPECT_EQ(MeridotAPI::getEndpoint(static_cast<meridot_environment>(7)),
            "https://prod.example:443");
}

// Read once per batch: each change of the file, and of the system root, is
// seen by the next request.
TEST(IngestAPI, EndpointsFollowTheSettingsAsTheyChange) {
  auto saveStage = [](lumora::testing::Sandbox& box, const std::string& host) {
    lumora::platform::Plist hosts;
    hosts.setString("Stage", host);
    return hosts.save(box.path(kIngestHostsPlist));
  };
  {
    lumora::testing::Sandbox box;
    ASSERT_TRUE(saveStage(box, "one.example"));
    EXPECT_EQ(MeridotAPI::getEndpoint(meridot_environment_stage), "https://one.example");
    // The same length, at once: a new file all the same.
    ASSERT_TRUE(saveStage(box, "two.example"));
    // Both hosts have 11 characters, so a cache that compared only the file size would still
    // answer one.example.
    EXPECT_EQ(MeridotAPI::getEndpoint(meridot_environment_stage), "https://two.example");
    // The file holds only "Stage": the fallback to the build is made per key, not per file.
    EXPECT_EQ(MeridotAPI::getEndpoint(meridot_environment_prod), "https://" LUMORA_TEST_PROD_HOST);
    // Once the file is gone the built-in host must return, not the last host read.
    ASSERT_EQ(::unlink(box.path(kIngestHostsPlist).c_str()), 0);
    EXPECT_EQ(MeridotAPI::getEndpoint(meridot_environment_stage), "https://" LUMORA_TEST_STAGE_HOST);
    ASSERT_TRUE(saveStage(box, "three.example"));
    EXPECT_EQ(MeridotAPI::getEndpoint(meridot_environment_stage), "https://three.example");
  }
  // The first sandbox ended with its block, so three.example must not carry over to this one.
  lumora::testing::Sandbox other;
  EXPECT_EQ(MeridotAPI::getEndpoint(meridot_environment_stage), "https://" LUMORA_TEST_STAGE_HOST);
  ASSERT_TRUE(saveStage(other, "four.example"));
  EXPECT_EQ(MeridotAPI::getEndpoint(meridot_environment_stage), "https://four.example");
}

TEST(IngestAPI, IngestUrlHasExactlyOneSlash) {
  EXPECT_EQ(MeridotAPI("https://h").ingest(), "https://h/ingest");
  EXPECT_EQ(MeridotAPI("https://h/").ingest(), "https://h/ingest");
}

TEST(IngestAPI, PostCarriesItsHeadersAndTheBodyAsGiven) {
  http::Request plain = IngestAPI("https://h/ingest").post("{\"a\":1}", false).build({"", "", "key-9"});
  EXPECT_EQ(plain.method, http::Method::POST);
  EXPECT_EQ(plain.url, "https://h/ingest");
  EXPECT_EQ(plain.body, "{\"a\":1}");
  // Comparing the whole map also shows that an uncompressed body gets no content-encoding header.
  EXPECT_EQ(plain.headers,
            (http::HeaderMap{{"content-type", "application/json"}, {"x-api-key", "key-9"}}));

  // The flag only labels the body: the two bytes come back unchanged, so the caller has to
  // compress before post.
  http::Request zipped = IngestAPI("https://h/ingest").post("\x1f\x8b", true).build({"", "", "k"});
  EXPECT_EQ(zipped.headers.at("Content-Encoding"), "gzip");
  EXPECT_EQ(zipped.body, "\x1f\x8b");
}

}  // namespace
}  // namespace meridot::service::ingest

namespace meridot::service::ingest {
namespace {

// The whole request of each case, as the four steps build it.
TEST(IngestAPI, RequestsAsOneTable) {
  lumora::testing::Sandbox box;
  lumora::platform::Plist hosts;
  hosts.setString("Stage", "stage.example");
  hosts.setString("Production", "prod.example/");
  ASSERT_TRUE(hosts.save(box.path(kIngestHostsPlist)));
  struct Case {
    const char* name;
    meridot_environment environment;
    bool compressed;
    // An empty key is still sent, as an x-api-key header with an empty value.
    std::string apiKey;
    const char* url;
    http::HeaderMap headers;
  } cases[] = {
      {"stage, plain", meridot_environment_stage, false, "k", "https://stage.example/ingest",
       {{"content-type", "application/json"}, {"x-api-key", "k"}}},
      {"prod, endpoint ending in a slash, gzip", meridot_environment_prod, true, "k",
       "https://prod.example/ingest",
       {{"content-type", "application/json"}, {"content-encoding", "gzip"}, {"x-api-key", "k"}}},
      {"empty API key", meridot_environment_stage, true, "", "https://stage.example/ingest",
       {{"content-type", "application/json"}, {"content-encoding", "gzip"}, {"x-api-key", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MeridotAPI api(MeridotAPI::getEndpoint(c.environment));
    // "guid" appears in none of the expected header maps, so sending it as a header would fail the
    // comparison below.
    const http::Request request =
        IngestAPI(api.ingest()).post("body", c.compressed).build({"guid", "", c.apiKey});
    EXPECT_EQ(request.method, http::Method::POST);
    EXPECT_EQ(request.url, c.url);
    EXPECT_EQ(request.headers, c.headers);
    EXPECT_EQ(request.body, "body");
  }
  // A header set again in another case replaces the first: one header.
  RequestBuilder builder = IngestAPI("https://h/ingest").post("b", false);
  http::Request request = builder.build({"", "", "first"});
  request.headers["X-API-KEY"] = "second";
  // The two are content-type and x-api-key. A map that told case apart would hold three.
  EXPECT_EQ(request.headers.size(), 2u);
  EXPECT_EQ(request.headers.at("x-api-key"), "second");
}

}  // namespace
}  // namespace meridot::service::ingest
