// The mediators' shared part: error events, the temporary folder, the
// product resources of each mode and the shared folder's permissions.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "installengine/core/ConfigXml.h"
#include "installengine/log/EngineLog.h"
#include "installengine/core/MessageGateway.h"
#include "installengine/core/tests/RecordingAnalytics.h"
#include "installengine/ui/ESDMetaData.h"
#include "installengine/ui/ViewMediatorBase.h"
#include "platform/task/Task.h"
#include "testing/OtherUser.h"
#include "testing/Sandbox.h"
#include "testing/ZipWriter.h"

namespace fs = std::filesystem;
using lumora::testing::Sandbox;

namespace {

// The probe as <folder>/Installer.app/Contents/MacOS/Probe, run with `args`;
// its output lines.
std::vector<std::string> runProbe(Sandbox& box, const std::string& folder,
                                  const std::vector<std::string>& args) {
  // The probe sits inside a bundle laid out in the sandbox, so it finds its resources around
  // itself. Being a separate process, it also gets its own temporary folder, which
  // ViewMediatorBase makes once per process.
  const std::string exe = box.installProgram(folder + "/Installer.app/Contents/MacOS/Probe", MEDIATOR_PROBE);
  std::string out;
  // Starts as a failure value, so a run that never sets it can't pass the check for 0.
  int status = -1;
  EXPECT_TRUE(lumora::platform::Task::run(exe, args, lumora::platform::Task::Output::kStandardOutput,
                                          out, status));
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives the two overrides empty bodies so that the shared part can be tested without a user
// interface or incoming messages.
class Mediator : public ViewMediatorBase {
 public:
  using ViewMediatorBase::ViewMediatorBase;
  void loadUI() override {}
  void handleMessage(const std::string&, const std::string&) override {}
};

// The lookup depends on mode and code only, so the other constructor arguments may be null. An
// empty result means the code has no event type in that mode.
std::string eventType(ApplicationMode mode, const std::string& code) {
  Mediator m(nullptr, nullptr, mode, nullptr, nullptr);
  std::string type;
  m.getEventTypeFromVXErrorCode(code, type);
  return type;
}

// Code "150" shows the effect of the mode: UpdateError when updating, InstallationError for a
// product and no type in EsdHelper. Download code "113" gives DownloadError in both product and
// update mode. Codes outside the known groups, and text such as "abc" that is no number, fall back
// to GenericError.
TEST(ViewMediatorBase, ErrorCodesGiveTheirEventTypeByMode) {
  struct Case {
    ApplicationMode mode;
    const char* code;
    const char* type;
  };
  const Case cases[] = {
      {ApplicationMode::EsdUpdate, "150", "UpdateError"},
      {ApplicationMode::EsdHelper, "150", ""},
      {ApplicationMode::KelpPackageDownload, "102", ""},
      {ApplicationMode::EsdProduct, "150", "InstallationError"},
      {ApplicationMode::EsdSuite, "189", "InstallationError"},
      {ApplicationMode::WXMInstall, "128", "InstallationError"},
      {ApplicationMode::EsdUninstall, "176", "UninstallError"},
      {ApplicationMode::EsdProduct, "113", "DownloadError"},
      {ApplicationMode::EsdUpdate, "113", "DownloadError"},
      {ApplicationMode::EsdHelper, "126", "DownloadError"},
      {ApplicationMode::EsdProduct, "114", "ExtractionError"},
      {ApplicationMode::EsdUninstall, "127", "ExtractionError"},
      {ApplicationMode::EsdProduct, "111", "GenericError"},
      {ApplicationMode::EsdProduct, "101", "GenericError"},
      {ApplicationMode::EsdProduct, "190", "GenericError"},
      {ApplicationMode::EsdProduct, "148", "GenericError"},
      {ApplicationMode::EsdProduct, "abc", "GenericError"},
      {ApplicationMode::EsdProduct, "", "GenericError"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(eventType(c.mode, c.code), c.type)
        << "mode " << static_cast<int>(c.mode) << " code '" << c.code << "'";
}

// The workflow type decides whether an event is sent, and retryable decides whether it is fatal.
// In the same update mode ZqzInstall reports "150" as InstallationError and ProductInstall as
// UpdateError. A retryable error gets the suffix and leaves the fatal flag unset; PackageDownload
// and Other send nothing and never set it.
TEST(ViewMediatorBase, ErrorEventsByWorkflowTypeAndTheFatalFlag) {
  struct Case {
    ErrorWorkflowType type;
    bool retryable;
    const char* event;  // nullptr: none
    bool fatal;
  };
  const Case cases[] = {
      {ErrorWorkflowType::ZqzInstall, false, "error 5 0 InstallationError 150 sub", true},
      {ErrorWorkflowType::ZqzInstall, true, "error 5 0 InstallationError 150 sub retryable", false},
      {ErrorWorkflowType::ProductInstall, false, "error 12 0 UpdateError 150 sub", true},
      {ErrorWorkflowType::ProductInstall, true, "error 12 0 UpdateError 150 sub retryable", false},
      {ErrorWorkflowType::PackageDownload, false, nullptr, false},
      {ErrorWorkflowType::Other, false, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // New for each case, so recorded() holds this case's events alone. The same goes for the
    // mediator and its fatal flag.
    RecordingAnalytics analytics(ApplicationMode::EsdUpdate, nullptr, nullptr, nullptr);
    Mediator m(nullptr, nullptr, ApplicationMode::EsdUpdate, &analytics, nullptr);
    m.sendErrorEvent("150", "sub", c.type, c.retryable);
    // Stays empty when the case names no event, so the comparison then proves that nothing was
    // recorded.
    std::vector<std::string> expected;
    if (c.event) expected.push_back(c.event);
    EXPECT_EQ(analytics.recorded(), expected);
    EXPECT_EQ(m.isFatalErrorReported(), c.fatal);
  }
}

// Outlives a single test, so a test clears it before installing captureLog.
std::vector<std::string> logLines;
// Stores level, component and text, such as "20 ViewMediatorBase Send message ...", and drops the
// other arguments. Text beyond 4095 characters is cut.
void captureLog(int32_t level, const char*, const char* component, const char*, const char*,
                const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  logLines.push_back(std::to_string(level) + " " + component + " " + buffer);
}

// The gateway is null, so the log line is the only thing observed. Both secrets turn into the same
// four asterisks, which hides their lengths, while isBrowserSignIn stays readable.
TEST(ViewMediatorBase, TheLogLineOfASentMessageMasksCodesAndPasswords) {
  logLines.clear();
  kLogMessageFnPtr = captureLog;
  Mediator m(nullptr, nullptr, ApplicationMode::EsdProduct, nullptr, nullptr);
  m.sendMessage(MessageTarget::Workflow, "signInComplete",
                "<messageData><code>c0de-123</code><isBrowserSignIn>true</isBrowserSignIn>"
                "<password>s3cret</password></messageData>");
  // The hook is removed before the checks, because a failed ASSERT would leave the test with it
  // still installed.
  kLogMessageFnPtr = nullptr;
  ASSERT_EQ(logLines.size(), 1u);
  EXPECT_EQ(logLines[0],
            "20 ViewMediatorBase Send message to message gateway. Message: 'signInComplete' "
            "MessageData: '<messageData><code>****</code><isBrowserSignIn>true</isBrowserSignIn>"
            "<password>****</password></messageData>'");
}

// The folder belongs to the process and not to an object: asking through the class and through a
// new mediator must give the same path.
TEST(ViewMediatorBase, TheTemporaryFolderIsMadeOncePerProcess) {
  Sandbox box;
  const std::string first = ViewMediatorBase::getTempLocation();
  EXPECT_TRUE(fs::is_directory(first));
  EXPECT_EQ(fs::path(first).filename().string().size(), 36u);
  Mediator other(nullptr, nullptr, ApplicationMode::EsdProduct, nullptr, nullptr);
  EXPECT_EQ(other.getTempLocation(), first);
}

// ---------------------------------------------------------------- shared folder

mode_t modeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Folders become 01777, so everyone can add entries but the sticky bit lets users remove only
// their own; files under "Installer" become 0644. The starting modes are set apart from the
// expected ones, such as 0777 for the script, so that a file left alone by mistake is noticed.
TEST(ViewMediatorBase, SharedFolderPermissionsOpenFoldersButNoFile) {
  Sandbox box;
  const std::string shared = box.makeDir("/Users/Shared/Zarvo");
  const std::string icon = box.writeFile("/Users/Shared/Zarvo/Installer/Icons/P_1/appIcon.png", "i");
  const std::string script = box.writeFile("/Users/Shared/Zarvo/Installer/Icons/P_1/run.sh", "x");
  const std::string other = box.writeFile("/Users/Shared/Zarvo/Other/keep.txt", "k");
  chmod(script.c_str(), 0777);
  chmod(other.c_str(), 0600);
  const std::string outside = box.writeFile("/tmp/outside.txt", "o");
  chmod(outside.c_str(), 0600);
  // The link lies inside the tree being changed and its target outside it. A chmod that followed
  // it would turn 0600 into 0644.
  fs::create_symlink(outside, box.path("/Users/Shared/Zarvo/Installer/Icons/P_1/link"));

  EXPECT_TRUE(ViewMediatorBase::setPermissionsOnZSF());
  EXPECT_EQ(modeOf(shared), 01777u);
  for (const char* folder : {"/Installer", "/Installer/Icons", "/Installer/Icons/P_1"})
    EXPECT_EQ(modeOf(shared + folder), 01777u) << folder;
  EXPECT_EQ(modeOf(icon), 0644u);
  EXPECT_EQ(modeOf(script), 0644u);
  EXPECT_EQ(modeOf(other), 0600u);    // outside "Installer"
  EXPECT_EQ(modeOf(outside), 0600u);  // not through the link
}

// Here the shared folder itself is a link made by another user. The call must return false and
// leave the link's target as it was.
TEST(ViewMediatorBase, SharedFolderPermissionsNeverGoThroughALinkAnotherUserPlanted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant the link as another user";
  lumora::testing::OtherUser nobody;
  ASSERT_TRUE(lumora::testing::nobodyUser(nobody));
  Sandbox box;
  const std::string users = box.path("/Users/Shared");
  // World-writable with the sticky bit, so the other user is able to create an entry here.
  ASSERT_EQ(chmod(users.c_str(), 01777), 0);
  // Root's own tree, laid out as the shared folder would be.
  const std::string victim = box.makeDir("/private/victim");
  // The target has an "Installer" folder of its own, so going through the link would find
  // something to change and the snapshots would differ.
  const std::string secret = box.writeFile("/private/victim/Installer/secret", "root's own");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const auto before = lumora::testing::folderSnapshot(victim);
  // The link is created relative to the open folder descriptor while acting as the other user, so
  // it belongs to that user and not to root.
  ASSERT_TRUE(lumora::testing::asOtherUser(
      nobody, users, [&](int fd) { return symlinkat(victim.c_str(), fd, "Zarvo") == 0; }));
  EXPECT_FALSE(ViewMediatorBase::setPermissionsOnZSF());
  EXPECT_EQ(lumora::testing::folderSnapshot(victim), before);
}

// Checks two stages: first with no shared folder, then with the folder but no "Installer" inside
// it. Both must be reported as failures.
TEST(ViewMediatorBase, SharedFolderPermissionsFailWithoutTheInstallerTree) {
  Sandbox box;
  EXPECT_FALSE(ViewMediatorBase::setPermissionsOnZSF());  // no shared folder yet
  box.makeDir("/Users/Shared/Zarvo");
  EXPECT_FALSE(ViewMediatorBase::setPermissionsOnZSF());
}

// A file is accepted if it belongs to the current user or root, neither group nor others can write
// to it, and no linked folder leads to it. 0664 fails through the group's write bit and 0646
// through that of the others.
TEST(ViewMediatorBase, OnlyTrustedSharedFilesAreUsed) {
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;
    bool linked;
    bool trusted;
  };
  const Case cases[] = {
      {"own and 0644", 0644, geteuid(), false, true},
      {"root's", 0644, 0, false, true},
      {"another user's", 0644, 54321, false, false},
      {"writable by the group", 0664, geteuid(), false, false},
      {"writable by others", 0646, geteuid(), false, false},
      {"behind a linked folder", 0644, geteuid(), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    // Built elsewhere first, then either moved into the icons folder or reached through a link
    // there. The path being checked is therefore the same in all cases.
    const std::string file = box.writeFile("/tmp/real/P_1/appIcon.png", "i");
    chmod(file.c_str(), c.mode);
    // A group of -1 leaves the group unchanged. Giving a file to another owner needs root, and the
    // ASSERT ends the test where that is refused.
    ASSERT_EQ(lchown(file.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    box.makeDir("/Users/Shared/Zarvo/Installer/Icons");
    const std::string icons = box.path("/Users/Shared/Zarvo/Installer/Icons");
    if (c.linked)
      fs::create_symlink(box.path("/tmp/real/P_1"), icons + "/P_1");
    else
      fs::rename(box.path("/tmp/real/P_1"), icons + "/P_1");
    EXPECT_EQ(ViewMediatorBase::isTrustedSharedFile(icons + "/P_1/appIcon.png"), c.trusted);
  }
}

// ---------------------------------------------------------------- product resources

const char* const kMedia = "/Volumes/Media";
const char* const kShared = "/Users/Shared/Zarvo/Installer/Icons";

// Lays out a medium with the installer's bundle and the product's files beside it, and lets the
// probe prepare the resources in its own process. Each source has its own content, such as
// "installer-icon" or "product-icon", so reading a result tells where it was copied from.
class Resources : public ::testing::Test {
 public:
  Resources() {
    box_.installProgram("/usr/bin/ditto", DITTO_STANDIN);
    resource("main.html", "<main>");
    resource("images/appIcon.png", "installer-icon");
    resource("images/appIcon2x.png", "installer-icon-2x");
  }
  // Puts a file inside the installer's bundle, whereas media() puts one beside the bundle on the
  // same volume.
  void resource(const std::string& name, const std::string& content) {
    box_.writeFile(std::string(kMedia) + "/Installer.app/Contents/Resources/" + name, content);
  }
  void media(const std::string& name, const std::string& content) {
    box_.writeFile(std::string(kMedia) + "/" + name, content);
  }
  // Sets 0644 explicitly so the result doesn't depend on the umask; a file writable by others
  // would not be taken from the shared folder. Tests that need a refused file change it
  // afterwards.
  std::string shared(const std::string& name, const std::string& content) {
    const std::string path = box_.writeFile(std::string(kShared) + "/" + name, content);
    chmod(path.c_str(), 0644);
    return path;
  }
  std::string sharedPath(const std::string& name) const {
    return box_.path(std::string(kShared) + "/" + name);
  }
  // Runs the preparation; the temporary folder and the mapped carousel page.
  std::pair<std::string, std::string> prepare(ApplicationMode mode, const std::string& extra = "") {
    // The product is "PHSP" with version 24.1 and base version 24, so its shared folder is either
    // "PHSP_24.1" or "PHSP_24".
    std::vector<std::string> args{"resources", std::to_string(static_cast<int>(mode)), "PHSP",
                                  "24.1", "24", "osx10-64"};
    if (!extra.empty()) args.push_back(extra);
    const std::vector<std::string> lines = runProbe(box_, kMedia, args);
    // The probe prints two lines, the temporary folder and the carousel page, with "-" for no
    // page. ADD_FAILURE is used because ASSERT can't be used in a function that returns a value.
    if (lines.size() != 2) {
      ADD_FAILURE() << "probe said " << lines.size() << " lines";
      return {};
    }
    return {lines[0], lines[1]};
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A file that can't be opened leaves the stream in a failed state and gives "<missing>", which
    // keeps it apart from an empty file.
    return in ? text.str() : "<missing>";
  }

  Sandbox box_;
};

// The product's icons replace the installer's in the temporary folder and are copied to the shared
// folder along with the carousel. The shared configuration is kept if there is one, so "<old/>"
// survives although the medium carries "<new/>". The returned page is the one on the medium, not a
// copy.
TEST_F(Resources, LocalMediaFillsTheSharedFolderAndKeepsItsConfiguration) {
  media("resources/content/images/appIcon.png", "product-icon");
  media("resources/content/images/appIcon2x.png", "product-icon-2x");
  media("resources/Config.xml", "<new/>");  // another spelling of "config.xml"
  media("resources/carousel/index.html", "<carousel>");
  shared("PHSP_24/config.xml", "<old/>");

  const auto [temp, carousel] = prepare(ApplicationMode::EsdProduct);
  EXPECT_EQ(read(temp + "/main.html"), "<main>");
  EXPECT_EQ(read(temp + "/images/productIcon.png"), "product-icon");
  EXPECT_EQ(read(temp + "/images/productIcon2x.png"), "product-icon-2x");
  EXPECT_EQ(read(temp + "/images/appIcon.png"), "product-icon");
  EXPECT_EQ(read(sharedPath("PHSP_24/appIcon.png")), "product-icon");
  EXPECT_EQ(read(sharedPath("PHSP_24/appIcon2x.png")), "product-icon-2x");
  EXPECT_EQ(read(sharedPath("PHSP_24/config.xml")), "<old/>");
  EXPECT_EQ(read(sharedPath("PHSP_24/carousel/index.html")), "<carousel>");
  EXPECT_EQ(read(temp + "/carousel/index.html"), "<carousel>");
  EXPECT_EQ(carousel, box_.path(std::string(kMedia) + "/resources/carousel/index.html"));
}

// The counterpart of the test above: with nothing to keep, the medium's configuration is copied.
TEST_F(Resources, LocalMediaConfigurationIsCopiedWhenTheSharedFolderHasNone) {
  media("resources/config.xml", "<new/>");
  prepare(ApplicationMode::EsdProduct);
  EXPECT_EQ(read(sharedPath("PHSP_24/config.xml")), "<new/>");
}

// The files start in "PHSP_24.1" and must end up in "PHSP_24" with the old folder gone. Icons and
// carousel are then taken from the new place.
TEST_F(Resources, UpdateMovesTheVersionFolderIntoTheBaseVersionFolder) {
  shared("PHSP_24.1/appIcon.png", "old-icon");
  shared("PHSP_24.1/carousel/index.html", "<old carousel>");

  const auto [temp, carousel] = prepare(ApplicationMode::EsdUpdate);
  EXPECT_FALSE(fs::exists(sharedPath("PHSP_24.1")));
  EXPECT_EQ(read(sharedPath("PHSP_24/appIcon.png")), "old-icon");
  EXPECT_EQ(read(temp + "/images/appIcon.png"), "old-icon");
  EXPECT_EQ(read(temp + "/images/appIcon2x.png"), "old-icon");  // no 2x icon: the 1x one
  EXPECT_EQ(carousel, sharedPath("PHSP_24/carousel/index.html"));
}

// Covers both reasons for refusal, one per file: the icon is writable by everyone, and the page
// belongs to another user. Neither may be used, so the bundle's icon stays and no carousel page is
// returned.
TEST_F(Resources, UninstallTakesNoSharedFileAnotherUserCouldHaveChanged) {
  const std::string icon = shared("PHSP_24/appIcon.png", "planted");
  chmod(icon.c_str(), 0666);
  const std::string page = shared("PHSP_24/carousel/index.html", "<planted>");
  ASSERT_EQ(lchown(page.c_str(), 54321, static_cast<gid_t>(-1)), 0);

  const auto [temp, carousel] = prepare(ApplicationMode::EsdUninstall);
  EXPECT_EQ(read(temp + "/images/appIcon.png"), "installer-icon");  // the bundle's own
  EXPECT_EQ(carousel, "-");
}

// With no product files on the medium, the bundle supplies everything. The carousel is unpacked
// into the temporary folder, and the icon and configuration are also put under "preserve" there.
// The shared folder receives icon, configuration and carousel as well.
TEST_F(Resources, WebInstallExtractsTheCarouselAndPreservesItsResources) {
  lumora::testing::ZipWriter zip;
  zip.addFile("index.html", "<zip carousel>");
  const std::string archive = box_.path(std::string(kMedia) + "/Installer.app/Contents/Resources/carousel.zip");
  ASSERT_TRUE(zip.write(archive));
  resource("Config.xml", "<web config/>");

  const auto [temp, carousel] = prepare(ApplicationMode::WXMInstall);
  EXPECT_EQ(carousel, temp + "/carousel/index.html");
  EXPECT_EQ(read(temp + "/preserve/appIcon.png"), "installer-icon");
  EXPECT_EQ(read(temp + "/preserve/Config.xml"), "<web config/>");
  EXPECT_EQ(read(sharedPath("PHSP_24/appIcon2x.png")), "installer-icon-2x");
  EXPECT_EQ(read(sharedPath("PHSP_24/Config.xml")), "<web config/>");
  EXPECT_EQ(read(sharedPath("PHSP_24/carousel/index.html")), "<zip carousel>");
}

// Both modes still get the bundle's files in the temporary folder, but the product's icon on the
// medium is ignored. The shared folder must not even be created; as the sandbox is used for both,
// the second pass would also notice one left by the first.
TEST_F(Resources, PackageDownloadAndTheChildTouchNothing) {
  media("resources/content/images/appIcon.png", "product-icon");
  for (ApplicationMode mode : {ApplicationMode::KelpPackageDownload, ApplicationMode::EsdHelper}) {
    const auto [temp, carousel] = prepare(mode);
    EXPECT_EQ(read(temp + "/main.html"), "<main>");
    EXPECT_FALSE(fs::exists(temp + "/images/productIcon.png"));
    EXPECT_FALSE(fs::exists(box_.path(kShared)));
  }
}

// The forms are tried in order: "PHSP_24", "PHSP_24_osx10-64", then "PHSP_24.1_osx10-64". Deletion
// stops at the first one found, so with the first two present the second remains. "PHSP_24.1"
// without the platform is not among them and stays.
TEST_F(Resources, CleanupDeletesTheFirstFolderFormPresent) {
  struct Case {
    std::vector<std::string> present;
    std::vector<std::string> remaining;
  };
  const Case cases[] = {
      {{"PHSP_24"}, {}},
      {{"PHSP_24_osx10-64"}, {}},
      {{"PHSP_24.1_osx10-64"}, {}},
      {{"PHSP_24.1"}, {"PHSP_24.1"}},
      {{"PHSP_24", "PHSP_24_osx10-64"}, {"PHSP_24_osx10-64"}},
      {{"PHSP_24_osx10-64", "PHSP_24.1_osx10-64"}, {"PHSP_24.1_osx10-64"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.present.front());
    // The sandbox is shared by the cases, so what the previous one left is removed first.
    fs::remove_all(box_.path(kShared));
    for (const std::string& folder : c.present) shared(folder + "/appIcon.png", "i");
    runProbe(box_, kMedia,
                            {"cleanup", "1", "PHSP", "24.1", "24", "osx10-64"});
    std::vector<std::string> remaining;
    for (const auto& e : fs::directory_iterator(box_.path(kShared)))
      remaining.push_back(e.path().filename());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(remaining.begin(), remaining.end());
    EXPECT_EQ(remaining, c.remaining);
  }
}

// Same arguments as above except for the mode number, 2 instead of 1. The folder that would be
// deleted first there has to survive here.
TEST_F(Resources, CleanupOnlyInUninstallMode) {
  shared("PHSP_24/appIcon.png", "i");
  runProbe(box_, kMedia, {"cleanup", "2", "PHSP", "24.1", "24", "osx10-64"});
  EXPECT_TRUE(fs::exists(sharedPath("PHSP_24/appIcon.png")));
}

}  // namespace
