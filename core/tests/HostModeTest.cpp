// The core module as the desktop app loads it: through its exports, from the
// desktop app stand-in's host mode, in this process and as real processes.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "moduleinterface/MessageObject.h"
#include "core/tests/AppletFixtures.h"
#include "platform/plist/Plist.h"
#include "standins/programs/desktopapp/DesktopAppHost.h"
#include "testing/ChildProcess.h"
#include "testing/ForkedChild.h"
#include "testing/Files.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "utility/FileUtils.h"

namespace fs = std::filesystem;
using lumora::standins::DesktopAppHost;
using lumora::standins::HostConfiguration;
using lumora::testing::ChildProcess;
using lumora::testing::Sandbox;
using lumora::testing::waitUntil;

namespace {

// Ends with a slash because file names are appended to it directly.
constexpr const char* kHostFolder = "/private/var/db/lumora/DesktopAppHost/";
// All processes of a test use this same ID with multiple instances switched off, and that is what
// makes them compete.
constexpr const char* kSingleInstanceXml =
    "<Application ApplicationID=\"lumora.single\" AllowMultipleInstances=\"0\"/>";

// Builds a message that the core passes on to its host and does not answer itself.
MessageObject hostBound(const std::string& name) {
  MessageObject m;
  m.targetType = "ProcessExe";
  m.message = name;
  m.xmlData = "<question/>";
  return m;
}

// Only "Ask" has a scripted reply, so a message of any other name reaches the host and stays
// unanswered.
std::string writeScenario(Sandbox& box) {
  lumora::platform::Plist replies;
  replies.setString("Ask", "<answer/>");
  lumora::platform::Plist scenario;
  scenario.setDict("Replies", replies);
  const std::string path = box.path("/private/var/db/lumora/HostScenario.plist");
  fs::create_directories(fs::path(path).parent_path());
  EXPECT_TRUE(scenario.save(path));
  return path;
}

// The module where the desktop app looks for it.
void installCore() {
  std::string folder;
  EXPECT_TRUE(KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON_2,
                                         folder));
  fs::create_directories(folder + "/Core");
  fs::copy_file(CORE_MODULE, folder + "/Core/Core.dylib", fs::copy_options::overwrite_existing);
  // Everyone may read and execute the module, because one test loads it from a process of another
  // user.
  chmod((folder + "/Core/Core.dylib").c_str(), 0755);
}

std::string writeConfig(Sandbox& box, const std::string& role, const std::string& initXml,
                        const std::vector<std::string>& messages) {
  lumora::platform::Plist config;
  config.setString("InitXml", coretest::withRegistry(initXml));
  config.setString("Role", role);
  config.setString("Scenario", writeScenario(box));
  config.setStringArray("Messages", messages);
  const std::string path = box.path("/private/var/db/lumora/" + role + ".plist");
  EXPECT_TRUE(config.save(path));
  // Readable by everyone, since the process may run as another user than the test.
  chmod(path.c_str(), 0644);
  return path;
}

// A file that does not exist yet reads as empty, so a poll can begin before the process has
// created it.
std::string readOrEmpty(Sandbox& box, const std::string& macPath) {
  return box.exists(macPath) ? box.readFile(macPath) : "";
}

// Reads the whole file again on every poll and looks for the text anywhere in it, so it also
// succeeds when the text was there before the call.
bool waitForText(Sandbox& box, const std::string& macPath, const std::string& text,
                 std::chrono::seconds limit = std::chrono::seconds(30)) {
  return waitUntil([&] { return readOrEmpty(box, macPath).find(text) != std::string::npos; }, limit);
}

struct HostProcess {
  HostProcess(Sandbox& box, const std::string& config, const std::string& user = "")
      : output(box.path("/tmp/host-output.txt")) {
    std::vector<std::string> argv = {DESKTOPAPP_STANDIN, "--hostConfig=" + config};
    if (!user.empty()) {
      const passwd* entry = getpwnam(user.c_str());
      // setpriv is put in front of the command line, and its "--" ends its own options so that the
      // rest is run as the command. Changing the user needs root, and the user must exist, both of
      // which the calling test checks first.
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(entry->pw_uid),
                                 "--regid=" + std::to_string(entry->pw_gid), "--init-groups", "--"});
    }
    // The variable is set in the test process and inherited, so it has to be in place before the
    // child is created.
    setenv("LUMORA_ROOT", box.root().c_str(), 1);  // the children's root is the sandbox
    child = std::make_unique<ChildProcess>(argv, output);
  }
  std::string output;
  std::unique_ptr<ChildProcess> child;
};

}  // namespace

TEST(HostMode, ModuleExportsOnlyItsInterface) {
  Sandbox box;
  const std::string out = box.path("/tmp/nm.txt");
  // Lists only the dynamic symbols the module defines itself, leaving out the ones it imports.
  ChildProcess nm({"/usr/bin/nm", "-D", "--defined-only", CORE_MODULE}, out);
  ASSERT_EQ(nm.wait(30000), 0);
  std::set<std::string> names, eventRecords;
  std::istringstream lines(lumora::testing::readWholeFile(out));
  for (std::string line; std::getline(lines, line);) {
    // The symbol name follows the last space of a line and the type letter stands just before that
    // space. In a line ending in "W _ZN9Analytics..." the letter W marks a weak symbol.
    const size_t cut = line.rfind(' ');
    if (cut == std::string::npos) continue;
    const std::string name = line.substr(cut + 1);
    // The event records' members: Analytics::EVQEvent and Analytics::IngestEvent.
    // Their implicit constructors and destructors (weak) come with any use.
    const bool weak = cut >= 2 && line[cut - 1] == 'W';
    // Mangled names carry the length of each part, so these prefixes match members of a scope with
    // the nine letters "Analytics". The K marks const member functions.
    if (name.rfind("_ZN9Analytics", 0) == 0 || name.rfind("_ZNK9Analytics", 0) == 0) {
      if (!weak) eventRecords.insert(name);
      else EXPECT_TRUE(name.find("11IngestEvent") != std::string::npos || name.find("8EVQEvent") != std::string::npos)
          << name;
    }
    else
      names.insert(name);
  }
  // Only the strong symbols are counted, so a new non-inline member of the event records changes
  // this number.
  EXPECT_EQ(eventRecords.size(), 6u);
  for (const std::string& name : eventRecords)
    EXPECT_TRUE(name.find("8EVQEvent") != std::string::npos || name.find("11IngestEvent") != std::string::npos)
        << name;
  // The sets must be equal, so an added export fails the test just as a missing one does.
  EXPECT_EQ(names, (std::set<std::string>{"initialize", "processMessage", "finalize", "kModuleName",
                                          "kLogMessageFnPtr", "gDeploymentLock",
                                          "kivaUtilsLogMessageFnPtr", "kivaUtilsLogger"}));
}

static void throwingLog(int32_t, const char*, const char*, const char*, const char*, const char*, ...) {
  throw std::runtime_error("the host's log failed");
}
// Serves only as a non-null value that the module has to clear. It is never meant to free
// anything.
static bool keepReply(const char*) { return true; }

// A host's log function that throws stands for any exception inside the
// module: each entry point ends with its failure result, none lets it out.
TEST(HostMode, NoExceptionLeavesTheModulesEntryPoints) {
  // Runs in a forked child, so an exception that ends the process does not take the test program
  // with it. The exit code tells which step failed: 10 and 11 for loading, 12 and 13 for wrong
  // results, 20 for an exception that got out.
  lumora::testing::ForkedChild child([](lumora::testing::ForkedChild&) {
    // RTLD_LOCAL keeps the module's symbols out of the global scope, so the entry points are
    // looked up by name through the handle.
    void* module = dlopen(CORE_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!module) return 10;
    using Init = int (*)(const char*, InitializationStructure*);
    using Process = const char* (*)(MessageStruct*, MessageReleaseFn*);
    using Finalize = bool (*)();
    auto init = reinterpret_cast<Init>(dlsym(module, "initialize"));
    auto process = reinterpret_cast<Process>(dlsym(module, "processMessage"));
    auto finalize = reinterpret_cast<Finalize>(dlsym(module, "finalize"));
    if (!init || !process || !finalize) return 11;
    InitializationStructure data{};
    data.logMessageFn = &throwingLog;
    try {
      if (init("<init/>", &data) != 0) return 12;
      MessageObject message;
      message.message = "GetVersion";
      message.targetID = "Core";
      // Given a value beforehand, so that the check after the call can tell whether the module
      // reset it.
      MessageReleaseFn release = &keepReply;
      const char* reply = process(message.convertToMessageStruct(), &release);
      // The failure result of processMessage is a reply without a release function: some text must
      // come back, and nothing is left for the host to free.
      if (!reply || release) return 13;
      (void)finalize();
    } catch (...) {
      return 20;
    }
    return 0;
  });
  EXPECT_EQ(child.join(), 0);
}

TEST(HostMode, InProcessHostRecordsProcessExeMessagesAndReleasesRepliesOnce) {
  Sandbox box;
  HostConfiguration config;
  config.initXml = coretest::withRegistry("<Application ApplicationID=\"lumora.inprocess\"/>");
  config.corePath = CORE_MODULE;
  config.scenarioFile = writeScenario(box);
  DesktopAppHost host(config);
  std::string error;
  ASSERT_TRUE(host.load(error)) << error;
  ASSERT_EQ(host.initialize(), 1);
  std::string reply, silent;
  // The messages are sent from a second thread so that the record can show a call off the main
  // thread. Both strings are read only after the join.
  std::thread sender([&] {
    reply = host.processMessage(hostBound("Ask"));
    silent = host.processMessage(hostBound("Unanswered"));
  });
  sender.join();
  EXPECT_EQ(reply, "<answer/>");
  EXPECT_EQ(silent, "");
  // Two messages were sent but only "Ask" has a reply, so one was handed out and that one must be
  // released exactly once.
  EXPECT_EQ(host.repliesHandedOut(), 1);
  EXPECT_EQ(host.repliesReleased(), 1);
  const auto records = host.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message.message, "Ask");
  EXPECT_EQ(records[0].message.xmlData, "<question/>");
  EXPECT_FALSE(records[0].onMainThread);
  EXPECT_TRUE(host.finalize());
  bool versionLogged = false;
  for (const auto& line : host.logLines())
    versionLogged |= line == "30|Core|CoreExternal|initialize: version: 5.9.0.373";
  EXPECT_TRUE(versionLogged);
}

TEST(HostMode, HostProcessInitializesRoutesAndFinalizesOnQuit) {
  Sandbox box;
  installCore();
  const std::string config =
      writeConfig(box, "app", "<Application ApplicationID=\"lumora.proc\"/>",
                  {hostBound("Ask").ConvertToXMLString(true)});
  HostProcess process(box, config);
  const std::string log = std::string(kHostFolder) + "app.log";
  // The reply is the last thing awaited, so the initialize line must already be in the log when it
  // is checked next.
  ASSERT_TRUE(waitForText(box, log, "host: reply: <answer/>")) << readOrEmpty(box, log);
  EXPECT_NE(readOrEmpty(box, log).find("host: initialize: 1"), std::string::npos);
  EXPECT_NE(readOrEmpty(box, std::string(kHostFolder) + "app.records").find("<message>Ask</message>"),
            std::string::npos);
  // Signal 15 is SIGTERM. The process has to turn it into an orderly quit: dying from the signal
  // would fail the WIFEXITED check.
  const int status = process.child->stop(15, 30000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(readOrEmpty(box, log).find("host: finalize: true"), std::string::npos)
      << readOrEmpty(box, log);
  EXPECT_NE(readOrEmpty(box, "/private/var/db/lumora/Launches").find("Lumora|"), std::string::npos);
}

TEST(HostMode, WithoutHostConfigurationTheStubRecordsItsStartAndEnds) {
  Sandbox box;
  // This process is started without the HostProcess helper, so the sandbox root has to be passed
  // on here.
  setenv("LUMORA_ROOT", box.root().c_str(), 1);
  ChildProcess stub({DESKTOPAPP_STANDIN, "--some=argument"});
  const int status = stub.wait(30000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(readOrEmpty(box, "/private/var/db/lumora/Launches").find("|--some=argument"),
            std::string::npos);
  // The missing folder shows that host mode was never entered.
  EXPECT_FALSE(box.exists(kHostFolder));
}

// The second instance is refused and hands its text to the first, whose
// router queues it; a third starts once the first has finalized.
TEST(HostMode, SingleInstanceAcrossThreeProcesses) {
  Sandbox box;
  installCore();
  HostProcess first(box, writeConfig(box, "first", kSingleInstanceXml, {}));
  // The second process may start only once the first is initialized, otherwise it could become the
  // accepted instance itself.
  ASSERT_TRUE(waitForText(box, std::string(kHostFolder) + "first.log", "host: initialize: 1"));

  MessageObject handOver;
  handOver.targetType = "Core";
  handOver.message = "SendMessageToPreviousInstance";
  // The text to hand over is a complete message packed into the data of a command for the core.
  handOver.xmlData = hostBound("FromSecond").ConvertToXMLString(true);
  HostProcess second(box, writeConfig(box, "second", kSingleInstanceXml,
                                      {handOver.ConvertToXMLString(true)}));
  // The refused instance got -10 from initialize, yet its core still carries out the command and
  // answers "true".
  ASSERT_TRUE(waitForText(box, std::string(kHostFolder) + "second.log", "host: reply: true"));
  EXPECT_NE(readOrEmpty(box, std::string(kHostFolder) + "second.log").find("host: initialize: -10"),
            std::string::npos);
  ASSERT_TRUE(waitForText(box, std::string(kHostFolder) + "first.records",
                          "<message>FromSecond</message>"));
  // A search from the end that is limited to position 0 matches only at the start, so this means
  // that the records begin with "other|".
  EXPECT_EQ(readOrEmpty(box, std::string(kHostFolder) + "first.records").rfind("other|", 0), 0u)
      << "routed on the operation queue, not the main thread";
  // Every instance observes: the refused one takes its own text as well (its
  // host slots stay empty, so the route ends there).
  EXPECT_TRUE(waitForText(box, std::string(kHostFolder) + "second.log", "Inside handleNotifications"));

  first.child->stop(15, 30000);
  // The third instance would be refused as long as the first still runs, so its finalize is
  // awaited before the next start.
  ASSERT_TRUE(waitForText(box, std::string(kHostFolder) + "first.log", "host: finalize: true"));
  HostProcess third(box, writeConfig(box, "third", kSingleInstanceXml, {}));
  EXPECT_TRUE(waitForText(box, std::string(kHostFolder) + "third.log", "host: initialize: 1"));
}

// A text handed over by a process of another user must not reach the first instance. A missing
// text proves nothing by itself, so the test first shows that it was posted and then that the
// first instance still receives texts.
TEST(HostMode, AnotherUsersProcessCannotHandATextOver) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  Sandbox box;
  installCore();
  chmod(box.root().c_str(), 0755);
  // The other user's home, and a host folder both may write.
  const std::string home = box.makeDir("/Users/nobody/Library/Application Support");
  // Climbs from the innermost folder and stops before /Users, so Application Support, Library and
  // nobody change owner while the shared parent does not.
  for (std::string p = home; p != box.path("/Users"); p = fs::path(p).parent_path().string())
    (void)chown(p.c_str(), nobody->pw_uid, nobody->pw_gid);
  const std::string folder = box.makeDir("/private/var/db/lumora/DesktopAppHost");
  // Opens each folder from the host folder up to the sandbox root, because the other user needs
  // search permission on every level of the path.
  for (std::string p = folder; p.size() > box.root().size(); p = fs::path(p).parent_path().string())
    chmod(p.c_str(), 0755);
  // Both users may create files here, and the sticky bit keeps them from removing each other's. It
  // has to follow the loop, which sets this folder to 0755.
  chmod(folder.c_str(), 01777);
  std::string core;
  EXPECT_TRUE(KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON_2, core));
  // The same for the folders that lead to the module, which the other user's process has to load.
  for (std::string p = core + "/Core"; p.size() > box.root().size(); p = fs::path(p).parent_path().string())
    chmod(p.c_str(), 0755);

  HostProcess first(box, writeConfig(box, "first", kSingleInstanceXml, {}));
  ASSERT_TRUE(waitForText(box, std::string(kHostFolder) + "first.log", "host: initialize: 1"));
  MessageObject handOver;
  handOver.targetType = "Core";
  handOver.message = "SendMessageToPreviousInstance";
  handOver.xmlData = hostBound("FromOtherUser").ConvertToXMLString(true);
  HostProcess other(box, writeConfig(box, "other", kSingleInstanceXml, {handOver.ConvertToXMLString(true)}),
                    "nobody");
  ASSERT_TRUE(waitForText(box, std::string(kHostFolder) + "other.log", "host: reply: true"))
      << readOrEmpty(box, std::string(kHostFolder) + "other.log") << lumora::testing::readWholeFile(other.output);
  // It was posted: the other user's own instance routed it.
  ASSERT_TRUE(waitForText(box, std::string(kHostFolder) + "other.records",
                          "<message>FromOtherUser</message>"));
  // A text of the first's own user still arrives, so the first was listening.
  HostProcess second(box, writeConfig(box, "second", kSingleInstanceXml,
                                      {[] {
                                        MessageObject m;
                                        m.targetType = "Core";
                                        m.message = "SendMessageToPreviousInstance";
                                        m.xmlData = hostBound("FromSameUser").ConvertToXMLString(true);
                                        return m.ConvertToXMLString(true);
                                      }()}));
  // This text is sent after the foreign one, so once it has arrived the first instance had its
  // chance to receive both. Only then does the absence checked below mean something.
  ASSERT_TRUE(waitForText(box, std::string(kHostFolder) + "first.records",
                          "<message>FromSameUser</message>"));
  EXPECT_EQ(readOrEmpty(box, std::string(kHostFolder) + "first.records").find("FromOtherUser"),
            std::string::npos);
}
