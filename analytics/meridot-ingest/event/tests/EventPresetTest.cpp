/*
 * Runs EventPreset against a fixed configuration and reads the payloads back through a small
 * parsed view. The cases follow an event's path: getEventPayload checks it and merges in
 * configuration, derived, common and session data, then mergeDeferredData adds the user agent and
 * the identity blocks to the finished text. Most checks look at single members, because times and
 * guids change from call to call.
 */
#include "analytics/meridot-ingest/event/EventPreset.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <string>
#include <system_error>

#include "analytics/meridot-ingest/config/IngestConfigProvider.h"
#include "analytics/meridot-internal/meridot-core/sysinfo/SystemInfo.h"
#include "analytics/meridot-internal/meridot-core/tests/MeridotErrorOf.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"
#include "analytics/meridot-service/orn/Profile.h"
#include "platform/display/Display.h"
#include "platform/runloop/RunLoop.h"
#include "testing/Sandbox.h"

namespace meridot {
namespace {

using lumora::testing::Sandbox;
using service::config::ingest::Config;

// Passes the rules as it stands, so cases that use it fail only for the reason they set up.
const std::string kEvent =
    R"({"event.workflow":"Setup","event.subcategory":"Install Flow","event.type":"click",)"
    R"("event.subtype":"step-2"})";

// A parsed payload.
struct Payload {
  explicit Payload(const std::string& text) {
    doc.Parse(text.c_str());
    EXPECT_FALSE(doc.HasParseError()) << text;
  }
  bool has(const char* key) const { return doc.IsObject() && doc.HasMember(key); }
  std::string top(const char* key) const {
    return has(key) && doc[key].IsString() ? doc[key].GetString() : "<none>";
  }
  bool hasData(const char* key) const { return has("data") && doc["data"].HasMember(key); }
  std::string data(const char* key) const {
    return hasData(key) && doc["data"][key].IsString() ? doc["data"][key].GetString() : "<none>";
  }
  std::string entity(const char* block, const char* key) const {
    if (!hasData(block) || !doc["data"][block].HasMember(key)) return "<none>";
    // Expects a string member: unlike top() and data(), it does not check the type before
    // GetString.
    return doc["data"][block][key].GetString();
  }
  rapidjson::Document doc;
};

class EventPresetTest : public ::testing::Test {
 protected:
  // The main thread is this one, so the user agent is read without a wait.
  void SetUp() override { lumora::platform::RunLoop::main().runOnce(std::chrono::milliseconds(0)); }

  // Declaration order matters: the sandbox is set up before the provider and the preset and is
  // torn down after them.
  Sandbox sandbox;
  // The project and source category set here are what the payload checks expect as "launcher" and
  // "DESKTOP".
  IngestConfigProvider provider{"guid", [](const std::string&) {
                                  Config config = Config::getDefaultConfig();
                                  config.ingest.project = "launcher";
                                  config.ingest.sourceCategory = meridot_source_category_desktop;
                                  return config;
                                }};
  // Built from the provider, so it must stay declared below it.
  EventPreset preset{provider};
};

TEST_F(EventPresetTest, PayloadHoldsConfigurationDerivedDataAndTheEvent) {
  const Payload p(preset.getEventPayload(kEvent, 1, ""));
  EXPECT_EQ(p.top("project"), "launcher");
  EXPECT_EQ(p.top("environment"), "stage");
  EXPECT_EQ(p.top("ingesttype"), "meridot");
  // Only the length can be compared, as the time is the current one: 28 characters with
  // milliseconds and a zone offset.
  EXPECT_EQ(p.top("time").size(), std::string("2024-03-05T14:07:09.123+0100").size());
  EXPECT_EQ(p.data("event.dts_end"), p.top("time"));
  // 36 is the length of a guid's text: 32 hex digits and 4 hyphens.
  EXPECT_EQ(p.data("event.guid").size(), 36u);
  EXPECT_EQ(p.data("event.category"), "DESKTOP");
  EXPECT_EQ(p.data("event.type"), "click");
  // Checks the prefix alone; what follows it is left open.
  EXPECT_EQ(p.data("source.platform").compare(0, 4, "Mac-"), 0);
  EXPECT_EQ(p.data("source.os_version"), "12.6.0");
  EXPECT_EQ(p.data("event.offline"), "true");  // nobody reported online yet
  EXPECT_EQ(p.entity("entity.env", "offline"), "true");
  EXPECT_EQ(p.entity("entity.source", "os_version"), "12.6.0");
  EXPECT_EQ(p.entity("entity.device", "device_resolution"), "1920x1080");
  EXPECT_FALSE(p.hasData("event.user_agent"));  // deferred
  EXPECT_FALSE(p.hasData("entity.orn"));
  // The same preset must show the change in its next payload, both in the event member and in the
  // env block.
  sysinfo::setOnline(true);
  const Payload online(preset.getEventPayload(kEvent, 1, ""));
  EXPECT_EQ(online.data("event.offline"), "false");
  EXPECT_EQ(online.entity("entity.env", "offline"), "false");
  // Each payload gets a guid of its own, even for the same event text.
  EXPECT_NE(online.data("event.guid"), p.data("event.guid"));
}

TEST_F(EventPresetTest, TheCallerWinsAndValidationAddsDefaults) {
  // Sets two members that the preset would otherwise derive, and leaves out the workflow and type
  // so that the rules have to supply them.
  const std::string event = R"({"event.guid":"mine","event.category":"WEB"})";
  const Payload p(preset.getEventPayload(event, 1, R"({"project":"other","extra":"x"})"));
  EXPECT_EQ(p.data("event.guid"), "mine");
  EXPECT_EQ(p.data("event.category"), "WEB");
  // The override beats the configuration, which says "launcher", and it may also add members that
  // the payload does not have.
  EXPECT_EQ(p.top("project"), "other");
  EXPECT_EQ(p.top("extra"), "x");
  // Mode 1 always checks, so the missing workflow and type come back with their rules' defaults.
  EXPECT_EQ(p.data("event.workflow"), "Unknown");
  EXPECT_EQ(p.data("event.type"), "unknown");
  // Mode 0 adds nothing.
  const Payload unchecked(preset.getEventPayload("{}", 0, "{}"));
  EXPECT_FALSE(unchecked.hasData("event.type"));
}

TEST_F(EventPresetTest, RefusedEvents) {
  struct Case {
    const char* name;
    std::string data;
    std::string override;
    int error;
  };
  // The array is valid JSON but no object, and the bad override is paired with a good event so
  // that the error can only come from the override. "Click" differs from the accepted "click" just
  // in its capital letter.
  const Case cases[] = {
      {"event no JSON", "{\"event.type\":", "", meridot_error_invalid_json},
      {"event an array", "[1,2]", "", meridot_error_invalid_json},
      {"override no JSON", kEvent, "{x", meridot_error_invalid_json},
      {"rule failed", R"({"event.type":"Click"})", "", meridot_error_invalid_event_format},
  };
  for (const auto& c : cases)
    EXPECT_EQ(testing::meridotErrorOf([&] { preset.getEventPayload(c.data, 1, c.override); }),
              c.error)
        << c.name;
}

TEST_F(EventPresetTest, CommonAttributes) {
  preset.setCommonData({{"app.name", "first"}, {"app.id", "1"}});
  // The second call merges into the first: "app.name" is already there and stays "first", while
  // "app.extra" is new and is added.
  preset.setCommonData({{"app.name", "second"}, {"app.extra", "e"}});
  Payload p(preset.getEventPayload(kEvent, 1, ""));
  EXPECT_EQ(p.data("app.name"), "first");  // present keys keep their value
  EXPECT_EQ(p.data("app.extra"), "e");
  // Unlike setCommonData, this replaces the value of a present key.
  preset.addCommonAttribute("app.name", "third");
  EXPECT_EQ(Payload(preset.getEventPayload(kEvent, 1, "")).data("app.name"), "third");
  // Written without escaping: a quote would break the common data.
  EXPECT_EQ(testing::meridotErrorOf([&] { preset.addCommonAttribute("app.bad", "a\"b"); }),
            meridot_error_invalid_argument);
  // The refused attribute must leave the common data as it was, with the earlier values still
  // readable.
  Payload kept(preset.getEventPayload(kEvent, 1, ""));
  EXPECT_EQ(kept.data("app.name"), "third");
  EXPECT_FALSE(kept.hasData("app.bad"));
  preset.removeCommonAttribute("app.id");
  // Removing a key that is not there must pass quietly; an exception would fail the test.
  preset.removeCommonAttribute("app.absent");
  Payload removed(preset.getEventPayload(kEvent, 1, ""));
  EXPECT_FALSE(removed.hasData("app.id"));
  EXPECT_EQ(removed.data("app.extra"), "e");
}

TEST_F(EventPresetTest, SessionGuidAndDeferredIdentityBlocks) {
  preset.updateSessionGuid("S-1");
  // Kept as text because it is merged several times below. Each merge starts from this same
  // payload, so what one adds cannot show up in the next.
  std::string payload = preset.getEventPayload(kEvent, 1, "");
  EXPECT_EQ(Payload(payload).data("event.session_guid"), "S-1");

  // Before initDeferredDerivedData only the env block's user agent is added.
  Payload early(preset.mergeDeferredData(payload, true));
  EXPECT_FALSE(early.hasData("event.user_agent"));
  EXPECT_EQ(early.entity("entity.env", "user_agent"),
            lumora::platform::display::kDefaultWebViewUserAgent);
  // The env block already had "offline" from getEventPayload, so adding the user agent must not
  // replace the block. The value also relies on nobody having reported online in this test.
  EXPECT_EQ(early.entity("entity.env", "offline"), "true");  // merged member by member
  EXPECT_FALSE(early.hasData("entity.orn"));                 // no profile: "{}" adds nothing
  EXPECT_FALSE(early.hasData("entity.vrt"));

  // From here on the merge also adds the event's own user agent, which was missing above.
  preset.initDeferredDerivedData();
  service::orn::Profile profile;
  profile.accountType = service::orn::Profile::kType1;
  profile.userId = "U-9";
  preset.setOrnData(profile);
  preset.setVrtData({{"license", "trial"}});
  Payload full(preset.mergeDeferredData(payload, true));
  EXPECT_EQ(full.data("event.user_agent"), lumora::platform::display::kDefaultWebViewUserAgent);
  EXPECT_EQ(full.entity("entity.orn", "accounttype"), "type1");
  EXPECT_EQ(full.data("event.user_guid"), "U-9");
  EXPECT_EQ(full.entity("entity.vrt", "license"), "trial");
  // With false the profile's block and user id stay out, although the profile is still set.
  Payload anonymous(preset.mergeDeferredData(payload, false));
  EXPECT_FALSE(anonymous.hasData("entity.orn"));
  EXPECT_FALSE(anonymous.hasData("event.user_guid"));
  preset.clearOrnData();
  // The flag is true again, so the block is missing only because the profile was cleared.
  EXPECT_FALSE(Payload(preset.mergeDeferredData(payload, true)).hasData("entity.orn"));
}

}  // namespace
}  // namespace meridot
