#include "analytics/meridot-service/ingest/IngestAPI.h"

#include <gtest/gtest.h>

#include "platform/plist/Plist.h"
#include "testing/Sandbox.h"

namespace meridot::service::ingest {
namespace {

TEST(IngestAPI, EndpointsComeFromTheSettingsOrTheBuild) {
  lumora::testing::Sandbox box;
  EXPECT_EQ(MeridotAPI::getEndpoint(meridot_environment_stage),
            "https://" LUMORA_TEST_STAGE_HOST);
  lumora::platform::Plist hosts;
  hosts.setString("Stage", "127.0.0.1:4431");
  hosts.setString("Production", "prod.example:443");
  ASSERT_TRUE(hosts.save(box.path(kIngestHostsPlist)));
  EXPECT_EQ(MeridotAPI::getEndpoint(meridot_environment_stage), "https://127.0.0.1:4431");
  EXPECT_EQ(MeridotAPI::getEndpoint(meridot_environment_prod), "https://prod.example:443");
  EXPECT_EQ(MeridotAPI::getEndpoint(static_cast<meridot_environment>(7)),
            "https://prod.example:443");
}

TEST(IngestAPI, IngestUrlHasExactlyOneSlash) {
  EXPECT_EQ(MeridotAPI("https://h").ingest(), "https://h/ingest");
  EXPECT_EQ(MeridotAPI("https://h/").ingest(), "https://h/ingest");
}

TEST(IngestAPI, PostCarriesItsHeadersAndTheBodyAsGiven) {
  http::Request plain = IngestAPI("https://h/ingest").post("{\"a\":1}", false).build({"key-9"});
  EXPECT_EQ(plain.method, http::Method::POST);
  EXPECT_EQ(plain.url, "https://h/ingest");
  EXPECT_EQ(plain.body, "{\"a\":1}");
  EXPECT_EQ(plain.headers,
            (http::HeaderMap{{"content-type", "application/json"}, {"x-api-key", "key-9"}}));

  http::Request zipped = IngestAPI("https://h/ingest").post("\x1f\x8b", true).build({"k"});
  EXPECT_EQ(zipped.headers.at("Content-Encoding"), "gzip");
  EXPECT_EQ(zipped.body, "\x1f\x8b");
}

}  // namespace
}  // namespace meridot::service::ingest
