// The browser switches as the framework recorded them after the command-line
// hook, with the administrator lists of the machine's service configuration.

#include <gtest/gtest.h>

#include "platform/root/SystemRoot.h"
#include "uihelper/tests/HelperRun.h"
#include "utility/FileUtils.h"

using namespace uihelpertest;
using KIVAUtils::FileUtils;

namespace {

// Kept as an ordered list rather than a map, so a comparison also fails on a wrong order or a
// repeated switch.
typedef std::vector<std::pair<std::string, std::string>> Switches;

// Expected in each case of both tests. A switch without a value is recorded with an empty string
// as its second half.
const Switches kFixed = {
    {"use-mock-keychain", ""},
    {"force-renderer-accessibility", ""},
    {"disable-pinch", ""},
    {"js-flags", "--expose-gc"},
    {"disable-site-isolation-trials", ""},
    {"disable-webgl", ""},
    {"no-experiments", ""},
    {"allow-universal-access-from-files", ""},
    {"autoplay-policy", "no-user-gesture-required"},
};

// Appends a case's own switches to the fixed ones, in the order given, so the cases also check
// that the lists come last.
Switches withLists(const Switches& lists) {
  Switches all = kFixed;
  all.insert(all.end(), lists.begin(), lists.end());
  return all;
}

// The switches after those the browser stand-in gave.
Switches added(const Json::Value& record) {
  // The two skipped names are dropped wherever they stand in the record, and the order of the
  // others is kept for the comparison. Each recorded switch is a two-element array: name, then
  // value.
  Switches out;
  for (const auto& s : record["switches"]) {
    const std::string name = s[0].asString();
    if (name != "type" && name != "lumora-ipc-fd") out.emplace_back(name, s[1].asString());
  }
  return out;
}

}  // namespace

TEST(BrowserSwitches, FixedSwitchesThenTheAdministratorLists) {
  struct Case {
    const char* name;
    const char* config;  // null: no file
    Switches expected;
  };
  // In the "both lists" case the file names the delegate list first, yet the server list is
  // expected first: the switch order does not follow the document. A list that is empty, misplaced
  // or in malformed XML adds no switch at all.
  const std::vector<Case> cases = {
      {"no configuration file", nullptr, kFixed},
      {"server list only",
       "<config><CEF><AuthServerWhitelist>*.corp.example</AuthServerWhitelist></CEF></config>",
       withLists({{"auth-server-whitelist", "*.corp.example"}})},
      {"both lists",
       "<config><CEF><AuthNegotiateDelegateWhitelist>kdc.example</AuthNegotiateDelegateWhitelist>"
       "<AuthServerWhitelist>a.example</AuthServerWhitelist></CEF></config>",
       withLists({{"auth-server-whitelist", "a.example"},
                  {"auth-negotiate-delegate-whitelist", "kdc.example"}})},
      {"elements present but empty",
       "<config><CEF><AuthServerWhitelist/><AuthNegotiateDelegateWhitelist>"
       "</AuthNegotiateDelegateWhitelist></CEF></config>",
       kFixed},
      {"blanks and commas kept",
       "<config><CEF><AuthServerWhitelist> a.example.com, *.b.example ,c </AuthServerWhitelist>"
       "</CEF></config>",
       withLists({{"auth-server-whitelist", " a.example.com, *.b.example ,c "}})},
      {"elsewhere in the document", "<config><AuthServerWhitelist>x</AuthServerWhitelist></config>",
       kFixed},
      {"malformed", "<config><CEF><AuthServerWhitelist>x</CEF>", kFixed},
  };
  for (const Case& c : cases) {
    // Each case has a run of its own, with its configuration written before the run starts so that
    // the helper can read it.
    HelperRun run;
    run.installFramework();
    if (c.config) {
      std::string common;
      ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_COMMON, common));
      run.sandbox().writeFile(lumora::platform::macPathOf(common) + "/KIVA/Configs/ServiceConfig.xml",
                              c.config);
    }
    ASSERT_TRUE(run.run(scenario({process({"--type=gpu-process"})})));
    const auto records = run.switchRecord();
    // An assertion, because the next lines index the first record. A failure here ends the whole
    // table, not just this case.
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0]["type"].asString(), "gpu-process");
    EXPECT_EQ(added(records[0]), c.expected) << c.name;
  }
}

TEST(BrowserSwitches, EveryRoleGetsTheSwitches) {
  HelperRun run;
  run.installFramework();
  run.installWrapper(FERROX_WRAPPER_STANDIN);
  ASSERT_TRUE(run.run(scenario({process({"--type=renderer"}), process({"--type=utility"}),
                                process({})})));
  // Three processes must leave three records in scenario order. The last was started without a
  // type, so its type reads as the empty string.
  const auto records = run.switchRecord();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["type"].asString(), "renderer");
  EXPECT_EQ(records[1]["type"].asString(), "utility");
  EXPECT_EQ(records[2]["type"].asString(), "");
  // No service configuration was written in this test, so the fixed switches alone are expected.
  for (const auto& r : records) EXPECT_EQ(added(r), kFixed);
}
