/*
 * Pins the exact text EventBuilder writes. The cases go from single setters over entity blocks and
 * the profile block to the joining of finished payloads into a batch. Most compare the whole
 * output string, so a change in key names, member order, escaping or spacing fails them. The
 * builder works on a string owned by the caller, which is why each case declares its output first
 * and reads it after build().
 */
#include "analytics/meridot-ingest/event/EventBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics/meridot-service/orn/Profile.h"

namespace meridot {
namespace {

using service::orn::Profile;
using service::orn::ServiceAccount;

// Runs one setter on an empty text. The setter is passed as a member pointer so that the table
// below can list them; it returns the builder, which lets build() follow directly.
std::string build(EventBuilder& (EventBuilder::*setter)(const std::string&),
                  const std::string& value) {
  std::string out;
  EventBuilder builder(out, false);
  (builder.*setter)(value).build();
  return out;
}

TEST(EventBuilder, EverySetterWritesItsKey) {
  using B = EventBuilder;
  // A new text setter needs a row here to be covered. Both checks below run for each row.
  const std::pair<B& (B::*)(const std::string&), const char*> table[] = {
      {&B::withConfigEnvironment, "environment"},
      {&B::withConfigIngestType, "ingesttype"},
      {&B::withConfigProject, "project"},
      {&B::withConfigTime, "time"},
      {&B::withEventCategory, "event.category"},
      {&B::withEventConnection, "event.connection"},
      {&B::withEventCount, "event.count"},
      {&B::withEventDeviceGuid, "event.device_guid"},
      {&B::withEventErrorCode, "event.error_code"},
      {&B::withEventErrorDesc, "event.error_desc"},
      {&B::withEventErrorType, "event.error_type"},
      {&B::withEventGuid, "event.guid"},
      {&B::withEventLanguage, "event.language"},
      {&B::withEventOffline, "event.offline"},
      {&B::withEventSessionGuid, "event.session_guid"},
      {&B::withEventSubCategory, "event.subcategory"},
      {&B::withEventSubType, "event.subtype"},
      {&B::withEventTime, "event.dts_end"},
      {&B::withEventType, "event.type"},
      {&B::withEventUserAgent, "event.user_agent"},
      {&B::withEventValue, "event.value"},
      {&B::withEventWorkflow, "event.workflow"},
      {&B::withSourceDevice, "source.device"},
      {&B::withSourceOsVersion, "source.os_version"},
      {&B::withSourcePlatform, "source.platform"},
  };
  for (const auto& [setter, key] : table) {
    // The value has quotes in it to prove the escaping: the first row must give {"environment":"v
    // \"1\""}.
    EXPECT_EQ(build(setter, "v \"1\""), std::string("{\"") + key + "\":\"v \\\"1\\\"\"}") << key;
    // An empty value writes no member at all, not a member with empty text.
    EXPECT_EQ(build(setter, ""), "{}") << key;
  }
}

TEST(EventBuilder, KeepsWhatTheTextHeldAndWritesPrettyOnRequest) {
  // The text starts out filled: its members, nested ones included, must survive, with the new ones
  // appended in the order of the calls.
  std::string out = R"({"a":"1","b":{"c":2}})";
  EventBuilder(out, false).withEventType("new").withEventValue("7").build();
  EXPECT_EQ(out, R"({"a":"1","b":{"c":2},"event.type":"new","event.value":"7"})");
  std::string pretty;
  EventBuilder(pretty, true).withEventType("x").build();
  EXPECT_NE(pretty.find('\n'), std::string::npos);
}

TEST(EventBuilder, EntityBlocksWriteOnlyTheirValues) {
  struct Case {
    const char* name;
    EntityMap members;
    const char* expected;
  };
  // An empty value drops its member, and a block left with no members is dropped whole, so the
  // first two cases end as a bare object.
  const Case cases[] = {
      {"no members", {}, "{}"},
      {"only empty values", {{"a", ""}, {"b", ""}}, "{}"},
      {"some empty values",
       {{"a", "1"}, {"b", ""}, {"c", "3"}},
       R"({"entity.device":{"a":"1","c":"3"}})"},
  };
  for (const auto& c : cases) {
    std::string out;
    EventBuilder(out, false).withEntityDevice(c.members).build();
    EXPECT_EQ(out, c.expected) << c.name;
  }
  // The named setters fix the block's key while withEntity takes it as an argument. Blocks appear
  // in call order.
  std::string out;
  EventBuilder(out, false)
      .withEntitySource({{"device", "d"}})
      .withEntityEnv({{"offline", "true"}})
      .withEntityConfig({{"guid", "g"}})
      .withEntityVrt({{"k", "v"}})
      .withEntity("entity.other", {{"x", "y"}})
      .build();
  EXPECT_EQ(out,
            R"({"entity.source":{"device":"d"},"entity.env":{"offline":"true"},)"
            R"("entity.config":{"guid":"g"},"entity.vrt":{"k":"v"},"entity.other":{"x":"y"}})");
}

TEST(EventBuilder, OrnBlockWithAndWithoutServiceAccounts) {
  Profile profile;
  profile.accountType = Profile::kType2;
  profile.userId = "U1";
  std::string out;
  EventBuilder(out, false).withEntityOrn(profile).build();
  // The two mrkt_perm members are written even when empty, unlike the language and service
  // members, which are missing here. The user id goes beside the block, not into it.
  EXPECT_EQ(out, R"({"entity.orn":{"accounttype":"type2","mrkt_perm":"","mrkt_perm_email":""},)"
                 R"("event.user_guid":"U1"})");

  // Account type 4 has no text, so the block keeps "accounttype" with an empty value.
  profile.accountType = static_cast<Profile::AccountType>(4);
  profile.preferredLanguages = {"fr-FR", "en-US"};
  // Only the first service account and the first preferred language are reported. The account's
  // values appear twice, inside the block and again as "user." members beside it.
  profile.serviceAccounts = {ServiceAccount{"i1", "code1", "level1", "active"},
                             ServiceAccount{"i2", "code2", "level2", "gone"}};
  profile.mrktPerm = "yes";
  profile.mrktPermEmail = "no";
  // Needed because the builder keeps what the text already holds; the first profile's members
  // would otherwise still be there.
  out.clear();
  EventBuilder(out, false).withEntityOrn(profile).build();
  EXPECT_EQ(out, R"({"entity.orn":{"accounttype":"","lang":"fr-FR","service_code":"code1",)"
                 R"("service_level":"level1","service_status":"active","mrkt_perm":"yes",)"
                 R"("mrkt_perm_email":"no"},"event.user_guid":"U1","user.service_code":"code1",)"
                 R"("user.service_level":"level1","user.service_status":"active"})");
}

TEST(EventBuilder, AccountTypeTexts) {
  // 0 and 4 lie just outside the three types that have a text, and both must give an empty one.
  for (auto [type, text] : {std::pair{0, ""}, std::pair{1, "type1"}, std::pair{2, "type2"},
                            std::pair{3, "type3"}, std::pair{4, ""}})
    EXPECT_EQ(Profile::accountTypeToString(static_cast<Profile::AccountType>(type)), text);
}

TEST(EventBuilder, BatchJoinsPayloadsByteForByte) {
  EXPECT_EQ(EventBuilder::batch({}), "{\"events\":[\n]}");
  // "A" is not JSON, which shows that batch joins the payloads without parsing them. Each payload
  // stands on its own line, and the comma comes only between two of them.
  EXPECT_EQ(EventBuilder::batch({"A"}), "{\"events\":[\nA\n]}");
  EXPECT_EQ(EventBuilder::batch({R"({"a":1})", "B"}), "{\"events\":[\n{\"a\":1},\nB\n]}");
}

}  // namespace
}  // namespace meridot
