// Workflow-id files, time stamps, GUIDs, the source platform and the event
// XML of the event-tracking client.

#include "utility-services/events/AnalyticsUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <optional>
#include <ctime>
#include <regex>

#include "testing/Sandbox.h"
#include "utility-services/events/AnalyticsEvent.h"
#include "utility-services/events/AnalyticsManager.h"
#include "utility/OSUtils.h"

using KIVAUtils::AnalyticsUtils;
using lumora::testing::Sandbox;

namespace {

// The trailing slash lets file names be appended directly; where the folder itself is to become a
// link, the slash has to be cut off.
const std::string kFolder = "/Library/Application Support/Zarvo/KIVA/";

std::string Home(const Sandbox& box) { return "/Users/" + box.consoleUser(); }

// Accepts upper-case hexadecimal digits only. The built-in default id starts with a W and does not
// match, so a match also shows that a real GUID was made.
bool LooksLikeWorkflowId(const std::string& id) {
  static const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  return std::regex_match(id, form);
}

// Runs the length rule around its limit of 38: no file and 37 characters lead to a new id, 38 and
// 40 keep the stored one.
TEST(WorkflowIds, FileContentDecides) {
  Sandbox box;
  const std::string file = Home(box) + kFolder + "temp_qbt_wid";
  const std::string given = "{11111111-2222-3333-4444-555555555555}";
  struct Case {
    const char* name;
    std::optional<std::string> content;
    bool kept;
  } cases[] = {
      {"missing", std::nullopt, false},
      {"37 characters", given.substr(0, 37), false},
      {"38 characters", given, true},
      {"40 characters", given + "xy", true},
  };
  for (const Case& c : cases) {
    // The cases share one sandbox, so the case without content has to delete the file to be sure
    // that none is there.
    if (c.content)
      box.writeFile(file, *c.content);
    else
      unlink(box.path(file).c_str());
    const std::string id = AnalyticsFramework::fetchWorkflowID(AnalyticsUtils::WORKFLOW_ID_BOOTSTRAP);
    if (c.kept) {
      EXPECT_EQ(id, given) << c.name;
      // The file of 40 characters keeps its two extra ones: reading cuts the id, not the file.
      EXPECT_EQ(box.readFile(file), *c.content) << c.name;  // left as it was
    } else {
      EXPECT_TRUE(LooksLikeWorkflowId(id)) << c.name << ": " << id;
      // Equality shows that the 37 old characters were replaced, not added to.
      EXPECT_EQ(box.readFile(file), id) << c.name;  // exactly the new id
    }
  }
  EXPECT_EQ(AnalyticsFramework::getWorkflowIDfilePath(AnalyticsUtils::WORKFLOW_ID_INSTALL),
            box.path(Home(box) + kFolder + "temp_ins_qbt_wid"));
  // 2 belongs to neither workflow, so there is no path, and fetchWorkflowID returns before it
  // would make an id.
  EXPECT_EQ(AnalyticsFramework::getWorkflowIDfilePath(AnalyticsUtils::WorkflowIdType(2)), "");
  EXPECT_EQ(AnalyticsFramework::fetchWorkflowID(AnalyticsUtils::WorkflowIdType(2)), "");
}

TEST(WorkflowIds, InstallWorkflowStartsAnew) {
  Sandbox box;
  // The sandbox holds no file yet, so this call makes the id even without startNew, and the next
  // one must read the same id back.
  const std::string install = AnalyticsUtils::GetWorkflowID(AnalyticsUtils::WORKFLOW_ID_INSTALL, false);
  EXPECT_EQ(AnalyticsUtils::GetWorkflowID(AnalyticsUtils::WORKFLOW_ID_INSTALL, false), install);
  // startNew deletes the file first; otherwise the stored id would come back.
  const std::string fresh = AnalyticsUtils::GetWorkflowID(AnalyticsUtils::WORKFLOW_ID_INSTALL, true);
  EXPECT_NE(fresh, install);
  EXPECT_TRUE(LooksLikeWorkflowId(fresh));
  // The bootstrap id is never started anew here.
  const std::string bootstrap = AnalyticsUtils::GetWorkflowID(AnalyticsUtils::WORKFLOW_ID_BOOTSTRAP, true);
  EXPECT_EQ(AnalyticsUtils::GetWorkflowID(AnalyticsUtils::WORKFLOW_ID_BOOTSTRAP, true), bootstrap);

  // The first removal deletes the file. The second finds none and still answers true, since the
  // result tells that no file is left.
  EXPECT_TRUE(AnalyticsFramework::removeWorkflowID(AnalyticsUtils::WORKFLOW_ID_INSTALL));
  EXPECT_FALSE(box.exists(Home(box) + kFolder + "temp_ins_qbt_wid"));
  EXPECT_TRUE(AnalyticsFramework::removeWorkflowID(AnalyticsUtils::WORKFLOW_ID_INSTALL));
}

// A link in the file's place is neither read nor written through.
TEST(WorkflowIds, LinksAreNotFollowed) {
  Sandbox box;
  // The target holds 41 characters, enough to be taken for an id if the link were followed. Its
  // first group has letters that are not hexadecimal, so LooksLikeWorkflowId would notice.
  const std::string secret = box.writeFile("/private/secret", "{SECRETSS-2222-3333-4444-555555555555}xyz");
  // The folder must exist before a link can be put into it.
  box.makeDir(Home(box) + kFolder);
  const std::string file = box.path(Home(box) + kFolder + "temp_qbt_wid");
  ASSERT_EQ(symlink(secret.c_str(), file.c_str()), 0);
  const std::string id = AnalyticsFramework::fetchWorkflowID(AnalyticsUtils::WORKFLOW_ID_BOOTSTRAP);
  EXPECT_TRUE(LooksLikeWorkflowId(id)) << id;
  EXPECT_EQ(box.readFile("/private/secret"), "{SECRETSS-2222-3333-4444-555555555555}xyz");
  struct stat st {};
  // lstat describes the entry itself; stat would follow a link and report a regular file even if
  // the link were still there.
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(box.readFile(Home(box) + kFolder + "temp_qbt_wid"), id);

  // A linked folder above the file is refused too: the id is not stored there.
  const std::string other = box.makeDir("/private/elsewhere");
  const std::string kiva = box.path(Home(box) + kFolder);
  // The real folder has to go before a link can take its name.
  boost::filesystem::remove_all(kiva);
  // The last character cut off is the slash, as the link needs the folder's plain name.
  ASSERT_EQ(symlink(other.c_str(), kiva.substr(0, kiva.size() - 1).c_str()), 0);
  // An id still comes back although it cannot be stored, so callers have one for their events.
  const std::string unstored = AnalyticsFramework::fetchWorkflowID(AnalyticsUtils::WORKFLOW_ID_BOOTSTRAP);
  EXPECT_TRUE(LooksLikeWorkflowId(unstored));
  EXPECT_FALSE(box.exists("/private/elsewhere/temp_qbt_wid"));
}

// An elevated process makes the folder and the file for the console user.
TEST(WorkflowIds, RootHandsTheFileToTheConsoleUser) {
  // Only root can give files to another user, so without it there is nothing to test.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Sandbox::Options options;
  options.consoleUser = "nobody";
  Sandbox box(options);
  const std::string id = AnalyticsFramework::fetchWorkflowID(AnalyticsUtils::WORKFLOW_ID_BOOTSTRAP);
  ASSERT_TRUE(LooksLikeWorkflowId(id));
  const uid_t nobody = 65534;
  // The folders on the way are checked as well as the file: one left to root would keep the user
  // from changing what is in it.
  for (const std::string& path : {std::string("/Users/nobody") + kFolder + "temp_qbt_wid",
                                  std::string("/Users/nobody") + kFolder,
                                  std::string("/Users/nobody/Library/Application Support/Zarvo")}) {
    struct stat st {};
    ASSERT_EQ(lstat(box.path(path).c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, nobody) << path;
  }
  // The work for the other user must not leave the process with that user's rights.
  EXPECT_EQ(geteuid(), 0u);
}

TEST(AnalyticsTime, StampCarriesTheZoneWithAColon) {
  // In TZ texts the sign counts westwards, opposite to the stamp: "IST-5:30" lies east and gives
  // +05:30, "EST5" lies west and gives -05:00. The half-hour zone shows that the minutes are kept.
  struct Case {
    const char* tz;
    const char* suffix;
  } cases[] = {{"IST-5:30", "+05:30"}, {"UTC0", "+00:00"}, {"EST5", "-05:00"}};
  const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    // localtime_r need not read TZ again by itself, so each change is made known here.
    tzset();
    std::string stamp;
    AnalyticsFramework::getCurrentTimeStr(stamp);
    EXPECT_TRUE(std::regex_match(stamp, form)) << stamp;
    // The last six characters are the sign, two digits, the colon and two digits.
    EXPECT_EQ(stamp.substr(stamp.size() - 6), c.suffix) << c.tz;
  }
  // The environment belongs to the whole process; without this, later tests would run in the last
  // zone of the table.
  unsetenv("TZ");
  tzset();
}

TEST(AnalyticsTime, AFixedInstantTwoHoursEast) {
  // Two hours east of UTC, so 11:05:09 UTC becomes 13:05:09 in the expected text.
  setenv("TZ", "XST-2", 1);
  tzset();
  tm utc{};
  // tm counts years from 1900 and months from 0, so month 2 is March.
  utc.tm_year = 2021 - 1900;
  utc.tm_mon = 2;
  utc.tm_mday = 2;
  utc.tm_hour = 11;
  utc.tm_min = 5;
  utc.tm_sec = 9;
  // timegm reads the fields as UTC whatever TZ says, where mktime would take them as local time.
  const timespec instant{timegm(&utc), 250999999};  // milliseconds are cut, not rounded
  std::string stamp;
  AnalyticsFramework::getTimeStr(instant, stamp);
  EXPECT_EQ(stamp, "2021-03-02T13:05:09.250+02:00");
  unsetenv("TZ");
  tzset();
}

TEST(AnalyticsTime, GuidsAreLowerCase) {
  std::string a, b;
  ASSERT_TRUE(AnalyticsFramework::getGUIDString(a));
  ASSERT_TRUE(AnalyticsFramework::getGUIDString(b));
  // Lower case, unlike the upper-case workflow ids tested above.
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
      << a;
  EXPECT_NE(a, b);
}

TEST(AnalyticsPlatform, SourcePlatformFollowsTheArchitecture) {
  Sandbox box;
  KIVAUtils::OSUtils::OSArchitecture architecture;
  // Needed for the comparison below, which has no case for the "NA" of an unknown architecture.
  ASSERT_TRUE(KIVAUtils::OSUtils::GetCurrentOSArchitecture(architecture));
  EXPECT_EQ(AnalyticsUtils::GetSourcePlatform(),
            architecture == KIVAUtils::OSUtils::OS_ARCH_ARM64 ? "Mac-ARM-x86:64" : "Mac-x86:64");
}

// The document without the indentation between elements.
std::string Compact(const std::string& xml) { return std::regex_replace(xml, std::regex(">\\s+<"), "><"); }

TEST(AnalyticsEvents, AttributesAndXML) {
  AnalyticsFramework::EVQEvent event;
  // A null name or value is refused and leaves no entry, as the count of two below confirms.
  EXPECT_FALSE(event.setEventAttribute(nullptr, "v"));
  EXPECT_FALSE(event.setEventAttribute("n", nullptr));
  EXPECT_TRUE(event.setEventAttribute("first", "1"));
  EXPECT_TRUE(event.setEventAttribute("empty", ""));
  EXPECT_TRUE(event.setEventAttribute("first", "2"));
  // Three calls succeeded but two entries remain: the second "first" replaced the earlier one and
  // stands after "empty".
  ASSERT_EQ(event.attributes.size(), 2u);
  EXPECT_EQ(event.attributes[1], (std::pair<std::string, std::string>("first", "2")));
  EXPECT_TRUE(event.IsEventParamPresent("first"));
  // An empty value is stored yet counts as not present. For sendEvents this means that an empty
  // qbtWorkflowID is replaced by the id from the file.
  EXPECT_FALSE(event.IsEventParamPresent("empty"));
  EXPECT_FALSE(event.IsEventParamPresent("First"));

  AnalyticsFramework::AnalyticsEvent base;
  std::string text;
  // The base event has no text form of its own, and a send relies on the derived type to supply
  // one.
  EXPECT_FALSE(base.toXMLString(text));
  EXPECT_FALSE(base.toJSONString(text));

  event.eventGuid = "g";
  std::string xml;
  ASSERT_TRUE(event.toXMLString(xml));
  xml = Compact(xml);
  // Searches for a part, so whatever precedes the event element does not matter. The GUID appears
  // twice, as an element and as the parameter event.guid after the attributes that were set.
  EXPECT_NE(xml.find("<HostedServicesEvent><eventGuid>g</eventGuid><eventParamData>"
                     "<eventParam name=\"empty\"></eventParam>"
                     "<eventParam name=\"first\">2</eventParam>"
                     "<eventParam name=\"event.guid\">g</eventParam></eventParamData>"
                     "</HostedServicesEvent>"),
            std::string::npos)
      << xml;

  AnalyticsFramework::ClientAppDescriptor cad{"App", "1.0", "PFX"};
  ASSERT_TRUE(cad.toXMLString(xml));
  xml = Compact(xml);
  // Fixes the order of the elements: name, version, prefix, the same as in the initializer above.
  EXPECT_NE(xml.find("<ClientAppDescriptor><clientAppName>App</clientAppName><clientAppVersion>1.0"
                     "</clientAppVersion><evqPrefix>PFX</evqPrefix></ClientAppDescriptor>"),
            std::string::npos)
      << xml;
}

TEST(AnalyticsEvents, LoggableBodyHidesUserParts) {
  // User data stands here in two forms: as elements of their own (userGuid, userTID, blob) and as
  // parameters whose name gives them away (accessToken, event.user_guid). U1 occurs in both, so
  // hiding only one of them would fail.
  const std::string body =
      "<eventList><HostedServicesEvent><eventGuid>g</eventGuid><userGuid>U1</userGuid>"
      "<userTID>T1</userTID><blob>B1</blob><eventParamData>"
      "<eventParam name=\"phase\">p1</eventParam>"
      "<eventParam name=\"accessToken\">secret1</eventParam>"
      "<eventParam name=\"event.user_guid\">U1</eventParam>"
      "</eventParamData></HostedServicesEvent></eventList>";
  const std::string logged = AnalyticsFramework::loggableEventBody(body);
  for (const char* hidden : {"U1", "T1", "B1", "secret1"})
    EXPECT_EQ(logged.find(hidden), std::string::npos) << hidden << " in " << logged;
  // These two checks keep the masking from going too far: an ordinary parameter and the event's
  // GUID must stay readable in the log.
  EXPECT_NE(logged.find("<eventParam name=\"phase\">p1</eventParam>"), std::string::npos);
  EXPECT_NE(logged.find("<eventGuid>g</eventGuid>"), std::string::npos);
  // Here the whole body gives way to a notice, not just the content of the element.
  EXPECT_EQ(AnalyticsFramework::loggableEventBody("<blob>eyJhbGciOi.eyJzdWIiOi.sig</blob>"),
            "Found access/device token. Log skipped.");
}

// The elements and parameters an event without user GUID and attributes
// keeps: none for empty fields, and an <eventParamData> all the same.
TEST(AnalyticsEvents, XMLOfAnEventWithoutUserGuidOrAttributes) {
  struct Case {
    const char* name;
    std::string guid;
    std::string expected;
  } cases[] = {
      {"nothing set", "",
       "<HostedServicesEvent><eventCode>c</eventCode><eventSubCode>s</eventSubCode>"
       "<eventParamData></eventParamData></HostedServicesEvent>"},
      {"a GUID", "g",
       "<HostedServicesEvent><eventGuid>g</eventGuid><eventCode>c</eventCode>"
       "<eventSubCode>s</eventSubCode><eventParamData>"
       "<eventParam name=\"event.guid\">g</eventParam></eventParamData></HostedServicesEvent>"},
  };
  for (const Case& c : cases) {
    AnalyticsFramework::EVQEvent event;
    // With a GUID both the element and the event.guid parameter are expected; without one both are
    // missing, while the empty eventParamData stays.
    event.eventGuid = c.guid;
    event.eventCode = "c";
    event.eventSubCode = "s";
    std::string xml;
    ASSERT_TRUE(event.toXMLString(xml)) << c.name;
    xml = Compact(xml);
    EXPECT_NE(xml.find(c.expected), std::string::npos) << c.name << ": " << xml;
    // One search covers the userGuid and userTID elements and the event.user_guid parameter, as
    // all of them contain "user".
    EXPECT_EQ(xml.find("user"), std::string::npos) << c.name;
  }
}

TEST(AnalyticsEvents, LoggableJSONBodyHidesUserParts) {
  // A masked value keeps its place, and the spacing around it is unchanged. Only string values are
  // masked: the number 7 and the list stay, though their names are "password" and "user.list". A
  // name with an escaped quote is still read whole, and "user" as a mere list entry hides nothing.
  // In the cut body the value is masked up to the end and gets a closing quote.
  struct Case {
    const char* name;
    std::string body;
    std::string logged;
  } cases[] = {
      {"members named for users and tokens",
       "{\"events\":[{\"data\":{\"event.guid\":\"g\",\"event.user_guid\":\"U1\","
       "\"event.refresh_token\":\"T1\",\"phase\":\"p1\"},\"project\":\"p\"}]}\n",
       "{\"events\":[{\"data\":{\"event.guid\":\"g\",\"event.user_guid\":\"****\","
       "\"event.refresh_token\":\"****\",\"phase\":\"p1\"},\"project\":\"p\"}]}\n"},
      {"escaped quotes, spaces and values that are no strings",
       " { \"user\\\"name\" : \"a\\\"b\", \"password\": 7, \"user.list\": [\"x\"], \"n\": \"v\" }",
       " { \"user\\\"name\" : \"****\", \"password\": 7, \"user.list\": [\"x\"], \"n\": \"v\" }"},
      {"a name without a value", "[\"user\"]", "[\"user\"]"},
      {"a cut body", "{\"event.user_guid\":\"U1", "{\"event.user_guid\":\"****\""},
  };
  // Compares the whole text, so a change outside the masked values would show as well.
  for (const Case& c : cases)
    EXPECT_EQ(AnalyticsFramework::loggableEventBody(c.body), c.logged) << c.name;
  // The notice replaces a JSON body too, even though the member's name "a" says nothing about a
  // user or token.
  EXPECT_EQ(AnalyticsFramework::loggableEventBody("{\"a\":\"eyJhbGciOi.eyJzdWIiOi.sig\"}"),
            "Found access/device token. Log skipped.");
}

TEST(AnalyticsEvents, CopyStrAlwaysTerminates) {
  // Sizes around the four letters of "guid": 5 just holds them with the terminator, 3 leaves room
  // for "gu". The cut copy still gives true, because the result depends on the source alone.
  struct Case {
    const char* name;
    int size;
    const char* src;
    bool result;
    std::string copied;
  } cases[] = {
      {"fits", 8, "guid", true, "guid"},
      {"exactly", 5, "guid", true, "guid"},
      {"cut", 3, "guid", true, "gu"},
      {"empty source", 8, "", false, ""},
      {"null source", 8, nullptr, false, "untouched"},
  };
  for (const Case& c : cases) {
    // The earlier text tells the two false results apart: an empty source empties the buffer, a
    // null source leaves "untouched" in it.
    char buffer[16] = "untouched";
    EXPECT_EQ(AnalyticsFramework::copyStr(buffer, c.size, c.src), c.result) << c.name;
    EXPECT_EQ(std::string(buffer), c.copied) << c.name;
  }
  EXPECT_FALSE(AnalyticsFramework::copyStr(nullptr, 8, "guid"));
}

}  // namespace
