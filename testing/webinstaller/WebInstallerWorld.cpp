#include "testing/webinstaller/WebInstallerWorld.h"

#include <cairo.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "analytics/meridot-service/ingest/IngestAPI.h"
#include "platform/auth/Authorization.h"
#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
#include "platform/servicemanagement/JobBless.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/Files.h"
#include "testing/ScriptedUser.h"
#include "testing/ChildProcess.h"
#include "testing/WaitUntil.h"
#include "webinstaller/core/WebInstallerSettings.h"
#include "webinstaller/ui/SignInSettings.h"

namespace lumora::testing {

namespace fs = std::filesystem;
namespace sim = standins::sim;

namespace {

// A file the console user's programs write, made beforehand.
void openToAll(Sandbox& box, const std::string& macPath) {
  if (!box.exists(macPath)) box.writeFile(macPath, "");
  chmod(box.path(macPath).c_str(), 0666);
}

void handTo(const std::string& path, uid_t uid, gid_t gid) {
  if (::lchown(path.c_str(), uid, gid) != 0) return;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path, ec); it != fs::recursive_directory_iterator();
       it.increment(ec))
    (void)::lchown(it->path().c_str(), uid, gid);
}

// Whether the user can reach `path`: every folder above it searchable.
bool reachableBy(const std::string& path, uid_t uid, gid_t gid) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    _exit(access(path.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string escapedJson(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

WebInstallerWorld::WebInstallerWorld(const Options& options)
    : options_(options), work_(options.workDir), productCode_(options.productCode) {
  fs::create_directories(work_);
  Sandbox::Options sandbox;
  sandbox.keep = options.keepRoot;
  sandbox.osVersion = "12.6.1";
  sandbox.osBuild = "21G217";
  sandbox.consoleUser = options.consoleUser;
  box = std::make_unique<Sandbox>(sandbox);
  setenv("LUMORA_ROOT", box->root().c_str(), 1);
  layMachine();
  publishServices();
  writeScenarios();
  buildImage();
}

WebInstallerWorld::~WebInstallerWorld() {
  stopEverything();
  unsetenv("LUMORA_ZORHELPER_SCENARIO");
}

void WebInstallerWorld::layMachine() {
  const passwd* user = getpwnam(options_.consoleUser.c_str());
  if (!user) throw std::runtime_error("the user database has no \"" + options_.consoleUser + "\"");
  uid_ = user->pw_uid;
  gid_ = user->pw_gid;
  chmod(box->root().c_str(), 0755);
  if (geteuid() == 0 && !reachableBy(box->root(), uid_, gid_))
    throw std::runtime_error("\"" + options_.consoleUser + "\" cannot reach " + box->root());
  const std::string home = box->makeDir("/Users/" + options_.consoleUser);
  chmod(box->path("/Users").c_str(), 0755);
  // Every level reaches the logs, so that the road's checks read what each
  // step did and that no secret is logged even at the most detailed level.
  box->writeFile("/Users/" + options_.consoleUser + "/Library/Logs/zsu.trace", "");
  box->writeFile("/Users/root/Library/Logs/zsu.trace", "");
  if (geteuid() == 0) handTo(home, uid_, gid_);

  box->writeFile(platform::auth::kSettingFile, "allow\n");
  box->writeFile(platform::servicemanagement::kHelperToolProgramFile, options_.built.helperTool);
  box->installProgram("/bin/launchctl", options_.built.launchctl);
  box->installProgram("/usr/bin/open", options_.built.open);
  box->installProgram("/usr/bin/ditto", options_.built.ditto);
  for (const char* file : {platform::files::kLaunchctlRecordFile, kLaunches, "/private/var/db/lumora/LaunchFolders",
                           kProductRequest, kAppsLogic, "/private/var/db/lumora/OpenedURLs",
                           "/private/var/db/lumora/FerroxWrapperRecord"})
    openToAll(*box, file);
  chmod(box->path("/private/var/db/lumora/DesktopApp").c_str(), 0777);

  fs::create_directories(work_ + "/certs");
  fs::create_directories(work_ + "/signing");
  fs::create_directories(work_ + "/fixtures");
  signing = std::make_unique<CodeSigning>(work_ + "/signing");
  signing->trustUnderSystemRoot();
  box->installProgram("/usr/bin/codesign", options_.built.codesign);
}

void WebInstallerWorld::publishServices() {
  sim::ServicesSimulator::Options simulator;
  simulator.fixturesDir = work_ + "/fixtures";
  if (!sim::startOverTls(work_ + "/certs", certs, server, simulator))
    throw std::runtime_error("the simulator did not start: " + server->lastError());
  const std::string base = server->baseURL();
  const std::string hostPort = "127.0.0.1:" + std::to_string(server->port());

  packageService = std::make_unique<sim::PackageService>(*server, simulator.fixturesDir);
  DesktopAppPackages::Options packageOptions;
  packageOptions.packageLibrary = options_.built.packageLibrary;
  packageOptions.desktopApp = options_.built.desktopApp;
  packageOptions.launcherBundle = options_.built.launcherBundle;
  packageOptions.busWrapper = options_.built.busWrapper;
  packageOptions.setupProgram = options_.built.setup;
  packageOptions.productInstallLibrary = options_.built.productInstallLibrary;
  packageOptions.helperProcess = options_.built.helperProcess;
  packageOptions.codesignTool = options_.built.codesign;
  packageOptions.desktopAppContent = options_.desktopAppContent;
  packages = std::make_unique<DesktopAppPackages>(*server, *packageService, *signing, work_ + "/packages",
                                                  packageOptions);

  catalogue = std::make_unique<sim::ProductCatalogueService>(*server);
  // Two versions: the newer asks for a later OS than the machine's 12.6.1.
  catalogue->setCatalogue(sim::catalogueDocument(
      productCode_, {{"26.1", {}, {{"osx10-64", {}, "13.0-", {"en_US"}, "com.zarvo.product"}}},
                     {"25.4", {}, {{"osx10-64", {}, "11.0-14.9", {"en_US"}, "com.zarvo.product"}}}}));
  features = std::make_unique<sim::ScriptedService>(*server, "GET", sim::kFeatureServicePath);
  features->setAnswer(200, R"({"features":[]})");
  signIn = std::make_unique<sim::SignInService>(*server);
  identity = std::make_unique<sim::IdentityServices>(*server);
  ingest = std::make_unique<sim::IngestService>(*server);
  // The identity client's sign-in page: it goes on to the redirect address
  // with a code by itself, as a user signing in would.
  const std::string redirect = base + kSignInRedirectPath;
  server->addRoute("GET", kSignInPagePath, [redirect](const sim::RecordedRequest&, sim::Response& response) {
    response.status = 302;
    response.headers.push_back({"Location", redirect + "?code=" + kSignInCode + "&state=1"});
    return true;
  });
  server->addRoute("GET", kSignInRedirectPath, [](const sim::RecordedRequest&, sim::Response& response) {
    response.status = 200;
    response.headers.push_back({"Content-Type", "text/html"});
    response.body = "<html><body>Signed in</body></html>";
    return true;
  });

  // Every host the installer asks for is the simulator.
  platform::Plist settings;
  for (const char* key : {webinstaller::kSettingCdnHostNonProduction, webinstaller::kSettingCdnHostQE,
                          webinstaller::kSettingCdnHostProduction, webinstaller::kSettingDirectHostNonProduction,
                          webinstaller::kSettingDirectHostQE, webinstaller::kSettingDirectHostProduction})
    settings.setString(key, base);
  settings.setString("ContentServiceHostProduction", base);
  settings.setString("ContentServiceHostStage", base);
  if (!settings.save(box->path(webinstaller::kWebInstallerSettingsPlist)))
    throw std::runtime_error("cannot write the web installer's settings");
  platform::Plist signInHosts;
  for (const char* key : {webinstaller::kSignInProductionIdentityHost, webinstaller::kSignInStageIdentityHost,
                          webinstaller::kSignInProductionDelegationHost, webinstaller::kSignInStageDelegationHost,
                          webinstaller::kSignInHealthCheckHost})
    signInHosts.setString(key, base);
  signInHosts.setString(webinstaller::kSignInRedirectURL, redirect);
  if (!signInHosts.save(box->path(webinstaller::kWebInstallerSignInPlist)))
    throw std::runtime_error("cannot write the sign-in settings");
  platform::Plist ingestHosts;
  ingestHosts.setString("Stage", hostPort);
  ingestHosts.setString("Production", hostPort);
  if (!ingestHosts.save(box->path(meridot::service::ingest::kIngestHostsPlist)))
    throw std::runtime_error("cannot write the ingest hosts");
  platform::Plist evqHosts;
  for (const char* key : {"Development", "QA", "Stage", "Production"}) evqHosts.setString(key, hostPort);
  if (!evqHosts.save(box->path("/private/var/db/lumora/EVQHosts.plist")))
    throw std::runtime_error("cannot write the event-tracking hosts");
}

void WebInstallerWorld::writeScenarios() {
  const std::string base = server->baseURL();
  // The product the desktop service installs through the setup tool.
  const std::string productFolder = "/Users/Shared/Product";
  if (!options_.productFolder.empty()) {
    // The product's files where its driver file says, beside it.
    fs::copy(options_.productFolder, box->path(productFolder), fs::copy_options::recursive);
    std::string driver = readWholeFile(box->path(productFolder + "/Driver.xml"));
    const size_t open = driver.find("<EsdDirectory>"), close = driver.find("</EsdDirectory>");
    if (open == std::string::npos || close == std::string::npos)
      throw std::runtime_error("the product's driver file names no EsdDirectory");
    driver.replace(open + 14, close - open - 14, box->path(productFolder + "/payload"));
    box->writeFile(productFolder + "/Driver.xml", driver);
  } else {
    box->writeFile(productFolder + "/payload/" + productCode_ + ".txt", productCode_ + "\n");
    box->writeFile(productFolder + "/Driver.xml",
                   "<DriverInfo><ProductInfo><QRPCode>" + productCode_ +
                       "</QRPCode><TabulaVersion>25.4</TabulaVersion><Platform>osx10-64</Platform>"
                       "<Name>Lumora Photo</Name><EsdDirectory>" + box->path(productFolder + "/payload") +
                       "</EsdDirectory></ProductInfo></DriverInfo>");
  }
  productDriver_ = box->path(productFolder + "/Driver.xml");
  for (auto it = fs::recursive_directory_iterator(box->path(productFolder)); it != fs::recursive_directory_iterator();
       ++it)
    chmod(it->path().c_str(), it->is_directory() ? 0755 : 0644);

  // The desktop app announces its apps loaded; the desktop service installs
  // the product when it starts.
  platform::Plist asyncProduct;
  asyncProduct.setString("DriverXML", productDriver_);
  platform::Plist logic;
  logic.setDict("AsyncProduct", asyncProduct);
  // Events sent before the workflow waits for them are dropped, and the
  // road would sit out the service's watchdog instead.
  logic.setInt("AsyncProductAfterMilliseconds", 3000);
  platform::Plist desktop;
  desktop.setInt("AppsUILoadedAfterMilliseconds", 300);
  desktop.setDict("AppsLogic", logic);
  // The Install Helper serves the channel the elevated child hands it on to
  // for the parent's handshake. Its scenario reaches it through the helper
  // tool, which root starts with this environment.
  platform::Plist helper;
  helper.setBool("ServeReinit", true);
  // Only the parent's: the desktop service stand-in never attaches to the
  // bridge the parent hands it, and the helper would sit out its channel
  // timeout waiting for it.
  helper.setInt("ReinitChannels", 1);
  const std::string helperScenario = box->path("/Users/Shared/installhelper-scenario.plist");
  if (!helper.save(helperScenario)) throw std::runtime_error("cannot write the Install Helper's scenario");
  chmod(helperScenario.c_str(), 0644);
  setenv("LUMORA_ZORHELPER_SCENARIO", helperScenario.c_str(), 1);

  desktopAppScenario = box->path("/Users/Shared/desktopapp-scenario.plist");
  if (!desktop.save(desktopAppScenario)) throw std::runtime_error("cannot write the desktop app's scenario");
  chmod(desktopAppScenario.c_str(), 0644);

  // The identity client's sign-in page lies on the simulator.
  identityRecord = box->path("/Users/Shared/identity-calls.jsonl");
  openToAll(*box, "/Users/Shared/identity-calls.jsonl");
  identityScenario = box->writeFile(
      "/Users/Shared/identity-scenario.json",
      "{\"record\": \"" + escapedJson(identityRecord) +
          "\", \"pavoWorkflow\": [{\"kind\": \"workflow\", \"status\": 0, \"document\": "
          "{\"id\": \"pavo_auth_workflow\", \"type\": \"EMBEDDED_BROWSER_AUTH_WORKFLOW\", \"entryUrl\": \"" +
          escapedJson(base + kSignInPagePath) + "?client=installer\", \"version\": \"2\", "
          "\"instanceId\": \"9b2e4c61-7d3a-4f08-b5e1-2c6a8d0f4e97\", \"interceptUrl\": \"" +
          escapedJson(base + kSignInPagePath) + "/intercept\"}}]}\n");
  chmod(identityScenario.c_str(), 0644);

  // The headless page: the main page takes every default, and the sign-in
  // view's page goes on to the redirect address with a code.
  std::ifstream defaults(WEBINSTALLER_DEFAULTS_PAGE);
  std::stringstream page;
  page << defaults.rdbuf();
  std::string text = page.str();
  const std::string signInLoad = "{\"when\": {\"url\": \"" + base + kSignInPagePath +
                                 "*\"}, \"finish\": \"" + base + kSignInRedirectPath + "?code=" + kSignInCode +
                                 "&state=1\"},\n    ";
  const size_t load = text.find("\"load\": [");
  if (load == std::string::npos) throw std::runtime_error("the default page has no load actions");
  text.insert(text.find('{', load), signInLoad);
  webviewScenario = box->writeFile("/Users/Shared/page.json", text);
  chmod(webviewScenario.c_str(), 0644);
}

void WebInstallerWorld::buildImage() {
  WebInstallerImage::Options image;
  image.bundle = options_.built.bundle;
  image.codesignTool = options_.built.codesign;
  image.hdiutilTool = options_.built.hdiutil;
  image.packageLibrary = options_.built.packageLibrary;
  image.desktopApp = options_.built.desktopApp;
  const std::string base = server->baseURL();
  if (options_.esd) {
    image.esd = true;
    image.products = options_.esdProducts;
    image.productDetails = R"({"qrpcode":"KQZK","version":"5.9.0.1"})";
    // The media's desktop app carries no setup tool: the machine has one.
    const std::string vxbox = "/Library/Application Support/Zarvo/Zarvo Desktop Common/VXBox";
    box->installProgram(vxbox + "/Setup", options_.built.setup);
    box->installProgram(vxbox + "/VXPKR.dylib", options_.built.productInstallLibrary);
  } else {
    image.productDetails = "{\"qrpcode\":\"" + productCode_ + "\",\"version\":\"25.4\"}";
  }
  image.configXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n  <qrpCode>KQZK</qrpCode>\n"
                    "  <version>5.9.0.1</version>\n  <environment>prod</environment>\n"
                    "  <packageServiceUrl>" + packageService->applicationListURL() + "</packageServiceUrl>\n"
                    "  <productServiceUrl>" + base + sim::kProductCataloguePath + "?channel=qzm</productServiceUrl>\n"
                    "  <featureServiceUrl>" + base + sim::kFeatureServicePath + "</featureServiceUrl>\n"
                    "</config>\n";
  fs::create_directories(work_ + "/image");
  this->image = std::make_unique<WebInstallerImage>(*box, work_ + "/image", image);
  // The user downloaded the image: the clean-up copy, run as the user, deletes it.
  if (geteuid() == 0) handTo(box->path("/Users/Shared/Downloads"), uid_, gid_);
  this->image->attach();
  if (geteuid() == 0) {
    // The volume stays root's: the helper tool starts only programs no other
    // user can change, so the console user's clean-up copy cannot remove it.
    // The desktop service stub runs the setup tool as the console user (the
    // real one installs through its elevated helper): the folders a product
    // install writes are the user's in this machine.
    handTo(box->path("/Applications"), uid_, gid_);
    for (const char* folder : {"/Library/Logs/Zarvo", "/Library/Application Support/Zarvo/vops"})
      handTo(box->makeDir(folder), uid_, gid_);
  }
  // The image trusts its own signer under the anchors' one file name; the
  // packages' signer stays trusted beside it.
  fs::copy_file(work_ + "/signing/root.pem",
                box->path(std::string(platform::files::kCodeSigningAnchors) + "/packages-root.pem"),
                fs::copy_options::overwrite_existing);
  box->allowHelperToolPrograms({box->path(kUtilsLauncher)}, {volume()});
}

bool WebInstallerWorld::blessHelperAsRoot(std::string& error) {
  if (geteuid() != 0) {
    error = "only root installs the helper tool";
    return false;
  }
  platform::auth::Authorization* ref = nullptr;
  if (platform::auth::create(ref) != 0) {
    error = "no authorisation reference";
    return false;
  }
  bool blessed = platform::auth::copyRights(ref, platform::auth::kAdminRight,
                                            platform::auth::kFlagInteractionAllowed |
                                                platform::auth::kFlagExtendRights) == 0;
  if (!blessed) error = "the administrator right was refused";
  if (blessed)
    blessed = platform::servicemanagement::jobBless(platform::servicemanagement::kDomainSystemLaunchd, kHelperLabel,
                                                     ref, error);
  platform::auth::release(ref);
  return blessed;
}

std::vector<std::string> WebInstallerWorld::environment(const RunOptions& options) const {
  std::vector<std::string> env = {"LUMORA_ROOT=" + box->root(), "PATH=/usr/bin:/bin",
                                  "HOME=" + box->home(),
                                  "LUMORA_IDENTITY_SCENARIO=" + identityScenario,
                                  "LUMORA_DESKTOPAPP_SCENARIO=" + desktopAppScenario};
  // The installer's processes record their fixed pauses where the caller does.
  if (const char* pauses = std::getenv("LUMORA_PAUSE_LOG")) env.push_back(std::string("LUMORA_PAUSE_LOG=") + pauses);
  // A sanitizer build's options, so the run reports where the tests look.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  if (options.display.empty()) {
    env.push_back("LUMORA_WEBVIEW_SCENARIO=" + webviewScenario);
  } else {
    // GTK's and WebKit's per-user folders inside the user's home under the root.
    const std::string home = box->home();
    env.push_back("LUMORA_UI=gtk");
    env.push_back("DISPLAY=" + options.display);
    // Inside the root: the console user reads it.
    env.push_back(lumora::testing::scriptedUserEnvironment(box->path("/Users/Shared"), options.screenPauseMs));
    env.push_back("XDG_CONFIG_HOME=" + home + "/.config");
    env.push_back("XDG_CACHE_HOME=" + home + "/.cache");
    env.push_back("XDG_DATA_HOME=" + home + "/.local/share");
    env.push_back("XDG_RUNTIME_DIR=" + home + "/.runtime");
    env.push_back("GSETTINGS_BACKEND=memory");
    env.push_back("NO_AT_BRIDGE=1");
    if (const char* extensions = std::getenv("LUMORA_WEBVIEW_EXTENSION_DIR"))
      env.push_back(std::string("LUMORA_WEBVIEW_EXTENSION_DIR=") + extensions);
  }
  for (const std::string& extra : options.environment) {
    const std::string name = extra.substr(0, extra.find('=') + 1);
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; }),
              env.end());
    env.push_back(extra);
  }
  return env;
}

WebInstallerWorld::Run WebInstallerWorld::run(const RunOptions& options) {
  Run result;
  const std::string output =
      options.outputFile.empty() ? work_ + "/run" + std::to_string(++runs_) + ".out" : options.outputFile;
  if (!options.display.empty()) {
    const std::string home = box->home();
    for (const char* folder : {"/.config", "/.cache", "/.local/share", "/.runtime"}) {
      fs::create_directories(home + folder);
      chmod((home + folder).c_str(), 0700);
    }
    if (geteuid() == 0 && options.asConsoleUser) handTo(home, uid_, gid_);
  }
  std::vector<std::string> env = environment(options);
  std::vector<std::string> argv = {program()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  std::vector<char*> envp, args;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const bool drop = options.asConsoleUser && geteuid() == 0;
  const std::string user = options_.consoleUser;
  const uid_t uid = uid_;
  const gid_t gid = gid_;
  const pid_t pid = fork();
  if (pid == 0) {
    // A group of its own, so that ending the run ends every process it
    // started in it, as a user's kill of the installer does.
    setpgid(0, 0);
    dup2(::open("/dev/null", O_RDONLY), 0);
    dup2(out, 1);
    dup2(out, 2);
    lumora::testing::closeDescriptorsAtExec();
    if (drop && (initgroups(user.c_str(), gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(120);
    if (chdir("/") != 0) _exit(121);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  ::close(out);
  if (pid < 0) return result;
  // Both sides set the group, so it exists whichever runs first.
  setpgid(pid, pid);
  int status = 0;
  bool ended = false;
  // The watcher's poll also sees the turn that found the end; a turn's
  // pause ends with the installer, so its end is seen at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
  for (;;) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    const bool goOn = !options.poll || options.poll();
    if (ended || !goOn || std::chrono::steady_clock::now() >= deadline) break;
    lumora::testing::sleepUntilEnded(pid, 25);
  }
  if (!ended) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  result.output = readWholeFile(output);
  return result;
}

std::string WebInstallerWorld::read(const std::string& macPath) const {
  return box->exists(macPath) ? box->readFile(macPath) : std::string();
}

std::string WebInstallerWorld::userLogPath() const {
  return box->home() + "/Library/Logs/Lumora/ZQZ/WXM.log";
}

std::string WebInstallerWorld::rootLogPath() const {
  return box->path("/Library/Logs/Lumora/ZQZ/WXM.log");
}

std::vector<pid_t> WebInstallerWorld::leftovers() const {
  return processesRunningUnder(box->root(),
                               box->path(std::string("/Library/PrivilegedHelperTools/") + kHelperLabel));
}

bool WebInstallerWorld::stuckInItsFirstState(const std::string& log) {
  static const std::string performing = "Performing operations for state: ";
  std::string first;
  size_t passes = 0;
  for (size_t at = log.find(performing); at != std::string::npos; at = log.find(performing, at + 1)) {
    const size_t from = at + performing.size();
    const std::string state = log.substr(from, log.find_first_of(" \n", from) - from);
    if (first.empty()) first = state;
    if (state != first) return false;
    ++passes;
  }
  return passes >= 100;
}

bool WebInstallerWorld::stopEverything() {
  std::ifstream in(box->path(std::string("/private/var/run/") + kHelperLabel + ".pid"));
  pid_t helper = 0;
  if ((in >> helper) && helper > 1) {
    kill(helper, SIGTERM);
    waitUntil([&] { return kill(helper, 0) != 0; }, std::chrono::seconds(10));
  }
  for (pid_t pid : leftovers()) kill(pid, SIGTERM);
  if (!waitUntil([&] { return leftovers().empty(); }, std::chrono::seconds(10)))
    for (pid_t pid : leftovers()) kill(pid, SIGKILL);
  return waitUntil([&] { return leftovers().empty(); }, std::chrono::seconds(5));
}

bool pngHoldsColour(const std::string& path, uint32_t rgb) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  bool found = false;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    for (int y = 0; y < height && !found; ++y)
      for (int x = 0; x < width && !found; ++x)
        found = (*reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xffffff) == rgb;
  }
  cairo_surface_destroy(image);
  return found;
}

}  // namespace lumora::testing
