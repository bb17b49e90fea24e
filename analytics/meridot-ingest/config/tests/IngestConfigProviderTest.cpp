#include "analytics/meridot-ingest/config/IngestConfigProvider.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace meridot {
namespace {

using service::config::ingest::Config;

TEST(IngestConfigProvider, HoldsWhatItFetchedUntilUpdated) {
  std::string asked;
  IngestConfigProvider provider("cfg-1", [&](const std::string& guid) {
    asked = guid;
    Config config = Config::getDefaultConfig();
    config.ingest.project = "fetched";
    config.ingest.apiKey = "key-1";
    config.reserved.heartbeat.interval = 250;
    return config;
  });
  EXPECT_EQ(asked, "cfg-1");
  EXPECT_EQ(provider.getProject(), "fetched");
  EXPECT_EQ(provider.getApiKey(), "key-1");
  EXPECT_EQ(provider.getHeartbeatInterval(), 250u);
  Config other = Config::getDefaultConfig();
  other.ingest.environment = meridot_environment_prod;
  other.ingest.sourceCategory = meridot_source_category_web;
  other.reserved.validation.flag = false;
  provider.updateConfig(other);
  EXPECT_EQ(provider.getProject(), "unknown-project-key");
  EXPECT_EQ(provider.getEnvironment(), meridot_environment_prod);
  EXPECT_EQ(provider.getSourceCategory(), meridot_source_category_web);
  EXPECT_FALSE(provider.getValidation().flag);
  EXPECT_EQ(provider.getApiKey(), "unknown-api-key");
  EXPECT_EQ(provider.getHeartbeatInterval(), 43200000u);
  EXPECT_THROW(IngestConfigProvider("cfg-2", nullptr), std::bad_function_call);
}

}  // namespace
}  // namespace meridot
