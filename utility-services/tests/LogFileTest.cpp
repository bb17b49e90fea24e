// Loggers writing real log files through the logging core: one process with
// many threads, and two processes on one file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/ForkedChild.h"
#include "testing/Sandbox.h"
#include "utility-services/Logger.h"
#include "utility-services/LoggingCore.h"
#include "utility/LogTargetDefault.h"

namespace {

// A file that cannot be opened gives an empty vector, so callers notice it through their checks on
// the number of lines.
std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One whole line of our own writers: time, level, the logger's texts, thread,
// user and a message "<writer> <n> " followed by a fixed filler.
const std::regex& linePattern() {
  // The first group is the writer's name, the second its line number. The x{200} has to agree with
  // the filler in writeLines, and writer names must consist of word characters.
  static const std::regex pattern(
      R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d:\d{3} \| \[INFO\] \| 4711 \| ZQZ \| QBT \| Writer \|  \|  \| )"
      R"(\d+ \| \d+ \| (\w+) (\d+) x{200})");
  return pattern;
}

// Counts intact lines per writer; fails on any line that is not whole.
std::map<std::string, int> countWholeLines(const std::string& path) {
  std::map<std::string, int> perWriter;
  for (const std::string& line : lines(path)) {
    std::smatch m;
    // regex_match has to cover the entire line, so two records run together, or half of one, fail
    // here instead of being counted.
    if (!std::regex_match(line, m, linePattern())) {
      ADD_FAILURE() << "torn or foreign line: " << line.substr(0, 160);
      continue;
    }
    ++perWriter[m[1]];
  }
  return perWriter;
}

// Each caller builds its own Logger, so concurrent writers meet only in what lies behind it. The
// long filler makes a torn record easy to detect.
void writeLines(const std::string& writer, int count) {
  kiva::Logger logger("ZQZ", "4711", "ZQZ", "QBT", "Writer");
  const std::string filler(200, 'x');
  for (int i = 0; i < count; ++i) logger.info("%s %d %s", writer.c_str(), i, filler.c_str());
}

// Keeps a log file registered for the lifetime of a scope. The logging core receives the address
// of the member target, and the destructor body unregisters it before that member is destroyed.
// EXPECT is used because gtest's ASSERT macros cannot be used in a constructor.
struct RegisteredFile {
  kiva::LogTargetDefault target{"ZQZ"};
  explicit RegisteredFile(const std::string& folder) {
    EXPECT_TRUE(target.setLogFile("ZQZ.log", folder.c_str()));
    target.setLogLevel(kiva::INFO);
    EXPECT_TRUE(kiva::LoggingCore::getInstance()->registerTarget(&target));
  }
  ~RegisteredFile() { kiva::LoggingCore::getInstance()->unregisterTarget(&target); }
};

TEST(LogFile, RegisteredTargetWritesTheLoggersRecords) {
  lumora::testing::Sandbox sandbox;
  const std::string folder = sandbox.makeDir("/logs");
  {
    // The inner block ends the registration before the file is read. Of the four calls in it, the
    // debug one is below the target's INFO level, which leaves the three lines expected later.
    RegisteredFile file(folder);
    kiva::Logger logger("ZQZ", "4711", "ZQZ", "QBT", "WorkflowManager");
    logger.info("Starting.");
    logger.debug("not at INFO");
    logger.warn(nullptr, "%d", 5);
    // The contents of the user and password tags must come out as four asterisks each, with the
    // tags themselves kept.
    logger.log(30, "", "Component", "<user>bob</user><password>pw</password>");
  }
  // Unregistered: nothing more reaches the file.
  kiva::Logger("ZQZ").error("x", "after");
  const auto written = lines(folder + "/ZQZ.log");
  ASSERT_EQ(written.size(), 3u);
  const std::string fields = R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d:\d{3} \| )";
  // The empty fields are those this call left unset. The last number must be the effective user id
  // of the process; the one before it may be any digits.
  EXPECT_TRUE(std::regex_match(
      written[0], std::regex(fields + R"(\[INFO\] \| 4711 \| ZQZ \| QBT \| WorkflowManager \|  \|  \| \d+ \| )" +
                             std::to_string(geteuid()) + R"( \| Starting\.)")))
      << written[0];
  EXPECT_TRUE(std::regex_match(written[1], std::regex(fields + R"(\[WARN\] .* \| 5)"))) << written[1];
  EXPECT_TRUE(std::regex_match(
      written[2], std::regex(".*\\|  \\| Component \\| .* \\| <user>\\*\\*\\*\\*</user>"
                             "<password>\\*\\*\\*\\*</password>")))
      << written[2];
}

TEST(LogFile, RegistrationRotatesAFullLogAndTheHeaderComesFirst) {
  lumora::testing::Sandbox sandbox;
  const std::string folder = sandbox.makeDir("/logs");
  const std::string log = sandbox.writeFile("/logs/ZQZ.log", "old line\n");
  // Growing the file with truncate brings it to exactly 10485760 bytes (10 * 1024 * 1024) without
  // writing them, which is enough for the registration to rotate it.
  ASSERT_EQ(truncate(log.c_str(), 10485760), 0);
  {
    RegisteredFile file(folder);
    kiva::Logger("ZQZ", "4711", "ZQZ", "QBT", "Main").warn("me", "first after rotation");
  }
  const auto written = lines(log);
  // One warn call gives at least three lines, because a header framed by two lines of 78 stars
  // goes in first. The header is at INFO and carries the logger's own fields, but not the
  // operation "me".
  ASSERT_GE(written.size(), 3u);
  const std::string stars(78, '*');
  EXPECT_NE(written.front().find("[INFO] | 4711 | ZQZ | QBT | Main |  |  | "), std::string::npos);
  EXPECT_EQ(written.front().substr(written.front().size() - 78), stars);
  EXPECT_EQ(written[written.size() - 2].substr(written[written.size() - 2].size() - 78), stars);
  EXPECT_NE(written.back().find("[WARN] | 4711 | ZQZ | QBT | Main | me |  | "), std::string::npos);
  int copies = 0;
  // rfind from position 0 is a prefix test, so the rotated copy counts while ZQZ.log, with a dot
  // after the name, does not.
  for (const auto& entry : boost::filesystem::directory_iterator(folder))
    copies += entry.path().filename().string().rfind("ZQZ 2", 0) == 0;
  EXPECT_EQ(copies, 1);
}

TEST(LogFile, FourThreadsWriteWholeLines) {
  lumora::testing::Sandbox sandbox;
  const std::string folder = sandbox.makeDir("/logs");
  {
    RegisteredFile file(folder);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(writeLines, "t" + std::to_string(t), 500);
    // The threads are joined inside the block, so they have finished writing before the target is
    // unregistered.
    for (auto& thread : threads) thread.join();
  }
  const auto perWriter = countWholeLines(folder + "/ZQZ.log");
  ASSERT_EQ(perWriter.size(), 4u);
  // The counts also catch lost lines: 4 writers with 500 each, 2000 in total.
  for (const auto& writer : perWriter) EXPECT_EQ(writer.second, 500) << writer.first;
}

TEST(LogFile, TwoProcessesWriteOneLogWithoutTornLines) {
  lumora::testing::Sandbox sandbox;
  const std::string folder = sandbox.makeDir("/logs");
  constexpr int kLines = 2000;
  // Each process registers its own target on the same path. The child reports 'r' once it has
  // registered and waits for 'g', so neither side writes before both are registered and the two
  // then write at the same time.
  lumora::testing::ForkedChild child([&](lumora::testing::ForkedChild& self) {
    RegisteredFile file(folder);
    self.tell('r');
    if (self.hear() != 'g') return 1;
    writeLines("child", kLines);
    return 0;
  });
  RegisteredFile file(folder);
  ASSERT_EQ(child.expect(), 'r');
  child.send('g');
  writeLines("parent", kLines);
  // The child has to end before the file is counted, or its last lines could be missing.
  EXPECT_EQ(child.join(), 0);
  const auto perWriter = countWholeLines(folder + "/ZQZ.log");
  EXPECT_EQ(perWriter.at("parent"), kLines);
  EXPECT_EQ(perWriter.at("child"), kLines);
}

}  // namespace
