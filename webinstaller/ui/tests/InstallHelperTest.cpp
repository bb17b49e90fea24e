// The Install Helper channel against the helper-process stand-in, signed by
// the maker's test identity: the handshake and REINIT, the helper's two
// locations, the packets' checks, the token of a fixed clock, and a helper
// that fails its signature check, which is never started.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "utility-services/settings/HelperHandshakeSettings.h"
#include "platform/plist/Plist.h"
#include "platform/processes/Processes.h"
#include "testing/ChildProcess.h"
#include "testing/CodeSigning.h"
#include "testing/Files.h"
#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "utility-services/validators/ValidatorBase.h"
#include "utility/LogHooks.h"
#include "utility/ProcessUtils.h"
#include "webinstaller/core/InstallHelperInterface.h"

namespace webinstaller::testing {
namespace {

namespace fs = std::filesystem;
using lumora::testing::waitUntil;

constexpr const char* kCommonHelper =
    "/Library/Application Support/Zarvo/Zarvo Desktop Common/ElevationManager/Zarvo Installer";
constexpr const char* kRecord = "/private/var/db/lumora/ZORHelper/Record";

std::string md5(const std::string& text) {
  std::string out;
  MD5Validator().getSignatureStringOfData(reinterpret_cast<const unsigned char*>(text.data()),
                                          static_cast<uint32_t>(text.size()), out);
  return out;
}

// The helper is a separate process, so its effects are seen in two places: the record file it
// writes in the sandbox and the log of the interface under test. Waits on the record are needed
// because its lines appear in the helper's own time.
class InstallHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    KIVAUtils::SetLogger(nullptr, &log);
    box.installProgram("/usr/bin/codesign", CODESIGN_STANDIN);
    fs::create_directories(work.path() + "/signing");
    signing = std::make_unique<lumora::testing::CodeSigning>(work.path() + "/signing");
    signing->trustUnderSystemRoot();
    identity = signing->identity("Zarvo Systems Inc.");
    // Words of this sandbox, read by both ends.
    lumora::platform::Plist words;
    words.setString(helperprocess::kHelperHandshakeFirstWordKey, "QUILL");
    words.setString(helperprocess::kHelperHandshakeSecondWordKey, "MOR");
    box.makeDir("/private/var/db/lumora");
    ASSERT_TRUE(words.save(box.path(helperprocess::kHelperHandshakePlist)));
  }
  void TearDown() override {
    // Every helper this test started has ended before the sandbox goes.
    EXPECT_TRUE(waitUntil([&] { return ended(); }, std::chrono::seconds(90))) << record();
    KIVAUtils::SetLogger(nullptr, nullptr);
  }

  std::string placeHelper(const std::string& macPath, bool tampered = false) {
    const std::string path = box.installProgram(macPath, ZORHELPER_STANDIN);
    EXPECT_TRUE(lumora::testing::CodeSigning::sign(CODESIGN_STANDIN, identity, path));
    if (tampered) {
      // Opening for both reading and writing keeps the contents, so a single byte at offset 200 is
      // overwritten and the file keeps its length.
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(200);
      file.put('\x7f');
    }
    return path;
  }
  // Saves the filled plist and names it in the environment, which helpers started later inherit.
  // The variable outlives the call, so a test that uses it unsets it before it ends; a second call
  // overwrites the same file.
  void scenario(const std::function<void(lumora::platform::Plist&)>& fill) {
    lumora::platform::Plist plist;
    fill(plist);
    const std::string file = work.path() + "/helper-scenario.plist";
    ASSERT_TRUE(plist.save(file));
    setenv("LUMORA_ZORHELPER_SCENARIO", file.c_str(), 1);
  }
  std::string record() const {
    // Before the first helper has started there is no file, which reads as an empty record, so
    // counts come out as 0.
    return box.exists(kRecord) ? box.readFile(kRecord) : std::string();
  }
  // Counts the lines that begin with the prefix: rfind with position 0 can match only at the
  // start, so "end|closed" counts for "end|", but "end|" in the middle of a line does not.
  int count(const std::string& prefix) const {
    std::istringstream lines(record());
    int n = 0;
    for (std::string line; std::getline(lines, line);) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  // As many channels ended as helpers started and channels were served next.
  bool ended() const { return count("end|") >= count("start|") + count("serve|"); }
  bool logHas(const std::string& text) const { return log.contains(text); }

  // Declared first and therefore destroyed last, so the members below go while the sandbox still
  // exists.
  lumora::testing::Sandbox box;
  lumora::testing::TempDir work{"wxm-helper"};
  std::unique_ptr<lumora::testing::CodeSigning> signing;
  std::string identity;
  lumora::testing::RecordingLogger log;
};

TEST_F(InstallHelper, HandshakeThenReinitWithTheCallersName) {
  placeHelper(kCommonHelper);
  InstallHelperInterface helper;
  ASSERT_TRUE(helper.launchInstallHelper("parent-pipe")) << record();
  // The launch returns in this process while the helper still writes its last lines, so the record
  // is read only after the end line is there.
  ASSERT_TRUE(waitUntil([&] { return count("end|") == 1; })) << record();
  const std::string r = record();
  EXPECT_NE(r.find("|--pipename="), std::string::npos) << r;
  EXPECT_NE(r.find("auth|tokens=match|pid=match|token2=yes"), std::string::npos) << r;
  // The match runs across the line break, so it also proves that nothing was recorded between the
  // REINIT and the closing of the channel.
  EXPECT_NE(r.find("reinit|parent-pipe\nend|closed"), std::string::npos) << r;
  EXPECT_TRUE(logHas("Install Helper Path is " + box.path(kCommonHelper)));
  // Neither the words nor the AUTH packet reach the log.
  for (const auto& entry : log.records()) {
    EXPECT_EQ(entry.message.find("QUILL"), std::string::npos) << entry.message;
    EXPECT_EQ(entry.message.find("<token>"), std::string::npos) << entry.message;
  }
}

TEST_F(InstallHelper, TheHelperBesideTheInstallerComesFirst) {
  // The child's step from an installer bundle on a volume: the first
  // location is beside the volume's folder.
  const std::string program = box.installProgram(
      "/Volumes/Lumora Installer/Install.app/Contents/MacOS/Install", INSTALL_HELPER_PROGRAM);
  const std::string beside = "/Volumes/ElevationManager/Zarvo Installer";
  // The program finds the sandbox through its environment.
  struct RootInEnvironment {
    explicit RootInEnvironment(const std::string& root) {
      const char* given = std::getenv("LUMORA_ROOT");
      // An unset variable and an empty one are restored differently, which is why a flag is kept
      // beside the text. The text is copied before setenv, which may invalidate the pointer getenv
      // returned.
      had = given != nullptr;
      if (given) saved = given;
      setenv("LUMORA_ROOT", root.c_str(), 1);
    }
    ~RootInEnvironment() {
      if (had) setenv("LUMORA_ROOT", saved.c_str(), 1);
      else unsetenv("LUMORA_ROOT");
    }
    bool had = false;
    std::string saved;
  } environment(box.root());
  struct Case {
    const char* what;
    bool besidePresent, besideTampered, commonPresent, commonTampered;
    bool launched;
  };
  // The fourth row shows that there is no fallback: a tampered helper beside the installer fails
  // the launch although the common one is intact. In the third row the tampered common helper does
  // no harm, as the one beside is taken first.
  const Case cases[] = {
      {"beside only", true, false, false, false, true},
      {"common only", false, false, true, false, true},
      {"both, the common one tampered", true, false, true, true, true},
      {"both, the one beside tampered", true, true, true, false, false},
      {"none", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // Both places are emptied for every case, or a helper from the row before would be found.
    // Removing a file that is absent is no error.
    fs::remove(box.path(beside));
    fs::remove(box.path(kCommonHelper));
    if (c.besidePresent) placeHelper(beside, c.besideTampered);
    if (c.commonPresent) placeHelper(kCommonHelper, c.commonTampered);
    // The record grows over all cases, so starts are measured as a difference from this count.
    const int before = count("start|");
    const std::string out = work.path() + "/program.out";
    fs::remove(out);
    lumora::testing::ChildProcess child({program, "p"}, out);
    const int status = child.wait(120000);
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    // The program's exit status carries the result of the launch: 0 when the helper was launched,
    // 1 when not.
    EXPECT_EQ(WEXITSTATUS(status), c.launched ? 0 : 1) << c.what << lumora::testing::readWholeFile(out);
    EXPECT_EQ(count("start|") - before, c.launched ? 1 : 0) << c.what << record();
    // The helper of this case must be done before the next one removes its file and takes a new
    // count.
    ASSERT_TRUE(waitUntil([&] { return ended(); })) << c.what << record();
  }
}

TEST_F(InstallHelper, ARefusedHandshakeFailsTheLaunch) {
  placeHelper(kCommonHelper);
  struct Case {
    const char* what;
    std::function<void(lumora::platform::Plist&)> fill;
    const char* logLine;
  };
  const Case cases[] = {
      {"sync in lower case", [](lumora::platform::Plist& p) { p.setString("SyncMsgId", "sync"); },
       "Validation of SYNC pkt failed!"},
      {"not elevated", [](lumora::platform::Plist& p) { p.setString("EStatus", "false"); },
       "Install Helper is not elevated"},
      {"signature failed", [](lumora::platform::Plist& p) { p.setString("SignStatus", "false"); },
       "Validation of AUTH_RESP pkt failed"},
      {"another build's words", [](lumora::platform::Plist& p) { p.setString("FirstWord", "OTHER"); },
       "Install Helper is not elevated"},
  };
  for (const Case& c : cases) {
    scenario(c.fill);
    // Two rows expect the same line, so without clearing, the last one could pass on what the
    // second had logged.
    log.clear();
    InstallHelperInterface helper;
    EXPECT_FALSE(helper.launchInstallHelper("p")) << c.what;
    EXPECT_TRUE(logHas(c.logLine)) << c.what;
    EXPECT_TRUE(logHas("Handshake with ZORHelper failed")) << c.what;
    ASSERT_TRUE(waitUntil([&] { return ended(); })) << c.what << record();
  }
  unsetenv("LUMORA_ZORHELPER_SCENARIO");
  // Taken over all four cases together: after a refused handshake the caller's pipe name is never
  // sent.
  EXPECT_EQ(count("reinit|"), 0) << record();
}

TEST_F(InstallHelper, ATamperedHelperIsNeverStarted) {
  placeHelper(kCommonHelper, true);
  InstallHelperInterface helper;
  EXPECT_FALSE(helper.launchInstallHelper("p"));
  EXPECT_TRUE(logHas("Failed to execute the Install Helper process!"));
  // The log line alone would not prove it; the absence of a start line shows that the program did
  // not run at all.
  EXPECT_EQ(count("start|"), 0) << record();
}

TEST_F(InstallHelper, AnOpenChannelCarriesFurtherReinitsButNoEmptyOne) {
  // The parent's side: the helper serves the name the child's REINIT gave,
  // the parent shakes hands on it and keeps the channel.
  placeHelper(kCommonHelper);
  scenario([](lumora::platform::Plist& p) { p.setBool("ServeReinit", true); });
  InstallHelperInterface child;
  ASSERT_TRUE(child.launchInstallHelper("parent-pipe")) << record();
  {
    InstallHelperInterface parent;
    ASSERT_TRUE(parent.handShakeWithZORHelper("parent-pipe")) << record();
    // The empty name is refused without harm to the channel: the next REINIT on it still goes
    // through.
    EXPECT_FALSE(parent.reInitZorHelper(""));
    EXPECT_TRUE(parent.reInitZorHelper("service-pipe"));
  }
  // The desktop service is the next client, on the name the parent sent.
  {
    // The parent has left its block by now, so its channel is closed and the helper can move on to
    // serve the name it was sent.
    InstallHelperInterface service;
    EXPECT_TRUE(service.handShakeWithZORHelper("service-pipe")) << record();
  }
  unsetenv("LUMORA_ZORHELPER_SCENARIO");
  // Three channels end: the one of the launch, "parent-pipe" and "service-pipe".
  ASSERT_TRUE(waitUntil([&] { return count("end|") == 3; })) << record();
  const std::string r = record();
  EXPECT_NE(r.find("serve|parent-pipe\nauth|tokens=match|pid=match"), std::string::npos) << r;
  EXPECT_NE(r.find("reinit|service-pipe\nend|closed\nserve|service-pipe\nauth|tokens=match|pid=match"),
            std::string::npos)
      << r;
  // One from the child's launch and one from the parent; the refused empty name left no line.
  EXPECT_EQ(count("reinit|"), 2) << r;
}

// The helper is handed on to the process its starter works for (as the
// elevated copy's REINIT hands it to the console user's copy): when that
// process is gone before it joins, the helper ends with it instead of waiting
// out its 30 s for the channel.
TEST_F(InstallHelper, AHelperHandedToAProcessThatEndsEndsWithIt) {
  placeHelper(kCommonHelper);
  scenario([](lumora::platform::Plist& p) { p.setBool("ServeReinit", true); });
  // Sleeps far longer than the test needs, so it ends when it is killed below and not by itself.
  lumora::testing::ChildProcess handedTo({"/bin/sleep", "600"});
  setenv(lumora::platform::processes::kRequesterPidVariable, std::to_string(handedTo.pid()).c_str(), 1);
  InstallHelperInterface child;
  // The result is kept and asserted later, so that both variables are unset even when the launch
  // fails.
  const bool launched = child.launchInstallHelper("never-joined");
  unsetenv(lumora::platform::processes::kRequesterPidVariable);
  unsetenv("LUMORA_ZORHELPER_SCENARIO");
  ASSERT_TRUE(launched) << record();
  // The kill must come while the helper is waiting on the new channel, so the test first sees it
  // serve.
  ASSERT_TRUE(waitUntil([&] { return count("serve|never-joined") == 1; })) << record();
  handedTo.stop(SIGKILL);
  const auto gone = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([&] { return count("end|") == 2; }, std::chrono::seconds(20))) << record();
  // Ten seconds is well under the helper's 30 s wait, so a helper that merely timed out would fail
  // here.
  EXPECT_LT(std::chrono::steady_clock::now() - gone, std::chrono::seconds(10));
  EXPECT_NE(record().find("serve|never-joined\nend|owner gone"), std::string::npos) << record();
}

TEST_F(InstallHelper, PacketChecks) {
  InstallHelperInterface helper;
  struct Case {
    const char* text;
    bool sync, authResp;
  };
  // Names and case must match exactly, even a trailing blank fails. For the AUTH_RESP flags, both
  // elements must be present and neither may say "false"; empty text or "yes" passes.
  const Case cases[] = {
      {"<msg><msgId>SYNC</msgId></msg>", true, false},
      {"<msg><msgId>sync</msgId></msg>", false, false},
      {"<msg><msgId>SYNC </msgId></msg>", false, false},
      {"not xml", false, false},
      {"<msg><msgId>AUTH_RESP</msgId><eStatus>true</eStatus></msg>", false, false},
      {"<msg><msgId>AUTH_RESP</msgId><eStatus>true</eStatus><signStatus>true</signStatus></msg>",
       false, true},
      {"<msg><msgId>AUTH_RESP</msgId><eStatus>true</eStatus><signStatus>yes</signStatus></msg>",
       false, true},
      {"<msg><msgId>AUTH_RESP</msgId><eStatus></eStatus><signStatus></signStatus></msg>", false,
       true},
      {"<msg><msgId>AUTH_RESP</msgId><eStatus>false</eStatus><signStatus>true</signStatus></msg>",
       false, false},
      {"<msg><msgId>AUTH_RESP</msgId><eStatus>true</eStatus><signStatus>false</signStatus></msg>",
       false, false},
      {"<msg><msgId>AUTH_RESP</msgId><signStatus>true</signStatus></msg>", false, false},
      {"<msg><msgId>AUTH</msgId><eStatus>true</eStatus><signStatus>true</signStatus></msg>", false,
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(helper.validateSyncPkt(c.text), c.sync) << c.text;
    EXPECT_EQ(helper.validateAuthRespPkt(c.text), c.authResp) << c.text;
  }
  // With an empty second token the element is left out altogether instead of being sent empty.
  EXPECT_EQ(helper.createAuthPkt("a", "", 42).find("token2"), std::string::npos);
  std::string full;
  // Line breaks and blanks are dropped, so the comparison checks the order of the elements and not
  // their indentation.
  for (char ch : helper.createAuthPkt("a", "b", 42))
    if (ch != '\n' && ch != ' ') full += ch;
  EXPECT_NE(full.find("<msgId>AUTH</msgId><token>a</token><pid>42</pid><token2>b</token2>"),
            std::string::npos)
      << full;
  // REINIT without an open channel or without a name sends nothing.
  EXPECT_FALSE(helper.reInitZorHelper(""));
  EXPECT_FALSE(helper.reInitZorHelper("x"));
}

TEST_F(InstallHelper, TheTokenOfAFixedClock) {
  InstallHelperInterface helper;
  // 2026-03-04 05:06:59 UTC.
  helper.clock = [] { return static_cast<std::time_t>(1772600819); };
  std::string time;
  helper.getTimeString(time);
  // Day, month and year, then hour and minute. The 59 seconds are dropped, not rounded up, so the
  // same words give the same first token throughout a minute.
  EXPECT_EQ(time, "04032026:05:06");
  std::string token, token2;
  helper.generateMagicToken(token, token2);
  // The digest covers the first word, the time string and the second word, joined without
  // separators.
  EXPECT_EQ(token, md5("QUILL04032026:05:06MOR"));
  EXPECT_EQ(token.size(), 32u);
  // For the second token the length alone is checked.
  EXPECT_EQ(token2.size(), 64u);
}

}  // namespace
}  // namespace webinstaller::testing
