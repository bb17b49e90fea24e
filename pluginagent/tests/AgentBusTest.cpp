// The agent through the desktop app: the desktop app's stand-in holds the
// bus end points and its plug-in service works on the same plug-in store as
// the library. Agent and desktop app run as "nobody".
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <memory>
#include <regex>

#include "AgentRun.h"
#include "testing/WaitUntil.h"

namespace {

using pluginagent::testing::AgentRun;
using pluginagent::testing::linesOf;
using lumora::testing::readWholeFile;

constexpr const char* kApp = "/Applications/Utilities/Zarvo Lumora/ZQZ/Lumora.app/Contents/MacOS/Lumora";
constexpr const char* kUser = "nobody";

// The entries go in as raw XML, so keys and values must already be valid there.
std::string plistOf(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
         "</dict></plist>\n";
}

std::string intEntry(const std::string& key, long value) {
  return "<key>" + key + "</key><integer>" + std::to_string(value) + "</integer>";
}

// Gives each test a sandbox with the desktop app installed, short waits and empty scenarios.
// Scenarios are plist files named by environment variables, which processes started later inherit.
// The tests then compare the agent's output with the records left in the sandbox.
class BusAgent : public ::testing::Test {
 protected:
  BusAgent() {
    agent_.sandbox().installProgram(kApp, DESKTOPAPP_STANDIN);
    // World-writable with the sticky bit, because the agent and the desktop app run as "nobody"
    // and the records are kept below this directory.
    chmod(agent_.sandbox().makeDir("/private/var/db/lumora").c_str(), 01777);
    // A missing answer costs three seconds here instead of the default three minutes. The five
    // pauses between a list's six sends add up to one second at most.
    setWaits(3000, 20000, 200);
    setDesktopScenario("");
    setBusScenario("");
    uid_ = getpwnam(kUser)->pw_uid;
  }

  void setWaits(long running, long afterLaunch, long pause) {
    const std::string file = agent_.sandbox().writeFile(
        "/private/var/db/lumora/PluginAgent.plist",
        plistOf(intEntry("RunningWaitMilliseconds", running) + intEntry("LaunchWaitMilliseconds", afterLaunch) +
                intEntry("ListRetryPauseMilliseconds", pause)));
    // Readable for "nobody" whatever the umask of the test run.
    chmod(file.c_str(), 0644);
  }
  // Replaces the whole scenario, so entries that should stay, such as the serve time, must be
  // passed again. The path is the same each time: a desktop app already running can pick up new
  // contents, while a changed environment variable would not reach it.
  void setDesktopScenario(const std::string& entries) {
    const std::string file = agent_.sandbox().writeFile("/tmp/desktop-scenario.plist", plistOf(entries));
    chmod(file.c_str(), 0644);
    setenv("LUMORA_DESKTOPAPP_SCENARIO", file.c_str(), 1);
  }
  void setBusScenario(const std::string& entries) {
    const std::string file = agent_.sandbox().writeFile("/tmp/bus-scenario.plist", plistOf(entries));
    chmod(file.c_str(), 0644);
    setenv("LUMORA_FERROX_SCENARIO", file.c_str(), 1);
  }

  // The directory ends in the user's id, ".99" for uid 99, so the lookup works only for a desktop
  // app started as the same user.
  std::string socketOf(const std::string& name) {
    return agent_.sandbox().path("/tmp/com.zarvo.ferrox." + std::to_string(uid_) + "/" + name + ".sock");
  }
  // Looks for the socket file alone and opens no connection. The tests take its appearance as the
  // start of the service and its absence as the end.
  bool serviceUp() {
    struct stat info;
    return ::stat(socketOf("QZH_TSK@1.0").c_str(), &info) == 0;
  }

  // The desktop app running before the agent starts, serving until the test ends.
  void startDesktopApp() {
    // The desktop app is started directly here rather than through agent_, so the sandbox root
    // must be in this process's environment before the child is made.
    setenv("LUMORA_ROOT", agent_.sandbox().root().c_str(), 1);
    // This replaces an earlier scenario; a test that needs its own must set it after
    // startDesktopApp.
    setDesktopScenario(intEntry("ServeMilliseconds", 120000));
    const passwd* entry = getpwnam(kUser);
    // Switched to the ids and groups of "nobody", so the socket lies in the directory that belongs
    // to the agent's user.
    app_ = std::make_unique<lumora::testing::ChildProcess>(std::vector<std::string>{
        "/usr/bin/setpriv", "--reuid=" + std::to_string(entry->pw_uid),
        "--regid=" + std::to_string(entry->pw_gid), "--init-groups", "--", agent_.sandbox().path(kApp)});
    // Without this wait the agent could find no running app and launch another. A failed ASSERT
    // leaves only this function, and the test body goes on.
    ASSERT_TRUE(lumora::testing::waitUntil([&] { return serviceUp(); }));
  }

  // Reads the file afresh on each call, so a waitUntil condition sees lines added in the meantime.
  std::vector<std::string> record(const std::string& macPath) {
    return linesOf(readWholeFile(agent_.sandbox().path(macPath)));
  }
  std::vector<std::string> requests() { return record("/private/var/db/lumora/DesktopApp/Requests"); }
  std::vector<std::string> busCalls() { return record("/private/var/db/lumora/Ferrox/Calls"); }
  std::vector<std::string> store() const { return agent_.storeOf(kUser); }

  pluginagent::testing::AgentResult run(const std::vector<std::string>& args) { return agent_.run(args, kUser); }

  AgentRun agent_;
  uid_t uid_ = 0;
  // Declared after agent_ and so destroyed before it: the child's handle goes before the sandbox
  // its program was started from.
  std::unique_ptr<lumora::testing::ChildProcess> app_;
};

// Follows the widths of displayListCommandResponse: "Status" right-aligned in 7 leaves one space,
// "Extension Name" with 14 characters in 38 leaves 24, and "Version" with 7 in 32 leaves 25.
const std::string kTableHead = " Status" + std::string(24, ' ') + "Extension Name" + std::string(25, ' ') +
                               "Version\n=========  =======================================================  ==========\n";

// Builds the expected row by hand. "installed" is longer than its width of 8 and gets no padding;
// the name, brought to 51 characters, gets 4 spaces to reach 55; a version such as "3.2" gets 12
// to reach 15.
std::string rowOf(const std::string& name, const std::string& version) {
  std::string cut = name.size() > 50 ? name.substr(0, 48) + "..." : name;
  cut.resize(51, ' ');
  std::string row = "installed";
  row += std::string(55 - cut.size(), ' ') + cut;
  row += std::string(15 - version.size(), ' ') + version;
  return row + "\n";
}

// Install, list and remove run against one store, and each step expects what the one before it
// left, so their order matters.
TEST_F(BusAgent, RunningDesktopAppInstallsListsAndRemoves) {
  startDesktopApp();
  // Set after startDesktopApp, which would overwrite it. Only Lumora Photo is given a version, so
  // its heading shows "(ver 2.1)" and that of Beta Suite shows none.
  setDesktopScenario(intEntry("ServeMilliseconds", 120000) +
                     "<key>listByProduct</key><dict><key>ProductVersions</key><dict>"
                     "<key>Lumora Photo</key><string>2.1</string></dict></dict>");
  const std::string alpha = agent_.makePackage("/Users/Shared/Alpha Pack.qzx", "alpha", "1.0", "Lumora Photo");
  // Longer than the 50 characters the list prints whole: the table shows 48 and "...", while the
  // store keeps all 60.
  const std::string longName(60, 'n');
  const std::string beta = agent_.makePackage("/Users/Shared/b.rpk", longName, "3.2", "Beta Suite");

  auto result = run({"--install", alpha, "--install", beta});
  EXPECT_EQ(result.output, "Installing extension with file path = " + alpha +
                               "\nInstallation Successful for extension with file path = " + alpha +
                               "\nInstalling extension with file path = " + beta +
                               "\nInstallation Successful for extension with file path = " + beta + "\n");
  EXPECT_EQ(store(), (std::vector<std::string>{"alpha\t1.0\tLumora Photo", longName + "\t3.2\tBeta Suite"}));
  // One command line with two installs must lead to two separate requests.
  ASSERT_EQ(requests().size(), 2u);
  // Fixes the whole envelope and its key order. The 4 that opens the third group of the session id
  // demands a random UUID; just the path is captured, to be compared on its own.
  const std::regex request(
      "QZH_TSK\\|Tska@3\\.1\\|\\{\"hostQrpCode\":\"Tska\",\"hostVersion\":\"3\\.1\",\"message\":\\{"
      "\"action\":\"install\",\"actionType\":\"userTriggered\",\"path\":\"([^\"]*)\"\\},"
      "\"sessionUuid\":\"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}\",\"version\":\"v1\"\\}");
  std::smatch match;
  // A named copy, because the smatch keeps iterators into the string and would dangle on a
  // temporary.
  const std::string first = requests()[0];
  ASSERT_TRUE(std::regex_match(first, match, request)) << first;
  EXPECT_EQ(match[1].str(), alpha);
  EXPECT_TRUE(agent_.calls().empty());  // the library was not used

  result = run({"--list", "all"});
  EXPECT_EQ(result.output, "1 extension installed for Beta Suite\n" + kTableHead + rowOf(longName, "3.2") +
                               "\n1 extension installed for Lumora Photo (ver 2.1)\n" + kTableHead +
                               rowOf("alpha", "1.0") + "\n");

  result = run({"--remove", "alpha"});
  EXPECT_EQ(result.output, "Removing alpha\nRemoval Successful\n");
  EXPECT_EQ(store(), (std::vector<std::string>{longName + "\t3.2\tBeta Suite"}));
}

// No desktop app is started beforehand, so the install has to travel in the launch arguments.
TEST_F(BusAgent, DesktopAppNotRunningIsLaunchedWithTheRequest) {
  const std::string alpha = agent_.makePackage("/Users/Shared/a.qzx", "alpha", "1.0", "Lumora Photo");
  auto result = run({"--install", alpha});
  EXPECT_EQ(result.output, "Installing extension with file path = " + alpha +
                               "\nLumora app is not running, this may take a while ...\n"
                               "Installation Successful for extension with file path = " + alpha + "\n");
  EXPECT_EQ(store(), (std::vector<std::string>{"alpha\t1.0\tLumora Photo"}));
  const auto launches = record("/private/var/db/lumora/Launches");
  ASSERT_EQ(launches.size(), 1u);
  // The record separates arguments with "|". The path is expected without the quotes that
  // commandLineFor puts round it, since they only hold it together as one argument.
  const std::regex argv("Lumora\\|" + std::to_string(uid_) +
                        "\\|--closeWindow=true\\|--install=([^|]*)\\|--sessionUuid=[0-9a-f-]{36}\\|"
                        "--sourceId=Tska\\|--actionType=userTriggered");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(launches[0], match, argv)) << launches[0];
  EXPECT_EQ(match[1].str(), alpha);
  // The list below must find no running app; otherwise it would send directly and launch nothing.
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return !serviceUp(); }));

  // A list launches it with the window closed and sends until its service answers.
  setDesktopScenario(intEntry("ServeMilliseconds", 60000));
  result = run({"--list", "all"});
  // The launch notice appears once, however many sends the list needs before the service answers.
  EXPECT_EQ(result.output, "Lumora app is not running, this may take a while ...\n"
                           "1 extension installed for Lumora Photo\n" + kTableHead + rowOf("alpha", "1.0") + "\n");
  // back() is the second launch, which carries no trace of the list: that request goes over the
  // bus.
  EXPECT_EQ(record("/private/var/db/lumora/Launches").back(), "Lumora|" + std::to_string(uid_) + "|--closeWindow=true");
}

// One desktop app serves all the cases. The scenarios are swapped between the runs, and each case
// compares the complete output and the exit status.
TEST_F(BusAgent, FailuresAndMendedAnswers) {
  startDesktopApp();
  const std::string alpha = agent_.makePackage("/Users/Shared/a.qzx", "alpha", "1.0", "Lumora Photo");
  const std::string installing = "Installing extension with file path = " + alpha + "\n";
  const std::string serve = intEntry("ServeMilliseconds", 120000);
  const std::string noAnswer = "The desktop app did not answer in time. (status -642)\n";
  const std::string unreachable =
      "The desktop app could not be reached: it did not start, or its plug-in service is not "
      "running. (status -641)\n";
  struct Case {
    const char* name;
    std::string desktop;  // scenario entries of the desktop app
    std::string bus;      // scenario entries of the bus libraries
    std::vector<std::string> args;
    std::string output;   // standard output, then the sentence on standard error
    int status;           // the agent's exit status
  };
  // The timing cases rest on the 3000 ms wait of the fixture. "Silent" runs into it, and the
  // install answer delayed by 4000 ms falls due one second after the agent has given up, while the
  // removal may be waiting. Its session id differs, so the removal must ignore it; the exit status
  // stays 1 because of the install.
  const Case cases[] = {
      {"another session's notify first", "<key>install</key><dict><key>OtherSessionFirst</key><true/></dict>", "",
       {"--install", alpha}, installing + "Installation Successful for extension with file path = " + alpha + "\n", 0},
      {"no answer", "<key>install</key><dict><key>Silent</key><true/></dict>", "", {"--install", alpha},
       installing + "Failed to install, status = -642!\n" + noAnswer, 1},
      {"failed without an error code", "<key>install</key><dict><key>Status</key><string>failed</string>"
       "<key>OmitErrorCode</key><true/></dict>", "", {"--install", alpha},
       installing + "Failed to install, status = -1!\n"
                    "The plug-in installer could not carry out the request. (status -1)\n", 1},
      {"send refused: install", "", "<key>SendResult</key><integer>4</integer>", {"--install", alpha},
       installing + "Failed to install, status = -641!\n" + unreachable, 1},
      {"send refused: remove prints no line of its own", "", "<key>SendResult</key><integer>4</integer>",
       {"--remove", "alpha"}, "Removing alpha\n" + unreachable, 1},
      {"a late install answer does not end the removal's wait",
       "<key>install</key><dict><key>DelayMilliseconds</key><integer>4000</integer></dict>", "",
       {"--install", alpha, "--remove", "alpha"},
       installing + "Failed to install, status = -642!\n" + noAnswer + "Removing alpha\nRemoval Successful\n", 1},
      {"a quote in the path", "", "", {"--install", "/Users/Shared/a\" --x=\".qzx"},
       "Installing extension with file path = /Users/Shared/a\" --x=\".qzx\nFailed to install, status = -410!\n"
       "The file is not a plug-in package: its name must end in .qzx, .yky or .rpk. (status -410)\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The serve time is repeated because the call replaces the scenario of the app that is
    // running.
    setDesktopScenario(serve + c.desktop);
    setBusScenario(c.bus);
    // Earlier cases have left requests behind, so only the difference tells whether the refused
    // path reached the desktop app.
    const size_t before = requests().size();
    const auto result = run(c.args);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.status, c.status);
    if (c.bus.empty() && c.output.find("-410") != std::string::npos) {
      EXPECT_EQ(requests().size(), before);
    }
  }
  setBusScenario("");

  // A list refused with -631 prints nothing itself and runs through the library.
  setDesktopScenario(serve + "<key>listByProduct</key><dict><key>Status</key><string>failed</string>"
                             "<key>ErrorCode</key><integer>-631</integer></dict>");
  const auto result = run({"--list", "all"});
  EXPECT_EQ(result.output.find("Request failed"), std::string::npos) << result.output;
  // back() on an empty vector is undefined, so the test must stop here when the library recorded
  // no call.
  ASSERT_FALSE(agent_.calls().empty());
  EXPECT_NE(agent_.calls().back().find("command=2|argument=all"), std::string::npos);

  // A list the desktop app never received is no failure either: the library
  // lists, and the run ends 0 without a line about the undelivered request.
  setDesktopScenario(serve);
  setBusScenario("<key>SendResult</key><integer>4</integer>");
  // The refused list above has left the same record. Without this count its line would satisfy the
  // last check even if the library were not called again.
  const size_t calls = agent_.calls().size();
  const auto undelivered = run({"--list", "all"});
  setBusScenario("");
  EXPECT_EQ(undelivered.output.find("Request failed"), std::string::npos) << undelivered.output;
  EXPECT_EQ(undelivered.output.find("-641"), std::string::npos) << undelivered.output;
  EXPECT_EQ(undelivered.status, 0) << undelivered.output;
  ASSERT_GT(agent_.calls().size(), calls);
  EXPECT_NE(agent_.calls().back().find("command=2|argument=all"), std::string::npos);
}

TEST_F(BusAgent, PackageOpenHandsThePackageToTheDesktopApp) {
  // Not running: launched with the route, the path unchanged.
  const std::string path = agent_.sandbox().path("/Users/Shared/My Pack&Co.QZX");
  auto result = run({path});
  EXPECT_EQ(result.status, 0) << result.output;
  ASSERT_FALSE(busCalls().empty()) << result.output;
  EXPECT_EQ(busCalls().back(), "launch|KQZK|--workflow=routeToPath|--routePath=/kmq/action/doubleClick?filePath=" + path);
  // The agent does not wait for the launched app.
  ASSERT_TRUE(lumora::testing::waitUntil(
      [&] { return record("/private/var/db/lumora/DesktopApp/DeepLinks").size() == 1; }));
  EXPECT_EQ(record("/private/var/db/lumora/DesktopApp/DeepLinks").back(),
            "launch|routeToPath|/kmq/action/doubleClick?filePath=" + path);
  // The old socket must be gone first, or startDesktopApp would take it for the new app's and
  // return too early.
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return !serviceUp(); }));

  // Running: the deep-link message, escaped on the wire, parsed back intact.
  startDesktopApp();
  result = run({path});
  EXPECT_EQ(result.status, 0);
  // The bus record names just the receiver and the message type; the path itself is checked in the
  // desktop app's own record below.
  EXPECT_EQ(busCalls().back(), "send|ZDCS@1.0|ferrox.SuiteMessage.zqzk.app.deepLink.request");
  ASSERT_TRUE(lumora::testing::waitUntil(
      [&] { return record("/private/var/db/lumora/DesktopApp/DeepLinks").size() == 2; }));
  // In the message the path stands in quotes, unlike in the launch route above.
  EXPECT_EQ(record("/private/var/db/lumora/DesktopApp/DeepLinks").back(),
            "message|routeToPath|/kmq/action/doubleClick?filePath=\"" + path + "\"");

  // Refused files send and launch nothing.
  const size_t calls = busCalls().size();
  // The .rpk and .yky endings are package names for --install but are refused when opened by
  // double-click. The other two lack the dot or contain a quote.
  for (const char* refused : {"/Users/Shared/a.rpk", "/Users/Shared/a.yky", "/Users/Shared/qzx",
                                     "/Users/Shared/a\".qzx"}) {
    SCOPED_TRACE(refused);
    // The exit status is 0 for a refused file too, so the refusal shows only in the unchanged
    // count of bus calls.
    EXPECT_EQ(run({agent_.sandbox().path(refused)}).status, 0);
  }
  EXPECT_EQ(busCalls().size(), calls);
}

}  // namespace
