/*
 * Checks the log file helpers from pure path text, through dates and message formatting, to real
 * files in a sandbox. The path helpers edit the string they are given, so the cases compare that
 * string afterwards. The date checks depend on a process-wide time zone, which has to be set
 * before local times are built.
 */
#include "utility/LogHelpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "testing/Sandbox.h"

namespace {

// Changes TZ for the whole process and nothing restores it, so later tests run in this zone too.
// tzset makes the C library pick up the new value.
void useTimeZone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

// Turns calendar values into a time_t in the current zone. tm counts years from 1900 and months
// from 0, so March 2026 becomes 126 and 2. With tm_isdst at -1, mktime works out itself whether
// summer time applies.
time_t localTime(int year, int month, int day, int hour, int minute) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return mktime(&t);
}

TEST(LogHelpers, PathText) {
  struct Case {
    const char* op;
    std::string in;
    const char* arg;
    const char* out;
  };
  // The edge cases are doubled or missing slashes, the root, and dots in folder names. "/x.d/KIVA"
  // has no extension, so changing it to "debug" appends ".debug" and leaves "x.d" alone. Removing
  // the last part of "/a" stops at "/" and does not yield an empty path.
  const Case cases[] = {
      {"append", "/a/b", "c.log", "/a/b/c.log"},
      {"append", "/a/b/", "/c.log", "/a/b/c.log"},
      {"append", "/", "c", "/c"},
      {"append", "", "c", "c"},
      {"removeLast", "/a/b/c.log", "", "/a/b"},
      {"removeLast", "/a", "", "/"},
      {"removeLast", "/a/b/", "", "/a"},
      {"change", "/x/KIVA.log", "trace", "/x/KIVA.trace"},
      {"change", "/x.d/KIVA", "debug", "/x.d/KIVA.debug"},
      {"add", "/x/KIVA", "log", "/x/KIVA.log"},
      {"removeExt", "/x/ZQZ.log", "", "/x/ZQZ"},
      {"removeExt", "/home/j.doe/ZQZ", "", "/home/j.doe/ZQZ"},
  };
  for (const Case& c : cases) {
    std::string path = c.in;
    if (std::string(c.op) == "append") {
      EXPECT_TRUE(kiva::appendPath(path, c.arg));
    }
    if (std::string(c.op) == "removeLast") kiva::removeLastPathComponent(path);
    if (std::string(c.op) == "change") kiva::changeFileExtension(path, c.arg);
    if (std::string(c.op) == "add") kiva::addFileExtension(path, c.arg);
    if (std::string(c.op) == "removeExt") kiva::removeFileExtension(path);
    EXPECT_EQ(path, c.out) << c.op << " " << c.in;
  }
  std::string text;
  EXPECT_TRUE(kiva::getFileExtension("/a/ZQZ.log", text));
  EXPECT_EQ(text, "log");
  EXPECT_FALSE(kiva::getFileExtension("/a.b/ZQZ", text));
  EXPECT_TRUE(kiva::getFilePathBaseName("/a/b/ZQZ.log", text));
  EXPECT_EQ(text, "ZQZ.log");
  EXPECT_TRUE(kiva::isFileName("ZQZ.log"));
  EXPECT_FALSE(kiva::isFileName("sub/x.log"));
  EXPECT_FALSE(kiva::isFileName(""));
  EXPECT_EQ(kiva::getStringFromInt(-42), "-42");
}

TEST(LogHelpers, TimeStampBeforeTheExtension) {
  std::string path = "/a/b/ZQZ.log";
  ASSERT_TRUE(kiva::appendTimeStampToFile(path));
  // The stamp goes between base name and extension, after a space, so the file keeps its ".log"
  // ending.
  EXPECT_TRUE(std::regex_match(path, std::regex(R"(/a/b/ZQZ \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.log)")))
      << path;
  std::string stamp;
  ASSERT_TRUE(kiva::getDatetime(stamp));
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d-\d\d-\d\d)")));
}

TEST(LogHelpers, OffsetDatesCountCalendarDays) {
  useTimeZone("Europe/Berlin");
  std::string date;
  // Half an hour after the midnight that follows the spring change: the day
  // before had only 23 hours, and 86400 seconds back would land two days back.
  ASSERT_TRUE(kiva::getOffSetDateFrom(localTime(2026, 3, 30, 0, 30), date, -1));
  EXPECT_EQ(date, "2026-03-29");
  // Late on the autumn change day (25 hours long).
  ASSERT_TRUE(kiva::getOffSetDateFrom(localTime(2026, 10, 25, 23, 30), date, -1));
  // Going back 86400 seconds from 23:30 would reach only 00:30 summer time on the same 25 October,
  // so subtracting seconds would give the wrong date here too.
  EXPECT_EQ(date, "2026-10-24");
  ASSERT_TRUE(kiva::getOffSetDateFrom(localTime(2026, 3, 1, 8, 0), date, -1));
  EXPECT_EQ(date, "2026-02-28");
  ASSERT_TRUE(kiva::getOffSetDateFrom(localTime(2026, 12, 31, 8, 0), date, 1));
  EXPECT_EQ(date, "2027-01-01");
}

// getLogMessage takes a pointer to a va_list, which only a variadic function can create, hence
// this wrapper.
void formatInto(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  kiva::getLogMessage(buffer, size, format, &args);
  va_end(args);
}

TEST(LogHelpers, LogMessageKeepsSizeMinusTwoCharacters) {
  char buffer[4096];
  const std::string longText(5000, 'x');
  formatInto(buffer, sizeof buffer, "%s", longText.c_str());
  // 5000 characters into a 4096-byte buffer leave 4094 and a terminator, one fewer than would fit.
  EXPECT_EQ(strlen(buffer), 4094u);
  buffer[0] = 'q';
  buffer[1] = '\0';
  // Without an argument list the call must leave the buffer as it is, so the "q" placed there
  // survives.
  kiva::getLogMessage(buffer, sizeof buffer, "%s", nullptr);
  EXPECT_STREQ(buffer, "q");
}

TEST(LogHelpers, CopyRefusesLinksAndReportsFailures) {
  lumora::testing::Sandbox sandbox;
  const std::string source = sandbox.writeFile("/logs/ZQZ.log", std::string(10000, 'a'));
  const std::string copy = sandbox.path("/logs/copy.log");
  ASSERT_TRUE(kiva::copyContentOfFileToFile(source, copy, false));
  EXPECT_EQ(sandbox.readFile("/logs/copy.log"), std::string(10000, 'a'));
  struct stat st {};
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode, leaving the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A source swapped for a link is not followed.
  const std::string secret = sandbox.writeFile("/secret", "s");
  const std::string linked = sandbox.path("/logs/linked.log");
  ASSERT_EQ(symlink(secret.c_str(), linked.c_str()), 0);
  // The link's target exists, so the refusal comes from the link itself and not from a missing
  // file.
  EXPECT_FALSE(kiva::copyContentOfFileToFile(linked, sandbox.path("/logs/c2.log"), false));
  // A missing source is a failure, not an empty copy.
  EXPECT_FALSE(kiva::copyContentOfFileToFile(sandbox.path("/none"), copy, false));
}

TEST(LogHelpers, FilesAndFolders) {
  lumora::testing::Sandbox sandbox;
  const std::string deep = sandbox.path("/a/b/c");
  EXPECT_TRUE(kiva::createDirectoryPath(deep));
  EXPECT_TRUE(kiva::folderExitsAtPath(deep));
  // An existing folder does not count as a file, so the two checks are not interchangeable.
  EXPECT_FALSE(kiva::fileExistsAtPath(deep));
  const std::string file = sandbox.writeFile("/a/f.txt", "12345");
  EXPECT_TRUE(kiva::fileExistsAtPath(file));
  int64_t size = 0;
  EXPECT_TRUE(kiva::getFileSize(file, size));
  EXPECT_EQ(size, 5);
  EXPECT_FALSE(kiva::getFileSize(sandbox.path("/none"), size));
  EXPECT_TRUE(kiva::renamePathToPath(file, sandbox.path("/a/g.txt")));
  EXPECT_TRUE(sandbox.exists("/a/g.txt"));
}

}  // namespace
