// Loggers writing real log files through the logging core: one process with
// many threads, and two processes on one file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/Files.h"
#include "testing/ForkedChild.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "utility-services/logging/Logger.h"
#include "utility-services/logging/LoggingCore.h"
#include "utility/LogTargetDefault.h"

namespace {

std::vector<std::string> lines(const std::string& path) {
  // A file that cannot be opened gives an empty vector, and a last line without a newline still
  // counts.
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One whole line of our own writers: time, level, the logger's texts, thread,
// user and a message "<writer> <n> " followed by a fixed filler.
const std::regex& linePattern() {
  // The fixed texts match the logger made in writeLines, and the two empty fields are its missing
  // callers. The filler must be exactly 200 characters, so a cut line or two run together cannot
  // match. Group 1 is the writer and group 2 the line number.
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
    if (!std::regex_match(line, m, linePattern())) {
      ADD_FAILURE() << "torn or foreign line: " << line.substr(0, 160);
      continue;
    }
    ++perWriter[m[1]];
  }
  return perWriter;
}

void writeLines(const std::string& writer, int count) {
  // Each call has its own logger, but all of them meet in the target registered under "ZQZ", so it
  // is the target that is put under load.
  kiva::Logger logger("ZQZ", "4711", "ZQZ", "QBT", "Writer");
  const std::string filler(200, 'x');
  for (int i = 0; i < count; ++i) logger.info("%s %d %s", writer.c_str(), i, filler.c_str());
}

struct RegisteredFile {
  kiva::LogTargetDefault target{"ZQZ"};
  explicit RegisteredFile(const std::string& folder) {
    // File and level are set before registration, because from then on any logger with this
    // identifier can reach the target.
    EXPECT_TRUE(target.setLogFile("ZQZ.log", folder.c_str()));
    target.setLogLevel(kiva::INFO);
    EXPECT_TRUE(kiva::LoggingCore::getInstance()->registerTarget(&target));
  }
  // Unregisters before the target member is destroyed, so the core is not left with a dangling
  // pointer.
  ~RegisteredFile() { kiva::LoggingCore::getInstance()->unregisterTarget(&target); }
};

TEST(LogFile, RegisteredTargetWritesTheLoggersRecords) {
  lumora::testing::Sandbox sandbox;
  const std::string folder = sandbox.makeDir("/logs");
  {
    // The inner block ends the registration before the file is read.
    RegisteredFile file(folder);
    kiva::Logger logger("ZQZ", "4711", "ZQZ", "QBT", "WorkflowManager");
    logger.info("Starting.");
    // DEBUG is 20 and the target is set to INFO, which is 30, so this call leaves no line; three
    // of the four calls in the block do.
    logger.debug("not at INFO");
    logger.warn(nullptr, "%d", 5);
    logger.log(30, "", "Component", "<user>bob</user><password>pw</password>");
  }
  // Unregistered: nothing more reaches the file.
  kiva::Logger("ZQZ").error("x", "after");
  const auto written = lines(folder + "/ZQZ.log");
  ASSERT_EQ(written.size(), 3u);
  const std::string fields = R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d:\d{3} \| )";
  // The number before the message is the effective user id. The one before it is the thread, which
  // the test cannot predict, so any digits will do.
  EXPECT_TRUE(std::regex_match(
      written[0], std::regex(fields + R"(\[INFO\] \| 4711 \| ZQZ \| QBT \| WorkflowManager \|  \|  \| \d+ \| )" +
                             std::to_string(geteuid()) + R"( \| Starting\.)")))
      << written[0];
  EXPECT_TRUE(std::regex_match(written[1], std::regex(fields + R"(\[WARN\] .* \| 5)"))) << written[1];
  // The first caller is empty and the second is "Component". The user and password elements stay,
  // but their contents come out as four asterisks.
  EXPECT_TRUE(std::regex_match(
      written[2], std::regex(".*\\|  \\| Component \\| .* \\| <user>\\*\\*\\*\\*</user>"
                             "<password>\\*\\*\\*\\*</password>")))
      << written[2];
}

TEST(LogFile, RegistrationRotatesAFullLogAndTheHeaderComesFirst) {
  lumora::testing::Sandbox sandbox;
  const std::string folder = sandbox.makeDir("/logs");
  const std::string log = sandbox.writeFile("/logs/ZQZ.log", "old line\n");
  // Extends the file to 10 MiB (10485760 bytes) without writing that much data, which makes it
  // full enough for registration to rotate it.
  ASSERT_EQ(truncate(log.c_str(), 10485760), 0);
  {
    RegisteredFile file(folder);
    kiva::Logger("ZQZ", "4711", "ZQZ", "QBT", "Main").warn("me", "first after rotation");
  }
  const auto written = lines(log);
  ASSERT_GE(written.size(), 3u);
  const std::string stars(78, '*');
  // The header carries "Main", a text that only the logger's record supplies.
  EXPECT_NE(written.front().find("[INFO] | 4711 | ZQZ | QBT | Main |  |  | "), std::string::npos);
  EXPECT_EQ(written.front().substr(written.front().size() - 78), stars);
  // The warning is the last line, so the one before it closes the header with the same 78 stars
  // that opened it.
  EXPECT_EQ(written[written.size() - 2].substr(written[written.size() - 2].size() - 78), stars);
  EXPECT_NE(written.back().find("[WARN] | 4711 | ZQZ | QBT | Main | me |  | "), std::string::npos);
  int copies = 0;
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
    // All four threads write through the one registered target, 500 lines each, so 2000 in total.
    for (int t = 0; t < 4; ++t) threads.emplace_back(writeLines, "t" + std::to_string(t), 500);
    // The target is destroyed at the end of the block, so every writer has to finish first.
    for (auto& thread : threads) thread.join();
  }
  const auto perWriter = countWholeLines(folder + "/ZQZ.log");
  ASSERT_EQ(perWriter.size(), 4u);
  for (const auto& writer : perWriter) EXPECT_EQ(writer.second, 500) << writer.first;
}

TEST(LogFile, TwoProcessesWriteOneLogWithoutTornLines) {
  lumora::testing::Sandbox sandbox;
  const std::string folder = sandbox.makeDir("/logs");
  constexpr int kLines = 2000;
  // The child registers a target of its own, reports 'r' and waits for 'g'. Both processes are
  // then ready before either writes, which makes their lines overlap.
  lumora::testing::ForkedChild child([&](lumora::testing::ForkedChild& self) {
    RegisteredFile file(folder);
    self.tell('r');
    if (self.hear() != 'g') return 1;
    writeLines("child", kLines);
    return 0;
  });
  // Created after the fork, so the child does not inherit this registration along with its copy of
  // the core.
  RegisteredFile file(folder);
  ASSERT_EQ(child.expect(), 'r');
  child.send('g');
  writeLines("parent", kLines);
  // Waits until the child has written its last line. The parent's target is still registered when
  // the file is read, so the count also relies on each record being in the file once info()
  // returns.
  EXPECT_EQ(child.join(), 0);
  const auto perWriter = countWholeLines(folder + "/ZQZ.log");
  // at() throws when a writer left no line at all, which also fails the test.
  EXPECT_EQ(perWriter.at("parent"), kLines);
  EXPECT_EQ(perWriter.at("child"), kLines);
}

bool eventually(const std::function<bool()>& done) {
  return lumora::testing::waitUntil(done, std::chrono::seconds(30));
}

int64_t sizeOf(const std::string& path) {
  // A missing file, as can happen for a moment during a rotation, gives -1. That is below any
  // threshold, so a polling caller simply tries again.
  boost::system::error_code ignored;
  const auto size = boost::filesystem::file_size(path, ignored);
  return ignored ? -1 : static_cast<int64_t>(size);
}

std::vector<std::string> rotatedCopies(const std::string& folder) {
  std::vector<std::string> copies;
  for (const auto& entry : boost::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().rfind("ZQZ 2", 0) == 0) copies.push_back(entry.path().string());
  return copies;
}

// Four threads of one process, "<process>0" to "<process>3", each writing
// lines numbered from 0 until stopped; stop() gives how many each wrote.
class FourWriters {
 public:
  explicit FourWriters(const std::string& process) {
    // Each thread captures its index and name by value, because the loop variable changes and the
    // process argument may be gone while the thread still runs.
    for (int t = 0; t < 4; ++t)
      threads_.emplace_back([this, t, name = process + std::to_string(t)] {
        kiva::Logger logger("ZQZ", "4711", "ZQZ", "QBT", "Writer");
        const std::string filler(200, 'x');
        int n = 0;
        // Bursts of five lines, at least one: enough to overlap, few enough
        // to count.
        do {
          // n counts up across the bursts, so after two of them the lines are numbered 0 to 9 and
          // n is 10.
          for (int i = 0; i < 5; ++i) logger.info("%s %d %s", name.c_str(), n++, filler.c_str());
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (!stop_);
        // Each thread writes only its own slot, and stop() reads the slots after join, so a plain
        // int is enough.
        written_[t] = n;
      });
  }
  std::map<std::string, int> stop(const std::string& process) {
    // The flag must be set before the joins, or the writers would never end. This has to run
    // before the object is destroyed, since destroying a joinable std::thread terminates the
    // program.
    stop_ = true;
    for (auto& thread : threads_) thread.join();
    std::map<std::string, int> out;
    for (int t = 0; t < 4; ++t) out[process + std::to_string(t)] = written_[t];
    return out;
  }

 private:
  std::atomic<bool> stop_{false};
  int written_[4] = {};
  std::vector<std::thread> threads_;
};

// Every numbered line of the files by writer; fails on a torn or foreign
// line and on a number seen twice. Header lines are counted apart.
std::map<std::string, std::set<int>> numbersByWriter(const std::vector<std::string>& paths,
                                                     int& headerLines) {
  // Header lines have the same leading fields as records. Only the message differs: 78 stars, or a
  // label with a colon and a value.
  static const std::regex header(
      R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d:\d{3} \| \[INFO\] \| 4711 \| ZQZ \| QBT \| Writer \|  \|  \| )"
      R"(\d+ \| \d+ \| (\*{78}|[A-Za-z ]+: .*))");
  std::map<std::string, std::set<int>> numbers;
  for (const std::string& path : paths) {
    for (const std::string& line : lines(path)) {
      std::smatch m;
      if (std::regex_match(line, m, linePattern())) {
        // insert reports false when the number is already in the set, which reveals a line present
        // twice, in one file or across both.
        if (!numbers[m[1]].insert(std::stoi(m[2])).second)
          ADD_FAILURE() << "line written twice: " << m[1] << " " << m[2];
      } else if (std::regex_match(line, header)) {
        ++headerLines;
      } else {
        ADD_FAILURE() << "torn or foreign line in " << path << ": " << line.substr(0, 160);
      }
    }
  }
  return numbers;
}

bool liveLogHasLineOf(const std::string& log, const std::string& process) {
  // The separator ties the match to the start of a field, and the bare process name matches any of
  // its threads, such as "child0" or "child3".
  return lumora::testing::readWholeFile(log).find(" | " + process) != std::string::npos;
}

// Two processes of four writing threads each, while the log rotates: every
// line of both ends up whole and once in the rotated copy or the live file.
// Either the other process's registration rotates the full log under this
// one's writers, or a record of this process finds the check due and
// rotates under the other's; the writers that did not rotate follow to the
// new file.
TEST(LogFile, TwoProcessesOfFourThreadsLoseNoLineAcrossARotation) {
  struct Case {
    const char* name;
    bool childRotates;
  };
  const Case cases[] = {{"the child's registration rotates", true},
                        {"a record of the parent rotates", false}};
  const int64_t threshold = kiva::LogTargetDefault::rotationThreshold(kiva::INFO);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumora::testing::Sandbox sandbox;
    const std::string folder = sandbox.makeDir("/logs");
    const std::string log = folder + "/ZQZ.log";
    const std::string childCounts = sandbox.path("/child-counts");
    // Nearly full, with whole lines of an earlier writer.
    std::string old;
    int oldLines = 0;
    // Stops at the first whole line that brings the size to 512 KiB (524288 bytes) below the
    // threshold. The live writers have to fill the rest, so the rotation happens while they are
    // running. The lines have the form that linePattern accepts and are checked later as a writer
    // named "old".
    while (static_cast<int64_t>(old.size()) < threshold - (512 << 10))
      old += "12/14/26 21:45:16:093 | [INFO] | 4711 | ZQZ | QBT | Writer |  |  | 1 | 0 | old " +
             std::to_string(oldLines++) + " " + std::string(200, 'x') + "\n";
    sandbox.writeFile("/logs/ZQZ.log", old);

    lumora::testing::ForkedChild child([&](lumora::testing::ForkedChild& self) {
      std::unique_ptr<RegisteredFile> file;
      // When a parent record is to rotate the log, the child must already be registered, so that
      // its writers have the old file to leave.
      if (!c.childRotates) file = std::make_unique<RegisteredFile>(folder);
      self.tell('r');
      if (self.hear() != 'g') return 1;
      if (c.childRotates) {
        // Registration is held back until the parent's writers have filled the file, because here
        // it is the registration that rotates. The exit codes tell the failures apart: 1 for no go
        // signal, 2 for a log that never filled, 3 for writers that did not follow.
        if (!eventually([&] { return sizeOf(log) >= threshold; })) return 2;
        file = std::make_unique<RegisteredFile>(folder);
      }
      FourWriters writers("child");
      // A rotated copy shows that the rotation took place, and a line of this process in the live
      // log shows that its writers moved to the new file.
      const bool followed = eventually([&] {
        return !rotatedCopies(folder).empty() && liveLogHasLineOf(log, "child");
      });
      std::string counts;
      for (const auto& [name, n] : writers.stop("child")) counts += name + " " + std::to_string(n) + "\n";
      // The parent cannot see the child's memory, so the counts travel in a file. The temporary
      // stream closes at the end of the statement, before the child exits.
      std::ofstream(childCounts) << counts;
      return followed ? 0 : 3;
    });
    ASSERT_EQ(child.expect(), 'r');
    RegisteredFile file(folder);
    // The parent's writers start before the child gets its go, so in the first case they are the
    // ones that fill the log.
    FourWriters writers("parent");
    child.send('g');
    if (!c.childRotates) {
      ASSERT_TRUE(eventually([&] { return sizeOf(log) >= threshold; }));
      // A record stamped 1000 s on makes the next record check the size.
      const std::string message = "parent9 0 " + std::string(200, 'x');
      // Seconds are moved on by 1000 and then turned into milliseconds.
      const int64_t later = (static_cast<int64_t>(time(nullptr)) + 1000) * 1000;
      // Goes straight to the target, because Logger has no way to pass a time: it hands on 0 for
      // every record.
      EXPECT_TRUE(file.target.writeLog(kiva::INFO, "4711", "ZQZ", "QBT", "Writer", "", "",
                                       message.c_str(), nullptr, later, true));
    }
    const bool followed = eventually([&] {
      return !rotatedCopies(folder).empty() && liveLogHasLineOf(log, "parent");
    });
    std::map<std::string, int> expected = writers.stop("parent");
    EXPECT_TRUE(followed) << "the parent's writers did not reach the new file";
    EXPECT_EQ(child.join(), 0) << "the child's writers did not reach the new file";
    std::ifstream in(childCounts);
    std::string name;
    // Reads pairs such as "child0 35" until the stream ends.
    for (int n; in >> name >> n;) expected[name] = n;
    expected["old"] = oldLines;
    // The record stamped ahead is numbered 0, so it counts as one line of a writer of its own.
    if (!c.childRotates) expected["parent9"] = 1;

    std::vector<std::string> files = rotatedCopies(folder);
    // More than one copy would mean that the two processes each rotated, or that one did so twice.
    ASSERT_EQ(files.size(), 1u);
    files.push_back(log);
    int headerLines = 0;
    const auto numbers = numbersByWriter(files, headerLines);
    // One header in all: a line of stars above and below, and one line for each entry.
    EXPECT_EQ(headerLines, 2 + static_cast<int>(file.target.header().entries.size()));
    // Equal sizes, with each expected name found below, rule out any unexpected writer.
    ASSERT_EQ(numbers.size(), expected.size());
    for (const auto& [writer, count] : expected) {
      ASSERT_EQ(numbers.count(writer), 1u) << writer;
      const std::set<int>& seen = numbers.at(writer);
      EXPECT_EQ(static_cast<int>(seen.size()), count) << writer;
      if (!seen.empty()) {
        // The numbers are distinct and not negative, so a set of the right size whose largest is
        // count - 1 has no gap. With a count of 5, five numbers ending at 4 can only be 0 to 4.
        EXPECT_EQ(*seen.rbegin(), count - 1) << writer;
      }
    }
  }
}

}  // namespace
