/*
 * Checks which fields each logging call produces and how the core registers targets and hands
 * records out. Most tests register a capturing target under an identifier, log through a
 * kiva::Logger with the same identifier and inspect the stored records. The core is shared by the
 * whole process, so a target left registered would affect later tests; a scoped helper removes it
 * in most of them.
 */
#include "utility-services/logging/Logger.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/ForkedChild.h"
#include "testing/Sandbox.h"
#include "utility-services/logging/LoggingCore.h"

namespace {

struct Record {
  int32_t level;
  std::vector<std::string> texts;  // fields 3 to 8
  std::string message;
  int64_t timeMs;
  bool takeLock;
};

// A target that keeps what it receives.
class CaptureTarget : public kiva::LogTargetBase {
 public:
  explicit CaptureTarget(const char* identifier, bool accept = true)
      : kiva::LogTargetBase(identifier), accept_(accept) {}

  bool SetStreamHandle(kiva::LogFileStream&) override { return true; }
  bool onRegisterTarget() override {
    // Counted before the answer, so a refused registration shows up too.
    ++registered;
    return accept_;
  }
  bool onUnregisterTarget() override {
    ++unregistered;
    return true;
  }
  bool writeLog(int32_t level, const char* t1, const char* t2, const char* t3, const char* t4,
                const char* t5, const char* t6, const char* format, va_list* args, int64_t timeMs,
                bool takeLock) override {
    char buffer[512] = "";
    // Without arguments the format is taken as finished text, so a percent sign in it is not
    // interpreted. Both branches cut the message at 511 characters.
    if (format && args) vsnprintf(buffer, sizeof buffer, format, *args);
    else if (format) snprintf(buffer, sizeof buffer, "%s", format);
    // Null gets a visible mark, so a test that expects an empty text fails if a null pointer
    // reaches the target.
    auto s = [](const char* t) { return t ? std::string(t) : std::string("<null>"); };
    records.push_back({level, {s(t1), s(t2), s(t3), s(t4), s(t5), s(t6)}, buffer, timeMs,
                       takeLock});
    return true;
  }
  void logHeader(int32_t, const char*, const char*, const char*, const char*,
                 const kiva::stLogHeader*, bool) override {}

  // Filled without a lock, which holds because only one thread logs to a capturing target in these
  // tests. The core's shared lock would not keep two writers apart.
  std::vector<Record> records;
  int registered = 0;
  int unregistered = 0;

 private:
  bool accept_;
};

// Registers a target for one test and removes it again.
struct Registered {
  // Only a reference, so the target must be declared before this object; it is then unregistered
  // before it is destroyed.
  CaptureTarget& target;
  explicit Registered(CaptureTarget& t) : target(t) {
    EXPECT_TRUE(kiva::LoggingCore::getInstance()->registerTarget(&target));
  }
  ~Registered() { kiva::LoggingCore::getInstance()->unregisterTarget(&target); }
};

using Texts = std::vector<std::string>;

// Targets look for level markers in the console user's folders.
class Sandboxed : public ::testing::Test {
  lumora::testing::Sandbox sandbox_;
};
// These fixtures give the suites their names and share them with the classes under test, so the
// tests write kiva::Logger and kiva::LoggingCore in full.
class Logger : public Sandboxed {};
class LoggingCore : public Sandboxed {};

TEST_F(Logger, OperationsMapToRecordFields) {
  CaptureTarget target("ZQZ");
  Registered r(target);
  kiva::Logger logger("ZQZ", "sess", "dom", "sub", "comp");
  struct Case {
    std::function<void()> call;
    int32_t level;
    Texts texts;
    const char* message;
  };
  // Among the cases, a null caller arrives as an empty text, level 35 passes through unrounded,
  // and the logTrace family replaces only the component, leaving the other texts as they were.
  const Case cases[] = {
      {[&] { logger.trace("t%d", 1); }, 10, {"sess", "dom", "sub", "comp", "", ""}, "t1"},
      {[&] { logger.debug("d%d", 2); }, 20, {"sess", "dom", "sub", "comp", "", ""}, "d2"},
      {[&] { logger.info("i%d", 3); }, 30, {"sess", "dom", "sub", "comp", "", ""}, "i3"},
      {[&] { logger.warn(nullptr, "%d", 5); }, 40, {"sess", "dom", "sub", "comp", "", ""}, "5"},
      {[&] { logger.error("who", "e"); }, 50, {"sess", "dom", "sub", "comp", "who", ""}, "e"},
      {[&] { logger.fatal("who", "f"); }, 60, {"sess", "dom", "sub", "comp", "who", ""}, "f"},
      {[&] { logger.log(35, "c1", "c2", "%s", "l"); }, 35, {"sess", "dom", "sub", "comp", "c1", "c2"},
       "l"},
      {[&] { logger.log(30, nullptr, nullptr, "n"); }, 30, {"sess", "dom", "sub", "comp", "", ""},
       "n"},
      {[&] { logger.logTrace("other", "lt"); }, 10, {"sess", "dom", "sub", "other", "", ""}, "lt"},
      {[&] { logger.logDebug("other", "ld"); }, 20, {"sess", "dom", "sub", "other", "", ""}, "ld"},
      {[&] { logger.logInfo("other", "li"); }, 30, {"sess", "dom", "sub", "other", "", ""}, "li"},
      {[&] { logger.logWarn("other", "who", "lw"); }, 40, {"sess", "dom", "sub", "other", "who", ""},
       "lw"},
      {[&] { logger.logError("other", "who", "le%s", "!"); }, 50,
       {"sess", "dom", "sub", "other", "who", ""}, "le!"},
      {[&] { logger.logFatal("other", "who", "lf"); }, 60,
       {"sess", "dom", "sub", "other", "who", ""}, "lf"},
  };
  for (const Case& c : cases) {
    // Cleared before each call, so a size of one proves that the call wrote exactly one record.
    target.records.clear();
    c.call();
    ASSERT_EQ(target.records.size(), 1u) << c.message;
    const Record& rec = target.records[0];
    EXPECT_EQ(rec.level, c.level) << c.message;
    EXPECT_EQ(rec.texts, c.texts) << c.message;
    EXPECT_EQ(rec.message, c.message);
    // The logger passes 0 as the time and the core asks the target to take its lock, whichever
    // method was called.
    EXPECT_EQ(rec.timeMs, 0);
    EXPECT_TRUE(rec.takeLock);
  }
}

TEST_F(Logger, MissingRequiredTextsWriteNothing) {
  CaptureTarget target("ZQZ");
  Registered r(target);
  kiva::Logger logger("ZQZ");
  logger.trace(nullptr);
  logger.warn("c", nullptr);
  logger.log(30, "a", "b", nullptr);
  logger.logInfo(nullptr, "x");
  logger.logWarn("comp", nullptr, "x");  // the caller text is required here
  logger.logError(nullptr, "c", "x");
  EXPECT_TRUE(target.records.empty());
  // A logger with only an identifier leaves the naming fields empty.
  logger.info("plain");
  ASSERT_EQ(target.records.size(), 1u);
  // The fields are empty and not "<null>": the short constructor passes nulls, which are stored as
  // empty strings.
  EXPECT_EQ(target.records[0].texts, Texts({"", "", "", "", "", ""}));
}

TEST_F(Logger, SetComponent) {
  CaptureTarget target("ZQZ");
  Registered r(target);
  kiva::Logger logger("ZQZ", nullptr, nullptr, nullptr, "first");
  // A refused null must leave "first" in place, which the next check confirms.
  EXPECT_FALSE(logger.setComponent(nullptr));
  EXPECT_EQ(logger.getComponent(), "first");
  EXPECT_TRUE(logger.setComponent("second"));
  logger.info("x");
  ASSERT_EQ(target.records.size(), 1u);
  EXPECT_EQ(target.records[0].texts[3], "second");
}

// One thread logs while another renames the logger (as a program's shared
// logger is, line by line): every line carries whole texts.
TEST_F(Logger, TextsSetWhileAnotherThreadLogsReachEachLineWhole) {
  CaptureTarget target("ZQZ");
  Registered r(target);
  // A text of 64 characters does not fit the in-object buffer of the common std::string
  // implementations, so each change moves between inline and heap storage. Copying without the
  // lock could then yield a broken text.
  const std::string shortName = "c", longName(64, 'n');
  kiva::Logger logger("ZQZ", nullptr, nullptr, "s", shortName.c_str());
  std::atomic<bool> done{false};
  std::thread renamer([&] {
    for (int i = 0; !done; ++i) {
      // Even passes set the long name and odd ones the short. Sub-domain and component change in
      // separate calls, so one line may carry a new sub-domain with an old component; the checks
      // below therefore look at each text on its own.
      logger.setSubDomain(i % 2 ? "s" : longName.c_str());
      logger.setComponent(i % 2 ? shortName.c_str() : longName.c_str());
    }
  });
  for (int i = 0; i < 2000; ++i) logger.info("line %d", i);
  // The renamer uses the logger and both names by reference, so it must be stopped and joined
  // before they go.
  done = true;
  renamer.join();
  ASSERT_EQ(target.records.size(), 2000u);
  for (const Record& record : target.records) {
    EXPECT_TRUE(record.texts[2] == "s" || record.texts[2] == longName) << record.texts[2];
    EXPECT_TRUE(record.texts[3] == shortName || record.texts[3] == longName) << record.texts[3];
  }
}

TEST_F(LoggingCore, EveryTargetOfAnIdentifierGetsTheFullMessage) {
  CaptureTarget a("ZQZ"), b("ZQZ"), elsewhere("Other");
  Registered ra(a), rb(b), re(elsewhere);
  kiva::Logger logger("ZQZ");
  // Reading an argument list uses it up. With three arguments, a second target that shared the
  // first one's list would not get the same message.
  logger.info("%s-%d-%s", "one", 2, "three");
  ASSERT_EQ(a.records.size(), 1u);
  ASSERT_EQ(b.records.size(), 1u);
  EXPECT_EQ(a.records[0].message, "one-2-three");
  EXPECT_EQ(b.records[0].message, "one-2-three");
  EXPECT_TRUE(elsewhere.records.empty());
  // An identifier without targets drops the record.
  kiva::Logger nobody("Nobody");
  nobody.error("x", "lost");
}

TEST_F(LoggingCore, RegistrationRules) {
  kiva::LoggingCore* core = kiva::LoggingCore::getInstance();
  EXPECT_FALSE(core->registerTarget(nullptr));
  EXPECT_FALSE(core->unregisterTarget(nullptr));

  CaptureTarget refusing("ZQZ", false);
  EXPECT_FALSE(core->registerTarget(&refusing));
  // The refusal comes before the count is raised, so nothing has to be undone.
  EXPECT_EQ(refusing.getRefCount(), 0u);
  // Never registered under its identifier: nothing to do.
  EXPECT_TRUE(core->unregisterTarget(&refusing));

  CaptureTarget target("ZQZ");
  EXPECT_TRUE(core->registerTarget(&target));
  EXPECT_TRUE(core->registerTarget(&target));
  // The hook ran on both calls, yet the target is listed and counted once, so the record below
  // arrives once.
  EXPECT_EQ(target.registered, 2);
  EXPECT_EQ(target.getRefCount(), 1u);
  kiva::Logger("ZQZ").info("once");
  EXPECT_EQ(target.records.size(), 1u);

  // Listed identifier, but not this target.
  CaptureTarget stranger("ZQZ");
  // False because "ZQZ" still has a list, with only the other target in it. For the refused target
  // above there was no list at all, and the answer was true.
  EXPECT_FALSE(core->unregisterTarget(&stranger));

  // One removal is enough after two registrations, since the second did not raise the count. It
  // reaches 0 here and the hook runs.
  EXPECT_TRUE(core->unregisterTarget(&target));
  EXPECT_EQ(target.unregistered, 1);
  EXPECT_EQ(target.getRefCount(), 0u);
  kiva::Logger("ZQZ").info("gone");
  EXPECT_EQ(target.records.size(), 1u);
}

}  // namespace

TEST_F(Logger, SessionIdAndSubDomainSetters) {
  CaptureTarget target("ZQZ");
  Registered r(target);
  kiva::Logger logger("ZQZ", "sess", "dom", "sub", "comp");
  EXPECT_FALSE(logger.setSessionId(nullptr));
  EXPECT_FALSE(logger.setSubDomain(nullptr));
  logger.info("kept");
  EXPECT_TRUE(logger.setSessionId("4242"));
  // An empty text is a valid value, unlike null, and clears the field from "sub" to nothing.
  EXPECT_TRUE(logger.setSubDomain(""));
  logger.info("changed");
  ASSERT_EQ(target.records.size(), 2u);
  // The first record keeps the original texts, which shows that the refused nulls changed nothing.
  EXPECT_EQ(target.records[0].texts, Texts({"sess", "dom", "sub", "comp", "", ""}));
  EXPECT_EQ(target.records[1].texts, Texts({"4242", "dom", "", "comp", "", ""}));
}

TEST_F(LoggingCore, SessionIdIsTheProcessId) {
  const std::string mine = kiva::LoggingCore::generateSessionId();
  EXPECT_EQ(mine, std::to_string(getpid()));
  // Another process gets another id.
  lumora::testing::ForkedChild child([&](lumora::testing::ForkedChild&) {
    const std::string theirs = kiva::LoggingCore::generateSessionId();
    // The child holds a copy of the parent's id from the fork. An id computed once and remembered
    // would repeat it here, so the child checks both that its own is current and that it differs,
    // and reports through its exit code.
    return theirs == std::to_string(getpid()) && theirs != mine ? 0 : 1;
  });
  EXPECT_EQ(child.join(), 0);
}
