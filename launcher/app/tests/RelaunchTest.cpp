// The relaunch operations, run by the probe from inside a copy of the
// launcher's bundle in a sandbox: the administrator-mode list, the elevated
// relaunch and its fallback, the hand-off launch, the launch event's wait
// and the launch agent.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "launcher/app/tests/RelaunchSupport.h"
#include "platform/auth/Authorization.h"
#include "platform/root/MachineFiles.h"
#include "platform/root/SystemRoot.h"
#include "platform/semaphores/NamedSemaphore.h"
#include "platform/servicemanagement/JobBless.h"
#include "testing/PrivilegedStarter.h"
#include "testing/WaitUntil.h"

using lumora::testing::LauncherBundle;
using lumora::testing::Sandbox;
using namespace relaunch;

namespace {

constexpr const char* kInstaller = "/Volumes/Zarvo Lumora Installer";
// Names its product by applet ID; kQrp does so by a QRPCode, and kNoProduct has only a locale. The
// list test expects one more entry, --qzmInputXmlPath, when the bundle's information names a
// product either way, and none for kNoProduct.
const std::string kApplet =
    "<product_info><appletID>APL</appletID><appletVersion>2.0</appletVersion>"
    "<locale>fr_FR</locale></product_info>";
const std::string kQrp = "<product_info><QRPCode>QRP1</QRPCode><locale>en_US</locale></product_info>";
const std::string kNoProduct = "<product_info><locale>en_US</locale></product_info>";
constexpr const char* kDesktopApp =
    "/Applications/Utilities/Zarvo Lumora/ZQZ/Lumora.app/Contents/MacOS/Lumora";
constexpr const char* kDesktopService =
    "/Library/Application Support/Zarvo/Zarvo Desktop Common/ZDS/Zarvo Desktop Service.app/"
    "Contents/MacOS/"
    "Zarvo Desktop Service";
constexpr const char* kOlderManager =
    "/Library/Application Support/Zarvo/KIVA/VonApp/core/Zarvo Application Manager.app/"
    "Contents/MacOS/VonApp";
constexpr const char* kLaunches = "/private/var/db/lumora/Launches";

// The stub's record exists before its line is written: wait for a whole line.
bool launchRecorded(const Sandbox& box) {
  return box.readFile(kLaunches).find('\n') != std::string::npos;
}
// The ".." stays in the path on purpose: the agent test compares the launchctl argument as text,
// so this has to be the spelling the launcher passes, not the shorter path it resolves to.
constexpr const char* kAgent =
    "/Library/Application Support/../LaunchAgents/com.zarvo.ZarvoLumora.plist";
// Used with regex_match, which has to cover the entire text, so a name with anything before or
// after the 36 characters fails. Letters may be in either case.
const std::regex kGuid("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");

// Gives back what follows the prefix on each matching line, in output order: with "entry=", the
// line "entry=--a=b" gives "--a=b". A line shorter than the prefix compares unequal and is
// skipped, so it needs no length check.
std::vector<std::string> prefixed(const std::string& output, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : lines(output))
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

// The last result= line counts when there are several. With none, -999999 comes back, which no
// case expects, so a probe that ended before reporting fails the comparison instead of passing for
// 0. Text that is no number after the prefix makes stoi throw.
int resultOf(const relaunch::Run& run) {
  const auto results = prefixed(run.output, "result=");
  return results.empty() ? -999999 : std::stoi(results.back());
}

// With no user this reads root's log; with "nobody" it reads
// /Users/nobody/Library/Logs/Lumora/ZQZ/ZQZ.log. Name the same user as in runAs, or the wrong log
// is searched. A log that does not exist gives an empty string, so callers can poll it or print it
// in a failure message without checking first.
std::string logOf(Sandbox& box, const std::string& user = "") {
  const std::string log =
      user.empty() ? kRootLog : "/Users/" + user + "/Library/Logs/Lumora/ZQZ/ZQZ.log";
  return box.exists(log) ? box.readFile(log) : "";
}

// A sandbox a user who is not root can run in: the root traversable, the
// user at the console with a home of its own.
void openTo(Sandbox& box, const std::string& user) {
  box.setConsoleUser(user);
  chmod(box.root().c_str(), 0755);
  handTo(box.path("/Users/" + user), user);
}

}  // namespace

// Each row runs the probe in a sandbox of its own and compares the printed list by position: the
// --probe argument, the given arguments that are kept, then what the launcher appends. An appended
// entry that is added or moved therefore has to be changed at the same place in the checks below.
TEST(Relaunch, TheAdministratorModeList) {
  struct Case {
    const char* name;
    std::string productInfo;
    std::vector<std::string> args;
    bool reuse;
    bool tmpProductInfo;
    std::vector<std::string> given;  // the list's first entries
    int closeWindow;
    int installationMode;
    bool inputXml;
  };
  // The spelling of the option matters: "--closeWindow=true" leaves the list and sets closeWindow
  // to 1, while "--closeWindow=TRUE" stays as a plain argument and leaves it 0. "--mode=update"
  // gives installation mode 3 and is kept as well. The reuse rows take away one condition at a
  // time: the bundle's information is passed over when both an --inputXmlPath argument and the
  // kept file are there, and read when either is missing.
  const Case cases[] = {
      {"close window dropped, update kept, serial numbers kept", "-",
       {"--closeWindow=true", "-psn_0_42", "--mode=update", "--a=b"}, false, false,
       {"-psn_0_42", "--mode=update", "--a=b"}, 1, 3, false},
      {"an applet product", kApplet, {"--mode=silent"}, false, false, {"--mode=silent"}, 0, 0, true},
      {"a QRP product", kQrp, {}, false, false, {}, 0, 0, true},
      {"no product named", kNoProduct, {}, false, false, {}, 0, 0, false},
      {"close window in another spelling stays", "-", {"--closeWindow=TRUE"}, false, false,
       {"--closeWindow=TRUE"}, 0, 0, false},
      {"reuse: an input XML and the kept product information", kApplet,
       {"--inputXmlPath=/x.xml"}, true, true, {"--inputXmlPath=/x.xml"}, 0, 0, false},
      {"reuse without the kept file reads the bundle's", kApplet, {"--inputXmlPath=/x.xml"}, true,
       false, {"--inputXmlPath=/x.xml"}, 0, 0, true},
      {"reuse without an input XML reads the bundle's", kApplet, {}, true, true, {}, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    LauncherBundle layout;
    layout.productInfo = c.productInfo;
    const std::string program = layProbe(box, layout);
    // The kept file has the same content as the bundle's in these rows, so the content cannot tell
    // which one was used; the missing --qzmInputXmlPath entry and the log line do.
    if (c.tmpProductInfo) box.writeFile("/tmp/productInfo.xml", kApplet);
    std::vector<std::string> argv = {program, c.reuse ? "--probe=list-reuse" : "--probe=list"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const relaunch::Run run = runAs(box, argv);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "closeWindow=" + std::to_string(c.closeWindow) +
                                         " installationMode=" +
                                         std::to_string(c.installationMode)))
        << run.output;
    const std::vector<std::string> list = prefixed(run.output, "entry=");
    std::vector<std::string> expected = {argv[1]};
    expected.insert(expected.end(), c.given.begin(), c.given.end());
    // Five entries are appended in each row: --shouldLaunchZQZ, the pipe name, two workflow IDs
    // and --skipBless; an input XML makes it six. The first row has the probe argument, three kept
    // arguments and these five, so nine. This is an ASSERT because the indexing below would run
    // past the end of a shorter list.
    ASSERT_EQ(list.size(), expected.size() + 5 + (c.inputXml ? 1 : 0)) << run.output;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(list[i], expected[i]);
    size_t at = expected.size();
    EXPECT_EQ(list[at++], "--shouldLaunchZQZ=false");
    const std::string pipe = list[at++];
    EXPECT_EQ(pipe.rfind("--zorHelperPipeName=", 0), 0u) << pipe;
    // 20 is the length of "--zorHelperPipeName=", so what is matched is the value alone. The
    // number has to change with the option's name.
    EXPECT_TRUE(std::regex_match(pipe.substr(20), kGuid)) << pipe;
    EXPECT_EQ(list[at].rfind("--workflowId=", 0), 0u);
    // The value of a workflow ID is not fixed here. An entry longer than the bare option name
    // shows that the value is not empty.
    EXPECT_GT(list[at++].size(), std::string("--workflowId=").size());
    EXPECT_EQ(list[at].rfind("--qbtInstallerWorkflowID=", 0), 0u);
    EXPECT_GT(list[at++].size(), std::string("--qbtInstallerWorkflowID=").size());
    if (c.inputXml) {
      // The input XML lies directly in the sandbox's /tmp, and its whole file name is a GUID, with
      // no extension.
      const std::string prefix = "--qzmInputXmlPath=" + box.path("/tmp/");
      ASSERT_EQ(list[at].rfind(prefix, 0), 0u) << list[at];
      EXPECT_TRUE(std::regex_match(list[at++].substr(prefix.size()), kGuid));
    }
    EXPECT_EQ(list[at], "--skipBless=true");
    EXPECT_TRUE(contains(logOf(box), "installerWorkflowIdArg --qbtInstallerWorkflowID="));
    // True for one row alone, the one with both an input XML argument and the kept file. Its
    // product is an applet, so the missing entry there comes from the reuse and not from a lack of
    // a product.
    if (c.reuse && !c.inputXml) {
      EXPECT_TRUE(contains(logOf(box), "Using the existing productInfo.xml"));
    }
  }
}

// Root runs with the helper stand-in: what the elevated copy received and
// what the relaunch returned.
TEST(Relaunch, ElevatingAsRootThroughTheHelperToolOrTheFallback) {
  if (geteuid() != 0) GTEST_SKIP() << "the helper tool serves a root caller here";
  struct Case {
    const char* name;
    const char* authorization;
    bool helperProgram;  // the stand-in can be blessed
    bool allowed;        // the probe is on the helper tool's allow-list
    std::vector<std::string> args;
    std::string productInfo;
    int elevatedExit;
    int result;
    int elevatedRuns;
    const char* logLine;
  };
  // No such file exists. The cases check that the argument reaches the elevated copy, not that the
  // list can be read.
  const std::string list = "--applicationXmlPath=/nonexistent/applications.xml";
  // Where a copy runs, its exit code is the expected result: 42 through the helper tool, 5 and 6
  // through the fallback. A refused or cancelled authorization returns its own negative status and
  // starts nothing. The last row's 42 is the launcher's own, since elevatedExit is 0 there and no
  // copy runs.
  const Case cases[] = {
      {"through the helper tool", "allow", true, true, {list, "-psn_0_7", "--x=1"}, "", 0, 0, 1,
       "Inside elevateAndLaunchQBT | Reblessing machine helper"},
      {"the elevated copy's error is the result", "allow", true, true, {list}, "", 42, 42, 1,
       "Launch process was successful with retCode 42"},
      {"cancelled", "cancel", true, true, {list}, "", 0, -60006, 0,
       "Authorization cancelled by user"},
      {"denied", "deny", true, true, {list}, "", 0, -60005, 0,
       "Failed in creating authorization reference with error (-60005)"},
      {"bless failing: the fallback starts the copy", "allow", false, true, {list}, "", 5, 5, 1,
       "Falling back to AuthorizationExecuteWithPrivileges"},
      {"off the allow-list: the fallback", "allow", true, false, {list}, "", 6, 6, 1,
       "Falling back to AuthorizationExecuteWithPrivileges"},
      {"an empty list argument counts as given", "allow", true, true, {"--applicationXmlPath="},
       "", 0, 0, 1, "Reblessing machine helper"},
      {"no list and no product information: nothing runs", "allow", true, true, {}, "-", 0, 42, 0,
       "No application list and no product information"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    LauncherBundle layout;
    layout.folder = kInstaller;
    layout.productInfo = c.productInfo;
    const std::string program = layProbe(box, layout);
    box.writeFile(lumora::platform::auth::kSettingFile, std::string(c.authorization) + "\n");
    if (c.helperProgram)
      box.writeFile(lumora::platform::servicemanagement::kHelperToolProgramFile, HELPERTOOL_PROGRAM);
    // The allow-list needs the probe's full path, so it can be filled only once layProbe has
    // returned it. An empty list lets the blessing work but makes the tool turn the probe down,
    // which leads to the same fallback as a failed blessing.
    box.allowHelperToolPrograms(c.allowed ? std::vector<std::string>{program}
                                          : std::vector<std::string>{});
    box.writeFile(kElevatedExit, std::to_string(c.elevatedExit));
    std::vector<std::string> argv = {program, "--probe=elevate"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const relaunch::Run run = runAs(box, argv);
    stopTool(box);
    EXPECT_EQ(resultOf(run), c.result) << run.output << logOf(box);
    const std::string log = logOf(box);
    EXPECT_TRUE(contains(log, c.logLine)) << log;
    // A missing file counts as no runs. Rows without a run leave the loop body at the continue, so
    // c.args[0] is not read for the row that has no arguments; a new row that expects a run needs
    // its list argument first.
    const std::vector<std::string> runs =
        box.exists(kElevatedRuns) ? lines(box.readFile(kElevatedRuns)) : std::vector<std::string>{};
    ASSERT_EQ(runs.size(), static_cast<size_t>(c.elevatedRuns)) << log;
    if (runs.empty()) continue;
    const std::vector<std::string> received = split(runs[0]);
    EXPECT_EQ(received[0], "0");  // root
    int lists = 0;
    for (const std::string& argument : received) {
      // The administrator-mode list keeps -psn_ arguments, as the list test shows, so they have to
      // be dropped between building the list and starting the copy.
      EXPECT_NE(argument.rfind("-psn_", 0), 0u) << argument;
      if (argument.rfind("--applicationXmlPath=", 0) == 0) {
        ++lists;
        EXPECT_EQ(argument, c.args[0]);
      }
    }
    // Exactly one, also for the empty "--applicationXmlPath=": the launcher takes it as given and
    // adds no list argument of its own.
    EXPECT_EQ(lists, 1);
    EXPECT_EQ(received.back(), "--skipBless=true");
    // The list's first entry (the program) is not passed on.
    EXPECT_EQ(received[1], c.args[0]);
  }
}

// A user who cannot install the tool is served by the tool that root
// installed; its answers decide, and the fallback cannot raise the user.
TEST(Relaunch, HelperAnswersToAUserAndTheFallbackThatCannotRaiseIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the probe as another user";
  const std::string success0 = "<output><result>Success</result><retCode>0</retCode></output>";
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    std::vector<std::string> beside;
    int result;
    size_t requests;
    const char* logLine;
  };
  // Two requests mean that the first started the copy and the second re-blessed the tool, which
  // follows a return code of 0. The code "abc" is read as 0 and so re-blesses too, while 42 is
  // returned as it is after one request. A Fail answer, text that is not XML and no answer each
  // lead to the fallback and, since that is refused here, to 24.
  const Case cases[] = {
      {"success with 0 re-blesses", {success0, success0}, {}, 0, 2, "Reblessing machine helper"},
      {"success with 42", {"<output><result>Success</result><retCode>42</retCode></output>"}, {},
       42, 1, "Launch process was successful with retCode 42"},
      {"a code that is no number counts as 0",
       {"<output><result>Success</result><retCode>abc</retCode></output>", success0}, {}, 0, 2,
       "Reblessing machine helper"},
      // The fallback asks the privileged starter, here one that refuses.
      {"fail", {"<output><result>Fail</result><errCode>3</errCode></output>"}, {}, 24, 1,
       "AuthorizationExecuteWithPrivileges failed with status: -60005"},
      {"not XML", {"not xml"}, {}, 24, 1, "Falling back to AuthorizationExecuteWithPrivileges"},
      {"no answer", {"<close>"}, {}, 24, 1, "Falling back to AuthorizationExecuteWithPrivileges"},
      {"media: the package library goes along", {success0, success0}, {"packages", "resources"}, 0,
       2, "Inside isESDMode. End:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    openTo(box, "nobody");
    LauncherBundle layout;
    layout.folder = kInstaller;
    layout.besideFolders = c.beside;
    const std::string program = layProbe(box, layout);
    box.writeFile(lumora::platform::auth::kSettingFile, "allow\n");
    box.writeFile(lumora::platform::servicemanagement::kHelperToolProgramFile, HELPERTOOL_PROGRAM);
    ScriptedTool tool(box, c.answers);
    // Refusing makes the fallback rows end with 24 instead of starting a copy. The request is
    // still recorded, so the checks at the end can see what would have been started.
    lumora::testing::useStandInStarter(box, lumora::testing::StarterAnswer::kRefuse);
    const relaunch::Run run = runAs(
        box, {program, "--probe=elevate", "--applicationXmlPath=/none.xml", "-psn_0_1"}, "nobody");
    EXPECT_EQ(resultOf(run), c.result) << run.output;
    const std::string log = logOf(box, "nobody");
    EXPECT_TRUE(contains(log, c.logLine)) << log;
    const std::vector<std::string> requests = tool.requests();
    ASSERT_EQ(requests.size(), c.requests) << log;
    const std::string& first = requests[0];
    EXPECT_TRUE(contains(first, "<processPath>" + program + "</processPath>")) << first;
    EXPECT_TRUE(contains(first, "<waitForFinish>true</waitForFinish>"));
    EXPECT_TRUE(contains(first, "<cmdArg>--applicationXmlPath=/none.xml</cmdArg>"));
    EXPECT_FALSE(contains(first, "-psn_"));
    const std::string library = box.path(std::string(kInstaller) + "/resources/ZarvoPKR.dylib");
    // Compares two truth values, so it checks both ways: the media row must send the library
    // along, and a row with no folders beside the launcher must not mention it.
    EXPECT_EQ(contains(first, "<file><source>" + library +
                                  "</source><destination>resources</destination></file>"),
              !c.beside.empty())
        << first;
    if (c.requests == 2) {
      // The re-bless does not start the installer again: it runs the launcher under Utils with
      // --mode=blessHelper.
      EXPECT_TRUE(contains(requests[1], "Utils/launcher.app/Contents/MacOS/launcher</processPath>"));
      EXPECT_TRUE(contains(requests[1], "<cmdArg>--mode=blessHelper</cmdArg>"));
    }
    // A fallback is the platform's privileged start of the same program.
    const auto starts = lumora::testing::starterRequests(box);
    // In this table 24 marks the rows that reach the fallback, so they need exactly one privileged
    // start and the others none. A row that gets 24 in another way would need a field of its own.
    ASSERT_EQ(starts.size(), c.result == 24 ? 1u : 0u) << log;
    if (!starts.empty()) {
      EXPECT_EQ(starts[0].at(0), program);
    }
  }
}

// The started program records its name and arguments, and each row fixes both the target and the
// full argument order. The launcher's derived options come first, then the given ones sorted by
// name: zorHelperPipeName, workflowId, qzmInputXmlPath and b are given in that order and arrive as
// b, qzmInputXmlPath, workflowId and zorHelperPipeName. The -psn_ argument does not arrive.
TEST(Relaunch, TheHandOffLaunchTargetsAndArguments) {
  struct Case {
    const char* name;
    const char* os;
    std::string productInfo;
    std::vector<std::string> args;  // after the probe's name
    const char* program;
    std::vector<std::string> expected;
  };
  // For the desktop app an input XML changes the first entry from --appletVersion=1.0 to
  // --appletID=AppsPanel_BL. On 10.6 the older manager gets its own applet and workflow in front
  // and keeps --appletVersion=1.0. In that row --inputXmlPath arrives twice, first with the value
  // of --qzmInputXmlPath and then as it was given. The probe's own arguments are not passed on.
  const Case cases[] = {
      {"desktop app with an input XML", "12.6", kNoProduct,
       {"--zorHelperPipeName=P", "--workflowId=W", "--qzmInputXmlPath=/tmp/X", "-psn_0_1", "--b=2"},
       kDesktopApp,
       {"--appletID=AppsPanel_BL", "--mode=QBT", "--helperBridgeName=P", "--qbtWorkflowID=W",
        "--inputXmlPath=/tmp/X", "--b=2", "--qzmInputXmlPath=/tmp/X", "--workflowId=W",
        "--zorHelperPipeName=P"}},
      {"desktop app without options", "12.6", kNoProduct, {}, kDesktopApp,
       {"--appletVersion=1.0", "--mode=QBT"}},
      {"an inputXmlPath option replaces the first entry", "12.6", kQrp,
       {"--inputXmlPath=/y.xml", "--a=1"}, kDesktopApp,
       {"--appletID=AppsPanel_BL", "--mode=QBT", "--qrpCodeQbt=QRP1", "--a=1",
        "--inputXmlPath=/y.xml"}},
      {"close window: the desktop service", "12.6", kNoProduct, {"--probe-closeWindow"},
       kDesktopService, {"--appletVersion=1.0", "--mode=QBT"}},
      {"older manager keeps its applet", "10.6", kNoProduct,
       {"--inputXmlPath=/y.xml", "--qzmInputXmlPath=/tmp/X"}, kOlderManager,
       {"--appletID=QZM_UI", "--workflow=QZM_workflow_launch", "--appletVersion=1.0", "--mode=QBT",
        "--inputXmlPath=/tmp/X", "--inputXmlPath=/y.xml", "--qzmInputXmlPath=/tmp/X"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.setOSVersion(c.os, "X");
    LauncherBundle layout;
    layout.productInfo = c.productInfo;
    const std::string program = layProbe(box, layout);
    // All three targets exist in each row, so a wrong choice starts another program and shows up
    // in the recorded name rather than as a failed launch.
    for (const char* target : {kDesktopApp, kDesktopService, kOlderManager})
      box.installProgram(target, STANDIN_DESKTOPAPP);
    std::vector<std::string> argv = {program, "--probe=launch"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const relaunch::Run run = runAs(box, argv);
    EXPECT_EQ(resultOf(run), 1) << run.output;
    ASSERT_TRUE(lumora::testing::waitUntil([&] { return launchRecorded(box); }));
    const std::vector<std::string> launches = lines(box.readFile(kLaunches));
    ASSERT_EQ(launches.size(), 1u);
    const std::vector<std::string> parts = split(launches[0]);
    EXPECT_EQ(parts[0], std::filesystem::path(c.program).filename().string());
    // The arguments begin at the third field of the record. The first is the program's name,
    // checked above, and the second is not compared here.
    EXPECT_EQ(std::vector<std::string>(parts.begin() + 2, parts.end()), c.expected);
    EXPECT_TRUE(contains(logOf(box), std::string("Launching Zarvo Lumora from path:: ") +
                                         box.path(c.program)));
  }
}

// A packages folder beside the launcher is enough to turn media mode on. The library is found in
// both rounds, so finding it does not depend on that mode. to_string prints the bool as 0 or 1,
// the form the probe uses.
TEST(Relaunch, MediaModeAndTheMediaLibrary) {
  for (bool media : {false, true}) {
    SCOPED_TRACE(media);
    Sandbox box;
    LauncherBundle layout;
    if (media) layout.besideFolders = {"packages"};
    const std::string program = layProbe(box, layout);
    const relaunch::Run run = runAs(box, {program, "--probe=media"});
    EXPECT_TRUE(contains(run.output, "media=" + std::to_string(media) + " found=1 path=" +
                                         box.path(layout.folder) + "/resources/ZarvoPKR.dylib"))
        << run.output;
  }
}

// The waiting copy: released only by a real post, whenever it came.
TEST(Relaunch, TheLaunchEventReleasesTheWaitingCopyOnlyWhenPosted) {
  Sandbox box;
  const std::string program = layProbe(box, {});
  box.installProgram(kDesktopApp, STANDIN_DESKTOPAPP);
  // This path is used without box.path, so the file is outside the sandbox and outlives it. The
  // destructor below removes it even when an ASSERT returns early. The next test uses the same
  // name, so the two must not run at the same time.
  const std::string file = lumora::platform::semaphores::semaphoreFile("/B05A1045");
  struct Unlink {
    std::string file;
    ~Unlink() { ::unlink(file.c_str()); }
  } clean{file};
  // Opens the semaphore with a count of 0 and posts once, which leaves 1. The count stays with the
  // name after the close, so a waiter that comes later is released at once. The lambda returns
  // nothing because ASSERT_NE needs a void function.
  auto post = [&] {
    int error = 0;
    sem_t* s = lumora::platform::semaphores::openOwned("/B05A1045", 0, geteuid(), getegid(), error);
    ASSERT_NE(s, nullptr) << error;
    sem_post(s);
    lumora::platform::semaphores::closeOwned(s);
  };

  // Posted before the waiter opens the name.
  post();
  relaunch::Run run = runAs(box, {program, "--probe=wait", "--mode=zqzLauncher"});
  EXPECT_EQ(resultOf(run), 1);
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return launchRecorded(box); }));
  EXPECT_NE(access(file.c_str(), F_OK), 0) << "the waiter removes the name";
  // Takes away the first launch's record. Otherwise the check that nothing has launched yet would
  // fail, and the last wait would be met by the old line.
  std::remove(box.path(kLaunches).c_str());

  // Interrupted by signals, it waits on until the post.
  Started waiting(box, {program, "--probe=wait", "--mode=zqzLauncher"});
  // The first waiter removed the name, so a file that is there again shows that the second one has
  // opened the semaphore and the signals will not come too early.
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return access(file.c_str(), F_OK) == 0; }));
  // Each signal waits for its log line before the next is sent, because pending signals of the
  // same kind merge and three in a row could count as one. Round i asks for more than i lines, so
  // one, two and then three. The search text has to keep the log's own spelling.
  for (int i = 0; i < 3; ++i) {
    kill(waiting.pid(), SIGUSR1);
    ASSERT_TRUE(lumora::testing::waitUntil([&] {
      const std::string log = logOf(box);
      size_t count = 0;
      for (size_t at = 0; (at = log.find("Interrupteed due to some internal signal", at)) !=
                          std::string::npos;
           ++at)
        ++count;
      return count > static_cast<size_t>(i);
    }));
  }
  EXPECT_FALSE(box.exists(kLaunches));
  post();
  run = waiting.wait();
  EXPECT_EQ(resultOf(run), 1) << run.output;
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return launchRecorded(box); }));
  const std::vector<std::string> parts = split(lines(box.readFile(kLaunches))[0]);
  EXPECT_EQ(parts[2], "--appletVersion=1.0");
  EXPECT_TRUE(contains(logOf(box), "Signal received from QBT in auto update mode"));
}

// The other user's semaphore starts with a count of 1, so a launcher that accepted it would go
// through at once and launch; the missing record therefore shows the refusal. The result is 1 here
// as after a real launch, so it cannot tell the two apart and the log has to. Error 13 is EACCES.
TEST(Relaunch, AnotherOwnersLaunchEventIsRefusedAndNothingLaunches) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's semaphore";
  Sandbox box;
  const std::string program = layProbe(box, {});
  box.installProgram(kDesktopApp, STANDIN_DESKTOPAPP);
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string file = lumora::platform::semaphores::semaphoreFile("/B05A1045");
  struct Unlink {
    std::string file;
    ~Unlink() { ::unlink(file.c_str()); }
  } clean{file};
  int error = 0;
  sem_t* theirs = lumora::platform::semaphores::openOwned("/B05A1045", 1, nobody->pw_uid,
                                                          nobody->pw_gid, error);
  ASSERT_NE(theirs, nullptr) << error;
  lumora::platform::semaphores::closeOwned(theirs);
  const relaunch::Run run = runAs(box, {program, "--probe=wait", "--mode=zqzLauncher"});
  EXPECT_EQ(resultOf(run), 1);
  EXPECT_TRUE(contains(logOf(box),
                       "QBTasZQZLAuncher: The operation could not be performed without blocking "
                       "error 13"))
      << logOf(box);
  EXPECT_TRUE(contains(logOf(box), "Returing without laucnching"));
  EXPECT_FALSE(box.exists(kLaunches));
  EXPECT_EQ(access(file.c_str(), F_OK), 0) << "another owner's semaphore is left alone";
}

// The result is 0 in all the rows, whether or not launchctl ran, so the log line and the launchctl
// record decide. If a shell ever read the path, the $(touch x) in it would leave a file named x,
// which the last two checks look for.
TEST(Relaunch, TheLaunchAgentIsLoadedWithoutAShellAsTheConsoleUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to load as another user";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  struct Case {
    const char* name;
    bool plist;
    const char* console;
    bool recorded;
    const char* logLine;
  };
  const Case cases[] = {
      {"loaded as the console user", true, "nobody", true, "Running launchctl Command"},
      {"no launch agent: nothing runs", false, "nobody", false, "LaunchdPlist file is not present at"},
      {"nobody at the console: nothing runs", true, "", false, "No console user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    chmod(box.root().c_str(), 0755);
    // A root whose path a shell would read as a quote and a command.
    const std::string root = box.root() + "/a\"b $(touch x)";
    std::filesystem::create_directories(root + "/bin");
    std::filesystem::copy_file(LAUNCHCTL_STANDIN, root + "/bin/launchctl");
    std::filesystem::create_directories(root + "/private/var/db/lumora");
    std::ofstream(root + lumora::platform::files::kConsoleUserFile) << c.console << "\n";
    const std::string record = root + lumora::platform::files::kLaunchctlRecordFile;
    std::ofstream(record).close();
    // The launchctl program runs as the console user but the file is root's, so without write
    // permission for others its call would go unrecorded. Creating it empty gives the rows where
    // nothing runs a file to read.
    chmod(record.c_str(), 0666);
    const std::string agent = root + kAgent;
    if (c.plist) {
      // The parent path still contains "Application Support/..", and the system resolves the ".."
      // only if that folder exists. Creating the path as spelled makes both folders.
      std::filesystem::create_directories(std::filesystem::path(agent).parent_path());
      std::ofstream(agent) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Label</key>"
                              "<string>com.zarvo.ZarvoLumora</string></dict></plist>";
    }
    std::filesystem::create_directories(root + "/Users/Shared");
    const std::string program = layProbe(box, {});
    Started probe(box, {program, "--probe=agent"}, "", root);
    const relaunch::Run run = probe.wait();
    EXPECT_EQ(resultOf(run), 0) << run.output;
    const std::string log = lumora::testing::readWholeFile(root + kRootLog);
    EXPECT_TRUE(contains(log, c.logLine)) << log;
    const std::vector<std::string> calls = lines(lumora::testing::readWholeFile(record));
    if (c.recorded) {
      ASSERT_EQ(calls.size(), 1u);
      // The first field is the user ID of nobody although the probe runs as root, so the launcher
      // changed user for the call. The path has to arrive as one argument with its space, quote
      // and $( ) untouched.
      const std::vector<std::string> expected = {std::to_string(nobody->pw_uid), "load", "-wF",
                                                 agent};
      EXPECT_EQ(split(calls[0]), expected);
    } else {
      EXPECT_TRUE(calls.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(root + "/x"));
    EXPECT_FALSE(std::filesystem::exists(box.root() + "/x"));
  }
}

// The probe asks for /usr/bin/touch to be run as root on the mark file. With the right the result
// is 1, and the file may appear after the probe has ended, so it is polled for. Denied or
// cancelled gives 0 and no file.
TEST(Relaunch, AnElevatedProcessStartsOnlyWithTheRight) {
  if (geteuid() != 0) GTEST_SKIP() << "only root starts a process as root here";
  for (const char* setting : {"allow", "deny", "cancel"}) {
    SCOPED_TRACE(setting);
    Sandbox box;
    const std::string program = layProbe(box, {});
    box.writeFile(lumora::platform::auth::kSettingFile, std::string(setting) + "\n");
    const std::string mark = box.path("/tmp/started");
    const relaunch::Run run =
        runAs(box, {program, "--probe=elevated-process", "/usr/bin/touch", mark});
    const bool allowed = std::string(setting) == "allow";
    EXPECT_EQ(resultOf(run), allowed ? 1 : 0) << run.output;
    if (allowed)
      EXPECT_TRUE(lumora::testing::waitUntil([&] { return access(mark.c_str(), F_OK) == 0; }));
    else
      EXPECT_NE(access(mark.c_str(), F_OK), 0);
  }
}

// The launcher itself run by a user: its exit status is the relaunch's
// result, and only 0 goes on to the hand-off.
TEST(Relaunch, AUsersLauncherEndsWithTheRelaunchsResult) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the launcher as another user";
  struct Case {
    const char* name;
    const char* authorization;
    std::string productInfo;
    std::vector<std::string> args;
    std::vector<std::string> helperAnswers;  // none: no helper tool installed
    int exitCode;
  };
  // An exit status keeps only the low eight bits, so -60006 is seen as 154: -60006 + 235 * 256 =
  // 154. The other results lie between 0 and 255 and come through unchanged. The two rows with 42
  // get there differently, one from the launcher itself and one from the elevated copy's return
  // code.
  const Case cases[] = {
      {"cancelled: -60006", "cancel", "", {"--applicationXmlPath=/none.xml"}, {}, 154},
      {"bless failing, the fallback cannot raise a user", "allow", "",
       {"--applicationXmlPath=/none.xml"}, {}, 24},
      {"no list and no product information", "allow", "-", {}, {}, 42},
      {"the elevated copy ended with 42", "allow", "", {"--applicationXmlPath=/none.xml"},
       {"<output><result>Success</result><retCode>42</retCode></output>"}, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    openTo(box, "nobody");
    LauncherBundle layout;
    layout.folder = kInstaller;
    layout.productInfo = c.productInfo;
    const std::string program = lumora::testing::layLauncherBundle(box, LAUNCHER_BUNDLE, layout);
    box.installProgram(kDesktopApp, STANDIN_DESKTOPAPP);
    // What a hand-off would start and load, so that one shows.
    box.installProgram("/bin/launchctl", LAUNCHCTL_STANDIN);
    box.writeFile(kAgent, "<plist version=\"1.0\"><dict><key>Label</key><string>a</string></dict></plist>");
    // Both record files are made in advance, empty and writable for others, so that a launch by
    // the user could be written down. The checks at the end then ask for empty content, not for a
    // missing file.
    box.writeFile(kLaunches, "");
    chmod(box.path(kLaunches).c_str(), 0666);
    box.writeFile(lumora::platform::files::kLaunchctlRecordFile, "");
    chmod(box.path(lumora::platform::files::kLaunchctlRecordFile).c_str(), 0666);
    box.writeFile(lumora::platform::auth::kSettingFile, std::string(c.authorization) + "\n");
    // Declared after the sandbox, so it is destroyed first, while the sandbox it uses still
    // exists. Rows without answers set up neither the tool nor its program file, which makes the
    // blessing fail.
    std::unique_ptr<ScriptedTool> tool;
    if (!c.helperAnswers.empty()) {
      box.writeFile(lumora::platform::servicemanagement::kHelperToolProgramFile, HELPERTOOL_PROGRAM);
      tool = std::make_unique<ScriptedTool>(box, c.helperAnswers);
    }
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const relaunch::Run run = runAs(box, argv, "nobody");
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output << logOf(box, "nobody");
    EXPECT_EQ(box.readFile(kLaunches), "") << "nothing is handed off";
    EXPECT_EQ(box.readFile(lumora::platform::files::kLaunchctlRecordFile), "");
  }
}
