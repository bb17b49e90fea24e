/*
 * Covers the log line format, the level checks in front of formatting, and the rules for the one
 * process-wide logger slot. Log calls find their logger through that slot, so a test first
 * installs a capturing logger and then reads back what arrived. lines() gives whole lines with
 * time and thread, while bodies() starts at the level. The tests on ownership count starts, stops
 * and destructions, because replacing a logger and removing it are handled differently.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <thread>
#include <vector>

#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"

namespace meridot {
namespace {

using testing::CapturingLogger;
using testing::InstalledLogger;

// Gives the calling thread's id as it appears behind "t=" in a line, so it must run on the thread
// that logged. A 64-bit value needs at most 16 hex digits and a NUL, which fits the 24 bytes.
std::string hexTid() {
  char text[24];
  snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(gettid()));
  return text;
}

TEST(LoggerTest, LineFormatForPrintfAndStreamRecords) {
  InstalledLogger installed(meridot_loglevel_debug);
  MERIDOT_LOG(meridot_loglevel_warn, "fs", "removeAll", "filesystem.cpp", 210, "Deleting %s: %d",
              "/tmp/x", 13);
  MERIDOT_LOG_STREAM(meridot_loglevel_debug, "netmon", "start", "netmon.cpp", 7,
                     "state " << 1 << " ok");
  // An empty message still keeps the blanks around it, so the expected line has two of them before
  // the bracket.
  MERIDOT_LOG(meridot_loglevel_info, "log", "f", "g", 1, "%s", "");
  auto lines = installed.log->lines();
  ASSERT_EQ(lines.size(), 3u);
  std::string prefix = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z: t=)" + hexTid() + ": ";
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(prefix + R"(warn: fs: Deleting /tmp/x: 13 \(removeAll\.filesystem\.cpp\.210\))")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(prefix + R"(debug: netmon: state 1 ok \(start\.netmon\.cpp\.7\))")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(prefix + R"(info: log:  \(f\.g\.1\))")))
      << lines[2];
}

TEST(LoggerTest, LongMessagesAreFormattedWhole) {
  InstalledLogger installed(meridot_loglevel_info);
  std::string big(20000, 'x');
  MERIDOT_LOG(meridot_loglevel_info, "c", "f", "s", 1, "[%s]", big.c_str());
  // The brackets mark both ends of the message, so a cut at any buffer size would show.
  EXPECT_NE(installed.log->lines().at(0).find("[" + big + "] (f.s.1)"), std::string::npos);
}

// A value whose formatting is seen: a disabled site must not touch it.
struct Counted {
  mutable int* formatted;
};
// Counts each formatting through the pointer, so the test can tell a skipped message from one that
// was formatted and then dropped.
std::ostream& operator<<(std::ostream& out, const Counted& c) {
  ++*c.formatted;
  return out << "counted";
}

TEST(LoggerTest, DisabledLevelsAndNoLoggerFormatNothing) {
  int formatted = 0;
  Counted value{&formatted};
  MERIDOT_LOG_STREAM(meridot_loglevel_always, "c", "f", "s", 1, value);  // no logger
  {
    // Without a logger a scoped record must skip its message too, both when it is streamed and at
    // begin().
    ScopedLog record("c", meridot_loglevel_error, "f", "s", 1);
    record << value;
    record.begin();
  }
  EXPECT_EQ(formatted, 0);

  InstalledLogger installed(meridot_loglevel_warn);
  MERIDOT_LOG_STREAM(meridot_loglevel_info, "c", "f", "s", 1, value);
  MERIDOT_LOG(meridot_loglevel_trace, "c", "f", "s", 1, "%s", "x");
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(installed.log->lines().empty());
  // The level equal to the threshold is let through, and the value is formatted exactly once.
  MERIDOT_LOG_STREAM(meridot_loglevel_warn, "c", "f", "s", 1, value);
  EXPECT_EQ(formatted, 1);
  installed.log->setLogLevel(meridot_loglevel_off);
  MERIDOT_LOG(meridot_loglevel_always, "c", "f", "s", 1, "x");
  // The one line is the warning from before: with the level off, even meridot_loglevel_always
  // writes nothing.
  EXPECT_EQ(installed.log->lines().size(), 1u);
}

TEST(LoggerTest, ScopedLogWritesBeginAndOneEndOnlyAtItsLevel) {
  InstalledLogger installed(meridot_loglevel_info);
  {
    ScopedLog below("utils", meridot_loglevel_debug, "f", "s", 1);
    below << "hidden";
    below.begin();
  }
  EXPECT_TRUE(installed.log->lines().empty());
  {
    ScopedLog record("utils", meridot_loglevel_info, "waitFor", "asynchelper", 37);
    record << "wait for " << "x" << " to be complete";
    record.begin();
    // The move hands over the duty to write End. Both records die at the end of this block, yet
    // the log holds a single End line.
    ScopedLog moved(std::move(record));  // the moved-from record writes no End
  }
  EXPECT_EQ(installed.log->bodies(),
            (std::vector<std::string>{
                "info: utils: Begin wait for x to be complete (waitFor.asynchelper.37)",
                "info: utils: End wait for x to be complete (waitFor.asynchelper.37)"}));
}

// Counts its life and its stop for the installation rules.
class TrackedLogger : public CapturingLogger {
 public:
  TrackedLogger(int* destroyed, int* stopped, int* started)
      : CapturingLogger(meridot_loglevel_info),
        destroyed_(destroyed),
        stopped_(stopped),
        started_(started) {}
  ~TrackedLogger() override { ++*destroyed_; }
  // Only counts and does not call the base, so the numbers show exactly what the slot's owner
  // asked for.
  void stop() override { ++*stopped_; }
  void start() override { ++*started_; }

 private:
  // The counters belong to the test, so they can still be read once the logger is destroyed.
  int* destroyed_;
  int* stopped_;
  int* started_;
};

TEST(LoggerTest, LogManagerKeepsTheFirstLoggerAndSetLoggerReplacesIt) {
  int destroyed1 = 0, stopped1 = 0, started1 = 0, destroyed2 = 0, stopped2 = 0, started2 = 0;
  auto first = std::make_unique<TrackedLogger>(&destroyed1, &stopped1, &started1);
  // A plain pointer kept for comparison and for reading the log; it dangles as soon as the inner
  // manager below ends.
  TrackedLogger* firstSeen = first.get();
  {
    LogManager manager(std::move(first));
    EXPECT_EQ(getLogger(), firstSeen);
    // Compares the start of the line only, which leaves the source line number open.
    EXPECT_EQ(firstSeen->bodies().at(0).rfind("info: log: start logger (setLogger.logger.", 0), 0u);
    manager.start();
    EXPECT_EQ(started1, 1);
    {
      LogManager second(std::make_unique<TrackedLogger>(&destroyed2, &stopped2, &started2));
      EXPECT_EQ(destroyed2, 1);  // not installed: the slot was taken
      EXPECT_EQ(getLogger(), firstSeen);
      firstSeen->clear();
    }
    // Any manager's end removes the installed logger.
    EXPECT_EQ(getLogger(), nullptr);
    // Removal stops the logger once and then destroys it. The outer manager later finds the slot
    // empty, which must do no harm.
    EXPECT_EQ(stopped1, 1);
    EXPECT_EQ(destroyed1, 1);
  }
  // The refused logger was destroyed without a stop, since it was never installed.
  EXPECT_EQ(stopped2, 0);

  int destroyed3 = 0, stopped3 = 0, started3 = 0, destroyed4 = 0, stopped4 = 0, started4 = 0;
  setLogger(std::make_unique<TrackedLogger>(&destroyed3, &stopped3, &started3));
  setLogger(std::make_unique<TrackedLogger>(&destroyed4, &stopped4, &started4));
  EXPECT_EQ(destroyed3, 1);  // replaced: destroyed, not stopped
  EXPECT_EQ(stopped3, 0);
  // Setting null is the way that does stop the installed logger, unlike replacing it with another.
  setLogger(nullptr);
  EXPECT_EQ(stopped4, 1);
  EXPECT_EQ(destroyed4, 1);
  setLogger(nullptr);  // nothing installed: nothing to do
}

TEST(LoggerTest, ThreadsLogAtOnceThroughTheSlot) {
  InstalledLogger installed(meridot_loglevel_info);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        MERIDOT_LOG(meridot_loglevel_info, "c", "f", "s", t, "line %d", i);
    });
  for (auto& t : threads) t.join();
  // 8 threads with 200 lines each make 1600; a lost line would lower the count. The joins above
  // make sure that all writers are done.
  EXPECT_EQ(installed.log->lines().size(), 1600u);
}

}  // namespace
}  // namespace meridot
