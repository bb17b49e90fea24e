/*
 * Tests a log target on files in a sandbox: how it formats, masks and filters records, and how it
 * places, rotates, prunes and renames its file. For written records PlacedTarget places the file
 * with setLogFile and then opens the stream; a test writes, reads the file back with lines and
 * takes records apart with messageOf and levelOf. Tests that compare formatted times set the time
 * zone to UTC first, and rotation tests stretch the file with grow instead of writing megabytes.
 */
#include "utility/LogTargetDefault.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/plist/Plist.h"
#include "testing/Sandbox.h"
#include "utility/LogHelpers.h"

namespace fs = boost::filesystem;

namespace {

// The first and last row of a header block. A file that begins with this row after a rotation
// shows that the header was written before the record.
const std::string kStars(78, '*');

// tzset makes the C library read TZ again. The setting holds for the whole process, so it also
// stays in force for later tests.
void useUtc() {
  setenv("TZ", "UTC", 1);
  tzset();
}

// tm counts years from 1900 and months from 0, so 12/2026 is stored as 11 and 126. timegm reads
// the fields as UTC whatever TZ says, so the expected text depends only on the formatter's time
// zone.
int64_t utcMs(int year, int month, int day, int hour, int minute, int second, int ms) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t)) * 1000 + ms;
}

// The kernel's id of the calling thread. It equals the id in a record only if the record is
// formatted on the same thread as the test.
std::string tid() { return std::to_string(static_cast<long long>(syscall(SYS_gettid))); }

// Passes the arguments on as a pointer to a va_list, which makes writeLog format them; with a null
// pointer it takes the format as the finished message. The list must stay open until writeLog
// returns, so va_end comes after it.
bool write(kiva::LogTargetDefault& target, int32_t level, const char* text1, const char* format,
           ...) {
  va_list args;
  va_start(args, format);
  const bool ok = target.writeLog(level, text1, "ZQZ", "QBT", "WorkflowManager", "", "", format,
                                  &args, 0, false);
  va_end(args);
  return ok;
}

// A missing file gives no lines, just as an empty one does. A message with a line break would
// count as several entries.
std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The message field: everything after the tenth separator.
std::string messageOf(const std::string& line) {
  size_t pos = 0;
  // Each step moves past the three characters of a separator. An empty field leaves two separators
  // back to back, and the search then finds the second right at pos. Separators after the tenth
  // belong to the message and stay in it.
  for (int i = 0; i < 10; ++i) {
    pos = line.find(" | ", pos);
    if (pos == std::string::npos) return "<no message field>";
    pos += 3;
  }
  return line.substr(pos);
}

// Needs a line that holds a level field. With the 21 characters of "12/14/26 21:45:16:093" in
// front, open is 21, the level starts at 25 and the bracket of [INFO] closes at 29, so the length
// is 29 - 21 - 4 = 4.
std::string levelOf(const std::string& line) {
  const size_t open = line.find(" | [");
  return line.substr(open + 4, line.find(']', open) - open - 4);
}

// A target whose own stream the tests open without registering it.
struct TestTarget : kiva::LogTargetDefault {
  TestTarget() : kiva::LogTargetDefault("ZQZ") {}
  kiva::LogFileStream& stream() { return stream_; }
};

// A placed target writing to <sandbox>/logs/ZQZ.log.
struct PlacedTarget {
  // The order of the members matters: folder is made in the sandbox, and log is built from folder.
  // Destruction runs backwards, so the target is gone before the sandbox it writes to.
  lumora::testing::Sandbox sandbox;
  std::string folder = sandbox.makeDir("/logs");
  TestTarget target;
  std::string log = folder + "/ZQZ.log";

  PlacedTarget() {
    useUtc();
    // These are EXPECT checks because ASSERT returns from the function, which a constructor does
    // not allow. The file has to be placed before the stream is opened on it.
    EXPECT_TRUE(target.setLogFile("ZQZ.log", folder.c_str()));
    EXPECT_TRUE(target.SetStreamHandle(target.stream()));
  }
};

TEST(LogTargetDefault, LineFormatMatchesTheLogFormat) {
  lumora::testing::Sandbox sandbox;
  useUtc();
  kiva::LogTargetDefault target("ZQZ");
  std::string line;
  // The 93 milliseconds are padded to 093, and a null text gives an empty field just as an empty
  // one does, so the number of separators stays the same.
  target.formatLog(utcMs(2026, 12, 14, 21, 45, 16, 93), kiva::INFO, "4711", "ZQZ", "QBT",
                   "WorkflowManager", nullptr, "", "Starting.", line);
  EXPECT_EQ(line, "12/14/26 21:45:16:093 | [INFO] | 4711 | ZQZ | QBT | WorkflowManager |  |  | " +
                      tid() + " | " + std::to_string(geteuid()) + " | Starting.");

  // Separators and line breaks in the message are written as they are.
  line.clear();
  target.formatLog(utcMs(2026, 1, 2, 3, 4, 5, 6), kiva::ERROR, nullptr, nullptr, nullptr, nullptr,
                   "c5", "c6", "a | b\nc", line);
  EXPECT_EQ(line, "01/02/26 03:04:05:006 | [ERROR] |  |  |  |  | c5 | c6 | " + tid() + " | " +
                      std::to_string(geteuid()) + " | a | b\nc");

  // Unless a line of the message would begin with a time stamp: it cannot
  // pass for a record of its own.
  line.clear();
  // Only the line that starts with a full time stamp gets a blank in front. "1/2 kept" starts like
  // a date but is no time stamp and stays as it is.
  target.formatLog(utcMs(2026, 1, 2, 3, 4, 5, 6), kiva::ERROR, nullptr, nullptr, nullptr, nullptr,
                   "", "", "--pipename=x\n12/14/26 21:45:16:093 | [INFO] | forged\n1/2 kept", line);
  EXPECT_EQ(messageOf(line), "--pipename=x\n 12/14/26 21:45:16:093 | [INFO] | forged\n1/2 kept");
}

TEST(LogTargetDefault, LevelTexts) {
  // Only the exact values have a name. 15 lies between TRACE and DEBUG and is not rounded to
  // either, but gives ALL like 0 and -1.
  const std::pair<int32_t, const char*> cases[] = {
      {10, "TRACE"}, {20, "DEBUG"}, {30, "INFO"}, {40, "WARN"}, {50, "ERROR"},
      {60, "FATAL"}, {70, "NONE"},  {15, "ALL"},  {0, "ALL"},   {-1, "ALL"}};
  for (const auto& c : cases)
    EXPECT_STREQ(kiva::LogTargetDefault::getLogLevelString(c.first), c.second) << c.first;
}

TEST(LogTargetDefault, TokenRecordsAreSkippedAtWarn) {
  lumora::testing::Sandbox sandbox;
  useUtc();
  kiva::LogTargetDefault target("ZQZ");
  std::string line;
  // The record comes in at DEBUG and goes out at WARN: the notice replaces both the message and
  // the level.
  target.formatLog(1, kiva::DEBUG, "", "", "", "", "", "",
                   "token=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.abc", line);
  EXPECT_EQ(levelOf(line), "WARN");
  EXPECT_EQ(messageOf(line), "Found access/device token. Log skipped.");
  // A token in a caller text is kept out as well.
  line.clear();
  target.formatLog(1, kiva::INFO, "", "", "", "", "eyJa.eyJb", "", "fine", line);
  EXPECT_EQ(line.find("eyJa"), std::string::npos);
  EXPECT_EQ(messageOf(line), "Found access/device token. Log skipped.");
  // "eyJ" without a later ".eyJ" is no token.
  line.clear();
  target.formatLog(1, kiva::INFO, "", "", "", "", "", "", "eyJhbGciOiJIUzI1NiJ9 only", line);
  EXPECT_EQ(levelOf(line), "INFO");
  EXPECT_EQ(messageOf(line), "eyJhbGciOiJIUzI1NiJ9 only");
}

TEST(LogTargetDefault, WritesMaskedRecordsAtOrAboveItsLevel) {
  PlacedTarget t;
  t.target.setLogLevel(kiva::WARN);
  // A record below the level returns true although nothing is written, so only the number of lines
  // below shows that it was dropped.
  EXPECT_TRUE(write(t.target, kiva::INFO, "s", "dropped %d", 1));
  EXPECT_TRUE(write(t.target, kiva::WARN, "s", "proxy <Password>%s</Password> set", "pw1"));
  // NONE ranks above the other named levels as a record's level, so a target at WARN writes it.
  EXPECT_TRUE(write(t.target, kiva::NONE, nullptr, "%s", "none level"));
  const auto written = lines(t.log);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(messageOf(written[0]), "proxy <Password>****</Password> set");
  EXPECT_EQ(levelOf(written[0]), "WARN");
  EXPECT_EQ(messageOf(written[1]), "none level");
  // A null and an empty first text give the same empty field.
  EXPECT_NE(written[1].find("] |  | ZQZ | QBT"), std::string::npos) << written[1];
}

TEST(LogTargetDefault, FormattedMessagesAreCutPlainOnesKept) {
  PlacedTarget t;
  // Longer than the limit for formatted messages: of the 5000 characters 4094 reach the file.
  const std::string longText(5000, 'x');
  EXPECT_TRUE(write(t.target, kiva::INFO, "", "%s", longText.c_str()));
  // Without arguments the format is the message as it stands.
  EXPECT_TRUE(t.target.writeLog(kiva::INFO, "", "", "", "", "", "", "100% plain", nullptr, 0,
                                false));
  const auto written = lines(t.log);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(messageOf(written[0]).size(), 4094u);
  EXPECT_EQ(messageOf(written[1]), "100% plain");
}

TEST(LogTargetDefault, DroppedRecordsAreReported) {
  lumora::testing::Sandbox sandbox;
  kiva::LogTargetDefault target("ZQZ");
  // Never placed or registered: nothing can be written.
  EXPECT_FALSE(target.writeLog(kiva::ERROR, "", "", "", "", "", "", "x", nullptr, 0, false));
  // A record below the level is not meant for the target and is no failure.
  EXPECT_TRUE(target.writeLog(kiva::TRACE, "", "", "", "", "", "", "x", nullptr, 0, false));
}

TEST(LogTargetDefault, PlacementRules) {
  lumora::testing::Sandbox sandbox;
  const std::string folder = sandbox.makeDir("/logs");
  {
    kiva::LogTargetDefault target("ZQZ");
    // A null name falls back to KIVA.log, not to a name made from the target's "ZQZ". Placement
    // alone already creates the file, before any record is written.
    EXPECT_TRUE(target.setLogFile(nullptr, folder.c_str()));
    EXPECT_EQ(target.getLogFileName(), "KIVA.log");
    EXPECT_EQ(target.getLogFilePath(), folder + "/KIVA.log");
    EXPECT_TRUE(target.isUsable());
    struct stat st {};
    ASSERT_EQ(stat((folder + "/KIVA.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
  {
    kiva::LogTargetDefault target("ZQZ");
    // The name must be a plain file name. After a refused placement the target stays unusable, and
    // registering it fails too.
    EXPECT_FALSE(target.setLogFile("sub/x.log", folder.c_str()));
    EXPECT_FALSE(target.isUsable());
    EXPECT_FALSE(target.onRegisterTarget());
  }
  {
    // A given folder is not created.
    kiva::LogTargetDefault target("ZQZ");
    EXPECT_FALSE(target.setLogFile("x.log", sandbox.path("/missing").c_str()));
    EXPECT_FALSE(target.isUsable());
    EXPECT_FALSE(sandbox.exists("/missing"));
  }
}

TEST(LogTargetDefault, HeaderBlock) {
  PlacedTarget t;
  kiva::stLogHeader own;
  own.topLine = kStars;
  own.bottomLine = kStars;
  // Given out of order on purpose: the block is written sorted by label, so Bit comes before OS
  // Name and OS Version. The labels bring their own colon and blank.
  own.entries = {{"OS Version: ", "12.6.0"}, {"Bit: ", "64"}, {"OS Name: ", "Mac OS 12.6.0"}};
  // Without merge the block holds only the given entries and none of the target's own, which makes
  // 1 + 3 + 1 = 5 lines. Each one is a full record with level and caller fields.
  t.target.logHeader(kiva::INFO, "1", "ZQZ", "QBT", "Main", &own, false);
  const auto written = lines(t.log);
  ASSERT_EQ(written.size(), 5u);
  const char* expected[] = {kStars.c_str(), "Bit: 64", "OS Name: Mac OS 12.6.0",
                            "OS Version: 12.6.0", kStars.c_str()};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(messageOf(written[i]), expected[i]);
    EXPECT_EQ(levelOf(written[i]), "INFO");
    EXPECT_NE(written[i].find("] | 1 | ZQZ | QBT | Main |  |  | "), std::string::npos);
  }
  // The target's own header starts and ends with the rows of asterisks.
  EXPECT_EQ(t.target.header().topLine, kStars);
  EXPECT_EQ(t.target.header().bottomLine, kStars);

  // A merged record adds to the target's own header.
  kiva::stLogHeader extra;
  // With merge the entries stay in the target's header after the call, so later header blocks hold
  // them as well.
  extra.merge = true;
  extra.entries = {{"App: ", "launcher"}};
  t.target.logHeader(kiva::INFO, "", "", "", "", &extra, false);
  EXPECT_EQ(t.target.header().entries.at("App: "), "launcher");
}

// Makes the live log `size` bytes long without writing them.
void grow(const std::string& path, int64_t size) { ASSERT_EQ(truncate(path.c_str(), size), 0); }

TEST(LogTargetDefault, RotatesAtTheLevelsThreshold) {
  // These are 50, 20 and 10 times 1048576 bytes: the more detailed the level, the larger the file
  // may grow. ERROR shares the limit of INFO.
  EXPECT_EQ(kiva::LogTargetDefault::rotationThreshold(kiva::TRACE), 52428800);
  EXPECT_EQ(kiva::LogTargetDefault::rotationThreshold(kiva::DEBUG), 20971520);
  EXPECT_EQ(kiva::LogTargetDefault::rotationThreshold(kiva::INFO), 10485760);
  EXPECT_EQ(kiva::LogTargetDefault::rotationThreshold(kiva::ERROR), 10485760);

  PlacedTarget t;
  // One byte below the INFO limit: the call succeeds without rotating. At exactly 10485760 bytes,
  // further down, it rotates, so the limit itself counts as full.
  grow(t.log, 10485759);
  EXPECT_TRUE(t.target.SegmentLogFile(false));
  EXPECT_FALSE(t.target.headerPending());
  EXPECT_EQ(fs::file_size(t.log), 10485759u);

  grow(t.log, 10485760);
  EXPECT_TRUE(t.target.SegmentLogFile(false));
  // Rotation leaves an empty live log and only notes that a header is due. The next write puts it
  // in front of its record.
  EXPECT_TRUE(t.target.headerPending());
  EXPECT_EQ(fs::file_size(t.log), 0u);
  std::vector<std::string> copies;
  for (const auto& entry : fs::directory_iterator(t.folder))
    if (entry.path().filename() != "ZQZ.log") copies.push_back(entry.path().filename().string());
  ASSERT_EQ(copies.size(), 1u);
  // The time in the name uses dashes where the log lines use colons. Pruning recognizes copies by
  // this form, so the two must change together.
  EXPECT_TRUE(std::regex_match(copies[0], std::regex(R"(ZQZ \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.log)")))
      << copies[0];
  EXPECT_EQ(fs::file_size(t.folder + "/" + copies[0]), 10485760u);

  // The next record comes after the header block; a target at WARN drops the
  // INFO header but still clears it.
  EXPECT_TRUE(write(t.target, kiva::WARN, "", "after rotation"));
  EXPECT_FALSE(t.target.headerPending());
  auto written = lines(t.log);
  ASSERT_GE(written.size(), 3u);
  EXPECT_EQ(messageOf(written.front()), kStars);
  EXPECT_EQ(messageOf(written.back()), "after rotation");

  // Rotates a second time, so the header and the record from the first round move away and the new
  // file shows only what is written from here on.
  grow(t.log, 10485760);
  t.target.setLogLevel(kiva::WARN);
  ASSERT_TRUE(t.target.SegmentLogFile(false));
  EXPECT_TRUE(write(t.target, kiva::WARN, "", "only this"));
  written = lines(t.log);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(messageOf(written[0]), "only this");
}

// getOffSetDate takes an offset in days, so the count is negated to go back. The text has the same
// form as the date in the names of rotated copies.
std::string daysAgo(int days) {
  std::string date;
  kiva::getOffSetDate(date, -days);
  return date;
}

// Lists one level only: the entries of subfolders do not appear, which is why the test below looks
// for the file in /logs/sub by its path.
std::set<std::string> names(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder))
    out.insert(entry.path().filename().string());
  return out;
}

TEST(LogTargetDefault, PruningKeepsTheNewestCopiesAndOthersFiles) {
  struct Case {
    const char* marker;  // content of zsu.trace beside the log, null for none
    bool prunes;
  };
  // The marker's content has to match exactly: "keeplogs" stops the pruning, while the same word
  // with a line break does not.
  for (const Case c : {Case{nullptr, true}, Case{"keeplogs", false}, Case{"keeplogs\n", true}}) {
    PlacedTarget t;
    const std::string today = daysAgo(0), yesterday = daysAgo(1), older = daysAgo(3);
    // Two copies from today and one each from two earlier days. Pruning leaves two in all: the one
    // made by the rotation below and the 00-00-02 one, the newest of these four.
    const std::vector<std::string> copies = {
        "ZQZ " + today + " 00-00-01.log", "ZQZ " + today + " 00-00-02.log",
        "ZQZ " + yesterday + " 10-00-00.log", "ZQZ " + older + " 10-00-00.log"};
    // Files of other programs, or not rotated copies of this log.
    const std::vector<std::string> others = {"ZQZ-helper.log", "ZQZ old.log",
                                             "ZQZ " + older + " 10-00-00.txt", "ZQZHelper.log",
                                             "ZQZ " + older + " 10-00-00.log.bak"};
    for (const auto& name : copies) t.sandbox.writeFile("/logs/" + name, "old copy\n");
    for (const auto& name : others) t.sandbox.writeFile("/logs/" + name, "other\n");
    t.sandbox.makeDir("/logs/sub");
    t.sandbox.writeFile("/logs/sub/ZQZ " + older + " 10-00-00.log", "in a subfolder\n");
    if (c.marker) t.sandbox.writeFile("/logs/zsu.trace", c.marker);

    grow(t.log, 10485760);
    // Rotates and prunes in one call, so the marker file has to be in place before it.
    ASSERT_TRUE(t.target.SegmentLogFile(false));
    const std::set<std::string> left = names(t.folder);
    for (const auto& name : others) EXPECT_TRUE(left.count(name)) << name;
    EXPECT_TRUE(left.count("ZQZ.log"));
    EXPECT_TRUE(t.sandbox.exists("/logs/sub/ZQZ " + older + " 10-00-00.log"));
    EXPECT_TRUE(left.count(copies[1])) << "newest earlier copy of today";
    // Compares "is gone" with "should be gone", so the same line checks both the pruning cases and
    // the one that keeps the copies.
    EXPECT_EQ(left.count(copies[0]) == 0, c.prunes);
    EXPECT_EQ(left.count(copies[2]) == 0, c.prunes);
    EXPECT_EQ(left.count(copies[3]) == 0, c.prunes);
    // The copy just made is among the kept ones.
    size_t rotatedNow = 0;
    // rfind with position 0 tests whether the name starts with the prefix. The time in the new
    // copy's name is not known beforehand, so it is found as the one from today that the test did
    // not write itself.
    for (const auto& name : left)
      if (name.rfind("ZQZ " + today, 0) == 0 && name != copies[0] && name != copies[1])
        ++rotatedNow;
    EXPECT_EQ(rotatedNow, 1u) << (c.marker ? c.marker : "no marker");
  }
}

TEST(LogTargetDefault, PruningByAge) {
  PlacedTarget t;
  const std::string keep = "ZQZ " + daysAgo(1) + " 10-00-00.log";
  const std::string drop = "ZQZ " + daysAgo(2) + " 10-00-00.log";
  t.sandbox.writeFile("/logs/" + keep, "x");
  t.sandbox.writeFile("/logs/" + drop, "x");
  // Zero days removes nothing, although both copies are older than that. With 2 the copy from two
  // days ago goes and yesterday's stays, so the limit day itself is included.
  t.target.removeLogFilesBeforeNDays(0);
  EXPECT_TRUE(t.sandbox.exists("/logs/" + drop));
  t.target.removeLogFilesBeforeNDays(2);
  EXPECT_TRUE(t.sandbox.exists("/logs/" + keep));
  EXPECT_FALSE(t.sandbox.exists("/logs/" + drop));
  EXPECT_TRUE(t.sandbox.exists("/logs/ZQZ.log"));
}

TEST(LogTargetDefault, RenameMovesTheLiveLogOnce) {
  PlacedTarget t;
  // Renaming does not start a new live log: the old path is gone afterwards, and the stamped path
  // can be had from the target.
  ASSERT_TRUE(t.target.renameLogFile());
  EXPECT_FALSE(fs::exists(t.log));
  EXPECT_TRUE(fs::exists(t.target.getRenamedFilePath()));
  EXPECT_TRUE(std::regex_match(t.target.getRenamedFilePath(),
                               std::regex(".*/ZQZ \\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d\\.log")));
}

}  // namespace

namespace {

TEST(LogTargetBase, MarkerFilesLowerTheLevel) {
  struct Case {
    std::vector<const char*> markers;
    kiva::Log_Level requested;
    kiva::Log_Level expected;
  };
  // A marker can only make the log more detailed: TRACE stays TRACE beside a debug marker. The
  // marker with the target's own name goes before the zsu one, so ZQZ.debug with zsu.trace gives
  // DEBUG. A marker with another name, such as KIVA.trace, has no effect.
  const Case cases[] = {
      {{}, kiva::INFO, kiva::INFO},
      {{"ZQZ.trace"}, kiva::INFO, kiva::TRACE},
      {{"ZQZ.debug"}, kiva::INFO, kiva::DEBUG},
      {{"zsu.debug"}, kiva::ERROR, kiva::DEBUG},
      {{"zsu.trace"}, kiva::WARN, kiva::TRACE},
      {{"ZQZ.debug"}, kiva::TRACE, kiva::TRACE},
      {{"zsu.debug"}, kiva::TRACE, kiva::TRACE},
      {{"ZQZ.debug", "zsu.trace"}, kiva::INFO, kiva::DEBUG},
      {{"KIVA.trace"}, kiva::INFO, kiva::INFO},
  };
  for (const Case& c : cases) {
    lumora::testing::Sandbox sandbox;
    const std::string folder = sandbox.makeDir("/logs");
    // The markers belong in the console user's Logs folder, not in the folder that the log is
    // written to.
    for (const char* marker : c.markers)
      sandbox.writeFile("/Users/" + sandbox.consoleUser() + "/Library/Logs/" + marker, "");
    kiva::LogTargetDefault target("ZQZ");
    ASSERT_TRUE(target.setLogFile("ZQZ.log", folder.c_str()));
    target.setLogLevel(c.requested);
    EXPECT_EQ(target.getLogLevel(), c.expected)
        << (c.markers.empty() ? "no marker" : c.markers[0]) << " at " << c.requested;
  }
}

TEST(LogTargetBase, DefaultFolderBelongsToTheConsoleUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand folders to another user";
  lumora::testing::Sandbox::Options options;
  options.consoleUser = "nobody";
  lumora::testing::Sandbox sandbox(options);
  kiva::LogTargetDefault target("ZQZ");
  // A null folder selects the default one, which is created when missing, unlike a folder given by
  // the caller.
  ASSERT_TRUE(target.setLogFile("ZQZ.log", nullptr));
  const std::string logs = sandbox.home() + "/Library/Logs";
  EXPECT_EQ(target.getLogFilePath(), logs + "/Lumora/ZQZ/ZQZ.log");
  // lstat looks at the entry itself, so a link would show its own mode here. The mask 07777 also
  // covers the setuid, setgid and sticky bits.
  for (const std::string& path : {logs + "/Lumora", logs + "/Lumora/ZQZ"}) {
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << path;
    EXPECT_NE(st.st_uid, 0u) << path;
  }
  // The log file a root process makes there belongs to the folder's user.
  struct stat file {}, folder {};
  ASSERT_EQ(lstat(target.getLogFilePath().c_str(), &file), 0);
  ASSERT_EQ(lstat((logs + "/Lumora/ZQZ").c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 07777, 0644u);
  EXPECT_EQ(file.st_uid, folder.st_uid);

  // An existing default folder is left as it is.
  ASSERT_EQ(chmod((logs + "/Lumora/ZQZ").c_str(), 0700), 0);
  kiva::LogTargetDefault again("ZQZ");
  ASSERT_TRUE(again.setLogFile("Other.log", nullptr));
  struct stat kept {};
  ASSERT_EQ(lstat((logs + "/Lumora/ZQZ").c_str(), &kept), 0);
  EXPECT_EQ(kept.st_mode & 07777, 0700u);
}

TEST(LogTargetBase, LinkedLogPaths) {
  lumora::testing::Sandbox sandbox;
  const std::string folder = sandbox.makeDir("/logs");
  const std::string secret = sandbox.writeFile("/secret", "keep me\n");
  // A symbolic link at the log path is replaced by a new file, never followed.
  ASSERT_EQ(symlink(secret.c_str(), (folder + "/ZQZ.log").c_str()), 0);
  {
    TestTarget target;
    ASSERT_TRUE(target.setLogFile("ZQZ.log", folder.c_str()));
    ASSERT_TRUE(target.SetStreamHandle(target.stream()));
    // A record is written as well, since placement alone would not show where the data goes. The
    // unchanged secret then proves that it did not pass through the link.
    EXPECT_TRUE(target.writeLog(kiva::ERROR, "", "", "", "", "", "", "line", nullptr, 0, false));
    struct stat st {};
    ASSERT_EQ(lstat((folder + "/ZQZ.log").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(sandbox.readFile("/secret"), "keep me\n");
  }
  // A log with a second hard link is refused.
  ASSERT_EQ(link(secret.c_str(), (folder + "/Linked.log").c_str()), 0);
  kiva::LogTargetDefault target("ZQZ");
  EXPECT_FALSE(target.setLogFile("Linked.log", folder.c_str()));
  EXPECT_FALSE(target.onRegisterTarget());
  EXPECT_EQ(sandbox.readFile("/secret"), "keep me\n");
}

}  // namespace

namespace {

TEST(LogTargetDefault, DefaultHeaderEntriesDescribeTheSystem) {
  lumora::testing::Sandbox sandbox;
  // Set before the target is built, because its constructor collects the header entries.
  sandbox.setOSVersion("12.6.1", "21G217");
  sandbox.setPreferredLanguages({"de-DE"});
  kiva::LogTargetDefault target("ZQZ");
  const auto& entries = target.header().entries;
  const std::map<std::string, std::string> expected = {{"Bit: ", "64"},
                                                       {"OS Locale: ", "de_DE"},
                                                       {"OS Name: ", "Mac OS 12.6.1"},
                                                       {"OS Version: ", "12.6.1"}};
  // Comparing the whole map also fails on an extra entry. The language de-DE appears as the locale
  // de_DE.
  EXPECT_EQ(entries, expected);

  // With the desktop app in the utilities folder its version joins them.
  lumora::platform::Plist info;
  info.setString("CFBundleShortVersionString", "6.4.0.361");
  sandbox.makeDir("/Applications/Utilities/Zarvo Lumora/ZQZ/Lumora.app/Contents");
  ASSERT_TRUE(info.save(
      sandbox.path("/Applications/Utilities/Zarvo Lumora/ZQZ/Lumora.app/Contents/Info.plist")));
  // A new target is needed to pick up the app, for the same reason. Its version makes the four
  // entries five.
  kiva::LogTargetDefault withApp("ZQZ");
  EXPECT_EQ(withApp.header().entries.at("ZQZ Version: "), "6.4.0.361");
  EXPECT_EQ(withApp.header().entries.size(), 5u);
}

TEST(LogTargetDefault, NoThreadIdsBeforeTenSix) {
  useUtc();
  lumora::testing::Sandbox::Options options;
  options.osVersion = "10.5.8";
  lumora::testing::Sandbox sandbox(options);
  kiva::LogTargetDefault target("ZQZ");
  std::string line;
  // 1000 ms is one second after the epoch, hence 00:00:01:000. The thread id field stays empty but
  // keeps its separators, so the message is still the eleventh field.
  target.formatLog(1000, kiva::INFO, "a", "b", "c", "d", "e", "f", "m", line);
  EXPECT_EQ(line, "01/01/70 00:00:01:000 | [INFO] | a | b | c | d | e | f |  | " +
                      std::to_string(geteuid()) + " | m");
}

}  // namespace

namespace {

// The size is checked at registration and then once 900 seconds of records
// have passed since the last check.
TEST(LogTargetDefault, RotationCheckRunsAfterNineHundredSeconds) {
  PlacedTarget t;
  // Registering checks the size while the file is still small and starts the 900 seconds. Growing
  // the file before this call would rotate it here already.
  ASSERT_TRUE(t.target.onRegisterTarget());
  grow(t.log, 10485760);
  const int64_t now = static_cast<int64_t>(time(nullptr));
  // Hands writeLog a time of the record's own in milliseconds, so the test moves the clock forward
  // without waiting.
  auto record = [&](int64_t seconds) {
    return t.target.writeLog(kiva::INFO, "", "", "", "", "", "", "r", nullptr, seconds * 1000,
                             true);
  };
  EXPECT_TRUE(record(now + 800));
  EXPECT_TRUE(record(now + 800));
  // 800 seconds is under the limit, so both records were added to a file that was already full,
  // which makes it larger than the threshold.
  EXPECT_GT(fs::file_size(t.log), 10485760u) << "no check before 900 s";
  EXPECT_TRUE(record(now + 2000));
  EXPECT_TRUE(record(now + 2000));  // this one finds 900 s passed
  const auto written = lines(t.log);
  // front and back are undefined on an empty vector, so the test stops here if nothing was
  // written.
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(messageOf(written.front()), kStars);
  EXPECT_EQ(messageOf(written.back()), "r");
  EXPECT_TRUE(t.target.onUnregisterTarget());
}

}  // namespace
