// The setup program in pipe mode, driven by this test as the side that
// names the channel.
#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "setup/SessionInfoFiles.h"
#include "setup/tests/SetupRun.h"
#include "testing/WaitUntil.h"
#include "utility-services/bridge/CBPacketFormat.h"
#include "utility-services/bridge/CommBridgeImpl.h"

using ::testing::HasSubstr;
using ::testing::Not;
using setup::testing::progressOf;
using setup::testing::report;
using setup::testing::resultOf;
using setup::testing::SetupRun;

namespace {

// Reduces a reply to one line so it can be compared as a plain string: the XML declaration goes,
// and so does each run of blanks that follows a tag and reaches the next tag or the end. For
// example "<a>\n  <b>x y</b>\n</a>\n" becomes "<a><b>x y</b></a>": the blank in "x y" stays
// because the last character kept before it is x, not '>'.
std::string compact(std::string text) {
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  // rfind with position 0 can match only at the very start, so a declaration further inside the
  // text would be left alone.
  if (text.rfind(declaration, 0) == 0) text.erase(0, declaration.size());
  std::string out;
  bool inTag = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') inTag = true;
    if (c == '>') inTag = false;
    // Blanks between elements are layout, not content.
    if (!inTag && (c == '\n' || c == ' ') && (out.empty() || out.back() == '>')) {
      // Look ahead over the whole run of blanks before deciding, because what follows it
      // determines whether it counts as content.
      size_t j = i;
      while (j < text.size() && (text[j] == '\n' || text[j] == ' ')) ++j;
      // A run that ends at text is kept, so "<a> x</a>" retains its blank, whereas "<a> </a>"
      // becomes "<a></a>".
      if (j >= text.size() || text[j] == '<') {
        // The loop's own ++i then lands on j, the first character after the run. Since text[i] is
        // itself a blank, j is at least i + 1 and i never moves backwards.
        i = j - 1;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// Puts data into the message exactly as given, so callers pass child elements as markup and must
// escape text themselves.
std::string request(const std::string& name, const std::string& data) {
  return "<VXSetupMsg><MsgName>" + name + "</MsgName><MsgData>" + data +
         "</MsgData></VXSetupMsg>";
}

// The driving program's end of the channel, with setup started on the other.
class PipeSession {
 public:
  // Writes the settings before start() launches the tool. The 20000 equals the timeout start()
  // gives to this side's bridge. Constructing a session without starting it is enough to put the
  // settings in place. The SetupRun is held by reference and has to outlive the session.
  explicit PipeSession(SetupRun& setup) : setup_(setup) {
    setup_.sandbox().writeFile(
        "/private/var/db/lumora/Setup.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>ChannelTimeoutMilliseconds</key><integer>20000</integer></dict></plist>\n");
  }

  // Launches the tool and then opens this side as the parent context; the two names must be
  // identical for the ends to meet. Like send, it returns void because the ASSERT macros leave a
  // function with a bare return.
  void start() {
    child_ = setup_.start({"--pipeName=vxsetup-test"});
    ASSERT_EQ(bridge_.initCommBridge(CommunicationBridge::kPipeContextParent, "vxsetup-test",
                                     true, 20000, nullptr, nullptr),
              0);
  }
  // Sends text as one packet without wrapping it, so a test can pass request(...) or a bare
  // control text. dataLength counts one more than the characters: "Terminate channel" has 17 and
  // is sent with 18. The two ids are the ones the first test expects back in the reply.
  void send(const std::string& text) {
    CommunicationBridge::CBPacket packet;
    packet.packetId = 10;
    packet.subId = 0xFFFF;
    packet.dataLength = static_cast<uint32_t>(text.size() + 1);
    packet.data = text;
    ASSERT_EQ(bridge_.CBWritePacket(packet), 0);
  }
  // The next packet within the deadline.
  bool next(CommunicationBridge::CBPacket& packet) {
    // A return of 0 means a packet was read; any other result makes the lambda false, so the wait
    // goes on. This reads the bridge directly and never looks at held_, so it suits tests that
    // need the raw packet with its ids, length and layout.
    return lumora::testing::waitUntil([&] { return bridge_.CBReadPacket(packet) == 0; });
  }
  std::string nextMessage() {
    if (!held_.empty()) {
      std::string message = held_.front();
      held_.erase(held_.begin());
      return message;
    }
    CommunicationBridge::CBPacket packet;
    if (!next(packet)) return "<none>";
    return compact(packet.data);
  }
  // An operation's answer: the library's reports come from a thread of its
  // own and may pass it, so those read before it wait for nextMessage.
  std::string nextResponse() {
    // The bound keeps a stream of reports without an answer from holding the test in this loop
    // forever.
    for (int read = 0; read < 100; ++read) {
      CommunicationBridge::CBPacket packet;
      if (!next(packet)) break;
      std::string message = compact(packet.data);
      // Matches a name that ends in Response, such as vxpkrInstallProductResponse, but not
      // vxpkrProgressCallback, which is set aside instead.
      if (message.find("Response</MsgName>") != std::string::npos) return message;
      held_.push_back(message);
    }
    // Reached when no packet came in time or when 100 packets held no answer; what was set aside
    // remains available to nextMessage.
    return "<none>";
  }
  // The exit status once setup ended.
  setup::testing::SetupResult end() {
    // Needs a preceding start(), since child_ is dereferenced, and can be called only once per
    // start because the child is released afterwards. The bridge stays open, so packets still in
    // the channel can be read later.
    auto result = setup_.finish(*child_);
    child_.reset();
    return result;
  }
  CommBridgeImpl& bridge() { return bridge_; }

 private:
  SetupRun& setup_;
  CommBridgeImpl bridge_;
  // Null until start() and again after end().
  std::unique_ptr<lumora::testing::ChildProcess> child_;
  // Compacted messages that nextResponse read while looking for an answer, in order of arrival.
  std::vector<std::string> held_;
};

}  // namespace

// Takes one session through creation, an unknown request, progress control, a failing install and
// a failing termination. The steps build on each other: later requests use the session ID from the
// first reply, and the exit status depends on which failure came last.
TEST(SetupPipe, RepliesPacketByPacket) {
  SetupRun setup;
  // 77 differs from the 1 that the bad termination gives later, so the exit status shows which of
  // the two failures was kept.
  setup.setScenario(resultOf("vxpkrInstallProduct", 77));
  PipeSession pipe(setup);
  pipe.start();

  pipe.send(request("vxpkrCreateSession", ""));
  CommunicationBridge::CBPacket packet;
  // The raw packet is read here because nextMessage would drop the ids, the length and the layout
  // that the next checks compare.
  ASSERT_TRUE(pipe.next(packet));
  EXPECT_EQ(packet.packetId, 10);
  EXPECT_EQ(packet.subId, 0xFFFF);
  EXPECT_EQ(packet.dataLength, packet.data.size() + 1);
  const std::string created = compact(packet.data);
  // 11 is the length of "<sessionID>", so idAt is the first character of the ID. The ID contains a
  // number that is not fixed, so it is cut from the reply and put back into the expected text.
  const size_t idAt = packet.data.find("<sessionID>") + 11;
  // As the XML writer lays it out.
  EXPECT_EQ(packet.data,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VXSetupMsg>\n"
            "  <MsgName>vxpkrCreateSessionResponse</MsgName>\n"
            "  <MsgData><status>success</status><errorCode>0</errorCode><sessionID>" +
                packet.data.substr(idAt, packet.data.find("</sessionID>") - idAt) +
                "</sessionID></MsgData>\n</VXSetupMsg>\n");
  // MatchesRegex has to match the whole string, so this also rules out additional elements after
  // the session ID.
  EXPECT_THAT(created, ::testing::MatchesRegex(
                           "<VXSetupMsg><MsgName>vxpkrCreateSessionResponse</MsgName><MsgData>"
                           "<status>success</status><errorCode>0</errorCode>"
                           "<sessionID>VXPKR-[0-9]+-1</sessionID></MsgData></VXSetupMsg>"));
  // The second argument of substr is a length: the start of the closing tag minus the start of the
  // opening tag minus the 11 characters of the opening tag.
  const std::string session = created.substr(created.find("<sessionID>") + 11,
                                             created.find("</sessionID>") -
                                                 created.find("<sessionID>") - 11);

  // An unknown name: one empty packet.
  pipe.send(request("Foo", ""));
  // Read as a packet because the length matters: an empty text still has dataLength 1.
  ASSERT_TRUE(pipe.next(packet));
  EXPECT_EQ(packet.dataLength, 1u);
  EXPECT_EQ(packet.data, "");

  // Each action text is paired with the number expected in the library's call log, which can be
  // checked only after the run. "cancel" and the empty text both belong to 1, so only the exact
  // spelling VXPKR_DO_CANCEL gives 2.
  const std::pair<const char*, int> actions[] = {
      {"VXPKR_DO_CANCEL", 2}, {"cancel", 1}, {"VXPKR_DO_RESUME", 5}, {"", 1}};
  for (const auto& [action, number] : actions) {
    pipe.send(request("vxpkrControlProgress", "<sessionID>" + session +
                                                  "</sessionID><progressAction>" + action +
                                                  "</progressAction>"));
    // The reply is the same for every action and repeats the session ID; the action text is added
    // to the failure message to tell the rounds apart.
    EXPECT_EQ(pipe.nextMessage(),
              "<VXSetupMsg><MsgName>vxpkrControlProgressResponse</MsgName><MsgData>"
              "<status>success</status><errorCode>0</errorCode><sessionID>" +
                  session + "</sessionID></MsgData></VXSetupMsg>")
        << action;
  }

  // A failed install sets the exit code and writes the summary into the
  // working directory it named, kept for the requests after it.
  const std::string work = setup.sandbox().makeDir("/Users/Shared/work");
  // This is the only request in the test that names a working directory.
  pipe.send(request("vxpkrInstallProduct",
                    "<sessionID>" + session +
                        "</sessionID><DeployInfo><DriverInfo><RequestInfo>"
                        "<ClientWorkingDirectory>" +
                        work + "</ClientWorkingDirectory></RequestInfo></DriverInfo>"
                               "</DeployInfo>"));
  // nextMessage is enough here, because the scenario sets only a result and no progress reports
  // that could come before the answer.
  EXPECT_EQ(pipe.nextMessage(),
            "<VXSetupMsg><MsgName>vxpkrInstallProductResponse</MsgName><MsgData>"
            "<status>fail</status><errorCode>77</errorCode><sessionID>" +
                session + "</sessionID></MsgData></VXSetupMsg>");
  // The file is read right after the reply, so the tool must have written the summary by the time
  // its answer arrives.
  EXPECT_THAT(setup.sandbox().readFile("/Users/Shared/work/Summary.htm"),
              ::testing::StartsWith("<PRE>Exit Code: 77\n"));
  // Removing the summary makes the later existence check meaningful: the file can be there again
  // only if the failed termination wrote a new one, although that request names no folder.
  std::remove((work + "/Summary.htm").c_str());
  // An unknown session fails with 1, which replaces 77 as the last failure.
  pipe.send(request("vxpkrTerminateSession", "<sessionID>nope</sessionID>"));
  EXPECT_THAT(pipe.nextMessage(), HasSubstr("<status>fail</status><errorCode>1</errorCode>"
                                            "<sessionID>nope</sessionID>"));
  EXPECT_TRUE(setup.sandbox().exists("/Users/Shared/work/Summary.htm"));

  // Quit: no reply, and the tool ends with the last failure's code.
  pipe.send(request("Quit", ""));
  // Wait for the process first; the packets it left behind are drained from the bridge below.
  auto result = pipe.end();
  // 1 comes from the failed termination; the earlier 77 has been superseded.
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.output, HasSubstr("Exit Code: 1          \n"));
  // Only the bridge's own notice of the closed channel may follow.
  while (pipe.bridge().CBReadPacket(packet) == 0)
    EXPECT_THAT(packet.data, Not(HasSubstr("VXSetupMsg")));
  // Both calls stand in one string, so the logger must be set directly after the session is
  // created.
  EXPECT_THAT(result.calls, HasSubstr("vxpkrCreateSession|2\nvxpkrSetLogger|logger\n"));
  // Together with the two checks after it, this confirms the numbers from the actions table, with
  // the session ID passed on unchanged.
  EXPECT_THAT(result.calls, HasSubstr("vxpkrControlProgress|" + session + "|2|\n"));
  EXPECT_THAT(result.calls, HasSubstr("vxpkrControlProgress|" + session + "|1|\n"));
  EXPECT_THAT(result.calls, HasSubstr("vxpkrControlProgress|" + session + "|5|\n"));
}

// The library cannot be loaded here, so each request fails with 196, yet the channel keeps
// answering, the summary keeps being written and a retry still clears the collected errors.
TEST(SetupPipe, WithoutTheLibraryEveryRequestAnswers196) {
  SetupRun setup("");
  PipeSession pipe(setup);
  pipe.start();
  pipe.send(request("vxpkrCreateSession", "<ClientMode>0</ClientMode>"));
  // Unlike a successful creation, this reply has no sessionID element.
  EXPECT_EQ(pipe.nextMessage(),
            "<VXSetupMsg><MsgName>vxpkrCreateSessionResponse</MsgName><MsgData>"
            "<status>fail</status><errorCode>196</errorCode>"
            "<genericProgressMessage>0</genericProgressMessage></MsgData></VXSetupMsg>");
  // The summary goes to the temporary folder when no request named a folder.
  EXPECT_THAT(setup.sandbox().readFile("/tmp/Summary.htm"),
              ::testing::StartsWith("<PRE>Exit Code: 196\n"));
  // Request data that is not XML is an error; a retry forgets it even
  // without the library.
  pipe.send("<VXSetupMsg><MsgName>vxpkrControlProgress</MsgName></VXSetupMsg>");
  EXPECT_THAT(pipe.nextMessage(), HasSubstr("<status>fail</status><errorCode>196</errorCode>"));
  // The message was sent without request(), which would have added the MsgData element it lacks.
  // That gives the one error, listed ahead of the warnings although the loading warnings arose
  // earlier.
  EXPECT_THAT(setup.sandbox().readFile("/tmp/Summary.htm"),
              HasSubstr(" - 0 fatal error(s), 1 error(s), 4 warnings(s) \n"
                        "\nERROR: Failed to initialize the XMLParser\nWARN: Unable to load"));
  // The retry itself is answered with a failure as well, and that failed reply rewrites the
  // summary, which makes the cleared error visible.
  pipe.send(request("vxpkrControlProgress", "<progressAction>VXPKR_DO_RETRY</progressAction>"));
  EXPECT_THAT(pipe.nextMessage(), HasSubstr("<status>fail</status><errorCode>196</errorCode>"));
  // The error count falls from 1 to 0 while the 4 warnings stay, and the list now begins directly
  // with a warning.
  EXPECT_THAT(setup.sandbox().readFile("/tmp/Summary.htm"),
              HasSubstr(" - 0 fatal error(s), 0 error(s), 4 warnings(s) \n\nWARN: Unable to load"));
  // A bare text instead of a request ends the run; the exit status is still the 196 of the last
  // failure.
  pipe.send("Terminate channel");
  auto result = pipe.end();
  EXPECT_EQ(result.status, 196) << result.output;
  EXPECT_THAT(result.output, HasSubstr("Exit Code: 196          \n"));
}

// The library refuses the session with 108 and leaves session data with a digest. The reply may
// carry the data only if the digest matches exactly; otherwise it ends after the error code, with
// no element for the message.
TEST(SetupPipe, ARefusedSessionCarriesTheVerifiedSessionData) {
  struct Case {
    const char* name;
    std::string data;
    std::string digest;    // the form the library writes
    bool ownWords;         // both sides read other words from the settings
    std::string expected;  // the reply's MsgData after errorCode
  };
  // The data is written already escaped because it is pasted into a property list. There "session
  // &lt;42&gt;" is read as "session <42>", and the reply escapes it again, so input and expected
  // text look alike. The row with empty data expects no element even though its digest is in the
  // accepted form.
  const Case cases[] = {
      {"valid", "session &lt;42&gt;", "upper", false,
       "<genericProgressMessage>session &lt;42&gt;</genericProgressMessage>"},
      {"valid with the settings' words", "session-42", "upper", true,
       "<genericProgressMessage>session-42</genericProgressMessage>"},
      {"digest in lower case", "session-42", "lower", false, ""},
      {"digest with a line break", "session-42", "line break", false, ""},
      {"wrong digest", "session-42", "wrong", false, ""},
      {"empty data", "", "upper", false, ""},
  };
  // Each case has its own SetupRun and PipeSession, since the scenario and settings must be in
  // place before the tool starts.
  for (const Case& c : cases) {
    SetupRun setup;
    setup.setScenario("<key>vxpkrCreateSession</key><dict><key>Result</key><integer>108"
                      "</integer><key>SessionData</key><string>" + c.data +
                      "</string><key>SessionDigest</key><string>" + c.digest +
                      "</string></dict>");
    // Written before pipe.start() so that the tool finds these words when it is launched.
    if (c.ownWords)
      setup.sandbox().writeFile(
          "/private/var/db/lumora/VXPKRSession.plist",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
          "<key>DigestPrefix</key><string>Wq3e7</string>"
          "<key>DigestSuffix</key><string>z0Y</string></dict></plist>\n");
    PipeSession pipe(setup);
    pipe.start();
    pipe.send(request("vxpkrCreateSession", ""));
    EXPECT_EQ(pipe.nextMessage(),
              "<VXSetupMsg><MsgName>vxpkrCreateSessionResponse</MsgName><MsgData>"
              "<status>fail</status><errorCode>108</errorCode>" +
                  c.expected + "</MsgData></VXSetupMsg>")
        << c.name;
    pipe.send(request("Quit", ""));
    auto result = pipe.end();
    // The exit status is the library's 108 in every case, whether or not the data passed the
    // digest check.
    EXPECT_EQ(result.status, 108) << c.name;
    // The words stay out of the log.
    EXPECT_THAT(result.log, Not(HasSubstr("Wq3e7"))) << c.name;
  }
}

// Follows three logged messages through two summaries, one before and one after a retry, to show
// that the retry drops the error alone.
TEST(SetupPipe, ARetryForgetsTheKeptErrorsButNotWarningsOrFatalMessages) {
  SetupRun setup;
  // Builds one log entry for the scenario. The summary below counts level 40 as a warning, 50 as
  // an error and 60 as fatal.
  const auto record = [](int level, const std::string& text) {
    return "<dict><key>Level</key><integer>" + std::to_string(level) +
           "</integer><key>Text</key><string>" + text + "</string></dict>";
  };
  // The messages are logged during a session creation that succeeds, so they are not tied to a
  // failed request.
  setup.setScenario("<key>vxpkrCreateSession</key><dict><key>Log</key><array>" +
                    record(40, "kept warning") + record(50, "forgotten error") +
                    record(60, "kept fatal") + "</array></dict>");
  PipeSession pipe(setup);
  pipe.start();
  pipe.send(request("vxpkrCreateSession", ""));
  EXPECT_THAT(pipe.nextMessage(), HasSubstr("<status>success</status>"));
  // A failed reply writes the summary as it stands.
  pipe.send(request("vxpkrTerminateSession", "<sessionID>nope</sessionID>"));
  EXPECT_THAT(pipe.nextMessage(), HasSubstr("<status>fail</status><errorCode>1</errorCode>"));
  // The entries are grouped by severity, fatal first, not by the order in which they were logged,
  // which was warning, error, fatal.
  EXPECT_THAT(setup.sandbox().readFile("/tmp/Summary.htm"),
              HasSubstr(" - 1 fatal error(s), 1 error(s), 1 warnings(s) \n"
                        "\nFATAL: kept fatal\nERROR: forgotten error\nWARN: kept warning\n"));
  // The session is unknown, so the retry fails, but it still reaches the library as action 3 and
  // the errors are forgotten all the same.
  pipe.send(request("vxpkrControlProgress",
                    "<sessionID>nope</sessionID><progressAction>VXPKR_DO_RETRY</progressAction>"));
  EXPECT_THAT(pipe.nextMessage(), HasSubstr("<status>fail</status>"));
  pipe.send(request("Quit", ""));
  auto result = pipe.end();
  EXPECT_THAT(result.calls, HasSubstr("vxpkrControlProgress|nope|3|\n"));
  // The log can hold several summaries, and the first one still lists the error. Searching from
  // the end selects the last; if there were none, substr would throw, as npos lies past the end.
  const std::string last = result.log.substr(result.log.rfind("Exit Code: "));
  EXPECT_THAT(last, HasSubstr(" - 1 fatal error(s), 0 error(s), 1 warnings(s) \n"
                              "\nFATAL: kept fatal\nWARN: kept warning\n"));
  // Checked on the last summary alone, because "ERROR: forgotten error" belongs to the earlier
  // one.
  EXPECT_THAT(last, Not(HasSubstr("ERROR: ")));
}

// One install emits three reports, and each takes a different form on the channel: type 1 becomes
// a progress callback, type 32 an analytics callback, and type 2 the closing report with total
// times.
TEST(SetupPipe, ProgressReportsBecomeNotifications) {
  SetupRun setup;
  // The texts are escaped for the property list, so the second and third reach the library as XML
  // and the first as the plain text "50% <done>".
  setup.setScenario(progressOf(
      "vxpkrInstallProduct",
      report(1, 0, 40, "50% &lt;done&gt;") +
          report(32, 0, 50, "&lt;event&gt;&lt;zeta&gt;z&lt;/zeta&gt;&lt;alpha&gt;a&lt;/alpha&gt;"
                            "&lt;/event&gt;") +
          report(2, 0, 100, "&lt;result&gt;&lt;ok&gt;1&lt;/ok&gt;&lt;/result&gt;")));
  PipeSession pipe(setup);
  pipe.start();
  pipe.send(request("vxpkrCreateSession", ""));
  const std::string created = pipe.nextMessage();
  const size_t at = created.find("<sessionID>") + 11;
  const std::string session = created.substr(at, created.find("</sessionID>") - at);
  pipe.send(request("vxpkrInstallProduct", "<sessionID>" + session +
                                               "</sessionID><DeployInfo><DriverInfo/>"
                                               "</DeployInfo>"));
  // Reports may arrive before the answer, so nextResponse sets them aside. The nextMessage calls
  // below then see them in order, whether they came before or after it.
  EXPECT_THAT(pipe.nextResponse(), HasSubstr("<status>success</status>"));
  // The 40 from the report appears with six decimals. The text is escaped again and its percent
  // sign comes through unchanged.
  EXPECT_EQ(pipe.nextMessage(),
            "<VXSetupMsg><MsgName>vxpkrProgressCallback</MsgName><MsgData><sessionID>" + session +
                "</sessionID><progressType>1</progressType><errorCode>0</errorCode>"
                "<overallProgressPercentage>40.000000</overallProgressPercentage>"
                "<downloadPercentage>0.000000</downloadPercentage>"
                "<installPercentage>0.000000</installPercentage>"
                "<downloadSpeed>0.000000</downloadSpeed><sizeDownloaded>0</sizeDownloaded>"
                "<timeElapsed>0.000000</timeElapsed>"
                "<isBaselineInstalled>false</isBaselineInstalled>"
                "<genericProgressMessage>50% &lt;done&gt;</genericProgressMessage>"
                "<packages></packages><modules></modules></MsgData></VXSetupMsg>");
  // The attributes come out sorted by name: the event gave zeta before alpha, the reply has alpha
  // first.
  EXPECT_EQ(pipe.nextMessage(),
            "<VXSetupMsg><MsgName>vxpkrSendAnalyticsCallback</MsgName><MsgData><sessionID>" +
                session +
                "</sessionID><isDebugEvent>true</isDebugEvent><eventAttributes><alpha>a</alpha>"
                "<zeta>z</zeta></eventAttributes></MsgData></VXSetupMsg>");
  const std::string last = pipe.nextMessage();
  // Here the message is inserted as elements, not as escaped text as in the type 1 report.
  EXPECT_THAT(last, HasSubstr("<isBaselineInstalled>false</isBaselineInstalled>"
                              "<totalDownloadTime>0.000000</totalDownloadTime>"
                              "<totalExtractTime>0.000000</totalExtractTime>"
                              "<totalInstallTime>0.000000</totalInstallTime>"
                              "<genericProgressMessage><result><ok>1</ok></result>"
                              "</genericProgressMessage><packages></packages><modules></modules>"));
  pipe.send(request("Quit", ""));
  auto result = pipe.end();
  EXPECT_EQ(result.status, 0);
}

// Runs the tool twice in one sandbox, first as an ordinary install and then in pipe mode with
// nobody at the other end.
TEST(SetupPipe, WithoutAPeerTheRunFailsAndOnlyPipeModeStartsTheCrashReporter) {
  SetupRun setup;
  setup.sandbox().installProgram(
      std::string(SetupRun::kFolder) + "/ZarvoCrashReporter.framework/ZarvoCrashReporter",
      CRASH_REPORTER_STANDIN);
  // The short timeout lets the pipe run give up after 300 milliseconds instead of waiting long for
  // a peer that never comes.
  setup.sandbox().writeFile(
      "/private/var/db/lumora/Setup.plist",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>ChannelTimeoutMilliseconds</key><integer>300</integer></dict></plist>\n");
  const std::string marker = "/private/var/db/lumora/CrashReporterCalls";
  setup.run({"--install=1", "--qrpCode=PRD", "--platform=osx10", "--baseVersion=1"});
  // The ordinary run has to come first, because a marker left by the pipe run would make this
  // check fail.
  EXPECT_FALSE(setup.sandbox().exists(marker));

  auto result = setup.run({"--pipeName=nobody-here"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.output, HasSubstr("Exit Code: 1          \n"));
  EXPECT_THAT(result.log, HasSubstr("ZOR Helper: Problem initializing Communication Channel. "
                                    "Quitting."));
  // Comparing the whole file also proves that each of the two calls was made just once, in this
  // order.
  EXPECT_EQ(setup.sandbox().readFile(marker),
            "ZarvoCrashReporterInitialize null null 1\nZarvoCrashReporterShowOnlyOnce\n");
}

// Covers the optional parts of a progress report: packages, modules and the baseline flag each add
// elements to the callback.
TEST(SetupPipe, PackagesModulesAndTheBaselineBecomeElements) {
  SetupRun setup;
  // Builds a type 1 report at 10 percent, with further property list entries inserted as they are
  // given.
  const auto withEntries = [](const std::string& entries) {
    return "<dict><key>Type</key><integer>1</integer><key>Percentage</key><integer>10</integer>" +
           entries + "</dict>";
  };
  setup.setScenario(progressOf(
      "vxpkrInstallProduct",
      withEntries("<key>Packages</key><array><string>core:1.0</string></array>"
                  "<key>Modules</key><array><string>m1</string><string>m2</string></array>"
                  "<key>Baseline</key><true/>") +
          report(2, 0, 100)));
  PipeSession pipe(setup);
  pipe.start();
  pipe.send(request("vxpkrCreateSession", ""));
  const std::string created = pipe.nextMessage();
  const size_t at = created.find("<sessionID>") + 11;
  const std::string session = created.substr(at, created.find("</sessionID>") - at);
  pipe.send(request("vxpkrInstallProduct",
                    "<sessionID>" + session + "</sessionID><DeployInfo><DriverInfo/></DeployInfo>"));
  EXPECT_THAT(pipe.nextResponse(), HasSubstr("<status>success</status>"));
  const std::string progress = pipe.nextMessage();
  // "core:1.0" is split at the colon into the name core and the ID core_1.0, and the report's 10
  // becomes 10.000000 for the package, the baseline and the module. The baseline element stands
  // between packages and modules; in the previous notification test, with the flag false, modules
  // follow packages directly.
  EXPECT_THAT(progress,
              HasSubstr("<isBaselineInstalled>true</isBaselineInstalled>"
                        "<genericProgressMessage></genericProgressMessage><packages><package>"
                        "<packageName>core</packageName><packageID>core_1.0</packageID>"
                        "<packageSize>1000</packageSize><pkgDlPercent>10.000000</pkgDlPercent>"
                        "<pkgExPercent>0.000000</pkgExPercent><pkgInPercent>0.000000"
                        "</pkgInPercent><errorCode>0</errorCode><genericProgressMessage>"
                        "</genericProgressMessage></package></packages><baseline>"
                        "<progressType>1</progressType><overallProgressPercentage>10.000000"
                        "</overallProgressPercentage><baselineDlPercent>0.000000"
                        "</baselineDlPercent><baselineExPercent>0.000000</baselineExPercent>"
                        "<baselineIlPercent>0.000000</baselineIlPercent><errorCode>0</errorCode>"
                        "<genericProgressMessage></genericProgressMessage></baseline><modules>"
                        "<module><id>m1</id><progressType>1</progressType>"
                        "<overallProgressPercentage>10.000000</overallProgressPercentage>"
                        "<modDlPercent>0.000000</modDlPercent><modExPercent>0.000000"
                        "</modExPercent><modInPercent>0.000000</modInPercent><errorCode>0"
                        "</errorCode><genericProgressMessage></genericProgressMessage></module>"
                        "<module><id>m2</id>"));
  EXPECT_THAT(pipe.nextMessage(), HasSubstr("<progressType>2</progressType>"));
  pipe.send(request("Quit", ""));
  EXPECT_EQ(pipe.end().status, 0);
}

TEST(SetupPipe, APeerThatGoesAwayEndsTheRun) {
  SetupRun setup;
  PipeSession pipe(setup);
  pipe.start();
  pipe.send(request("vxpkrCreateSession", ""));
  EXPECT_THAT(pipe.nextMessage(), HasSubstr("<status>success</status>"));
  // The driving program dies: its end of the channel closes under the tool.
  pipe.bridge().closeBridge();
  // end() waits for the process and not for the channel, so it works with the bridge already
  // closed.
  auto result = pipe.end();
  // Losing the peer does not count as a failure: the only request succeeded, so the status stays
  // 0.
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.output, HasSubstr("Exit Code: 0          \n"));
  EXPECT_THAT(result.calls, HasSubstr("vxpkrCreateSession|2\n"));
}

// Each text is sent bare, without the request wrapper, and in a new run, since either one ends the
// tool.
TEST(SetupPipe, TerminationTextsEndTheRun) {
  for (const char* text : {"Terminate channel", "Pipe is closed on other end or is invalid"}) {
    SetupRun setup;
    PipeSession pipe(setup);
    pipe.start();
    pipe.send(request("vxpkrCreateSession", ""));
    EXPECT_THAT(pipe.nextMessage(), HasSubstr("<status>success</status>")) << text;
    pipe.send(text);
    auto result = pipe.end();
    EXPECT_EQ(result.status, 0) << text;
    EXPECT_THAT(result.output, HasSubstr("Exit Code: 0          \n")) << text;
    // The channel is still open on this side: only the text ended the run.
    CommunicationBridge::CBPacket packet;
    // Drains what is left in the channel to show that the terminating text got no reply message.
    while (pipe.bridge().CBReadPacket(packet) == 0)
      EXPECT_THAT(packet.data, Not(HasSubstr("VXSetupMsg"))) << text;
  }
}

// A channel made by hand, whose maker never shows the key it wrote: its
// first packet is a request, which the tool must not serve.
TEST(SetupPipe, AMakerWithoutTheChannelKeyIsDropped) {
  SetupRun setup;
  // Constructed only because its constructor writes the channel timeout; start() is never called,
  // so its bridge is not opened and the channel below is made by hand.
  PipeSession settings(setup);
  const std::string name = "vxsetup-keyless";
  const std::string dir = setup.sandbox().path("/tmp/" + name);
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  // Directions are named from the maker's side: the tool reads requests from _OUT and writes its
  // replies to _IN.
  ASSERT_EQ(mkfifo((dir + "/" + name + "_OUT").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir + "/" + name + "_IN").c_str(), 0600), 0);
  // The key file holds two lines of 32 characters. It exists on disk, but this test never sends
  // its content over the channel.
  setup.sandbox().writeFile("/tmp/" + name + "/key",
                            std::string(32, 'a') + "\n" + std::string(32, 'b') + "\n");
  ASSERT_EQ(chmod((dir + "/key").c_str(), 0600), 0);
  auto child = setup.start({"--pipeName=" + name});
  // Opening a FIFO for reading with O_NONBLOCK succeeds at once, even without a writer, so the
  // test does not hang here.
  const int readFd = open((dir + "/" + name + "_IN").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(readFd, 0);
  int writeFd = -1;
  // The write end opens once the tool holds the read end.
  ASSERT_TRUE(lumora::testing::waitUntil([&] {
    // With O_NONBLOCK, opening a FIFO for writing fails as long as nobody has it open for reading,
    // so the attempt is repeated until the descriptor is valid.
    writeFd = open((dir + "/" + name + "_OUT").c_str(), O_WRONLY | O_NONBLOCK);
    return writeFd >= 0;
  }));
  CommunicationBridge::CBPacket packet;
  packet.packetId = 10;
  packet.subId = 0xFFFF;
  packet.data = request("vxpkrCreateSession", "");
  packet.dataLength = static_cast<uint32_t>(packet.data.size() + 1);
  // There is no bridge on this side, so the packet is turned into its bytes here and written
  // directly.
  const std::string bytes = CommunicationBridge::encodePacket(packet);
  ASSERT_EQ(write(writeFd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // Both ends stay open until the tool has ended by itself.
  auto result = setup.finish(*child);
  close(writeFd);
  close(readFd);
  // Dropping the maker ends the run with 0, so the log line and the missing library call are what
  // show that the request was refused.
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.output, HasSubstr("Exit Code: 0          \n"));
  EXPECT_THAT(result.log, HasSubstr("did not present the channel key"));
  EXPECT_THAT(result.calls, Not(HasSubstr("vxpkrCreateSession|2")));
}
