// The hand-off to the desktop app or the older application manager, with
// the desktop-app stand-in recording how it was started.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/app/QBTIngestWrapper.h"
#include "launcher/app/QBTSessionProxy.h"
#include "launcher/app/ViewMediator.h"
#include "launcher/app/WorkflowManager.h"
#include "testing/LauncherBundle.h"
#include "testing/Sandbox.h"

using launcher::WorkflowManager;

namespace {

constexpr const char* kDesktopApp =
    "/Applications/Utilities/Zarvo Lumora/ZQZ/Lumora.app/Contents/MacOS/Lumora";
constexpr const char* kOlderManager =
    "/Applications/Utilities/Zarvo Application Manager/core/Zarvo Application Manager.app/"
    "Contents/MacOS/VonApp";
// One line per start, with fields parted by '|': the program name, the user id, then the arguments
// in the order received.
constexpr const char* kLaunches = "/private/var/db/lumora/Launches";

// Keeps empty fields, also the last one: "a|b|" gives "a", "b" and "". Arguments are compared by
// position, so a dropped empty field would shift all that follow.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
    parts.push_back(line.substr(start, bar - start));
  parts.push_back(line.substr(start));
  return parts;
}

struct HandOff {
  // Declared first, so it is destroyed last: the session, the mediator and the workflow are gone
  // before their sandbox.
  lumora::testing::Sandbox box;
  QBTSessionProxy session;
  ViewMediator mediator;
  WorkflowManager workflow;
  explicit HandOff(const std::string& osVersion = "12.6") {
    box.setOSVersion(osVersion, "X");
    lumora::testing::keepLauncherServicesOnLoopback(box);
    mediator.bind(&session, &session.utils, &session.viewHandles);
    // EXPECT, not ASSERT: a fatal assertion returns from its function and cannot be used in a
    // constructor.
    EXPECT_TRUE(workflow.init(&session, &mediator));
    setenv("LUMORA_ROOT", box.root().c_str(), 1);
  }
  // As the facade does at the end of a run: the ingest client that
  // workflow.init started ends with its sandbox.
  ~HandOff() { QBTIngestWrapper::finalize(); }
};

// Its id APL and version 2.0 differ from the values expected on the command line, so a launch that
// passed them on there would fail the comparison. APL has to turn up in the fresh input XML
// instead.
const std::string kApplet =
    "<product_info><appletID>APL</appletID><appletVersion>2.0</appletVersion>"
    "<locale>fr_FR</locale></product_info>";

}  // namespace

TEST(HandOff, TheTargetAndItsArgumentsInOrder) {
  struct Case {
    const char* name;
    const char* os;
    std::string productInfo;
    std::vector<std::string> options;
    const char* program;
    bool freshInputXml;
    // Eight fixed arguments come first, then the launcher's own options sorted by name, not in the
    // order given. An option --inputXmlPath fills the fixed argument and is not repeated at the
    // end, while --userGuid and the workflow ids appear in both places.
    std::vector<std::string> expected;  // "XML" stands for the fresh input XML's path
  };
  const Case cases[] = {
      {"desktop app, launcher mode 1", "12.6", kApplet, {"--userGuid=U1", "--workflowId=W"},
       kDesktopApp, true,
       {"--appletID=AppsPanel_BL", "--workflow=QZM_workflow_launch", "--appletVersion=1.0",
        "--mode=QBT", "--qbtWorkflowID=W", "--qbtInstallerWorkflowID=", "--userGuid=U1",
        "--inputXmlPath=XML", "--userGuid=U1", "--workflowId=W"}},
      {"desktop app, mode 0 with an input XML option", "12.6", "<product_info/>",
       {"--inputXmlPath=/x.xml", "--workflowId=W", "--qbtInstallerWorkflowID=I"}, kDesktopApp,
       false,
       {"--appletID=AppsPanel_BL", "--workflow=QZM_workflow_launch", "--appletVersion=1.0",
        "--mode=QBT", "--qbtWorkflowID=W", "--qbtInstallerWorkflowID=I", "--userGuid=",
        "--inputXmlPath=/x.xml", "--qbtInstallerWorkflowID=I", "--workflowId=W"}},
      {"older manager keeps the applet id", "10.6", kApplet,
       {"--workflowId=W", "--qbtInstallerWorkflowID=I"}, kOlderManager, true,
       {"--appletID=QZM_UI", "--workflow=QZM_workflow_launch", "--appletVersion=1.0",
        "--mode=QBT", "--qbtWorkflowID=W", "--qbtInstallerWorkflowID=I", "--userGuid=",
        "--inputXmlPath=XML", "--qbtInstallerWorkflowID=I", "--workflowId=W"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandOff h(c.os);
    h.box.installProgram(c.program, STANDIN_DESKTOPAPP);
    // The pointers borrow the strings of c.options, which outlive the launch.
    std::vector<const char*> argv = {"launcher"};
    for (const auto& o : c.options) argv.push_back(o.c_str());
    h.session.setCmdLineArg(static_cast<int>(argv.size()), argv.data());
    h.workflow.setQBTInstallationMode();
    // Has to come before the launch, since the fresh input XML is made from this product
    // information.
    ASSERT_TRUE(h.session.productInfo.initialize(c.productInfo, false));
    ASSERT_TRUE(h.workflow.launchQZMAppletWithParams());
    const std::string line = h.box.readFile(kLaunches);
    // Only the first start counts. Without a line break find gives npos, and substr then takes the
    // whole text.
    std::vector<std::string> got = split(line.substr(0, line.find('\n')));
    ASSERT_GE(got.size(), 2u);
    got.erase(got.begin(), got.begin() + 2);  // program name and user id
    std::vector<std::string> expected = c.expected;
    // Stops at the shorter list, so a wrong number of arguments is reported by the comparison
    // below instead of reading past an end.
    for (size_t i = 0; i < expected.size() && i < got.size(); ++i) {
      // The file name differs from run to run, so the path is checked by its place under the
      // root's tmp and by its content. The real argument then replaces the placeholder, which
      // leaves the final comparison to check the position.
      if (expected[i] == "--inputXmlPath=XML") {
        const std::string path = got[i].substr(std::string("--inputXmlPath=").size());
        EXPECT_EQ(path.rfind(h.box.path("/tmp/"), 0), 0u) << path;
        EXPECT_NE(h.box.readFile(path.substr(h.box.root().size())).find("<appletID>APL</appletID>"),
                  std::string::npos);
        expected[i] = got[i];
      }
      // Matches only the bare name of the first case, which gives no installer workflow id. The
      // other cases expect "=I", do not enter here and are compared exactly.
      if (expected[i] == "--qbtInstallerWorkflowID=" &&
          got[i].rfind("--qbtInstallerWorkflowID=", 0) == 0)
        expected[i] = got[i];  // the process's current id of type 1
    }
    EXPECT_EQ(got, expected) << line;
    EXPECT_EQ(h.session.launcherMode, c.freshInputXml ? 1 : 0);
  }
}

TEST(HandOff, AnInputXmlPathOutsideTheRootsTmpOrThroughALinkWritesNothing) {
  HandOff h;
  ASSERT_TRUE(h.session.productInfo.initialize(kApplet, false));
  const std::string guid = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
  h.box.makeDir("/Users/Shared/elsewhere");
  h.box.writeFile("/Users/Shared/target", "kept");
  // The link's own name is a GUID directly in tmp, so being a link is the only thing that can rule
  // it out.
  std::filesystem::create_symlink(h.box.path("/Users/Shared/target"),
                                  h.box.path("/tmp/0B4E28BA-2FA1-11D2-883F-0016D3CCA427"));
  struct Case {
    const char* name;
    std::string path;
    bool written;
  };
  // Each refused path breaks one condition alone: the folder, the shape of the name, or being a
  // plain file.
  const Case cases[] = {
      {"a GUID file of tmp", h.box.path("/tmp/" + guid), true},
      {"outside tmp", h.box.path("/Users/Shared/elsewhere/" + guid), false},
      {"not GUID-shaped", h.box.path("/tmp/input.xml"), false},
      {"a link", h.box.path("/tmp/0B4E28BA-2FA1-11D2-883F-0016D3CCA427"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.session.qzmInputXmlPath = c.path;
    std::string path;
    EXPECT_EQ(h.workflow.createQZMInputXmlFromProductXml(path), c.written);
    // lstat looks at the entry itself, so a link in the file's place would not pass for the file.
    struct stat st {};
    if (c.written) {
      ASSERT_EQ(lstat(c.path.c_str(), &st), 0);
      // The mask also keeps the setuid, setgid and sticky bits, so any of them set would fail as
      // well.
      EXPECT_EQ(st.st_mode & 07777, 0644u);
      EXPECT_EQ(path, c.path);
    } else if (std::string(c.name) != "a link") {
      // The link case is left out because lstat finds the link that the test made; the target's
      // content, read after the loop, covers it.
      EXPECT_NE(lstat(c.path.c_str(), &st), 0);
    }
  }
  EXPECT_EQ(h.box.readFile("/Users/Shared/target"), "kept");
}
