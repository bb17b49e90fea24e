#include "utility-services/helpertool/HelperToolCommunicator.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/auth/Authorization.h"
#include "platform/plist/Plist.h"
#include "platform/processes/Processes.h"
#include "platform/servicemanagement/JobBless.h"
#include "platform/xpc/XPCConnection.h"
#include "testing/Files.h"
#include "testing/ForkedChild.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "utility/LogHooks.h"

namespace xpc = lumora::platform::xpc;
using lumora::testing::Sandbox;

namespace {

const char kLabel[] = "com.zarvo.zqz.installer.v2";
const char kFail[] = "<output><result>Fail</result></output>";

std::mutex g_logMutex;
std::vector<std::string> g_log;

void captureLog(int32_t, const char*, const char* component, const char*, const char*,
                const char* format, ...) {
  char buffer[16384];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::lock_guard<std::mutex> hold(g_logMutex);
  g_log.push_back(std::string(component) + ": " + buffer);
}

bool logContains(const std::string& text) {
  std::lock_guard<std::mutex> hold(g_logMutex);
  for (const auto& line : g_log)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

HelperToolCommunicator& helper() { return *HelperToolCommunicator::getInstance(); }

pid_t toolPid(const Sandbox& sandbox) {
  std::ifstream in(sandbox.path(std::string("/private/var/run/") + kLabel + ".pid"));
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// Stops the tool this test blessed (by its recorded pid).
void stopTool(const Sandbox& sandbox) {
  pid_t pid = toolPid(sandbox);
  if (pid <= 1) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200 && lumora::platform::processes::isAlive(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string copyProgram(Sandbox& sandbox, const std::string& from, const std::string& macPath,
                        mode_t mode) {
  std::string path = sandbox.installProgram(macPath, from);
  chmod(path.c_str(), mode);
  return path;
}

// Blessing with the rights of the process's own user (in a forked child):
// 0 blessed, 1 refused, 21 no rights.
int blessWithOwnRights() {
  AuthorizationRef ref = nullptr;
  if (lumora::platform::auth::create(ref) != 0 ||
      lumora::platform::auth::copyRights(ref, lumora::platform::auth::kAdminRight,
                                         lumora::platform::auth::kFlagInteractionAllowed |
                                             lumora::platform::auth::kFlagExtendRights) != 0)
    return 21;
  std::string error;
  const bool blessed = lumora::platform::servicemanagement::jobBless(
      lumora::platform::servicemanagement::kDomainSystemLaunchd, kLabel, ref, error);
  if (!blessed) fprintf(stderr, "blessing: %s\n", error.c_str());
  return blessed ? 0 : 1;
}

class HelperTool : public ::testing::Test {
 protected:
  void SetUp() override {
    KIVAUtils::SetLogger(captureLog, nullptr);
    sandbox.writeFile(lumora::platform::auth::kSettingFile, "allow\n");
    sandbox.writeFile(lumora::platform::servicemanagement::kHelperToolProgramFile,
                      HELPERTOOL_PROGRAM);
  }
  void TearDown() override {
    stopTool(sandbox);
    KIVAUtils::SetLogger(nullptr, nullptr);
  }
  void bless() {
    AuthorizationRef ref = nullptr;
    ASSERT_EQ(helper().getAuthorizationRef(ref), 0);
    ASSERT_TRUE(helper().blessHelper(ref));
    lumora::platform::auth::release(ref);
  }
  std::string reply;
  Sandbox sandbox;
};

TEST_F(HelperTool, BlessingInstallsAndStartsTheTool) {
  bless();
  EXPECT_TRUE(sandbox.exists(std::string("/Library/PrivilegedHelperTools/") + kLabel));
  auto job = lumora::platform::Plist::load(
      sandbox.path(std::string("/Library/LaunchDaemons/") + kLabel + ".plist"));
  ASSERT_TRUE(job);
  EXPECT_EQ(job->getString("Program").value_or(""),
            std::string("/Library/PrivilegedHelperTools/") + kLabel);
  EXPECT_TRUE(xpc::Connection::serviceExists(kLabel));
  EXPECT_TRUE(logContains("Inside blessHelper | SMJobBlessHelper blessed successfully"));

  // Blessing again replaces the running tool.
  pid_t first = toolPid(sandbox);
  bless();
  EXPECT_NE(toolPid(sandbox), first);
  EXPECT_FALSE(lumora::platform::processes::isAlive(first));
}

// The daemon starts as a service manager starts one: nothing of the blessing
// run's session (display, home, terminal) reaches it or what it starts later
// for other users; only a fixed search path, the root and, in a test build
// only, the stand-ins' scenario files.
TEST_F(HelperTool, TheDaemonStartsWithACleanEnvironment) {
  const std::map<std::string, std::string> session = {
      {"DISPLAY", ":42"}, {"XAUTHORITY", "/home/someone/.Xauthority"}, {"HOME", "/home/someone"},
      {"LUMORA_UI", "gtk"}, {"LUMORA_ZARVOPKR_SCENARIO", sandbox.path("/scenario.plist")}};
  std::map<std::string, std::optional<std::string>> previous;
  for (const auto& [name, value] : session) {
    const char* old = std::getenv(name.c_str());
    previous[name] = old ? std::optional<std::string>(old) : std::nullopt;
    setenv(name.c_str(), value.c_str(), 1);
  }
  bless();
  for (const auto& [name, value] : previous)
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  std::ifstream in("/proc/" + std::to_string(toolPid(sandbox)) + "/environ", std::ios::binary);
  const std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> environment;
  for (size_t from = 0, at; (at = block.find('\0', from)) != std::string::npos; from = at + 1)
    environment.insert(block.substr(from, at - from));
  // A sanitizer build's daemons keep the sanitizers' options (and only those).
  for (const char* kept : {"ASAN_OPTIONS=", "LSAN_OPTIONS=", "UBSAN_OPTIONS=", "TSAN_OPTIONS="})
    for (auto it = environment.begin(); it != environment.end();)
      it = it->rfind(kept, 0) == 0 ? environment.erase(it) : std::next(it);
  std::set<std::string> expected{"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LUMORA_ROOT=" + sandbox.root()};
#ifdef LUMORA_TEST_BUILD
  expected.insert("LUMORA_ZARVOPKR_SCENARIO=" + sandbox.path("/scenario.plist"));
#endif
  EXPECT_EQ(environment, expected);
}

// A test build's benchmarks read the fixed pauses of every process of a road,
// the elevated ones the daemon starts among them.
TEST_F(HelperTool, ATestBuildsDaemonKeepsThePauseLog) {
  const std::string log = sandbox.path("/pauses.log");
  std::ofstream{log};
  setenv("LUMORA_PAUSE_LOG", log.c_str(), 1);
  bless();
  unsetenv("LUMORA_PAUSE_LOG");
  std::ifstream in("/proc/" + std::to_string(toolPid(sandbox)) + "/environ", std::ios::binary);
  const std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(block.find(std::string("LUMORA_PAUSE_LOG=") + log + '\0'), std::string::npos);
}

TEST_F(HelperTool, RunsAllowedProgramsOnly) {
  bless();
  sandbox.allowHelperToolPrograms({"/usr/bin/touch", "/usr/bin/false"});
  const std::string made = sandbox.path("/made-by-helper");
  EXPECT_EQ(helper().launchElevatedProcessViaHelperTool("/usr/bin/touch",
                                                        {made, sandbox.path("/token-hunter2")}, true, reply),
            4);
  EXPECT_NE(reply.find("<result>Success</result><retCode>0</retCode>"), std::string::npos) << reply;
  EXPECT_TRUE(sandbox.exists("/made-by-helper"));

  EXPECT_EQ(helper().launchElevatedProcessViaHelperTool("/usr/bin/false", {}, true, reply), 4);
  EXPECT_NE(reply.find("<retCode>1</retCode>"), std::string::npos) << reply;

  // Not on the allow-list.
  EXPECT_EQ(helper().launchElevatedProcessViaHelperTool("/usr/bin/id", {}, true, reply), 2);
  EXPECT_NE(reply.find("<result>Fail</result><errCode>3</errCode>"), std::string::npos) << reply;

  // Without waiting: the reply comes once the program started.
  const std::string later = sandbox.path("/made-later");
  EXPECT_EQ(helper().launchElevatedProcessViaHelperTool("/usr/bin/touch", {later}, false, reply), 4);
  for (int i = 0; i < 200 && !sandbox.exists("/made-later"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(sandbox.exists("/made-later"));

  // Arguments are never logged, by the client or by the tool.
  EXPECT_TRUE(logContains("Action request passed to QZHelperTool: "));
  EXPECT_FALSE(logContains("hunter2"));
  std::string toolLog = sandbox.readFile(std::string("/Library/Logs/") + kLabel + ".log");
  EXPECT_NE(toolLog.find("/usr/bin/touch"), std::string::npos);
  EXPECT_EQ(toolLog.find("hunter2"), std::string::npos);
}

// A program the tool starts holds the standard three descriptors and nothing
// of its caller: not the pipe a careless caller left inheritable when it
// blessed the tool, which must not hold it either.
TEST_F(HelperTool, AStartedProgramHoldsNoDescriptorOfItsCaller) {
  int inheritable[2];
  ASSERT_EQ(pipe(inheritable), 0);
  bless();
  sandbox.allowHelperToolPrograms({"/usr/bin/sleep"});
  EXPECT_EQ(helper().launchElevatedProcessViaHelperTool("/usr/bin/sleep", {"60"}, false, reply), 4) << reply;
  const std::string toolLog = sandbox.readFile(std::string("/Library/Logs/") + kLabel + ".log");
  std::smatch started;
  ASSERT_TRUE(std::regex_search(toolLog, started, std::regex("started /usr/bin/sleep as pid ([0-9]+)")))
      << toolLog;
  const pid_t program = static_cast<pid_t>(std::stoi(started[1]));
  struct stat st;
  ASSERT_EQ(fstat(inheritable[1], &st), 0);
  const std::string pipeLink = "pipe:[" + std::to_string(st.st_ino) + "]";
  // name -> target of each descriptor a process holds
  auto descriptors = [](pid_t pid) {
    std::map<int, std::string> held;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
      held[std::stoi(entry.path().filename())] = std::filesystem::read_symlink(entry.path(), ec).string();
    return held;
  };
  // The program may still be starting (loading its locale opens a file for a
  // moment); a descriptor it was handed stays, so wait for the steady state.
  std::vector<int> numbers;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    numbers.clear();
    for (const auto& [fd, target] : descriptors(program)) numbers.push_back(fd);
    if (numbers == std::vector<int>{0, 1, 2}) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  kill(program, SIGKILL);
  EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2}));
  const std::map<int, std::string> toolFds = descriptors(toolPid(sandbox));
  EXPECT_GE(toolFds.size(), 3u);
  for (const auto& [fd, target] : toolFds) EXPECT_NE(target, pipeLink) << "the tool holds the caller's pipe as " << fd;
  close(inheritable[0]);
  close(inheritable[1]);
}

TEST_F(HelperTool, CopiesDependenciesBeforeStarting) {
  bless();
  sandbox.allowHelperToolPrograms({"/usr/bin/true"});
  sandbox.writeFile("/media/file.txt", "payload");
  sandbox.writeFile("/media/folder/inner/a.txt", "a");
  std::vector<FileInfoStruct> files = {{sandbox.path("/media/file.txt"), sandbox.path("/rt/f.txt")}};
  std::vector<FolderInfoStruct> folders = {{sandbox.path("/media/folder"), sandbox.path("/rt/dir")}};
  EXPECT_EQ(helper().launchElevatedProcessViaHelperTool("/usr/bin/true", {}, true, reply, files,
                                                        folders),
            4)
      << reply;
  EXPECT_EQ(sandbox.readFile("/rt/f.txt"), "payload");
  EXPECT_EQ(sandbox.readFile("/rt/dir/inner/a.txt"), "a");

  files = {{sandbox.path("/media/missing"), sandbox.path("/rt/x")}};
  EXPECT_EQ(helper().launchElevatedProcessViaHelperTool("/usr/bin/true", {}, true, reply, files), 2);
  EXPECT_NE(reply.find("<errCode>4</errCode>"), std::string::npos) << reply;
}

// A relative destination is a folder beside the launched bundle; the file
// keeps its name, and a file already there is not copied onto itself.
TEST_F(HelperTool, RelativeDependencyDestinationLiesBesideTheBundle) {
  bless();
  const std::string program =
      copyProgram(sandbox, "/usr/bin/true", "/Media/Setup.app/Contents/MacOS/setup", 0755);
  sandbox.allowHelperToolPrograms({program});
  sandbox.writeFile("/Elsewhere/lib.dylib", "library");
  std::vector<FileInfoStruct> files = {{sandbox.path("/Elsewhere/lib.dylib"), "resources"}};
  EXPECT_EQ(helper().launchElevatedProcessViaHelperTool(program, {}, true, reply, files), 4) << reply;
  EXPECT_EQ(sandbox.readFile("/Media/resources/lib.dylib"), "library");

  files = {{sandbox.path("/Media/resources/lib.dylib"), "resources"}};
  EXPECT_EQ(helper().launchElevatedProcessViaHelperTool(program, {}, true, reply, files), 4) << reply;
  EXPECT_EQ(sandbox.readFile("/Media/resources/lib.dylib"), "library");
}

TEST_F(HelperTool, RefusesProgramsOthersCouldChange) {
  bless();
  const std::string safe = copyProgram(sandbox, "/usr/bin/true", "/Tools/true", 0755);
  const std::string open = copyProgram(sandbox, "/usr/bin/true", "/Tools/open-true", 0777);
  const std::string shared = copyProgram(sandbox, "/usr/bin/true", "/Shared/true", 0755);
  chmod(sandbox.path("/Shared").c_str(), 0777);
  const std::string link = sandbox.path("/Tools/link-true");
  ASSERT_EQ(symlink("/usr/bin/true", link.c_str()), 0);
  const std::vector<std::string> refused = {open, shared, link, "usr/bin/true",
                                            "/usr/bin/../bin/true"};
  std::vector<std::string> listed = refused;
  listed.push_back(safe);
  sandbox.allowHelperToolPrograms(listed);
  for (const auto& program : refused) {
    SCOPED_TRACE(program);
    EXPECT_EQ(helper().launchElevatedProcessViaHelperTool(program, {}, true, reply), 2);
    EXPECT_NE(reply.find("<errCode>3</errCode>"), std::string::npos) << reply;
  }
  EXPECT_EQ(helper().launchElevatedProcessViaHelperTool(safe, {}, true, reply), 4) << reply;
  // A folder on the list allows what lies below it.
  sandbox.allowHelperToolPrograms({}, {sandbox.path("/Tools")});
  EXPECT_EQ(helper().launchElevatedProcessViaHelperTool(safe, {}, true, reply), 4) << reply;
  // An allow-list others may write is no allow-list.
  chmod(sandbox.path(std::string("/Library/Preferences/") + kLabel + ".plist").c_str(), 0666);
  EXPECT_EQ(helper().launchElevatedProcessViaHelperTool(safe, {}, true, reply), 2);
}

TEST_F(HelperTool, AUserWhoCannotInstallIsBlessedOnlyByTheSameServingTool) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to bless as another user";
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(chmod(sandbox.root().c_str(), 0755), 0);
  const std::string installed = sandbox.path(std::string("/Library/PrivilegedHelperTools/") + kLabel);
  auto blessAsNobody = [&] {
    lumora::testing::ForkedChild child([&](lumora::testing::ForkedChild&) {
      if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) return 20;
      return blessWithOwnRights();
    });
    return child.join();
  };
  struct Case {
    const char* name;
    std::function<void()> prepare;
    int expected;
  };
  const Case cases[] = {
      {"the same tool serves", [] {}, 0},
      {"the same tool, stopped", [&] { stopTool(sandbox); }, 1},
      {"another tool installed, the old one serving",
       [&] {
         std::ofstream(installed + ".new") << "another tool";
         std::rename((installed + ".new").c_str(), installed.c_str());
       },
       1},
      {"no tool installed", [&] {
         stopTool(sandbox);
         std::remove(installed.c_str());
       }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bless();
    const pid_t before = toolPid(sandbox);
    c.prepare();
    std::string content;
    {
      std::ifstream in(installed, std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(blessAsNobody(), c.expected);
    // Nothing was replaced or restarted.
    std::ifstream in(installed, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
    EXPECT_EQ(toolPid(sandbox), before);
    stopTool(sandbox);
  }
}

TEST_F(HelperTool, ReblessRunsTheInstalledLauncher) {
  bless();
  ASSERT_EQ(helper().reBlessHelperToolUsingQBT(), 4);
  EXPECT_TRUE(logContains("Inside reBlessHelperToolUsingQBT. Launching executable from path: "));
  std::string toolLog = sandbox.readFile(std::string("/Library/Logs/") + kLabel + ".log");
  EXPECT_NE(toolLog.find("launcher.app/Contents/MacOS/launcher (1 arguments"), std::string::npos)
      << toolLog;
}

// A tool that answers each request with the next scripted text, and records
// what it was sent. "<close>" closes the connection without an answer.
struct ScriptedTool {
  explicit ScriptedTool(std::vector<std::string> answers) : answers_(std::move(answers)) {
    listener_ = xpc::listenAt(xpc::servicePath(kLabel));
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedTool() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  void serve() {
    size_t next = 0;
    while (next < answers_.size()) {
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      while (next < answers_.size() && xpc::readFrame(client, request)) {
        {
          std::lock_guard<std::mutex> hold(mutex_);
          requests_.push_back(request);
        }
        const std::string answer = answers_[next++];
        if (answer == "<close>") break;
        xpc::writeFrame(client, answer);
      }
      close(client);
    }
  }
  std::string request(size_t i) {
    std::lock_guard<std::mutex> hold(mutex_);
    return i < requests_.size() ? requests_[i] : std::string();
  }
  std::vector<std::string> answers_;
  int listener_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

TEST_F(HelperTool, RequestDocumentsAndReplyStatuses) {
  const std::string success = "<output><result>Success</result><retCode>0</retCode></output>";
  ScriptedTool tool({success, "<output><result>success</result></output>", "not xml", "<close>",
                     success});
  struct Case {
    std::vector<std::string> args;
    std::vector<FileInfoStruct> files;
    std::vector<FolderInfoStruct> folders;
    int32_t status;
    std::string request;
    std::string reply;
  };
  const std::string head = "<?xml version=\"1.0\"?><action><actionType>createProcess</actionType><actionArgs>";
  const Case cases[] = {
      {{"a", "b&c"}, {}, {}, 4,
       head + "<cmdArgs><cmdArg>a</cmdArg><cmdArg>b&amp;c</cmdArg></cmdArgs><processPath>/p</processPath>"
              "<waitForFinish>false</waitForFinish></actionArgs></action>",
       success},
      {{}, {{"/s", "/d"}}, {}, 2,
       head + "<cmdArgs></cmdArgs><processPath>/p</processPath><waitForFinish>false</waitForFinish>"
              "<dependencies><file><source>/s</source><destination>/d</destination></file>"
              "</dependencies></actionArgs></action>",
       "<output><result>success</result></output>"},
      {{}, {{"/s", "/d"}}, {{"/S", "/D"}}, 2,
       head + "<cmdArgs></cmdArgs><processPath>/p</processPath><waitForFinish>false</waitForFinish>"
              "<dependencies><file><source>/s</source><destination>/d</destination></file>"
              "<folder><source>/S</source><destination>/D</destination></folder>"
              "</dependencies></actionArgs></action>",
       "not xml"},
      {{}, {}, {}, 1, "", kFail},  // the tool closed without answering
      {{}, {}, {}, 4, "", success},  // the next request connects again
  };
  size_t i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(i);
    EXPECT_EQ(helper().launchElevatedProcessViaHelperTool("/p", c.args, false, reply, c.files,
                                                          c.folders),
              c.status);
    EXPECT_EQ(reply, c.reply);
    if (!c.request.empty()) {
      EXPECT_EQ(tool.request(i), c.request);
    }
    ++i;
  }
}

TEST_F(HelperTool, NoToolGivesConnectionFailed) {
  EXPECT_EQ(helper().launchElevatedProcessViaHelperTool("/usr/bin/true", {}, false, reply), 0);
  EXPECT_EQ(reply, kFail);
  EXPECT_TRUE(logContains("sendMessageToHelperTool failed!"));
}

TEST_F(HelperTool, RightsAnswers) {
  struct Case {
    const char* setting;
    int32_t status;
  };
  for (const Case& c : {Case{"deny", -60005}, Case{"cancel", -60006}}) {
    SCOPED_TRACE(c.setting);
    sandbox.writeFile(lumora::platform::auth::kSettingFile, std::string(c.setting) + "\n");
    AuthorizationRef ref = nullptr;
    EXPECT_EQ(helper().getAuthorizationRef(ref), c.status);
    EXPECT_FALSE(helper().blessHelper(ref));
    lumora::platform::auth::release(ref);
  }
  EXPECT_TRUE(logContains("Inside blessHelper | Error: The authorization was denied."));
  EXPECT_FALSE(sandbox.exists(std::string("/Library/PrivilegedHelperTools/") + kLabel));
}

// A root so deep that the service socket's path is longer than a socket
// address holds: the tool serves there, and a blessing by a user who cannot
// install finds it serving.
TEST(HelperToolLongRoot, ServesAndIsFoundServing) {
  Sandbox::Options options;
  options.minimumRootLength = 130;
  Sandbox sandbox(options);
  ASSERT_GT(xpc::servicePath(kLabel).size(), 108u);
  sandbox.writeFile(lumora::platform::auth::kSettingFile, "allow\n");
  sandbox.writeFile(lumora::platform::servicemanagement::kHelperToolProgramFile,
                    HELPERTOOL_PROGRAM);
  sandbox.allowHelperToolPrograms({"/usr/bin/true"});
  AuthorizationRef ref = nullptr;
  ASSERT_EQ(helper().getAuthorizationRef(ref), 0);
  ASSERT_TRUE(helper().blessHelper(ref));
  lumora::platform::auth::release(ref);
  std::string reply;
  EXPECT_EQ(helper().launchElevatedProcessViaHelperTool("/usr/bin/true", {}, true, reply), 4)
      << reply;
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string tools = sandbox.path("/Library/PrivilegedHelperTools");
  if (geteuid() == 0) {
    // The root and the temporary folder it is nested in.
    const std::filesystem::path root = sandbox.root();
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(chmod(root.parent_path().c_str(), 0755), 0);
  } else {
    ASSERT_EQ(chmod(tools.c_str(), 0555), 0);
  }
  lumora::testing::ForkedChild child([&](lumora::testing::ForkedChild&) {
    if (geteuid() == 0 && (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)) return 20;
    return blessWithOwnRights();
  });
  EXPECT_EQ(child.join(), 0);
  chmod(tools.c_str(), 0755);
  stopTool(sandbox);
}

TEST(HelperToolOldSystem, NoXPCBefore108) {
  Sandbox::Options options;
  options.osVersion = "10.7.5";
  Sandbox sandbox(options);
  sandbox.writeFile(lumora::platform::auth::kSettingFile, "allow\n");
  EXPECT_FALSE(helper().isXPCSupported());
  AuthorizationRef ref = nullptr;
  EXPECT_EQ(helper().getAuthorizationRef(ref), 0);
  EXPECT_FALSE(helper().blessHelper(ref));
  EXPECT_EQ(helper().reBlessHelperToolUsingQBT(), 2);
  lumora::platform::auth::release(ref);
  sandbox.setOSVersion("10.8", "12A269");
  EXPECT_TRUE(helper().isXPCSupported());
}

TEST(HelperToolErrors, Names) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "eQZ_HELPER_CONNECTION_FAILED"},
      {1, "eQZ_HELPER_REMOTE_OBJECT_PROXY_CREATION_FAILED"},
      {2, "eQZ_HELPER_ACTION_FAILED"},
      {3, "eQZ_HELPER_ACTION_TIMED_OUT"},
      {4, "eQZ_HELPER_ACTION_SUCCEEDED"},
      {5, "UNKNOWN_HELPER_ERROR"},
      {-1, "UNKNOWN_HELPER_ERROR"},
  };
  for (const auto& c : cases) EXPECT_EQ(HelperToolCommunicator::getErrorString(c.first), c.second);
}

}  // namespace

namespace {
// Whether the peer closed `fd` (read gives 0 or fails, without waiting).
bool closedByPeer(int fd) {
  char byte;
  const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}
// The tool's threads that serve a connection, known by their name (a
// sanitizer's runtime adds threads of its own).
size_t connectionThreads(pid_t pid) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "tool-client") ++n;
  }
  return n;
}
}  // namespace

const char kTrueRequest[] =
    "<action><actionType>createProcess</actionType><actionArgs><processPath>/usr/bin/true"
    "</processPath><waitForFinish>true</waitForFinish></actionArgs></action>";

// Root's requests, each on a connection of its own and answered in time.
void expectRootServed(int requests) {
  for (int i = 0; i < requests; ++i) {
    const auto begin = std::chrono::steady_clock::now();
    const int fd = xpc::connectTo(xpc::servicePath(kLabel));
    ASSERT_GE(fd, 0) << i;
    std::string answer;
    EXPECT_TRUE(xpc::writeFrame(fd, kTrueRequest) && xpc::readFrame(fd, answer)) << i;
    close(fd);
    EXPECT_NE(answer.find("<result>Success</result>"), std::string::npos) << i << ": " << answer;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10)) << i;
  }
}

// A stranger's connections are closed at once, unanswered, and hold nothing
// of the tool's; root is served while the stranger reconnects in a loop.
TEST_F(HelperTool, StrangersAreClosedAtOnceAndRootIsServedDuringTheirFlood) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  bless();
  sandbox.allowHelperToolPrograms({"/usr/bin/true"});
  ASSERT_EQ(chmod(sandbox.root().c_str(), 0755), 0);
  const pid_t tool = toolPid(sandbox);
  const std::string socketPath = xpc::servicePath(kLabel);
  lumora::testing::ForkedChild stranger([&](lumora::testing::ForkedChild& me) {
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) return 20;
    std::vector<int> fds;
    for (int i = 0; i < 40; ++i) {
      const int fd = xpc::connectTo(socketPath);
      if (fd < 0) return 21;
      fds.push_back(fd);
    }
    // Long before any time-out of the tool's.
    if (!lumora::testing::waitUntil(
            [&] {
              for (int fd : fds)
                if (!closedByPeer(fd)) return false;
              return true;
            },
            std::chrono::seconds(3)))
      return 22;
    std::string answer;
    if (xpc::readFrame(fds[0], answer)) return 23;  // no answer either
    for (int fd : fds) close(fd);
    me.tell('c');
    for (;;) {  // until killed
      const int fd = xpc::connectTo(socketPath);
      if (fd >= 0) {
        xpc::writeFrame(fd, kTrueRequest);
        close(fd);
      }
    }
  });
  ASSERT_EQ(stranger.expect(), 'c');
  EXPECT_LE(connectionThreads(tool), 1u);
  expectRootServed(20);
  stranger.kill(SIGKILL);
  const std::string log = sandbox.readFile(std::string("/Library/Logs/") + kLabel + ".log");
  EXPECT_NE(log.find("refused client uid " + std::to_string(nobody->pw_uid)), std::string::npos);
  EXPECT_EQ(log.find("createProcess from uid " + std::to_string(nobody->pw_uid)),
            std::string::npos);
}

// Allowed clients that connect and stay idle never shut others out: when
// all slots are held, the one idle longest makes room, and each is closed
// once idle for longer than the setting; a request still being carried out
// is never cut.
TEST_F(HelperTool, IdleConnectionsMakeRoomAndAreClosedAfterTheirIdleTime) {
  const std::string config = sandbox.allowHelperToolPrograms({"/usr/bin/true", "/usr/bin/sleep"});
  {
    auto plist = lumora::platform::Plist::load(config);
    ASSERT_TRUE(plist);
    plist->setInt("IdleConnectionSeconds", 2);
    ASSERT_TRUE(plist->save(config));
  }
  bless();
  const pid_t tool = toolPid(sandbox);
  std::vector<int> idle;
  for (int i = 0; i < 16; ++i) {
    const int fd = xpc::connectTo(xpc::servicePath(kLabel));
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return connectionThreads(tool) >= 16u; }));
  expectRootServed(3);
  size_t closed = 0;
  for (int fd : idle) closed += closedByPeer(fd);
  EXPECT_GE(closed, 1u);  // one made room
  // The rest go after their idle time; a longer request is carried out whole.
  std::string reply;
  EXPECT_EQ(helper().launchElevatedProcessViaHelperTool("/usr/bin/sleep", {"3"}, true, reply), 4)
      << reply;
  EXPECT_NE(reply.find("<retCode>0</retCode>"), std::string::npos) << reply;
  EXPECT_TRUE(lumora::testing::waitUntil([&] {
    for (int fd : idle)
      if (!closedByPeer(fd)) return false;
    return true;
  }));
  for (int fd : idle) close(fd);
  // The communicator's own connection was closed once idle as well.
  EXPECT_TRUE(lumora::testing::waitUntil([&] { return connectionThreads(tool) == 0u; }));
}

namespace {

std::string createProcessRequest(const std::string& program) {
  return "<action><actionType>createProcess</actionType><actionArgs><processPath>" + program +
         "</processPath><waitForFinish>true</waitForFinish></actionArgs></action>";
}

// One request on a connection of its own, as the process's own user; the
// answer, or "" when the tool closed without one.
std::string askTool(const std::string& request) {
  const int fd = xpc::connectTo(xpc::servicePath(kLabel));
  if (fd < 0) return "";
  std::string answer;
  if (!xpc::writeFrame(fd, request) || !xpc::readFrame(fd, answer)) answer.clear();
  close(fd);
  return answer;
}

// Blesses the tool as root in a forked child whose mount namespace, which
// the tool inherits, reads `groupFile` as the user database's groups.
int blessSeeingGroups(const std::string& groupFile) {
  lumora::testing::ForkedChild blesser([&](lumora::testing::ForkedChild&) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(groupFile.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
      return 30;
    return blessWithOwnRights();
  });
  return blesser.join();
}

}  // namespace

// The console user talks to the tool's socket directly, as an attacker
// would: it is served only when its uid holds the administrator right by the
// platform's rule (here a group of the user database), refused otherwise with
// the code of a denied authorisation and a log line naming its uid and pid.
// A program started for it learns its pid and uid from the kernel.
TEST_F(HelperTool, APeerWhoIsNotRootNeedsTheAdministratorRightForEachRequest) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to ask as another user";
  passwd* entry = getpwnam("nobody");
  ASSERT_NE(entry, nullptr);
  const passwd copy = *entry;  // the user database's buffer is reused by later lookups
  const passwd* nobody = &copy;
  ASSERT_EQ(chmod(sandbox.root().c_str(), 0755), 0);
  sandbox.setConsoleUser("nobody");
  // No authorisation setting: the platform's own rule answers.
  ASSERT_EQ(unlink(sandbox.path(lumora::platform::auth::kSettingFile).c_str()), 0);
  const std::string out = sandbox.makeDir("/Out") + "/requester.txt";
  const std::string program = sandbox.writeFile(
      "/Tools/record.sh", "#!/bin/sh\n{ id -u; echo \"pid=$LUMORA_REQUESTER_PID\"; echo \"uid=$LUMORA_REQUESTER_UID\"; } > " +
                              out + "\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  sandbox.allowHelperToolPrograms({program});
  std::string groups;
  {
    std::ifstream in("/etc/group");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("sudo:", 0) != 0 && line.rfind("admin:", 0) != 0 && line.rfind("wheel:", 0) != 0)
        groups += line + "\n";
  }
  const std::string plainGroups = sandbox.writeFile("/Out/group.plain", groups);
  const std::string adminGroups = sandbox.writeFile("/Out/group.admin", groups + "sudo:x:27:nobody\n");
  struct Case {
    const char* name;
    std::string groupFile;
    bool served;
  };
  const Case cases[] = {{"nobody in no administrators' group", plainGroups, false},
                        {"nobody in sudo", adminGroups, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(out.c_str());
    ASSERT_EQ(blessSeeingGroups(c.groupFile), 0);
    lumora::testing::ForkedChild attacker([&](lumora::testing::ForkedChild& me) {
      if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) return 20;
      const std::string answer = askTool(createProcessRequest(program));
      for (char ch : answer) me.tell(ch);
      me.tell('\n');
      return 0;
    });
    std::string answer;
    for (char ch; (ch = attacker.expect()) != '\n' && ch != '\0';) answer += ch;
    const pid_t attackerPid = attacker.pid();
    EXPECT_EQ(attacker.join(), 0);
    const std::string log = sandbox.readFile(std::string("/Library/Logs/") + kLabel + ".log");
    const std::string who = "uid " + std::to_string(nobody->pw_uid) + " pid " + std::to_string(attackerPid);
    if (c.served) {
      EXPECT_NE(answer.find("<result>Success</result><retCode>0</retCode>"), std::string::npos) << answer;
      EXPECT_EQ(sandbox.readFile("/Out/requester.txt"),
                "0\npid=" + std::to_string(attackerPid) + "\nuid=" + std::to_string(nobody->pw_uid) + "\n");
      EXPECT_EQ(log.find("refused createProcess from " + who), std::string::npos) << log;
    } else {
      EXPECT_NE(answer.find("<result>Fail</result><errCode>-60005</errCode>"), std::string::npos) << answer;
      EXPECT_FALSE(sandbox.exists("/Out/requester.txt"));
      EXPECT_NE(log.find("refused createProcess from " + who + ": no administrator right"), std::string::npos)
          << log;
    }
    // Root is served either way.
    EXPECT_NE(askTool(createProcessRequest(program)).find("<result>Success</result>"), std::string::npos);
    EXPECT_NE(sandbox.readFile("/Out/requester.txt").find("uid=0\n"), std::string::npos);
    stopTool(sandbox);
  }
}

// A requested path is outside text: its newline cannot end the tool's log
// line or start a forged one.
TEST_F(HelperTool, ALoggedPathCannotForgeALogLine) {
  bless();
  const std::string forged = "2026-12-19 10:00:00 [1] started /bin/sh as pid 1";
  const std::string answer = askTool(createProcessRequest("/Tools/none\n" + forged));
  EXPECT_NE(answer.find("<errCode>3</errCode>"), std::string::npos) << answer;
  const std::string log = sandbox.readFile(std::string("/Library/Logs/") + kLabel + ".log");
  EXPECT_NE(log.find("/Tools/none\\n" + forged), std::string::npos) << log;
  EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
}

namespace {

// A request through a communicator of a process of its own (no connection
// of this one's is reused), as the next run of a program makes it: its status.
int32_t requestInAFreshProcess(const std::string& program, uid_t uid = 0, gid_t gid = 0) {
  lumora::testing::ForkedChild client([&](lumora::testing::ForkedChild&) {
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) return 20;
    std::string reply;
    return static_cast<int>(helper().launchElevatedProcessViaHelperTool(program, {}, true, reply));
  });
  return client.join();
}

// The tools this test saw, bar the one serving, have all ended.
bool onlyTheServingToolRuns(const Sandbox& sandbox, const std::set<pid_t>& seen) {
  const pid_t serving = toolPid(sandbox);
  for (pid_t pid : seen)
    if (pid != serving && lumora::platform::processes::isAlive(pid)) return false;
  return lumora::platform::processes::isAlive(serving);
}

}  // namespace

#ifdef LUMORA_TEST_BUILD
namespace {
const char* g_killAt = nullptr;
void killAtStep(const char* step) {
  if (g_killAt && std::string(step) == g_killAt) raise(SIGKILL);
}
}  // namespace

// A re-blessing killed after any of its steps, then the console user's next
// request, which cannot start a tool itself: a tool serves it, the old one or
// the new one, and no other tool is left.
TEST_F(HelperTool, ABlessingKilledAtAnyStepLeavesAWorkingTool) {
  sandbox.allowHelperToolPrograms({"/usr/bin/true"});
  uid_t uid = 0;
  gid_t gid = 0;
  if (geteuid() == 0) {
    passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
    ASSERT_EQ(chmod(sandbox.root().c_str(), 0755), 0);
    sandbox.setConsoleUser("nobody");
  }
  bless();
  std::set<pid_t> seen{toolPid(sandbox)};
  for (const char* step : {"checked", "copied", "renamed", "job written", "started", "replaced"}) {
    SCOPED_TRACE(step);
    lumora::testing::ForkedChild blesser([&](lumora::testing::ForkedChild&) {
      g_killAt = step;
      lumora::platform::servicemanagement::setBlessStepHook(killAtStep);
      return blessWithOwnRights();
    });
    EXPECT_EQ(blesser.join(), -1) << "the blessing was not killed there";
    EXPECT_EQ(requestInAFreshProcess("/usr/bin/true", uid, gid), 4);
    seen.insert(toolPid(sandbox));
    EXPECT_TRUE(lumora::testing::waitUntil([&] { return onlyTheServingToolRuns(sandbox, seen); }));
  }
  EXPECT_FALSE(sandbox.exists(std::string("/Library/PrivilegedHelperTools/") + kLabel + ".new"));
}
#endif

// Nothing restarts a tool that went (killed, or its socket removed) but the
// next request of its owner, root: the blessed program is started from where
// blessing put it, and clears what killed starts left. Another user's
// request starts nothing.
TEST_F(HelperTool, AToolThatWentIsStartedOnDemandByRootOnly) {
  sandbox.allowHelperToolPrograms({"/usr/bin/true"});
  const std::string socketPath = xpc::servicePath(kLabel);
  struct Case {
    const char* name;
    bool removeSocket;
    bool asNobody;
  };
  const Case cases[] = {{"killed, its socket left behind", false, false},
                        {"killed, its socket removed", true, false},
                        {"killed, asked for by another user", false, true}};
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asNobody && geteuid() != 0) continue;
    bless();
    const pid_t killed = toolPid(sandbox);
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    ASSERT_TRUE(lumora::testing::waitUntil([&] { return !lumora::platform::processes::isAlive(killed); }));
    if (c.removeSocket) {
      ASSERT_EQ(unlink(socketPath.c_str()), 0);
    }
    if (c.asNobody) {
      ASSERT_EQ(chmod(sandbox.root().c_str(), 0755), 0);
      sandbox.setConsoleUser("nobody");
      EXPECT_EQ(requestInAFreshProcess("/usr/bin/true", nobody->pw_uid, nobody->pw_gid),
                HelperToolCommunicator::eQZ_HELPER_REMOTE_OBJECT_PROXY_CREATION_FAILED);
      EXPECT_EQ(toolPid(sandbox), killed);
      sandbox.setConsoleUser("");
      continue;
    }
    // A start killed before it renamed its socket into place left its own.
    lumora::testing::ForkedChild gone([](lumora::testing::ForkedChild&) { return 0; });
    const pid_t deadPid = gone.pid();
    gone.join();
    const std::string left = socketPath + "." + std::to_string(deadPid) + ".new";
    const int leftFd = xpc::listenAt(left);
    ASSERT_GE(leftFd, 0);
    close(leftFd);
    EXPECT_EQ(requestInAFreshProcess("/usr/bin/true"), 4);
    EXPECT_NE(access(left.c_str(), F_OK), 0) << "left behind: " << left;
    EXPECT_NE(toolPid(sandbox), killed);
    EXPECT_TRUE(lumora::platform::processes::isAlive(toolPid(sandbox)));
    stopTool(sandbox);
  }
}

namespace {

// Spawns `argv` (absolute program first) with an empty environment, its
// output appended to `log`; its pid, or -1.
pid_t spawnDaemon(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  char* environment[] = {nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environment) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

// A peer outside the administrators' groups that polkit authorises for the
// installers' administrator action is served; another is refused. polkit is
// the test's own: in a mount namespace of a forked child (which the tool
// inherits) /run is in memory, the system bus and polkit's rules and actions
// are folders of the sandbox, and the rules grant the action to "nobody".
TEST_F(HelperTool, APolkitAuthorisationForOurActionIsTheAdministratorRightToo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a polkit of its own (CI runs as root)";
  for (const char* needed : {lumora::platform::auth::kPolkitCheck, "/usr/bin/dbus-daemon",
                             "/usr/lib/polkit-1/polkitd", "/etc/polkit-1/rules.d", "/usr/share/polkit-1/actions"})
    ASSERT_EQ(access(needed, F_OK), 0) << needed << " is missing (scripts/install-deps)";
  struct Case {
    std::string user;
    bool served;
    uid_t uid = 0;
    gid_t gid = 0;
  };
  Case cases[] = {{"nobody", true}, {"daemon", false}};
  for (Case& c : cases) {
    const passwd* entry = getpwnam(c.user.c_str());
    ASSERT_NE(entry, nullptr) << c.user;
    c.uid = entry->pw_uid;
    c.gid = entry->pw_gid;
  }
  ASSERT_EQ(chmod(sandbox.root().c_str(), 0755), 0);
  ASSERT_EQ(unlink(sandbox.path(lumora::platform::auth::kSettingFile).c_str()), 0);
  sandbox.allowHelperToolPrograms({"/usr/bin/true"});
  const std::string bus = sandbox.makeDir("/polkit/bus");
  const std::string rules = sandbox.makeDir("/polkit/rules");
  const std::string actions = sandbox.makeDir("/polkit/actions");
  for (const std::string& folder : {bus, rules, actions, sandbox.path("/polkit")}) chmod(folder.c_str(), 0755);
  {
    std::ifstream in(ADMINISTRATOR_POLICY_FILE);
    std::ofstream(actions + "/com.zarvo.lumora.administrator.policy") << in.rdbuf();
  }
  sandbox.writeFile("/polkit/rules/10-test.rules",
                    "polkit.addRule(function(action, subject) {\n"
                    "  if (action.id != \"com.zarvo.lumora.administrator\") return polkit.Result.NOT_HANDLED;\n"
                    "  return subject.user == \"nobody\" ? polkit.Result.YES : polkit.Result.NO;\n"
                    "});\n");
  const std::string config = sandbox.writeFile(
      "/polkit/bus.conf",
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig><type>system</type><listen>unix:path=/run/dbus/system_bus_socket</listen>"
      "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
      "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n");
  const std::string log = sandbox.path("/polkit/daemons.log");
  lumora::testing::ForkedChild polkit([&](lumora::testing::ForkedChild& self) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 || mkdir("/run/dbus", 0755) != 0 ||
        mount(bus.c_str(), "/run/dbus", nullptr, MS_BIND, nullptr) != 0 ||
        mount(rules.c_str(), "/etc/polkit-1/rules.d", nullptr, MS_BIND, nullptr) != 0 ||
        mount(actions.c_str(), "/usr/share/polkit-1/actions", nullptr, MS_BIND, nullptr) != 0)
      return 10;
    const pid_t daemon = spawnDaemon({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork"}, log);
    const pid_t authority = spawnDaemon({"/usr/lib/polkit-1/polkitd", "--no-debug"}, log);
    // Root is always authorised: the first check that passes shows polkit serving.
    const std::string own = std::to_string(getpid());
    auto polkitAnswers = [&] {
      const pid_t check = spawnDaemon({lumora::platform::auth::kPolkitCheck, "--action-id",
                                       lumora::platform::auth::kAdministratorAction, "--process", own},
                                      log);
      int status = 0;
      return check > 0 && waitpid(check, &status, 0) == check && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    const bool serving =
        daemon > 0 && authority > 0 && lumora::testing::waitUntil(polkitAnswers, std::chrono::seconds(30));
    int result = serving ? blessWithOwnRights() : 11;
    self.tell(result == 0 ? 'r' : 'x');
    self.hear();  // until the parent has asked
    for (pid_t pid : {authority, daemon}) {
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    return result;
  });
  ASSERT_EQ(polkit.expect(60000), 'r') << lumora::testing::readWholeFile(log);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    sandbox.setConsoleUser(c.user);
    lumora::testing::ForkedChild asker([&](lumora::testing::ForkedChild& me) {
      if (setgroups(0, nullptr) != 0 || setgid(c.gid) != 0 || setuid(c.uid) != 0) return 20;
      const std::string answer = askTool(createProcessRequest("/usr/bin/true"));
      me.tell(answer.find("<result>Success</result>") != std::string::npos ? 's'
              : answer.find("<errCode>-60005</errCode>") != std::string::npos ? 'd'
                                                                              : '?');
      return 0;
    });
    EXPECT_EQ(asker.expect(), c.served ? 's' : 'd');
    EXPECT_EQ(asker.join(), 0);
  }
  polkit.send('g');
  EXPECT_EQ(polkit.join(), 0);
}
