// The command-centre stand-in's bus mode, the module loaded by this test
// as core loads it: what core hands it goes out on the bus, what the bus
// brings in reaches core's message function stamped with its sender.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "moduleinterface/MessageObject.h"
#include "moduleinterface/MessageStruct.h"
#include "testing/BusPeer.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"

using lumora::testing::BusPeer;
using lumora::testing::waitUntil;

namespace {

// The version is read from the raw record and kept beside the message built from it, so that a
// test can check both.
struct Seen {
  int version = 0;
  MessageObject message;
};

// Guards gSeen and gLog, which the module's callbacks may fill from another thread while a test is
// polling them.
std::mutex gMutex;
std::vector<Seen> gSeen;
std::vector<std::string> gLog;

// Plays core's message function. The reply is a string literal, so the release function is set to
// null to tell the caller there is nothing to free; send honours the same contract from the other
// side.
const char* toCore(MessageStruct* record, MessageReleaseFn* release) {
  if (release) *release = nullptr;
  std::lock_guard<std::mutex> lock(gMutex);
  gSeen.push_back({record->version, MessageObject(record)});
  return "true";
}

// Keeps the level and the formatted text and ignores the four strings between them. Level 40 with
// the text "Dropped x" is stored as "40|Dropped x", the form that logged searches. Text beyond
// 1023 characters is cut by vsnprintf.
void logLine(int32_t level, const char*, const char*, const char*, const char*, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(gMutex);
  gLog.push_back(std::to_string(level) + "|" + text);
}

class CommandCentreBus : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LUMORA_ROOT", box_.root().c_str(), 1);
    // RTLD_NOW resolves the module's functions at once, so a missing one fails here with a dlerror
    // text instead of in the middle of a test.
    module_ = dlopen(CMDCNTR_COREEXT, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(module_) << dlerror();
    initialize_ = reinterpret_cast<int (*)(const char*, InitializationStructure*)>(dlsym(module_, "initialize"));
    process_ = reinterpret_cast<const char* (*)(MessageStruct*, MessageReleaseFn*)>(dlsym(module_, "processMessage"));
    finalize_ = reinterpret_cast<void (*)(const char*)>(dlsym(module_, "finalize"));
    ASSERT_TRUE(initialize_ && process_ && finalize_);
    // The two vectors are globals and outlive the fixture. Without clearing them, records of an
    // earlier test would spoil the exact counts below.
    std::lock_guard<std::mutex> lock(gMutex);
    gSeen.clear();
    gLog.clear();
  }
  void TearDown() override {
    // TearDown also runs when an assertion stopped SetUp, hence the null checks. finalize_ points
    // into the module, so it must be called before dlclose.
    if (finalize_) finalize_("");
    if (module_) dlclose(module_);
    unsetenv("LUMORA_ROOT");
  }
  void start(const std::string& more = "") {
    InitializationStructure init{};
    init.hostMessageFn = &toCore;
    init.logMessageFn = &logLine;
    const std::string xml = "<CommandLineArguments ApplicationID=\"ZDCS\" IsServiceInstance=\"1\" "
                            "MessageBus=\"Ferrox\" " + more + "/>";
    initialize_(xml.c_str(), &init);
  }
  std::string send(const MessageObject& message) {
    MessageReleaseFn release = nullptr;
    const char* reply = process_(message.convertToMessageStruct(), &release);
    // Copied before the release call, after which the reply may no longer be read. A null reply
    // becomes an empty string.
    std::string copy = reply ? reply : "";
    if (release && reply) release(reply);
    return copy;
  }
  // Gives the reply unchanged, because its form shows who answered: "1" or "0" with the bus,
  // "true" when toCore was asked.
  std::string available(const std::string& appID) {
    MessageObject m;
    m.targetType = "CmdCtr";
    m.message = "isEndPointAvailable";
    m.xmlData = "<?xml version=\"1.0\"?><xmlData><appID>" + appID + "</appID></xmlData>";
    return send(m);
  }
  void registerTypes() {
    MessageObject m;
    m.message = "ZQZK.CmdCntr.registerMsg";
    m.xmlData = "<msgTypes><msgType>zqzk.core.remotehelper.pong</msgType></msgTypes>";
    EXPECT_EQ(send(m), "true");
  }
  // Returns a copy made under the lock, so a test can walk it while further messages arrive.
  static std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gSeen;
  }
  // Matches part of a line, so a test may leave out the level or the end of the text.
  static bool logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(gMutex);
    for (const std::string& line : gLog)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // Serialises a core command that names "Claimed" as its source, which lets the arrival test
  // prove that the real sender replaces it.
  static std::string command(const std::string& name) {
    MessageObject m;
    m.targetType = "Core";
    m.message = name;
    m.sourceID = "Claimed";
    m.xmlData = "<data/>";
    m.isAsync = true;
    return m.ConvertToXMLString(true);
  }

  lumora::testing::Sandbox box_;
  void* module_ = nullptr;
  int (*initialize_)(const char*, InitializationStructure*) = nullptr;
  const char* (*process_)(MessageStruct*, MessageReleaseFn*) = nullptr;
  void (*finalize_)(const char*) = nullptr;
};

}  // namespace

TEST_F(CommandCentreBus, TransportsGoToTheirEndPointAndAvailabilityIsTheBuses) {
  start();
  BusPeer helper("QZH_A");
  ASSERT_TRUE(helper.live());
  EXPECT_EQ(available("QZH_A"), "1");
  EXPECT_EQ(available("QZH_None"), "0");
  MessageObject transport;
  transport.message = "zqzk.core.AppletMessage";
  transport.targetID = "QZH_A";  // no version: the one there is
  transport.xmlData = command("Ping");
  EXPECT_EQ(send(transport), "true");
  ASSERT_TRUE(helper.waitFor("zqzk.core.AppletMessage"));
  const auto packet = helper.packetsOf("zqzk.core.AppletMessage")[0];
  EXPECT_EQ(packet.payload, transport.xmlData);
  EXPECT_EQ(packet.source.name(), "ZDCS@1.0");
  // The same transport to an end point that is not on the bus: the reply turns to "false", so core
  // learns of the failure from the call itself.
  transport.targetID = "QZH_None";
  EXPECT_EQ(send(transport), "false");
}

TEST_F(CommandCentreBus, ArrivalsFromPeersEnterCoreStampedWithTheirSender) {
  start();
  registerTypes();
  BusPeer other("KQZK"), helper("QZH_A"), stranger("QZH_B");
  // QZH_B is never asked about, and that is the difference the test relies on: the pong of QZH_A
  // enters, the one of QZH_B is dropped.
  available("QZH_A");  // core asks about its helpers
  ASSERT_TRUE(other.send("zqzk.core.AppletMessage", command("PropertyChange"), {"ZDCS", "1.0"}));
  ASSERT_TRUE(helper.send("zqzk.core.remotehelper.pong", "<data><remoteHelperID>QZH_A</remoteHelperID></data>",
                          {"ZDCS", "1.0"}));
  ASSERT_TRUE(stranger.send("zqzk.core.remotehelper.pong", "<data/>", {"ZDCS", "1.0"}));
  ASSERT_TRUE(other.send("zqzk.other.type", "<data/>", {"ZDCS", "1.0"}));
  ASSERT_TRUE(waitUntil([] { return seen().size() >= 2; }));
  ASSERT_TRUE(waitUntil([] { return logged("Dropped zqzk.other.type from KQZK@1.0: not a message for core"); }));
  EXPECT_TRUE(logged("40|Dropped zqzk.core.remotehelper.pong from QZH_B@1.0: not a peer of this core"));
  const std::vector<Seen> got = seen();
  // Four messages were sent and two may enter. The stranger's pong fails on its sender,
  // zqzk.other.type on its type, although KQZK itself is accepted.
  ASSERT_EQ(got.size(), 2u);
  struct Expected {
    const char* message;
    const char* targetType;
    const char* source;
    bool async;
  };
  // The command inside the AppletMessage payload is unpacked, so core sees "PropertyChange" and
  // not the bus type. The pong has no command inside and keeps its bus type as the message name.
  const Expected expected[] = {{"PropertyChange", "Core", "KQZK", true},
                               {"zqzk.core.remotehelper.pong", "Core", "QZH_A", true}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].message);
    EXPECT_EQ(got[i].version, 3);
    EXPECT_EQ(got[i].message.message, expected[i].message);
    EXPECT_EQ(got[i].message.targetType, expected[i].targetType);
    EXPECT_TRUE(got[i].message.isInterProcessMsg);
    EXPECT_EQ(got[i].message.sourceID, expected[i].source);  // never the claimed one
    EXPECT_EQ(got[i].message.sourceVersion, "1.0");
    EXPECT_EQ(got[i].message.isAsync, expected[i].async);
  }
  EXPECT_EQ(got[1].message.xmlData, "<data><remoteHelperID>QZH_A</remoteHelperID></data>");
}

TEST_F(CommandCentreBus, TheHostNamesThePeers) {
  // With BusPeers given, KQZK is no longer accepted, though the test above took its command
  // without the attribute.
  start("BusPeers=\"Alpha, Beta\"");
  BusPeer alpha("Alpha"), other("KQZK");
  ASSERT_TRUE(other.send("zqzk.core.AppletMessage", command("One"), {"ZDCS", "1.0"}));
  ASSERT_TRUE(alpha.send("zqzk.core.AppletMessage", command("Two"), {"ZDCS", "1.0"}));
  ASSERT_TRUE(waitUntil([] { return !seen().empty(); }));
  // KQZK sends first, so its drop is awaited as well before the count is taken; otherwise a late
  // arrival could go unnoticed.
  ASSERT_TRUE(waitUntil([] { return logged("Dropped zqzk.core.AppletMessage from KQZK@1.0"); }));
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].message.message, "Two");
}

TEST_F(CommandCentreBus, WithoutABusTheHostPlaysIt) {
  InitializationStructure init{};
  init.hostMessageFn = &toCore;
  // Called directly because start always adds the MessageBus attribute. The question then goes to
  // toCore, readdressed from "CmdCtr" to "ProcessExe", and its "true" comes back even though QZH_A
  // is live on the bus.
  initialize_("<CommandLineArguments ApplicationID=\"ZDCS\"/>", &init);
  BusPeer helper("QZH_A");
  EXPECT_EQ(available("QZH_A"), "true");  // the host's answer
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].message.targetType, "ProcessExe");
  EXPECT_EQ(seen()[0].message.message, "isEndPointAvailable");
}
