// make demo, launcher part: the bootstrap launcher's main road in a kept
// system root under the build tree. As root: the services simulator (https,
// loopback) publishes the application list, the package library's package
// and the desktop app's packages (the shipped sample's bundle as the desktop
// app's content); root blesses the helper tool; then "nobody", the console
// user, starts `launcher --mode=silent` from the installer volume. It
// relaunches itself elevated through the helper tool, the elevated copy
// installs the desktop app and sends its ingest events to the simulator's
// collector, and the first copy hands off to the desktop app and loads its
// launch agent.
//
//   launcher-demo <run folder>
//
// Prints a summary; exits 1 when a check fails. Without root it says so and
// runs nothing (only root can start the console user's launcher here).
//
//   launcher-demo <folder> serve | stop
//
// serve lays the same machine for runs by hand and ends once it is ready,
// leaving a server that keeps the simulator's services up (demo/Serving.h);
// <folder>/environment holds the runs' settings for a shell to source (the
// launcher's path in LUMORA_LAUNCHER). stop stops that server, the helper
// tool with it.

#include <fcntl.h>
#include <grp.h>
#include <json/json.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Narration.h"
#include "Serving.h"
#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
#include "platform/servicemanagement/JobBless.h"
#include "testing/services-sim/Ingest.h"
#include "testing/services-sim/PackageService.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/ChildProcess.h"
#include "testing/CodeSigning.h"
#include "testing/Files.h"
#include "testing/LauncherBundle.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "testing/desktopapp/DesktopAppPackages.h"
#include "testing/net/TestCertificates.h"

namespace fs = std::filesystem;
namespace sim = lumora::standins::sim;
using lumora::testing::readWholeFile;

namespace {

constexpr const char* kInstaller = "/Volumes/Zarvo Lumora Installer";
constexpr const char* kUtilsLauncher =
    "/Applications/Utilities/Zarvo Lumora/Utils/launcher.app/Contents/MacOS/launcher";
constexpr const char* kDesktopApp = "/Applications/Utilities/Zarvo Lumora/ZQZ/Lumora.app";
constexpr const char* kHelperLabel = "com.zarvo.zqz.installer.v2";
constexpr const char* kHelperLog = "/Library/Logs/com.zarvo.zqz.installer.v2.log";
constexpr const char* kRootLog = "/Library/Logs/Lumora/ZQZ/ZQZ.log";
constexpr const char* kUserLog = "/Users/nobody/Library/Logs/Lumora/ZQZ/ZQZ.log";
constexpr const char* kLaunches = "/private/var/db/lumora/Launches";
constexpr const char* kAgent = "/Library/LaunchAgents/com.zarvo.ZarvoLumora.plist";

using demo::check;
using demo::firstLineWith;
using demo::lines;

// Runs argv without a shell, as `user` when given, with the root; its exit
// code (-1 when it did not end within the time), its output in `output`.
// `poll` runs every 25 ms while it runs, and once after.
int run(const std::vector<std::string>& argv, const std::string& root, const std::string& output,
        const passwd* user = nullptr, const std::function<void()>& poll = nullptr, int seconds = 240) {
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<std::string> env = {"LUMORA_ROOT=" + root, "PATH=/usr/bin:/bin", "HOME=/nonexistent"};
  if (const char* pauses = std::getenv("LUMORA_PAUSE_LOG"))
    env.push_back(std::string("LUMORA_PAUSE_LOG=") + pauses);
  std::vector<char*> envp, args;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(::open("/dev/null", O_RDONLY), 0);
    dup2(out, 1);
    dup2(out, 2);
    lumora::testing::closeDescriptorsAtExec();
    if (user && (initgroups(user->pw_name, user->pw_gid) != 0 || setgid(user->pw_gid) != 0 ||
                 setuid(user->pw_uid) != 0))
      _exit(120);
    if (chdir(root.c_str()) != 0) _exit(121);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  ::close(out);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  bool ended = false;
  demo::followWhile(
      [&] {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        return !ended && std::chrono::steady_clock::now() <= deadline;
      },
      [&] {
        if (poll) poll();
      },
      pid);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether `user` can reach `path` (every folder above it searchable).
bool reachable(const std::string& path, const passwd* user) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0) _exit(2);
    _exit(access(path.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void openForAppend(lumora::testing::Sandbox& box, const std::string& macPath) {
  box.writeFile(macPath, "");
  chmod(box.path(macPath).c_str(), 0666);
}

void handTo(const std::string& path, const passwd* user) {
  if (::chown(path.c_str(), user->pw_uid, user->pw_gid) != 0) return;
  for (const auto& item : fs::recursive_directory_iterator(path))
    (void)::lchown(item.path().c_str(), user->pw_uid, user->pw_gid);
}

// What each of the launcher's states does, in words.
const char* stateWords(int state) {
  static const char* const words[] = {
      "",
      "setting up the progress screen",
      "reading the product information",
      "taking the launcher lock",
      "taking the bootstrapper lock",
      "checking the volume and the system requirements",
      "probing the other installers' locks",
      "downloading the application list",
      "reading the application list",
      "downloading the package library",
      "loading the package library",
      "checking the package library's signature",
      "handing off to the helper process",
      "starting the install thread",
      "installing the desktop app",
      "showing the installation's error",
      "launching the desktop app",
      "closing the session",
      "ending after a fatal error"};
  return state > 0 && state < static_cast<int>(sizeof words / sizeof *words) ? words[state] : "an unknown state";
}

// Says each state the launcher's copies log as they enter it.
class LauncherNarration {
 public:
  LauncherNarration(const std::string& userLog, const std::string& rootLog) : user_(userLog), root_(rootLog) {}
  void operator()() {
    say(user_, "first copy");
    say(root_, "elevated copy");
  }

 private:
  void say(demo::FileFollower& log, const char* copy) {
    static const std::regex entered("Running state ([0-9]+)$");
    // The first copy runs no states: it hands over and back.
    static const std::vector<std::pair<std::regex, std::string>> steps = {
        {std::regex("Launching QBT in elevated mode"), "relaunching itself elevated through the helper tool"},
        {std::regex("Launch process was successful with retCode ([0-9-]+)"), "the elevated copy ended with $1"},
        {std::regex("Launching Zarvo Lumora from path"), "starting the desktop app as the console user"},
        {std::regex("Running launchctl Command"), "loading the launch agent"},
        {std::regex("installation end with exit code: ([0-9-]+)"), "the installation ended with $1"}};
    for (const std::string& line : log.newLines()) {
      std::smatch m;
      if (std::regex_search(line, m, entered)) {
        const int state = std::stoi(m[1]);
        narrator_.say(std::string(copy) + ", state " + std::to_string(state) + ": " + stateWords(state));
        continue;
      }
      for (const auto& [pattern, words] : steps)
        if (std::regex_search(line, m, pattern)) narrator_.say(std::string(copy) + ": " + m.format(words));
    }
  }
  demo::Narrator narrator_{"launcher"};
  demo::FileFollower user_, root_;
};

std::vector<int> statesOf(const std::string& log) {
  std::vector<int> states;
  static const std::regex line("Running state ([0-9]+)\n");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
       ++it)
    states.push_back(std::stoi((*it)[1]));
  return states;
}

std::string joined(const std::vector<int>& values) {
  std::string out;
  for (int v : values) out += (out.empty() ? "" : " ") + std::to_string(v);
  return out;
}

// Stops the helper tool by its recorded pid.
bool stopHelperTool(lumora::testing::Sandbox& box) {
  std::ifstream in(box.path(std::string("/private/var/run/") + kHelperLabel + ".pid"));
  pid_t pid = 0;
  if (!(in >> pid) || pid <= 1) return true;
  kill(pid, SIGTERM);
  return lumora::testing::waitUntil([&] { return kill(pid, 0) != 0; });
}

// The launcher road's machine: the root, the simulator's services and the
// launcher on the installer volume.
struct Machine {
  std::unique_ptr<lumora::testing::Sandbox> box;
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<lumora::testing::CodeSigning> signing;
  std::unique_ptr<sim::ServicesSimulator> simulator;
  std::unique_ptr<sim::PackageService> service;
  std::unique_ptr<sim::IngestService> ingest;
  std::unique_ptr<lumora::testing::DesktopAppPackages> packages;
  std::string program;  // the launcher's executable on the volume
};

// Lays the machine in `runFolder` (made already, TMPDIR there); null when a
// part could not be made, said as a failed check.
std::unique_ptr<Machine> layMachine(const std::string& runFolder, const passwd* nobody) {
  auto m = std::make_unique<Machine>();
  lumora::testing::Sandbox::Options options;
  options.keep = true;
  options.osVersion = "12.6.1";
  options.consoleUser = "nobody";
  m->box = std::make_unique<lumora::testing::Sandbox>(options);
  lumora::testing::Sandbox& box = *m->box;
  demo::recordRoot(runFolder, box.root());
  chmod(box.root().c_str(), 0755);
  if (!reachable(box.root(), nobody)) {
    std::printf("  CHECK FAILED: \"nobody\" cannot reach %s (a folder above it is private)\n",
                box.root().c_str());
    return nullptr;
  }
  setenv("LUMORA_ROOT", box.root().c_str(), 1);
  handTo(box.path("/Users/nobody"), nobody);

  // https with a throw-away CA, the signing anchor and tool under the root.
  const std::string work = fs::canonical(runFolder).string() + "/work";
  fs::create_directories(work + "/certs");
  fs::create_directories(work + "/signing");
  fs::create_directories(work + "/fixtures");
  m->certs = std::make_unique<lumora::testing::TestCertificates>(work + "/certs");
  m->certs->trustUnderSystemRoot();
  m->signing = std::make_unique<lumora::testing::CodeSigning>(work + "/signing");
  m->signing->trustUnderSystemRoot();
  box.installProgram("/usr/bin/codesign", LUMORA_DEMO_CODESIGN);
  sim::ServicesSimulator::Options simulatorOptions;
  simulatorOptions.fixturesDir = work + "/fixtures";
  simulatorOptions.tls = true;
  simulatorOptions.certFile = m->certs->serverCert();
  simulatorOptions.keyFile = m->certs->serverKey();
  m->simulator = std::make_unique<sim::ServicesSimulator>(simulatorOptions);
  sim::ServicesSimulator& simulator = *m->simulator;
  if (!simulator.start()) {
    std::printf("  CHECK FAILED: the services simulator did not start: %s\n",
                simulator.lastError().c_str());
    return nullptr;
  }
  m->service = std::make_unique<sim::PackageService>(simulator, simulatorOptions.fixturesDir);
  m->ingest = std::make_unique<sim::IngestService>(simulator);
  lumora::testing::DesktopAppPackages::Options packageOptions;
  packageOptions.packageLibrary = LUMORA_DEMO_ZARVOPKR;
  packageOptions.desktopApp = LUMORA_DEMO_DESKTOPAPP;
  packageOptions.launcherBundle = LUMORA_DEMO_LAUNCHER_BUNDLE;
  packageOptions.codesignTool = LUMORA_DEMO_CODESIGN;
  packageOptions.desktopAppContent = std::string(LUMORA_DEMO_SAMPLE) + "/Sample.app";
  m->packages = std::make_unique<lumora::testing::DesktopAppPackages>(simulator, *m->service, *m->signing,
                                                                     work + "/packages", packageOptions);

  // The machine: authorisation granted, the tools, the files the console
  // user's programs record to, the launcher on the installer volume.
  box.writeFile("/private/var/db/lumora/Authorization", "allow\n");
  // The analytics SDK's hosts: both environments reach the collector.
  lumora::platform::Plist ingestHosts;
  ingestHosts.setString("Stage", "127.0.0.1:" + std::to_string(simulator.port()));
  ingestHosts.setString("Production", "127.0.0.1:" + std::to_string(simulator.port()));
  if (!ingestHosts.save(box.path("/private/var/db/lumora/MeridotIngestHosts.plist"))) {
    std::printf("  CHECK FAILED: cannot write the ingest hosts\n");
    return nullptr;
  }
  box.writeFile(lumora::platform::servicemanagement::kHelperToolProgramFile, LUMORA_DEMO_HELPERTOOL);
  box.installProgram("/bin/launchctl", LUMORA_DEMO_LAUNCHCTL);
  openForAppend(box, lumora::platform::files::kLaunchctlRecordFile);
  openForAppend(box, kLaunches);
  openForAppend(box, "/private/var/db/lumora/LaunchFolders");
  lumora::testing::LauncherBundle layout;
  layout.folder = kInstaller;
  layout.productInfo =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<product_info><packageserviceurl>" +
      m->service->applicationListURL() +
      "</packageserviceurl><zorurl>https://127.0.0.1:1/zor.xml</zorurl><locale>en_US</locale>"
      "<product_name>Lumora desktop</product_name></product_info>\n";
  m->program = lumora::testing::layLauncherBundle(box, LUMORA_DEMO_LAUNCHER_BUNDLE, layout);
  box.allowHelperToolPrograms({m->program, box.path(kUtilsLauncher)});
  return m;

}

// The machine of runs by hand, served from `runFolder` until stopped.
int serve(const std::string& runFolder) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody) {
    std::fprintf(stderr, "launcher-demo: only root lays the machine, for a user \"nobody\"\n");
    return 1;
  }
  const std::string folder = demo::freshRunFolder(runFolder);
  std::unique_ptr<Machine> machine;
  auto lay = [&] {
    machine = layMachine(folder, nobody);
    if (!machine) return false;
    std::ofstream environment(folder + "/environment", std::ios::trunc);
    environment << "# The launcher's runs by hand; its services run while the server does.\n"
                << "export LUMORA_ROOT=" << demo::shellQuoted(machine->box->root()) << "\n"
                << "export LUMORA_LAUNCHER=" << demo::shellQuoted(machine->program) << "\n";
    environment.close();
    std::printf("launcher-demo: the machine at %s, its services on port %d\n", machine->box->root().c_str(),
                machine->simulator->port());
    return static_cast<bool>(environment);
  };
  auto takeDown = [&] {
    const bool stopped = !machine || stopHelperTool(*machine->box);
    machine.reset();
    return stopped;
  };
  if (demo::serveInBackground(folder, lay, takeDown) != 0) return 1;
  std::printf("the launcher's machine is served; its settings: %s/environment\n", folder.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  demo::streamLines();
  const std::string runFolder = argc > 1 ? argv[1] : "launcher-run";
  if (argc > 2 && std::string(argv[2]) == "serve") return serve(runFolder);
  if (argc > 2 && std::string(argv[2]) == "stop") return demo::stopServing(runFolder);
  std::printf("launcher demo\n");
  if (geteuid() != 0) {
    std::printf("  skipped: the console user's launcher is started by root (run make demo as root)\n");
    return 0;
  }
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) {
    std::printf("  CHECK FAILED: the user database has no \"nobody\"\n");
    return 1;
  }
  demo::freshRunFolder(runFolder);

  std::unique_ptr<Machine> machine = layMachine(runFolder, nobody);
  if (!machine) return 1;
  lumora::testing::Sandbox& box = *machine->box;
  sim::IngestService& ingest = *machine->ingest;
  const std::string program = machine->program;

  const int blessed = run({program, "--mode=blessHelper"}, box.root(), runFolder + "/bless-output.txt");
  const std::string output = runFolder + "/launcher-output.txt";
  std::printf("  launcher --mode=silent from %s, as \"nobody\"\n", kInstaller);
  LauncherNarration narration(box.path(kUserLog), box.path(kRootLog));
  int code = -1;
  {
    const demo::Span span("launcher");
    code = run({program, "--mode=silent"}, box.root(), output, nobody, std::ref(narration));
  }

  // The re-bless the first copy asked for runs after it ended.
  auto read = [&](const std::string& macPath) {
    return box.exists(macPath) ? box.readFile(macPath) : std::string();
  };
  lumora::testing::waitUntil(
      [&] {
        const std::string log = read(kHelperLog);
        const size_t at = log.find("started " + box.path(kUtilsLauncher));
        return at != std::string::npos && log.find("serving ", at) != std::string::npos;
      },
      std::chrono::seconds(30));
  const bool helperStopped = stopHelperTool(box);

  const std::string helperLog = read(kHelperLog);
  const std::string rootLog = read(kRootLog);
  const std::vector<int> states = statesOf(rootLog);
  const std::string launched = read(kLaunches);
  const std::string loaded = read(lumora::platform::files::kLaunchctlRecordFile);
  std::string authority;
  {
    const std::string signature = runFolder + "/codesign-output.txt";
    run({box.path("/usr/bin/codesign"), "-dvv",
         box.path("/Library/Application Support/Zarvo/Zarvo Desktop Common/Core/ZarvoPKR.dylib")},
        box.root(), signature);
    authority = firstLineWith(readWholeFile(signature), "Authority=");
  }
  const std::string versions = read("/private/var/db/lumora/ZarvoPKR/Versions");
  size_t files = 0;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(
           box.path("/Applications/Utilities/Zarvo Lumora"), error))
    if (entry.is_regular_file()) ++files;
  // The events of every batch the collector received, waited for up to the
  // elevated copy's last one (its exit flushes them).
  size_t batches = 0;
  std::vector<std::string> events;
  auto readBatches = [&] {
    const auto posts = ingest.inflated();
    batches = posts.size();
    events.clear();
    for (const auto& post : posts) {
      Json::Value batch;
      if (!Json::Reader().parse(post.body, batch)) continue;
      for (const Json::Value& event : batch["events"])
        events.push_back(event["data"]["event.type"].asString() + " " +
                         event["data"]["event.subtype"].asString());
    }
    return std::find(events.begin(), events.end(), "install end") != events.end();
  };
  lumora::testing::waitUntil(readBatches, std::chrono::seconds(30));
  std::string eventList;
  for (const std::string& event : events) eventList += (eventList.empty() ? "" : ", ") + event;
  const std::string createLine = firstLineWith(helperLog, "createProcess from uid " +
                                                              std::to_string(nobody->pw_uid));
  const std::string handOff = firstLineWith(launched, "Lumora|");

  std::printf("  system root:        %s\n", box.root().c_str());
  std::printf("  exit code:          %d (root's bless: %d)\n", code, blessed);
  std::printf("  helper tool:        %s\n", createLine.c_str());
  std::printf("  library check:      %s; the library that ran: %s\n", authority.c_str(),
              versions.empty() ? "none" : lines(versions)[0].c_str());
  std::printf("  elevated states:    %s\n", joined(states).c_str());
  std::printf("  files installed:    %zu under Applications/Utilities/Zarvo Lumora\n", files);
  std::printf("  desktop app start:  %s\n", handOff.c_str());
  std::printf("  launch agent:       %s\n", lines(loaded).empty() ? "" : lines(loaded)[0].c_str());
  std::printf("  ingest events:      %zu in %zu %s (%s)\n", events.size(), batches,
              batches == 1 ? "batch" : "batches", eventList.c_str());
  std::printf("  logs:               %s\n", box.path(kUserLog).c_str());
  std::printf("                      %s\n", box.path(kRootLog).c_str());
  std::printf("                      %s\n", box.path(kHelperLog).c_str());

  check(blessed == 0, "root blessed the helper tool");
  check(code == 0, "exit code 0");
  check(!createLine.empty(), "the helper tool started the elevated copy for nobody");
  check(helperLog.find(box.path(kUtilsLauncher) + " (1 arguments") != std::string::npos,
        "the helper tool re-blessed itself through the installed launcher");
  check(states == std::vector<int>({5, 2, 4, 3, 6, 8, 9, 11, 10, 13, 14, 17}),
        "the elevated copy's states, the library checked (11) before it was loaded (10)");
  check(authority.find("Zarvo Systems Inc.") != std::string::npos, "the library's signing authority");
  check(box.exists(std::string(kDesktopApp) + "/Contents/MacOS/Lumora") &&
            box.exists(std::string(kDesktopApp) + "/Contents/Resources/readme.txt"),
        "the desktop app with the sample's content");
  check(handOff.rfind("Lumora|" + std::to_string(nobody->pw_uid) + "|--appletVersion=1.0|--mode=QBT|", 0) == 0,
        "the desktop app started by nobody with the hand-off arguments");
  check(loaded.find(std::to_string(nobody->pw_uid) + "|load|-wF|") == 0,
        "the launch agent loaded as nobody");
  check(box.exists(kAgent), "the launch agent installed");
  check(!events.empty(), "ingest events received");
  check(helperStopped, "the helper tool stopped");
  std::printf("%s\n", demo::failedChecks() == 0 ? "  all checks passed" : "  some checks failed");
  return demo::failedChecks() == 0 ? 0 : 1;
}
