// The helper-process handshake against the helper-process stand-in, each
// scenario in a process of its own (the launched flag is process-wide): the
// first launch's result, then the state machine's handleZORHelperLaunch.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/app/QBTSessionProxy.h"
#include "launcher/app/ViewMediator.h"
#include "launcher/app/WorkflowManager.h"
#include "launcher/app/ZORHelperHandshake.h"
#include "launcher/utilities/LauncherSettings.h"
#include "utility-services/settings/HelperHandshakeSettings.h"
#include "platform/auth/Authorization.h"
#include "platform/plist/Plist.h"
#include "testing/ForkedChild.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "utility-services/validators/ValidatorBase.h"

using launcher::WorkflowManager;

namespace {

constexpr const char* kElevationHelper =
    "/Library/Application Support/Zarvo/Zarvo Desktop Common/ElevationManager/Zarvo Installer";
constexpr const char* kOlderHelper =
    "/Applications/Utilities/Zarvo Application Manager/QZM/Utilities/ZORHelper";
// The helpers of one sandbox all write here, one event a line: "start|user id|process
// id|--pipename=...", then "auth|", "reinit|", "stranger|" and "end|" lines as they occur. Nearly
// all checks count these lines.
constexpr const char* kRecord = "/private/var/db/lumora/ZORHelper/Record";
constexpr const char* kDesktopPipe = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
constexpr const char* kTokensMatch = "auth|tokens=match|pid=match|token2=yes";

// A record that does not exist yet gives no lines, so the waits can poll before the first helper
// has written, and cases without a helper count 0.
std::vector<std::string> recordLines(const lumora::testing::Sandbox& box) {
  std::vector<std::string> lines;
  if (!box.exists(kRecord)) return lines;
  std::istringstream in(box.readFile(kRecord));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Matches at the start of a line only. A longer prefix narrows the count: "auth|" counts each AUTH
// read, kTokensMatch only those whose tokens agreed.
size_t countPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t n = 0;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) ++n;
  return n;
}

// An empty line gives no parts at all, and an empty part after a final '|' is dropped.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> parts;
  std::istringstream in(line);
  for (std::string part; std::getline(in, part, '|');) parts.push_back(part);
  return parts;
}

// The cases fill this by position, so the order of the members matters: {{}, {}, true} is a held
// helper and {{}, {}, false, true} a stranger. The defaults leave the scenario file without
// entries.
struct Scenario {
  std::map<std::string, std::string> texts = {};
  std::vector<std::string> omit = {};
  bool hold = false;
  bool stranger = false;
};

}  // namespace

TEST(HelperHandshake, ScenariosThroughTheStateMachinesLaunch) {
  if (geteuid() != 0) GTEST_SKIP() << "the helper process is started as root";
  struct Case {
    const char* name;
    const char* os;
    const char* installed;  // null: no helper
    const char* authorisation;
    Scenario scenario;
    // The result of the first launch, made directly; 0 is success.
    int code;
    // What the state machine's call returns after that first launch.
    bool handled;
    // Helper starts once both calls are done: a failed first call leaves the
    // flag clear, so the state machine's call starts a second helper.
    size_t starts;
    // What each started helper found in AUTH; null: no AUTH read.
    const char* auth = kTokensMatch;
    // Both sides read other words and layout from the shared settings.
    bool ownSettings = false;
  };
  // A success leaves one start, as the second call finds the helper launched; a failure after the
  // start leaves two. eStatus is judged before signStatus: both false give 24, while a false
  // signStatus alone gives 73. A missing signStatus or a word such as "yes" gives 1. "TRUE" is
  // accepted, but SYNC has to match exactly, and without it no AUTH is sent.
  const Case cases[] = {
      {"no helper: no prompt", "12.6", nullptr, "cancel", {}, 41, false, 0},
      {"authorisation cancelled", "12.6", kElevationHelper, "cancel", {}, 24, false, 0},
      {"SYNC in lower case", "12.6", kElevationHelper, "allow", {{{"SyncMsgId", "sync"}}}, 1,
       false, 2, nullptr},
      {"SYNC with a trailing space", "12.6", kElevationHelper, "allow",
       {{{"SyncMsgId", "SYNC "}}}, 1, false, 2, nullptr},
      {"eStatus and signStatus false", "12.6", kElevationHelper, "allow",
       {{{"EStatus", "false"}, {"SignStatus", "false"}}}, 24, false, 2},
      {"TRUE in capitals", "12.6", kElevationHelper, "allow",
       {{{"EStatus", "TRUE"}, {"SignStatus", "true"}}}, 0, true, 1},
      {"signStatus missing", "12.6", kElevationHelper, "allow",
       {{{"EStatus", "true"}}, {"signStatus"}}, 1, false, 2},
      {"signStatus false", "12.6", kElevationHelper, "allow",
       {{{"EStatus", "true"}, {"SignStatus", "false"}}}, 73, false, 2},
      {"yes is not true", "12.6", kElevationHelper, "allow",
       {{{"EStatus", "yes"}, {"SignStatus", "true"}}}, 1, false, 2},
      {"tokens checked by the helper", "12.6", kElevationHelper, "allow", {}, 0, true, 1},
      {"words and layout from the settings", "12.6", kElevationHelper, "allow", {}, 0, true, 1,
       kTokensMatch, true},
      {"helper with other words: eStatus false", "12.6", kElevationHelper, "allow",
       {{{"FirstWord", "another"}}}, 24, false, 2, "auth|tokens=mismatch|pid=match|token2=yes"},
      {"older manager's helper", "10.6", kOlderHelper, "allow", {}, 0, true, 1},
      {"helper killed before AUTH_RESP", "12.6", kElevationHelper, "allow",
       {{}, {}, true}, 1, false, 2},
      {"stranger without the key", "12.6", kElevationHelper, "allow", {{}, {}, false, true}, 1,
       false, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumora::testing::Sandbox box;
    box.setOSVersion(c.os, "X");
    box.writeFile(lumora::platform::auth::kSettingFile, std::string(c.authorisation) + "\n");
    if (c.installed) box.installProgram(c.installed, ZORHELPER_STANDIN);
    // Saved before the fork, so the file is in place when either side first reads it.
    if (c.ownSettings) {
      lumora::platform::Plist words;
      words.setString(helperprocess::kHelperHandshakeFirstWordKey, "alpha");
      words.setString(helperprocess::kHelperHandshakeSecondWordKey, "omega");
      words.setString(helperprocess::kHelperHandshakeTimeLayoutKey, "%H:%M %d.%m.%Y");
      ASSERT_TRUE(words.save(box.path(helperprocess::kHelperHandshakePlist)));
    }
    lumora::platform::Plist scenario;
    for (const auto& [key, value] : c.scenario.texts) scenario.setString(key, value);
    if (!c.scenario.omit.empty()) scenario.setStringArray("Omit", c.scenario.omit);
    if (c.scenario.hold) {
      scenario.setBool("HoldAuthResp", true);
    }
    if (c.scenario.stranger) {
      scenario.setBool("Stranger", true);
    }
    const std::string scenarioFile = box.path("/scenario.plist");
    ASSERT_TRUE(scenario.save(scenarioFile));

    // The variables are set in the child only, so the next case does not inherit them. The child
    // reports through bytes and its exit code, because a failed expectation there would not reach
    // the parent's test result. Codes 10 to 13 tell which step failed.
    lumora::testing::ForkedChild child([&](lumora::testing::ForkedChild& me) {
      setenv("LUMORA_ROOT", box.root().c_str(), 1);
      setenv("LUMORA_ZORHELPER_SCENARIO", scenarioFile.c_str(), 1);
      QBTSessionProxy session;
      ViewMediator mediator;
      WorkflowManager workflow;
      session.init();
      mediator.bind(&session, &session.utils, &session.viewHandles);
      if (!workflow.init(&session, &mediator)) return 10;
      session.requestedHelperPipeName = kDesktopPipe;
      const int code = launchZORHelperProcess();
      // Shifted by one because the parent takes '\0' for "nothing yet": success is sent as 1 and
      // code 73 as 74.
      me.tell(static_cast<char>(code + 1));
      // Every failure after the channel opened closed it: the helper ends.
      if (code != 0 && !c.scenario.hold && !lumora::testing::waitUntil([&] {
            // Waits for the first helper to end before the second call. With no helper started
            // both counts are 0 and the wait ends at once. A held helper is left out, since a
            // killed process writes no "end|" line.
            const auto lines = recordLines(box);
            return countPrefix(lines, "end|") == countPrefix(lines, "start|");
          }, std::chrono::seconds(60)))
        return 11;
      const bool handled = workflow.handleZORHelperLaunch();
      me.tell(handled ? 'Y' : 'N');
      if (handled && session.helperPipeName != kDesktopPipe) return 12;
      // Still follows the first call's result after the second call has run.
      if (session.helperReady != (code == 0)) return 13;
      return 0;
    });

    // A held helper is killed once it has read AUTH, each one started.
    size_t killed = 0;
    // `killed` lives outside the lambda, so each helper is killed once however often this is
    // polled. The smaller of the two counts keeps a helper alive until it has read AUTH: with two
    // starts and one "auth|" line only the first is killed, and the second follows when its own
    // line appears.
    auto killHeld = [&] {
      if (!c.scenario.hold) return;
      const auto lines = recordLines(box);
      std::vector<pid_t> started;
      // The size is checked first, so a line without a process id is passed over.
      for (const auto& line : lines)
        if (const auto f = fields(line); f.size() > 2 && f[0] == "start")
          started.push_back(std::atoi(f[2].c_str()));
      for (; killed < std::min(started.size(), countPrefix(lines, "auth|")); ++killed)
        kill(started[killed], SIGKILL);
    };
    char code = '\0', handled = '\0';
    // The kill has to happen inside the wait: the child is still in its launch call, which cannot
    // finish while the held helper lives. expect gives '\0' as long as no byte has come, and the
    // loop goes round again.
    ASSERT_TRUE(lumora::testing::waitUntil([&] {
      killHeld();
      return (code = child.expect(50)) != '\0';
    }, std::chrono::seconds(120)));
    EXPECT_EQ(code - 1, c.code);
    // The second call starts another held helper, so the killing goes on here too.
    ASSERT_TRUE(lumora::testing::waitUntil([&] {
      killHeld();
      return (handled = child.expect(50)) != '\0';
    }, std::chrono::seconds(120)));
    EXPECT_EQ(handled, c.handled ? 'Y' : 'N');
    EXPECT_EQ(child.join(), 0);

    // Each helper ended (a killed one cannot say so).
    if (!c.scenario.hold) {
      EXPECT_TRUE(lumora::testing::waitUntil([&] {
        const auto lines = recordLines(box);
        return countPrefix(lines, "end|") == countPrefix(lines, "start|");
      }, std::chrono::seconds(60)));
    }
    // Read again now that the child has been joined and the helpers are done, so the counts are
    // final.
    const auto lines = recordLines(box);
    EXPECT_EQ(countPrefix(lines, "start|"), c.starts);
    std::vector<std::string> pipeNames;
    for (const auto& line : lines) {
      const auto f = fields(line);
      if (f[0] != "start") continue;
      // Stops the test here because the next checks index the fields up to the fourth.
      ASSERT_EQ(f.size(), 4u) << line;
      EXPECT_EQ(f[1], "0") << "started as root";
      EXPECT_EQ(f[3].rfind("--pipename=", 0), 0u) << line;
      pipeNames.push_back(f[3]);
    }
    // Two starts occur only when the first launch failed; the retry may not reuse the old
    // channel's name.
    if (pipeNames.size() == 2) {
      EXPECT_NE(pipeNames[0], pipeNames[1]) << "a new pipe name";
    }
    EXPECT_EQ(countPrefix(lines, "auth|"), c.auth ? c.starts : 0u);
    if (c.auth) {
      // Together with the count above this means that every AUTH read had the expected outcome,
      // not just one of them.
      EXPECT_EQ(countPrefix(lines, c.auth), c.starts);
    }
    if (c.handled) {
      // Exactly once, and with the pipe the session asked for: the helper is handed over to the
      // desktop app's channel.
      EXPECT_EQ(countPrefix(lines, std::string("reinit|") + kDesktopPipe), 1u);
    } else {
      EXPECT_EQ(countPrefix(lines, "reinit|"), 0u);
    }
    if (c.scenario.stranger) {
      EXPECT_EQ(countPrefix(lines, "stranger|sent"), c.starts);
    }
    // No channel folder is left in the root's tmp.
    for (const auto& entry : std::filesystem::directory_iterator(box.path("/tmp")))
      for (const auto& name : pipeNames) {
        // substr(11) cuts off "--pipename=", which is 11 characters long, and leaves the bare
        // name.
        EXPECT_EQ(entry.path().filename().string().find(name.substr(11)), std::string::npos);
      }
  }
}

TEST(HelperHandshake, AuthTextAndTokensFromTheSharedSettings) {
  lumora::testing::Sandbox box;
  std::string time;
  lumora::platform::Plist words;
  words.setString(helperprocess::kHelperHandshakeFirstWordKey, "alpha");
  words.setString(helperprocess::kHelperHandshakeSecondWordKey, "omega");
  // Only the year: the time is formatted here and again when the tokens are made, and a finer
  // layout could differ between the two.
  words.setString(helperprocess::kHelperHandshakeTimeLayoutKey, "%Y");
  ASSERT_TRUE(words.save(box.path(helperprocess::kHelperHandshakePlist)));
  getCurrentTimeinStrFormat(time);
  std::string token, token2, md5, sha256;
  generateMagicToken(token, token2);
  // The text behind both tokens is first word, time and second word with nothing between them. The
  // first token is its MD5 and the second its SHA-256, both over the same bytes.
  const std::string text = "alpha" + time + "omega";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  ASSERT_TRUE(MD5Validator().getSignatureStringOfData(bytes, text.size(), md5));
  ASSERT_TRUE(SHA256Validator().getSignatureStringOfData(bytes, text.size(), sha256));
  EXPECT_EQ(token, md5);
  EXPECT_EQ(token2, sha256);
  // Two hex digits a byte: 16 bytes of MD5 give 32 characters, 32 bytes of SHA-256 give 64.
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token2.size(), 64u);

  EXPECT_EQ(createAuthPkt("t1", "t2", 4242),
            "<?xml version=\"1.0\"?><msg><msgId>AUTH</msgId><token>t1</token><pid>4242</pid>"
            "<token2>t2</token2></msg>");
  // An empty second token leaves the whole token2 element out instead of sending it empty.
  EXPECT_EQ(createAuthPkt("t1", "", 7),
            "<?xml version=\"1.0\"?><msg><msgId>AUTH</msgId><token>t1</token><pid>7</pid></msg>");
}
