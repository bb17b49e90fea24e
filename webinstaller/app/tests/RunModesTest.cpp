// The program's run modes and exit codes, run from images attached in a
// sandbox: pre-initialisation's failure, extract mode, the normal run and
// the hand-over to an installed desktop app, the clean-up copy and the
// relaunch that starts it.

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include "testing/ChildProcess.h"
#include "testing/WaitUntil.h"
#include "testing/XServer.h"
#include "testing/x11/FakeUser.h"
#include "webinstaller/app/tests/WebInstallerRun.h"

namespace wxmtest {
namespace {

constexpr const char* kDetails =
    R"({"qrpcode":"KQZK","version":"5.9.0.1","contextParams":{"campaign_id":"c1"}})";

class RunModes : public WebInstallerRunTest {};

// Sets an environment variable (unset when `value` is null) for a scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string at once, because the text getenv points to may change
    // or vanish with the next setenv or unsetenv.
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Puts back what the constructor found, also when an ASSERT leaves the test early. Several of
  // these objects in one scope are undone in reverse order.
  ~ScopedVariable() {
    if (previous_)
      setenv(name_, previous_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  // Empty means the variable was not set at all, which is restored by unsetenv and differs from a
  // variable set to an empty string.
  std::optional<std::string> previous_;
};

// The program as a user without administrator rights: as it is when the
// tests are not root, else as "nobody" at the console.
std::vector<std::string> asPlainUser(lumora::testing::Sandbox& box, const std::string& program,
                                     const std::vector<std::string>& args) {
  // An empty result means that no plain user can be arranged; the caller must check for it before
  // taking the first element.
  std::vector<std::string> argv;
  // Without root the current user already lacks the rights, so the result is just the program
  // followed by its arguments.
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) return {};
    box.setConsoleUser("nobody");
    const std::string home = box.makeDir("/Users/nobody");
    // Climbs from the sandbox root through each parent, since a user needs the execute bit on
    // every folder above a file to reach it. The walk stops once the path is down to one
    // character: from /tmp/box it visits /tmp/box and /tmp, then ends at "/".
    for (std::string folder = box.root(); folder.size() > 1; folder = fs::path(folder).parent_path()) {
      struct stat st {};
      if (stat(folder.c_str(), &st) != 0) return {};
      // Folders that others may already enter keep their mode. One with mode 0700 becomes 0705,
      // because both the execute and the read bit for others are added.
      if ((st.st_mode & S_IXOTH) == 0) chmod(folder.c_str(), st.st_mode | S_IXOTH | S_IROTH);
    }
    // The folder was made by root; handing it over lets the unprivileged process write in its own
    // home.
    if (chown(home.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return {};
    // setpriv changes the ids and then replaces itself with the program, so the exit status seen
    // by the test is the program's own. Clearing the groups drops the supplementary groups
    // inherited from root.
    argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
            "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};
  }
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

TEST_F(RunModes, SilentLocalMediaWithoutAdministratorRightsEndsWith701) {
  startIngest();
  WebInstallerImage::Options options = imageOptions();
  options.esd = true;
  options.products = {"PRODA", "PRODB"};
  auto image = makeImage(options);
  // Checks the media files before the run, so that a badly built image is not mistaken for a
  // failure over missing rights.
  for (const char* file : {"packages/ZQZ.zip", "products/products.xml", "products/PRODB/Driver.xml"})
    EXPECT_TRUE(fs::exists(image->mountPoint() + "/" + file)) << file;
  std::vector<std::string> argv = asPlainUser(box, image->executableOnVolume(), {"--mode=silent"});
  if (argv.empty()) GTEST_SKIP() << "no user without administrator rights can reach the sandbox";
  // run takes the program apart from its arguments. Under root the first element is setpriv, and
  // the installer's path then travels as one of the arguments.
  const std::string program = argv.front();
  argv.erase(argv.begin());
  const RunResult result = run(program, argv);
  // A process status keeps only the low eight bits: 701 is 2 * 256 + 189, so the expected code is
  // 189.
  EXPECT_EQ(result.code, 701 & 0xFF);  // main's 701, as a process status holds it
  // Standard error was not kept apart in this run, so the exact match covers both streams
  // together.
  EXPECT_EQ(result.output, "Starting installer...\nPlease run in admin mode. Quitting.\n");
  EXPECT_TRUE(logHas("Inside main. Pre-Initialize failed. Exiting application.")) << log();
  // These two lines must be absent: the run has to end in pre-initialisation and not go on to the
  // ordinary path.
  EXPECT_FALSE(logHas("Application ended"));
  EXPECT_FALSE(logHas("Application pre initialized successfully."));
  // ingestHas polls for up to 30 seconds, so a post may still arrive after the process has ended.
  EXPECT_TRUE(ingestHas("qbt-init-failure")) << ingestPosts();
  EXPECT_TRUE(ingestHas("preinitialize-failed"));
}

// Each case comes close to selecting a special mode but misses it, through letter case or a
// missing second argument. Reaching the message about the missing page, with code 1, proves that
// the run was treated as interactive.
TEST_F(RunModes, NormalRunsEndAsTheirModeSays) {
  WebInstallerImage::Options options = imageOptions();
  options.esd = true;
  options.productDetails = kDetails;
  options.withoutPage = true;
  auto image = makeImage(options);
  // A scripted page stands in for the window; the bundle's own page is missing.
  const std::string scenario = work.path() + "/page.json";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before any child reads it.
  std::ofstream(scenario) << "{}";
  ScopedVariable page("LUMORA_WEBVIEW_SCENARIO", scenario.c_str());
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  // Without its page an interactive parent ends at once, saying so.
  const std::vector<Case> cases = {
      {"mode in another case is not silent", {"--mode=Silent"}},
      {"extract key alone is not extract mode", {"--extractEmbeddedData=1"}},
      {"parent id alone is not clean-up mode", {"--parentPID=1"}},
  };
  const std::string missing = "The installer cannot show its window: its page " + image->mountPoint() +
                              "/Install.app/Contents/Resources/resources/index.html is missing; nothing was "
                              "installed.\n";
  for (const Case& c : cases) {
    // The last argument keeps standard error apart, so that the test can demand an empty standard
    // output and the exact message on the other stream.
    const RunResult result = run(image->executableOnVolume(), c.args, true);
    EXPECT_EQ(result.code, 1) << c.what;
    EXPECT_EQ(result.output, "") << c.what;
    EXPECT_EQ(result.errors, missing) << c.what;
  }
}

// Under GTK the reason is also a modal alert: the run waits for the person's
// answer, then ends as it does without a window.
TEST_F(RunModes, AMissingPageIsAnAlertUnderGtkUntilTheUserAnswers) {
  lumora::testing::XServer x;
  if (!x.running()) GTEST_SKIP() << x.error();
  WebInstallerImage::Options options = imageOptions();
  options.withoutPage = true;
  auto image = makeImage(options);
  // Null unsets the variable; a scenario inherited from the caller's environment would otherwise
  // stand in for the window.
  ScopedVariable page("LUMORA_WEBVIEW_SCENARIO", nullptr);
  ScopedVariable ui("LUMORA_UI", "gtk");
  ScopedVariable display("DISPLAY", x.display().c_str());
  const std::string out = work.path() + "/alert.out", err = work.path() + "/alert.err";
  // Started directly instead of through run, which waits for the end and would leave no chance to
  // answer the alert.
  lumora::testing::ChildProcess installer({image->executableOnVolume()}, out, {}, err);
  std::optional<WindowGeometry> alert;
  // The predicate assigns as it tests, so the geometry of the window it finds is left in alert for
  // the click further down.
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return (alert = findWindow(x.display(), "Error")).has_value(); },
                                         std::chrono::seconds(60), std::chrono::milliseconds(50)))
      << lumora::testing::readWholeFile(err) << log();
  const std::string said = "The installer cannot show its window: its page " + image->mountPoint() +
                           "/Install.app/Contents/Resources/resources/index.html is missing; nothing was installed.";
  // Modal: the run waits for the answer, its reason already on standard error.
  EXPECT_TRUE(installer.running());
  EXPECT_EQ(lumora::testing::readWholeFile(err), said + "\n");
  EXPECT_TRUE(saveScreen(x.display(), std::string(LUMORA_TEST_ARTEFACTS) + "/webinstaller-missing-page-alert.png"));

  FakeUser user(x.display());
  ASSERT_TRUE(user.ready());
  // An answer that comes before the alert takes input (a loaded machine) is
  // lost: answer again until the run ends.
  int status = -1;
  for (int attempt = 0; attempt < 40 && status == -1; ++attempt) {
    // The click lands in the middle of the alert's width, 20 pixels below its top edge: for an
    // alert at x 100 and 400 wide, at x 300. Return then gives the answer.
    user.click(alert->x + alert->width / 2, alert->y + 20);
    user.pressReturn();
    // A result of -1 counts as still running and leads to another attempt. With 3 seconds for each
    // of 40 attempts, the alert gets about two minutes to go away.
    status = installer.wait(3000);
  }
  ASSERT_NE(status, -1) << "the alert did not end the run";
  // The status is in the raw form of the wait calls, so WIFEXITED has to hold before the exit code
  // means anything; a run killed by a signal fails here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(lumora::testing::readWholeFile(out), "");
  EXPECT_FALSE(findWindow(x.display(), "Error"));
}

// With no window to show and no scripted page, an interactive run can reach
// nobody: it says so in one line and ends, whatever its arguments, instead
// of waiting for ever on a page nobody sees.
TEST_F(RunModes, AnInteractiveRunWithoutAWindowSaysSoAndEnds) {
  auto image = makeImage(imageOptions());
  ScopedVariable page("LUMORA_WEBVIEW_SCENARIO", nullptr);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* ui;
    const char* display;
    std::string why;
  };
  // A null ui or display means that the variable is unset for that case. The cases go through the
  // conditions in turn: no window asked for, no display named, and a display that is named but
  // cannot be opened.
  const std::vector<Case> cases = {
      {"no arguments", {}, nullptr, nullptr, "no window was asked for (LUMORA_UI is not \"gtk\")"},
      {"help", {"--help"}, nullptr, nullptr, "no window was asked for (LUMORA_UI is not \"gtk\")"},
      {"gtk without a display", {}, "gtk", nullptr, "no display is set (DISPLAY is empty)"},
      {"gtk with an unserved display", {}, "gtk", ":4711", "the display \":4711\" could not be opened"},
  };
  for (const Case& c : cases) {
    // Both objects live for one pass of the loop, so the settings of one case cannot reach the
    // next.
    ScopedVariable ui("LUMORA_UI", c.ui);
    ScopedVariable display("DISPLAY", c.display);
    const RunResult result = run(image->executableOnVolume(), c.args, true);
    EXPECT_EQ(result.code, 1) << c.what << "\n" << log();
    EXPECT_EQ(result.output, "") << c.what;
    EXPECT_EQ(result.errors, "The installer cannot show its window: " + c.why + "; nothing was installed.\n")
        << c.what;
  }
  EXPECT_TRUE(logHas("The installer cannot show its window")) << log();
}

TEST_F(RunModes, ExtractModeWritesTheDecodedDetails) {
  WebInstallerImage::Options options = imageOptions();
  options.productDetails = kDetails;
  auto withData = makeImage(options);
  // A regular file used as if it were a folder makes the path below it impossible to create, even
  // for root, whom permission bits would not stop.
  const std::string blocker = box.writeFile("/Users/Shared/blocker", "a file");
  // Only a regular file gives way: a FIFO or a device at the path stays.
  const std::string fifo = box.path("/Users/Shared/fifo");
  // Opening a FIFO for writing normally blocks until a reader comes, and none does here. A run
  // that hung on it would hit the time limit of run and give -1 instead of the expected 1.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string device = box.path("/Users/Shared/device");
  // Root alone does not settle it, as mknod can still be refused on some systems. The result of
  // the call decides whether the device case is added.
  const bool haveDevice = geteuid() == 0 && mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  struct Case {
    const char* what;
    std::string output;
    int code;
    bool written;
    // Zero, the default, means that there is no node to check afterwards.
    mode_t kept = 0;  // the kind of node that must still be there
  };
  std::vector<Case> cases = {
      {"written", box.path("/Users/Shared/details.json"), 0, true},
      {"unwritable", blocker + "/details.json", 1, false},
      {"a FIFO", fifo, 1, false, S_IFIFO},
  };
  if (haveDevice) cases.push_back({"a character device", device, 1, false, S_IFCHR});
  for (const Case& c : cases) {
    const RunResult result =
        run(withData->executableOnVolume(), {"--extractEmbeddedData=1", "--outputPath=" + c.output});
    EXPECT_EQ(result.code, c.code) << c.what;
    EXPECT_EQ(result.output, "") << c.what;
    if (c.written) {
      EXPECT_EQ(lumora::testing::readWholeFile(c.output), kDetails) << c.what;
    }
    struct stat st {};
    if (c.kept) {
      // lstat looks at the node itself, so a link put in its place would not pass for the
      // original. The assertion also fails if the node was removed.
      ASSERT_EQ(lstat(c.output.c_str(), &st), 0) << c.what;
      EXPECT_EQ(st.st_mode & S_IFMT, c.kept) << c.what;
    }
  }
  EXPECT_TRUE(logHas("Unable to write the embedded data to " + blocker)) << log();
  EXPECT_TRUE(logHas("Unable to write the embedded data to " + fifo)) << log();
  // Comes last so that the other cases have been checked in full; the skip only records that the
  // device case did not run.
  if (!haveDevice) GTEST_SKIP() << "making a device node needs root";
}

// Images whose details cannot be read, and the program outside any image.
TEST_F(RunModes, ExtractModeWithoutDetailsSaysSo) {
  const std::string out = box.path("/Users/Shared/details.json");
  const std::vector<std::string> args{"--extractEmbeddedData=1", "--outputPath=" + out};
  WebInstallerImage::Options options = imageOptions();
  struct Case {
    const char* what;
    std::string details;
    // Runs on the finished, attached image to damage its property list or the trailer that points
    // to it. Null leaves the image as it was built.
    std::function<void(WebInstallerImage&)> spoil;
  };
  const std::string b64 = lumora::testing::base64(kDetails);
  // The cases without details plant their own list or have none. The cases with an offset or
  // length past the end keep a good list but point 2^40 bytes away, far beyond the image's size.
  const std::vector<Case> cases = {
      {"no key", "", nullptr},
      {"string before the key", "",
       [&](WebInstallerImage& i) {
         // Valid encoded details stand ahead of the key, and the key itself has an integer. A
         // search that took the first string in the list, not the one after the key, would wrongly
         // succeed.
         i.replacePropertyList("<plist><dict><string>" + b64 +
                               "</string><key>ProductDetails</key><integer>1</integer></dict></plist>");
       }},
      {"no closing string", "",
       [&](WebInstallerImage& i) {
         i.replacePropertyList("<plist><dict><key>ProductDetails</key><string>" + b64);
       }},
      {"offset past the end", kDetails,
       [](WebInstallerImage& i) { i.setTrailerPropertyList(1ull << 40, 64); }},
      {"length past the end", kDetails,
       [](WebInstallerImage& i) { i.setTrailerPropertyList(0, 1ull << 40); }},
      {"empty text", "",
       [](WebInstallerImage& i) {
         i.replacePropertyList("<key>ProductDetails</key><string></string>");
       }},
  };
  for (const Case& c : cases) {
    options.productDetails = c.details;
    // c refers to an element of the vector, so the subtraction gives its index: "Lumora 0",
    // "Lumora 1" and so on. Each image thereby gets its own volume name and file path.
    options.volumeName = std::string("Lumora ") + std::to_string(&c - cases.data());
    options.imageLocation = "/Users/Shared/Downloads/" + options.volumeName + ".dmg";
    auto image = makeImage(options);
    if (c.spoil) c.spoil(*image);
    const RunResult result = run(image->executableOnVolume(), args);
    // Finding no details is not an error to the exit code, which stays 0; only the printed text
    // tells a caller that nothing was written.
    EXPECT_EQ(result.code, 0) << c.what;
    EXPECT_EQ(result.output, "Embedded data not found.") << c.what;
    EXPECT_FALSE(fs::exists(out)) << c.what;
  }
  // A length past the end reads what the file holds: the list is still found.
  options.productDetails = kDetails;
  options.volumeName = "Lumora Long";
  options.imageLocation = "/Users/Shared/Downloads/long.dmg";
  auto image = makeImage(options);
  const std::string bytes = lumora::testing::readWholeFile(image->imagePath());
  // Takes the true offset of the list from the image's bytes, so that only the length is wrong in
  // the trailer written next.
  const size_t at = bytes.find("<?xml");
  ASSERT_NE(at, std::string::npos);
  image->setTrailerPropertyList(at, 1ull << 40);
  EXPECT_EQ(run(image->executableOnVolume(), args).code, 0);
  EXPECT_EQ(lumora::testing::readWholeFile(out), kDetails);
  // Without the removal, the check after the next run could be satisfied by the file this one
  // wrote.
  fs::remove(out);

  // A read-only image still gives its details.
  ASSERT_EQ(chmod(image->imagePath().c_str(), 0444), 0);
  EXPECT_EQ(run(image->executableOnVolume(), args).code, 0);
  EXPECT_EQ(lumora::testing::readWholeFile(out), kDetails);
  fs::remove(out);

  // The same bundle in a plain folder has no image.
  const std::string bundle = image->layOutBundle(box.path("/Users/Shared/Plain"));
  // The path does not lie on a mounted volume, so no image can be found for it and the result
  // reads the same as for an image without details.
  const RunResult plain = run(bundle + "/Contents/MacOS/Install", args);
  EXPECT_EQ(plain.output, "Embedded data not found.");
  EXPECT_TRUE(logHas("Unable to fetch mounted DMG path")) << log();
}

TEST_F(RunModes, HandOverToTheInstalledDesktopApp) {
  // The program stays in place for all the cases; only the install record and the image's
  // configuration decide whether the run hands over.
  box.installProgram("/Applications/Utilities/Zarvo Lumora/ZQZ/Lumora.app/Contents/MacOS/Lumora",
                     DESKTOPAPP_STANDIN);
  startIngest();
  struct Case {
    const char* what;
    std::string configXml;
    bool handedOver;
    bool finished = true;  // the install that laid the program out finished
  };
  // A run that is not handed over ends before its loop: no window can show.
  ScopedVariable page("LUMORA_WEBVIEW_SCENARIO", nullptr);
  const std::vector<Case> cases = {
      {"installed", "", true},
      {"test run", "<config><qrpCode>TEST</qrpCode></config>", false},
      {"update requested", "<config><qrpCode>KQZK</qrpCode><updateQZD>true</updateQZD></config>", false},
      // Killed before its last package: the program alone is no desktop app.
      {"install cut short", "", false, false},
  };
  const std::string folder = box.path("/Applications/Utilities/Zarvo Lumora");
  for (const Case& c : cases) {
    std::string error;
    bool was = false;
    // Begins a new install for every case, so that the completion recorded for an earlier one does
    // not count for the case that is cut short.
    ASSERT_TRUE(lumora::installrecord::beginInstall(folder, was, error)) << error;
    if (c.finished) {
      ASSERT_TRUE(lumora::installrecord::recordComplete(folder, {}, error)) << error;
    }
    WebInstallerImage::Options options = imageOptions();
    options.configXml = c.configXml;
    options.volumeName = std::string("Lumora ") + std::to_string(&c - cases.data());
    options.imageLocation = "/Users/Shared/Downloads/" + options.volumeName + ".dmg";
    auto image = makeImage(options);
    // Drops the posts of the previous case; the searches below must see this run's events alone.
    ingest->clear();
    const RunResult result = run(image->executableOnVolume(), {});
    EXPECT_EQ(result.code, c.handedOver ? 0 : 1) << c.what;
    ASSERT_TRUE(ingestHas("qbt-launch")) << c.what;
    const std::string posts = ingestPosts();
    // Expected in every case, also when the install was cut short. The handover shows in the
    // launch event checked next.
    EXPECT_EQ(posts.find("brakk-installed") != std::string::npos, true) << c.what << posts;
    EXPECT_EQ(posts.find("qbt-brakk-launch") != std::string::npos, c.handedOver) << c.what << posts;
    // The workflow start must be missing exactly when the run was handed over, hence the
    // comparison with npos turned round from the line above.
    EXPECT_EQ(posts.find("qbt-workflow-start") == std::string::npos, c.handedOver) << c.what;
    EXPECT_TRUE(logHas(std::string("Inside main. Application ended with ") + (c.handedOver ? "0" : "1")))
        << c.what;
    // Without a handover no desktop app was started, so there is no launch record to wait for.
    if (!c.handedOver) continue;
    // The desktop app got the common and the product request arguments.
    ASSERT_TRUE(lumora::testing::waitUntil([&] { return box.exists("/private/var/db/lumora/Launches"); }));
    const std::string launch = box.readFile("/private/var/db/lumora/Launches");
    // Each part spans the separators between neighbouring arguments, which checks their order
    // within it. Parts that end in "=" leave open the values that change from run to run.
    for (const char* part : {"Lumora|", "|--mode=QZDI|--qbtWorkflowID=", "|--qbtInstallerWorkflowID=",
                             "|--skipQZDUpdate=", "|--appletID=AppsPanel_BL|--appletVersion=1.0|--inputXmlPath=",
                             "|--zdsPrelaunched=false\n"})
      EXPECT_NE(launch.find(part), std::string::npos) << part << "\n" << launch;
    EXPECT_EQ(launch.find("--showwindow"), std::string::npos) << launch;
    EXPECT_EQ(launch.find("--helperBridgeName"), std::string::npos) << launch;
    EXPECT_NE(box.readFile("/private/var/db/lumora/ProductRequest").find("<product_info>"),
              std::string::npos);
    // A record left behind would at once satisfy the wait of a later case that hands over.
    std::filesystem::remove(box.path("/private/var/db/lumora/Launches"));
  }
}

// A parent that ends after two seconds, and the clean-up copy waiting for it.
class CleanUp : public WebInstallerRunTest {
 protected:
  void SetUp() override {
    WebInstallerRunTest::SetUp();
    // Every call of the tool is recorded, then handed to the stand-in.
    calls = work.path() + "/hdiutil.calls";
    const std::string real = box.path("/usr/bin/hdiutil-standin");
    // Made and attached before the wrapper exists, so this first attach leaves no line in the
    // calls file.
    image = makeImage(imageOptions());
    fs::copy_file(HDIUTIL_STANDIN, real, fs::copy_options::overwrite_existing);
    box.writeFile("/usr/bin/hdiutil", "#!/bin/sh\necho \"$*\" >> '" + calls + "'\nexec '" + real +
                                          "' \"$@\"\n");
    // writeFile alone is not relied on for the execute bit, without which the script could not be
    // started as a program.
    chmod(box.path("/usr/bin/hdiutil").c_str(), 0755);
  }
  // Picks the lines that begin with "detach" and drops other calls. If the tool was never called
  // there is no file, and the result is empty.
  std::string detachCalls() const {
    std::ifstream in(calls);
    std::string line, found;
    while (std::getline(in, line))
      if (line.rfind("detach", 0) == 0) found += line + "\n";
    return found;
  }

  std::string calls;
  std::unique_ptr<WebInstallerImage> image;
};

TEST_F(CleanUp, TheTemporaryCopyDetachesDeletesAndGoes) {
  const std::string copyFolder = box.path("/tmp/0f8fad5b-d9cb-469f-a165-70867728950e");
  const std::string bundle = image->layOutBundle(copyFolder);
  // The order matters: the first pass must leave the image file in place, because the second
  // attaches the same file again before having it deleted.
  for (bool deleteImage : {false, true}) {
    if (deleteImage) {
      // The first pass detached the volume and removed the temporary folder, so both are made
      // again. The bundle path stays valid because the folder has the same name.
      image->attach();
      image->layOutBundle(copyFolder);
    }
    lumora::testing::ChildProcess parent({"/bin/sleep", "2"});
    std::vector<std::string> args{"--volumeName=" + image->mountPoint(),
                                  "--parentPID=" + std::to_string(parent.pid())};
    if (deleteImage) args.push_back("--deleteDmgPath=" + image->imagePath());
    const auto started = std::chrono::steady_clock::now();
    const RunResult result = run(bundle + "/Contents/MacOS/Install", args);
    EXPECT_EQ(result.code, 0);
    // The parent sleeps for two seconds but starts slightly before the clock does; 1500
    // milliseconds allows for that and still shows that the copy waited.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    EXPECT_FALSE(parent.running());
    // The argument was given without a final slash and the call has one; exactly one detach is
    // allowed.
    EXPECT_EQ(detachCalls(), "detach " + image->mountPoint() + "/ -quiet\n");
    EXPECT_TRUE(lumora::testing::waitUntil([&] { return !fs::exists(image->mountPoint()); }));
    EXPECT_EQ(fs::exists(image->imagePath()), !deleteImage);
    EXPECT_FALSE(fs::exists(copyFolder));
    // Clears the record so that the next pass counts only its own detach.
    fs::remove(calls);
  }
  EXPECT_TRUE(logHas("Invoking auto delete of installer dmg file")) << log();
  EXPECT_TRUE(logHas("Successfully deleted installer dmg file"));
}

TEST_F(CleanUp, ABundleOutsideItsTemporaryCopyKeepsItsFolder) {
  const std::string folder = box.path("/Applications");
  const std::string bundle = image->layOutBundle(folder);
  const std::string link = box.path("/Users/Shared/image-link.dmg");
  fs::create_symlink(image->imagePath(), link);
  // The volume name already ends in a slash, and the detach below must still have just one. The
  // parent id is above the largest that Linux gives out, so there is no process to wait for.
  const RunResult result = run(bundle + "/Contents/MacOS/Install",
                               {"--volumeName=" + image->mountPoint() + "/", "--parentPID=999999999",
                                "--deleteDmgPath=" + link});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(detachCalls(), "detach " + image->mountPoint() + "/ -quiet\n");
  // The bundle lies in an ordinary folder, which must survive: deleting the bundle's folder here
  // would take all of /Applications with it.
  EXPECT_TRUE(fs::exists(bundle + "/Contents/MacOS/Install"));
  EXPECT_TRUE(fs::exists(image->imagePath()));  // never through a link
  EXPECT_TRUE(logHas("Not deleting the folder of")) << log();
  EXPECT_TRUE(logHas("Invalid installer dmg location : " + link));
}

}  // namespace
}  // namespace wxmtest

namespace wxmtest {
namespace {

class Relaunch : public WebInstallerRunTest {
 protected:
  void SetUp() override {
    WebInstallerRunTest::SetUp();
    box.installProgram("/usr/bin/ditto", DITTO_STANDIN);
  }
  // Comparing the names before and after a run shows whether a temporary folder was left, without
  // having to know what it was called.
  std::vector<std::string> tmpEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(box.path("/tmp")))
      names.push_back(entry.path().filename().string());
    return names;
  }
  // Recovers the arguments that the probe prints one to a line: "arg=--parentPID=12" gives
  // "--parentPID=12". Lines without the prefix are ignored.
  std::vector<std::string> relaunchArgs(const std::string& output) const {
    std::vector<std::string> args;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("arg=", 0) == 0) args.push_back(line.substr(4));
    return args;
  }
};

TEST_F(Relaunch, TheCopyCleansUpAfterTheInstaller) {
  struct Case {
    const char* what;
    bool esd;
    bool deletesImage;
  };
  const std::vector<Case> cases = {{"download", false, true}, {"local media", true, false}};
  for (const Case& c : cases) {
    WebInstallerImage::Options options = imageOptions();
    options.esd = c.esd;
    options.configXml = "<config><qrpCode>KQZK</qrpCode></config>";
    options.bundlePrograms = {PREINIT_PROBE};
    options.volumeName = std::string("Lumora ") + c.what;
    options.imageLocation = "/Users/Shared/Downloads/" + options.volumeName + ".dmg";
    auto image = makeImage(options);
    const std::vector<std::string> before = tmpEntries();
    const RunResult result = run(image->bundleOnVolume() + "/Contents/MacOS/webinstaller_preinit_probe",
                                 {"--relaunch"});
    ASSERT_EQ(result.code, 0) << result.output;
    std::vector<std::string> expected{"--volumeName=" + image->mountPoint()};
    const std::vector<std::string> args = relaunchArgs(result.output);
    // Guards the two indexed reads that follow; with fewer arguments the test stops here and shows
    // the output.
    ASSERT_GE(args.size(), 2u) << result.output;
    EXPECT_EQ(args[0], expected[0]) << c.what;
    EXPECT_EQ(args[1].rfind("--parentPID=", 0), 0u) << c.what;
    // The third argument is optional, so its absence becomes an empty string that one comparison
    // can handle: the download case needs the image's path, local media needs nothing.
    const std::string deleteArg = args.size() == 3 ? args[2] : "";
    EXPECT_EQ(deleteArg, c.deletesImage ? "--deleteDmgPath=" + image->imagePath() : "") << c.what;
    // The copy outlives the probe, detaches the image and leaves no folder.
    EXPECT_TRUE(lumora::testing::waitUntil([&] { return !fs::exists(image->mountPoint()); },
                                           std::chrono::seconds(60)))
        << c.what << "\n" << log();
    // The copy works on after the probe has returned, so its folder may still be there for a
    // while; the wait ends when the listing matches the one from before.
    EXPECT_TRUE(lumora::testing::waitUntil([&] { return tmpEntries() == before; },
                                           std::chrono::seconds(30)))
        << c.what;
    // The two flags must differ: with deletion expected the wait lasts until the file is gone,
    // otherwise it is met while the file exists.
    EXPECT_TRUE(lumora::testing::waitUntil(
        [&] { return fs::exists(image->imagePath()) != c.deletesImage; }))
        << c.what;
  }
  EXPECT_TRUE(logHas("Copying App Successful at temp location")) << log();
}

TEST_F(Relaunch, NoCopyWithoutAnImage) {
  WebInstallerImage::Options options = imageOptions();
  options.bundlePrograms = {PREINIT_PROBE};
  // False leaves the image unattached; it serves only as the source from which the bundle is laid
  // out in a plain folder.
  auto image = makeImage(options, false);
  const std::string bundle = image->layOutBundle(box.path("/Users/Shared/Plain"));
  const std::vector<std::string> before = tmpEntries();
  const RunResult result = run(bundle + "/Contents/MacOS/webinstaller_preinit_probe", {"--relaunch"});
  EXPECT_EQ(result.code, 0);
  // The probe still ends with 0, so the refusal has to be read from its output, from the lack of
  // arguments and from the unchanged temporary folder.
  EXPECT_NE(result.output.find("relaunchArguments=false"), std::string::npos) << result.output;
  EXPECT_TRUE(relaunchArgs(result.output).empty());
  EXPECT_EQ(tmpEntries(), before);
  EXPECT_TRUE(logHas("Could not get mount path for unmounting")) << log();
}

}  // namespace
}  // namespace wxmtest
