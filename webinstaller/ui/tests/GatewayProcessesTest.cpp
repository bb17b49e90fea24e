// The web installer's two processes in a sandbox: the parent runs as the
// sandbox's unprivileged console user and starts its child through the
// helper-tool stand-in, which the test blesses as root; the child runs as
// root. Both are the gateway program of these tests (see
// helpers/GatewayProgram.cpp).

#include <gtest/gtest.h>
#include <json/json.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/auth/Authorization.h"
#include "platform/processes/Processes.h"
#include "platform/servicemanagement/JobBless.h"
#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/ForkedChild.h"
#include "testing/PrivilegedStarter.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "utility-services/bridge/CommBridgeImpl.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"
#include "webinstaller/core/WorkflowManager.h"

namespace {

namespace fs = std::filesystem;
using lumora::testing::ChildProcess;
using lumora::testing::Sandbox;

constexpr uid_t kNobody = 65534;
constexpr const char* kLabel = "com.zarvo.zqz.installer.v2";

Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::Reader().parse(text, value);
  return value;
}

// "key=value" lines of a program's output; the last value of a key.
std::string valueOf(const std::string& output, const std::string& key) {
  std::string value;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(key + "=", 0) == 0) value = line.substr(key.size() + 1);
  return value;
}

std::vector<std::string> valuesOf(const std::string& output, const std::string& key) {
  std::vector<std::string> values;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
  return values;
}

// A record packet's Base64 through the record's own decoder.
template <size_t N, typename Record>
bool decodeRecord(const std::string& base64, void (*decode)(const uint8_t (&)[N], Record&),
                  Record& record) {
  std::string bytes;
  if (!KIVAUtils::StringUtils::DecodeBase64Data(base64.c_str(), 1, bytes) || bytes.size() != N)
    return false;
  uint8_t wire[N];
  std::memcpy(wire, bytes.data(), N);
  decode(wire, record);
  return true;
}

class GatewayProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the elevated child needs root (CI runs as root)";
    Sandbox::Options options;
    options.consoleUser = "nobody";
    box = std::make_unique<Sandbox>(options);
    setenv("LUMORA_ROOT", box->root().c_str(), 1);
    fs::permissions(box->root(), fs::perms(0755));
    const std::string home = box->makeDir("/Users/nobody");
    fs::permissions(box->path("/Users"), fs::perms(0755));
    ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
    program = box->installProgram("/Applications/Lumora Installer.app/Contents/MacOS/webinstaller",
                                  GATEWAY_PROGRAM);
    // The bundle translates the run's locale, which therefore stays.
    box->writeFile("/Applications/Lumora Installer.app/Contents/Resources/translations/fr_FR.json", "{}");
    box->writeFile(lumora::platform::auth::kSettingFile, "allow\n");
    box->allowHelperToolPrograms({program});
  }
  void TearDown() override {
    if (!box) return;
    std::ifstream in(box->path(std::string("/private/var/run/") + kLabel + ".pid"));
    pid_t pid = 0;
    in >> pid;
    if (pid > 1) {
      kill(pid, SIGTERM);
      lumora::testing::waitUntil([&] { return !lumora::platform::processes::isAlive(pid); });
    }
  }

  // The tool installed and started as root, as an administrator's earlier
  // run left it; the unprivileged parent's blessing then finds it serving.
  void blessTool(const std::string& tool) {
    box->writeFile(lumora::platform::servicemanagement::kHelperToolProgramFile, tool);
    lumora::platform::auth::Authorization* ref = nullptr;
    ASSERT_EQ(lumora::platform::auth::create(ref), 0);
    ASSERT_EQ(lumora::platform::auth::copyRights(ref, lumora::platform::auth::kAdminRight,
                                                 lumora::platform::auth::kFlagInteractionAllowed |
                                                     lumora::platform::auth::kFlagExtendRights),
              0);
    std::string error;
    EXPECT_TRUE(lumora::platform::servicemanagement::jobBless(
        lumora::platform::servicemanagement::kDomainSystemLaunchd, kLabel, ref, error))
        << error;
    lumora::platform::auth::release(ref);
  }

  // Starts the parent as the console user with the script's commands.
  std::unique_ptr<ChildProcess> startParent(const std::vector<std::string>& script,
                                            const std::vector<std::string>& extra = {}) {
    std::string text;
    for (const std::string& line : script) text += line + "\n";
    const std::string file = box->writeFile("/Users/Shared/script" + std::to_string(++runs), text);
    fs::permissions(file, fs::perms(0644));
    output = box->path("/Users/Shared/output" + std::to_string(runs));
    std::vector<std::string> argv{program, "--asUser=nobody", "--script=" + file,
                                  "--locale=fr_FR"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<ChildProcess>(argv, output);
  }
  std::string runParent(const std::vector<std::string>& script,
                        const std::vector<std::string>& extra = {}) {
    auto parent = startParent(script, extra);
    EXPECT_NE(parent->wait(180000), -1) << "the parent did not end";
    return out();
  }
  std::string out() const { return lumora::testing::readWholeFile(output); }
  std::string log() const {
    return lumora::testing::readWholeFile(box->home() + "/Library/Logs/Lumora/ZQZ/WXM.log");
  }
  bool ends(pid_t pid) {
    return lumora::testing::waitUntil([&] { return !lumora::platform::processes::isAlive(pid); },
                                      std::chrono::seconds(60));
  }

  std::unique_ptr<Sandbox> box;
  std::string program;
  std::string output;
  int runs = 0;
};

TEST_F(GatewayProcesses, TheParentRunsItsElevatedChildThroughTheHelperTool) {
  struct Case {
    const char* what;
    std::vector<std::string> extra;
    size_t argumentCount;
  };
  const Case cases[] = {{"without a test value", {}, 3}, {"with one", {"--test=qe-7"}, 4}};
  blessTool(HELPERTOOL_PROGRAM);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string output = runParent(
        {"init", "link 2", "version 5.1.0", "proxy proxy-user pw-Secret-99", "send 10 stray",
         "record 11", "progress 64", "page probeState", "expect probeState", "initmessage", "page probeState",
         "expect probeState", "quit"},
        c.extra);
    ASSERT_EQ(valueOf(output, "initialize"), "1") << output << log();
    EXPECT_EQ(valueOf(output, "link2"), "1") << output;
    EXPECT_EQ(valueOf(output, "version"), "0") << output;
    const std::vector<std::string> states = valuesOf(output, "probeState");
    ASSERT_EQ(states.size(), 2u) << output << log();
    // The init message applied twice gives the same values.
    EXPECT_EQ(states[0], states[1]);
    const Json::Value state = parse(states[0]);
    EXPECT_EQ(state["uid"].asInt(), 0) << states[0];
    ASSERT_EQ(state["args"].size(), c.argumentCount) << states[0];
    const std::string pipe = state["args"][0].asString();
    EXPECT_TRUE(std::regex_match(
        pipe, std::regex("--pipename=[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << pipe;
    EXPECT_EQ(state["args"][1].asString(), "--locale=fr_FR");
    EXPECT_TRUE(std::regex_match(state["args"][2].asString(), std::regex("--pid=[0-9]+")));
    if (c.argumentCount == 4) {
      EXPECT_EQ(state["args"][3].asString(), "--test=qe-7");
    }
    EXPECT_EQ(state["zqzVersion"].asString(), "5.1.0");
    // Both records reached the child.
    EXPECT_EQ(state["screen"].asInt(), 11);
    EXPECT_EQ(state["progress"].asInt(), 64);
    EXPECT_EQ(state["proxyUser"].asString(), "proxy-user");
    EXPECT_EQ(state["proxyPassword"].asString(), "pw-Secret-99");
    EXPECT_TRUE(state["remember"].asBool());
    EXPECT_EQ(state["mediatorProxyUser"].asString(), "proxy-user");
    EXPECT_FALSE(state["stubMode"].asBool());
    // The child keeps its copy of the context GUID the parent made.
    EXPECT_FALSE(state["contextGuid"].asString().empty());
    // The parent's end closes the channel, which ends the child.
    EXPECT_TRUE(ends(static_cast<pid_t>(state["pid"].asInt())));
    const std::string text = log();
    EXPECT_NE(text.find("Launch process was successful with retCode 0"), std::string::npos) << text;
    EXPECT_NE(text.find("Unhandled IPC message: 10"), std::string::npos) << text;
    EXPECT_EQ(text.find("pw-Secret-99"), std::string::npos);
  }
}

// Either end going away ends the channel: the parent killed ends its child;
// the child ending reaches the parent as the bridge's terminate packet.
TEST_F(GatewayProcesses, EitherEndGoingAwayEndsTheOther) {
  blessTool(HELPERTOOL_PROGRAM);
  {
    SCOPED_TRACE("the parent killed");
    auto parent = startParent({"init", "link 2", "page probeState", "expect probeState",
                               "expect neverSent"});
    ASSERT_TRUE(lumora::testing::waitUntil(
        [&] { return !valueOf(out(), "probeState").empty(); }, std::chrono::seconds(90)))
        << out() << log();
    const pid_t child = static_cast<pid_t>(parse(valueOf(out(), "probeState"))["pid"].asInt());
    ASSERT_GT(child, 1);
    parent->stop(SIGKILL);
    EXPECT_TRUE(ends(child));
  }
  {
    SCOPED_TRACE("the child ending");
    const std::string output = runParent({"init", "link 2", "page probeQuit", "end"});
    EXPECT_EQ(valueOf(output, "ended"), "1") << output;
    EXPECT_EQ(valueOf(output, "lastError"), "-commBridgeIPCFailed") << output;
    EXPECT_NE(log().find("Error CB_PktID_Terminate"), std::string::npos) << log();
  }
}

// A child whose --pid is not the installer holding the other end of its
// channel says "InvalidParent" and ends without acting on anything.
TEST_F(GatewayProcesses, AChildWithAForeignParentEndsAtOnce) {
  // Another copy of the installer, which holds no end of the channel.
  const std::string idle = box->writeFile("/Users/Shared/idle", "link 2\n");
  fs::permissions(idle, fs::perms(0644));
  ChildProcess otherInstaller({program, "--script=" + idle});
  ChildProcess otherProgram({"/bin/sleep", "120"});
  struct Case {
    const char* what;
    pid_t pid;
  };
  const Case cases[] = {{"another program", otherProgram.pid()},
                        {"the peer, which is not the installer", getpid()},
                        {"an installer that is not the peer", otherInstaller.pid()}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "foreign-parent-" + std::to_string(++n);
    ChildProcess child({program, "--pipename=" + name, "--pid=" + std::to_string(c.pid)});
    CommBridgeImpl bridge;
    ASSERT_EQ(bridge.initCommBridge(CommunicationBridge::kPipeContextParent, name, true, 60000,
                                    nullptr, nullptr),
              0)
        << log();
    CommunicationBridge::CBPacket version{9, 0xFFFF, 6, "7.7.7"};
    bridge.CBWritePacket(version);
    std::vector<CommunicationBridge::CBPacket> got;
    ASSERT_TRUE(lumora::testing::waitUntil([&] {
      CommunicationBridge::CBPacket packet;
      const int r = bridge.CBReadPacket(packet);
      if (r == 0) got.push_back(packet);
      return r < 0 || (r == 0 && (packet.packetId == 4 || packet.packetId == 5));
    }, std::chrono::seconds(60)));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].packetId, 5);
    EXPECT_EQ(got[0].data, "InvalidParent");
    // Closing this end, as a parent does on that packet, ends the child.
    bridge.closeBridge();
    EXPECT_NE(child.wait(60000), -1) << "the child did not end";
  }
  EXPECT_EQ(log().find("Unhandled IPC message"), std::string::npos);
}

// A child whose parent ends before it opened its end of the channel stops
// waiting for it at once, not at the channel's time-out.
TEST_F(GatewayProcesses, AChildWhoseParentIsGoneStopsWaitingForIt) {
  ChildProcess parent({"/bin/sleep", "120"});
  ChildProcess child({program, "--pipename=gone-parent", "--pid=" + std::to_string(parent.pid())});
  // Whether it goes before or after the child looks: either way the child
  // must not wait for it.
  parent.stop(SIGKILL);
  const auto logs = [&] {
    return log() + lumora::testing::readWholeFile(box->path("/Library/Logs/Lumora/ZQZ/WXM.log"));
  };
  EXPECT_NE(child.wait(20000), -1) << "the child still waits for a parent that is gone\n" << logs();
  EXPECT_NE(logs().find("ended before it opened the channel"), std::string::npos) << logs();
}

// The launch's outcomes through a helper tool that answers as the case says,
// the answer's result judged without case. A child is never started, and
// the privileged starter of the fallback refuses, so every outcome but
// success ends in "-processLaunchFailed".
TEST_F(GatewayProcesses, LaunchOutcomes) {
  struct Case {
    const char* what;
    const char* authorization;
    const char* reply;
    const char* installMode;
    bool launched;
    std::string logged;
    bool fallsBack;
    bool dependency;
  };
  const std::string fellBack = "In elevateAndLaunchProcessFallback now";
  const Case cases[] = {
      {"Success", "allow", "<output><result>Success</result><retCode>0</retCode></output>", "0",
       true, "Launch process was successful with retCode 0", false, false},
      {"upper case", "allow", "<output><result>SUCCESS</result><retCode>3</retCode></output>",
       "0", true, "Launch process was successful with retCode 3", false, false},
      {"no retCode", "allow", "<output><result>Success</result></output>", "0", false,
       "Invalid XML returned from QZHelperTool.", true, false},
      {"lower case without retCode", "allow", "<output><result>success</result></output>", "0",
       false, "Invalid XML returned from QZHelperTool.", true, false},
      {"Fail", "allow", "<output><result>Fail</result><errCode>3</errCode></output>", "0", false,
       "Launch process failed with errCode 3", true, false},
      {"does not parse", "allow", "<output><result>Success", "0", false,
       "Failed to initialize the XML returned by QZHelperTool.", true, false},
      {"cancelled", "cancel", "", "0", false, "Authorization cancelled by user", false, false},
      {"ESD", "allow", "<output><result>Success</result><retCode>0</retCode></output>", "1", true,
       "ESD mode: passing PKR path to copy to resources " + box->path("/Applications") +
           "/resources/ZarvoPKR.dylib",
       false, true},
      {"OEM-ESD", "allow", "<output><result>Success</result><retCode>0</retCode></output>", "5",
       true, "Launch process was successful with retCode 0", false, false},
  };
  blessTool(SCRIPTED_HELPERTOOL);
  const std::string request = box->path(std::string("/private/var/run/") + kLabel + ".request");
  const std::string logFile = box->home() + "/Library/Logs/Lumora/ZQZ/WXM.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    box->writeFile(lumora::platform::auth::kSettingFile, std::string(c.authorization) + "\n");
    box->writeFile("/private/var/db/lumora/HelperToolReply", c.reply);
    lumora::testing::useStandInStarter(*box, lumora::testing::StarterAnswer::kRefuse);
    fs::remove(request);
    fs::remove(logFile);
    auto parent = startParent({"init"}, {std::string("--installMode=") + c.installMode});
    ASSERT_TRUE(lumora::testing::waitUntil([&] { return out().find("lastError=") != std::string::npos; },
                                           std::chrono::seconds(60)))
        << out() << log();
    parent->stop(SIGKILL);
    const std::string output = out();
    const std::string text = log();
    EXPECT_EQ(valueOf(output, "initialize"), c.launched ? "1" : "0") << output;
    EXPECT_EQ(valueOf(output, "lastError"), c.launched ? "" : "-processLaunchFailed");
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    EXPECT_EQ(text.find(fellBack) != std::string::npos, c.fallsBack) << text;
    const auto starts = lumora::testing::starterRequests(*box);
    ASSERT_EQ(starts.size(), c.fallsBack ? 1u : 0u);
    if (c.fallsBack) {
      EXPECT_NE(text.find("AuthorizationExecuteWithPrivileges failed with status: -60005"),
                std::string::npos);
      // The platform's privileged start of the installer with the fallback's own pipe.
      ASSERT_EQ(starts[0].size(), 4u);
      EXPECT_EQ(starts[0][0], program);
      EXPECT_EQ(starts[0][1], "--pipename=" + valueOf(output, "pipeName"));
    }
    EXPECT_NE(text.find(c.launched ? "User provided credentials on the elevation prompt."
                                   : "User cancelled on the elevation prompt."),
              std::string::npos);
    if (std::string(c.authorization) == "cancel") {
      EXPECT_FALSE(fs::exists(request));
      continue;
    }
    KIVAUtils::XMLParser1 sent;
    ASSERT_TRUE(sent.initWithXMLPath(request));
    std::vector<std::string> args;
    int count = 0;
    sent.stringValueListForXQuery("/action/actionArgs/cmdArgs/cmdArg", args, &count);
    ASSERT_EQ(args.size(), 3u);
    // The fallback made a new pipe name of its own.
    EXPECT_EQ(args[0] == "--pipename=" + valueOf(output, "pipeName"), !c.fallsBack) << args[0];
    std::string value;
    sent.stringValueForXQuery("/action/actionArgs/waitForFinish", value);
    EXPECT_EQ(value, "false");
    std::string source, destination;
    const bool hasFile =
        sent.stringValueForXQuery("/action/actionArgs/dependencies/file/source", source);
    sent.stringValueForXQuery("/action/actionArgs/dependencies/file/destination", destination);
    EXPECT_EQ(hasFile, c.dependency);
    if (hasFile) {
      EXPECT_EQ(source, box->path("/Applications") + "/resources/ZarvoPKR.dylib");
      EXPECT_EQ(destination, "resources");
    }
    EXPECT_FALSE(sent.nodeExistsXQuery("/action/actionArgs/dependencies/folder"));
  }
}

// The elevated child serves the user who asked for it: it joins a channel of
// that user and refuses the same name made by another user, whoever is at
// the console.
TEST_F(GatewayProcesses, TheElevatedChildJoinsOnlyAChannelOfTheUserItServes) {
  box->setConsoleUser("daemon");
  struct Case {
    const char* what;
    uid_t maker;
    bool joined;
  };
  const Case cases[] = {{"the served user's channel", kNobody, true},
                        {"another user's channel", 1, false}};  // daemon
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove((box->home() + "/Library/Logs/Lumora/ZQZ/WXM.log").c_str());
    std::string name;
    KIVAUtils::StringUtils::GUIDString(name);
    lumora::testing::ForkedChild maker([&](lumora::testing::ForkedChild& self) {
      if (setgroups(0, nullptr) != 0 || setgid(c.maker) != 0 || setuid(c.maker) != 0) return 20;
      CommBridgeImpl end;
      self.tell('m');
      return end.initCommBridge(CommunicationBridge::kPipeContextParent, name, true, 30000, nullptr,
                                nullptr) == 0 ? 0 : 1;
    });
    ASSERT_EQ(maker.expect(), 'm');
    ChildProcess child({program, "--pipename=" + name, "--pid=1", "--locale=fr_FR"}, "",
                       {std::string(lumora::platform::processes::kRequesterUidVariable) + "=" +
                        std::to_string(kNobody)});
    if (c.joined) {
      EXPECT_EQ(maker.join(), 0) << log();
    } else {
      EXPECT_NE(child.wait(60000), -1) << log();
      EXPECT_NE(log().find("Channel folder of uid 1 refused: this process serves uid 65534"), std::string::npos)
          << log();
      EXPECT_NE(log().find("Error initializing IPC"), std::string::npos) << log();
    }
    child.stop(SIGKILL);
  }
}

// A parent waits for its elevated child's channel only while the child runs:
// a child that ends at once (here the prompt's start, which runs it as the
// user, where a child refuses to serve) ends the parent's wait at once, with
// its exit named, well inside the minute the wait would last.
TEST_F(GatewayProcesses, AParentStopsWaitingOnceItsElevatedChildHasEnded) {
  blessTool(SCRIPTED_HELPERTOOL);
  box->writeFile("/private/var/db/lumora/HelperToolReply",
                 "<output><result>Fail</result><errCode>3</errCode></output>");
  lumora::testing::useStandInStarter(*box, lumora::testing::StarterAnswer::kGrant);
  const auto started = std::chrono::steady_clock::now();
  auto parent = startParent({"init", "end"});
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return out().find("ended=") != std::string::npos; },
                                         std::chrono::seconds(90)))
      << out() << log();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
  const std::string output = out();
  EXPECT_EQ(valueOf(output, "ended"), "1") << output;
  // The bridge's code, then the temporary folder's permissions.
  EXPECT_EQ(valueOf(output, "lastError").rfind("-commBridgeInitFailed-7-", 0), 0u) << output;
  EXPECT_NE(log().find("ended with status 1 before it opened the channel"), std::string::npos) << log();
  EXPECT_EQ(lumora::testing::starterRequests(*box).size(), 1u);
}

// The test plays the child a scripted helper tool was asked to start: the
// parent's init message comes first, and a record synced twice without a
// change in between leaves as one packet.
TEST_F(GatewayProcesses, TheParentsPacketsAsTheChildReadsThem) {
  blessTool(SCRIPTED_HELPERTOOL);
  box->writeFile("/private/var/db/lumora/HelperToolReply",
                 "<output><result>Success</result><retCode>0</retCode></output>");
  auto parent = startParent({"init", "link 2", "record 11", "progress 37", "version 2.0.1",
                             "send 10 end-marker", "expect neverSent"});
  const std::string request = box->path(std::string("/private/var/run/") + kLabel + ".request");
  KIVAUtils::XMLParser1 sent;
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return sent.initWithXMLPath(request); },
                                         std::chrono::seconds(60)))
      << out();
  std::vector<std::string> args;
  int count = 0;
  sent.stringValueListForXQuery("/action/actionArgs/cmdArgs/cmdArg", args, &count);
  ASSERT_FALSE(args.empty());
  // As the helper tool tells the child whom it serves: the parent's user.
  setenv(lumora::platform::processes::kRequesterUidVariable, "65534", 1);
  CommBridgeImpl bridge;
  const int joined = bridge.initCommBridge(CommunicationBridge::kPipeContextChild, args[0].substr(11), true,
                                           60000, nullptr, nullptr);
  unsetenv(lumora::platform::processes::kRequesterUidVariable);
  ASSERT_EQ(joined, 0);
  std::vector<CommunicationBridge::CBPacket> got;
  ASSERT_TRUE(lumora::testing::waitUntil([&] {
    CommunicationBridge::CBPacket packet;
    while (bridge.CBReadPacket(packet) == 0) got.push_back(packet);
    return !got.empty() && got.back().packetId == 10;
  }, std::chrono::seconds(60))) << out();
  parent->stop(SIGKILL);
  bridge.closeBridge();
  std::vector<int32_t> ids;
  for (const auto& packet : got) ids.push_back(packet.packetId);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 6, 8, 9, 10}));
  EXPECT_EQ(got[0].data.rfind("<?xml", 0), 0u) << got[0].data;
  // The records as the child reads them.
  using WM = webinstaller::WorkflowManager;
  WM::WorkflowData record;
  ASSERT_TRUE(decodeRecord(got[1].data, WM::decodeWorkflowData, record));
  EXPECT_EQ(record.screen, 11);
  WM::ProgressData progress;
  ASSERT_TRUE(decodeRecord(got[2].data, WM::decodeProgressData, progress));
  EXPECT_EQ(progress.progress, 37);
  EXPECT_EQ(got[3].data, "2.0.1");
  for (const auto& packet : got) EXPECT_EQ(packet.subId, 0xFFFF);
}

}  // namespace
