#include "analytics/meridot-service/config/IngestConfig.h"

#include <gtest/gtest.h>

#include <string>

namespace meridot::service::config::ingest {
namespace {

TEST(IngestConfig, BuiltInValuesAndRules) {
  const Config config = Config::getDefaultConfig();
  EXPECT_EQ(config.ingest.project, "unknown-project-key");
  EXPECT_EQ(config.ingest.apiKey, "unknown-api-key");
  EXPECT_EQ(config.reserved.heartbeat.interval, 43200000u);
  EXPECT_EQ(config.reserved.heartbeat.urn, "");
  EXPECT_EQ(config.ingest.environment, meridot_environment_stage);
  EXPECT_EQ(config.ingest.sourceCategory, meridot_source_category_unknown);
  EXPECT_TRUE(config.reserved.validation.flag);
  struct Rule {
    const char* key;
    const char* pattern;
    const char* defaultValue;
  };
  const Rule rules[] = {
      {"event.workflow", ".*", "Unknown"},
      {"event.category", "^(DESKTOP|WEB|MOBILE|SERVICE|UNKNOWN)$", "UNKNOWN"},
      {"event.subcategory", "^(?:[A-Z][^\\s]*\\s*)+$", "Unknown"},
      {"event.type", "^[a-z]+$", "unknown"},
      {"event.subtype", "^[a-z0-9-]+$", "unknown"},
  };
  ASSERT_EQ(config.reserved.validation.rules.size(), 5u);
  for (const auto& r : rules) {
    SCOPED_TRACE(r.key);
    const auto& rule = config.reserved.validation.rules.at(r.key);
    EXPECT_TRUE(rule.required);
    EXPECT_EQ(rule.pattern.str(), r.pattern);
    EXPECT_EQ(rule.defaultValue, r.defaultValue);
  }
  const ValidationRule absent;
  EXPECT_FALSE(absent.required);
  EXPECT_EQ(absent.pattern.str(), ".*");
  EXPECT_TRUE(absent.defaultValue.empty());
}

}  // namespace
}  // namespace meridot::service::config::ingest
