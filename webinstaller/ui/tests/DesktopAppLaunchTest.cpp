// The hand-offs to the desktop service and the desktop app: their command
// lines as the desktop-app stub recorded them, the apps-loaded message, the
// desktop service's watchdog, and the product request file.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/plist/Plist.h"
#include "testing/Files.h"
#include "testing/RecordingLogger.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "utility/LogHooks.h"
#include "utility/ProcessUtils.h"
#include "utility/XMLParser1.h"
#include "webinstaller/core/QZDManager.h"
#include "webinstaller/core/WebInstallerSettings.h"
#include "webinstaller/ui/FeaturesData.h"
#include "webinstaller/ui/tests/WorkflowFixture.h"

namespace webinstaller::testing {
namespace {

namespace fs = std::filesystem;
using lumora::testing::waitUntil;
using Args = std::vector<std::string>;
using W = WorkflowManager;

constexpr const char* kDesktopApp = "/Applications/Utilities/Zarvo Lumora/ZQZ/Lumora.app/Contents/MacOS/Lumora";
constexpr const char* kCommon = "/Library/Application Support/Zarvo/Zarvo Desktop Common";
constexpr const char* kLaunches = "/private/var/db/lumora/Launches";

class DesktopAppLaunch : public WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    // The logger is a member of this fixture, so TearDown has to unset it before the fixture is
    // destroyed.
    KIVAUtils::SetLogger(nullptr, &log);
    box.installProgram(kDesktopApp, DESKTOPAPP_STANDIN);
    box.installProgram(std::string(kCommon) +
                           "/ZDS/Zarvo Desktop Service.app/Contents/MacOS/Zarvo Desktop Service",
                       DESKTOPAPP_STANDIN);
    context->workflowId = "wf-0";
    context->qbtInstallerWorkflowId = "wf-1";
    qzd = context->qzdManager.get();
  }
  void TearDown() override {
    // The context goes first because it holds the helper's channel, and the helper writes its
    // "end|" line only after that channel closes. Waiting before this call would run into the
    // timeout.
    ApplicationContext::deleteInstance();
    // A helper started here ends with the channel, before the sandbox goes.
    if (helperStarted) {
      EXPECT_TRUE(waitUntil([&] {
        return box.readFile("/private/var/db/lumora/ZORHelper/Record").find("end|") !=
               std::string::npos;
      }));
    }
    KIVAUtils::SetLogger(nullptr, nullptr);
    WorkflowTest::TearDown();
  }

  // Builds the plist from nothing, so the file holds just the values given. Call it before the
  // code that reads the setting.
  void settings(const std::map<std::string, std::string>& values) {
    lumora::platform::Plist plist;
    for (const auto& [k, v] : values) plist.setString(k, v);
    box.makeDir("/private/var/db/lumora");
    ASSERT_TRUE(plist.save(box.path(kWebInstallerSettingsPlist)));
  }
  // The stub's records: program name, then the arguments (the user id left out).
  std::vector<std::pair<std::string, Args>> launches() const {
    // No file yet means that nothing was launched, which is an empty list and not an error;
    // ARefusedReinitStartsNoService relies on this.
    std::vector<std::pair<std::string, Args>> out;
    if (!box.exists(kLaunches)) return out;
    std::istringstream lines(box.readFile(kLaunches));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream parts(line);
      for (std::string f; std::getline(parts, f, '|');) fields.push_back(f);
      // The first two fields are the program and the user id, so a shorter line is passed over;
      // begin() + 2 would otherwise run past the end. For example "Lumora|501|--a|--b" becomes
      // Lumora with the arguments --a and --b.
      if (fields.size() < 2) continue;
      out.emplace_back(fields[0], Args(fields.begin() + 2, fields.end()));
    }
    return out;
  }
  bool waitForLaunches(size_t n) {
    return waitUntil([&] { return launches().size() >= n; });
  }
  // The helper-process stand-in, started here, with the workflow's channel
  // to it open, as the parent holds it after the handshake.
  void openHelperChannel() {
    // The helper is started with the same pipe name that the handshake then uses. Tests that
    // expect the service to start call this first, because launchZDS() gives up when the helper
    // cannot be reinitialised.
    const std::string helper = box.installProgram(
        std::string(kCommon) + "/ElevationManager/Zarvo Installer", ZORHELPER_STANDIN);
    unsigned long error = 0, status = 0;
    ASSERT_TRUE(KIVAUtils::ProcessUtils::LaunchProcess(helper, {"--pipename=wxm-test-pipe"}, error,
                                                       false, status));
    // Set as soon as the process runs, so that TearDown waits for its end before the sandbox is
    // removed.
    helperStarted = true;
    ASSERT_TRUE(workflow->installHelper.handShakeWithZORHelper("wxm-test-pipe"));
  }
  static std::string value(const Args& args, const std::string& key) {
    for (const std::string& a : args)
      if (a.rfind(key, 0) == 0) return a.substr(key.size());
    return "<none>";
  }

  lumora::testing::RecordingLogger log;
  QZDManager* qzd = nullptr;
  bool helperStarted = false;
};

TEST_F(DesktopAppLaunch, CommandLinesAsTheProgramsReceivedThem) {
  openHelperChannel();
  // Nobody sends the apps-loaded message in this test, so the hidden launch waits 300 ms, times
  // out and is followed by the visible one.
  settings({{kSettingAppsLoadedMs, "300"}});
  workflow->setCurrentState(W::LAUNCH_ZDS);
  ASSERT_TRUE(qzd->launchZDS());
  EXPECT_TRUE(qzd->launchZDS());  // already running: nothing more starts
  // Waiting here makes sure the service's record is the first in the file, before the app writes
  // its own.
  ASSERT_TRUE(waitForLaunches(1));
  EXPECT_TRUE(log.contains("Zarvo Desktop Service is already launched"));
  const std::string bridge = qzd->helperBridgeName;
  ASSERT_FALSE(bridge.empty());
  const Args common = {"--mode=QZDI", "--qbtWorkflowID=wf-0", "--qbtInstallerWorkflowID=wf-1",
                       "--skipQZDUpdate=true"};

  workflow->setCurrentState(W::LAUNCH_QZD);
  EXPECT_TRUE(qzd->launchAppFromWorkflow());
  ASSERT_TRUE(waitForLaunches(3));
  const auto all = launches();
  // Exactly three: the service, the app hidden and the app visible. A second service from the
  // repeated launchZDS() would show up here.
  ASSERT_EQ(all.size(), 3u);
  // The path is chosen at run time, so it is taken from the hidden launch and used below to
  // compare the file that the stub read.
  const std::string request = value(all[1].second, "--inputXmlPath=");
  struct Expected {
    std::string program;
    Args args;
  };
  // Each program gets the common arguments first and its own after them; the comparison covers the
  // order too.
  auto with = [&](Args tail) {
    Args a = common;
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
  };
  const Expected expected[] = {
      {"Zarvo Desktop Service",
       with({"--helperBridgeName=" + bridge, "--appletID=AppsPanel_BL", "--appletVersion=1.0",
             "--inputXmlPath=" + value(all[0].second, "--inputXmlPath=")})},
      {"Lumora", with({"--showwindow=false", "--appletID=AppsPanel_BL", "--appletVersion=1.0",
                       "--inputXmlPath=" + request, "--zdsPrelaunched=true"})},
      {"Lumora", with({"--dims=0:0:0:0:0", "--zdsPrelaunched=true"})},
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(all[i].first, expected[i].program) << i;
    EXPECT_EQ(all[i].second, expected[i].args) << i;
  }
  EXPECT_TRUE(log.contains("Timeout while waiting for Apps loaded message."));
  // The service's REINIT reached the helper under the bridge name.
  EXPECT_TRUE(waitUntil([&] {
    // The name that the service got on its command line must be the one the helper was told,
    // otherwise the two could not meet.
    return box.readFile("/private/var/db/lumora/ZORHelper/Record").find("reinit|" + bridge) !=
           std::string::npos;
  }));
  // The stub read the request at the path on its command line.
  EXPECT_EQ(box.readFile("/private/var/db/lumora/ProductRequest"),
            lumora::testing::readWholeFile(request));
  // The request does not go under a fixed name directly in the temporary folder;
  // PlantedFilesAreNeitherFollowedNorUsed covers the reason.
  EXPECT_NE(request, box.path("/tmp/productInfo.xml"));
}

TEST_F(DesktopAppLaunch, DeepLinkArgumentsAndTheHelperBridgeWithoutTheService) {
  Json::Value root;
  // Values are percent-decoded, so "a%20b" arrives as "a b", while "%zz" is no valid escape and
  // stays as it is. Keys that match the installer's own arguments in any letter case, such as Dims
  // and inputxmlpath, are dropped, and so is a key with a space. The rest come out sorted by name.
  Json::Reader().parse(R"({"contextParams":{"deepLinkParams":{"zeta":"last","key":"a%20b",
      "alpha":"%zz","mode":"QZDX","Dims":"1:1","inputxmlpath":"/x","bad key":"v","dots.and-dash_1":"ok"}}})",
                       root);
  context->configXml.readContextParams(root);
  // No service started and no helper channel: a fresh bridge name is still passed.
  workflow->setCurrentState(W::LAUNCH_QZD);
  EXPECT_TRUE(qzd->launchZQZ(false, true, true, false));
  ASSERT_TRUE(waitForLaunches(1));
  const Args args = launches()[0].second;
  // The order is the installer's own arguments, the deep link ones, then the bridge.
  // zdsPrelaunched is false because no service was started.
  const Args expected = {"--mode=QZDI", "--qbtWorkflowID=wf-0", "--qbtInstallerWorkflowID=wf-1",
                         "--skipQZDUpdate=true", "--showwindow=false", "--zdsPrelaunched=false",
                         "--alpha=%zz", "--dots.and-dash_1=ok", "--key=a b", "--zeta=last",
                         "--helperBridgeName=" + value(args, "--helperBridgeName=")};
  EXPECT_EQ(args, expected);
  EXPECT_EQ(value(args, "--helperBridgeName=").size(), 36u);
  // A failed reinit is only logged here and the app still starts, unlike the service in the next
  // test.
  EXPECT_TRUE(log.contains("Failed to reinit second Install Helper"));
  for (const char* key : {"mode", "Dims", "inputxmlpath", "bad key"})
    EXPECT_TRUE(log.contains(std::string("Dropped deepLink param with key '") + key + "'")) << key;
}

// openHelperChannel() is left out on purpose, so the reinit has no helper to reach. The launch
// must then report failure, leave zdsLaunched unset and start no process.
TEST_F(DesktopAppLaunch, ARefusedReinitStartsNoService) {
  workflow->setCurrentState(W::LAUNCH_ZDS);
  EXPECT_FALSE(qzd->launchZDS());
  EXPECT_TRUE(log.contains("launchZDS: Failed to reinit second Install Helper"));
  EXPECT_FALSE(qzd->zdsLaunched);
  EXPECT_TRUE(launches().empty());
}

TEST_F(DesktopAppLaunch, AppsLoadedMessage) {
  // Ten minutes, far longer than the test waits, so the visible launch below can only come from
  // the message and not from the timeout.
  settings({{kSettingAppsLoadedMs, "600000"}});
  // With a waiter: the visible launch follows at once.
  workflow->setCurrentState(W::LAUNCH_QZD);
  // launchZQZ() blocks until the message or the timeout, so it needs its own thread. Waiting for
  // the first record shows that the hidden launch has happened before the message is given.
  std::thread launcher([&] { qzd->launchZQZ(true, false, false, false); });
  ASSERT_TRUE(waitForLaunches(1));
  qzd->onAppsLoaded();
  launcher.join();
  ASSERT_TRUE(waitForLaunches(2));
  EXPECT_TRUE(log.contains("Launch Lumora in visible mode"));
  EXPECT_EQ(workflow->getCurrentState(), W::LAUNCH_QZD);

  // Without one: the installer ends and relaunches, unless a product install failed.
  struct Case {
    int32_t state;
    int32_t after;
    bool relaunch;
  };
  // The failed install comes first because relaunchOnTerminate is not reset between the cases;
  // after the second one it stays true.
  const Case cases[] = {{W::PRODUCT_INSTALL_ERROR, W::PRODUCT_INSTALL_ERROR, false},
                        {W::INSTALLING_PRODUCT, W::TERMINATE_QBT, true}};
  for (const Case& c : cases) {
    workflow->setCurrentState(c.state);
    qzd->onAppsLoaded();
    EXPECT_EQ(workflow->getCurrentState(), c.after) << c.state;
    EXPECT_EQ(workflow->relaunchOnTerminate, c.relaunch) << c.state;
  }
}

TEST_F(DesktopAppLaunch, TheWatchdogFailsOnlyAWaitingAsyncInstall) {
  openHelperChannel();
  // The spans below are measured against this period: 3500 ms is more than two of them, and so is
  // the four-second loop of resets.
  settings({{kSettingZdsWatchdogMs, "1500"}});
  workflow->setCurrentState(W::LAUNCH_ZDS);
  ASSERT_TRUE(qzd->launchZDS());
  // Several periods pass in the states before the async install: nothing moves.
  const auto quiet = [&](int32_t state, std::chrono::milliseconds span) {
    workflow->setCurrentState(state);
    return !waitUntil([&] { return workflow->getCurrentState() != state; }, span);
  };
  EXPECT_TRUE(quiet(W::LAUNCH_ZDS, std::chrono::milliseconds(3500)));
  EXPECT_TRUE(quiet(W::INSTALL_ASYNC_PRODUCT, std::chrono::milliseconds(3500)));
  // Progress resets keep the waiting install going.
  workflow->setCurrentState(W::INSTALLING_ASYNC_PRODUCT);
  // A reset about every 100 ms for 4 s. Without them the 1500 ms watchdog would have failed the
  // install well before the loop ends.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (std::chrono::steady_clock::now() < until) {
    qzd->resetZDSTimer();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(workflow->getCurrentState(), W::INSTALLING_ASYNC_PRODUCT);
  EXPECT_TRUE(log.contains("inside resetZDSTimer, Timer Reset."));
  // Silence fails the product: its alert, never the next step.
  EXPECT_TRUE(waitUntil([&] { return workflow->getCurrentState() == W::PRODUCT_INSTALL_ERROR; }));
  EXPECT_TRUE(log.contains("inside zdsWaitingThreadProc, Async Progress waiting timeout."));
  EXPECT_TRUE(log.contains("Showing errorAlert for 217"));
}

// ---- The product request file ----

class ProductRequest : public WorkflowTest {
 protected:
  // Only the paths are set. The folder is not created here, since creating it with the right owner
  // and mode is part of what createProductXml() has to do.
  void SetUp() override {
    WorkflowTest::SetUp();
    folder = box.path("/tmp/request-folder");
    path = folder + "/productInfo.xml";
  }
  // The root's children: name=text, in order; refProductList with its children.
  std::vector<std::string> elements() {
    // The parser is used just to show that the file is readable XML; the order and contents come
    // from flatChildren(), which works on the raw text.
    std::vector<std::string> out;
    KIVAUtils::XMLParser1 xml;
    if (!xml.initWithXMLPath(path)) return {"<unreadable>"};
    flatChildren(lumora::testing::readWholeFile(path), out);
    return out;
  }
  // A small reader of the flat document this writer makes.
  static void flatChildren(const std::string& text, std::vector<std::string>& out) {
    // Reads one level of elements by searching for tags, with no support for attributes or for an
    // element nested in one of the same name. That suffices for this writer and must be extended
    // if its output grows.
    size_t at = text.find("<product_info>");
    if (at == std::string::npos) return;
    // 14 is the length of "<product_info>", and the 15 below that of its closing tag.
    at += 14;
    while (true) {
      const size_t open = text.find('<', at);
      if (open == std::string::npos || text.compare(open, 15, "</product_info>") == 0) return;
      const size_t close = text.find('>', open);
      std::string name = text.substr(open + 1, close - open - 1);
      // A self-closing element such as <context_params/> is reported as "context_params=", the
      // same as an empty pair of tags, so a case need not care which form was written.
      if (!name.empty() && name.back() == '/') {
        name.pop_back();
        out.push_back(name + "=");
        at = close + 1;
        continue;
      }
      const std::string end = "</" + name + ">";
      const size_t finish = text.find(end, close);
      std::string inner = text.substr(close + 1, finish - close - 1);
      if (name == "refProductList") {
        std::string list;
        // 12 is the length of "<refProduct>". Two entries A and B become "A,B", and a list without
        // entries becomes an empty text.
        for (size_t p = inner.find("<refProduct>"); p != std::string::npos;
             p = inner.find("<refProduct>", p + 1))
          list += (list.empty() ? "" : ",") + inner.substr(p + 12, inner.find("</refProduct>", p) - p - 12);
        inner = list;
      }
      out.push_back(name + "=" + inner);
      at = finish + end.size();
    }
  }

  std::string folder;
  std::string path;
};

// Writes the request for one combination of configuration, state and flags at a time and compares
// the complete list of elements, so order and absence count as well.
TEST_F(ProductRequest, ElementsFollowTheRunsFacts) {
  struct Case {
    const char* what;
    std::string config;
    int32_t state;
    // Copied to productInfoSent, stubMode and updateMode before the file is written.
    bool sent, stub, update;
    std::vector<std::string> refProducts;
    std::vector<std::string> expected;
  };
  const std::string tail = "context_com_name=QZI|context_origin=QZI|context_qzd_installation_mode=fresh|showCME=true";
  auto split = [](const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string p; std::getline(in, p, '|');) v.push_back(p);
    return v;
  };
  const std::string base = "<locale>fr_FR</locale><context_guid>G-1</context_guid><userGuid>U-1</userGuid><actionList>show</actionList>";
  // KQZK is never written as QRPCode; a secondary code takes its place if there is one. Other
  // codes are written in capitals, phsp as PHSP. The service launch omits refProductList even
  // though A is set. Once a request was sent the user guid is left out, and an in-app install
  // loses its code too. A given origin is extended, web becoming web:QZI.
  const std::vector<Case> cases = {
      {"desktop app only, no secondary code", "<config><qrpCode>KQZK</qrpCode>" + base + "</config>",
       W::LAUNCH_QZD, false, false, false, {},
       split("refProductList=|actionList=show|locale=fr_FR|context_guid=G-1|context_params=|context_user_guid=U-1|" + tail)},
      {"desktop app only, secondary code",
       "<config><qrpCode>KQZK</qrpCode><secondaryQrpCode>ILST</secondaryQrpCode>" + base + "</config>",
       W::LAUNCH_QZD, false, false, false, {"A", "B"},
       split("QRPCode=ILST|refProductList=A,B|actionList=show|locale=fr_FR|context_guid=G-1|context_params=|context_user_guid=U-1|" + tail)},
      {"desktop service launch", "<config><qrpCode>phsp</qrpCode>" + base + "</config>", W::LAUNCH_ZDS,
       false, false, true, {"A"},
       split("QRPCode=PHSP|actionList=show|locale=fr_FR|context_guid=G-1|context_params=|context_user_guid=U-1|"
             "context_com_name=QZI|context_origin=QZI|context_qzd_installation_mode=update|showCME=true")},
      {"second request of an in-app install",
       "<config><qrpCode>PHSP</qrpCode><isInAppInstaller>true</isInAppInstaller>" + base + "</config>",
       W::LAUNCH_QZD, true, false, false, {},
       split("refProductList=|actionList=show|locale=fr_FR|context_guid=G-1|context_params=|" + tail)},
      {"second request elsewhere", "<config><qrpCode>PHSP</qrpCode>" + base + "</config>", W::LAUNCH_QZD,
       true, false, false, {},
       split("QRPCode=PHSP|refProductList=|actionList=show|locale=fr_FR|context_guid=G-1|context_params=|" + tail)},
      {"stub run, names and origin",
       "<config><qrpCode>KQZK</qrpCode><contextSvcName>svc</contextSvcName><contextOrigin>web</contextOrigin>" +
           base + "</config>",
       W::LAUNCH_QZD, false, true, false, {},
       split("refProductList=|actionList=show|locale=fr_FR|context_guid=G-1|context_params=|context_user_guid=U-1|"
             "context_com_name=AppStore-Mac:QZD|context_svc_name=svc|context_origin=web:QZI|"
             "context_qzd_installation_mode=fresh|showCME=true")},
  };
  for (const Case& c : cases) {
    // The context is shared by all cases, so each one sets the configuration, the state, the three
    // flags and the product list anew.
    context->configXml.initWithXml(c.config);
    workflow->setCurrentState(c.state);
    context->qzdManager->productInfoSent = c.sent;
    context->stubMode = c.stub;
    context->updateMode = c.update;
    {
      // refProductList is guarded by valuesLock; the block releases it before createProductXml()
      // runs.
      std::lock_guard<std::mutex> hold(context->valuesLock);
      context->featuresData->refProductList = c.refProducts;
    }
    ASSERT_TRUE(context->configXml.createProductXml(path, true, true)) << c.what;
    EXPECT_EQ(elements(), c.expected) << c.what << "\n" << lumora::testing::readWholeFile(path);
  }
  // The last case leaves the stub mode on, and it is not to reach the teardown.
  context->stubMode = false;
}

TEST_F(ProductRequest, TheFileIsPrivateToTheConsoleUser) {
  context->configXml.initWithXml("<config><qrpCode>PHSP</qrpCode></config>");
  // The folder and the file must belong to the console user and not to the process that writes
  // them. Handing them to uid 65534 needs superuser rights, so the test has to run with them.
  box.setConsoleUser("nobody");
  ASSERT_TRUE(context->configXml.createProductXml(path, false, true));
  struct stat st {};
  // lstat does not follow a link, so a link in place of the folder or the file would be seen as
  // such. The mask 07777 removes the file type and keeps the permission and special bits.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, 65534u);
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 65534u);
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// Puts something in the way before the request is written. A link at the file's name is replaced
// by a regular file; an unsuitable folder makes the call fail. In both situations the target
// outside keeps its content.
TEST_F(ProductRequest, PlantedFilesAreNeitherFollowedNorUsed) {
  context->configXml.initWithXml("<config><qrpCode>PHSP</qrpCode></config>");
  const std::string elsewhere = box.makeDir("/Users/Shared/elsewhere");
  box.writeFile("/Users/Shared/elsewhere/target", "keep");
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool written;
  };
  const Case cases[] = {
      {"a link at the file's name", [&] {
         fs::create_directories(folder);
         // create_directories leaves the mode to the umask, so it is set explicitly. With owner
         // and mode in order, the link is the one unusual thing in this case.
         chmod(folder.c_str(), 0700);
         fs::create_symlink(elsewhere + "/target", path);
       }, true},
      {"the folder a link", [&] { fs::create_directory_symlink(elsewhere, folder); }, false},
      {"the folder another user's", [&] {
         // The mode is the accepted 0700, so the foreign owner alone must cause the refusal.
         fs::create_directories(folder);
         chmod(folder.c_str(), 0700);
         ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
       }, false},
      {"the folder open to others", [&] {
         // Here the owner is right and the mode alone must cause the refusal.
         fs::create_directories(folder);
         chmod(folder.c_str(), 0755);
       }, false},
  };
  for (const Case& c : cases) {
    // remove_all deletes a link itself and not what it points to, so the linked folder of an
    // earlier case does not take elsewhere with it.
    fs::remove_all(folder);
    c.plant();
    EXPECT_EQ(context->configXml.createProductXml(path, false, true), c.written) << c.what;
    EXPECT_EQ(box.readFile("/Users/Shared/elsewhere/target"), "keep") << c.what;
    // Would catch a file written through the linked folder, which the unchanged target alone does
    // not show.
    EXPECT_FALSE(fs::exists(elsewhere + "/productInfo.xml")) << c.what;
    if (c.written) {
      EXPECT_FALSE(fs::is_symlink(path)) << c.what;
    }
  }
  // The fixed name of the temporary folder is never used.
  const std::string fixed = box.path("/tmp/productInfo.xml");
  // A link at the name that getProductXMLArguments() must not pick. The path it chose is in the
  // last argument, and the target shows that nothing was written through the link.
  fs::create_symlink(elsewhere + "/target", fixed);
  std::vector<std::string> args;
  ASSERT_TRUE(context->qzdManager->getProductXMLArguments(args, true));
  EXPECT_NE(args.back(), "--inputXmlPath=" + fixed);
  EXPECT_EQ(box.readFile("/Users/Shared/elsewhere/target"), "keep");
}

}  // namespace
}  // namespace webinstaller::testing
