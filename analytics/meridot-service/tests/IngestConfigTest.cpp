/*
 * Pins down how the ingest and session configurations are read from JSON, whether the text is
 * built in, altered by settings or an override, or handed to getConfigFrom. A failed parse still
 * returns a Config with what was read before the error, and the failure shows only as a log line,
 * so the tests check both the values and the captured log. An InstalledLogger must therefore be in
 * place before the parse it watches. Tests of the built-in texts first open a Sandbox, because
 * those texts take in values from a settings plist.
 */
#include "analytics/meridot-service/config/IngestConfig.h"

#include <gtest/gtest.h>

#include <string>

#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "analytics/meridot-service/config/SessionConfig.h"
#include "analytics/meridot-service/config/Settings.h"
#include "platform/plist/Plist.h"
#include "testing/Sandbox.h"

namespace meridot::service::config {
namespace {

using testing::InstalledLogger;

TEST(IngestConfig, BuiltInValuesAndRules) {
  lumora::testing::Sandbox box;
  const std::string text = ingest::defaultConfigText();
  ASSERT_FALSE(text.empty());
  // The text starts with a newline, which JSON allows as whitespace before the first value.
  EXPECT_EQ(text.front(), '\n');
  // The source category's conversion warns on "UNKNOWN" too (its table
  // lacks it); the document itself parses without error.
  InstalledLogger logged(meridot_loglevel_error);
  const ingest::Config config = ingest::Config::getDefaultConfig();
  // The streamed part runs only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(logged.log->lines().empty()) << logged.log->lines().front();
  const auto& in = config.ingest;
  const auto& r = config.reserved;
  EXPECT_EQ(in.project, "unknown-project-key");
  EXPECT_EQ(in.apiKey, "unknown-api-key");
  EXPECT_EQ(in.environment, meridot_environment_stage);
  EXPECT_EQ(in.sourceType, meridot_source_type_component);
  EXPECT_EQ(in.sourceCategory, meridot_source_category_unknown);
  EXPECT_EQ(in.consent, meridot_consent_default);
  EXPECT_TRUE(r.validation.flag);
  EXPECT_TRUE(r.security.encryptionEnabled);
  EXPECT_EQ(r.security.encryptionPassphrase, "marlox");
  EXPECT_EQ(r.event.standardKeyPrefixes,
            (std::vector<std::string>{"context.", "env.", "event.", "exp.", "source.", "user.",
                                      "entity."}));
  // Names and values are paired so that a failure tells which field is wrong. The order must match
  // that of expected below, since the loop joins the two by index and takes its length from this
  // array.
  const std::pair<const char*, uint64_t> numbers[] = {
      {"batchSize", r.event.batchSize},
      {"batchInterval", r.event.batchInterval},
      {"pauseInterval", r.event.pauseInterval},
      {"eventFileRotationSize", r.filerotation.eventFileRotationSize},
      {"eventFileRetentionPeriod", r.filerotation.eventFileRetentionPeriod},
      {"eventFolderSize", r.filerotation.eventFolderSize},
      {"invalidEventFileRotationSize", r.filerotation.invalidEventFileRotationSize},
      {"invalidEventFileRetentionPeriod", r.filerotation.invalidEventFileRetentionPeriod},
      {"invalidEventFolderSize", r.filerotation.invalidEventFolderSize},
      {"heartbeat.interval", r.heartbeat.interval},
      {"config.ttl", r.config.ttl},
  };
  // 31536000000 and 10737418240 are above 4294967295, the largest 32-bit value, so the parser and
  // these fields must keep 64 bits all the way.
  const uint64_t expected[] = {50,          30000,      300000,      10485760,
                               31536000000, 10737418240, 10485760,   31536000000,
                               10737418240, 43200000,    86400000};
  for (size_t i = 0; i < std::size(numbers); ++i)
    EXPECT_EQ(numbers[i].second, expected[i]) << numbers[i].first;
  EXPECT_EQ(r.heartbeat.urn, "");
  EXPECT_EQ(r.config.urn, "");
  struct Rule {
    const char* key;
    const char* pattern;
    const char* defaultValue;
  };
  // A doubled backslash in these literals is a single one in the pattern, so the subcategory rule
  // is compared as [^\s]*\s* and so on.
  const Rule rules[] = {
      {"event.workflow", ".*", "Unknown"},
      {"event.category", "^(DESKTOP|WEB|MOBILE|SERVICE|UNKNOWN)$", "UNKNOWN"},
      {"event.subcategory", "^(?:[A-Z][^\\s]*\\s*)+$", "Unknown"},
      {"event.type", "^[a-z]+$", "unknown"},
      {"event.subtype", "^[a-z0-9-]+$", "unknown"},
  };
  // The loop looks up only the names it expects, so this count is what catches an extra rule. It
  // is an ASSERT because the lookups below depend on the rules being there.
  ASSERT_EQ(r.validation.rules.size(), 5u);
  for (const auto& rule : rules) {
    SCOPED_TRACE(rule.key);
    const auto& got = r.validation.rules.at(rule.key);
    EXPECT_TRUE(got.required);
    EXPECT_EQ(got.pattern.str(), rule.pattern);
    EXPECT_EQ(got.defaultValue, rule.defaultValue);
  }
  // A rule built without a document is optional, matches anything and has no default. A parsed
  // rule keeps these values for keys it leaves out, as the ".*" in ParseRules shows.
  const ingest::ValidationRule absent;
  EXPECT_FALSE(absent.required);
  EXPECT_EQ(absent.pattern.str(), ".*");
  EXPECT_TRUE(absent.defaultValue.empty());
}

TEST(SessionConfig, BuiltInValues) {
  lumora::testing::Sandbox box;
  EXPECT_EQ(session::defaultConfigText().front(), '\n');
  // The level is warn here, not error as in the ingest test: the session text must not even cause
  // a warning.
  InstalledLogger logged(meridot_loglevel_warn);
  const session::Config config = session::Config::getDefaultConfig();
  EXPECT_TRUE(logged.log->lines().empty());
  EXPECT_EQ(config.network.pollInterval, 30000u);
  EXPECT_EQ(config.log.prefix, "meridot");
  EXPECT_EQ(config.log.level, meridot_loglevel_info);
  // The list is compared in order, so a reordered one fails as well as a changed one.
  EXPECT_EQ(config.error.retryInterval, (std::vector<uint64_t>{30000, 60000, 300000, 900000}));
  EXPECT_EQ(config.filerotation.logFileRotationSize, 104857600u);
  // 7776000000 does not fit in 32 bits either.
  EXPECT_EQ(config.filerotation.logFileRetentionPeriod, 7776000000u);
  EXPECT_EQ(config.filerotation.logFolderSize, 1073741824u);
  EXPECT_EQ(config.config.urn, "");
  EXPECT_EQ(config.config.ttl, 86400000u);
  // Both maps have the same type, so one loop serves them. With a size of two and both
  // environments found, no other entry can be present.
  for (const auto* map : {&config.permission, &config.identity}) {
    ASSERT_EQ(map->size(), 2u);
    for (auto env : {meridot_environment_stage, meridot_environment_prod}) {
      EXPECT_EQ(map->at(env).ttl, 86400000u);
    }
  }
  // The expected hosts come from the setting functions, not from literals, so the test holds for
  // whatever hosts the build carries.
  EXPECT_EQ(config.identity.at(meridot_environment_stage).urn,
            identityHostSetting(meridot_environment_stage));
  EXPECT_EQ(config.identity.at(meridot_environment_prod).urn,
            identityHostSetting(meridot_environment_prod));
  EXPECT_EQ(config.permission.at(meridot_environment_stage).urn,
            permissionHostSetting(meridot_environment_stage));
  EXPECT_EQ(config.permission.at(meridot_environment_prod).urn,
            permissionHostSetting(meridot_environment_prod));
  // If the two hosts were equal, the identity checks above would pass even with stage and
  // production swapped.
  EXPECT_NE(config.identity.at(meridot_environment_stage).urn,
            config.identity.at(meridot_environment_prod).urn);
}

// Settings reach the built-in texts as JSON strings, so a quote in one
// stays inside its value.
TEST(ConfigSettings, ChangedSettingsReachTheBuiltInTexts) {
  lumora::testing::Sandbox box;
  lumora::platform::Plist settings;
  settings.setString("EncryptionPassphrase", "new \"phrase\"\\");
  settings.setString("IdentityHostStage", "127.0.0.1:9443");
  settings.setString("PermissionHostProduction", "https://perm.example");
  ASSERT_TRUE(settings.save(box.path(kMeridotSettingsPlist)));
  const ingest::Config config = ingest::Config::getDefaultConfig();
  EXPECT_EQ(config.reserved.security.encryptionPassphrase, "new \"phrase\"\\");
  // The full set of five rules shows that the odd pass phrase did not upset the rest of the
  // document.
  EXPECT_EQ(config.reserved.validation.rules.size(), 5u);
  const session::Config sessionConfig = session::Config::getDefaultConfig();
  EXPECT_EQ(sessionConfig.identity.at(meridot_environment_stage).urn, "127.0.0.1:9443");
  EXPECT_EQ(sessionConfig.permission.at(meridot_environment_prod).urn, "https://perm.example");

  // The override replaces the built-in text for later getDefaultConfig calls, not just for one
  // object, so it must be taken back before other tests run.
  session::setDefaultConfigTextOverride(
      std::string(R"({"reserved":{"error":{"retryInterval":[5,10]},"config":{"ttl":100}}})"));
  const session::Config overridden = session::Config::getDefaultConfig();
  session::setDefaultConfigTextOverride(std::nullopt);
  EXPECT_EQ(overridden.error.retryInterval, (std::vector<uint64_t>{5, 10}));
  EXPECT_EQ(overridden.config.ttl, 100u);
  // With the override gone the four built-in intervals are back, so neither text may be kept from
  // an earlier call.
  EXPECT_EQ(session::Config::getDefaultConfig().error.retryInterval.size(), 4u);
}

TEST(IngestConfig, ParseRules) {
  struct Case {
    const char* name;
    const char* document;
    // Zero stands for a clean parse. 18 is expected where the JSON is well formed but its content
    // is refused (a bad pattern, an array as root), 2 and 6 where the text itself is malformed.
    int code;  // json_error
    // Runs for failing documents too, because the values read before the error are part of the
    // result.
    std::function<void(const ingest::Config&)> check;
    const char* warning;  // a warn line holding this text, or null
  };
  const ingest::Config start;
  // A batchSize of 50 means the document's value was ignored: a string, a negative number and a
  // fraction are passed over without a parse error. Keys match by exact case and by full path. In
  // the nested subtree case the values 3, 4 and 5 sit under other paths, and only the 6 directly
  // in reserved.event counts.
  const Case cases[] = {
      {"batchSize as a string", R"({"reserved":{"event":{"batchSize":"7"}}})", 0,
       [&](const ingest::Config& c) { EXPECT_EQ(c.reserved.event.batchSize, 50u); }, nullptr},
      {"batchSize negative", R"({"reserved":{"event":{"batchSize":-7}}})", 0,
       [&](const ingest::Config& c) { EXPECT_EQ(c.reserved.event.batchSize, 50u); }, nullptr},
      {"batchSize a fraction", R"({"reserved":{"event":{"batchSize":7.5}}})", 0,
       [&](const ingest::Config& c) { EXPECT_EQ(c.reserved.event.batchSize, 50u); }, nullptr},
      {"later single value wins", R"({"reserved":{"event":{"batchSize":7,"batchSize":9}}})", 0,
       [&](const ingest::Config& c) { EXPECT_EQ(c.reserved.event.batchSize, 9u); }, nullptr},
      {"key in another case", R"({"setup":{"ingest":{"ApiKey":"k","apikey":"k"}}})", 0,
       [&](const ingest::Config& c) { EXPECT_EQ(c.ingest.apiKey, ""); }, nullptr},
      {"unknown environment",
       R"({"setup":{"ingest":{"environment":"production","project":"p"}}})", 0,
       [&](const ingest::Config& c) {
         // An unknown name leaves the environment at stage and does not stop the parse: the
         // project after it is still read.
         EXPECT_EQ(c.ingest.environment, meridot_environment_stage);
         EXPECT_EQ(c.ingest.project, "p");
       },
       "unknown environment: production"},
      {"two rules of one name",
       R"({"reserved":{"validation":{"rules":{"f":{"required":true,"default":"a"},)"
       R"("f":{"pattern":"^x$","default":"b"}}}}})",
       0,
       [&](const ingest::Config& c) {
         // For rules of one name the first wins as a whole, unlike single values, where the later
         // one wins. The second rule's "^x$" is not merged in, so the pattern stays ".*".
         ASSERT_EQ(c.reserved.validation.rules.size(), 1u);
         const auto& rule = c.reserved.validation.rules.at("f");
         EXPECT_TRUE(rule.required);
         EXPECT_EQ(rule.pattern.str(), ".*");
         EXPECT_EQ(rule.defaultValue, "a");
       },
       nullptr},
      {"unknown nested subtree",
       R"({"reserved":{"x":{"event":{"batchSize":3},"l":[{"batchSize":4},[1,{"a":[]}]]},)"
       R"("event":{"deep":{"batchSize":5},"batchSize":6}}})",
       0, [&](const ingest::Config& c) { EXPECT_EQ(c.reserved.event.batchSize, 6u); }, nullptr},
      {"bad pattern", R"({"setup":{"ingest":{"project":"p"}},"reserved":{"validation":)"
                      R"({"rules":{"f":{"pattern":"(["}}}}})",
       18,
       [&](const ingest::Config& c) {
         // The pattern does not compile, which ends the parse: the project read earlier stays, and
         // the rule is not stored.
         EXPECT_EQ(c.ingest.project, "p");
         EXPECT_TRUE(c.reserved.validation.rules.empty());
       },
       nullptr},
      {"root array", R"([{"setup":{"ingest":{"project":"p"}}}])", 18,
       [&](const ingest::Config& c) { EXPECT_EQ(c.ingest.project, ""); }, nullptr},
      {"unterminated object", R"({"setup":{"ingest":{"project":"p")", 6,
       [&](const ingest::Config& c) { EXPECT_EQ(c.ingest.project, "p"); }, nullptr},
      {"trailing text", R"({"setup":{"ingest":{"project":"p"}}} x)", 2,
       [&](const ingest::Config& c) { EXPECT_EQ(c.ingest.project, "p"); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new logger for each case keeps the lines of one case out of the counts of the next.
    InstalledLogger logged(meridot_loglevel_warn);
    const ingest::Config config = ingest::Config::getConfigFrom(c.document);
    c.check(config);
    const size_t failures = logged.log->count("error: config: failed to parse config error=");
    if (c.code == 0) {
      EXPECT_EQ(failures, 0u);
    } else {
      // The " offset=" after the number closes it off, so an expected code of 2 cannot match a
      // longer number that starts with 2.
      EXPECT_EQ(logged.log->count("failed to parse config error=json_error:" +
                                  std::to_string(c.code) + " offset="),
                1u);
    }
    // A null warning means that warnings are not checked, not that none may appear.
    if (c.warning) {
      EXPECT_EQ(logged.log->count(c.warning), 1u);
    }
  }
}

TEST(SessionConfig, ServiceMapsAndRetryList) {
  InstalledLogger logged(meridot_loglevel_warn);
  const session::Config config = session::Config::getConfigFrom(
      R"({"reserved":{"error":{"retryInterval":[1,"x",-2,3.5,4]},)"
      R"("identity":{"dev":{"urn":"dev.host","ttl":5},"prod":{}},)"
      R"("permission":{"stage":{"urn":"s"},"stage":{"ttl":9}}}})");
  // Bad elements are dropped one by one and the list goes on: "x", -2 and 3.5 fall out, 1 and 4
  // stay.
  EXPECT_EQ(config.error.retryInterval, (std::vector<uint64_t>{1, 4}));
  ASSERT_EQ(config.identity.size(), 2u);
  // "dev" is not a known name, so its values land under stage, with the one warning counted below.
  EXPECT_EQ(config.identity.at(meridot_environment_stage).urn, "dev.host");
  EXPECT_EQ(config.identity.at(meridot_environment_stage).ttl, 5u);
  // An empty object still creates its entry, with no urn and a ttl of 0.
  EXPECT_EQ(config.identity.at(meridot_environment_prod).urn, "");
  EXPECT_EQ(config.identity.at(meridot_environment_prod).ttl, 0u);
  // Two objects for one environment are merged: the first gives the urn, the second adds the ttl
  // and leaves the urn alone. Rules of one name behave differently, as the second is ignored
  // there.
  EXPECT_EQ(config.permission.at(meridot_environment_stage).urn, "s");
  EXPECT_EQ(config.permission.at(meridot_environment_stage).ttl, 9u);
  EXPECT_EQ(logged.log->count("unknown environment: dev"), 1u);
  // The same logger is still installed, so the failure is counted in it, under the session.config
  // category.
  const session::Config broken = session::Config::getConfigFrom("[1]");
  EXPECT_TRUE(broken.identity.empty());
  EXPECT_EQ(logged.log->count("error: session.config: failed to parse config error=json_error:18"),
            1u);
}

// The error line names the category, code and offset, never the document,
// which carries the API key and the pass phrase.
TEST(IngestConfig, ErrorLineHoldsNoSecret) {
  // Captures at trace level, so a secret written in a less severe line would be found too.
  InstalledLogger logged(meridot_loglevel_trace);
  // The error is in the text after the closing brace, so both secrets have already been read when
  // it is reported. The returned Config is not needed.
  ingest::Config::getConfigFrom(
      R"({"setup":{"ingest":{"apiKey":"SECRET-KEY-1"}},)"
      R"("reserved":{"security":{"encryptionPassphrase":"SECRET-PHRASE-2"}}} trailing)");
  // Shows that the error line was really written; without it the two zero counts would prove
  // nothing.
  EXPECT_EQ(logged.log->count("failed to parse config error=json_error:2 offset="), 1u);
  EXPECT_EQ(logged.log->count("SECRET-KEY-1"), 0u);
  EXPECT_EQ(logged.log->count("SECRET-PHRASE-2"), 0u);
}

}  // namespace
}  // namespace meridot::service::config
