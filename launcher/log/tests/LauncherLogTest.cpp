/*
 * Checks that a line logged by the utility library arrives formatted, with its component and
 * level, although the test itself installs no hook.
 */
#include "launcher/log/LauncherLog.h"

#include <gtest/gtest.h>

#include "launcher/utilities/QBTUtils.h"
#include "testing/LogCapture.h"
#include "utility/LogHooks.h"

using lumora::testing::LogCapture;

TEST(LauncherLog, TheUtilityLibraryLogsThroughLogMessageFromTheStart) {
  EXPECT_STREQ(kModuleName, "HelperToolCommunicator");
  EXPECT_EQ(kLogMessageFnPtr, &logMessage);
  LogCapture log;
  // The null first argument still gives a full record.
  KIVAUtils::UtilLog(nullptr, 40, "FileUtils", "utility line %d", 7);
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "utility line 7");
  EXPECT_EQ(records[0].component, "FileUtils");
  EXPECT_EQ(records[0].level, 40);
}
