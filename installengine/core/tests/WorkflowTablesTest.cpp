// The state tables of the six run modes, dumped from the machine the manager
// builds and compared with the tables as written down for each mode.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <tuple>

#include "WorkflowHarness.h"
#include "testing/Sandbox.h"

using installengine::WorkflowManager;

namespace {

using workflow_test::Parent;
using workflow_test::WorkflowProbe;

// "id function [start end]" entries separated by ";"; codes default to 20 20.
std::vector<WorkflowProbe::Defined> statesOf(const std::string& text) {
  std::vector<WorkflowProbe::Defined> out;
  std::stringstream entries(text);
  std::string entry;
  // Entries may run on from one string literal to the next: the ";" alone separates them, and the
  // extraction below skips any blanks in front of the number.
  while (std::getline(entries, entry, ';')) {
    std::stringstream fields(entry);
    // The preset -1 marks an entry from which nothing was read, such as the empty text between two
    // ";", and the check at the end of the loop drops it.
    WorkflowProbe::Defined d{-1, "", 20, 20};
    fields >> d.state >> d.function;
    // Codes count only as a pair. "18 installZQZ 4 6" gives 4 and 6, while "1
    // launchAndElevateSelf" has none, and a lone number would be discarded too, so both codes
    // become 20.
    if (!(fields >> d.start >> d.end)) d.start = d.end = 20;
    if (d.state >= 0) out.push_back(d);
  }
  return out;
}

using Edge = std::tuple<int, int, int>;  // source, result, target

// "a>b(r)" entries separated by blanks.
std::set<Edge> edgesOf(const std::string& text) {
  std::set<Edge> out;
  std::stringstream entries(text);
  std::string entry;
  while (entries >> entry) {
    int a = 0, b = 0, r = 0;
    // The text puts the target before the result, but the tuple holds source, result, target:
    // "6>10(4)" becomes {6, 4, 10}. An entry must not contain blanks, because "6>10 (4)" would
    // split into two pieces that do not parse and are left out.
    if (sscanf(entry.c_str(), "%d>%d(%d)", &a, &b, &r) == 3) out.insert({a, r, b});
  }
  return out;
}

// Flattens the machine's nested table, source to result to target, into the same tuples that
// edgesOf builds, so that the two sets can be compared directly and the order of the written edges
// does not matter.
std::set<Edge> dumped(const VXStateMachine& machine) {
  std::set<Edge> out;
  for (const auto& [source, row] : machine.getTransitionTable())
    for (const auto& [result, target] : row) out.insert({source, result, target});
  return out;
}

// The order of the entries counts, unlike that of the edges: the test compares them position by
// position with what the manager defined. That is why 43 stands between 14 and 20, and 38 before
// 18.
const char* const kInstallStates =
    "0 initState 20 0; 1 launchAndElevateSelf; 3 launchSelfFromVXBox; 4 readProxyCredentials;"
    "5 checkNetworkCondition; 6 acquireLocks; 10 showAnotherInstallerRunningAlert;"
    "11 checkUserLoggedIn; 14 showSignInScreen; 43 showBrowserSignInScreen 1 20;"
    "20 fetchFeaturesData; 15 checkForPII; 16 showPIIScreen; 17 showMainScreen;"
    "38 showInstallOptionScreen; 18 installZQZ 4 6; 19 storeDeviceTokenAndProxyCredentials;"
    "21 readBrakkPreferences; 23 installProduct 9 10; 30 showInstallFinishScreen;"
    "34 launchZQZInSilentMode; 35 launchProduct; 37 releaseLocks; 45 terminateState 11 20";
// Differs from the install list in two places: state 44 is added after 43, and state 18 runs
// downloadAndInstallZQZ instead of installZQZ.
const char* const kWebInstallStates =
    "0 initState 20 0; 1 launchAndElevateSelf; 3 launchSelfFromVXBox; 4 readProxyCredentials;"
    "5 checkNetworkCondition; 6 acquireLocks; 10 showAnotherInstallerRunningAlert;"
    "11 checkUserLoggedIn; 14 showSignInScreen; 43 showBrowserSignInScreen 1 20;"
    "44 showSignInErrorAlert; 20 fetchFeaturesData; 15 checkForPII; 16 showPIIScreen;"
    "17 showMainScreen; 38 showInstallOptionScreen; 18 downloadAndInstallZQZ 4 6;"
    "19 storeDeviceTokenAndProxyCredentials; 21 readBrakkPreferences; 23 installProduct 9 10;"
    "30 showInstallFinishScreen; 34 launchZQZInSilentMode; 35 launchProduct; 37 releaseLocks;"
    "45 terminateState 11 20";
// Compared with the install list, states 22 and 24 are added, and 38 and 30 run the suite's own
// screens under the same numbers.
const char* const kSuiteStates =
    "0 initState 20 0; 1 launchAndElevateSelf; 3 launchSelfFromVXBox; 4 readProxyCredentials;"
    "5 checkNetworkCondition; 6 acquireLocks; 10 showAnotherInstallerRunningAlert;"
    "11 checkUserLoggedIn; 14 showSignInScreen; 43 showBrowserSignInScreen 1 20;"
    "20 fetchFeaturesData; 15 checkForPII; 16 showPIIScreen; 17 showMainScreen;"
    "38 showSuiteInstallOptionScreen; 18 installZQZ 4 6; 19 storeDeviceTokenAndProxyCredentials;"
    "21 readBrakkPreferences; 22 checkConflictingProcess; 23 installProduct 9 10;"
    "24 installProducts; 30 showSuiteInstallFinishScreen; 34 launchZQZInSilentMode;"
    "35 launchProduct; 37 releaseLocks; 45 terminateState 11 20";
// There are no sign-in screens here, and initState and terminateState keep the default codes,
// unlike in the install lists. Only uninstallProduct has codes of its own.
const char* const kUninstallStates =
    "0 initState; 1 launchAndElevateSelf; 4 readProxyCredentials; 5 checkNetworkCondition;"
    "6 acquireLocks; 10 showAnotherInstallerRunningAlert; 11 checkUserLoggedIn; 17 showMainScreen;"
    "39 showUninstallPreferenceScreen; 28 uninstallProduct 0 11; 29 uninstallZQZ;"
    "32 showUninstallFinishScreen; 37 releaseLocks; 45 terminateState";
const char* const kUpdateStates =
    "0 initState 20 0; 1 launchAndElevateSelf; 2 launchSelfAsHelper; 4 readProxyCredentials;"
    "5 checkNetworkCondition; 6 acquireLocks; 10 showAnotherInstallerRunningAlert;"
    "11 checkUserLoggedIn; 14 showSignInScreen; 43 showBrowserSignInScreen 1 20;"
    "19 storeDeviceTokenAndProxyCredentials; 20 fetchFeaturesData; 12 checkForUpdate 14 20;"
    "40 showUpdateAvailableScreen 15 20; 41 showNoUpdateAvailableScreen 16 20; 17 showMainScreen;"
    "25 installProductUpdate 9 10; 31 showUpdateFinishScreen; 34 launchZQZInSilentMode;"
    "35 launchProduct; 37 releaseLocks; 45 terminateState 11 20";
// This mode neither elevates itself nor takes locks, so states 1, 6 and 37 are absent.
const char* const kPackageStates =
    "0 initState; 4 readProxyCredentials; 5 checkNetworkCondition;"
    "19 storeDeviceTokenAndProxyCredentials; 26 checkPackageURLValidity;"
    "38 showDownloadPackageOptionScreen; 17 showMainScreen; 42 checkDiskSpaceForPackage;"
    "27 downloadPackage; 33 showDownloadFinishScreen; 45 terminateState";

// Result 3 from state 5 bypasses the whole sign-in and notice part: 0 1 6 4 5 38 17 18 3 37 19 21
// 23. Result 2 goes through 11 instead. The ways out of 23 and 34 are missing here because they
// depend on the settings; each case adds its own.
const char* const kInstallEdges =
    "0>1(-1) 1>6(-1) 6>10(4) 6>4(-1) 4>5(-1) 5>11(2) 5>38(3) 11>43(6) 11>20(7) 43>38(3) 43>14(21) "
    "43>20(2) 14>20(2) 14>38(3) 20>15(-1) 15>16(8) 15>38(9) 16>38(-1) 38>17(-1) 17>18(-1) 18>3(-1) "
    "3>37(-1) 37>19(-1) 19>21(-1) 21>23(-1)";
// Result 3 from either sign-in screen leads to the alert 44 here, not on to 38 as in the install
// table, and 44 has a single way out, back to 43 on result 22.
const char* const kWebInstallEdges =
    "0>1(-1) 1>6(-1) 6>10(4) 6>4(-1) 4>5(-1) 5>11(2) 5>38(3) 11>43(6) 11>20(7) 43>20(2) 43>44(3) "
    "43>14(21) 14>44(3) 14>20(2) 44>43(22) 20>15(-1) 15>16(8) 15>38(9) 16>38(-1) 38>17(-1) "
    "17>18(-1) 18>3(-1) 3>37(-1) 37>19(-1) 19>21(-1) 21>23(-1)";
// States 24 and 23 form a loop: 24 hands over to 23 on result 19, and 23 returns to 24. The loop
// is left on result 20, whose target depends on skipZqzLaunch and so stands in the cases. The
// finish edges are included here, so the cases do not append kInstallFinish.
const char* const kSuiteEdges =
    "0>1(-1) 1>6(-1) 6>10(4) 6>4(-1) 4>5(-1) 5>11(2) 5>38(3) 11>43(6) 11>20(7) 43>20(2) 43>38(3) "
    "43>14(21) 14>38(3) 14>20(2) 20>15(-1) 15>16(8) 15>38(9) 16>38(-1) 38>17(-1) 17>18(-1) "
    "18>3(-1) 3>37(-1) 37>19(-1) 19>21(-1) 21>22(-1) 22>24(-1) 24>23(19) 23>24(-1) "
    "30>35(14) 30>45(-1) 35>45(-1)";
// Both results of state 11 lead to 17, so the login check does not change the path. The locks are
// released in 37 at the very end, whereas the install table passes through 37 before 23.
const char* const kUninstallEdges =
    "0>1(-1) 1>6(-1) 6>10(4) 6>4(-1) 4>5(-1) 5>11(2) 5>17(3) 11>17(6) 11>17(7) 17>39(-1) "
    "39>28(-1) 28>29(-1) 29>32(-1) 32>37(-1) 37>45(-1)";
// Without the first state's own edges (0>F, F>6) and the ones that depend on the settings.
const char* const kUpdateEdges =
    "6>10(4) 6>4(-1) 4>5(-1) 5>11(2) 11>43(6) 11>20(7) 43>37(2) 43>5(3) 43>14(21) 14>37(2) "
    "37>19(-1) 19>20(-1) 20>12(-1) 14>5(3) 12>41(17) 12>40(18) 41>45(-1) 17>25(-1) "
    "31>35(14) 31>45(-1) 35>45(-1)";
// A straight line: each state before 45 has exactly one way out. State 5 goes on with result 2
// only.
const char* const kPackageEdges =
    "0>4(-1) 4>5(-1) 5>19(2) 19>26(-1) 26>38(-1) 38>17(-1) 17>42(-1) 42>27(-1) 27>33(-1) 33>45(-1)";
// The leading blank is needed because this is appended to other edges. Without it
// "34>35(-1)30>35(14)" would be one piece, from which edgesOf reads 34>35 and loses 30>35.
const char* const kInstallFinish = " 30>35(14) 30>45(-1) 35>45(-1)";

// One run mode with one combination of settings, and the complete table expected for it. The edges
// are a std::string because most cases join them from a shared part and their own.
struct TableCase {
  const char* what;
  ApplicationMode mode;
  bool skipLaunch, skipZqzLaunch, skipUpdateInfo;
  const char* states;
  std::string edges;
};

// GoogleTest finds this by argument lookup when it prints a parameter. Without it a failing case
// would be shown as the raw bytes of the struct.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.what; }

// skipZqzLaunch takes 34 out of the path but not out of the state list: 23 then goes straight to
// 35, or to 30 if skipLaunch is set as well. In the update mode skipUpdateInfo moves the
// elevation: normally 0>2>6 and only later 40>1>17, with it 0>1>6 and 40>17. Uninstall and package
// download set all three flags to show that their tables come out without any such variation.
const TableCase kTables[] = {
    {"Install", ApplicationMode::EsdProduct, false, false, false, kInstallStates,
     std::string(kInstallEdges) + " 23>34(-1) 34>35(-1)" + kInstallFinish},
    {"InstallSkipLaunch", ApplicationMode::EsdProduct, true, false, false, kInstallStates,
     std::string(kInstallEdges) + " 23>34(-1) 34>30(-1)" + kInstallFinish},
    {"InstallSkipZqzLaunch", ApplicationMode::EsdProduct, false, true, false, kInstallStates,
     std::string(kInstallEdges) + " 23>35(-1)" + kInstallFinish},
    {"InstallSkipBoth", ApplicationMode::EsdProduct, true, true, false, kInstallStates,
     std::string(kInstallEdges) + " 23>30(-1)" + kInstallFinish},
    {"WebInstall", ApplicationMode::WXMInstall, false, false, false, kWebInstallStates,
     std::string(kWebInstallEdges) + " 23>34(-1) 34>35(-1)" + kInstallFinish},
    {"WebInstallSkipLaunch", ApplicationMode::WXMInstall, true, false, false, kWebInstallStates,
     std::string(kWebInstallEdges) + " 23>34(-1) 34>30(-1)" + kInstallFinish},
    {"WebInstallSkipZqzLaunch", ApplicationMode::WXMInstall, false, true, false, kWebInstallStates,
     std::string(kWebInstallEdges) + " 23>35(-1)" + kInstallFinish},
    {"WebInstallSkipBoth", ApplicationMode::WXMInstall, true, true, false, kWebInstallStates,
     std::string(kWebInstallEdges) + " 23>30(-1)" + kInstallFinish},
    {"Suite", ApplicationMode::EsdSuite, false, false, false, kSuiteStates,
     std::string(kSuiteEdges) + " 24>34(20) 34>30(-1)"},
    {"SuiteSkipLaunchIsNotConsulted", ApplicationMode::EsdSuite, true, false, false, kSuiteStates,
     std::string(kSuiteEdges) + " 24>34(20) 34>30(-1)"},
    {"SuiteSkipZqzLaunch", ApplicationMode::EsdSuite, false, true, false, kSuiteStates,
     std::string(kSuiteEdges) + " 24>30(20)"},
    {"Uninstall", ApplicationMode::EsdUninstall, true, true, true, kUninstallStates, kUninstallEdges},
    {"Update", ApplicationMode::EsdUpdate, false, false, false, kUpdateStates,
     std::string(kUpdateEdges) + " 0>2(-1) 2>6(-1) 40>1(16) 1>17(-1) 25>34(-1) 34>31(-1)"},
    {"UpdateSkipUpdateInfo", ApplicationMode::EsdUpdate, false, false, true, kUpdateStates,
     std::string(kUpdateEdges) + " 0>1(-1) 1>6(-1) 40>17(-1) 25>34(-1) 34>31(-1)"},
    {"UpdateSkipZqzLaunch", ApplicationMode::EsdUpdate, false, true, false, kUpdateStates,
     std::string(kUpdateEdges) + " 0>2(-1) 2>6(-1) 40>1(16) 1>17(-1) 25>31(-1)"},
    {"UpdateSkipBoth", ApplicationMode::EsdUpdate, false, true, true, kUpdateStates,
     std::string(kUpdateEdges) + " 0>1(-1) 1>6(-1) 40>17(-1) 25>31(-1)"},
    {"PackageDownload", ApplicationMode::KelpPackageDownload, true, true, true, kPackageStates,
     kPackageEdges},
};

class Tables : public ::testing::TestWithParam<TableCase> {
 protected:
  // As a fixture member it exists before the test body creates its Parent and outlives it.
  lumora::testing::Sandbox box;
};

TEST_P(Tables, MatchTheWrittenTable) {
  const TableCase& c = GetParam();
  Parent parent(c.mode);
  // The settings must be in place before constructWorkFlow, which chooses the edges by them.
  // "false" is written out too, so no case depends on a default.
  parent.config.setValueForKey("skipLaunch", c.skipLaunch ? "true" : "false");
  parent.config.setValueForKey("skipZqzLaunch", c.skipZqzLaunch ? "true" : "false");
  parent.config.setValueForKey("skipUpdateInfo", c.skipUpdateInfo ? "true" : "false");
  WorkflowProbe& manager = parent.make();
  manager.constructWorkFlow();

  const auto expected = statesOf(c.states);
  // This has to stop the test on a mismatch, because the loop indexes the manager's list by the
  // length of the expected one.
  ASSERT_EQ(manager.defined.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(manager.defined[i].state, expected[i].state);
    EXPECT_EQ(manager.defined[i].function, expected[i].function);
    EXPECT_EQ(manager.defined[i].start, expected[i].start);
    EXPECT_EQ(manager.defined[i].end, expected[i].end);
    // An unknown number yields an empty name, so a state added to a table without a name fails
    // here.
    EXPECT_STRNE(getBootstrapperStateName(expected[i].state), "");
  }
  // The list recorded by the probe and the machine's own table are separate, and this ties their
  // sizes together.
  EXPECT_EQ(manager.getStateMachine().getStateTable().size(), expected.size());
  // Comparing whole sets catches an extra edge as well as a missing or redirected one.
  EXPECT_EQ(dumped(manager.getStateMachine()), edgesOf(c.edges));
  // Only a cancel leaves the alert that another installer runs.
  EXPECT_EQ(manager.getStateMachine().getTransitionTable().count(SHOW_ANOTHER_INSTALLER_RUNNING_ALERT),
            0u);
}

// The case's text becomes part of the test name, so it must be unique and made of letters, digits
// or underscores only.
INSTANTIATE_TEST_SUITE_P(WorkflowManager, Tables, ::testing::ValuesIn(kTables),
                         [](const auto& info) { return std::string(info.param.what); });

// For a mode without a table, constructWorkFlow returns with nothing defined instead of falling
// back to another mode's states.
TEST(WorkflowManager, OtherModesBuildNoTable) {
  lumora::testing::Sandbox box;
  Parent parent(ApplicationMode::EsdHelper);
  WorkflowProbe& manager = parent.make();
  manager.constructWorkFlow();
  EXPECT_TRUE(manager.getStateMachine().getStateTable().empty());
  EXPECT_TRUE(manager.defined.empty());
}

TEST(WorkflowManager, StateNamesByNumber) {
  // Besides samples of real states, the list covers gaps in the numbering, such as 7 and 36, and
  // 46, one past TERMINATE. These must give an empty string and not a null pointer, which
  // EXPECT_STREQ tells apart.
  const std::pair<int, const char*> names[] = {
      {0, "INIT"}, {1, "LAUNCH_AND_ELEVATE_SELF"}, {10, "SHOW_ANOTHER_INSTALLER_RUNNING_ALERT"},
      {19, "STORE_DEVICE_TOKEN_AND_PROXY_CREDENTIALS"}, {37, "RELEASE_LOCKS"},
      {44, "SHOW_SIGN_IN_ERROR_ALERT"}, {45, "TERMINATE"}, {7, ""}, {8, ""}, {9, ""}, {13, ""},
      {36, ""}, {46, ""}};
  for (const auto& [id, name] : names) EXPECT_STREQ(getBootstrapperStateName(id), name) << id;
}

}  // namespace
