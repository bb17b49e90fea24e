/*
 * Tests the event client through its public methods, reading the captured log to see which events
 * it recorded. Each test runs in a sandbox and closes the process-wide client afterwards, so flags
 * and name choices do not leak into the next test. The cases cover the name tables, the milestone
 * guards, the older install names, the renewal of the client and the session values. Those session
 * values are statics that closing the client does not reset.
 */
#include "launcher/evq/EVQWrapper.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "testing/LogCapture.h"
#include "testing/Sandbox.h"
#include "utility/FileUtils.h"

using lumora::testing::LogCapture;
using lumora::testing::Sandbox;

namespace {

// Has to match the start of the line trackEvent logs, up to and including the last space, since
// what follows is taken as the event name.
const char* const kNotAllowed = "Inside EVQWrapper::sendEVQEvent | EVQ Event not allowed ";

// The event names logged, in order.
std::vector<std::string> events(const LogCapture& log) {
  // rfind with position 0 matches only at the start of the message, so other log lines, such as
  // the OS version, are passed over.
  std::vector<std::string> names;
  for (const auto& r : log.records())
    if (r.message.rfind(kNotAllowed, 0) == 0) names.push_back(r.message.substr(strlen(kNotAllowed)));
  return names;
}

class EVQWrapperTest : public ::testing::Test {
 protected:
  // Runs before box_ is destroyed, so the client shuts down while the sandbox still exists.
  void TearDown() override { EVQWrapper::close(); }
  Sandbox box_;
};

}  // namespace

TEST_F(EVQWrapperTest, NameTables) {
  EVQWrapper* evq = EVQWrapper::getInstance();
  const auto& download = evq->downloadErrorNames();
  EXPECT_EQ(download.size(), 18u);
  const std::map<int32_t, std::string> someDownload = {
      {-100, "ERROR_RENAME_FAILED"}, {-55, "ERROR_BITS_SWAPPED_ON_SERVER"},
      {-15, "ERROR_HTTP_BYTE_RANGE_NOT_SUPPORTED"}, {-4, "ERROR_HTTP_INVALID_URL"},
      {0, "ERROR_NONE"}};
  for (const auto& [code, name] : someDownload) EXPECT_EQ(download.at(code), name);

  const auto& status = evq->pkrStatusNames();
  // Counted after the constructor has erased code 25.
  EXPECT_EQ(status.size(), 54u);
  const std::map<int32_t, std::string> someStatus = {
      {0, "PKR_STATUS_SUCCESS"},
      {4, "PKR_STATUS_PACKAGE_NOT_AUTHENTIC"},
      {66, "PKR_STATUS_INVALID_APPLET_TYPE"},
      {71, "PKR_STATUS_QBT_RUNNING_FROM_NETWORK_PATH"},
      {89, "PKR_STATUS_ZQZ_FAILED_TO_QUIT"},
      {102, "PKR_STATUS_UNINSTALL_PARTIAL_SUCCESS"},
      {205, "PKR_STATUS_DOWNLOAD_DOWNLOAD_INVALID_FILE_ERROR"},
      {215, "PKR_STATUS_DOWNLOAD_CANCELED"}};
  for (const auto& [code, name] : someStatus) EXPECT_EQ(status.at(code), name);
  for (const auto& [code, name] : status) EXPECT_EQ(name.rfind("PKR_STATUS_", 0), 0u) << code;
  for (const auto& [code, name] : download) EXPECT_EQ(name.rfind("ERROR_", 0), 0u) << code;

  EXPECT_EQ(evq->osBitness(), "64");
  EXPECT_FALSE(evq->clientHandle().empty());
}

TEST_F(EVQWrapperTest, MilestonesWithTheirGuards) {
  LogCapture log;
  EVQWrapper* evq = EVQWrapper::getInstance();
  // Nothing has started yet, so each guarded milestone returns 1 before it reaches trackEvent: no
  // event is logged, and the refused error leaves downloadFailed unset.
  EXPECT_EQ(evq->sendDownloadEndEvent(nullptr, nullptr), 1);
  EXPECT_EQ(evq->sendDownloadErrorEvent(nullptr, "-45", "0", false, nullptr), 1);
  EXPECT_EQ(evq->sendDownloadRetryEvent(nullptr, "e"), 1);
  EXPECT_EQ(evq->sendInstallEndEvent(nullptr), 1);
  EXPECT_EQ(evq->sendInstallErrorEvent(nullptr, "e"), 1);
  EXPECT_TRUE(events(log).empty());
  EXPECT_FALSE(evq->downloadFailed());

  EXPECT_EQ(evq->sendDownloadStartEvent(nullptr), 0);
  EXPECT_EQ(evq->sendDownloadRetryEvent(nullptr, "e"), 0);
  EXPECT_EQ(evq->sendDownloadErrorEvent(nullptr, "-45", "0", true, nullptr), 0);
  EXPECT_TRUE(evq->downloadFailed());
  EXPECT_EQ(evq->sendDownloadEndEvent(nullptr, nullptr), 0);
  EXPECT_EQ(evq->sendInstallStartEvent(nullptr), 0);
  // The same call returned 0 a few lines earlier; the install start in between is what turns it
  // away. It therefore adds no second DL_RETRY to the expected list.
  EXPECT_EQ(evq->sendDownloadRetryEvent(nullptr, "after install start"), 1);
  EXPECT_EQ(evq->sendInstallEndEvent(nullptr), 0);
  EXPECT_EQ(evq->sendInstallErrorEvent(nullptr, "e"), 0);
  EXPECT_EQ(evq->sendAdminPriveledgeSuccessEvent(nullptr), 0);
  EXPECT_EQ(evq->sendAdminPriveledgeFailureEvent(nullptr), 0);
  EXPECT_EQ(evq->sendHelperFailureEvent(nullptr, "e"), 0);
  EXPECT_EQ(evq->sendPkrDownloadFailureEvent(nullptr, "e"), 0);
  // Twelve milestones are sent from the download start on and one is refused, which leaves these
  // eleven. Admin success and failure share one name, so it appears twice in a row.
  const std::vector<std::string> expected = {
      "ZQZK_BOOTSTRAP_DL_START",       "ZQZK_BOOTSTRAP_DL_RETRY",
      "ZQZK_BOOTSTRAP_DL_FATAL_ERROR", "ZQZK_BOOTSTRAP_DL_END",
      "ZQZK_BOOTSTRAP_INSTALL_START",  "ZQZK_BOOTSTRAP_INSTALL_END",
      "ZQZK_BOOTSTRAP_INSTALL_FATAL_ERROR", "ZQZK_BOOTSTRAP_ADMINPRIVELEGES",
      "ZQZK_BOOTSTRAP_ADMINPRIVELEGES", "ZQZK_BOOTSTRAP_HELPER_FAILURE",
      "ZQZK_BOOTSTRAP_PKR_DL_ERROR"};
  EXPECT_EQ(events(log), expected);
  // trackEvent writes one version line per event, so the two counts must agree. 12.6.0 is the
  // version this test expects the sandboxed system to report.
  EXPECT_EQ(log.count("osVersion Received is  12.6.0"), expected.size());
  EXPECT_EQ(log.levelOf(kNotAllowed), 30);
}

TEST_F(EVQWrapperTest, OlderNamesForTheInstallEvents) {
  LogCapture log;
  EVQWrapper* evq = EVQWrapper::getInstance();
  // The choice is read at each install event, so it has to be set before the first one. The
  // download start at the end shows that download names do not follow it.
  evq->setUseOlderEventNames(true);
  evq->sendInstallStartEvent(nullptr);
  evq->sendInstallEndEvent(nullptr);
  evq->sendInstallErrorEvent(nullptr, "e");
  evq->sendDownloadStartEvent(nullptr);
  const std::vector<std::string> expected = {
      "ZOR_KIVA_BOOTSTRAPPER_START", "ZOR_KIVA_BOOTSTRAPPER_FINISH",
      "ZOR_KIVA_BOOTSTRAPPER_ERROR", "ZQZK_BOOTSTRAP_DL_START"};
  EXPECT_EQ(events(log), expected);
}

TEST_F(EVQWrapperTest, CloseMakesAFreshClientAndProxyNeedsBothTexts) {
  EVQWrapper* evq = EVQWrapper::getInstance();
  EXPECT_EQ(EVQWrapper::getInstance(), evq);
  evq->sendInstallStartEvent(nullptr);
  EXPECT_EQ(evq->setProxy("user", "password"), 0);
  EXPECT_EQ(evq->setProxy(nullptr, "password"), -3);
  EXPECT_EQ(evq->setProxy("user", nullptr), -3);
  EVQWrapper::close();
  // Checks a flag and not the pointer, because the new client may be allocated at the old address.
  // `evq` must not be used after close.
  EXPECT_FALSE(EVQWrapper::getInstance()->installStarted());
}

TEST_F(EVQWrapperTest, SessionIdAndOutputPath) {
  const std::string id = SessionUtils::getSessionID();
  // The pattern also rules out the fallback id, whose first group has letters that are not
  // hexadecimal digits.
  EXPECT_TRUE(std::regex_match(id, std::regex("\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}")))
      << id;
  EXPECT_EQ(SessionUtils::getSessionID(), id);

  std::string kiva;
  ASSERT_TRUE(KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_USER_KIVA, kiva));
  LogCapture log;
  kiva::Logger logger("QBT", "", "Download", "QBT", "Test");
  const std::string path = SessionUtils::getBSoutputXMLfilePath(&logger);
  EXPECT_EQ(path, kiva + "/" + id + ".xml");
  EXPECT_TRUE(KIVAUtils::FileUtils::PathExists(kiva));
  EXPECT_EQ(SessionUtils::getBSoutputXMLfilePath(nullptr), path);
  // The path is traced only by the call that fills the cache, so this needs a process in which
  // nothing resolved it before. The client's constructor would do so, which is why this test does
  // not call getInstance on it.
  EXPECT_EQ(log.count("bSoutputXMLfilePath " + path), 1u);
}
