// The setup tool's log in the test process: the kept lines of the summary,
// the exit-code record and the summary file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "setup/AppContext.h"
#include "setup/SetupLogger.h"
#include "testing/Files.h"
#include "testing/Sandbox.h"
#include "utility/LogLevel.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class SetupLoggerTest : public ::testing::Test {
 protected:
  // The destructor's body runs before the members go, so the published pointer is cleared while
  // logger_ still exists.
  SetupLoggerTest() { setup::publishSetupLogger(&logger_); }
  ~SetupLoggerTest() override { setup::publishSetupLogger(nullptr); }

  std::string summary() {
    std::string text;
    logger_.getSummary(text);
    return text;
  }
  std::string logFile() {
    return lumora::testing::readWholeFile(
        sandbox_.path("/Library/Logs/Zarvo/Installers/Install.log"));
  }

  // Declared before logger_, so the sandbox is in place when the logger is built and is still
  // there when the logger is destroyed.
  lumora::testing::Sandbox sandbox_;
  setup::SetupLogger logger_;
};

}  // namespace

// The blocks are ordered by severity and not by time: WARN, ERROR, FATAL, ERROR go in, and the
// fatal message, both errors in their own order and then the warning come out.
TEST_F(SetupLoggerTest, KeepsWarningsErrorsAndFatalMessagesInTheirBlocks) {
  setup::setupLog(kiva::INFO, "Test", "not kept %d", 1);
  setup::setupLog(kiva::DEBUG, "Test", "not kept either");
  setup::setupLog(kiva::WARN, "Test", "warn %d", 1);
  setup::setupLog(kiva::ERROR, "Test", "error %s", "one");
  setup::setupLog(kiva::FATAL, "Test", "fatal");
  setup::setupLog(kiva::ERROR, "Test", "error two");
  EXPECT_EQ(summary(),
            "\n-------------------------------------- Summary "
            "--------------------------------------\n"
            " - 1 fatal error(s), 2 error(s), 1 warnings(s) \n"
            "\nFATAL: fatal\nERROR: error one\nERROR: error two\nWARN: warn 1"
            "\n" + std::string(85, '-') + "\n");
  // A retry forgets the errors only.
  logger_.resetErrors();
  // The error count falls from 2 to 0 and both ERROR lines go, so FATAL is now followed directly
  // by WARN.
  EXPECT_THAT(summary(), HasSubstr(" - 1 fatal error(s), 0 error(s), 1 warnings(s) \n"
                                   "\nFATAL: fatal\nWARN: warn 1\n"));
  // The INFO record is missing from the summary yet reaches the log file: the level decides only
  // what the summary keeps.
  EXPECT_THAT(logFile(), HasSubstr("not kept 1"));
}

TEST_F(SetupLoggerTest, ALongMessageIsKeptCutTo4094Characters) {
  const std::string message(5000, 'x');
  setup::setupLog(kiva::WARN, "Test", "%s", message.c_str());
  // The line feed right after the 4094th character shows that the rest of the 5000 is dropped, not
  // carried over to a further line.
  EXPECT_THAT(summary(), HasSubstr("\nWARN: " + std::string(4094, 'x') + "\n"));
  EXPECT_THAT(summary(), Not(HasSubstr(std::string(4095, 'x'))));
}

TEST_F(SetupLoggerTest, RecordsOfThreeThreadsNeverInterleave) {
  constexpr int kPerThread = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i)
        setup::setupLog(kiva::ERROR, "Test", "thread %d record %d end", t, i);
    });
  // All writers must have ended before the summary is read, or the count of 3 x 300 = 900 would
  // not be final.
  for (std::thread& thread : threads) thread.join();
  const std::string text = summary();
  EXPECT_THAT(text, HasSubstr(" - 0 fatal error(s), 900 error(s), 0 warnings(s) \n"));
  int lines = 0;
  // The line feed that ends one record also begins the match of the next. The search therefore
  // resumes one past the start of the match and not past its end, or every second record would be
  // missed.
  for (size_t at = 0; (at = text.find("\nERROR: ", at)) != std::string::npos; ++at) {
    const size_t end = text.find('\n', at + 1);
    const std::string line = text.substr(at + 1, end - at - 1);
    // The pattern has to match the whole line, so a record with a piece of another inside it, or
    // without its "end", fails here.
    EXPECT_THAT(line, ::testing::MatchesRegex("ERROR: thread [0-2] record [0-9]+ end"));
    ++lines;
  }
  EXPECT_EQ(lines, 900);
}

TEST_F(SetupLoggerTest, WithoutASetupLoggerTheCallbackDropsTheRecord) {
  EXPECT_EQ(setup::setupLogCallback(kiva::ERROR, "VXSetup", "Test", "", "", "kept"), 0);
  setup::publishSetupLogger(nullptr);
  EXPECT_EQ(setup::getSetupLogger(), nullptr);
  // The callback answers 1 where it answered 0 with a logger published. The count of 1 below shows
  // that only "kept" arrived.
  EXPECT_EQ(setup::setupLogCallback(kiva::ERROR, "VXSetup", "Test", "", "", "dropped"), 1);
  setup::publishSetupLogger(&logger_);
  EXPECT_THAT(summary(), HasSubstr(" 1 error(s)"));
}

// The context's own logger, under a sandbox made before it.
TEST(SetupContext, ExitCodeRecordAndSummaryFileAreWrittenLiterally) {
  lumora::testing::Sandbox sandbox;
  setup::AppContext& context = setup::AppContext::getInstance();
  // The text holds conversions of its own and goes in as an argument. It must come out unchanged
  // in the log and the summary file, which fails if either writer uses it as a format.
  setup::setupLog(kiva::ERROR, "Test", "%s", "disk 100% full %s %n");
  context.setExitCode(256);
  context.logExitCode();
  const std::string log = lumora::testing::readWholeFile(
      sandbox.path("/Library/Logs/Zarvo/Installers/Install.log"));
  EXPECT_THAT(log, HasSubstr("Exit Code: 256\n----"));
  EXPECT_THAT(log, HasSubstr("\nERROR: disk 100% full %s %n\n"));

  // An empty folder and "." mean the temporary folder.
  for (const std::string folder : {"", "."}) {
    // Without the removal the second pass could read the file left by the first and pass without
    // anything being written.
    std::remove(sandbox.path("/tmp/Summary.htm").c_str());
    context.writeSummaryFile(folder);
    const std::string written = sandbox.readFile("/tmp/Summary.htm");
    EXPECT_THAT(written, ::testing::StartsWith("<PRE>Exit Code: 256\n----")) << folder;
    EXPECT_THAT(written, ::testing::EndsWith(std::string(85, '-') + "\n</PRE>")) << folder;
  }
  // A link at the path is replaced, not followed.
  const std::string folder = sandbox.makeDir("/Users/Shared/work");
  // The text "keep" must survive: writing through the link would overwrite it, while replacing the
  // link leaves a file of its own in the work folder.
  const std::string target = sandbox.writeFile("/Users/Shared/target.txt", "keep");
  ASSERT_EQ(symlink(target.c_str(), (folder + "/Summary.htm").c_str()), 0);
  context.writeSummaryFile(folder);
  EXPECT_EQ(sandbox.readFile("/Users/Shared/target.txt"), "keep");
  EXPECT_THAT(sandbox.readFile("/Users/Shared/work/Summary.htm"),
              HasSubstr("ERROR: disk 100% full"));
  EXPECT_EQ(setup::processStatus(256), 255);
}

TEST(SetupExitStatus, AFailureNeverReadsAsSuccess) {
  // A process status keeps only the low eight bits of the code. 256 and 512 would thus read as 0,
  // success, and are expected as 255, while 257 keeps its low byte 1 and -1 gives 255.
  const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {196, 196}, {255, 255},
                                       {256, 255}, {257, 1}, {512, 255}, {-1, 255}};
  for (const auto& [code, status] : cases) EXPECT_EQ(setup::processStatus(code), status) << code;
}

// Without the installers' log folder the log is kept in the user's log folder.
TEST(SetupLogFolder, AFolderThatCannotBeMadeLeavesTheLogInTheUsersLogs) {
  lumora::testing::Sandbox sandbox;
  // A plain file under the folder's name makes every attempt to create a folder there or below it
  // fail.
  sandbox.writeFile("/Library/Logs/Zarvo", "a file where the folder belongs");
  {
    // The inner scope destroys the logger before its file is read, and the pointer is withdrawn
    // before that.
    setup::SetupLogger logger;
    setup::publishSetupLogger(&logger);
    setup::setupLog(kiva::INFO, "Test", "kept %d", 1);
    setup::publishSetupLogger(nullptr);
  }
  EXPECT_THAT(lumora::testing::readWholeFile(sandbox.home() + "/Library/Logs/Lumora/ZQZ/Install.log"),
              HasSubstr("kept 1"));
}
