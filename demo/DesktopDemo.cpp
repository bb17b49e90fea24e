// make demo, desktop part: what runs beside the installed desktop app, each
// step in a system root of its own under the run folder, headless.
//
//   1. The UI helper: the browser-process stand-in starts `uihelper` as its
//      renderer with a page that sends a message to the desktop app, reads a
//      signed file and loads a native extension; the helper's health report
//      reaches the bus, where this program holds the common service's end
//      point.
//   2. The plug-in agent installs, lists and removes the sample plug-in of
//      demo/plugin, first through the plug-in installer library (no desktop
//      app), then through the running desktop app's stand-in over the bus.
//   3. The desktop app's side end to end (testing/desktoproad): the desktop
//      app's host loads the core module as the service instance with the
//      sample install's inventory and a daemon remote helper; the video
//      player opens, reports and closes; the helper is kept alive.
//
//   desktop-demo <run folder>
//
// Prints a summary per step; exits 1 when a check fails. It stops what it
// started and writes only under the run folder.

#include <json/json.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Narration.h"
#include "testing/BusPeer.h"
#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/Sandbox.h"
#include "testing/TestSigner.h"
#include "testing/WaitUntil.h"
#include "testing/ZipWriter.h"
#include "testing/desktoproad/DesktopRoad.h"
#include "utility/FileUtils.h"

namespace fs = std::filesystem;
using KIVAUtils::FileUtils;
using lumora::testing::ChildProcess;
using lumora::testing::readWholeFile;
using lumora::testing::Sandbox;

namespace {

// Where each step records its root.
std::string runFolder;

// This path and kDesktopApp are paths within a step's system root. They reach the disk through
// box.path or box.installProgram and never name the host's own folders.
constexpr const char* kTskFolder = "/Library/Application Support/Zarvo/Zarvo Desktop Common/TSK";
// Appended to kTskFolder, hence the leading slash.
constexpr const char* kAgent = "/Tools/pluginagent.app/Contents/MacOS/pluginagent";
constexpr const char* kDesktopApp = "/Applications/Utilities/Zarvo Lumora/ZQZ/Lumora.app/Contents/MacOS/Lumora";
// Used twice in step 1: to wait for the report on the bus and to pick it out of the received
// packets.
constexpr const char* kHealthType = "ferrox.SuiteMessage.zqzk.app.sendAnalyticsRequest";

using demo::check;
using demo::contains;
using demo::lines;

// With an empty indentation the writer puts the whole value on one line without spaces, so the
// array of "welcome" and 1 becomes ["welcome",1]. The check on the page's message compares that
// exact text.
std::string oneLine(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// A JSON string is also a valid JavaScript literal. Paths and signatures can therefore be spliced
// into the page's script with their quotes, backslashes and line breaks escaped.
std::string quoted(const std::string& text) { return oneLine(Json::Value(text)); }

// Makes the missing parent folders first, since copy_file does not. An existing target is
// replaced; any other failure throws, because no error_code is passed.
void copyInto(const std::string& from, const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// The summaries print paths into the root, so it is asked to stay after the run. Only step 2 names
// a console user; the others pass the empty default on.
Sandbox::Options keptRoot(const std::string& consoleUser = "") {
  Sandbox::Options options;
  options.keep = true;
  options.consoleUser = consoleUser;
  return options;
}

// Step 1: the UI helper as the browser's renderer.
void uiHelperStep() {
  std::printf("ui helper: the browser-process stand-in starts uihelper --type=renderer\n");
  Sandbox box(keptRoot());
  demo::recordRoot(runFolder, box.root(), "uihelper");
  // Set before the folder lookups below and before the child starts, and cleared on the function's
  // last line so that the next step begins without it.
  setenv("LUMORA_ROOT", box.root().c_str(), 1);
  std::string common, utilities, kiva;
  // A failed lookup ends the whole program with 1 and the later steps do not run. A failed check,
  // by contrast, is counted and the run goes on.
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, common)) {
    std::fprintf(stderr, "desktop-demo: the root has no desktop folders\n");
    std::exit(1);
  }
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_LUMORA_UTILITIES_2, utilities)) {
    std::fprintf(stderr, "desktop-demo: the root has no desktop folders\n");
    std::exit(1);
  }
  copyInto(LUMORA_DEMO_CEF_FRAMEWORK, common + "/CEF/Chromium Embedded Framework.framework/Chromium Embedded Framework");
  copyInto(LUMORA_DEMO_FERROX_WRAPPER, common + "/TKW/FerroxWrapper.dylib");
  // The page asks for 'demo/lib.so', which is this file's path below the Extensions folder; the
  // two must change together.
  copyInto(LUMORA_DEMO_NAPI_EXTENSION, utilities + "/Extensions/demo/lib.so");
  // Page content signed with the container key the helper checks against.
  const std::string content = box.writeFile("/Users/Shared/Pages/welcome.txt", "Welcome to Lumora\n");
  // The digest is taken from the file on disk, so the file has to be written first and left alone
  // afterwards. Its final newline is part of what is signed; the page trims it only for the
  // record.
  const std::string signature = lumora::testing::TestSigner::signMessage(
      lumora::testing::TestSigner::fileDigest(content, true), lumora::testing::TestSigner::containerPrivateKey());
  // The first health report comes at once; the next not within the run.
  box.writeFile("/private/var/db/lumora/UIHelperSettings.plist",
                "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>HealthIntervalMs</key>"
                "<integer>3600000</integer></dict></plist>");
  // Created before the browser starts, so the end point is already there when the first report is
  // sent. It lives to the end of the function because its packets are read after the browser has
  // gone.
  lumora::testing::BusPeer commonService("ZDCS");

  // Both outcomes of each request are recorded, success or not, with a text starting with
  // "content" or "extension: "; the parsing further down depends on these prefixes. The file's
  // content arrives through a promise, so the order of the records is not fixed.
  const std::string page =
      "app.sendMessage('demo.pageReady', ['welcome', 1]);"
      "app.getFileContent(" + quoted(content) + ", 'type1', " + quoted(signature) + ").then("
      " function(v) { record('content: ' + v.trim()); }, function(e) { record('content refused: ' + e); });"
      "var ext = ExtensionManagerNative.loadNativeExtension('demo/lib.so');"
      "record(ext === undefined ? 'extension: not loaded' : 'extension: loaded, PreInit ' + ext.preInits +"
      " ', Init ' + ext.inits);";
  Json::Value extra;
  extra["enableCommunication"] = true;
  extra["enableExtensions"] = true;
  Json::Value steps(Json::arrayValue);
  Json::Value step;
  step["op"] = "createBrowser", step["browser"] = 1, step["extra"] = extra;
  steps.append(step);
  // A fresh value for each operation, so that no field of the one before, such as "extra", is
  // carried into the next.
  step = Json::Value();
  step["op"] = "createContext", step["browser"] = 1, step["context"] = "page";
  steps.append(step);
  step = Json::Value();
  step["op"] = "runScript", step["context"] = "page", step["script"] = page;
  steps.append(step);
  // The extension's Init posts two tasks that record when they ran: with the
  // file's content and the extension's line, four records.
  step = Json::Value();
  // These 30 seconds lie well within the 120 seconds allowed for the whole browser process, so a
  // missing record can run into this limit first.
  step["op"] = "waitFor", step["kind"] = "record", step["count"] = 4, step["timeoutMs"] = 30000;
  steps.append(step);
  Json::Value renderer;
  renderer["args"].append("--type=renderer");
  renderer["steps"] = steps;
  Json::Value scenario;
  scenario["processes"].append(renderer);
  const std::string scenarioFile = box.writeFile("/private/var/db/lumora/BrowserScenario.json", scenario.toStyledString());
  const std::string recordFile = box.path("/private/var/db/lumora/BrowserRecord");
  int status = -1;
  {
    // The inner scope destroys the ChildProcess before the record file is read. The scenario and
    // record paths are given to the browser as full paths inside the root.
    ChildProcess browser({LUMORA_DEMO_CEF_BROWSER, std::string("--helper=") + LUMORA_DEMO_UIHELPER,
                          "--scenario=" + scenarioFile, "--record=" + recordFile},
                         box.path("/private/var/db/lumora/BrowserOutput"));
    status = browser.wait(120000);
  }
  // Only stored here and judged with the other results at the end, so that the summary is printed
  // before the checks.
  const bool reported = commonService.waitFor(kHealthType);

  std::string sent, fileLine, extension, exitCode = "none";
  // The record holds one JSON object per line, sorted by its "kind". When a kind comes more than
  // once the last line wins. What never comes keeps its initial value, "none" or empty, and fails
  // its check below.
  for (const std::string& line : lines(readWholeFile(recordFile))) {
    Json::Value entry;
    Json::Reader().parse(line, entry);
    const std::string kind = entry["kind"].asString();
    if (kind == "message") sent = entry["name"].asString() + " " + oneLine(entry["args"]);
    if (kind == "record") {
      const std::string value = entry["value"].asString();
      // (The extension's own tasks record too.)
      if (value.rfind("content", 0) == 0) fileLine = value;
      if (value.rfind("extension: ", 0) == 0) extension = value;
    }
    if (kind == "exit") exitCode = std::to_string(entry["code"].asInt());
    if (kind == "error") check(false, "the browser stand-in: " + entry["text"].asString());
  }
  std::string health;
  // Goes through all packets and keeps the last one of the health type. Its payload is reduced to
  // whether it mentions "health-check", which the check below looks for again in this text.
  for (const auto& packet : commonService.packets())
    if (packet.type == kHealthType)
      health = packet.source.name() + " -> " + packet.destination.name() + ", " +
               (contains(packet.payload, "health-check") ? "a health-check event" : "no health-check event");
  const std::string log = box.home() + "/Library/Logs/Lumora/ZQZ/ZQZ.log";
  std::printf("  system root:      %s\n", box.root().c_str());
  std::printf("  page message:     %s\n", sent.c_str());
  // Skips the 9 characters of "content: ", so "content: Welcome to Lumora" prints as "Welcome to
  // Lumora". The empty case is tested first because the offset would lie beyond the end of the
  // string.
  std::printf("  signed file:      %s\n", fileLine.empty() ? "" : fileLine.c_str() + 9);
  // The same with the 11 characters of "extension: ".
  std::printf("  native extension: %s\n", extension.empty() ? "" : extension.c_str() + 11);
  std::printf("  health report:    %s\n", health.empty() ? "none" : health.c_str());
  std::printf("  renderer exit:    %s\n", exitCode.c_str());
  std::printf("  log:              %s\n", log.c_str());
  // A negative status means that the wait gave no exit status, so it must be ruled out before the
  // wait macros are applied.
  check(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0, "the browser stand-in ran the scenario");
  check(sent == "demo.pageReady [\"welcome\",1]", "the page's message reached the browser process");
  check(fileLine == "content: Welcome to Lumora", "the signed file's content reached the page");
  check(extension == "extension: loaded, PreInit 1, Init 1", "the native extension loaded");
  // Three things have to hold: the peer had its end point, a packet of the type arrived in time,
  // and that packet carried the health-check event.
  check(commonService.live() && reported && contains(health, "health-check"),
        "the health report reached the common service on the bus");
  check(exitCode == "0", "the renderer ended with 0");
  unsetenv("LUMORA_ROOT");
}

// Runs the plug-in agent (as `user` when not empty); its output.
std::string runAgent(Sandbox& box, const std::vector<std::string>& arguments, const passwd* user) {
  // With a user, the command line starts with setpriv, which changes user, group and supplementary
  // groups and then runs the rest. The "--" ends its own options, so that "--install" and the like
  // reach the agent.
  std::vector<std::string> argv;
  if (user)
    argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user->pw_uid), "--regid=" + std::to_string(user->pw_gid),
            "--init-groups", "--"};
  argv.push_back(box.path(std::string(kTskFolder) + kAgent));
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const std::string output = box.path("/tmp/agent-output.txt");
  // Each run of the agent writes to this same path. Removing the file first keeps an earlier run's
  // text from satisfying the caller's checks; a missing file is no error here.
  fs::remove(output);
  {
    ChildProcess agent(argv, output);
    // A run that takes longer than 60 seconds adds a failed check, yet the output written so far
    // is still returned for the caller to print and examine.
    if (agent.wait(60000) < 0) check(false, "the agent ended in time");
  }
  return readWholeFile(output);
}

// Does nothing without a user, since the files then already belong to the account running the
// demo. Below the top folder lchown is used, so a symbolic link itself changes owner and not its
// target.
void handTo(const std::string& path, const passwd* user) {
  if (!user || ::chown(path.c_str(), user->pw_uid, user->pw_gid) != 0) return;
  for (const auto& item : fs::recursive_directory_iterator(path))
    (void)::lchown(item.path().c_str(), user->pw_uid, user->pw_gid);
}

// The entries go in as raw XML without escaping, so callers must pass well-formed key and value
// elements.
std::string plist(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n";
}

// For display only: drops empty lines and lines starting with '=', and indents the rest. The
// checks look at the agent's full output instead.
std::string say(const std::string& output) {
  std::string out;
  for (const std::string& line : lines(output))
    if (!line.empty() && line[0] != '=') out += "      " + line + "\n";
  return out;
}

// Step 2: the plug-in agent, without and with the desktop app.
void pluginAgentStep() {
  // The agent refuses to run elevated: as root it runs as "nobody".
  const passwd* user = geteuid() == 0 ? getpwnam("nobody") : nullptr;
  // Ends this step only; main still goes on to the next one.
  if (geteuid() == 0 && !user) return check(false, "the user database has no \"nobody\"");
  const std::string userName = user ? "nobody" : lumora::testing::currentUserName();
  std::printf("plug-in agent: the sample plug-in of demo/plugin, as \"%s\"\n", userName.c_str());
  // The root is made for the account the agent will run as, because the plug-in store examined
  // below lies in box.home().
  Sandbox box(keptRoot(userName));
  demo::recordRoot(runFolder, box.root(), "pluginagent");
  setenv("LUMORA_ROOT", box.root().c_str(), 1);
  ::chmod(box.root().c_str(), 0755);
  const std::string tsk = kTskFolder;
  box.installProgram(tsk + kAgent, std::string(LUMORA_DEMO_PLUGINAGENT_BUNDLE) + "/Contents/MacOS/pluginagent");
  for (const char* library : {"FerroxMessage5.dylib", "FerroxControl.dylib"})
    box.installProgram(tsk + "/Tools/pluginagent.app/Contents/Frameworks/" + library,
                       std::string(LUMORA_DEMO_PLUGINAGENT_BUNDLE) + "/Contents/Frameworks/" + library);
  // The library stays installed for both halves of the step, so an unchanged call count in the
  // second half shows that the agent took the other way.
  box.installProgram(tsk + "/TSK.dylib", LUMORA_DEMO_TSK);
  ::chmod(box.makeDir("/private/var/db/lumora").c_str(), 01777);
  ::chmod(box.makeDir("/private/var/db/lumora/TSK").c_str(), 01777);
  // Only the home folder changes owner. Elsewhere the agent relies on mode bits, such as the 01777
  // folders made above, where anyone may create files but, apart from root and the folder's owner,
  // remove only their own.
  handTo(box.home(), user);
  if (user && access(box.root().c_str(), X_OK) == 0) {
    // Root can enter folders that are closed to others, so the parent cannot test this for
    // "nobody". A child gives up its rights for good and tries, leaving the parent as it was.
    const pid_t child = fork();
    // The group goes first, because after setuid the process may no longer change it. _exit leaves
    // out the exit handlers and the flushing of output buffers that the child has inherited from
    // the parent.
    if (child == 0) _exit(setgid(user->pw_gid) == 0 && setuid(user->pw_uid) == 0 &&
                                  access(box.root().c_str(), X_OK) == 0
                              ? 0
                              : 1);
    int reach = 0;
    waitpid(child, &reach, 0);
    if (!WIFEXITED(reach) || WEXITSTATUS(reach) != 0)
      return check(false, "\"nobody\" cannot reach " + box.root() + " (a folder above it is private)");
  }
  // The sample plug-in packed as the agent takes it.
  lumora::testing::ZipWriter zip;
  const std::string sample = std::string(LUMORA_DEMO_PLUGIN);
  zip.addFile("manifest.txt", readWholeFile(sample + "/manifest.txt"));
  zip.addDirectory("payload/");
  // Takes the direct entries of the payload folder without descending, and stores each under
  // "payload/" plus its file name, as in payload/main.js.
  for (const auto& entry : fs::directory_iterator(sample + "/payload"))
    zip.addFile("payload/" + entry.path().filename().string(), readWholeFile(entry.path()));
  const std::string package = box.path("/Users/Shared/Sample Brushes.qzx");
  fs::create_directories(fs::path(package).parent_path());
  zip.write(package);
  ::chmod(package.c_str(), 0644);
  const std::string storeList = box.home() + "/Library/Application Support/Zarvo/TSK/Plugins.list";
  const std::string installed = box.home() + "/Library/Application Support/Zarvo/TSK/Plugins/Sample Brushes/payload/main.js";
  // One whole line of the store's list: name, version and host application, separated by tabs.
  // Both ways of installing are held to this same line.
  const std::string entry = "Sample Brushes\t1.2\tLumora Photo";
  // A list file that does not exist counts as an empty store, so the checks after a removal accept
  // either a deleted or an emptied list.
  auto store = [&] { return fs::exists(storeList) ? lines(readWholeFile(storeList)) : std::vector<std::string>(); };
  // Counts the lines of the library's call record.
  auto libraryCalls = [&] { return lines(readWholeFile(box.path("/private/var/db/lumora/TSK/Calls"))).size(); };

  // Through the library: the desktop app is not running.
  std::printf("  through the plug-in installer library (the desktop app not running):\n");
  // Install, list and remove build on one another. Each result is worked out at once, since the
  // next command changes the store and overwrites the output.
  std::string out = runAgent(box, {"--install", package}, user);
  const bool libInstalled = contains(out, "TSK: installed Sample Brushes 1.2 for Lumora Photo") &&
                            store() == std::vector<std::string>{entry} && fs::exists(installed);
  std::printf("    --install:\n%s", say(out).c_str());
  out = runAgent(box, {"--list", "all"}, user);
  // The count and the entry are searched for as one text, so the entry has to stand on the line
  // directly after the count.
  const bool libListed = contains(out, "TSK: 1 plug-in(s) for all\n" + entry);
  std::printf("    --list all:\n%s", say(out).c_str());
  out = runAgent(box, {"--remove", "Sample Brushes"}, user);
  const bool libRemoved = contains(out, "TSK: removed Sample Brushes") && store().empty() && !fs::exists(installed);
  std::printf("    --remove:\n%s", say(out).c_str());
  // One call for each of the three commands makes 3. The number is also the baseline for the
  // second half, where it must not grow.
  const size_t callsByLibrary = libraryCalls();
  check(libInstalled, "the library installed the sample plug-in into the user's store");
  check(libListed, "the library listed it");
  check(libRemoved, "the library removed it");
  check(callsByLibrary == 3, "three calls of the library");

  // Through the running desktop app over the bus. (Installed before, the
  // agent would have launched it for the library's steps.)
  std::printf("  through the running desktop app (its plug-in service on the bus):\n");
  box.installProgram(kDesktopApp, LUMORA_DEMO_DESKTOPAPP);
  const std::string waits = box.writeFile(
      "/private/var/db/lumora/PluginAgent.plist",
      plist("<key>RunningWaitMilliseconds</key><integer>3000</integer><key>LaunchWaitMilliseconds</key>"
            "<integer>20000</integer><key>ListRetryPauseMilliseconds</key><integer>200</integer>"));
  ::chmod(waits.c_str(), 0644);
  const std::string scenario = box.writeFile(
      "/tmp/desktop-scenario.plist", plist("<key>ServeMilliseconds</key><integer>120000</integer>"));
  ::chmod(scenario.c_str(), 0644);
  // Must be set before the app is started, because a child receives the environment as it is at
  // that moment.
  setenv("LUMORA_DESKTOPAPP_SCENARIO", scenario.c_str(), 1);
  std::vector<std::string> appArgv;
  if (user)
    appArgv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user->pw_uid),
               "--regid=" + std::to_string(user->pw_gid), "--init-groups", "--"};
  appArgv.push_back(box.path(kDesktopApp));
  // The folder name carries the user id the app runs under. With id 501 it would be
  // /tmp/com.zarvo.ferrox.501, so the id here has to follow the same choice of user as appArgv.
  const std::string socket =
      box.path("/tmp/com.zarvo.ferrox." + std::to_string(user ? user->pw_uid : geteuid()) + "/QZH_TSK@1.0.sock");
  // All start as false: when the app never gets to serve, the three commands are left out and
  // their checks fail along with the one for serving.
  bool busInstalled = false, busListed = false, busRemoved = false, serving = false;
  {
    ChildProcess app(appArgv, box.path("/tmp/desktop-app-output.txt"));
    // The socket file's appearance is taken as the sign that the app is ready; the agent is not
    // started before that.
    serving = lumora::testing::waitUntil([&] { return fs::exists(socket); });
    std::printf("    desktop app stand-in: pid %d, %s\n", static_cast<int>(app.pid()),
                serving ? "serving the plug-in service" : "not serving");
    if (serving) {
      out = runAgent(box, {"--install", package}, user);
      // The wording differs from the library's, but the store's list and the installed file are
      // the same ones as in the first half.
      busInstalled = contains(out, "Installation Successful for extension with file path = " + package) &&
                     store() == std::vector<std::string>{entry} && fs::exists(installed);
      std::printf("    --install:\n%s", say(out).c_str());
      out = runAgent(box, {"--list", "all"}, user);
      busListed = contains(out, "1 extension installed for Lumora Photo") && contains(out, "Sample Brushes");
      std::printf("    --list all:\n%s", say(out).c_str());
      out = runAgent(box, {"--remove", "Sample Brushes"}, user);
      busRemoved = contains(out, "Removal Successful") && store().empty() && !fs::exists(installed);
      std::printf("    --remove:\n%s", say(out).c_str());
    }
    // The app has to stay up through all three commands. It is stopped before its record of
    // requests is read.
    app.stop();
  }
  unsetenv("LUMORA_DESKTOPAPP_SCENARIO");
  const auto requests = lines(readWholeFile(box.path("/private/var/db/lumora/DesktopApp/Requests")));
  std::printf("    requests the desktop app served: %zu; library calls meanwhile: %zu\n", requests.size(),
              libraryCalls() - callsByLibrary);
  std::printf("  system root: %s\n", box.root().c_str());
  check(serving, "the desktop app's stand-in took its bus end points");
  check(busInstalled, "the desktop app installed the sample plug-in");
  check(busListed, "the desktop app listed it");
  check(busRemoved, "the desktop app removed it");
  check(requests.size() == 3, "three requests reached the desktop app");
  // With 3 calls counted before, the total must still be 3. Together with the three requests
  // above, this shows that each command went to the desktop app alone.
  check(libraryCalls() == callsByLibrary, "the library was not used while the desktop app ran");
  unsetenv("LUMORA_ROOT");
}

// Step 3: the desktop app's side end to end, in this process.
void desktopRoadStep() {
  std::printf("desktop app's side: the core module hosted as the service instance, headless\n");
  Sandbox box(keptRoot());
  demo::recordRoot(runFolder, box.root(), "desktoproad");
  lumora::testing::DesktopRoad::Built built;
  built.core = LUMORA_DEMO_CORE;
  built.videoplayer = LUMORA_DEMO_VIDEOPLAYER;
  built.videoplayerResources = LUMORA_DEMO_VIDEOPLAYER_RESOURCES;
  built.qzdContainer = LUMORA_DEMO_QZD_CONTAINER;
  built.r7Container = LUMORA_DEMO_R7_CONTAINER;
  built.commandCentre = LUMORA_DEMO_CMDCNTR;
  built.analytics = LUMORA_DEMO_ANALYTICS;
  built.packageLibrary = LUMORA_DEMO_ZARVOPKR;
  built.desktopApp = LUMORA_DEMO_DESKTOPAPP;
  built.engineBundle = LUMORA_DEMO_ENGINE_BUNDLE;
  built.codesign = LUMORA_DEMO_CODESIGN;
  built.remoteHelper = LUMORA_DEMO_REMOTEHELPER;
  const std::string work = box.path("/private/var/db/lumora/DemoWork");
  // Takes the filled-in list of built files, so the fields are set first. Declared after box, it
  // is destroyed before box.
  lumora::testing::DesktopRoad road(box, work, built);
  using Step = lumora::testing::DesktopRoad::Step;
  // The calls are wrapped so that none runs before the loop reaches it. They capture road by
  // reference and must not be kept longer than it.
  const std::vector<std::function<Step()>> steps = {
      [&] { return road.install(); },     [&] { return road.start(); },
      [&] { return road.openPlayer(); },  [&] { return road.pageMessages(); },
      [&] { return road.askAndClose(); }, [&] { return road.helperKeptAlive(); },
      [&] { return road.finish(); },
  };
  for (const auto& run : steps) {
    const Step step = run();
    std::printf("  %s: %s\n", step.title.c_str(), step.ok() ? "ok" : "FAILED");
    for (const auto& [label, value] : step.facts) std::printf("    %-18s %s\n", (label + ":").c_str(), value.c_str());
    // Every check of a step is reported before the loop may stop, so a failing step shows all its
    // results. The steps after it, finish included, are then not run.
    for (const auto& c : step.checks) check(c.ok, step.title + ": " + c.what);
    // Each step stands on the one before.
    if (!step.ok()) break;
  }
  std::printf("  system root: %s\n", box.root().c_str());
  unsetenv("LUMORA_ROOT");
}

}  // namespace

int main(int argc, char** argv) {
  demo::streamLines();
  // Set before any step runs, since recordRoot needs it. Without an argument the folder lies in
  // the current directory.
  runFolder = argc > 1 ? argv[1] : "desktop-run";
  std::printf("desktop demo\n");
  // Has to come before the first system root is made. The mode set right after it lets "nobody"
  // pass through this folder to the root of step 2.
  demo::freshRunFolder(runFolder);
  ::chmod(runFolder.c_str(), 0755);
  uiHelperStep();
  pluginAgentStep();
  desktopRoadStep();
  std::printf("%s\n", demo::failedChecks() == 0 ? "  all checks passed" : "  some checks failed");
  // The count covers all three steps, so a single failed check anywhere gives exit code 1.
  return demo::failedChecks() == 0 ? 0 : 1;
}
